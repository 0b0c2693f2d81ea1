/*
 * Checks how calibration TOML text becomes a Calibengine record, and which message comes out when
 * it is refused. Most tests take a CalibrationDocument, apply edits to named tables and pass the
 * text to the reader, while the seed tests read the embedded documents as they are. Accepted
 * documents are checked for unit conversion, finger name folding, defaults and limits. Rejected
 * ones go through error_of, which turns the exception into a string to compare. File loading and
 * the C interface are covered with temporary files.
 */
#include "calibengine.h"
#include "embedded_documents.h"
#include "ikengine/tv_ik.h"
#include "support/calibration_document.h"
#include "temp_folder/temp_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

using tv_ik::load_calibengine_from_string;
using tv_ik_test::CalibrationDocument;
using tv_ik_test::Edit;
using tv_ik_test::kDrop;

// Builds one pose of five wxyz quaternions, 20 numbers in all. Only the second quaternion can be
// replaced, and tail goes in before the closing bracket, so a tail of ", 0" makes 21 numbers.
std::string pose(const std::string& secondQuat = "1, 0, 0, 0", const std::string& tail = "")
{
    return "[1, 0, 0, 0, " + secondQuat + ", 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0" + tail + "]";
}

// onePose goes into the positives only; negatives are always identity poses. A bad quaternion in a
// test is therefore met among the positives. ready is raw TOML text, which lets a case pass
// something other than a boolean.
std::string pinch(const std::string& ready, int positives, int negatives, const std::string& onePose = pose())
{
    std::string text = "frame = \"axis_mapped_coil_wxyz\"\nready = " + ready + "\npositive = [";
    for (int i = 0; i < positives; ++i) {
        text += (i ? ", " : "") + onePose;
    }
    text += "]\nnegative = [";
    for (int i = 0; i < negatives; ++i) {
        text += (i ? ", " : "") + pose();
    }
    return text + "]";
}

