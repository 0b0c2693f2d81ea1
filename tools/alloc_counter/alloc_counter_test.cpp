#include "alloc_counter/alloc_counter.h"

#include <gtest/gtest.h>

#include <Eigen/Core>

#include <memory>
#include <vector>

// The no-allocation and memory-bound tests are only as good as this counter: it must see every
// kind of heap use they guard against.
TEST(AllocationCounter, SeesNewVectorsAndEigenBuffers)
{
    const tav::testing::AllocationCounter none;
    EXPECT_EQ(none.count(), 0);

    const tav::testing::AllocationCounter some;
    auto owned = std::make_unique<int>(3);
    std::vector<double> values(16);
    Eigen::MatrixXd matrix(8, 8);
    // Clang may leave out an allocation whose memory nothing uses (it does in the thread
    // sanitizer's build); handing the addresses on keeps all three.
    static const void* volatile escaped;
    escaped = owned.get();
    escaped = values.data();
    escaped = matrix.data();
    const unsigned long long bytes = some.bytes();
    EXPECT_EQ(some.count(), 3);
    EXPECT_GE(none.count(), 3);
    // The bytes asked for, within what an aligned allocation may add.
    const unsigned long long asked = sizeof(int) + 16 * sizeof(double) + 64 * sizeof(double);
    EXPECT_GE(bytes, asked);
    EXPECT_LE(bytes, asked + 64);
}
