/*
 * Turns hand frames into the text of a BVH file: buildBvhMotionFrame() makes positions, rotation
 * matrices and joint angles, bvhHeader() writes the skeleton from the first frame, and
 * bvhMotionLine() writes one row per frame. unwrapBvhAngles() fits between building and writing,
 * from the second frame on. Matrices are row-major and share one space until the angles are taken
 * relative to the parent; lengths are metres inside and centimetres in the text.
 */
#include "output/bvh_motion.h"

#include <QString>

#include <cmath>

namespace tav {
namespace {

// Each finger is a run of four, so the depth-first walk in writeJoint() meets the joints in index
// order, the same order in which bvhMotionLine() writes their angles. A changed table must keep
// that, or angles land on the wrong joints.
constexpr int kParents[kBvhJoints] = {-1, 0, 1, 2, 3, 0, 5, 6, 7, 0, 9, 10, 11, 0, 13, 14, 15, 0, 17, 18, 19};
constexpr const char* kNames[kBvhJoints] = {"Wrist",   "Thumb1",  "Thumb2",  "Thumb3",  "Thumb4", "Index1", "Index2",
                                            "Index3",  "Index4",  "Middle1", "Middle2", "Middle3", "Middle4", "Ring1",
                                            "Ring2",   "Ring3",   "Ring4",   "Pinky1",  "Pinky2", "Pinky3", "Pinky4"};
constexpr double kDegPerRad = 57.29577951308232;
constexpr double kCmPerM = 100.0;
constexpr double kMinQuatNorm = 1e-12;
constexpr double kGimbalEpsilon = 1e-6;
constexpr int kDecimals = 6;
const char* const kFrameTime = "0.008333";  // 1/120 s, whatever the real rate

void quatToMatrix(const float* q, double* r)
{
    double w = q[0], x = q[1], y = q[2], z = q[3];
    const double n = std::sqrt(w * w + x * x + y * y + z * z);
    // Negated so that a NaN length is caught too; zero, NaN and infinite quaternions become no
    // rotation instead of spreading into the angles.
    if (!(n >= kMinQuatNorm) || !std::isfinite(n)) {
        w = 1.0;
        x = y = z = 0.0;
    } else {
        w /= n;
        x /= n;
        y /= n;
        z /= n;
    }
    r[0] = 1 - 2 * (y * y + z * z);
    r[1] = 2 * (x * y - z * w);
    r[2] = 2 * (y * w + x * z);
    r[3] = 2 * (z * w + x * y);
    r[4] = 1 - 2 * (z * z + x * x);
    r[5] = 2 * (y * z - x * w);
    r[6] = 2 * (x * z - y * w);
    r[7] = 2 * (x * w + y * z);
    r[8] = 1 - 2 * (y * y + x * x);
}

void setIdentity(double* r)
{
    for (int i = 0; i < 9; ++i) {
        r[i] = i % 4 == 0 ? 1.0 : 0.0;
    }
}

// a^T * b, row-major.
void transposeTimes(const double* a, const double* b, double* out)
{
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            out[3 * i + j] = a[i] * b[j] + a[3 + i] * b[3 + j] + a[6 + i] * b[6 + j];
        }
    }
}

// L = Rz(Z) Ry(Y) Rx(X).
void decomposeZyx(const double* l, double* xyzDeg)
{
    double x, y, z;
    // This is |cos Y|. Near zero, X and Z turn about the same axis and only their combination is
    // known, so Z is set to 0 and X takes it all: X - Z at +90 degrees, X + Z at -90.
    const double f = std::hypot(l[0], l[3]);
    if (f > kGimbalEpsilon) {
        x = std::atan2(l[7], l[8]);
        y = std::atan2(-l[6], f);
        z = std::atan2(l[3], l[0]);
    } else {
        z = 0.0;
        if (l[6] <= 0.0) {
            y = M_PI / 2;
            x = std::atan2(l[1], l[4]);
        } else {
            y = -M_PI / 2;
            x = std::atan2(-l[1], l[4]);
        }
    }
    xyzDeg[0] = x * kDegPerRad;
    xyzDeg[1] = y * kDegPerRad;
    xyzDeg[2] = z * kDegPerRad;
}

void appendNumber(QByteArray& out, double v) { out += QByteArray::number(v, 'f', kDecimals); }

