/*
 * Tests the pieces that hand a downloaded installer over to Windows: folder normalisation, the
 * installer's argument text, the PowerShell script that runs it, and the search for the installed
 * copy. The script tests read the quoted values back out with a small parser and compare them with
 * the inputs. The search tests build folders with empty files in a temporary directory and feed
 * registry values from a map, so they need no Windows registry. Expected folders go through
 * normalizeInstallDirectory, because the search returns that form.
 */
#include "platform/registry_reader.h"
#include "update_test_fixture.h"
#include "update/selfupdate/installer_handoff.h"
#include "update/selfupdate/update_manifest.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QPair>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace tav {
namespace {

TEST(InstallDirectoryText, NormalisesToTheWindowsForm)
{
    // Covers outer spaces, mixed and doubled slashes, dot segments and a trailing slash. A ".."
    // above a drive root stays at the root, and the two leading backslashes of a network share are
    // kept while other doubled ones collapse.
    struct Case {
        const char* text;
        const char* normalized;
    } const kCases[] = {
        {R"(C:\Program Files\Tavelin\)", R"(C:\Program Files\Tavelin)"},
        {"C:/Program Files/Tavelin", R"(C:\Program Files\Tavelin)"},
        {R"(C:\Program Files\Old\..\Tavelin)", R"(C:\Program Files\Tavelin)"},
        {R"(C:\\Program Files\\Tavelin\\)", R"(C:\Program Files\Tavelin)"},
        {R"(  D:\Apps\.\Tavelin  )", R"(D:\Apps\Tavelin)"},
        {R"(C:\)", R"(C:\)"},  // a drive root keeps its backslash
        {"C:/", R"(C:\)"},
        {R"(C:\..)", R"(C:\)"},
        {R"(\\server\share\Tavelin\)", R"(\\server\share\Tavelin)"},
        {"/opt/tavelin/", R"(\opt\tavelin)"},
        {"", ""},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(normalizeInstallDirectory(QString::fromUtf8(c.text)), QString::fromUtf8(c.normalized)) << c.text;
    }
}

TEST(InstallerArguments, OwnSwitchesReplacedByTheDetectedOnes)
{
    // Folder and mode switches in silentArgs are dropped and written anew at the end. In the third
    // case /dir=C:\Old and /currentuser go, the lower-case /forcecloseapplications stays and is
    // not added twice, and /DIR="D:\T" /ALLUSERS follow. With an empty directory no /DIR is
    // written, even if silentArgs had one.
    struct Case {
        const char* silentArgs;
        const char* directory;
        bool elevate;
        const char* expected;
    } const kCases[] = {
        {"", "", false, "/VERYSILENT /SUPPRESSMSGBOXES /NORESTART /FORCECLOSEAPPLICATIONS /CURRENTUSER"},
        {R"(/VERYSILENT /DIR="C:\Old Place" /ALLUSERS)", R"(C:\Tavelin)", false,
         R"(/VERYSILENT /FORCECLOSEAPPLICATIONS /DIR="C:\Tavelin" /CURRENTUSER)"},
        {R"(/SILENT /dir=C:\Old /currentuser /forcecloseapplications)", R"(D:\T)", true,
         R"(/SILENT /forcecloseapplications /DIR="D:\T" /ALLUSERS)"},
        {R"(/DIR="a" /Dir=b /VERYSILENT)", "", true, "/VERYSILENT /FORCECLOSEAPPLICATIONS /ALLUSERS"},
        {"/VERYSILENT /ALLUSERS /CURRENTUSER", "", false, "/VERYSILENT /FORCECLOSEAPPLICATIONS /CURRENTUSER"},
    };
    for (const auto& c : kCases) {
        const QString text = installerArgumentText(QString::fromUtf8(c.silentArgs), QString::fromUtf8(c.directory),
                                                   c.elevate);
        EXPECT_EQ(text, QString::fromUtf8(c.expected)) << c.silentArgs;
        // Counted without regard to case, since a switch that came in lower case is kept as it
        // was.
        EXPECT_EQ(text.count(QStringLiteral("/FORCECLOSEAPPLICATIONS"), Qt::CaseInsensitive), 1);
        // The two mode switches contradict each other, so exactly one of them may remain.
        EXPECT_EQ(text.count(QStringLiteral("/ALLUSERS")) + text.count(QStringLiteral("/CURRENTUSER")), 1);
    }
}

// Reads a PowerShell single-quoted literal starting at `pos`: any of ' ‘ ’ ‚ ‛ opens
// and closes it, and two of them in a row stand for one quote character.
std::optional<QString> readSingleQuoted(const QString& text, qsizetype& pos)
{
    const auto isQuote = [](QChar c) {
        return c == u'\'' || c == QChar(0x2018) || c == QChar(0x2019) || c == QChar(0x201A) || c == QChar(0x201B);
    };
    // On failure pos stays where it was; it moves only once a complete literal has been read.
    if (pos >= text.size() || !isQuote(text[pos])) {
        return std::nullopt;
    }
    QString value;
    for (qsizetype i = pos + 1; i < text.size(); ++i) {
        if (!isQuote(text[i])) {
            value += text[i];
        } else if (i + 1 < text.size() && isQuote(text[i + 1])) {
            // Takes the first quote of the pair and skips the second: 'O''Brien' is read as
            // O'Brien.
            value += text[i];
            ++i;
        } else {
            // A single quote closes the literal, and pos is left on the character after it.
            pos = i + 1;
            return value;
        }
    }
    // The text ended before a closing quote was found.
    return std::nullopt;
}

// Searches from `from` onwards and moves it past the marker and the literal. Calls that share one
// position therefore also check that the parts follow each other in this order. A marker that is
// not found leaves `from` unchanged.
std::optional<QString> literalAfter(const QString& script, const QString& marker, qsizetype& from)
{
    const qsizetype at = script.indexOf(marker, from);
    if (at < 0) {
        return std::nullopt;
    }
    from = at + marker.size();
    return readSingleQuoted(script, from);
}

TEST(HandoffScript, EveryValueSurvivesAsOneLiteral)
{
    for (const bool elevate : {false, true}) {
        SCOPED_TRACE(elevate ? "elevated" : "current user");
        HandoffInputs inputs;
        inputs.processId = 4242;
        // PowerShell takes the curly quotes for single quotes too. If they weren't doubled, the
        // literal would end at the first one and the Remove-Item text would run as a command.
        inputs.installerPath = QStringLiteral("C:/Users/O'Brien/AppData/Local/Kestrane/new_tavelin/updates/"
                                              "Setup %2 ’; Remove-Item C:\\ ‘.exe");
        // %1 and %6 look like QString::arg placeholders. Building the script with chained arg()
        // calls could replace them, so they have to come out unchanged.
        inputs.silentArgs = QStringLiteral("/VERYSILENT /LOG=\"C:\\logs\\%1%6.txt\"");
        inputs.installDirectory = QStringLiteral("D:\\Bob's Apps\\Tavelin");
        inputs.elevate = elevate;
        // Lies outside installDirectory on purpose: the relaunch below has to use the install
        // folder and not this path.
        inputs.runningExecutable = QStringLiteral("C:/elsewhere/new_tavelin.exe");
        const HandoffCommand command = buildInstallerHandoff(inputs);

        EXPECT_EQ(command.program, QStringLiteral("powershell.exe"));
        // An ASSERT, because the script is read from index 6 below.
        ASSERT_EQ(command.arguments.size(), 7);
        EXPECT_EQ(command.arguments.mid(0, 6),
                  (QStringList{"-NoProfile", "-ExecutionPolicy", "Bypass", "-WindowStyle", "Hidden", "-Command"}));
        const QString script = command.arguments[6];
        EXPECT_TRUE(script.startsWith(QStringLiteral("Wait-Process -Id 4242 -Timeout 30 -ErrorAction SilentlyContinue; ")))
            << script.toStdString();

        qsizetype pos = 0;
        // The slashes of the installer path arrive as backslashes; the rest of the name is
        // unchanged.
        EXPECT_EQ(literalAfter(script, QStringLiteral("$p = Start-Process -FilePath "), pos),
                  QStringLiteral("C:\\Users\\O'Brien\\AppData\\Local\\Kestrane\\new_tavelin\\updates\\"
                                 "Setup %2 ’; Remove-Item C:\\ ‘.exe"));
        EXPECT_EQ(literalAfter(script, QStringLiteral(" -ArgumentList "), pos), command.argumentText);
        // The elevation text is 18 characters long, so the 21 taken here hold it completely, and
        // they begin right behind the argument literal.
        const QString afterArguments = script.mid(pos, 21);
        EXPECT_EQ(afterArguments.startsWith(QStringLiteral(" -Verb RunAs -Wait")), elevate) << afterArguments.toStdString();
        EXPECT_EQ(literalAfter(script, QStringLiteral("; Start-Process -FilePath "), pos),
                  QStringLiteral("D:\\Bob's Apps\\Tavelin\\new_tavelin.exe"));
        EXPECT_EQ(literalAfter(script, QStringLiteral(" -WorkingDirectory "), pos), QStringLiteral("D:\\Bob's Apps\\Tavelin"));
        // The last literal ends the script, so no text from a value was left over behind it.
        EXPECT_EQ(pos, script.size());

        EXPECT_EQ(command.argumentText,
                  QStringLiteral("/VERYSILENT /LOG=\"C:\\logs\\%1%6.txt\" /FORCECLOSEAPPLICATIONS "
                                 "/DIR=\"D:\\Bob's Apps\\Tavelin\"") +
                      (elevate ? QStringLiteral(" /ALLUSERS") : QStringLiteral(" /CURRENTUSER")));
    }
}

TEST(HandoffScript, WithoutInstallFolderRelaunchesTheRunningExecutable)
{
    HandoffInputs inputs;
    inputs.processId = 7;
    inputs.installerPath = QStringLiteral("C:/cache/Setup.exe");
    inputs.runningExecutable = QStringLiteral("C:/Portable/Tavelin/new_tavelin.exe");
    const HandoffCommand command = buildInstallerHandoff(inputs);
    // Without an install folder the installer gets no /DIR, and the relaunch falls back to the
    // running executable and its folder.
    EXPECT_FALSE(command.argumentText.contains(QStringLiteral("/DIR")));
    EXPECT_TRUE(command.argumentText.endsWith(QStringLiteral(" /CURRENTUSER")));
    EXPECT_EQ(command.relaunchProgram, QStringLiteral("C:\\Portable\\Tavelin\\new_tavelin.exe"));
    EXPECT_EQ(command.relaunchDirectory, QStringLiteral("C:\\Portable\\Tavelin"));
    EXPECT_FALSE(command.arguments.last().contains(QStringLiteral("RunAs")));

    // The root keeps its backslash here as well: on Windows a bare "E:" means the current folder
    // of that drive, not its root.
    inputs.installDirectory = QStringLiteral("E:\\");
    EXPECT_EQ(buildInstallerHandoff(inputs).relaunchDirectory, QStringLiteral("E:\\"));
}

// Answers from a map keyed by key path and value name. A pair that was not set gives a null
// string, so an empty map acts as a registry without an installation.
class FakeRegistry : public RegistryReader {
public:
    QString value(const QString& keyPath, const QString& valueName) const override
    {
        return values.value({keyPath, valueName});
    }
    QMap<QPair<QString, QString>, QString> values;
};

// Lays out candidate folders once per test. A and B count as installed copies; the others each
// miss something, and Running stands for a program started from a folder without an uninstaller.
class InstallDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        makeFolder("A", {"new_tavelin.exe", "unins000.exe"});
        // Upper case and another number: the uninstaller has to be recognised by its pattern, also
        // on a file system that tells cases apart.
        makeFolder("B", {"new_tavelin.exe", "UNINS001.EXE", "unins001.dat"});
        makeFolder("FolderUninstaller", {"new_tavelin.exe"});
        // A directory with the uninstaller's name, to show that only a file counts.
        ASSERT_TRUE(QDir(root.filePath("FolderUninstaller")).mkdir("unins000.exe"));
        makeFolder("NoUninstaller", {"new_tavelin.exe"});
        makeFolder("Running", {"new_tavelin"});
    }

    void makeFolder(const QString& name, const QStringList& files)
    {
        ASSERT_TRUE(QDir(root.path()).mkpath(name));
        for (const QString& file : files) {
            QFile f(root.filePath(name + '/' + file));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
    }

    // The search returns normalised paths, so on Linux /tmp/x/A is expected as \tmp\x\A.
    QString windowsPath(const QString& name) const { return normalizeInstallDirectory(root.filePath(name)); }
    QString runningExecutable() const { return root.filePath("Running/new_tavelin"); }

    // Rows count from 2, because the running copy's own folder comes before the registry: row 2 is
    // sources[0] and row 6 is sources[4]. Other numbers would index outside the list.
    void setRow(int row, const QString& value)
    {
        const auto sources = installDirectoryRegistrySources(appId);
        registry.values.insert({sources[row - 2].keyPath, sources[row - 2].valueName}, value);
    }

    QTemporaryDir root;
    FakeRegistry registry;
    const QString appId = QStringLiteral("11111111-2222-3333-4444-555555555555");
};

