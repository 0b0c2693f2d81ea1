#pragma once

#include <QVector3D>

#include <array>

namespace tav {

class InstanceBatch;

constexpr int kHandJoints = 21;
constexpr int kCapsuleLineVerticesMax = 40;  // two per bone

// Parent of skeleton joint i (1..20): the wrist for each finger's first joint, else the joint
// before it.
int handJointParent(int joint);

// Debug rig instances, bones first (cylinders), then the 21 joint spheres; returns the bones.
int fillDebugRig(const QVector3D joints[kHandJoints], InstanceBatch* batch);

// Coloured line vertices (x, y, z, r, g, b) of the capsule hand's bones; coincident joints
// get none. Returns the vertex count.
int buildCapsuleBoneLines(const QVector3D joints[kHandJoints],
                          std::array<float, kCapsuleLineVerticesMax * 6>* vertices);

}  // namespace tav
