/*
 * Tests how reference coil attitudes for a pinch are sampled from takes, averaged, read from TOML
 * and written back. A reference is 20 numbers, five wxyz quaternions. The sampling test uses takes
 * whose quaternions encode the frame index, so the frames picked can be read from the result. The
 * reading test assembles TOML text from row, rows and table and compares exact messages, which
 * also fixes the order of the checks. The last test sends written text through the reader and has
 * the calibration formatter refuse counts that the reader refuses too.
 */
#include "frontend/calib_session.h"
#include "frontend/orientation_pinch.h"
#include "frontend/seed_calib.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace tv_calib {
namespace {

// A take whose frame f has coil 0 at (1, f / 1000, 0, 0) before normalising, so a sample's
// frame can be read back; other coils are the identity.
calibengine::CalibSession indexed_take(std::size_t frames)
{
    calibengine::CalibSession s;
    s.n_frames = static_cast<std::int32_t>(frames);
    // Each frame has 5 flags and 20 numbers, w first in each group of four; the index arithmetic
    // in the tests below is built on that layout.
    s.coil_valid.assign(5 * frames, 1);
    s.coil_quat_wxyz.assign(20 * frames, 0.0);
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t c = 0; c < 5; ++c) {
            s.coil_quat_wxyz[20 * f + 4 * c] = 1.0;
        }
        s.coil_quat_wxyz[20 * f + 1] = static_cast<double>(f) / 1000.0;
    }
    return s;
}

// Normalising scales w and x alike, so their ratio keeps the frame: frame 95 has 0.095 / 1, which
// times 1000 rounds to 95.
int frame_of(const PinchReference& ref) { return static_cast<int>(std::lround(ref[1] / ref[0] * 1000.0)); }

TEST(OrientationPinch, NegativesSpreadEvenlyOverUsableFrames)
{
    calibengine::CalibSession take = indexed_take(100);
    std::vector<PinchReference> out;
    ASSERT_TRUE(sample_orientation_negative(take, &out, nullptr));
    ASSERT_EQ(out.size(), 32u);
    // Sample j takes the frame at j * 99 / 31 rounded down: j = 3 gives 9.58 and frame 9, j = 6
    // gives 19.16 and frame 19, and the last sample lands on the last frame.
    const int expectedStart[] = {0, 3, 6, 9, 12, 15, 19};
    for (std::size_t j = 0; j < 7; ++j) {
        EXPECT_EQ(frame_of(out[j]), expectedStart[j]);
    }
    EXPECT_EQ(frame_of(out[30]), 95);
    EXPECT_EQ(frame_of(out[31]), 99);

    // Unusable frames are left out before spreading: a coil flag off, NaN, too short.
    calibengine::CalibSession sparse = indexed_take(8);
    // Offsets read as 5 * frame + coil for flags and 20 * frame + 4 * coil + component for
    // quaternions: frame 1 loses coil 3, frame 2 gets NaN in coil 2's x, frame 3 a coil 3 of
    // length 1e-9. One bad coil drops the whole frame.
    sparse.coil_valid[5 * 1 + 3] = 0;
    sparse.coil_quat_wxyz[20 * 2 + 9] = NAN;
    for (int i = 0; i < 4; ++i) {
        sparse.coil_quat_wxyz[20 * 3 + 12 + i] = i == 0 ? 1e-9 : 0.0;
    }
    ASSERT_TRUE(sample_orientation_negative(sparse, &out, nullptr));
    std::vector<int> frames;
    for (const auto& ref : out) {
        frames.push_back(frame_of(ref));
    }
    // Five usable frames are fewer than the 32 samples, so each is taken once and none is
    // repeated.
    EXPECT_EQ(frames, (std::vector<int>{0, 4, 5, 6, 7}));

    ASSERT_TRUE(sample_orientation_negative(indexed_take(1), &out, nullptr));
    EXPECT_EQ(out.size(), 1u);

    calibengine::CalibSession none = indexed_take(3);
    none.coil_valid.assign(15, 0);
    std::string err;
    EXPECT_FALSE(sample_orientation_negative(none, &out, &err));
    EXPECT_EQ(err, "orientation pinch: no valid coil attitudes");
    EXPECT_EQ(out.size(), 1u) << "a failure keeps the earlier samples";
}

