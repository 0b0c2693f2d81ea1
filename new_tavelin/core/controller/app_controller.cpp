/*
 * Turns user choices into changes of one shared state record and carries each change out to the
 * stored settings, the hand workers, the 3D view and the frame publisher. A typical setter
 * normalises its input, returns early when nothing changed, updates state_, pushes the value
 * outward and then emits stateChanged. Solver options reach the workers as queued calls, while
 * display flags are written straight into their atomics. The view is optional, so its values are
 * kept here and sent again when a view is attached. User operations are refused while a session,
 * recording or calibration runs, and the destructor stops work in a fixed order.
 */
#include "core/controller/app_controller.h"

#include "core/app_paths.h"
#include "core/app_settings.h"
#include "core/controller/meta_type_registration.h"
#include "core/controller/tracker_anchor.h"
#include "core/core_texts.h"
#include "core/frame_timing.h"
#include "core/hand_profile.h"
#include "core/thread_handoff.h"
#include "core/users.h"
#include "glove/hand_worker.h"
#include "view/hand_viz_sink.h"

#include "glove/serial_port_list.h"

#include <QMetaObject>
#include <QSettings>
#include <QDateTime>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace tav {
namespace {

constexpr double kViewStretchWeight = 0.8;
constexpr unsigned long kVizThreadStopMs = 3000;
constexpr HandId kHands[] = {HandId::Left, HandId::Right};
constexpr int kCapsulePercentLimit = 30;
// Both ends are allowed, so -180 and 180 stay two distinct settings.
constexpr int kDisplayYawLimitDeg = 180;

// Turns a signed percentage into a factor around 1: 30 gives 1.3, 0 gives 1.0 and -30 gives 0.7.
float fingerScaleOf(int percent) { return 1.0f + static_cast<float>(percent) * 0.01f; }

QString handName(HandId hand)
{
    return coreText(handSlot(hand) != 0 ? CoreText::RightHand : CoreText::LeftHand);
}

// Uses a short-lived QSettings on the application-wide store, so the organisation and application
// names must be set before the first write.
void writeSetting(const char* key, const QVariant& value) { QSettings().setValue(key, value); }

// Returns false every time, so a refusal can be written as one return statement; with a null error
// the reason is dropped.
bool fail(QString* error, const QString& text)
{
    if (error) {
        *error = text;
    }
    return false;
}

}  // namespace

// The strong preset adds the three criteria that take their value from the parameter; the other
// four are on in both.
tavelin_magsensor::MagInterfOptions magInterfPreset(bool strong)
{
    tavelin_magsensor::MagInterfOptions options;
    options.attitudeImu = true;
    options.stillResidual = true;
    options.persistentResidual = true;
    options.positionJump = strong;
    options.solveFailure = true;
    options.attitudeVqf = strong;
    options.motorGlitch = strong;
    return options;
}

