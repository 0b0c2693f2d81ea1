#pragma once

// Immutable description of a kinematic tree of revolute joints, built once (usually from a
// URDF) and shared; per-thread buffers live in kin::DataTpl.

#include "kinematics/transform.h"

#include <Eigen/Core>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kin {

using JointIndex = std::size_t;
using FrameIndex = std::size_t;

enum class FrameType : unsigned {
    OperationalFrame = 1u << 0,
    Joint = 1u << 1,
    FixedJoint = 1u << 2,
    Body = 1u << 3,
    Sensor = 1u << 4,
};
constexpr unsigned kAnyFrameType = 0x1fu;

inline unsigned frameTypeBit(FrameType type) { return static_cast<unsigned>(type); }

// A frame is rigidly attached to a joint: `placement` is its pose in that joint's frame.
struct Frame {
    std::string name;
    JointIndex parentJoint = 0;
    FrameIndex parentFrame = 0; // the frame it was attached under, for bookkeeping only
    Transform placement;
    FrameType type = FrameType::OperationalFrame;
};

// Joint 0 is the fixed "universe"; joint j >= 1 is revolute and drives q[j - 1]. Joints are
// numbered so that a parent always precedes its children.
struct Model {
    int nq = 0;
    std::vector<std::string> jointNames{"universe"};
    std::vector<JointIndex> parents{0};
    std::vector<Transform> jointPlacements{Transform::identity()}; // pose in the parent joint's frame
    std::vector<Eigen::Vector3d> jointAxes{Eigen::Vector3d::Zero()}; // unit axis in the joint's own frame
    // Revolute ancestors of each joint, itself included, root first (none for the universe).
    std::vector<std::vector<JointIndex>> supports = std::vector<std::vector<JointIndex>>(1);
    Eigen::VectorXd lowerPositionLimit;
    Eigen::VectorXd upperPositionLimit;
    std::vector<Frame> frames;

    std::size_t njoints() const { return jointNames.size(); }

    JointIndex addRevoluteJoint(JointIndex parent, const std::string& name, const Transform& placement,
                                const Eigen::Vector3d& axis, double lowerRad, double upperRad);

    // The first joint or frame of that name (and, for frames, of a type in `typeMask`).
    std::optional<JointIndex> findJoint(const std::string& name) const;
    std::optional<FrameIndex> findFrame(const std::string& name, unsigned typeMask = kAnyFrameType) const;
    // Like findFrame, but a name that several frames (of a type in `typeMask`) carry throws
    // std::runtime_error: the caller cannot tell which one is meant.
    std::optional<FrameIndex> findUniqueFrame(const std::string& name, unsigned typeMask = kAnyFrameType) const;
    bool existFrame(const std::string& name, unsigned typeMask = kAnyFrameType) const
    {
        return findFrame(name, typeMask).has_value();
    }

    // Appends the frame, unless a frame of the same name and type exists: then returns that one.
    FrameIndex addFrame(const Frame& frame);
};

} // namespace kin