TEST(OrientationPinch, PositiveMeanTreatsQAndMinusQAlike)
{
    const Eigen::Quaterniond base(Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 3).normalized()));
    calibengine::CalibSession take = indexed_take(40);
    for (std::size_t f = 0; f < 40; ++f) {
        const Eigen::Quaterniond jitter(Eigen::AngleAxisd(0.02 * std::sin(f * 1.3), Eigen::Vector3d(std::cos(f), 1, 0).normalized()));
        const Eigen::Quaterniond q = base * jitter;
        // With signs alternating, 20 frames against 20, a plain sum of the components would almost
        // cancel.
        const double sign = f % 2 == 0 ? 1.0 : -1.0;
        for (std::size_t c = 0; c < 5; ++c) {
            double* p = &take.coil_quat_wxyz[20 * f + 4 * c];
            p[0] = sign * q.w(), p[1] = sign * q.x(), p[2] = sign * q.y(), p[3] = sign * q.z();
        }
    }
    // A frame far away but flagged off does not count.
    take.coil_valid[5 * 7 + 2] = 0;
    take.coil_quat_wxyz[20 * 7 + 8] = 0.0;
    take.coil_quat_wxyz[20 * 7 + 9] = 1.0;
    PinchReference mean{};
    std::string err;
    ASSERT_TRUE(mean_orientation_positive(take, &mean, &err)) << err;
    for (std::size_t c = 0; c < 5; ++c) {
        const Eigen::Vector4d m(&mean[4 * c]);
        // The absolute dot product is the cosine of half the angle between the two attitudes, so
        // 1e-3 allows about 0.09 rad; the jitter stays within 0.02.
        EXPECT_NEAR(std::abs(m.dot(Eigen::Vector4d(base.w(), base.x(), base.y(), base.z()))), 1.0, 1e-3) << c;
        EXPECT_NEAR(m.norm(), 1.0, 1e-12);
    }

    calibengine::CalibSession empty;
    EXPECT_FALSE(mean_orientation_positive(empty, &mean, &err));
    EXPECT_EQ(err, "orientation pinch: no valid coil attitudes");
}

// The first number is passed as text so that a case can put in nan, a quoted string or a huge
// integer; it lands in the w of the first coil.
std::string row(const std::string& first = "1") { return "[" + first + ", 0,0,0, 1,0,0,0, 1,0,0,0, 1,0,0,0, 1,0,0,0]"; }

std::string rows(std::size_t count, const std::string& first = "1")
{
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) {
        text += row(first) + ",";
    }
    return text + "]";
}

std::string table(const std::string& ready, const std::string& negatives, const std::string& positives = "")
{
    return "[orientation_pinch]\nframe = \"axis_mapped_coil_wxyz\"\nready = " + ready + "\nnegative = " + negatives +
           "\n" + (positives.empty() ? "" : "positive = " + positives + "\n");
}

TEST(OrientationPinch, ReadingChecksInOrder)
{
    const std::string r19 = "[1,0,0,0, 1,0,0,0, 1,0,0,0, 1,0,0,0, 1,0,0]";
    const std::string r21 = "[1,0,0,0, 1,0,0,0, 1,0,0,0, 1,0,0,0, 1,0,0,0, 0]";
    // An empty error means the read must succeed. The counts 128 and 129, and 19 and 21 numbers
    // around the required 20, pin the limits; 2^53 is accepted and 2^53 + 1 refused, a double
    // holding the first exactly but not the second.
    const struct Case {
        const char* what;
        std::string text;
        std::string error;
    } cases[] = {
        {"no table", "", ""},
        {"one negative", table("false", rows(1)), ""},
        {"128 negatives", table("false", rows(128)), ""},
        {"ready with four positives", table("true", rows(2), rows(4)), ""},
        {"not ready ignores positives", table("false", rows(1), rows(3)), ""},
        {"integer 2^53", table("false", rows(1, "9007199254740992")), ""},
        {"wrong frame", "[orientation_pinch]\nframe = \"hand\"\nready = false\n", "orientation pinch: invalid reference frame"},
        {"frame not a string", "[orientation_pinch]\nframe = 1\n", "orientation pinch: invalid reference frame"},
        {"not a table", "orientation_pinch = 1\n", "orientation pinch: invalid reference frame"},
        {"ready as 1", table("1", rows(1)), "orientation pinch: ready must be boolean"},
        {"ready as a string", table("\"true\"", rows(1)), "orientation pinch: ready must be boolean"},
        {"0 negatives", table("false", "[]"), "orientation pinch: need 1..128 negative references"},
        {"129 negatives", table("false", rows(129)), "orientation pinch: need 1..128 negative references"},
        {"3 positives", table("true", rows(1), rows(3)), "orientation pinch: need 4 positives"},
        {"5 positives", table("true", rows(1), rows(5)), "orientation pinch: need 4 positives"},
        {"19 numbers", table("false", "[" + r19 + "]"), "orientation pinch: invalid negative quaternion"},
        {"21 numbers", table("false", "[" + r21 + "]"), "orientation pinch: invalid negative quaternion"},
        {"a string number", table("false", rows(1, "'1'")), "orientation pinch: invalid negative quaternion"},
        {"integer 2^53 + 1", table("false", rows(1, "9007199254740993")), "orientation pinch: invalid negative quaternion"},
        {"zero quaternion", table("false", rows(1, "0")), "orientation pinch: invalid negative quaternion"},
        {"1e-9 quaternion", table("false", rows(1, "1e-9")), "orientation pinch: invalid negative quaternion"},
        {"bad negative before bad positive", table("true", rows(1, "0"), rows(4, "0")),
         "orientation pinch: invalid negative quaternion"},
        {"bad positive", table("true", rows(1), rows(4, "nan")), "orientation pinch: invalid positive quaternion"},
    };
    for (const Case& c : cases) {
        const toml::table doc = toml::parse(c.text);
        // Starting non-null lets the check on out below show that the reader clears it, both on
        // failure and when the document has no such table.
        std::shared_ptr<const OrientationPinchCalibration> out = std::make_shared<OrientationPinchCalibration>();
        std::string err;
        const bool ok = read_orientation_pinch(doc, &out, &err);
        EXPECT_EQ(ok, c.error.empty()) << c.what << ": " << err;
        EXPECT_EQ(err, c.error) << c.what;
        EXPECT_EQ(out != nullptr, ok && !c.text.empty()) << c.what;
    }
    std::shared_ptr<const OrientationPinchCalibration> out;
    ASSERT_TRUE(read_orientation_pinch(toml::parse(table("false", rows(1, "2"), rows(4, "3"))), &out, nullptr));
    // References are normalised on reading: (2, 0, 0, 0) becomes (1, 0, 0, 0).
    EXPECT_EQ(out->negatives[0][0], 1.0);
    EXPECT_EQ(out->positives[0][0], 0.0) << "positives of a record that is not ready stay zero";
    EXPECT_FALSE(out->ready);
}

