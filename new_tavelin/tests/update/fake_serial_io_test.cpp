/*
 * Checks the fake serial port and simulated clock that the other tests rely on. Writes trigger
 * scripted or computed replies, which become readable only once a wait or a sleep has moved the
 * simulated time far enough. The tests therefore compare exact millisecond values without spending
 * real time.
 */
#include "fake_serial_io.h"
#include "simulated_clock.h"

#include "update/firmware/firmware_clock.h"

#include <gtest/gtest.h>

namespace tav::fw::test {
namespace {

TEST(FakeSerialIo, RepliesArriveOnSimulatedTime)
{
    SimulatedClock clock;
    FirmwareClock& installed = firmwareClock();
    EXPECT_EQ(&installed, &clock);
    FakeSerialIo io(clock);
    io.script("PING", "PONG", 250);
    io.setResponder([](const QByteArray& written) { return written.startsWith("ECHO") ? written : QByteArray(); }, 40);

    ASSERT_EQ(io.write("PING", 4), 4);
    // The reply is due at 250 ms, so a 100 ms wait uses its whole time-out. The next wait ends at
    // 250, not at its own limit.
    EXPECT_FALSE(io.waitForReadyRead(100));
    EXPECT_EQ(clock.nowMs(), 100);
    EXPECT_TRUE(io.waitForReadyRead(60000));
    EXPECT_EQ(clock.nowMs(), 250);
    EXPECT_EQ(io.readAll(), QByteArray("PONG"));

    ASSERT_EQ(io.write("PING", 4), 4);  // the script entry is used up; the responder stays silent
    ASSERT_EQ(io.write("ECHO1", 5), 5);
    // The responder's reply is due at 250 + 40 = 290 ms; sleeping on the installed clock makes it
    // readable just as a wait would.
    installed.sleepMs(1000);
    EXPECT_EQ(io.bytesAvailable(), 5);
    EXPECT_EQ(io.readAll(), QByteArray("ECHO1"));

    const auto writes = io.writes();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].atMs, 0);
    EXPECT_EQ(writes[1].atMs, 250);
    EXPECT_EQ(writes[2].bytes, QByteArray("ECHO1"));
}

TEST(FakeSerialIo, SwitchesDriveTheTransportState)
{
    SimulatedClock clock;
    FakeSerialIo io(clock);
    io.deliver("stale", 0);
    EXPECT_TRUE(io.clear(kClearInput));
    EXPECT_EQ(io.bytesAvailable(), 0);
    EXPECT_EQ(io.clearCount(), 1);

    io.setPresent(false);
    EXPECT_TRUE(io.isLost());
    io.setReopenAfterMs(600);
    EXPECT_FALSE(io.reopen(400));
    EXPECT_EQ(clock.nowMs(), 400);
    EXPECT_FALSE(io.isOpen());
    EXPECT_EQ(io.write("x", 1), -1);
    // Each attempt counts the 600 ms afresh: the first gave up at 400, so this one ends at 400 +
    // 600 = 1000.
    EXPECT_TRUE(io.reopen(1000));
    EXPECT_EQ(clock.nowMs(), 1000);
    EXPECT_FALSE(io.isLost());
    EXPECT_EQ(io.reopenCount(), 2);

    io.deliver("late", 5000);
    io.setAborted(true);
    EXPECT_FALSE(io.waitForReadyRead(60000));
    EXPECT_EQ(clock.nowMs(), 1000);
    EXPECT_EQ(io.write("x", 1), -1);
    EXPECT_TRUE(io.isAborted());
    io.setAborted(false);
    io.setWritesFail(true);
    EXPECT_EQ(io.write("x", 1), -1);
    EXPECT_EQ(io.write("x", 0), 0);
}

TEST(FakeSerialIo, SteadyClockReturnsOnceTheSimulationEnds)
{
    {
        // The inner scope destroys the simulated clock, after which firmwareClock() must run on
        // real time again.
        SimulatedClock clock;
    }
    const qint64 before = firmwareClock().nowMs();
    firmwareClock().sleepMs(2);
    EXPECT_GE(firmwareClock().nowMs() - before, 2);
}

}  // namespace
}  // namespace tav::fw::test
