#pragma once

// Fixed texts the runtime hands to its host, in one place.

namespace tavelin_magsensor::texts {

// Answers of a Runtime that has no implementation (moved from).
constexpr const char* kNoImplementationSinglePath = "Internal error: runtime implementation is unavailable.";
constexpr const char* kNoImplementation = "Internal error.";
constexpr const char* kAutoGyroBiasNoRuntime = "自动零偏: runtime 未初始化";
constexpr const char* kMod2FtNoRuntime = "模块→指尖标定: runtime 未初始化";

constexpr const char* kMlpNotInitialized = "MLP predictor not initialized";

// An initialisation ended by a file-system error or an exception outside a channel's load.
constexpr const char* kInitFailedPrefix = "Initialization failed: ";
constexpr const char* kUnknownError = "unknown error";

// This build loads no finger predictor yet; say so instead of pretending to succeed.
constexpr const char* kMlpLoadingUnavailable =
    "Finger predictor loading is not available in this build of the runtime.";

} // namespace tavelin_magsensor::texts
