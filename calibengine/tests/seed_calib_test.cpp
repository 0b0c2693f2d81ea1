/*
 * Covers the path of a hand calibration between TOML text and SeedCalib: reading with its checks
 * and exact error texts, writing, and storing to disk. Most tests start from the embedded
 * right-hand seed, change it through text edits or in memory, and compare values or whole texts.
 * Writing and reading again must reproduce the text, and what is written must also load in the
 * hand IK library. The SeedStore fixture adds a temporary working folder for tests of path
 * completion, refused names and failed stores.
 */
#include "calibengine/calibengine.h"
#include "embedded_documents.h" // the hand IK library's
#include "ikengine/tv_ik.h"
#include "frontend/calib_ik_config.h"
#include "frontend/embedded_documents.h"
#include "frontend/seed_calib.h"
#include "support/npz_writer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

namespace tv_calib {
namespace {

const std::string kRightSeed(calibengine::embedded::seed_toml_right());

// The seed with `from` replaced by `to` (which must occur).
std::string edited(const std::string& from, const std::string& to, std::string text = kRightSeed)
{
    // Only the first match is replaced. A line that occurs in several tables, such as a zero
    // pos_xyz, therefore changes in the first of them unless the pattern includes the table
    // header. The text is taken by value, so edits can be nested and the innermost one runs first.
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Uses EXPECT because the ASSERT macros cannot be used in a function that returns a value. After a
// failed read the caller goes on with whatever calib then holds, and the test is already marked as
// failed.
SeedCalib read_ok(const std::string& text)
{
    SeedCalib calib;
    std::string err;
    EXPECT_TRUE(load_seed_toml_string(text, &calib, &err)) << err;
    return calib;
}

std::string format_ok(const SeedCalib& calib)
{
    std::string text;
    std::string err;
    EXPECT_TRUE(format_hand_calibration_toml(calib, &text, &err)) << err;
    return text;
}

// Expected contents of one seed, in the units their names give. Array rows run thumb to little.
// The thumb's pad distance is here because it differs between the hands (5 and 15 mm); distances
// the two share are written into expect_seed_values.
struct SeedValues {
    const char* hand;
    Eigen::Vector3d rpyDeg;
    Eigen::Vector3d posM;
    double thumbPadAlongMm;
    double coilRpyDeg[5][3];
    double txBiasM[5][3];
    double bonesMm[5][3];
};

const SeedValues kLeft{"left",
                       {9.583, -7.850, -8.178},
                       {0.00407, 0.03102, 0.07000},
                       5.0,
                       {{0, 0, 0}, {25.773, -9.278, -12.116}, {17.573, 5.210, 0.559}, {17.006, 7.236, -0.266}, {0, 0, 0}},
                       {{-0.00185, -0.00119, 0}, {-0.00158, -0.00403, 0}, {-0.00039, -0.00267, 0},
                        {-0.00166, -0.00356, 0}, {-0.00034, 0.00129, 0}},
                       {{39.663, 35.085, 30.510}, {39.622, 26.415, 22.012}, {45.246, 32.678, 25.137},
                        {41.852, 30.227, 23.251}, {34.577, 24.852, 23.611}}};
// The two empty braces set the coil angles and transmitter biases to zero for all five fingers.
const SeedValues kRight{"right",
                        {8.098, 5.700, 6.985},
                        {-0.00103, 0.02715, 0.07000},
                        15.0,
                        {},
                        {},
                        {{44.613, 38.240, 31.866}, {39.622, 26.415, 22.012}, {42.014, 30.344, 23.341},
                         {41.131, 29.706, 22.850}, {33.100, 23.791, 23.688}}};
// Shared by both hands. The four fingers' y values are within 3 mm, so the reader's limit leaves
// them alone, and the thumb's -4 mm is exempt from it.
const double kPalmMcpMm[5][3] = {{25.225, -4.000, 7.521}, {38.136, 2.000, 77.425}, {11.887, 1.500, 82.946},
                                 {-11.887, 1.000, 82.946}, {-33.679, -3.000, 77.031}};

// Compares a calibration with one expected set and is used on the seed as well as on its written
// and reread copy. The label what tells the two apart in a failure message.
void expect_seed_values(const SeedCalib& c, const SeedValues& v, const std::string& what)
{
    EXPECT_EQ(c.hand, v.hand) << what;
    // isApprox is relative to the length of the vectors, so the 1e-9 scales with the angles. Some
    // tolerance is needed because the angles pass through a rotation matrix and back.
    EXPECT_TRUE(R_to_rpy_deg(c.base_R).isApprox(v.rpyDeg, 1e-9)) << what << R_to_rpy_deg(c.base_R).transpose();
    EXPECT_TRUE(c.base_pos_m.isApprox(v.posM, 1e-12)) << what;
    for (int f = 0; f < 5; ++f) {
        EXPECT_EQ(c.coil_along_bone_mm[f], f == 0 ? 16.0 : 13.0) << what;
        EXPECT_EQ(c.coil_dorsal_offset_mm[f], 10.0) << what;
        EXPECT_EQ(c.pad_along_bone_mm[f], f == 0 ? v.thumbPadAlongMm : 5.0) << what;
        EXPECT_EQ(c.pad_palm_offset_mm[f], 7.0) << what;
        EXPECT_EQ(c.coil_offset_pos_m.row(f), Eigen::RowVector3d::Zero()) << what;
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(c.coil_offset_rpy_deg(f, k), v.coilRpyDeg[f][k], 1e-12) << what << f << k;
            EXPECT_NEAR(c.coil_tx_bias_m(f, k), v.txBiasM[f][k], 1e-15) << what << f << k;
            EXPECT_NEAR(c.bone_lengths_mm(f, k), v.bonesMm[f][k], 1e-12) << what << f << k;
            EXPECT_NEAR(c.palm_mcp_m(f, k), kPalmMcpMm[f][k] / 1000.0, 1e-15) << what << f << k;
        }
    }
    EXPECT_TRUE(c.has_palm_mcp) << what;
    EXPECT_EQ(c.orientation_pinch, nullptr) << what;
}

TEST(SeedCalib, EmbeddedSeedsHoldTheirValuesThroughAWriteAndRead)
{
    const std::pair<std::string, const SeedValues*> seeds[] = {
        {std::string(calibengine::embedded::seed_toml_left()), &kLeft}, {kRightSeed, &kRight}};
    for (const auto& [text, values] : seeds) {
        const SeedCalib seed = read_ok(text);
        expect_seed_values(seed, *values, std::string(values->hand) + " seed");
        const std::string written = format_ok(seed);
        // The seed's numbers have no more decimals than the writer prints, so rounding loses
        // nothing and the strict tolerances still hold after the round trip. Writing the reread
        // values must then give the identical text.
        const SeedCalib again = read_ok(written);
        expect_seed_values(again, *values, std::string(values->hand) + " written again");
        EXPECT_EQ(format_ok(again), written);
    }
}

TEST(SeedCalib, EmbeddedBytesAreTheSharedFiles)
{
    // Reads in binary so that line endings are compared as they are. A file that cannot be opened
    // gives an empty string, which then fails the comparison.
    const auto file = [](const char* name) {
        std::ifstream in(std::string(CALIBENGINE_SHARED_DIR) + "/" + name, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    };
    // Both libraries embed their own copy of these three documents, and both are checked against
    // the same files on disk, so an edit to a shared file that reaches only one library shows up
    // here.
    EXPECT_EQ(calibengine::embedded::seed_toml_left(), file("hand_seed_left.toml"));
    EXPECT_EQ(calibengine::embedded::seed_toml_right(), file("hand_seed_right.toml"));
    EXPECT_EQ(calibengine::embedded::axmap_json(), file("axmap.json"));
    EXPECT_EQ(tv_ik::embedded::seed_toml_left(), file("hand_seed_left.toml"));
    EXPECT_EQ(tv_ik::embedded::seed_toml_right(), file("hand_seed_right.toml"));
    EXPECT_EQ(tv_ik::embedded::axmap_json(), file("axmap.json"));
}

// One document and the exact text its reading must produce.
struct DocCase {
    const char* what;
    std::string text;
    std::string error; // empty: reads
};

TEST(SeedCalib, DocumentChecksWithTheirTexts)
{
    const std::string noCoilRing = edited("[coil_geometry.ring]\nalong_bone_mm = 13.0\ndorsal_offset_mm = 10.0\n", "");
    // Removes each table whose header starts with [coil_geometry. together with its lines. The
    // flag changes only at a header line, so the lines below a header share its fate.
    const std::string noCoilGeometry = [] {
        std::string t = kRightSeed;
        std::string out;
        std::istringstream in(t);
        std::string line;
        bool skip = false;
        while (std::getline(in, line)) {
            if (!line.empty() && line[0] == '[') {
                skip = line.rfind("[coil_geometry.", 0) == 0;
            }
            if (!skip) {
                out += line + "\n";
            }
        }
        return out;
    }();
    // The order of checks shows in the texts. A nan or inf is called not finite, while 1e300 is
    // finite and so falls outside the range. -1e200 is called negative before its range is
    // considered. A coil at 13.0 mm on a 12.0 mm tip bone is refused, but 12.96 on 12.97 is
    // accepted. The last cases read without error: a stray note in bone_lengths, an integer in
    // place of a decimal, and a fourth number in rot_rpy, though a note in palm_mcp is refused.
    const DocCase cases[] = {
        {"missing ring coil geometry", noCoilRing, "seed toml missing finger ring"},
        {"no coil geometry at all", noCoilGeometry, "missing [coil_geometry]"},
        {"no base calibration", edited("[base_calibration]", "[base_calibration_x]"), "missing [base_calibration]"},
        {"base pos not an array", edited("pos_xyz = [-0.00103, 0.02715, 0.07000]", "pos_xyz = 1"),
         "base_calibration needs rot_rpy and pos_xyz arrays"},
        {"rot_rpy of two", edited("rot_rpy = [8.098, 5.700, 6.985]", "rot_rpy = [8.098, 5.700]"),
         "base_calibration.rot_rpy: need 3 numbers"},
        {"rot_rpy with a string", edited("rot_rpy = [8.098, 5.700, 6.985]", "rot_rpy = [8.098, 'x', 6.985]"),
         "expected number in base_calibration.rot_rpy"},
        {"string along_bone_mm", edited("along_bone_mm = 16.0", "along_bone_mm = \"16\""),
         "expected number in coil_geometry.thumb.along_bone_mm"},
        {"missing pip_to_dip", edited("pip_to_dip = 30.344\n", ""), "missing bone_lengths.middle.pip_to_dip"},
        {"unknown finger", edited("[bone_lengths.thumb]", "[bone_lengths.thumbs]"), "unknown finger thumbs"},
        {"coil offsets without pos", edited("[coil_offsets.ring]\nrot_rpy = [0.000, 0.000, 0.000]\npos_xyz", "[coil_offsets.ring]\nrot_rpy = [0.000, 0.000, 0.000]\npos_xyzz"),
         "coil_offsets.ring needs rot_rpy and pos_xyz"},
        {"tx bias without pos", edited("[coil_tx_bias.index]\npos_xyz", "[coil_tx_bias.index]\nposxyz"),
         "coil_tx_bias.index needs pos_xyz"},
        {"note string in palm_mcp", edited("[palm_mcp.thumb]", "[palm_mcp]\nnote = \"x\"\n[palm_mcp.thumb]"),
         "palm_mcp.note must be a table"},
        {"polar-only palm_mcp", edited("xyz_mm = [38.136, 2.000, 77.425]\n", ""),
         "palm_mcp.index needs xyz_mm (polar is display-only)"},
        {"non-finite palm_mcp", edited("xyz_mm = [38.136, 2.000, 77.425]", "xyz_mm = [nan, 2.000, 77.425]"),
         "palm_mcp.index: non-finite xyz"},
        {"huge palm_mcp", edited("xyz_mm = [38.136, 2.000, 77.425]", "xyz_mm = [38.136, inf, 77.425]"),
         "palm_mcp.index: non-finite xyz"},
        {"bad orientation pinch", kRightSeed + "[orientation_pinch]\nframe = \"other\"\n",
         "orientation pinch: invalid reference frame"},
        // Numbers no hand has, named by their field.
        {"tip of 23e251", edited("dip_to_tip = 22.850", "dip_to_tip = 23e251"),
         "bone_lengths.ring.dip_to_tip: outside 0.001 .. 200"},
        {"tip of 1e300", edited("dip_to_tip = 22.850", "dip_to_tip = 1e300"),
         "bone_lengths.ring.dip_to_tip: outside 0.001 .. 200"},
        {"tip not a number", edited("dip_to_tip = 22.850", "dip_to_tip = nan"),
         "bone_lengths.ring.dip_to_tip: not a finite number"},
        {"tip infinite", edited("dip_to_tip = 22.850", "dip_to_tip = inf"),
         "bone_lengths.ring.dip_to_tip: not a finite number"},
        {"negative tip", edited("dip_to_tip = 22.850", "dip_to_tip = -23.251"),
         "bone_lengths.ring.dip_to_tip: must not be negative"},
        {"coil far behind the tip", edited("along_bone_mm = 16.0", "along_bone_mm = -1e200"),
         "coil_geometry.thumb.along_bone_mm: must not be negative"},
        {"base far away", edited("pos_xyz = [-0.00103, 0.02715, 0.07000]", "pos_xyz = [1e130, 0.0, 0.07]"),
         "base_calibration.pos_xyz: outside -5 .. 5"},
        {"base angle not a number", edited("rot_rpy = [8.098, 5.700, 6.985]", "rot_rpy = [nan, 5.700, 6.985]"),
         "base_calibration.rot_rpy: not a finite number"},
        {"knuckle far away", edited("xyz_mm = [38.136, 2.000, 77.425]", "xyz_mm = [1e300, 2.000, 77.425]"),
         "palm_mcp.index.xyz_mm: outside -200 .. 200"},
        {"coil offset far away", edited("pos_xyz = [0.000, 0.000, 0.000]", "pos_xyz = [0.000, 1e300, 0.000]"),
         "coil_offsets.thumb.pos_xyz: outside -5 .. 5"},
        {"transmitter bias far away",
         edited("pos_xyz = [0.00000, 0.00000, 0.00000]", "pos_xyz = [0.00000, 0.00000, 1e300]"),
         "coil_tx_bias.thumb.pos_xyz: outside -5 .. 5"},
        {"coil beyond the tip", edited("dip_to_tip = 22.850", "dip_to_tip = 12.0"),
         "coil_geometry.ring.along_bone_mm: beyond bone_lengths.ring.dip_to_tip"},
        {"ring coil just on the bone", edited("dip_to_tip = 22.850", "dip_to_tip = 12.97",
                                              edited("[coil_geometry.ring]\nalong_bone_mm = 13.0",
                                                     "[coil_geometry.ring]\nalong_bone_mm = 12.96")),
         ""},
        {"note string in bone_lengths", edited("[bone_lengths.thumb]", "[bone_lengths]\nnote = \"x\"\n[bone_lengths.thumb]"), ""},
        {"integer along_bone_mm", edited("along_bone_mm = 16.0", "along_bone_mm = 16"), ""},
        {"rot_rpy of four", edited("rot_rpy = [8.098, 5.700, 6.985]", "rot_rpy = [8.098, 5.700, 6.985, 99]"), ""},
    };
    for (const DocCase& c : cases) {
        SeedCalib calib;
        // Both outputs start with marker values. A successful read must clear the old error text,
        // and a failed one must leave the caller's calibration as it was.
        calib.hand = "unchanged";
        std::string err = "stale";
        const bool ok = load_seed_toml_string(c.text, &calib, &err);
        if (c.error.empty()) {
            EXPECT_TRUE(ok) << c.what << ": " << err;
            EXPECT_EQ(err, "") << c.what;
        } else {
            EXPECT_FALSE(ok) << c.what;
            EXPECT_EQ(err, c.error) << c.what;
            EXPECT_EQ(calib.hand, "unchanged") << c.what;
        }
    }
    SeedCalib calib;
    std::string err;
    EXPECT_FALSE(load_seed_toml_string("a = [", &calib, &err));
    // Only the prefix is compared because the rest is the parser's own wording. A file that does
    // not exist is reported with the same prefix.
    EXPECT_EQ(err.rfind("TOML parse error: ", 0), 0u) << err;
    EXPECT_FALSE(load_seed_toml(calibengine::test::temp_path("absent.toml"), &calib, &err));
    EXPECT_EQ(err.rfind("TOML parse error: ", 0), 0u) << err;
    EXPECT_FALSE(load_seed_toml_string(kRightSeed, nullptr, &err));
    EXPECT_EQ(err, "out is null");
}

// A document nested far deeper than toml++'s recursion survives is refused on its line before
// toml++ sees it, by every reader of TOML in the library: seed and configuration, text and file.
TEST(SeedCalib, DeepDocumentsAreRefusedOnTheirLine)
{
    // Each dot in a TOML key opens another level, so this key nests 50000 deep while staying on a
    // single line.
    std::string deepKey = "a";
    for (int level = 1; level < 50000; ++level) {
        deepKey += ".a";
    }
    const std::string path = calibengine::test::temp_path("deep.toml");
    const std::string reason = "line 2 nests deeper than 100 levels";
    // Two ways to write the same depth: a dotted key with a value, and a table header. The hand
    // line comes first, so the reported line must be 2.
    for (const std::string& text : {"hand = \"left\"\n" + deepKey + " = 1\n", "hand = \"left\"\n[" + deepKey + "]\n"}) {
        SCOPED_TRACE(text.substr(0, 20));
        // The unnamed stream closes at the end of this statement, so the text is on disk before
        // the file readers open it. The second round overwrites the first.
        std::ofstream(path, std::ios::binary) << text;
        SeedCalib calib;
        CalibIkConfig config;
        std::string err;
        EXPECT_FALSE(load_seed_toml_string(text, &calib, &err));
        EXPECT_EQ(err, "TOML parse error: " + reason);
        EXPECT_FALSE(load_seed_toml(path, &calib, &err));
        EXPECT_EQ(err, "TOML parse error: " + reason);
        EXPECT_FALSE(load_calib_ik_config_string(text, &config, &err));
        EXPECT_EQ(err, "calib_ik_config parse: " + reason);
        EXPECT_FALSE(load_calib_ik_config(path, &config, &err));
        EXPECT_EQ(err, "calib_ik_config parse: " + reason);
    }
}

// What the calibration library writes, both libraries read again: documents at the edges of
// the ranges and with along-bone distances that rounding would carry beyond the written
// dip_to_tip, through the calibration library's C interface and into the hand IK library's.
TEST(SeedCalib, WrittenDocumentsAtTheEdgesLoadInBothLibraries)
{
    const std::string left(calibengine::embedded::seed_toml_left());
    const std::string ringBones = "mcp_to_pip = 41.852\npip_to_dip = 30.227\ndip_to_tip = 23.251";
    const std::string ringCoil = "[coil_geometry.ring]\nalong_bone_mm = 13.0\ndorsal_offset_mm = 10.0";
    const std::string ringPad = "[pad_geometry.ring]\nalong_bone_mm = 5.00\npalm_offset_mm = 7.0";
    // Builds a left-hand seed with the ring finger's bones, coil and pad replaced. The coil and
    // pad arguments are table bodies without their headers; the header is part of the search
    // pattern because other fingers have the same lines.
    const auto ring = [&](const std::string& bones, const std::string& coil, const std::string& pad) {
        return edited(ringBones, bones,
                      edited(ringCoil, "[coil_geometry.ring]\n" + coil, edited(ringPad, "[pad_geometry.ring]\n" + pad, left)));
    };
    // These inputs are valid but delicate to print. A coil at 12.96 becomes 13.0 with one decimal,
    // past a tip bone of 12.97, and a pad at 12.966 becomes 12.97 with two, past 12.967; plain
    // rounding would give a document the reader refuses. A bone of 0.0014 rounds down to the lower
    // bound 0.001, and 359.9999 and 4.9999 round up onto their upper bounds, which is still
    // allowed.
    const struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"shipped left seed", left},
        {"shipped right seed", kRightSeed},
        {"coil rounding beyond the tip",
         ring("mcp_to_pip = 41.852\npip_to_dip = 30.227\ndip_to_tip = 12.97",
              "along_bone_mm = 12.96\ndorsal_offset_mm = 10.0", "along_bone_mm = 5.00\npalm_offset_mm = 7.0")},
        {"pad rounding beyond the tip",
         ring("mcp_to_pip = 41.852\npip_to_dip = 30.227\ndip_to_tip = 12.967",
              "along_bone_mm = 12.9\ndorsal_offset_mm = 10.0", "along_bone_mm = 12.966\npalm_offset_mm = 7.0")},
        {"longest bones, coil and pad at the tip's end",
         ring("mcp_to_pip = 200\npip_to_dip = 200.0\ndip_to_tip = 200",
              "along_bone_mm = 200\ndorsal_offset_mm = -100", "along_bone_mm = 200\npalm_offset_mm = 100")},
        {"shortest bones",
         ring("mcp_to_pip = 0.001\npip_to_dip = 0.0014\ndip_to_tip = 0.001",
              "along_bone_mm = 0\ndorsal_offset_mm = 100", "along_bone_mm = 0.0\npalm_offset_mm = -100")},
        {"poses at their bounds",
         edited("rot_rpy = [17.006, 7.236, -0.266]\npos_xyz = [0.000, 0.000, 0.000]",
                "rot_rpy = [360, -360, 359.9999]\npos_xyz = [5, -5, 4.9999]",
                edited("pos_xyz = [-0.00166, -0.00356, 0.00000]", "pos_xyz = [-5, 5, -4.999999]",
                       edited("pos_xyz = [0.00407, 0.03102, 0.07000]", "pos_xyz = [5, -5, 4.999999]",
                              edited("xyz_mm = [38.136, 2.000, 77.425]", "xyz_mm = [200, 3, -200]", left))))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Apart from the shipped right seed, the cases are built from the left one, so comparing
        // the text is enough to pick the hand.
        const bool right = c.text == kRightSeed;
        // Takes a document through the C interface without measuring anything: create, adopt the
        // profile as complete, finalize, fetch the result. Finalize comes after the profile is
        // adopted, and the result is fetched last.
        const auto run = [&](const std::string& text) {
            std::unique_ptr<CalibengineHandle, void (*)(CalibengineHandle*)> h(
                calibengine_create_from_text(right ? "right" : "left", text.c_str(), calibengine_embedded_axmap_json(),
                                             ""),
                calibengine_destroy);
            EXPECT_EQ(calibengine_use_completed_profile(h.get()), CALIBENGINE_OK) << calibengine_last_error(h.get());
            EXPECT_EQ(calibengine_finalize(h.get(), nullptr), CALIBENGINE_OK) << calibengine_last_error(h.get());
            const char* result = calibengine_result_toml(h.get());
            // The text is copied into a string while the handle still exists, since the handle is
            // destroyed when this lambda returns. A null result becomes an empty string, which the
            // caller's ASSERT catches.
            return std::string(result != nullptr ? result : "");
        };
        // Tells whether the hand IK library accepts the text; a null handle means it was refused.
        const auto ikBuilds = [&](const std::string& text) {
            TvIkHandle* ik = tv_ik_create_from_toml(text.c_str(), right ? 1 : 0);
            tv_ik_destroy(ik);
            return ik != nullptr;
        };
        ASSERT_TRUE(ikBuilds(c.text)); // the input itself is a hand
        const std::string written = run(c.text);
        ASSERT_FALSE(written.empty());
        EXPECT_TRUE(ikBuilds(written)) << written;
        // Feeding the result back in must not change it, so values adjusted to fit the written
        // decimals do not drift further on each store.
        EXPECT_EQ(run(written), written);
    }
}

TEST(SeedCalib, ReadingRules)
{
    // A missing hand line or one that is not a string falls back to right. A string is trimmed and
    // put in lower case, but its content is not checked, so "both" is kept.
    const struct HandCase {
        std::string line;
        const char* hand;
    } hands[] = {{"", "right"}, {"hand = 5", "right"}, {"hand = \" Left \"", "left"}, {"hand = \"both\"", "both"}};
    for (const HandCase& c : hands) {
        EXPECT_EQ(read_ok(edited("hand = \"right\"", c.line)).hand, c.hand) << c.line;
    }

    // "pinky" sorts after "little", so its values are kept; "Index" names the index finger.
    const SeedCalib both = read_ok(edited("[bone_lengths.pinky]", "[bone_lengths.little]\nmcp_to_pip = 1.0\npip_to_dip = 2.0\ndip_to_tip = 3.0\n\n[bone_lengths.pinky]"));
    EXPECT_EQ(both.bone_lengths_mm(4, 0), 33.100);
    EXPECT_EQ(read_ok(edited("[bone_lengths.index]", "[bone_lengths.Index]")).bone_lengths_mm(1, 0), 39.622);

    // Without pad, offset and bias tables.
    std::string bare;
    {
        std::istringstream in(kRightSeed);
        std::string line;
        bool skip = false;
        while (std::getline(in, line)) {
            if (!line.empty() && line[0] == '[') {
                // Drops the three optional groups of tables. Coil geometry and bone lengths stay,
                // as the reader requires them.
                skip = line.rfind("[pad_geometry.", 0) == 0 || line.rfind("[coil_offsets.", 0) == 0 ||
                       line.rfind("[coil_tx_bias.", 0) == 0;
            }
            bare += skip ? "" : line + "\n";
        }
    }
    const SeedCalib noPads = read_ok(bare);
    // A missing pad takes its distance along the bone from the coil, so the thumb's pad sits at 16
    // mm and the others at 13. The palm offset falls back to 7 mm and the coil angles to zero.
    EXPECT_EQ(noPads.pad_along_bone_mm, noPads.coil_along_bone_mm);
    EXPECT_EQ(noPads.pad_palm_offset_mm, FingerValues::Constant(7.0));
    EXPECT_EQ(noPads.coil_offset_rpy_deg, FingerTriples::Zero());

    // Knuckle heights beyond 3 mm are limited, except the thumb's.
    const SeedCalib high = read_ok(edited("xyz_mm = [38.136, 2.000, 77.425]", "xyz_mm = [38.0, 5.0, 77.0]"));
    EXPECT_EQ(high.palm_mcp_m(1, 1), 0.003);
    EXPECT_EQ(high.palm_mcp_m(0, 1), -0.004);
    // The limit is applied on reading, so the file written afterwards holds 3.000 and the original
    // 5.0 is gone.
    const std::string written = format_ok(high);
    EXPECT_NE(written.find("[palm_mcp.index]\nxyz_mm = [38.000, 3.000, 77.000]\n"), std::string::npos) << written;
    EXPECT_NE(written.find("[palm_mcp.thumb]\nxyz_mm = [25.225, -4.000, 7.521]\n"), std::string::npos);

    // An empty [palm_mcp] gives no knuckles, and none are written.
    std::string noPalm = kRightSeed.substr(0, kRightSeed.find("# Knuckle")) + "[palm_mcp]\n";
    // An empty table has to count as absent, not as five knuckles at the origin.
    const SeedCalib emptyPalm = read_ok(noPalm);
    EXPECT_FALSE(emptyPalm.has_palm_mcp);
    EXPECT_EQ(format_ok(emptyPalm).find("palm_mcp"), std::string::npos);
}

TEST(SeedCalib, WriterFormats)
{
    SeedCalib calib = read_ok(kRightSeed);
    // At a pitch of 90 degrees roll and yaw turn about the same axis and only their difference is
    // determined. The writer then reports roll as 0 and puts the difference, 30 - 10 = 20, into
    // yaw.
    calib.base_R = rpy_deg_to_R(10, 90, 30);
    calib.coil_offset_pos_m(0, 0) = -0.0004; // a length could not be negative and be read again
    // A quote and a line break inside the name must be escaped, or the written line would not be
    // valid TOML. Reading it again gives the same characters.
    calib.hand = "ri\"ght\n";
    const std::string text = format_ok(calib);
    EXPECT_NE(text.find("rot_rpy = [0.000, 90.000, 20.000]  # roll, pitch, yaw (degree)\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("[coil_offsets.thumb]\nrot_rpy = [0.000, 0.000, 0.000]\npos_xyz = [-0.000, 0.000, 0.000]\n"),
              std::string::npos);
    EXPECT_EQ(text.rfind("schema_version = 1\nhand = \"ri\\\"ght\\n\"\n\n[base_calibration]\n", 0), 0u) << text;
    EXPECT_EQ(read_ok(text).hand, "ri\"ght\n");
    // The text ends with a blank line, as each table is followed by one.
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n");

    const SeedCalib plain = read_ok(kRightSeed);
    const std::string seedLike = format_ok(plain);
    EXPECT_EQ(seedLike.rfind("schema_version = 1\nhand = \"right\"\n\n", 0), 0u);
    // The writer's text is the seed without its display keys and comment lines.
    std::string stripped;
    std::istringstream in(kRightSeed);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("#", 0) != 0 && line.rfind("r_mm", 0) != 0 && line.rfind("theta_deg", 0) != 0 &&
            line.rfind("y_mm", 0) != 0) {
            stripped += line + "\n";
        }
    }
    // Comparing the whole text fixes the order of tables, the number of decimals and the trailing
    // comments at once. A change to the writer's format therefore needs the same change in the
    // shared seed.
    EXPECT_EQ(seedLike, stripped);

