// The attitude engine of a fused channel: first acquisition from a window of ten packets, one
// solver step per solved packet, the interference gate, the hemisphere check, the re-seed of a
// latched channel and the five output modes.

#include "api/attitude_engine.h"

#include "api/runtime_impl.h"
#include "attitude/attitude_blend.h"
#include "attitude/channel_output.h"
#include "attitude/output_pose.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavelin_magsensor {

namespace {

// The channel whose pose is taken from the magnetic solution in every branch, as happens for all
// channels when pureMagEnabled_ is set.
constexpr int kForearm = 5;
constexpr std::size_t kBootstrapWindow = 10;
// Calls that are turned away after a failed acquisition before the next attempt.
constexpr std::int32_t kBootstrapRetryFrames = 25;
// Counted in live outputs, not in packets: only limitPostResetJump takes from it, so a stationary
// hold does not use it up.
constexpr std::int32_t kJumpLimitFrames = 80;
constexpr double kJumpLimitMm = 4.0;
constexpr double kJumpLimitStepS = 0.01;
constexpr double kMirrorMarginMm = 3.0;
constexpr double kRhoScale = 0.1;

enum EngineMode : std::uint8_t { kLive = 0, kStationaryHold = 1, kDisturbedMoving = 3, kDisturbedStill = 4, kJumpLimit = 5 };

// Drops the oldest entry once ten are held, so the list is the latest window in order of arrival.
template <typename T>
void pushBounded(std::vector<T>& list, const T& value)
{
    if (list.size() >= kBootstrapWindow) {
        list.erase(list.begin());
    }
    list.push_back(value);
}

// Sample periods between two packets' counters (wrapping); a repeated counter counts as one.
// The engine bounds what it takes of a long gap.
std::int32_t samplesSince(std::uint32_t previousCounter, std::uint32_t counter)
{
    // Unsigned subtraction carries over the counter's wrap: from 4294967295 to 1 gives 2. A
    // counter that steps back, such as 5 to 4, gives a huge count, which the clamp cuts to the
    // largest int32 so that the cast cannot turn negative.
    const std::uint32_t elapsed = counter - previousCounter;
    return static_cast<std::int32_t>(std::clamp<std::uint32_t>(elapsed, 1u, std::numeric_limits<std::int32_t>::max()));
}

Eigen::Vector3d vec(const Vec3& v)
{
    return {v[0], v[1], v[2]};
}

Eigen::Vector3d blockPosition(const FrameChannel& block)
{
    return {block.position[0], block.position[1], block.position[2]};
}

// Marks the block valid but leaves its disturbed flag and confidence to the caller.
void writePose(FrameChannel& block, const OutputPose& pose, const Eigen::Vector3d& velocityMmS)
{
    for (int k = 0; k < 3; ++k) {
        block.position[k] = pose.positionMm[k];
        block.velocity[k] = velocityMmS[k];
        block.euler[k] = pose.eulerDeg[k];
    }
    std::copy(pose.quat.begin(), pose.quat.end(), block.quat);
    block.valid = 1;
}

// Lets the output approach the solver's position in steps of at most 4 mm after a re-seed. Each
// step is measured from the last remembered output, so the caller must remember the limited block
// and not the raw one.
void limitPostResetJump(FrameChannel& block, ChannelState& state)
{
    if (state.jumpLimitFrames <= 0) {
        return;
    }
    const ChannelPose& last = state.lastOutput;
    const Eigen::Vector3d lastMm(last.positionMm[0], last.positionMm[1], last.positionMm[2]);
    const Eigen::Vector3d now = blockPosition(block);
    if (block.valid && last.valid && lastMm.allFinite() && now.allFinite()) {
        const double d = (now - lastMm).norm();
        if (d > kJumpLimitMm) {
            // For a jump of 10 mm the factor is 4 / 10, so the output moves 4 mm along the same
            // line and the velocity becomes 4 / 0.01 = 400 mm/s.
            const Eigen::Vector3d limited = lastMm + (now - lastMm) * (kJumpLimitMm / d);
            const Eigen::Vector3d velocity = (limited - lastMm) / kJumpLimitStepS;
            for (int k = 0; k < 3; ++k) {
                block.position[k] = limited[k];
                block.velocity[k] = velocity[k];
            }
        }
    }
    // Counts down even when there was no valid pair to compare, so the limit cannot stay on for
    // want of a last output.
    --state.jumpLimitFrames;
}

// Gives 3 when the protection ends, the caller's code when it starts and 0 when nothing changed.
// The disturbed mode starts it with 1 and the live mode with 2.
std::uint8_t protectionTransition(bool before, bool after, std::uint8_t startedCode)
{
    if (before && !after) {
        return 3;
    }
    return !before && after ? startedCode : 0;
}

} // namespace

