#pragma once

#include <QByteArray>

#include <cstdint>
#include <vector>

namespace tactile::sim {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kTactileType = 0x05;
constexpr std::uint8_t kScalarKind = 0x40;
constexpr std::uint8_t kThreeAxisKind = 0x80;

// The bytes as the port writes them.
QByteArray toByteArray(const Bytes& bytes);

// A Huaweike frame around a payload: "<<", type, flags, length, payload, CRC-16/ARC, ">>".
Bytes huaweikeFrame(const Bytes& payload, std::uint8_t type = kTactileType, std::uint8_t flags = 0);

// A Huaweike payload, block by block.
class HuaweikePayload {
public:
    HuaweikePayload(int side, int part, int index);

    HuaweikePayload& threeAxis(int rows, int cols, std::int32_t firstValue, std::uint8_t kind = kThreeAxisKind);
    // Dense scalars of one (width 0) or two bytes (width 1), counting up from firstValue.
    HuaweikePayload& scalars(int rows, int cols, int firstValue, int width = 0, std::uint8_t kind = kScalarKind);
    HuaweikePayload& sparse(int rows, int cols, int entries, int width = 0);
    // The block count byte as given, whatever the blocks appended.
    HuaweikePayload& blockCount(int count);
    HuaweikePayload& extraByte(std::uint8_t byte);

    Bytes bytes() const;

private:
    void header(std::uint8_t kind, int rows, int cols);

    Bytes bytes_;
    int blocks_ = 0;
    int forcedCount_ = -1;
};

}  // namespace tactile::sim
