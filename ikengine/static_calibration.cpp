/*
 * Rewrites joint and frame placements of a kinematic model from a calibration record in metres,
 * then attaches a coil frame to each distal joint. Lookups by name throw when a required joint or
 * frame is absent, which can happen after earlier fingers were already changed. Positions along
 * the distal bone are stored as distances back from the tip, so they are converted with the tip
 * bone's length. The heading trim is handled apart from the model, on the record alone.
 */
#include "static_calibration.h"

#include "kinematics/hand_document.h"

#include <stdexcept>
#include <string>

namespace tv_ik {
namespace {

constexpr double kMmPerM = 1000.0;
constexpr double kMinDirectionM = 1e-9;

// Refuses the root and indices without a placement, so callers can index jointPlacements with the
// result directly.
kin::JointIndex joint_id(const kin::Model& model, const std::string& name)
{
    const auto joint = model.findJoint(name);
    if (!joint) {
        throw std::runtime_error("URDF missing joint: " + name);
    }
    if (*joint == 0 || *joint >= model.jointPlacements.size()) {
        throw std::runtime_error("Joint " + name + " exists but has no jointPlacement (likely fixed joint was collapsed)");
    }
    return *joint;
}

kin::FrameIndex frame_id(const kin::Model& model, const std::string& name)
{
    const auto frame = model.findUniqueFrame(name);
    if (!frame) {
        throw std::runtime_error("URDF missing frame: " + name);
    }
    return *frame;
}

// Keeps the direction of the placement's offset (or +z when it has none) and sets its length.
void set_length(kin::Transform& placement, double lengthM)
{
    const double current = placement.translation.norm();
    placement.translation =
        current > kMinDirectionM ? Eigen::Vector3d(lengthM * placement.translation / current) : Eigen::Vector3d(0, 0, lengthM);
}

// The third column is the pad's z axis seen in the distal frame: (-1, 0, 0) on the thumb, (0, -1,
// 0) on the others.
Eigen::Matrix3d pad_rotation(bool thumb)
{
    Eigen::Matrix3d r;
    if (thumb) {
        r << 0, 0, -1, 0, 1, 0, 1, 0, 0; // Ry(-90deg): pad normal along the distal frame's -x
    } else {
        r << 1, 0, 0, 0, 0, -1, 0, 1, 0; // Rx(+90deg): pad normal along the distal frame's -y
    }
    return r;
}

// Offset from the distal bone's axis: x on the thumb, y on the other fingers.
Eigen::Vector3d on_distal_bone(bool thumb, double sideOffsetM, double zM)
{
    return thumb ? Eigen::Vector3d(sideOffsetM, 0, zM) : Eigen::Vector3d(0, sideOffsetM, zM);
}

} // namespace

void apply_static_calibration(kin::Model& model, const Calibengine& calib)
{
    // Fingers absent from palm_mcp keep the model's own knuckle position, and the joint's rotation
    // is left as it is.
    for (const auto& [finger, xyz] : calib.palm_mcp) {
        model.jointPlacements[joint_id(model, finger + "_abduction_joint")].translation = xyz;
    }

    for (int i = 0; i < kFingerCount; ++i) {
        const std::string f = kFingerNames[i];
        const bool thumb = i == 0;
        const Eigen::Vector3d& bones = calib.bone_lengths.at(f);
        const double dipToTip = bones[2];
        // A bone's length is the offset of whatever sits at its far end: the middle joint, the
        // distal joint, then the tip frames.
        set_length(model.jointPlacements[joint_id(model, f + "_middle_joint")], bones[0]);
        set_length(model.jointPlacements[joint_id(model, f + "_distal_joint")], bones[1]);
        set_length(model.frames[frame_id(model, f + "_tip_joint")].placement, dipToTip);
        set_length(model.frames[frame_id(model, f + "_tip_link")].placement, dipToTip);

        const Eigen::Vector2d& pad = calib.pad_geometry.at(f);
        if (!kin::alongBoneFits(pad[0] * kMmPerM, dipToTip * kMmPerM)) {
            throw std::runtime_error(f + ": pad along_bone_mm > dip_to_tip_mm; 指腹不能超出远端骨长 tip");
        }
        // With a 24 mm tip bone and a pad 6 mm from the tip, z is 18 mm. The pad offset is
        // negated, while the coil offset below is not, so positive values put them on opposite
        // sides of the bone.
        const kin::Transform padPlacement(pad_rotation(thumb), on_distal_bone(thumb, -pad[1], dipToTip - pad[0]));
        for (const std::string& name : {f + "_pad_joint", f + "_pad_link"}) {
            // Pad frames are optional: a missing name is skipped, whereas missing tip frames
            // throw.
            if (const auto frame = model.findFrame(name)) {
                model.frames[*frame].placement = padPlacement;
            }
        }
    }

    for (int i = 0; i < kFingerCount; ++i) {
        const std::string f = kFingerNames[i];
        const kin::JointIndex distalJoint = joint_id(model, f + "_distal_joint");
        const kin::FrameIndex distalLink = frame_id(model, f + "_distal_link");
        const double dipToTip = calib.bone_lengths.at(f)[2];
        const Eigen::Vector2d& coil = calib.coil_geometry.at(f);
        if (!kin::alongBoneFits(coil[0] * kMmPerM, dipToTip * kMmPerM)) {
            throw std::runtime_error(f + ": coil along_bone_mm > dip_to_tip_mm; 线圈不能超出远端骨长 tip");
        }
        const kin::Transform coilPlacement(Eigen::Matrix3d::Identity(), on_distal_bone(i == 0, coil[1], dipToTip - coil[0]));
        model.addFrame({f + "_coil_frame", distalJoint, distalLink, coilPlacement, kin::FrameType::OperationalFrame});
    }
}

void apply_heading_trim(Calibengine& calib, double trimDeg)
{
    calib.heading_trim_deg = clamp_heading_trim_deg(trimDeg);
    // Starts from the stored angles rather than the current rotation, and uses the clamped trim so
    // that the record and its pose agree.
    calib.base_pose = base_pose_from(calib.rot_rpy_deg, calib.heading_trim_deg, calib.base_pose.translation);
}

} // namespace tv_ik
