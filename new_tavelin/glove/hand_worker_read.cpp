// The read path: each chunk through the pose runtime, the IK on the newest frame, one snapshot per frame.
#include "glove/hand_worker.h"

#include "calibration/calib_capture_buffer.h"
#include "core/frame_timing.h"
#include "glove/glove_texts.h"
#include "ikengine/tv_ik.h"
#include "platform/serial_port.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace tav {

using namespace hand_worker;

namespace {

// Truncates to whole microseconds: from 1000 to 3999 gives 2. Without the test, an end before the
// start would wrap the unsigned subtraction into a huge value; it yields 0 instead.
std::int64_t elapsedUs(std::uint64_t fromNs, std::uint64_t toNs)
{
    return toNs > fromNs ? static_cast<std::int64_t>((toNs - fromNs) / 1000) : 0;
}

// Moves the scalar part from last to first, the order the snapshot uses: the identity {0, 0, 0, 1}
// becomes {1, 0, 0, 0}.
void toWxyz(const double xyzw[4], float out[4])
{
    out[0] = static_cast<float>(xyzw[3]);
    out[1] = static_cast<float>(xyzw[0]);
    out[2] = static_cast<float>(xyzw[1]);
    out[3] = static_cast<float>(xyzw[2]);
}

// Resets the pose before anything else, so a channel without a solution leaves nothing of an
// earlier sample behind. Positions are scaled by 0.001 before mapping (250 becomes 0.25 for
// pos_m), and the quaternion is handed to the axis map with its scalar first. The valid flag is
// set last, once both parts are filled.
void fillCoil(const AxisMap& axes, const tavelin_magsensor::FrameChannel& channel, TvIkPose* pose)
{
    *pose = TvIkPose{};
    if (!channel.valid) {
        return;
    }
    const AxisMap::Pose mapped =
        axes.transformPose({channel.position[0] * 0.001, channel.position[1] * 0.001, channel.position[2] * 0.001},
                           {channel.quat[3], channel.quat[0], channel.quat[1], channel.quat[2]});
    for (int i = 0; i < 3; ++i) {
        pose->pos_m[i] = static_cast<float>(mapped.position[i]);
    }
    for (int i = 0; i < 4; ++i) {
        pose->quat_wxyz[i] = static_cast<float>(mapped.orientation[i]);
    }
    pose->valid = 1;
}

}  // namespace

// Runs one bounded pass and queues the next if bytes may remain. It is called by start() and
// resumeReading() as well as by its own queued call, so it has to cope with a closed session, a
// quiet stream and a call made from inside a running pass.
void HandWorker::onReadyRead()
{
    if (abort_.load() || !streaming_ || !port_ || !runtime_) {
        return;
    }
    // While the stream is quiet and the port still there, incoming data leads to recheckVersion()
    // and not to the runtime. The guard turns a call that arrives during the recheck into a plain
    // return, so rechecks never nest.
    if (streamQuiet_ && !portLost_) {
        if (!recheckGuard_) {
            recheckGuard_ = true;
            recheckVersion();
            recheckGuard_ = false;
        }
        return;
    }
    // A nested pass would overwrite readBuffer_ and frames_ while the outer one still walks them.
    // The nested call therefore only leaves a mark, which the outer call turns into another pass.
    if (inRead_) {
        readAgain_ = true;
        return;
    }
    inRead_ = true;
    readAgain_ = false;
    bool more = false;
    readPass(&more);
    // Two reasons for another pass meet here: a nested call left its mark, or the read filled a
    // whole chunk.
    readAgain_ = readAgain_ || more;
    inRead_ = false;
    // A stop may have come during the pass; nothing more is queued then.
    if (abort_.load()) {
        return;
    }
    // The next pass waits its turn in this thread's event loop. Looping here instead never
    // ends while the glove sends faster than a pass is decoded, and the calls queued to this
    // worker (a capture buffer, a stop, a blocking call from the window) would wait for as long.
    if (readAgain_ && !passQueued_) {
        passQueued_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared before the call, so that this pass can queue its own successor. The flag
                // keeps at most one pass waiting at a time.
                passQueued_ = false;
                onReadyRead();
            },
            Qt::QueuedConnection);
    }
    checkDataLink();
}

