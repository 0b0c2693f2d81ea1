/*
 * Pins down the exact AT lines, binary frames and pauses with which a glove's data stream is
 * stopped, paused and restored. A fake serial port records each write with its time on a simulated
 * clock, so the tests compare milliseconds exactly and take no real time. Replies are scheduled or
 * scripted before the call under test, which then moves the clock forward by its own waits. The
 * gloves imitated here answer OK, stay silent, or keep streaming without an OK.
 */
#include "update/firmware/glove_stream_control.h"

#include "fake_serial_io.h"
#include "simulated_clock.h"
#include "update/firmware/boot_frames.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <vector>

namespace tav::fw::test {
namespace {

// The first parameter carries the mode: 0 and 100 are used when stopping, 100 when pausing and
// 10000 when streaming resumes.
QByteArray streamFrame(float p1)
{
    return makeCommandFrame(boot_command::kStreamMode, p1, 0.0f, 0, 0, 0, 0);
}

QByteArray selectFrame(float p1)
{
    return makeCommandFrame(boot_command::kPassthroughSelect, p1, 0.0f, 0, 0, 0, 0);
}

// Byte-wise AT lines show as one write per byte: join the writes back into
// messages, ending a message at a line end or at a whole frame.
std::vector<QByteArray> messages(const FakeSerialIo& io)
{
    std::vector<QByteArray> out;
    QByteArray pending;
    for (const auto& write : io.writes()) {
        // A write of several bytes counts as a complete message. Single bytes collect until a
        // newline, so a line that is cut short does not appear in the result.
        if (write.bytes.size() > 1) {
            out.push_back(write.bytes);
            continue;
        }
        pending += write.bytes;
        if (pending.endsWith('\n')) {
            out.push_back(std::exchange(pending, QByteArray()));
        }
    }
    return out;
}

// A glove that streams without ever answering OK, for ms.
void streamJunk(FakeSerialIo& io, int ms)
{
    // Gaps of 8 ms are far below the 160 ms of silence the quiet tests ask for, so the line does
    // not pass as quiet while this lasts.
    for (int at = 0; at < ms; at += 8) {
        io.deliver("\x11\x22\x33", at);
    }
}

// Answers every AT line with OK.
void answerOk(FakeSerialIo& io)
{
    // Matches a write of the newline alone, so it answers only lines sent byte by byte. Binary
    // frames and lines written in one piece get no reply.
    io.setResponder([](const QByteArray& written) { return written == "\n" ? QByteArray("\r\nOK\r\n") : QByteArray(); });
}

TEST(SendAtCommand, AnswersAndSilences)
{
    struct Case {
        const char* name;
        int replyMode;  // 0 silent, 1 junk without OK, 2 OK after 30 ms
        bool byteWise;
        bool ok;
        qint64 endMs;  // measured from the end of the send
    } const cases[] = {
        {"silent gives up at 120 ms", 0, false, false, 120},
        {"silent byte-wise also gives up 120 ms after the send", 0, true, false, 120},
        {"bytes without OK wait out the time-out", 1, false, false, 450},
        {"OK ends the wait", 2, false, true, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedClock clock;
        FakeSerialIo io(clock);
        // The junk lasts 2000 ms and so outlives the 450 ms time-out. Received bytes rule out the
        // early exit at 120 ms that a silent line gets.
        if (c.replyMode == 1) {
            streamJunk(io, 2000);
        } else if (c.replyMode == 2) {
            io.script("AT", "\r\nOK\r\n", 30);
        }
        const QByteArray text = "AT+PC_STREAM=NO\r\n";
        EXPECT_EQ(sendAtCommand(io, text, 450, c.byteWise), c.ok);
        // Byte-wise sending takes 2 ms a byte and the waits count from its end. The 17 bytes here
        // take 34 ms, so a silent glove is given up at 34 + 120 = 154 ms.
        const qint64 sendMs = c.byteWise ? 2 * text.size() : 0;
        EXPECT_EQ(clock.nowMs(), sendMs + c.endMs);
    }
}

TEST(SendAtCommand, ByteWiseWritesOneByteEvery2Ms)
{
    SimulatedClock clock;
    FakeSerialIo io(clock);
    EXPECT_FALSE(sendAtCommand(io, "AT\r\n", 450, true));
    const auto writes = io.writes();
    ASSERT_EQ(writes.size(), 4u);
    // The four bytes leave at 0, 2, 4 and 6 ms.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(writes[i].bytes, QByteArray(1, "AT\r\n"[i]));
        EXPECT_EQ(writes[i].atMs, 2 * i);
    }
}

TEST(SendAtCommand, ClosedPortWritesNothing)
{
    SimulatedClock clock;
    FakeSerialIo io(clock);
    io.setOpen(false);
    EXPECT_FALSE(sendAtCommand(io, "AT+SETNO\r\n", 300, true));
    EXPECT_FALSE(sendAtCommand(io, "AT+SETNO\r\n", 300, false));
    EXPECT_TRUE(io.writes().empty());
    // A closed port must fail at once, with neither the send pauses nor the reply time-out spent.
    EXPECT_EQ(clock.nowMs(), 0);
}

TEST(StopGloveStream, SequenceForThreeGloves)
{
    const QString notice = QStringLiteral("停流提示：未收到AT+PC_STREAM=NO的OK，继续兼容旧固件停流流程");
    const QByteArray stop = "AT+PC_STREAM=NO\r\n";
    // This part is the same for all three gloves: whether the stop line was answered changes only
    // how often that line is sent. The two frame values alternate and each pair goes out twice.
    const std::vector<QByteArray> tail = {"AT+SETNO\r\n",    "AT+STREAM_MODE=0\r\n", "AT+UART4=NO\r\n",
                                          streamFrame(0),    streamFrame(100),       streamFrame(0),
                                          streamFrame(100)};
    struct Case {
        const char* name;
        int glove;  // 0 answers OK, 1 silent, 2 streams without OK
        // An OK or a quiet line ends the tries. A glove that keeps streaming uses up all three,
        // and only then is the notice logged, once.
        int stopTries;
        bool notice;
    } const cases[] = {
        {"answers OK at once", 0, 1, false},
        {"silent line passes the quiet test", 1, 1, false},
        {"stream without OK", 2, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedClock clock;
        FakeSerialIo io(clock);
        if (c.glove == 0) {
            answerOk(io);
        } else if (c.glove == 2) {
            // Long enough to keep the junk coming through the whole stop sequence and its repeats.
            streamJunk(io, 20000);
        }
        QStringList logged;
        stopGloveStream(io, [&](const QString& line) { logged << line; });
        std::vector<QByteArray> expected(c.stopTries, stop);
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(messages(io), expected);
        EXPECT_EQ(logged, c.notice ? QStringList{notice} : QStringList{});
        // Whatever arrived during the sequence must be discarded, so that the next reader does not
        // take it for a reply.
        EXPECT_EQ(io.bytesAvailable(), 0);
    }
}

TEST(StopGloveStream, ClosedPortDoesNothing)
{
    SimulatedClock clock;
    FakeSerialIo io(clock);
    io.setOpen(false);
    // An empty log callback is accepted here.
    stopGloveStream(io, {});
    restoreGloveStream(io);
    EXPECT_TRUE(io.writes().empty());
    EXPECT_FALSE(pausePcStream(io));
    EXPECT_FALSE(sendPassthroughSelect(io, 0, 5));
}

TEST(RestoreGloveStream, SequenceByteExact)
{
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "answers OK" : "older firmware without OK");
        SimulatedClock clock;
        FakeSerialIo io(clock);
        if (answers) {
            answerOk(io);
        }
        restoreGloveStream(io);
        // Passthrough is left first, by selecting target 0 five times, before the AT lines are
        // sent.
        std::vector<QByteArray> expected(5, selectFrame(0));
        // Silence does not count as success here, unlike when stopping: without an OK both AT
        // lines go out three times. The two stream frames follow in either case.
        const int tries = answers ? 1 : 3;
        expected.insert(expected.end(), tries, "AT+PC_STREAM=YES\r\n");
        expected.insert(expected.end(), tries, "AT+STREAM_MODE=10000\r\n");
        expected.insert(expected.end(), 2, streamFrame(10000));
        EXPECT_EQ(messages(io), expected);
        const auto writes = io.writes();
        ASSERT_GE(writes.size(), 5u);
        EXPECT_EQ(writes[1].atMs - writes[0].atMs, 25);
        // The gap after the fifth select frame is its own 25 ms plus the closing 180 ms, 205 ms in
        // total.
        EXPECT_EQ(writes[5].atMs - writes[4].atMs, 25 + 180);
        EXPECT_EQ(clock.nowMs() - writes.back().atMs, 20);
    }
}

TEST(RestoreGloveStream, AFailedLeaveWriteEndsThatStepOnly)
{
    SimulatedClock clock;
    FakeSerialIo io(clock);
    io.setWritesFail(true);
    restoreGloveStream(io);
    // No 5 x 25 + 180 ms: the leave step ended at its first write; the AT
    // commands fail at once; only the two 20 ms pauses remain.
    EXPECT_EQ(clock.nowMs(), 40);
}

TEST(PassthroughSelect, FramesAndTiming)
{
    struct Case {
        int target;
        // A count of 0 sends nothing but still succeeds, still waits the closing 180 ms and still
        // discards the input.
        int count;
    } const cases[] = {{0, 5}, {12, 3}, {15, 1}, {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "target " << c.target << " count " << c.count);
        SimulatedClock clock;
        FakeSerialIo io(clock);
        io.deliver("stale");
        EXPECT_TRUE(sendPassthroughSelect(io, c.target, c.count));
        const auto writes = io.writes();
        ASSERT_EQ(writes.size(), static_cast<size_t>(c.count));
        for (int i = 0; i < c.count; ++i) {
            EXPECT_EQ(writes[i].bytes, selectFrame(static_cast<float>(c.target)));
            EXPECT_EQ(writes[i].atMs, 25 * i);
        }
        // For target 12 with 3 frames, the writes are at 0, 25 and 50 ms and the call returns at
        // 75 + 180 = 255 ms.
        EXPECT_EQ(clock.nowMs(), 25 * c.count + 180);
        EXPECT_EQ(io.bytesAvailable(), 0);
    }
}

TEST(PauseResume, PauseDiscardsAroundItsFrame)
{
    SimulatedClock clock;
    FakeSerialIo io(clock);
    io.deliver("old");
    // Arrives after the pause frame but inside the 80 ms the call takes, so clearing the input
    // only beforehand would leave it behind.
    io.deliver("late", 50);
    EXPECT_TRUE(pausePcStream(io));
    EXPECT_EQ(clock.nowMs(), 80);
    EXPECT_EQ(io.bytesAvailable(), 0);
    resumePcStream(io);
    const auto writes = io.writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].bytes, streamFrame(100));
    EXPECT_EQ(writes[1].bytes, streamFrame(10000));
    io.setWritesFail(true);
    EXPECT_FALSE(pausePcStream(io));
}