// An empty clock is replaced by the system time. The log callback given to sessions_ captures
// this, which holds because sessions_ is a member and cannot outlive the controller.
AppController::AppController(QObject* parent, const SessionTimings& timings, WallClockMs clock)
    : QObject(parent),
      magInterfOptions_(magInterfPreset(false)),
      timings_(timings),
      clock_(clock ? std::move(clock) : WallClockMs([] { return QDateTime::currentMSecsSinceEpoch(); })),
      sessions_([this](const QString& line) { emit logMessage(line); }, timings.stopWaitMs)
{
    frameTimer_ = new QTimer(this);
    // Single shot: each arming gives one call of onFrameTimer, and the timer must be armed again
    // for the next.
    frameTimer_->setSingleShot(true);
    connect(frameTimer_, &QTimer::timeout, this, &AppController::onFrameTimer);
    // The trim timers must exist before signInAtStart, because switching the user flushes the
    // waiting trims.
    createTrimSaveTimers();
    connectServices();
    registerAppMetaTypes();
    vizThread_ = new QThread(this);
    vizThread_->setObjectName(QStringLiteral("visualisation"));
    // No view exists yet, so the publisher gets the store and its thread now and the view later,
    // through setVizSink.
    publisher_.attach(&frameStore_, nullptr, vizThread_);
    // The publisher keeps using this flag from its own thread; the flag is declared before the
    // publisher and so outlives it.
    publisher_.setPauseFlag(&playbackActive_);
    orderThreadEndBeforeWait(vizThread_);
    vizThread_->start(QThread::InheritPriority);
    loadStateSettings(&state_);
    // Every start begins with hand-back orientation off.
    state_.handBackOrientation = false;
    // Brings the publisher in line with the state field just reset; the two must change together.
    publisher_.setEnabled(false);
    wireOutputAndPlayback();
    wireTrackers();
    applyOutputConfig(loadOutputConfig());
    // No outside receiver can be connected while the constructor runs, so a window that needs the
    // port list must call refreshPorts itself.
    refreshPorts();
    // Also covers a start where sign-in fails, because setCurrentUser then returns before its own
    // reload.
    reloadBoneLengthBaseline();
    signInAtStart();
}

AppController::~AppController()
{
    stopRawDump();
    stopBodyIkDump();
    // A trim still waiting for its timer would be lost with the controller, so it is saved now.
    flushTrimSaves();
    calib_.cancel();
    // Retires every handler of the workers before they are stopped.
    generation_.fetch_add(1);
    // Stopping can take up to the configured wait for workers; the generation was raised first so
    // that their late reports are ignored meanwhile.
    sessions_.stopAll();
    frameTimer_->stop();
    // The services stop after this body; what they report then has no one to go to.
    disconnect(&trackers_, nullptr, this, nullptr);
    trackers_.shutdown();
    // Done while the visualisation thread still runs its event loop, before it is asked to quit.
    publisher_.stopTimer();
    disconnect(&output_, nullptr, this, nullptr);
    disconnect(&player_, nullptr, this, nullptr);
    // quit() only asks the event loop to return; the bounded wait that follows tells whether the
    // thread has really ended.
    vizThread_->quit();
    if (!waitForThread(vizThread_, QDeadlineTimer(kVizThreadStopMs))) {
        qWarning("visualisation thread did not stop within %lu ms", kVizThreadStopMs);
    }
}

void AppController::refreshPorts()
{
    const QStringList ports = listSerialPorts();
    emit portsChanged(ports);
    emit logMessage(coreText(CoreText::SerialPortCount).arg(ports.size()));
}

// The common gate of the operations that add, delete, rename or switch users.
bool AppController::busy() const { return state_.sessionRunning || state_.recording || state_.calibrationBusy; }

// Receivers get the whole state, not a difference, so a setter that changes several fields needs
// just one signal after the last of them.
void AppController::emitState() { emit stateChanged(state_); }

QObject* AppController::workerFor(HandId hand) const { return sessions_.workerFor(handSlot(hand)); }

// The slot is found by its name at run time: a misspelt name still compiles and shows up only as a
// Qt warning.
void AppController::pushToWorkers(const char* slot, QGenericArgument argument)
{
    for (HandId hand : kHands) {
        if (QObject* worker = workerFor(hand)) {
            // The argument is copied into the event, so the caller's value may go out of scope
            // before the worker's thread handles the call. A hand without a worker is skipped and
            // gets its options when its worker is made.
            QMetaObject::invokeMethod(worker, slot, Qt::QueuedConnection, argument);
        }
    }
}

// The yaw offsets fall back to 0 together with the captures, and setHandDisplayYawDeg ignores
// changes until the next capture. No signal is sent here; the caller emits the state.
void AppController::clearViewFrames()
{
    if (vizSink_) {
        vizSink_->clearFrames();
    }
    publisher_.clear();
    state_.displayYawDeg = {0, 0};
    state_.flatCaptured = {false, false};
}

// --- connection, view and solver options -------------------------------------------------