// Catches runtime_error alone, so another exception type escapes and fails the test. A document
// that is accepted gives "(no error)", which shows up as a mismatch instead of passing silently.
std::string error_of(const std::string& text)
{
    try {
        load_calibengine_from_string(text);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

tv_ik::Calibengine read(const std::vector<Edit>& edits)
{
    return load_calibengine_from_string(CalibrationDocument().apply(edits).text());
}

// Pins the full text of the reader's messages, including the order of its checks. A length is
// tested for being finite, then for its sign, then for its range: a bone of -40 reports "must be
// >= 0", while 0 passes that test and fails the 0.001 .. 200 range. Messages name fingers in their
// folded form, so an error under [bone_lengths.pinky] is reported for bone_lengths.little.
TEST(CalibengineReader, ErrorTexts)
{
    struct Case {
        const char* name;
        // Pairs of a table header and its new body. An empty header addresses the top-level keys,
        // and kDrop removes the table.
        std::vector<Edit> edits;
        // Two cases depend on how the reader works. In the palm case with bad entries at 0 and 2,
        // index 2 is reported because the numbers are read from last to first. Components of 1e200
        // are finite, but their squares overflow, so that pose fails on its norm and not as a
        // nonfinite quaternion.
        std::string message;
    } const kCases[] = {
        {"hand not a string", {{"", "hand = 5"}}, "hand calibration hand= must be a string"},
        {"hand with a blank", {{"", "hand = \" left\""}}, "hand calibration hand= must be left|right"},
        {"no base table", {{"[base_calibration]", kDrop}}, "hand calibration missing [base_calibration]"},
        {"base not a table", {{"", "base_calibration = 3"}, {"[base_calibration]", kDrop}},
         "hand calibration missing [base_calibration]"},
        {"base without pos", {{"[base_calibration]", "rot_rpy = [0, 0, 0]"}},
         "hand calibration missing rot_rpy/pos_xyz in base_calibration"},
        {"base rot of two", {{"[base_calibration]", "rot_rpy = [0, 0]\npos_xyz = [0, 0, 0]"}},
         "hand calibration bad rot_rpy/pos_xyz in base_calibration"},
        {"base rot not a number", {{"[base_calibration]", "rot_rpy = [\"a\", 0, 0]\npos_xyz = [0, 0, 0]"}},
         "expected number in SE3 table"},
        {"trim not a number", {{"[base_calibration]", "rot_rpy = [0, 0, 0]\npos_xyz = [0, 0, 0]\nheading_trim_deg = \"x\""}},
         "expected number in SE3 table"},
        {"bone key missing", {{"[bone_lengths.index]", "mcp_to_pip = 40.0\ndip_to_tip = 24.0"}},
         "hand calibration missing bone_lengths.index.pip_to_dip"},
        {"bone not a number", {{"[bone_lengths.pinky]", "mcp_to_pip = \"40\"\npip_to_dip = 30.0\ndip_to_tip = 24.0"}},
         "hand calibration bad number bone_lengths.little.mcp_to_pip"},
        {"unknown finger table", {{"[bone_lengths.pinkie]", "mcp_to_pip = 1"}},
         "Unknown finger name in calibration: pinkie"},
        {"coil offset without pos", {{"[coil_offsets.ring]", "rot_rpy = [0, 0, 0]"}},
         "hand calibration missing rot_rpy/pos_xyz in coil_offsets.ring"},
        {"coil offset rot not an array", {{"[coil_offsets.ring]", "rot_rpy = 3\npos_xyz = [0, 0, 0]"}},
         "hand calibration bad rot_rpy/pos_xyz in coil_offsets.ring"},
        {"bias without pos", {{"[coil_tx_bias.index]", "note = 1"}}, "coil_tx_bias.index needs pos_xyz array"},
        {"bias of two", {{"[coil_tx_bias.index]", "pos_xyz = [0, 0]"}}, "coil_tx_bias.index pos_xyz needs 3 numbers"},
        {"bias not a number", {{"[coil_tx_bias.index]", "pos_xyz = [0, \"a\", 0]"}}, "coil_tx_bias pos_xyz expected number"},
        {"coil geometry string", {{"[coil_geometry.thumb]", "along_bone_mm = \"16\"\ndorsal_offset_mm = 10.0"}},
         "hand calibration bad number coil_geometry.thumb.along_bone_mm"},
        {"ring pad missing", {{"[pad_geometry.ring]", kDrop}}, "hand calibration missing [pad_geometry.ring]"},
        {"thumb bones missing", {{"[bone_lengths.thumb]", kDrop}}, "hand calibration missing [bone_lengths.thumb]"},
        {"little coil offset missing", {{"[coil_offsets.pinky]", kDrop}}, "hand calibration missing [coil_offsets.little]"},
        {"no pad table",
         {{"[pad_geometry.thumb]", kDrop}, {"[pad_geometry.index]", kDrop}, {"[pad_geometry.middle]", kDrop},
          {"[pad_geometry.ring]", kDrop}, {"[pad_geometry.pinky]", kDrop}},
         "hand calibration missing [pad_geometry]"},
        {"palm entry not a table", {{"[palm_mcp]", "note = \"x\""}}, "palm_mcp.note must be a table"},
        {"palm polar only", {{"[palm_mcp.Index]", "r_mm = 86.3\ntheta_deg = 26.2\ny_mm = 2.0"}},
         "palm_mcp.index needs xyz_mm (polar is display-only)"},
        {"palm xyz of two", {{"[palm_mcp.index]", "xyz_mm = [1, 2]"}}, "palm_mcp.index bad xyz_mm"},
        {"palm xyz read last first", {{"[palm_mcp.index]", "xyz_mm = [\"a\", 2, \"c\"]"}},
         "expected number in palm_mcp.index.xyz_mm[2]"},
        {"palm xyz nan", {{"[palm_mcp.index]", "xyz_mm = [nan, 0, 0]"}}, "palm_mcp.index: non-finite xyz"},
        {"pinch frame", {{"[orientation_pinch]", "frame = \"coil\"\nready = false"}},
         "orientation_pinch: expected axis_mapped_coil_wxyz frame"},
        {"pinch not a table", {{"", "hand = \"right\"\norientation_pinch = 1"}},
         "orientation_pinch: expected axis_mapped_coil_wxyz frame"},
        {"pinch ready integer", {{"[orientation_pinch]", "frame = \"axis_mapped_coil_wxyz\"\nready = 1"}},
         "orientation_pinch: ready must be boolean"},
        {"three positives", {{"[orientation_pinch]", pinch("true", 3, 1)}},
         "orientation_pinch: require 4 positives and 1..128 negatives"},
        {"no negative", {{"[orientation_pinch]", pinch("true", 4, 0)}},
         "orientation_pinch: require 4 positives and 1..128 negatives"},
        {"129 negatives", {{"[orientation_pinch]", pinch("true", 4, 129)}},
         "orientation_pinch: require 4 positives and 1..128 negatives"},
        {"pose of 21", {{"[orientation_pinch]", pinch("true", 4, 1, pose("1, 0, 0, 0", ", 0"))}},
         "orientation_pinch: each pose needs 20 wxyz numbers"},
        {"zero quaternion", {{"[orientation_pinch]", pinch("true", 4, 1, pose("0, 0, 0, 0"))}},
         "orientation_pinch: invalid quaternion norm"},
        {"quaternion text", {{"[orientation_pinch]", pinch("true", 4, 1, pose("1, \"a\", 0, 0"))}},
         "expected number in orientation_pinch"},
        {"quaternion infinite", {{"[orientation_pinch]", pinch("true", 4, 1, pose("1, inf, 0, 0"))}},
         "orientation_pinch: nonfinite quaternion"},
        {"quaternion norm overflows", {{"[orientation_pinch]", pinch("true", 4, 1, pose("1e200, 1e200, 0, 0"))}},
         "orientation_pinch: invalid quaternion norm"},
        // Lengths and poses that would carry NaN, infinity or a negative distance into the model.
        {"nan bone", {{"[bone_lengths.middle]", "mcp_to_pip = 40.0\npip_to_dip = 30.0\ndip_to_tip = nan"}},
         "hand calibration bad length bone_lengths.middle.dip_to_tip: must be finite"},
        {"infinite coil offset", {{"[coil_geometry.index]", "along_bone_mm = 13.0\ndorsal_offset_mm = inf"}},
         "hand calibration bad length coil_geometry.index.dorsal_offset_mm: must be finite"},
        {"negative pad position", {{"[pad_geometry.ring]", "along_bone_mm = -5.0\npalm_offset_mm = 1"}},
         "hand calibration bad length pad_geometry.ring.along_bone_mm: must be >= 0"},
        {"negative bone", {{"[bone_lengths.thumb]", "mcp_to_pip = -40.0\npip_to_dip = 30.0\ndip_to_tip = 24.0"}},
         "hand calibration bad length bone_lengths.thumb.mcp_to_pip: must be >= 0"},
        {"nan base position", {{"[base_calibration]", "rot_rpy = [0, 0, 0]\npos_xyz = [nan, 0, 0]"}},
         "hand calibration non-finite number in base_calibration.pos_xyz"},
        {"infinite coil rotation", {{"[coil_offsets.index]", "rot_rpy = [0, -inf, 0]\npos_xyz = [0, 0, 0]"}},
         "hand calibration non-finite number in coil_offsets.index.rot_rpy"},
        {"nan bias", {{"[coil_tx_bias.index]", "pos_xyz = [0, nan, 0]"}},
         "hand calibration non-finite number in coil_tx_bias.index.pos_xyz"},
        // Finite numbers that no hand has.
        {"huge bone", {{"[bone_lengths.middle]", "mcp_to_pip = 40.0\npip_to_dip = 30.0\ndip_to_tip = 1e300"}},
         "hand calibration out of range bone_lengths.middle.dip_to_tip: must lie within 0.001 .. 200"},
        {"bone of 23e251", {{"[bone_lengths.ring]", "mcp_to_pip = 40.0\npip_to_dip = 30.0\ndip_to_tip = 23e251"}},
         "hand calibration out of range bone_lengths.ring.dip_to_tip: must lie within 0.001 .. 200"},
        {"zero bone", {{"[bone_lengths.ring]", "mcp_to_pip = 0\npip_to_dip = 30.0\ndip_to_tip = 24.0"}},
         "hand calibration out of range bone_lengths.ring.mcp_to_pip: must lie within 0.001 .. 200"},
        {"huge coil offset sideways", {{"[coil_geometry.index]", "along_bone_mm = 13.0\ndorsal_offset_mm = -1e200"}},
         "hand calibration out of range coil_geometry.index.dorsal_offset_mm: must lie within -100 .. 100"},
        {"huge knuckle", {{"[palm_mcp.index]", "xyz_mm = [1e300, 2.0, 77.4]"}},
         "hand calibration out of range palm_mcp.index.xyz_mm: must lie within -200 .. 200"},
        {"huge base position", {{"[base_calibration]", "rot_rpy = [0, 0, 0]\npos_xyz = [1e300, 0, 0]"}},
         "hand calibration out of range base_calibration.pos_xyz: must lie within -5 .. 5"},
        {"base position of 1e130", {{"[base_calibration]", "rot_rpy = [0, 0, 0]\npos_xyz = [1e130, 0.0, 0.07]"}},
         "hand calibration out of range base_calibration.pos_xyz: must lie within -5 .. 5"},
        {"huge base angle", {{"[base_calibration]", "rot_rpy = [0, 1e300, 0]\npos_xyz = [0, 0, 0]"}},
         "hand calibration out of range base_calibration.rot_rpy: must lie within -360 .. 360"},
        {"huge coil offset position", {{"[coil_offsets.ring]", "rot_rpy = [0, 0, 0]\npos_xyz = [0, 0, 1e300]"}},
         "hand calibration out of range coil_offsets.ring.pos_xyz: must lie within -5 .. 5"},
        {"huge bias", {{"[coil_tx_bias.index]", "pos_xyz = [0, 1e300, 0]"}},
         "hand calibration out of range coil_tx_bias.index.pos_xyz: must lie within -5 .. 5"},
    };
    // Every case starts from a fresh document, so edits do not carry over. The trace names the
    // case, since all of them fail on the same line.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_of(CalibrationDocument().apply(c.edits).text()), c.message);
    }
    // rfind with position 0 tests for a prefix. Only the prefix is pinned because the rest of the
    // message describes the syntax error itself.
    EXPECT_EQ(error_of("hand = ").rfind("hand calibration TOML parse error: ", 0), 0u);
}

// An absent path and a directory must both fail with the prefix used for malformed text, so a
// caller has one kind of failure to handle.
TEST(CalibengineReader, MissingFileOrDirectoryIsAParseError)
{
    for (const std::string path : {"/nonexistent/hand.toml", "/tmp"}) {
        try {
            tv_ik::load_calibengine(path);
            // Reached only when the load did not throw, which is itself the failure.
            ADD_FAILURE() << path;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind("hand calibration TOML parse error: ", 0), 0u) << e.what();
        }
    }
}

