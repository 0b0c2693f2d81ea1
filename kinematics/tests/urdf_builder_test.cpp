#include "kinematics/algorithms.h"
#include "kinematics/urdf_builder.h"

#include "temp_folder/temp_folder.h"

#include <console_bridge/console.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kin_test {
std::string_view hand_urdf();
}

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

// xml with its first `from` replaced by `to`.
std::string replacedOnce(std::string xml, const std::string& from, const std::string& to)
{
    const std::size_t at = xml.find(from);
    if (at == std::string::npos) {
        ADD_FAILURE() << "the model has no " << from;
        return xml;
    }
    return xml.replace(at, from.size(), to);
}

// The shipped hand model with its first `from` replaced by `to`.
std::string shippedModelWith(const std::string& from, const std::string& to)
{
    return replacedOnce(std::string(kin_test::hand_urdf()), from, to);
}

// A rotation whose number writes through printf: the parser aborted the process on it.
std::string shippedModelWithPrintfWrites()
{
    return shippedModelWith("rpy=\"0.0 0.624 0\"", "rpy=\"0.0 %n%n%n%n 0\"");
}

// The small model with one joint the builder does not support.
std::string smallModelWithAPrismaticJoint()
{
    std::string xml = kSmallUrdf;
    return xml.replace(xml.find("\"revolute\""), 10, "\"prismatic\"");
}

// Every name of the small model, and every link reference, behind prefix: the same tree.
std::string smallModelWithNamesStartingWith(const std::string& prefix)
{
    std::string xml = kSmallUrdf;
    for (const std::string attribute : {"name=\"", "link=\""}) {
        for (std::size_t at = xml.find(attribute); at != std::string::npos; at = xml.find(attribute, at + 1)) {
            xml.insert(at + attribute.size(), prefix);
        }
    }
    return xml;
}

