#pragma once

#include <QOpenGLFunctions_3_3_Core>

namespace tav {

// The OpenGL objects of one context, owned by HandRenderer.
struct HandRendererGl {
    QOpenGLFunctions_3_3_Core f;
    bool initialized = false;
};

}  // namespace tav
