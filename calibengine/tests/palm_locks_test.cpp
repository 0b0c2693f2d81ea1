/*
 * Pins the numeric limits of the palm table helpers: the height step shared by the four fingers,
 * the height of the thumb's base, and the in-place edits of a SeedCalib that apply them. Table
 * rows run thumb, index, middle, ring, little, and columns are x, y, z in metres. The scalar
 * functions are checked first, then the table edits that follow the same step limits, then the
 * thumb height worked out from the other four rows and the bone lengths. Cases that must change
 * nothing are compared with values known beforehand.
 */
#include "stages/palm_locks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tv_calib {
namespace {

const double kNan = std::numeric_limits<double>::quiet_NaN();

// Middle and ring y (-4 and 5 mm) lie outside the 3 mm limit while index y (2 mm) lies inside, so
// one call to the y lock shows both outcomes. The comma initialiser fills the matrix row by row.
SeedCalib withPalm()
{
    SeedCalib s;
    s.has_palm_mcp = true;
    s.palm_mcp_m << 0.020, 0.001, 0.010, //
        0.025, 0.002, 0.090,             //
        0.005, -0.004, 0.092,            //
        -0.012, 0.005, 0.088,            //
        -0.030, 0.000, 0.080;
    return s;
}

TEST(PalmLocks, StepsAndHeights)
{
    // The step is held to 5 mm either way, and the index may not end below 60 mm: from 62.5 mm a
    // step of -5 becomes -2.5. Where the two rules clash the step limit wins, so an index at 50 mm
    // rises by 5 mm and stays under the floor.
    struct Case {
        double indexZ, dz, expected;
    } const kCases[] = {
        {0.07, 0.02, 0.005},   {0.07, -0.02, -0.005}, {0.057, 0.0, 0.003},
        {0.05, 0.0, 0.005},    {0.0625, -0.005, -0.0025}, {0.08, 0.001, 0.001},
    };
    for (const Case& c : kCases) {
        EXPECT_NEAR(clip_shared_dz_m(c.indexZ, c.dz), c.expected, 1e-15) << c.indexZ << " " << c.dz;
    }
    EXPECT_TRUE(std::isnan(clip_shared_dz_m(0.07, kNan)));
    EXPECT_EQ(clip_thumb_cmc_z_m(0.001), 0.006);
    EXPECT_EQ(clip_thumb_cmc_z_m(0.02), 0.014);
    EXPECT_EQ(clip_thumb_cmc_z_m(0.01), 0.01);
    EXPECT_TRUE(std::isnan(clip_thumb_cmc_z_m(kNan)));

    // The height is z - k * (z + length), held to 0 .. z. Here 0.09 - 0.4 * 0.19 gives 0.014; k =
    // 0.9 would give -0.081 and becomes 0, and k = -2 would give 0.47 and becomes z itself.
    EXPECT_NEAR(virtual_cmc_z_m(0.09, 0.1, 0.4), 0.09 - 0.4 * 0.19, 1e-15);
    EXPECT_EQ(virtual_cmc_z_m(-0.01, 0.1, 0.4), 0.0);
    EXPECT_EQ(virtual_cmc_z_m(0.09, 0.1, 0.9), 0.0);
    EXPECT_EQ(virtual_cmc_z_m(0.09, 0.1, -2.0), 0.09);

    // Probes are 5 mm down, then 5 mm up. The downward one is dropped if it would take the index
    // under 60 mm: 62.5 mm leaves just the upward probe, while 65 mm lands exactly on the floor
    // and keeps both. The last argument caps how many are stored.
    double out[2] = {-1.0, -1.0};
    EXPECT_EQ(mcp_z_probe_dz_m(0.0625, out, 2), 1);
    EXPECT_EQ(out[0], 0.005);
    EXPECT_EQ(mcp_z_probe_dz_m(0.065, out, 2), 2);
    EXPECT_EQ(out[0], -0.005);
    EXPECT_EQ(out[1], 0.005);
    EXPECT_EQ(mcp_z_probe_dz_m(0.065, out, 1), 1);
    EXPECT_EQ(out[0], -0.005);
    EXPECT_EQ(mcp_z_probe_dz_m(0.065, out, 0), 0);
    EXPECT_EQ(mcp_z_probe_dz_m(0.065, nullptr, 2), 0);

    double retry = -1.0;
    // Only a full step of 5 mm selects a retry height, 60 mm after a step down and 80 mm after a
    // step up. Other steps return false and leave the output as it was.
    EXPECT_TRUE(mcp_z_retry_index_m(-0.005, &retry));
    EXPECT_EQ(retry, 0.06);
    EXPECT_TRUE(mcp_z_retry_index_m(0.005, &retry));
    EXPECT_EQ(retry, 0.08);
    retry = -1.0;
    EXPECT_FALSE(mcp_z_retry_index_m(0.004, &retry));
    EXPECT_FALSE(mcp_z_retry_index_m(kNan, &retry));
    EXPECT_EQ(retry, -1.0);
    EXPECT_FALSE(mcp_z_retry_index_m(0.005, nullptr));
}

TEST(PalmLocks, TableLocks)
{
    SeedCalib s = withPalm();
    const FingerTriples before = s.palm_mcp_m;
    // Limits y to 3 mm either side of zero for the four fingers. The thumb row and the x and z
    // columns must come through bit for bit.
    lock_four_finger_palm_y(&s);
    EXPECT_EQ(s.palm_mcp_m(2, 1), -0.003);
    EXPECT_EQ(s.palm_mcp_m(3, 1), 0.003);
    EXPECT_EQ(s.palm_mcp_m(1, 1), 0.002);
    EXPECT_EQ(s.palm_mcp_m.row(0), before.row(0));
    EXPECT_EQ(s.palm_mcp_m.col(0), before.col(0));
    EXPECT_EQ(s.palm_mcp_m.col(2), before.col(2));

    // A source with a different x and an index y of 10 mm; step clipped to +5 mm.
    s = withPalm();
    double src[5][3];
    for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 3; ++c) {
            src[r][c] = before(r, c) + 0.5;
        }
    }
    src[1][1] = 0.01;
    src[1][2] = 0.07;
    // With a source table, y and z come from the source and x stays the seed's own. The index's
    // step is shared, so the little finger also gets exactly 5 mm on top of its source height.
    apply_four_finger_yz_lock(&s, 0.02, src);
    EXPECT_EQ(s.palm_mcp_m(1, 1), 0.003);
    EXPECT_EQ(s.palm_mcp_m.col(0), before.col(0));
    EXPECT_EQ(s.palm_mcp_m.row(0), before.row(0));
    EXPECT_NEAR(s.palm_mcp_m(1, 2), 0.075, 1e-15);
    EXPECT_NEAR(s.palm_mcp_m(4, 2), before(4, 2) + 0.5 + 0.005, 1e-15);

    // Own table, index at 57 mm and step 0: lifted to the 60 mm floor.
    s = withPalm();
    s.palm_mcp_m(1, 2) = 0.057;
    apply_four_finger_yz_lock(&s, 0.0, nullptr);
    EXPECT_NEAR(s.palm_mcp_m(1, 2), 0.060, 1e-15);
    // The 3 mm that lift the index to its floor move the middle finger too, from 92 to 95 mm,
    // which keeps the height differences between fingers.
    EXPECT_NEAR(s.palm_mcp_m(2, 2), 0.095, 1e-15);
    EXPECT_EQ(s.palm_mcp_m(2, 1), -0.003);

    SeedCalib absent = withPalm();
    absent.has_palm_mcp = false;
    const FingerTriples untouched = absent.palm_mcp_m;
    lock_four_finger_palm_y(&absent);
    apply_four_finger_yz_lock(&absent, 0.005, nullptr);
    EXPECT_EQ(absent.palm_mcp_m, untouched);
    lock_four_finger_palm_y(nullptr);
    apply_four_finger_yz_lock(nullptr, 0.0, nullptr);

    double table[5][3];
    for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 3; ++c) {
            table[r][c] = before(r, c);
        }
    }
    // The index goes from 90 to 80 mm, so the four fingers drop by 10 mm together. The thumb's
    // height and the ring's y of 5 mm stay, as this function applies no y limit.
    shift_four_finger_z_to_index(table, 0.08);
    EXPECT_NEAR(table[1][2], 0.08, 1e-15);
    EXPECT_NEAR(table[2][2] - table[1][2], before(2, 2) - before(1, 2), 1e-15);
    EXPECT_EQ(table[0][2], before(0, 2));
    EXPECT_EQ(table[3][1], before(3, 1));
    shift_four_finger_z_to_index(nullptr, 0.08);
}

