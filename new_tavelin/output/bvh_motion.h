#pragma once

#include "output/export_frame.h"

#include <QByteArray>

namespace tav {

// One hand's skeleton as BVH motion: wrist-relative joints, rotations relative to each
// joint's parent as Z-Y-X Euler angles. All values double.

constexpr int kBvhJoints = 21;

struct BvhMotionFrame {
    double positionsM[kBvhJoints][3]{};  // relative to the wrist
    double anglesDeg[kBvhJoints][3]{};   // X, Y, Z of the rotation relative to the parent
    double rotations[kBvhJoints][9]{};   // row-major, in the recording frame
};

// The parent of each joint (-1 for the wrist).
int bvhParent(int joint);

BvhMotionFrame buildBvhMotionFrame(const ExportHandFrame& frame);
// Brings each angle of current within 180 degrees of the same angle in previous.
void unwrapBvhAngles(const BvhMotionFrame& previous, BvhMotionFrame& current);

// "HIERARCHY" through "Frame Time", the rest pose taken from first.
QByteArray bvhHeader(const BvhMotionFrame& first, int frameCount);
// One MOTION line with its line feed.
QByteArray bvhMotionLine(const BvhMotionFrame& frame);

}  // namespace tav
