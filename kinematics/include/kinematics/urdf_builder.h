#pragma once

// Builds a kin::Model from a URDF document (revolute and fixed joints only).
//
// Revolute joints are numbered depth-first from the root link, the children of each link in
// ascending byte order of their joint names. Frames: "universe", then for each joint its frame
// (type Joint, or FixedJoint for a fixed joint) followed by its child link's Body frame; fixed
// joints are merged into their parent joint, their frames carrying the accumulated placement.

#include "kinematics/model.h"

#include <stdexcept>
#include <string>

namespace kin {

// Thrown for a joint that is neither revolute nor fixed (continuous, prismatic, floating...).
struct UnsupportedJointError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A document that holds the byte 0x1A (which XML does not allow; the parser gets it in place of
// each '%'), or that writes a '%' as a character reference, is refused.
Model buildModelFromUrdfString(const std::string& xml);
// As above; the error of a file it refuses starts with the file's path.
Model buildModelFromUrdfFile(const std::string& path);

} // namespace kin