// Reads one chunk at most. The flag behind again is raised only when the read came back completely
// full, which hints at more bytes waiting; a shorter read counts as having emptied the port.
void HandWorker::readPass(bool* again)
{
    *again = false;
    const qint64 available = port_->bytesAvailable();
    // A negative count without a recorded error is treated as nothing to read. The loss is
    // reported through the event queue, so onPortLost() runs after this pass has unwound and not
    // in the middle of it.
    if (available < 0 && port_->lastError() != port_error::kNone) {
        // An unplugged device shows up here as a port error.
        QMetaObject::invokeMethod(this, &HandWorker::onPortLost, Qt::QueuedConnection);
        return;
    }
    if (available <= 0) {
        return;
    }
    readBuffer_ = port_->read(kReadChunkBytes);
    if (readBuffer_.isEmpty()) {
        return;
    }
    *again = readBuffer_.size() == kReadChunkBytes;
    // One host time is taken for the whole chunk, so its frames all share it. The member buffer
    // keeps the bytes alive while they are decoded through the raw pointer.
    processChunk(readBuffer_.constData(), readBuffer_.size(), steadyNowNs());
}

// Turns a chunk into zero or more frames and emits one snapshot for each. The raw bytes go to the
// dump before decoding, so the dump does not depend on what the runtime makes of them.
void HandWorker::processChunk(const char* data, qint64 length, std::uint64_t hostNs)
{
    if (!runtime_) {
        return;
    }
    enqueueRawChunk(data, length);

    // Read once, so the whole batch is reported under the switches that held when it began.
    const std::uint8_t flags = perfTimingFlags.load();
    const auto decodeStart = std::chrono::steady_clock::now();
    frames_.clear();
    runtime_->processBytesWithSampleTimes(reinterpret_cast<const unsigned char*>(data),
                                          static_cast<std::size_t>(length), &frames_, &sampleTimesUs_);
    // Gives each frame a time entry, so the index used below stays in range. A padded 0 means no
    // device time to buildSnapshot().
    sampleTimesUs_.resize(frames_.size(), 0);
    const auto decodeEnd = std::chrono::steady_clock::now();
    const double decodeMs = std::chrono::duration<double, std::milli>(decodeEnd - decodeStart).count();

    BatchTiming timing;
    timing.decodeNs = std::chrono::duration_cast<std::chrono::nanoseconds>(decodeEnd - decodeStart).count();
    // The abort flag is tested before each frame, so a stop cuts a long batch short.
    for (std::size_t i = 0; i < frames_.size() && !abort_.load(); ++i) {
        const tavelin_magsensor::Frame& frame = frames_[i];
        lastFrameMs_ = dataClock_.isValid() ? dataClock_.elapsed() : 0;
        for (int c = 0; c < kSnapshotChannels; ++c) {
            // Counts the frames in a row without IMU data for a node and returns to 0 as soon as
            // one has it. The count saturates: with a limit of 3, four misses read 1, 2, 3, 3. The
            // forearm checks rely on it reaching the limit and staying there.
            stale_[static_cast<std::size_t>(c)] =
                frame.imu[c].present ? 0 : static_cast<std::uint8_t>(std::min<int>(stale_[c] + 1, kStaleFramesMax));
        }
        checkDataLink();
        // The buffer is borrowed: tearDown() drops the pointer without deleting it.
        if (captureBuffer_) {
            captureBuffer_->append(frame, static_cast<std::int64_t>(hostNs));
        }
        HandFrameSnapshot snap;
        // Stays -1 unless the IK ran and was measured, so a measured time of 0 still counts as a
        // run.
        std::int64_t ikNs = -1;
        // Only the last frame of a batch may run the IK. Of four frames, the first three repeat
        // the cached pose and the fourth gets a new one.
        buildSnapshot(frame, hostNs, static_cast<std::int64_t>(sampleTimesUs_[i]), i + 1 == frames_.size(), decodeMs,
                      &snap, &ikNs);
        if (ikNs >= 0) {
            timing.ikRan = true;
            timing.ikNs = ikNs;
        }
        emit frameReady(snap);
    }
    // The total also includes the time spent in slots that frameReady calls directly.
    if (!frames_.empty() && flags != 0) {
        timing.totalNs = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                               decodeStart)
                             .count();
        finishBatchTiming(hand_, flags, frames_.size(), timing);
    }
}

