// Arbitrary bytes as an update server's "latest.json", once as the raw body and once
// as the field values of a well-formed manifest (fields split at 0x01), so the rules
// after parsing are reached too. An accepted manifest always names a plain installer
// file with the ".exe" suffix.
#include "update/selfupdate/update_manifest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>

namespace {

void checkReading(const QByteArray& body)
{
    const tav::ManifestReading reading = tav::readManifest(body, QStringLiteral("https://updates.example.com/u"));
    if (!reading.ok) {
        return;
    }
    const QString& name = reading.installerFileName;
    if (name.isEmpty() || name.contains(u'/') || name.contains(u'\\') || name.contains(QStringLiteral("..")) ||
        !name.endsWith(QStringLiteral(".exe"), Qt::CaseInsensitive)) {
        __builtin_trap();
    }
    (void)tav::releaseNotesText(reading.manifest);
    (void)tav::isVersionNewer(reading.manifest.version, QStringLiteral("1.6.4"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    checkReading(bytes);

    const QList<QByteArray> fields = bytes.split('\x01');
    const auto field = [&fields](int i) { return QString::fromUtf8(fields.value(i)); };
    QJsonArray changes;
    for (qsizetype i = 5; i < fields.size(); ++i) {
        changes.append(field(int(i)));
    }
    const QJsonObject manifest{
        {QStringLiteral("version"), field(0)},
        {QStringLiteral("platform"), field(1)},
        {QStringLiteral("installer"), field(2)},
        {QStringLiteral("sha256"), fields.size() > 3 ? field(3) : QString(64, u'a')},
        {QStringLiteral("size"), fields.value(4).toDouble()},
        {QStringLiteral("changes"), changes},
    };
    checkReading(QJsonDocument(manifest).toJson());
    return 0;
}
