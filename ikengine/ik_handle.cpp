/*
 * Runs the per-frame solve for one hand: feed takes coil poses and updates the joint vector q and
 * the result record, and the other methods read poses and errors from the same state. feed filters
 * out bad or repeated input, then solve_sample advances the disturb state, prepares the pinch
 * input, solves, and adds the orientation pinch correction on top. unattracted_q holds the
 * solver's own output without that correction, so the next solve can start from it.
 * kinematics_current tells whether the model's frames match q; code that replaces q outside the
 * solve must clear it, so that ensure_kinematics refreshes the frames before they are read.
 */
#include "ik_handle.h"

#include "embedded_documents.h"
#include "rotation_conversions.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace tv_ik {
namespace {

constexpr double kNsToS = 1e-9;
constexpr double kMmPerM = 1000.0;
constexpr double kDegPerRad = 57.29577951308232;
constexpr double kPinchDiagToleranceM = 0.0005;
constexpr std::int32_t kPinchDiagEveryFrames = 24;
// The order fixes the four slots of each finger in SkeletonFrames; diag_fk relies on the tip being
// last.
constexpr std::array<const char*, 4> kSkeletonSuffixes{"_proximal_joint", "_middle_joint", "_distal_joint", "_tip_link"};

// A steady clock never runs backwards, so time steps stay non-negative when the system time is
// changed.
std::int64_t monotonic_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The low 32 bits, as the result record carries them.
std::int32_t low32(std::int64_t ns) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(ns)); }

void write_pose(const kin::Transform& pose, double* pos, double* quat)
{
    const Eigen::Vector4d q = R_to_quat_wxyz(pose.rotation);
    std::copy(pose.translation.data(), pose.translation.data() + 3, pos);
    std::copy(q.data(), q.data() + 4, quat);
}

// Takes rotation and position separately so that callers can pass poses already re-expressed in
// the palm frame, and narrows to float only at the end.
void write_pose(const Eigen::Matrix3d& R, const Eigen::Vector3d& p, float* pos, float* quat)
{
    const Eigen::Vector4d q = R_to_quat_wxyz(R);
    for (int i = 0; i < 3; ++i) {
        pos[i] = static_cast<float>(p[i]);
    }
    for (int i = 0; i < 4; ++i) {
        quat[i] = static_cast<float>(q[i]);
    }
}

// A coil marked valid whose numbers are not all finite cannot be fitted: it would fail the
// whole solve, so it is left out like an invalid one.
bool usable_coil(const TvIkPose& pose)
{
    const auto finite = [](float v) { return std::isfinite(v); };
    return pose.valid != 0 && std::all_of(std::begin(pose.pos_m), std::end(pose.pos_m), finite) &&
           std::all_of(std::begin(pose.quat_wxyz), std::end(pose.quat_wxyz), finite);
}

} // namespace

// Slot 0 is the palm and finger f, part s sits at 1 + 4 * f + s, so the tip of finger 1 is slot 8.
// The first name that cannot be resolved gives nullopt, never a partly filled table.
std::optional<SkeletonFrames> resolve_skeleton_frames(const kin::Model& model)
{
    SkeletonFrames frames{};
    const auto palm = model.findUniqueFrame("palm_link");
    if (!palm) {
        return std::nullopt;
    }
    frames[0] = *palm;
    for (int f = 0; f < kFingerCount; ++f) {
        for (int s = 0; s < 4; ++s) {
            const auto frame = model.findUniqueFrame(std::string(kFingerNames[f]) + kSkeletonSuffixes[s]);
            if (!frame) {
                return std::nullopt;
            }
            frames[1 + 4 * f + s] = *frame;
        }
    }
    return frames;
}

} // namespace tv_ik

using namespace tv_ik;