float confidenceFromRho(double rho, bool disturbed)
{
    // The negated comparison also catches NaN, which would fail a plain test for a negative rho.
    if (disturbed || !(rho >= 0.0) || !std::isfinite(rho)) {
        return 0.0f;
    }
    const double ratio = rho / kRhoScale;
    // Falls with the square of rho: 0 gives 1.0, 0.1 gives 0.5 and 0.2 gives 0.2.
    return static_cast<float>(std::min(1.0, 1.0 / (1.0 + ratio * ratio)));
}

// Negates the fused position in the solver's own frame, before the rigid transform, so the output
// position is in general not just the old one with its sign changed. The orientation is kept.
// Nothing is written until the new pose has proved finite, so on false the result and the reset
// position are as before.
bool flipFusedSolution(StepResult& r, const Eigen::Matrix4d& tPosRigid, const Eigen::Matrix3d& rAttRigid,
                       Eigen::Vector3d* resetPositionM)
{
    if (!fusedValid(r)) {
        return false;
    }
    const Eigen::Vector3d mirrored = -r.reported.positionM;
    const OutputPose pose = toOutputPose(mirrored, r.reported.orientation, tPosRigid, rAttRigid);
    if (!pose.positionMm.allFinite()) {
        return false;
    }
    r.reported.positionM = mirrored;
    r.reportedPose = pose;
    if (resetPositionM != nullptr) {
        *resetPositionM = mirrored;
    }
    return true;
}

// Decides which of the two mirrored positions to believe. With a usable reference the nearer one
// wins and the half-space test is not consulted; otherwise the half-space test for the channel
// decides. A flip changes the fused part of r only, so callers that use the magnetic position must
// mirror it themselves.
HemisphereCheck checkSolutionHemisphere(int channel, StepResult& r, const Eigen::Matrix4d& tPosRigid,
                                        const Eigen::Matrix3d& rAttRigid, bool useReference,
                                        const Eigen::Vector3d& referenceMm, bool referenceUsable, bool leftHand)
{
    HemisphereCheck check;
    if (!fusedValid(r) || !r.reportedPose.positionMm.allFinite()) {
        check.ok = 0;
        return check;
    }
    // Runs after a possible flip, so it judges the position that will really be used. Channels
    // other than 0 pass.
    const auto thumbCheck = [&] {
        if (channel == 0 && !thumbPositionPlausible(r.reportedPose.positionMm, leftHand)) {
            check.ok = 0;
        }
    };
    if (useReference && referenceUsable) {
        const Eigen::Vector3d mirroredMm = toOutputPosition(-r.reported.positionM, tPosRigid);
        if (mirroredMm.allFinite()) {
            const double current = (r.reportedPose.positionMm - referenceMm).norm();
            const double mirrored = (mirroredMm - referenceMm).norm();
            // The margin keeps near ties from flipping. With the mirror 16 mm away a current
            // distance of 20 mm flips, since 20 > 19; with the mirror at 18 mm it does not, since
            // 20 < 21.
            if (current > mirrored + kMirrorMarginMm && flipFusedSolution(r, tPosRigid, rAttRigid, &check.resetPositionM)) {
                check.flipped = 1;
            }
        }
        thumbCheck();
        return check;
    }
    if (!wrongHalfSpace(channel, r.reportedPose.positionMm, leftHand)) {
        return check;
    }
    if (!flipFusedSolution(r, tPosRigid, rAttRigid, &check.resetPositionM)) {
        return check;
    }
    check.flipped = 1;
    thumbCheck();
    return check;
}

// Wraps the step so that the heading state is reported once, whichever branch returned, and with r
// as the flip or re-seed left it. Packets still spent on the bootstrap report nothing.
bool RuntimeImpl::runAttitudeEngine(const DecodedPacket& packet, int slot, int channel, ChannelState& state,
                                    FrameChannel& block)
{
    StepResult r;
    bool gateRan = false;
    const bool produced = engineStep(packet, slot, channel, state, block, r, gateRan);
    if (gateRan) {
        reportHeadingState(channel, r);
    }
    return produced;
}

