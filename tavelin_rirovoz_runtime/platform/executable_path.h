#pragma once

#include <filesystem>
#include <optional>

namespace tavelin_magsensor::platform {

// Full path of the running host executable (/proc/self/exe); empty when it cannot be read.
std::optional<std::filesystem::path> executablePath();

} // namespace tavelin_magsensor::platform
