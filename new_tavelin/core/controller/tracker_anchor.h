#pragma once

#include "core/app_metatypes.h"

#include <array>

namespace tav {

// What the tracker pose service and the controller know of one hand's tracker.
struct TrackerAnchorInputs {
    TrackerSource source = TrackerSource::Vive;
    bool spatialOn = false;      // spatial location switch
    bool wristOffsetOn = false;  // wrist-offset switch
    bool sessionActive = false;  // the hand has a running session
    bool rowFound = false;       // a VIVE row with the hand's serial
    bool rowTracked = false;
    std::array<double, 3> positionMm{};
    std::array<double, 4> rotation{1.0, 0.0, 0.0, 0.0};  // w, x, y, z
    std::array<double, 3> appliedOffsetMm{};
    std::array<double, 3> editedOffsetMm{};
    // Hand-back orientation on with an orientation for the hand: it replaces the tracker's.
    bool useHandBack = false;
    std::array<double, 4> handBack{1.0, 0.0, 0.0, 0.0};
};

// The anchor the view receives (metres, view frame).
struct TrackerAnchorPose {
    bool spatialOn = false;
    bool valid = false;
    bool fallback = false;
    std::array<float, 3> trackerPos{};  // the wrist with the applied offset
    std::array<float, 4> rotation{1.0f, 0.0f, 0.0f, 0.0f};
    std::array<float, 3> wristPos{};   // the tracker itself
    std::array<float, 3> offsetPos{};  // the wrist with the edited offset
};

// PICO clears the anchor; VIVE fills it for a tracked row of a hand with a session:
// P = (-x, y, -z) / 1000, q = normalise(Ry(180) r Rx(180)), offsets turned by q.
TrackerAnchorPose computeTrackerAnchor(const TrackerAnchorInputs& in);

}  // namespace tav
