#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;

namespace tav {

// True when the file at `path` has `expectedBytes` (when > 0) and the lower-case
// SHA-256 `expectedSha256`; logs why not. Reads the whole file.
bool verifyInstallerFile(const QString& path, qint64 expectedBytes, const QString& expectedSha256);

// Lower-case hexadecimal SHA-256 of everything left in `device`; empty when a read fails.
QString sha256Hex(QIODevice& device);

// The installer's full size for progress when the manifest gives none, from one reply's
// headers. A resumed reply's Content-Length covers only the rest, so Content-Range's
// total comes first, then the request's start offset plus the length. 0 when unknown.
qint64 downloadTotalBytes(int httpStatus, const QByteArray& contentRange, const QByteArray& contentLength,
                          qint64 startOffset);

}  // namespace tav
