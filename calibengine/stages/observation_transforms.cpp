/*
 * Rewrites each row and each coil of the observation matrices in place, so nothing of the original
 * measurement is kept and applying a step twice applies it twice. tx_to_ik_observations chains the
 * steps. Positions go through the bias, base and mirror steps, while quaternions go through the
 * base, mirror and coil offset steps, since a bias does not turn a coil and an offset does not
 * move one.
 */
#include "stages/observation_transforms.h"

#include "frontend/coil_rot.h"
#include "stages/calib_model.h"

namespace tv_calib {
namespace {

Eigen::Vector4d quatAt(const Eigen::MatrixXd& quats, Eigen::Index row, int coil)
{
    return quats.block<1, 4>(row, 4 * coil).transpose();
}

void setQuat(Eigen::MatrixXd& quats, Eigen::Index row, int coil, const Eigen::Matrix3d& R)
{
    quats.block<1, 4>(row, 4 * coil) = R_to_quat_wxyz(R).transpose();
}

} // namespace

void apply_coil_tx_bias(Eigen::MatrixXd& positions, const FingerTriples& bias_m)
{
    for (Eigen::Index r = 0; r < positions.rows(); ++r) {
        for (int k = 0; k < kFingerCount; ++k) {
            positions.block<1, 3>(r, 3 * k) += bias_m.row(k);
        }
    }
}

void apply_base_to_observations(Eigen::MatrixXd& positions, Eigen::MatrixXd& quats_wxyz, const Eigen::Matrix3d& R,
                                const Eigen::Vector3d& t)
{
    for (Eigen::Index r = 0; r < positions.rows(); ++r) {
        for (int k = 0; k < kFingerCount; ++k) {
            const Eigen::Vector3d p = positions.block<1, 3>(r, 3 * k).transpose();
            positions.block<1, 3>(r, 3 * k) = (R * p + t).transpose();
            // The base rotation multiplies from the left because it changes the outer frame. The
            // coil offsets further down multiply from the right, in the coil's own frame.
            setQuat(quats_wxyz, r, k, R * quat_wxyz_to_R(quatAt(quats_wxyz, r, k)));
        }
    }
}

// Mirroring a rotation in x keeps its turn about x and reverses those about y and z, so (w, x, y,
// z) becomes (w, x, -y, -z) and stays a proper rotation.
void apply_chirality_left(Eigen::MatrixXd& positions, Eigen::MatrixXd& quats_wxyz)
{
    for (Eigen::Index r = 0; r < positions.rows(); ++r) {
        for (int k = 0; k < kFingerCount; ++k) {
            positions(r, 3 * k) = -positions(r, 3 * k);
            quats_wxyz(r, 4 * k + 2) = -quats_wxyz(r, 4 * k + 2);
            quats_wxyz(r, 4 * k + 3) = -quats_wxyz(r, 4 * k + 3);
        }
    }
}

Eigen::Matrix3d thumb_ik_rz_p90()
{
    Eigen::Matrix3d R;
    R << 0, -1, 0, 1, 0, 0, 0, 0, 1;
    return R;
}

void apply_coil_rot_to_observations(Eigen::MatrixXd& quats_wxyz, const FingerTriples& rot_rpy_deg)
{
    Eigen::Matrix3d offsetT[kFingerCount];
    for (int k = 0; k < kFingerCount; ++k) {
        // The transpose of a rotation is its inverse, which takes the mounting angles out.
        offsetT[k] = rpy_deg_to_R(rot_rpy_deg(k, 0), rot_rpy_deg(k, 1), rot_rpy_deg(k, 2)).transpose();
    }
    // Row 0 is the thumb. Its quarter turn stands to the right of the inverse offset, so it acts
    // in the frame left after the mounting is removed.
    offsetT[0] = offsetT[0] * thumb_ik_rz_p90();
    for (Eigen::Index r = 0; r < quats_wxyz.rows(); ++r) {
        for (int k = 0; k < kFingerCount; ++k) {
            setQuat(quats_wxyz, r, k, quat_wxyz_to_R(quatAt(quats_wxyz, r, k)) * offsetT[k]);
        }
    }
}

void tx_to_ik_observations(Eigen::MatrixXd& positions, Eigen::MatrixXd& quats_wxyz, const Eigen::Matrix3d& R,
                           const Eigen::Vector3d& t, const FingerTriples& rot_rpy_deg, const std::string& hand,
                           const FingerTriples* bias_m)
{
    // The bias is in transmitter axes, so it must be added before the base rotation turns them.
    if (bias_m != nullptr) {
        apply_coil_tx_bias(positions, *bias_m);
    }
    apply_base_to_observations(positions, quats_wxyz, R, t);
    if (hand == "left") {
        apply_chirality_left(positions, quats_wxyz);
    }
    apply_coil_rot_to_observations(quats_wxyz, rot_rpy_deg);
}

} // namespace tv_calib
