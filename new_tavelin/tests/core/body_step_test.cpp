/*
 * Checks the conversion of a glove frame into joint poses, and the controller's whole-body step
 * with its mode changes, view and signal limits, UDP output and dump files. The fixture feeds PICO
 * datagrams over a local socket and gives the controller and the tracker service one clock, nowMs,
 * which the tests move by hand. Tests that need a body call enterSolvedBody first and then advance
 * with step. Pumping the event loop also lets the service poll and run steps of its own, so the
 * tests do that in chosen places.
 */
#include "core/controller/app_controller.h"
#include "core/app_paths.h"
#include "core/app_settings.h"
#include "core/controller/body_ik_dump.h"
#include "core/hand_joint_poses.h"
#include "command_output.h"
#include "core_fakes.h"
#include "file_size_limit/file_size_limit.h"
#include "core_test_support.h"
#include "output/udp_datagrams.h"
#include "tracker_test_support.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkDatagram>
#include <QSettings>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTimer>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace tav {

// Puts a glove frame straight into the controller's store, so a test needs no glove session. It
// stands outside the unnamed namespace so that other code can name the type.
struct BodyStepTestAccess {
    static void writeFrame(AppController& c, const HandFrameSnapshot& frame) { c.frameStore_.write(frame); }
};

namespace {

using Pose = std::array<float, 7>;

constexpr float kTol = 1e-6f;
constexpr qint64 kStartMs = 1'750'000'000'000;  // a wall-clock instant the tests move by hand
// The spacing of steps in the loops that wait for a body: 60 steps cover 660 ms of the test clock.
constexpr qint64 kPollMs = 11;

// Flattens a joint into position x, y, z followed by the rotation w, x, y, z, the order the numpy
// check also uses.
Pose poseOf(const HandJointPoses& hand, int k)
{
    const auto& j = hand.joints[k];
    return {j.positionM[0],       j.positionM[1],       j.positionM[2],      j.orientationWxyz[0],
            j.orientationWxyz[1], j.orientationWxyz[2], j.orientationWxyz[3]};
}

// Same rotation: q and -q alike.
void expectPose(const Pose& got, const Pose& want, const char* what)
{
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(got[i], want[i], kTol) << what << " position " << i;
    }
    // For want (1, 0, 0, 0) and got (-1, 0, 0, 0) the dot product is -1, so got is negated and the
    // two agree. A NaN leaves the sign at 1 and then fails the comparisons.
    const float dot = got[3] * want[3] + got[4] * want[4] + got[5] * want[5] + got[6] * want[6];
    const float sign = dot < 0 ? -1.0f : 1.0f;
    for (int i = 3; i < 7; ++i) {
        EXPECT_NEAR(sign * got[i], want[i], kTol) << what << " rotation " << i - 3;
    }
}

// Builds a frame marked as fitted, with point i at i mm along x and no rotation, so a joint taken
// from the wrong point shows up in its x value.
HandFrameSnapshot fittedFrame(HandId hand)
{
    HandFrameSnapshot frame;
    frame.hand = hand;
    frame.ikValid = 1;
    for (int i = 0; i < kSnapshotSkeletonPoints; ++i) {
        frame.skeletonPos[i][0] = 0.001f * float(i);
        frame.skeletonQuat[i][0] = 1.0f;
    }
    return frame;
}

// Sine and cosine of 45 degrees, the half angle in the quaternion of a 90 degree turn.
const float kH = std::sqrt(0.5f);

