#pragma once

#include "calibration/calib_session_controller.h"
#include "core/app_metatypes.h"
#include "core/app_state.h"
#include "core/controller/body_ik_dump.h"
#include "core/calib_document_edit.h"
#include "core/core_texts.h"
#include "core/detachable_pointer.h"
#include "core/profile_texts.h"
#include "core/hand_frame_snapshot.h"
#include "core/hand_frame_store.h"
#include "core/output_config.h"
#include "core/controller/session_manager.h"
#include "glove/vibration_levels.h"
#include "glove/device_info.h"
#include "view/viz_frame_publisher.h"
#include "output/body_ik_service.h"
#include "output/output_coordinator.h"
#include "output/playback_coordinator.h"
#include "output/tracker_pose_service.h"
#include "update/firmware/upgrade_serial_session.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "tavelin_magsensor/runtime.h"

class QGenericArgument;
class QThread;
class QTimer;

namespace tav {

class HandVizSink;
class HandWorker;

// The session's waits; tests shorten them.
struct SessionTimings {
    int secondStartMs = 800;  // the second glove starts this long after the first
    int stopWaitMs = SessionManager::kDefaultStopWaitMs;
    int trimSaveMs = 400;  // a heading trim is saved this long after its last change
    int vibrationTimeoutMs = 3000;  // a vibration request unanswered this long is reported as timed out
};

// The interference criteria of the two sensitivities; a new controller starts with the normal one.
tavelin_magsensor::MagInterfOptions magInterfPreset(bool strong);

// Milliseconds since the epoch; tests inject their own clock.
using WallClockMs = std::function<qint64()>;

// The application's one central object: owns the state, the frame store and the services,
// changes the state only on the GUI thread and reports through its signals. The user
// interface calls its member functions; refusable operations return false with the reason
// in *error (when not null).
class AppController : public QObject {
    // Construction: state and options, the visualisation thread, settings, the port list, then
    // the last user signed in. Destruction stops what runs (the visualisation thread, waited up
    // to 3000 ms) before the members go.
    Q_OBJECT

public:
    explicit AppController(QObject* parent = nullptr, const SessionTimings& timings = {},
                           WallClockMs clock = {});
    ~AppController() override;

    const AppState& state() const { return state_; }
    const HandFrameStore& frameStore() const { return frameStore_; }
    // Read on other threads (output, publisher): set while a recording is played back.
    const std::atomic<bool>* playbackFlag() const { return &playbackActive_; }
    // The thread the hand-back orientation publisher drains on; runs for the controller's life.
    QThread* visualisationThread() const { return vizThread_; }

    // Lists the serial ports, emits portsChanged and logs their number.
    void refreshPorts();

    // Connection, view and solver options.
    void setLeftPort(const QString& port);
    void setRightPort(const QString& port);
    void setHandTopology(int topology);
    void setBaudRate(int baud);
    void setViewPage(const QString& page);
    void setHandStyle(const QString& style);
    void setRawStyle(const QString& style);
    void setBodyHandStyle(const QString& style);
    void setLightMode(const QString& mode);
    void setForearmFilter(const QString& level);
    void setBodyFilter(const QString& level);
    void setEnableZupt(bool on);
    void setEnablePureMag(bool on);
    void setPinchEnabled(bool on);
    void setMagDisturbEnabled(bool on);
    void setOutputFilterLevel(const QString& text);
    void setMagInterfOptions(const tavelin_magsensor::MagInterfOptions& options);
    void setPerformanceLow(bool low);
    void setShowTotalTiming(bool on);
    void setShowModuleTiming(bool on);

    const tavelin_magsensor::MagInterfOptions& magInterfOptions() const { return magInterfOptions_; }
    bool performanceLow() const { return performanceLow_; }

    // The 3D view; null detaches it. Not owned: returns once no other thread calls the old view,
    // which may be destroyed then.
    void setVizSink(HandVizSink* sink);
    void refreshViewSettings();
    const VizFramePublisher& vizPublisher() const { return publisher_; }

