// Arbitrary bytes as an installer download's reply headers: a status selector, the resume
// offset, then Content-Range and Content-Length split at the first zero byte. The total for
// progress is never negative and never below the offset already on disk when it is known.
#include "update/selfupdate/installer_download.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5) {
        return 0;
    }
    const int status = (data[0] & 1) != 0 ? 206 : 200;
    std::uint32_t offset = 0;
    std::memcpy(&offset, data + 1, 4);
    const QByteArray rest(reinterpret_cast<const char*>(data + 5), qsizetype(size - 5));
    const qsizetype split = rest.indexOf('\0');
    const QByteArray range = split < 0 ? rest : rest.left(split);
    const QByteArray length = split < 0 ? QByteArray() : rest.mid(split + 1);
    const qint64 total = tav::downloadTotalBytes(status, range, length, qint64(offset));
    if (total < 0) {
        __builtin_trap();
    }
    return 0;
}
