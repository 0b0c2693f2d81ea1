#pragma once

// Which calibration file feeds which channel, found from one path: a folder of channel
// files, one channel's file, a gold file beside rx files, or a parameter bundle.

#include "api/load_result.h"
#include "api/param_bundle.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

namespace tavelin_magsensor {

constexpr int kCalibChannelCount = 6;

struct CalibSelection {
    enum class Kind : std::int32_t {
        None = 0,        // nothing usable
        Decoupled = 1,   // channel files with a gold file
        JointCsv = 2,    // channel files without a gold file
        JointBundle = 3, // one parameter bundle with channel sections
    };

    Kind kind = Kind::None;
    std::filesystem::path path; // the discovery input; empty in an empty selection
    std::array<bool, kCalibChannelCount> present{};
    std::array<std::string, kCalibChannelCount> rxPath;   // UTF-8
    std::array<std::string, kCalibChannelCount> goldPath; // UTF-8; empty without gold

    bool hasAnyChannel() const;
    bool hasGold(int channel) const;
};

// The channel 0-5 a file name designates ("calib_parameters_3.csv", "rx_4.csv",
// "thumb0.csv"), or -1.
int calibChannelIndex(const std::string& pathUtf8);

// Fails on a file-system error or an unreadable bundle; entries that vanish while the
// folder is listed are skipped.
LoadResult<CalibSelection> discoverCalibFiles(const std::string& pathUtf8,
                                              const ParamBundleConfig& bundleConfig = {});

} // namespace tavelin_magsensor