// A document nested far deeper than toml++'s recursion survives is refused on its line before
// toml++ sees it: as text, as a file, and through the C interface.
TEST(CalibengineReader, DeepDocumentsAreRefusedOnTheirLine)
{
    // Ends up as 50000 parts joined by dots, far past the 100 levels named in the refusal.
    std::string deepKey = "a";
    for (int level = 1; level < 50000; ++level) {
        deepKey += ".a";
    }
    const tav::test::TempFolder folder("calibengine_deep");
    const std::string path = folder.path() + "/deep.toml";
    const std::string refusal = "hand calibration TOML parse error: line 2 nests deeper than 100 levels";
    for (const std::string& text : {"hand = \"left\"\n" + deepKey + " = 1\n", "hand = \"left\"\n[" + deepKey + "]\n"}) {
        // The full text is about 100 kB. Twenty characters reach just past the 14 of the first
        // line, enough to tell the dotted key from the bracketed header.
        SCOPED_TRACE(text.substr(0, 20));
        EXPECT_EQ(error_of(text), refusal);
        // The temporary stream is destroyed at the end of the statement, so the file is flushed
        // and closed before it is read back.
        std::ofstream(path, std::ios::binary) << text;
        try {
            tv_ik::load_calibengine(path);
            ADD_FAILURE() << "read";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), refusal);
        }
        // The C interface reports the refusal as a null handle instead of letting the exception
        // out. The hand argument 0 agrees with the document's left hand.
        EXPECT_EQ(tv_ik_create_from_toml(text.c_str(), 0), nullptr);
        EXPECT_EQ(tv_ik_create(path.c_str(), 0), nullptr);
    }
}

