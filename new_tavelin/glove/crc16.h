#pragma once

#include <cstddef>
#include <cstdint>

namespace tav {

// The application's CRC-16: polynomial 0x8005 taken least significant bit first
// (0xA001 shifted right), from the caller's initial value, no final XOR.
// Initial 0xFFFF is CRC-16/MODBUS, initial 0 is CRC-16/ARC.
std::uint16_t crc16Reflected(const std::uint8_t* data, std::size_t length, std::uint16_t initial);

}  // namespace tav
