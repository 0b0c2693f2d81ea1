/*
 * Exercises how AppController reacts to signals from a hand worker, the tracker service and the
 * calibration controller. Worker reports cross the event queue, so those tests emit, run events
 * and then inspect the spies or the shared AppState. Tracker and calibration signals are checked
 * straight after emission, with no event processing between. A generation counter decides whether
 * a queued status, link or forearm report still counts, while hand indices decide which entry it
 * may change. The last test starts a session through a worker factory and records the order of
 * teardown.
 */
#include "core/app_paths.h"
#include "core/controller/app_controller.h"
#include "core/hand_profile.h"
#include "core_fakes.h"
#include "core_test_support.h"
#include "glove/hand_worker.h"

#include <QSignalSpy>
#include <QThread>

#include <mutex>

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace tav {

struct WiringTestAccess {
    static void wire(AppController& c, HandWorker* worker, int slot) { c.wireWorker(worker, slot); }
    // Advances the counter without stopping anything, so a test can make reports stale while they
    // still sit in the queue.
    static void retire(AppController& c) { c.generation_.fetch_add(1); }
    static AppState& state(AppController& c) { return c.state_; }
    // Slot and hand are separate indices: a worker wired to slot 0 may serve hand 1, and its link
    // reports then change entry 1.
    static void identify(AppController& c, int slot, int hand) { c.slotHand_[slot] = hand; }
    static TrackerPoseService& trackers(AppController& c) { return c.trackers_; }
    static CalibSessionController& calib(AppController& c) { return c.calib_; }
};

namespace {

using Access = WiringTestAccess;

// An unstarted worker living on the test's thread: its reports arrive only when events run.
struct Rig {
    // Declared first so that it is built before the controller and destroyed after it; the spies
    // come last and go first.
    test::TempAppEnv env;
    AppController controller;
    HandWorker worker{HandId::Left};
    QSignalSpy logs{&controller, &AppController::logMessage};
    QSignalSpy states{&controller, &AppController::stateChanged};
    QSignalSpy poses{&controller, &AppController::coilRootPoseChanged};

    Rig() { Access::wire(controller, &worker, 0); }
};

TEST(ControllerWiringTest, ReportsQueuedBeforeTheGenerationMovesAreDropped)
{
    Rig rig;
    emit rig.worker.statusMessage("current");
    EXPECT_TRUE(rig.logs.isEmpty()) << "delivered through the event queue";
    QCoreApplication::processEvents();
    EXPECT_EQ(test::texts(rig.logs), QStringList{"current"});

    // Puts the state where each of the three reports below would have a visible effect, so an
    // unchanged state proves they were dropped.
    Access::state(rig.controller).sessionRunning = true;
    Access::state(rig.controller).forearmCalibRunning = true;
    Access::identify(rig.controller, 0, 0);
    emit rig.worker.statusMessage("late");
    emit rig.worker.dataLinkChanged(false);
    emit rig.worker.forearmCalibFinished(HandId::Left, "done");
    // The reports were emitted while the generation was still current, so the test shows that
    // staleness is judged on delivery, not on emission.
    Access::retire(rig.controller);
    QCoreApplication::processEvents();
    EXPECT_EQ(test::texts(rig.logs), QStringList{"current"});
    EXPECT_EQ(rig.controller.state().linkState[0], 0);
    EXPECT_TRUE(rig.controller.state().forearmCalibRunning);
    EXPECT_TRUE(rig.states.isEmpty());
}

TEST(ControllerWiringTest, LinkAndForearmReportsChangeOnlyTheirHand)
{
    Rig rig;
    AppState& state = Access::state(rig.controller);
    state.sessionRunning = true;
    emit rig.worker.dataLinkChanged(true);  // slot 0 has no hand yet
    QCoreApplication::processEvents();
    EXPECT_EQ(state.linkState, (std::array<std::int32_t, 2>{0, 0}));

    // From here slot 0 reports for hand 1, so the lost link must show as 2 in the second entry and
    // leave the first at 0.
    Access::identify(rig.controller, 0, 1);
    emit rig.worker.dataLinkChanged(false);
    state.forearmCalibRunning = true;
    state.forearmCalibHand = 1;
    // The running calibration belongs to hand 1, so this left-hand report must not end it; only
    // the right-hand one does.
    emit rig.worker.forearmCalibFinished(HandId::Left, "other hand");
    emit rig.worker.forearmCalibFinished(HandId::Right, "aligned");
    QCoreApplication::processEvents();
    EXPECT_EQ(state.linkState, (std::array<std::int32_t, 2>{0, 2}));
    EXPECT_FALSE(state.forearmCalibRunning);
    EXPECT_EQ(state.handStatusText, "右手 · aligned");
    // One change for the lost link and one for the accepted forearm result; ignored reports must
    // not announce a change.
    EXPECT_EQ(rig.states.size(), 2);
}

TEST(ControllerWiringTest, CoilRootPoseIsKeptForHandsZeroAndOneEvenAfterTheSession)
{
    Rig rig;
    float position[3] = {};
    float orientation[4] = {};
    EXPECT_FALSE(rig.controller.coilRootPose(1, position, orientation)) << "nothing received yet";
    // Retired before the poses are emitted, yet the valid one must still get through: poses are
    // not bound to the generation.
    Access::retire(rig.controller);
    // Hand 2 is out of range, so it must neither be stored nor raise coilRootPoseChanged.
    emit rig.worker.coilRootPoseReady(2, 1, 1, 1, 1, 0, 0, 0);
    emit rig.worker.coilRootPoseReady(1, 0.1f, 0.2f, 0.3f, 0.5f, 0.5f, 0.5f, 0.5f);
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.poses.size(), 1);
    ASSERT_TRUE(rig.controller.coilRootPose(1, position, orientation));
    EXPECT_EQ(position[2], 0.3f);
    EXPECT_EQ(orientation[0], 0.5f);
    EXPECT_FALSE(rig.controller.coilRootPose(0, position, orientation));
    EXPECT_FALSE(rig.controller.coilRootPose(2, position, orientation));
    EXPECT_FALSE(rig.controller.coilRootPose(1, nullptr, orientation));
}

TEST(ControllerWiringTest, TrackerAndCalibrationReportsAreForwarded)
{
    Rig rig;
    QSignalSpy sources(&rig.controller, &AppController::trackerSourceChanged);
    QSignalSpy progress(&rig.controller, &AppController::calibProgress);
    QSignalSpy finished(&rig.controller, &AppController::calibFinished);
    emit Access::trackers(rig.controller).logMessage("[pico] line");
    emit Access::trackers(rig.controller).sourceChanged(TrackerSource::Pico);
    emit Access::calib(rig.controller).calibProgress("step 1");
    emit Access::calib(rig.controller).calibFinished(HandId::Right, true, "ok", false);
    emit Access::calib(rig.controller).logMessage("[calib] line");
    EXPECT_EQ(test::texts(rig.logs), QStringList({"[pico] line", "[calib] line"}));
    ASSERT_EQ(sources.size(), 1);
    EXPECT_EQ(sources.at(0).at(0).value<TrackerSource>(), TrackerSource::Pico);
    EXPECT_EQ(test::texts(progress), QStringList{"step 1"});
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.at(0).at(0).value<HandId>(), HandId::Right);
}

