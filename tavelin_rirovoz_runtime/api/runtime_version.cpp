#include "tavelin_magsensor/runtime.h"

#include <array>
#include <string>

namespace tavelin_magsensor {

namespace {

// The version text is kept as a masked block and decoded once on first use.
constexpr unsigned char kVersionMask = 0x5a;
constexpr std::array<unsigned char, 5> kMaskedVersion = {
    '2' ^ kVersionMask, '.' ^ kVersionMask, '4' ^ kVersionMask, '.' ^ kVersionMask, '1' ^ kVersionMask};

std::string decodeVersion()
{
    std::string text;
    for (const unsigned char c : kMaskedVersion) {
        text.push_back(static_cast<char>(c ^ kVersionMask));
    }
    return text;
}

} // namespace

const char* runtimeVersion()
{
    static const std::string version = decodeVersion();
    return version.c_str();
}

} // namespace tavelin_magsensor