    std::string err;
    EXPECT_FALSE(format_hand_calibration_toml(plain, nullptr, &err));
    EXPECT_EQ(err, "out_text is null");
}

// The application sets the user's locale; documents keep their decimal points.
TEST(SeedCalib, WriterIgnoresTheProcessLocale)
{
    const SeedCalib calib = read_ok(kRightSeed);
    const std::string inC = format_ok(calib);
    // With a null argument setlocale only reports the current locale. The name is copied because a
    // later call may overwrite the buffer it points to.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    // German uses a decimal comma, which would turn 22.850 into 22,850 in locale-aware printing.
    // When the locale is not available the call changes nothing, so skipping needs no restoring.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
        GTEST_SKIP() << "de_DE.UTF-8 is not installed (scripts/install-deps.sh generates it)";
    }
    std::string inGerman;
    std::string err;
    // The outcomes are kept in variables and checked after the locale is restored. An ASSERT
    // placed here could leave the function early and run later tests in the German locale.
    const bool ok = format_hand_calibration_toml(calib, &inGerman, &err);
    SeedCalib back;
    const bool readBack = load_seed_toml_string(inGerman, &back, &err);
    std::setlocale(LC_ALL, previous.c_str());
    ASSERT_TRUE(ok);
    EXPECT_EQ(inGerman, inC);
    EXPECT_TRUE(readBack) << err;
    EXPECT_EQ(back.bone_lengths_mm, calib.bone_lengths_mm);
}

