/*
 * Fills the finger scalers by searching the document's text for quoted keys instead of building a
 * tree. For each finger the parse narrows a view step by step: finger node, scaler_X or scaler_Y,
 * then mean or scale, whose numbers are converted last. Each narrowing cuts the view to the
 * matched object or array before the next search. The views point into the caller's text, which
 * must outlive them.
 */
#include "solver/scaler_document.h"

#include <cerrno>
#include <cstdlib>
#include <string>

namespace tavelin_magsensor {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The value cut to its own object or array when it starts with one, so that a search inside it
// cannot reach into the objects that follow.
std::string_view ownValue(std::string_view value)
{
    // A number or string is not cut: it comes back with all the text after it.
    if (value.empty() || (value.front() != '{' && value.front() != '[')) {
        return value;
    }
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (inString) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string.
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
            // Brackets inside strings are not counted. For {"a":[1]},"b":2 the depth runs 1, 2, 1,
            // 0 and the view ends after the first object.
            return value.substr(0, i + 1);
        }
    }
    return value;
}

std::string_view member(std::string_view object, std::string_view key)
{
    // A missing key gives an empty view that passes through unchanged, so callers test only for
    // empty.
    return ownValue(findJsonValue(object, key));
}

bool fail(std::string* error, const std::string& text)
{
    if (error != nullptr) {
        *error = text;
    }
    return false;
}

} // namespace

std::string_view findJsonValue(std::string_view text, std::string_view key)
{
    // The quotes keep a key from matching inside a longer name.
    const std::string quoted = "\"" + std::string(key) + "\"";
    if (text.size() < quoted.size()) {
        return {};
    }
    const std::size_t at = text.find(quoted);
    if (at == std::string_view::npos) {
        return {};
    }
    std::size_t colon = text.find(':', at + quoted.size());
    if (colon == std::string_view::npos) {
        return {};
    }
    ++colon;
    while (colon < text.size() && isSpace(text[colon])) {
        ++colon;
    }
    return text.substr(colon);
}

long parseNumberArray(std::string_view text, double* values, int count)
{
    const std::size_t open = text.find('[');
    if (text.empty() || open == std::string_view::npos) {
        return -1;
    }
    std::size_t pos = open + 1;
    for (int k = 0; k < count; ++k) {
        while (pos < text.size() && (isSpace(text[pos]) || text[pos] == ',')) {
            ++pos;
        }
        std::size_t end = pos;
        while (end < text.size() && text[end] != ',' && text[end] != ']') {
            ++end;
        }
        // strtod needs a terminated string, which a view does not guarantee.
        const std::string number(text.substr(pos, end - pos));
        char* stop = nullptr;
        // strtod sets errno on a range error but does not clear it on success.
        errno = 0;
        const double value = std::strtod(number.c_str(), &stop);
        // An array that is too short ends here: with "[1, 2]" and count 3 the third piece is
        // empty, nothing converts and the result is -1, with the first two values already stored.
        if (stop == number.c_str() || errno == ERANGE) {
            return -1;
        }
        values[k] = value;
        pos = end;
        if (pos < text.size() && text[pos] == ',') {
            ++pos;
        }
    }
    if (pos >= text.size()) {
        return -1;
    }
    const std::size_t close = text.find(']', pos);
    if (close == std::string_view::npos) {
        return -1;
    }
    // For "[1, 2, 3]" and count 3, pos stops on the bracket at index 8 and the result is 9.
    return static_cast<long>(close + 1);
}

bool parseScalerJson(std::string_view document, MlpScalers& scalers, std::string* error)
{
    if (document.empty()) {
        return fail(error, "Empty scaler JSON");
    }
    for (int f = 0; f < 5; ++f) {
        const std::string finger = kFingerNames[f];
        const std::string_view node = member(document, finger);
        if (node.empty()) {
            return fail(error, "Missing finger node: " + finger);
        }
        const std::string_view x = member(node, "scaler_X");
        const std::string_view y = member(node, "scaler_Y");
        if (x.empty() || y.empty()) {
            return fail(error, "Missing scaler_X or scaler_Y for: " + finger);
        }
        const std::string_view xMean = member(x, "mean");
        const std::string_view xScale = member(x, "scale");
        const std::string_view yMean = member(y, "mean");
        const std::string_view yScale = member(y, "scale");
        if (xMean.empty() || xScale.empty() || yMean.empty() || yScale.empty()) {
            return fail(error, "Missing mean/scale arrays for: " + finger);
        }
        MlpFingerScaler& s = scalers[static_cast<std::size_t>(f)];
        // The numbers go straight into the caller's scalers, so after a failure the arrays read
        // before it stay overwritten.
        if (parseNumberArray(xMean, s.inputMean.data(), 4) < 0 || parseNumberArray(xScale, s.inputScale.data(), 4) < 0 ||
            parseNumberArray(yMean, s.outputMean.data(), 3) < 0 || parseNumberArray(yScale, s.outputScale.data(), 3) < 0) {
            return fail(error, "Failed to parse scaler arrays for: " + finger);
        }
    }
    return true;
}

} // namespace tavelin_magsensor