TEST(CalibengineReader, HandAndFingerNames)
{
    // Case is folded, but blanks are not trimmed here: the error table refuses " left". Finger
    // table names, by contrast, accept surrounding blanks.
    EXPECT_EQ(read({{"", "hand = \"Left\""}}).hand, "left");
    EXPECT_EQ(read({{"", "hand = \"RIGHT\""}}).hand, "right");
    // A document without a hand key is accepted, and the field stays empty rather than taking a
    // default side.
    EXPECT_EQ(read({{"", "schema_version = 1"}}).hand, std::nullopt);

    // Several spellings can name the same finger. Tables are taken in sorted key order and the
    // last one wins, so the spelling decides which values survive.
    const tv_ik::Calibengine rec = read({
        {"[bone_lengths.thumb]", kDrop},
        {"[bone_lengths.\" Thumb\t\"]", "mcp_to_pip = 41\npip_to_dip = 31\ndip_to_tip = 21"},
        {"[bone_lengths.little]", "mcp_to_pip = 1\npip_to_dip = 1\ndip_to_tip = 1"},
        {"[coil_geometry.THUMB]", "along_bone_mm = 12\ndorsal_offset_mm = 9"},
        {"[pad_geometry.index]", "along_bone_mm = 6\npalm_offset_mm = -2"}, // offsets keep their sign
        {"[bone_lengths]", "pinkie = 3"}, // not a table: skipped, whatever its key
    });
    // The quoted key with blanks and a capital folds to thumb, and 41, 31 and 21 mm are stored as
    // metres.
    EXPECT_TRUE(rec.bone_lengths.at("thumb").isApprox(Eigen::Vector3d(0.041, 0.031, 0.021)));
    // "little" sorts before "pinky", so the 1 mm bones from the edit are overwritten by the
    // document's own pinky table.
    EXPECT_TRUE(rec.bone_lengths.at("little").isApprox(Eigen::Vector3d(0.040, 0.030, 0.024))); // "pinky" sorts last
    EXPECT_TRUE(rec.coil_geometry.at("thumb").isApprox(Eigen::Vector2d(0.013, 0.010))); // "thumb" sorts after "THUMB"
    EXPECT_TRUE(rec.pad_geometry.at("index").isApprox(Eigen::Vector2d(0.006, -0.002)));
    // Aliases merge into one entry per finger, and the stray pinkie = 3 adds none.
    EXPECT_EQ(rec.bone_lengths.size(), 5u);
    EXPECT_EQ(rec.coil_geometry.count("pinky"), 0u);
    EXPECT_FALSE(rec.orientation_pinch.ready);
    // Optional sections that are absent leave neutral values: no pinch references, zero biases and
    // no knuckle overrides.
    EXPECT_TRUE(rec.coil_tx_bias.isZero(0));
    EXPECT_TRUE(rec.palm_mcp.empty());
}

