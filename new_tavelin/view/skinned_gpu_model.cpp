/*
 * Lays out vertex attributes for upload, frees a model's GL objects and warns about primitives
 * past the GPU limit.
 */
#include "view/skinned_gpu_model.h"

#include <QtDebug>

namespace tav {

void GpuPrimitive::destroy()
{
    vertexArray.destroy();
    positionBuffer.destroy();
    attributeBuffer.destroy();
    indexBuffer.destroy();
    cpuPositions.clear();
    indexCount = 0;
}

void SkinnedGpuModel::releaseGpu()
{
    // The slots are a fixed array, so every one is destroyed whether or not it was filled; the
    // CPU-side model is kept.
    for (GpuPrimitive& p : primitives) {
        p.destroy();
    }
    uploaded = false;
    primitiveCount = 0;
    texture.reset();
}

std::vector<float> interleaveSkinAttributes(const SkinnedPrimitive& prim)
{
    // 52 bytes are 13 floats: normal at 0, texture coordinate at 3, joints at 5, weights at 9, so
    // the weights of vertex 2 begin at float 35. Normals, joints and weights must cover every
    // position.
    constexpr std::size_t kFloats = kSkinAttributeStrideBytes / sizeof(float);
    const std::size_t vertices = prim.positions.size() / 3;
    std::vector<float> out(vertices * kFloats, 0.0f);
    for (std::size_t v = 0; v < vertices; ++v) {
        float* o = out.data() + v * kFloats;
        std::copy_n(prim.normals.data() + 3 * v, 3, o);
        if (prim.texcoords.size() >= 2 * v + 2) {
            o[3] = prim.texcoords[2 * v];
            o[4] = prim.texcoords[2 * v + 1];
        }
        std::copy_n(prim.joints.data() + 4 * v, 4, o + 5);
        std::copy_n(prim.weights.data() + 4 * v, 4, o + 9);
    }
    return out;
}

void warnPrimitivesLeftOut(const QString& path, const SkinnedModel& model)
{
    if (model.primitives.size() > std::size_t(kMaxGpuPrimitives)) {
        qWarning("[viz] GLB %s has %d primitives; only the first %d are drawn", path.toLocal8Bit().constData(),
                 int(model.primitives.size()), kMaxGpuPrimitives);
    }
}

}  // namespace tav
