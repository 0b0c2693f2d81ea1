// Arbitrary bytes on the upgrade link: the byte-wise reply parser, the version
// search in uneven reads and the tolerant fallback search.
#include "update/firmware/boot_reply_parser.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tav::fw::BootReplyParser parser;
    tav::fw::BootReply reply;
    for (std::size_t i = 0; i < size; ++i) {
        if (parser.feed(data[i], &reply) &&
            (reply.payload.isEmpty() || reply.payload.size() > tav::fw::boot_reply::kMaxParsedPayloadBytes)) {
            __builtin_trap();
        }
    }

    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QByteArray buffer;
    tav::fw::AppVersionInfo version;
    qsizetype offset = 0;
    qsizetype piece = 1;
    while (offset < bytes.size()) {
        const qsizetype take = piece < bytes.size() - offset ? piece : bytes.size() - offset;
        bool found = tav::fw::feedVersionReply(buffer, bytes.mid(offset, take), &version);
        while (found) {
            found = tav::fw::feedVersionReply(buffer, {}, &version);
        }
        // Once drained, at most one unfinished reply waits.
        if (buffer.size() >= tav::fw::boot_reply::kMaxVersionPayloadBytes + tav::fw::boot_reply::kOverheadBytes) {
            __builtin_trap();
        }
        offset += take;
        piece = piece * 5 % 131 + 1;
    }

    QByteArray scan = bytes;
    QString text;
    tav::fw::scanVersionReply(scan, &text);
    if (scan.size() > tav::fw::boot_reply::kScanKeepBytes && scan != bytes) {
        __builtin_trap();
    }
    return 0;
}