// Values beyond 15 degrees either way are cut to the limit. NaN and infinities become 0 instead of
// an error or the nearest limit, so -inf gives 0 and not -15. This differs from the base position
// and angles, where a non-finite number is refused.
TEST(CalibengineReader, HeadingTrimIsClampedAndTurnsTheBaseAboutY)
{
    struct Case {
        // Raw TOML text, so that integers, floats, nan and -inf can all be tried; null leaves the
        // key out.
        const char* trim;
        double expectedDeg;
    } const kCases[] = {{"20", 15}, {"-40.0", -15}, {"7", 7}, {"nan", 0}, {"-inf", 0}, {nullptr, 0}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.trim ? c.trim : "absent");
        // The fourth angle is ignored, so longer arrays are accepted while shorter ones are
        // refused. With the first three angles at zero, the base rotation consists of the trim
        // alone.
        std::string base = "rot_rpy = [0, 0, 0, 99]\npos_xyz = [0.01, 0.02, 0.03]";
        if (c.trim) {
            base += std::string("\nheading_trim_deg = ") + c.trim;
        }
        const tv_ik::Calibengine rec = read({{"[base_calibration]", base}});
        EXPECT_DOUBLE_EQ(rec.heading_trim_deg, c.expectedDeg);
        const Eigen::Matrix3d ry =
            Eigen::AngleAxisd(c.expectedDeg * M_PI / 180, Eigen::Vector3d::UnitY()).toRotationMatrix();
        EXPECT_TRUE(rec.base_pose.rotation.isApprox(ry, 1e-15));
        EXPECT_TRUE(rec.base_pose.translation.isApprox(Eigen::Vector3d(0.01, 0.02, 0.03)));
        // The trim must not leak into the stored angles. apply_heading_trim rebuilds the rotation
        // from them, and a trim already mixed in would be counted twice.
        EXPECT_TRUE(rec.rot_rpy_deg.isZero(0));
    }
}

