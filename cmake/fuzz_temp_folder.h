// Files of fuzz targets that read their input from disk.
#pragma once

#include <stdlib.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace tav_fuzz {

// A private folder under the temporary directory for the files a fuzz target writes: made on
// first use, removed with all it holds when the process ends normally. libFuzzer ends a -runs or
// -max_total_time run through exit(), which destroys function-local statics, so a folder held in
// one goes away; a crash leaves its one folder behind, beside the input that caused it.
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

// The bytes as the whole file at path; false when any of them did not reach it.
inline bool writeWholeFile(const std::string& path, const void* data, std::size_t size)
{
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        return false;
    }
    const bool whole = std::fwrite(data, 1, size, out) == size;
    return std::fclose(out) == 0 && whole;
}

}  // namespace tav_fuzz
