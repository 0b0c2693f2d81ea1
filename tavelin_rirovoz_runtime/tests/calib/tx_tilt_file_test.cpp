/*
 * Tests reading a small rotation from "Ric_tx_tilt.csv" in the folder of the calibration source.
 * readTiltMatrix returns an optional that is empty when a file cannot be read as numbers, while
 * loadTxTiltFile falls back to the identity. The order matters: the tilt file comes first, then a
 * numeric .csv source if the tilt file is absent or unreadable. A tilt file that can be read but
 * turns too far ends the search with the identity.
 */
#include "api/tx_tilt_file.h"

#include "calib_test_files.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <locale>
#include <sstream>

using namespace tavelin_magsensor;
using calib_test::TempDir;

namespace {

Eigen::Matrix3d aboutX(double angleDeg)
{
    return Eigen::AngleAxisd(angleDeg * M_PI / 180.0, Eigen::Vector3d::UnitX()).toRotationMatrix();
}

// Three lines of three values, column-major like every calibration matrix.
std::string tiltText(const Eigen::Matrix3d& m)
{
    std::ostringstream out;
    // The classic locale fixes the point as decimal sign, so that commas remain separators; 17
    // significant digits bring a double back exactly.
    out.imbue(std::locale::classic());
    out.precision(17);
    for (int i = 0; i < 9; ++i) {
        out << m.data()[i] << (i % 3 == 2 ? "\n" : ", ");
    }
    return out.str();
}

} // namespace

// 4 and 6 degrees lie on either side of the accepted limit. Where both files hold a tilt, their
// angles differ, so the result tells which one was used.
TEST(TxTiltFile, AcceptsSmallTiltsBesideTheSourceOnly)
{
    const Eigen::Matrix3d tilt4 = aboutX(4);
    const Eigen::Matrix3d tilt1 = aboutX(1);
    struct Case {
        const char* name;
        std::string tiltFile;   // content of "Ric_tx_tilt.csv"; empty for no file
        std::string sourceName; // the calibration source path's file name
        std::string sourceText;
        Eigen::Matrix3d expected;
    } const kCases[] = {
        {"identity as three lines", tiltText(Eigen::Matrix3d::Identity()), "cal.csv", "", Eigen::Matrix3d::Identity()},
        {"4 degrees is taken", tiltText(tilt4), "cal.csv", "", tilt4},
        {"6 degrees gives the identity", tiltText(aboutX(6)), "cal.csv", "", Eigen::Matrix3d::Identity()},
        {"nine values on one line with CRLF", "1,0,0,0,1,0,0,0,1\r\n", "cal.csv", "", Eigen::Matrix3d::Identity()},
        {"8 numbers give the identity", "1,0,0,0,1,0,0,0\n", "cal.param", "", Eigen::Matrix3d::Identity()},
        {"12 numbers use the first 9", tiltText(tilt4) + "7,8,9\n", "cal.csv", "", tilt4},
        {"a header of letters fails, the numeric source is read", "r00,r10,r20\n" + tiltText(tilt4), "cal.csv",
         tiltText(tilt1), tilt1},
        {"no tilt file, a numeric csv source is read", "", "source.csv", tiltText(tilt1), tilt1},
        {"an upper-case CSV source is not read", "", "source.CSV", tiltText(tilt1), Eigen::Matrix3d::Identity()},
        {"a source of another extension is not read", "", "source.txt", tiltText(tilt1), Eigen::Matrix3d::Identity()},
        {"a non-finite value fails the read", "1,0,0,0,nan,0,0,0,1\n", "cal.param", "",
         Eigen::Matrix3d::Identity()},
        {"a zero matrix is refused", "0,0,0,0,0,0,0,0,0\n", "cal.param", "", Eigen::Matrix3d::Identity()},
        {"a rejected tilt file does not fall back to the source", tiltText(aboutX(6)), "cal.csv", tiltText(tilt1),
         Eigen::Matrix3d::Identity()},
    };
    for (const auto& c : kCases) {
        // A new folder for each case, or the tilt file of an earlier case would still lie beside
        // the source.
        const TempDir dir;
        if (!c.tiltFile.empty()) {
            dir.write("Ric_tx_tilt.csv", c.tiltFile);
        }
        const std::string source = dir.write(c.sourceName, c.sourceText);
        EXPECT_TRUE(loadTxTiltFile(source).isApprox(c.expected, 1e-12)) << c.name;
    }
    EXPECT_TRUE(loadTxTiltFile("").isIdentity());
    EXPECT_TRUE(loadTxTiltFile("/nonexistent/folder/cal.csv").isIdentity());
}

TEST(TxTiltFile, ReadFailsOnAnyNonNumericField)
{
    const TempDir dir;
    // Empty fields and blank lines are skipped: 1,0,0 and 0,1,0,0,0,1 make up the nine values.
    EXPECT_TRUE(readTiltMatrix(dir.write("a.csv", "1,,0,0\n\n0,1,0,0,0,1\n")).has_value());
    // The first nine values would be enough, but the letter in the tenth field fails the whole
    // read.
    EXPECT_FALSE(readTiltMatrix(dir.write("b.csv", "1,0,0,0,1,0,0,0,1,x\n")).has_value());
    // 1e999 is beyond the range of a double and counts as a failed field.
    EXPECT_FALSE(readTiltMatrix(dir.write("c.csv", "1,0,0,0,1,0,0,0,1e999\n")).has_value());
    EXPECT_FALSE(readTiltMatrix(dir.path() / "absent.csv").has_value());
}