    // View control. Hand-back orientation and forearm-relative display exclude each other.
    void captureHandFlat(HandId hand);
    void setHandBackOrientation(bool on);
    void setRelativeToForearm(bool on);
    void setForearmFollow(bool on);  // only while relative to the forearm
    void setHandDisplayYawDeg(HandId hand, int degrees);  // only after a flat capture
    void setCapsuleThicknessPercent(int finger, int percent);
    void setShowTrajectory(bool on);
    void setShowTrackPoints(bool on);
    void setVizTxAxes(bool on);
    void setViewVisible(bool visible);
    // The caller emits stateChanged.
    void setHandStatusLine(HandId hand, const QString& text);
    // The VIVE trackers of both hands as view anchors; the PICO source clears both.
    void refreshTrackerAnchors();

    // Users.
    bool addUser(const QString& name, QString* error);
    bool deleteUser(const QString& name, QString* error);
    bool renameUser(const QString& oldName, const QString& newName, QString* error);
    bool setCurrentUser(const QString& name, QString* error);
    bool hasCurrentUser() const { return !currentUser_.isEmpty(); }
    QString currentUser() const { return currentUser_; }
    QString lastUserName() const;
    // Once, after construction: false when no user could be signed in.
    bool initialize(QString* error);

    // Hand sessions. Refusals are reported through connectionFailed.
    void startSession();
    void stopSession();
    bool isHandStreaming(HandId hand) const { return sessions_.isActive(handSlot(hand)); }
    HandWorker* workerForHand(HandId hand) const { return sessions_.workerFor(handSlot(hand)); }
    QString connectedPortForHand(HandId hand) const;
    // Workers of hands whose device time arrived lately.
    int freshDeviceTimeCount() const;
    // Tests make scriptable workers; the product makes plain ones.
    void setWorkerFactory(SessionManager::WorkerFactory factory) { sessions_.setWorkerFactory(std::move(factory)); }

    // The one firmware upgrade port, shared by the upgrade pages and their services.
    fw::UpgradeSerialSession& upgradeSession() { return upgradeSession_; }
    // Lends port to requester for firmware work: stops the glove sessions first; refused while
    // another open is in progress, a firmware job runs, or a worker still releases the port.
    bool openUpgradeSession(const QObject* requester, const QString& portName, QString* error);
    // Frees the port for a glove session; refused (false) while a firmware job runs.
    bool closeUpgradeSession();

    // The gloves' raw serial dump into one folder under the storage directory. Start blocks until
    // each streaming worker has opened its file; returns the running dump's folder when one runs.
    bool startRawDump(QString* folderOut, QString* errorOut);
    void stopRawDump();
    QString rawDumpFolder() const { return rawDumpFolder_; }

    // Trackers: the services are read directly; every change goes through these operations.
    const TrackerPoseService& trackerService() const { return trackers_; }
    void setTrackerSource(TrackerSource source);
    bool setOriginTracker(const QString& serial);
    // Clears the VIVE origin and lists the trackers again (VIVE source only).
    void pollViveTrackers();
    TrackerPoseService::Vec3Mm wristOffsetMm(HandId hand) const;  // the edited offset, not the applied one
    void setWristOffsetMm(HandId hand, double xMm, double yMm, double zMm);
    void applyWristOffsets();
    void setWristOffsetEnabled(bool on);
    void setSpatialLocate(bool on);
    QString trackerSerialForHand(HandId hand) const;
    void setTrackerSerialForHand(HandId hand, const QString& serial);
    bool isSteamVrReady() const;

    // Vibration motors: each request is answered once through vibrationFinished.
    void applyVibration(HandId hand, const vibration::Levels& levels);
    void setVibrationEnabled(bool on);

    // The hand's forearm flat calibration; silently nothing unless relative display is on, the
    // identified session streams that hand and nothing else calibrates or plays back.
    void startForearmCalibration(HandId hand);
    // The hand's newest frame was fitted without a measured forearm.
    bool forearmDataMissing(HandId hand) const;

    // PICO listening on port, passed on to the tracker pose service; returns when data arrived
    // or the service gave up.
    bool startPicoTracking(quint16 port, QString* error);
    // Also lets the body IK go.
    void stopPicoTracking();

