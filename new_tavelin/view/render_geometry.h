#pragma once

#include "view/body_joint_set.h"

#include <QVector3D>

#include <array>

#include <utility>
#include <vector>

namespace tav {

// Vertex layouts of the view's static meshes.
constexpr int kGridVertexFloats = 4;     // x, y, z, major
constexpr int kColoredVertexFloats = 6;  // x, y, z, r, g, b
// Radius of the unit sphere and hemisphere meshes; a sphere of radius r scales by r / this.
constexpr float kUnitSphereRadiusM = 0.0064f;
// Length of the axes model's arrows.
constexpr float kAxesLengthM = 0.08f;

// Floor grid in z = 0 from -5/3 to +5/3 m every 1/6 m; returns the vertices appended (84).
int buildGridLines(std::vector<float>* out);
void pushColoredVertex(std::vector<float>* out, float x, float y, float z, float r, float g, float b);
// An arrow from the origin: a shaft line and an open six-sided cone. Nothing for a zero
// direction or a length below 1e-6.
void appendArrow(std::vector<float>* lines, std::vector<float>* triangles, float dx, float dy, float dz,
                 float length, float r, float g, float b);
// The x, y, z arrows, all shafts first: (line vertices, triangle vertices) = (6, 54).
std::pair<int, int> buildAxesArrows(std::vector<float>* out);
// Triangle meshes in white, around the y axis.
void appendSphere(std::vector<float>* out, float radius, int slices, int stacks);
void appendHemisphere(std::vector<float>* out, float radius, int slices, int rings);  // y >= 0
void appendCylinder(std::vector<float>* out, int segments);  // radius 1, y in [-0.5, 0.5], open

// q v q* without normalising q (w, x, y, z).
QVector3D rotateByQuaternion(float w, float x, float y, float z, const QVector3D& v);
// rotation x (point - pivot) + origin.
QVector3D rotateAboutPivot(const QVector3D& point, const QVector3D& pivot, const QVector3D& origin,
                           const float q[4]);
// Every point turned about point 0, which stays; in and out may be the same array.
void rotateJointsAboutWrist(const QVector3D in[21], const float q[4], QVector3D out[21]);

// A segment shortened by an inset at each end.
struct TrimmedSegment {
    QVector3D centre;
    QVector3D direction;  // unit
    float length = 0.0f;
    bool valid = false;
};
TrimmedSegment trimSegment(const QVector3D& p0, const QVector3D& p1, float inset0, float inset1);

// The body as sticks in avatar space ((x, y, z) of a joint at (y, z, x)): a line from the
// parent to each joint that has one apart from it, and a point per joint; each list holds at
// most the dynamic buffer's 256 vertices.
struct BodySticks {
    static constexpr int kMaxVertices = 256;
    std::array<float, kMaxVertices * kColoredVertexFloats> lines{};
    std::array<float, kMaxVertices * kColoredVertexFloats> points{};
    int lineVertices = 0;
    int pointVertices = 0;
};
void buildBodySticks(const BodyJointSet& set, BodySticks* out);

}  // namespace tav