void AppController::applyPort(QString AppState::*field, const char* key, const QString& port)
{
    // Trimming comes before the comparison, so a stored name with spaces around it does not count
    // as a new port.
    const QString trimmed = port.trimmed();
    if (state_.sessionRunning || trimmed == state_.*field) {
        return;
    }
    state_.*field = trimmed;
    writeSetting(key, trimmed);
    emitState();
}

void AppController::setLeftPort(const QString& port) { applyPort(&AppState::leftPort, settings_key::kLeftPort, port); }

void AppController::setRightPort(const QString& port)
{
    applyPort(&AppState::rightPort, settings_key::kRightPort, port);
}

void AppController::setHandTopology(int topology)
{
    // Ignored during a session, whose hands were identified under the current topology.
    if (state_.sessionRunning || topology == state_.handTopology) {
        return;
    }
    state_.handTopology = topology;
    // The identity and the old frames go before the signal, so receivers see the new topology and
    // the cleared view state together.
    clearHandIdentity();
    writeSetting(settings_key::kHandTopology, topology);
    clearViewFrames();
    emitState();
}

// There is no check for an equal rate: setting the same one again stores and announces it once
// more.
void AppController::setBaudRate(int baud)
{
    if (state_.sessionRunning) {
        return;
    }
    state_.baudRate = baud;
    writeSetting(settings_key::kBaudRate, baud);
    emitState();
}

void AppController::setViewPage(const QString& page)
{
    // The fallback for every name not accepted below, including "body" while whole-body mode is
    // off.
    QString next = QStringLiteral("glb");
    if (page == QLatin1String("raw")) {
        next = page;
    } else if (page == QLatin1String("body") && bodyIkMode_) {
        next = page;
    }
    if (next == state_.viewPage) {
        refreshViewSettings();
        return;
    }
    state_.viewPage = next;
    // The body page is not stored: whole-body mode is off at every start, so the stored page stays
    // one that can be shown then.
    if (next != QLatin1String("body")) {
        writeSetting(settings_key::kViewPage, next);
    }
    refreshViewSettings();
    emitState();
}

// Shows a page with a style: unchanged only refreshes the view, otherwise both are stored.
void AppController::applyPageStyle(QString AppState::*field, const char* key, const QString& page,
                                   const QString& style, CoreText changedLog)
{
    // Both must match: choosing the current style while another page is shown is still a change,
    // because it switches the page.
    if (state_.viewPage == page && style == state_.*field) {
        refreshViewSettings();
        return;
    }
    state_.*field = style;
    state_.viewPage = page;
    writeSetting(key, style);
    writeSetting(settings_key::kViewPage, page);
    refreshViewSettings();
    emitState();
    emit logMessage(coreText(changedLog).arg(style));
}

void AppController::setHandStyle(const QString& style)
{
    applyPageStyle(&AppState::handStyle, settings_key::kHandStyle, QStringLiteral("glb"), normalizeHandStyle(style),
                   CoreText::HandStyleChanged);
}

void AppController::setRawStyle(const QString& style)
{
    // Refused before anything is touched, since applying a raw style would also leave the body
    // page.
    if (bodyIkMode_) {
        emit logMessage(coreText(CoreText::RawStyleRefusedInBodyMode));
        return;
    }
    // Any name other than "sensor" becomes "trackball", so no unknown style reaches the settings
    // or the view.
    const QString next = style == QLatin1String("sensor") ? style : QStringLiteral("trackball");
    applyPageStyle(&AppState::rawStyle, settings_key::kRawStyle, QStringLiteral("raw"), next,
                   CoreText::RawStyleChanged);
}

