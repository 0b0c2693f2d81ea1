// Arbitrary bytes through scripts/write-settings.py: the first line is the value to set as
// developer/access_code_sha256, the rest the settings file it goes into. QSettings, reading as the
// application does, is the judge. Set: the key reads as the value, every other setting as before,
// the file's status is unchanged, nothing said. Refused: for a reason the writer names (text that
// is not UTF-8, a last line with no end, a line that would keep QSettings from reading the key as
// set, which it does not where the key is simply added at the end), in one line, with the file
// byte for byte as it was.
#include "fuzz_temp_folder.h"
#include "settings_reading.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringDecoder>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Readings = std::vector<tav::test::SettingsReading>;

const QString kKey = QStringLiteral("developer/access_code_sha256");

bool writeFile(const QString& path, const QByteArray& bytes)
{
    return tav_fuzz::writeWholeFile(path.toStdString(), bytes.constData(), std::size_t(bytes.size()));
}

// Whether QSettings reads some other value than the one the file ends in: the key in a [developer]
// section of its own added at the end.
bool keyHiddenOrOverridden(const QString& probe, const QByteArray& file)
{
    if (!writeFile(probe, file + "\n[developer]\naccess_code_sha256=probe\n")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(probe));
        __builtin_trap();
    }
    const Readings readings = tav::test::readAsApplication(probe, kKey);
    QFile::remove(probe);
    const std::string shown = tav::test::shownSetting(QStringLiteral("probe"));
    for (const tav::test::SettingsReading& reading : readings) {
        const auto all = reading.all.find(kKey.toStdString());
        if (reading.first != shown || all == reading.all.end() || all->second != shown) {
            return true;
        }
    }
    return false;
}

bool isUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

[[noreturn]] void fail(const char* what, const QByteArray& value, const QByteArray& file, const QByteArray& said)
{
    std::fprintf(stderr, "%s\nvalue: %s\nfile: %s\nwriter said: %s\n", what, value.toHex().constData(),
                 file.toHex().constData(), said.constData());
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static tav_fuzz::TempFolder folder{"tav_settings_writer_fuzz"};
    static long inputs = 0;
    const QString dir = QString::fromStdString(folder.path());
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qsizetype lineEnd = input.indexOf('\n');
    const QByteArray value = lineEnd < 0 ? input : input.left(lineEnd);
    const QByteArray file = lineEnd < 0 ? QByteArray() : input.mid(lineEnd + 1);

    const QString path = dir + "/" + QString::number(inputs++) + ".conf";
    if (!writeFile(path, file)) {
        fail("cannot write the test file", value, file, {});
    }
    const Readings before = tav::test::readAsApplication(path, kKey);

    QProcess writer;
    writer.start(QStringLiteral(TAV_PYTHON3),
                 {QStringLiteral(WRITE_SETTINGS_SCRIPT), path, QStringLiteral("developer")});
    writer.write("access_code_sha256=" + value + "\n");
    writer.closeWriteChannel();
    if (!writer.waitForFinished(30000) || writer.exitStatus() != QProcess::NormalExit) {
        fail("the writer did not end", value, file, {});
    }
    const QByteArray said = writer.readAllStandardError();
    const QByteArray after = tav::test::wholeFile(path);

    if (writer.exitCode() == 0) {
        const Readings expected = tav::test::withSetting(before, kKey, QString::fromUtf8(value), true);
        if (!said.isEmpty() || tav::test::readAsApplication(path, kKey) != expected) {
            fail("set, but QSettings reads otherwise", value, file, said);
        }
    } else {
        const bool misplaced = said.contains(": line ") &&
                               (said.contains("hides [developer]") || said.contains("outside [developer]"));
        const bool named = (said.contains("not UTF-8") && (!isUtf8(value) || !isUtf8(file))) ||
                           said.contains("runs to the end of the file") ||
                           (misplaced && keyHiddenOrOverridden(path + ".probe", file));
        if (writer.exitCode() != 1 || after != file || !named || said.count('\n') != 1 || !said.endsWith('\n')) {
            fail("refused, but not as it should", value, file, said);
        }
    }
    QFile::remove(path);
    if (!QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty()) {
        fail("a file was left beside the settings file", value, file, said);
    }
    return 0;
}
