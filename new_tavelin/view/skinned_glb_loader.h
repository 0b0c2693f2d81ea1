#pragma once

#include "view/skinned_model.h"

#include <QString>

namespace tav {

// Reads a binary glTF file into model (reset first). Hand mode also matches the 21 hand
// bones, repairs centimetre units and root scales, rebinds the skin at rest and derives
// bone lengths, palm data and the joints the posing computes; body mode refuses more skin
// joints than the palette holds. A number of a node's transform beyond float's range, or a
// rest or inverse bind matrix that is not finite, refuses the model naming the joint.
// On failure returns false with model.error set; model.loaded stays false.
bool loadSkinnedGlb(const QString& path, SkinLoadMode mode, SkinnedModel& model);

}  // namespace tav
