// The controller's tracker operations: thin forwards to the tracker pose service, whose
// changes reach the window as the controller's own signals.
#include "core/app_controller.h"

namespace tav {

// Chains the service's signals to the controller's own, so listeners need to know only the
// controller. Meant to run once: a second call would connect each pair again and deliver every
// change twice.
void AppController::wireTrackers()
{
    connect(&trackerPose_, &TrackerPoseService::updated, this, &AppController::trackerUpdated);
    connect(&trackerPose_, &TrackerPoseService::sourceChanged, this, &AppController::trackerSourceChanged);
    connect(&trackerPose_, &TrackerPoseService::spatialLocateChanged, this, &AppController::spatialLocateChanged);
    // Service messages join the controller's own on the same log signal.
    connect(&trackerPose_, &TrackerPoseService::logMessage, this, &AppController::logMessage);
}

void AppController::setTrackerSource(TrackerSource source) { trackerPose_.setSource(source); }

bool AppController::setOriginTracker(const QString& serial) { return trackerPose_.setOriginTracker(serial); }

// Forwards to clearOrigin, the counterpart of setOriginTracker.
void AppController::pollViveTrackers() { trackerPose_.clearOrigin(); }

TrackerPoseService::Vec3Mm AppController::wristOffsetMm(HandId hand) const
{
    // The service is addressed by slot number, so handSlot translates the hand here and in the
    // other per-hand forwards.
    return trackerPose_.wristOffsetMm(handSlot(hand));
}

void AppController::setWristOffsetMm(HandId hand, double xMm, double yMm, double zMm)
{
    // Offsets are passed in the order x, y, z, in millimetres.
    trackerPose_.setWristOffsetMm(handSlot(hand), {xMm, yMm, zMm});
}

void AppController::applyWristOffsets() { trackerPose_.applyWristOffsets(); }

void AppController::setWristOffsetEnabled(bool on) { trackerPose_.setWristOffsetEnabled(on); }

void AppController::setSpatialLocate(bool on) { trackerPose_.setSpatialLocate(on); }

QString AppController::trackerSerialForHand(HandId hand) const
{
    return trackerPose_.trackerSerialForHand(handSlot(hand));
}

void AppController::setTrackerSerialForHand(HandId hand, const QString& serial)
{
    trackerPose_.setTrackerSerialForHand(handSlot(hand), serial);
}

// Readiness is answered from the service's Vive connection state.
bool AppController::isSteamVrReady() const { return trackerPose_.isViveConnected(); }

}  // namespace tav
