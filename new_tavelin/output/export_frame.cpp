/*
 * Turns a hand snapshot into an export record with positions in millimetres, IMU readings in SI
 * units and unit channel quaternions. makeExportFrame fills the channel and IMU part;
 * makeJointExportFrame starts from that and adds the joints, both raw and relative to joint 0, the
 * latter turned into the export axes on request. The maths sits in inline helpers, to which the
 * public functions of similar name only forward. Nothing is kept between calls.
 */
#include "output/export_frame.h"

#include <cmath>

namespace tav {
namespace {

constexpr float kGravityMps2 = 9.81f;
constexpr float kRadPerDeg = 0.017453292f;
constexpr float kMmPerM = 1000.0f;
constexpr float kMinQuatLength2 = 1e-24f;  // length 1e-12

// Rows top to bottom; both are proper rotations.
constexpr float kRightExportAxes[9] = {1, 0, 0, 0, 0, -1, 0, 1, 0};
// (1, 2, 3) becomes (-1, 3, 2) here and (1, -3, 2) with the right matrix. This one is its own
// inverse but the right one is not, so code that undoes either needs the transpose.
constexpr float kLeftExportAxes[9] = {-1, 0, 0, 0, 0, 1, 0, 1, 0};

void convertImu(const float accG[3], const float gyroDps[3], float accMps2[3], float gyroRadS[3])
{
    for (int a = 0; a < 3; ++a) {
        accMps2[a] = accG[a] * kGravityMps2;
        gyroRadS[a] = gyroDps[a] * kRadPerDeg;
    }
}

// Inlined into the per-joint loops so that the joints' square roots and divisions overlap.
[[gnu::always_inline]] inline void applyAxisMatrixInline(const float* m, float v[3])
{
    // Copied first because v is overwritten while later rows still need the old values.
    const float x = v[0], y = v[1], z = v[2];
    v[0] = m[0] * x + m[1] * y + m[2] * z;
    v[1] = m[3] * x + m[4] * y + m[5] * z;
    v[2] = m[6] * x + m[7] * y + m[8] * z;
}

// Falls back to the identity for input without a usable length. The negated comparison also
// catches NaN, and a component of 1e20 ends there as well because its square overflows a float.
[[gnu::always_inline]] inline void normalizeQuaternionInline(float& w, float& x, float& y, float& z)
{
    const float length2 = w * w + x * x + y * y + z * z;
    // A non-finite length would carry NaN into a record marked valid.
    if (!(length2 > kMinQuatLength2) || !std::isfinite(length2)) {
        w = 1.0f;
        x = y = z = 0.0f;
        return;
    }
    const float inv = 1.0f / std::sqrt(length2);
    w *= inv;
    x *= inv;
    y *= inv;
    z *= inv;
}

// Fills r row by row. Expects unit length; a scaled quaternion generally gives no rotation, while
// all zeros give the identity matrix.
[[gnu::always_inline]] inline void quaternionToMatrixInline(float w, float x, float y, float z, float r[9])
{
    r[0] = 1 - 2 * (y * y + z * z);
    r[1] = 2 * (x * y - w * z);
    r[2] = 2 * (x * z + w * y);
    r[3] = 2 * (x * y + w * z);
    r[4] = 1 - 2 * (x * x + z * z);
    r[5] = 2 * (y * z - w * x);
    r[6] = 2 * (x * z - w * y);
    r[7] = 2 * (y * z + w * x);
    r[8] = 1 - 2 * (x * x + y * y);
}

// Expresses the same rotation in the axes of m by going through matrices. With the left matrix, a
// quarter turn about x, (0.707, 0.707, 0, 0), comes back as (0.707, -0.707, 0, 0).
[[gnu::always_inline]] inline void remapQuaternionInline(float& w, float& x, float& y, float& z, const float* m)
{
    float r[9];
    quaternionToMatrixInline(w, x, y, z, r);
    // T = M R M^T, written out so that it compiles to straight-line code.
    float mr[9];
    float t[9];
    for (int i = 0; i < 3; ++i) {
        const float m0 = m[3 * i], m1 = m[3 * i + 1], m2 = m[3 * i + 2];
        mr[3 * i] = m0 * r[0] + m1 * r[3] + m2 * r[6];
        mr[3 * i + 1] = m0 * r[1] + m1 * r[4] + m2 * r[7];
        mr[3 * i + 2] = m0 * r[2] + m1 * r[5] + m2 * r[8];
    }
    for (int j = 0; j < 3; ++j) {
        const float m0 = m[3 * j], m1 = m[3 * j + 1], m2 = m[3 * j + 2];
        t[j] = mr[0] * m0 + mr[1] * m1 + mr[2] * m2;
        t[3 + j] = mr[3] * m0 + mr[4] * m1 + mr[5] * m2;
        t[6 + j] = mr[6] * m0 + mr[7] * m1 + mr[8] * m2;
    }
    // Each branch divides by a component that is large enough: for a rotation matrix s stays at
    // about 2 or more. A half turn about y has the diagonal -1, 1, -1, so the trace is -1 and the
    // third branch gives s = 4 and y = 1. The chosen component comes out positive, so all signs
    // may be the opposite of the input's, which is the same rotation.
    const float trace = t[0] + t[4] + t[8];
    if (trace > 0.0f) {
        const float s = 2.0f * std::sqrt(trace + 1.0f);
        const float inv = 1.0f / s;
        w = s / 4;
        x = (t[7] - t[5]) * inv;
        y = (t[2] - t[6]) * inv;
        z = (t[3] - t[1]) * inv;
    } else if (t[0] > t[4] && t[0] > t[8]) {
        const float s = 2.0f * std::sqrt(1.0f + t[0] - t[4] - t[8]);
        const float inv = 1.0f / s;
        w = (t[7] - t[5]) * inv;
        x = s / 4;
        y = (t[1] + t[3]) * inv;
        z = (t[2] + t[6]) * inv;
    } else if (t[4] > t[8]) {
        const float s = 2.0f * std::sqrt(1.0f + t[4] - t[0] - t[8]);
        const float inv = 1.0f / s;
        w = (t[2] - t[6]) * inv;
        x = (t[1] + t[3]) * inv;
        y = s / 4;
        z = (t[5] + t[7]) * inv;
    } else {
        const float s = 2.0f * std::sqrt(1.0f + t[8] - t[0] - t[4]);
        const float inv = 1.0f / s;
        w = (t[3] - t[1]) * inv;
        x = (t[2] + t[6]) * inv;
        y = (t[5] + t[7]) * inv;
        z = s / 4;
    }
}

}  // namespace

const float* exportAxisMatrix(std::int32_t hand)
{
    return hand == 0 ? kLeftExportAxes : kRightExportAxes;
}

void applyAxisMatrix(const float* m, float v[3]) { applyAxisMatrixInline(m, v); }

void normalizeQuaternion(float& w, float& x, float& y, float& z) { normalizeQuaternionInline(w, x, y, z); }

void quaternionToMatrix(float w, float x, float y, float z, float r[9]) { quaternionToMatrixInline(w, x, y, z, r); }

void remapQuaternion(float& w, float& x, float& y, float& z, const float* m) { remapQuaternionInline(w, x, y, z, m); }

ExportHandFrame makeExportFrame(const HandFrameSnapshot& s)
{
    ExportHandFrame e;
    e.hand = static_cast<std::int32_t>(s.hand);
    e.frameCounter = s.runtimeSeq;
    e.hostTimeNs = static_cast<std::uint64_t>(s.hostTimeNs);
    e.deviceTimeUs = static_cast<std::uint64_t>(s.deviceTimeUs);
    for (int c = 0; c < kExportChannels; ++c) {
        for (int a = 0; a < 3; ++a) {
            e.channelPosMm[c][a] = s.channelPos[c][a] * kMmPerM;
        }
        float* q = e.channelQuat[c];
        for (int k = 0; k < 4; ++k) {
            q[k] = s.channelQuat[c][k];
        }
        // Done for channels marked invalid too, so an all-zero quaternion leaves as 1, 0, 0, 0.
        normalizeQuaternionInline(q[0], q[1], q[2], q[3]);
        e.channelValid[c] = s.channelValid[c];
        e.channelConfidence[c] = s.channelConfidence[c];
        if (s.imuValid[c]) {
            e.channelImuValid[c] = 1;
            convertImu(s.imuAccG[c], s.imuGyroDps[c], e.channelAccMps2[c], e.channelGyroRadS[c]);
        }
    }
    if (s.sourceImuValid) {
        e.sourceImuValid = 1;
        convertImu(s.sourceAccG, s.sourceGyroDps, e.sourceAccMps2, e.sourceGyroRadS);
    }
    e.ikStatus = s.ikStatus;
    return e;
}

ExportHandFrame makeJointExportFrame(const HandFrameSnapshot& s, int coordFrame)
{
    ExportHandFrame e = makeExportFrame(s);
    e.ikValid = s.ikValid;
    // The raw joints are copied even when IK has no result, without normalising or a change of
    // axes.
    for (int j = 0; j < kExportHandJoints; ++j) {
        for (int a = 0; a < 3; ++a) {
            e.jointPosMm[j][a] = s.skeletonPos[j][a] * kMmPerM;
        }
        for (int k = 0; k < 4; ++k) {
            e.jointQuat[j][k] = s.skeletonQuat[j][k];
        }
    }
    // The wrist-relative joints then keep their defaults.
    if (!e.ikValid) {
        return e;
    }
    const float* m = exportAxisMatrix(e.hand);
    // Joint 0 ends at the origin. Offsets stay in metres, unlike jointPosMm: with joint 0 at
    // (0.10, 0, 0), a right-hand joint at (0.10, 0.02, 0.03) gives (0, 0.02, 0.03), then (0,
    // -0.03, 0.02) in export axes.
    for (int j = 0; j < kExportHandJoints; ++j) {
        // Worked on in locals and stored once: reading back fresh stores stalls the loop.
        float d[3] = {s.skeletonPos[j][0] - s.skeletonPos[0][0], s.skeletonPos[j][1] - s.skeletonPos[0][1],
                      s.skeletonPos[j][2] - s.skeletonPos[0][2]};
        float w = s.skeletonQuat[j][0], x = s.skeletonQuat[j][1], y = s.skeletonQuat[j][2], z = s.skeletonQuat[j][3];
        // Position and orientation must change axes together. Other coordFrame values keep the
        // snapshot's axes.
        if (coordFrame == kCoordFrameExportAxes) {
            applyAxisMatrixInline(m, d);
            remapQuaternionInline(w, x, y, z, m);
        }
        // Comes last so that rounding in the remap does not leave the result off unit length.
        normalizeQuaternionInline(w, x, y, z);
        ExportJoint& out = e.wristJoints[j];
        out.pos[0] = d[0];
        out.pos[1] = d[1];
        out.pos[2] = d[2];
        out.quat[0] = w;
        out.quat[1] = x;
        out.quat[2] = y;
        out.quat[3] = z;
    }
    return e;
}

}  // namespace tav
