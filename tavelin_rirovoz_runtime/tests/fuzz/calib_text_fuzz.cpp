// Arbitrary bytes as calibration text, as a parameter bundle and as the two files of a
// decoupled load: no crash, no sanitizer report, and no accepted record with a
// non-finite K_rx inverse.
#include "api/calib_params.h"
#include "api/param_bundle.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace tavelin_magsensor;

namespace {

void parseAndCheck(const std::vector<std::string>& lines)
{
    const auto parsed = CalibParams::parseLines(lines, "fuzz");
    if (parsed.ok && !parsed.value.K_rx_inv.allFinite()) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> lines = splitBundleLines(bytes);
    parseAndCheck(lines);
    for (const auto& line : lines) {
        splitCalibLine(line);
    }

    // The same bytes behind the magic, so the descrambled text is arbitrary too.
    const ParamBundleConfig config;
    for (const std::string& file : {std::string(bytes), "MPB1" + std::string(bytes)}) {
        const auto text = decodeParamBundle(file, config);
        if (!text.ok) {
            continue;
        }
        bundleHasSections(text.value, config);
        bundleChannelsInText(text.value, config);
        for (int channel = -1; channel < 6; ++channel) {
            const auto section = bundleSectionLines(text.value, channel, config);
            if (section.ok) {
                parseAndCheck(section.value);
            }
        }
    }

    // Split at the first zero byte into a gold and a receiver text.
    const std::size_t split = std::min(bytes.find('\0'), bytes.size());
    const auto gold = splitBundleLines(bytes.substr(0, split));
    const auto rx = splitBundleLines(bytes.substr(std::min(split + 1, bytes.size())));
    parseAndCheck(composeDecoupledLines(gold, rx));
    return 0;
}
