/*
 * Checks that buildTimeText turns text in the format of __DATE__ and __TIME__ into a numeric
 * year-month-day date followed by the unchanged time, with a space-padded day such as " 7"
 * becoming "07".
 */
#include "kinematics/build_time.h"

#include <gtest/gtest.h>

namespace {

TEST(BuildTimeText, CompilerDateAndTimeAsYearMonthDay)
{
    struct Case {
        const char* date;
        const char* time;
        const char* text;
    } const kCases[] = {
        {"Nov 17 2026", "14:16:35", "2026-11-17 14:16:35"},
        {"Jan  7 2027", "00:00:01", "2027-01-07 00:00:01"},  // the compiler pads a day below ten with a space
        {"Sep 30 2026", "23:59:59", "2026-09-30 23:59:59"},
        {"Dec  1 2026", "09:05:00", "2026-12-01 09:05:00"},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(kin::buildTimeText(c.date, c.time), c.text) << c.date;
    }
}

} // namespace
