// The whole-body page: the posed body avatar, or the body as sticks.
#include "core/app_paths.h"
#include "view/hand_renderer.h"
#include "view/hand_renderer_gl.h"
#include "view/render_geometry.h"

#include <QFileInfo>
#include <QtDebug>

#include <algorithm>

namespace tav {
namespace {

constexpr float kStickLineWidthPx = 2.0f;
constexpr float kStickPointSizePx = 6.5f;
constexpr float kFlatMetal = 0.0f;
constexpr float kFlatRough = 0.92f;

}  // namespace

// File and GPU copy are tracked separately: the avatar is read from disk once and kept, while the
// upload belongs to the current context and is repeated for a new one. Needs gl_ to be set.
bool HandRenderer::ensureBodyModel()
{
    HandRendererGl& g = *gl_;
    if (g.bodyModel.uploaded && avatar_.isLoaded()) {
        return true;
    }
    // Checked before the file is read, since the model could not be drawn without this program.
    if (!g.skinProgram.isLinked()) {
        return false;
    }
    const QString path = robotModelPath();
    if (!avatar_.isLoaded()) {
        if (!avatar_.load(path)) {
            // Failures are retried on each call, so the flag keeps the log to one warning; load
            // and upload failures share it.
            if (!g.bodyWarned) {
                g.bodyWarned = true;
                qWarning("[viz] body GLB load failed %s: %s — fallback sticks", path.toLocal8Bit().constData(),
                         avatar_.model().error.c_str());
            }
            return false;
        }
        const SkinnedModel& model = avatar_.model();
        // Positions are flat x, y, z floats, so 3000 of them are logged as 1000 vertices; the
        // first primitive alone is counted.
        qInfo("[viz] body GLB %s verts=%d bones=%d hips=%d", QFileInfo(path).fileName().toLocal8Bit().constData(),
              model.primitives.empty() ? 0 : int(model.primitives[0].positions.size() / 3),
              int(model.skinJoints.size()), avatar_.hipsBone());
    }
    if (!uploadSkinnedModel(g.bodyModel, avatar_.model())) {
        if (!g.bodyWarned) {
            g.bodyWarned = true;
            qWarning("[viz] body GLB GPU upload failed");
        }
        return false;
    }
    warnPrimitivesLeftOut(path, avatar_.model());
    return true;
}

void HandRenderer::drawBodySticks(const QMatrix4x4& mvp)
{
    HandRendererGl& g = *gl_;
    QOpenGLFunctions_3_3_Core& f = g.f;
    BodySticks sticks;
    buildBodySticks(body_, &sticks);
    g.colorProgram.bind();
    g.colorProgram.setUniformValue(g.colorMvp, mvp);
    g.colorProgram.setUniformValue(g.colorColor, QVector3D(1.0f, 1.0f, 1.0f));
    g.colorProgram.setUniformValue(g.colorPointSize, kStickPointSizePx);
    g.dynamicVao.bind();
    g.dynamicVbo.bind();
    if (sticks.lineVertices > 0) {
        // Lines and points share one buffer and both write at offset 0, so the lines must be drawn
        // before the points overwrite them.
        g.dynamicVbo.write(0, sticks.lines.data(), sticks.lineVertices * kColoredStrideBytes);
        f.glLineWidth(kStickLineWidthPx);
        f.glDrawArrays(GL_LINES, 0, sticks.lineVertices);
        f.glLineWidth(1.0f);
    }
    if (sticks.pointVertices > 0) {
        g.dynamicVbo.write(0, sticks.points.data(), sticks.pointVertices * kColoredStrideBytes);
        // Lets the vertex shader set the point size; it is switched off again so that later draws
        // are unaffected.
        f.glEnable(GL_PROGRAM_POINT_SIZE);
        f.glDrawArrays(GL_POINTS, 0, sticks.pointVertices);
        f.glDisable(GL_PROGRAM_POINT_SIZE);
    }
    g.dynamicVbo.release();
    g.dynamicVao.release();
    // Callers go on drawing with the primitive vertex array, so it is bound again here.
    g.primitiveVao.bind();
}

void HandRenderer::drawBodyAvatar(const QMatrix4x4& mvp, const QVector3D& cameraPos)
{
    HandRendererGl& g = *gl_;
    SkinnedGpuModel& body = g.bodyModel;
    if (!body.uploaded || !avatar_.isLoaded()) {
        return;
    }
    // The pose has to be applied first, because the palette and the deformed positions read below
    // are taken from the avatar afterwards.
    avatar_.applyBodyJoints(body_, options_.stretchWeight);
    avatar_.computePalette(bodyPalette_);
    for (int i = 0; i < body.primitiveCount; ++i) {
        const std::vector<float>& positions = avatar_.deformedPositions(i);
        GpuPrimitive& p = body.primitives[std::size_t(i)];
        // Only arrays that match the uploaded buffer; the loader never gives others.
        if (!positions.empty() && positions.size() == p.cpuPositions.size()) {
            p.positionBuffer.bind();
            // Rewrites the whole buffer in place; the size is in bytes, so 300 floats are 1200.
            p.positionBuffer.write(0, positions.data(), static_cast<int>(positions.size() * sizeof(float)));
            p.positionBuffer.release();
        }
    }

    // Flat light swaps in a fixed non-metallic, very rough material.
    const bool flat = options_.light == QLatin1String("flat");
    const SkinMaterial material = flat ? SkinMaterial{1.0f, kFlatMetal, kFlatRough, 0.0f, false}
                                       : SkinMaterial{1.0f, 0.0f, 0.0f, 0.0f, true};
    drawSkinnedModel(body, mvp, cameraPos, flat, material, bodyPalette_,
                     static_cast<int>(avatar_.model().skinJoints.size()));
}

}  // namespace tav