// Fills the sensor part from the frame, then the hand pose either from a new IK run or from the
// cache. The sensor part has to come first, because runIk() reads the channel confidence back from
// the snapshot.
void HandWorker::buildSnapshot(const tavelin_magsensor::Frame& frame, std::uint64_t hostNs, std::int64_t deviceTimeUs,
                               bool ikFrame, double decodeMs, HandFrameSnapshot* snap, std::int64_t* ikNs)
{
    HandFrameSnapshot& s = *snap;
    s.hand = hand_;
    // The packet's own sample number, not the runtime's running count: a lost packet leaves a
    // gap downstream and a repeated one keeps its number.
    s.runtimeSeq = frame.sampleCounter;
    s.hostTimeNs = static_cast<std::int64_t>(hostNs);
    s.deviceTimeUs = deviceTimeUs;
    // A time of 0 stands for a frame without a device time and must not reach the clock pairing.
    if (deviceTimeUs != 0) {
        commands_.noteDeviceTime(static_cast<std::uint64_t>(deviceTimeUs), hostNs);
    }
    for (int c = 0; c < kSnapshotChannels; ++c) {
        const tavelin_magsensor::FrameChannel& ch = frame.channels[c];
        // An invalid channel reports zeros for position, angles, disturbance and confidence. Its
        // IMU values are copied all the same, since they have their own validity flag.
        const bool valid = ch.valid != 0;
        for (int k = 0; k < 3; ++k) {
            s.channelPos[c][k] = valid ? static_cast<float>(ch.position[k] * 0.001) : 0.0f;
            s.channelEulerDeg[c][k] = valid ? static_cast<float>(ch.euler[k]) : 0.0f;
            s.imuAccG[c][k] = static_cast<float>(frame.imu[c].acc[k]);
            s.imuGyroDps[c][k] = static_cast<float>(frame.imu[c].gyro[k]);
        }
        if (valid) {
            toWxyz(ch.quat, s.channelQuat[c]);
        }
        s.channelValid[c] = ch.valid;
        s.imuValid[c] = frame.imu[c].present;
        s.channelDisturbed[c] = valid ? ch.disturbed : 0;
        s.channelConfidence[c] = valid ? ch.confidence : 0.0f;
    }
    s.batteryPercent = frame.batteryPercent;
    s.sourceImuValid = frame.txImu.present;
    if (frame.txImu.present) {
        for (int k = 0; k < 3; ++k) {
            s.sourceAccG[k] = static_cast<float>(frame.txImu.acc[k]);
            s.sourceGyroDps[k] = static_cast<float>(frame.txImu.gyro[k]);
        }
    }
    s.sourceAttitudeValid = frame.txQuatValid;
    if (frame.txQuatValid) {
        toWxyz(frame.txQuat, s.sourceAttitude);
    }

    // decodeMs covers the whole chunk. If decoding used up the budget, even the newest frame skips
    // the IK and repeats the cached pose, which lets the worker catch up.
    if (ikFrame && !skipIk_ && decodeMs < ikDecodeBudgetMs_) {
        // The clock is read only when the module timing is switched on. The result passes through
        // whole microseconds, so ikNs is a multiple of 1000.
        const bool measure = (perfTimingFlags.load() & kPerfTimingModulesBit) != 0;
        const std::uint64_t ikStart = measure ? steadyNowNs() : 0;
        runIk(frame, hostNs, snap);
        if (measure) {
            *ikNs = elapsedUs(ikStart, steadyNowNs()) * 1000;
        }
    } else if (!skipIk_ && haveIk_) {
        // Only what the IK produced is taken from the cache. Sample number, times and sensor
        // values remain those of this frame. A new IK output field has to be added here too, or it
        // will be missing from the frames in between.
        const HandFrameSnapshot& c = *ikCache_;
        std::memcpy(s.skeletonPos, c.skeletonPos, sizeof s.skeletonPos);
        std::memcpy(s.skeletonQuat, c.skeletonQuat, sizeof s.skeletonQuat);
        s.ikStatus = c.ikStatus;
        s.ikValid = c.ikValid;
        std::memcpy(s.forearmPos, c.forearmPos, sizeof s.forearmPos);
        std::memcpy(s.forearmQuat, c.forearmQuat, sizeof s.forearmQuat);
        s.forearmPoseValid = c.forearmPoseValid;
        std::memcpy(s.modelCoilPos, c.modelCoilPos, sizeof s.modelCoilPos);
        std::memcpy(s.modelCoilQuat, c.modelCoilQuat, sizeof s.modelCoilQuat);
        std::memcpy(s.coilTargetPos, c.coilTargetPos, sizeof s.coilTargetPos);
        std::memcpy(s.coilTargetQuat, c.coilTargetQuat, sizeof s.coilTargetQuat);
        std::memcpy(s.coilTargetValid, c.coilTargetValid, sizeof s.coilTargetValid);
        s.trackPointsValid = c.trackPointsValid;
        if (sourceCaptured_) {
            std::memcpy(s.coilRootPos, sourcePos_, sizeof sourcePos_);
            std::memcpy(s.coilRootQuat, sourceQuat_, sizeof sourceQuat_);
            s.coilRootValid = 1;
        }
    } else {
        s.ikStatus = 0;
        s.ikValid = 0;
    }
    s.forearmSensorFitted = forearmPresent_ ? 1 : 0;
    // Live until the miss counter reaches its limit, so a few lost samples do not make the forearm
    // flicker.
    s.forearmDataLive = stale_[kGloveNodeCount - 1] < kStaleFramesMax ? 1 : 0;

    if (++framesEmitted_ == 1) {
        log(gloveText(GloveText::LogFirstFrame)
                .arg(s.runtimeSeq)
                .arg(s.channelValid[0])
                .arg(s.channelValid[1])
                .arg(s.channelValid[2])
                .arg(s.channelValid[3])
                .arg(s.channelValid[4])
                .arg(s.channelValid[5])
                .arg(s.ikStatus));
    }
}