// Solves one packet and sends the result down one path. The gate comes first because the later
// branches read its disturbed flag; then follow the hemisphere check, the re-seed after a
// disturbance and finally the output mode. The order matters: a flip must reach the solver before
// the re-seed, and the re-seed replaces r before a pose is chosen from it.
bool RuntimeImpl::engineStep(const DecodedPacket& packet, int slot, int channel, ChannelState& state,
                             FrameChannel& block, StepResult& r, bool& gateRan)
{
    const std::uint32_t t = packet.timeMs;
    // The map is column-major, Eigen's default, so the first three numbers form the first column.
    const CouplingMatrix coupling = Eigen::Map<const Eigen::Matrix3d>(packet.coupling[slot].data());
    storeCouplingMatrix(channel, coupling);
    SolverEngine& engine = *state.solverEngine;
    ImuSample imu = currentImus_.channelSample(slot);

    if (!engine.initialised()) {
        if (!bootstrap(packet, imu, coupling, state)) {
            block.valid = 0;
            return false;
        }
        // Without this the first solver step would count its sample periods from a stale counter.
        state.engineSampleCounter = packet.sampleCounter;
        applyGyroBiasesToSolvers();
        r = engine.last();
        interferenceGate(channel, r);
        gateRan = true;
        if (magValid(r)) {
            storeMagneticAttitude(channel, r.magneticPose.quat);
        }
    } else {
        const FingerReference& reference = reference_[channel];
        // The reference has to be set before the solve, together with the flag that says whether
        // it may be used.
        engine.setReferencePosition(reference.positionMm, referenceUsable(channel));
        engine.solveImuSample(r, coupling, imu, static_cast<std::int32_t>(frameCounter_),
                              samplesSince(state.engineSampleCounter, packet.sampleCounter));
        state.engineSampleCounter = packet.sampleCounter;
        interferenceGate(channel, r);
        gateRan = true;
        if (magValid(r)) {
            // Leaves here only when neither solution exists. A magnetic solution without a fused
            // one goes on and is turned away by the hemisphere check.
            storeMagneticAttitude(channel, r.magneticPose.quat);
        } else if (!fusedValid(r)) {
            return noSolutionBranch(channel, state, r, t, block);
        }
    }

    // True on a clean packet while the latch from an earlier disturbance is still set. Only then
    // does the hemisphere check compare with the reference.
    const bool latchedClean = state.disturbanceLatch && !r.disturbed;
    const bool usable = referenceUsable(channel);
    const HemisphereCheck hemisphere =
        checkSolutionHemisphere(channel, r, state.params.T_pos_rigid, state.params.R_att_rigid, latchedClean,
                                reference_[channel].positionMm, usable, leftHand_);
    if (hemisphere.flipped) {
        // The solver's own state must follow the flip, or the next step would carry on from the
        // mirrored side.
        engine.resetToPose(hemisphere.resetPositionM);
    }
    if (!hemisphere.ok) {
        return hemisphereRejected(channel, state, r, t, block);
    }
    if (latchedClean && usable) {
        // Back from a disturbance: start the solver again where the reference track stands.
        engine.resetToPosition(reference_[channel].positionMm);
        const std::uint8_t raised = r.disturbed;
        // Reads the result again so that the rest of this packet works on the re-seeded solution.
        // Live outputs are then limited, since the new solution may lie away from the last output.
        r = engine.last();
        r.disturbed = r.disturbed || raised;
        state.jumpLimitFrames = kJumpLimitFrames;
    }
    if (channel == kForearm || pureMagEnabled_) {
        return outputMagneticPose(channel, state, r, hemisphere.flipped, t, block);
    }
    // The hemisphere check has already turned away results without a finite fused pose, so this
    // catches one that was lost in the re-seed just above.
    if (!fusedValid(r) || !r.reportedPose.positionMm.allFinite()) {
        return noFusedPoseBranch(channel, state, r, t, block);
    }

    // Combines two solutions: orientation from the fused pose, position from the magnetic one when
    // it is finite.
    OutputPose chosen = r.reportedPose;
    const Eigen::Vector3d& magneticMm = r.magneticPose.positionMm;
    if (!magValid(r) || !std::isfinite(magneticMm.x()) || !std::isfinite(magneticMm.y()) ||
        !std::isfinite(magneticMm.z())) {
        chosen.positionMm = r.reportedPose.positionMm;
    } else if (!hemisphere.flipped) {
        chosen.positionMm = magneticMm;
    } else {
        // The flip touched only the fused part, so the magnetic position is mirrored here, again
        // before the rigid transform. If that is not finite the unmirrored one is used.
        const Eigen::Vector3d mirroredMm = toOutputPosition(-r.magnetic.positionM, state.params.T_pos_rigid);
        chosen.positionMm = r.magnetic.positionM.allFinite() && mirroredMm.allFinite() ? mirroredMm : magneticMm;
    }
    return runEngineMode(packet, channel, state, r, chosen, block);
}