TEST(OrientationPinch, WrittenTablesReadBack)
{
    OrientationPinchCalibration calib;
    calib.ready = true;
    for (std::size_t k = 0; k < 4 + 3; ++k) {
        PinchReference ref;
        for (std::size_t c = 0; c < 5; ++c) {
            // The last component is negative and too small for twelve decimals, so it is written
            // as -0.000000000000; the search below looks for just that.
            Eigen::Vector4d q(1.0 + k, -0.3 * c, 0.1 * k, -1e-14);
            q.normalize();
            std::copy_n(q.data(), 4, &ref[4 * c]);
        }
        if (k < 4) {
            calib.positives[k] = ref;
        } else {
            calib.negatives.push_back(ref);
        }
    }
    std::ostringstream os;
    // The stream keeps its default precision of 6, so the twelve decimals expected below have to
    // come from the writer.
    os << std::fixed;
    write_orientation_pinch(os, calib);
    const std::string text = os.str();
    EXPECT_NE(text.find("-0.000000000000"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 5), "],\n]\n");
    std::shared_ptr<const OrientationPinchCalibration> back;
    std::string err;
    ASSERT_TRUE(read_orientation_pinch(toml::parse(text), &back, &err)) << err;
    ASSERT_TRUE(back->ready);
    ASSERT_EQ(back->negatives.size(), 3u);
    for (std::size_t i = 0; i < 20; ++i) {
        // Rounding to twelve decimals is off by at most 5e-13, which fits within 1e-12.
        EXPECT_NEAR(back->positives[2][i], calib.positives[2][i], 1e-12);
        EXPECT_NEAR(back->negatives[1][i], calib.negatives[1][i], 1e-12);
    }

    // Not ready: no positive array. No negatives: its own reader would refuse the table.
    calib.ready = false;
    std::ostringstream notReady;
    write_orientation_pinch(notReady, calib);
    EXPECT_EQ(notReady.str().find("positive"), std::string::npos);
    calib.negatives.clear();
    std::ostringstream empty;
    write_orientation_pinch(empty, calib);
    EXPECT_NE(empty.str().find("negative = [\n]\n"), std::string::npos);

    SeedCalib seed;
    std::string doc;
    for (std::size_t count : {std::size_t{0}, std::size_t{129}}) {
        auto refs = std::make_shared<OrientationPinchCalibration>();
        // The entries are valid references, so only the count can be at fault: 0 and 129 lie just
        // outside the accepted range, and the formatter must give the reader's own message.
        refs->negatives.assign(count, calib.positives[0]);
        seed.orientation_pinch = refs;
        EXPECT_FALSE(format_hand_calibration_toml(seed, &doc, &err)) << count;
        EXPECT_EQ(err, "orientation pinch: need 1..128 negative references");
    }
}

} // namespace
} // namespace tv_calib
