#include "view/hand_renderer.h"
#include "view/hand_renderer_gl.h"

namespace tav {
namespace {

constexpr float kClearGrey = 48.0f / 255.0f;

}  // namespace

bool HandRenderer::initializeGl()
{
    if (gl_ && gl_->initialized) {
        return true;
    }
    gl_ = std::make_unique<HandRendererGl>();
    if (!gl_->f.initializeOpenGLFunctions()) {
        return false;
    }
    gl_->initialized = true;
    return true;
}

void HandRenderer::releaseGlResources() { gl_.reset(); }

bool HandRenderer::isInitialized() const { return gl_ && gl_->initialized; }

void HandRenderer::paint(int width, int height, const HandFrameSnapshot& left, const HandFrameSnapshot& right)
{
    if (!isInitialized() || width <= 0 || height <= 0) {
        return;
    }
    hasSkeleton_[kLeft] = hasSkeleton_[kLeft] || left.ikValid;
    hasSkeleton_[kRight] = hasSkeleton_[kRight] || right.ikValid;
    QOpenGLFunctions_3_3_Core& f = gl_->f;
    f.glDisable(GL_MULTISAMPLE);
    f.glDisable(GL_BLEND);
    f.glDisable(GL_CULL_FACE);
    f.glViewport(0, 0, width, height);
    f.glEnable(GL_DEPTH_TEST);
    f.glClearColor(kClearGrey, kClearGrey, kClearGrey, 1.0f);
    f.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

}  // namespace tav