TEST(WaitForQuiet, IdleTimerRestartsOnEveryArrival)
{
    SimulatedClock clock;
    FakeSerialIo io(clock);
    // The second byte comes 150 ms after the first, just inside the 160 ms idle time, and restarts
    // it. Quiet is reached at 250 + 160 = 410 ms.
    io.deliver("a", 100);
    io.deliver("b", 250);
    EXPECT_TRUE(waitForQuiet(io, 1000, 160));
    EXPECT_EQ(clock.nowMs(), 410);
    streamJunk(io, 2000);
    // With junk still arriving the idle time is not reached, and the 300 ms limit ends the wait at
    // 410 + 300 = 710 ms.
    EXPECT_FALSE(waitForQuiet(io, 300, 160));
    EXPECT_EQ(clock.nowMs(), 710);
}

TEST(WaitForQuiet, APortThatFailsAtOnceStillLetsTimePass)
{
    // A closed port's wait returns at once: the loops must sleep out their slice, not spin.
    SimulatedClock clock;
    FakeSerialIo io(clock);
    io.setOpen(false);
    // A closed port delivers nothing, so it counts as quiet once the idle time has passed.
    EXPECT_TRUE(waitForQuiet(io, 1000, 160));
    EXPECT_EQ(clock.nowMs(), 160);
    io.setOpen(true);
    io.setAborted(true);
    EXPECT_FALSE(waitForQuiet(io, 1000, 160));  // an abort ends the wait at once
    EXPECT_EQ(clock.nowMs(), 160);
}

}  // namespace
}  // namespace tav::fw::test
