#pragma once

// A simulated right glove streaming a moving hand on a pseudo-terminal. Bits of pendingMask
// mark fingertip modules whose calibration is present but not yet imported.
#include "glove/device_info.h"
#include "glove_simulator.h"
#include "glove_stream/glove_synth.h"
#include "synth_factory_params.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tav::test {

struct SimulatedGlove {
    static constexpr int kNodeSerialMismatchShift = 16;  // fault-word bit of node 0's mismatch

    explicit SimulatedGlove(unsigned pendingMask = 0)
    {
        options = sim::synthGlove(synth, false);
        for (int node = 0; node < kGloveNodeCount; ++node) {
            if (pendingMask & (1U << node)) {
                options.identity.mainFaultCode |= 1U << (kNodeSerialMismatchShift + node);
                options.identity.nodeFactoryCalib[node] = 1;
            }
        }
        glove = std::make_unique<sim::GloveSimulator>(options);
        std::string error;
        started = glove->start(&error);
        EXPECT_TRUE(started) << error;
    }
    QByteArray path() const { return QByteArray::fromStdString(glove->devicePath()); }

    std::shared_ptr<glove_stream::GloveSynth> synth =
        std::make_shared<glove_stream::GloveSynth>(glove_stream::movingHandSettings(false));
    sim::GloveSimulatorOptions options;
    std::unique_ptr<sim::GloveSimulator> glove;
    bool started = false;
};

}  // namespace tav::test