// The configuration is loaded first because the solver and the pinch parts are built from it, and
// the model comes before the parts that take a reference to it. Any mismatch throws, so a
// constructed handle has its model, solver and skeleton.
TvIkHandle::TvIkHandle(std::uint8_t handSide, Calibengine calib) : hand(handSide), calibration(std::move(calib))
{
    if (hand > kRightHand) {
        throw std::runtime_error("tv_ik: hand must be 0 or 1");
    }
    // A calibration that names no hand is accepted for either side.
    if (calibration.hand && *calibration.hand != (hand == kLeftHand ? "left" : "right")) {
        throw std::runtime_error("tv_ik: calibration is for the other hand");
    }
    configuration = load_ik_config_string(std::string(embedded::ik_config_toml()));
    model = std::make_unique<HandModel>(FromUrdfXml{}, std::string(embedded::urdf_xml()), calibration);
    solver = std::make_unique<IkengineSolver>(*model, configuration);
    // Built even while pinch is off; pinch_runtime_config then supplies the fixed values.
    if (!configuration.pinch.fingers.empty()) {
        pinch_controller = std::make_unique<PinchController>(pinch_runtime_config(configuration.pinch));
    }
    // Both parts are created together or not at all, which is why solve_sample tests only the
    // gate.
    if (calibration.orientation_pinch.ready) {
        gate = std::make_unique<OrientationPinchGate>(calibration.orientation_pinch, configuration.orientation_pinch);
        attraction = std::make_unique<OrientationPinchAttraction>(*model, configuration);
    }
    q = Eigen::VectorXd::Zero(model->nq());
    unattracted_q = q;
    const auto frames = resolve_skeleton_frames(model->model());
    // The result record is filled by loops over TV_IK_NQ, so a model with another joint count
    // would be read out of bounds.
    if (q.size() != TV_IK_NQ || !frames) {
        throw std::runtime_error("tv_ik: hand model lacks skeleton frames");
    }
    skeleton = *frames;
    // Computes the frames for the zero pose so that skeletons can be read before the first sample
    // arrives.
    model->update(q);
    kinematics_current = true;
    const char* diag = std::getenv("TV_IK_PINCH_DIAG");
    // Only the first character counts, and it is read once, so changing the variable later has no
    // effect on this handle.
    pinch_diagnostics = diag != nullptr && diag[0] == '1';
    result.version = 2;
    result.status = TV_IK_NO_SAMPLE;
    for (int i = 0; i < TV_IK_NQ; ++i) {
        result.q[i] = static_cast<float>(q[i]);
    }
}

TvIkResult TvIkHandle::result_copy() const
{
    TvIkResult copy = result;
    copy.version = 2;
    return copy;
}

// A wrong version or hand returns without touching the result record. A repeated frame id changes
// only status and solve_ns, so the joints of the earlier solve stay available.
std::int32_t TvIkHandle::feed(const TvIkInput& input)
{
    if (input.version != 1) {
        return TV_IK_ERR_ARGUMENT;
    }
    if (input.hand != hand) {
        return TV_IK_ERR_HAND;
    }
    // have_last_frame is needed because the very first id could happen to equal the initial
    // last_frame_id.
    if (have_last_frame && input.frame_id == last_frame_id) {
        result.status = TV_IK_REPEATED;
        result.solve_ns = 0;
        return TV_IK_REPEATED;
    }
    // Comes before the coil test so that a frame without usable coils still updates the forearm.
    record_forearm(input);
    const bool anyValid = std::any_of(std::begin(input.coils), std::end(input.coils), usable_coil);
    if (!anyValid) {
        // The joints stay as they were and the clock is not advanced, so the time step of the next
        // solved sample covers this gap too.
        result.status = TV_IK_NO_VALID_COIL;
        result.solve_ns = 0;
        result.frame_id = input.frame_id;
        last_frame_id = input.frame_id;
        have_last_frame = true;
        return TV_IK_NO_VALID_COIL;
    }
    return solve_sample(input);
}

// Copies every coil, usable or not; validity travels separately. Writing to the arguments instead
// of the members lets viz_targets prepare another frame without disturbing the stored one.
void TvIkHandle::prepare_targets(const TvIkInput& input, CoilPositions& pos, CoilQuats& quat) const
{
    for (int c = 0; c < kFingerCount; ++c) {
        for (int i = 0; i < 3; ++i) {
            pos(c, i) = input.coils[c].pos_m[i];
        }
        for (int i = 0; i < 4; ++i) {
            quat(c, i) = input.coils[c].quat_wxyz[i];
        }
    }
    prepare_target_poses(calibration, hand, pos, quat);
}

