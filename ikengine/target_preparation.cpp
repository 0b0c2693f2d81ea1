/*
 * Applies the calibration to the measured coil poses as a chain of in-place steps. The steps do
 * not commute: the bias is added in transmitter axes before the base rotation, and the mirror acts
 * in the hand model frame before the coil offsets are removed.
 */
#include "target_preparation.h"

#include "rotation_conversions.h"

namespace tv_ik {

void apply_coil_tx_bias_to_positions(const Calibengine& calib, CoilPositions& positions)
{
    positions += calib.coil_tx_bias;
}

void apply_base_calibration_to_target_poses(const Calibengine& calib, CoilPositions& positions, CoilQuats& quats)
{
    const kin::Transform& base = calib.base_pose;
    for (int k = 0; k < kFingerCount; ++k) {
        positions.row(k) = base.act(positions.row(k).transpose()).transpose();
        quats.row(k) = R_to_quat_wxyz(base.rotation * quat_wxyz_to_R(quats.row(k).transpose())).transpose();
    }
}

void chirality_remap_world_x_poses(CoilPositions& positions, CoilQuats& quats)
{
    positions.col(0) = -positions.col(0);
    // Mirroring a rotation on both sides by diag(-1, 1, 1) keeps w and x and flips y and z, so the
    // result is still a proper rotation.
    quats.col(2) = -quats.col(2);
    quats.col(3) = -quats.col(3);
}

void apply_coil_offsets_to_target_poses(const Calibengine& calib, CoilPositions& positions, CoilQuats& quats)
{
    for (int k = 0; k < kFingerCount; ++k) {
        const kin::Transform& offset = calib.coil_offsets[k];
        // R is already the target rotation, so p - R * t is the translation part of T_coil *
        // T_offset^-1.
        const Eigen::Matrix3d R = quat_wxyz_to_R(quats.row(k).transpose()) * offset.rotation.transpose();
        positions.row(k) -= (R * offset.translation).transpose();
        quats.row(k) = R_to_quat_wxyz(R).transpose();
    }
}

void apply_ik_target_ori_offsets(CoilQuats& quats)
{
    Eigen::Matrix3d rz90;
    rz90 << 0, -1, 0, 1, 0, 0, 0, 0, 1;
    // Multiplying on the right turns about the thumb's own z axis; on the left it would turn about
    // the model's.
    quats.row(0) = R_to_quat_wxyz(quat_wxyz_to_R(quats.row(0).transpose()) * rz90).transpose();
}

void prepare_target_poses(const Calibengine& calib, std::uint8_t hand, CoilPositions& positions, CoilQuats& quats)
{
    apply_coil_tx_bias_to_positions(calib, positions);
    apply_base_calibration_to_target_poses(calib, positions, quats);
    if (hand == kLeftHand) {
        chirality_remap_world_x_poses(positions, quats);
    }
    apply_coil_offsets_to_target_poses(calib, positions, quats);
    apply_ik_target_ori_offsets(quats);
}

} // namespace tv_ik
