// The controller's tracker operations: thin forwards to the tracker pose service, whose
// changes reach the window as the controller's own signals.
#include "core/controller/app_controller.h"

namespace tav {

void AppController::setTrackerSource(TrackerSource source) { trackers_.setSource(source); }

// The result is the service's own answer, handed back unchanged, so a caller must look at it to
// learn whether the serial was taken as origin.
bool AppController::setOriginTracker(const QString& serial) { return trackers_.setOriginTracker(serial); }

void AppController::pollViveTrackers() { trackers_.clearOrigin(); }

TrackerPoseService::Vec3Mm AppController::wristOffsetMm(HandId hand) const
{
    // The service addresses hands by integer slot, so each per-hand call here converts HandId with
    // handSlot first.
    return trackers_.wristOffsetMm(handSlot(hand));
}

void AppController::setWristOffsetMm(HandId hand, double xMm, double yMm, double zMm)
{
    // The three millimetre values travel as one vector in x, y, z order.
    trackers_.setWristOffsetMm(handSlot(hand), {xMm, yMm, zMm});
}

void AppController::applyWristOffsets() { trackers_.applyWristOffsets(); }

void AppController::setWristOffsetEnabled(bool on) { trackers_.setWristOffsetEnabled(on); }

void AppController::setSpatialLocate(bool on) { trackers_.setSpatialLocate(on); }

QString AppController::trackerSerialForHand(HandId hand) const
{
    return trackers_.trackerSerialForHand(handSlot(hand));
}

void AppController::setTrackerSerialForHand(HandId hand, const QString& serial)
{
    trackers_.setTrackerSerialForHand(handSlot(hand), serial);
}

// Readiness is the service's Vive connection state as it stands at the call; nothing is cached
// here.
bool AppController::isSteamVrReady() const { return trackers_.isViveConnected(); }

}  // namespace tav
