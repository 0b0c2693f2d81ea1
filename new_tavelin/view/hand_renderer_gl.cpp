/*
 * Creates and frees the OpenGL programs, vertex arrays and buffers the renderer draws with, and
 * supplies the bind and draw steps that the painting methods share. initializeGl fills gl_ and
 * sets its initialized flag last, so isInitialized stays false after an early failure. Static
 * shapes lie back to back in one vertex buffer and are picked out by their MeshRange. Axes arrows
 * are drawn by attaching per-instance attributes to that shared vertex array for one draw and
 * detaching them again. These steps need the renderer's OpenGL context to be current.
 */
#include "view/hand_renderer.h"
#include "view/hand_renderer_gl.h"
#include "view/instance_batch.h"
#include "view/render_geometry.h"
#include "view/shader_sources.h"

#include <QMatrix4x4>

#include <vector>

namespace tav {
namespace {

constexpr int kSphereSlices = 12;
constexpr int kSphereStacks = 8;
constexpr int kCylinderSegments = 8;
constexpr int kHemisphereRings = 4;

// The && chain stops at the first failure, so a shader that does not compile skips the link, and
// the program's log still holds the reason for the caller.
bool buildProgram(QOpenGLShaderProgram* program, const char* vertex, const char* fragment)
{
    return program->addShaderFromSourceCode(QOpenGLShader::Vertex, vertex) &&
           program->addShaderFromSourceCode(QOpenGLShader::Fragment, fragment) && program->link();
}

// An optional program: a failure is reported once and its users fall back.
void buildOptionalProgram(QOpenGLShaderProgram* program, const char* vertex, const char* fragment,
                          const char* warning)
{
    if (!buildProgram(program, vertex, fragment)) {
        // The warning text is the printf format itself, so it must hold exactly one %s for the
        // program log.
        qWarning(warning, program->log().toLocal8Bit().constData());
    }
}

// Derives a shape's range from how far the vector has grown: with 100 vertices before and 148 now,
// the result is {100, 48}. Call it straight after appending the shape, before another one is
// added.
MeshRange appendRange(std::vector<float>* vertices, int before)
{
    return {before, static_cast<int>(vertices->size()) / kColoredVertexFloats - before};
}

// On success both the vertex array and the buffer stay bound, because the caller must set the
// attribute pointers next and then release the array. A null data pointer only reserves the given
// number of bytes.
bool makeVertexArray(QOpenGLVertexArrayObject* vao, QOpenGLBuffer* vbo, QOpenGLBuffer::UsagePattern usage,
                     const void* data, int bytes)
{
    if (!vao->create() || !vbo->create()) {
        return false;
    }
    vao->bind();
    vbo->setUsagePattern(usage);
    vbo->bind();
    vbo->allocate(data, bytes);
    return true;
}

// Describes a vertex as three position floats followed by three colour floats at byte 12, 24 bytes
// in all. glVertexAttribPointer records the buffer bound at that moment, so the vertex array and
// its buffer must both be bound first.
void coloredLayout(QOpenGLFunctions_3_3_Core& f)
{
    f.glEnableVertexAttribArray(0);
    f.glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, kColoredStrideBytes, nullptr);
    f.glEnableVertexAttribArray(1);
    f.glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, kColoredStrideBytes, reinterpret_cast<const void*>(12));
}

}  // namespace

