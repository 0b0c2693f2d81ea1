/*
 * Builds test packets in two stages. A payload grows block by block through chained calls, bytes()
 * returns a finished copy, and huaweikeFrame() wraps it in markers, length and checksum.
 * Multi-byte numbers go out low byte first, and values are cut to their field's width.
 */
#include "huaweike_packets.h"

#include "glove/crc16.h"

namespace tactile::sim {
namespace {

void appendLe(Bytes& bytes, std::uint32_t value, int count)
{
    for (int i = 0; i < count; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

}  // namespace

QByteArray toByteArray(const Bytes& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

Bytes huaweikeFrame(const Bytes& payload, std::uint8_t type, std::uint8_t flags)
{
    Bytes frame = {0x3C, 0x3C, type, flags};
    // The length counts the payload alone and must fit 16 bits.
    appendLe(frame, static_cast<std::uint32_t>(payload.size()), 2);
    frame.insert(frame.end(), payload.begin(), payload.end());
    // The checksum covers only the payload, not the type, flags or length.
    appendLe(frame, tav::crc16Reflected(payload.data(), payload.size(), 0), 2);
    frame.push_back(0x3E);
    frame.push_back(0x3E);
    return frame;
}

HuaweikePayload::HuaweikePayload(int side, int part, int index)
{
    // Side 1, part 2, index 3 gives 0xA3; a part above 7 or an index above 15 would spill into its
    // neighbour's bits.
    bytes_.push_back(static_cast<std::uint8_t>((side << 7) | (part << 4) | index));
}

void HuaweikePayload::header(std::uint8_t kind, int rows, int cols)
{
    bytes_.push_back(kind);
    bytes_.push_back(static_cast<std::uint8_t>(rows));
    bytes_.push_back(static_cast<std::uint8_t>(cols));
    ++blocks_;
}

HuaweikePayload& HuaweikePayload::threeAxis(int rows, int cols, std::int32_t firstValue, std::uint8_t kind)
{
    header(kind, rows, cols);
    // Values run on across axes and cells: 2 by 2 from 10 writes 10 to 21.
    for (int i = 0; i < rows * cols * 3; ++i) {
        appendLe(bytes_, static_cast<std::uint32_t>(firstValue + i), 4);
    }
    return *this;
}

HuaweikePayload& HuaweikePayload::scalars(int rows, int cols, int firstValue, int width, std::uint8_t kind)
{
    header(kind, rows, cols);
    for (int i = 0; i < rows * cols; ++i) {
        appendLe(bytes_, static_cast<std::uint32_t>(firstValue + i), 1 + width);
    }
    return *this;
}

HuaweikePayload& HuaweikePayload::sparse(int rows, int cols, int entries, int width)
{
    header(kScalarKind, rows, cols);
    appendLe(bytes_, static_cast<std::uint32_t>(entries), 2);
    bytes_.insert(bytes_.end(), static_cast<std::size_t>(entries * (3 + width)), 0x01);
    return *this;
}

HuaweikePayload& HuaweikePayload::blockCount(int count)
{
    forcedCount_ = count;
    return *this;
}

HuaweikePayload& HuaweikePayload::extraByte(std::uint8_t byte)
{
    bytes_.push_back(byte);
    return *this;
}

Bytes HuaweikePayload::bytes() const
{
    Bytes out = bytes_;
    // The count goes in behind the first byte of the copy, so the builder can still grow. A forced
    // count of 0 is honoured, as only negatives mean unset.
    out.insert(out.begin() + 1, static_cast<std::uint8_t>(forcedCount_ >= 0 ? forcedCount_ : blocks_));
    return out;
}

}  // namespace tactile::sim