void AppController::setBodyHandStyle(const QString& style)
{
    const QString next = style == QLatin1String("mesh") ? style : QStringLiteral("debug");
    // In whole-body mode a style choice also brings the body page back, so an unchanged style
    // still has work to do when another page is shown. Outside that mode the style is only
    // remembered.
    const bool pageSwitch = bodyIkMode_ && state_.viewPage != QLatin1String("body");
    if (!pageSwitch && next == state_.bodyHandStyle) {
        refreshViewSettings();
        return;
    }
    state_.bodyHandStyle = next;
    if (bodyIkMode_) {
        state_.viewPage = QStringLiteral("body");
    }
    refreshViewSettings();
    emitState();
}

void AppController::setLightMode(const QString& mode)
{
    const QString next = mode == QLatin1String("flat") ? mode : QStringLiteral("lit");
    if (next == state_.light) {
        refreshViewSettings();
        return;
    }
    state_.light = next;
    writeSetting(settings_key::kLight, next);
    refreshViewSettings();
    emitState();
}

void AppController::applyDisplayFilter(QString AppState::*field, const char* key,
                                       void (HandVizSink::*toView)(const QString&), const QString& level)
{
    const QString next = displayFilterLevelOrNone(level);
    const bool changed = next != state_.*field;
    if (changed) {
        state_.*field = next;
        writeSetting(key, next);
    }
    // The view is told even when the level is unchanged, while the setting and the signal follow
    // only a real change.
    if (vizSink_) {
        (vizSink_->*toView)(next);
    }
    if (changed) {
        emitState();
    }
}

void AppController::setForearmFilter(const QString& level)
{
    applyDisplayFilter(&AppState::forearmFilterLevel, settings_key::kForearmFilter,
                       &HandVizSink::setForearmFilterLevel, level);
}

void AppController::setBodyFilter(const QString& level)
{
    applyDisplayFilter(&AppState::bodyFilterLevel, settings_key::kBodyFilter, &HandVizSink::setBodyFilterLevel,
                       level);
}

// The member pointer picks the switch, so the four callers share one order: state, optional
// setting, workers, signal.
void AppController::applyWorkerSwitch(bool AppState::*field, const char* key, const char* workerSlot, bool on)
{
    if (on == state_.*field) {
        return;
    }
    state_.*field = on;
    if (key) {
        writeSetting(key, on);
    }
    pushToWorkers(workerSlot, Q_ARG(bool, on));
    emitState();
}

void AppController::setEnableZupt(bool on)
{
    applyWorkerSwitch(&AppState::enableZupt, settings_key::kEnableZupt, "setEnableZupt", on);
}

void AppController::setEnablePureMag(bool on)
{
    applyWorkerSwitch(&AppState::enablePureMag, settings_key::kEnablePureMag, "setEnablePureMag", on);
}

void AppController::setPinchEnabled(bool on)
{
    applyWorkerSwitch(&AppState::pinchEnabled, nullptr, "setPinchEnabled", on);
}

void AppController::setMagDisturbEnabled(bool on)
{
    applyWorkerSwitch(&AppState::magDisturbEnabled, nullptr, "setMagDisturbEnabled", on);
}

void AppController::setOutputFilterLevel(const QString& text)
{
    // Only two levels can be chosen here: "none" stays, and any other text becomes "medium".
    const QString next = text == QLatin1String("none") ? text : QStringLiteral("medium");
    if (next == state_.outputFilterLevel) {
        return;
    }
    state_.outputFilterLevel = next;
    pushToWorkers("setOutputFilterLevel", Q_ARG(tavelin_magsensor::OutputFilterLevel, workerFilterLevel()));
    emitState();
}

// These options live outside AppState and so have their own signal. Every call pushes them, even
// when they equal the current ones.
void AppController::setMagInterfOptions(const tavelin_magsensor::MagInterfOptions& options)
{
    magInterfOptions_ = options;
    pushToWorkers("setMagInterfOptions", Q_ARG(tavelin_magsensor::MagInterfOptions, magInterfOptions_));
    emit magInterfOptionsChanged();
}

