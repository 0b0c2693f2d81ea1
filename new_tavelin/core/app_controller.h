#pragma once

#include "core/app_metatypes.h"
#include "core/app_state.h"
#include "core/core_texts.h"
#include "core/hand_frame_snapshot.h"
#include "core/hand_frame_store.h"
#include "core/output_config.h"
#include "core/session_manager.h"
#include "glove/device_info.h"
#include "view/viz_frame_publisher.h"
#include "output/output_coordinator.h"
#include "output/playback_coordinator.h"
#include "update/firmware/upgrade_serial_session.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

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
};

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

    // The 3D view; null detaches it. Not owned.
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

    // The one serial session of the firmware tools. Closing it frees its port for a glove
    // session; refused (false) while a firmware job runs.
    fw::UpgradeSerialSession& upgradeSession() { return upgradeSession_; }
    bool closeUpgradeSession();

    // Output configuration and the recording switch.
    OutputConfig loadOutputConfig();
    OutputConfig outputConfig() const { return outputConfig_; }
    void applyOutputConfig(const OutputConfig& config);
    // Refused (logged) while a recording is open in the player.
    void setRecordingEnabled(bool on);

    // Playback of a recorded session; glove sessions keep running and feed only the recorders.
    bool enterPlayback(const QString& folder, QString* error);
    void exitPlayback();
    void syncPlaybackState();
    void playbackRewind();
    void playbackSeek(qint64 index);
    void playbackStepBackward();
    void playbackStepForward();
    void playbackTogglePause();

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
    void reportRecordingProgress();
    void onPlaybackPosition();
    void onPlaybackFrame(const HandFrameSnapshot& left, const HandFrameSnapshot& right, std::uint8_t flags);

    // Members in construction order; the destructor tears down in reverse. The frame store
    // and the playback flag come before every service, so they outlive all their readers.
    AppState state_;
    tavelin_magsensor::MagInterfOptions magInterfOptions_;
    QString currentUser_;
    QThread* vizThread_ = nullptr;
    HandVizSink* vizSink_ = nullptr;
    std::atomic<HandVizSink*> liveSink_{nullptr};  // the view as the worker threads see it
    VizFramePublisher publisher_;  // drains on the visualisation thread
    bool performanceLow_ = false;
    std::atomic<bool> playbackActive_{false};
    HandFrameStore frameStore_;
    OutputConfig outputConfig_;
    OutputCoordinator output_;
    PlaybackCoordinator player_;
    bool bodyIkMode_ = false;  // whole-body mode

    SessionTimings timings_;
    WallClockMs clock_;
    SessionManager sessions_;
    fw::UpgradeSerialSession upgradeSession_;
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
    std::array<bool, 2> forearmHint_{};
};

}  // namespace tav
