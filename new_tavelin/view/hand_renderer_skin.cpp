// Skinned hand models: loading for the current style, upload, palm warp and drawing.
#include "core/app_paths.h"
#include "view/hand_renderer.h"
#include "view/hand_renderer_gl.h"
#include "view/hand_skin_pose.h"
#include "view/skinned_glb_loader.h"

#include <QImage>
#include <QtDebug>

#include <algorithm>
#include <cmath>

namespace tav {
namespace {

constexpr float kMinFingerBaseM = 0.005f;  // a base nearer the wrist makes the frame unreliable
constexpr float kRewarpMoveM = 0.001f;

// A style other than "mesh" falls through to the second pair, so an unknown name still gets a
// material. The flag in that pair's lit variant makes drawSkinnedModel take metal and roughness
// from each primitive instead of from here.
SkinMaterial handMaterial(const QString& style, bool flat)
{
    if (style == QLatin1String("mesh")) {
        return flat ? SkinMaterial{1.0f, 0.0f, 0.92f, 0.0f, false} : SkinMaterial{1.0f, 0.78f, 0.32f, 0.22f, false};
    }
    return flat ? SkinMaterial{0.72f, 0.0f, 0.92f, 0.0f, false} : SkinMaterial{0.72f, 0.0f, 0.0f, 0.0f, true};
}

// The array parameter is really a pointer, so its length goes unchecked: the caller must supply at
// least kHandBoneCount joints, in bone order.
HandTargets toTargets(const QVector3D joints[21])
{
    HandTargets targets;
    std::copy(joints, joints + kHandBoneCount, targets.begin());
    return targets;
}

}  // namespace

const SkinnedGpuModel* HandRenderer::handModelSlot(int hand) const
{
    return gl_ ? &gl_->handSlots[hand == kLeft ? kLeft : kRight] : nullptr;
}

const SkinnedGpuModel* HandRenderer::bodyModelSlot() const { return gl_ ? &gl_->bodyModel : nullptr; }

// Loads, checks and uploads the model for the current style, in that order, and returns true only
// when the slot is ready to draw. The upload makes GL calls, so the context must be current.
bool HandRenderer::bindHandModel(int hand)
{
    if (!gl_) {
        return false;
    }
    SkinnedGpuModel& slot = gl_->handSlots[hand == kLeft ? kLeft : kRight];
    // Clearing the slot before loading means a failure on the way leaves uploaded false, and
    // drawSkinnedHand then draws nothing from it. The palm signature goes too, because it
    // describes vertices of the previous model.
    slot.model = SkinnedModel();
    slot.style.clear();
    slot.uploaded = false;
    slot.palmSignatureValid = false;
    const QString path = handModelPath(hand == kLeft ? HandId::Left : HandId::Right, options_.handStyle);
    if (!loadSkinnedGlb(path, SkinLoadMode::Hand, slot.model) || !slot.model.loaded) {
        // One flag covers load failures and refusals alike, so a slot warns once until
        // releaseModels resets it.
        if (!slot.warned) {
            slot.warned = true;
            qWarning("[viz] GLB load failed %s: %s — fallback debug rig", path.toLocal8Bit().constData(),
                     slot.model.error.c_str());
        }
        return false;
    }
    QStringList missing;
    for (std::size_t k = 0; k < kHandBoneNames.size(); ++k) {
        if (slot.model.boneJoint[k] < 0) {
            missing << QString::fromLatin1(kHandBoneNames[k].data(), qsizetype(kHandBoneNames[k].size()));
        }
    }
    // Why the hand cannot be drawn as posed; the debug rig stands in for it.
    QString refusal;
    if (!missing.isEmpty()) {
        refusal = QStringLiteral("missing %1 SkHand bones in %2 (%3)")
                      .arg(QString::number(missing.size()), path, missing.join(QStringLiteral(", ")));
    } else if (!handSkinPosable(slot.model)) {
        refusal = QStringLiteral("%1 needs %2 joints posed, more than %3")
                      .arg(path, QString::number(slot.model.poseJoints.size()), QString::number(kMaxPosedJoints));
    }
    if (!refusal.isEmpty()) {
        if (!slot.warned) {
            slot.warned = true;
            qWarning("[viz] GLB %s — fallback debug rig", refusal.toLocal8Bit().constData());
        }
        slot.model.loaded = false;
        return false;
    }
    if (!uploadSkinnedModel(slot, slot.model)) {
        slot.model.loaded = false;
        return false;
    }
    warnPrimitivesLeftOut(path, slot.model);
    slot.style = options_.handStyle;
    return true;
}

// bindHandModel passes the slot's own model as the source, so releaseGpu must leave the model data
// alone or there would be nothing left to upload. A false return comes before uploaded is set,
// even if earlier primitives already have their buffers.
bool HandRenderer::uploadSkinnedModel(SkinnedGpuModel& target, const SkinnedModel& source)
{
    QOpenGLFunctions_3_3_Core& f = gl_->f;
    target.releaseGpu();
    target.primitiveCount = std::min(static_cast<int>(source.primitives.size()), kMaxGpuPrimitives);
    for (int i = 0; i < target.primitiveCount; ++i) {
        const SkinnedPrimitive& src = source.primitives[std::size_t(i)];
        GpuPrimitive& dst = target.primitives[std::size_t(i)];
        dst.baseColor = src.baseColor;
        dst.metallic = src.metallic;
        dst.roughness = src.roughness;
        dst.indexCount = static_cast<int>(src.indices.size());
        // This copy receives the warped palm; the source positions stay at rest so that each warp
        // can start from them.
        dst.cpuPositions = src.positions;
        if (!dst.vertexArray.create() || !dst.positionBuffer.create() || !dst.attributeBuffer.create() ||
            !dst.indexBuffer.create()) {
            return false;
        }
        dst.vertexArray.bind();
        dst.positionBuffer.setUsagePattern(QOpenGLBuffer::DynamicDraw);
        dst.positionBuffer.bind();
        dst.positionBuffer.allocate(src.positions.data(), static_cast<int>(src.positions.size() * sizeof(float)));
        f.glEnableVertexAttribArray(0);
        f.glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);

        const std::vector<float> attributes = interleaveSkinAttributes(src);
        dst.attributeBuffer.setUsagePattern(QOpenGLBuffer::StaticDraw);
        dst.attributeBuffer.bind();
        dst.attributeBuffer.allocate(attributes.data(), static_cast<int>(attributes.size() * sizeof(float)));
        const int sizes[4] = {3, 2, 4, 4};
        // Byte offsets follow from the sizes above in four-byte floats: 3 floats end at 12, 2 more
        // at 20, 4 more at 36, and the last 4 at 52. They must agree with the order
        // interleaveSkinAttributes writes and with the stride.
        const int offsets[4] = {0, 12, 20, 36};
        for (int a = 0; a < 4; ++a) {
            f.glEnableVertexAttribArray(GLuint(a + 1));
            f.glVertexAttribPointer(GLuint(a + 1), sizes[a], GL_FLOAT, GL_FALSE, kSkinAttributeStrideBytes,
                                    reinterpret_cast<const void*>(static_cast<std::uintptr_t>(offsets[a])));
        }
        dst.indexBuffer.setUsagePattern(QOpenGLBuffer::StaticDraw);
        dst.indexBuffer.bind();
        dst.indexBuffer.allocate(src.indices.data(), static_cast<int>(src.indices.size() * sizeof(std::uint32_t)));
        // The vertex array records the index buffer binding, so it has to be released first;
        // releasing the index buffer while the array is bound would detach the indices from it.
        dst.vertexArray.release();
        dst.positionBuffer.release();
        dst.attributeBuffer.release();
        dst.indexBuffer.release();
    }
    // Four bytes per pixel: a 2 by 2 texture needs 16. QImage would read a shorter buffer past its
    // end, so the model then goes without a texture. The product is formed in size_t to avoid int
    // overflow.
    if (source.textureWidth > 0 && source.textureHeight > 0 && !source.texturePixels.empty() &&
        source.texturePixels.size() >= std::size_t(source.textureWidth) * std::size_t(source.textureHeight) * 4) {
        const QImage image(source.texturePixels.data(), source.textureWidth, source.textureHeight,
                           4 * source.textureWidth, QImage::Format_RGBA8888);
        target.texture = std::make_unique<QOpenGLTexture>(image.copy(), QOpenGLTexture::GenerateMipMaps);
        target.texture->setMinificationFilter(QOpenGLTexture::LinearMipMapLinear);
        target.texture->setMagnificationFilter(QOpenGLTexture::Linear);
        target.texture->setWrapMode(QOpenGLTexture::Repeat);
    }
    target.uploaded = true;
    return true;
}

