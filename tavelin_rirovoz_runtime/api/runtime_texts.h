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

constexpr const char* kMlpDirectoryNotFound =
    "MLP model directory not found. Deploy mlp/*.tflite next to the host executable (scaler JSON is embedded in "
    "the lib) or call setMlpModelDirectory() before processBytes().";

} // namespace tavelin_magsensor::texts
