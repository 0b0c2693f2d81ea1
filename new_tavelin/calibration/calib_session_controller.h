#pragma once

#include "core/hand_frame_snapshot.h"

#include <QObject>
#include <QString>

#include <functional>

namespace tav {

// The guided calibration's session controller as the application core uses it: a member of
// the controller on the GUI thread whose reports the controller forwards unchanged. The
// guided flows that start a calibration grow here; until they do none ever runs, so
// cancelling and aborting find nothing to stop.
class CalibSessionController : public QObject {
    Q_OBJECT

public:
    using WorkerLookup = std::function<QObject*(HandId)>;
    using SessionActive = std::function<bool(HandId)>;
    using BusyChanged = std::function<void(bool)>;
    using CalibrationApplied = std::function<void()>;

    explicit CalibSessionController(QObject* parent = nullptr);

    // Set once by the controller after construction; all are called on the GUI thread.
    void setCallbacks(WorkerLookup workerOf, SessionActive sessionActive, BusyChanged busyChanged,
                      CalibrationApplied applied);

    // Starts the guided calibration of the hand for that user; false with the reason in error.
    bool startBasicCalibration(int hand, const QString& userName, QString* error);
    bool startPinchCalibration(int hand, const QString& userName, QString* error);
    // Cancels a running calibration; nothing when none runs.
    void cancel();
    // Aborts a running calibration of that hand (its glove went quiet).
    void onGloveDisconnected(int hand);
    // The solve's processor limit.
    void setLowPerformance(bool low) { lowPerformance_ = low; }
    bool lowPerformance() const { return lowPerformance_; }

signals:
    void calibProgress(QString line);
    void calibFinished(tav::HandId hand, bool ok, QString message, bool user_cancelled);
    void calibRecordStatus(QString line);
    void calibGuideChanged(QString gesture_name, QString title_cn, QString instruction_cn, QString media_path,
                           QString status_line, bool active, bool user_cancelled);
    void calibCaptureCount(int got, int need);
    void logMessage(QString line);

private:
    WorkerLookup workerOf_;
    SessionActive sessionActive_;
    BusyChanged busyChanged_;
    CalibrationApplied applied_;
    bool lowPerformance_ = false;
};

}  // namespace tav
