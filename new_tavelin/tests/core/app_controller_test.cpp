/*
 * Runs an AppController against a fake view sink and fake workers and checks each call by its
 * traces: the state, the stored settings, the log lines, the signals, and the calls that reach the
 * view and the workers. The tests share a fixture with a temporary settings and data environment,
 * and they set awkward conditions, such as a running session or an open recording, by writing the
 * controller's state directly. Workers run in their own threads and some results arrive through
 * the event loop, so a test has to flush the workers or process events before it reads such a
 * result.
 */
#include "core/controller/app_controller.h"
#include "core/frame_timing.h"
#include "core/users.h"
#include "core_fakes.h"
#include "core_test_support.h"
#include "output/csv_record_service.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <mutex>

namespace tav {

// Writes through state() go straight into the controller's member and skip the setters. They
// therefore emit no signal, store no setting and push nothing to the view or the workers, which
// lets a test prepare a condition without leaving traces in its spies.
struct AppControllerTestAccess {
    static AppState& state(AppController& c) { return c.state_; }
    static void setBodyIkMode(AppController& c, bool on) { c.bodyIkMode_ = on; }
    static bool frameTimerPending(AppController& c)
    {
        // The flag is read under the controller's own mutex, because the tests poll it while
        // frames may still be arriving from worker threads.
        const std::lock_guard<std::mutex> lock(c.frameTimerMutex_);
        return c.frameTimerPending_;
    }
};

namespace {

using Access = AppControllerTestAccess;

// Given to the controllers that start a fake session; the tests without workers construct theirs
// with the defaults.
const SessionTimings kShortTimings{0, 2000};

// Starts a session of fake workers (one or two gloves) and puts the state back as it was,
// so option tests see running workers behind an idle-looking controller.
void startFakeSession(AppController& controller, int topology, std::array<test::RecordingWorker*, 2>* workers)
{
    // The lambda keeps a pointer to the caller's array, so the array has to stay alive for as long
    // as this factory can be called.
    controller.setWorkerFactory([workers](int slot) {
        auto* worker = new test::RecordingWorker(slot, slot ? "R" : "L");
        (*workers)[slot] = worker;
        return worker;
    });
    // The copy is taken before the topology and ports are overwritten, so restoring it later
    // undoes both those writes and whatever startSession() changes.
    const AppState saved = controller.state();
    Access::state(controller).handTopology = topology;
    Access::state(controller).leftPort = "COM1";
    Access::state(controller).rightPort = "COM2";
    controller.startSession();
    // Topology 0 means one worker in slot 0 and topology 1 means two workers, hence the plus one.
    const int count = topology + 1;
    QElapsedTimer clock;
    clock.start();
    // Workers appear while events are processed. The loop ends when enough slots are filled, when
    // the controller gives up the session, or after five seconds; the assertion below tells
    // success from the other two.
    while (controller.state().sessionRunning && clock.elapsed() < 5000 &&
           std::count_if(workers->begin(), workers->end(), [](auto* w) { return w != nullptr; }) < count) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // A failed ASSERT returns from this helper, not from the calling test. A caller that must stop
    // as well wraps the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(std::count_if(workers->begin(), workers->end(), [](auto* w) { return w != nullptr; }), count);
    // From here sessionRunning reads as it did before the start while the workers keep running.
    // Setters that refuse during a session accept their values again, and their pushes can still
    // be observed on the workers. The topology is back at its old value too, which the topology
    // step of the settings table relies on.
    Access::state(controller) = saved;
}

// A new fixture is built for each test, so the temporary environment exists before the controller
// in the test body is constructed and is removed after that controller is gone.
class AppControllerTest : public ::testing::Test {
protected:
    // The flag byte is global and outlives the controller that set it, so a test that switches
    // timing on would otherwise leak into the next one.
    void TearDown() override { perfTimingFlags = 0; }