TEST(HandJointPoses, PalmPosesInTheBodyAxesRelativeToTheForearm)
{
    // Fills the palm rotation of the last row, which must come out as no rotation and not spread
    // NaN into the result.
    const float nan = std::nanf("");
    // For a palm at (0.01, 0.02, 0.03) the right hand takes x, -z, y and gives (0.01, -0.03,
    // 0.02), while the left takes -x, z, y and gives (-0.01, 0.03, 0.02). The turned forearm row
    // first subtracts the positions, leaving (0, 0.05, 0), turns that back by 90 degrees to (0.05,
    // 0, 0) and then negates x.
    struct Case {
        const char* name;
        HandId hand;
        bool forearmValid;
        Pose forearm;
        Pose palm;
        Pose want;
    } const cases[] = {
        {"right point, forearm at the origin", HandId::Right, true, {0, 0, 0, 1, 0, 0, 0},
         {0.01f, 0.02f, 0.03f, 1, 0, 0, 0}, {0.01f, -0.03f, 0.02f, 1, 0, 0, 0}},
        {"left point, forearm at the origin", HandId::Left, true, {0, 0, 0, 1, 0, 0, 0},
         {0.01f, 0.02f, 0.03f, 1, 0, 0, 0}, {-0.01f, 0.03f, 0.02f, 1, 0, 0, 0}},
        {"no forearm pose: its numbers are ignored", HandId::Left, false, {5, 5, 5, 0, 1, 0, 0},
         {0.01f, 0.02f, 0.03f, 1, 0, 0, 0}, {-0.01f, 0.03f, 0.02f, 1, 0, 0, 0}},
        // The palm 5 cm along the turned forearm's x, turned with it: x of the body axes is -x.
        {"forearm turned 90 deg about z", HandId::Left, true, {0.1f, 0.2f, 0.3f, kH, 0, 0, kH},
         {0.1f, 0.25f, 0.3f, kH, 0, 0, kH}, {-0.05f, 0, 0, 1, 0, 0, 0}},
        // Rotations about x, y, z become rotations about -x, z, y: each branch of the conversion.
        {"180 deg about x", HandId::Left, true, {0, 0, 0, 1, 0, 0, 0}, {0, 0, 0, 0, 1, 0, 0}, {0, 0, 0, 0, 1, 0, 0}},
        {"180 deg about y", HandId::Left, true, {0, 0, 0, 1, 0, 0, 0}, {0, 0, 0, 0, 0, 1, 0}, {0, 0, 0, 0, 0, 0, 1}},
        {"180 deg about z", HandId::Left, true, {0, 0, 0, 1, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 1, 0}},
        {"90 deg about x", HandId::Left, true, {0, 0, 0, 1, 0, 0, 0}, {0, 0, 0, kH, kH, 0, 0}, {0, 0, 0, kH, -kH, 0, 0}},
        {"right hand 90 deg about x", HandId::Right, true, {0, 0, 0, 1, 0, 0, 0}, {0, 0, 0, kH, kH, 0, 0},
         {0, 0, 0, kH, kH, 0, 0}},
        {"unusable palm rotation", HandId::Right, true, {0, 0, 0, 1, 0, 0, 0}, {0, 0, 0, nan, nan, nan, nan},
         {0, 0, 0, 1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        HandFrameSnapshot frame = fittedFrame(c.hand);
        // With the flag at 0 the forearm numbers must not be used: the row with (5, 5, 5) expects
        // the same palm as a forearm at the origin.
        frame.forearmPoseValid = c.forearmValid ? 1 : 0;
        std::copy(c.forearm.begin(), c.forearm.begin() + 3, frame.forearmPos);
        std::copy(c.forearm.begin() + 3, c.forearm.end(), frame.forearmQuat);
        // Skeleton point 0 is the palm; it comes out as joint 16.
        std::copy(c.palm.begin(), c.palm.begin() + 3, frame.skeletonPos[0]);
        std::copy(c.palm.begin() + 3, c.palm.end(), frame.skeletonQuat[0]);
        HandJointPoses out;
        ASSERT_TRUE(handJointPosesFromFrame(frame, &out)) << c.name;
        // Joint 15 is the forearm itself. Poses are relative to it, so it stays at the origin
        // without rotation in every row, even the one without a valid forearm.
        expectPose(poseOf(out, 15), {0, 0, 0, 1, 0, 0, 0}, c.name);
        expectPose(poseOf(out, 16), c.want, c.name);
    }
}

TEST(HandJointPoses, RecordOrderIsFingerJointsThenForearmPalmAndTips)
{
    // Skeleton point i sits at x = i mm; in the left hand's body axes that is -i mm.
    const HandFrameSnapshot frame = fittedFrame(HandId::Left);
    HandJointPoses out;
    ASSERT_TRUE(handJointPosesFromFrame(frame, &out));
    // The index is the place in the record and the value the skeleton point it comes from, with -1
    // for the forearm. Place 17 holds point 4, so its x is expected at -0.004.
    const int skeletonPoint[22] = {1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, 17, 18, 19, -1, 0, 4, 8, 12, 16, 20};
    for (int k = 0; k < 22; ++k) {
        const float want = skeletonPoint[k] < 0 ? 0.0f : -0.001f * float(skeletonPoint[k]);
        EXPECT_NEAR(out.joints[k].positionM[0], want, kTol) << k;
    }

    // Changes nothing but the fit flag, so the refusal can have no other cause.
    HandFrameSnapshot unfitted = frame;
    unfitted.ikValid = 0;
    EXPECT_FALSE(handJointPosesFromFrame(unfitted, &out));
}

// A view that keeps the body calls.
class BodySink : public test::RecordingVizSink {
public:
    // Holds copies, because the arguments arrive as references that need not outlive the call.
    struct BodyCall {
        bool active;
        std::vector<std::array<float, 3>> positions;
        std::vector<int> parents;
        std::vector<QString> names;
        std::vector<std::array<float, 4>> rotations;
    };
    // In order of arrival. Tests clear it after the setup so that the counts cover the steps under
    // test.
    std::vector<BodyCall> bodyCalls;

    void setBodyJoints(bool active, const std::vector<std::array<float, 3>>& positions,
                       const std::vector<int>& parents, const std::vector<QString>& names,
                       const std::vector<std::array<float, 4>>& rotations) override
    {
        bodyCalls.push_back({active, positions, parents, names, rotations});
    }
};

// The synthetic standing body, shifted along x, with a pressed button, analogue values and a
// status byte.
test::PicoRecords bodyRecords(float shiftXM = 0.0f)
{
    // The standing records supply whatever the synthetic joints below do not overwrite.
    test::PicoRecords r = test::standingRecords();
    const PicoJointTable table = test::syntheticPicoBody(0);
    for (int k = 0; k < pico::kJointRecords; ++k) {
        // Copies as many bytes as a table joint has; values further along the record keep what
        // standingRecords put there.
        std::memcpy(r.values[k], table.joints[k], sizeof table.joints[k]);
        r.values[k][0] += shiftXM;
    }
    // Bit 1 is the value 0x02 that the UDP test expects in the left buttons byte. The right side
    // gets no button, so its byte must stay 0.
    r.values[30][7] = 1.0f;    // left button bit 1
    r.values[30][13] = 0.5f;   // left value 1
    r.values[31][16] = -0.75f;  // right value 4
    r.values[24][18] = 55.0f;  // status byte 0
    return r;
}

// Takes the first argument of each recorded signal, so it suits signals whose first argument is
// text, such as logMessage.
QStringList linesOf(const QSignalSpy& spy)
{
    QStringList lines;
    for (const auto& args : spy) {
        lines << args.at(0).toString();
    }
    return lines;
}

// Owns the controller, the clock, the sending socket and the list of dump files for one test.
// SetUp prepares the tracker service but sends no data, so a test must call openPico or
// enterSolvedBody before a body can exist.
class BodyStepTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Tests of this program run side by side and share the dump folder: each starts in a
        // second of its own and removes only its own files.
        const char* name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Adds between 0 and 99,999 whole seconds, about 28 hours at most, so the time still
        // begins on a full second and the name taken from it differs between tests whose hashes
        // differ.
        nowMs = kStartMs + qint64(qHash(QByteArray(name)) % 100'000) * 1000;
        controller = std::make_unique<AppController>(nullptr, SessionTimings{}, [this] { return nowMs; });
        // The service gets the same clock as the controller; with two different clocks the age of
        // a datagram would not follow the time the tests set.
        trackers().setWallClock([this] { return nowMs; });
        trackers().setSource(TrackerSource::Pico);
        // Its poll timer reads the datagrams; it ticks only while a test pumps events.
        trackers().startVivePolling();
        port = test::freeUdpPort();
        ASSERT_TRUE(sender.bind(QHostAddress::LocalHost, 0));
    }
    void TearDown() override
    {
        // Destroying the controller first stops a dump that is still running, so its file is
        // closed before it is removed.
        controller.reset();
        for (const QString& path : dumps) {
            QFile::remove(path);
        }
    }

    QString startDump()
    {
        QString path, error;
        EXPECT_TRUE(controller->startBodyIkDump(&path, &error)) << error.toStdString();
        // Starting while a dump runs returns the path already in use, which must not be listed
        // twice.
        if (!dumps.contains(path)) {
            dumps << path;
        }
        return path;
    }

    TrackerPoseService& trackers() { return controller->trackerService(); }
    static QString dumpFolder() { return applicationDir() + QStringLiteral("/body_ik_dumps"); }

    // Opens the PICO socket; one datagram arrives while it waits.
    void openPico()
    {
        const QByteArray datagram = test::picoDatagram(bodyRecords(shiftXM));
        // Armed before startPico, which waits for data; the datagram is sent 30 ms later from
        // inside that wait.
        QTimer::singleShot(30, [this, datagram] { test::sendTo(sender, port, datagram); });
        QString error;
        ASSERT_TRUE(trackers().startPico(port, &error)) << error.toStdString();
    }

    // One more datagram, taken in by the service's poll (which runs steps of its own), then
    // 200 ms on: clear of the signal and view limits, the data still fresh.
    void freshPico()
    {
        // The count is read before sending, so the wait below cannot miss a datagram that is
        // accepted quickly.
        const quint64 before = trackers().picoAcceptedCount();
        test::sendTo(sender, port, test::picoDatagram(bodyRecords(shiftXM)));
        ASSERT_TRUE(test::waitUntil([&] { return trackers().picoAcceptedCount() > before; }));
        nowMs += 200;
    }

    // Whole-body mode on with fresh data, stepped every poll until the library hands out a body.
    void enterSolvedBody()
    {
        // Data has to arrive before the mode is switched on, and the spy is created after the
        // switch, so it sees the bodies of the steps that follow.
        openPico();
        trackers().setSpatialLocate(true);
        QSignalSpy joints(controller.get(), &AppController::bodyIkJointsUpdated);
        // Stops at the first body. The library may need several steps, and 60 of them are the most
        // it gets.
        for (int i = 0; i < 60 && joints.isEmpty(); ++i) {
            nowMs += kPollMs;
            controller->runBodyIkStep();
        }
        ASSERT_FALSE(joints.isEmpty()) << "the body was never solved";
        // Leaves the clock 200 ms past the last datagram, so a test's first step is free to emit
        // again.
        freshPico();
    }

    // Moves the clock before it steps, so the step carries the new time; step(0) runs at the
    // present time.
    void step(qint64 afterMs)
    {
        nowMs += afterMs;
        controller->runBodyIkStep();
    }

    // Declared before the controller and so destroyed after it, which keeps the settings store in
    // place for the controller's whole life.
    test::TempAppEnv env;
    // Both clocks read this member through a captured pointer to the fixture, so a change takes
    // effect at the next reading.
    qint64 nowMs = kStartMs;
    QStringList dumps;
    float shiftXM = 0.0f;  // of every PICO joint
    std::unique_ptr<AppController> controller;
    QUdpSocket sender;
    quint16 port = 0;
};

TEST_F(BodyStepTest, StaleDataEntersTheModeButComputesNothing)
{
    // raw differs from the default page glb, so the final check can tell a kept setting from a
    // default.
    controller->setViewPage(QStringLiteral("raw"));
    openPico();
    // Ages the one datagram by 1.5 s. The mode may still be entered, but a step no longer computes
    // with it.
    nowMs += 1500;
    QSignalSpy mode(controller.get(), &AppController::bodyIkModeChanged);
    QSignalSpy joints(controller.get(), &AppController::bodyIkJointsUpdated);
    QSignalSpy log(controller.get(), &AppController::logMessage);
    trackers().setSpatialLocate(true);
    step(kPollMs);
    EXPECT_TRUE(controller->bodyIkMode());
    ASSERT_EQ(mode.size(), 1);
    EXPECT_TRUE(mode.at(0).at(0).toBool());
    EXPECT_EQ(controller->state().viewPage, QStringLiteral("body"));
    EXPECT_TRUE(linesOf(log).contains(QStringLiteral("PICO 空间定位：点线人=人体点线，模型人=机器人")));
    // With stale data the step ends before the library is loaded, so there is no api and no joint
    // signal.
    EXPECT_EQ(controller->bodyIkService().api(), nullptr);
    EXPECT_TRUE(joints.isEmpty());
    // The body page is shown, never stored.
    EXPECT_EQ(QSettings().value(settings_key::kViewPage).toString(), QStringLiteral("raw"));
}

TEST_F(BodyStepTest, LeavingTheModeRestoresThePageAndTakesTheBodyOffEnabledRoutes)
{
    BodySink sink;
    controller->setVizSink(&sink);
    controller->setViewPage(QStringLiteral("raw"));
    OutputConfig config = controller->outputConfig();
    // The four routes separate the cases: 0 and 3 are enabled in mode 2 and drop to 0, route 1 is
    // disabled and keeps mode 2, and route 2 is enabled in mode 1 and keeps it.
    config.routes[0] = {true, 2, 120, QStringLiteral("127.0.0.1"), 15001};
    config.routes[1] = {false, 2, 120, QStringLiteral("127.0.0.1"), 15002};
    config.routes[2] = {true, 1, 120, QStringLiteral("127.0.0.1"), 15003};
    config.routes[3] = {true, 2, 120, QStringLiteral("127.0.0.1"), 15004};
    controller->applyOutputConfig(config);
    openPico();
    trackers().setSpatialLocate(true);
    ASSERT_TRUE(controller->bodyIkMode());

    // Created after the mode was entered, so one recorded change means the exit alone.
    QSignalSpy mode(controller.get(), &AppController::bodyIkModeChanged);
    QSignalSpy log(controller.get(), &AppController::logMessage);
    sink.bodyCalls.clear();
    trackers().setSpatialLocate(false);
    EXPECT_FALSE(controller->bodyIkMode());
    ASSERT_EQ(mode.size(), 1);
    EXPECT_FALSE(mode.at(0).at(0).toBool());
    EXPECT_EQ(controller->state().viewPage, QStringLiteral("raw"));
    OutputConfig after = controller->outputConfig();
    EXPECT_EQ(after.routes[0].mode, 0);
    EXPECT_EQ(after.routes[1].mode, 2);
    EXPECT_EQ(after.routes[2].mode, 1);
    EXPECT_EQ(after.routes[3].mode, 0);
    // The expected log line is rebuilt from the configuration read back. Finding the same text in
    // the log shows that the changed routes were applied and not just stored.
    UdpRoute routes[kUdpRouteCount];
    resolveUdpRoutes(after, routes);
    const QStringList lines = linesOf(log);
    EXPECT_TRUE(lines.contains(outputConfigLogLine(after, routes))) << "configuration not applied again";
    EXPECT_TRUE(lines.contains(QStringLiteral("已退出全身显示，恢复原手部显示")));
    // Leaving sends the view one inactive call with empty lists, which clears the body drawn
    // before.
    ASSERT_EQ(sink.bodyCalls.size(), 1u);
    EXPECT_FALSE(sink.bodyCalls[0].active);
    EXPECT_TRUE(sink.bodyCalls[0].positions.empty() && sink.bodyCalls[0].names.empty());

    // Steps outside the mode change nothing more.
    step(kPollMs);
    // The exit must be reported once: a further step while the mode is off does not repeat the
    // signal.
    EXPECT_EQ(mode.size(), 1);
}

TEST_F(BodyStepTest, SignalAndViewAreLimitedWhileTheDumpGetsEveryStep)
{
    BodySink sink;
    controller->setVizSink(&sink);
    enterSolvedBody();
    const QString path = startDump();
    QSignalSpy joints(controller.get(), &AppController::bodyIkJointsUpdated);
    sink.bodyCalls.clear();
    // The clock already stands 200 ms past the last poll, so this step emits. The next, 10 ms
    // later, is held back, and the one at 100 ms passes again.
    step(0);
    step(10);
    EXPECT_EQ(joints.size(), 1);
    EXPECT_EQ(sink.bodyCalls.size(), 1u);
    step(90);  // 100 ms after the first
    EXPECT_EQ(joints.size(), 2);
    ASSERT_EQ(sink.bodyCalls.size(), 2u);

    const BodySink::BodyCall& body = sink.bodyCalls.back();
    // The lists handed to the view run parallel to this table: entry r of positions, parents,
    // names and rotations belongs to joint r.
    const QVector<BodyIkJoint>& rows = controller->bodyIkService().joints();
    EXPECT_TRUE(body.active);
    ASSERT_EQ(body.positions.size(), std::size_t(rows.size()));
    ASSERT_EQ(body.names.size(), body.positions.size());
    ASSERT_EQ(body.parents.size(), body.positions.size());
    ASSERT_EQ(body.rotations.size(), body.positions.size());
    EXPECT_EQ(body.names[0], QStringLiteral("Chest"));
    // -1 marks the joint without a parent, here the chest at the head of the table.
    EXPECT_EQ(body.parents[0], -1);
    for (int r = 0; r < rows.size(); ++r) {
        EXPECT_EQ(body.parents[r], rows[r].parent);
        EXPECT_FLOAT_EQ(body.positions[r][1], rows[r].positionM[1]);
        EXPECT_FLOAT_EQ(body.rotations[r][0], rows[r].orientation[0]);
    }

    // A hidden view gets no body; the dump still does.
    controller->setViewVisible(false);
    step(100);
    EXPECT_EQ(sink.bodyCalls.size(), 2u);
    QSignalSpy log(controller.get(), &AppController::logMessage);
    controller->stopBodyIkDump();
    ASSERT_EQ(log.size(), 1);
    // The dump counted the steps after 0, 10, 90 and 100 ms, four in all, although the view
    // received two bodies.
    EXPECT_EQ(log.at(0).at(0).toString(), QStringLiteral("[body_ik_dump] 停止: 4 帧 → %1").arg(path));
}

// Half-body: the library places a default body under the headset, whatever the PICO body's
// position; full-body: the body follows the PICO joints.
TEST_F(BodyStepTest, HalfBodySwitchReachesTheLibraryBeforeAndAfterItExists)
{
    // Has to be set before enterSolvedBody, since the datagrams are built from it. A body that
    // follows the joints then lies about 3 m away and a default one near the origin, so 2 m
    // separates them.
    shiftXM = 3.0f;
    const auto waistDistanceM = [this] {
        const BodyIkJoint& waist = controller->bodyIkService().joints().at(5);
        EXPECT_EQ(waist.name, QStringLiteral("Waist"));
        return std::hypot(waist.positionM[0], waist.positionM[1], waist.positionM[2]);
    };
    // Set while the library is not yet loaded, so the choice has to be kept and handed over when
    // it is.
    controller->setHalfBodyMode(true);
    enterSolvedBody();
    EXPECT_TRUE(controller->bodyIkService().halfBodyMode());
    const float halfM = waistDistanceM();

    controller->setHalfBodyMode(false);
    // Gives the changed mode current data. The spy is created afterwards, so the waist measured
    // below comes from a body solved after the switch.
    freshPico();
    QSignalSpy joints(controller.get(), &AppController::bodyIkJointsUpdated);
    for (int i = 0; i < 60 && joints.isEmpty(); ++i) {
        step(kPollMs);
    }
    ASSERT_FALSE(joints.isEmpty());
    const float fullM = waistDistanceM();
    EXPECT_LT(halfM, 2.0f);
    EXPECT_GT(fullM, 2.0f);
}

TEST_F(BodyStepTest, BodyFrameReachesTheBodyRouteWithTimeAndControllers)
{
    QUdpSocket receiver;
    // Port 0 lets the system choose a free port, which is then written into the route.
    ASSERT_TRUE(receiver.bind(QHostAddress::LocalHost, 0));
    OutputConfig config = controller->outputConfig();
    config.udpSendEnabled = true;
    config.routes[0] = {true, 2, 120, QStringLiteral("127.0.0.1"), receiver.localPort()};
    controller->applyOutputConfig(config);
    enterSolvedBody();
    step(kPollMs);
    // The body carries the time of its step in nanoseconds, so the clock's milliseconds are
    // multiplied by a million.
    const quint64 wantNs = quint64(nowMs) * 1'000'000ull;
    const float wantJoint9X = controller->bodyIkService().joints().at(9).positionM[0];
    // Read without running the event loop: the tracker poll would run steps of its own, in the
    // same millisecond, whose bodies carry this time stamp too. So the body held now is the one
    // sent, until the sender's next tick has sent it.
    QByteArray got;
    // Waits at most 50 times 100 ms, about 5 s of real time, because the sender runs on its own
    // timing and not on the test clock.
    for (int wait = 0; wait < 50 && got.isEmpty(); ++wait) {
        receiver.waitForReadyRead(100);
        while (receiver.hasPendingDatagrams() && got.isEmpty()) {
            const QByteArray d = receiver.receiveDatagram().data();
            quint64 t = 0;
            // The size is checked before reading inside the datagram. The time sits at byte 6 and
            // takes 8 bytes; a datagram of another size keeps t at 0 and is passed over.
            if (d.size() == int(kBodyDatagramBytes)) {
                std::memcpy(&t, d.constData() + 6, 8);
            }
            // Bodies of earlier steps may still arrive and carry older times, so just the one with
            // this step's time is accepted.
            if (t == wantNs) {
                got = d;
            }
        }
    }
    ASSERT_FALSE(got.isEmpty());
    const auto* d = reinterpret_cast<const std::uint8_t*>(got.constData());
    float value;
    EXPECT_EQ(d[1806], 0x02);  // left buttons
    std::memcpy(&value, d + 1807, 4);
    EXPECT_FLOAT_EQ(value, 0.5f);
    EXPECT_EQ(d[1815], 0x00);  // right buttons
    EXPECT_EQ(d[1824], 55);    // status byte 0
    std::memcpy(&value, d + 1844, 4);
    EXPECT_FLOAT_EQ(value, -0.75f);  // right value 4
    // Joints follow a 14-byte head and take 28 bytes each, seven floats, so joint 9 starts at 14 +
    // 252 = 266 with its x.
    std::memcpy(&value, d + 14 + 28 * 9, 4);
    EXPECT_FLOAT_EQ(value, wantJoint9X);
}

struct DumpReading {
    // Stays at -1 until the command has run, so an unfilled reading does not look like success.
    int status = -1;
    std::vector<std::string> lines;
};

DumpReading readDumpWithNumpy(const QString& path)
{
    DumpReading out;
    // Error output is joined to the normal output, so a failing script's last message can be shown
    // by the test. The quotes keep a path with spaces in one piece.
    const std::string command =
        std::string(BODY_IK_DUMP_PYTHON) + " " + BODY_IK_DUMP_CHECK + " '" + path.toStdString() + "' 2>&1";
    const test::CommandOutput run = test::runCommand(command);
    out.status = run.status;
    std::istringstream lines(run.text);
    for (std::string line; std::getline(lines, line);) {
        out.lines.push_back(line);
    }
    return out;
}

std::string floatsText(const float* v, int n)
{
    std::string text;
    for (int i = 0; i < n; ++i) {
        char buf[64];
        // A float widened to double and printed with 17 digits reads back as the same number,
        // which is what allows exact comparison later.
        std::snprintf(buf, sizeof buf, " %.17g", double(v[i]));
        text += buf;
    }
    return text;
}

// Python prints the shortest repr; compare numbers, not texts.
std::vector<double> numbersOf(const std::string& text)
{
    std::istringstream in(text);
    std::vector<double> out;
    for (std::string word; in >> word;) {
        // stod also accepts nan and inf, so such values reach the check for finite numbers.
        out.push_back(std::stod(word));
    }
    return out;
}

TEST_F(BodyStepTest, DumpOfOnlyTheRightGloveReadBackByNumpy)
{
    enterSolvedBody();
    const HandFrameSnapshot right = fittedFrame(HandId::Right);
    // Only the right hand's frame is written, so the left hand's part of each record has to be
    // marked empty and filled with zeros.
    BodyStepTestAccess::writeFrame(*controller, right);
    HandJointPoses wantRight;
    ASSERT_TRUE(handJointPosesFromFrame(right, &wantRight));
    const PicoJointTable table = test::syntheticPicoBody(0);

    const QString path = startDump();
    QString again;
    EXPECT_EQ(QFileInfo(path).absolutePath(), QDir(dumpFolder()).absolutePath());
    EXPECT_EQ(QFileInfo(path).fileName(),
              QStringLiteral("body_ik_%1.bin").arg(QDateTime::fromMSecsSinceEpoch(nowMs).toString("yyyyMMdd_HHmmss")));
    // A second start while the dump runs succeeds and names the same file. The error pointer may
    // be null.
    ASSERT_TRUE(controller->startBodyIkDump(&again, nullptr));
    EXPECT_EQ(again, path);

    constexpr int kSteps = 250;
    constexpr qint64 kStepMs = 2;  // 250 steps well inside the data's freshness
    // step moves the clock before it records, so the first record lies one step after the present
    // time.
    const qint64 firstMs = nowMs + kStepMs;
    for (int i = 0; i < kSteps; ++i) {
        step(kStepMs);
    }
    QSignalSpy log(controller.get(), &AppController::logMessage);
    controller->stopBodyIkDump();
    EXPECT_FALSE(controller->bodyIkDumpRunning());
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log.at(0).at(0).toString(), QStringLiteral("[body_ik_dump] 停止: 250 帧 → %1").arg(path));
    // A head of 28 bytes and 250 records of 4240 bytes: 28 + 1,060,000.
    EXPECT_EQ(QFileInfo(path).size(), 1'060'028);

    const DumpReading reading = readDumpWithNumpy(path);
    ASSERT_EQ(reading.status, 0) << (reading.lines.empty() ? "" : reading.lines.back());
    ASSERT_EQ(reading.lines.size(), 2u + kSteps);
    EXPECT_EQ(reading.lines[0], "header BIK1 1 64 30 10 22 7");
    EXPECT_EQ(reading.lines[1], "size 1060028 records 250 tail 0");
    // Taken after the steps, so it holds the body of the last one and can be compared with the
    // last record alone.
    const BodyIkJoint& leftWrist = controller->bodyIkService().joints().at(9);
    const Pose right16 = poseOf(wantRight, 16), right15 = poseOf(wantRight, 15);
    for (int i = 0; i < kSteps; ++i) {
        // Skips the first two lines of the reading and the first four characters of each record
        // line, which are not numbers of the record.
        const std::vector<double> got = numbersOf(reading.lines[2 + i].substr(4));
        // index, time, flags, zero padding, zero left record, the PICO table, the right record
        std::string want = std::to_string(i) + " " + std::to_string(firstMs + i * kStepMs) + " 0 1 1 1";
        // Six leading numbers, ten floats of PICO joint 20 and seven each for right joints 16 and
        // 15 make 30 expected values. The seven after them belong to solved joint 9 and are
        // checked separately.
        want += floatsText(table.joints[20], 10) + floatsText(right16.data(), 7) + floatsText(right15.data(), 7);
        const std::vector<double> expected = numbersOf(want);
        ASSERT_EQ(got.size(), expected.size() + 3 + 4) << i;
        for (std::size_t k = 0; k < expected.size(); ++k) {
            ASSERT_EQ(got[k], expected[k]) << "record " << i << " item " << k;
        }
        const double* body = &got[expected.size()];  // joint 9: position, rotation
        for (int k = 0; k < 7; ++k) {
            ASSERT_TRUE(std::isfinite(body[k])) << i;
        }
        // Earlier records can only be checked for finite numbers, since the service keeps just the
        // latest body.
        if (i == kSteps - 1) {
            EXPECT_EQ(float(body[0]), leftWrist.positionM[0]);
            EXPECT_EQ(float(body[3]), leftWrist.orientation[0]);
        }
    }
}

