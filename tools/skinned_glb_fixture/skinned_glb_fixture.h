#pragma once

// Synthetic skinned GLB files for the 3D view's tests, benchmarks and fuzzers: a 21-bone
// hand rig (tube fingers, a flat palm, byte or float weights, an optional base-colour
// texture) and a robot body of boxes with Mixamo bone names, its limb and finger bones
// pointing at their child along -Z. Each is built as a tinygltf model that
// a test may edit before writing it with tinygltf's writer.

#include <tiny_gltf.h>

#include "view/body_avatar.h"

#include <QString>
#include <QVector3D>

#include <array>
#include <string>
#include <vector>

namespace tav::fixture {

enum class GlbTexture { None, Rgb, Grey };

struct HandGlbOptions {
    std::string namePrefix = "pasted__";
    std::string nameSuffix = "_l";
    // Joint offsets and vertices in centimetres (wrist to middle tip 18 units), else metres.
    bool centimetres = true;
    // Scale of the "Armature" root node that holds the hand (an exporter's unit node).
    std::array<double, 3> rootScale{0.01, 0.01, 0.01};
    bool byteWeights = true;
    GlbTexture texture = GlbTexture::Rgb;
    int textureWidth = 2;
    int textureHeight = 1;
    // Further skinned primitives (one small fingertip patch each), with their own material.
    int extraPrimitives = 0;
    // Mesh density: rings along each finger bone, vertices per ring, palm grid side.
    int ringsPerBone = 4;
    int ringVertices = 8;
    int palmGrid = 5;
    // Node transforms written as one matrix each in place of translation, rotation and scale,
    // as the three.js exporter writes them.
    bool matrixNodes = false;
    // Vertices and inverse bind matrices already through the armature's scale, as Blender
    // exports an armature object scaled 0.01: joints in centimetres, the mesh in metres.
    bool meshThroughRootScale = false;
    // Helper bones (an exporter's control bones) in one chain under the armature, listed in
    // the skin after the hand bones and appended after the mesh node. They skin no vertex,
    // unless helperSkinsVertex gives the last one a share of the first palm vertex.
    int helperBones = 0;
    bool helperSkinsVertex = false;
};

// Vertex count of the hand mesh's main primitive.
int handVertexCount(const HandGlbOptions& options);

tinygltf::Model makeHandGltf(const HandGlbOptions& options = {});

// Rest positions of the 21 hand bones in metres, model space, in the bone order of posing.
std::array<QVector3D, 21> handRestPositionsM();

struct BodyGlbOptions {
    std::string namePrefix = "mixamorig:";
    // Skin joints: the 65 bones of a Mixamo rig with fingers, cut short or padded with
    // extra leaf bones under the head.
    int jointCount = 65;
    // Rings along each bone's box.
    int ringsPerBone = 4;
    // Translation of the node that holds the skinned mesh.
    QVector3D meshNodeOffsetCm;
};

tinygltf::Model makeBodyGltf(const BodyGlbOptions& options = {});

// The 62 rows of the whole-body step placed on a loaded avatar's current bone positions
// (body frame: x forward, y left, z up), identity rotations; each row's parent is the row of
// its bone's nearest ancestor that has one.
BodyJointSet bodyJointsFromAvatar(const BodyAvatar& avatar);

// Names of the Mixamo bones in node order, without prefix.
std::vector<std::string> mixamoBoneNames();

// Appends raw bytes (4-byte aligned) as a new buffer view of buffer 0; returns its index.
int addBufferView(tinygltf::Model& model, const void* data, std::size_t bytes, std::size_t byteStride = 0);

// Appends raw bytes as a new buffer view of buffer 0 and an accessor over them; returns
// the accessor index.
int addAccessor(tinygltf::Model& model, const void* data, std::size_t bytes, std::size_t count, int type,
                int componentType, std::size_t byteStride = 0);

// The GLB bytes of model, or empty on failure.
std::string glbBytes(const tinygltf::Model& model);
bool writeGlb(const tinygltf::Model& model, const std::string& path);

// Simple box sensor shells as .gltf files with their .bin beside them: "hand.gltf" (glove
// body), "finger.gltf" and the red "finger_f1_red.gltf", all in folder.
bool writeSensorShells(const QString& folder);

}  // namespace tav::fixture
