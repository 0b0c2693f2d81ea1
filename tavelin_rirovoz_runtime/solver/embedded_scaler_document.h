#pragma once

// The finger predictor's default scaler documents, one per hand, built into the library for
// when the model directory holds no scaler file: per finger the normalisation of the model
// inputs ("scaler_X", quaternion w, x, y, z) and outputs ("scaler_Y", fingertip x, y, z).

#include <string_view>

namespace tavelin_magsensor {

// The static JSON text of the left (true) or right hand's document; the view ends at the
// closing brace and the text is followed by a zero byte. Allocates nothing, never fails.
std::string_view embeddedScalerDocument(bool left);

} // namespace tavelin_magsensor
