// Arbitrary bytes through scripts/write-settings.py: the first line is the value to set as
// developer/access_code_sha256, the rest the settings file it goes into. QSettings is the judge.
// Set: every other setting reads as before, the key reads as the value, the file's status is
// unchanged, nothing said. Refused: for a reason the writer names (text that is not UTF-8, a
// last line with no end), in one line, with the file byte for byte as it was.
#include "fuzz_temp_folder.h"

#include <QByteArray>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStringDecoder>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

namespace {

using Settings = std::map<QString, QString>;

struct Reading {
    Settings settings;
    QSettings::Status status = QSettings::NoError;
};

// QSettings keeps what it read of a path for its next object there, so each reading is of a
// copy under a name of its own.
Reading readSettings(const QString& path, const char* when)
{
    const QString copy = path + "." + when;
    if (!QFile::copy(path, copy)) {
        std::fprintf(stderr, "cannot copy %s\n", qPrintable(path));
        __builtin_trap();
    }
    QSettings file(copy, QSettings::IniFormat);
    Reading reading;
    for (const QString& key : file.allKeys()) {
        // A key of nothing but slashes names no setting QSettings can look up.
        const bool named = !key.split(u'/', Qt::SkipEmptyParts).isEmpty();
        reading.settings[key] = named ? QDebug::toString(file.value(key)) : QString();
    }
    reading.status = file.status();
    QFile::remove(copy);
    return reading;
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
    {
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(file) != file.size()) {
            fail("cannot write the test file", value, file, {});
        }
    }
    const Reading before = readSettings(path, "before");

    QProcess writer;
    writer.start(QStringLiteral(TAV_PYTHON3),
                 {QStringLiteral(WRITE_SETTINGS_SCRIPT), path, QStringLiteral("developer")});
    writer.write("access_code_sha256=" + value + "\n");
    writer.closeWriteChannel();
    if (!writer.waitForFinished(30000) || writer.exitStatus() != QProcess::NormalExit) {
        fail("the writer did not end", value, file, {});
    }
    const QByteArray said = writer.readAllStandardError();
    QFile written(path);
    const QByteArray after = written.open(QIODevice::ReadOnly) ? written.readAll() : QByteArray();

    if (writer.exitCode() == 0) {
        Reading expected = before;
        expected.settings[QStringLiteral("developer/access_code_sha256")] = QDebug::toString(QVariant(QString::fromUtf8(value)));
        const Reading read = readSettings(path, "after");
        if (!said.isEmpty() || read.settings != expected.settings || read.status != before.status) {
            fail("set, but QSettings reads otherwise", value, file, said);
        }
    } else {
        const bool named = (said.contains("not UTF-8") && (!isUtf8(value) || !isUtf8(file))) ||
                           said.contains("runs to the end of the file");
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
