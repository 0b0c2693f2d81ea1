#pragma once

// The view benchmarks need a display server with OpenGL: without one they run themselves
// again under Xvfb (xcb, Mesa llvmpipe).
namespace tav::bench {

// Call first in main; returns only when a display is there (or none can be had).
void ensureDisplay(int argc, char** argv);

}  // namespace tav::bench
