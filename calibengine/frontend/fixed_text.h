#pragma once

#include <charconv>
#include <string>

namespace calibengine {

// `value` in fixed-point notation with `decimals` digits after the point, rounded to nearest,
// as printf's "%.*f" prints it in the C locale (whatever locale the process has set): a
// negative value that rounds to zero keeps its sign.
inline std::string fixed_text(double value, int decimals)
{
    char text[400];
    const auto result = std::to_chars(text, text + sizeof(text), value, std::chars_format::fixed, decimals);
    return std::string(text, result.ptr);
}

} // namespace calibengine
