#pragma once

#include "glove_simulator.h"
#include "platform/serial_port.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>

namespace tav::test {

// A simulated glove on a pseudo-terminal and the host's port opened on it.
class SimulatedGloveTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "glove_link_tests";
            static char* argv[] = {name, nullptr};
            new QCoreApplication(argc, argv);  // lives for the whole run
        }
    }

    void startGlove(sim::GloveSimulatorOptions options = {})
    {
        glove = std::make_unique<sim::GloveSimulator>(std::move(options));
        std::string error;
        ASSERT_TRUE(glove->start(&error)) << error;
        ASSERT_TRUE(port.open(QString::fromStdString(glove->devicePath()), 921600))
            << port.errorString().toStdString();
    }

    void TearDown() override
    {
        port.close();
        if (glove) {
            glove->stop();
        }
    }

    std::unique_ptr<sim::GloveSimulator> glove;
    SerialPort port;
};

}  // namespace tav::test
