#pragma once

// Fixtures for the calibration file tests: a temporary folder, plain files, and parameter
// bundles written by a scrambler of the tests' own (the runtime only reads bundles).

#include "api/param_bundle.h"
#include "temp_folder/temp_folder.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace calib_test {

// A private temporary folder, removed with its contents, and writers of files into it.
class TempDir {
public:
    const std::filesystem::path& path() const { return path_; }
    // Writes `bytes` to the file `name` in the folder and returns its path as UTF-8.
    std::string write(const std::string& name, std::string_view bytes) const;
    std::string writeLines(const std::string& name, const std::vector<std::string>& lines) const;
    std::string writeBundle(const std::string& name, std::string_view text,
                            const tavelin_magsensor::ParamBundleConfig& config = {}) const;

private:
    tav::test::TempFolder folder_{"tav_calib"};
    std::filesystem::path path_{folder_.path()};
};

// "MPB1" followed by `text` XORed with the bundle keystream of `config`.
std::string scrambleBundle(std::string_view text, const tavelin_magsensor::ParamBundleConfig& config = {});

// A section of a joint bundle for `channel`.
std::string bundleSection(int channel, const std::vector<std::string>& lines,
                          const tavelin_magsensor::ParamBundleConfig& config = {});

// Sets the process locale (C and C++) for the life of the object; `active` tells whether
// the locale exists on this machine.
class ScopedProcessLocale {
public:
    explicit ScopedProcessLocale(const char* name);
    ~ScopedProcessLocale();
    ScopedProcessLocale(const ScopedProcessLocale&) = delete;
    ScopedProcessLocale& operator=(const ScopedProcessLocale&) = delete;

    bool active() const { return active_; }

private:
    std::string previousC_;
    std::locale previousCpp_;
    bool active_ = false;
};

} // namespace calib_test
