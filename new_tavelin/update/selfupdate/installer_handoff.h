#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace tav {

class RegistryReader;

// The hand-off to the Windows installer, built as text by pure functions so that
// every host can check it; only starting the command is left to the platform.
// Paths come out in Windows form (backslashes, drive roots) on every host.

inline const QString kInstalledExecutableName = QStringLiteral("new_tavelin.exe");
inline const QString kWriteProbeName = QStringLiteral(".tv_write_test.tmp");

// Trimmed, "." and ".." segments and doubled separators removed, backslashes, no
// trailing backslash except on a drive root ("C:\").
QString normalizeInstallDirectory(const QString& text);

// A rooted directory (drive, UNC or "\") that holds "new_tavelin.exe" and at least one
// file "unins*.exe". A relative text never counts: the working folder is never searched.
bool isInstalledCopy(const QString& directory);

// One registry value that may name the installation folder.
struct RegistrySource {
    QString keyPath;
    QString valueName;
};

// The registry values tried after the running executable's folder, in order.
QList<RegistrySource> installDirectoryRegistrySources(const QString& installerAppId);

// The first source naming an installed copy, normalised; empty when none does.
QString detectInstallDirectory(const QString& runningExecutable, const RegistryReader& registry,
                               const QString& installerAppId);

// Whether a probe file can be created in `directory` (it is removed again). A folder
// we cannot write to needs an elevated, all-users installation.
bool isWritableDirectory(const QString& directory);

// The installer's command-line switches: the manifest's (or the defaults), without
// its own /DIR and scope switches, with /FORCECLOSEAPPLICATIONS, the detected /DIR and
// exactly one of /ALLUSERS (elevated) or /CURRENTUSER.
QString installerArgumentText(const QString& silentArgs, const QString& installDirectory, bool elevate);

// A PowerShell single-quoted literal of `value`. Every quote character PowerShell
// accepts as a single quote (' and the typographic ‘ ’ ‚ ‛) is doubled, so no value
// can end the literal early.
QString powerShellLiteral(const QString& value);

struct HandoffInputs {
    qint64 processId = 0;
    QString installerPath;
    QString silentArgs;
    QString installDirectory;  // normalised; empty = let the installer use its previous folder
    bool elevate = false;      // the write probe failed
    QString runningExecutable;
};

struct HandoffCommand {
    QString argumentText;
    QString relaunchProgram;
    QString relaunchDirectory;
    QString program;  // "powershell.exe"
    QStringList arguments;
};

// The hidden PowerShell command that waits for this process, runs the installer and
// starts the program again.
HandoffCommand buildInstallerHandoff(const HandoffInputs& inputs);

}  // namespace tav
