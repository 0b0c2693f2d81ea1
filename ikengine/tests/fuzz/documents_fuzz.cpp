// Arbitrary bytes as a hand profile file and as a hand-calibration document: no crash, no
// sanitizer report, and a profile accepted only with the exact size and its own text.
#include "calibengine.h"
#include "hand_profile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<std::uint8_t> bytes(data, data + size);
    std::string text;
    std::string error;
    if (tv_ik::decode_hand_profile(bytes, text, &error)) {
        if (text.size() + 40 != size || text.compare(0, std::string::npos, reinterpret_cast<const char*>(data) + 8,
                                                     text.size()) != 0) {
            std::abort();
        }
    } else if (error.empty()) {
        std::abort();
    }
    try {
        tv_ik::load_calibengine_from_string(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const std::exception&) {
        // a refused document is the expected outcome for most inputs
    }
    return 0;
}
