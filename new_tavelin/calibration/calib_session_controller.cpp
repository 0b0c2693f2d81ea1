#include "calibration/calib_session_controller.h"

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

void CalibSessionController::cancel() {}

void CalibSessionController::onGloveDisconnected(int) {}

}  // namespace tav