    test::TempAppEnv env;
};

// Builds the line the fake sink records for one view refresh. The numbers inside the pattern are
// the values the tests leave at their defaults: viewOptions("glb", "sensor", "capsule") gives
// "setViewOptions glb 1 1 0 sensor capsule 0.8 lit 0". A test that changes one of those numbers
// has to write the line out itself.
QString viewOptions(const QString& page, const QString& rawStyle, const QString& handStyle,
                    const QString& light = "lit")
{
    return QStringLiteral("setViewOptions %1 1 1 0 %2 %3 0.8 %4 0").arg(page, rawStyle, handStyle, light);
}

// The steps run in order on one controller, and each starts from the state the previous one left.
// The trackball style chosen in the sensor page step, for example, appears in the view lines of
// later steps, so inserting or moving a step can change the expectations after it.
TEST_F(AppControllerTest, SettersStoreWriteRefuseAndPush)
{
    AppController controller(nullptr, kShortTimings);
    test::RecordingVizSink sink;
    controller.setVizSink(&sink);
    std::array<test::RecordingWorker*, 2> workers{};
    startFakeSession(controller, 1, &workers);
    sink.calls.clear();

    QSignalSpy stateSpy(&controller, &AppController::stateChanged);
    QSignalSpy logSpy(&controller, &AppController::logMessage);
    QSignalSpy magSpy(&controller, &AppController::magInterfOptionsChanged);

    using Check = std::function<void(const AppState&)>;
    const Check noCheck = [](const AppState&) {};
    tavelin_magsensor::MagInterfOptions options;
    options.positionJump = true;
    // One action with its exact traces. The counts and lists cover everything recorded during the
    // action, so an empty list claims that nothing was sent. Sink calls are compared in order;
    // worker calls are compared in order per worker.
    struct Step {
        const char* name;
        std::function<void()> action;
        int states;
        QStringList logs;
        int magSignals;
        QStringList sinkCalls;
        QStringList workerCalls;
        Check check;
    } const kSteps[] = {
        {"port is trimmed", [&] { controller.setLeftPort(" COM7 "); }, 1, {}, 0, {}, {},
         [&](const AppState& s) {
             // State and setting are both compared with the trimmed text, so the spaces must be
             // removed before the value is stored. The next step then finds the trimmed port
             // unchanged and expects no signal.
             EXPECT_EQ(s.leftPort, "COM7");
             EXPECT_EQ(env.setting("connection/left_port").toString(), "COM7");
         }},
        {"same port again", [&] { controller.setLeftPort("COM7"); }, 0, {}, 0, {}, {}, noCheck},
        {"refused during a session",
         [&] {
             // The flag alone stands for a session here. It is cleared again inside the action,
             // since the following steps need their setters to be accepted.
             Access::state(controller).sessionRunning = true;
             controller.setBaudRate(115200);
             controller.setLeftPort("COM9");
             controller.setRightPort("COM9");
             controller.setHandTopology(1);
             Access::state(controller).sessionRunning = false;
         },
         0, {}, 0, {}, {},
         [&](const AppState& s) {
             // The refused calls must leave the old values in place and write nothing to the
             // settings. The topology staying at 0 also matters to the later step that switches it
             // to 1.
             EXPECT_EQ(s.baudRate, 921600);
             EXPECT_EQ(s.handTopology, 0);
             EXPECT_FALSE(env.hasSetting("connection/baud_rate"));
         }},
        {"baud rate emits even unchanged and takes any integer",
         [&] {
             // This call repeats the current value and still counts as one of the two expected
             // signals, unlike the port setter, which stays silent on a repeat. The -5 is kept and
             // stored without a range check.
             controller.setBaudRate(921600);
             controller.setBaudRate(-5);
         },
         2, {}, 0, {}, {},
         [&](const AppState& s) {
             EXPECT_EQ(s.baudRate, -5);
             EXPECT_EQ(env.setting("connection/baud_rate").toInt(), -5);
         }},
        {"topology clears the view and the hand identity",
         [&] {
             // Non-default values are planted first so that the clearing becomes visible. Of the
             // two identical calls that follow, the second must do nothing: one signal and one
             // clearFrames are expected in total.
             Access::state(controller).flatCaptured = {true, true};
             Access::state(controller).displayYawDeg = {30, -40};
             Access::state(controller).handDetected = true;
             controller.setHandTopology(1);
             controller.setHandTopology(1);
         },
         1, {}, 0, {"clearFrames"}, {},
         [&](const AppState& s) {
             EXPECT_EQ(s.handTopology, 1);
             EXPECT_EQ(s.flatCaptured, (std::array<bool, 2>{false, false}));
             EXPECT_EQ(s.displayYawDeg, (std::array<std::int32_t, 2>{0, 0}));
             EXPECT_FALSE(s.handDetected);
             EXPECT_EQ(env.setting("connection/hand_topology").toInt(), 1);
         }},
        {"capitalised filter level is none", [&] { controller.setForearmFilter("Medium"); }, 1, {}, 0,
         {"setForearmFilterLevel none"}, {},
         [&](const AppState& s) {
             // Level names are compared with case, so "Medium" is unknown and falls back to
             // "none". That differs from the initial "medium" and gives one signal. The next
             // step's "bogus" also becomes "none", which is no change, so just the view is told.
             EXPECT_EQ(s.forearmFilterLevel, "none");
             EXPECT_EQ(env.setting("view/forearm_filter").toString(), "none");
         }},
        {"unchanged filter only reaches the view", [&] { controller.setForearmFilter("bogus"); }, 0, {}, 0,
         {"setForearmFilterLevel none"}, {}, noCheck},
        {"body filter", [&] { controller.setBodyFilter("very_strong"); }, 1, {}, 0,
         {"setBodyFilterLevel very_strong"}, {},
         [&](const AppState& s) { EXPECT_EQ(s.bodyFilterLevel, "very_strong"); }},
        {"output filter: strong is medium, none is off",
         [&] {
             // "strong" is taken as "medium", which is already the level, so this first call
             // leaves no trace. "none" then pushes 0 and the second "strong" pushes 2, which makes
             // two signals and two calls per worker.
             controller.setOutputFilterLevel("strong");
             controller.setOutputFilterLevel("none");
             controller.setOutputFilterLevel("strong");
         },
         2, {}, 0, {},
         {"L:setOutputFilterLevel(0)", "R:setOutputFilterLevel(0)", "L:setOutputFilterLevel(2)",
          "R:setOutputFilterLevel(2)"},
         [&](const AppState& s) { EXPECT_EQ(s.outputFilterLevel, "medium"); }},
        {"hand style", [&] { controller.setHandStyle("capsule"); }, 1, {"手型 → capsule"}, 0,
         {viewOptions("glb", "sensor", "capsule")}, {},
         [&](const AppState& s) {
             // Choosing a hand style also selects and stores the model page, whichever page was
             // shown before.
             EXPECT_EQ(s.handStyle, "capsule");
             EXPECT_EQ(env.setting("view/hand_style").toString(), "capsule");
             EXPECT_EQ(env.setting("view/page").toString(), "glb");
         }},
        {"sensor page: anything but sensor is trackball", [&] { controller.setRawStyle("x"); }, 1,
         {"传感器页面 → trackball"}, 0, {viewOptions("raw", "trackball", "capsule")}, {},
         [&](const AppState& s) {
             // Choosing a sensor style brings up the sensor page and stores it. That is the
             // starting point for the next step, where an unchanged hand style still produces a
             // signal because the page changes.
             EXPECT_EQ(s.viewPage, "raw");
             EXPECT_EQ(env.setting("view/raw_style").toString(), "trackball");
             EXPECT_EQ(env.setting("view/page").toString(), "raw");
         }},
        {"same hand style from the sensor page switches to the models", [&] { controller.setHandStyle("capsule"); },
         1, {"手型 → capsule"}, 0, {viewOptions("glb", "trackball", "capsule")}, {},
         [&](const AppState& s) { EXPECT_EQ(s.viewPage, "glb"); }},
        {"same hand style on the model page only refreshes", [&] { controller.setHandStyle("capsule"); }, 0, {}, 0,
         {viewOptions("glb", "trackball", "capsule")}, {}, noCheck},
        {"whole-body mode: sensor page refused, body page shown but not stored",
         [&] {
             // The flag is set directly, without starting whole-body mode itself. The sensor style
             // is refused with a log line and no signal, so the two expected signals come from the
             // page switch and the body hand style.
             Access::setBodyIkMode(controller, true);
             controller.setRawStyle("sensor");
             controller.setViewPage("body");
             controller.setBodyHandStyle("mesh");
             Access::setBodyIkMode(controller, false);
         },
         2, {"全身点线模式中，仅点线手可用"}, 0,
         {viewOptions("body", "trackball", "debug"), viewOptions("body", "trackball", "mesh")}, {},
         [&](const AppState& s) {
             // On the body page the view receives bodyHandStyle, first "debug" and then "mesh",
             // instead of the "capsule" kept in handStyle. The stored page stays "glb", so the
             // body page is not what a later start would read from the settings.
             EXPECT_EQ(s.viewPage, "body");
             EXPECT_EQ(s.rawStyle, "trackball");
             EXPECT_EQ(s.bodyHandStyle, "mesh");
             EXPECT_EQ(env.setting("view/page").toString(), "glb");
         }},
        {"body page outside whole-body mode is the model page", [&] { controller.setViewPage("body"); }, 1, {}, 0,
         {viewOptions("glb", "trackball", "capsule")}, {},
         [&](const AppState& s) { EXPECT_EQ(s.viewPage, "glb"); }},
        {"solver switch stored and pushed left then right",
         [&] {
             // The first call changes the switch, gives a signal and reaches both workers; the
             // repeat leaves no trace. With the pure-mag call that makes two signals and two calls
             // per worker.
             controller.setEnableZupt(false);
             controller.setEnableZupt(false);
             controller.setEnablePureMag(true);
         },
         2, {}, 0, {},
         {"L:setEnableZupt(0)", "R:setEnableZupt(0)", "L:setEnablePureMag(1)", "R:setEnablePureMag(1)"},
         [&](const AppState& s) {
             EXPECT_FALSE(s.enableZupt);
             EXPECT_FALSE(env.setting("solver/enable_zupt").toBool());
             EXPECT_TRUE(env.setting("solver/enable_pure_mag").toBool());
         }},
        {"pinch and disturbance are not stored",
         [&] {
             controller.setPinchEnabled(false);
             controller.setMagDisturbEnabled(false);
         },
         2, {}, 0, {},
         {"L:setPinchEnabled(0)", "R:setPinchEnabled(0)", "L:setMagDisturbEnabled(0)", "R:setMagDisturbEnabled(0)"},
         [&](const AppState&) { EXPECT_EQ(QSettings().allKeys().filter("pinch").size(), 0); }},
        {"interference options emit their own signal only", [&] { controller.setMagInterfOptions(options); }, 0, {},
         1, {}, {"L:setMagInterfOptions(1)", "R:setMagInterfOptions(1)"},
         [&](const AppState&) { EXPECT_TRUE(controller.magInterfOptions().positionJump); }},
        {"performance-low emits nothing",
         [&] {
             // Low performance is sent to the workers as an iteration cap of 3 and is lifted with
             // 0. With no state signal and no log line, the worker calls are the one trace this
             // step expects.
             controller.setPerformanceLow(true);
             controller.setPerformanceLow(false);
         },
         0, {}, 0, {}, {"L:setIterationCap(3)", "R:setIterationCap(3)", "L:setIterationCap(0)", "R:setIterationCap(0)"},
         noCheck},
        {"timing switches mirror into the flag byte",
         [&] {
             // Module timing is bit 2 and total timing is bit 1, so the byte goes 2, then 2 + 1 =
             // 3, stays 3 on the repeated call, and ends at 1. The intermediate values are checked
             // inside the action because the step's check runs after the last call.
             controller.setShowModuleTiming(true);
             EXPECT_EQ(perfTimingFlags.load(), 2);
             controller.setShowTotalTiming(true);
             EXPECT_EQ(perfTimingFlags.load(), 3);
             controller.setShowTotalTiming(true);
             controller.setShowModuleTiming(false);
         },
         3, {}, 0, {}, {}, [&](const AppState&) { EXPECT_EQ(perfTimingFlags.load(), 1); }},
        {"light", [&] {
             // Unknown spellings mean "lit". "Flat" therefore changes nothing and emits nothing,
             // but the view is still refreshed with "lit"; "flat" then gives the one signal and
             // the second refresh.
             controller.setLightMode("Flat");
             controller.setLightMode("flat");
         },
         1, {}, 0, {viewOptions("glb", "trackball", "capsule"), viewOptions("glb", "trackball", "capsule", "flat")},
         {}, [&](const AppState&) { EXPECT_EQ(env.setting("view/light").toString(), "flat"); }},
    };

    for (const Step& step : kSteps) {
        // Adds the step's name to any failure below, including those raised inside its action or
        // check.
        SCOPED_TRACE(step.name);
        stateSpy.clear();
        logSpy.clear();
        magSpy.clear();
        sink.calls.clear();
        for (test::RecordingWorker* worker : workers) {
            // Flushing comes before clearing, so that a call still queued from the previous step
            // cannot land in this step's list.
            worker->flush();
            worker->calls.clear();
        }
        step.action();
        // Delivers signals queued for this thread before the spies are read.
        QCoreApplication::processEvents();
        QStringList workerCalls;
        for (test::RecordingWorker* worker : workers) {
            // The setters hand their work to the worker threads. Without the flush the list could
            // be read before the calls have arrived.
            worker->flush();
            workerCalls << worker->calls;
        }
        EXPECT_EQ(stateSpy.size(), step.states);
        QStringList logs;
        for (const auto& args : logSpy) logs << args.at(0).toString();
        EXPECT_EQ(logs, step.logs);
        EXPECT_EQ(magSpy.size(), step.magSignals);
        EXPECT_EQ(sink.calls, step.sinkCalls);
        // Each worker keeps its order; the two threads may interleave.
        QStringList expected = step.workerCalls.filter(QRegularExpression("^L:"));
        // Regroups the expected calls by worker to match how they were collected above. L:a, R:a,
        // L:b, R:b becomes L:a, L:b, R:a, R:b, so a step can list its calls in the order they are
        // issued.
        expected << step.workerCalls.filter(QRegularExpression("^R:"));
        EXPECT_EQ(workerCalls, expected);
        if (!stateSpy.isEmpty()) {
            // The signal carries a copy of the state. Comparing its page with the controller's
            // catches a signal emitted before the change was made. The guard is needed because
            // last() must not be called on an empty spy.
            const AppState emitted = stateSpy.last().at(0).value<AppState>();
            EXPECT_EQ(emitted.viewPage, controller.state().viewPage);
        }
        step.check(controller.state());
    }
}

// A view that is attached late has missed every earlier change, so attaching must replay the
// settings in full. The comparison covers the whole list and its order; a new view setting that is
// pushed on attach has to be added here.
TEST_F(AppControllerTest, AttachingTheViewPushesEverySetting)
{
    AppController controller;
    // Each finger's percentage reaches the view as the scale 1 + percent / 100: 10 gives 1.1, -30
    // gives 0.7 and 5 gives 1.05. Zero is sent as 1 and not skipped.
    Access::state(controller).capsuleThicknessPercent = {0, 10, -30, 0, 5};
    test::RecordingVizSink sink;
    controller.setVizSink(&sink);
    EXPECT_EQ(sink.calls, (QStringList{viewOptions("glb", "sensor", "mesh"), "setShowTxAxes 0", "setForearmMode 0 0",
                                       "setForearmFilterLevel medium", "setBodyFilterLevel medium",
                                       "setFingerScale 0 1", "setFingerScale 1 1.1", "setFingerScale 2 0.7",
                                       "setFingerScale 3 1", "setFingerScale 4 1.05"}));
    controller.setVizSink(nullptr);
    controller.setHandStyle("bone");  // no view: only the state changes
    EXPECT_EQ(controller.state().handStyle, "bone");
}

// Starts from a state in which calibration is allowed and breaks one condition per case, so each
// refusal can be traced to that condition. A new precondition needs its own case and a matching
// value in the ready state.
TEST_F(AppControllerTest, ForearmCalibrationStartsOnlyWhenEveryConditionHolds)
{
    AppController controller(nullptr, kShortTimings);
    std::array<test::RecordingWorker*, 2> workers{};
    startFakeSession(controller, 0, &workers);
    AppState ready = controller.state();
    ready.relativeToForearm = true;
    ready.sessionRunning = true;
    ready.handDetected = true;
    // The left hand is connected and the right one is not. The last case therefore spoils nothing
    // and simply asks for the right hand.
    ready.linkState = {1, 0};
    struct Case {
        const char* name;
        std::function<void(AppState&)> spoil;
        HandId hand;
    } const kCases[] = {
        {"not relative to the forearm", [](AppState& s) { s.relativeToForearm = false; }, HandId::Left},
        {"no session", [](AppState& s) { s.sessionRunning = false; }, HandId::Left},
        {"sides not identified", [](AppState& s) { s.handDetected = false; }, HandId::Left},
        {"a recording is open", [](AppState& s) { s.playbackOpen = true; }, HandId::Left},
        {"guided calibration busy", [](AppState& s) { s.calibrationBusy = true; }, HandId::Left},
        {"one already running", [](AppState& s) { s.forearmCalibRunning = true; }, HandId::Left},
        {"hand not connected", [](AppState&) {}, HandId::Right},
    };
    QSignalSpy states(&controller, &AppController::stateChanged);
    for (const Case& c : kCases) {
        // Each case works on a fresh copy, so one case's damage does not carry over to the next.
        AppState state = ready;
        c.spoil(state);
        Access::state(controller) = state;
        controller.startForearmCalibration(c.hand);
        // Compared with the case's own starting value and not with false, because the "already
        // running" case begins with the flag set and must leave it set.
        EXPECT_EQ(controller.state().forearmCalibRunning, state.forearmCalibRunning) << c.name;
        EXPECT_EQ(states.count(), 0) << c.name;
    }

    Access::state(controller) = ready;
    controller.startForearmCalibration(HandId::Left);
    EXPECT_TRUE(controller.state().forearmCalibRunning);
    EXPECT_EQ(controller.state().forearmCalibHand, 0);
    EXPECT_EQ(controller.state().handStatusText, "左手 · 正在标定，请保持不动…");
    // The spy is never cleared in this test, so the count of one also confirms that none of the
    // refused starts emitted a signal.
    EXPECT_EQ(states.count(), 1);

    QString error;
    // A running forearm calibration blocks the other two kinds. The pinch call passes no error
    // pointer, so refusing must work without a place for the message.
    EXPECT_FALSE(controller.startBasicCalibration(HandId::Left, &error));
    EXPECT_EQ(error, "请等待小臂标定完成。");
    EXPECT_FALSE(controller.startPinchCalibration(HandId::Left, nullptr));
}

TEST_F(AppControllerTest, HandBackOrientationAndForearmRelativeExcludeEachOther)
{
    AppController controller;
    test::RecordingVizSink sink;
    controller.setVizSink(&sink);
    QSignalSpy logs(&controller, &AppController::logMessage);
    QSignalSpy states(&controller, &AppController::stateChanged);
    // Relative display has to be on first, because forearm follow is ignored without it.
    controller.setRelativeToForearm(true);
    controller.setForearmFollow(true);
    EXPECT_TRUE(controller.state().forearmFollow);
    sink.calls.clear();

    controller.setHandBackOrientation(true);
    EXPECT_TRUE(controller.state().handBackOrientation);
    EXPECT_FALSE(controller.state().relativeToForearm);
    EXPECT_TRUE(logs.last().at(0).toString().endsWith("手背朝向已启用"));
    // One orientation call goes out per hand, followed by the forearm mode. Relative display drops
    // to 0 while follow keeps its 1, so switching the orientation on does not forget the follow
    // choice.
    EXPECT_EQ(sink.calls, (QStringList{"setHandBackOrientation", "setHandBackOrientation", "setForearmMode 0 1"}));

    logs.clear();
    controller.setRelativeToForearm(true);
    EXPECT_FALSE(controller.state().handBackOrientation);
    EXPECT_TRUE(controller.state().relativeToForearm);
    ASSERT_EQ(logs.size(), 1);
    EXPECT_EQ(logs.at(0).at(0).toString(), "手背朝向已关闭");

    // The same value again only publishes both hands.
    states.clear();
    sink.calls.clear();
    controller.setHandBackOrientation(false);
    EXPECT_EQ(sink.calls, (QStringList{"setHandBackOrientation", "setHandBackOrientation"}));
    EXPECT_EQ(states.size(), 0);

    // Forearm follow is ignored while relative display is off.
    controller.setForearmFollow(false);
    // Has to come after follow is switched off. In the other order that call would be ignored,
    // follow would stay true and the check below would fail.
    controller.setRelativeToForearm(false);
    sink.calls.clear();
    controller.setForearmFollow(true);
    EXPECT_FALSE(controller.state().forearmFollow);
    EXPECT_TRUE(sink.calls.isEmpty());
}

TEST_F(AppControllerTest, FlatCaptureYawAndCapsuleThickness)
{
    AppController controller;
    test::RecordingVizSink sink;
    controller.setVizSink(&sink);
    QSignalSpy logs(&controller, &AppController::logMessage);

    controller.setHandDisplayYawDeg(HandId::Right, 250);  // before any capture: ignored
    EXPECT_EQ(controller.state().displayYawDeg[1], 0);
    // No frame has arrived yet, so the log says the capture is waiting for a hand pose. The
    // captured flag is set at once all the same, and that is what makes the yaw setter below
    // accept a value.
    controller.captureHandFlat(HandId::Right);
    EXPECT_EQ(logs.last().at(0).toString(), "右手放平：等待手背姿态");
    EXPECT_TRUE(controller.state().flatCaptured[1]);
    controller.setHandDisplayYawDeg(HandId::Right, 250);
    // 250 is limited to 180. The publisher must hold the same offset as the state, and the left
    // hand must stay at 0.
    EXPECT_EQ(controller.state().displayYawDeg[1], 180);
    EXPECT_EQ(controller.vizPublisher().yawOffsetDeg(1), 180);
    EXPECT_EQ(controller.state().displayYawDeg[0], 0);

    sink.calls.clear();
    // 45 percent is limited to 30, which the view receives as 1 + 30 / 100 = 1.3. The indexes 5
    // and -1 fall outside the five fingers, 0 to 4, and must produce no call.
    controller.setCapsuleThicknessPercent(2, 45);
    EXPECT_EQ(controller.state().capsuleThicknessPercent[2], 30);
    controller.setCapsuleThicknessPercent(5, 10);
    controller.setCapsuleThicknessPercent(-1, 10);
    EXPECT_EQ(sink.calls, QStringList{"setFingerScale 2 1.3"});

    // Topology changes forget the captures.
    controller.setHandTopology(1);
    EXPECT_FALSE(controller.state().flatCaptured[1]);
    EXPECT_EQ(controller.vizPublisher().yawOffsetDeg(1), 0);
}

TEST_F(AppControllerTest, ViewSwitchesAndVisibility)
{
    AppController controller;
    test::RecordingVizSink sink;
    controller.setVizSink(&sink);
    QSignalSpy states(&controller, &AppController::stateChanged);
    sink.calls.clear();
    controller.setVizTxAxes(true);
    // The repeated value must not reach the view again. The axes switch also emits no state
    // signal, since it is not part of AppState.
    controller.setVizTxAxes(true);
    EXPECT_EQ(sink.calls, QStringList{"setShowTxAxes 1"});
    EXPECT_EQ(states.size(), 0);

    sink.calls.clear();
    controller.setShowTrackPoints(true);
    controller.setShowTrajectory(true);
    // Written out in full because viewOptions() fixes the numbers that these two switches change.
    EXPECT_EQ(sink.calls.last(), "setViewOptions glb 1 1 1 sensor mesh 0.8 lit 1");
    EXPECT_EQ(states.size(), 2);

    sink.calls.clear();
    controller.setViewVisible(true);
    // Outside whole-body mode, showing the view also sends the body joints. In whole-body mode
    // that second call must be absent, or the body being shown would be replaced.
    EXPECT_EQ(sink.calls, (QStringList{"setViewVisible 1", "setBodyJoints"}));
    Access::setBodyIkMode(controller, true);
    sink.calls.clear();
    controller.setViewVisible(true);
    EXPECT_EQ(sink.calls, QStringList{"setViewVisible 1"});  // whole-body mode keeps the body

    QSignalSpy logs(&controller, &AppController::logMessage);
    controller.setHandStatusLine(HandId::Left, "小臂校准中");
    EXPECT_EQ(controller.state().handStatusText, "左手 · 小臂校准中");
    EXPECT_EQ(logs.size(), 1);
}

// Several refusals can apply at once, and the message shows which check came first. Deleting the
// default user while recording must report the protected user and not the busy state.
TEST_F(AppControllerTest, UserOperationsCheckInOrder)
{
    AppController controller;
    ASSERT_EQ(controller.currentUser(), "默认用户");
    QString error;
    ASSERT_TRUE(controller.addUser(" bob ", &error)) << error.toStdString();
    EXPECT_TRUE(QFileInfo(env.usersDir() + "/bob").isDir());
    ASSERT_TRUE(controller.addUser("eve", &error));

    // A reference into the live controller, so the busy lambdas below change what the next
    // operation sees.
    AppState& state = Access::state(controller);
    struct Case {
        const char* name;
        std::function<void(AppState&)> busy;
        std::function<bool(QString*)> op;
        QString error;
    } const kCases[] = {
        {"add an existing name", [](AppState&) {}, [&](QString* e) { return controller.addUser("Bob", e); },
         "该用户名称已存在"},
        {"add while a session runs", [](AppState& s) { s.sessionRunning = true; },
         [&](QString* e) { return controller.addUser("zoe", e); }, "请先停止当前操作"},
        {"delete the default user even while busy", [](AppState& s) { s.recording = true; },
         [&](QString* e) { return controller.deleteUser("默认用户", e); }, "默认用户需要保留"},
        {"delete while calibrating", [](AppState& s) { s.calibrationBusy = true; },
         [&](QString* e) { return controller.deleteUser("bob", e); }, "请先停止当前操作"},
        {"rename the default user", [](AppState&) {},
         [&](QString* e) { return controller.renameUser("默认用户", "x", e); }, "默认用户需要保留"},
        {"rename while busy", [](AppState& s) { s.sessionRunning = true; },
         [&](QString* e) { return controller.renameUser("bob", "rob", e); }, "请先切换到其他用户并停止当前操作"},
        {"rename onto a case variant", [](AppState&) {},
         [&](QString* e) { return controller.renameUser("bob", " Eve ", e); }, "该用户名称已存在"},
        {"switch while busy", [](AppState& s) { s.recording = true; },
         [&](QString* e) { return controller.setCurrentUser("bob", e); }, "请先停止当前操作，再切换用户"},
        {"switch to an invalid name", [](AppState&) {},
         [&](QString* e) { return controller.setCurrentUser("nul", e); }, "该用户名为系统保留名称"},
    };
    for (const Case& c : kCases) {
        state.sessionRunning = state.recording = state.calibrationBusy = false;
        c.busy(state);
        error.clear();
        EXPECT_FALSE(c.op(&error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        // The same operation runs a second time without an error pointer. This works because a
        // refused operation changes nothing, so the second call meets the same conditions.
        EXPECT_FALSE(c.op(nullptr)) << c.name << ": null error pointer";
    }
    state.sessionRunning = state.recording = state.calibrationBusy = false;
    // After every refusal the list still holds the three users created so far.
    EXPECT_EQ(listUsers(), (QStringList{"默认用户", "bob", "eve"}));

    // The current user's own name is accepted even while busy.
    state.sessionRunning = true;
    EXPECT_TRUE(controller.setCurrentUser("默认用户", &error));
    state.sessionRunning = false;

    QSignalSpy stateSpy(&controller, &AppController::stateChanged);
    ASSERT_TRUE(controller.setCurrentUser("bob", &error));
    EXPECT_EQ(stateSpy.size(), 1);
    EXPECT_EQ(controller.lastUserName(), "bob");
    // bob is now the current user, so deleting or renaming him is refused even though nothing is
    // running.
    EXPECT_FALSE(controller.deleteUser("bob", &error));
    EXPECT_EQ(error, "请先切换到其他用户");
    EXPECT_FALSE(controller.renameUser("bob", "rob", &error));
    EXPECT_EQ(error, "请先切换到其他用户并停止当前操作");

    // Renaming or deleting the remembered user keeps the setting in step.
    QSettings().setValue("user/last_name", " eve ");
    ASSERT_TRUE(controller.renameUser("eve", " ivy ", &error)) << error.toStdString();
    EXPECT_EQ(env.setting("user/last_name").toString(), "ivy");
    ASSERT_TRUE(controller.deleteUser("ivy", &error)) << error.toStdString();
    EXPECT_FALSE(env.hasSetting("user/last_name"));
    // The deleted user's folder is found in the deleted folder, so removal moves the data and does
    // not erase it. One entry is expected, because the rename before it must leave nothing there.
    EXPECT_EQ(QDir(env.deletedDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
}

TEST_F(AppControllerTest, SwitchingUserHandsTheNameToRunningWorkersInTheirThreads)
{
    AppController controller(nullptr, kShortTimings);
    std::array<test::RecordingWorker*, 2> workers{};
    startFakeSession(controller, 0, &workers);
    QString error;
    ASSERT_TRUE(controller.setCurrentUser("ann", &error));
    // The name is handed over in the worker's thread, so the flush has to come first. Topology 0
    // starts a single worker, which leaves workers[1] null.
    workers[0]->flush();
    EXPECT_EQ(workers[0]->calls, QStringList{"L:setUserName(ann)"});
}

TEST_F(AppControllerTest, SignInAtStart)
{
    struct Case {
        const char* name;
        QByteArray ini;
        QStringList folders;
        QString expected;
    } const kCases[] = {
        {"first start", "", {}, "默认用户"},
        {"remembered user", "[user]\nlast_name= Ann \n", {"Ann"}, "Ann"},
        {"only an exact match counts", "[user]\nlast_name=Ann\n", {"ann"}, "默认用户"},
        {"remembered user gone", "[user]\nlast_name=Ann\n", {}, "默认用户"},
    };
    for (const Case& c : kCases) {
        // Each case gets its own environment. The settings and folders have to be in place before
        // the controller is constructed, because the constructor already signs the user in.
        test::TempAppEnv caseEnv;
        caseEnv.writeIni(c.ini);
        for (const QString& folder : c.folders) ASSERT_TRUE(QDir().mkpath(caseEnv.usersDir() + "/" + folder));
        AppController controller;
        EXPECT_EQ(controller.currentUser(), c.expected) << c.name;
        EXPECT_TRUE(QFileInfo(caseEnv.usersDir() + "/默认用户").isDir()) << c.name;
        // The fallback is written back: when the remembered user cannot be used, the setting is
        // replaced by the default user's name.
        EXPECT_EQ(caseEnv.setting("user/last_name").toString(), c.expected) << c.name;

        QSignalSpy stateSpy(&controller, &AppController::stateChanged);
        QString error;
        EXPECT_TRUE(controller.initialize(&error)) << c.name;
        EXPECT_EQ(controller.state().statusText, "壳已就绪");
        EXPECT_EQ(stateSpy.size(), 1);
    }
}

TEST_F(AppControllerTest, NoUsableUsersFolderLeavesNobodySignedIn)
{
    // The data root is a file, so no users folder can be made.
    QFile blocker(env.dataRoot());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    AppController controller;
    // Construction must survive the failure and leave nobody signed in. The error text comes from
    // initialize(), which is where the caller learns of it.
    EXPECT_FALSE(controller.hasCurrentUser());
    QString error;
    EXPECT_FALSE(controller.initialize(&error));
    EXPECT_EQ(error, "无法启用用户，请检查用户数据目录权限");
}

TEST_F(AppControllerTest, OutputConfigurationIsLoadedCorrectedAndApplied)
{
    // Qt writes subgroups in INI keys with a backslash, doubled here for the C++ literal, so the
    // first entry is output/route/0/port. 70000 lies above the highest port number, 65535, and 0
    // is refused as a target port as well.
    env.writeIni("[output]\nroute\\0\\port=70000\nroute\\0\\ip=not an address\nroute\\2\\enabled=true\n"
                 "route\\2\\mode=1\nroute\\2\\port=0\n");
    AppController controller;
    OutputConfig config = controller.outputConfig();
    EXPECT_EQ(config.routes[0].port, 15001);  // corrected when applied
    EXPECT_EQ(config.routes[0].ip, "not an address");  // the text as entered
    EXPECT_EQ(config.routes[2].port, 15001);
    EXPECT_EQ(config.storageDirectory, env.dataRoot());
    EXPECT_FALSE(config.udpSendEnabled);

    // The spy is created after the constructor, so messages from loading the settings are not in
    // the lines compared below.
    QSignalSpy logSpy(&controller, &AppController::logMessage);
    config.udpSendEnabled = true;
    config.routes[2].rateHz = 1000;
    controller.applyOutputConfig(config);
    // The requested 1000 is limited to 240, and the limited value is what outputConfig() returns
    // afterwards.
    EXPECT_EQ(controller.outputConfig().routes[2].rateHz, 240);
    QStringList lines;
    for (const QList<QVariant>& m : logSpy) {
        lines << m.at(0).toString();
    }
    EXPECT_EQ(lines, (QStringList{"UDP 发送: 2 路",
                                  "出口设置: UDP=on 路数=2 127.0.0.1:15001 127.0.0.1:15001 record=off fmt=CSV dir=" +
                                      env.dataRoot()}));
}

TEST_F(AppControllerTest, RouteAddressThatDoesNotParseIsSaidOnceAndSentToTheLocalHost)
{
    AppController controller;
    QSignalSpy logSpy(&controller, &AppController::logMessage);
    // Channels are numbered from 1 in messages, so route index 1 is channel 2. The address cannot
    // parse because 999 exceeds 255, the largest value of an IPv4 part.
    const QString notParsed = "通道 2 的目标地址 999.1.1.1 不是有效的 IP 地址，数据发往 127.0.0.1";
    const auto timesSaid = [&] {
        int n = 0;
        for (const QList<QVariant>& m : logSpy) {
            n += m.at(0).toString() == notParsed;
        }
        return n;
    };
    OutputConfig config = controller.outputConfig();
    config.routes[1] = {true, 0, 120, "999.1.1.1", 15002};
    controller.applyOutputConfig(config);
    EXPECT_TRUE(logSpy.last().at(0).toString().contains("127.0.0.1:15002"));
    config.udpSendEnabled = true;
    // The configuration differs from the last one, but the bad address is the same, so the message
    // must not be repeated.
    controller.applyOutputConfig(config);
    EXPECT_EQ(timesSaid(), 1);
    EXPECT_EQ(controller.outputConfig().routes[1].ip, "999.1.1.1");  // the text as entered

    config.routes[1].ip = "10.0.0.1";
    controller.applyOutputConfig(config);
    config.routes[1].ip = "999.1.1.1";
    controller.applyOutputConfig(config);
    EXPECT_EQ(timesSaid(), 2);  // said again after a good address
}

TEST_F(AppControllerTest, RecordingSwitchIsReportedAndRefusedDuringPlayback)
{
    AppController controller;
    QSignalSpy progress(&controller, &AppController::csvRecordProgress);
    QSignalSpy logSpy(&controller, &AppController::logMessage);

    Access::state(controller).playbackOpen = true;
    controller.setRecordingEnabled(true);
    EXPECT_EQ(logSpy.last().at(0).toString(), "回放模式中无法录制");
    EXPECT_FALSE(controller.outputConfig().recordingEnabled);
    Access::state(controller).playbackOpen = false;

    controller.setRecordingEnabled(true);
    EXPECT_EQ(logSpy.last().at(0).toString(), "运输栏录制: 开");
    // wait() looks for an emission that happens after it is called, so this line relies on the
    // first progress report arriving through the event loop and not during setRecordingEnabled().
    ASSERT_TRUE(progress.wait(5000));
    EXPECT_EQ(progress.last().at(0).toBool(), true);
    EXPECT_TRUE(controller.state().recording);
    const int logged = int(logSpy.size());
    controller.setRecordingEnabled(true);  // unchanged: only the progress report
    EXPECT_EQ(int(logSpy.size()), logged);

    controller.setRecordingEnabled(false);
    // Stopping is not immediate either, so the test polls the state while events are processed and
    // reads the last report afterwards.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.state().recording; }, 5000));
    EXPECT_EQ(progress.last().at(0).toBool(), false);
    EXPECT_TRUE(logSpy.contains(QVariantList{QStringLiteral("运输栏录制: 关")}));
}

// A short two-hand session written by the recorder itself; *session is its folder.
void recordTwoHandSession(const QString& root, QString* session)
{
    CsvRecordService recorder;
    recorder.setStorageRoot(root);
    QSignalSpy started(&recorder, &CsvRecordService::recordingStarted);
    QSignalSpy finished(&recorder, &CsvRecordService::recordingFinished);
    recorder.startRecording();
    ASSERT_TRUE(started.wait(5000));
    *session = started.at(0).at(0).toString();
    // Six frames per hand, 8,333,333 ns apart, which is about 120 per second. Both hands share
    // each time stamp, and the stamps run from 1,008,333,333 to 1,049,999,998 ns.
    for (int i = 1; i <= 6; ++i) {
        for (const HandId hand : {HandId::Left, HandId::Right}) {
            HandFrameSnapshot s;
            s.hand = hand;
            s.runtimeSeq = i;
            s.hostTimeNs = 1'000'000'000LL + i * 8'333'333LL;
            s.channelValid[0] = 1;
            recorder.onWorkerFrame(s);
        }
    }
    recorder.stopRecording();
    // The caller opens the folder next, so the helper returns only after the recorder has reported
    // that it finished.
    ASSERT_TRUE(finished.wait(5000));
}

TEST_F(AppControllerTest, PlaybackEntersStopsRecordingFeedsTheStoreAndExits)
{
    QString session;
    ASSERT_NO_FATAL_FAILURE(recordTwoHandSession(env.path("sessions"), &session));

    AppController controller;
    test::RecordingVizSink sink;
    controller.setVizSink(&sink);
    QSignalSpy logSpy(&controller, &AppController::logMessage);
    // Recording is switched on so that entering playback has something to stop.
    controller.setRecordingEnabled(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.state().recording; }, 5000));

    QString error;
    // A failed entry is not a complete no-op: the playback flag returns to false, but the
    // recording has already been stopped and stays off.
    EXPECT_FALSE(controller.enterPlayback(env.path("no such folder"), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(controller.playbackFlag()->load());  // live frames return to the store
    EXPECT_FALSE(controller.outputConfig().recordingEnabled);  // stopped first

    sink.calls.clear();
    ASSERT_TRUE(controller.enterPlayback(session, &error)) << error.toStdString();
    // value(0) yields an empty string for an empty list, so a missing call fails the check and
    // does not crash the test.
    EXPECT_EQ(sink.calls.value(0), "clearFrames") << "the live picture goes before the recording shows";
    EXPECT_TRUE(controller.playbackFlag()->load());
    EXPECT_TRUE(controller.state().playbackOpen);
    EXPECT_EQ(controller.state().playbackPath, session);
    EXPECT_GT(controller.state().playbackFrameCount, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.frameStore().seq(HandId::Right) > 0; }, 5000));
    EXPECT_TRUE(sink.calls.contains("onFrame"));

    controller.exitPlayback();
    EXPECT_FALSE(controller.playbackFlag()->load());
    EXPECT_FALSE(controller.state().playbackOpen);
    EXPECT_EQ(controller.state().playbackIndex, -1);
    EXPECT_EQ(controller.frameStore().seq(HandId::Right), 0u);
    EXPECT_EQ(logSpy.last().at(0).toString(), "已退出回放模式（画面保持最后一帧）");
    // The calls were cleared just before entering, so this single clearFrames is the one from the
    // entry and leaving has added none.
    EXPECT_EQ(sink.calls.count("clearFrames"), 1) << "without a session the last frame stays";

    const int logged = int(logSpy.size());
    controller.exitPlayback();  // nothing open: nothing happens
    EXPECT_EQ(int(logSpy.size()), logged);
}

// Two gloves live, the left one lost, playback entered and left: both resets leave the left
// hand empty under the frame timer's count. The timer handles the right hand's next frame
// and goes idle rather than re-arming itself while the left hand stays empty.
TEST_F(AppControllerTest, FrameTimerGoesIdleAfterPlaybackWhileAHandStaysEmpty)
{
    QString session;
    ASSERT_NO_FATAL_FAILURE(recordTwoHandSession(env.path("sessions"), &session));
    // The controller reads its time from this variable by reference, so it has to be declared
    // before the controller and outlive it. Moving it by hand lets the test step past a time gap
    // without sleeping.
    qint64 nowMs = 1000000;
    AppController controller(nullptr, kShortTimings, [&nowMs] { return nowMs; });
    std::array<test::RecordingWorker*, 2> workers{};
    ASSERT_NO_FATAL_FAILURE(startFakeSession(controller, 1, &workers));
    QSignalSpy statusFrames(&controller, &AppController::statusFrame);
    // Waits for the timer's pending flag to drop. A timer that keeps re-arming itself would hold
    // the flag up until the wait runs out and returns false.
    const auto idle = [&] { return test::waitFor([&] { return !Access::frameTimerPending(controller); }); };
    for (const HandId hand : {HandId::Left, HandId::Right}) {
        HandFrameSnapshot frame;
        frame.hand = hand;
        workers[handSlot(hand)]->emitFrame(frame);
    }
    ASSERT_TRUE(idle());
    // One status frame per hand shows that both hands were live before playback cleared them.
    ASSERT_EQ(statusFrames.size(), 2);

    QString error;
    ASSERT_TRUE(controller.enterPlayback(session, &error)) << error.toStdString();
    controller.exitPlayback();
    // Cleared after playback is left, so that frames shown from the recording do not count towards
    // the single one expected below.
    statusFrames.clear();
    nowMs += 1000;  // past the status frames' gap
    HandFrameSnapshot right;
    right.hand = HandId::Right;
    workers[1]->emitFrame(right);
    EXPECT_TRUE(idle()) << "the frame timer keeps re-arming itself";
    ASSERT_EQ(statusFrames.size(), 1);
    EXPECT_EQ(statusFrames.at(0).at(0).value<HandFrameSnapshot>().hand, HandId::Right);
}

TEST_F(AppControllerTest, DisplaySwitchesReachRunningWorkersAndTheNextSession)
{
    AppController controller(nullptr, kShortTimings);
    std::array<test::RecordingWorker*, 2> workers{};
    startFakeSession(controller, 1, &workers);
    QSignalSpy states(&controller, &AppController::stateChanged);
    controller.setShowTrackPoints(true);
    controller.setVizTxAxes(true);
    EXPECT_EQ(states.size(), 1);  // the axes switch is not part of the state
    for (auto* worker : workers) {
        // Read without a flush: the two switches are atomics on the worker and must hold the new
        // value as soon as the setter returns, unlike the calls that travel through the worker's
        // queue.
        EXPECT_EQ(worker->showTrackPoints.load(), 1);
        EXPECT_EQ(worker->showTxAxes.load(), 1);
    }
    controller.setVizTxAxes(false);
    EXPECT_EQ(workers[1]->showTxAxes.load(), 0);

    // New workers carry the switches before their first frame.
    controller.stopSession();
    std::array<std::pair<int, int>, 2> atStart{};
    controller.setWorkerFactory([&atStart](int slot) {
        auto* worker = new test::RecordingWorker(slot, slot ? "R" : "L");
        // Samples the switches as the worker starts, which shows they were set before the start
        // and not pushed later. The samples are read after the session has been stopped.
        worker->onStart = [&atStart, slot](test::RecordingWorker* w) {
            atStart[slot] = {w->showTrackPoints.load(), w->showTxAxes.load()};
        };
        return worker;
    });
    // startFakeSession() restored the earlier state, so the topology and ports have to be set
    // again for a second two-hand session.
    Access::state(controller).handTopology = 1;
    Access::state(controller).leftPort = "COM1";
    Access::state(controller).rightPort = "COM2";
    controller.startSession();
    ASSERT_TRUE(test::waitUntil([&] { return controller.workerForHand(HandId::Right) != nullptr; }));
    controller.stopSession();
    // Track points were left on and the axes were last switched off, so both new workers must
    // start with 1 and 0.
    EXPECT_EQ(atStart[0], std::make_pair(1, 0));
    EXPECT_EQ(atStart[1], std::make_pair(1, 0));
}

TEST_F(AppControllerTest, TrackerAnchorsAreClearedWithPicoAndWithoutASession)
{
    AppController controller;
    test::RecordingVizSink sink;
    controller.setVizSink(&sink);
    const QStringList cleared = {"setTrackerPose L 0 0 0 0 0 0 1 0 0 0 0 0 0 0 0 0",
                                 "setTrackerPose R 0 0 0 0 0 0 1 0 0 0 0 0 0 0 0 0"};
    // Keeps just the anchor lines, so other view calls made by the tracker service do not disturb
    // the comparisons.
    const auto anchors = [&sink] { return sink.calls.filter(QRegularExpression("^setTrackerPose")); };
    sink.calls.clear();
    controller.trackerService().setSource(TrackerSource::Pico);
    EXPECT_EQ(anchors(), cleared);

    // VIVE, spatial location on, no session: spatial and fallback shown, no anchor.
    controller.trackerService().setSource(TrackerSource::Vive);
    controller.trackerService().setWristOffsetEnabled(true);
    controller.trackerService().setTrackerSerialForHand(0, "LHR-1");
    sink.calls.clear();
    controller.trackerService().setSpatialLocate(true);
    // Asks for a refresh explicitly, so the final pair of lines reflects all the tracker settings
    // made above.
    controller.refreshTrackerAnchors();
    const QStringList last = anchors();
    // Guards the mid() call below. The last two lines are compared because the setting change may
    // have sent a pair of its own before the refresh.
    ASSERT_GE(last.size(), 2);
    EXPECT_EQ(last.mid(last.size() - 2),
              (QStringList{"setTrackerPose L 1 0 1 0 0 0 1 0 0 0 0 0 0 0 0 0",
                           "setTrackerPose R 1 0 1 0 0 0 1 0 0 0 0 0 0 0 0 0"}));
}

}  // namespace
}  // namespace tav
