/*
 * Tests of the commands that AppController passes on to gloves: vibration, raw dumps, a shared
 * time, forearm calibration and a few settings. Most use a Rig with fake workers: the test scripts
 * the worker, starts the session, gives a command, waits for a signal or a state, and flushes the
 * worker before reading its record. The dump folder test streams from a simulated glove instead,
 * because it needs files on disk. Messages are compared word for word.
 */
#include "core/controller/app_controller.h"
#include "core/controller/meta_type_registration.h"
#include "glove/vibration_levels.h"
#include "session_rig.h"

#include <QDateTime>
#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace tav {
namespace {

using Access = SessionTestAccess;
using test::Rig;
using test::texts;
using test::waitFor;

// A one-glove session on a fake left glove that has reached its stream.
void startStreamingLeft(Rig& rig)
{
    // Must be set before startSession(), since the fake looks at it when it is started.
    rig.onStart[0] = [](test::RecordingWorker* w) {
        w->emitParams(true);
        w->emitStreaming();
    };
    rig.ports(0, "COM1", "");
    rig.controller.startSession();
    // The worker's signals have to reach the controller through the event loop, so availability is
    // polled. A failed assert leaves only this helper, not the calling test.
    ASSERT_TRUE(waitFor([&] { return rig.controller.isVibrationAvailable(HandId::Left); }));
}

TEST(VibrationLevels, PercentToDeviceScale)
{
    // The scale is 95 device steps for 100 percent, rounded to nearest: 50 gives 47.5 and so 48, 1
    // gives 0.95 and so 1, 99 gives 94.05 and so 94.
    EXPECT_EQ(vibration::toDeviceLevels({100, 50, 1, 0, 99}), (vibration::DeviceLevels{95, 48, 1, 0, 94}));
    // Both ends, 0 and 100, belong to the range; one value outside it spoils the whole set.
    EXPECT_TRUE(vibration::levelsInRange({0, 0, 0, 0, 100}));
    EXPECT_FALSE(vibration::levelsInRange({0, -1, 0, 0, 0}));
    EXPECT_FALSE(vibration::levelsInRange({0, 0, 0, 0, 101}));

    test::ensureCoreApplication();
    registerAppMetaTypes();
    EXPECT_EQ(QMetaType::fromName("std::array<int,5>"), QMetaType::fromType<vibration::Levels>())
        << "the window queues levels under this name";
}

TEST(Vibration, RequestsAreAnsweredOnceWithTheirOutcome)
{
    // Each row is one request: the levels, whether it succeeds, the message for the user and the
    // line the fake glove should note.
    struct Case {
        const char* name;
        vibration::Levels levels;
        bool ok;
        QString message;
        QString sent;  // empty: nothing reaches the glove
    } const kCases[] = {
        {"full", {100, 100, 100, 100, 100}, true, "震动指令已发送。", "vibrate 95 95 95 95 95"},
        {"mixed", {50, 1, 0, 0, 0}, true, "震动指令已发送。", "vibrate 48 1 0 0 0"},
        {"all off", {0, 0, 0, 0, 0}, true, "停止震动指令已发送。", "vibrate 0 0 0 0 0"},
        {"above 100", {0, 101, 0, 0, 0}, false, "震动强度必须介于 0% 和 100% 之间。", ""},
        {"negative", {-1, 0, 0, 0, 0}, false, "震动强度必须介于 0% 和 100% 之间。", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        startStreamingLeft(rig);
        rig.controller.setVibrationEnabled(true);  // sends all off to the glove first
        // Switching on brings an answer of its own. It arrives through the event loop, so a spy
        // made after the call still catches it, and it must be used up before the request under
        // test is counted.
        QSignalSpy finished(&rig.controller, &AppController::vibrationFinished);
        ASSERT_TRUE(waitFor([&] { return finished.size() == 1; }));
        // The worker writes commands in its own thread; the list may be read or cleared only once
        // its queue has run.
        rig.workers[0]->flush();
        rig.workers[0]->commands.clear();
        finished.clear();

        rig.controller.applyVibration(HandId::Left, c.levels);
        ASSERT_TRUE(waitFor([&] { return finished.size() == 1; }));
        EXPECT_EQ(finished.at(0).at(1).toBool(), c.ok);
        EXPECT_EQ(finished.at(0).at(2).toString(), c.message);
        rig.workers[0]->flush();
        // A refused request must leave the list empty, which shows that the range check comes
        // before the glove.
        EXPECT_EQ(rig.workers[0]->commands, c.sent.isEmpty() ? QStringList{} : QStringList{c.sent});
        if (c.ok) {
            EXPECT_EQ(texts(rig.logs).last(), "震动 · 左手：" + c.message);
        }
        // Keeps the event loop running a little longer, so that a second answer would have time to
        // arrive.
        QTest::qWait(80);
        EXPECT_EQ(finished.size(), 1) << "one answer per request";
    }
}

// Two refusals in turn: first the module is off, then it is on but there is no right glove. Both
// answers come within the call, so nothing is waited for. A count of two also shows that switching
// on without a glove sends no answer.
TEST(Vibration, RefusedWhenOffOrWithoutAGlove)
{
    Rig rig;
    QSignalSpy finished(&rig.controller, &AppController::vibrationFinished);
    rig.controller.applyVibration(HandId::Right, {10, 0, 0, 0, 0});
    rig.controller.setVibrationEnabled(true);
    rig.controller.applyVibration(HandId::Right, {10, 0, 0, 0, 0});
    ASSERT_EQ(finished.size(), 2);
    EXPECT_EQ(finished.at(0).at(2).toString(), "请先启用震动模块。");
    EXPECT_EQ(finished.at(1).at(2).toString(), "对应手套尚未连接，请先在“运行”中连接手套。");
}

TEST(Vibration, TimeOutWinsOverALateAnswerAndANewerRequestSupersedesAnOlderOne)
{
    SessionTimings timings{50, 2000};
    timings.vibrationTimeoutMs = 1000;  // short, yet far above a loaded machine's round trip
    Rig rig(timings);
    startStreamingLeft(rig);
    rig.controller.setVibrationEnabled(true);
    QSignalSpy finished(&rig.controller, &AppController::vibrationFinished);
    ASSERT_TRUE(waitFor([&] { return finished.size() == 1; }));
    rig.workers[0]->flush();
    rig.workers[0]->commands.clear();
    finished.clear();

    // From here sendVibration() blocks the worker's thread, so the request can end only by its
    // time-out.
    rig.workers[0]->vibrationHangs = true;
    rig.controller.applyVibration(HandId::Left, {20, 0, 0, 0, 0});
    ASSERT_TRUE(waitFor([&] { return finished.size() == 1; }));
    EXPECT_FALSE(finished.at(0).at(1).toBool());
    EXPECT_EQ(finished.at(0).at(2).toString(), "设备未及时处理震动指令，请等待当前设备操作完成后重试。");

    // While the glove is still busy, two requests queue up: only the newer one is sent.
    rig.controller.applyVibration(HandId::Left, {30, 0, 0, 0, 0});
    // This replaces the request for 30, which gets neither a command nor an answer. The second
    // answer counted below therefore belongs to 40, sent as 40 * 0.95 = 38.
    rig.controller.applyVibration(HandId::Left, {40, 0, 0, 0, 0});
    rig.workers[0]->released = true;
    ASSERT_TRUE(waitFor([&] { return finished.size() == 2; }));
    // Longer than the 1000 ms time-out, so a timer left over from an older request would have
    // fired by now.
    QTest::qWait(1100);
    rig.workers[0]->flush();
    EXPECT_EQ(rig.workers[0]->commands, (QStringList{"vibrate 19 0 0 0 0", "vibrate 38 0 0 0 0"}))
        << "the timed-out one was already in the glove; the superseded one never went";
    ASSERT_EQ(finished.size(), 2) << "the late answer of the timed-out request is dropped";
    EXPECT_TRUE(finished.at(1).at(1).toBool());

    rig.controller.setVibrationEnabled(false);
    rig.workers[0]->flush();
    // Switching off sends the separate stop command and not a set of zero levels.
    EXPECT_EQ(rig.workers[0]->commands.last(), "stopVibration");
}

TEST(RawDump, FoldersOnASimulatedGlove)
{
    test::TempAppEnv env;
    auto glove = test::simulatedGlove(true);

    // A fixed clock in local time makes the folder name predictable: 4 March 2026, 05:06 becomes
    // raw_20260304_0506.
    const qint64 nowMs = QDateTime(QDate(2026, 3, 4), QTime(5, 6)).toMSecsSinceEpoch();
    AppController controller(nullptr, {}, [nowMs] { return nowMs; });
    OutputConfig config = controller.outputConfig();
    config.storageDirectory = env.path("dumps");
    controller.applyOutputConfig(config);
    QString folder;
    QString error;
    // No hand streams yet, so the start is refused with a message.
    EXPECT_FALSE(controller.startRawDump(&folder, &error));
    EXPECT_EQ(error, "请先开流至少一只手");

    // The port is written straight into the controller's state, and must be there before the
    // session starts.
    Access::state(controller).leftPort = QString::fromStdString(glove->devicePath());
    controller.startSession();
    ASSERT_TRUE(waitFor([&] { return controller.state().statusText == "运行中"; }, 20000));

    QSignalSpy changed(&controller, &AppController::serialRawDumpChanged);
    ASSERT_TRUE(controller.startRawDump(&folder, &error)) << error.toStdString();
    EXPECT_EQ(folder, env.path("dumps/raw_20260304_0506"));
    QString again;
    // Starting twice is harmless: it succeeds, returns the same folder and announces nothing, so
    // the signal count stays at one.
    ASSERT_TRUE(controller.startRawDump(&again, &error));
    EXPECT_EQ(again, folder) << "a second start returns the running dump";
    EXPECT_EQ(changed.size(), 1);
    QTest::qWait(200);
    controller.stopRawDump();
    EXPECT_EQ(changed.size(), 2);
    const QDir first(folder);
    // One file, because one hand streams. It is waited for, as it need not be there when
    // stopRawDump() returns.
    ASSERT_TRUE(waitFor([&] { return first.entryList(QDir::Files).size() == 1; }));
    EXPECT_TRUE(first.entryList(QDir::Files).first().endsWith("_20260304_0506_left.bin"))
        << first.entryList(QDir::Files).first().toStdString();

    ASSERT_TRUE(controller.startRawDump(&folder, &error)) << error.toStdString();
    // The clock has not moved, so the plain name is taken and the new folder gets the suffix _2
    // and leaves the first dump alone.
    EXPECT_EQ(folder, env.path("dumps/raw_20260304_0506_2")) << "the same minute again";
    controller.stopSession();  // ends the dump too
    // Start, stop, second start and the end of the session make four announcements; the last one
    // carries false.
    ASSERT_EQ(changed.size(), 4);
    EXPECT_FALSE(changed.at(3).at(0).toBool());
}

TEST(RawDump, NoFolderIsLeftWhenNoWorkerOpensAFile)
{
    Rig rig;
    startStreamingLeft(rig);  // a fake worker: its stream never opened a port
    OutputConfig config = rig.controller.outputConfig();
    config.storageDirectory = rig.env.path("dumps");
    rig.controller.applyOutputConfig(config);
    QString error;
    // The folder argument may be null when the caller wants only the outcome.
    EXPECT_FALSE(rig.controller.startRawDump(nullptr, &error));
    EXPECT_EQ(error, "开流尚未完成，无法保存原始数据");
    // A missing directory lists as empty too, so this holds whether or not "dumps" itself was
    // created.
    EXPECT_TRUE(QDir(rig.env.path("dumps")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
}

TEST(TimestampPairing, NeedsTwoFreshGlovesThatBothTakeTheTime)
{
    struct Case {
        const char* name;
        bool secondFresh;
        bool secondAccepts;
        bool paired;
        // A glove without fresh time stops the attempt before anything is sent, hence 0. A refusal
        // is known only after sending, so both gloves have noted the time, hence 2.
        int timesSent;
    } const kCases[] = {
        {"both fresh and accepting", true, true, true, 2},
        {"second without device time", false, true, false, 0},
        {"second refuses the time", true, false, false, 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.onStart[0] = [](test::RecordingWorker* w) { w->timeFresh = true; };
        rig.onStart[1] = [&c](test::RecordingWorker* w) {
            w->timeFresh = c.secondFresh;
            w->acceptsTime = c.secondAccepts;
        };
        rig.ports(1, "COM1", "COM2");
        rig.controller.startSession();
        // With secondFresh false this holds as soon as the worker exists, because false is the
        // default; the flush then runs what is already queued to it.
        ASSERT_TRUE(waitFor([&] { return rig.workers[1] && rig.workers[1]->timeFresh == c.secondFresh; }));
        rig.workers[1]->flush();
        EXPECT_EQ(rig.controller.freshDeviceTimeCount(), c.secondFresh ? 2 : 1);

        EXPECT_EQ(rig.controller.setTimestampPairing(true), c.paired);
        EXPECT_EQ(rig.controller.timestampPairing(), c.paired);
        rig.workers[0]->flush();
        rig.workers[1]->flush();
        // With one line from each glove, index 0 is the first glove's and index 1 the second's.
        const QStringList sent = rig.workers[0]->commands + rig.workers[1]->commands;
        EXPECT_EQ(sent.size(), c.timesSent);
        if (c.timesSent == 2) {
            EXPECT_EQ(sent.at(0), sent.at(1)) << "one UTC time for both gloves, each in its own thread";
            EXPECT_TRUE(sent.at(0).startsWith("time "));
        }
        // Switching off succeeds even when pairing never came on.
        EXPECT_TRUE(rig.controller.setTimestampPairing(false));
        EXPECT_FALSE(rig.controller.timestampPairing());
    }
}

TEST(ForearmCalibration, StartsOnlyWhenEveryConditionHolds)
{
    Rig rig;
    startStreamingLeft(rig);
    // The fake sends no data, so the test reports the link itself; the state follows once the
    // signal has been delivered.
    emit rig.workers[0]->dataLinkChanged(true);
    ASSERT_TRUE(waitFor([&] { return rig.controller.state().linkState[0] == 1; }));
    QSignalSpy states(&rig.controller, &AppController::stateChanged);
    rig.controller.startForearmCalibration(HandId::Left);
    EXPECT_FALSE(rig.controller.state().forearmCalibRunning) << "relative to the forearm is off";
    // A refused start must not announce a state change either.
    EXPECT_TRUE(states.isEmpty());

    rig.controller.setRelativeToForearm(true);
    rig.controller.startForearmCalibration(HandId::Right);
    EXPECT_FALSE(rig.controller.state().forearmCalibRunning) << "no right glove";
    rig.controller.startForearmCalibration(HandId::Left);
    // The running state is set within the call, before the worker's report can be delivered by the
    // event loop.
    EXPECT_TRUE(rig.controller.state().forearmCalibRunning);
    EXPECT_EQ(rig.controller.state().handStatusText, "左手 · 正在标定，请保持不动…");
    // The fake glove does not stream, so the worker's task reports the calibration interrupted.
    ASSERT_TRUE(waitFor([&] { return !rig.controller.state().forearmCalibRunning; }));
    EXPECT_EQ(rig.controller.state().handStatusText, "左手 · 标定已中断");
}

TEST(ForearmDataMissing, ReadsTheNewestFrameOfAnActiveHand)
{
    Rig rig;
    HandFrameSnapshot snap;
    snap.hand = HandId::Left;
    // The frame has a valid hand result but no forearm pose, which is the case that counts as
    // missing.
    snap.ikValid = 1;
    snap.forearmPoseValid = 0;
    EXPECT_FALSE(rig.controller.forearmDataMissing(HandId::Left)) << "no session";
    startStreamingLeft(rig);
    EXPECT_FALSE(rig.controller.forearmDataMissing(HandId::Left)) << "no frame yet";
    Access::liveFrame(rig.controller, snap);
    EXPECT_TRUE(rig.controller.forearmDataMissing(HandId::Left));
    snap.forearmPoseValid = 1;
    Access::liveFrame(rig.controller, snap);
    // The newer frame replaces the older one, so the warning clears by itself.
    EXPECT_FALSE(rig.controller.forearmDataMissing(HandId::Left));
}

TEST(Forwarding, TransportBarAndTrackerSettingsPassThrough)
{
    Rig rig;
    QSignalSpy bar(&rig.controller, &AppController::transportBarVisibilityChanged);
    rig.controller.setTransportBarVisible(false);
    rig.controller.setTransportBarVisible(true);
    rig.controller.setTransportBarVisible(true);
    // Three calls, one signal: the bar starts hidden, so the first false changes nothing, and the
    // second true repeats the first.
    ASSERT_EQ(bar.size(), 1) << "only a change is announced";
    EXPECT_TRUE(bar.at(0).at(0).toBool());

    rig.controller.setTrackerSerialForHand(HandId::Right, "LHR-1");
    EXPECT_EQ(rig.controller.trackerSerialForHand(HandId::Right), "LHR-1");
    // Serials are kept for each hand; setting the right one leaves the left empty.
    EXPECT_TRUE(rig.controller.trackerSerialForHand(HandId::Left).isEmpty());
    rig.controller.setWristOffsetMm(HandId::Left, 1, 2, 3);
    EXPECT_EQ(rig.controller.wristOffsetMm(HandId::Left), (TrackerPoseService::Vec3Mm{1, 2, 3}));
}

}  // namespace
}  // namespace tav
