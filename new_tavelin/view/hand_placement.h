#pragma once

#include "view/hand_renderer.h"
#include "view/instance_batch.h"

#include <QVector3D>

namespace tav {

// How a hand's palm-frame points are placed in view space.
struct DisplayParams {
    float xShiftM = 0.0f;
    bool useOrientation = false;
    float q[4] = {1.0f, 0.0f, 0.0f, 0.0f};  // w, x, y, z
    bool useTracker = false;
    QVector3D trackerPos;
};

// A tracker anchor (on and valid) places the hand and orients it; otherwise the two-hand shift
// and, outside forearm-relative mode, an enabled, valid, finite hand-back orientation.
DisplayParams chooseDisplayParams(int hand, const TrackerAnchor& anchor, const HandBackOrientation& handBack,
                                  bool bothHandsSeen, bool relativeToForearm);

// Palm frame to view space; q is normalised first and dropped when degenerate.
void displayJoints(const QVector3D in[21], const DisplayParams& params, QVector3D out[21]);
// One point with the given wrist as joint 0; q is used as it stands.
QVector3D displayPoint(const QVector3D& point, const DisplayParams& params, const QVector3D& wrist);

// conj(q) / |q|^2 when relative and valid and q finite and not degenerate, else the identity.
std::array<float, 4> forearmInverse(bool relative, bool valid, const std::array<float, 4>& q);

// An axes instance for a pose in the palm frame, arrows lengthM long. False for a degenerate
// or non-finite q.
bool makeOrientationAxes(InstanceRecord* out, const QVector3D& point, const float q[4], const DisplayParams& params,
                         const QVector3D& wrist, float lengthM);

}  // namespace tav