// A repeated call returns at once after success. After a failure it replaces the half-built set
// with a fresh one and starts over. A failure of the colour, grid or instance program ends the
// setup, while the skin, mesh and lit instance programs may fail without stopping it.
bool HandRenderer::initializeGl()
{
    if (gl_ && gl_->initialized) {
        return true;
    }
    gl_ = std::make_unique<HandRendererGl>();
    HandRendererGl& g = *gl_;
    QOpenGLFunctions_3_3_Core& f = g.f;
    // Resolves the function pointers, so it must succeed before any call through f; it fails when
    // the context cannot offer the 3.3 core functions.
    if (!f.initializeOpenGLFunctions()) {
        return false;
    }
    if (!buildProgram(&g.colorProgram, shaders::kColorVertex, shaders::kColorFragment)) {
        return false;
    }
    g.colorMvp = g.colorProgram.uniformLocation("u_mvp");
    g.colorColor = g.colorProgram.uniformLocation("u_color");
    g.colorPointSize = g.colorProgram.uniformLocation("u_pointSize");
    if (!buildProgram(&g.gridProgram, shaders::kGridVertex, shaders::kGridFragment)) {
        return false;
    }
    g.gridMvp = g.gridProgram.uniformLocation("u_mvp");

    std::vector<float> grid;
    g.gridVertexCount = buildGridLines(&grid);
    if (!makeVertexArray(&g.gridVao, &g.gridVbo, QOpenGLBuffer::StaticDraw, grid.data(),
                         static_cast<int>(grid.size() * sizeof(float)))) {
        return false;
    }
    // A grid vertex is 16 bytes: a position of three floats, then a single float at byte 12.
    f.glEnableVertexAttribArray(0);
    f.glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, kGridStrideBytes, nullptr);
    f.glEnableVertexAttribArray(1);
    f.glVertexAttribPointer(1, 1, GL_FLOAT, GL_FALSE, kGridStrideBytes, reinterpret_cast<const void*>(12));
    g.gridVao.release();

    std::vector<float> primitives;
    const auto [axesLines, axesTriangles] = buildAxesArrows(&primitives);
    // The line vertices come first in the buffer and the triangles follow them directly, so the
    // line count is also the first index of the triangles.
    g.axesLines = {0, axesLines};
    g.axesTriangles = {axesLines, axesTriangles};
    // Running count of the vertices ahead of the next shape. It must grow by each shape's count
    // before the following appendRange, or the later ranges would overlap.
    int before = axesLines + axesTriangles;
    appendSphere(&primitives, kUnitSphereRadiusM, kSphereSlices, kSphereStacks);
    g.sphere = appendRange(&primitives, before);
    before += g.sphere.count;
    appendCylinder(&primitives, kCylinderSegments);
    g.cylinder = appendRange(&primitives, before);
    before += g.cylinder.count;
    appendHemisphere(&primitives, kUnitSphereRadiusM, kSphereSlices, kHemisphereRings);
    g.hemisphere = appendRange(&primitives, before);
    if (!makeVertexArray(&g.primitiveVao, &g.primitiveVbo, QOpenGLBuffer::StaticDraw, primitives.data(),
                         static_cast<int>(primitives.size() * sizeof(float)))) {
        return false;
    }
    coloredLayout(f);
    g.primitiveVao.release();

    // Only storage is reserved here; drawTrails writes the vertices into it before each draw.
    if (!makeVertexArray(&g.dynamicVao, &g.dynamicVbo, QOpenGLBuffer::DynamicDraw, nullptr, kDynamicBufferBytes)) {
        return false;
    }
    coloredLayout(f);
    g.dynamicVao.release();
    g.dynamicVbo.release();

    if (!buildProgram(&g.instanceProgram, shaders::kInstanceVertex, shaders::kInstanceFragment)) {
        return false;
    }
    g.instanceMvp = g.instanceProgram.uniformLocation("u_mvp");
    // This buffer has no vertex array of its own. bindInstanceAttributes attaches it to whichever
    // vertex array is bound at the time.
    if (!g.instanceVbo.create()) {
        return false;
    }
    g.instanceVbo.setUsagePattern(QOpenGLBuffer::DynamicDraw);
    g.instanceVbo.bind();
    g.instanceVbo.allocate(kInstanceBufferBytes);
    g.instanceVbo.release();

    buildOptionalProgram(&g.skinProgram, shaders::kSkinVertex, shaders::kLitFragment,
                         "[viz] skin shader failed to link: %s");
    // The locations are read only from a linked program; otherwise they keep their default of -1.
    if (g.skinProgram.isLinked()) {
        QOpenGLShaderProgram& p = g.skinProgram;
        // The values fill SkinUniforms in the order of its members. They are all int, so a swapped
        // pair would compile and silently set the wrong uniform.
        g.skin = {p.uniformLocation("u_mvp"),       p.uniformLocation("u_bones"),    p.uniformLocation("u_njoint"),
                  p.uniformLocation("u_color"),     p.uniformLocation("uTex"),       p.uniformLocation("uHasTex"),
                  p.uniformLocation("uFlat"),       p.uniformLocation("uSensorShell"), p.uniformLocation("uCamPos"),
                  p.uniformLocation("uMetal"),      p.uniformLocation("uRough"),     p.uniformLocation("uSteelMix"),
                  p.uniformLocation("uLightGain")};
    }
    buildOptionalProgram(&g.meshProgram, shaders::kMeshVertex, shaders::kLitFragment,
                         "[viz] mesh shader failed to link: %s");
    buildOptionalProgram(&g.instanceLitProgram, shaders::kInstanceLitVertex, shaders::kInstanceLitFragment,
                         "[viz] inst lit shader failed to link: %s");
    if (g.instanceLitProgram.isLinked()) {
        g.litMvp = g.instanceLitProgram.uniformLocation("u_mvp");
        g.litCamPos = g.instanceLitProgram.uniformLocation("uCamPos");
        g.litFlat = g.instanceLitProgram.uniformLocation("uFlat");
        g.litAlpha = g.instanceLitProgram.uniformLocation("uAlpha");
    }
    g.initialized = true;
    return true;
}