TEST(SeedCalib, AnglesRoundTrip)
{
    // These stay clear of a pitch of exactly 90 degrees, where the angles stop being unique; -89.9
    // is close to it but must still come back unchanged.
    const Eigen::Vector3d cases[] = {{9.583, -7.850, -8.178}, {-170, 45, 179}, {0, -89.9, 12}};
    for (const Eigen::Vector3d& rpy : cases) {
        EXPECT_TRUE(R_to_rpy_deg(rpy_deg_to_R(rpy[0], rpy[1], rpy[2])).isApprox(rpy, 1e-9)) << rpy.transpose();
    }
    // At a pitch of -90 the sum of roll and yaw is what remains, so 10 and 30 come back as roll 0
    // and yaw 40.
    EXPECT_TRUE(R_to_rpy_deg(rpy_deg_to_R(10, -90, 30)).isApprox(Eigen::Vector3d(0, -90, 40), 1e-9));
}

// Gives a test its own working folder with a subfolder named out, so that relative paths can be
// tried. The working directory belongs to the whole process, so it has to be put back afterwards.
class SeedStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = calibengine::test::temp_path("store");
        ::mkdir(dir_.c_str(), 0700);
        // The old directory must be saved before the change below. The results of mkdir are not
        // looked at; a missing folder shows when chdir fails.
        ASSERT_NE(::getcwd(previous_, sizeof(previous_)), nullptr);
        ASSERT_EQ(::chdir(dir_.c_str()), 0);
        ::mkdir("out", 0700);
    }
    void TearDown() override { ASSERT_EQ(::chdir(previous_), 0); }

    // A file that cannot be opened reads as empty, so comparing with known text also proves that
    // the file exists.
    static std::string contents(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // stat follows links, so a link whose target is missing counts as absent.
    static bool exists(const std::string& path)
    {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0;
    }

    std::string dir_;
    char previous_[4096];
    // Built anew for each test, because the framework creates a fresh fixture object every time.
    const SeedCalib calib_ = read_ok(kRightSeed);
};

