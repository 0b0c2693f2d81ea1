/*
 * Generates vertex lists for the grid, arrows, spheres and cylinders, and holds helpers that
 * rotate points, trim segments and turn body joints into sticks. The mesh builders append plain
 * floats to the caller's vector without indices, so each triangle carries three full vertices. The
 * grid has a four-float layout of its own; the other meshes and the sticks share the six-float
 * coloured one. No state is kept between calls, and nothing here calls OpenGL.
 */
#include "view/render_geometry.h"

#include "core/quat_math.h"

#include <algorithm>
#include <cmath>

namespace tav {
namespace {

constexpr float kPi = 3.14159265f;
constexpr float kGridHalfM = 5.0f / 3.0f;
constexpr float kGridStepM = 1.0f / 6.0f;
constexpr float kGridMajorM = 1.0f / 3.0f;
constexpr int kGridLines = 21;
constexpr float kArrowHead = 0.22f;      // of the length
constexpr float kArrowRim = 0.09f;       // of the length
constexpr int kArrowRimPoints = 6;
constexpr float kMinSegmentM = 1e-6f;
constexpr float kMinStickSquaredM2 = 1e-12f;
constexpr std::array<float, 3> kStickLine{176.0f / 255.0f, 184.0f / 255.0f, 192.0f / 255.0f};
constexpr std::array<float, 3> kStickPoint{240.0f / 255.0f, 192.0f / 255.0f, 64.0f / 255.0f};

void pushGridVertex(std::vector<float>* out, float x, float y, float major)
{
    out->insert(out->end(), {x, y, 0.0f, major});
}

void pushWhite(std::vector<float>* out, const QVector3D& p)
{
    pushColoredVertex(out, p.x(), p.y(), p.z(), 1.0f, 1.0f, 1.0f);
}

// phi is the latitude, from -pi/2 at the bottom pole to pi/2 at the top; theta runs around y,
// starting at +x.
QVector3D latLong(float r, float phi, float theta)
{
    return {r * std::cos(phi) * std::cos(theta), r * std::sin(phi), r * std::cos(phi) * std::sin(theta)};
}

// Each slice is a quad cut into two triangles, so a band appends 6 * slices vertices. Where a band
// touches a pole, one triangle of each pair collapses to no area.
void appendBand(std::vector<float>* out, float r, int slices, float phi0, float phi1)
{
    for (int j = 0; j < slices; ++j) {
        const float t0 = 2.0f * kPi * j / slices;
        const float t1 = 2.0f * kPi * (j + 1) / slices;
        pushWhite(out, latLong(r, phi0, t0));
        pushWhite(out, latLong(r, phi0, t1));
        pushWhite(out, latLong(r, phi1, t1));
        pushWhite(out, latLong(r, phi0, t0));
        pushWhite(out, latLong(r, phi1, t1));
        pushWhite(out, latLong(r, phi1, t0));
    }
}

}  // namespace

int buildGridLines(std::vector<float>* out)
{
    const std::size_t before = out->size();
    auto lineValue = [](int i) { return static_cast<float>(i) * kGridStepM - kGridHalfM; };
    auto major = [](float a) {
        const float k = std::fabs(a) / kGridMajorM;
        return std::fabs(k - std::round(k)) < 0.001f ? 1.0f : 0.0f;
    };
    for (int i = 0; i < kGridLines; ++i) {
        const float a = lineValue(i);
        pushGridVertex(out, a, -kGridHalfM, major(a));
        pushGridVertex(out, a, kGridHalfM, major(a));
    }
    for (int i = 0; i < kGridLines; ++i) {
        const float a = lineValue(i);
        pushGridVertex(out, -kGridHalfM, a, major(a));
        pushGridVertex(out, kGridHalfM, a, major(a));
    }
    return static_cast<int>((out->size() - before) / kGridVertexFloats);
}

void pushColoredVertex(std::vector<float>* out, float x, float y, float z, float r, float g, float b)
{
    out->insert(out->end(), {x, y, z, r, g, b});
}

void appendArrow(std::vector<float>* lines, std::vector<float>* triangles, float dx, float dy, float dz,
                 float length, float r, float g, float b)
{
    const QVector3D d(dx, dy, dz);
    if (d.length() < 1e-8f || length < 1e-6f) {
        return;
    }
    const QVector3D u = d / d.length();
    const QVector3D tip = u * length;
    const QVector3D base = tip - u * (kArrowHead * length);
    pushColoredVertex(lines, 0.0f, 0.0f, 0.0f, r, g, b);
    pushColoredVertex(lines, base.x(), base.y(), base.z(), r, g, b);
    // Any vector square to u will do to span the cone's base. (-u.z, 0, u.x) vanishes when u
    // points along y, so that case takes (0, u.z, -u.y), which for u = (0, 1, 0) is (0, 0, -1).
    QVector3D e1 = u.z() * u.z() + u.x() * u.x() < 1e-8f ? QVector3D(0.0f, u.z(), -u.y())
                                                         : QVector3D(-u.z(), 0.0f, u.x());
    e1.normalize();
    const QVector3D e2 = QVector3D::crossProduct(u, e1).normalized();
    QVector3D rim[kArrowRimPoints];
    for (int k = 0; k < kArrowRimPoints; ++k) {
        const float theta = static_cast<float>(k) * 2.0f * kPi / kArrowRimPoints;
        rim[k] = base + (e1 * std::cos(theta) + e2 * std::sin(theta)) * (kArrowRim * length);
    }
    for (int k = 0; k < kArrowRimPoints; ++k) {
        // The modulo joins the last rim point to the first, which closes the cone's side.
        for (const QVector3D& p : {tip, rim[k], rim[(k + 1) % kArrowRimPoints]}) {
            pushColoredVertex(triangles, p.x(), p.y(), p.z(), r, g, b);
        }
    }
}

std::pair<int, int> buildAxesArrows(std::vector<float>* out)
{
    if (!out) {
        return {0, 0};
    }
    // Gathered apart so that the shafts come before the cones in out and each kind is one drawable
    // range. An 0.08 m arrow has its cone base at 0.0624 m and a rim radius of 0.0072 m.
    std::vector<float> lines;
    std::vector<float> triangles;
    appendArrow(&lines, &triangles, 1.0f, 0.0f, 0.0f, kAxesLengthM, 1.0f, 0.2f, 0.2f);
    appendArrow(&lines, &triangles, 0.0f, 1.0f, 0.0f, kAxesLengthM, 0.2f, 0.8f, 0.33f);
    appendArrow(&lines, &triangles, 0.0f, 0.0f, 1.0f, kAxesLengthM, 0.2f, 0.53f, 1.0f);
    out->insert(out->end(), lines.begin(), lines.end());
    out->insert(out->end(), triangles.begin(), triangles.end());
    return {static_cast<int>(lines.size()) / kColoredVertexFloats,
            static_cast<int>(triangles.size()) / kColoredVertexFloats};
}

void appendSphere(std::vector<float>* out, float radius, int slices, int stacks)
{
    // With 4 stacks the band edges lie at -90, -45, 0, 45 and 90 degrees of latitude.
    for (int i = 0; i < stacks; ++i) {
        appendBand(out, radius, slices, (static_cast<float>(i) / stacks - 0.5f) * kPi,
                   (static_cast<float>(i + 1) / stacks - 0.5f) * kPi);
    }
}

void appendHemisphere(std::vector<float>* out, float radius, int slices, int rings)
{
    for (int i = 0; i < rings; ++i) {
        appendBand(out, radius, slices, static_cast<float>(i) / rings * kPi * 0.5f,
                   static_cast<float>(i + 1) / rings * kPi * 0.5f);
    }
}

void appendCylinder(std::vector<float>* out, int segments)
{
    auto side = [](float theta, float y) { return QVector3D(std::cos(theta), y, std::sin(theta)); };
    for (int i = 0; i < segments; ++i) {
        const float t0 = 2.0f * kPi * i / segments;
        const float t1 = 2.0f * kPi * (i + 1) / segments;
        pushWhite(out, side(t0, -0.5f));
        pushWhite(out, side(t1, -0.5f));
        pushWhite(out, side(t1, 0.5f));
        pushWhite(out, side(t0, -0.5f));
        pushWhite(out, side(t1, 0.5f));
        pushWhite(out, side(t0, 0.5f));
    }
}

QVector3D rotateByQuaternion(float w, float x, float y, float z, const QVector3D& v)
{
    const std::array<float, 3> r = rotateVector<float>({w, x, y, z}, {v.x(), v.y(), v.z()});
    return {r[0], r[1], r[2]};
}

// The pivot itself lands on origin: the same point for both gives a pure turn about it, a
// different origin also moves the result.
QVector3D rotateAboutPivot(const QVector3D& point, const QVector3D& pivot, const QVector3D& origin,
                           const float q[4])
{
    return rotateByQuaternion(q[0], q[1], q[2], q[3], point - pivot) + origin;
}

void rotateJointsAboutWrist(const QVector3D in[21], const float q[4], QVector3D out[21])
{
    const QVector3D wrist = in[0];
    for (int i = 0; i < 21; ++i) {
        out[i] = rotateAboutPivot(in[i], wrist, wrist, q);
    }
}

TrimmedSegment trimSegment(const QVector3D& p0, const QVector3D& p1, float inset0, float inset1)
{
    TrimmedSegment s;
    // A 0.1 m segment with insets 0.01 and 0.02 keeps a length of 0.07, with its centre 0.045 m
    // from p0. When too little is left, s goes back with valid still false.
    const float l = (p1 - p0).length();
    if (l < kMinSegmentM || l - inset0 - inset1 < kMinSegmentM) {
        return s;
    }
    s.direction = (p1 - p0) / l;
    s.length = l - inset0 - inset1;
    s.centre = p0 + s.direction * (inset0 + s.length * 0.5f);
    s.valid = true;
    return s;
}

void buildBodySticks(const BodyJointSet& set, BodySticks* out)
{
    auto put = [](float* v, const std::array<float, 3>& p, const std::array<float, 3>& colour) {
        v[0] = p[1];
        v[1] = p[2];
        v[2] = p[0];
        std::copy(colour.begin(), colour.end(), v + 3);
    };
    const int n = static_cast<int>(set.positions.size());
    out->lineVertices = 0;
    // Stops before a pair would run past the array, so at most 128 sticks are kept and none is cut
    // in half.
    for (int i = 0; i < n && out->lineVertices + 2 <= BodySticks::kMaxVertices; ++i) {
        // When parents is shorter than positions, the remaining joints count as roots: they get a
        // point but no stick.
        const int p = i < static_cast<int>(set.parents.size()) ? set.parents[std::size_t(i)] : -1;
        if (p < 0 || p >= n) {
            continue;
        }
        const std::array<float, 3>& a = set.positions[std::size_t(p)];
        const std::array<float, 3>& b = set.positions[std::size_t(i)];
        const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
        if (dx * dx + dy * dy + dz * dz < kMinStickSquaredM2) {
            continue;
        }
        put(out->lines.data() + out->lineVertices * kColoredVertexFloats, a, kStickLine);
        put(out->lines.data() + (out->lineVertices + 1) * kColoredVertexFloats, b, kStickLine);
        out->lineVertices += 2;
    }
    out->pointVertices = std::min(n, BodySticks::kMaxVertices);
    for (int i = 0; i < out->pointVertices; ++i) {
        put(out->points.data() + i * kColoredVertexFloats, set.positions[std::size_t(i)], kStickPoint);
    }
}

}  // namespace tav
