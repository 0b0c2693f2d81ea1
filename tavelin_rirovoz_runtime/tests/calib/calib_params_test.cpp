/*
 * Checks the reading of calibration text into a parameter record: splitting a line into key and
 * numbers, filling fields, deriving values such as the inverse of K_rx, and replacing mountings
 * too far from their nominal. Most rules sit in one table of input lines, each paired with either
 * a check on the record or a piece of the expected error. The table runs under a locale with a
 * decimal comma, because commas also separate the fields and a parser that followed the locale
 * would misread them. The last tests go through real files and also compare what is printed.
 */
#include "api/calib_params.h"

#include "calib_test_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <functional>
#include <locale>
#include <sstream>

using namespace tavelin_magsensor;
using calib_test::ScopedProcessLocale;
using calib_test::TempDir;
using testing::HasSubstr;

namespace {

// A calibration line with full double precision, written independently of the locale.
std::string line(const std::string& key, const double* values, int count)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    // Seventeen significant digits are enough for a double to survive the trip through text
    // unchanged, so the checks can use a tolerance of 1e-12.
    out.precision(17);
    out << key;
    for (int i = 0; i < count; ++i) {
        out << ',' << values[i];
    }
    return out.str();
}

// Eigen stores matrices by column, so data() gives the nine values in the column order the parser
// expects.
std::string matrixLine(const std::string& key, const Eigen::Matrix3d& m) { return line(key, m.data(), 9); }

Eigen::Matrix3d rotation(double angleDeg, const Eigen::Vector3d& axis)
{
    // AngleAxisd needs a unit axis, and callers pass axes such as (1, 2, 3).
    return Eigen::AngleAxisd(angleDeg * M_PI / 180.0, axis.normalized()).toRotationMatrix();
}

Eigen::Matrix3d receiverNominal()
{
    Eigen::Matrix3d n;
    // This swaps x and y and flips z. Its determinant is +1 and its trace is -1, so it is a proper
    // rotation by 180 degrees, which is why an identity imu_R_ic counts as 180 degrees away from
    // it.
    n << 0, 1, 0, 1, 0, 0, 0, 0, -1;
    return n;
}

const std::string kFiller = "bias,0"; // a recognised line, so a case is not an empty text

} // namespace

TEST(CalibParams, DefaultRecordIsWhatAChannelHoldsBeforeAnyFile)
{
    const CalibParams p;
    EXPECT_TRUE(p.M_tx.isZero());
    EXPECT_EQ(p.n_exp, Eigen::Vector3d(3, 3, 3));
    EXPECT_TRUE(p.K_rx.isIdentity());
    EXPECT_TRUE(p.K_rx_inv.isIdentity());
    EXPECT_TRUE(p.K_rx_aux.isIdentity());
    EXPECT_TRUE(p.T_pos_rigid.isIdentity());
    EXPECT_EQ(p.t_coil, Eigen::Vector3d::Ones());
    // This default of 0.05 lasts until a parse succeeds; then K_avg is derived from K_rx, and even
    // an untouched identity K_rx gives 1.0.
    EXPECT_DOUBLE_EQ(p.K_avg, 0.05);
    // The receiver mounting starts as zero, not as the identity, and its valid flag is false,
    // whereas Ric_tx starts as a usable identity.
    EXPECT_TRUE(p.imu_R_ic.isZero());
    EXPECT_TRUE(p.Ric_tx.isIdentity());
    EXPECT_FALSE(p.imu_R_ic_valid);
}