    // Output configuration and the recording switch.
    OutputConfig loadOutputConfig();
    OutputConfig outputConfig() const { return outputConfig_; }
    void applyOutputConfig(const OutputConfig& config);
    // Refused (logged) while a recording is open in the player.
    void setRecordingEnabled(bool on);
    // Pairs left and right timestamps; false unless both gloves take one UTC time.
    bool setTimestampPairing(bool on);
    bool timestampPairing() const { return timestampPairing_; }

    // Playback of a recorded session; glove sessions keep running and feed only the recorders.
    bool enterPlayback(const QString& folder, QString* error);
    void exitPlayback();
    void syncPlaybackState();
    void playbackRewind();
    void playbackSeek(qint64 index);
    void playbackStepBackward();
    void playbackStepForward();
    void playbackTogglePause();

    // Whole-body step, on every tracker poll and source or spatial-location change: with the
    // PICO source, its data fresh and spatial location on, both hands and the PICO joints become
    // one body that is streamed, shown and dumped. GUI thread.
    void runBodyIkStep();
    bool bodyIkMode() const { return bodyIkMode_; }
    void setHalfBodyMode(bool half);
    // A running dump answers with its own name.
    bool startBodyIkDump(QString* path, QString* error);
    void stopBodyIkDump();
    bool bodyIkDumpRunning() const { return bodyIkDump_.isOpen(); }
    TrackerPoseService& trackerService() { return trackers_; }
    const BodyIkService& bodyIkService() const { return bodyIk_; }
    // Bone lengths and heading trims of the current user's hand profiles (both hands are
    // reloaded at construction and at every sign-in). Applying and restoring rebuild a running
    // hand IK and roll the profile back when it refuses; a trim acts on the running IK at once
    // and is saved after a quiet interval.
    void reloadBoneLengthBaseline();
    bool baselineBoneLengths(HandId hand, BoneLengths* out) const;
    BoneLengths pendingBoneLengths(HandId hand) const;
    void setPendingBoneLengths(HandId hand, const BoneLengths& lengths);
    bool applyBoneLengths(HandId hand, QString* error);
    bool restoreDefaultCalibration(HandId hand, QString* error);
    double headingTrimDeg(HandId hand) const;
    void setHeadingTrimDeg(HandId hand, double degrees);
    bool saveHeadingTrim(HandId hand, QString* error);
    // The guided calibration of one hand for the signed-in user; refused while a forearm
    // calibration runs. The hand's pending trim save is dropped (a pinch calibration saves the
    // trim first).
    bool startBasicCalibration(HandId hand, QString* error = nullptr);
    bool startPinchCalibration(HandId hand, QString* error = nullptr);
    void cancelCalibration();
    CalibSessionController& calibration() { return calib_; }

