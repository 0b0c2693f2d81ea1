/*
 * Checks how a calibration document reshapes the hand model built from the URDF. The helpers parse
 * a URDF string, apply the calibration to that model in place, and look up the resulting joint and
 * frame placements or the error text. The cases use either the left seed or a small document with
 * round bone lengths, edited as needed. The last test leaves the model out and works on the base
 * pose, where a heading trim must replace the previous one. Documents give lengths in millimetres,
 * placements are in metres.
 */
#include "embedded_documents.h"
#include "kinematics/urdf_builder.h"
#include "static_calibration.h"
#include "support/calibration_document.h"
#include "support/urdf_edits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace {

using tv_ik_test::hand_urdf;
using tv_ik_test::replaced;

// Parses the seed anew on each call, so a test can modify its copy and still compare against an
// untouched one.
tv_ik::Calibengine left_seed()
{
    return tv_ik::load_calibengine_from_string(std::string(tv_ik::embedded::seed_toml_left()));
}

kin::Model calibrated(const std::string& urdf, const tv_ik::Calibengine& calib)
{
    kin::Model model = kin::buildModelFromUrdfString(urdf);
    tv_ik::apply_static_calibration(model, calib);
    return model;
}

// The name must exist in the model, because the lookup result is dereferenced directly. The
// reference points into the model and is valid only as long as the model is.
const kin::Transform& joint_placement(const kin::Model& model, const std::string& name)
{
    return model.jointPlacements[*model.findJoint(name)];
}

const kin::Frame& frame(const kin::Model& model, const std::string& name) { return model.frames[*model.findFrame(name)]; }

