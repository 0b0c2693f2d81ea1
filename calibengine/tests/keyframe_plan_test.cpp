/*
 * Checks how keyframes are chosen from a recording: the capture rate from timestamps, an even pick
 * from a list, the opening window, and the plan that bins motion rows by one coil coordinate. A
 * plan starts with the static rows, splits the rest into equal-width bins, picks evenly within
 * each and gives static rows and the two end bins their own weights. The inputs are ramps,
 * constants or a sine, so bin limits and picks can be worked out by hand.
 */
#include "stages/keyframe_plan.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tv_calib {
namespace {

using Rows = std::vector<std::int64_t>;

// Each stamp is computed from i rather than added to the last, so the loss from cutting to whole
// nanoseconds does not build up.
std::vector<std::int64_t> stamps(int n, double hz)
{
    std::vector<std::int64_t> t;
    for (int i = 0; i < n; ++i) {
        t.push_back(static_cast<std::int64_t>(5e9 + i * 1e9 / hz));
    }
    return t;
}

TEST(KeyframePlan, CaptureRateAndEvenPick)
{
    const std::int64_t three[] = {0, 8333333, 16666667};
    EXPECT_NEAR(capture_hz(three, 3), 120.0, 0.01);
    // Without a usable interval, whether from equal stamps, a null pointer or a single stamp, the
    // rate falls back to 120 Hz.
    const std::int64_t equal[] = {7, 7, 7, 7};
    EXPECT_EQ(capture_hz(equal, 4), 120.0);
    EXPECT_EQ(capture_hz(nullptr, 5), 120.0);
    EXPECT_EQ(capture_hz(three, 1), 120.0);
    // Intervals 10 ms and 20 ms: the upper median of an even count is the longer.
    const std::int64_t uneven[] = {0, 10000000, 30000000};
    EXPECT_NEAR(capture_hz(uneven, 3), 50.0, 1e-9);

    const Rows ten{10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    // Both ends are kept: the picks sit at i * 9 / 3, which is 0, 3, 6 and 9.
    EXPECT_EQ(even_pick(ten, 4), (Rows{10, 13, 16, 19}));
    EXPECT_EQ(even_pick(ten, 1), (Rows{10}));
    EXPECT_EQ(even_pick(ten, 10), ten);
    EXPECT_EQ(even_pick(ten, 0), Rows{});
    EXPECT_EQ(even_pick({}, 3), Rows{});
}

TEST(KeyframePlan, NativeWindow)
{
    const auto t = stamps(100, 120.0);
    const Rows all = select_native_window_indices(100, 2, 5.0, t.data(), 100);
    ASSERT_EQ(all.size(), 100u);
    EXPECT_EQ(all.back(), 99);
    // Even 0.001 s, a fraction of one frame, keeps one motion row after the two static ones. In
    // the next case 0.1 s at 120 Hz gives 12 motion rows, 14 in total.
    EXPECT_EQ(select_native_window_indices(100, 2, 0.001, t.data(), 100), (Rows{0, 1, 2}));
    EXPECT_EQ(select_native_window_indices(100, 2, 0.1, t.data(), 100).size(), 14u);
    // Static counts outside the recording are clamped: 7 to the 3 rows present, -3 to 0. Without
    // stamps the rate is 120 Hz, so 0.01 s is 1.2 frames and gives one row.
    EXPECT_EQ(select_native_window_indices(3, 7, 5.0, t.data(), 100), (Rows{0, 1, 2}));
    EXPECT_EQ(select_native_window_indices(4, -3, 0.01, nullptr, 0), (Rows{0}));
}

// Row r: every coil's coordinate equals `value(r)` on all axes; rows 0, 1 are static.
Eigen::MatrixXd coilsAlong(int rows, double (*value)(int))
{
    Eigen::MatrixXd m(rows, 15);
    for (int r = 0; r < rows; ++r) {
        m.row(r).setConstant(value(r));
    }
    return m;
}

TEST(KeyframePlan, AxisBinsAndWeights)
{
    // Coordinate = row: rows 2..21 spread evenly, 4 bins of 5 rows.
    const Eigen::MatrixXd ramp = coilsAlong(22, [](int r) { return static_cast<double>(r); });
    // Bins are (21 - 2) / 4 = 4.75 wide, so row 7 lies at 5 / 4.75 = 1.05 and falls in bin 1. Row
    // 21 computes to 4 and must be held to bin 3.
    BcdKeyframePlan plan =
        select_urdf_axis_keyframe_plan(ramp, 2, 4, 2, 6.0, 8.0, {"index"}, 2, false, nullptr, nullptr);
    // Bins [2..6], [7..11], [12..16], [17..21] (the maximum in the last bin), two rows from each.
    EXPECT_EQ(plan.finger_frames["index"], (Rows{0, 1, 2, 6, 7, 11, 12, 16, 17, 21}));
    EXPECT_EQ(plan.finger_weights["index"],
              (std::vector<double>{8, 8, 6, 6, 1, 1, 1, 1, 6, 6}));
    EXPECT_EQ(plan.frames, (Rows{0, 1, 2, 6, 7, 11, 12, 16, 17, 21}));

    // from_max: the largest coordinates fill bin 0.
    plan = select_urdf_axis_keyframe_plan(ramp, 2, 4, 1, 0.0, 0.0, {"middle"}, 0, true, nullptr, nullptr);
    // Motion rows stay in bin order, here descending. A single pick takes the first of its bin,
    // the largest coordinate.
    EXPECT_EQ(plan.finger_frames["middle"], (Rows{0, 1, 21, 16, 11, 6}));
    // Weights given as 0 come out as 1.
    EXPECT_EQ(plan.finger_weights["middle"], (std::vector<double>(6, 1.0)));

    // A constant coordinate: every candidate in bin 0, in candidate order; candidates filtered,
    // sorted and unique; the window replaces frames.
    const Eigen::MatrixXd flat = coilsAlong(30, [](int) { return 0.25; });
    const Rows cand{29, 5, 5, 1, 40, 7, 9, 12, 20};
    const Rows window{0, 1, 2, 3};
    plan = select_urdf_axis_keyframe_plan(flat, 2, 5, 3, 6.0, 8.0, {"ring", "little"}, 1, false, &cand, &window);
    // Row 1 is static, 40 lies past the end and 5 is repeated, which leaves 5, 7, 9, 12, 20, 29.
    // Three picks fall at positions 0, 2.5 and 5, and 2.5 goes to 2, which is row 9.
    EXPECT_EQ(plan.finger_frames["ring"], (Rows{0, 1, 5, 9, 29}));
    EXPECT_EQ(plan.finger_weights["little"], (std::vector<double>{8, 8, 6, 6, 6}));
    EXPECT_EQ(plan.frames, window);

    // No candidates: the static rows alone.
    const Rows none;
    // An empty candidate list differs from a null one: null lets the rows after the static ones
    // take part.
    plan = select_urdf_axis_keyframe_plan(flat, 2, 5, 3, 6.0, 8.0, {"thumb"}, 0, false, &none, nullptr);
    EXPECT_EQ(plan.finger_frames["thumb"], (Rows{0, 1}));
    EXPECT_EQ(plan.frames, (Rows{0, 1}));
}

TEST(KeyframePlan, Errors)
{
    const Eigen::MatrixXd narrow = Eigen::MatrixXd::Zero(5, 12);
    const Eigen::MatrixXd wide = Eigen::MatrixXd::Zero(5, 15);
    struct Case {
        const Eigen::MatrixXd* m;
        int axis;
        const char* finger;
        const char* text;
    } const kCases[] = {
        {&narrow, 2, "index", "urdf axis bins want coil_pos (N,15)"},
        {&wide, 3, "index", "urdf axis must be 0/1/2"},
        {&wide, -1, "index", "urdf axis must be 0/1/2"},
        {&wide, 2, "palm", "unknown finger: palm"},
    };
    for (const Case& c : kCases) {
        try {
            select_urdf_axis_keyframe_plan(*c.m, 1, 5, 10, 6.0, 8.0, {c.finger}, c.axis, false, nullptr, nullptr);
            ADD_FAILURE() << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
    }
}

TEST(KeyframePlan, DefaultPlanOverTheWindow)
{
    // 2 anchors and 20 s of motion at 120 Hz; the window is the anchors and the first 5 s.
    const int rows = 2 + 2400;
    Eigen::MatrixXd pos(rows, 15);
    for (int r = 0; r < rows; ++r) {
        // The first 600 motion rows cover about 6 radians, nearly a full period, so both extremes
        // of the sine lie in the window.
        pos.row(r).setConstant(std::sin(0.01 * r));
    }
    const auto t = stamps(rows, 120.0);
    const CalibIkConfig config;
    const auto& s3 = config.stage3;
    const std::vector<std::string> fingers{"index", "middle", "ring", "little"};
    const BcdKeyframePlan plan = select_bcd_keyframe_plan(pos, config, 2, fingers, 2, true, s3.duration_s, s3.n_bins,
                                                          s3.frames_per_bin, s3.extreme_bin_weight, t.data(), rows);
    ASSERT_EQ(plan.frames.size(), 602u);
    EXPECT_EQ(plan.frames.back(), 601);
    for (const std::string& f : fingers) {
        const Rows& frames = plan.finger_frames.at(f);
        const std::vector<double>& w = plan.finger_weights.at(f);
        ASSERT_EQ(frames.size(), w.size());
        EXPECT_LE(frames.size(), 52u);
        EXPECT_EQ(w[0], 8.0);
        EXPECT_EQ(w[1], 8.0);
        for (std::size_t i = 2; i < frames.size(); ++i) {
            EXPECT_GE(frames[i], 2);
            EXPECT_LE(frames[i], 601);
            EXPECT_TRUE(w[i] == 1.0 || w[i] == 6.0);
        }
    }
}

} // namespace
} // namespace tv_calib