std::int32_t TvIkHandle::solve_sample(const TvIkInput& input)
{
    CoilValid valid{};
    // The gate works on the quaternions as fed, while the solver gets the ones changed by
    // prepare_target_poses.
    CoilQuats rawQuats;
    for (int c = 0; c < kFingerCount; ++c) {
        valid[c] = usable_coil(input.coils[c]) ? 1 : 0;
        for (int i = 0; i < 4; ++i) {
            rawQuats(c, i) = input.coils[c].quat_wxyz[i];
        }
    }
    const bool active = configuration.pinch.enabled && gate != nullptr;
    prepare_targets(input, target_pos, target_quat);
    // Recorded before the solve, so viz_targets can still return this frame's targets if the solve
    // throws.
    targets_stored = true;
    targets_frame_id = input.frame_id;

    try {
        const std::int64_t now = monotonic_ns();
        // The first sample after construction or reset_continuous_state gets a step of 0; later
        // ones get the elapsed time, for example 16000000 ns as 0.016 s.
        double dt = clock_started ? static_cast<double>(now - last_clock_ns) * kNsToS : 0.0;
        last_clock_ns = now;
        clock_started = true;

        solver->advance_disturb(dt, q);
        const std::array<double, kFingerCount>& blend = solver->disturb_blend();
        OrientationPinchDecision decision;
        if (active) {
            // With every finger's blend at 0 the gate is reset, and decision keeps its default
            // value.
            if (std::any_of(blend.begin(), blend.end(), [](double b) { return b > 0.0; })) {
                // Prefers the sample's own timestamps over arrival time when both are set; 0 marks
                // a missing one. The disturb step above has already used the clock value, while
                // the attraction step below uses this one.
                if (input.timestamp_ns > 0 && last_sample_timestamp_ns > 0) {
                    dt = static_cast<double>(input.timestamp_ns - last_sample_timestamp_ns) * kNsToS;
                }
                decision = gate->update(rawQuats, valid, blend, dt);
            } else {
                gate->reset();
            }
            last_sample_timestamp_ns = input.timestamp_ns;
            // Without this, the previous correction would become part of the solver's starting
            // pose and feed into the next solution.
            if (attraction->has_correction()) {
                q = unattracted_q; // the solve starts from its own last output
                kinematics_current = false;
            }
        }
        const PinchSolveInput* pinch = nullptr;
        if (pinch_controller) {
            pinch = &pinch_controller->update(*model, q, kinematics_current, active ? blend.data() : nullptr);
        }
        std::optional<Eigen::VectorXd> qBefore;
        // The copy is made only when a diagnostic line may follow, as it is needed solely for the
        // joint change dq.
        if (pinch_diagnostics && pinch != nullptr && pinch->winner >= 0) {
            qBefore = q;
        }

        const std::int64_t t0 = monotonic_ns();
        const SolveResult solved = solver->solve(target_pos, target_quat, valid, q, pinch);
        std::int64_t solveNs = solved.solve_ns;
        if (active) {
            // Must be saved before apply adds the correction to q.
            unattracted_q = q;
            // Index 0 is the thumb, so a positive partner is another finger. The larger of the two
            // blends scales the weight: 0.8 with blends 0.25 and 0.5 becomes 0.4.
            if (decision.partner > 0) {
                decision.weight *= std::max(blend[decision.partner], blend[0]);
            }
            attraction->apply(decision, dt, *model, unattracted_q, q);
            // Measured again so that the reported time includes the attraction step.
            solveNs = monotonic_ns() - t0;
        }

        last_frame_id = input.frame_id;
        have_last_frame = true;
        result.frame_id = input.frame_id;
        // Only 32 bits are reported, so a time above about 2.147 s would show as negative.
        result.solve_ns = low32(solveNs);
        for (int i = 0; i < TV_IK_NQ; ++i) {
            result.q[i] = static_cast<float>(q[i]);
        }
        kinematics_current = true;
        if (qBefore) {
            write_pinch_diagnostic(*pinch, input.frame_id, *qBefore);
        }
        // A solve that reports failure still publishes its joints and counts the frame as seen;
        // only the status differs.
        result.status = solved.ok ? TV_IK_OK : TV_IK_SOLVE_FAILED;
        return result.status;
    } catch (...) {
        // If the solve threw, last_frame_id was not advanced, so feeding the same frame again is
        // not treated as a repeat.
        result.status = TV_IK_ERR_INTERNAL;
        result.solve_ns = 0;
        return TV_IK_ERR_INTERNAL;
    }
}

