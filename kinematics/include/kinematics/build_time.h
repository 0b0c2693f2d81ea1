#pragma once

// The build time the hand libraries report, "2026-11-17 14:16:35", from the compiler's __DATE__
// ("Nov 17 2026", a day below ten padded with a space) and __TIME__. The caller passes both, so
// they name the compilation of its own library, not of this layer.

#include <string>

namespace kin {

inline std::string buildTimeText(const std::string& date, const std::string& time)
{
    static const std::string kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const std::size_t month = kMonths.find(date.substr(0, 3)) / 3 + 1;
    std::string day = date.substr(4, 2);
    if (day[0] == ' ') {
        day[0] = '0';
    }
    return date.substr(7, 4) + "-" + (month < 10 ? "0" : "") + std::to_string(month) + "-" + day + " " + time;
}

} // namespace kin
