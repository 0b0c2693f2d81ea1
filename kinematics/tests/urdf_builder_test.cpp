#include "kinematics/algorithms.h"
#include "kinematics/urdf_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace {

// Document order b before a: joints must still be numbered a first, and the fixed joint
// "c_fixed" folds into joint "a_joint".
const char* kSmallUrdf = R"(<?xml version="1.0"?>
<robot name="small">
  <link name="base"/>
  <joint name="b_joint" type="revolute">
    <parent link="base"/><child link="b_link"/>
    <origin xyz="0 1 0" rpy="0 0 0"/><axis xyz="0 0 2"/>
    <limit lower="-1" upper="1" effort="1" velocity="1"/>
  </joint>
  <link name="b_link"/>
  <joint name="a_joint" type="revolute">
    <parent link="base"/><child link="a_link"/>
    <origin xyz="1 0 0" rpy="0 0 1.5707963267948966"/><axis xyz="1 0 0"/>
    <limit lower="-0.5" upper="0.25" effort="1" velocity="1"/>
  </joint>
  <link name="a_link"/>
  <joint name="c_fixed" type="fixed">
    <parent link="a_link"/><child link="c_link"/>
    <origin xyz="0 0 0.5" rpy="0 0 0"/>
  </joint>
  <link name="c_link"/>
  <joint name="d_joint" type="revolute">
    <parent link="c_link"/><child link="d_link"/>
    <origin xyz="0 0 0.25" rpy="0 0 0"/><axis xyz="0 1 0"/>
    <limit lower="-1" upper="1" effort="1" velocity="1"/>
  </joint>
  <link name="d_link"/>
</robot>
)";

TEST(UrdfBuilder, NumbersJointsDepthFirstByNameAndFoldsFixedJoints)
{
    const kin::Model model = kin::buildModelFromUrdfString(kSmallUrdf);
    ASSERT_EQ(model.nq, 3);
    EXPECT_EQ(model.jointNames, (std::vector<std::string>{"universe", "a_joint", "d_joint", "b_joint"}));
    EXPECT_EQ(model.parents, (std::vector<kin::JointIndex>{0, 0, 1, 0}));
    EXPECT_DOUBLE_EQ(model.lowerPositionLimit[0], -0.5);
    EXPECT_DOUBLE_EQ(model.upperPositionLimit[0], 0.25);
    EXPECT_TRUE(model.jointAxes[3].isApprox(Eigen::Vector3d::UnitZ())); // axis normalised
    // d_joint sits 0.5 + 0.25 along a_joint's z, through the folded fixed joint.
    EXPECT_TRUE(model.jointPlacements[2].translation.isApprox(Eigen::Vector3d(0, 0, 0.75)));

    const auto cLink = model.findFrame("c_link", kin::frameTypeBit(kin::FrameType::Body));
    const auto cFixed = model.findFrame("c_fixed");
    ASSERT_TRUE(cLink && cFixed);
    EXPECT_EQ(model.frames[*cFixed].type, kin::FrameType::FixedJoint);
    EXPECT_EQ(model.frames[*cLink].parentJoint, 1u);
    EXPECT_EQ(model.frames[*cLink].parentFrame, *cFixed);
    EXPECT_FALSE(model.existFrame("c_link", kin::frameTypeBit(kin::FrameType::Joint)));
    EXPECT_EQ(model.frames.front().name, "universe");
    EXPECT_EQ(model.frames.size(), 1u + 1u + 2u * 4u);

    kin::Data data(model);
    kin::framesForwardKinematics(model, data, Eigen::Vector3d::Zero());
    // a_joint is yawed by 90 degrees, so its z stays z: c_link lies at (1, 0, 0.5).
    EXPECT_TRUE(data.oMf[*cLink].translation.isApprox(Eigen::Vector3d(1, 0, 0.5)));
}

TEST(UrdfBuilder, AddFrameKeepsAnExistingFrameOfTheSameNameAndType)
{
    kin::Model model = kin::buildModelFromUrdfString(kSmallUrdf);
    const std::size_t before = model.frames.size();
    const kin::FrameIndex added = model.addFrame({"tool", 2, 0, kin::Transform::identity(), kin::FrameType::OperationalFrame});
    EXPECT_EQ(added, before);
    EXPECT_EQ(model.addFrame({"tool", 1, 0, kin::Transform::identity(), kin::FrameType::OperationalFrame}), added);
    EXPECT_EQ(model.frames[added].parentJoint, 2u);
    // Same name, other type: a new frame.
    EXPECT_EQ(model.addFrame({"tool", 1, 0, kin::Transform::identity(), kin::FrameType::Sensor}), before + 1);
}

TEST(UrdfBuilder, RejectsWhatItCannotModel)
{
    std::string prismatic = kSmallUrdf;
    prismatic.replace(prismatic.find("\"revolute\""), 10, "\"prismatic\"");
    // One long chain: the tree walk recursed once per link until the stack ran out.
    std::string deepChain = "<robot name=\"x\"><link name=\"l0\"/>";
    for (int i = 1; i <= 50000; ++i) {
        const std::string link = "l" + std::to_string(i);
        deepChain += "<link name=\"" + link + "\"/><joint name=\"j" + std::to_string(i) + "\" type=\"fixed\"><parent link=\"l" +
                     std::to_string(i - 1) + "\"/><child link=\"" + link + "\"/></joint>";
    }
    deepChain += "</robot>";
    struct Case {
        const char* name;
        std::string xml;
        const char* message;
    } const kCases[] = {
        {"malformed", "<robot name=\"x\"><link name=\"a\"></robot>", "URDF parse failed"},
        {"empty", "", "URDF parse failed"},
        {"prismatic", prismatic, "URDF joint b_joint: only revolute and fixed joints are supported"},
        // Joints that do not form a tree: a loop below the root recursed without end, a ring
        // apart from the root was accepted, and the parser leaked the links of every loop.
        {"loop below the root",
         "<robot name=\"x\"><link name=\"base\"/><link name=\"a\"/>"
         "<joint name=\"j0\" type=\"fixed\"><parent link=\"base\"/><child link=\"a\"/></joint>"
         "<joint name=\"j1\" type=\"fixed\"><parent link=\"a\"/><child link=\"a\"/></joint></robot>",
         "URDF link a is the child of more than one joint"},
        {"ring apart from the root",
         "<robot name=\"x\"><link name=\"base\"/><link name=\"a\"/><link name=\"b\"/>"
         "<joint name=\"j1\" type=\"fixed\"><parent link=\"a\"/><child link=\"b\"/></joint>"
         "<joint name=\"j2\" type=\"fixed\"><parent link=\"b\"/><child link=\"a\"/></joint></robot>",
         "URDF joints form a loop through link a"},
        {"own parent beside two roots",
         "<robot name=\"x\"><link name=\"base\"/><link name=\"a\"/><link name=\"b\"/>"
         "<joint name=\"j1\" type=\"fixed\"><parent link=\"a\"/><child link=\"a\"/></joint></robot>",
         "URDF joints form a loop through link a"},
        {"chain too deep to walk", deepChain, "URDF chain through link l10000 is deeper than 1000 links"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        try {
            kin::buildModelFromUrdfString(c.xml);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    EXPECT_THROW(kin::buildModelFromUrdfFile("/nonexistent/hand.urdf"), std::runtime_error);
}

} // namespace
