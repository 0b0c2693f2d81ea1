// Arbitrary bytes as a hand-calibration document and as a calibration IK configuration, alone
// and spliced into the embedded documents (so most inputs get past the TOML parser): no crash,
// no sanitizer report, no exception; an accepted document formats and reads back.
#include "frontend/calib_ik_config.h"
#include "frontend/embedded_documents.h"
#include "frontend/seed_calib.h"

#include <cstdlib>
#include <string>

namespace {

void read_seed(const std::string& text)
{
    tv_calib::SeedCalib seed;
    if (tv_calib::load_seed_toml_string(text, &seed, nullptr)) {
        std::string written;
        tv_calib::SeedCalib again;
        if (!tv_calib::format_hand_calibration_toml(seed, &written, nullptr) ||
            !tv_calib::load_seed_toml_string(written, &again, nullptr)) {
            std::abort();
        }
    }
}

// The first two bytes pick where the rest goes into `document`, the third how much it replaces.
std::string spliced(std::string_view document, const uint8_t* data, size_t size)
{
    if (size < 3) {
        return std::string(document);
    }
    const size_t at = ((static_cast<size_t>(data[0]) << 8) | data[1]) % (document.size() + 1);
    const size_t cut = std::min<size_t>(data[2], document.size() - at);
    return std::string(document.substr(0, at)) + std::string(reinterpret_cast<const char*>(data + 3), size - 3) +
           std::string(document.substr(at + cut));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    read_seed(text);
    read_seed(spliced(calibengine::embedded::seed_toml_left(), data, size));
    tv_calib::CalibIkConfig config;
    tv_calib::load_calib_ik_config_string(text, &config, nullptr);
    tv_calib::load_calib_ik_config_string(spliced(calibengine::embedded::calib_ik_config_toml(), data, size), &config,
                                          nullptr);
    return 0;
}
