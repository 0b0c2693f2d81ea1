/*
 * Checks that loading a gold file and a receiver file together gives one parameter set: receiver
 * lines override gold lines, gold frame corrections are folded into the receiver's transforms, and
 * receiver coil factors are folded into the gold moments. The table tests write both files,
 * capture standard output around CalibParams::loadDecoupled and then examine the result, since a
 * successful load prints a line and a failed one prints nothing. Faulty input has to give an error
 * that names the file at fault.
 */
#include "api/calib_params.h"

#include "calib_test_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

using namespace tavelin_magsensor;
using calib_test::TempDir;
using testing::HasSubstr;

namespace {

// Values alone, without a key or leading comma: a case joins them to a key such as "T_pos_rigid,".
const std::string kIdentity4 = "1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1";
const std::string kIdentity3 = "1,0,0,0,1,0,0,0,1";

} // namespace

// Runs each pair of files through the loader and lets the case's own lambda examine the result.
// The matrices are column-major: in a 4x4 line the values 13 to 15 are the translation, and in a
// 3x3 line the first three values are column 0.
TEST(DecoupledLoad, ComposesGoldAndReceiverFiles)
{
    using Check = std::function<void(const CalibParams&)>;
    struct Case {
        const char* name;
        // Lines of the gold file. When a key is repeated, its last line is used whole:
        // "n_exp,2,2,2" followed by "n_exp,4" gives (4,3,3) and not (4,2,2), the missing values
        // coming from the defaults.
        std::vector<std::string> gold;
        // Lines of the receiver file. Its t_coil applies to the gold moments, not to its own: with
        // t_coil 2,2,2 and an M_tx of nines the result stays 9 and does not become 18.
        std::vector<std::string> rx;
        Check check;
    } const kCases[] = {
        {"gold dT_frame translation moves the receiver transform",
         {"dT_frame,1,0,0,0,0,1,0,0,0,0,1,0,10,0,0,1", "M_tx,1,0,0,0,1,0,0,0,1"},
         {"T_pos_rigid," + kIdentity4},
         [](const CalibParams& p) {
             // The 10 is the thirteenth value, thus row 0 of column 3. It reaches T_pos_rigid
             // through the product with the receiver's identity, and dT_frame ends as the
             // identity, so applying it again would change nothing.
             EXPECT_EQ(p.T_pos_rigid.col(3), Eigen::Vector4d(10, 0, 0, 1));
             EXPECT_TRUE(p.dT_frame.isIdentity());
         }},
        {"gold dR_frame turns the receiver attitude transform",
         {"dR_frame,0,1,0,-1,0,0,0,0,1"},
         {"R_att_rigid,0,1,0,-1,0,0,0,0,1"},
         [](const CalibParams& p) {
             // Both lines hold a quarter turn about z, with the columns (0,1,0), (-1,0,0) and
             // (0,0,1). Two of them make a half turn, diag(-1,-1,1); one alone would leave ones
             // off the diagonal.
             EXPECT_TRUE(p.R_att_rigid.isApprox(Eigen::Vector3d(-1, -1, 1).asDiagonal().toDenseMatrix()));
             EXPECT_TRUE(p.dR_frame.isIdentity());
         }},
        {"receiver t_coil scales the gold coil moments",
         {"M_tx,1,2,3,4,5,6,7,8,9"},
         {"t_coil,2,1,1"},
         [](const CalibParams& p) {
             // Factor i scales column i: (1,2,3) doubles to (2,4,6), while column 1 has factor 1
             // and stays. The factors then read as ones, because M_tx already contains them.
             EXPECT_EQ(p.M_tx.col(0), Eigen::Vector3d(2, 4, 6));
             EXPECT_EQ(p.M_tx.col(1), Eigen::Vector3d(4, 5, 6));
             EXPECT_EQ(p.t_coil, Eigen::Vector3d::Ones());
             EXPECT_TRUE(p.dT_frame.isIdentity());
         }},
        {"t_coil with two values leaves the moments unscaled",
         {"M_tx,1,2,3,4,5,6,7,8,9"},
         {"t_coil,2,2"},
         [](const CalibParams& p) { EXPECT_EQ(p.M_tx(0, 0), 1.0); }},
        {"receiver M_tx wins over the scaled gold moments",
         {"M_tx,1,2,3,4,5,6,7,8,9"},
         {"t_coil,2,2,2", "M_tx,9,9,9,9,9,9,9,9,9"},
         [](const CalibParams& p) { EXPECT_EQ(p.M_tx(0, 0), 9.0); }},
        {"a receiver K_rx line without numbers hides the gold K_rx",
         {"K_rx,2,0,0,0,2,0,0,0,2", "n_exp,2,2,2"},
         {"K_rx", "bias,1,1,1"},
         [](const CalibParams& p) {
             // A key that is present in the receiver file overrides the gold line even without
             // numbers, so the gold 2s are dropped and the identity default remains, with K_avg 1.
             // n_exp shows that the other gold line is still carried.
             EXPECT_TRUE(p.K_rx.isIdentity());
             EXPECT_DOUBLE_EQ(p.K_avg, 1.0);
             EXPECT_EQ(p.n_exp, Eigen::Vector3d(2, 2, 2));
         }},
        {"only the last line of a key is carried",
         {"n_exp,2,2,2", "n_exp,4"},
         {"bias,1"},
         [](const CalibParams& p) { EXPECT_EQ(p.n_exp, Eigen::Vector3d(4, 3, 3)); }},
        {"composed values pass through ten significant digits",
         {"M_tx,0.1234567890123,0,0,0,1,0,0,0,1"},
         {"t_coil,1,1,1"},
         [](const CalibParams& p) { EXPECT_EQ(p.M_tx(0, 0), 0.123456789); }},
        {"gold frame keys are not carried without a receiver transform",
         {"dT_frame,1,0,0,0,0,1,0,0,0,0,1,0,10,0,0,1", "T_pos_rigid," + kIdentity4},
         {"bias,1"},
         [](const CalibParams& p) { EXPECT_TRUE(p.T_pos_rigid.isIdentity()); }},
        {"faulty gold lines the receiver file overrides are not used",
         {"K_rx,0,0,0,0,0,0,0,0,0", "R_ortho,1,0,0", "n_exp,2,2,2"},
         {"K_rx,2,0,0,0,2,0,0,0,2", "R_ortho," + kIdentity3},
         [](const CalibParams& p) {
             // Both faulty gold lines have a receiver line with the same key, so their faults must
             // not fail the load: K_rx is the receiver's 2, and no singular matrix is reported.
             EXPECT_EQ(p.K_rx(0, 0), 2.0);
             EXPECT_TRUE(p.R_ortho.isIdentity());
             EXPECT_EQ(p.n_exp, Eigen::Vector3d(2, 2, 2));
         }},
        {"a short gold frame correction is unused without a receiver transform",
         {"dT_frame,1,0,0", "n_exp,2,2,2"},
         {"bias,1"},
         [](const CalibParams& p) { EXPECT_TRUE(p.T_pos_rigid.isIdentity()); }},
    };
    const TempDir dir;
    for (const auto& c : kCases) {
        const std::string gold = dir.writeLines("unified_gold.csv", c.gold);
        const std::string rx = dir.writeLines("rx_0.csv", c.rx);
        testing::internal::CaptureStdout();
        // Composed values are carried with ten significant digits, so 0.1234567890123 in a gold
        // file comes back as 0.123456789.
        const auto loaded = CalibParams::loadDecoupled(gold, rx);
        // The capture ends before the ASSERT: a failing ASSERT leaves the test at once, and gtest
        // allows just one capture of stdout at a time.
        const std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(loaded.ok) << c.name << ": " << loaded.error;
        c.check(loaded.value);
        // rfind with position 0 tests the start of the text. The number after "K_avg=" differs
        // between the cases and is left out.
        EXPECT_EQ(printed.rfind("[CalibParams] Loaded decoupled: gold=" + gold + "  rx=" + rx + "  K_avg=", 0), 0u)
            << c.name;
    }
}