// Kept outside AppState, so no stateChanged follows; running workers and the guided calibration
// are both told.
void AppController::setPerformanceLow(bool low)
{
    performanceLow_ = low;
    pushToWorkers("setIterationCap", Q_ARG(int, workerIterationCap()));
    calib_.setLowPerformance(low);
}

void AppController::applyTimingSwitch(bool AppState::*field, bool on)
{
    if (on == state_.*field) {
        return;
    }
    state_.*field = on;
    // The flag byte is rebuilt from both switches, so changing one keeps the other: with total on
    // and modules off, only the total bit is set. It is written in one store, so a reader on
    // another thread never sees half a change.
    perfTimingFlags.store(static_cast<std::uint8_t>((state_.showTotalTiming ? kPerfTimingTotalBit : 0) |
                                                    (state_.showModuleTiming ? kPerfTimingModulesBit : 0)),
                          std::memory_order_release);
    emitState();
}

void AppController::setShowTotalTiming(bool on) { applyTimingSwitch(&AppState::showTotalTiming, on); }

void AppController::setShowModuleTiming(bool on) { applyTimingSwitch(&AppState::showModuleTiming, on); }

// --- view ---------------------------------------------------------------------------------

void AppController::setVizSink(HandVizSink* sink)
{
    // Both return once no worker or drain still calls the old view, which may then go.
    vizSink_ = sink;
    // The worker threads reach the view through liveSink_ and the GUI thread through vizSink_, so
    // both must be replaced.
    liveSink_.replace(sink);
    publisher_.attach(&frameStore_, sink, vizThread_);
    if (!vizSink_) {
        return;
    }
    // A new view knows none of the choices made so far, so the current values are all sent here.
    // An option with its own view setter needs a line here too, or it would be lost when the view
    // is replaced.
    refreshViewSettings();
    vizSink_->setShowTxAxes(state_.showSourceAxes);
    vizSink_->setForearmMode(state_.relativeToForearm, state_.forearmFollow);
    vizSink_->setForearmFilterLevel(state_.forearmFilterLevel);
    vizSink_->setBodyFilterLevel(state_.bodyFilterLevel);
    for (int finger = 0; finger < 5; ++finger) {
        vizSink_->setFingerScale(finger, fingerScaleOf(state_.capsuleThicknessPercent[finger]));
    }
}

// Sends the page options as one set taken from state_, so callers change the state first and call
// this afterwards.
void AppController::refreshViewSettings()
{
    if (!vizSink_) {
        return;
    }
    const bool bodyPage = state_.viewPage == QLatin1String("body");
    // One argument carries the hand style of the shown page: on "body" it is bodyHandStyle,
    // otherwise handStyle.
    vizSink_->setViewOptions(state_.viewPage, true, true, state_.showTrajectory, state_.rawStyle,
                             bodyPage ? state_.bodyHandStyle : state_.handStyle, kViewStretchWeight, state_.light,
                             state_.showTrackPoints);
}

void AppController::publishBothHands()
{
    // Slot 0 is the left hand and slot 1 the right, as in handName.
    publisher_.publishNow(0, -1);
    publisher_.publishNow(1, -1);
}

void AppController::pushForearmMode()
{
    if (vizSink_) {
        vizSink_->setForearmMode(state_.relativeToForearm, state_.forearmFollow);
    }
}

void AppController::captureHandFlat(HandId hand)
{
    const int h = handSlot(hand);
    // Asked before the reset, so the log tells whether an orientation was there at the moment of
    // the capture or is still awaited.
    const bool had = publisher_.hasOrientation(h);
    publisher_.resetReference(h);
    // An earlier yaw offset belonged to the old reference, so it returns to 0 in the state and in
    // the publisher. The capture counts even while the orientation is awaited, which unlocks the
    // yaw setting.
    state_.displayYawDeg[h] = 0;
    state_.flatCaptured[h] = true;
    publisher_.setYawOffsetDeg(h, 0);
    publisher_.publishNow(h, -1);
    emit logMessage(coreText(had ? CoreText::HandFlatCaptured : CoreText::HandFlatWaiting).arg(handName(hand)));
    emitState();
}

