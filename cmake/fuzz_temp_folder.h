// A private folder under the temporary directory for the files a fuzz target writes: made on
// first use, removed with all it holds when the process ends normally. libFuzzer ends a -runs or
// -max_total_time run through exit(), which destroys function-local statics, so a folder held in
// one goes away; a crash leaves its one folder behind, beside the input that caused it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace tav_fuzz {

class TempFolder {
public:
    explicit TempFolder(const std::string& prefix)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "_XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr) {
            __builtin_trap();
        }
        path_ = pattern;
    }

    ~TempFolder()
    {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }

    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace tav_fuzz
