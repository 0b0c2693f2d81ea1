// Arbitrary bytes as a finger predictor's scaler document: the key scanner and the number
// reader never read past the text, and a refused document always says why.
#include "solver/scaler_document.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace tavelin_magsensor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A copy of exactly the input's length, so reading one byte past it is caught.
    const std::string text(reinterpret_cast<const char*>(data), size);
    MlpScalers scalers{};
    std::string error;
    if (!parseScalerJson(std::string_view(text), scalers, &error) && error.empty()) {
        __builtin_trap();
    }
    double values[4];
    parseNumberArray(findJsonValue(text, "mean"), values, 4);
    return 0;
}
