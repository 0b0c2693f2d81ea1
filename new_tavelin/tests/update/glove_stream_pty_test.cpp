// Stream control against the simulated glove on a real pseudo-terminal, in real time.
#include "update/firmware/glove_stream_control.h"

#include "glove/qext_serial_io.h"
#include "glove_simulator.h"
#include "platform/serial_port.h"

#include "core_application.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace tav::fw {
namespace {

class GloveStreamPtyTest : public ::testing::Test {
protected:
    // The Qt application object is needed once for the whole suite, before the first port is
    // opened.
    static void SetUpTestSuite()
    {
        test::ensureCoreApplication();
    }

    void SetUp() override
    {
        sim::GloveSimulatorOptions options;
        // The glove must stream from the start, or the silence after the stop would prove nothing.
        options.streamingAtStart = true;
        glove = std::make_unique<sim::GloveSimulator>(options);
        std::string error;
        ASSERT_TRUE(glove->start(&error)) << error;
        // The device path comes from the simulator, so it has to be started before the port is
        // opened.
        ASSERT_TRUE(port.open(QString::fromStdString(glove->devicePath()), 921600));
    }

    void TearDown() override
    {
        // Closed before the simulator stops, so the port is not left open on a pseudo-terminal
        // whose other side is gone.
        port.close();
        glove->stop();
    }

    // Bytes that arrive within ms.
    qint64 bytesWithin(SerialIo& io, int ms)
    {
        // Drops what is already buffered, so the count covers new arrivals only. Waiting in slices
        // of 10 ms keeps the overrun past ms small.
        io.clear(kClearInput);
        qint64 count = 0;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            if (io.waitForReadyRead(10)) {
                count += io.readAll().size();
            }
        }
        return count;
    }

    std::unique_ptr<sim::GloveSimulator> glove;
    SerialPort port;
};

TEST_F(GloveStreamPtyTest, StopSilencesAndRestoreStreamsAgain)
{
    QextSerialIo io(&port, nullptr);
    ASSERT_GT(bytesWithin(io, 100), 0);
    // Both passes share one port and one glove. The first ends with the stream restored, which is
    // the starting state the second needs.
    for (const bool answersAt : {true, false}) {
        SCOPED_TRACE(answersAt ? "answers OK" : "older firmware");
        glove->setAnswersAt(answersAt);
        QStringList logged;
        stopGloveStream(io, [&](const QString& line) { logged << line; });
        EXPECT_FALSE(glove->streaming());
        EXPECT_EQ(bytesWithin(io, 200), 0);
        EXPECT_TRUE(logged.isEmpty());  // silent after a try or answered: no notice either way
        restoreGloveStream(io);
        EXPECT_TRUE(glove->streaming());
        EXPECT_EQ(glove->passthroughMode(), 0);
        EXPECT_GT(bytesWithin(io, 100), 0);
    }
}

}  // namespace
}  // namespace tav::fw