// An r_mm beside xyz_mm does no harm; the error table shows that polar values without xyz_mm are
// refused.
TEST(CalibengineReader, PalmKnucklesAndBiases)
{
    const tv_ik::Calibengine rec = read({
        {"[palm_mcp.index]", "r_mm = 1\nxyz_mm = [38.136, 5.0, 77.425]"},
        {"[palm_mcp.thumb]", "xyz_mm = [38.136, 5.0, 77.425]"},
        {"[palm_mcp.pinky]", "xyz_mm = [-33.679, -4, 77.031]"},
        {"[coil_tx_bias.index]", "pos_xyz = [0.001, -0.002, 3]"},
    });
    // The index knuckle's y of 5 mm comes back as 3 mm, and the little finger's -4 mm below as -3
    // mm. The thumb is given the same 5 mm and keeps it, so the limit does not apply there.
    EXPECT_TRUE(rec.palm_mcp.at("index").isApprox(Eigen::Vector3d(0.038136, 0.003, 0.077425)));
    EXPECT_TRUE(rec.palm_mcp.at("thumb").isApprox(Eigen::Vector3d(0.038136, 0.005, 0.077425)));
    EXPECT_TRUE(rec.palm_mcp.at("little").isApprox(Eigen::Vector3d(-0.033679, -0.003, 0.077031)));
    // Biases are already in metres and are not scaled, unlike the palm positions. The value 3 lies
    // inside the -5 .. 5 range, and row 1 is the index finger.
    EXPECT_TRUE(rec.coil_tx_bias.row(1).isApprox(Eigen::RowVector3d(0.001, -0.002, 3)));
    EXPECT_TRUE(rec.coil_tx_bias.row(0).isZero(0));
}

TEST(CalibengineReader, OrientationPinchReferences)
{
    // With ready = false the counts are not enforced: one positive and no negative is accepted,
    // although the same numbers would be refused with ready = true.
    EXPECT_FALSE(read({{"[orientation_pinch]", pinch("false", 1, 0)}}).orientation_pinch.ready);

    // 128 negatives is the largest count accepted; the error table tries 129. The positives carry
    // a second quaternion of norm 2, to show that poses are normalised rather than refused.
    const tv_ik::Calibengine rec = read({{"[orientation_pinch]", pinch("true", 4, 128, pose("2, 0, 0, 0"))}});
    const tv_ik::OrientationPinchReferences& refs = rec.orientation_pinch;
    ASSERT_TRUE(refs.ready);
    EXPECT_EQ(refs.negative.size(), 128u);
    // A pose is stored as a flat row of 20 numbers, so index 4 is the w of the second quaternion,
    // in the last positive.
    EXPECT_DOUBLE_EQ(refs.positive[3][4], 1.0); // (2, 0, 0, 0) normalised
    // Index 16 is the w of the fifth quaternion, in the last negative, so this reaches the far end
    // of the stored data.
    EXPECT_DOUBLE_EQ(refs.negative[127][16], 1.0);
}

