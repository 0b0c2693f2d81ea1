// Arbitrary bytes as an update server's "latest.json": a manifest that is accepted
// always names a plain installer file with the ".exe" suffix.
#include "update/selfupdate/update_manifest.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const tav::ManifestReading reading = tav::readManifest(body, QStringLiteral("https://updates.example.com/u"));
    if (reading.ok) {
        const QString& name = reading.installerFileName;
        if (name.isEmpty() || name.contains(u'/') || name.contains(u'\\') || name.contains(QStringLiteral("..")) ||
            !name.endsWith(QStringLiteral(".exe"), Qt::CaseInsensitive)) {
            __builtin_trap();
        }
        (void)tav::releaseNotesText(reading.manifest);
        (void)tav::isVersionNewer(reading.manifest.version, QStringLiteral("1.6.4"));
    }
    return 0;
}