// Takes in a packet without solving it. The channel's sample counter is left alone, so the next
// solved packet counts the periods passed over here as well.
void RuntimeImpl::feedQueuedPacket(int channel, const DecodedPacket& packet, PacketImuSet& imus, bool& imusDecoded)
{
    ChannelState& state = channels_[channel];
    if (!state.enabled || !state.fusionEnabled) {
        return;
    }
    const CouplingMatrix coupling = Eigen::Map<const Eigen::Matrix3d>(packet.coupling[channel].data());
    storeCouplingMatrix(channel, coupling);
    if (state.solverEngine->initialised()) {
        // The glitch check still has to see this packet; the result it works on is thrown away.
        StepResult unused;
        checkMotorGlitch(channel, unused);
        return;
    }
    // The caller's flag is set with the first decoding, so further channels of the same packet can
    // share it.
    if (!imusDecoded) {
        packet.decodeImus(imus);
        imusDecoded = true;
    }
    collectBootstrapSample(state, imus.channelSample(channel), coupling, packet.timeMs);
}

// The four lists are pushed together and cut at the same length, so one index means the same
// packet in each.
void RuntimeImpl::collectBootstrapSample(ChannelState& state, const ImuSample& imu, const CouplingMatrix& coupling,
                                         std::uint32_t timeMs)
{
    pushBounded(state.bootstrapMatrices, coupling);
    pushBounded(state.bootstrapRxImu, ImuReading{vec(imu.acc), vec(imu.gyro)});
    // Without a transmitter reading a default one is stored, as skipping it would shift this list
    // against the others.
    pushBounded(state.bootstrapTxImu, imu.txPresent ? ImuReading{vec(imu.txAcc), vec(imu.txGyro)} : ImuReading{});
    pushBounded(state.bootstrapTimesMs, timeMs);
}

// Returns true once the solver has acquired its first solution. Samples are collected before any
// test, so the window keeps moving while the channel waits for a retry or for budget.
bool RuntimeImpl::bootstrap(const DecodedPacket& packet, const ImuSample& imu, const CouplingMatrix& coupling,
                            ChannelState& state)
{
    collectBootstrapSample(state, imu, coupling, packet.timeMs);
    if (state.bootstrapMatrices.size() < kBootstrapWindow) {
        return false;
    }
    // After a failure the next 25 calls end here and the one after that may try again.
    if (state.bootstrapRetryFrames >= 1) {
        --state.bootstrapRetryFrames;
        return false;
    }
    if (bootstrapBudget_ <= 0) {
        return false;
    }
    // The budget belongs to the runtime and not to the channel, and a failed attempt costs as much
    // as a successful one.
    --bootstrapBudget_;

    double rateHz = state.params.imu_rate_hz > 0.0 ? state.params.imu_rate_hz : sampleRateHz_;
    std::array<std::uint32_t, kBootstrapWindow> gaps{};
    std::size_t k = 0;
    for (std::size_t i = 1; i < state.bootstrapTimesMs.size(); ++i) {
        // Repeated or backward times are left out, because the unsigned difference would be zero
        // or huge. Ten times give at most nine gaps, so the array cannot overflow.
        if (state.bootstrapTimesMs[i] > state.bootstrapTimesMs[i - 1]) {
            gaps[k++] = state.bootstrapTimesMs[i] - state.bootstrapTimesMs[i - 1];
        }
    }
    if (k > 0) {
        std::sort(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(k));
        // The median shrugs off a lost packet: eight gaps of 10 ms and one of 20 ms still give 10
        // ms and thus 100 Hz. With an even count the upper of the two middle gaps is taken.
        const std::uint32_t median = gaps[k / 2];
        if (median != 0) {
            rateHz = 1000.0 / median;
        }
    }
    if (!state.solverEngine->acquire(state.bootstrapMatrices, state.bootstrapRxImu, state.bootstrapTxImu, rateHz)) {
        state.bootstrapRetryFrames = kBootstrapRetryFrames;
        return false;
    }
    return true;
}