// Builds the solver input, runs the sequence and refreshes the cache that the following frames
// copy from.
void HandWorker::runIk(const tavelin_magsensor::Frame& frame, std::uint64_t hostNs, HandFrameSnapshot* snap)
{
    TvIkInput input{};
    input.version = 1;
    input.hand = isRight_;
    input.timestamp_ns = static_cast<std::int64_t>(hostNs);
    input.frame_id = frame.sampleCounter;  // a repeated packet is a repeated sample to the IK
    for (int finger = 0; finger < kSnapshotFingers; ++finger) {
        fillCoil(axisMap_, frame.channels[finger], &input.coils[finger]);
    }
    fillCoil(axisMap_, frame.channels[kSnapshotFingers], &input.forearm);
    // The disturbance flags must be set before runIkSequence() steps the solver, so that they
    // apply to this very sample. Invalid channels enter the detector with confidence 0.
    if (ik_ && magDisturb_) {
        std::array<float, 5> confidence{};
        std::copy_n(snap->channelConfidence, 5, confidence.begin());
        const auto disturbed = detector_.step(confidence, static_cast<std::int64_t>(steadyNowNs()));
        for (int finger = 0; finger < kSnapshotFingers; ++finger) {
            tv_ik_set_finger_disturbed(ik_, finger, disturbed[static_cast<std::size_t>(finger)]);
        }
    }
    runIkSequence(input, snap);
    *ikCache_ = *snap;
    // The cache has been replaced even if the run failed. Clearing the flag then makes later
    // frames report no pose, and not repeat an old one.
    haveIk_ = snap->ikValid != 0;
    // The coil root is kept apart from the cache, which was copied before this point. Once
    // captured, it is repeated on cached frames by buildSnapshot().
    if (showTxAxes.load() && coilRootValid_) {
        std::memcpy(sourcePos_, coilRootPos_, sizeof sourcePos_);
        std::memcpy(sourceQuat_, coilRootQuat_, sizeof sourceQuat_);
        sourceCaptured_ = true;
        std::memcpy(snap->coilRootPos, sourcePos_, sizeof sourcePos_);
        std::memcpy(snap->coilRootQuat, sourceQuat_, sizeof sourceQuat_);
        snap->coilRootValid = 1;
    }
}