// The line format, derived values, mountings and number quirks, parsed while the process
// runs under a locale whose decimal mark is a comma.
TEST(CalibParams, ParsesLinesWhateverTheProcessLocale)
{
    const ScopedProcessLocale german("de_DE.UTF-8");
    // Without the locale the test would pass without proving anything about decimal commas, so it
    // is skipped.
    if (!german.active()) {
        GTEST_SKIP() << "de_DE.UTF-8 is not installed (scripts/install-deps.sh generates it)";
    }
    using Check = std::function<void(const CalibParams&)>;
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        const char* error; // substring of the expected error; null when the parse succeeds
        // The check is null in the error cases and is not called there, because the loop looks at
        // the error field first.
        Check check;
    };
    // The pairs of 8 and 15 degrees lie on either side of the limit beyond which a mounting is
    // replaced: 8 must be kept as read and 15 must be dropped for the nominal one.
    const Eigen::Matrix3d tilt8 = rotation(8, {1, 2, 3});
    const Eigen::Matrix3d tilt15 = rotation(15, {0, 1, 1});
    const Eigen::Matrix3d tilt180 = rotation(180, {0, 0, 1});
    // Multiplying the nominal by a small rotation gives a matrix exactly that angle away from it,
    // so the limit is measured from the nominal and not from the identity.
    const Eigen::Matrix3d receiver8 = receiverNominal() * rotation(8, {1, 0, 0});
    const Eigen::Matrix3d receiver15 = receiverNominal() * rotation(15, {0, 0, 1});
    // Fields that hold no number, or one too large or too small for a double, vanish without
    // leaving a gap: t_coil,1e999,4,1e-400,5 keeps 4 and 5, which become the first two components,
    // and the third stays at its default 1. Empty fields before the key are skipped in the same
    // way, so ", ,K_rx" still has the key K_rx. A mark or byte in front of a key makes it a
    // different, unknown key, and its line is ignored; those cases add the filler line so that
    // something is still recognised.
    const Case kCases[] = {
        {"only defaults set when one vector line is given", {kFiller}, nullptr,
         [](const CalibParams& p) {
             EXPECT_DOUBLE_EQ(p.K_avg, 1.0);
             EXPECT_TRUE(p.K_rx_inv.isIdentity());
             EXPECT_TRUE(p.T_pos_rigid.isIdentity());
             EXPECT_TRUE(p.Ric_tx.isIdentity());
             EXPECT_FALSE(p.imu_R_ic_valid);
         }},
        {"K_rx diagonal 2.5 gives its inverse and K_avg", {"K_rx,2.5,0,0,0,2.5,0,0,0,2.5"}, nullptr,
         [](const CalibParams& p) {
             EXPECT_DOUBLE_EQ(p.K_avg, 2.5);
             // The inverse is derived during the parse: 1 / 2.5 = 0.4 on the diagonal.
             EXPECT_TRUE(p.K_rx_inv.isApprox(Eigen::Matrix3d::Identity() * 0.4));
         }},
        {"K_rx is column-major and inverted by cofactors", {"K_rx,1,0,0,2,1,0,0,0,4"}, nullptr,
         [](const CalibParams& p) {
             // The fourth value, 2, opens the second column, so it lands in row 0, column 1. Read
             // by rows it would land in row 1, column 0.
             EXPECT_DOUBLE_EQ(p.K_rx(0, 1), 2.0);
             // The matrix is not diagonal, so the product shows that the inverse is not just made
             // of reciprocals or left transposed.
             EXPECT_TRUE((p.K_rx * p.K_rx_inv).isApprox(Eigen::Matrix3d::Identity()));
         }},
        {"a single t_coil value sets only the first component", {"t_coil,2"}, nullptr,
         [](const CalibParams& p) { EXPECT_EQ(p.t_coil, Eigen::Vector3d(2, 1, 1)); }},
        {"a later t_coil line replaces the components it gives", {"t_coil,2", "t_coil,3,3"}, nullptr,
         [](const CalibParams& p) { EXPECT_EQ(p.t_coil, Eigen::Vector3d(3, 3, 1)); }},
        {"blanks around key and values change nothing", {" \tK_rx , 2 ,0,0, 0,2,0,0,0,\t2\r"}, nullptr,
         [](const CalibParams& p) { EXPECT_DOUBLE_EQ(p.K_avg, 2.0); }},
        {"two empty leading fields leave the next field as key", {", ,K_rx,2,0,0,0,2,0,0,0,2"}, nullptr,
         [](const CalibParams& p) { EXPECT_DOUBLE_EQ(p.K_avg, 2.0); }},
        {"Q_quad builds symmetric traceless tensors", {"Q_quad,1,2,3,4,5"}, nullptr,
         [](const CalibParams& p) {
             Eigen::Matrix3d first;
             // The five values are xx, yy, xy, xz and yz. The last diagonal element follows from
             // the zero trace: -(1 + 2) = -3.
             first << 1, 3, 4, 3, 2, 5, 4, 5, -3;
             EXPECT_EQ(p.Q_quad[0], first);
             // Five values fill the first tensor, and the two that get none stay zero instead of
             // raising an error.
             EXPECT_TRUE(p.Q_quad[1].isZero());
             EXPECT_TRUE(p.Q_quad[2].isZero());
         }},
        {"Q_quad third coil", {"Q_quad,0,0,0,0,0,0,0,0,0,0,1,1,0,0,7"}, nullptr,
         [](const CalibParams& p) {
             // The third coil takes values 11 to 15, here 1, 1, 0, 0, 7, so zz is -(1 + 1) = -2
             // and 7 appears on both sides of the diagonal.
             EXPECT_EQ(p.Q_quad[2](2, 2), -2.0);
             EXPECT_EQ(p.Q_quad[2](1, 2), 7.0);
             EXPECT_EQ(p.Q_quad[2](2, 1), 7.0);
         }},
        {"partial vectors and O3 keep their other components",
         {"c_y,0.01", "n_exp,2,2,2", "n_exp,4", "O3,1,2,3", "imu_rate_hz,120,5"}, nullptr,
         [](const CalibParams& p) {
             EXPECT_EQ(p.c_y, Eigen::Vector3d(0.01, 0, 0));
             // The second n_exp line gives one value, so 4 replaces the first component and the 2s
             // of the earlier line remain.
             EXPECT_EQ(p.n_exp, Eigen::Vector3d(4, 2, 2));
             EXPECT_EQ(p.O3[2], 3.0);
             EXPECT_EQ(p.O3[3], 0.0);
             // The field holds one number; the extra 5 on the line is ignored, not reported.
             EXPECT_EQ(p.imu_rate_hz, 120.0);
             EXPECT_TRUE(p.c_x.isZero());
         }},
        {"T_pos_rigid lists its translation as values 12 to 14",
         {"T_pos_rigid,1,0,0,0,0,1,0,0,0,0,1,0,10,20,30,1"}, nullptr,
         [](const CalibParams& p) { EXPECT_EQ(p.T_pos_rigid.col(3).head<3>(), Eigen::Vector3d(10, 20, 30)); }},
        {"imu_R_ic identity is 180 degrees off its nominal and replaced", {"imu_R_ic,1,0,0,0,1,0,0,0,1"}, nullptr,
         [](const CalibParams& p) {
             // The replacement is the nominal itself, so the comparison is exact, and the mounting
             // still counts as valid after being replaced.
             EXPECT_EQ(p.imu_R_ic, receiverNominal());
             EXPECT_TRUE(p.imu_R_ic_valid);
         }},
        {"imu_R_ic 8 degrees off its nominal stays", {matrixLine("imu_R_ic", receiver8)}, nullptr,
         [&](const CalibParams& p) { EXPECT_TRUE(p.imu_R_ic.isApprox(receiver8, 1e-12)); }},
        {"imu_R_ic 15 degrees off its nominal is replaced", {matrixLine("imu_R_ic", receiver15)}, nullptr,
         [](const CalibParams& p) { EXPECT_EQ(p.imu_R_ic, receiverNominal()); }},
        {"Ric_tx tilted 8 degrees stays", {matrixLine("Ric_tx", tilt8)}, nullptr,
         [&](const CalibParams& p) { EXPECT_TRUE(p.Ric_tx.isApprox(tilt8, 1e-12)); }},
        {"Ric_tx tilted 15 degrees becomes the identity", {matrixLine("Ric_tx", tilt15)}, nullptr,
         [](const CalibParams& p) { EXPECT_TRUE(p.Ric_tx.isIdentity()); }},
        {"Ric_tx turned 180 degrees becomes the identity", {matrixLine("Ric_tx", tilt180)}, nullptr,
         [](const CalibParams& p) { EXPECT_TRUE(p.Ric_tx.isIdentity()); }},
        {"non-finite Ric_tx is stored as read", {"Ric_tx,nan,0,0,0,1,0,0,0,1"}, nullptr,
         [](const CalibParams& p) { EXPECT_TRUE(std::isnan(p.Ric_tx(0, 0))); }},
        {"a zero imu_R_ic is not valid", {"imu_R_ic,0,0,0,0,0,0,0,0,0"}, nullptr,
         [](const CalibParams& p) { EXPECT_FALSE(p.imu_R_ic_valid); }},
        {"a commented K_rx line has no effect", {"#K_rx,2,0,0,0,2,0,0,0,2", kFiller}, nullptr,
         [](const CalibParams& p) { EXPECT_TRUE(p.K_rx.isIdentity()); }},
        {"a byte-order mark hides the first key", {"\xEF\xBB\xBFK_rx,2,0,0,0,2,0,0,0,2", kFiller}, nullptr,
         [](const CalibParams& p) { EXPECT_TRUE(p.K_rx.isIdentity()); }},
        {"keys are case-sensitive", {"k_rx,2,0,0,0,2,0,0,0,2", kFiller}, nullptr,
         [](const CalibParams& p) { EXPECT_TRUE(p.K_rx.isIdentity()); }},
        {"numbers: trailing letters, hexadecimal, plus sign, exponent", {"t_coil,1.5abc,0x1.8p1,+2e0"}, nullptr,
         [](const CalibParams& p) { EXPECT_EQ(p.t_coil, Eigen::Vector3d(1.5, 3, 2)); }},
        {"numbers: a comma decimal mark splits the value", {"t_coil,1,5"}, nullptr,
         [](const CalibParams& p) { EXPECT_EQ(p.t_coil, Eigen::Vector3d(1, 5, 1)); }},
        {"numbers: too large and too small values are dropped", {"t_coil,1e999,4,1e-400,5"}, nullptr,
         [](const CalibParams& p) { EXPECT_EQ(p.t_coil, Eigen::Vector3d(4, 5, 1)); }},
        {"numbers: fields without a number are dropped", {"t_coil,abc,,6"}, nullptr,
         [](const CalibParams& p) { EXPECT_EQ(p.t_coil, Eigen::Vector3d(6, 1, 1)); }},
        {"numbers: infinity is stored as read", {"imu_rate_hz,-inf"}, nullptr,
         [](const CalibParams& p) { EXPECT_EQ(p.imu_rate_hz, -INFINITY); }},

        {"an empty text is an error", {}, "no calibration values", nullptr},
        {"keys all outside the table are an error", {"header,x", "foo,1,2", "# note"}, "no calibration values",
         nullptr},
        {"a key without numbers sets nothing", {"K_rx", "t_coil,abc"}, "no calibration values", nullptr},
        {"K_rx with three values is an error", {"K_rx,1,0,0"}, "\"K_rx\" has 3 values, 9 needed", nullptr},
        {"R_ortho with eight numbers and letters is an error", {"R_ortho,1,0,0,0,1,0,0,0,x"},
         "\"R_ortho\" has 8 values", nullptr},
        {"a short Ric_tx is an error", {"Ric_tx,1,0,0"}, "\"Ric_tx\" has 3 values", nullptr},
        {"a short dT_frame is an error", {"dT_frame,1,0,0,0,0,1,0,0,0,0,1,0"}, "\"dT_frame\" has 12 values",
         nullptr},
        {"a singular K_rx is an error", {"K_rx,1,2,3,2,4,6,0,0,1"}, "\"K_rx\" is singular", nullptr},
        {"a singular K_rx stays an error after other lines", {"K_rx,0,0,0,0,0,0,0,0,0", "bias,1,2,3"},
         "\"K_rx\" is singular", nullptr},
    };
    // A record is built for the whole list of lines, so one bad matrix fails the case even when
    // good lines follow it. The first singular K_rx has columns (1,2,3), (2,4,6) and (0,0,1); the
    // second is twice the first, so no inverse exists.
    for (const auto& c : kCases) {
        // The second argument is a name for messages; no file is opened, and each error must
        // contain it.
        const auto result = CalibParams::parseLines(c.lines, "cal.csv");
        if (c.error == nullptr) {
            // A failed parse leaves no meaningful record to check, so the test stops here instead
            // of running the check on it.
            ASSERT_TRUE(result.ok) << c.name << ": " << result.error;
            c.check(result.value);
        } else {
            EXPECT_FALSE(result.ok) << c.name;
            EXPECT_THAT(result.error, HasSubstr(c.error)) << c.name;
            EXPECT_THAT(result.error, HasSubstr("cal.csv")) << c.name;
        }
    }
}

