/*
 * Computes hand frames for moments between or shortly after received ones, and expresses joints
 * relative to the forearm. Interpolation and extrapolation share one pattern: copy the later
 * snapshot, stamp the target time, then replace the poses that both inputs hold. Both turn
 * orientations through slerpQuaternion, which normalises its inputs and its result, while
 * blendJointPose does its own double-precision blend for exported joints and can report failure.
 * makeForearmExportFrame starts from the joint export frame and applies the inverse forearm pose
 * to its wrist-relative joints. Nothing is kept between calls.
 */
#include "output/frame_resampling.h"

#include <algorithm>
#include <cmath>

namespace tav {
namespace {

// Compared with the cosine between two quaternions: 0.9995 is about 1.8 degrees, below which
// sin(theta) gets too small to divide by comfortably.
constexpr float kSlerpLinearAbove = 0.9995f;
constexpr double kMaxSpeedMps = 2.0;
constexpr double kMaxTurnFraction = 1.5;
constexpr double kMinIntervalS = 1e-6;
constexpr double kNsToS = 1e-9;

Quat4f normalized(Quat4f q)
{
    normalizeQuaternion(q[0], q[1], q[2], q[3]);
    return q;
}

Quat4f toQuat(const float* q) { return {q[0], q[1], q[2], q[3]}; }

void storeQuat(const Quat4f& q, float* out) { std::copy(q.begin(), q.end(), out); }

void lerp3(const float* a, const float* b, float f, float* out)
{
    for (int k = 0; k < 3; ++k) {
        out[k] = a[k] + (b[k] - a[k]) * f;
    }
}

void blendPose(const float* posA, const float* quatA, const float* posB, const float* quatB, float f,
               float* posOut, float* quatOut)
{
    lerp3(posA, posB, f, posOut);
    storeQuat(slerpQuaternion(toQuat(quatA), toQuat(quatB), f), quatOut);
}

// Moves on from newest at the measured speed (at most 2 m/s) and turns by slerp past newest.
void extrapolatePose(const float* posPrev, const float* quatPrev, const float* posNew, const float* quatNew,
                     double dtS, double ageS, float* posOut, float* quatOut)
{
    // The speed limit scales the whole vector, so the direction survives: a velocity of (3, 0, 4)
    // has speed 5, scale 0.4, and moves on as (1.2, 0, 1.6).
    double v[3];
    double speed2 = 0.0;
    for (int k = 0; k < 3; ++k) {
        v[k] = (double(posNew[k]) - posPrev[k]) / dtS;
        speed2 += v[k] * v[k];
    }
    const double speed = std::sqrt(speed2);
    const double scale = speed > kMaxSpeedMps ? kMaxSpeedMps / speed : 1.0;
    for (int k = 0; k < 3; ++k) {
        posOut[k] = float(posNew[k] + v[k] * scale * ageS);
    }
    // x = 1 is the newest pose, and the part above 1 is the overshoot. With frames 10 ms apart, an
    // age of 3 ms gives 1.3, while 8 ms would give 1.8 and is held at 1.5.
    const double x = std::min(kMaxTurnFraction, 1.0 + ageS / dtS);
    storeQuat(slerpQuaternion(toQuat(quatPrev), toQuat(quatNew), float(x)), quatOut);
}

// r v for a row-major 3 x 3 r.
void rotate(const float* r, const float v[3], float out[3])
{
    for (int i = 0; i < 3; ++i) {
        out[i] = r[3 * i] * v[0] + r[3 * i + 1] * v[1] + r[3 * i + 2] * v[2];
    }
}

// Product a * b with w first; as a rotation it applies b, then a, so the arguments cannot be
// swapped.
Quat4f hamilton(const Quat4f& a, const float* b)
{
    return {a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3],
            a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2],
            a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1],
            a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0]};
}

}  // namespace