void writeJoint(QByteArray& out, const BvhMotionFrame& rest, int joint, int depth)
{
    const QByteArray indent(2 * depth, ' ');
    out += indent + (joint == 0 ? "ROOT " : "JOINT ") + kNames[joint] + "\n";
    out += indent + "{\n";
    double offset[3];
    const int parent = kParents[joint];
    if (parent < 0) {
        for (int a = 0; a < 3; ++a) {
            offset[a] = rest.positionsM[joint][a] * kCmPerM;
        }
    } else {
        // The bone vector in the parent's frame.
        const double* p = rest.rotations[parent];
        double d[3];
        for (int a = 0; a < 3; ++a) {
            d[a] = (rest.positionsM[joint][a] - rest.positionsM[parent][a]) * kCmPerM;
        }
        for (int a = 0; a < 3; ++a) {
            // The transposed parent rotation times d: with the parent turned 90 degrees about Z, a
            // 3 cm bone along the shared Y axis becomes the offset (3, 0, 0).
            offset[a] = p[a] * d[0] + p[3 + a] * d[1] + p[6 + a] * d[2];
        }
    }
    out += indent + "  OFFSET ";
    for (int a = 0; a < 3; ++a) {
        appendNumber(out, offset[a]);
        out += a < 2 ? " " : "\n";
    }
    out += indent + (joint == 0 ? "  CHANNELS 6 Xposition Yposition Zposition Zrotation Yrotation Xrotation\n"
                                : "  CHANNELS 3 Zrotation Yrotation Xrotation\n");
    bool hasChildren = false;
    for (int child = 1; child < kBvhJoints; ++child) {
        if (kParents[child] == joint) {
            hasChildren = true;
            writeJoint(out, rest, child, depth + 1);
        }
    }
    if (!hasChildren) {
        out += indent + "  End Site\n";
        out += indent + "  {\n";
        out += indent + "    OFFSET 0.000000 0.000000 0.000000\n";
        out += indent + "  }\n";
    }
    out += indent + "}\n";
}

}  // namespace

int bvhParent(int joint) { return kParents[joint]; }

BvhMotionFrame buildBvhMotionFrame(const ExportHandFrame& e)
{
    BvhMotionFrame m;
    // The wrist takes nothing from the input: its rotation is the identity, and positionsM[0]
    // keeps its initial value.
    setIdentity(m.rotations[0]);
    for (int j = 1; j < kBvhJoints; ++j) {
        for (int a = 0; a < 3; ++a) {
            m.positionsM[j][a] = e.wristJoints[j].pos[a];
        }
        quatToMatrix(e.wristJoints[j].quat, m.rotations[j]);
    }
    for (int j = 0; j < kBvhJoints; ++j) {
        if (kParents[j] < 0) {
            decomposeZyx(m.rotations[j], m.anglesDeg[j]);
        } else {
            double local[9];
            // A rotation's transpose is its inverse, so this leaves the joint's turn relative to
            // its parent.
            transposeTimes(m.rotations[kParents[j]], m.rotations[j], local);
            decomposeZyx(local, m.anglesDeg[j]);
        }
    }
    return m;
}

// previous must already be unwrapped itself, so that turns add up over the frames. After 179
// degrees, a raw -179 becomes 181 instead of jumping by 358.
void unwrapBvhAngles(const BvhMotionFrame& previous, BvhMotionFrame& current)
{
    for (int j = 0; j < kBvhJoints; ++j) {
        for (int a = 0; a < 3; ++a) {
            double& v = current.anglesDeg[j][a];
            const double ref = previous.anglesDeg[j][a];
            while (v > ref + 180.0) {
                v -= 360.0;
            }
            while (v < ref - 180.0) {
                v += 360.0;
            }
        }
    }
}

// Bone offsets come from first alone, so later changes in bone length don't reach the file.
// frameCount must equal the number of motion lines that follow.
QByteArray bvhHeader(const BvhMotionFrame& first, int frameCount)
{
    QByteArray out = "HIERARCHY\n";
    writeJoint(out, first, 0, 0);
    out += "MOTION\n";
    out += "Frames: " + QByteArray::number(frameCount) + "\n";
    out += QByteArray("Frame Time: ") + kFrameTime + "\n";
    return out;
}

QByteArray bvhMotionLine(const BvhMotionFrame& frame)
{
    QByteArray line;
    line.reserve(1024);
    for (int a = 0; a < 3; ++a) {
        appendNumber(line, frame.positionsM[0][a] * kCmPerM);
        line += ' ';
    }
    for (int j = 0; j < kBvhJoints; ++j) {
        // Angles are stored X, Y, Z but the header declares Z, Y, X, hence the backward indices.
        appendNumber(line, frame.anglesDeg[j][2]);
        line += ' ';
        appendNumber(line, frame.anglesDeg[j][1]);
        line += ' ';
        appendNumber(line, frame.anglesDeg[j][0]);
        line += j + 1 < kBvhJoints ? ' ' : '\n';
    }
    return line;
}

}  // namespace tav