// A fault must fail the load, print nothing and give an error with the path of the faulty file. In
// the last case the gold K_rx is singular too, but the receiver's K_rx replaces it, so the short
// R_ortho is what must be reported.
TEST(DecoupledLoad, FaultsNameTheFileAndKey)
{
    struct Case {
        const char* name;
        std::vector<std::string> gold;
        std::vector<std::string> rx;
        const char* file; // "gold" or "rx": the file the error must name
        const char* error;
    } const kCases[] = {
        {"a gold dT_frame with twelve numbers", {"dT_frame,1,0,0,0,0,1,0,0,0,0,1,0"}, {"T_pos_rigid," + kIdentity4},
         "gold", "\"dT_frame\" has 12 values"},
        {"a short receiver transform", {"n_exp,3"}, {"T_pos_rigid,1,0,0"}, "rx", "\"T_pos_rigid\" has 3 values"},
        {"a receiver file that sets nothing", {"n_exp,3"}, {"garbage,1", "K_rx"}, "rx", "no calibration values"},
        {"a gold file that sets nothing", {}, {"bias,1"}, "gold", "no calibration values"},
        {"a singular gold K_rx", {"K_rx,0,0,0,0,0,0,0,0,0"}, {"bias,1"}, "gold", "\"K_rx\" is singular"},
        {"a short gold line the receiver does not override",
         {"R_ortho,1,0,0", "K_rx,0,0,0,0,0,0,0,0,0"},
         {"K_rx," + kIdentity3},
         "gold",
         "\"R_ortho\" has 3 values"},
    };
    const TempDir dir;
    for (const auto& c : kCases) {
        // Neither file name contains the other, so a match on one path in the error cannot come
        // from the other path.
        const std::string gold = dir.writeLines("gold.csv", c.gold);
        const std::string rx = dir.writeLines("rx_1.csv", c.rx);
        testing::internal::CaptureStdout();
        const auto loaded = CalibParams::loadDecoupled(gold, rx);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.name;
        EXPECT_FALSE(loaded.ok) << c.name;
        EXPECT_THAT(loaded.error, HasSubstr(std::string(c.file) == "gold" ? gold : rx)) << c.name;
        EXPECT_THAT(loaded.error, HasSubstr(c.error)) << c.name;
    }
}