TEST_F(SeedStore, PathsAreCompletedAndSeedsRefused)
{
    std::string err;
    // The path has no extension and is relative: .toml is added, and the file lands under the
    // current folder. No temporary file may be left beside it.
    ASSERT_TRUE(write_hand_calibration_toml("out/result", calib_, &err)) << err;
    EXPECT_EQ(contents(dir_ + "/out/result.toml"), format_ok(calib_));
    EXPECT_FALSE(exists(dir_ + "/out/result.toml.tmp"));
    // The extension is matched by case, so .TOML is not recognised and gets .toml added after it.
    ASSERT_TRUE(write_hand_calibration_toml(dir_ + "/out/upper.TOML", calib_, &err)) << err;
    EXPECT_TRUE(exists(dir_ + "/out/upper.TOML.toml"));

    // hand_seed at the start of a folder name is enough for a refusal, as in the second and third
    // path. The message shows the completed path: relative ones are prefixed with the current
    // folder, while the one with a drive letter and backslashes is taken as absolute and just gets
    // its extension.
    const struct Refused {
        std::string path;
        std::string completed;
    } refused[] = {
        {"out/hand_seed_left", dir_ + "/out/hand_seed_left.toml"},
        {"hand_seed_dir/x.toml", dir_ + "/hand_seed_dir/x.toml"},
        {"C:\\cal\\hand_seed_x\\a", "C:\\cal\\hand_seed_x\\a.toml"},
    };
    for (const Refused& r : refused) {
        EXPECT_FALSE(write_hand_calibration_toml(r.path, calib_, &err)) << r.path;
        EXPECT_EQ(err, "refusing to overwrite frozen seed " + r.completed + "; write out/*_staged.toml instead");
    }
}

