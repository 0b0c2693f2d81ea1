#pragma once

// A skinned model as uploaded into one OpenGL context: up to four primitives, each with a
// re-writable position buffer and a static buffer of the other attributes.

#include "view/skinned_model.h"

#include <QOpenGLBuffer>
#include <QOpenGLTexture>
#include <QOpenGLVertexArrayObject>
#include <QString>

#include <array>
#include <memory>
#include <vector>

namespace tav {

inline constexpr int kMaxGpuPrimitives = 4;
// Normal 3, texture coordinate 2, joint indices 4 and weights 4 floats per vertex.
inline constexpr int kSkinAttributeStrideBytes = 52;

struct GpuPrimitive {
    QOpenGLVertexArrayObject vertexArray;
    QOpenGLBuffer positionBuffer{QOpenGLBuffer::VertexBuffer};
    QOpenGLBuffer attributeBuffer{QOpenGLBuffer::VertexBuffer};
    QOpenGLBuffer indexBuffer{QOpenGLBuffer::IndexBuffer};
    std::vector<float> cpuPositions;
    int indexCount = 0;
    std::array<float, 3> baseColor{1.0f, 1.0f, 1.0f};
    float metallic = 0.0f;
    float roughness = 0.5f;

    // Context current.
    void destroy();
};

struct SkinnedGpuModel {
    bool uploaded = false;
    bool warned = false;
    SkinnedModel model;
    std::array<GpuPrimitive, kMaxGpuPrimitives> primitives;
    int primitiveCount = 0;
    bool palmSignatureValid = false;
    std::array<QVector3D, kFingerCount> palmSignature{};
    QString style;
    std::unique_ptr<QOpenGLTexture> texture;
    // Position-buffer writes of the palm warp, for tests and diagnostics.
    int palmUploads = 0;

    // Destroys the GL objects of every primitive and the texture (context current).
    void releaseGpu();
};

// The 52-byte per-vertex attribute block of prim; texture coordinates default to (0, 0).
std::vector<float> interleaveSkinAttributes(const SkinnedPrimitive& prim);

// Logs that the model read from path has primitives past the uploaded four; nothing when
// every primitive is drawn.
void warnPrimitivesLeftOut(const QString& path, const SkinnedModel& model);

}  // namespace tav