Quat4f slerpQuaternion(const Quat4f& a, const Quat4f& b, float x)
{
    const Quat4f qa = normalized(a);
    Quat4f qb = normalized(b);
    float d = qa[0] * qb[0] + qa[1] * qb[1] + qa[2] * qb[2] + qa[3] * qb[3];
    // q and -q are the same rotation; flipping b when the dot product is negative picks the
    // shorter arc.
    if (d < 0.0f) {
        for (float& c : qb) {
            c = -c;
        }
        d = -d;
    }
    Quat4f r;
    // Nearly equal inputs take linear weights, which avoids 0 / 0 at theta = 0; the final
    // normalisation restores unit length.
    if (d > kSlerpLinearAbove) {
        for (int k = 0; k < 4; ++k) {
            r[k] = qa[k] + (qb[k] - qa[k]) * x;
        }
    } else {
        // Rounding can leave the dot product just above 1, where acos would return NaN.
        const float theta = std::acos(std::min(d, 1.0f));
        const float sinTheta = std::sin(theta);
        const float wa = std::sin((1.0f - x) * theta) / sinTheta;
        const float wb = std::sin(x * theta) / sinTheta;
        for (int k = 0; k < 4; ++k) {
            r[k] = wa * qa[k] + wb * qb[k];
        }
    }
    return normalized(r);
}

HandFrameSnapshot interpolateSnapshots(const StampedSnapshot& stampedA, const StampedSnapshot& stampedB, float f,
                                       std::int64_t targetNs)
{
    const HandFrameSnapshot& a = stampedA.snapshot;
    const HandFrameSnapshot& b = stampedB.snapshot;
    // Starting from b means that whatever is not blended below, such as counters and device time,
    // is b's.
    HandFrameSnapshot out = b;
    out.hostTimeNs = targetNs;
    const bool bothIk = a.ikValid && b.ikValid;
    for (int c = 0; c < kSnapshotChannels; ++c) {
        if (a.channelValid[c] && b.channelValid[c]) {
            blendPose(a.channelPos[c], a.channelQuat[c], b.channelPos[c], b.channelQuat[c], f, out.channelPos[c],
                      out.channelQuat[c]);
        } else if (a.channelValid[c]) {
            // Only a has this channel, so its pose is held and the flag set; a channel valid only
            // in b is already in the copy.
            std::copy_n(a.channelPos[c], 3, out.channelPos[c]);
            std::copy_n(a.channelQuat[c], 4, out.channelQuat[c]);
            out.channelValid[c] = 1;
        }
    }
    if (bothIk) {
        for (int j = 0; j < kSnapshotSkeletonPoints; ++j) {
            blendPose(a.skeletonPos[j], a.skeletonQuat[j], b.skeletonPos[j], b.skeletonQuat[j], f,
                      out.skeletonPos[j], out.skeletonQuat[j]);
        }
    }
    // With an IK result in a alone, the output is marked invalid and a's skeleton is not carried
    // over.
    out.ikValid = bothIk ? 1 : b.ikValid;
    return out;
}

HandFrameSnapshot extrapolateSnapshot(const StampedSnapshot& stampedPrev, const StampedSnapshot& stampedNewest,
                                      std::int64_t targetNs)
{
    const HandFrameSnapshot& prev = stampedPrev.snapshot;
    const HandFrameSnapshot& newest = stampedNewest.snapshot;
    HandFrameSnapshot out = newest;
    out.hostTimeNs = targetNs;
    const double dtS = double(stampedNewest.stampNs - stampedPrev.stampNs) * kNsToS;
    const double ageS = double(targetNs - stampedNewest.stampNs) * kNsToS;
    // Without increasing stamps at least 1 us apart there is no usable rate, since dtS is a
    // divisor below; a target not past newest needs no motion.
    if (stampedNewest.stampNs <= stampedPrev.stampNs || dtS < kMinIntervalS || ageS <= 0.0) {
        return out;
    }
    for (int c = 0; c < kSnapshotChannels; ++c) {
        if (prev.channelValid[c] && newest.channelValid[c]) {
            extrapolatePose(prev.channelPos[c], prev.channelQuat[c], newest.channelPos[c], newest.channelQuat[c], dtS,
                            ageS, out.channelPos[c], out.channelQuat[c]);
        }
    }
    if (prev.ikValid && newest.ikValid) {
        for (int j = 0; j < kSnapshotSkeletonPoints; ++j) {
            extrapolatePose(prev.skeletonPos[j], prev.skeletonQuat[j], newest.skeletonPos[j], newest.skeletonQuat[j],
                            dtS, ageS, out.skeletonPos[j], out.skeletonQuat[j]);
        }
        out.ikValid = 1;
    }
    return out;
}

