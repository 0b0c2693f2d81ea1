#pragma once

#include <QOpenGLBuffer>
#include <QOpenGLFunctions_3_3_Core>
#include <QOpenGLShaderProgram>
#include <QOpenGLVertexArrayObject>

#include "view/sensor_mesh.h"
#include "view/skinned_gpu_model.h"

#include <array>

namespace tav {

// Sizes of the renderer's buffers.
constexpr int kDynamicBufferBytes = 6144;  // 256 coloured vertices
constexpr int kDynamicBufferVertices = 256;
constexpr int kInstanceBufferBytes = 4864;  // 64 records of 76 bytes
constexpr int kInstanceStrideBytes = 76;
constexpr int kColoredStrideBytes = 24;
constexpr int kGridStrideBytes = 16;

// Material uniforms of the skin program for one drawn model.
struct SkinMaterial {
    float lightGain;
    float metal;
    float rough;
    float steelMix;
    bool primitiveMaterial;  // metal and roughness from each primitive
};

struct MeshRange {
    int first = 0;
    int count = 0;
};

// The OpenGL objects of one context, owned by HandRenderer; made by initializeGl.
struct HandRendererGl {
    QOpenGLFunctions_3_3_Core f;
    bool initialized = false;

    QOpenGLShaderProgram colorProgram;
    QOpenGLShaderProgram gridProgram;
    QOpenGLShaderProgram instanceProgram;
    QOpenGLShaderProgram instanceLitProgram;
    QOpenGLShaderProgram skinProgram;
    QOpenGLShaderProgram meshProgram;

    QOpenGLVertexArrayObject gridVao;
    QOpenGLBuffer gridVbo{QOpenGLBuffer::VertexBuffer};
    QOpenGLVertexArrayObject primitiveVao;
    QOpenGLBuffer primitiveVbo{QOpenGLBuffer::VertexBuffer};
    QOpenGLVertexArrayObject dynamicVao;
    QOpenGLBuffer dynamicVbo{QOpenGLBuffer::VertexBuffer};
    QOpenGLBuffer instanceVbo{QOpenGLBuffer::VertexBuffer};

    int gridVertexCount = 0;
    MeshRange axesLines;
    MeshRange axesTriangles;
    MeshRange sphere;
    MeshRange cylinder;
    MeshRange hemisphere;

    int colorMvp = -1, colorColor = -1, colorPointSize = -1;
    int gridMvp = -1;
    int instanceMvp = -1;
    int litMvp = -1, litCamPos = -1, litFlat = -1, litAlpha = -1;
    struct SkinUniforms {
        int mvp = -1, bones = -1, njoint = -1, color = -1, tex = -1, hasTex = -1, flat = -1, sensorShell = -1,
            camPos = -1, metal = -1, rough = -1, steelMix = -1, lightGain = -1;
    } skin;

    // Left and right hand models of this context.
    std::array<SkinnedGpuModel, 2> handSlots;
    // The body avatar's model as uploaded; its own model record is not used.
    SkinnedGpuModel bodyModel;
    bool bodyWarned = false;
    // Glove body, finger and red finger shells; read once per context.
    SensorMesh handShell;
    SensorMesh fingerShell;
    SensorMesh redFingerShell;
    bool sensorModelsTried = false;
};

}  // namespace tav
