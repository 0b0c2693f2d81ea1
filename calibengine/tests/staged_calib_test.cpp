/*
 * Checks the helpers and records that the staged calibration is built on, without running a solver
 * stage. The first three tests compare helpers with small tables of worked results, including the
 * inputs they refuse. The last one looks at default values, follows a seed into a StagedCalibState
 * and copies a stage 2 result back into the seed. The tests share no state, so their order does
 * not matter.
 */
#include "frontend/staged_calib.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tv_calib {
namespace {

TEST(StagedCalib, BonePriorSplitsEachTotal)
{
    SeedCalib seed;
    apply_bone_prior(&seed);
    // A row is the finger's total split by two ratios, first to last and middle to last bone.
    // Finger 4 has 1.9 and 1.15, so its last bone is 78.68 / (1.9 + 1.15 + 1) = 19.4272 and its
    // first is 1.9 times that, 36.9116.
    const double expected[5][3] = {{45.9927, 39.4223, 32.8519}, {45.7698, 27.0458, 20.8044}, {48.665, 30.9686, 22.1204},
                                   {47.6415, 30.3173, 21.6552}, {36.9116, 22.3412, 19.4272}};
    const double totals[5] = {118.267, 93.62, 101.754, 99.614, 78.68};
    for (int f = 0; f < 5; ++f) {
        for (int k = 0; k < 3; ++k) {
            // The table is rounded to four decimals, hence a tolerance of half a unit in the last
            // one. The sum below is held far tighter, since the split must not lose length.
            EXPECT_NEAR(seed.bone_lengths_mm(f, k), expected[f][k], 0.5e-4) << f << " " << k;
        }
        EXPECT_NEAR(seed.bone_lengths_mm.row(f).sum(), totals[f], 1e-9) << f;
    }
    EXPECT_EQ(anatomy_ratio_center(4), (std::array<double, 2>{1.9, 1.15}));
    // Fingers run from 0 to 4; an index past them gives zeros instead of an exception.
    EXPECT_EQ(anatomy_ratio_center(5), (std::array<double, 2>{0.0, 0.0}));
}

TEST(StagedCalib, ScaleAndRatioExpansion)
{
    const double bones[3] = {40, 25, 20};
    // The bones add up to 85 and the ratios to 2 + 1.25 + 1 = 4.25, so s = 1.1 gives a last bone
    // of 93.5 / 4.25 = 22. For the thumb rMp has no effect, be it 0 or 7: the middle bone becomes
    // 25 * 1.1 = 27.5.
    const struct Case {
        double s, rPp, rMp;
        bool thumb;
        std::array<double, 3> expected;
    } cases[] = {
        {1.0, 2.0, 1.25, false, {40, 25, 20}},
        {1.1, 2.0, 1.25, false, {44, 27.5, 22}},
        {1.0, 2.0, 0.0, true, {40, 25, 20}},
        {1.1, 2.0, 7.0, true, {44, 27.5, 22}},
    };
    for (const Case& c : cases) {
        const auto got = expand_s_ratio(bones, c.s, c.rPp, c.rMp, c.thumb);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(got[k], c.expected[k], 1e-12) << c.s << " " << c.thumb;
        }
    }
    // Returns an empty string when nothing is thrown, so a lost check shows up as a text mismatch.
    const auto message = [&](const double* b, double rPp, double rMp, bool thumb) {
        try {
            expand_s_ratio(b, 1.0, rPp, rMp, thumb);
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    const double zero[3] = {0, 0, 0};
    EXPECT_EQ(message(bones, 2.0, 0.0, false), "r_pp and r_mp must be positive");
    EXPECT_EQ(message(bones, 0.0, 1.0, true), "thumb r_pp must be positive");
    EXPECT_EQ(message(zero, 2.0, 1.0, false), "seed bone total must be positive");
}

TEST(StagedCalib, MeanQuaternionFlipsOnlyOnNegativeW)
{
    // Negating quaternions with w below 0 makes q and -q add up instead of cancelling. At w = 0
    // nothing is flipped: the second pair sums to zero and gives the identity, as empty input
    // does. The last pair sums to (2, 0, 2, 0), which is then normalised.
    const struct Case {
        std::vector<Eigen::Vector4d> qs;
        Eigen::Vector4d expected;
    } cases[] = {
        {{{0.6, 0.8, 0, 0}, {-0.6, -0.8, 0, 0}}, {0.6, 0.8, 0, 0}},
        {{{0, 1, 0, 0}, {0, -1, 0, 0}}, {1, 0, 0, 0}},
        {{}, {1, 0, 0, 0}},
        {{{2, 0, 0, 0}, {0, 0, 2, 0}}, {M_SQRT1_2, 0, M_SQRT1_2, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(mean_quat_wxyz(c.qs.data(), static_cast<int>(c.qs.size())).isApprox(c.expected, 1e-15))
            << c.expected.transpose();
    }
}

TEST(StagedCalib, RecordDefaultsAndSeedCopies)
{
    const Stage1Result s1;
    EXPECT_EQ(s1.open_window_first, -1);
    EXPECT_EQ(s1.open_window_last, -1);
    EXPECT_EQ(s1.R_tilt, Eigen::Matrix3d::Identity());
    const Stage4ThumbResult s4;
    EXPECT_EQ(s4.thumb_s, 1.0);
    EXPECT_EQ(s4.thumb_ratio_pp, 1.4);
    EXPECT_EQ(Stage2Result().scales, (std::array<double, 4>{1.0, 1.0, 1.0, 1.0}));
    // The gyroscope bias is kept coordinate by coordinate: five x values first.
    Stage1Result bias;
    bias.gyro_bias_dps(1, 0) = 7.0;
    bias.gyro_bias_dps(0, 1) = 9.0;
    EXPECT_EQ(bias.gyro_bias_dps.data()[1], 7.0);
    EXPECT_EQ(bias.gyro_bias_dps.data()[5], 9.0);

    SeedCalib seed;
    seed.base_pos_m << 1, 2, 3;
    seed.bone_lengths_mm(2, 1) = 30.0;
    seed.coil_tx_bias_m(4, 0) = 0.001;
    seed.orientation_pinch = std::make_shared<OrientationPinchCalibration>();
    const StagedCalibState state = StagedCalibState::from_seed(seed);
    EXPECT_EQ(state.base_pos_m, seed.base_pos_m);
    EXPECT_EQ(state.bone_lengths_mm, seed.bone_lengths_mm);
    EXPECT_EQ(state.coil_tx_bias_m, seed.coil_tx_bias_m);
    EXPECT_EQ(state.seed.orientation_pinch, seed.orientation_pinch) << "copies share the references";
    EXPECT_EQ(state.gyro_bias_dps, FingerTriples::Zero());

    Stage2Result found;
    copy_stage2_palm_mcp_to_seed(found, &seed);
    // A result without the flag must leave the seed's own flag untouched.
    EXPECT_FALSE(seed.has_palm_mcp);
    found.has_palm_mcp = true;
    found.palm_mcp_m(1, 2) = 0.07;
    copy_stage2_palm_mcp_to_seed(found, &seed);
    EXPECT_TRUE(seed.has_palm_mcp);
    EXPECT_EQ(seed.palm_mcp_m, found.palm_mcp_m);
    // A null seed is accepted; the check is that the call returns.
    copy_stage2_palm_mcp_to_seed(found, nullptr);
}

} // namespace
} // namespace tv_calib