// The bank is told last, so it gets the disturbed flag as both checks have left it.
void RuntimeImpl::interferenceGate(int channel, StepResult& r)
{
    checkMotorGlitch(channel, r);
    checkAttitudeVqf(channel, r);
    attitudeBank_.setChannelMagInterference(channel, r.disturbed ? 1 : 0, static_cast<std::int32_t>(frameCounter_));
}

bool RuntimeImpl::referenceUsable(int channel) const
{
    const FingerReference& reference = reference_[channel];
    return reference.valid && reference.positionMm.allFinite();
}

// Puts the track exactly on the block's position with zero velocity. A non-finite position leaves
// the old reference standing, with its old time.
void RuntimeImpl::updateReferenceTrack(int channel, const FrameChannel& block, std::uint32_t timeMs)
{
    const Eigen::Vector3d p = blockPosition(block);
    if (!p.allFinite()) {
        return;
    }
    FingerReference& reference = reference_[channel];
    reference.measuredMm = p;
    reference.positionMm = p;
    reference.velocityMmS.setZero();
    reference.timeMs = timeMs;
    reference.valid = 1;
}

void RuntimeImpl::storeCouplingMatrix(int channel, const CouplingMatrix& coupling)
{
    // A matrix with a non-finite entry is dropped whole and does not push out a good one.
    if (channel < 0 || channel >= kChannelCount || !coupling.allFinite()) {
        return;
    }
    CouplingHistory& history = couplingHistory_[channel];
    history.matrices[static_cast<std::size_t>(history.next)] = coupling;
    // The write index runs 0, 1, 2, 0, so the history holds the last three matrices accepted.
    history.next = (history.next + 1) % 3;
    history.count = std::min(history.count + 1, 3);
}

// Finds an attitude for a position that did not come from this packet's solution: the held one if
// it applies, otherwise that of the attitude source.
void RuntimeImpl::orientSubstitute(int channel, ChannelState& state, FrameChannel& block, bool disturbed)
{
    if (!applyHeldAttitude(channel, state, block, disturbed)) {
        applySourceAttitude(channel, block);
    }
}

// Output for the forearm channel and for pure magnetic operation. It holds the last pose when
// stationary, otherwise writes the magnetic pose, and falls back to a hold when there is no finite
// position. On each of these paths the latch is set from this packet alone, so a clean packet
// clears it.
bool RuntimeImpl::outputMagneticPose(int channel, ChannelState& state, const StepResult& r, bool flipped,
                                     std::uint32_t timeMs, FrameChannel& block)
{
    const bool disturbed = r.disturbed;
    block.disturbed = disturbed ? 1 : 0;
    block.confidence = confidenceFromRho(rho(r), disturbed);

    if (zuptEnabled_ && stationary(r) && holdLastPose(block, state, timeMs, disturbed)) {
        updateReferenceTrack(channel, block, timeMs);
        updateAttitudeSource(channel, state, r);
        state.disturbanceLatch = disturbed ? 1 : 0;
        state.lastStationary = 1;
        state.stationaryHold = 1;
        state.heldWhileDisturbed = 0;
        return true;
    }

    const OutputPose& magnetic = r.magneticPose;
    // NaN stands for no position. Whichever of the tests below fails, the finite check after them
    // sends the packet to the hold.
    Eigen::Vector3d position = Eigen::Vector3d::Constant(std::nan(""));
    if (magValid(r) && std::isfinite(magnetic.positionMm.x()) && std::isfinite(magnetic.positionMm.y())) {
        if (std::isfinite(magnetic.positionMm.z()) && rot::isFinite(magnetic.quat)) {
            position = magnetic.positionMm;
            // The hemisphere check mirrored the fused position only, so the magnetic one is
            // mirrored here.
            if (flipped && r.magnetic.positionM.allFinite()) {
                const Eigen::Vector3d mirroredMm = toOutputPosition(-r.magnetic.positionM, state.params.T_pos_rigid);
                if (mirroredMm.allFinite()) {
                    position = mirroredMm;
                }
            }
        }
    }
    if (!position.allFinite()) {
        state.disturbanceLatch = disturbed ? 1 : 0;
        if (!holdLastPose(block, state, timeMs, disturbed)) {
            block.valid = 0;
            return false;
        }
        block.disturbed = disturbed ? 1 : 0;
        // Outside a disturbance the confidence computed at the top is not reset here.
        if (disturbed) {
            block.confidence = 0.0f;
        }
        return true;
    }
    OutputPose pose = magnetic;
    pose.positionMm = position;
    writePose(block, pose, estimateVelocity(position, timeMs, state));
    setBlockAttitude(state, magnetic, block);
    block.disturbed = disturbed ? 1 : 0;
    block.confidence = confidenceFromRho(rho(r), disturbed);
    rememberSolvePose(block, state);
    rememberOutput(block, timeMs, state);
    updateReferenceTrack(channel, block, timeMs);
    state.disturbanceLatch = disturbed ? 1 : 0;
    state.lastStationary = 0;
    state.stationaryHold = 0;
    state.heldWhileDisturbed = 0;
    return true;
}

