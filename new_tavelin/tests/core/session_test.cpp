/*
 * Takes AppController sessions from start to stop and checks who may hold a serial port at each
 * moment: the session, an upgrade session, or a worker that was told to stop and has not ended
 * yet. Fake workers give the tests control over failures, hangs and frames; two tests run the real
 * worker against simulated gloves. Worker signals are delivered through this thread's event loop,
 * so results are awaited with waitFor, and a short fixed wait shows that nothing further comes.
 * Workers are tracked by QPointer, since their deletion can be queued too.
 */
#include "core/controller/app_controller.h"
#include "session_rig.h"
#include "alloc_counter/alloc_counter.h"
#include "core/thread_handoff.h"
#include "update/firmware/upgrade_serial_session.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <memory>

namespace tav {

namespace {

using Access = SessionTestAccess;
using test::Rig;
using test::texts;
using test::waitFor;

TEST(SessionTest, RefusedStartsLeaveNoSession)
{
    // Each row breaks a single condition, so exactly one message can apply. The last row shows
    // that port names are compared without regard to case and that the message quotes the first
    // spelling.
    struct Case {
        const char* name;
        int topology;
        QString first, second;
        bool signedIn;
        bool playback;
        QString failure;
    } const kCases[] = {
        {"no user", 0, "COM1", "", false, false, "尚未登录用户。请先登录，再连接设备。"},
        {"playback open", 0, "COM1", "", true, true, "当前正在回放录制数据。请先关闭回放，再连接设备。"},
        {"no port", 0, "", "", true, false,
         "尚未选择设备端口。请检查 USB 连接，点击“刷新”并选择设备端口后重试。"},
        {"second port missing", 1, "COM1", "", true, false,
         "双手模式需要两个设备端口。请连接第二台设备并选择端口2，或切换为单手模式。"},
        {"same port in other case", 1, "/dev/ttyUSB0", "/DEV/TTYUSB0", true, false,
         "两个设备选择了同一个端口（/dev/ttyUSB0）。请为两台设备分别选择不同的串口。"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.ports(c.topology, c.first, c.second);
        Access::state(rig.controller).playbackOpen = c.playback;
        if (!c.signedIn) {
            Access::signOut(rig.controller);
        }
        rig.controller.startSession();
        EXPECT_EQ(texts(rig.failures), QStringList{c.failure});
        EXPECT_TRUE(texts(rig.logs).contains("[err] " + c.failure));
        EXPECT_FALSE(rig.controller.state().sessionRunning);
        // No worker was made, so the refusal comes before the factory is called.
        EXPECT_EQ(rig.made, (std::array<int, 2>{0, 0}));
    }
}

TEST(SessionTest, AFirmwareJobKeepsItsPortAndAnIdleUpgradeSessionGivesItUp)
{
    sim::GloveSimulator glove;
    std::string error;
    ASSERT_TRUE(glove.start(&error)) << error;
    Rig rig;
    const QString path = QString::fromStdString(glove.devicePath());
    rig.ports(0, path, "");
    // Stands for the page that owns the upgrade session; its address is what open, start and
    // portName are given.
    QObject tool;
    fw::UpgradeSerialSession& upgrade = rig.controller.upgradeSession();
    QString failure;
    ASSERT_TRUE(upgrade.open(&tool, path, 921600, &failure)) << failure.toStdString();
    std::atomic<bool> release{false};
    std::atomic<bool> jobDone{false};
    // The job loops until release is set, which keeps the upgrade session busy for as long as the
    // checks need.
    ASSERT_TRUE(upgrade.start(
        &tool, [&](fw::SerialIo&) { while (!release) QThread::msleep(2); },
        [&](bool, const QString&) { jobDone = true; }, &failure));

    rig.controller.startSession();
    EXPECT_EQ(texts(rig.failures), QStringList{"升级串口正在使用，请等待当前操作完成。"});
    EXPECT_FALSE(rig.controller.state().sessionRunning);
    EXPECT_EQ(rig.made, (std::array<int, 2>{0, 0}));
    // closeUpgradeSession gives way no more than startSession does while a job runs, and the port
    // stays with its owner.
    EXPECT_FALSE(rig.controller.closeUpgradeSession());
    EXPECT_EQ(upgrade.portName(&tool), path);

    release = true;
    // The session counts as idle only once the job has ended; starting before that would meet the
    // refusal above again.
    ASSERT_TRUE(waitFor([&] { return bool(jobDone); }));
    rig.controller.startSession();
    EXPECT_TRUE(rig.controller.state().sessionRunning);
    EXPECT_TRUE(upgrade.portName(&tool).isEmpty()) << "the idle session closed its port for the glove";
    rig.controller.stopSession();
    glove.stop();
}

TEST(SessionTest, SecondGloveStartsAfterTheDelayUnlessStopped)
{
    Rig rig;
    rig.ports(1, "COM1", "COM2");
    rig.controller.startSession();
    EXPECT_EQ(rig.controller.state().statusText, "下载解耦参数...");
    // The first worker is made inside startSession, the second only later, from the event loop.
    EXPECT_EQ(rig.made, (std::array<int, 2>{1, 0}));
    ASSERT_TRUE(waitFor([&] { return rig.made[1] == 1; }));
    rig.controller.stopSession();
    EXPECT_EQ(rig.controller.state().statusText, "已停止");
    EXPECT_EQ(texts(rig.logs).last(), "stopSession()");

    rig.controller.startSession();
    rig.controller.stopSession();
    // Three times the 50 ms delay of the rig, so a second start still pending would show. The
    // counts are totals: two first gloves over both sessions, one second glove from the earlier
    // one.
    QTest::qWait(150);
    EXPECT_EQ(rig.made, (std::array<int, 2>{2, 1})) << "a stop within the delay cancels the second start";
    EXPECT_TRUE(rig.failures.isEmpty());
}

TEST(SessionTest, PortOfAWorkerThatDoesNotStopStaysRefusedUntilItsThreadEnds)
{
    // A short stop limit of 100 ms keeps the test quick, since the worker below does not end
    // within it.
    Rig rig({50, 100});
    rig.hangOnStop[0] = true;
    rig.ports(0, "COM1", "");
    rig.controller.startSession();
    // A pointer of the test's own, because rig.workers[0] will refer to the next worker after a
    // restart.
    QPointer<test::RecordingWorker> hung = rig.workers[0];
    rig.controller.stopSession();
    EXPECT_TRUE(texts(rig.logs).contains("[warn] hand0 stop 超时，端口 COM1 标为占用直至线程退出"));

    // Affects only workers made from now on; the hung one copied its flag when it was made.
    rig.hangOnStop[0] = false;
    rig.controller.startSession();
    const QString held = "端口 COM1 仍被上一次连接占用，暂时无法重新打开。请稍候重试；若一直无法释放，请关闭软件并重新插拔设备后再启动。";
    EXPECT_EQ(texts(rig.failures), QStringList{held});
    EXPECT_EQ(rig.controller.state().statusText, "启动失败");
    EXPECT_FALSE(rig.controller.state().sessionRunning);
    EXPECT_EQ(rig.made[0], 1);
    QString error;
    // The port is held against the upgrade session as well, not only against a new glove session.
    EXPECT_FALSE(rig.controller.openUpgradeSession(&rig.controller, "COM1", &error));
    EXPECT_EQ(error, "串口 COM1 正在释放，请稍候重试。");

    hung->released = true;
    ASSERT_TRUE(waitFor([&] { return hung.isNull(); })) << "the clean-up deletes the worker once its thread ends";
    rig.controller.startSession();
    EXPECT_TRUE(rig.controller.state().sessionRunning);
    EXPECT_EQ(rig.made[0], 2);
}

// A worker whose thread ends by itself (it stopped itself, or a stop that hung let go late) is
// deleted by the manager's queued clean-up on this thread, after its last calls on its own
// thread. This thread, busy with events meanwhile, never waits for that one; a ThreadSanitizer
// build checks that the deletion is still ordered after those calls.
TEST(SessionTest, AWorkerWhoseThreadEndsByItselfIsDeletedAfterItsLastCalls)
{
    test::ensureCoreApplication();
    SessionManager sessions([](const QString&) {});
    sessions.setWorkerFactory([](int slot) { return new test::RecordingWorker(slot, "L"); });
    for (int round = 0; round < 100; ++round) {
        // Every round uses COM1 again, so a successful start also shows that the round before gave
        // the port back.
        ASSERT_TRUE(sessions.startHand(0, "COM1", 921600, {}));
        QPointer<HandWorker> worker = sessions.workerFor(0);
        ASSERT_FALSE(worker.isNull());
        auto* recording = static_cast<test::RecordingWorker*>(worker.data());
        // Queued to the worker's own thread and not waited for: the state change and the stop run
        // there while this thread goes on with events.
        QMetaObject::invokeMethod(
            recording,
            [recording] {
                recording->setEnableZupt(true);
                recording->stop();
            },
            Qt::QueuedConnection);
        QElapsedTimer clock;
        clock.start();
        // Polling without sleeping keeps this thread running events, so the clean-up can be
        // handled the moment it is queued; 30 seconds bound the wait for a worker that is not
        // deleted.
        while (!worker.isNull() && clock.elapsed() < 30000) {
            QCoreApplication::processEvents();
        }
        ASSERT_TRUE(worker.isNull()) << "round " << round;
    }
}

TEST(SessionTest, FirstGloveFailingWhileTheSecondStartsReportsOnce)
{
    Rig rig;
    // Two failures and then a stop of its own, all during start-up. The first failure ends the
    // session and is shown; the second must reach the log only.
    rig.onStart[0] = [](test::RecordingWorker* w) {
        w->emitFailed("boom");
        w->emitFailed("again");
        QMetaObject::invokeMethod(w, "stop", Qt::QueuedConnection);
    };
    rig.ports(1, "COM1", "COM2");
    rig.controller.startSession();
    ASSERT_TRUE(waitFor([&] { return !rig.controller.state().sessionRunning; }));
    EXPECT_EQ(texts(rig.failures), QStringList{"boom"});
    // The second failure is queued behind the first and may still be on its way.
    EXPECT_TRUE(waitFor([&] { return texts(rig.logs).contains("[err] again"); }));
    EXPECT_EQ(texts(rig.failures), QStringList{"boom"});
    EXPECT_EQ(rig.controller.state().statusText, "失败");
    ASSERT_TRUE(waitFor([&] { return texts(rig.logs).contains("会话失败结束"); }));
    EXPECT_EQ(texts(rig.logs).last(), "会话失败结束");
    // Twice the 50 ms delay, enough for a second start that had not been cancelled.
    QTest::qWait(100);
    EXPECT_EQ(rig.made[1], 0) << "the failed session does not start its second glove";
}

TEST(SessionTest, HandsAreIdentifiedAndTwoOfTheSameHandStopTheSession)
{
    struct Case {
        const char* name;
        bool firstLeft, secondLeft;
        int failures;
        bool running;
        int detected;
        QString status;
    } const kCases[] = {
        {"left and right", true, false, 0, true, 2, "初始化 Runtime/IK..."},
        {"two left gloves", true, true, 1, false, 1, "失败"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // c may be captured by reference because kCases outlives the rig and its workers.
        rig.onStart[0] = [&c](test::RecordingWorker* w) { w->emitParams(c.firstLeft); };
        rig.onStart[1] = [&c](test::RecordingWorker* w) { w->emitParams(c.secondLeft); };
        rig.ports(1, "COM1", "COM2");
        rig.controller.startSession();
        // Either outcome ends the wait, so the row that fails does not run into the time limit.
        ASSERT_TRUE(waitFor([&] { return rig.controller.state().handDetected || !rig.controller.state().sessionRunning; }));
        EXPECT_EQ(rig.failures.size(), c.failures);
        EXPECT_EQ(rig.controller.state().sessionRunning, c.running);
        EXPECT_EQ(rig.controller.state().detectedHand, c.detected);
        EXPECT_EQ(rig.controller.state().statusText, c.status);
        if (c.failures) {
            EXPECT_EQ(texts(rig.failures).first(),
                      "双手模式下，两台设备被识别为同一只手。请连接一只左手和一只右手；若只使用一只手，请切换为单手模式。");
            // Deletion of a stopped worker is queued, so it may still exist here; then it must at
            // least not count as streaming.
            EXPECT_TRUE(rig.workers[0].isNull() || !rig.controller.isHandStreaming(HandId::Left));
        } else {
            EXPECT_EQ(rig.controller.state().firstPortLeft, true);
            EXPECT_EQ(rig.controller.state().secondPortLeft, false);
        }
    }
}

TEST(SessionTest, LiveFramesReachTheStoreAndStatusFramesAreRateLimited)
{
    // The controller reads this clock instead of the real one, so the test decides how much time
    // has passed between frames. Its timers still run in real time.
    qint64 nowMs = 1000000;
    Rig rig({50, 2000}, [&nowMs] { return nowMs; });
    rig.ports(0, "COM1", "");
    rig.controller.startSession();
    ASSERT_TRUE(rig.workers[0]);
    QSignalSpy statusFrames(&rig.controller, &AppController::statusFrame);
    QSignalSpy hints(&rig.controller, &AppController::bodyIkForearmHintChanged);
    // A stale status, to show that the first frame replaces it.
    Access::state(rig.controller).statusText = "失败";

    HandFrameSnapshot snap;
    snap.hand = HandId::Left;
    rig.workers[0]->emitFrame(snap);
    ASSERT_TRUE(waitFor([&] { return statusFrames.size() == 1; }, 1000));
    EXPECT_EQ(rig.controller.state().statusText, "运行中");
    EXPECT_TRUE(rig.controller.state().framesFlowing);
    EXPECT_EQ(rig.controller.frameStore().seq(HandId::Left), 1u);

    for (int i = 0; i < 100; ++i) {
        snap.ikValid = static_cast<std::uint8_t>(i < 2 ? i : 1);  // one flip to a hint
        rig.workers[0]->emitFrame(snap);
        // One step for each of i = 0, 3, ... 99 makes 34 ms in total, below the limit, while
        // ikValid is 0 once and 1 from then on.
        nowMs += (i % 3 == 0) ? 1 : 0;  // well under 40 ms in all
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(statusFrames.size(), 1);
    EXPECT_EQ(Access::frameTimerIntervalMs(rig.controller), 50);
    // All 100 frames were stored on top of the first one, although no further status frame went
    // out.
    EXPECT_EQ(rig.controller.frameStore().seq(HandId::Left), 101u);
    // No new frame is sent after this; the one held back goes out when the frame timer fires and
    // the clock has moved past the limit.
    nowMs += 50;
    ASSERT_TRUE(waitFor([&] { return statusFrames.size() == 2; }, 1000));
    EXPECT_EQ(hints.size(), 1);

    rig.controller.stopSession();
    EXPECT_EQ(rig.controller.frameStore().seq(HandId::Left), 0u);
}

TEST(SessionTest, PlaybackFramesReachStatusStoreAndViewByTheirFlags)
{
    struct Case {
        const char* name;
        // Bit 0 stands for the left hand and bit 1 for the right: 3 is both, 2 the right alone.
        std::uint8_t flags;
        QStringList hands;  // of the statusFrame signals, in order
    } const kCases[] = {
        {"both", 3, {"L", "R"}},
        {"right only", 2, {"R"}},
        {"nothing", 0, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        test::RecordingVizSink sink;
        rig.controller.setVizSink(&sink);
        // Drops whatever setVizSink itself caused, so that the count below covers frames only.
        sink.calls.clear();
        QSignalSpy statusFrames(&rig.controller, &AppController::statusFrame);
        QSignalSpy states(&rig.controller, &AppController::stateChanged);
        HandFrameSnapshot left;
        left.hand = HandId::Left;
        HandFrameSnapshot right;
        right.hand = HandId::Right;
        // The player's signal is emitted directly, so no recording has to be opened.
        emit Access::player(rig.controller).frameReady(left, right, c.flags);

        QStringList hands;
        for (const auto& args : statusFrames) {
            hands << (args.at(0).value<HandFrameSnapshot>().hand == HandId::Left ? "L" : "R");
        }
        EXPECT_EQ(hands, c.hands);
        EXPECT_EQ(sink.calls.count("onFrame"), c.hands.size());
        EXPECT_EQ(rig.controller.frameStore().seq(HandId::Left), c.hands.contains("L") ? 1u : 0u);
        EXPECT_EQ(rig.controller.frameStore().seq(HandId::Right), c.hands.contains("R") ? 1u : 0u);
        EXPECT_EQ(states.size(), 1) << "frames flowing, announced once";
        // The same frames again: they already flow, so the state is not announced a second time.
        // This holds for flags 0 too.
        emit Access::player(rig.controller).frameReady(left, right, c.flags);
        EXPECT_EQ(states.size(), 1);
    }
}

TEST(SessionTest, NewWorkersTakeTheCurrentOptionsAndReportLinkAndCoilRoot)
{
    Rig rig;
    rig.onStart[0] = [](test::RecordingWorker* w) { w->emitParams(true); };
    rig.ports(0, "COM1", "");
    // Set before the start on purpose, for the worker that does not exist yet must pick it up.
    rig.controller.setPerformanceLow(true);
    QSignalSpy coilRoot(&rig.controller, &AppController::coilRootPoseChanged);
    rig.controller.startSession();
    ASSERT_TRUE(rig.workers[0]);
    EXPECT_EQ(rig.workers[0]->iterationCap(), 3) << "a worker made in performance-low mode";
    ASSERT_TRUE(waitFor([&] { return rig.controller.state().handDetected; }));

    emit rig.workers[0]->dataLinkChanged(false);
    ASSERT_TRUE(waitFor([&] { return rig.controller.state().linkState[0] == 2; }));
    emit rig.workers[0]->dataLinkChanged(true);
    ASSERT_TRUE(waitFor([&] { return rig.controller.state().linkState[0] == 1; }));

    float position[3]{};
    float orientation[4]{};
    EXPECT_FALSE(rig.controller.coilRootPose(0, position, orientation)) << "before the first pose";
    // The invalid index goes first: if it were accepted, its signal would arrive ahead of the one
    // awaited below.
    emit rig.workers[0]->coilRootPoseReady(2, 1, 2, 3, 1, 0, 0, 0);
    emit rig.workers[0]->coilRootPoseReady(0, 0.1f, 0.2f, 0.3f, 0, 1, 0, 0);
    ASSERT_TRUE(waitFor([&] { return coilRoot.size() == 1; }));
    QTest::qWait(20);
    EXPECT_EQ(coilRoot.size(), 1) << "hand index 2 is ignored";
    ASSERT_TRUE(rig.controller.coilRootPose(0, position, orientation));
    EXPECT_FLOAT_EQ(position[2], 0.3f);
    EXPECT_FLOAT_EQ(orientation[1], 1.0f);
    EXPECT_FALSE(rig.controller.coilRootPose(1, position, orientation));
    // A null output array is refused even for a hand that has a pose.
    EXPECT_FALSE(rig.controller.coilRootPose(0, nullptr, orientation));

    // A line the worker queued just before the stop belongs to a session that has ended.
    test::RecordingWorker* worker = rig.workers[0];
    // The blocking call returns after the emit, so the line is already queued for this thread when
    // the stop begins.
    invokeBlocking(worker, [worker] { emit worker->statusMessage("late line"); });
    rig.controller.stopSession();
    // Delivers that queued line now that the session is over; it must be dropped.
    QCoreApplication::processEvents();
    EXPECT_FALSE(texts(rig.logs).contains("late line"));
    EXPECT_TRUE(rig.controller.coilRootPose(0, position, orientation)) << "kept after the session";
}

TEST(SessionTest, UpgradeSessionBorrowsThePortAndHoldsItWhileAJobRuns)
{
    Rig rig;
    // The simulator supplies a device path that the upgrade session can really open.
    sim::GloveSimulator glove;
    std::string simError;
    ASSERT_TRUE(glove.start(&simError)) << simError;
    const QString port = QString::fromStdString(glove.devicePath());
    QObject page;
    QString error;
    EXPECT_FALSE(rig.controller.openUpgradeSession(&page, "", &error));
    EXPECT_EQ(error, "请选择串口并点击“连接串口”。");

    rig.ports(0, port, "");
    rig.controller.startSession();
    ASSERT_TRUE(rig.controller.state().sessionRunning);
    ASSERT_TRUE(rig.controller.openUpgradeSession(&page, port, &error)) << error.toStdString();
    EXPECT_FALSE(rig.controller.state().sessionRunning) << "the session gives the port up first";
    EXPECT_TRUE(texts(rig.logs).contains("stopSession()"));
    fw::UpgradeSerialSession* upgrade = &rig.controller.upgradeSession();
    EXPECT_EQ(upgrade->portName(&page), port);

    std::atomic<bool> release{false};
    ASSERT_TRUE(upgrade->start(
        &page, [&release](fw::SerialIo&) { while (!release) QThread::msleep(2); }, [](bool, const QString&) {},
        &error));
    EXPECT_FALSE(rig.controller.openUpgradeSession(&page, port, &error));
    EXPECT_EQ(error, "升级串口正在使用，请等待当前操作完成。");
    EXPECT_FALSE(rig.controller.closeUpgradeSession());
    // Removes earlier messages so that only this refusal is compared.
    rig.failures.clear();
    rig.controller.startSession();
    EXPECT_EQ(texts(rig.failures), QStringList{"升级串口正在使用，请等待当前操作完成。"});
    EXPECT_FALSE(rig.controller.state().sessionRunning);

    release = true;
    // isBusy is polled here because the job's end callback does nothing.
    ASSERT_TRUE(waitFor([&] { return !upgrade->isBusy(); }));
    rig.controller.startSession();  // an idle upgrade session lets the port go
    EXPECT_TRUE(rig.controller.state().sessionRunning);
    EXPECT_TRUE(upgrade->portName(&page).isEmpty());
    rig.controller.stopSession();
    glove.stop();
}

TEST(SessionTest, LiveHandlerAllocatesNothing)
{
    test::TempAppEnv env;
    AppController controller;
    HandFrameSnapshot snap;
    Access::liveFrame(controller, snap);  // first touches of lazily made state
    QCoreApplication::processEvents();
    // The counter sees every thread; an idle moment of another thread may allocate, a per-frame
    // allocation shows in every round.
    long fewest = -1;
    // Another round runs only while the lowest count is above 0 or none exists yet (-1); one round
    // without allocations is enough.
    for (int round = 0; round < 3 && fewest != 0; ++round) {
        const testing::AllocationCounter counter;
        for (int i = 0; i < 1000; ++i) {
            snap.hand = (i & 1) ? HandId::Right : HandId::Left;
            Access::liveFrame(controller, snap);
        }
        fewest = fewest < 0 ? counter.count() : std::min(fewest, counter.count());
    }
    EXPECT_EQ(fewest, 0);
    EXPECT_GT(controller.frameStore().seq(HandId::Right), 500u);
}

TEST(SessionTest, TwoSimulatedGlovesAreIdentifiedOrRefusedAsTheSameHand)
{
    struct Case {
        const char* name;
        bool secondLeft;
        int failures;
    } const kCases[] = {
        {"left and right", false, 0},
        {"two left gloves", true, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        test::TempAppEnv env;
        // The gloves are declared before the controller and so destroyed after it; the devices
        // stay up until its workers are gone.
        auto first = test::simulatedGlove(true);
        auto second = test::simulatedGlove(c.secondLeft);
        AppController controller(nullptr, {100, 35000});
        QSignalSpy failures(&controller, &AppController::connectionFailed);
        Access::state(controller).handTopology = 1;
        Access::state(controller).leftPort = QString::fromStdString(first->devicePath());
        Access::state(controller).rightPort = QString::fromStdString(second->devicePath());
        controller.startSession();
        ASSERT_TRUE(waitFor([&] { return controller.state().handDetected || !failures.isEmpty(); }, 30000));
        if (c.failures == 0) {
            EXPECT_EQ(controller.state().detectedHand, 2);
            EXPECT_TRUE(controller.state().firstPortLeft);
            EXPECT_FALSE(controller.state().secondPortLeft);
            // Identification comes from the parameters and can be done before frames arrive, so
            // both hands are awaited separately.
            ASSERT_TRUE(waitFor([&] { return controller.frameStore().seq(HandId::Left) > 0 &&
                                             controller.frameStore().seq(HandId::Right) > 0; }, 20000));
            EXPECT_TRUE(waitFor([&] { return controller.connectedPortForHand(HandId::Right) == controller.state().rightPort; }));
            controller.stopSession();
        } else {
            EXPECT_EQ(texts(failures), QStringList{"双手模式下，两台设备被识别为同一只手。请连接一只左手和一只右手；若只使用一只手，请切换为单手模式。"});
            EXPECT_EQ(controller.state().statusText, "失败");
            EXPECT_FALSE(controller.state().sessionRunning);
            EXPECT_EQ(controller.workerForHand(HandId::Left), nullptr) << "both gloves stopped";
        }
    }
}

TEST(SessionTest, RealWorkerOnASimulatedGloveStreamsUntilStopped)
{
    test::TempAppEnv env;  // the worker keeps its parameter files under the data root
    auto glove = test::simulatedGlove(false);

    AppController controller;
    QStringList statuses;
    QObject::connect(&controller, &AppController::stateChanged, [&](const AppState& s) {
        // stateChanged carries the whole state, so the same text can come many times in a row;
        // repeats are skipped.
        if (statuses.isEmpty() || statuses.last() != s.statusText) statuses << s.statusText;
    });
    QSignalSpy statusFrames(&controller, &AppController::statusFrame);
    Access::state(controller).leftPort = QString::fromStdString(glove->devicePath());
    controller.startSession();
    ASSERT_TRUE(waitFor([&] { return controller.state().framesFlowing; }, 20000)) << statuses.join(" | ").toStdString();
    EXPECT_EQ(controller.state().statusText, "运行中");
    EXPECT_TRUE(statuses.contains("下载解耦参数..."));
    EXPECT_TRUE(statuses.contains("初始化 Runtime/IK..."));
    EXPECT_EQ(controller.state().detectedHand, 1);

    // Count, status frames and clock all start afresh here, so the rate below covers this window
    // alone.
    const std::uint64_t before = controller.frameStore().seq(HandId::Right);
    statusFrames.clear();
    QElapsedTimer window;
    window.start();
    // The frames go on, and status frames come, as slowly as a busy machine lets them.
    EXPECT_TRUE(waitFor([&] { return controller.frameStore().seq(HandId::Right) > before + 60 && statusFrames.size() >= 5; },
                        30000))
        << controller.frameStore().seq(HandId::Right) - before << " frames, " << statusFrames.size() << " status frames";
    // Taken before the elapsed time is read, so frames arriving later cannot exceed the bound.
    // After 500 ms, for example, at most 11 are allowed.
    const qsizetype statusCount = statusFrames.size();
    EXPECT_LE(statusCount, window.elapsed() / 50 + 1) << "at most one status frame per 50 ms";

    controller.stopSession();
    EXPECT_EQ(controller.state().statusText, "已停止");
    EXPECT_FALSE(controller.state().sessionRunning);
    EXPECT_EQ(controller.frameStore().seq(HandId::Right), 0u);
}

// A page asking for the upgrade port from inside a stop (which pumps events) is told why not.
TEST(SessionTest, UpgradePortAskedForDuringAStopIsRefusedAsBusy)
{
    Rig rig;
    rig.ports(0, "COM1", "");
    rig.controller.startSession();
    ASSERT_TRUE(rig.controller.state().sessionRunning);
    QObject page;
    QString error;
    bool asked = false;
    // Starts as true, so the check for false proves that the call gave an answer.
    bool opened = true;
    // Nothing runs events between here and stopSession, so the timer fires inside the stop.
    QTimer::singleShot(0, &rig.controller, [&] {
        asked = true;
        opened = rig.controller.openUpgradeSession(&page, "COM1", &error);
    });
    rig.controller.stopSession();
    // Shows that the timer ran during the stop and not after it.
    ASSERT_TRUE(asked);
    EXPECT_FALSE(opened);
    EXPECT_EQ(error, fw::portBusyMessage());
    EXPECT_TRUE(texts(rig.logs).contains("[warn] openUpgradeSession 在停止会话期间被调用，已忽略"));
}

TEST(SessionTest, OpeningTheUpgradePortStopsTheSessionAndWaitsForARelease)
{
    Rig rig({50, 100});
    QObject page;
    QString error;
    EXPECT_FALSE(rig.controller.openUpgradeSession(&page, "", &error));
    EXPECT_EQ(error, "请选择串口并点击“连接串口”。");

    rig.hangOnStop[0] = true;
    rig.ports(0, "COM1", "");
    rig.controller.startSession();
    QPointer<test::RecordingWorker> hung = rig.workers[0];
    // The session is stopped for this request, but the hung worker still has COM1, so the open is
    // refused and the session stays ended.
    EXPECT_FALSE(rig.controller.openUpgradeSession(&page, "COM1", &error));
    EXPECT_EQ(error, "串口 COM1 正在释放，请稍候重试。");
    EXPECT_FALSE(rig.controller.state().sessionRunning);

    hung->released = true;
    ASSERT_TRUE(waitFor([&] { return hung.isNull(); }));
    rig.hangOnStop[0] = false;
    rig.controller.startSession();
    ASSERT_TRUE(rig.controller.state().sessionRunning);
    // The session goes first; then the port itself is tried (there is no COM1 here).
    EXPECT_FALSE(rig.controller.openUpgradeSession(&page, "COM1", &error));
    EXPECT_FALSE(rig.controller.state().sessionRunning);
    // Reaching the system's own open error shows that neither the session nor the old worker
    // blocks the port any more.
    EXPECT_TRUE(error.startsWith("无法打开串口 COM1")) << error.toStdString();
    EXPECT_TRUE(rig.controller.upgradeSession().portName(&page).isEmpty());
}

}  // namespace
}  // namespace tav
