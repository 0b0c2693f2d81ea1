#pragma once

// The finger predictor's standardisation parameters and the reading of a scaler document: a
// key scanner over the document's text, not a general JSON parser.

#include <array>
#include <string>
#include <string_view>

namespace tavelin_magsensor {

struct MlpFingerScaler {
    std::array<double, 4> inputMean{};   // the model's input order: quaternion w, x, y, z
    std::array<double, 4> inputScale{};
    std::array<double, 3> outputMean{};  // mm, x, y, z
    std::array<double, 3> outputScale{};
};

using MlpScalers = std::array<MlpFingerScaler, 5>; // thumb .. little finger

constexpr const char* kFingerNames[5] = {"thumb", "index", "middle", "ring", "little"};

// The text after the first "key" and its colon, white space skipped; empty when either is missing.
std::string_view findJsonValue(std::string_view text, std::string_view key);

// Reads `count` numbers from the first '[' of the text; surplus values up to the ']' are ignored.
// Returns the position after the ']', or -1.
long parseNumberArray(std::string_view text, double* values, int count);

// Fills the five scalers, thumb first; the first failing finger ends the parse with its text in
// `error` (when given). Each member is looked for inside its own object only.
bool parseScalerJson(std::string_view document, MlpScalers& scalers, std::string* error);

} // namespace tavelin_magsensor