// Neither solution exists, so the output has to come from earlier poses. Disturbed and still
// repeats the last output. Disturbed or latched takes the reference position, then the last
// output, with a substitute attitude. Clean and still repeats the last output. A clean, moving and
// unlatched channel gives no pose.
bool RuntimeImpl::noSolutionBranch(int channel, ChannelState& state, const StepResult& r, std::uint32_t timeMs,
                                   FrameChannel& block)
{
    if (channel == kForearm || pureMagEnabled_) {
        return outputMagneticPose(channel, state, r, false, timeMs, block);
    }
    const bool d = r.disturbed;
    const bool l = state.disturbanceLatch != 0;
    const bool still = stationary(r);
    block.valid = 0;
    block.disturbed = d || l ? 1 : 0;
    if (d && still) {
        if (holdLastOutput(block, state, timeMs, true)) {
            state.disturbanceLatch = 1;
            state.lastStationary = 1;
            state.stationaryHold = 1;
            return true;
        }
        state.lastStationary = still ? 1 : 0;
        return false;
    }
    if (d || l) {
        if (!outputReferencePose(channel, true, timeMs, block) && !holdLastOutput(block, state, timeMs, true)) {
            state.lastStationary = still ? 1 : 0;
            return false;
        }
        orientSubstitute(channel, state, block, d);
        // Set again even when this packet is clean, so the latch lasts until a solution returns
        // and the re-seed can take place.
        state.disturbanceLatch = 1;
        state.lastStationary = 0;
        state.stationaryHold = 0;
        return true;
    }
    if (still && holdLastOutput(block, state, timeMs, false)) {
        state.lastStationary = 1;
        state.stationaryHold = 1;
        return true;
    }
    state.lastStationary = still ? 1 : 0;
    return false;
}

bool RuntimeImpl::noFusedPoseBranch(int channel, ChannelState& state, const StepResult& r, std::uint32_t timeMs,
                                    FrameChannel& block)
{
    block.valid = 0;
    block.disturbed = r.disturbed ? 1 : state.disturbanceLatch;
    if (outputReferencePose(channel, true, timeMs, block)) {
        // The latch is set even on a clean packet. The next clean packet then finds it and
        // re-seeds the solver from the reference.
        state.disturbanceLatch = 1;
    } else if (!holdLastOutput(block, state, timeMs, block.disturbed != 0)) {
        return false;
    }
    if (block.disturbed) {
        orientSubstitute(channel, state, block, r.disturbed);
        state.disturbanceLatch = 1;
    }
    return true;
}

