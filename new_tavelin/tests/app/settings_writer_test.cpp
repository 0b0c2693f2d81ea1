// scripts/write-settings.py, which the scripts use to set keys in the application's settings file,
// checked by the reader that counts: QSettings. Values read back exactly as given, and every
// other setting reads as it did, in files QSettings wrote and in files edited by hand.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSize>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <map>
#include <string>

namespace {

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

// A value with its type, as QDebug shows it.
std::string shown(const QVariant& value)
{
    return QDebug::toString(value).toStdString();
}

using Settings = std::map<std::string, std::string>;

// Every setting as QSettings reads the file now. QSettings keeps what it read or wrote of a file
// for its next object on the same path, so it reads a copy of its own.
Settings readSettings(const QString& path)
{
    static int copies = 0;
    const QString copy = path + ".read" + QString::number(copies++);
    EXPECT_TRUE(QFile::copy(path, copy));
    QSettings settings(copy, QSettings::IniFormat);
    Settings all;
    for (const QString& key : settings.allKeys()) {
        all[key.toStdString()] = shown(settings.value(key));
    }
    return all;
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

// Each value read back through QSettings exactly, as a string; others as before.
void expectValuesAndOthers(const QString& path, const Settings& others)
{
    const Settings after = readSettings(path);
    int i = 0;
    for (const ValueCase& c : kValues) {
        const std::string key = "values/v" + std::to_string(i++);
        EXPECT_EQ(after.count(key) ? after.at(key) : "", shown(c.value)) << c.name;
    }
    for (const auto& [key, value] : others) {
        EXPECT_EQ(after.count(key) ? after.at(key) : "", value) << key << " changed";
    }
    EXPECT_EQ(after.size(), others.size() + std::size(kValues));
}

TEST(SettingsWriterTest, ValuesReadBackExactlyThroughQSettingsAndOthersStay)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    // Added to a file QSettings wrote, in a section it lacks.
    const QString added = dir.filePath("added.conf");
    writeOtherSettings(added);
    const Settings others = readSettings(added);
    WriterRun run = writeSettings(added, "values", valueLines());
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    expectValuesAndOthers(added, others);

    // Replacing values QSettings wrote there itself.
    const QString replaced = dir.filePath("replaced.conf");
    writeOtherSettings(replaced);
    {
        QSettings settings(replaced, QSettings::IniFormat);
        for (int i = 0; i < int(std::size(kValues)); ++i) {
            settings.setValue("values/v" + QString::number(i), QStringList{"old", "list"});
        }
    }
    run = writeSettings(replaced, "values", valueLines());
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    expectValuesAndOthers(replaced, others);
}

// Files as a person may leave them. QSettings reads each; after the writer set the access code,
// it reads that code and every other setting as before.
struct HandEditedCase {
    const char* name;
    QByteArray content;
};

const HandEditedCase kHandEdited[] = {
    {"a line without '='", "[developer]\nshow_timing=true\nnotes without an equals sign\n[ui]\nlanguage=en\n"},
    {"the section twice", "[developer]\naccess_code_sha256=old\n[ui]\nlanguage=en\n[developer]\nraw_saving=true\n"},
    {"the key twice", "[developer]\naccess_code_sha256=first\naccess_code_sha256=second\n"},
    {"the key in both copies of its section",
     "[developer]\naccess_code_sha256=first\n[ui]\nlanguage=en\n[developer]\naccess_code_sha256=second\n"},
    {"the key as a top-level name with a backslash", "developer\\access_code_sha256=top\n[ui]\nlanguage=en\n"},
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
    const QString code = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    int n = 0;
    for (const HandEditedCase& c : kHandEdited) {
        const QString path = dir.filePath(QString("edited%1.conf").arg(n++));
        writeFile(path, c.content);
        Settings expected = readSettings(path);
        expected["developer/access_code_sha256"] = shown(code);
        const WriterRun run = writeSettings(path, "developer", "access_code_sha256=" + code.toUtf8() + "\n");
        EXPECT_EQ(run.exitCode, 0) << c.name << ": " << run.errors;
        EXPECT_EQ(readSettings(path), expected) << c.name;
    }
}

}  // namespace
