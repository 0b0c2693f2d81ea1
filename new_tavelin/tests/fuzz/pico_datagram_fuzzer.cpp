// Arbitrary bytes as a PICO tracker datagram. The first byte chooses: the rest as received,
// or the rest fitted to the nearer datagram size with the sync bytes and the CRC made right,
// so decoding is reached. An accepted datagram holds only finite poses and status bytes of
// at most 100.
#include "glove/glove_command_protocol.h"
#include "output/pico_udp_source.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    std::vector<std::uint8_t> datagram(data + 1, data + size);
    if ((data[0] & 1) != 0) {
        datagram.resize(datagram.size() <= tav::pico::kBodyDatagramBytes ? tav::pico::kBodyDatagramBytes
                                                                        : tav::pico::kControllerDatagramBytes);
        datagram[0] = 0xAA;
        datagram[1] = 0x55;
        const std::uint32_t crc = tav::gloveCrc32(datagram.data(), datagram.size() - 4, tav::kGloveCrcSeed);
        std::memcpy(datagram.data() + datagram.size() - 4, &crc, sizeof crc);
    }
    tav::PicoFrame frame;
    if (!tav::parsePicoDatagram(datagram.data(), datagram.size(), &frame)) {
        return 0;
    }
    for (const auto& joint : frame.joints.joints) {
        for (int f = 0; f < 7; ++f) {
            if (!std::isfinite(joint[f])) {
                __builtin_trap();
            }
        }
    }
    for (const std::uint8_t status : frame.statusBytes) {
        if (status > 100) {
            __builtin_trap();
        }
    }
    return 0;
}
