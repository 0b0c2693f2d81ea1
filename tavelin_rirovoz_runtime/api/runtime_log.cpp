/*
 * Collects messages in caller-owned lists and writes log lines to standard error and to a file.
 * writeRuntimeLog always prints first, then asks runtimeLogPath for a location and hands it to
 * appendLogLine, so a missing location or an unopenable file costs only the file copy. No state is
 * kept between calls.
 */
#include "api/runtime_log.h"

#include "platform/executable_path.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace tavelin_magsensor {

void clearMessages(std::vector<std::string>* list)
{
    if (list != nullptr) {
        list->clear();
    }
}

void appendMessage(std::vector<std::string>* list, const std::string& text)
{
    if (list != nullptr) {
        list->push_back(text);
    }
}

std::optional<std::filesystem::path> runtimeLogPath(const std::optional<std::filesystem::path>& executable)
{
    // An executable given as a bare name such as "host" has no parent path; joining to it would
    // yield a relative file, so it falls through to the cache folders.
    if (executable && executable->has_parent_path()) {
        return executable->parent_path() / kRuntimeLogFileName;
    }
    // A relative variable would lead back into the working directory.
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache != nullptr && std::filesystem::path(cache).is_absolute()) {
        return std::filesystem::path(cache) / kRuntimeLogFileName;
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && std::filesystem::path(home).is_absolute()) {
        return std::filesystem::path(home) / ".cache" / kRuntimeLogFileName;
    }
    return std::nullopt;
}

void appendLogLine(const std::filesystem::path& file, const std::string& text)
{
    // Opened per line so several runtimes and processes can share the file.
    std::FILE* out = std::fopen(file.c_str(), "ab");
    if (out == nullptr) {
        return;
    }
    std::fwrite(text.data(), 1, text.size(), out);
    std::fputc('\n', out);
    std::fclose(out);
}

void writeRuntimeLog(const std::string& text)
{
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    if (const auto file = runtimeLogPath(platform::executablePath())) {
        appendLogLine(*file, text);
    }
}

} // namespace tavelin_magsensor
