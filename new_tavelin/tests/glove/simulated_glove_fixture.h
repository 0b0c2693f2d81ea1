#pragma once

#include "core/thread_handoff.h"
#include "glove/hand_worker.h"
#include "glove_simulator.h"
#include "platform/serial_port.h"

#include <QCoreApplication>
#include <QThread>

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

// Aborts and stops a worker that runs in its own thread, then deletes both. A thread that was
// given to orderThreadEndBeforeWait before it started has all its writes seen before the delete.
inline void endWorkerThread(HandWorker*& worker, QThread*& thread)
{
    if (!worker) {
        return;
    }
    worker->requestAbort();
    QMetaObject::invokeMethod(worker, "stop", Qt::QueuedConnection);
    waitForThread(thread, QDeadlineTimer(35000));
    delete worker;
    delete thread;
    worker = nullptr;
    thread = nullptr;
}

}  // namespace tav::test
