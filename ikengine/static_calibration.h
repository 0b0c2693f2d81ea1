#pragma once

// Adapts the neutral URDF hand to one user's calibration, and changes the heading trim of a
// calibration record.

#include "calibengine.h"
#include "kinematics/model.h"

namespace tv_ik {

// Moves the knuckles, sets bone lengths, places tips and pads and adds the five coil frames.
// Must run before the model's data are created. Throws std::runtime_error; on failure the
// model is left partly changed and must be discarded.
void apply_static_calibration(kin::Model& model, const Calibengine& calib);

// Replaces (does not accumulate) the trim and rebuilds the base rotation; never throws.
void apply_heading_trim(Calibengine& calib, double trimDeg);

} // namespace tv_ik
