/*
 * Checks a downloaded installer against its expected size and SHA-256, and works out a download's
 * full size from reply headers. The file check compares the cheap size first, then hands the open
 * file to the hashing function, whose empty result stands for failure. The header calculation is
 * independent of both and works from its arguments alone. No state is kept between calls.
 */
#include "update/selfupdate/installer_download.h"

#include <QFile>
#include <QIODevice>
#include <QtDebug>

#include <openssl/evp.h>

#include <limits>
#include <memory>
#include <vector>

namespace tav {
namespace {

constexpr qint64 kHashChunkBytes = 1 << 20;
constexpr int kHttpPartialContent = 206;

}  // namespace

QString sha256Hex(QIODevice& device)
{
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        return {};
    }
    // Hashing goes in pieces of 1 MiB, so memory use does not grow with the file.
    std::vector<char> chunk(kHashChunkBytes);
    for (;;) {
        const qint64 read = device.read(chunk.data(), kHashChunkBytes);
        if (read < 0) {
            return {};
        }
        if (read == 0) {
            break;
        }
        if (EVP_DigestUpdate(context.get(), chunk.data(), static_cast<size_t>(read)) != 1) {
            return {};
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestBytes = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &digestBytes) != 1) {
        return {};
    }
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(digestBytes)).toHex());
}

bool verifyInstallerFile(const QString& path, qint64 expectedBytes, const QString& expectedSha256)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qInfo().noquote() << QStringLiteral("[update] verify: cannot open %1").arg(path);
        return false;
    }
    if (expectedBytes > 0 && file.size() != expectedBytes) {
        qInfo().noquote() << QStringLiteral("[update] verify: size %1 != %2").arg(file.size()).arg(expectedBytes);
        return false;
    }
    const QString digest = sha256Hex(file);
    // This test must come before the comparison: an empty digest would equal an empty expected
    // hash, and an unread file would pass.
    if (digest.isEmpty()) {
        return false;
    }
    if (digest != expectedSha256) {
        qInfo().noquote() << QStringLiteral("[update] verify: sha256 mismatch %1").arg(digest);
        return false;
    }
    return true;
}

qint64 downloadTotalBytes(int httpStatus, const QByteArray& contentRange, const QByteArray& contentLength,
                          qint64 startOffset)
{
    // "bytes first-last/total"; a "*" total means unknown.
    const qsizetype slash = contentRange.lastIndexOf('/');
    if (slash >= 0) {
        bool ok = false;
        const qint64 total = contentRange.mid(slash + 1).trimmed().toLongLong(&ok);
        if (ok && total > 0) {
            return total;
        }
    }
    bool ok = false;
    const qint64 length = contentLength.trimmed().toLongLong(&ok);
    if (!ok || length <= 0) {
        return 0;
    }
    // A full reply's length already is the total. For a 206 that resumes at byte 1000 with a
    // length of 500, the sum below gives 1500.
    if (httpStatus != kHttpPartialContent) {
        return length;
    }
    // A length no file can have leaves the total unknown.
    if (startOffset > 0 && length > std::numeric_limits<qint64>::max() - startOffset) {
        return 0;
    }
    return startOffset + length;
}

}  // namespace tav
