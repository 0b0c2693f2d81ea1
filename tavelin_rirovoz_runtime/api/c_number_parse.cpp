/*
 * Reads the number at the start of a text field as a double or a 32-bit integer by the rules of
 * the C locale, so the decimal sign is a point whatever locale the process uses. Text after the
 * number is ignored: "12.5abc" gives 12.5.
 */
#include "api/c_number_parse.h"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <limits>

#include <locale.h>

namespace tavelin_magsensor {

namespace {

// One C locale object for the whole process, created on first use.
locale_t cLocale()
{
    // If creation fails, the null result is kept as well, and both parsers then fail on every
    // call.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

} // namespace

std::optional<double> parseLeadingDouble(const std::string& field)
{
    const locale_t locale = cLocale();
    if (locale == static_cast<locale_t>(nullptr)) {
        return std::nullopt;
    }
    const char* begin = field.c_str();
    char* end = nullptr;
    // A successful conversion does not reset errno, so an old ERANGE would otherwise reject a good
    // number.
    errno = 0;
    const double value = strtod_l(begin, &end, locale);
    if (end == begin || errno == ERANGE) {
        return std::nullopt;
    }
    return value;
}

LeadingInt32 parseLeadingInt32(const std::string& field)
{
    const locale_t locale = cLocale();
    if (locale == static_cast<locale_t>(nullptr)) {
        return {};
    }
    const char* begin = field.c_str();
    char* end = nullptr;
    errno = 0;
    const long long value = strtoll_l(begin, &end, 10, locale);
    if (end == begin) {
        return {};
    }
    // The wider type lets 3000000000 parse and then be reported as out of range instead of being
    // cut to 32 bits.
    if (errno == ERANGE || value < std::numeric_limits<std::int32_t>::min()
        || value > std::numeric_limits<std::int32_t>::max()) {
        return {IntParseStatus::OutOfRange, 0};
    }
    return {IntParseStatus::Ok, static_cast<std::int32_t>(value)};
}

} // namespace tavelin_magsensor
