// Arbitrary bytes as a hand profile file and as a hand-calibration document: no crash, no
// sanitizer report, and a profile accepted only with the exact size and its own text. The
// first byte chooses how the rest becomes a profile: as it stands; with its trailing checksum
// made right (so the reader's checks after the checksum are reached); or as the text of a
// profile written by the library. A profile that reads back hands its text to the
// hand-calibration reader, as opening a handle from a profile does.
#include "calibengine.h"
#include "hand_profile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

void loadDocument(const std::string& text)
{
    try {
        tv_ik::load_calibengine_from_string(text);
    } catch (const std::exception&) {
        // a refused document is the expected outcome for most inputs
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const int mode = data[0] % 3;
    std::vector<std::uint8_t> bytes(data + 1, data + size);
    if (mode == 1 && bytes.size() >= tv_ik::kProfileChecksumBytes) {
        const std::size_t signedBytes = bytes.size() - tv_ik::kProfileChecksumBytes;
        const auto mac = tv_ik::hmac_sha256(tv_ik::default_profile_key(), bytes.data(), signedBytes);
        std::copy(mac.begin(), mac.end(), bytes.begin() + static_cast<std::ptrdiff_t>(signedBytes));
    }
    const std::string rest(bytes.begin(), bytes.end());
    if (mode == 2) {
        std::vector<std::uint8_t> image;
        std::string text;
        if (tv_ik::encode_hand_profile(rest, image) && (!tv_ik::decode_hand_profile(image, text) || text != rest)) {
            std::abort();
        }
        bytes = image;
    }
    std::string text;
    std::string error;
    if (tv_ik::decode_hand_profile(bytes, text, &error)) {
        if (text.size() + tv_ik::kProfileHeaderBytes + tv_ik::kProfileChecksumBytes != bytes.size() ||
            text.compare(0, std::string::npos, reinterpret_cast<const char*>(bytes.data()) + tv_ik::kProfileHeaderBytes,
                         text.size()) != 0) {
            std::abort();
        }
        loadDocument(text);
    } else if (error.empty()) {
        std::abort();
    }
    if (mode == 0) {
        loadDocument(rest);
    }
    return 0;
}
