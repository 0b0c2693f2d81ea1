#pragma once

#include <string>

namespace kin {

enum class FileRead { Done, CannotOpen, CannotRead };

// The whole file into *bytes (left alone on failure). A directory opens like a file on Linux and
// fails to read.
FileRead readFileBytes(const std::string& path, std::string* bytes);

} // namespace kin
