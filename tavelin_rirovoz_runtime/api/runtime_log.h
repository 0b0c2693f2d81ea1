#pragma once

// The runtime's three message paths besides return values: the caller's message lists,
// the status queue (status_queue.h) and the log line written here.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavelin_magsensor {

constexpr const char* kRuntimeLogFileName = "tavelin_runtime.log";

// Both do nothing for a null list.
void clearMessages(std::vector<std::string>* list);
void appendMessage(std::vector<std::string>* list, const std::string& text);

// "tavelin_runtime.log" in the executable's directory; when the executable's path is not
// known, in the user's cache folder ($XDG_CACHE_HOME, else $HOME/.cache, absolute paths
// only); never in the working directory. Nothing when neither is known.
std::optional<std::filesystem::path> runtimeLogPath(const std::optional<std::filesystem::path>& executable);

// Appends the text and a line feed; an unopenable file is silently skipped.
void appendLogLine(const std::filesystem::path& file, const std::string& text);

// One line to standard error and to the log file beside the host executable.
void writeRuntimeLog(const std::string& text);

} // namespace tavelin_magsensor
