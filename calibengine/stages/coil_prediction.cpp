/*
 * Runs forward kinematics on the calibration hand and turns the resulting frames into coil poses,
 * knuckle-to-tip directions and fit errors against observed coils. Apart from
 * predict_coil_model_world, which works on link placements handed to it, these functions pose the
 * model themselves and leave the caller's Data holding the last pose they computed. The coil
 * predictors read placements through the layout's frame indices, while the geometric probes look
 * frames up by name. Both scoring functions predict with an identity base transform, so
 * observations must already be in the model's base frame.
 */
#include "stages/coil_prediction.h"

#include "frontend/coil_rot.h"
#include "kinematics/algorithms.h"
#include "stages/calib_costs.h"
#include "stages/calib_cpu_budget.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace tv_calib {
namespace {

constexpr double kMinDirectionM = 1e-9;

// Reads whatever pose is in data, so framesForwardKinematics must have run for the wanted q first.
// A missing frame throws with its name instead of yielding a default position.
Eigen::Vector3d framePosition(const Model& model, const Data& data, const std::string& name)
{
    const auto frame = model.findFrame(name);
    if (!frame) {
        throw std::runtime_error("hand model has no frame " + name);
    }
    return data.oMf[*frame].translation;
}

// A null q means the neutral pose. The y component is dropped before normalising, so sideways
// spread does not affect the result: a difference of (0.03, 0.02, 0.04) m has an x-z length of
// 0.05 and gives (0.6, 0, 0.8). Below kMinDirectionM the division would be meaningless, hence the
// fixed +x answer.
Eigen::Vector3d mcpToTipXz(const Model& model, Data& data, const std::string& mcpFrame, const std::string& tipFrame,
                           const Eigen::VectorXd* q)
{
    kin::framesForwardKinematics(model, data, q != nullptr ? *q : neutral_q(model));
    const Eigen::Vector3d d = framePosition(model, data, tipFrame) - framePosition(model, data, mcpFrame);
    const double n = std::hypot(d.x(), d.z());
    if (n < kMinDirectionM) {
        return Eigen::Vector3d::UnitX();
    }
    return Eigen::Vector3d(d.x() / n, 0.0, d.z() / n);
}

// Returns a reference into data, so the placement changes with the next forward kinematics run on
// the same Data.
const kin::Transform& coilPlacement(const Data& data, const CalibIkLayout& layout, int coil)
{
    return data.oMf[static_cast<std::size_t>(layout.coil_frame[static_cast<std::size_t>(coil)])];
}

} // namespace

CoilPositions predict_coil_model_world(const std::array<Eigen::Matrix3d, kFingerCount>& R,
                                       const std::array<Eigen::Vector3d, kFingerCount>& t, const double along[5],
                                       const double dorsal[5], const double dip_to_tip[5],
                                       const FingerTriples* offset)
{
    CoilPositions out = CoilPositions::Zero();
    for (int i = 0; i < kFingerCount; ++i) {
        const Eigen::Vector3d o = offset != nullptr ? Eigen::Vector3d(offset->row(i).transpose()) : Eigen::Vector3d::Zero();
        // Row 0, the thumb, takes the sideways coil position and the other four the dorsal one.
        // The optional offset is added before the rotation, so it is expressed in the distal
        // link's own axes and turns with the finger.
        const Eigen::Vector3d local = coil_local(i != 0 ? 1 : 0, along[i], dorsal[i], dip_to_tip[i]) + o;
        out.row(i) = (R[static_cast<std::size_t>(i)] * local + t[static_cast<std::size_t>(i)]).transpose();
    }
    return out;
}

