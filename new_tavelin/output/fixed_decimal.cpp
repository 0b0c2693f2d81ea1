#include "output/fixed_decimal.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace tav {
namespace {

constexpr int kMaxFastDecimals = 6;
constexpr double kPowersOfTen[kMaxFastDecimals + 1] = {1, 10, 100, 1000, 10000, 100000, 1000000};
// Below this, the scaled value and its integer part stay exact in 64 bits.
constexpr double kMaxFastScaled = 9.0e18;

void appendPrintf(std::string& out, float v, int decimals)
{
    char text[352];
    const int n = std::snprintf(text, sizeof(text), "%.*f", decimals, double(v));
    out.append(text, std::size_t(n > 0 ? n : 0));
}

}  // namespace

void appendUnsigned(std::string& out, std::uint64_t v)
{
    char text[24];
    const auto end = std::to_chars(text, text + sizeof(text), v).ptr;
    out.append(text, std::size_t(end - text));
}

void appendInt(std::string& out, std::int64_t v)
{
    char text[24];
    const auto end = std::to_chars(text, text + sizeof(text), v).ptr;
    out.append(text, std::size_t(end - text));
}

void appendFixed(std::string& out, float v, int decimals)
{
    if (decimals < 0 || decimals > kMaxFastDecimals || !std::isfinite(v)) {
        appendPrintf(out, v, decimals);
        return;
    }
    // A float times 10^d (d <= 6) is exact in double (24 + 14 significant bits), so rounding
    // it to an integer half-to-even is exactly what printf does with the decimal expansion.
    const double scaled = double(v) * kPowersOfTen[decimals];
    if (std::abs(scaled) >= kMaxFastScaled) {
        appendPrintf(out, v, decimals);
        return;
    }
    const double rounded = std::nearbyint(std::abs(scaled));
    const auto units = static_cast<std::uint64_t>(rounded);
    const auto scale = static_cast<std::uint64_t>(kPowersOfTen[decimals]);
    if (std::signbit(v)) {
        out.push_back('-');
    }
    appendUnsigned(out, units / scale);
    if (decimals > 0) {
        out.push_back('.');
        char digits[kMaxFastDecimals];
        std::uint64_t fraction = units % scale;
        for (int i = decimals - 1; i >= 0; --i) {
            digits[i] = char('0' + fraction % 10);
            fraction /= 10;
        }
        out.append(digits, std::size_t(decimals));
    }
}

}  // namespace tav
