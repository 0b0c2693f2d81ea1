#pragma once

// Number conversion of text fields under the C locale's rules, whatever locale the
// process runs in (a host may set a locale whose decimal mark is a comma).

#include <cstdint>
#include <optional>
#include <string>

namespace tavelin_magsensor {

// The leading number of `field` as strtod reads it in the C locale: leading white space
// skipped, sign, exponent, "inf"/"nan" and hexadecimal forms accepted, trailing text
// ignored. Empty when no number starts or the value is out of the double range.
std::optional<double> parseLeadingDouble(const std::string& field);

enum class IntParseStatus { Ok, NoNumber, OutOfRange };

struct LeadingInt32 {
    IntParseStatus status = IntParseStatus::NoNumber;
    std::int32_t value = 0;
};

// The leading base-10 integer of `field`: white space skipped, optional sign, trailing
// text ignored; outside the signed 32-bit range it is OutOfRange.
LeadingInt32 parseLeadingInt32(const std::string& field);

} // namespace tavelin_magsensor