// One forward kinematics run serves all five coils. Either output may be null when only positions
// or only orientations are wanted. The base rotation is applied on the left of both the position
// and the orientation, which keeps the two in the same target frame.
void predict_coil_poses_world(const Model& model, Data& data, const CalibIkLayout& layout, const Eigen::VectorXd& q,
                              const Eigen::Matrix3d& R_base, const Eigen::Vector3d& t_base, CoilPositions* positions,
                              CoilQuats* quats_wxyz)
{
    kin::framesForwardKinematics(model, data, q);
    for (int k = 0; k < kFingerCount; ++k) {
        const kin::Transform& placement = coilPlacement(data, layout, k);
        if (positions != nullptr) {
            positions->row(k) = (R_base * placement.translation + t_base).transpose();
        }
        if (quats_wxyz != nullptr) {
            quats_wxyz->row(k) = R_to_quat_wxyz(R_base * placement.rotation).transpose();
        }
    }
}

// Runs the kinematics of the whole hand for a single coil, so calling it once per coil on the same
// q repeats that work; predict_coil_poses_world shares one run.
Eigen::Vector3d predict_one_coil_world(const Model& model, Data& data, const CalibIkLayout& layout,
                                       const Eigen::VectorXd& q, const Eigen::Matrix3d& R_base,
                                       const Eigen::Vector3d& t_base, int coil, Eigen::Matrix3d* rotation)
{
    kin::framesForwardKinematics(model, data, q);
    const kin::Transform& placement = coilPlacement(data, layout, coil);
    if (rotation != nullptr) {
        *rotation = R_base * placement.rotation;
    }
    return R_base * placement.translation + t_base;
}

// The finger names become frame names as they stand, without passing through finger_index, so its
// "pinky" alias is not applied here.
double tip_gap_m(const Model& model, Data& data, const Eigen::VectorXd& q, const std::string& finger_a,
                 const std::string& finger_b)
{
    kin::framesForwardKinematics(model, data, q);
    return (framePosition(model, data, finger_a + "_tip_link") - framePosition(model, data, finger_b + "_tip_link"))
        .norm();
}

Eigen::Vector3d finger_mcp_to_tip_xz(const Model& model, Data& data, const std::string& finger,
                                     const Eigen::VectorXd* q)
{
    // A model without a separate knuckle frame falls back to the proximal link as the start of the
    // direction.
    const std::string knuckle = finger + "_knuckle_link";
    return mcpToTipXz(model, data, model.existFrame(knuckle) ? knuckle : finger + "_proximal_link",
                      finger + "_tip_link", q);
}

// Measures from the proximal link even if the model has a middle knuckle frame, so it can differ
// from finger_mcp_to_tip_xz called with "middle".
Eigen::Vector3d middle_mcp_to_tip_xz(const Model& model, Data& data, const Eigen::VectorXd* q)
{
    return mcpToTipXz(model, data, "middle_proximal_link", "middle_tip_link", q);
}

double weighted_finger_pos_rmse(const Model& model, Data& data, const CalibIkLayout& layout, const Eigen::MatrixXd& Q,
                                const std::vector<std::int64_t>& frames, const Eigen::MatrixXd& positions, int finger,
                                const Eigen::VectorXd& weights)
{
    if (frames.empty()) {
        return std::numeric_limits<double>::infinity();
    }
    double sum = 0.0;
    double totalW = 0.0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        CalibCpuBudget::checkpoint(false);
        // Negative weights become 0, and so does NaN, because std::max keeps its first argument
        // when the comparison is false. Such frames are skipped before the costly kinematics run.
        // Weights and Q are indexed by the position in frames, the observations by the row number
        // stored there.
        const double w = std::max(0.0, weights[static_cast<Eigen::Index>(i)]);
        if (!(w > 0.0)) {
            continue;
        }
        const Eigen::Vector3d p = predict_one_coil_world(model, data, layout, Q.row(static_cast<Eigen::Index>(i)).transpose(),
                                                         Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), finger,
                                                         nullptr);
        const Eigen::Vector3d o = positions.block<1, 3>(frames[i], 3 * finger).transpose();
        sum += w * (p - o).squaredNorm();
        totalW += w;
    }
    if (!(totalW > 0.0)) {
        return std::numeric_limits<double>::infinity();
    }
    // The 3 makes this a per-axis figure: one frame that is off by 3 mm on each axis has a squared
    // error of 27 and scores sqrt(27 / 3) = 3 mm, not the 5.2 mm distance.
    return std::sqrt(sum / (3.0 * totalW));
}

