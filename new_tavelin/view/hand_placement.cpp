#include "view/hand_placement.h"

#include "view/render_geometry.h"

#include <cmath>

namespace tav {
namespace {

constexpr float kTwoHandShiftM = 0.15f;
constexpr float kDegenerateQuat = 1e-12f;
constexpr float kDegenerateAxesQuat = 1e-8f;

// Palm-frame offset to view space.
QVector3D remap(const QVector3D& d) { return {-d.x(), d.z(), d.y()}; }

bool finite4(const float q[4])
{
    return std::isfinite(q[0]) && std::isfinite(q[1]) && std::isfinite(q[2]) && std::isfinite(q[3]);
}

float norm2(const float q[4]) { return q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]; }

// One point with a wrist and a fixed orientation choice.
QVector3D place(const QVector3D& p, const QVector3D& wrist, const DisplayParams& params, bool orient, const float q[4])
{
    const QVector3D d = remap(p - wrist);
    const QVector3D turned = orient ? rotateByQuaternion(q[0], q[1], q[2], q[3], d) : d;
    if (params.useTracker) {
        return params.trackerPos + turned;
    }
    if (orient) {
        return QVector3D(-wrist.x() + params.xShiftM, wrist.z(), wrist.y()) + turned;
    }
    return {-p.x() + params.xShiftM, -p.y(), p.z()};
}

}  // namespace

DisplayParams chooseDisplayParams(int hand, const TrackerAnchor& anchor, const HandBackOrientation& handBack,
                                  bool bothHandsSeen, bool relativeToForearm)
{
    DisplayParams params;
    if (anchor.spatialOn && anchor.valid) {
        params.useTracker = true;
        params.useOrientation = true;
        params.trackerPos = QVector3D(anchor.trackerPos[0], anchor.trackerPos[1], anchor.trackerPos[2]);
        std::copy(anchor.trackerRotation.begin(), anchor.trackerRotation.end(), params.q);
        return params;
    }
    if (bothHandsSeen) {
        params.xShiftM = hand == HandRenderer::kLeft ? -kTwoHandShiftM : kTwoHandShiftM;
    }
    const float q[4] = {handBack.w, handBack.x, handBack.y, handBack.z};
    if (!relativeToForearm && handBack.enabled && handBack.valid && finite4(q)) {
        std::copy(q, q + 4, params.q);
        params.useOrientation = true;
    }
    return params;
}

void displayJoints(const QVector3D in[21], const DisplayParams& params, QVector3D out[21])
{
    float q[4] = {params.q[0], params.q[1], params.q[2], params.q[3]};
    const float n2 = norm2(q);
    const bool orient = params.useOrientation && n2 >= kDegenerateQuat;
    if (orient) {
        const float n = std::sqrt(n2);
        for (float& c : q) {
            c /= n;
        }
    }
    const QVector3D wrist = in[0];
    for (int i = 0; i < 21; ++i) {
        out[i] = place(in[i], wrist, params, orient, q);
    }
}

QVector3D displayPoint(const QVector3D& point, const DisplayParams& params, const QVector3D& wrist)
{
    return place(point, wrist, params, params.useOrientation, params.q);
}

std::array<float, 4> forearmInverse(bool relative, bool valid, const std::array<float, 4>& q)
{
    const float n2 = norm2(q.data());
    if (!relative || !valid || !finite4(q.data()) || !(n2 > kDegenerateQuat)) {
        return {1.0f, 0.0f, 0.0f, 0.0f};
    }
    return {q[0] / n2, -q[1] / n2, -q[2] / n2, -q[3] / n2};
}

bool makeOrientationAxes(InstanceRecord* out, const QVector3D& point, const float q[4], const DisplayParams& params,
                         const QVector3D& wrist, float lengthM)
{
    const float n2 = norm2(q);
    if (!std::isfinite(n2) || n2 <= kDegenerateAxesQuat) {
        return false;
    }
    const QVector3D origin = displayPoint(point, params, wrist);
    const float scale = lengthM / kAxesLengthM;
    const QVector3D axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int i = 0; i < 3; ++i) {
        const QVector3D tip = displayPoint(point + rotateByQuaternion(q[0], q[1], q[2], q[3], axes[i]), params, wrist);
        const QVector3D column = (tip - origin) * scale;
        out->matrix[4 * i + 0] = column.x();
        out->matrix[4 * i + 1] = column.y();
        out->matrix[4 * i + 2] = column.z();
        out->matrix[4 * i + 3] = 0.0f;
    }
    out->matrix[12] = origin.x();
    out->matrix[13] = origin.y();
    out->matrix[14] = origin.z();
    out->matrix[15] = 1.0f;
    out->r = out->g = out->b = 1.0f;
    return true;
}

}  // namespace tav
