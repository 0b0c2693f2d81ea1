// Arbitrary bytes as the glove's factory parameter replies. The first byte chooses: the rest as
// one RX parameter reply, or as a TX header reply followed by block replies (each piece's
// length in the byte before it). Accepted data never passes the size the glove announced.
#include "glove/decoupling_params.h"

#include <cstddef>
#include <cstdint>

namespace {

void check(bool condition)
{
    if (!condition) {
        __builtin_trap();
    }
}

// The next piece: its length from one byte, then that many bytes (fewer at the end).
QByteArray nextPiece(const uint8_t*& data, size_t& size)
{
    if (size == 0) {
        return {};
    }
    const size_t length = std::min<size_t>(data[0] * 4u, size - 1);
    const QByteArray piece(reinterpret_cast<const char*>(data + 1), qsizetype(length));
    data += length + 1;
    size -= length + 1;
    return piece;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const bool rx = (data[0] & 1) != 0;
    ++data;
    --size;
    QString error;
    if (rx) {
        tav::FactoryParamBlock block;
        const QByteArray frame(reinterpret_cast<const char*>(data), qsizetype(size));
        if (tav::parseRxParamReply(frame, &block, &error) && block.status == 0) {
            check(block.data.size() == qsizetype(block.size) && block.size <= tav::factory_params::kRxMaxBytes);
            check(block.name.back() == '\0');
        }
        return 0;
    }
    tav::FactoryParamBlock header;
    if (!tav::parseTxParamHeader(nextPiece(data, size), &header, &error)) {
        check(!error.isEmpty());
        return 0;
    }
    check(header.size > 0 && header.size <= tav::factory_params::kTxMaxLimitBytes);
    QByteArray collected;
    while (size > 0 && std::uint32_t(collected.size()) < header.size) {
        if (!tav::appendTxParamBlock(nextPiece(data, size), header.size, &collected, &error)) {
            break;
        }
        check(std::uint32_t(collected.size()) <= header.size);
    }
    return 0;
}
