// The controller's gates in front of the guided calibration.

#include "core/controller/app_controller.h"

#include <QTimer>

namespace tav {

bool AppController::startBasicCalibration(HandId hand, QString* error)
{
    if (!prepareGuidedCalibration(hand, error)) {
        return false;
    }
    return calib_.startBasicCalibration(hand, currentUser_, error);
}

bool AppController::startPinchCalibration(HandId hand, QString* error)
{
    if (!prepareGuidedCalibration(hand, error)) {
        return false;
    }
    // The solve starts from the saved profile, so the trim the user just set must be in it.
    saveHeadingTrim(hand, nullptr);
    return calib_.startPinchCalibration(hand, currentUser_, error);
}

void AppController::cancelCalibration() { calib_.cancel(); }

bool AppController::prepareGuidedCalibration(HandId hand, QString* error)
{
    if (state_.forearmCalibRunning) {
        if (error) {
            *error = coreText(CoreText::WaitForForearmCalibration);
        }
        return false;
    }
    if (QTimer* timer = calibEdits_[handSlot(hand)].trimSaveTimer) {
        timer->stop();
    }
    return true;
}

}  // namespace tav
