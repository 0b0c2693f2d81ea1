/*
 * Resolves the Linux /proc/self/exe link to find the host program's path, and turns a failed read
 * into an empty optional.
 */
#include "platform/executable_path.h"

#include <system_error>

namespace tavelin_magsensor::platform {

std::optional<std::filesystem::path> executablePath()
{
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || path.empty()) {
        return std::nullopt;
    }
    return path;
}

} // namespace tavelin_magsensor::platform