TEST_F(InstallDirectoryTest, SourcesAreTheSixRowsInOrder)
{
    const auto sources = installDirectoryRegistrySources(appId);
    // The registry part has five entries, rows 2 to 6 as setRow counts them. The ASSERT protects
    // the indexing below.
    ASSERT_EQ(sources.size(), 5);
    const QString uninstall = QStringLiteral("\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\");
    EXPECT_EQ(sources[0].keyPath, "HKEY_CURRENT_USER" + uninstall + "{Kestrane.Tavelin}_is1");
    EXPECT_EQ(sources[1].keyPath, QStringLiteral("HKEY_CURRENT_USER\\Software\\Kestrane\\Tavelin"));
    EXPECT_EQ(sources[1].valueName, QStringLiteral("InstallDir"));
    EXPECT_EQ(sources[2].keyPath, "HKEY_LOCAL_MACHINE" + uninstall + "{Kestrane.Tavelin}_is1");
    EXPECT_EQ(sources[3].keyPath, "HKEY_LOCAL_MACHINE" + uninstall + "{" + appId + "}_is1");
    EXPECT_EQ(sources[4].keyPath, "HKEY_CURRENT_USER" + uninstall + "{" + appId + "}_is1");
    // Index 1 is the application's own key with its own value name; the other four are Inno Setup
    // uninstall keys.
    for (const int i : {0, 2, 3, 4}) {
        EXPECT_EQ(sources[i].valueName, QStringLiteral("Inno Setup: App Path"));
    }
}

TEST_F(InstallDirectoryTest, FirstSourceNamingAnInstalledCopyWins)
{
    // Each case sets only the rows it names. In "no copy in row 3" the folder exists and holds the
    // program but no uninstaller, so the search has to go on to row 4 and find A.
    struct Case {
        const char* name;
        QMap<int, QString> rows;  // registry row -> folder (relative to the temp root)
        QString runningIn;        // empty: the running copy is no installed copy
        QString expected;
    } const kCases[] = {
        {"row 2 before row 4", {{2, "B"}, {4, "A"}}, {}, "B"},
        {"no copy in row 3, so row 4", {{3, "NoUninstaller"}, {4, "A"}}, {}, "A"},
        {"a folder named unins000.exe does not count", {{2, "FolderUninstaller"}, {6, "B"}}, {}, "B"},
        {"the installer AppId rows", {{5, "A"}}, {}, "A"},
        {"the running copy first", {{2, "B"}}, "A", "A"},
        {"trailing slash and a dot-dot", {{3, "B/../A/"}}, {}, "A"},
        {"nothing found", {{2, "NoUninstaller"}, {3, "missing"}}, {}, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Without this, rows of the previous case would stay set and could win over the current
        // ones.
        registry.values.clear();
        for (auto it = c.rows.begin(); it != c.rows.end(); ++it) {
            setRow(it.key(), root.filePath(it.value()));
        }
        const QString running = c.runningIn.isEmpty() ? runningExecutable() : root.filePath(c.runningIn + "/new_tavelin.exe");
        const QString expected = c.expected.isEmpty() ? QString() : windowsPath(c.expected);
        // Created anew for each case and before the call, so it sees the warning of this search
        // only.
        const test::LogCapture log;
        EXPECT_EQ(detectInstallDirectory(running, registry, appId), expected);
        const QString warning = "[update] running exe dir is not an installed copy (" + windowsPath("Running") +
                                "); letting installer use its previous dir";
        // The warning has to appear exactly when nothing was found, so both its absence and its
        // presence are checked.
        EXPECT_EQ(log.contains(warning), expected.isEmpty());
    }
}

TEST_F(InstallDirectoryTest, RelativeValuesNeverSearchTheWorkingFolder)
{
    const QString before = QDir::currentPath();
    // Makes the relative value "A" point to a real installed copy. If it were resolved against the
    // working folder, the search would find it.
    ASSERT_TRUE(QDir::setCurrent(root.path()));
    setRow(2, QStringLiteral("A"));
    const QString found = detectInstallDirectory(runningExecutable(), registry, appId);
    // The working folder belongs to the whole process, so it is put back before the result is
    // checked.
    QDir::setCurrent(before);
    EXPECT_EQ(found, QString());
}

TEST_F(InstallDirectoryTest, WriteProbeDecidesElevation)
{
    const QString folder = windowsPath("A");
    EXPECT_TRUE(isWritableDirectory(folder));
    // The probe has to remove its test file, or it would remain in the user's install folder.
    EXPECT_FALSE(QFile::exists(root.filePath("A/.tv_write_test.tmp")));
    // File permissions don't stop root, but /proc accepts no new files from anyone, so the result
    // doesn't depend on the account that runs the test.
    EXPECT_FALSE(isWritableDirectory(normalizeInstallDirectory(QStringLiteral("/proc"))));  // also for root
    EXPECT_FALSE(isWritableDirectory(windowsPath("missing")));
}

}  // namespace
}  // namespace tav