TEST_F(BodyStepTest, DumpsStartedInTheSameSecondNeverOverwrite)
{
    enterSolvedBody();
    // Rounding down leaves room in the second: the dumps take 11, 22 and 33 ms of steps with 200
    // ms between them, so they start at 0, 211 and 433 ms and share one time stamp.
    nowMs = nowMs / 1000 * 1000;  // the start of a second
    QStringList paths;
    for (int dump = 0; dump < 3; ++dump) {
        paths << startDump();
        // The dumps get one, two and three steps, so their sizes of 4268, 8508 and 12,748 bytes
        // tell them apart and would show an overwritten file.
        for (int i = 0; i <= dump; ++i) {
            step(kPollMs);
        }
        controller->stopBodyIkDump();
        nowMs += 200;
    }
    ASSERT_EQ(paths.size(), 3);
    EXPECT_TRUE(paths[1].endsWith(QFileInfo(paths[0]).completeBaseName() + "_2.bin")) << paths[1].toStdString();
    EXPECT_TRUE(paths[2].endsWith(QFileInfo(paths[0]).completeBaseName() + "_3.bin")) << paths[2].toStdString();
    for (int dump = 0; dump < 3; ++dump) {
        EXPECT_EQ(QFileInfo(paths[dump]).size(), 28 + (dump + 1) * 4240) << dump;
    }
}