bool blendJointPose(const ExportJoint& a, const ExportJoint& b, float f, bool midpoint, ExportJoint& out)
{
    double d = 0.0;
    for (int k = 0; k < 4; ++k) {
        d += double(a.quat[k]) * b.quat[k];
    }
    // Negating b's share has the same effect as flipping b onto the shorter arc.
    const double sign = d < 0.0 ? -1.0 : 1.0;
    double wa = 1.0 - f;
    double wb = f;
    // At f = 0.5 the slerp weights are equal, so linear weights give the same direction once
    // normalised and the trigonometry can be skipped.
    if (!midpoint && std::abs(d) < kSlerpLinearAbove) {
        const double theta = std::acos(std::abs(d));
        wa = std::sin((1.0 - f) * theta) / std::sin(theta);
        wb = std::sin(f * theta) / std::sin(theta);
    }
    double q[4];
    double norm2 = 0.0;
    for (int k = 0; k < 4; ++k) {
        q[k] = wa * a.quat[k] + sign * wb * b.quat[k];
        norm2 += q[k] * q[k];
    }
    // Written as a negated comparison so that a NaN length is rejected too; out is still untouched
    // here.
    if (!(norm2 > 0.0) || !std::isfinite(norm2)) {
        return false;
    }
    lerp3(a.pos, b.pos, f, out.pos);
    const double norm = std::sqrt(norm2);
    for (int k = 0; k < 4; ++k) {
        out.quat[k] = float(q[k] / norm);
    }
    return true;
}

ExportHandFrame makeForearmExportFrame(const HandFrameSnapshot& s, int coordFrame)
{
    ExportHandFrame e = makeJointExportFrame(s, coordFrame);
    if (!s.ikValid || !s.forearmPoseValid) {
        return e;
    }
    float p[3] = {s.forearmPos[0], s.forearmPos[1], s.forearmPos[2]};
    float q[4] = {s.forearmQuat[0], s.forearmQuat[1], s.forearmQuat[2], s.forearmQuat[3]};
    // The wrist joints are already in the export axes under this option, so the forearm pose must
    // be turned the same way before the two are combined.
    if (coordFrame == kCoordFrameExportAxes) {
        const float* m = exportAxisMatrix(e.hand);
        applyAxisMatrix(m, p);
        remapQuaternion(q[0], q[1], q[2], q[3], m);
    }
    normalizeQuaternion(q[0], q[1], q[2], q[3]);
    // The conjugate is the inverse rotation only for a unit quaternion, hence the normalisation
    // just before.
    const Quat4f c = normalized({q[0], -q[1], -q[2], -q[3]});
    float rc[9];
    quaternionToMatrix(c[0], c[1], c[2], c[3], rc);
    float t[3];
    // Each joint becomes Rc * (joint - p), computed as Rc * joint - Rc * p so that the second term
    // is worked out once. With no rotation and p = (0, 0, -0.1), a wrist at the origin lands at
    // (0, 0, 0.1).
    rotate(rc, p, t);
    ExportJoint& root = e.forearmJoints[0];
    // The forearm in its own frame is the origin with identity rotation; ExportJoint{} zeroes w as
    // well, so it is set separately.
    root = ExportJoint{};
    root.quat[0] = 1.0f;
    // Record j takes wrist joint j - 1, because record 0 is the forearm.
    for (int j = 1; j < kExportForearmJoints; ++j) {
        const ExportJoint& in = e.wristJoints[j - 1];
        ExportJoint& out = e.forearmJoints[j];
        float r[3];
        rotate(rc, in.pos, r);
        for (int k = 0; k < 3; ++k) {
            out.pos[k] = r[k] - t[k];
        }
        storeQuat(normalized(hamilton(c, in.quat)), out.quat);
    }
    e.forearmRelativeValid = 1;
    return e;
}

}  // namespace tav
