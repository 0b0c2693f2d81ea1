// The controller's whole-body step, whole-body display mode, body-IK dump and tracker wiring.
#include "core/controller/app_controller.h"

#include "core/app_paths.h"
#include "core/core_texts.h"
#include "core/hand_joint_poses.h"
#include "view/hand_viz_sink.h"

#include "trackmocap/mocap_pico_api.h"

#include <QDateTime>

#include <vector>

namespace tav {
namespace {

constexpr int kPicoFreshMs = 1000;
// Signals closer together than this are dropped, so listeners hear of new joints at most ten times
// a second, however fast the polls come.
constexpr qint64 kJointsSignalGapMs = 100;
constexpr qint64 kViewPushGapMs = 16;
constexpr quint64 kNsPerMs = 1'000'000;
// A route in mode 2 carries the body frame. When body mode ends, enabled routes in it fall back to
// mode 0.
constexpr int kBodyRouteMode = 2;
constexpr int kCoilPoseRouteMode = 0;
constexpr char kDumpFolder[] = "/body_ik_dumps";
constexpr char kDumpStampFormat[] = "yyyyMMdd_HHmmss";
constexpr char kBodyPage[] = "body";

}  // namespace

void AppController::wireTrackers()
{
    // Each poll drives one body step. Anchors are not refreshed here while the source is Pico; a
    // change of source refreshes them once in the handler below.
    connect(&trackers_, &TrackerPoseService::polled, this, [this] {
        if (trackers_.source() != TrackerSource::Pico) {
            refreshTrackerAnchors();
        }
        runBodyIkStep();
    });
    connect(&trackers_, &TrackerPoseService::updated, this, &AppController::trackerUpdated);
    connect(&trackers_, &TrackerPoseService::sourceChanged, this, [this](TrackerSource source) {
        emit trackerSourceChanged(source);
        refreshTrackerAnchors();
        // Running the step at once lets a switch away from Pico end body mode without waiting for
        // the next poll.
        runBodyIkStep();
    });
    connect(&trackers_, &TrackerPoseService::spatialLocateChanged, this, [this](bool enabled) {
        emit spatialLocateChanged(enabled);
        runBodyIkStep();
    });
    connect(&trackers_, &TrackerPoseService::logMessage, this, &AppController::logMessage);
}

void AppController::stopBodyTracking()
{
    trackers_.stopPico();
    bodyIk_.releaseApi();
}

// One pass from tracker data to outputs: it checks the source, gathers the joint table and both
// hands, solves, then feeds the output, the signal, the dump and the view. Any early return drops
// just this pass. A failed solve or read leaves body mode on, so the next poll tries again.
void AppController::runBodyIkStep()
{
    const bool ready = trackers_.source() == TrackerSource::Pico && trackers_.isPicoOpen() &&
                       trackers_.isPicoReceiving() && trackers_.spatialLocate();
    // Losing any one of the four conditions leaves body mode, and regaining all of them enters it
    // again. The user has no separate switch in this path.
    if (!ready) {
        if (bodyIkMode_) {
            setBodyIkMode(false);
        }
        return;
    }
    if (!bodyIkMode_) {
        setBodyIkMode(true);
    }
    // Stale data skips the solve but keeps the mode. The last body frame is not cleared here; that
    // happens in setBodyIkMode(false).
    if (!trackers_.isPicoFresh(kPicoFreshMs)) {
        return;
    }
    QString error;
    // Holds error by reference, so it sees the text of whichever call failed last. A failure that
    // left no text is not logged.
    const auto reportError = [this, &error] {
        if (!error.isEmpty()) {
            emit logMessage(coreText(CoreText::BodyIkError).arg(error));
        }
    };
    if (!bodyIk_.ensureApi(&error)) {
        reportError();
        return;
    }
    PicoJointTable table{};
    if (!trackers_.copyPicoJoints(&table)) {
        return;
    }
    // The newest frame of each hand, however old: the body keeps the last known hands.
    HandJointPoses hands[2]{};
    // A hand stays invalid when the store has no frame for it or the frame cannot be turned into
    // joint poses; the solve still runs with the flag false.
    bool handValid[2]{};
    for (int h = 0; h < 2; ++h) {
        HandFrameSnapshot frame;
        if (frameStore_.read(static_cast<HandId>(h), &frame)) {
            handValid[h] = handJointPosesFromFrame(frame, &hands[h]);
        }
    }
    if (!bodyIk_.update(table, handValid[0], hands[0], handValid[1], hands[1], &error)) {
        reportError();
        return;
    }
    float positionsM[kMotionFrameJoints * 3]{};
    float rotations[kMotionFrameJoints * 4]{};
    if (!bodyIk_.readMotionJoints(positionsM, rotations, &error)) {
        reportError();
        return;
    }

    // One reading serves the frame's time stamp and both rate limits below, so they agree within a
    // pass.
    const qint64 nowMs = clock_();
    PicoControllerState controllers[2];
    trackers_.picoControllers(controllers);
    quint64 statusBytes = 0;
    trackers_.picoStatusBytes(&statusBytes);
    const uchar buttons[2] = {controllers[0].buttons, controllers[1].buttons};
    // Grouped by controller: both values of controller 0, then both of controller 1. secondValues
    // follows the same order.
    const float firstValues[4] = {controllers[0].value13, controllers[0].value14, controllers[1].value13,
                                  controllers[1].value14};
    const float secondValues[4] = {controllers[0].value15, controllers[0].value16, controllers[1].value15,
                                   controllers[1].value16};
    // The stamp goes out in nanoseconds, so 5 ms becomes 5,000,000. The cast to 64 bits comes
    // before the multiplication.
    output_.setBodyFrame(positionsM, rotations, static_cast<quint64>(nowMs) * kNsPerMs, buttons, firstValues,
                         &statusBytes, secondValues);

    // With the last signal at 1000, a pass at 1099 stays quiet and one at 1100 emits.
    if (nowMs - lastJointsSignalMs_ >= kJointsSignalGapMs) {
        lastJointsSignalMs_ = nowMs;
        emit bodyIkJointsUpdated();
    }
    // The dump sits outside both rate limits, so it gets every solved pass. The record points into
    // this method's local arrays and must not be kept after the pass returns.
    if (bodyIkDump_.isOpen()) {
        writeBodyIkDumpRecord(
            {clock_(), handValid[0], handValid[1], &table, &hands[0], &hands[1], positionsM, rotations});
    }
    // Signals emitted earlier in the pass can run handlers at once, so the mode is tested again
    // before the view is touched.
    if (vizSink_ && !publisher_.hidden() && bodyIkMode_ && nowMs - lastViewPushMs_ >= kViewPushGapMs) {
        lastViewPushMs_ = nowMs;
        pushBodyJointsToView();
    }
}

// Splits the joint rows into parallel arrays in which the same index means the same joint. The
// caller must have checked vizSink_, which is used here without a test.
void AppController::pushBodyJointsToView()
{
    const QVector<BodyIkJoint>& rows = bodyIk_.joints();
    std::vector<std::array<float, 3>> positions;
    std::vector<int> parents;
    std::vector<QString> names;
    std::vector<std::array<float, 4>> rotations;
    positions.reserve(rows.size());
    parents.reserve(rows.size());
    names.reserve(rows.size());
    rotations.reserve(rows.size());
    for (const BodyIkJoint& row : rows) {
        positions.push_back({row.positionM[0], row.positionM[1], row.positionM[2]});
        parents.push_back(row.parent);
        names.push_back(row.name);
        rotations.push_back({row.orientation[0], row.orientation[1], row.orientation[2], row.orientation[3]});
    }
    vizSink_->setBodyJoints(true, positions, parents, names, rotations);
}

// Enters or leaves body mode. A repeated call returns early, which also keeps a second entry from
// overwriting the saved page with the body page.
void AppController::setBodyIkMode(bool on)
{
    if (on == bodyIkMode_) {
        return;
    }
    if (on) {
        // The page must be saved before the next line replaces it, as leaving the mode restores it
        // from here.
        savedViewPage_ = state_.viewPage;
        state_.viewPage = QLatin1String(kBodyPage);
        bodyIkMode_ = true;
        refreshViewSettings();
        emitState();
        emit bodyIkModeChanged(true);
        emit logMessage(coreText(CoreText::BodyIkModeEntered));
        return;
    }
    bodyIkMode_ = false;
    output_.clearBodyFrame();
    bool routeChanged = false;
    // Disabled routes keep mode 2. Entering body mode again does not turn the changed routes back.
    for (OutputRouteConfig& route : outputConfig_.routes) {
        if (route.enabled && route.mode == kBodyRouteMode) {
            route.mode = kCoilPoseRouteMode;
            routeChanged = true;
        }
    }
    // Applying the configuration resends every setting and writes a log line, so it is done only
    // when a route really changed.
    if (routeChanged) {
        applyOutputConfig(outputConfig_);
    }
    if (!savedViewPage_.isEmpty()) {
        state_.viewPage = savedViewPage_;
    }
    savedViewPage_.clear();
    if (vizSink_) {
        vizSink_->setBodyJoints(false, {}, {}, {}, {});
    }
    refreshViewSettings();
    emitState();
    emit bodyIkModeChanged(false);
    emit logMessage(coreText(CoreText::BodyIkModeLeft));
}

void AppController::setHalfBodyMode(bool half)
{
    bodyIk_.setHalfBodyMode(half);
    // The headset flag is the opposite of half: half body passes false, full body true. With no
    // API object, only bodyIk_ takes the setting.
    if (kst::mocap::MocapPicoApi* api = bodyIk_.api()) {
        api->set_hmd_in_head(!half);
    }
}

// Starting while a dump is open succeeds and hands back the running file's name instead of opening
// a second one. Both pointers may be null.
bool AppController::startBodyIkDump(QString* path, QString* error)
{
    if (bodyIkDump_.isOpen()) {
        if (path) {
            *path = bodyIkDump_.fileName();
        }
        return true;
    }
    const QString stamp = QDateTime::fromMSecsSinceEpoch(clock_()).toString(QLatin1String(kDumpStampFormat));
    QString failedName;
    if (!bodyIkDump_.open(applicationDir() + QLatin1String(kDumpFolder), stamp, &failedName)) {
        if (error) {
            *error = coreText(CoreText::BodyIkDumpCreateFailed).arg(failedName);
        }
        return false;
    }
    if (path) {
        *path = bodyIkDump_.fileName();
    }
    emit logMessage(coreText(CoreText::BodyIkDumpStarted).arg(bodyIkDump_.fileName()));
    return true;
}

void AppController::stopBodyIkDump()
{
    if (!bodyIkDump_.isOpen()) {
        return;
    }
    // Name and count are read while the dump is still open, because the message after close()
    // needs them.
    const QString name = bodyIkDump_.fileName();
    const qint64 records = bodyIkDump_.recordCount();
    bodyIkDump_.close();
    emit logMessage(coreText(CoreText::BodyIkDumpStopped).arg(QString::number(records), name));
}

// A record that did not go down whole ends the dump: what is in the file stays readable.
void AppController::writeBodyIkDumpRecord(const BodyIkDumpRecord& record)
{
    if (bodyIkDump_.write(record)) {
        return;
    }
    // Logged before the stop so the file name is still there to read; stopBodyIkDump() then adds
    // its own line with the record count.
    emit logMessage(coreText(CoreText::BodyIkDumpWriteFailed).arg(bodyIkDump_.fileName()));
    stopBodyIkDump();
}

}  // namespace tav