// Pins values of the two embedded seeds, which the C interface also hands out as starting
// documents. A deliberate change to a seed has to be repeated here.
TEST(CalibengineReader, SeedDocuments)
{
    const tv_ik::Calibengine left = load_calibengine_from_string(std::string(tv_ik::embedded::seed_toml_left()));
    const tv_ik::Calibengine right = load_calibengine_from_string(std::string(tv_ik::embedded::seed_toml_right()));
    EXPECT_EQ(left.hand, "left");
    EXPECT_EQ(right.hand, "right");

    EXPECT_TRUE(left.rot_rpy_deg.isApprox(Eigen::Vector3d(9.583, -7.850, -8.178)));
    EXPECT_TRUE(right.base_pose.translation.isApprox(Eigen::Vector3d(-0.00103, 0.02715, 0.07)));
    EXPECT_TRUE(left.bone_lengths.at("little").isApprox(Eigen::Vector3d(0.034577, 0.024852, 0.023611)));
    EXPECT_TRUE(right.bone_lengths.at("thumb").isApprox(Eigen::Vector3d(0.044613, 0.038240, 0.031866)));
    EXPECT_TRUE(left.coil_geometry.at("thumb").isApprox(Eigen::Vector2d(0.016, 0.010)));
    EXPECT_TRUE(left.pad_geometry.at("thumb").isApprox(Eigen::Vector2d(0.005, 0.007)));
    // The thumb pad sits 15 mm from the tip in the right seed and 5 mm in the left, so one hand's
    // numbers cannot stand for the other's.
    EXPECT_TRUE(right.pad_geometry.at("thumb").isApprox(Eigen::Vector2d(0.015, 0.007)));
    EXPECT_TRUE(left.coil_tx_bias.row(1).isApprox(Eigen::RowVector3d(-0.00158, -0.00403, 0)));
    EXPECT_TRUE(right.coil_tx_bias.isZero(0));
    // The document stores degrees and kin::rotationFromRpy takes radians, hence the conversion.
    // Agreement to 1e-14 would also expose a different axis order.
    const Eigen::Matrix3d indexOffset =
        kin::rotationFromRpy(25.773 * M_PI / 180, -9.278 * M_PI / 180, -12.116 * M_PI / 180);
    EXPECT_TRUE(left.coil_offsets[1].rotation.isApprox(indexOffset, 1e-14));
    // The right seed has no index coil rotation, and a tolerance of 0 requires an exact identity.
    EXPECT_TRUE(right.coil_offsets[1].rotation.isIdentity(0));
    // Both seeds share the same knuckle positions, even though their bone lengths and offsets are
    // separate.
    for (const tv_ik::Calibengine* rec : {&left, &right}) {
        EXPECT_TRUE(rec->palm_mcp.at("index").isApprox(Eigen::Vector3d(0.038136, 0.002, 0.077425)));
        EXPECT_TRUE(rec->palm_mcp.at("thumb").isApprox(Eigen::Vector3d(0.025225, -0.004, 0.007521)));
        EXPECT_FALSE(rec->orientation_pinch.ready);
        EXPECT_EQ(rec->heading_trim_deg, 0.0);
    }
}

// The file route must lead to the same reader as the string route; checking the hand is enough to
// show that the document arrived.
TEST(CalibengineReader, ReadsFiles)
{
    const tav::test::TempFolder folder("calibengine_reader");
    const std::string path = folder.path() + "/seed.toml";
    std::ofstream(path, std::ios::binary) << tv_ik::embedded::seed_toml_right();
    EXPECT_EQ(tv_ik::load_calibengine(path).hand, "right");
}

} // namespace