void TvIkHandle::write_pinch_diagnostic(const PinchSolveInput& pinch, std::int32_t frameId,
                                        const Eigen::VectorXd& qBefore)
{
    const std::vector<std::string>& partners = pinch_controller->fingers;
    if (pinch.winner < 0 || pinch.winner >= static_cast<std::int32_t>(partners.size())) {
        return;
    }
    const std::string& name = partners[pinch.winner];
    const int finger = finger_index(name);
    const kin::Data& data = model->data();
    const double dFinal = (data.oMf[model->tip_fid(0)].translation - data.oMf[model->tip_fid(finger)].translation).norm();
    const double dc = configuration.pinch.d_contact_m;
    const PinchStop stop = pinch_stop_reason(pinch.winner_d0, pinch.winner_d_cmd, dFinal, dc, kPinchDiagToleranceM);
    const std::int32_t reason = static_cast<std::int32_t>(stop);
    // A new stop reason is printed at once, but the same one only after 24 frames: printed at
    // frame 100, it appears again from 124.
    if (reason == diag_reason && frameId - diag_frame_id < kPinchDiagEveryFrames) {
        return;
    }
    diag_reason = reason;
    diag_frame_id = frameId;
    double coilMm = 0.0;
    // Averages over all coils, including those left out of the solve, so an unusable coil affects
    // this figure.
    for (int c = 0; c < kFingerCount; ++c) {
        coilMm += (data.oMf[model->coil_fid(c)].translation - target_pos.row(c).transpose()).norm() * kMmPerM;
    }
    coilMm /= kFingerCount;
    const double dq = (q - qBefore).norm();
    // Rebuilds the pinch residual for the log. With w_eff 100, weight 0.5 and 2 mm beyond the
    // commanded distance it is 10 * 0.5 * 0.002 = 0.01. The clamps keep the root real and count a
    // closer tip as 0.
    const double rPinch = std::sqrt(std::max(pinch.w_eff, 0.0)) * pinch.winner_w * std::max(dFinal - pinch.winner_d_cmd, 0.0);
    std::fprintf(stderr,
                 "[PinchStop] thumb-%s d0=%.1f d_cmd=%.1f d_final=%.1f dc=%.1f W=%.2f a=%.2f w_eff=%.0f r_pinch=%.3f "
                 "coil_mm=%.1f dq=%.3f stop=%s\n",
                 name.c_str(), pinch.winner_d0 * kMmPerM, pinch.winner_d_cmd * kMmPerM, dFinal * kMmPerM, dc * kMmPerM,
                 pinch.winner_w, pinch.winner_a, pinch.w_eff, rPinch, coilMm, dq, pinch_stop_name(stop));
}

std::int32_t TvIkHandle::set_pinch_enabled(bool enabled)
{
    if (enabled == configuration.pinch.enabled) {
        return TV_IK_OK;
    }
    solver->set_pinch_enabled(enabled); // refuses an empty partner list before anything changes
    if (attraction) {
        // Switching off takes the correction out of the pose right away, and the stale frames are
        // flagged.
        if (!enabled && attraction->has_correction()) {
            q = unattracted_q;
            kinematics_current = false;
        }
        attraction->reset();
        unattracted_q = q;
    }
    configuration.pinch.enabled = enabled;
    if (gate) {
        gate->reset();
    }
    // 0 means no earlier timestamp, so the next step falls back to the monotonic clock.
    last_sample_timestamp_ns = 0;
    if (!configuration.pinch.fingers.empty()) {
        // Rebuilt because the flag decides between configured and fixed values, and the controller
        // receives them at construction.
        pinch_controller = std::make_unique<PinchController>(pinch_runtime_config(configuration.pinch));
    }
    return TV_IK_OK;
}

// Forgets history but keeps the joints and the last frame id, so the same id still counts as a
// repeat. The next solved sample starts with a time step of 0.
void TvIkHandle::reset_continuous_state()
{
    solver->reset_continuous_state();
    if (attraction) {
        attraction->reset();
    }
    if (gate) {
        gate->reset();
    }
    last_sample_timestamp_ns = 0;
    clock_started = false;
}

void TvIkHandle::ensure_kinematics()
{
    if (!kinematics_current) {
        model->update(q);
        kinematics_current = true;
    }
}

// Each pose is expressed in the palm frame by applying the transposed palm rotation, so entry 0 is
// the origin with no rotation. The buffers need 3 and 4 floats per skeleton frame.
void TvIkHandle::skeleton_poses(float* pos, float* quat)
{
    ensure_kinematics();
    const kin::Transform& palm = model->data().oMf[skeleton[0]];
    const Eigen::Matrix3d Rt = palm.rotation.transpose();
    for (int i = 0; i < TV_IK_SKELETON_FRAMES; ++i) {
        const kin::Transform& frame = model->data().oMf[skeleton[i]];
        write_pose(Rt * frame.rotation, Rt * (frame.translation - palm.translation), pos + 3 * i, quat + 4 * i);
    }
}

// Applies the same palm transform to poses supplied by the caller: a point at the palm's position
// maps to 0, 0, 0.
void TvIkHandle::world_poses_to_root(int n, const double* pos, const double* quat, float* posOut, float* quatOut)
{
    ensure_kinematics();
    const kin::Transform& palm = model->data().oMf[skeleton[0]];
    const Eigen::Matrix3d Rt = palm.rotation.transpose();
    for (int i = 0; i < n; ++i) {
        const Eigen::Matrix3d Rw = quat_wxyz_to_R(Eigen::Map<const Eigen::Vector4d>(quat + 4 * i));
        const Eigen::Vector3d pw = Eigen::Map<const Eigen::Vector3d>(pos + 3 * i);
        write_pose(Rt * Rw, Rt * (pw - palm.translation), posOut + 3 * i, quatOut + 4 * i);
    }
}

