/*
 * Turns one hand's tracker reading in millimetres into the metre positions and the rotation of its
 * anchor. The switch states are filled in first, and the pose follows only when every check
 * passes. An early return leaves valid false and the positions at zero.
 */
#include "core/controller/tracker_anchor.h"

#include "core/quat_math.h"
#include "view/viz_frame_publisher.h"

namespace tav {
namespace {

constexpr double kMmToM = 0.001;
constexpr QuatD kRy180{0.0, 0.0, 1.0, 0.0};
constexpr QuatD kRx180{0.0, 1.0, 0.0, 0.0};


std::array<float, 3> toFloat(const std::array<double, 3>& v)
{
    return {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
}

}  // namespace

TrackerAnchorPose computeTrackerAnchor(const TrackerAnchorInputs& in)
{
    TrackerAnchorPose pose;
    if (in.source == TrackerSource::Pico) {
        return pose;
    }
    pose.spatialOn = in.spatialOn;
    // Set before the checks below, so it can be true while valid stays false.
    pose.fallback = in.source == TrackerSource::Vive && in.wristOffsetOn;
    if (!in.spatialOn || !in.sessionActive || !in.rowFound || !in.rowTracked) {
        return pose;
    }
    // The sign changes are the half turn about y: (100, 200, 300) mm gives (-0.1, 0.2, -0.3) m.
    const std::array<double, 3> p{-in.positionMm[0] * kMmToM, in.positionMm[1] * kMmToM, -in.positionMm[2] * kMmToM};
    // An identity tracker rotation gives (0, 0, 0, -1), a half turn about z; a hand-back
    // orientation is used as given, without normalising.
    const QuatD q = in.useHandBack ? in.handBack : normalizeQuatOrIdentity(hamiltonProduct(hamiltonProduct(kRy180, in.rotation), kRx180));
    auto offset = [&](const std::array<double, 3>& offsetMm) {
        const std::array<double, 3> turned =
            rotateVector(q, {offsetMm[0] * kMmToM, offsetMm[1] * kMmToM, offsetMm[2] * kMmToM});
        return std::array<double, 3>{p[0] + turned[0], p[1] + turned[1], p[2] + turned[2]};
    };
    pose.trackerPos = toFloat(offset(in.appliedOffsetMm));
    pose.offsetPos = toFloat(offset(in.editedOffsetMm));
    pose.wristPos = toFloat(p);
    pose.rotation = {static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2]),
                     static_cast<float>(q[3])};
    pose.valid = true;
    return pose;
}

}  // namespace tav