// Sets neutral values first, with an identity forearm rotation and the valid flags at 0, so each
// early return leaves a consistent snapshot. The later queries use the state that tv_ik_step()
// left in the solver, so the step must come first.
void HandWorker::runIkSequence(const TvIkInput& input, HandFrameSnapshot* snap)
{
    HandFrameSnapshot& s = *snap;
    std::fill_n(s.forearmPos, 3, 0.0f);
    s.forearmQuat[0] = 1.0f;
    std::fill_n(s.forearmQuat + 1, 3, 0.0f);
    s.forearmPoseValid = 0;
    s.ikValid = 0;
    s.trackPointsValid = 0;
    if (!ik_) {
        s.ikStatus = TV_IK_NO_SAMPLE;
        return;
    }
    TvIkResult result{};
    const std::int32_t status = tv_ik_step(ik_, &input, &result);
    s.ikStatus = status;
    if (status < 0) {
        // A failed step's frame_id may belong to an earlier sample: the frame keeps its own.
        return;
    }
    // On success the snapshot carries the number of the sample the result belongs to, replacing
    // the one buildSnapshot() put in.
    s.runtimeSeq = result.frame_id;
    // A failure here replaces the step's status and leaves ikValid at 0, so the skeleton is not
    // taken for a usable one.
    const std::int32_t skeleton = tv_ik_skeleton_poses(ik_, &s.skeletonPos[0][0], &s.skeletonQuat[0][0]);
    if (skeleton != TV_IK_OK) {
        s.ikStatus = skeleton;
        return;
    }
    s.ikValid = 1;
    double forearmPos[3]{};
    double forearmQuat[4]{1, 0, 0, 0};
    std::uint8_t forearmValid = 0;
    // The forearm is optional: if this fails, the neutral pose stays and the hand remains valid.
    if (tv_ik_viz_forearm(ik_, &input, forearmPos, forearmQuat, &forearmValid) == TV_IK_OK && forearmValid) {
        for (int k = 0; k < 3; ++k) {
            s.forearmPos[k] = static_cast<float>(forearmPos[k]);
        }
        for (int k = 0; k < 4; ++k) {
            s.forearmQuat[k] = static_cast<float>(forearmQuat[k]);
        }
        s.forearmPoseValid = 1;
    }
    if (showTrackPoints.load()) {
        double targetPos[5][3]{};
        double targetQuat[5][4]{};
        double tipPos[5][3]{};
        double tipQuat[5][4]{};
        double coilPos[5][3]{};
        double coilQuat[5][4]{};
        double posErrMm[5]{};
        double angErrDeg[5]{};
        // Each call feeds the next: the targets go into the forward kinematics, then the coil and
        // target poses are converted to the root frame. The first failure ends the chain and
        // leaves trackPointsValid at 0. Tip poses and errors are computed along the way but not
        // passed on.
        if (tv_ik_viz_targets(ik_, &input, &targetPos[0][0], &targetQuat[0][0]) == TV_IK_OK &&
            tv_ik_diag_fk(ik_, &targetPos[0][0], &targetQuat[0][0], &tipPos[0][0], &tipQuat[0][0], &coilPos[0][0],
                          &coilQuat[0][0], posErrMm, angErrDeg) == TV_IK_OK &&
            tv_ik_world_poses_to_root(ik_, 5, &coilPos[0][0], &coilQuat[0][0], &s.modelCoilPos[0][0],
                                      &s.modelCoilQuat[0][0]) == TV_IK_OK &&
            tv_ik_world_poses_to_root(ik_, 5, &targetPos[0][0], &targetQuat[0][0], &s.coilTargetPos[0][0],
                                      &s.coilTargetQuat[0][0]) == TV_IK_OK) {
            for (int finger = 0; finger < kSnapshotFingers; ++finger) {
                s.coilTargetValid[finger] = input.coils[finger].valid;
            }
            s.trackPointsValid = 1;
        }
    }
    // Hand 0 is the left one. Mirroring comes last, so that it sees the skeleton, the forearm and
    // the track points already filled in.
    if (input.hand == 0) {
        mirrorLeftHandIkResult(&s);
    }
}

}  // namespace tav
