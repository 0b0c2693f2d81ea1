/*
 * Gives each render test its own OpenGL context, a framebuffer of fixed size and a renderer, and
 * reads painted pixels back as an image. A test first calls initializeGl on the renderer, sets the
 * view options and then paints. To check the result it projects a point in space to its pixel and
 * compares the colour there.
 */
#pragma once

// A current 3.3 core context with an offscreen framebuffer, for render-pass pixel tests.
#include "view_gui_support.h"

#include "view/hand_renderer.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QSurfaceFormat>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace tav {

inline constexpr int kWidthPx = 640;
inline constexpr int kHeightPx = 400;

// A current 3.3 core context with a 640 x 400 framebuffer bound.
class RenderPassTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip here leaves out the test body, but TearDown still runs. It finds a context that
        // was never created and does nothing.
        if (qEnvironmentVariableIsSet("MESA_GL_VERSION_OVERRIDE")) {
            GTEST_SKIP() << "context forced below 3.3";
        }
        surface_.setFormat(QSurfaceFormat::defaultFormat());
        surface_.create();
        context_.setFormat(QSurfaceFormat::defaultFormat());
        ASSERT_TRUE(context_.create());
        ASSERT_TRUE(context_.makeCurrent(&surface_));
        // The depth buffer is needed for nearer surfaces to hide farther ones.
        fbo_ = std::make_unique<QOpenGLFramebufferObject>(kWidthPx, kHeightPx,
                                                          QOpenGLFramebufferObject::CombinedDepthStencil);
        ASSERT_TRUE(fbo_->bind());
    }
    void TearDown() override
    {
        if (context_.isValid()) {
            // OpenGL objects can be freed only while their context is current, so the renderer and
            // the framebuffer let go of theirs before doneCurrent.
            renderer.releaseGlResources();
            fbo_.reset();
            context_.doneCurrent();
        }
    }
    QImage paint(const HandFrameSnapshot& left, const HandFrameSnapshot& right)
    {
        renderer.paint(kWidthPx, kHeightPx, left, right);
        // The framebuffer is read back with its top row first, and RGB32 drops alpha so pixels
        // compare by colour alone.
        return fbo_->toImage().convertToFormat(QImage::Format_RGB32);
    }
    // Where a view-space point lands, as the pass projects it.
    QPoint project(const QVector3D& p) const
    {
        const float aspect = static_cast<float>(kWidthPx) / kHeightPx;
        QVector3D target, direction;
        float distance = 0.0f;
        renderer.cameraPose(aspect, &target, &direction, &distance);
        QMatrix4x4 projection;
        // Angle and depth range have to equal those of the render pass, otherwise the projected
        // pixel would drift from the drawn one.
        projection.perspective(45.0f, aspect, 0.001f, 40.0f);
        QMatrix4x4 view;
        // The direction points from the target towards the camera, and z is up.
        view.lookAt(target + direction * distance, target, {0, 0, 1});
        const QVector3D ndc = (projection * view).map(p);
        // Maps -1 to 1 onto the pixels, with y turned over because image rows run downwards: (0,
        // 0) becomes pixel (320, 200).
        return {qRound((ndc.x() + 1) * 0.5f * kWidthPx), qRound((1 - ndc.y()) * 0.5f * kHeightPx)};
    }

    // Declared before the context and so destroyed after it, which is why TearDown has to release
    // its OpenGL resources by hand.
    HandRenderer renderer;
    QOffscreenSurface surface_;
    QOpenGLContext context_;
    std::unique_ptr<QOpenGLFramebufferObject> fbo_;
};

inline bool near(QRgb pixel, int r, int g, int b, int tol = 2)
{
    return std::abs(qRed(pixel) - r) <= tol && std::abs(qGreen(pixel) - g) <= tol && std::abs(qBlue(pixel) - b) <= tol;
}

}  // namespace tav
