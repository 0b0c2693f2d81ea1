// scripts/write-settings.py, which the scripts use to set keys in the application's settings file,
// checked by the reader that counts: QSettings, reading as the application does. Values read back
// exactly as given, and every other setting reads as it did, in files QSettings wrote and in files
// edited by hand; a file where QSettings would not read the key as set is refused and kept.
#include "settings_reading.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSize>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace tav::test {

void PrintTo(const SettingsReading& reading, std::ostream* out)
{
    *out << "{first " << reading.first << ", then " << testing::PrintToString(reading.all) << ", status "
         << reading.status << "}";
}

}  // namespace tav::test

namespace {

using tav::test::readAsApplication;
using tav::test::withSetting;
using Readings = std::vector<tav::test::SettingsReading>;

struct WriterRun {
    int exitCode = -1;
    std::string errors;
};

WriterRun writeSettings(const QString& path, const QString& section, const QByteArray& lines)
{
    QProcess writer;
    writer.start(QStringLiteral(TAV_PYTHON3), {QStringLiteral(WRITE_SETTINGS_SCRIPT), path, section});
    writer.write(lines);
    writer.closeWriteChannel();
    EXPECT_TRUE(writer.waitForFinished(30000));
    WriterRun run;
    if (writer.exitStatus() == QProcess::NormalExit) {
        run.exitCode = writer.exitCode();
    }
    run.errors = writer.readAllStandardError().toStdString();
    return run;
}

void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(content), content.size());
}

// Settings of many kinds, written by QSettings itself.
void writeOtherSettings(const QString& path)
{
    QSettings settings(path, QSettings::IniFormat);
    settings.setValue("ui/language", "en");
    settings.setValue("top_level", "in [General]");
    settings.setValue("connection/right_port", "/dev/ttyUSB1");
    settings.setValue("lists/ports", QStringList{"/dev/ttyUSB0", "a,b", " c "});
    settings.setValue("lists/empty", QStringList{});
    settings.setValue("bytes/blob", QByteArray("\0\x01\xff=;\"", 7));
    settings.setValue("numbers/count", 42);
    settings.setValue("numbers/size", QSize(640, 480));
    settings.setValue("deep/group/key with spaces", "x");
    settings.setValue("用户/名字", "默认用户");
    settings.setValue("values/neighbour", "  kept as it is, with \"quotes\"  ");
    settings.sync();
    ASSERT_EQ(settings.status(), QSettings::NoError);
}

struct ValueCase {
    const char* name;
    QString value;
};

const ValueCase kValues[] = {
    {"port path with a comma", "/dev/ttyUSB0,1"},
    {"leading and trailing spaces", "  padded  "},
    {"Chinese text", "中文端口"},
    {"quotes", "say \"hi\""},
    {"backslashes", "C:\\path\\"},
    {"leading @", "@at"},
    {"only @@", "@@"},
    {"looks like a byte array", "@ByteArray(abc)"},
    {"looks like a variant", "@Variant(x)"},
    {"equals sign", "a=b"},
    {"semicolon", "x;y"},
    {"hash", "#not a comment"},
    {"comma and space, like a list", "1, 2"},
    {"empty", ""},
    {"tab and carriage return", "\tin\rside"},
    {"control character before hex digits", "\x01" "1f"},
    {"NUL before a digit", QString::fromUtf8("a\0" "7", 3)},
    {"outside the basic plane", "😀"},
    {"spaces inside, as the boot guard has", "2.75 -1846.5 1413568069"},
};

QByteArray valueLines()
{
    QByteArray lines;
    int i = 0;
    for (const ValueCase& c : kValues) {
        lines += "v" + QByteArray::number(i++) + "=" + c.value.toUtf8() + "\n";
    }
    return lines;
}

QString valueKey(std::size_t i)
{
    return "values/v" + QString::number(i);
}

// The file as the application reads it, each value's key looked up first in turn.
std::vector<Readings> readEachValueFirst(const QString& path)
{
    std::vector<Readings> readings;
    for (std::size_t i = 0; i < std::size(kValues); ++i) {
        readings.push_back(readAsApplication(path, valueKey(i)));
    }
    return readings;
}

// Each value read back through QSettings exactly, as a string; others as before.
void expectValuesSet(const QString& path, std::vector<Readings> before)
{
    for (std::size_t first = 0; first < std::size(kValues); ++first) {
        for (std::size_t i = 0; i < std::size(kValues); ++i) {
            before[first] = withSetting(before[first], valueKey(i), kValues[i].value, i == first);
        }
        EXPECT_EQ(readAsApplication(path, valueKey(first)), before[first]) << kValues[first].name;
    }
}

TEST(SettingsWriterTest, ValuesReadBackExactlyThroughQSettingsAndOthersStay)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    // Added to a file QSettings wrote, in a section it lacks.
    const QString added = dir.filePath("added.conf");
    writeOtherSettings(added);
    std::vector<Readings> before = readEachValueFirst(added);
    WriterRun run = writeSettings(added, "values", valueLines());
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    expectValuesSet(added, before);

    // Replacing values QSettings wrote there itself.
    const QString replaced = dir.filePath("replaced.conf");
    writeOtherSettings(replaced);
    {
        QSettings settings(replaced, QSettings::IniFormat);
        for (std::size_t i = 0; i < std::size(kValues); ++i) {
            settings.setValue(valueKey(i), QStringList{"old", "list"});
        }
    }
    before = readEachValueFirst(replaced);
    run = writeSettings(replaced, "values", valueLines());
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    expectValuesSet(replaced, before);
}