void AppController::setHandBackOrientation(bool on)
{
    // Setting the same value again changes nothing but publishes both hands afresh.
    if (on == state_.handBackOrientation) {
        publishBothHands();
        return;
    }
    state_.handBackOrientation = on;
    publisher_.setEnabled(on);
    publishBothHands();
    // Turning this on turns forearm-relative display off. The nested call gets false and so cannot
    // come back here, but it emits stateChanged itself, so receivers hear of this change twice.
    if (on && state_.relativeToForearm) {
        setRelativeToForearm(false);
    }
    emit logMessage(coreText(on ? CoreText::HandBackEnabled : CoreText::HandBackDisabled));
    emitState();
}

void AppController::setRelativeToForearm(bool on)
{
    if (on == state_.relativeToForearm) {
        return;
    }
    state_.relativeToForearm = on;
    // The other half of the exclusion, written out instead of calling setHandBackOrientation. The
    // state already holds both new values when this first signal goes out; the forearm mode
    // reaches the view after it.
    if (on && state_.handBackOrientation) {
        state_.handBackOrientation = false;
        publisher_.setEnabled(false);
        publishBothHands();
        emit logMessage(coreText(CoreText::HandBackDisabled));
        emitState();
    }
    pushForearmMode();
    emitState();
}

void AppController::setForearmFollow(bool on)
{
    // setRelativeToForearm leaves the follow choice alone, so turning relative display on again
    // sends the earlier choice to the view.
    if (!state_.relativeToForearm || on == state_.forearmFollow) {
        return;
    }
    state_.forearmFollow = on;
    pushForearmMode();
    emitState();
}

void AppController::setHandDisplayYawDeg(HandId hand, int degrees)
{
    const int h = handSlot(hand);
    if (!state_.flatCaptured[h]) {
        return;
    }
    // Clamped before the comparison: a request for 200 becomes 180, and a second one is then seen
    // as no change.
    degrees = std::clamp(degrees, -kDisplayYawLimitDeg, kDisplayYawLimitDeg);
    if (degrees == state_.displayYawDeg[h]) {
        return;
    }
    state_.displayYawDeg[h] = degrees;
    publisher_.setYawOffsetDeg(h, degrees);
    // With hand-back orientation off, the offset just waits in the publisher; switching it on
    // publishes both hands and so shows it.
    if (state_.handBackOrientation) {
        publisher_.publishNow(h, -1);
    }
    emitState();
}

void AppController::setCapsuleThicknessPercent(int finger, int percent)
{
    if (finger < 0 || finger >= static_cast<int>(state_.capsuleThicknessPercent.size())) {
        return;
    }
    // A request for 45 is held at 30, which reaches the view as a scale of 1.3.
    percent = std::clamp(percent, -kCapsulePercentLimit, kCapsulePercentLimit);
    const bool changed = percent != state_.capsuleThicknessPercent[finger];
    state_.capsuleThicknessPercent[finger] = percent;
    if (vizSink_) {
        vizSink_->setFingerScale(finger, fingerScaleOf(percent));
    }
    if (changed) {
        emitState();
    }
}

void AppController::setShowTrajectory(bool on)
{
    const bool changed = on != state_.showTrajectory;
    state_.showTrajectory = on;
    refreshViewSettings();
    if (changed) {
        emitState();
    }
}

void AppController::setShowTrackPoints(bool on)
{
    const bool changed = on != state_.showTrackPoints;
    state_.showTrackPoints = on;
    // The worker flags need a write only on a change, whereas the view options are sent each time.
    if (changed) {
        setWorkerDisplaySwitch(&HandWorker::showTrackPoints, on);
    }
    refreshViewSettings();
    if (changed) {
        emitState();
    }
}

