/*
 * Checks BVH recording from the angle arithmetic up to files left by a killed process. The first
 * tests feed hand-made frames to the angle unwrapping and the Euler decomposition. The recording
 * tests drive a service through start, worker frames and stop, then read the results with a parser
 * and forward kinematics written here, so an error shared with the recorder cannot cancel out. One
 * synthetic hand supplies both the snapshots that are recorded and the true poses they are
 * compared with. The last test forks a writer, kills it, and has an external script count the
 * frames that survive.
 */
#include "output/bvh_motion.h"
#include "output/bvh_record_service.h"
#include "output/bvh_session.h"
#include "output_fixtures.h"
#include "../support/command_output.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <random>
#include <sstream>
#include <thread>

namespace tav {
namespace {

constexpr double kPi = 3.14159265358979323846;

// ---- motion frames ------------------------------------------------------------------

TEST(BvhMotion, UnwrapAgainstThePreviousFrame)
{
    // The current angle moves by whole turns until it lies within half a turn of the previous one.
    // From 179 to -179 the result is -179 + 360 = 181, a step of 2 instead of 358. At exactly half
    // a turn the value stays as it is (0 to 180), and from 540 to 0 a single turn is enough: 360
    // is already 180 away.
    struct Case {
        double previous, current, expected;
    } const kCases[] = {
        {179, -179, 181}, {-179, 179, -181}, {10, 20, 20}, {181, -170, 190}, {0, 180, 180}, {0, -180, -180},
        {540, 0, 360},
    };
    for (const Case& c : kCases) {
        BvhMotionFrame previous, current;
        previous.anglesDeg[7][1] = c.previous;
        current.anglesDeg[7][1] = c.current;
        unwrapBvhAngles(previous, current);
        EXPECT_DOUBLE_EQ(current.anglesDeg[7][1], c.expected) << c.previous << " -> " << c.current;
    }
}

// Builds a frame where the rotation of joint 6 relative to joint 5 is exactly `child`. Joint
// orientations in an export frame are relative to the wrist, not to the parent joint, so joint 6
// has to hold the product of both.
ExportHandFrame frameWithJointQuats(const Eigen::Quaterniond& parent, const Eigen::Quaterniond& child)
{
    ExportHandFrame e;
    e.ikValid = 1;
    for (int j = 0; j < 21; ++j) {
        // w = 1 makes an untouched joint the identity, so the wrist and the joints other than 5
        // and 6 add no rotation of their own.
        e.wristJoints[j].quat[0] = 1.0f;
    }
    // Components go in as w, x, y, z. The narrowing to float is one reason the angles are later
    // compared with a tolerance and not exactly.
    auto store = [&](int j, const Eigen::Quaterniond& q) {
        e.wristJoints[j].quat[0] = float(q.w());
        e.wristJoints[j].quat[1] = float(q.x());
        e.wristJoints[j].quat[2] = float(q.y());
        e.wristJoints[j].quat[3] = float(q.z());
    };
    store(5, parent);
    store(6, parent * child);
    return e;
}

TEST(BvhMotion, EulerDecomposition)
{
    const Eigen::Quaterniond id = Eigen::Quaterniond::Identity();
    auto about = [](double deg, const Eigen::Vector3d& axis) {
        return Eigen::Quaterniond(Eigen::AngleAxisd(deg * kPi / 180, axis));
    };
    // Expected angles are listed as x, y, z, the index order of anglesDeg, although the rotation
    // is composed as Z * Y * X. At 90 degrees about Y the X and Z turns share one axis and only
    // their combination is defined; the rule is Z = 0 with the rest in X, hence 30, 90, 0. In the
    // last case the parent's 40 degrees about Z must drop out, leaving 20 and not 60.
    struct Case {
        const char* name;
        Eigen::Quaterniond parent, local;
        double x, y, z;
    } const kCases[] = {
        {"90 about Y: gimbal rule", id, about(90, Eigen::Vector3d::UnitY()), 0, 90, 0},
        {"-90 about Y", id, about(-90, Eigen::Vector3d::UnitY()), 0, -90, 0},
        {"90 about Y after 30 about X",
         id, about(90, Eigen::Vector3d::UnitY()) * about(30, Eigen::Vector3d::UnitX()), 30, 90, 0},
        {"Z Y X order", about(40, Eigen::Vector3d::UnitZ()),
         about(20, Eigen::Vector3d::UnitZ()) * about(-35, Eigen::Vector3d::UnitY()) * about(50, Eigen::Vector3d::UnitX()),
         50, -35, 20},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Index 6 below is the child joint. Its angles come out right only if the parent's inverse
        // is applied from the left before the decomposition.
        const BvhMotionFrame m = buildBvhMotionFrame(frameWithJointQuats(c.parent, c.local));
        EXPECT_NEAR(m.anglesDeg[6][0], c.x, 1e-4);
        EXPECT_NEAR(m.anglesDeg[6][1], c.y, 1e-4);
        EXPECT_NEAR(m.anglesDeg[6][2], c.z, 1e-4);
        for (int a = 0; a < 3; ++a) {
            EXPECT_EQ(m.anglesDeg[0][a], 0.0);  // the wrist is the identity
        }
    }
}

// ---- an independent reader ------------------------------------------------------------

struct BvhFile {
    // names, parents, offsetsCm and channelCounts run in parallel, one entry per joint in file
    // order. The nesting of the file puts a parent before its children, which pose() relies on.
    std::vector<std::string> names;
    // Index into names, or -1 for the root.
    std::vector<int> parents;
    std::vector<Eigen::Vector3d> offsetsCm;
    std::vector<int> channelCounts;
    std::vector<Eigen::Vector3d> endSites;
    // Stays -1 if the count cannot be reached, so a file that stops early does not pass for one
    // with zero frames.
    int frames = -1;
    double frameTime = 0;
    // One row per motion line, as wide as the sum of channelCounts.
    std::vector<std::vector<double>> motion;
};

// Reads word by word, so indentation and line breaks in the hierarchy are not checked here. It is
// strict about the channel order and about the width of each motion line. Results are appended, so
// `out` must be a fresh BvhFile. The stated frame count is not compared with the rows found;
// callers do that.
bool parseBvh(const std::string& text, BvhFile* out, std::string* why)
{
    std::istringstream in(text);
    std::string word;
    // Indices of the joints whose braces are still open; the last one owns the next OFFSET,
    // CHANNELS or child joint.
    std::vector<int> stack;
    // An end site has braces of its own but is not pushed on the stack. Without this flag its
    // closing brace would pop the joint that contains it, and the following joints would get the
    // wrong parent.
    bool inEndSite = false;
    if (!(in >> word) || word != "HIERARCHY") {
        *why = "no HIERARCHY";
        return false;
    }
    while (in >> word) {
        if (word == "ROOT" || word == "JOINT") {
            std::string name;
            in >> name;
            // Taken before the joint itself is pushed, while the top of the stack is still its
            // parent.
            out->parents.push_back(stack.empty() ? -1 : stack.back());
            out->names.push_back(name);
            // Placeholders keep the arrays parallel until the OFFSET and CHANNELS words fill them
            // in.
            out->offsetsCm.emplace_back(0, 0, 0);
            out->channelCounts.push_back(0);
            stack.push_back(int(out->names.size()) - 1);
        } else if (word == "End") {
            in >> word;  // Site
            inEndSite = true;
        } else if (word == "{") {
        } else if (word == "}") {
            if (inEndSite) {
                inEndSite = false;
            } else {
                stack.pop_back();
            }
        } else if (word == "OFFSET") {
            Eigen::Vector3d v;
            in >> v.x() >> v.y() >> v.z();
            if (inEndSite) {
                out->endSites.push_back(v);
            } else {
                out->offsetsCm[std::size_t(stack.back())] = v;
            }
        } else if (word == "CHANNELS") {
            int n;
            in >> n;
            out->channelCounts[std::size_t(stack.back())] = n;
            // The order matters as much as the names: pose() takes the numbers by position, so a
            // file with X before Z would be misread without any other sign.
            std::vector<std::string> expected = n == 6 ? std::vector<std::string>{"Xposition", "Yposition", "Zposition",
                                                                                  "Zrotation", "Yrotation", "Xrotation"}
                                                       : std::vector<std::string>{"Zrotation", "Yrotation", "Xrotation"};
            for (const std::string& e : expected) {
                in >> word;
                if (word != e) {
                    *why = "channel " + word;
                    return false;
                }
            }
        } else if (word == "MOTION") {
            // Leaves the stream just behind the MOTION word, where the frame count and frame time
            // follow.
            break;
        } else {
            *why = "unexpected " + word;
            return false;
        }
    }
    in >> word >> out->frames;  // Frames:
    in >> word >> word >> out->frameTime;  // Frame Time:
    // Width required of each motion line. A root with 6 channels and 20 joints with 3 give 6 + 60
    // = 66.
    int values = 0;
    for (int n : out->channelCounts) {
        values += n;
    }
    std::string line;
    // Extraction stopped before the line break after the frame time. This call consumes the rest
    // of that line; otherwise the loop would meet an empty row first and reject the file.
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::vector<double> row;
        double v;
        // Stops at the first word that is not a number, so a damaged or half-written line comes
        // out short and fails the width check below.
        while (ls >> v) {
            row.push_back(v);
        }
        if (int(row.size()) != values) {
            *why = "motion line of " + std::to_string(row.size()) + " values";
            return false;
        }
        out->motion.push_back(row);
    }
    return true;
}

// Multiplies in channel order, Z * Y * X, so a vector is turned about X first. This is the inverse
// of the decomposition the recorder performs.
Eigen::Matrix3d zyx(double zDeg, double yDeg, double xDeg)
{
    return (Eigen::AngleAxisd(zDeg * kPi / 180, Eigen::Vector3d::UnitZ()) *
            Eigen::AngleAxisd(yDeg * kPi / 180, Eigen::Vector3d::UnitY()) *
            Eigen::AngleAxisd(xDeg * kPi / 180, Eigen::Vector3d::UnitX()))
        .toRotationMatrix();
}

// Forward kinematics of one motion line: world rotation and position (metres) per joint.
void pose(const BvhFile& bvh, const std::vector<double>& line, std::vector<Eigen::Matrix3d>* rot,
          std::vector<Eigen::Vector3d>* pos)
{
    rot->assign(bvh.names.size(), Eigen::Matrix3d::Identity());
    pos->assign(bvh.names.size(), Eigen::Vector3d::Zero());
    // Read position in the motion line. It moves by 6 for a joint with position channels and by 3
    // for one without, in the same order as the joints.
    std::size_t at = 0;
    for (std::size_t j = 0; j < bvh.names.size(); ++j) {
        Eigen::Vector3d local = bvh.offsetsCm[j] / 100;
        // Position channels replace the OFFSET instead of adding to it. Both are centimetres in
        // the file and metres here.
        if (bvh.channelCounts[j] == 6) {
            local = Eigen::Vector3d(line[at], line[at + 1], line[at + 2]) / 100;
            at += 3;
        }
        const Eigen::Matrix3d r = zyx(line[at], line[at + 1], line[at + 2]);
        at += 3;
        // A joint's offset is turned by its parent's world rotation, not by its own. Since the
        // parent comes earlier in the list, its entries are already final when they are used here.
        const int p = bvh.parents[j];
        (*rot)[j] = p < 0 ? r : (*rot)[std::size_t(p)] * r;
        (*pos)[j] = p < 0 ? local : (*pos)[std::size_t(p)] + (*rot)[std::size_t(p)] * local;
    }
}

// A hand of fixed bone lengths moving its fingers; the wrist moves but does not turn, as the
// recording keeps the wrist's frame fixed.
struct SyntheticHand {
    // bones[j] is the vector from the parent joint to joint j, in the parent's frame and in
    // metres. It does not depend on the frame number, which lets one set of file offsets fit the
    // whole recording.
    Eigen::Vector3d bones[21];
    SyntheticHand()
    {
        // The fixed seed gives the same hand each time one is constructed, so a failure can be
        // repeated.
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> u(-0.03, 0.03);
        for (auto& b : bones) {
            // The z part lies between 0.02 and 0.05 m, so no bone is shorter than 2 cm and a wrong
            // rotation shows up as a visible position error.
            b = Eigen::Vector3d(u(rng), u(rng), 0.02 + std::abs(u(rng)));
        }
    }
    // Joint orientations and positions of frame k, relative to the wrist.
    void frame(int k, Eigen::Quaterniond q[21], Eigen::Vector3d p[21]) const
    {
        q[0] = Eigen::Quaterniond::Identity();
        p[0] = Eigen::Vector3d::Zero();
        // One pass is enough only because bvhParent(j) is smaller than j; q[parent] and p[parent]
        // must already be filled.
        for (int j = 1; j < 21; ++j) {
            const int parent = bvhParent(j);
            // The phase differs per joint and per frame, so swapped joints or shifted frames would
            // not match. Y reaches at most 0.5 rad, about 29 degrees, well away from the gimbal
            // case at 90. X stays within 1.2 rad, about 69 degrees, so no step between frames
            // exceeds half a turn.
            const double t = 0.05 * k + 0.3 * j;
            const Eigen::Quaterniond local = Eigen::AngleAxisd(0.6 * std::sin(t), Eigen::Vector3d::UnitZ()) *
                                             Eigen::AngleAxisd(0.5 * std::cos(1.3 * t), Eigen::Vector3d::UnitY()) *
                                             Eigen::AngleAxisd(1.2 * std::sin(0.7 * t), Eigen::Vector3d::UnitX());
            // Renormalised at each joint so that rounding does not build up along a finger.
            q[j] = (q[parent] * local).normalized();
            p[j] = p[parent] + q[parent] * bones[j];
        }
    }
    HandFrameSnapshot snapshot(HandId hand, int k) const
    {
        Eigen::Quaterniond q[21];
        Eigen::Vector3d p[21];
        frame(k, q, p);
        HandFrameSnapshot s = test::liveHandSnapshot(hand, k);
        // The wrist drifts by 1 mm per frame along x. The recorder has to take this out, as the
        // expected root channels are all zero and the true positions are relative to the wrist.
        const Eigen::Vector3d wrist(0.1 + 0.001 * k, -0.05, 0.2);
        for (int j = 0; j < 21; ++j) {
            for (int a = 0; a < 3; ++a) {
                s.skeletonPos[j][a] = float(wrist[a] + p[j][a]);
            }
            s.skeletonQuat[j][0] = float(q[j].w());
            s.skeletonQuat[j][1] = float(q[j].x());
            s.skeletonQuat[j][2] = float(q[j].y());
            s.skeletonQuat[j][3] = float(q[j].z());
        }
        return s;
    }
};

// A file that cannot be opened gives an empty string, which then fails in the caller: parseBvh
// reports "no HIERARCHY" and a text search finds nothing.
std::string readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

class BvhRecording : public ::testing::Test {
protected:
    // QSignalSpy::wait() runs an event loop, which needs an application object to exist.
    static void SetUpTestSuite() { test::ensureCoreApplication(); }

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        service.setStorageRoot(dir.path());
        // Frame 0 matches the 0 passed to makeJointExportFrame below; with different axes the byte
        // comparison could not hold.
        service.setCoordFrame(0);
    }
    QString start()
    {
        // The spy is connected before the start so that it cannot miss the signal. An empty string
        // means that nothing arrived within 5 seconds, which callers check before building paths
        // from it.
        QSignalSpy started(&service, &BvhRecordService::recordingStarted);
        service.startRecording();
        return started.wait(5000) ? started.at(0).at(0).toString() : QString();
    }
    // Frames reported and folder.
    std::pair<int, QString> stop()
    {
        // A count of -1 marks a timeout and stays distinct from 0, the valid result of a recording
        // that kept no frame.
        QSignalSpy finished(&service, &BvhRecordService::recordingFinished);
        service.stopRecording();
        if (!finished.wait(5000)) {
            return {-1, {}};
        }
        return {finished.at(0).at(0).toInt(), finished.at(0).at(1).toString()};
    }
    // Polls for up to 500 * 5 ms = 2.5 s and does not run the event loop meanwhile. It returns
    // without an error when time runs out, leaving it to the caller's assertions to report the
    // missing frames.
    void waitForKept(int n)
    {
        for (int i = 0; i < 500 && service.recordedCount() < n; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Declared before the service, so it is destroyed after it and the folder outlives whatever
    // the service still does on its way down.
    QTemporaryDir dir;
    BvhRecordService service;
};

// Checks the file in two independent ways: its bytes against the same frames composed in memory,
// and the poses rebuilt from its numbers against the synthetic hand. The first alone would accept
// a mistake in the shared composing functions.
TEST_F(BvhRecording, FileReposesTheRecordedHand)
{
    const SyntheticHand hand;
    const QString folder = start();
    ASSERT_FALSE(folder.isEmpty());
    constexpr int kFrames = 120;
    // The same frames composed in memory, for the streamed file to match byte for byte.
    QByteArray lines;
    BvhMotionFrame first, previous;
    for (int k = 0; k < kFrames; ++k) {
        const HandFrameSnapshot s = hand.snapshot(HandId::Right, k);
        service.onWorkerFrame(s);
        BvhMotionFrame m = buildBvhMotionFrame(makeJointExportFrame(s, 0));
        // The first frame has nothing to unwrap against, and it is also the frame the header is
        // built from.
        if (k == 0) {
            first = m;
        } else {
            // Compares with the previous frame after its own unwrapping, so turns accumulate as
            // they do in the recorder. Using raw angles here would lose a turn already added.
            unwrapBvhAngles(previous, m);
        }
        previous = m;
        lines += bvhMotionLine(m);
    }
    // Frames are handed over and written later, so the file may be read only after the recorder
    // has counted all of them.
    waitForKept(kFrames);
    // Streaming: the BVH already stands in the folder and reads with every frame so far.
    std::string why;
    BvhFile streamed;
    ASSERT_TRUE(parseBvh(readText(folder + QStringLiteral("/right_hand.bvh")), &streamed, &why)) << why;
    // The header count must already be current while recording goes on, not just once the
    // recording is finished.
    EXPECT_EQ(streamed.frames, kFrames);
    EXPECT_EQ(streamed.motion.size(), std::size_t(kFrames));

    const auto [frames, reported] = stop();
    EXPECT_EQ(frames, kFrames);
    EXPECT_EQ(reported, folder);
    // After a stop the file stands under its final name only, and a hand that sent no frames
    // leaves no file.
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/right_hand.bvh.part")));
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/left_hand.bvh")));

    const std::string text = readText(folder + QStringLiteral("/right_hand.bvh"));
    EXPECT_EQ(text, (bvhHeader(first, kFrames) + lines).toStdString());
    // rfind with position 0 can match only at the very start, which makes this a prefix test.
    EXPECT_EQ(text.rfind("HIERARCHY\nROOT Wrist\n{\n  OFFSET 0.000000 0.000000 0.000000\n"
                         "  CHANNELS 6 Xposition Yposition Zposition Zrotation Yrotation Xrotation\n"
                         "  JOINT Thumb1\n  {\n",
                         0),
              0u);
    EXPECT_NE(text.find("\n        JOINT Thumb4\n        {\n          OFFSET "), std::string::npos);
    EXPECT_NE(text.find("\n          End Site\n          {\n            OFFSET 0.000000 0.000000 0.000000\n"
                        "          }\n        }\n      }\n"),
              std::string::npos);
    // 1/120 = 0.0083333..., written with six decimals. session.json, checked further down, keeps
    // the unrounded value.
    EXPECT_NE(text.find("\nMOTION\nFrames: 120\nFrame Time: 0.008333\n"), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);

    BvhFile bvh;
    ASSERT_TRUE(parseBvh(text, &bvh, &why)) << why;
    ASSERT_EQ(bvh.names.size(), 21u);
    EXPECT_EQ(bvh.names[20], "Pinky4");
    // One wrist and five fingers of four joints make 21. Fingers begin at 1, 5, 9 and so on, so
    // joint 9 hangs from the wrist while joint 12, the fourth of its finger, hangs from 11.
    EXPECT_EQ(bvh.parents[9], 0);
    EXPECT_EQ(bvh.parents[12], 11);
    EXPECT_EQ(bvh.endSites.size(), 5u);
    for (const auto& e : bvh.endSites) {
        EXPECT_EQ(e, Eigen::Vector3d::Zero());
    }
    EXPECT_EQ(bvh.frames, kFrames);
    EXPECT_DOUBLE_EQ(bvh.frameTime, 0.008333);
    ASSERT_EQ(bvh.motion.size(), std::size_t(kFrames));

    double worstAngle = 0, worstMm = 0;
    for (int k = 0; k < kFrames; ++k) {
        for (int v = 0; v < 6; ++v) {
            // Exact zero is intended: neither the drift of the wrist nor rounding noise may reach
            // the six root channels.
            ASSERT_EQ(bvh.motion[std::size_t(k)][std::size_t(v)], 0.0);  // root values
        }
        Eigen::Quaterniond q[21];
        Eigen::Vector3d p[21];
        hand.frame(k, q, p);
        std::vector<Eigen::Matrix3d> rot;
        std::vector<Eigen::Vector3d> pos;
        pose(bvh, bvh.motion[std::size_t(k)], &rot, &pos);
        for (int j = 1; j < 21; ++j) {
            // The transpose of the true rotation times the one read back is the remaining error
            // rotation, and its angle is the error in radians. The bound of 1e-3 is about 0.06
            // degrees.
            worstAngle = std::max(worstAngle, Eigen::AngleAxisd(Eigen::Matrix3d(q[j].toRotationMatrix().transpose() *
                                                                                rot[std::size_t(j)]))
                                                  .angle());
            // Metres to millimetres. Errors of the joints nearer the wrist carry on to the
            // fingertip, so the worst value covers the whole chain.
            worstMm = std::max(worstMm, (pos[std::size_t(j)] - p[j]).norm() * 1000);
        }
    }
    EXPECT_LT(worstAngle, 1e-3);
    EXPECT_LT(worstMm, 0.1);

    const QJsonObject json =
        QJsonDocument::fromJson(QByteArray::fromStdString(readText(folder + QStringLiteral("/session.json")))).object();
    EXPECT_EQ(json.value(QStringLiteral("format_version")).toString(), QStringLiteral("1"));
    EXPECT_EQ(json.value(QStringLiteral("nominal_hz")).toInt(), 120);
    EXPECT_DOUBLE_EQ(json.value(QStringLiteral("frame_time_sec")).toDouble(), 1.0 / 120);
    EXPECT_EQ(json.value(QStringLiteral("files")).toArray(), QJsonArray({QStringLiteral("right_hand.bvh")}));
}

TEST_F(BvhRecording, OnlyFramesWithSkeletonAreKept)
{
    const SyntheticHand hand;
    QSignalSpy messages(&service, &BvhRecordService::statusMessage);
    const QString folder = start();
    ASSERT_FALSE(folder.isEmpty());
    for (int k = 0; k < 1000; ++k) {
        HandFrameSnapshot s = hand.snapshot(HandId::Left, k);
        // Two of every five frames have a valid skeleton, so 1000 frames leave 400.
        s.ikValid = k % 5 < 2 ? 1 : 0;
        service.onWorkerFrame(s);
        // Short pauses give the recorder time to take frames in; the closing message is expected
        // to report drops=0.
        if (k % 100 == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // There is no wait for the count here, so the stop itself has to finish the frames already
    // handed over.
    const auto [frames, reported] = stop();
    EXPECT_EQ(frames, 400);
    EXPECT_EQ(reported, folder);
    EXPECT_NE(readText(folder + QStringLiteral("/left_hand.bvh")).find("\nFrames: 400\n"), std::string::npos);
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/right_hand.bvh")));
    const QJsonObject json =
        QJsonDocument::fromJson(QByteArray::fromStdString(readText(folder + QStringLiteral("/session.json")))).object();
    EXPECT_EQ(json.value(QStringLiteral("files")).toArray(), QJsonArray({QStringLiteral("left_hand.bvh")}));
    ASSERT_EQ(messages.count(), 2);
    EXPECT_EQ(messages.at(0).at(0).toString(), QStringLiteral("BVH 录制已开始: ") + folder);
    EXPECT_EQ(messages.at(1).at(0).toString(), QStringLiteral("BVH 录制结束 frames=400 drops=0 dir=") + folder);
}

TEST_F(BvhRecording, TakenFolderIsNeverReused)
{
    const QDateTime now = QDateTime::currentDateTime();
    // Folder names have a resolution of one second. Taking both the current second and the next
    // covers a clock tick between here and the start; either way the recorder must move on to the
    // suffix _2.
    for (int s = 0; s < 2; ++s) {
        ASSERT_TRUE(QDir(dir.path()).mkdir(now.addSecs(s).toString(QStringLiteral("yyyyMMdd_HHmmss"))));
    }
    const QString folder = start();
    EXPECT_TRUE(folder.endsWith(QStringLiteral("_2"))) << folder.toStdString();
    stop();
}

TEST_F(BvhRecording, NoSkeletonAndRefusedStarts)
{
    QSignalSpy messages(&service, &BvhRecordService::statusMessage);
    const QString folder = start();
    ASSERT_FALSE(folder.isEmpty());
    HandFrameSnapshot s = test::liveHandSnapshot(HandId::Left, 1);
    s.ikValid = 0;
    service.onWorkerFrame(s);
    // Without a single usable frame the reported folder is empty, although the folder made at the
    // start stays on disk, as checked below.
    EXPECT_EQ(stop(), std::make_pair(0, QString()));
    ASSERT_EQ(messages.count(), 3);
    EXPECT_EQ(messages.at(1).at(0).toString(), QStringLiteral("BVH 录制失败: 没有可用骨架帧"));
    EXPECT_EQ(messages.at(2).at(0).toString(), QStringLiteral("BVH 录制结束 frames=0 drops=0 dir="));
    EXPECT_TRUE(QDir(folder).exists());

    messages.clear();
    // A root of blanks counts as not set. The refusal arrives during the call itself, so no event
    // loop is needed before counting messages.
    service.setStorageRoot(QStringLiteral(" "));
    service.startRecording();
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages.at(0).at(0).toString(), QStringLiteral("BVH 录制失败：存储目录未设置"));
}

TEST_F(BvhRecording, TildeIsTheHomeFolder)
{
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(dir.path()));
    service.setStorageRoot(QStringLiteral("~/rec"));
    const QString folder = start();
    // Restored before the assertion, which may leave the function early; a changed HOME would
    // otherwise leak into later tests.
    qputenv("HOME", oldHome);
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_EQ(QFileInfo(folder).dir().absolutePath(), QDir(dir.path()).absoluteFilePath(QStringLiteral("rec")));
    stop();
    // Blanks around the root are removed, and a path without a tilde is otherwise left alone,
    // still relative.
    EXPECT_EQ(BvhSession::expandRoot(QStringLiteral(" rec/x ")), QStringLiteral("rec/x"));
}

// A relative storage folder lies in the data root, whatever the working directory is.
TEST_F(BvhRecording, RelativeRootLiesInTheDataRoot)
{
    const QByteArray oldRoot = qgetenv("TAVELIN_DATA_ROOT");
    qputenv("TAVELIN_DATA_ROOT", QFile::encodeName(dir.path()));
    service.setStorageRoot(QStringLiteral("recordings"));
    const QString folder = start();
    qputenv("TAVELIN_DATA_ROOT", oldRoot);
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_EQ(QFileInfo(folder).dir().absolutePath(), QDir(dir.path()).absoluteFilePath(QStringLiteral("recordings")));
    EXPECT_TRUE(QFileInfo(folder).isAbsolute());
    // The same relative path seen from the working directory must not exist, which rules out a
    // folder created there by mistake.
    EXPECT_FALSE(QDir::current().exists(QStringLiteral("recordings/") + QFileInfo(folder).fileName()));
    stop();
}

TEST_F(BvhRecording, FailedFileDoesNotStopTheOther)
{
    const SyntheticHand hand;
    QSignalSpy messages(&service, &BvhRecordService::statusMessage);
    const QString folder = start();
    ASSERT_FALSE(folder.isEmpty());
    // A folder where the left file must go: the left file cannot be put in place.
    ASSERT_TRUE(QDir(folder).mkdir(QStringLiteral("left_hand.bvh")));
    // The file inside keeps the folder from being empty, so it can be neither removed as an empty
    // folder nor replaced by a rename.
    ASSERT_TRUE(QFile(folder + QStringLiteral("/left_hand.bvh/keep")).open(QIODevice::WriteOnly));
    // Odd k goes to the left hand and even k to the right, five frames each. The reported total
    // stays 10 because it counts frames kept, not frames that ended up in a file.
    for (int k = 0; k < 10; ++k) {
        service.onWorkerFrame(hand.snapshot(k % 2 ? HandId::Left : HandId::Right, k));
    }
    const auto [frames, reported] = stop();
    EXPECT_EQ(frames, 10);
    EXPECT_EQ(reported, folder);
    EXPECT_NE(readText(folder + QStringLiteral("/right_hand.bvh")).find("Frames: 5\n"), std::string::npos);
    ASSERT_EQ(messages.count(), 3);
    EXPECT_TRUE(messages.at(1).at(0).toString().startsWith(QStringLiteral("BVH 录制失败: 无法写入 BVH: ")));
    const QJsonObject json =
        QJsonDocument::fromJson(QByteArray::fromStdString(readText(folder + QStringLiteral("/session.json")))).object();
    EXPECT_EQ(json.value(QStringLiteral("files")).toArray(), QJsonArray({QStringLiteral("right_hand.bvh")}));
}


// A recording process killed outright: each hand's BVH is already on disk and a BVH reader
// opens it with all but at most the last second of frames.
TEST(BvhCrash, KilledRecordingLeavesReadableFiles)
{
    constexpr int kRateHz = 120;
    // Two seconds of frames at the nominal rate, twice as much as the test allows to be lost.
    constexpr int kKillAfterFrames = 240;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const SyntheticHand hand;
    // A shared mapping is the counter's home because fork gives the child a copy of ordinary
    // memory; the parent would not see the child's stores there.
    auto* kept = static_cast<std::atomic<int>*>(
        ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(kept, MAP_FAILED);
    new (kept) std::atomic<int>(0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves only through _exit or the kill. A normal return would run the destructor of
    // its copy of `dir` and delete the folder the parent is about to inspect.
    if (child == 0) {
        // The recorder's writer loop in its own process, at about the glove's rate.
        BvhSession session;
        if (!session.open(dir.path(), 0)) {
            ::_exit(1);
        }
        // 24000 frames of at least 8.3 ms each last 200 s, far longer than the parent waits, so
        // the kill finds the loop still running.
        for (int k = 0; k < 100 * kKillAfterFrames; ++k) {
            session.addFrame(hand.snapshot(HandId::Left, k));
            session.addFrame(hand.snapshot(HandId::Right, k));
            session.flushStreams();
            // Stored after both hands are added and flushed, so the counter can lag behind the
            // files by one frame but not run ahead of the frames handed in.
            kept->store(k + 1);
            std::this_thread::sleep_for(std::chrono::microseconds(1000000 / kRateHz));
        }
        ::_exit(2);
    }
    // Waits at most 2000 * 5 ms = 10 s for frames that need about 2 s.
    for (int i = 0; i < 2000 && kept->load() < kKillAfterFrames; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    // Once the child is reaped nothing changes the counter or the files any more, so the values
    // read from here on are final.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the recorder ended before it was killed";
    const int framesKept = kept->load();
    ASSERT_GE(framesKept, kKillAfterFrames);

    const QStringList folders = QDir(dir.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(folders.size(), 1);
    const QString folder = QDir(dir.path()).filePath(folders.at(0));
    for (const char* name : {"left_hand.bvh", "right_hand.bvh"}) {
        SCOPED_TRACE(name);
        // The file is opened by a separate script instead of the parser above. Its error output is
        // merged into the text, so a failure shows the reason, and on success the text starts with
        // the frame count.
        const test::CommandOutput read = test::runCommand(std::string(OUTPUT_PYTHON) + " " + BVH_CHECK_SCRIPT + " '" +
                                                          QDir(folder).filePath(QLatin1String(name)).toStdString() +
                                                          "' 2>&1");
        ASSERT_EQ(read.status, 0) << read.text;
        const int frames = std::stoi(read.text);
        // For 240 frames kept, 120 to 241 are accepted: one second may be lost, and one frame may
        // have been written before its count was stored.
        EXPECT_GE(frames, framesKept - kRateHz);
        EXPECT_LE(frames, framesKept + 1);
    }
    ::munmap(kept, sizeof(std::atomic<int>));
}

}  // namespace
}  // namespace tav
