/*
 * Finds the folder of the installed program and builds the PowerShell command that updates it.
 * Detection tries the running executable's folder and then the registry, and accepts a candidate
 * after finding the program and an uninstaller on disk. The hand-off then turns paths and switches
 * into quoted literals and fills them into one script. Paths are split with "/" internally and
 * handed out with backslashes, so the result is the same text on every host.
 */
#include "update/selfupdate/installer_handoff.h"

#include "platform/registry_reader.h"
#include "update/selfupdate/update_manifest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtDebug>

namespace tav {
namespace {

constexpr char kUninstallerPattern[] = "unins*.exe";
constexpr char kInnoAppPathValue[] = "Inno Setup: App Path";
constexpr char kUninstallKey[] = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{";
constexpr char kProductAppId[] = "Kestrane.Tavelin";
constexpr char kCurrentUser[] = "HKEY_CURRENT_USER";
constexpr char kLocalMachine[] = "HKEY_LOCAL_MACHINE";
constexpr char kPowerShell[] = "powershell.exe";
// The first command gives the process %1 up to 30 seconds to exit before the installer replaces
// its files. -Wait holds back the relaunch until the installer ends. %6 follows %3 without a space
// because its value brings its own leading space or is empty.
constexpr char kScriptTemplate[] =
    "Wait-Process -Id %1 -Timeout 30 -ErrorAction SilentlyContinue; "
    "$p = Start-Process -FilePath %2 -ArgumentList %3%6 -Wait -PassThru; "
    "Start-Process -FilePath %4 -WorkingDirectory %5";
constexpr qsizetype kDriveRootLength = 3;  // "C:\"

QString windowsForm(const QString& path)
{
    return QString(path).replace(u'/', u'\\');
}

// Qt on every host accepts "/" as a separator, Windows included.
QString hostForm(const QString& windowsPath)
{
    return QString(windowsPath).replace(u'\\', u'/');
}

// Expects backslashes. "C:app" is not rooted, since Windows resolves it against the current folder
// of drive C.
bool isRooted(const QString& windowsPath)
{
    static const QRegularExpression kDriveRoot(QStringLiteral("^[A-Za-z]:\\\\"));
    return windowsPath.startsWith(u'\\') || kDriveRoot.match(windowsPath).hasMatch();
}

// The opening brace is the last character of kUninstallKey, so appId is passed without braces.
QString uninstallKey(const char* hive, const QString& appId)
{
    return QLatin1String(hive) + QLatin1String(kUninstallKey) + appId + QStringLiteral("}_is1");
}

// Fills %1..%6 in one pass, so a "%" inside a value is never read as a placeholder.
QString fillPlaceholders(const QString& text, const QStringList& values)
{
    QString filled;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A "%" at the end of the text, or one followed by anything but a digit, gives -1 and is
        // copied as it stands. With six values "%7" is copied too.
        const int index = i + 1 < text.size() && text[i] == u'%' ? text[i + 1].digitValue() : -1;
        if (index >= 1 && index <= values.size()) {
            filled += values[index - 1];
            ++i;
        } else {
            filled += text[i];
        }
    }
    return filled;
}

}  // namespace

QString normalizeInstallDirectory(const QString& text)
{
    QString path = hostForm(text.trimmed());
    if (path.isEmpty()) {
        return {};
    }
    // The root is split off first so that ".." cannot climb above it: "C:/a/../../b" drops "a",
    // ignores the second ".." and becomes "C:\b".
    QString root;
    static const QRegularExpression kDrive(QStringLiteral("^[A-Za-z]:/?"));
    if (path.startsWith(QStringLiteral("//"))) {
        root = QStringLiteral("//");
    } else if (const auto drive = kDrive.match(path); drive.hasMatch()) {
        root = drive.captured();
    } else if (path.startsWith(u'/')) {
        root = QStringLiteral("/");
    }
    QStringList segments;
    for (const QString& segment : path.mid(root.size()).split(u'/', Qt::SkipEmptyParts)) {
        if (segment == QLatin1String(".")) {
            continue;
        }
        if (segment == QLatin1String("..")) {
            if (!segments.isEmpty() && segments.last() != QLatin1String("..")) {
                segments.removeLast();
            } else if (root.isEmpty()) {
                segments.append(segment);  // a relative path keeps what it cannot resolve
            }
            continue;
        }
        segments.append(segment);
    }
    QString normalized = windowsForm(root + segments.join(u'/'));
    while (normalized.size() > kDriveRootLength && normalized.endsWith(u'\\')) {
        normalized.chop(1);
    }
    return normalized;
}

bool isInstalledCopy(const QString& directory)
{
    if (directory.isEmpty() || !isRooted(directory)) {
        return false;
    }
    const QString host = hostForm(directory);
    if (!QFileInfo(host + u'/' + kInstalledExecutableName).isFile()) {
        return false;
    }
    // Hidden files are included, so an uninstaller with the hidden attribute still counts.
    const QStringList uninstallers =
        QDir(host).entryList({QLatin1String(kUninstallerPattern)}, QDir::Files | QDir::Hidden);
    return !uninstallers.isEmpty();
}

QList<RegistrySource> installDirectoryRegistrySources(const QString& installerAppId)
{
    const QString product = QLatin1String(kProductAppId);
    const QString appPath = QLatin1String(kInnoAppPathValue);
    // The order decides, because detectInstallDirectory stops at the first entry that names an
    // installed copy. The entries of the fixed product id come before those of the configurable
    // installer id.
    return {
        {uninstallKey(kCurrentUser, product), appPath},
        {QStringLiteral("HKEY_CURRENT_USER\\Software\\Kestrane\\Tavelin"), QStringLiteral("InstallDir")},
        {uninstallKey(kLocalMachine, product), appPath},
        {uninstallKey(kLocalMachine, installerAppId), appPath},
        {uninstallKey(kCurrentUser, installerAppId), appPath},
    };
}

QString detectInstallDirectory(const QString& runningExecutable, const RegistryReader& registry,
                               const QString& installerAppId)
{
    // The running copy comes first, so it updates itself even when the registry names another
    // installation.
    const QString executableDirectory = normalizeInstallDirectory(QFileInfo(runningExecutable).path());
    if (isInstalledCopy(executableDirectory)) {
        return executableDirectory;
    }
    for (const RegistrySource& source : installDirectoryRegistrySources(installerAppId)) {
        // A registry value may be missing or outlive its installation, so each one is checked on
        // disk before it is believed.
        const QString directory = normalizeInstallDirectory(registry.value(source.keyPath, source.valueName));
        if (isInstalledCopy(directory)) {
            return directory;
        }
    }
    qWarning().noquote() << QStringLiteral(
                                "[update] running exe dir is not an installed copy (%1); letting installer use its "
                                "previous dir")
                                .arg(executableDirectory);
    // An empty result makes installerArgumentText leave out /DIR.
    return {};
}

bool isWritableDirectory(const QString& directory)
{
    // Creating a file puts the question to the system itself, access rules included. WriteOnly
    // truncates, so a file already bearing the probe's name is lost.
    QFile probe(hostForm(directory) + u'/' + kWriteProbeName);
    if (!probe.open(QIODevice::WriteOnly)) {
        return false;
    }
    probe.close();
    probe.remove();
    return true;
}

QString installerArgumentText(const QString& silentArgs, const QString& installDirectory, bool elevate)
{
    // Matches the quoted form, which may contain spaces, and the bare form, which ends at the next
    // space.
    static const QRegularExpression kDirSwitch(QStringLiteral(R"(\s*/DIR=("[^"]*"|\S+))"),
                                               QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression kScopeSwitch(QStringLiteral(R"(\s*/(ALLUSERS|CURRENTUSER)\b)"),
                                                 QRegularExpression::CaseInsensitiveOption);
    QString text = silentArgs.isEmpty() ? kDefaultInstallerArgs : silentArgs;
    // With "/SILENT /DIR=C:\Old /ALLUSERS", folder D:\App and no elevation, the steps below end in
    // "/SILENT /FORCECLOSEAPPLICATIONS /DIR="D:\App" /CURRENTUSER". Old switches go before their
    // replacements are appended, otherwise the new ones would be removed as well.
    text = text.remove(kDirSwitch).trimmed();
    if (!text.contains(QStringLiteral("/FORCECLOSEAPPLICATIONS"), Qt::CaseInsensitive)) {
        text += QStringLiteral(" /FORCECLOSEAPPLICATIONS");
    }
    if (!installDirectory.isEmpty()) {
        text += QStringLiteral(" /DIR=\"") + installDirectory + u'"';
    }
    text.remove(kScopeSwitch);
    text += elevate ? QStringLiteral(" /ALLUSERS") : QStringLiteral(" /CURRENTUSER");
    return text;
}

// "it's" becomes 'it''s', which PowerShell reads back as the original text.
QString powerShellLiteral(const QString& value)
{
    static const QString kQuotes = QStringLiteral("'\u2018\u2019\u201A\u201B");
    QString literal = QStringLiteral("'");
    for (const QChar c : value) {
        literal += c;
        if (kQuotes.contains(c)) {
            literal += c;
        }
    }
    return literal + u'\'';
}

HandoffCommand buildInstallerHandoff(const HandoffInputs& inputs)
{
    HandoffCommand command;
    command.argumentText = installerArgumentText(inputs.silentArgs, inputs.installDirectory, inputs.elevate);
    // Without a known folder the running executable's own path is the best guess for the relaunch.
    command.relaunchProgram = inputs.installDirectory.isEmpty()
                                  ? windowsForm(inputs.runningExecutable)
                                  : normalizeInstallDirectory(inputs.installDirectory) + u'\\' + kInstalledExecutableName;
    // The cut keeps the backslash, so "C:\new_tavelin.exe" gives "C:\" and not "C:", which would
    // mean the drive's current folder. Normalising drops it again for deeper folders.
    command.relaunchDirectory =
        normalizeInstallDirectory(command.relaunchProgram.left(command.relaunchProgram.lastIndexOf(u'\\') + 1));

    // The list order must match %1 to %6 in the template. Paths and switches go through
    // powerShellLiteral; the process id is a plain number and the elevation text a constant, so
    // they go in unquoted.
    const QString script = fillPlaceholders(
        QLatin1String(kScriptTemplate),
        {QString::number(inputs.processId), powerShellLiteral(windowsForm(inputs.installerPath)),
         powerShellLiteral(command.argumentText), powerShellLiteral(command.relaunchProgram),
         powerShellLiteral(command.relaunchDirectory), inputs.elevate ? QStringLiteral(" -Verb RunAs") : QString()});
    command.program = QLatin1String(kPowerShell);
    // -NoProfile keeps the user's profile scripts out of the hand-off. The script has to stay
    // last, because PowerShell takes everything after -Command as the command.
    command.arguments = {QStringLiteral("-NoProfile"), QStringLiteral("-ExecutionPolicy"), QStringLiteral("Bypass"),
                         QStringLiteral("-WindowStyle"), QStringLiteral("Hidden"), QStringLiteral("-Command"), script};
    return command;
}

}  // namespace tav
