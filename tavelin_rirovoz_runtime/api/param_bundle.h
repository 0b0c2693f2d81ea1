#pragma once

// Parameter bundles: calibration text stored scrambled behind the magic "MPB1".
// A joint bundle divides its text into channel sections: a header line
// (sectionPrefix + channel number), the channel's lines, then a sectionTerminator line.

#include "api/load_result.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavelin_magsensor {

// The values a bundle writer and this reader must share. The defaults are this
// system's own; a caller may override each. The key is never logged or shown.
struct ParamBundleConfig {
    std::string key = "Tv7#rQ2m!Lx9@pW4$kZ8&nB3";
    std::uint32_t fallbackSeed = 0x9E3779B9u;
    std::string sectionPrefix = "#section";
    std::string sectionTerminator = "#endsection";
};

} // namespace tavelin_magsensor
