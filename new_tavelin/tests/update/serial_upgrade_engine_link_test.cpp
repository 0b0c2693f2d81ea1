/*
 * Exercises the upgrade engine's link-level steps one at a time: waiting for acks, choosing the
 * passthrough mode, reopening the port, sending and sleeping. Each test builds a fixture whose
 * engine talks to a fake port on simulated time, and a peer object gives the test access to the
 * engine's inner steps. Replies are either queued before the wait begins, optionally with a delay,
 * or produced by a responder when the engine writes. The tests then compare the return value, the
 * recorded writes, the log lines and the simulated milliseconds spent, which can be asserted
 * exactly.
 */
#include "update/firmware/serial_upgrade_engine.h"

#include "boot_replies.h"
#include "fake_serial_io.h"
#include "serial_upgrade_engine_test_peer.h"
#include "simulated_clock.h"
#include "update/firmware/boot_frames.h"
#include "update/firmware/boot_reply_parser.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <atomic>

namespace tav::fw::test {
namespace {

constexpr quint32 kImageCrc = 0x1234ABCD;

// The target mode travels in the first float and the other fields stay zero, so tests can compare
// whole frames byte for byte.
QByteArray selectFrame(float p1)
{
    return makeCommandFrame(boot_command::kPassthroughSelect, p1, 0.0f, 0, 0, 0, 0);
}

// Member order matters here: io is built on clock, and the engine is given io, the address of
// cancel and a callback that writes to logged. Engine and peer come last, so they are destroyed
// first.
struct LinkFixture {
    explicit LinkFixture(int targetMode = 0)
    {
        // No firmware path or size is set, because these tests call single steps and never run a
        // whole upgrade.
        SerialUpgradeEngine::Options options;
        options.imageCrc = kImageCrc;
        options.targetMode = targetMode;
        SerialUpgradeEngine::Callbacks callbacks;
        // The callback captures this, so a fixture has to stay where it was built; the atomic
        // member already rules out copying and moving it.
        callbacks.log = [this](const QString& line) { logged << line; };
        engine = std::make_unique<SerialUpgradeEngine>(options, io, std::move(callbacks), &cancel);
        peer = std::make_unique<SerialUpgradeEngineTestPeer>(*engine);
    }
    SimulatedClock clock;
    FakeSerialIo io{clock};
    std::atomic<bool> cancel{false};
    QStringList logged;
    std::unique_ptr<SerialUpgradeEngine> engine;
    std::unique_ptr<SerialUpgradeEngineTestPeer> peer;
};

TEST(EngineLink, BufferedAckIsFoundAtOnce)
{
    LinkFixture f;
    // Without a delay the reply is readable before the wait begins, which is why the clock must
    // still show 0 afterwards.
    f.io.deliver(valuesReply(boot_reply::kAck, boot_reply::kAckOk, 0));
    EXPECT_TRUE(f.peer->waitForOkAck(1000));
    EXPECT_EQ(f.clock.nowMs(), 0);
}

// A reply that does not count must neither satisfy the wait nor shorten it: it arrives at 100 ms,
// and the clock still has to reach the full 2000 ms.
TEST(EngineLink, AcksThatDoNotCount)
{
    struct Case {
        const char* name;
        QByteArray reply;
        bool programAck;  // else an OK ack is waited for
    } const cases[] = {
        {"program ack for another offset", valuesReply(boot_reply::kProgramAck, 0, 0), true},
        {"ack 17 is no OK ack", valuesReply(boot_reply::kAck, boot_reply::kAckRefused, 0), false},
        {"ack with a spoilt CRC", valuesReply(boot_reply::kAck, boot_reply::kAckOk, 0).chopped(1) + "\x00", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkFixture f;
        f.io.deliver(c.reply, 100);
        // The program ack wait asks for offset 1024, while the reply in that row carries offset 0.
        EXPECT_FALSE(c.programAck ? f.peer->waitForProgramAck(1024, 2000) : f.peer->waitForOkAck(2000));
        EXPECT_EQ(f.clock.nowMs(), 2000);
    }
}

TEST(EngineLink, ProgramAckForItsOffsetEndsTheWait)
{
    LinkFixture f;
    // Both acks arrive in one delivery at 300 ms. The one for offset 0 has to be passed over and
    // the one behind it still found.
    f.io.deliver(valuesReply(boot_reply::kProgramAck, 0, 0) + valuesReply(boot_reply::kProgramAck, 0, 1024), 300);
    EXPECT_TRUE(f.peer->waitForProgramAck(1024, 2000));
    EXPECT_EQ(f.clock.nowMs(), 300);
}

// The ten queries go out 20 ms apart even though a reply to the first is due after 5 ms, so the
// sending phase takes 200 ms whatever comes back. The 2000 ms limit counts from there.
TEST(EngineLink, CrcCheckQueriesTenTimesThenWaits)
{
    struct Case {
        const char* name;
        quint32 deviceCrc;
        // When false, no responder is installed and deviceCrc has no effect.
        bool answers;
        bool ok;
    } const cases[] = {
        {"the image CRC", kImageCrc, true, true},
        {"another CRC", kImageCrc ^ 1, true, false},
        {"CRC 0 is never accepted", 0, true, false},
        {"no answer", 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkFixture f;
        if (c.answers) {
            f.io.setResponder([&](const QByteArray&) { return valuesReply(boot_reply::kCrc, 0, c.deviceCrc); }, 5);
        }
        // A non-zero CRC settles the matter at once, whether right or wrong, so both cases end at
        // 200 ms. A zero CRC is passed over like silence, and the wait runs to 200 + 2000 = 2200
        // ms.
        EXPECT_EQ(f.peer->waitForCrcAck(2000), c.ok);
        const auto writes = f.io.writes();
        ASSERT_EQ(writes.size(), 10u);
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(writes[i].atMs, 20 * i);
            EXPECT_EQ(writes[i].bytes, makeCommandFrame(boot_command::kCrcQuery, 0, 0, 0, 0, 0, 0));
        }
        // Answered: the buffered replies are read at once; otherwise the wait runs out.
        EXPECT_EQ(f.clock.nowMs(), c.answers && c.deviceCrc != 0 ? 200 : 2200);
    }
}

// Mode 0 is sent five times, modes 12 and 15 three times. A 20 ms pause follows each frame, the
// last one included: for mode 0 the writes fall at 0, 20, 40, 60 and 80 ms and the call returns at
// 100.
TEST(EngineLink, PassthroughSelectFrames)
{
    struct Case {
        int target;
        int frames;
    } const cases[] = {{12, 3}, {0, 5}, {15, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        LinkFixture f(c.target);
        EXPECT_TRUE(f.peer->selectPassthrough(c.target));
        const auto writes = f.io.writes();
        ASSERT_EQ(writes.size(), static_cast<size_t>(c.frames));
        for (int i = 0; i < c.frames; ++i) {
            EXPECT_EQ(writes[i].bytes, selectFrame(static_cast<float>(c.target)));
            EXPECT_EQ(writes[i].atMs, 20 * i);
        }
        EXPECT_EQ(f.clock.nowMs(), 20 * c.frames);
    }
}

TEST(EngineLink, ReselectOnlyForNodes)
{
    // With the main controller as target there is nothing to select again, so the call succeeds
    // without a write or a log line.
    LinkFixture main(0);
    EXPECT_TRUE(main.peer->reselectPassthrough());
    EXPECT_TRUE(main.io.writes().empty());
    EXPECT_TRUE(main.logged.isEmpty());

    LinkFixture node(13);
    EXPECT_TRUE(node.peer->reselectPassthrough());
    EXPECT_EQ(node.logged, QStringList{"Reselect HC32 passthrough mode 13"});
    const auto writes = node.io.writes();
    // Five frames for mode 0 come first and three for mode 13 follow, so index 4 is the last exit
    // frame and index 5 the first select. Between them lie the usual 20 ms and a further pause of
    // 120 ms.
    ASSERT_EQ(writes.size(), 8u);
    EXPECT_EQ(writes[4].bytes, selectFrame(0));
    EXPECT_EQ(writes[5].bytes, selectFrame(13));
    EXPECT_EQ(writes[5].atMs - writes[4].atMs, 20 + 120);

    // Leaving passthrough on a closed port counts as success and logs nothing, so cleanup can call
    // it in any state.
    LinkFixture closed(0);
    closed.io.setOpen(false);
    EXPECT_TRUE(closed.peer->exitPassthrough());
    EXPECT_TRUE(closed.logged.isEmpty());
    closed.io.setOpen(true);
    EXPECT_TRUE(closed.peer->exitPassthrough());
    EXPECT_EQ(closed.logged, QStringList{"Exit HC32 passthrough mode"});
}

// A closed port and a port missing from the system each trigger one reopen; only a port that is
// both open and present is left alone. A reopenAfterMs of -1 stands for a port that does not come
// back.
TEST(EngineLink, ReopenIfLost)
{
    struct Case {
        const char* name;
        bool open;
        bool present;
        int reopenAfterMs;
        bool ok;
        QStringList logged;
        int reopens;
    } const cases[] = {
        {"open and present", true, true, -1, true, {}, 0},
        {"lost, back after 500 ms", true, false, 500, true, {"串口已重新打开：ttyFAKE0（USB reconnect）"}, 1},
        {"closed, never back", false, true, -1, false, {"串口打开失败：simulated port error"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkFixture f;
        f.io.setOpen(c.open);
        f.io.setPresent(c.present);
        f.io.setReopenAfterMs(c.reopenAfterMs);
        EXPECT_EQ(f.peer->reopenIfLost(QStringLiteral("USB reconnect")), c.ok);
        EXPECT_EQ(f.logged, c.logged);
        EXPECT_EQ(f.io.reopenCount(), c.reopens);
    }
}

// Both ways of sending must refuse alike, with the same log and no recorded write. Cancelling is a
// requested end, so it leaves no error line.
TEST(EngineLink, SendFailures)
{
    struct Case {
        const char* name;
        bool open;
        bool cancelled;
        bool writesFail;
        QByteArray bytes;
        QStringList logged;
    } const cases[] = {
        {"cancelled: silent", true, true, false, "abc", {}},
        {"closed", false, false, false, "abc", {"串口未打开"}},
        {"empty", true, false, false, "", {"尝试发送空串口数据包"}},
        {"port error", true, false, true, "abc", {"串口发送失败：simulated port error"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool bytewise : {false, true}) {
            // A new fixture for each way of sending keeps the first one's log lines out of the
            // second's check.
            LinkFixture f;
            f.io.setOpen(c.open);
            f.cancel = c.cancelled;
            f.io.setWritesFail(c.writesFail);
            EXPECT_FALSE(bytewise ? f.peer->sendBytewise(c.bytes, 0) : f.peer->sendFrame(c.bytes));
            EXPECT_EQ(f.logged, c.logged);
            EXPECT_TRUE(f.io.writes().empty());
        }
    }
}

TEST(EngineLink, BytewiseSendsOneByteAWrite)
{
    LinkFixture f;
    EXPECT_TRUE(f.peer->sendBytewise("xyz", 5));
    const auto writes = f.io.writes();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[2].bytes, QByteArray("z"));
    // The 5 ms gap lies between bytes, so the third byte goes out at 2 * 5 = 10 ms.
    EXPECT_EQ(writes[2].atMs, 10);
}

TEST(EngineLink, StopEndsWaitsAndSleeps)
{
    LinkFixture f;
    // Raises the cancel flag from inside a write. That send still reports success, and the steps
    // after it must return false without moving the clock on from 100 ms.
    f.io.setResponder([&](const QByteArray&) {
        f.cancel = true;
        return QByteArray();
    });
    EXPECT_TRUE(f.peer->sleepChecked(100));
    EXPECT_EQ(f.clock.nowMs(), 100);
    ASSERT_TRUE(f.peer->sendFrame("x"));
    EXPECT_FALSE(f.peer->sleepChecked(100));
    EXPECT_FALSE(f.peer->waitForOkAck(1000));
    EXPECT_FALSE(f.peer->waitForPortBack());
    EXPECT_EQ(f.clock.nowMs(), 100);

    // An aborted port ends waits and sleeps as well, with the cancel flag still false.
    LinkFixture aborted;
    aborted.io.setAborted(true);
    EXPECT_FALSE(aborted.peer->waitForever());
    EXPECT_FALSE(aborted.peer->sleepChecked(20));
}

// The simulated clock, with the port listed again from 400 ms on.
class ReplugClock final : public FirmwareClock {
public:
    // Takes over as the firmware clock and hands the role back on destruction, so the base clock
    // must outlive it. Time itself stays in the base clock, where the test reads it.
    ReplugClock(SimulatedClock& base, FakeSerialIo& io) : base_(base), io_(io) { setFirmwareClockForTesting(this); }
    ~ReplugClock() override { setFirmwareClockForTesting(&base_); }
    qint64 nowMs() override { return base_.nowMs(); }
    void sleepMs(int ms) override
    {
        base_.advanceMs(ms);
        // Checked after time has moved on, so the port is back as soon as a sleep reaches 400 ms.
        if (base_.nowMs() >= 400) {
            io_.setPresent(true);
        }
    }

private:
    SimulatedClock& base_;
    FakeSerialIo& io_;
};

TEST(EngineLink, PortBackPollsThenSettles)
{
    LinkFixture f;
    f.io.setPresent(false);
    {
        ReplugClock replug(f.clock, f.io);
        EXPECT_TRUE(f.peer->waitForPortBack());
    }
    // The port is seen at 400 ms, and the engine lets it settle for another 150 ms before it
    // reports success.
    EXPECT_EQ(f.clock.nowMs(), 400 + 150);
}

TEST(EngineLink, SamplingKeepsTheFirst96Bytes)
{
    LinkFixture f;
    f.peer->setSampling(true);
    f.io.deliver(QByteArray(60, 'a'));
    f.io.deliver(QByteArray(60, 'b'), 10);
    EXPECT_FALSE(f.peer->waitForOkAck(100));
    // Of the 120 bytes delivered, all 60 of the first block and 36 of the second fit into 96; the
    // rest is dropped from the sample.
    EXPECT_EQ(f.peer->sample(), QByteArray(60, 'a') + QByteArray(36, 'b'));
}

}  // namespace
}  // namespace tav::fw::test