TEST(CalibParams, SplitsLinesIntoKeyAndNumbers)
{
    // The blank first field is skipped, the key loses its blanks, and the empty field and the x
    // are dropped, which leaves 1 and 2e1 = 20.
    const CalibLine parsed = splitCalibLine(" , key , 1 ,, x, 2e1 ");
    EXPECT_EQ(parsed.key, "key");
    EXPECT_EQ(parsed.values, (std::vector<double>{1, 20}));
    EXPECT_EQ(splitCalibLine(" , ,").key, "");
}

TEST(CalibParams, FormatsLinesWithTenSignificantDigitsInAnyLocale)
{
    // There is no skip when the locale is missing: the expected text is the same in any locale, so
    // the test still checks the digits.
    const ScopedProcessLocale german("de_DE.UTF-8");
    const double values[] = {0.1234567890123, -2.5, 1e-12, 10};
    // Ten significant digits of the first value are 0.1234567890, and the trailing zero is not
    // printed.
    EXPECT_EQ(formatCalibLine("M_tx", values, 4), "M_tx,0.123456789,-2.5,1e-12,10");
    // With a count of 0 the key stands alone, without a comma behind it.
    EXPECT_EQ(formatCalibLine("K", values, 0), "K");
}

TEST(CalibParams, LoadFromFileReadsTextAndPrintsItsLoadLine)
{
    const TempDir dir;
    // The text has a header line with an unknown key, Windows line ends and a blank line, none of
    // which may disturb the K_rx values.
    const std::string path = dir.write("calib_parameters_0.csv", "key,value\r\nK_rx,2,0,0,0,2,0,0,0,2\r\n\r\n");
    testing::internal::CaptureStdout();
    const auto loaded = CalibParams::loadFromFile(path);
    // Taking the captured text also ends the capture, so it is done before the first ASSERT, which
    // could leave the test with stdout still redirected.
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(loaded.ok) << loaded.error;
    EXPECT_DOUBLE_EQ(loaded.value.K_avg, 2.0);
    EXPECT_EQ(printed, "[CalibParams] Loaded: " + path + "  K_avg=2\n");
}

TEST(CalibParams, LoadFailuresNameTheFileAndPrintNothing)
{
    const TempDir dir;
    // A folder must give the same message as a missing file, although some systems let a stream
    // open a directory and fail on the first read.
    struct Case {
        const char* name;
        std::string path;
        const char* error;
    } const kCases[] = {
        {"missing file", (dir.path() / "absent.csv").string(), "Cannot open calibration file: "},
        {"a folder", dir.path().string(), "Cannot open calibration file: "},
        {"a short matrix", dir.write("short.csv", "M_tx,1,2,3\n"), "\"M_tx\" has 3 values"},
        {"nothing recognised", dir.write("other.csv", "foo,1\n"), "no calibration values"},
    };
    for (const auto& c : kCases) {
        testing::internal::CaptureStdout();
        const auto loaded = CalibParams::loadFromFile(c.path);
        // The capture has to end in each round before the next one starts, since GoogleTest allows
        // one stdout capture at a time. An empty text shows that the load line is printed on
        // success alone.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.name;
        EXPECT_FALSE(loaded.ok) << c.name;
        EXPECT_THAT(loaded.error, HasSubstr(c.error)) << c.name;
        EXPECT_THAT(loaded.error, HasSubstr(c.path)) << c.name;
    }
}
