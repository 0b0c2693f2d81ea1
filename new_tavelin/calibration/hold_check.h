#pragma once

#include "calibration/calib_capture_buffer.h"

#include <vector>

namespace tav {

// Whether the newest frames of a hold step show the pose held: the hand still and in the
// step's shape (phase 1 flat hand, 2 fist) or the thumb touching the step's fingertip
// (phases 5..8: index, middle, ring, little). Every other phase, and fewer than 60 frames,
// fail. Pure; two passes over the frames, no allocation.
bool checkHoldFrames(const std::vector<CalibCaptureFrame>& frames, int phaseId);

}  // namespace tav
