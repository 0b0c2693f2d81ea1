/*
 * Pins down the embedded hand documents, so that an edit to them which would shift joint order,
 * geometry or text layout fails here. The URDF text is parsed into a model whose frames, joint
 * names and limits are compared with fixed lists, then posed at zero to check where the tips land.
 * The seed and axis-map texts are compared as raw strings, without a parser.
 */
#include "embedded_documents.h"
#include "hand_model.h"
#include "kinematics/algorithms.h"
#include "kinematics/urdf_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using tv_ik::embedded::urdf_xml;

int count_frames(const kin::Model& model, kin::FrameType type)
{
    int n = 0;
    for (const kin::Frame& f : model.frames) {
        n += f.type == type ? 1 : 0;
    }
    return n;
}

TEST(EmbeddedUrdf, ParsesToTheHandInConfigurationOrder)
{
    const kin::Model model = kin::buildModelFromUrdfString(std::string(urdf_xml()));
    ASSERT_EQ(model.nq, TV_IK_NQ);
    // A tree has one more link than it has joints: 26 moving and 11 fixed joints give 38 bodies.
    EXPECT_EQ(count_frames(model, kin::FrameType::Body), 38);
    EXPECT_EQ(count_frames(model, kin::FrameType::Joint), 26);
    EXPECT_EQ(count_frames(model, kin::FrameType::FixedJoint), 1 + 11); // "universe" and the fixed joints

    // Fingers run alphabetically with the thumb last, and "universe" holds slot 0, so
    // configuration index i belongs to jointNames[i + 1]. Reordering joints would silently
    // reassign every entry of q.
    std::vector<std::string> expected{"universe"};
    for (const char* finger : {"index", "little", "middle", "ring"}) {
        for (const char* joint : {"abduction", "proximal", "roll", "middle", "distal"}) {
            expected.push_back(std::string(finger) + "_" + joint + "_joint");
        }
    }
    for (const char* joint : {"abduction", "proximal", "roll", "middle", "middle_roll", "distal"}) {
        expected.push_back(std::string("thumb_") + joint + "_joint");
    }
    EXPECT_EQ(model.jointNames, expected);

    for (const char* finger : tv_ik::kFingerNames) {
        const std::string f = finger;
        EXPECT_TRUE(model.existFrame(f + "_tip_link")) << f;
        EXPECT_TRUE(model.existFrame(f + "_pad_link")) << f;
        EXPECT_TRUE(model.existFrame(f + "_pad_joint")) << f;
        EXPECT_FALSE(model.existFrame(f + "_tip_surface_link")) << f;
        EXPECT_FALSE(model.existFrame(f + "_coil_frame")) << f;
    }
    // A joint whose limits coincide would have no usable range; the margin also rejects limits
    // that differ by rounding alone.
    for (int i = 0; i < model.nq; ++i) {
        EXPECT_GT(model.upperPositionLimit[i] - model.lowerPositionLimit[i], 1e-10) << model.jointNames[i + 1];
    }
}

TEST(EmbeddedUrdf, ZeroConfigurationTips)
{
    const kin::Model model = kin::buildModelFromUrdfString(std::string(urdf_xml()));
    kin::Data data(model);
    kin::framesForwardKinematics(model, data, Eigen::VectorXd::Zero(model.nq));
    // The three thumb bones lie on one line, 0.12721 long in total, tilted 0.624 rad from z
    // towards x, hence the sine in x and the cosine in z.
    const double thumbReach = 0.05415 + 0.03803 + 0.03503;
    struct Case {
        const char* frame;
        Eigen::Vector3d position;
    } const kCases[] = {
        {"thumb_tip_link", {0.02475 + std::sin(0.624) * thumbReach, -0.0125, 0.0125 + std::cos(0.624) * thumbReach}},
        {"index_tip_link", {0.02175, -0.002, 0.099 + 0.046 + 0.027 + 0.025}},
        {"middle_tip_link", {-0.002, 0.0015, 0.0955 + 0.0495 + 0.033 + 0.028}},
        {"ring_tip_link", {-0.02225, 0.001, 0.09 + 0.048 + 0.033 + 0.028}},
        {"little_tip_link", {-0.04175, -0.003, 0.079 + 0.037 + 0.0215 + 0.0255}},
        {"index_pad_link", {0.02175, -0.002 - 0.005, 0.099 + 0.046 + 0.027 + 0.0125}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.frame);
        const kin::Transform& placement = data.oMf[*model.findFrame(c.frame)];
        EXPECT_LT((placement.translation - c.position).cwiseAbs().maxCoeff(), 1e-12);
    }
    EXPECT_NEAR(data.oMf[*model.findFrame("index_tip_link")].translation.z(), 0.197, 1e-12);
}

TEST(EmbeddedDocuments, SeedsNameTheirHandAndTheAxisMapIsComplete)
{
    EXPECT_NE(tv_ik::embedded::seed_toml(0).find("hand = \"left\""), std::string_view::npos);
    EXPECT_NE(tv_ik::embedded::seed_toml(1).find("hand = \"right\""), std::string_view::npos);
    EXPECT_TRUE(tv_ik::embedded::seed_toml(2).empty());
    // Comparing pointers rather than text shows that index 0 hands out the same storage as the
    // left accessor, not an equal copy.
    EXPECT_EQ(tv_ik::embedded::seed_toml(0).data(), tv_ik::embedded::seed_toml_left().data());

    const std::string_view axmap = tv_ik::embedded::axmap_json();
    EXPECT_EQ(axmap.size(), 488u);
    // The view's size leaves out the terminator, so this reads one character past its end on
    // purpose.
    EXPECT_EQ(axmap.data()[axmap.size()], '\0'); // handed out as a C string
    EXPECT_EQ(std::count(axmap.begin(), axmap.end(), '\n'), 14);
    EXPECT_EQ(axmap.substr(0, 2), "{\n");
    EXPECT_NE(axmap.find("\"R_coil_body_hw_to_urdf\": [\n    [-1.0, 0.0, 0.0],\n    [0.0, 0.0, 1.0],\n    [0.0, 1.0, 0.0]\n  ]\n}\n"),
              std::string_view::npos);
    EXPECT_EQ(urdf_xml().back(), '\n');
}

} // namespace