// Turns success into a fixed string so that a table can compare both outcomes the same way. Only
// runtime_error is caught; the logic_error for stale fixture text passes through and fails the
// test.
std::string error_of(const std::string& urdf, const tv_ik::Calibengine& calib)
{
    try {
        calibrated(urdf, calib);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(StaticCalibration, LeftSeedPlacesBonesTipsPadsAndCoils)
{
    const kin::Model model = calibrated(hand_urdf(), left_seed());
    // These turn the pad's z axis toward the palm side: -x for the thumb and -y for the index.
    // Pads sit 7 mm out in that direction, coils 10 mm the opposite way.
    Eigen::Matrix3d ryMinus90, rxPlus90;
    ryMinus90 << 0, 0, -1, 0, 1, 0, 1, 0, 0;
    rxPlus90 << 1, 0, 0, 0, 0, -1, 0, 1, 0;
    // Along-bone distances count back from the tip. The thumb tip is at 0.03051, so its pad at
    // 0.02551 is 5 mm short of it and its coil at 0.01451 is 16 mm short.
    struct Case {
        const char* name;
        kin::Transform expected;
        bool isJoint;
    } const kCases[] = {
        {"index_middle_joint", {Eigen::Matrix3d::Identity(), {0, 0, 0.039622}}, true},
        {"thumb_distal_joint", {Eigen::Matrix3d::Identity(), {0, 0, 0.035085}}, true},
        {"little_distal_joint", {Eigen::Matrix3d::Identity(), {0, 0, 0.024852}}, true},
        {"index_abduction_joint", {Eigen::Matrix3d::Identity(), {0.038136, 0.002, 0.077425}}, true},
        {"little_abduction_joint", {Eigen::Matrix3d::Identity(), {-0.033679, -0.003, 0.077031}}, true},
        {"thumb_tip_joint", {Eigen::Matrix3d::Identity(), {0, 0, 0.03051}}, false},
        {"thumb_tip_link", {Eigen::Matrix3d::Identity(), {0, 0, 0.03051}}, false},
        {"thumb_pad_link", {ryMinus90, {-0.007, 0, 0.02551}}, false},
        {"thumb_pad_joint", {ryMinus90, {-0.007, 0, 0.02551}}, false},
        {"index_pad_link", {rxPlus90, {0, -0.007, 0.017012}}, false},
        {"index_coil_frame", {Eigen::Matrix3d::Identity(), {0, 0.01, 0.009012}}, false},
        {"thumb_coil_frame", {Eigen::Matrix3d::Identity(), {0.01, 0, 0.01451}}, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Fixed joints such as thumb_tip_joint are looked up among the frames, so isJoint marks
        // the movable ones.
        const kin::Transform& actual = c.isJoint ? joint_placement(model, c.name) : frame(model, c.name).placement;
        EXPECT_LT((actual.translation - c.expected.translation).cwiseAbs().maxCoeff(), 1e-15);
        EXPECT_TRUE(actual.rotation.isApprox(c.expected.rotation, 1e-15));
    }
    // The thumb knuckle keeps its pitched rotation; only its position moves.
    EXPECT_FALSE(joint_placement(model, "thumb_abduction_joint").rotation.isIdentity(1e-3));

    const kin::Frame& coil = frame(model, "index_coil_frame");
    EXPECT_EQ(coil.type, kin::FrameType::OperationalFrame);
    // The coil must hang on the distal joint and link, or it would not follow the fingertip when
    // the last joint bends.
    EXPECT_EQ(model.jointNames[coil.parentJoint], "index_distal_joint");
    EXPECT_EQ(model.frames[coil.parentFrame].name, "index_distal_link");
}

TEST(StaticCalibration, AlongBoneLimits)
{
    // An edit replaces the whole section, so both keys are given even when one changes. The coil's
    // z is bone length minus along-bone distance: 24 - 24.0000005 mm is -5e-10 m, which is
    // tolerated, while a pad 0.01 mm too far is refused.
    struct Case {
        const char* name;
        std::vector<tv_ik_test::Edit> edits;
        std::string error;
        double coilZ;
    } const kCases[] = {
        {"coil beyond the tip", {{"[coil_geometry.ring]", "along_bone_mm = 25\ndorsal_offset_mm = 10"}},
         "ring: coil along_bone_mm > dip_to_tip_mm; 线圈不能超出远端骨长 tip", 0},
        {"coil within tolerance", {{"[coil_geometry.ring]", "along_bone_mm = 24.0000005\ndorsal_offset_mm = 10"}},
         "(no error)", -5e-10},
        {"coil on the joint", {{"[coil_geometry.ring]", "along_bone_mm = 24\ndorsal_offset_mm = 10"}}, "(no error)", 0},
        {"pad beyond the tip", {{"[pad_geometry.index]", "along_bone_mm = 24.01\npalm_offset_mm = 7"}},
         "index: pad along_bone_mm > dip_to_tip_mm; 指腹不能超出远端骨长 tip", 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const tv_ik::Calibengine calib =
            tv_ik::load_calibengine_from_string(tv_ik_test::CalibrationDocument().apply(c.edits).text());
        EXPECT_EQ(error_of(hand_urdf(), calib), c.error);
        if (c.error == "(no error)") {
            // The temporary model lives until the end of the full expression, long enough for the
            // reference that frame returns.
            EXPECT_NEAR(frame(calibrated(hand_urdf(), calib), "ring_coil_frame").placement.translation.z(), c.coilZ, 1e-15);
        }
    }
}

TEST(StaticCalibration, ModelVariants)
{
    // The unedited document has no palm table and gives each finger bones of 40, 30 and 24 mm.
    const tv_ik::Calibengine calib = tv_ik::load_calibengine_from_string(tv_ik_test::CalibrationDocument().text());

    // A bone whose placement has no offset gets its length along +z.
    const kin::Model zeroOffset =
        calibrated(replaced(hand_urdf(), "<origin xyz=\"0 0 0.046\"", "<origin xyz=\"0 0 0\""), calib);
    // A zero offset has no direction of its own to scale; the 40 mm between the first two finger
    // joints becomes 0.040.
    EXPECT_TRUE(joint_placement(zeroOffset, "index_middle_joint").translation.isApprox(Eigen::Vector3d(0, 0, 0.040)));

    // Without a palm table the knuckles stay where the URDF puts them.
    EXPECT_TRUE(joint_placement(zeroOffset, "index_abduction_joint").translation.isApprox(Eigen::Vector3d(0.02175, -0.002, 0.099)));

    // Pads are optional; tips are not.
    const std::string noRingPad = replaced(tv_ik_test::without_joint(hand_urdf(), "ring_pad_joint"),
                                           "<link name=\"ring_pad_link\"/>", "");
    // The pad's link goes together with its joint, since a link left without a parent would be a
    // second root in the URDF.
    EXPECT_EQ(error_of(noRingPad, calib), "(no error)");
    // Renaming every occurrence keeps the URDF consistent, so it still parses and the calibration
    // step is what reports the missing name.
    EXPECT_EQ(error_of(replaced(hand_urdf(), "ring_tip_link", "ring_end_link"), calib),
              "URDF missing frame: ring_tip_link");
    EXPECT_EQ(error_of(replaced(hand_urdf(), "\"index_middle_joint\"", "\"index_mid_joint\""), calib),
              "URDF missing joint: index_middle_joint");

    // A second call moves nothing further and adds no second coil frame.
    kin::Model twice = calibrated(hand_urdf(), calib);
    // Counted after the first call, because that call is the one that adds the coil frames.
    const std::size_t frames = twice.frames.size();
    tv_ik::apply_static_calibration(twice, calib);
    EXPECT_EQ(twice.frames.size(), frames);
}

TEST(StaticCalibration, HeadingTrimReplacesThePreviousOne)
{
    tv_ik::Calibengine calib = left_seed();
    const Eigen::Vector3d translation = calib.base_pose.translation;
    // If trims accumulated, 5 followed by -3 would leave 2 degrees; the result must equal a
    // document loaded with -3.
    tv_ik::apply_heading_trim(calib, 5);
    tv_ik::apply_heading_trim(calib, -3);
    // The new key goes in front of pos_xyz so that it lands in the same table.
    const tv_ik::Calibengine fresh = tv_ik::load_calibengine_from_string(
        replaced(std::string(tv_ik::embedded::seed_toml_left()), "pos_xyz = [0.00407", "heading_trim_deg = -3\npos_xyz = [0.00407"));
    EXPECT_EQ(calib.heading_trim_deg, -3);
    EXPECT_TRUE(calib.base_pose.rotation.isApprox(fresh.base_pose.rotation, 1e-15));
    EXPECT_EQ(calib.base_pose.translation, translation);

    // Out-of-range trims are clamped, here from 40 to 15. NaN counts as 0 and must bring back the
    // untrimmed rotation.
    tv_ik::apply_heading_trim(calib, 40);
    EXPECT_EQ(calib.heading_trim_deg, 15);
    tv_ik::apply_heading_trim(calib, std::nan(""));
    EXPECT_EQ(calib.heading_trim_deg, 0);
    EXPECT_TRUE(calib.base_pose.rotation.isApprox(left_seed().base_pose.rotation, 1e-15));

    // This document has a zero base rotation, so what remains after the trim is the trim itself, a
    // turn about +y.
    tv_ik::Calibengine level = tv_ik::load_calibengine_from_string(tv_ik_test::CalibrationDocument().text());
    tv_ik::apply_heading_trim(level, 10);
    EXPECT_TRUE(level.base_pose.rotation.isApprox(
        Eigen::AngleAxisd(10 * M_PI / 180, Eigen::Vector3d::UnitY()).toRotationMatrix(), 1e-15));
}

} // namespace
