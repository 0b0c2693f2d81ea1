#pragma once

// A synthetic moving hand shared by the solver tests and benchmarks: smooth joint trajectories
// inside the model's bounds, their coil poses by forward kinematics, and the measured coil
// poses that target preparation turns back into exactly those poses.

#include "embedded_documents.h"
#include "hand_model.h"
#include "ik_config.h"
#include "rotation_conversions.h"
#include "target_preparation.h"

#include <Eigen/Core>

#include <cmath>
#include <cstdint>
#include <string>

namespace tv_ik_test {

inline tv_ik::Calibengine seed_calibration(std::uint8_t hand)
{
    return tv_ik::load_calibengine_from_string(std::string(tv_ik::embedded::seed_toml(hand)));
}

inline tv_ik::HandModel seed_hand(std::uint8_t hand)
{
    return tv_ik::HandModel(tv_ik::FromUrdfXml{}, std::string(tv_ik::embedded::urdf_xml()), seed_calibration(hand));
}

inline tv_ik::IkConfig embedded_config()
{
    return tv_ik::load_ik_config_string(std::string(tv_ik::embedded::ik_config_toml()));
}

// A hand opening and closing: flexion joints swing through a natural range, abduction and
// roll joints stay near 0 as on a real hand. Each joint has its own rate (0.2 to 0.6 Hz) and
// phase, so consecutive samples at 120 Hz move little.
inline Eigen::VectorXd moving_q(const tv_ik::HandModel& hand, double tS)
{
    struct Swing {
        const char* suffix;
        double centerRad, amplitudeRad;
    };
    static constexpr Swing kSwings[] = {{"_roll_joint", 0.0, 0.05},  {"thumb_abduction_joint", 0.3, 0.2},
                                        {"_abduction_joint", 0.0, 0.1}, {"thumb_proximal_joint", 0.2, 0.15},
                                        {"_proximal_joint", 0.4, 0.35}, {"_middle_joint", 0.5, 0.4},
                                        {"_distal_joint", 0.3, 0.25}};
    const auto& names = hand.model().jointNames;
    Eigen::VectorXd q(hand.nq());
    for (int i = 0; i < hand.nq(); ++i) {
        const std::string& name = names[static_cast<std::size_t>(i) + 1];
        Swing swing{"", 0.0, 0.0};
        for (const Swing& s : kSwings) {
            const std::string suffix = s.suffix;
            if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
                swing = s;
                break;
            }
        }
        const double rateHz = 0.2 + 0.4 * std::fmod(0.37 * i, 1.0);
        q[i] = swing.centerRad + swing.amplitudeRad * std::sin(2.0 * tv_ik::kPi * rateHz * tS + 0.9 * i);
    }
    return q;
}

struct CoilPoses {
    tv_ik::CoilPositions positions;
    tv_ik::CoilQuats quats;
};

// Coil target poses of q in the model frame.
inline CoilPoses model_coil_poses(tv_ik::HandModel& hand, const Eigen::VectorXd& q)
{
    hand.update(q);
    return {hand.coil_positions(), hand.coil_quat_wxyz()};
}

// The measured poses (transmitter frame) that prepare_target_poses maps onto `target`.
inline CoilPoses measured_from_targets(const tv_ik::Calibengine& calib, std::uint8_t hand, const CoilPoses& target)
{
    CoilPoses m = target;
    Eigen::Matrix3d rz90;
    rz90 << 0, -1, 0, 1, 0, 0, 0, 0, 1;
    for (int k = 0; k < tv_ik::kFingerCount; ++k) {
        Eigen::Matrix3d R = tv_ik::quat_wxyz_to_R(m.quats.row(k).transpose());
        if (k == 0) {
            R = R * rz90.transpose();
        }
        const kin::Transform& offset = calib.coil_offsets[k];
        Eigen::Vector3d p = m.positions.row(k).transpose() + R * offset.translation;
        R = R * offset.rotation;
        if (hand == tv_ik::kLeftHand) {
            p.x() = -p.x();
            Eigen::Vector4d q = tv_ik::R_to_quat_wxyz(R);
            q[2] = -q[2];
            q[3] = -q[3];
            R = tv_ik::quat_wxyz_to_R(q);
        }
        const kin::Transform& base = calib.base_pose;
        p = base.rotation.transpose() * (p - base.translation) - calib.coil_tx_bias.row(k).transpose();
        R = base.rotation.transpose() * R;
        m.positions.row(k) = p.transpose();
        m.quats.row(k) = tv_ik::R_to_quat_wxyz(R).transpose();
    }
    return m;
}

} // namespace tv_ik_test