// Handles a solution that failed the hemisphere check, so nothing of its position is used. The
// magnetic-only channels hold their last pose; the others try the reference when disturbed or
// latched, and repeat the last output when not.
bool RuntimeImpl::hemisphereRejected(int channel, ChannelState& state, const StepResult& r, std::uint32_t timeMs,
                                     FrameChannel& block)
{
    const bool d = r.disturbed;
    const bool l = state.disturbanceLatch != 0;
    block.confidence = confidenceFromRho(rho(r), d);
    if (channel == kForearm || pureMagEnabled_) {
        block.disturbed = d || l ? 1 : 0;
        if (!holdLastPose(block, state, timeMs, d || l)) {
            block.valid = 0;
        }
        // A clean packet does not release the latch here, because its solution was refused.
        if (d || l) {
            state.disturbanceLatch = 1;
        }
        return block.valid != 0;
    }
    block.disturbed = d ? 1 : state.disturbanceLatch;
    if (d || l) {
        if (!outputReferencePose(channel, true, timeMs, block) && !holdLastOutput(block, state, timeMs, true)) {
            block.valid = 0;
            if (d) {
                state.disturbanceLatch = 1;
            }
            return false;
        }
        orientSubstitute(channel, state, block, d);
        state.disturbanceLatch = 1;
        return true;
    }
    if (!holdLastOutput(block, state, timeMs, false)) {
        block.valid = 0;
        return false;
    }
    return true;
}

// Picks one mode per packet, with disturbance ahead of the jump limit and the jump limit ahead of
// the stationary hold.
bool RuntimeImpl::runEngineMode(const DecodedPacket& packet, int channel, ChannelState& state, const StepResult& r,
                                const OutputPose& chosen, FrameChannel& block)
{
    const bool still = stationary(r);
    std::uint8_t mode = kLive;
    if (r.disturbed) {
        mode = still ? kDisturbedStill : kDisturbedMoving;
    } else if (state.jumpLimitFrames > 0) {
        mode = kJumpLimit;
    } else if (still && !state.disturbanceLatch) {
        mode = kStationaryHold;
    }
    state.engineMode = mode;
    switch (mode) {
    case kStationaryHold:
        return stationaryHoldMode(channel, state, r, chosen, false, packet.timeMs, block);
    case kJumpLimit:
        // Holding still does not use up the limit, so motion that starts later is still limited.
        return still ? stationaryHoldMode(channel, state, r, chosen, true, packet.timeMs, block)
                     : liveMode(packet, channel, state, r, chosen, block);
    case kDisturbedMoving:
        return disturbedMovingMode(packet, channel, state, r, block);
    case kDisturbedStill:
        block.disturbed = 1;
        block.confidence = 0.0f;
        state.stationaryHold = 1;
        state.heldWhileDisturbed = 1;
        // The new solution is written only if there is no last output to repeat, and then with
        // zero velocity.
        if (!holdLastOutput(block, state, packet.timeMs, true)) {
            writePose(block, chosen, Eigen::Vector3d::Zero());
        }
        updateReferenceTrack(channel, block, packet.timeMs);
        rememberOutput(block, packet.timeMs, state);
        state.disturbanceLatch = 1;
        state.lastStationary = 1;
        return true;
    default:
        return liveMode(packet, channel, state, r, chosen, block);
    }
}

// Repeats the last output, or starts from the chosen pose when there is none. With jumpLimited the
// reference track and the heldWhileDisturbed flag are left as they were. The latch is cleared in
// both cases, so the next packet does not re-seed again.
bool RuntimeImpl::stationaryHoldMode(int channel, ChannelState& state, const StepResult& r, const OutputPose& chosen,
                                     bool jumpLimited, std::uint32_t timeMs, FrameChannel& block)
{
    block.disturbed = 0;
    block.confidence = confidenceFromRho(rho(r), false);
    if (!holdLastOutput(block, state, timeMs, false)) {
        writePose(block, chosen, Eigen::Vector3d::Zero());
        // On a first output the magnetic attitude takes the place of the fused one, provided it is
        // finite.
        if (!jumpLimited && rot::isFinite(r.magneticPose.quat)) {
            setBlockAttitude(state, r.magneticPose, block);
        }
    }
    if (!jumpLimited && block.valid) {
        updateReferenceTrack(channel, block, timeMs);
    }
    updateAttitudeSource(channel, state, r);
    if (block.valid) {
        rememberOutput(block, timeMs, state);
    }
    state.disturbanceLatch = 0;
    state.lastStationary = 1;
    state.stationaryHold = 1;
    if (!jumpLimited) {
        state.heldWhileDisturbed = 0;
    }
    return true;
}

