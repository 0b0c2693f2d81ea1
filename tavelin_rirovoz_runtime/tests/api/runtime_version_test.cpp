/*
 * Pins the runtime version as a non-null, five-character string whose pointer stays the same on
 * repeated calls.
 */
#include "tavelin_magsensor/runtime.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(RuntimeVersion, IsFiveCharactersAndStable)
{
    const char* first = tavelin_magsensor::runtimeVersion();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::strlen(first), 5u);
    EXPECT_EQ(first, tavelin_magsensor::runtimeVersion());
}