void AppController::setVizTxAxes(bool on)
{
    if (on == state_.showSourceAxes) {
        return;
    }
    state_.showSourceAxes = on;
    if (vizSink_) {
        vizSink_->setShowTxAxes(on);
    }
    setWorkerDisplaySwitch(&HandWorker::showTxAxes, on);
}

// The workers read these once per frame; set from here directly, not through their queue.
void AppController::setWorkerDisplaySwitch(std::atomic<std::uint8_t> HandWorker::*flag, bool on)
{
    // Relaxed order is enough because the flag guards no other data; a worker simply picks up the
    // new value at a later read.
    for (HandId hand : kHands) {
        if (HandWorker* worker = sessions_.workerFor(handSlot(hand))) {
            (worker->*flag).store(on ? 1 : 0, std::memory_order_relaxed);
        }
    }
}

void AppController::setViewVisible(bool visible)
{
    publisher_.setHidden(!visible);
    publisher_.setVisible(visible);
    if (vizSink_) {
        vizSink_->setViewVisible(visible);
    }
    if (visible) {
        publisher_.requestDrain();
        // Outside whole-body mode, a view shown again gets an empty body, so joints drawn before
        // it was hidden do not stay on screen.
        if (!bodyIkMode_ && vizSink_) {
            vizSink_->setBodyJoints(false, {}, {}, {}, {});
        }
    }
}

// Gathers what is known about each hand's tracker, lets computeTrackerAnchor decide on the pose
// and passes the result to the view. The inputs start afresh for each hand, so nothing carries
// over from left to right.
void AppController::refreshTrackerAnchors()
{
    if (!vizSink_) {
        return;
    }
    for (HandId hand : kHands) {
        const int h = handSlot(hand);
        TrackerAnchorInputs in;
        in.source = trackers_.source();
        in.spatialOn = trackers_.spatialLocate();
        in.wristOffsetOn = trackers_.wristOffsetEnabled();
        in.sessionActive = sessions_.isActive(h);
        const QString serial = trackers_.trackerSerialForHand(h);
        // An empty serial means no tracker is assigned to this hand; the search is skipped and
        // rowFound keeps its default.
        if (!serial.isEmpty()) {
            for (const TrackerEntry& row : trackers_.viveEntries()) {
                if (row.serial == serial) {
                    in.rowFound = true;
                    in.rowTracked = row.tracked != 0;
                    std::copy(std::begin(row.positionMm), std::end(row.positionMm), in.positionMm.begin());
                    std::copy(std::begin(row.orientation), std::end(row.orientation), in.rotation.begin());
                    // The first row with the serial wins.
                    break;
                }
            }
        }
        // Both offsets are passed: the one in force and the one still being edited.
        in.appliedOffsetMm = trackers_.appliedWristOffsetMm(h);
        in.editedOffsetMm = trackers_.wristOffsetMm(h);
        if (state_.handBackOrientation && publisher_.hasOrientation(h)) {
            in.useHandBack = true;
            double q[4] = {1.0, 0.0, 0.0, 0.0};
            // The read can fail even after hasOrientation said yes. The identity, w first, is then
            // written again whatever the call left in q, and useHandBack stays set.
            if (!publisher_.currentOrientation(h, q)) {
                q[0] = 1.0;
                q[1] = q[2] = q[3] = 0.0;
            }
            in.handBack = {q[0], q[1], q[2], q[3]};
        }
        const TrackerAnchorPose pose = computeTrackerAnchor(in);
        vizSink_->setTrackerPose(h != 0 ? 'R' : 'L', pose.spatialOn, pose.valid, pose.trackerPos, pose.rotation,
                                 pose.wristPos, pose.offsetPos, pose.fallback);
    }
}

void AppController::setHandStatusLine(HandId hand, const QString& text)
{
    // There is one status text for both hands, so the latest report replaces the other hand's.
    state_.handStatusText = coreText(CoreText::HandStatusLine).arg(handName(hand), text);
    emit logMessage(state_.handStatusText);
}

// --- users --------------------------------------------------------------------------------

