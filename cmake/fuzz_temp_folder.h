// Files of fuzz targets that read their input from disk.
#pragma once

#include "temp_folder/temp_folder.h"

#include <cstddef>
#include <cstdio>
#include <string>

namespace tav_fuzz {

// The private folder for the files a fuzz target writes. Held in a function-local static, it is
// made on first use and removed with all it holds when the process ends normally: libFuzzer ends
// a -runs or -max_total_time run through exit(), which destroys such statics. A crash leaves its
// one folder behind, beside the input that caused it.
using TempFolder = tav::test::TempFolder;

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