TEST(PalmLocks, ThumbCmc)
{
    const double bones[5][3] = {{40, 30, 25}, {45, 25, 20}, {50, 30, 22}, {47, 29, 21}, {37, 21, 19}};
    SeedCalib s = withPalm();
    ASSERT_TRUE(apply_thumb_cmc(&s, bones));
    // One factor per finger, index to little. Bone lengths are in millimetres and are summed and
    // converted before use. For this table the four heights average about 12.7 mm, inside the 6 ..
    // 14 mm limits, so the mean itself is what gets tested.
    const double k[4] = {0.4487, 0.4037, 0.3932, 0.4295};
    double mean = 0.0;
    for (int f = 1; f <= 4; ++f) {
        const double z = s.palm_mcp_m(f, 2);
        const double len = (bones[f][0] + bones[f][1] + bones[f][2]) / 1000.0;
        mean += std::clamp(z - k[f - 1] * (z + len), 0.0, z) / 4.0;
    }
    EXPECT_NEAR(s.palm_mcp_m(0, 2), std::clamp(mean, 0.006, 0.014), 1e-15);
    EXPECT_EQ(s.palm_mcp_m(0, 0), 0.020);

    // Low knuckles give a mean under 6 mm, high ones over 14 mm.
    s.palm_mcp_m.col(2).tail(4).setConstant(0.02);
    ASSERT_TRUE(apply_thumb_cmc(&s, bones));
    EXPECT_EQ(s.palm_mcp_m(0, 2), 0.006);
    s.palm_mcp_m.col(2).tail(4).setConstant(0.2);
    ASSERT_TRUE(apply_thumb_cmc(&s, bones));
    EXPECT_EQ(s.palm_mcp_m(0, 2), 0.014);

    // One unusable knuckle height fails the whole call, and the thumb keeps the 14 mm from the
    // step before.
    s.palm_mcp_m(2, 2) = kNan;
    EXPECT_FALSE(apply_thumb_cmc(&s, bones));
    EXPECT_EQ(s.palm_mcp_m(0, 2), 0.014);
    s = withPalm();
    s.has_palm_mcp = false;
    EXPECT_FALSE(apply_thumb_cmc(&s, bones));
    EXPECT_EQ(s.palm_mcp_m(0, 2), 0.010);
    EXPECT_FALSE(apply_thumb_cmc(nullptr, bones));
}

} // namespace
} // namespace tv_calib
