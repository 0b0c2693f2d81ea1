#pragma once

#include <cstddef>
#include <limits>
#include <optional>

namespace tav {

// A number of a model file as a float; nothing when it lies outside float's finite range,
// where converting the double would be undefined.
inline std::optional<float> fileFloat(double value)
{
    constexpr double kFloatMax = double(std::numeric_limits<float>::max());
    // Written so that NaN fails both comparisons.
    if (!(value >= -kFloatMax && value <= kFloatMax)) {
        return std::nullopt;
    }
    return float(value);
}

// count numbers of a model file as floats into out; false when one lies outside float's
// finite range.
inline bool fileFloats(const double* values, std::size_t count, float* out)
{
    for (std::size_t i = 0; i < count; ++i) {
        const std::optional<float> value = fileFloat(values[i]);
        if (!value) {
            return false;
        }
        out[i] = *value;
    }
    return true;
}

}  // namespace tav
