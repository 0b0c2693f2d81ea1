#pragma once

// Kept free of Qt so that a test runtime can serve the same type: a call through the
// runtime's function table must name the parameter types the callee has.

namespace tav {

// One device pose as the runtime fills it.
struct OpenVrTrackedPose {
    float deviceToAbsolute[3][4];
    float velocity[3];
    float angularVelocity[3];
    int trackingResult;
    bool poseIsValid;
    bool deviceIsConnected;
};
static_assert(sizeof(OpenVrTrackedPose) == 80);

}  // namespace tav
