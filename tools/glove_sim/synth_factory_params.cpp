#include "synth_factory_params.h"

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
            if (sets.tx.isEmpty() && line.rfind("M_tx,", 0) == 0) {
                sets.tx = QByteArray::fromStdString(line) + '\n';
            }
        }
        sets.rx[static_cast<std::size_t>(c)] = text;
    }
    return sets;
}

}  // namespace tav::sim