TEST(BodyIkDump, FolderThatCannotBeMadeRefusesTheDump)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("body_ik_dumps"));
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));  // a file where the folder belongs
    blocker.close();
    BodyIkDump dump;
    QString failedName;
    EXPECT_FALSE(dump.open(folder, QStringLiteral("20260101_120000"), &failedName));
    // The name is reported even though nothing was opened, so the caller can say which file
    // failed.
    EXPECT_EQ(failedName, folder + QStringLiteral("/body_ik_20260101_120000.bin"));
    EXPECT_FALSE(dump.isOpen());
}

TEST_F(BodyStepTest, ShortRecordWriteStopsTheDumpCountingWholeRecords)
{
    enterSolvedBody();
    const QString path = startDump();
    QSignalSpy log(controller.get(), &AppController::logMessage);
    {
        // Leaves room for three whole records and 1000 bytes of a fourth, so the fourth write
        // comes up short. The block lifts the limit before the results are read.
        test::FileSizeLimit limit(28 + 3 * 4240 + 1000);
        for (int i = 0; i < 5; ++i) {
            step(kPollMs);
        }
    }
    EXPECT_FALSE(controller->bodyIkDumpRunning());
    const QStringList lines = linesOf(log);
    // The fourth step reports the failure and stops the dump. The fifth adds no line, because no
    // dump is running by then.
    ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("[body_ik_dump] 写入失败: %1").arg(path));
    EXPECT_EQ(lines[1], QStringLiteral("[body_ik_dump] 停止: 3 帧 → %1").arg(path));
    // The part of the fourth record that still fitted must be gone again, leaving 12,748 bytes.
    EXPECT_EQ(QFileInfo(path).size(), 28 + 3 * 4240);  // whole records only
}

TEST_F(BodyStepTest, OpenDumpIsStoppedWhenTheControllerGoes)
{
    enterSolvedBody();
    const QString path = startDump();
    step(kPollMs);
    QStringList lines;
    // The list is declared before the controller is destroyed and outlives it, since the last line
    // is emitted during that destruction.
    QObject::connect(controller.get(), &AppController::logMessage, [&lines](const QString& line) { lines << line; });
    controller.reset();
    EXPECT_TRUE(lines.contains(QStringLiteral("[body_ik_dump] 停止: 1 帧 → %1").arg(path)));
    EXPECT_EQ(QFileInfo(path).size(), 28 + 4240);
}

}  // namespace
}  // namespace tav