TEST(ControllerWiringTest, TrackerAnchorsFollowThePollsOfViveAndEverySourceChange)
{
    Rig rig;
    test::RecordingVizSink sink;
    rig.controller.setVizSink(&sink);
    TrackerPoseService& trackers = Access::trackers(rig.controller);
    // Counts the tracker pose calls since the previous check, then clears the record so each
    // expectation covers one step only.
    const auto anchorCalls = [&sink] {
        const auto n = sink.calls.filter(QRegularExpression("^setTrackerPose ")).size();
        sink.calls.clear();
        return n;
    };
    // Throws away whatever attaching the sink recorded, so the first count belongs to the poll
    // alone.
    anchorCalls();
    emit trackers.polled();
    EXPECT_EQ(anchorCalls(), 2) << "left and right";
    trackers.setSource(TrackerSource::Pico);
    EXPECT_EQ(anchorCalls(), 2) << "cleared once on the switch";
    emit trackers.polled();
    EXPECT_EQ(anchorCalls(), 0) << "PICO polls leave the anchors alone";
    // Detaching also keeps the controller from holding a pointer to the sink, which is destroyed
    // before the rig.
    rig.controller.setVizSink(nullptr);
    trackers.setSource(TrackerSource::Vive);
    EXPECT_EQ(anchorCalls(), 0) << "no view attached";
}

