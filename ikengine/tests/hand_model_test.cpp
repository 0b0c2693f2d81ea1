/*
 * Builds hand models from URDF text plus the right-hand seed and checks what construction and
 * update guarantee. Construction turns the two documents into a model with coil and tip frames and
 * joint bounds, or throws with a specific message. After that, update takes a full configuration
 * and refreshes the coil positions and quaternions that the accessors return. Several tests make
 * small text edits to the valid document to reach one refusal or special case at a time.
 */
#include "embedded_documents.h"
#include "hand_model.h"
#include "kinematics/urdf_builder.h"
#include "support/urdf_edits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <stdexcept>
#include <string>

namespace {

using tv_ik::FromUrdfXml;
using tv_ik::HandModel;
using tv_ik_test::hand_urdf;
using tv_ik_test::replaced;

tv_ik::Calibengine right_seed()
{
    return tv_ik::load_calibengine_from_string(std::string(tv_ik::embedded::seed_toml_right()));
}

// Returns the message so that a table of cases can compare exact text. Only runtime_error is
// caught; another exception type escapes and fails the test, and a model that builds yields a
// marker that matches no expected message.
std::string construction_error(const std::string& urdf)
{
    try {
        HandModel(FromUrdfXml{}, urdf, right_seed());
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(HandModel, BuildsFromTheEmbeddedDocumentAtTheZeroConfiguration)
{
    const HandModel hand(FromUrdfXml{}, hand_urdf(), right_seed());
    EXPECT_EQ(hand.nq(), TV_IK_NQ);
    // Sets drop duplicates, so five entries at the end prove that no two fingers share a frame.
    std::set<std::uint64_t> coils, tips;
    for (int i = 0; i < tv_ik::kFingerCount; ++i) {
        coils.insert(hand.coil_fid(i));
        tips.insert(hand.tip_fid(i));
        EXPECT_EQ(hand.model().frames[hand.coil_fid(i)].name, std::string(tv_ik::kFingerNames[i]) + "_coil_frame");
        EXPECT_EQ(hand.model().frames[hand.tip_fid(i)].name, std::string(tv_ik::kFingerNames[i]) + "_tip_link");
    }
    EXPECT_EQ(coils.size(), 5u);
    EXPECT_EQ(tips.size(), 5u);
    EXPECT_THROW(hand.coil_fid(5), std::out_of_range);
    EXPECT_EQ(hand.lower_bounds(), hand.model().lowerPositionLimit);
    EXPECT_EQ(hand.upper_bounds(), hand.model().upperPositionLimit);

    // Index coil at q = 0: knuckle + proximal + middle bones + (0, dorsal, dip_to_tip - along).
    const Eigen::Vector3d indexCoil(0.038136, 0.002 + 0.010, 0.077425 + 0.039622 + 0.026415 + 0.022012 - 0.013);
    // The sum comes to (0.038136, 0.012, 0.152474).
    EXPECT_LT((hand.coil_positions().row(1).transpose() - indexCoil).cwiseAbs().maxCoeff(), 1e-12);
    EXPECT_TRUE(hand.coil_quat_wxyz().row(1).isApprox(Eigen::RowVector4d(1, 0, 0, 0)));
    // Only the length of the thumb's quaternion is checked, since its coil need not be aligned
    // with the base axes at zero.
    EXPECT_NEAR(hand.coil_quat_wxyz().row(0).norm(), 1.0, 1e-15);
}

TEST(HandModel, UpdateMovesTheCoilsAndRefusesAWrongSize)
{
    HandModel hand(FromUrdfXml{}, hand_urdf(), right_seed());
    // Stored as a matrix of its own, so the values survive the update below.
    const Eigen::Matrix<double, 5, 3> atZero = hand.coil_positions();

    Eigen::VectorXd q = Eigen::VectorXd::Zero(TV_IK_NQ);
    // Joint 0 is "universe" and has no entry in q, so a joint's configuration index is one less
    // than its joint index.
    const int indexMiddle = static_cast<int>(*hand.model().findJoint("index_middle_joint")) - 1;
    q[indexMiddle] = M_PI / 2; // the middle bone folds toward the palm (-y)
    hand.update(q);
    const Eigen::Matrix<double, 5, 3> bent = hand.coil_positions();
    // By the bone lengths of the zero-pose test, the coil sits 0.035427 beyond this joint and
    // 0.010 to its dorsal side. The quarter turn carries y from 0.012 to about -0.033, a drop of
    // some 0.045, well past the margin.
    EXPECT_LT(bent(1, 1), atZero(1, 1) - 0.02);
    // Row 2 is the middle finger, which must not move when only an index joint turns.
    EXPECT_TRUE(bent.row(2).isApprox(atZero.row(2)));
    // Ordered w, x, y, z; the half angle is 45 degrees, so w and x are both sqrt(0.5).
    const Eigen::Vector4d expectedQuat(std::sqrt(0.5), std::sqrt(0.5), 0, 0); // quarter turn about x
    EXPECT_TRUE(hand.coil_quat_wxyz().row(1).transpose().isApprox(expectedQuat, 1e-12));

    try {
        hand.update(Eigen::VectorXd::Zero(TV_IK_NQ - 1));
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "HandModel::update: q size mismatch");
    }
    // A refused update must leave the last good pose in place, not a partly written one.
    EXPECT_EQ(hand.coil_positions(), bent);
}

TEST(HandModel, RefusesModelsItCannotSolve)
{
    // Each case breaks one thing in a document that otherwise builds. Fixing one thumb joint
    // leaves 25 of the 26 configuration entries. The two duplicate cases differ in origin: one
    // adds a link with the name that the coil frame takes, the other gives a fixed joint the name
    // of an existing link, which clashes because fixed joints have frames too.
    struct Case {
        const char* name;
        std::string urdf;
        std::string message;
    } const kCases[] = {
        {"25 joints",
         replaced(hand_urdf(), "<joint name=\"thumb_middle_roll_joint\" type=\"revolute\">",
                  "<joint name=\"thumb_middle_roll_joint\" type=\"fixed\">"),
         "HandModel: expected nq==TV_IK_NQ, got 25"},
        {"obsolete tip surface",
         replaced(hand_urdf(), "<link name=\"index_tip_link\"/>",
                  "<link name=\"index_tip_link\"/>\n<joint name=\"index_tip_surface_joint\" type=\"fixed\">"
                  "<parent link=\"index_tip_link\"/><child link=\"index_tip_surface_link\"/>"
                  "<origin xyz=\"0 0 0\" rpy=\"0 0 0\"/></joint>\n<link name=\"index_tip_surface_link\"/>"),
         "HandModel: obsolete frame index_tip_surface_link (tip_surface removed; use tip_link only)"},
        {"malformed", "<robot", "URDF parse failed"},
        {"second coil frame",
         replaced(hand_urdf(), "<link name=\"index_tip_link\"/>",
                  "<link name=\"index_tip_link\"/>\n<joint name=\"stray_joint\" type=\"fixed\">"
                  "<parent link=\"index_tip_link\"/><child link=\"index_coil_frame\"/>"
                  "<origin xyz=\"0 0.01 0\" rpy=\"0 0 0\"/></joint>\n<link name=\"index_coil_frame\"/>"),
         "kinematics: several frames match the name index_coil_frame"},
        {"second tip link",
         replaced(hand_urdf(), "<link name=\"index_tip_link\"/>",
                  "<link name=\"index_tip_link\"/>\n<joint name=\"index_tip_link\" type=\"fixed\">"
                  "<parent link=\"index_tip_link\"/><child link=\"stray_link\"/>"
                  "<origin xyz=\"0 0 0\" rpy=\"0 0 0\"/></joint>\n<link name=\"stray_link\"/>"),
         "kinematics: several frames match the name index_tip_link"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(construction_error(c.urdf), c.message);
    }
    EXPECT_THROW(HandModel("/nonexistent/hand.urdf", right_seed()), std::runtime_error);
}

TEST(HandModel, FindsCoilAndTipFramesByName)
{
    // Built without the hand class, so the model has no coil frames until the loop below adds
    // three of them.
    kin::Model model = kin::buildModelFromUrdfString(hand_urdf());
    for (const char* finger : {"thumb", "index", "middle"}) {
        model.addFrame({std::string(finger) + "_coil_frame", 1, 0, kin::Transform(), kin::FrameType::OperationalFrame});
    }
    try {
        tv_ik::find_coil_frames(model);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        // Ring and little are both absent, and the search stops at ring, the first missing name in
        // finger order. The text says that apply_static_calibration() has to run before
        // createData.
        EXPECT_STREQ(e.what(), "模型缺少运行时 frame ring_coil_frame，请确保 apply_static_calibration() 在 createData 之前被调用");
    }
    const tv_ik::FrameIds tips = tv_ik::find_tip_frames(model);
    EXPECT_EQ(model.frames[tips[4]].name, "little_tip_link");
}

TEST(HandModel, AJointWithoutRangeTurnsFreely)
{
    // The edit sets both limits to 0.5, a range of zero width, on the roll joints.
    const HandModel hand(
        FromUrdfXml{},
        replaced(hand_urdf(), "<limit lower=\"-1.5707963267948966\" upper=\"1.5707963267948966\"",
                 "<limit lower=\"0.5\" upper=\"0.5\""),
        right_seed());
    // Roll joints, thumb_middle_roll_joint among them, must come out with bounds of -pi to pi
    // instead of being locked at 0.5; the others keep the limits of the model.
    for (int i = 0; i < hand.nq(); ++i) {
        const bool roll = hand.model().jointNames[i + 1].find("roll") != std::string::npos;
        EXPECT_EQ(hand.lower_bounds()[i], roll ? -M_PI : hand.model().lowerPositionLimit[i]);
        EXPECT_EQ(hand.upper_bounds()[i], roll ? M_PI : hand.model().upperPositionLimit[i]);
    }
}

} // namespace
