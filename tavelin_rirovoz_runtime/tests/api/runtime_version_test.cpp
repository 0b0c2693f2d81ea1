#include <gtest/gtest.h>

#include <cstring>

namespace tavelin_magsensor {
const char* runtimeVersion();
}

TEST(RuntimeVersion, IsFiveCharactersAndStable)
{
    const char* first = tavelin_magsensor::runtimeVersion();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::strlen(first), 5u);
    EXPECT_EQ(first, tavelin_magsensor::runtimeVersion());
}