TEST(ControllerWiringTest, GuidedCalibrationWaitsForTheForearmAndSettlesThePendingTrim)
{
    Rig rig;
    QSignalSpy finished(&rig.controller, &AppController::calibFinished);
    Access::state(rig.controller).forearmCalibRunning = true;
    QString error;
    EXPECT_FALSE(rig.controller.startBasicCalibration(HandId::Left, &error));
    EXPECT_EQ(error, "请等待小臂标定完成。");
    error.clear();
    EXPECT_FALSE(rig.controller.startPinchCalibration(HandId::Left, &error));
    EXPECT_EQ(error, "请等待小臂标定完成。");
    // With the forearm flag down, the refusals that follow come from later checks.
    Access::state(rig.controller).forearmCalibRunning = false;

    // A pinch calibration starts from the saved profile: the trim just set is written at once
    // and its timer no longer fires.
    const QString profile = handProfilePath(HandId::Left, rig.controller.currentUser());
    rig.controller.setHeadingTrimDeg(HandId::Left, 4);
    // The start is refused for lack of a hand calibration, but the trim of 4 must already be in
    // the profile by then.
    EXPECT_FALSE(rig.controller.startPinchCalibration(HandId::Left, &error));
    EXPECT_EQ(error, "请先完成该手「左手/右手标定」，再做对指标定");
    QString toml;
    double trim = 0;
    ASSERT_TRUE(readHandProfileToml(profile, &toml, nullptr));
    ASSERT_TRUE(readHeadingTrimDeg(toml, &trim, nullptr));
    EXPECT_EQ(trim, 4.0);
    // With the file gone, a late timer write would betray itself by creating it again.
    ASSERT_TRUE(QFile::remove(profile));
    // The condition is never true, so this waits out the full time to give a leftover timer its
    // chance to fire.
    test::waitFor([] { return false; }, 600);
    EXPECT_FALSE(QFile::exists(profile));

    // Without a streaming hand the basic start is refused; the solve it queued ends the run.
    EXPECT_FALSE(rig.controller.startBasicCalibration(HandId::Left, &error));
    EXPECT_EQ(error, "请先开流该手，再开始标定");
    // The refusal returns at once, but the run ends later through calibFinished, which clears
    // calibrationBusy.
    ASSERT_TRUE(test::waitFor([&] { return !finished.isEmpty(); }, 10000));
    EXPECT_EQ(finished.first().at(2).toString(), "已取消");
    EXPECT_FALSE(rig.controller.state().calibrationBusy);
}

TEST(ControllerWiringTest, ShutDownStopsSessionsThenTheVisualisationThreadThenMembersInReverse)
{
    test::TempAppEnv env;
    // Direct connections run the slot on the emitting thread, so notes can come from several
    // threads and the list needs a lock.
    std::mutex mutex;
    QStringList order;
    const auto note = [&](const QString& what) {
        const std::lock_guard<std::mutex> lock(mutex);
        order << what;
    };
    auto controller = std::make_unique<AppController>(nullptr, SessionTimings{50, 2000});
    controller->setWorkerFactory([&](int slot) {
        auto* worker = new test::RecordingWorker(slot, "L");
        // A queued connection would need an event loop to deliver the note, which teardown may no
        // longer provide; a direct one records it at the moment of the signal.
        QObject::connect(worker, &HandWorker::finished, worker, [&] { note("session stopped"); }, Qt::DirectConnection);
        return worker;
    });
    QObject::connect(controller->visualisationThread(), &QThread::finished, controller.get(),
                     [&] { note("visualisation thread"); }, Qt::DirectConnection);
    QObject::connect(&Access::trackers(*controller), &QObject::destroyed, [&] { note("trackers"); });
    QObject::connect(&Access::calib(*controller), &QObject::destroyed, [&] { note("calibration"); });
    controller->setLeftPort("COM1");
    controller->startSession();
    // Teardown must begin with a live worker, otherwise there would be no session to stop and no
    // first entry.
    ASSERT_TRUE(test::waitFor([&] { return controller->workerForHand(HandId::Left) != nullptr; }));

    controller.reset();
    // Calibration goes before trackers because C++ destroys members in reverse order of
    // declaration.
    EXPECT_EQ(order, QStringList({"session stopped", "visualisation thread", "calibration", "trackers"}));
}

}  // namespace
}  // namespace tav
