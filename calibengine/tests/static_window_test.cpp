/*
 * Exercises the search for the stillest stretch in a recording of five coils. Synthetic takes go
 * in with known still and moving parts, and the tests check the frame range found, the mean
 * position, the error texts and the exact edge of the variance limit. The second test first
 * measures the best variance itself and then feeds it back as the limit.
 */
#include "frontend/static_window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tv_calib {
namespace {

// `values` holds 15 doubles per frame: x, y, z of coil 0, then of coils 1 to 4.
struct Take {
    std::vector<std::int64_t> t;
    std::vector<double> values;
};

// Frames 10 ms apart; every coil moves before `stillFrom` and sits at (0.25, 0.5, 0.125) after.
Take take_of(int frames, int stillFrom = 0)
{
    Take take;
    for (int i = 0; i < frames; ++i) {
        take.t.push_back(1'000'000'000LL + 10'000'000LL * i);
        for (int c = 0; c < 5; ++c) {
            // The rest position has exact binary fractions, so the mean over still frames can be
            // compared without a tolerance.
            const double wobble = i < stillFrom ? 0.01 * std::sin(0.7 * i + c) : 0.0;
            take.values.insert(take.values.end(), {0.25 + wobble, 0.5, 0.125 - wobble});
        }
    }
    return take;
}

TEST(StaticWindow, WindowsAtTenMillisecondSpacing)
{
    // At 10 ms, 151 frames span exactly 1.5 s with both ends counted. A shorter take is used whole
    // down to 60 frames, while 59 are refused. In the last case any window starting at frame 200
    // to 449 is fully still, and the earliest one is expected: 200 to 350.
    const struct Case {
        int frames;
        int stillFrom;
        int first, last;
        std::string error;
    } cases[] = {
        {151, 0, 0, 150, ""},
        {150, 0, 0, 149, ""},
        {60, 0, 0, 59, ""},
        {59, 0, -1, -1, "static window: no window of required duration"},
        {600, 200, 200, 350, ""},
    };
    for (const Case& c : cases) {
        const Take take = take_of(c.frames, c.stillFrom);
        StaticWindowResult out;
        std::string err;
        const bool ok = find_min_variance_window(take.t.data(), c.frames, take.values.data(), 1.5, 1e-6, &out, &err);
        EXPECT_EQ(ok, c.error.empty()) << c.frames << ": " << err;
        EXPECT_EQ(err, c.error) << c.frames;
        // After a failure both indices must still be -1.
        EXPECT_EQ(out.first, c.first) << c.frames;
        EXPECT_EQ(out.last, c.last) << c.frames;
        if (ok) {
            EXPECT_EQ(out.mean_pos_m.row(2), Eigen::RowVector3d(0.25, 0.5, 0.125));
        }
    }
}

TEST(StaticWindow, LimitAndArguments)
{
    // Moving everywhere, so the best window has a positive variance; find it, then use it as the limit.
    const Take take = take_of(400, 400);
    // The wobble is at most 0.01, so its variance is far below this limit of 1.0. The null error
    // pointer is allowed.
    StaticWindowResult found;
    ASSERT_TRUE(find_min_variance_window(take.t.data(), 400, take.values.data(), 1.5, 1.0, &found, nullptr));
    // One column is one frame, so the columns first to last are the window, ends included.
    const auto block = Eigen::Map<const Eigen::Matrix<double, 15, Eigen::Dynamic>>(take.values.data(), 15, 400)
                           .middleCols(found.first, found.last - found.first + 1);
    const Eigen::Matrix<double, 15, 1> mean = block.rowwise().sum() / block.cols();
    // The squared deviations are averaged over frames and over the 15 coordinates. This must round
    // exactly as the function does, because the cases below put the limit on this value and one
    // double beneath it.
    const double best = (block.colwise() - mean).squaredNorm() / (15.0 * block.cols());
    ASSERT_GT(best, 0.0);

    const struct Case {
        const char* what;
        const std::int64_t* t;
        int n;
        double windowS;
        double limit;
        std::string error;
    } cases[] = {
        {"limit equal to the best", take.t.data(), 400, 1.5, best, ""},
        {"limit just below", take.t.data(), 400, 1.5, std::nextafter(best, 0.0), "static window: variance above threshold"},
        {"zero window", take.t.data(), 400, 0.0, 1.0, "static window: non-positive window/threshold"},
        {"NaN window", take.t.data(), 400, NAN, 1.0, "static window: non-positive window/threshold"},
        {"zero limit", take.t.data(), 400, 1.5, 0.0, "static window: non-positive window/threshold"},
        {"no frames", take.t.data(), 0, 1.5, 1.0, "static window: bad args"},
        {"no time stamps", nullptr, 400, 1.5, 1.0, "static window: bad args"},
        {"window beyond 64-bit nanoseconds", take.t.data(), 400, 1e300, 1.0, ""},
    };
    // The limit is inclusive: `best` itself passes. The window of 1e300 s overflows even a double
    // once turned into nanoseconds, yet it must succeed, as other windows longer than the take do.
    for (const Case& c : cases) {
        StaticWindowResult out;
        std::string err;
        const bool ok = find_min_variance_window(c.t, c.n, take.values.data(), c.windowS, c.limit, &out, &err);
        EXPECT_EQ(ok, c.error.empty()) << c.what << ": " << err;
        EXPECT_EQ(err, c.error) << c.what;
        if (!ok) {
            EXPECT_EQ(out.first, -1) << c.what;
            EXPECT_EQ(out.last, -1) << c.what;
        }
    }
    // A null result pointer is refused with false, even with no error string to write to.
    EXPECT_FALSE(find_min_variance_window(take.t.data(), 400, take.values.data(), 1.5, 1.0, nullptr, nullptr));
}

} // namespace
} // namespace tv_calib
