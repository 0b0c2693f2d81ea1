// The per-packet pipeline: inertial estimators for every packet, then one frame per packet
// with every channel's pose, the output axis convention and the output filter.

#include "api/frame_assembly.h"
#include "api/runtime_impl.h"
#include "attitude/channel_output.h"
#include "attitude/output_pose.h"

#include <cmath>
#include <cstdio>

namespace tavelin_magsensor {

namespace {

// A sample counts as usable only when its acceleration norm exceeds this, so the all-zero sample
// of an absent transmitter is never usable.
constexpr double kMinAccG = 1e-6;
// Scales no larger than this in magnitude are replaced by 1.0, which keeps the division in
// calibrateReceiver finite.
constexpr double kMinScale = 1e-12;
constexpr double kFastRotationDps = 300.0;
// Channels below this index may be given a reference pose; this one only holds its last pose and
// gets the forearm correction.
constexpr int kForearm = 5;
constexpr std::uint8_t kDisturbedStillMode = 4; // the engine held a disturbed, still finger
constexpr std::size_t kGyroBiasTextBytes = 192;

// Acceleration (g) and rate (deg/s) of a receiver after the channel's factory calibration.
struct CalibratedSample {
    Eigen::Vector3d accG;
    Eigen::Vector3d gyroDps;
};

// Acceleration becomes (raw - bias) / scale per axis: raw 1.02, bias 0.02 and scale 2.0 give 0.5.
// A non-finite acceleration or rate passes through uncorrected, so callers must still test for
// finiteness. A gyro bias with any non-finite component is skipped as a whole.
CalibratedSample calibrateReceiver(const ImuSample& sample, const CalibParams& params)
{
    CalibratedSample out{{sample.acc[0], sample.acc[1], sample.acc[2]},
                         {sample.gyro[0], sample.gyro[1], sample.gyro[2]}};
    if (out.accG.allFinite()) {
        for (int k = 0; k < 3; ++k) {
            const double scale = params.imu_acc_scale[k];
            out.accG[k] = (out.accG[k] - params.imu_acc_bias[k]) / (std::abs(scale) > kMinScale ? scale : 1.0);
        }
    }
    if (out.gyroDps.allFinite() && params.imu_gyro_bias.allFinite()) {
        out.gyroDps -= params.imu_gyro_bias;
    }
    return out;
}

// The transmitter's sample, zero when it is absent.
CalibratedSample transmitterSample(const PacketImuSet& imus)
{
    if (!imus.txPresent) {
        return {Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero()};
    }
    return {{imus.txAccG[0], imus.txAccG[1], imus.txAccG[2]}, {imus.txGyroDps[0], imus.txGyroDps[1], imus.txGyroDps[2]}};
}

// The previous packet gave no usable rate, or a fast one.
std::uint8_t fastRotation(std::uint8_t previousValid, const Eigen::Vector3d& previousDps)
{
    // An unknown rate counts as fast, the cautious answer. With a valid previous rate, 299 deg/s
    // gives 0 and 300 gives 1.
    return !previousValid || !previousDps.allFinite() || previousDps.norm() >= kFastRotationDps ? 1 : 0;
}

bool fused(const ChannelState& state)
{
    return state.enabled && state.fusionEnabled;
}

// Clears the queued attitude sources on every way out of a queued frame.
class QueuedSources {
public:
    // Keeps a reference to the pointer itself, so both the slot and the source array must outlive
    // this object.
    QueuedSources(const std::array<AttitudeSourceOutput, kChannelCount>*& slot,
                  const std::array<AttitudeSourceOutput, kChannelCount>& sources)
        : slot_(slot)
    {
        slot_ = &sources;
    }
    ~QueuedSources() { slot_ = nullptr; }
    // A copy's destructor would null the slot while the original frame was still using it.
    QueuedSources(const QueuedSources&) = delete;
    QueuedSources& operator=(const QueuedSources&) = delete;

private:
    const std::array<AttitudeSourceOutput, kChannelCount>*& slot_;
};

} // namespace

// Updates the inertial state that emitFrame later reads, so it has to run first for the same
// packet. Within it the order is bias estimation, transmitter, then receivers, so every channel
// update follows the transmitter update of the same packet.
void RuntimeImpl::ingestPacketImu(const DecodedPacket& packet)
{
    ensureMlpLoaded(nullptr, nullptr);
    packet.decodeImus(currentImus_);
    updateAutoGyroBias();

    CalibratedSample tx = transmitterSample(currentImus_);
    tx.gyroDps = gyroBias_.corrected(GyroBiasEstimator::kTransmitterSlot, tx.gyroDps);
    // Evaluated before the previous-rate fields are overwritten below, so the flag describes the
    // preceding packet and not this one.
    txFastRotation_ = fastRotation(prevTxGyroValid_, prevTxGyroDps_);
    if (!tx.accG.allFinite() || !tx.gyroDps.allFinite()) {
        prevTxGyroValid_ = 0;
        prevTxGyroDps_.setZero();
    } else {
        prevTxGyroValid_ = tx.accG.norm() > kMinAccG ? 1 : 0;
        prevTxGyroDps_ = prevTxGyroValid_ ? tx.gyroDps : Eigen::Vector3d::Zero();
    }
    attitudeBank_.updateTransmitter(tx.accG, tx.gyroDps);

    for (int c = 0; c < kChannelCount; ++c) {
        rxFastRotation_[c] = fastRotation(prevRxGyroValid_[c], prevRxGyroDps_[c]);
        // Cleared before the fused check, so a channel that is skipped or has an unusable sample
        // leaves no stale rate for the next packet.
        prevRxGyroValid_[c] = 0;
        prevRxGyroDps_[c].setZero();
        const ChannelState& state = channels_[c];
        if (!fused(state)) {
            // Replaces the record so that none from an earlier packet survives while the channel
            // is not fused.
            attitudeSourceRecords_[c] = AttitudeSourceOutput{};
            continue;
        }
        CalibratedSample rx = calibrateReceiver(currentImus_.channelSample(c), state.params);
        rx.gyroDps = gyroBias_.corrected(c, rx.gyroDps);
        if (rx.accG.allFinite() && rx.gyroDps.allFinite() && rx.accG.norm() > kMinAccG) {
            prevRxGyroValid_[c] = 1;
            prevRxGyroDps_[c] = rx.gyroDps;
        }
        AttitudeSourceInput input;
        input.acc = rx.accG;
        input.gyro = rx.gyroDps;
        input.rhoScale = 0.05;
        // By now the "previous" fields hold this packet's rates. A real norm is never negative, so
        // -1.0 marks a rate that is not usable.
        input.rxGyroNormDps = prevRxGyroValid_[c] ? prevRxGyroDps_[c].norm() : -1.0;
        input.txGyroNormDps = prevTxGyroValid_ ? prevTxGyroDps_.norm() : -1.0;
        attitudeSourceRecords_[c] = attitudeBank_.updateChannel(c, input);
        blendFingerPosition(c, packet.timeMs, attitudeSourceRecords_[c]);
    }
}

// Feeds the estimator factory-calibrated rates without the automatic correction, since subtracting
// an earlier estimate first would hide the bias being measured. When update() reports a new bias,
// it goes to the solvers before the status message is posted.
void RuntimeImpl::updateAutoGyroBias()
{
    const CalibratedSample tx = transmitterSample(currentImus_);
    if (gyroBias_.update(GyroBiasEstimator::kTransmitterSlot, tx.accG, tx.gyroDps)) {
        applyGyroBiasesToSolvers();
        postGyroBiasMessage("TX", gyroBias_.slot(GyroBiasEstimator::kTransmitterSlot).gyroBiasDps);
    }
    for (int c = 0; c < kChannelCount; ++c) {
        if (!fused(channels_[c])) {
            continue;
        }
        const CalibratedSample rx = calibrateReceiver(currentImus_.channelSample(c), channels_[c].params);
        if (gyroBias_.update(c, rx.accG, rx.gyroDps)) {
            applyGyroBiasesToSolvers();
            char name[8];
            std::snprintf(name, sizeof name, "RX%d", c);
            postGyroBiasMessage(name, gyroBias_.slot(c).gyroBiasDps);
        }
    }
}

void RuntimeImpl::postGyroBiasMessage(const char* sensorName, const Eigen::Vector3d& biasDps)
{
    char text[kGyroBiasTextBytes];
    std::snprintf(text, sizeof text, "自动零偏(%s) | gyro_bias_dps=[%.4f,%.4f,%.4f] | 窗=%d（仅一次）", sensorName,
                  biasDps.x(), biasDps.y(), biasDps.z(), static_cast<int>(GyroBiasEstimator::kRunLength));
    postStatusMessage(text, false);
}

std::int32_t RuntimeImpl::nextFrameIndex()
{
    // Incremented before use, and shared by emitFrame and emitQueuedFrame, so live and queued
    // frames are numbered in one sequence.
    ++frameCounter_;
    return static_cast<std::int32_t>(frameCounter_);
}

void RuntimeImpl::setTransmitterAttitude(Frame& frame) const
{
    if (!attitudeBank_.transmitterReady()) {
        return;
    }
    const rot::Quat q = attitudeBank_.transmitterQuat();
    if (std::isfinite(q[0]) && std::isfinite(q[1]) && std::isfinite(q[2]) && std::isfinite(q[3])) {
        frame.txQuatValid = 1;
        std::copy(q.begin(), q.end(), frame.txQuat);
    }
}

// Builds one frame from a packet already passed to ingestPacketImu. The reference into the vector
// stays valid only while nothing else is appended to it, so code called from here must not add
// frames.
void RuntimeImpl::emitFrame(const DecodedPacket& packet, std::vector<Frame>& frames)
{
    Frame& frame = frames.emplace_back();
    startFrame(frame, packet, nextFrameIndex());
    fillImuBlocks(frame, currentImus_);
    setTransmitterAttitude(frame);
    // Drops the attitudes of the preceding frame, so an entry is valid only if a channel stores
    // one during this frame.
    for (MagneticAttitude& attitude : magneticAttitude_) {
        attitude.valid = 0;
    }
    bootstrapBudget_ = 1;
    // One reacquire attempt is shared by the channels in index order: if channel 1 attempts it,
    // channel 0 was also allowed, but later channels are told no for this frame.
    reacquireToken_ = true;
    for (int c = 0; c < kChannelCount; ++c) {
        ChannelState& state = channels_[c];
        if (!state.enabled) {
            continue;
        }
        FrameChannel& block = frame.channels[c];
        if (state.fusionEnabled) {
            state.solverEngine->setReacquireAllowed(reacquireToken_);
            runAttitudeEngine(packet, c, c, state, block);
            if (c < kForearm && !pureMagEnabled_ && state.enabled && state.fusionEnabled) {
                const bool disturbed = block.disturbed != 0;
                const bool marking = state.disturbanceLatch || disturbed;
                // An engine pose that is disturbed but valid is kept. If the latch is set while
                // the engine reports an undisturbed pose, keep is false and the reference pose
                // replaces even a valid result. Without marking, outputReferencePose refuses
                // anyway.
                const bool keep = (state.stationaryHold && !marking) || (disturbed && block.valid);
                if (!keep && outputReferencePose(c, marking, packet.timeMs, block)) {
                    state.disturbanceLatch = 1;
                }
            }
            if (state.solverEngine->reacquireAttempted()) {
                reacquireToken_ = false;
            }
        } else {
            runMagneticOnlyPath(packet, c, state, block);
        }
        fillInvalidChannel(c, packet.timeMs, block);
    }
    sampleMod2FtCalib();
    // The order matters: the forearm correction works on poses before the axis convention, the
    // filter sees converted poses, and the samples are completed last because they record the
    // filtered quaternion.
    applyForearmCorrection(frame.channels[kForearm]);
    applyAxisConvention(frame);
    outputFilter_.apply(frame, packet.timeMs);
    completeAttitudeSamples(frame);
}

// Walks the ring from the newest sample back and stops at the first one from another frame. With
// three samples for this frame, k = 0 to 2 are completed and k = 3 ends the loop.
void RuntimeImpl::completeAttitudeSamples(const Frame& frame)
{
    const std::uint32_t count = std::min<std::uint32_t>(sampleRing_.unread(), kChannelCount);
    for (std::uint32_t k = 0; k < count; ++k) {
        AttitudeSourceSample& sample = sampleRing_.newest(k);
        if (sample.frameIndex != frame.frameIndex) {
            break;
        }
        if (sample.channel >= 0 && sample.channel < kChannelCount) {
            std::copy(std::begin(frame.channels[sample.channel].quat), std::end(frame.channels[sample.channel].quat),
                      sample.finalQuat);
            sample.outputFilterLevel = static_cast<std::uint8_t>(outputFilter_.level() & 0xFF);
        }
    }
}

// Produces a frame for a queued packet without running the attitude engine or the magnetic-only
// solve; poses come from held outputs or references. The packet's IMU data goes into a local set,
// leaving currentImus_ as it was.
void RuntimeImpl::emitQueuedFrame(const BatchItem& item, std::vector<Frame>& frames)
{
    // Must be a named object: a temporary would be destroyed at the end of this statement, and
    // outputReferencePose would then read attitudeSourceRecords_ instead of this packet's sources.
    const QueuedSources queued(queuedAttitudeSources_, item.attitudeSources);
    Frame& frame = frames.emplace_back();
    startFrame(frame, item.packet, nextFrameIndex());
    fillImuBlocksFromWords(frame, item.packet);
    setTransmitterAttitude(frame);
    PacketImuSet imus;
    bool imusDecoded = false;
    for (int c = 0; c < kChannelCount; ++c) {
        feedQueuedPacket(c, item.packet, imus, imusDecoded);
        updateQueuedChannel(c, item.packet.timeMs, frame.channels[c]);
    }
    applyForearmCorrection(frame.channels[kForearm]);
    applyAxisConvention(frame);
    outputFilter_.apply(frame, item.packet.timeMs);
}

void RuntimeImpl::updateQueuedChannel(int channel, std::uint32_t timeMs, FrameChannel& block)
{
    ChannelState& state = channels_[channel];
    if (!state.enabled) {
        return;
    }
    if (channel == kForearm || pureMagEnabled_) {
        // The forearm and pure magnetic mode have no reference pose to fall back on, so the last
        // pose is repeated, with zero confidence while the latch is set.
        if (!holdLastPose(block, state, timeMs, state.disturbanceLatch != 0)) {
            block.valid = 0;
        }
        if (state.disturbanceLatch) {
            block.disturbed = 1;
            block.confidence = 0.0f;
        }
    } else if (state.fusionEnabled && (state.heldWhileDisturbed || state.engineMode == kDisturbedStillMode)) {
        // Here the last output takes precedence over the reference pose. If there is nothing to
        // hold, valid becomes 0 and fillInvalidChannel gets a final try.
        if (!holdLastOutput(block, state, timeMs, true)) {
            block.valid = 0;
        }
    } else if (state.fusionEnabled && state.disturbanceLatch) {
        // The reference is tried before the held output. Short-circuiting then picks one attitude:
        // rigid hold, else hold release, else the source attitude.
        if (outputReferencePose(channel, true, timeMs, block) || holdLastOutput(block, state, timeMs, true)) {
            if (!applyRigidHold(channel, state, block, true) && !applyHoldRelease(channel, state, block)) {
                applySourceAttitude(channel, block);
            }
        }
    } else {
        holdLastOutput(block, state, timeMs, false);
    }
    fillInvalidChannel(channel, timeMs, block);
}

// Solves an enabled channel that has no inertial fusion. It returns true only after a complete
// pose is written and remembered; on false the block is invalid and fillInvalidChannel may supply
// an older pose.
bool RuntimeImpl::runMagneticOnlyPath(const DecodedPacket& packet, int channel, ChannelState& state,
                                      FrameChannel& block)
{
    const CalibParams& params = state.params;
    // A view without a copy. Eigen's default layout is column-major, so element 1 is row 1, column
    // 0.
    const Eigen::Map<const Eigen::Matrix3d> measured(packet.coupling[channel].data());
    const CoilSolveResult r = state.coilSolver.solve(params.R_ortho.transpose() * measured);
    if (!r.ok) {
        // Unlike reject below, this leaves disturbed and confidence as they were;
        // fillInvalidChannel reads disturbed afterwards.
        block.valid = 0;
        return false;
    }
    const auto reject = [&block] {
        block.valid = 0;
        block.disturbed = 0;
        block.confidence = 1.0f;
        return false;
    };
    OutputPose pose = toOutputPose(r.positionM, r.quaternion, params);
    // A non-finite pose can pass no half-space check and must not be written as valid.
    if (!isFinite(pose)) {
        return reject();
    }
    if (wrongHalfSpace(channel, pose.positionMm, leftHand_)) {
        // A dipole field is equal at p and -p, so the mirrored position fits the same coupling and
        // the quaternion is kept. Negation happens in metres before T_pos_rigid is applied: (0.02,
        // -0.01, 0.05) becomes (-0.02, 0.01, -0.05). Negating the finished output position would
        // flip any offset too.
        const Eigen::Vector3d mirroredM = -r.positionM;
        const Eigen::Vector3d mirroredMm = toOutputPosition(mirroredM, params.T_pos_rigid);
        // Channel 0 must also pass a plausibility test after mirroring; the other channels need
        // only a finite position.
        if (!mirroredMm.allFinite() || (channel == 0 && !thumbPositionPlausible(mirroredMm, leftHand_))) {
            return reject();
        }
        pose.positionMm = mirroredMm;
        // Passes on the mirrored position so the solver's track does not stay on the rejected
        // side.
        state.coilSolver.resetTrack(&mirroredM);
    }
    // Taken from the final, possibly mirrored position, and before rememberOutput replaces the
    // stored output with this one.
    const Eigen::Vector3d velocity = estimateVelocity(pose.positionMm, packet.timeMs, state);
    for (int k = 0; k < 3; ++k) {
        block.position[k] = pose.positionMm[k];
        block.velocity[k] = velocity[k];
        block.euler[k] = pose.eulerDeg[k];
    }
    std::copy(pose.quat.begin(), pose.quat.end(), block.quat);
    block.valid = 1;
    block.disturbed = 0;
    block.confidence = 1.0f;
    storeMagneticAttitude(channel, pose.quat);
    rememberSolvePose(block, state);
    rememberOutput(block, packet.timeMs, state);
    return true;
}

void RuntimeImpl::fillInvalidChannel(int channel, std::uint32_t timeMs, FrameChannel& block)
{
    ChannelState& state = channels_[channel];
    // A valid block is left alone, and a channel with neither a stored output nor a stored solve
    // stays invalid because there is nothing to repeat.
    if (!state.enabled || block.valid || !(state.lastOutput.valid || state.lastSolvePose.valid)) {
        return;
    }
    const bool marking = state.disturbanceLatch || block.disturbed;
    if (channel == kForearm || pureMagEnabled_) {
        holdLastPose(block, state, timeMs, marking);
    } else if (!state.stationaryHold || marking) {
        // Succeeds only when marking is set; otherwise control drops to holding the last output.
        if (outputReferencePose(channel, marking, timeMs, block)) {
            state.disturbanceLatch = 1;
            return;
        }
        holdLastOutput(block, state, timeMs, marking);
    } else {
        holdLastOutput(block, state, timeMs, false);
    }
    if (marking) {
        // The latch carries over: the next invalid block is marked as disturbed even if its own
        // flag is 0, until the latch is cleared.
        state.disturbanceLatch = 1;
    }
}

// Writes a finger's reference position and velocity with zero confidence, and returns false with
// the block untouched when that is not possible. It does not set the disturbance latch; emitFrame
// and fillInvalidChannel do so on success.
bool RuntimeImpl::outputReferencePose(int channel, bool requested, std::uint32_t timeMs, FrameChannel& block)
{
    const FingerReference& reference = reference_[channel];
    if (channel >= kForearm || !requested || pureMagEnabled_ || !reference.valid || !reference.positionMm.allFinite()) {
        return false;
    }
    ChannelState& state = channels_[channel];
    for (int k = 0; k < 3; ++k) {
        block.position[k] = reference.positionMm[k];
        block.velocity[k] = reference.velocityMmS[k];
    }
    block.valid = 1;
    block.disturbed = 1;
    block.confidence = 0.0f;
    // During a queued frame the sources stored with that packet are used, since
    // attitudeSourceRecords_ belongs to the last ingested packet. Without a valid source the block
    // keeps its present attitude.
    const AttitudeSourceOutput& source =
        queuedAttitudeSources_ ? (*queuedAttitudeSources_)[channel] : attitudeSourceRecords_[channel];
    if (source.valid && rot::isFinite(source.quat)) {
        setBlockAttitudeFromSource(state, source.quat, block);
    }
    rememberOutput(block, timeMs, state);
    state.lastStationary = 0;
    state.stationaryHold = 0;
    return true;
}

void RuntimeImpl::storeMagneticAttitude(int channel, const rot::Quat& quat)
{
    const double norm = std::sqrt(rot::dot(quat, quat));
    // Written as a negated comparison so that a NaN norm is rejected too. A rejected quaternion
    // leaves the entry as it was, which is invalid after the reset in emitFrame.
    if (!rot::isFinite(quat) || !(norm > rot::kMinQuatNorm)) {
        return;
    }
    // Stored at unit length: (2, 0, 0, 0) becomes (1, 0, 0, 0).
    magneticAttitude_[channel] = {{quat[0] / norm, quat[1] / norm, quat[2] / norm, quat[3] / norm}, 1};
}

} // namespace tavelin_magsensor