    // The coil root pose a worker of the hand last reported: position in metres, orientation
    // w, x, y, z. False for a hand other than 0 and 1, a null output or no pose yet.
    bool coilRootPose(int hand, float* positionM, float* orientationWxyz) const;
    // The window's own requests, relayed as signals to whoever shows the page or dialog.
    void requestSettings() { emit settingsRequested(); }
    void requestHelp() { emit helpRequested(); }
    void requestAbout() { emit aboutRequested(); }
    void setTransportBarVisible(bool visible)
    {
        if (visible != transportBarVisible_) {
            transportBarVisible_ = visible;
            emit transportBarVisibilityChanged(visible);
        }
    }
    // The hand streams in an identified session and has its worker.
    bool isVibrationAvailable(HandId hand) const
    {
        const int h = handSlot(hand);
        return state_.sessionRunning && state_.handDetected && streaming_[h] && sessions_.workerFor(h);
    }
    // Its counters feed the window's output rates.
    const OutputCoordinator& outputCoordinator() const { return output_; }

signals:
    void stateChanged(tav::AppState state);
    void logMessage(QString line);
    void connectionFailed(QString reason);
    void vibrationFinished(tav::HandId hand, bool ok, QString message);
    void portsChanged(QStringList ports);
    void transportBarVisibilityChanged(bool visible);
    void settingsRequested();
    void helpRequested();
    void aboutRequested();
    void statusFrame(tav::HandFrameSnapshot snap);
    void csvRecordProgress(bool recording, int frames);
    void playbackProgress(int index, int count, qlonglong currentMs, qlonglong totalMs);
    void trackerUpdated();
    void trackerSourceChanged(tav::TrackerSource source);
    void spatialLocateChanged(bool enabled);
    void bodyIkModeChanged(bool active);
    void bodyIkForearmHintChanged();
    void bodyIkJointsUpdated();
    void coilRootPoseChanged();
    void magInterfOptionsChanged();
    void serialRawDumpChanged(bool recording);
    void calibProgress(QString line);
    void calibFinished(tav::HandId hand, bool ok, QString message, bool user_cancelled);
    void calibRecordStatus(QString line);
    void calibGuideChanged(QString gesture_name, QString title_cn, QString instruction_cn, QString media_path,
                           QString status_line, bool active, bool user_cancelled);
    void calibCaptureCount(int got, int need);
    void hardwareInfoReady(tav::HandId hand, bool success, tav::HardwareDeviceInfo info, QString message);

private:
    friend struct AppControllerTestAccess;  // tests set session and mode flags directly
    friend struct SessionTestAccess;
    friend struct BodyStepTestAccess;  // tests write hand frames into the store
    friend struct WiringTestAccess;

    bool busy() const;
    void emitState();
    void signInAtStart();
    void clearHandIdentity();
    // Empties the view and the publisher and forgets the flat captures.
    void clearViewFrames();
    void applyPort(QString AppState::*field, const char* key, const QString& port);
    void applyDisplayFilter(QString AppState::*field, const char* key, void (HandVizSink::*toView)(const QString&),
                            const QString& level);
    // key null: the switch is not stored in the settings.
    void applyWorkerSwitch(bool AppState::*field, const char* key, const char* workerSlot, bool on);
    void applyTimingSwitch(bool AppState::*field, bool on);
    void applyPageStyle(QString AppState::*field, const char* key, const QString& page, const QString& style,
                        CoreText changedLog);
    // Posts one queued call of the worker's slot into each worker's thread, left then right.
    void pushToWorkers(const char* slot, QGenericArgument argument);
    void pushForearmMode();
    void setWorkerDisplaySwitch(std::atomic<std::uint8_t> HandWorker::*flag, bool on);
    // Closes the PICO socket and drops the body IK's library object.
    void stopBodyTracking();
    void publishBothHands();
    QObject* workerFor(HandId hand) const;
    void reportConnectionFailure(const QString& reason);
    // Session operations reached re-entrantly while a stop pumps events are refused.
    bool refuseReentry(const char* operation);
    void resetLive();
    void wireWorker(HandWorker* worker, int slot);
    void startSecondHand(std::uint64_t generation, int baud);
    void onParamsReady(int slot, const QStringList& paths, bool leftHand);
    void identifyHand(int slot, bool leftHand);
    void onStreamingStarted(int slot);
    void onWorkerFailed(int slot, const QString& reason);
    void onWorkerFinished(int slot);
    // Runs on the worker's thread, by direct connection.
    void onLiveFrame(std::uint64_t generation, const HandFrameSnapshot& snap);
    void onFrameTimer();
    void endSessionExtras();
    void wireOutputAndPlayback();
    void wireTrackers();
    void reportRecordingProgress();
    void reportUnparsedRouteAddresses();
    void onPlaybackPosition();
    void onPlaybackFrame(const HandFrameSnapshot& left, const HandFrameSnapshot& right, std::uint8_t flags);
    void setBodyIkMode(bool on);
    void pushBodyJointsToView();
    void writeBodyIkDumpRecord(const BodyIkDumpRecord& record);
    // Connects a new worker's reports (all but the coil root pose only while generation lasts).
    void wireWorkerReports(HandWorker* worker, int slot, std::uint64_t generation);
    // Tells a new worker, before its thread runs, every current option.
    void pushWorkerOptions(HandWorker* worker) const;
    tavelin_magsensor::OutputFilterLevel workerFilterLevel() const;
    int workerIterationCap() const;
    // The connections of the trackers and the guided calibration.
    void connectServices();
    void createTrimSaveTimers();
    // The refusal and trim-timer stop in front of both guided calibrations.
    bool prepareGuidedCalibration(HandId hand, QString* error);
    void saveTrimLogged(HandId hand);
    // Saves the trims still waiting for their timer, so that no change is lost.
    void flushTrimSaves();
    // The hand's worker re-creates its hand IK from the profile just written (blocking); when
    // it refuses, before (when not null) is written back and the failure logged and reported.
    bool rebuildOrRollBack(HandId hand, const QString& path, const QString* before,
                           const ProfileRebuildTexts& texts, QString* error);
    // Turns every motor of each available glove off, left then right.
    void silenceAvailableGloves();
    void retireVibrationRequests();
    void onVibrationOutcome(int hand, std::uint64_t request, std::uint64_t generation, bool stop, bool ok,
                            const QString& error);