// Frees the models and GL objects while gl_ still exists, then drops it, after which initializeGl
// can build a new set. A set that never finished initializing skips the explicit steps and is just
// destroyed.
void HandRenderer::releaseGlResources()
{
    if (!gl_) {
        return;
    }
    HandRendererGl& g = *gl_;
    if (g.initialized) {
        releaseModels();
        for (QOpenGLShaderProgram* program : {&g.skinProgram, &g.meshProgram, &g.instanceLitProgram,
                                              &g.instanceProgram, &g.gridProgram, &g.colorProgram}) {
            program->removeAllShaders();
        }
        g.instanceVbo.destroy();
        for (QOpenGLVertexArrayObject* vao : {&g.dynamicVao, &g.gridVao, &g.primitiveVao}) {
            vao->destroy();
        }
        for (QOpenGLBuffer* vbo : {&g.dynamicVbo, &g.gridVbo, &g.primitiveVbo}) {
            vbo->destroy();
        }
    }
    gl_.reset();
}

bool HandRenderer::isInitialized() const { return gl_ && gl_->initialized; }

// Maps a 76-byte record to attributes 2 to 6: four matrix columns at bytes 0, 16, 32 and 48, then
// three colour floats at byte 64. A divisor of 1 advances them once per instance instead of once
// per vertex. The target vertex array and instanceVbo must already be bound.
void HandRenderer::bindInstanceAttributes()
{
    QOpenGLFunctions_3_3_Core& f = gl_->f;
    for (int column = 0; column < 4; ++column) {
        const GLuint location = 2 + column;
        f.glEnableVertexAttribArray(location);
        f.glVertexAttribPointer(location, 4, GL_FLOAT, GL_FALSE, kInstanceStrideBytes,
                                reinterpret_cast<const void*>(static_cast<std::uintptr_t>(16 * column)));
        f.glVertexAttribDivisor(location, 1);
    }
    f.glEnableVertexAttribArray(6);
    f.glVertexAttribPointer(6, 3, GL_FLOAT, GL_FALSE, kInstanceStrideBytes, reinterpret_cast<const void*>(64));
    f.glVertexAttribDivisor(6, 1);
}

// Enabled attributes and divisors are stored in the vertex array, so leaving them on would carry
// them into later plain draws of the same shapes. Call it while the array used for binding is
// still bound.
void HandRenderer::unbindInstanceAttributes()
{
    QOpenGLFunctions_3_3_Core& f = gl_->f;
    for (GLuint location = 2; location <= 6; ++location) {
        f.glVertexAttribDivisor(location, 0);
        f.glDisableVertexAttribArray(location);
    }
    gl_->instanceVbo.release();
}

// Leaves the program bound for the caller's draws. It must have linked, as its uniform locations
// are read only then.
void HandRenderer::useInstanceLitProgram(const QMatrix4x4& mvp, const QVector3D& cameraPos)
{
    HandRendererGl& g = *gl_;
    g.instanceLitProgram.bind();
    g.instanceLitProgram.setUniformValue(g.litMvp, mvp);
    g.instanceLitProgram.setUniformValue(g.litCamPos, cameraPos);
    g.instanceLitProgram.setUniformValue(g.litFlat, options_.light == QLatin1String("flat") ? 1 : 0);
    g.instanceLitProgram.setUniformValue(g.litAlpha, 1.0f);
}

// Restores what the plain draws count on: the colour program, the unmodified mvp, a white colour
// and the primitive vertex array. The point size is left alone and keeps its last value.
void HandRenderer::bindColorProgram(const QMatrix4x4& mvp)
{
    HandRendererGl& g = *gl_;
    g.colorProgram.bind();
    g.colorProgram.setUniformValue(g.colorMvp, mvp);
    g.colorProgram.setUniformValue(g.colorColor, QVector3D(1.0f, 1.0f, 1.0f));
    g.primitiveVao.bind();
}

// Draws one set of axes arrows per record and ends in the state set by bindColorProgram, so
// drawSphere may follow directly. With no records it returns before touching any GL state.
void HandRenderer::drawAxesInstances(const QMatrix4x4& mvp, const InstanceRecord* records, int count)
{
    HandRendererGl& g = *gl_;
    if (!records || count <= 0 || g.axesLines.count == 0) {
        return;
    }
    g.instanceProgram.bind();
    g.instanceProgram.setUniformValue(g.instanceMvp, mvp);
    g.primitiveVao.bind();
    g.instanceVbo.bind();
    bindInstanceAttributes();
    // Overwrites the buffer from its start without growing it. It holds 4864 / 76 = 64 records, so
    // count must not exceed 64.
    g.instanceVbo.write(0, records, count * kInstanceStrideBytes);
    g.f.glDrawArraysInstanced(GL_LINES, g.axesLines.first, g.axesLines.count, count);
    g.f.glDrawArraysInstanced(GL_TRIANGLES, g.axesTriangles.first, g.axesTriangles.count, count);
    unbindInstanceAttributes();
    bindColorProgram(mvp);
}

}  // namespace tav
