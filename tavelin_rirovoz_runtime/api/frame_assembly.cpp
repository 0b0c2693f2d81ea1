/*
 * Builds the packet-derived parts of an output frame and turns the result into the output axes.
 * startFrame wipes the whole frame, so it has to come before the inertial blocks are filled. Those
 * come either from an already scaled set or from raw words scaled here, and both routes end in the
 * same block writer. applyAxisConvention rewrites the frame in place, so it belongs after the
 * attitudes and inertial blocks are written.
 */
#include "api/frame_assembly.h"

#include "api/rotation_math.h"

#include <algorithm>
#include <cmath>

namespace tavelin_magsensor {

namespace {

void fillImuBlock(FrameImu& block, const ImuWords& raw, const Vec3& accG, const Vec3& gyroDps, std::uint8_t present)
{
    std::copy(raw.begin(), raw.end(), block.raw);
    std::copy(accG.begin(), accG.end(), block.acc);
    std::copy(gyroDps.begin(), gyroDps.end(), block.gyro);
    block.present = present;
}

void fillImuBlockFromWords(FrameImu& block, const ImuWords& raw)
{
    Vec3 accG;
    Vec3 gyroDps;
    scaleImuRaw(raw.data(), accG, gyroDps);
    fillImuBlock(block, raw, accG, gyroDps, imuRawPresent(raw.data()));
}

} // namespace

float batteryPercent(std::uint16_t batteryMv)
{
    // The factor is 1/14, or 100 percent over the 1400 mV span: 3500 mV gives 700 / 14 = 50
    // percent. Readings outside the span are clamped to 0 or 100.
    const float x = (static_cast<float>(batteryMv) - 2800.0f) * 0.071428575f;
    if (x > 100.0f) {
        return 100.0f;
    }
    return std::max(0.0f, x);
}

void startFrame(Frame& frame, const DecodedPacket& packet, std::int32_t frameIndex)
{
    // Discards whatever an earlier frame left in the object, including its inertial blocks.
    frame = Frame{};
    for (FrameChannel& channel : frame.channels) {
        channel.quat[3] = 1.0;
        channel.confidence = 1.0f;
    }
    frame.txQuat[3] = 1.0;
    frame.frameIndex = frameIndex;
    frame.sampleCounter = static_cast<std::int32_t>(packet.sampleCounter);
    std::copy(packet.firstImuWords.begin(), packet.firstImuWords.end(), frame.rawImuWords);
    frame.batteryPercent = batteryPercent(packet.batteryMv);
}

void fillImuBlocks(Frame& frame, const PacketImuSet& imus)
{
    for (int s = 0; s < kReceiverImuCount; ++s) {
        fillImuBlock(frame.imu[s], imus.rxRaw[s], imus.rxAccG[s], imus.rxGyroDps[s], imus.rxPresent[s]);
    }
    fillImuBlock(frame.txImu, imus.txRaw, imus.txAccG, imus.txGyroDps, imus.txPresent);
}

void fillImuBlocksFromWords(Frame& frame, const DecodedPacket& packet)
{
    if (packet.multiImu) {
        for (int s = 0; s < kReceiverImuCount; ++s) {
            fillImuBlockFromWords(frame.imu[s], packet.imuWords[s]);
        }
        fillImuBlockFromWords(frame.txImu, packet.imuWords[kTransmitterImu]);
        return;
    }
    // One inertial sensor: receiver 0, without its seventh word.
    ImuWords single{};
    // The seventh word stays zero from the initialiser. The other receiver blocks and the
    // transmitter block are not written on this path.
    std::copy_n(packet.firstImuWords.begin(), 6, single.begin());
    fillImuBlockFromWords(frame.imu[0], single);
}

void applyAxisConvention(Frame& frame)
{
    // Channels that are not valid are turned too, so a default identity leaves as (0, 0, 1, 0). A
    // second call would undo the turn, up to the quaternion's sign, and the vector mapping as
    // well.
    for (FrameChannel& channel : frame.channels) {
        const rot::Quat q{channel.quat[0], channel.quat[1], channel.quat[2], channel.quat[3]};
        const rot::Quat turned = rot::multiply(q, {0.0, 0.0, 1.0, 0.0}); // (y, -x, w, -z)
        std::copy(turned.begin(), turned.end(), channel.quat);
        const rot::Euler euler = rot::eulerDegAtan2(turned);
        std::copy(euler.begin(), euler.end(), channel.euler);
    }
    for (FrameImu& imu : frame.imu) {
        for (double* v : {imu.acc, imu.gyro}) {
            // x and y are saved first because v[0] is overwritten before v[1] is computed from the
            // old x. (1, 2, 3) becomes (-2, -1, -3); the raw words keep the sensor's axes.
            const double x = v[0];
            const double y = v[1];
            v[0] = -y;
            v[1] = -x;
            v[2] = -v[2];
        }
    }
}

} // namespace tavelin_magsensor