QString AppController::lastUserName() const
{
    // Read from the settings at each call; empty when no user was ever stored.
    return QSettings().value(settings_key::kLastUserName).toString().trimmed();
}

bool AppController::addUser(const QString& name, QString* error)
{
    if (busy()) {
        return fail(error, coreText(CoreText::StopCurrentOperation));
    }
    return createUser(name.trimmed(), error);
}

bool AppController::deleteUser(const QString& name, QString* error)
{
    if (name == defaultUserName()) {
        return fail(error, coreText(CoreText::DefaultUserKept));
    }
    // The signed-in user's folder is in use, so another user must be signed in first.
    if (name == currentUser_) {
        return fail(error, coreText(CoreText::SwitchUserFirst));
    }
    if (busy()) {
        return fail(error, coreText(CoreText::StopCurrentOperation));
    }
    if (!moveUserToDeleted(name, error)) {
        return false;
    }
    // The stored name must not point at a user that is gone; the next start then takes the default
    // user.
    if (lastUserName() == name) {
        QSettings().remove(settings_key::kLastUserName);
    }
    return true;
}

bool AppController::renameUser(const QString& oldName, const QString& newName, QString* error)
{
    if (oldName == defaultUserName()) {
        return fail(error, coreText(CoreText::DefaultUserKept));
    }
    if (oldName == currentUser_ || busy()) {
        return fail(error, coreText(CoreText::SwitchUserAndStopFirst));
    }
    const QString trimmed = newName.trimmed();
    if (!renameUserDir(oldName, trimmed, error)) {
        return false;
    }
    // Follows the rename, so the next start finds the same user under the new name.
    if (lastUserName() == oldName) {
        writeSetting(settings_key::kLastUserName, trimmed);
    }
    return true;
}

bool AppController::setCurrentUser(const QString& name, QString* error)
{
    // Checked before busy(), so asking for the user already signed in succeeds even during a
    // session.
    if (name == currentUser_) {
        return true;
    }
    if (busy()) {
        return fail(error, coreText(CoreText::StopBeforeSwitchingUser));
    }
    // Both checks come before any change, so a refused name leaves the previous user signed in.
    if (!validateUserName(name, error) || !ensureUserDir(name, error)) {
        return false;
    }
    // The waiting trims belong to the previous user, so they are saved before currentUser_
    // changes.
    flushTrimSaves();
    currentUser_ = name;
    writeSetting(settings_key::kLastUserName, name);
    for (HandId hand : kHands) {
        // With no error output given, a failed sync does not stop the sign-in.
        syncUserHandProfile(hand, name, nullptr);
    }
    // A worker reads its user name in its own thread when it re-creates its hand IK, so the
    // name goes there as a queued call, never as a write from this thread.
    pushToWorkers("setUserName", Q_ARG(QString, currentUser_));
    // Runs after the profiles were synced, so the baseline is read from the new user's files.
    reloadBoneLengthBaseline();
    emitState();
    return true;
}

void AppController::signInAtStart()
{
    QString error;
    if (ensureUserDir(defaultUserName(), &error)) {
        const QString last = lastUserName();
        // A remembered user counts only while still listed; an empty or deleted name falls back to
        // the default user.
        const QString name = listUsers().contains(last) ? last : defaultUserName();
        setCurrentUser(name, &error);
    }
    // A failure is only logged here. currentUser_ then stays empty, and initialize reports it to
    // the caller.
    if (!error.isEmpty()) {
        qWarning("%s", qPrintable(error));
    }
}

bool AppController::initialize(QString* error)
{
    if (!hasCurrentUser()) {
        return fail(error, coreText(CoreText::NoUsableUser));
    }
    state_.statusText = coreText(CoreText::ShellReady);
    refreshViewSettings();
    emitState();
    // Reached only with a user signed in, so a failed start does not begin polling.
    trackers_.startVivePolling();
    return true;
}

}  // namespace tav