// The cleared warned flags let the next failure be reported, and resetting sensorModelsTried lets
// ensureSensorModels read its files again. GL objects are freed here, so the context must be
// current.
void HandRenderer::releaseModels()
{
    if (!gl_) {
        return;
    }
    for (SkinnedGpuModel& slot : gl_->handSlots) {
        slot.releaseGpu();
        slot.model = SkinnedModel();
        slot.palmSignatureValid = false;
        slot.warned = false;
        slot.style.clear();
    }
    gl_->bodyModel.releaseGpu();
    gl_->bodyWarned = false;
    for (SensorMesh* mesh : {&gl_->handShell, &gl_->fingerShell, &gl_->redFingerShell}) {
        mesh->release();
    }
    gl_->sensorModelsTried = false;
}

// Needs gl_ to exist. The files are tried once and the flag is set whatever the outcome, so a
// missing file is not read again on every call. True means at least one shell loaded, so a caller
// still has to check the one it wants.
bool HandRenderer::ensureSensorModels()
{
    HandRendererGl& g = *gl_;
    SensorMesh* meshes[3] = {&g.handShell, &g.fingerShell, &g.redFingerShell};
    if (!g.sensorModelsTried) {
        const char* names[3] = {"hand.gltf", "finger.gltf", "finger_f1_red.gltf"};
        for (int i = 0; i < 3; ++i) {
            meshes[i]->loadGltf(sensorModelPath(QLatin1String(names[i])));
        }
        for (SensorMesh* mesh : meshes) {
            mesh->upload();
        }
        g.sensorModelsTried = true;
    }
    return g.handShell.loaded || g.fingerShell.loaded || g.redFingerShell.loaded;
}

