#pragma once

// Builds a kin::Model from a URDF document (revolute and fixed joints only).
//
// Revolute joints are numbered depth-first from the root link, the children of each link in
// ascending byte order of their joint names. Frames: "universe", then for each joint its frame
// (type Joint, or FixedJoint for a fixed joint) followed by its child link's Body frame; fixed
// joints are merged into their parent joint, their frames carrying the accumulated placement.

#include "kinematics/model.h"

#include <string>

namespace kin {

Model buildModelFromUrdfString(const std::string& xml);
Model buildModelFromUrdfFile(const std::string& path);

} // namespace kin
