/*
 * Grows a kinematic model one joint or frame at a time and looks entries up by name with linear
 * scans. Parents must be added first, since both adders reject a parent index that does not exist
 * yet. Joints extend several parallel arrays in step, while frames go into a list of their own.
 */
#include "kinematics/model.h"

#include <stdexcept>

namespace kin {

JointIndex Model::addRevoluteJoint(JointIndex parent, const std::string& name, const Transform& placement,
                                   const Eigen::Vector3d& axis, double lowerRad, double upperRad)
{
    if (parent >= njoints()) {
        throw std::invalid_argument("kinematics: parent joint out of range for " + name);
    }
    const double axisNorm = axis.norm();
    // Written as a negated comparison so that a NaN norm is refused too.
    if (!(axisNorm > 1e-12)) {
        throw std::invalid_argument("kinematics: zero axis for joint " + name);
    }
    const JointIndex index = njoints();
    jointNames.push_back(name);
    parents.push_back(parent);
    jointPlacements.push_back(placement);
    jointAxes.push_back(axis / axisNorm);
    // Copies the parent's chain and appends this joint: under a parent with chain {1, 2}, joint 3
    // gets {1, 2, 3}.
    std::vector<JointIndex> support = supports[parent];
    support.push_back(index);
    supports.push_back(std::move(support));

    // conservativeResize keeps the limits already stored; a plain resize could discard them.
    lowerPositionLimit.conservativeResize(nq + 1);
    upperPositionLimit.conservativeResize(nq + 1);
    lowerPositionLimit[nq] = lowerRad;
    upperPositionLimit[nq] = upperRad;
    ++nq;
    return index;
}

std::optional<JointIndex> Model::findJoint(const std::string& name) const
{
    for (JointIndex j = 0; j < jointNames.size(); ++j) {
        if (jointNames[j] == name) {
            return j;
        }
    }
    return std::nullopt;
}

std::optional<FrameIndex> Model::findFrame(const std::string& name, unsigned typeMask) const
{
    for (FrameIndex f = 0; f < frames.size(); ++f) {
        if (frames[f].name == name && (frameTypeBit(frames[f].type) & typeMask) != 0) {
            return f;
        }
    }
    return std::nullopt;
}

std::optional<FrameIndex> Model::findUniqueFrame(const std::string& name, unsigned typeMask) const
{
    const std::optional<FrameIndex> first = findFrame(name, typeMask);
    if (first) {
        // Starting just past the first match, any further hit proves the name ambiguous.
        for (FrameIndex f = *first + 1; f < frames.size(); ++f) {
            if (frames[f].name == name && (frameTypeBit(frames[f].type) & typeMask) != 0) {
                throw std::runtime_error("kinematics: several frames match the name " + name);
            }
        }
    }
    return first;
}

FrameIndex Model::addFrame(const Frame& frame)
{
    if (frame.parentJoint >= njoints()) {
        throw std::invalid_argument("kinematics: parent joint out of range for frame " + frame.name);
    }
    // On a match, the new placement and parent are ignored.
    if (const auto existing = findFrame(frame.name, frameTypeBit(frame.type))) {
        return *existing;
    }
    frames.push_back(frame);
    return frames.size() - 1;
}

} // namespace kin