// The message must carry the path that cannot be opened. With one argument absent and the other
// readable, the error has to be about the absent one, whichever position it takes.
TEST(DecoupledLoad, MissingFilesFailReceiverFirst)
{
    const TempDir dir;
    const std::string gold = dir.writeLines("gold.csv", {"n_exp,3"});
    const std::string rx = dir.writeLines("rx_2.csv", {"bias,1"});
    const std::string absent = (dir.path() / "absent.csv").string();

    EXPECT_EQ(CalibParams::loadDecoupled(absent, absent).error, "Cannot open calibration file: " + absent);
    EXPECT_EQ(CalibParams::loadDecoupled(gold, absent).error, "Cannot open calibration file: " + absent);
    EXPECT_EQ(CalibParams::loadDecoupled(absent, rx).error, "Cannot open calibration file: " + absent);
}

// A bundle given in either position is descrambled and read as one text; its sections do not
// select a channel. Gold sections 0 and 1 both set n_exp, and the later line gives 5,5,5 by the
// last-line rule.
TEST(DecoupledLoad, ReadsBundlesWholeAsEitherFile)
{
    const TempDir dir;
    const std::string gold = dir.writeBundle(
        "gold.param", calib_test::bundleSection(0, {"n_exp,2,2,2"}) + calib_test::bundleSection(1, {"n_exp,5,5,5"}));
    // This text has no section header, which reading it whole does not need.
    const std::string rx = dir.writeBundle("rx.param", "bias,1,2,3\n");
    testing::internal::CaptureStdout();
    const auto loaded = CalibParams::loadDecoupled(gold, rx);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(loaded.ok) << loaded.error;
    EXPECT_EQ(loaded.value.n_exp, Eigen::Vector3d(5, 5, 5));
    EXPECT_EQ(loaded.value.bias, Eigen::Vector3d(1, 2, 3));
}