// Rewrites the palm vertices when the live finger bases have moved relative to the hand itself.
// The signature is each base's offset from the wrist along the hand's own axes, so moving or
// turning the whole hand leaves it unchanged and costs no upload. An early return keeps the
// vertices last uploaded.
void HandRenderer::refreshPalmWarp(SkinnedGpuModel& slot, const QVector3D joints[21])
{
    const QString& style = options_.handStyle;
    if ((style != QLatin1String("bone") && style != QLatin1String("mesh")) || !slot.model.palmValid) {
        return;
    }
    const HandFrameAxes frame = handFrameAxes(joints[kWristBone], joints[kIndexBaseBone], joints[kMiddleBaseBone],
                                              joints[kLittleBaseBone]);
    if (!frame.valid) {
        return;
    }
    std::array<QVector3D, kFingerCount> signature;
    for (int f = 0; f < kFingerCount; ++f) {
        const QVector3D d = joints[kFingerBaseBones[std::size_t(f)]] - joints[kWristBone];
        const QVector3D entry(QVector3D::dotProduct(d, frame.x), QVector3D::dotProduct(d, frame.y),
                              QVector3D::dotProduct(d, frame.z));
        // A NaN would make the length comparison false and slip through, hence the separate finite
        // tests. One bad finger abandons the whole warp.
        if (!std::isfinite(entry.x()) || !std::isfinite(entry.y()) || !std::isfinite(entry.z()) ||
            entry.length() < kMinFingerBaseM) {
            return;
        }
        signature[std::size_t(f)] = entry;
    }
    // The comparison is with the signature of the last warp, not the last frame, so slow drift
    // adds up: at 0.0004 a frame, 0.0004 and 0.0008 are skipped and 0.0012 triggers a warp.
    if (slot.palmSignatureValid) {
        float largest = 0.0f;
        for (int f = 0; f < kFingerCount; ++f) {
            largest = std::max(largest, (signature[std::size_t(f)] - slot.palmSignature[std::size_t(f)]).length());
        }
        if (largest < kRewarpMoveM) {
            return;
        }
    }
    if (slot.primitiveCount == 0) {
        return;
    }
    const HandTargets targets = toTargets(joints);
    bool warped = false;
    for (int i = 0; i < slot.primitiveCount; ++i) {
        const SkinnedPrimitive& src = slot.model.primitives[std::size_t(i)];
        GpuPrimitive& dst = slot.primitives[std::size_t(i)];
        if (src.positions.empty() || dst.cpuPositions.size() != src.positions.size()) {
            continue;
        }
        // The warp reads the rest positions in src and overwrites dst, so repeated warps do not
        // compound. The vector keeps its size, so the write fits the buffer allocated at upload.
        if (warpHandPalm(slot.model, targets, src, &dst.cpuPositions)) {
            dst.positionBuffer.bind();
            dst.positionBuffer.write(0, dst.cpuPositions.data(),
                                     static_cast<int>(dst.cpuPositions.size() * sizeof(float)));
            dst.positionBuffer.release();
            ++slot.palmUploads;
            warped = true;
        }
    }
    // If no primitive was warped the old signature stays, and the next call tries again.
    if (warped) {
        slot.palmSignature = signature;
        slot.palmSignatureValid = true;
    }
}

