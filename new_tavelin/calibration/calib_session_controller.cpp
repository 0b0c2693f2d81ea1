#include "calibration/calib_session_controller.h"

#include <QCoreApplication>

namespace tav {

CalibSessionController::CalibSessionController(QObject* parent) : QObject(parent) {}

void CalibSessionController::setCallbacks(WorkerLookup workerOf, SessionActive sessionActive,
                                          BusyChanged busyChanged, CalibrationApplied applied)
{
    workerOf_ = std::move(workerOf);
    sessionActive_ = std::move(sessionActive);
    busyChanged_ = std::move(busyChanged);
    applied_ = std::move(applied);
}

// The guided flows are not here yet: every start is refused with the reason the user sees when a
// calibration cannot begin.
bool CalibSessionController::startBasicCalibration(int, const QString&, QString* error)
{
    if (error) {
        *error = QCoreApplication::translate("Tavelin", "无法启动计算，请重试");
    }
    return false;
}

bool CalibSessionController::startPinchCalibration(int hand, const QString& userName, QString* error)
{
    return startBasicCalibration(hand, userName, error);
}

void CalibSessionController::cancel() {}

void CalibSessionController::onGloveDisconnected(int) {}

}  // namespace tav