void TvIkHandle::viz_targets(const TvIkInput& input, double* pos, double* quat) const
{
    CoilPositions p = target_pos;
    CoilQuats qt = target_quat;
    // Stored targets are reused only for the same frame id; otherwise they are computed into the
    // local copies and the members stay untouched.
    if (!targets_stored || targets_frame_id != input.frame_id) {
        prepare_targets(input, p, qt);
    }
    for (int c = 0; c < kFingerCount; ++c) {
        for (int i = 0; i < 3; ++i) {
            pos[3 * c + i] = p(c, i);
        }
        for (int i = 0; i < 4; ++i) {
            quat[4 * c + i] = qt(c, i);
        }
    }
}

void TvIkHandle::record_forearm(const TvIkInput& input)
{
    forearm_stored = true;
    forearm_frame_id = input.frame_id;
    forearm_valid = input.forearm.valid != 0;
    // An invalid forearm reads as zero position and identity rotation, not as the previous frame's
    // pose.
    forearm_pos.setZero();
    forearm_quat = Eigen::Vector4d(1, 0, 0, 0);
    if (!forearm_valid) {
        return;
    }
    const TvIkPose& f = input.forearm;
    forearm_pos = Eigen::Vector3d(f.pos_m[0], f.pos_m[1], f.pos_m[2]);
    forearm_quat = Eigen::Vector4d(f.quat_wxyz[0], f.quat_wxyz[1], f.quat_wxyz[2], f.quat_wxyz[3]);
    // Mirrors the left forearm across the plane x = 0: position (0.1, 0.2, 0.3) becomes (-0.1,
    // 0.2, 0.3), and quaternion (w, x, y, z) becomes (w, x, -y, -z).
    if (hand == kLeftHand) {
        forearm_pos.x() = -forearm_pos.x();
        forearm_quat[2] = -forearm_quat[2];
        forearm_quat[3] = -forearm_quat[3];
    }
}

// Unlike viz_targets, this stores the pose of the frame it is given, which is why it is not const.
void TvIkHandle::viz_forearm(const TvIkInput& input, double* pos, double* quat, std::uint8_t* valid)
{
    if (!forearm_stored || forearm_frame_id != input.frame_id) {
        record_forearm(input);
    }
    std::copy(forearm_pos.data(), forearm_pos.data() + 3, pos);
    std::copy(forearm_quat.data(), forearm_quat.data() + 4, quat);
    *valid = forearm_valid ? 1 : 0;
}

void TvIkHandle::diag_fk(const double* targetPos, const double* targetQuat, double* tipPos, double* tipQuat,
                         double* coilPos, double* coilQuat, double* posErrMm, double* angErrDeg)
{
    ensure_kinematics();
    const kin::Data& data = model->data();
    for (int i = 0; i < kFingerCount; ++i) {
        // 4 + 4 * i is the tip slot of finger i in the layout made by resolve_skeleton_frames.
        write_pose(data.oMf[skeleton[4 + 4 * i]], tipPos + 3 * i, tipQuat + 4 * i);
        const kin::Transform& coil = data.oMf[model->coil_fid(i)];
        write_pose(coil, coilPos + 3 * i, coilQuat + 4 * i);
        posErrMm[i] = (coil.translation - Eigen::Map<const Eigen::Vector3d>(targetPos + 3 * i)).norm() * kMmPerM;
        const Eigen::Vector4d a = Eigen::Map<const Eigen::Vector4d>(coilQuat + 4 * i);
        const Eigen::Vector4d b = Eigen::Map<const Eigen::Vector4d>(targetQuat + 4 * i);
        // A near-zero quaternion has no direction to compare, so 0 here can mean "not measurable"
        // as well as "no error".
        if (a.norm() < kMinQuatNorm || b.norm() < kMinQuatNorm) {
            angErrDeg[i] = 0.0;
            continue;
        }
        // abs treats q and -q as the same rotation, and min stops rounding above 1 from turning
        // acos into NaN. A dot product of 0.7071 gives 2 * 45 = 90 degrees.
        const double d = std::min(std::abs(a.normalized().dot(b.normalized())), 1.0);
        angErrDeg[i] = 2.0 * std::acos(d) * kDegPerRad;
    }
}