void HandRenderer::drawSkinnedHand(const QMatrix4x4& mvp, const QVector3D& cameraPos, int hand,
                                   const QVector3D joints[21])
{
    HandRendererGl& g = *gl_;
    SkinnedGpuModel& slot = g.handSlots[hand == kLeft ? kLeft : kRight];
    if (!slot.uploaded) {
        return;
    }
    BonePalette palette;
    poseHandSkin(slot.model, toTargets(joints), palette);
    refreshPalmWarp(slot, joints);

    const bool flat = options_.light == QLatin1String("flat");
    drawSkinnedModel(slot, mvp, cameraPos, flat, handMaterial(options_.handStyle, flat), palette,
                     static_cast<int>(slot.model.skinJoints.size()));
}

void HandRenderer::drawSkinnedModel(SkinnedGpuModel& model, const QMatrix4x4& mvp, const QVector3D& cameraPos,
                                    bool flat, const SkinMaterial& material, const BonePalette& palette,
                                    int skinJoints)
{
    HandRendererGl& g = *gl_;
    const HandRendererGl::SkinUniforms& u = g.skin;
    // Both sides of a triangle are drawn. Culling is not switched back on here, so code drawing
    // afterwards must set the state it needs.
    g.f.glDisable(GL_CULL_FACE);
    g.skinProgram.bind();
    g.skinProgram.setUniformValue(u.mvp, mvp);
    g.skinProgram.setUniformValue(u.flat, flat ? 1 : 0);
    g.skinProgram.setUniformValue(u.camPos, cameraPos);
    g.skinProgram.setUniformValue(u.hasTex, model.texture ? 1 : 0);
    g.skinProgram.setUniformValue(u.sensorShell, 0);
    g.skinProgram.setUniformValue(u.tex, 0);
    g.skinProgram.setUniformValue(u.lightGain, material.lightGain);
    g.skinProgram.setUniformValue(u.metal, material.metal);
    g.skinProgram.setUniformValue(u.rough, material.rough);
    g.skinProgram.setUniformValue(u.steelMix, material.steelMix);
    if (model.texture) {
        model.texture->bind(0);
    }
    g.skinProgram.setUniformValueArray(u.bones, palette.data(), kSkinPaletteSize);
    // A skin may have more joints than the palette has matrices, so the count is capped at what
    // was just sent.
    g.skinProgram.setUniformValue(u.njoint, std::min(skinJoints, kSkinPaletteSize));
    for (int i = 0; i < model.primitiveCount; ++i) {
        GpuPrimitive& p = model.primitives[std::size_t(i)];
        g.skinProgram.setUniformValue(u.color, QVector3D(p.baseColor[0], p.baseColor[1], p.baseColor[2]));
        // Overrides the values set before the loop, afresh for each primitive because uniforms
        // keep their value between draws.
        if (material.primitiveMaterial) {
            g.skinProgram.setUniformValue(u.metal, p.metallic);
            g.skinProgram.setUniformValue(u.rough, p.roughness);
        }
        p.vertexArray.bind();
        g.f.glDrawElements(GL_TRIANGLES, p.indexCount, GL_UNSIGNED_INT, nullptr);
        p.vertexArray.release();
    }
    if (model.texture) {
        model.texture->release(0);
    }
    g.skinProgram.release();
}

}  // namespace tav