TEST(UrdfBuilder, NamesWithPrintfDirectivesParseToTheSameModel)
{
    const kin::Model plain = kin::buildModelFromUrdfString(kSmallUrdf);
    const kin::Model marked = kin::buildModelFromUrdfString(smallModelWithNamesStartingWith("%s%n"));
    ASSERT_EQ(marked.jointNames.size(), plain.jointNames.size());
    for (std::size_t j = 1; j < plain.jointNames.size(); ++j) {
        EXPECT_EQ(marked.jointNames[j], "%s%n" + plain.jointNames[j]);
        EXPECT_TRUE(marked.jointPlacements[j].translation.isApprox(plain.jointPlacements[j].translation));
        EXPECT_TRUE(marked.jointPlacements[j].rotation.isApprox(plain.jointPlacements[j].rotation));
    }
    EXPECT_EQ(marked.parents, plain.parents);
    ASSERT_EQ(marked.frames.size(), plain.frames.size());
    for (std::size_t f = 1; f < plain.frames.size(); ++f) {
        EXPECT_EQ(marked.frames[f].name, "%s%n" + plain.frames[f].name);
    }

    // A '%' orders its joint as written: after a '$', before anything else the small model names.
    std::string xml = kSmallUrdf;
    xml.replace(xml.find("\"b_joint\""), 9, "\"$b_joint\"");
    xml.replace(xml.find("\"a_joint\""), 9, "\"%a_joint\"");
    EXPECT_EQ(kin::buildModelFromUrdfString(xml).jointNames,
              (std::vector<std::string>{"universe", "$b_joint", "%a_joint", "d_joint"}));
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

// Each document is refused with its message, or, where the message is null, parsed to the
// shipped hand's joints.
TEST(UrdfBuilder, RejectsWhatItCannotModel)
{
    const kin::Model shipped = kin::buildModelFromUrdfString(std::string(kin_test::hand_urdf()));
    // One long chain: the tree walk recursed once per link until the stack ran out.
    std::string deepChain = "<robot name=\"x\"><link name=\"l0\"/>";
    for (int i = 1; i <= 50000; ++i) {
        const std::string link = "l" + std::to_string(i);
        deepChain += "<link name=\"" + link + "\"/><joint name=\"j" + std::to_string(i) + "\" type=\"fixed\"><parent link=\"l" +
                     std::to_string(i - 1) + "\"/><child link=\"" + link + "\"/></joint>";
    }
    deepChain += "</robot>";
    // The parser used some error messages made of the document's text as printf formats: these
    // crashed the process. A malformed colour only costs the material its colour.
    std::string manyS;
    for (int i = 0; i < 40; ++i) {
        manyS += "%s";
    }
    const char* kHoldsStandIn = "URDF document holds the byte 0x1A, which XML does not allow";
    const char* kPercentAsReference = "URDF document writes a % as a character reference";
    struct Case {
        const char* name;
        std::string xml;
        const char* message;
    } const kCases[] = {
        {"malformed", "<robot name=\"x\"><link name=\"a\"></robot>", "URDF parse failed"},
        {"empty", "", "URDF parse failed"},
        {"prismatic", smallModelWithAPrismaticJoint(), "URDF joint b_joint: only revolute and fixed joints are supported"},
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
        {"material named with printf directives, its colour malformed",
         shippedModelWith("<material name=\"Tavelin/Skin\">\n    <color rgba=\"1.0 1.0 1.0 1.0\"/>",
                          "<material name=\"" + manyS + "\">\n    <color rgba=\"1.0 x 1.0 1.0\"/>"),
         nullptr},
        {"colour with printf directives", shippedModelWith("rgba=\"1.0 1.0 1.0 1.0\"", "rgba=\"1.0 " + manyS + " 1.0 1.0\""),
         nullptr},
        {"origin with printf directives",
         shippedModelWith("xyz=\"0.02475 -0.0125 0.0125\"", "xyz=\"0.02475 " + manyS + " 0.0125\""), "URDF parse failed"},
        {"rotation with printf writes", shippedModelWithPrintfWrites(),
         "URDF parse failed"},
        // The parser gets each '%' as the byte 0x1A, which XML does not allow: a document may not
        // hold it itself. Nor may it write a '%' as a reference, which the parser would resolve.
        {"holds the byte 0x1A", shippedModelWith("name=\"tavelin\"", "name=\"tave\x1a" "lin\""), kHoldsStandIn},
        {"writes the byte 0x1A as a reference", shippedModelWith("name=\"tavelin\"", "name=\"tave&#26;lin\""),
         kHoldsStandIn},
        {"rotation with printf writes as references",
         shippedModelWith("rpy=\"0.0 0.624 0\"", "rpy=\"0.0 &#37;n&#x25;n 0\""), kPercentAsReference},
        // Outside UTF-8 the parser keeps a reference's low byte: 0x125 is a '%'.
        {"rotation with printf writes as references in another encoding",
         replacedOnce(shippedModelWith("rpy=\"0.0 0.624 0\"", "rpy=\"0.0 &#x125;n&#x125;n 0\""),
                      "<?xml version=\"1.0\"?>", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"),
         kPercentAsReference},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        try {
            const kin::Model model = kin::buildModelFromUrdfString(c.xml);
            EXPECT_EQ(c.message, nullptr) << "no error";
            EXPECT_EQ(model.jointNames, shipped.jointNames);
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(UrdfBuilder, AFileItRefusesIsNamedInTheError)
{
    const tav::test::TempFolder folder("urdf_builder");
    const std::string hostile = folder.path() + "/hostile.urdf";
    std::ofstream(hostile) << shippedModelWithPrintfWrites();
    const std::string prismaticPath = folder.path() + "/prismatic.urdf";
    std::ofstream(prismaticPath) << smallModelWithAPrismaticJoint();

    const std::string absent = folder.path() + "/absent.urdf";
    // A folder opens, but reading it fails.
    for (const auto& [path, message] :
         {std::pair{hostile, hostile + ": URDF parse failed"}, {absent, absent + ": cannot open URDF file"},
          {folder.path(), folder.path() + ": cannot read URDF file"}}) {
        try {
            kin::buildModelFromUrdfFile(path);
            ADD_FAILURE() << "no error for " << path;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
    // The calibration library tells an unsupported joint apart by its type.
    try {
        kin::buildModelFromUrdfFile(prismaticPath);
        ADD_FAILURE() << "no error";
    } catch (const kin::UnsupportedJointError& e) {
        EXPECT_EQ(std::string(e.what()), prismaticPath + ": URDF joint b_joint: only revolute and fixed joints are supported");
    }
}

// Takes the parser's messages in place of stderr while it lives.
class CapturedLog : public console_bridge::OutputHandler {
public:
    CapturedLog() { console_bridge::useOutputHandler(this); }
    ~CapturedLog() override { console_bridge::restorePreviousOutputHandler(); }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    void log(const std::string& text, console_bridge::LogLevel level, const char*, int) override
    {
        if (level == console_bridge::CONSOLE_BRIDGE_LOG_ERROR) {
            const std::lock_guard<std::mutex> lock(mutex_);
            errors_.push_back(text);
        }
    }
    std::vector<std::string> errors() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return errors_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> errors_;
};

// Sets the parser's log level while it lives, and gives back the one it found.
class LogLevel {
public:
    explicit LogLevel(console_bridge::LogLevel level) : before_(console_bridge::getLogLevel())
    {
        console_bridge::setLogLevel(level);
    }
    ~LogLevel() { console_bridge::setLogLevel(before_); }
    LogLevel(const LogLevel&) = delete;
    LogLevel& operator=(const LogLevel&) = delete;

private:
    console_bridge::LogLevel before_;
};

TEST(UrdfBuilder, TheParsersReasonReachesTheLogWithTheDocumentsPercentShownAsTheStandIn)
{
    const CapturedLog log;
    {
        const LogLevel errors(console_bridge::CONSOLE_BRIDGE_LOG_ERROR);
        EXPECT_THROW(kin::buildModelFromUrdfString(shippedModelWithPrintfWrites()), std::runtime_error);
    }
    EXPECT_THAT(log.errors(), testing::Contains(testing::HasSubstr("[\x1an\x1an\x1an\x1an]")));
}

// Four threads parse the hostile and the shipped model in turn while `alongside` runs; each
// hostile parse must be refused.
void parseFromFourThreads(const std::function<void()>& alongside)
{
    const std::string hostile = shippedModelWithPrintfWrites();
    const std::string valid(kin_test::hand_urdf());
    std::atomic<int> refused{0};
    std::atomic<int> running{4};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                try {
                    kin::buildModelFromUrdfString((t + i) % 2 ? hostile : valid);
                } catch (const std::runtime_error&) {
                    ++refused;
                }
            }
            --running;
        });
    }
    while (running > 0) {
        alongside();
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(refused.load(), 40);
}

// The parser's log level is the whole process's: a parse must not leave it off, nor turn it
// back on while another thread is still parsing a hostile document.
TEST(UrdfBuilder, ParsesFromManyThreadsKeepTheCallersLogLevel)
{
    const CapturedLog quiet;
    const LogLevel debug(console_bridge::CONSOLE_BRIDGE_LOG_DEBUG);
    parseFromFourThreads([] { std::this_thread::yield(); });
    EXPECT_EQ(console_bridge::getLogLevel(), console_bridge::CONSOLE_BRIDGE_LOG_DEBUG);
}

// Nor may a host that sets the level itself while parses run make a hostile document harmful.
TEST(UrdfBuilder, ParsesStayHarmlessWhileTheHostSetsTheLogLevel)
{
    const CapturedLog quiet;
    const LogLevel debug(console_bridge::CONSOLE_BRIDGE_LOG_DEBUG);
    parseFromFourThreads([] { console_bridge::setLogLevel(console_bridge::CONSOLE_BRIDGE_LOG_DEBUG); });
}

} // namespace