void coil_rmse_report(const Model& model, Data& data, const CalibIkLayout& layout, const Eigen::MatrixXd& Q,
                      const std::vector<std::int64_t>& frames, const Eigen::MatrixXd& positions,
                      const Eigen::MatrixXd& quats_wxyz, const std::vector<std::string>& fingers,
                      double* pos_rmse_m, double* ori_mean_rad,
                      std::unordered_map<std::string, double>* finger_rmse_m)
{
    std::vector<int> rows;
    std::vector<std::size_t> slot; // a name listed twice keeps one list
    rows.reserve(fingers.size());
    slot.reserve(fingers.size());
    for (std::size_t n = 0; n < fingers.size(); ++n) {
        rows.push_back(finger_index(fingers[n]));
        slot.push_back(static_cast<std::size_t>(std::find(fingers.begin(), fingers.end(), fingers[n]) - fingers.begin()));
    }
    double posSum = 0.0;
    double oriSum = 0.0;
    std::size_t posCount = 0;
    std::size_t oriCount = 0;
    std::vector<double> fingerSum(fingers.size(), 0.0);
    std::vector<std::size_t> fingerCount(fingers.size(), 0);
    CoilPositions predicted;
    CoilQuats predictedQ;
    for (std::size_t r = 0; r < frames.size(); ++r) {
        const Eigen::Index o = frames[r];
        predict_coil_poses_world(model, data, layout, Q.row(static_cast<Eigen::Index>(r)).transpose(),
                                 Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), &predicted, &predictedQ);
        for (std::size_t n = 0; n < rows.size(); ++n) {
            const int k = rows[n];
            const Eigen::Vector3d e = predicted.row(k).transpose() - positions.block<1, 3>(o, 3 * k).transpose();
            posSum += e.squaredNorm();
            // The overall figure counts three axes per sample, while the per-finger figure counts
            // one sample. A single error of (3, 0, 4) mm therefore reports sqrt(25 / 3) = 2.89 mm
            // overall but 5 mm for its finger, and the two must not be compared directly.
            posCount += 3;
            fingerSum[slot[n]] += e.squaredNorm();
            ++fingerCount[slot[n]];
            const Eigen::Matrix3d Robs = quat_wxyz_to_R(quats_wxyz.block<1, 4>(o, 4 * k).transpose());
            const Eigen::Matrix3d Rpred = quat_wxyz_to_R(predictedQ.row(k).transpose());
            // The transpose undoes the observed rotation, leaving the relative one; the length of
            // its logarithm is the angle between the two orientations.
            oriSum += so3_log(Robs.transpose() * Rpred).norm();
            ++oriCount;
        }
    }
    // Without samples the report gives 0, whereas weighted_finger_pos_rmse gives +inf for an empty
    // frame list.
    if (pos_rmse_m != nullptr) {
        *pos_rmse_m = posCount > 0 ? std::sqrt(posSum / static_cast<double>(posCount)) : 0.0;
    }
    if (ori_mean_rad != nullptr) {
        *ori_mean_rad = oriCount > 0 ? oriSum / static_cast<double>(oriCount) : 0.0;
    }
    if (finger_rmse_m != nullptr) {
        finger_rmse_m->clear();
        for (std::size_t n = 0; n < fingers.size(); ++n) {
            (*finger_rmse_m)[fingers[n]] =
                fingerCount[n] > 0 ? std::sqrt(fingerSum[n] / static_cast<double>(fingerCount[n])) : 0.0;
        }
    }
}

} // namespace tv_calib