// Files as a person may leave them. QSettings reads each; after the writer set the access code,
// it reads that code and every other setting as before. Where a lookup of the code would not find
// it in its section, or may find another spelling of it, the writer refuses, naming the line.
struct HandEditedCase {
    const char* name;
    QByteArray content;
    int refusedAtLine = 0;
};

const HandEditedCase kHandEdited[] = {
    {"a line without '='", "[developer]\nshow_timing=true\nnotes without an equals sign\n[ui]\nlanguage=en\n"},
    {"the section twice", "[developer]\naccess_code_sha256=old\n[ui]\nlanguage=en\n[developer]\nraw_saving=true\n"},
    {"the key twice", "[developer]\naccess_code_sha256=first\naccess_code_sha256=second\n"},
    {"the key in both copies of its section",
     "[developer]\naccess_code_sha256=first\n[ui]\nlanguage=en\n[developer]\naccess_code_sha256=second\n"},
    // A lookup of the key parses [developer] only: the code stood where nothing looks for it.
    {"the key as a top-level name with a backslash", "developer\\access_code_sha256=top\n[ui]\nlanguage=en\n", 1},
    {"the key as a name with a backslash under [General], beside [developer]",
     "[developer]\nshow_timing=1\n[General]\ndeveloper\\access_code_sha256=top\n", 4},
    // Sections sorting between [developer] and the key: a lookup parses them in its place.
    {"a subsection [developer\\a]", "[developer]\naccess_code_sha256=old\n[developer\\a]\nx=1\n", 3},
    {"a section [developer/]", "[developer/]\nx=1\n[developer]\nshow_timing=1\n", 1},
    {"a section [developer\\], empty", "[developer]\naccess_code_sha256=old\n[developer\\]\n", 3},
    // Under [] the name reads as /developer/access_code_sha256; a save of QSettings makes it the
    // key under [General], read after [developer] once both are parsed; under [/] two saves.
    {"the key's name with a backslash under []",
     "[developer]\naccess_code_sha256=old\n[]\ndeveloper\\access_code_sha256=top\n", 4},
    {"the key's name with a backslash under [/]",
     "[developer]\naccess_code_sha256=old\n[/]\ndeveloper\\access_code_sha256=top\n", 4},
    {"the same after a byte order mark, a line without '=' and a section [ %64evelOper ], with CRLF",
     "\xef\xbb\xbf{quals sign here\r\n[developer]\r\naccess_code_sha256=old\r\n[ %64evelOper ]\r\n[]\r\n"
     "developer\\access_code_sha256=top\r\n",
     6},
    {"a doubled slash in the key and a subsection sorting after it, which hide nothing",
     "[developer]\n\\access_code_sha256=doubled\n[developer\\zone]\nx=1\n"},
    {"the section name with an escape", "[%64eveloper]\naccess_code_sha256=escaped\n"},
    {"the section name spaced, a comment after it", "[ developer ] ; settings for developers\nshow_timing=1\n"},
    {"comments, CRLF line ends and a byte order mark",
     "\xef\xbb\xbf; written by hand\r\n[ui]\r\nlanguage=en ; a comment after a value\r\n"},
    {"a quoted value over two lines", "[ui]\nmotto=\"first\nsecond\"\n[developer]\nshow_timing=1"},
    {"a value continued after a backslash", "[ui]\nmotto=first\\\nsecond\n"},
    {"a value with a comma, read as a list", "[ui]\nports=a, b\n[developer]\n"},
    {"no line break at the end", "[ui]\nlanguage=en"},
    {"a comment at the end without a line break", "[ui]\nlanguage=en\n; the end"},
    {"a backslash and a CRLF at the end", "[ui]\nmotto=x\\\r\n"},
    {"a [General] section holding a group's key", "[General]\ndeveloper\\show_timing=1\n"},
};

TEST(SettingsWriterTest, HandEditedFilesKeepEverySettingQSettingsReadsThere)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString key = "developer/access_code_sha256";
    const QString code = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    int n = 0;
    for (const HandEditedCase& c : kHandEdited) {
        const QString path = dir.filePath(QString("edited%1.conf").arg(n++));
        writeFile(path, c.content);
        const Readings expected = withSetting(readAsApplication(path, key), key, code, true);
        const WriterRun run = writeSettings(path, "developer", "access_code_sha256=" + code.toUtf8() + "\n");
        if (c.refusedAtLine == 0) {
            EXPECT_EQ(run.exitCode, 0) << c.name << ": " << run.errors;
            EXPECT_EQ(readAsApplication(path, key), expected) << c.name;
        } else {
            EXPECT_EQ(run.exitCode, 1) << c.name;
            EXPECT_NE(run.errors.find(": line " + std::to_string(c.refusedAtLine) + " "), std::string::npos)
                << c.name << ": " << run.errors;
            EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << c.name << ": " << run.errors;
            EXPECT_EQ(tav::test::wholeFile(path), c.content) << c.name;
        }
    }
}

}  // namespace