// A link planted at the temporary name is replaced, never written through.
TEST_F(SeedStore, PlantedLinkAtTheTemporaryNameIsNotFollowed)
{
    const std::string target = dir_ + "/out/linked.toml";
    const std::string victim = dir_ + "/victim.txt";
    std::ofstream(victim) << "not yours";
    // The link sits exactly where the writer puts its temporary file. Opening that name in the
    // ordinary way would write the calibration into victim.txt.
    ASSERT_EQ(::symlink(victim.c_str(), (target + ".tmp").c_str()), 0);
    std::string err;
    ASSERT_TRUE(write_hand_calibration_toml(target, calib_, &err)) << err;
    EXPECT_EQ(contents(victim), "not yours");
    struct stat info {};
    // lstat looks at the entry itself. With stat, a link renamed into place would pass as the
    // regular file it points to.
    ASSERT_EQ(::lstat(target.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_NE(contents(target).find("schema_version"), std::string::npos);
}

// A result the readers would refuse is not written, and the text names its field.
TEST_F(SeedStore, ResultsNoReaderWouldTakeAreNotWritten)
{
    const std::string target = dir_ + "/out/kept.toml";
    std::ofstream(target) << "old";
    // Each case spoils one field of a good calibration in memory, where lengths may be in metres
    // although the message speaks of millimetres: a knuckle at 1.0 m is 1000 mm, outside 200. A
    // bone of 0.0004 mm would be printed as 0.000, below the smallest length the reader takes.
    const struct Case {
        const char* what;
        std::function<void(SeedCalib&)> spoil;
        std::string error;
    } cases[] = {
        {"bone of 23e251", [](SeedCalib& c) { c.bone_lengths_mm(3, 2) = 23e251; },
         "bone_lengths.ring.dip_to_tip: outside 0.001 .. 200"},
        {"bone below what three decimals hold", [](SeedCalib& c) { c.bone_lengths_mm(1, 0) = 0.0004; },
         "bone_lengths.index.mcp_to_pip: outside 0.001 .. 200"},
        {"negative coil", [](SeedCalib& c) { c.coil_along_bone_mm[0] = -1e200; },
         "coil_geometry.thumb.along_bone_mm: must not be negative"},
        {"base rotation not a number", [](SeedCalib& c) { c.base_R(0, 0) = std::nan(""); },
         "base_calibration.rot_rpy: not a finite number"},
        {"base far away", [](SeedCalib& c) { c.base_pos_m[0] = 1e130; }, "base_calibration.pos_xyz: outside -5 .. 5"},
        {"knuckle a metre away", [](SeedCalib& c) { c.palm_mcp_m(2, 2) = 1.0; },
         "palm_mcp.middle.xyz_mm: outside -200 .. 200"},
        {"pad beyond the tip", [](SeedCalib& c) { c.pad_along_bone_mm[4] = c.bone_lengths_mm(4, 2) + 0.01; },
         "pad_geometry.little.along_bone_mm: beyond bone_lengths.little.dip_to_tip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Works on a copy, so a spoiled field does not carry over into the next case.
        SeedCalib spoiled = calib_;
        c.spoil(spoiled);
        std::string err;
        EXPECT_FALSE(write_hand_calibration_toml(target, spoiled, &err));
        EXPECT_EQ(err, c.error);
        // A refusal must not cost the user the previous result, and no temporary may stay behind.
        EXPECT_EQ(contents(target), "old");
        EXPECT_FALSE(exists(target + ".tmp"));
    }
}

TEST_F(SeedStore, AFailedStoreLeavesTheOldFileAndNoTemporary)
{
    const std::string target = dir_ + "/out/kept.toml";
    std::ofstream(target) << "old";
    std::string err;

    // The temporary cannot be created.
    ::mkdir((target + ".tmp").c_str(), 0700);
    // A folder already holds the temporary's name, so the file cannot be opened. The store stops
    // there and does not touch the target.
    EXPECT_FALSE(write_hand_calibration_toml(target, calib_, &err));
    EXPECT_EQ(err, "open failed for temp " + target + ".tmp");
    EXPECT_EQ(contents(target), "old");
    ::rmdir((target + ".tmp").c_str());

    // The rename cannot replace a folder.
    const std::string folder = dir_ + "/out/folder.toml";
    ::mkdir(folder.c_str(), 0700);
    // Here the temporary is written and the last step fails, because a file cannot be renamed over
    // a folder. The writer then has to remove its own temporary.
    EXPECT_FALSE(write_hand_calibration_toml(folder, calib_, &err));
    EXPECT_EQ(err, "rename failed to " + folder);
    EXPECT_FALSE(exists(folder + ".tmp"));

    // A folder this process may not write to (permissions do not bind root).
    if (::geteuid() != 0) {
        ::chmod((dir_ + "/out").c_str(), 0500);
        // Mode 0500 lets the folder be listed and entered but takes no new entries. The existing
        // target could still be written directly, so this failure also shows that the store goes
        // through a temporary. The mode is restored before the checks on the files, which leaves
        // the folder usable.
        EXPECT_FALSE(write_hand_calibration_toml(target, calib_, &err));
        EXPECT_EQ(err, "open failed for temp " + target + ".tmp");
        ::chmod((dir_ + "/out").c_str(), 0700);
        EXPECT_EQ(contents(target), "old");
        EXPECT_FALSE(exists(target + ".tmp"));
    }
}

} // namespace
} // namespace tv_calib
