#pragma once

#include <QByteArray>

#include <cstdint>

namespace tav {

// Little-endian fields of the glove's replies; the caller has checked the bounds.
inline std::uint16_t leU16At(const QByteArray& bytes, qsizetype at)
{
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                      static_cast<std::uint8_t>(bytes[at + 1]) << 8);
}

inline std::uint32_t leU32At(const QByteArray& bytes, qsizetype at)
{
    return static_cast<std::uint32_t>(leU16At(bytes, at)) | static_cast<std::uint32_t>(leU16At(bytes, at + 2)) << 16;
}

}  // namespace tav