    // Members in construction order; the destructor tears down in reverse. The frame store
    // and the playback flag come before every service, so they outlive all their readers.
    AppState state_;
    tavelin_magsensor::MagInterfOptions magInterfOptions_;
    QString currentUser_;
    std::atomic<bool> playbackActive_{false};
    HandFrameStore frameStore_;
    QThread* vizThread_ = nullptr;
    HandVizSink* vizSink_ = nullptr;
    DetachablePointer<HandVizSink> liveSink_;  // the view as the worker threads see it
    VizFramePublisher publisher_;  // drains on the visualisation thread
    bool performanceLow_ = false;
    OutputConfig outputConfig_;
    // Per route, the address text last reported as no address, so that it is said once.
    std::optional<QString> unparsedRouteIpReported_[kUdpRouteCount];
    OutputCoordinator output_;
    PlaybackCoordinator player_;
    bool bodyIkMode_ = false;  // whole-body mode

    SessionTimings timings_;
    WallClockMs clock_;
    SessionManager sessions_;
    fw::UpgradeSerialSession upgradeSession_;
    bool openingUpgrade_ = false;  // an openUpgradeSession call is in progress (it may pump events)
    QString rawDumpFolder_;  // the running raw dump; empty when none runs
    std::atomic<std::uint64_t> generation_{0};
    int startedCount_ = 0;
    bool failureReported_ = false;
    std::array<bool, 2> streaming_{};
    std::array<int, 2> slotHand_{-1, -1};
    // The frame timer: armed from worker threads through the pending flag.
    QTimer* frameTimer_ = nullptr;
    std::mutex frameTimerMutex_;
    bool frameTimerPending_ = false;
    std::array<std::uint64_t, 2> lastHandledSeq_{};
    std::array<qint64, 2> lastStatusFrameMs_{};
    qint64 lastProgressMs_ = 0;

    TrackerPoseService trackers_;
    BodyIkService bodyIk_;
    QString savedViewPage_;  // the page shown before whole-body mode
    qint64 lastJointsSignalMs_ = 0;
    qint64 lastViewPushMs_ = 0;
    BodyIkDump bodyIkDump_;
    // Per hand: the bone lengths the profile holds as far as known, the edits, the dip_to_tip
    // bounds, the heading trim and its save timer.
    struct HandCalibEdit {
        BoneLengths baseline;
        bool baselineValid = false;
        BoneLengths pending;
        DistalLimits limits;
        double headingTrimDeg = 0.0;
        QTimer* trimSaveTimer = nullptr;
    };
    std::array<HandCalibEdit, 2> calibEdits_;
    struct CoilRootPose {
        bool valid = false;
        std::array<float, 3> positionM{};
        std::array<float, 4> orientationWxyz{};
    };
    std::array<CoilRootPose, 2> coilRootPoses_;
    CalibSessionController calib_{this};
    bool transportBarVisible_ = false;
    bool timestampPairing_ = false;
    std::atomic<bool> vibrationEnabled_{false};
    std::array<std::atomic<std::uint64_t>, 2> vibrationRequest_{};  // the newest request per hand
};

}  // namespace tav