// Position comes from the reference or the last output, never from this packet's solution, while
// the attitude is the held one or that of the source. The protection and the blind calibration are
// updated before a position is looked for, so they advance even when the packet gives no pose.
bool RuntimeImpl::disturbedMovingMode(const DecodedPacket& packet, int channel, ChannelState& state,
                                      const StepResult& r, FrameChannel& block)
{
    const std::uint32_t t = packet.timeMs;
    block.disturbed = 1;
    block.confidence = 0.0f;
    state.stationaryHold = 0;
    state.heldWhileDisturbed = 0;
    const AttitudeSourceOutput source = sourceRecord(channel);
    const bool sourceValid = source.valid && rot::isFinite(source.quat);
    const bool magneticValid = magValid(r) && rot::isFinite(r.magneticPose.quat);
    // Must be read before the update, which may change it; the transition code compares the two
    // values.
    const bool before = state.protectionActive != 0;
    updateAttitudeProtection(channel, state, r.magneticPose.quat, magneticValid, source.quat, sourceValid, true, rho(r));
    const std::uint8_t transition = protectionTransition(before, state.protectionActive != 0, 1);
    sampleBlindCalibration(channel, state, source, true);
    if (!outputReferencePose(channel, true, t, block) && !holdLastOutput(block, state, t, true)) {
        state.disturbanceLatch = 1;
        state.lastStationary = 0;
        return false;
    }
    // Recorded with the sample: 4 for a held attitude, 2 for that of the source.
    std::uint8_t code = 4;
    if (!applyHeldAttitude(channel, state, block, true)) {
        applySourceAttitude(channel, block);
        code = 2;
    }
    recordAttitudeSourceSample(channel, packet, state, r, source.quat, sourceValid, code, transition, block);
    rememberOutput(block, t, state);
    state.disturbanceLatch = 1;
    state.lastStationary = 0;
    return true;
}

// Writes the chosen pose, then replaces its attitude by the best one at hand, limits the position
// and updates the track and the remembered poses. A live output ends the disturbance by clearing
// the latch.
bool RuntimeImpl::liveMode(const DecodedPacket& packet, int channel, ChannelState& state, const StepResult& r,
                           const OutputPose& chosen, FrameChannel& block)
{
    const std::uint32_t t = packet.timeMs;
    writePose(block, chosen, estimateVelocity(chosen.positionMm, t, state));
    // Comes before the source record is read below, so that the record can take this packet into
    // account.
    updateAttitudeSource(channel, state, r);
    state.stationaryHold = 0;

    const AttitudeSourceOutput source = sourceRecord(channel);
    const bool sourceValid = source.valid && rot::isFinite(source.quat);
    const bool magneticValid = magValid(r) && rot::isFinite(r.magneticPose.quat);
    const bool before = state.protectionActive != 0;
    updateAttitudeProtection(channel, state, r.magneticPose.quat, magneticValid, source.quat, sourceValid, false,
                             rho(r));
    const std::uint8_t transition = protectionTransition(before, state.protectionActive != 0, 2);

    std::uint8_t code = 2;
    const ChannelPose& last = state.lastOutput;
    // A still channel gets here when its latch was set and no jump limit was running. The last
    // attitude is kept while the position follows the solution.
    if (stationary(r) && last.valid && rot::isFinite(last.quat)) {
        for (int k = 0; k < 3; ++k) {
            block.euler[k] = last.eulerDeg[k];
        }
        std::copy(last.quat.begin(), last.quat.end(), block.quat);
        code = 3;
    } else if (sourceValid && state.protectionActive) {
        setBlockAttitudeContinuous(state, applyBlendOffset(state, source.quat), block);
    } else if (magneticValid) {
        setBlockAttitudeContinuous(state, applyBlendOffset(state, r.magneticPose.quat), block);
        code = 1;
    } else {
        applySourceAttitude(channel, block);
    }
    // Has to come before the track and the last output are updated, since both must take the
    // limited position. Otherwise the next step would be measured from a point that was never
    // sent.
    limitPostResetJump(block, state);
    updateReferenceTrack(channel, block, t);
    block.disturbed = 0;
    block.confidence = confidenceFromRho(rho(r), false);
    state.heldWhileDisturbed = 0;
    state.disturbanceLatch = 0;
    recordAttitudeSourceSample(channel, packet, state, r, source.quat, sourceValid, code, transition, block);
    rememberOutput(block, t, state);
    // Without a valid magnetic solution the output is remembered, but not as a solved pose.
    if (magValid(r)) {
        rememberSolvePose(block, state);
    }
    state.lastStationary = 0;
    return true;
}

} // namespace tavelin_magsensor
