/*
 * Turns a GloveSynth into simulator options whose downloadable calibration text and streamed
 * packets come from the same synth. The moving-hand variant only builds the synth and passes it
 * on.
 */
#include "synth_factory_params.h"

#include <memory>

namespace tav::sim {

FactoryParamSets synthFactoryParams(const glove_stream::GloveSynth& synth)
{
    FactoryParamSets sets;
    for (int c = 0; c < glove_stream::kSynthChannelCount; ++c) {
        if (!synth.hasChannel(c)) {
            continue;
        }
        QByteArray text;
        for (const std::string& line : glove_stream::calibLines(synth.calib(c))) {
            text += QByteArray::fromStdString(line) + '\n';
            // The first M_tx line found serves as the one transmitter set; rfind at position 0 is
            // a prefix test.
            if (sets.tx.isEmpty() && line.rfind("M_tx,", 0) == 0) {
                sets.tx = QByteArray::fromStdString(line) + '\n';
            }
        }
        sets.rx[static_cast<std::size_t>(c)] = text;
    }
    return sets;
}

GloveSimulatorOptions synthGlove(std::shared_ptr<glove_stream::GloveSynth> synth, bool leftHand)
{
    GloveSimulatorOptions options;
    options.identity.hand = leftHand ? 0 : 1;
    // Must precede the capture below, which moves synth away and leaves the pointer null.
    options.factoryParams = synthFactoryParams(*synth);
    options.sample = [synth = std::move(synth)](std::uint32_t i) { return synth->sample(i); };
    return options;
}

GloveSimulatorOptions movingHandGlove(bool leftHand)
{
    return synthGlove(std::make_shared<glove_stream::GloveSynth>(glove_stream::movingHandSettings(leftHand)), leftHand);
}

}  // namespace tav::sim
