#pragma once

#include "glove_simulator.h"
#include "glove_stream/glove_synth.h"

#include <memory>

namespace tav::sim {

// The factory sets of a synthetic glove, so that a host that downloads them
// decodes the synthetic hand exactly: each receiver set carries its channel's
// whole calibration, the transmitter set the shared transmitter moments.
FactoryParamSets synthFactoryParams(const glove_stream::GloveSynth& synth);

// A glove of that hand streaming synth's packets, with the factory sets that decode them.
GloveSimulatorOptions synthGlove(std::shared_ptr<glove_stream::GloveSynth> synth, bool leftHand);

// A glove of that hand streaming a moving synthetic hand, with the factory sets that decode it.
GloveSimulatorOptions movingHandGlove(bool leftHand);

}  // namespace tav::sim
