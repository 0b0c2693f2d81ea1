#pragma once

#include "core/hand_frame_snapshot.h"
#include "output/export_frame.h"

#include <array>
#include <cstdint>

namespace tav {

// The arithmetic of the output sender's tick: frames at times between glove frames, left and
// right joints paired at one time, joints relative to the forearm. Pure functions: no state,
// no lock, no allocation.

using Quat4f = std::array<float, 4>;  // w, x, y, z

// A snapshot with the steady-clock time at which the sender took it.
struct StampedSnapshot {
    HandFrameSnapshot snapshot;
    std::int64_t stampNs = 0;
};

// From a (x = 0) to b (x = 1) along the shorter arc; x may exceed 1. Inputs need not be unit.
Quat4f slerpQuaternion(const Quat4f& a, const Quat4f& b, float x);

// The snapshot at fraction f between a (earlier) and b (later), b's counters and device time,
// host time = targetNs. A channel valid in only one of them keeps that one's pose.
HandFrameSnapshot interpolateSnapshots(const StampedSnapshot& a, const StampedSnapshot& b, float f,
                                       std::int64_t targetNs);

// The snapshot at targetNs past newest, moving on at most 2 m/s and turning on at most half a
// frame interval past newest; newest unchanged (but for host time) when the stamps give no rate.
HandFrameSnapshot extrapolateSnapshot(const StampedSnapshot& prev, const StampedSnapshot& newest,
                                      std::int64_t targetNs);

// out = a blended with b at f (linear weights when midpoint). Writes out and returns true only
// when the blended orientation has a finite, non-zero length.
bool blendJointPose(const ExportJoint& a, const ExportJoint& b, float f, bool midpoint, ExportJoint& out);

// makeJointExportFrame plus the 22 joints in the forearm's frame (flag set) when the snapshot
// holds both an IK result and a forearm pose.
ExportHandFrame makeForearmExportFrame(const HandFrameSnapshot& snapshot, int coordFrame);

}  // namespace tav
