/*
 * Tests the re-import of fingertip calibration, from the bytes of a request up to whole runs
 * against a simulated glove. The lower tests feed frames to the reply reader through a fake port
 * and check what it leaves in the caller's buffer. The upper ones script the glove's answers, run
 * the import for a mask of nodes, and compare the requests sent, the result masks, the message and
 * the soft reboots. Time is simulated throughout, so time-outs are checked to the millisecond. An
 * adapter around the glove's port cuts a run short in the middle of an exchange.
 */
#include "update/firmware/fingertip_calib_reimport.h"

#include "fake_serial_io.h"
#include "glove/glove_command_protocol.h"
#include "glove_device.h"
#include "simulated_clock.h"
#include "simulated_glove_io.h"
#include "update/firmware/boot_frames.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace tav::fw::test {
namespace {

using sim::CalibReimportAnswer;

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// Builds the 16-byte answer payload: two 16-bit fields, then three 32-bit ones, all with the low
// byte first. The echo carries the command code of the request being answered, so 0x7603 goes out
// as 03 76.
QByteArray answerPayload(quint16 echo, quint16 error, quint32 imported, quint32 remaining, quint32 status)
{
    QByteArray payload;
    const auto le = [&payload](quint32 value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            payload += static_cast<char>((value >> (8 * i)) & 0xFF);
        }
    };
    le(echo, 2);
    le(error, 2);
    le(imported, 4);
    le(remaining, 4);
    le(status, 4);
    return payload;
}

TEST(CalibReimport, RequestFrameBytes)
{
    // After the sync AA 55 come the code 0x7603 and the payload length 4, both with the low byte
    // first. The payload therefore starts at index 6, and its first byte is the node mask, here
    // 05.
    EXPECT_EQ(calibReimportRequest(0x05).toHex(' '), hex("AA55037604000501 0000FECFC7C5").toHex(' '));
    // Bits 6 and 7 never reach the glove.
    EXPECT_EQ(calibReimportRequest(0xC5), calibReimportRequest(0x05));
}

TEST(CalibReimport, NodeNamesAndCounts)
{
    struct Case {
        quint8 mask;
        const char* names;
        int count;
    } const cases[] = {
        {0x00, "", 0},
        {0x21, "大拇指、小臂", 2},
        {0x04, "中指", 1},
        {0xFF, "大拇指、食指、中指、无名指、小拇指、小臂", 6},
        {0xC0, "", 0},
    };
    for (const Case& c : cases) {
        // The mask is printed as a number on failure, because a quint8 would be streamed as a
        // character.
        EXPECT_EQ(fingertipNodeNames(c.mask), QString::fromUtf8(c.names)) << int(c.mask);
        EXPECT_EQ(countNodes(c.mask), c.count) << int(c.mask);
    }
}

TEST(CalibReimport, ReadGloveReplyFraming)
{
    const QByteArray good = buildFactoryFrame(0x1234, "abc");
    QByteArray spoilt = good;
    // Index 7 is the second payload byte, so "abc" becomes "aXc" while the checksum still belongs
    // to the old bytes.
    spoilt[7] = 'X';
    // The length row holds B1 04, which is 0x04B1 = 1201, one above the limit. Without that check
    // the reader would wait for a payload that never comes. In the split row the extra byte 01 has
    // to stay in the buffer, since it may begin the next frame. A last AA is kept for the same
    // reason: its 55 may still be on the way.
    struct Case {
        const char* name;
        QByteArray before;    // in the buffer already
        QByteArray arriving;  // delivered after 100 ms
        bool found;
        QByteArray bufferAfter;
    } const cases[] = {
        {"junk before the frame", "xyz\xAA", good, true, {}},
        {"bad CRC costs one byte", spoilt, good, true, {}},
        {"length above 1200 skipped", hex("AA550100B104"), good, true, {}},
        {"frame split across arrivals", good.left(5), good.mid(5) + "\x01", true, "\x01"},
        {"no sync keeps a last AA", "abc", "de\xAA", false, "\xAA"},
        {"no sync, nothing kept", "abc", "def", false, {}},
        {"truncated frame waits", {}, good.left(good.size() - 1), false, good.left(good.size() - 1)},
    };
    for (const Case& c : cases) {
        SimulatedClock clock;
        FakeSerialIo io(clock);
        io.deliver(c.arriving, 100);
        QByteArray buffer = c.before;
        quint16 command = 0;
        QByteArray payload;
        EXPECT_EQ(readGloveReply(io, buffer, &command, &payload, 1000), c.found) << c.name;
        if (c.found) {
            EXPECT_EQ(command, 0x1234) << c.name;
            EXPECT_EQ(payload, "abc") << c.name;
            // The frame is complete at 100 ms and must be returned then; a search without a result
            // uses up the full 1000 ms.
            EXPECT_EQ(clock.nowMs(), 100) << c.name;
        } else {
            EXPECT_EQ(clock.nowMs(), 1000) << c.name;
        }
        // The buffer belongs to the caller and carries over between calls, so its leftover is
        // compared byte for byte.
        EXPECT_EQ(buffer.toHex(), c.bufferAfter.toHex()) << c.name;
    }
}

TEST(CalibReimport, ReadGloveReplyGivesUpAtOnce)
{
    struct Case {
        const char* name;
        int timeoutMs;
        bool aborted;
        bool open;
    } const cases[] = {
        {"zero time-out", 0, false, true},
        {"negative time-out", -5, false, true},
        {"aborted", 1000, true, true},
        {"port lost", 1000, false, false},
    };
    for (const Case& c : cases) {
        SimulatedClock clock;
        FakeSerialIo io(clock);
        io.setAborted(c.aborted);
        io.setOpen(c.open);
        // The frame would arrive after 10 ms. A clock still at 0 proves that the reader did not
        // wait for it.
        io.deliver(buildFactoryFrame(0x1234, "abc"), 10);
        QByteArray buffer;
        EXPECT_FALSE(readGloveReply(io, buffer, nullptr, nullptr, c.timeoutMs)) << c.name;
        EXPECT_EQ(clock.nowMs(), 0) << c.name;
    }
    // A complete frame already buffered is returned without waiting.
    SimulatedClock clock;
    FakeSerialIo io(clock);
    QByteArray buffer = buildFactoryFrame(0x0042, "z");
    quint16 command = 0;
    // Either output pointer may be null when the caller doesn't need that value; here the payload
    // is left out.
    EXPECT_TRUE(readGloveReply(io, buffer, &command, nullptr, 1000));
    EXPECT_EQ(command, 0x0042);
    EXPECT_EQ(clock.nowMs(), 0);
}

// The simulated glove, streaming, on simulated time.
struct GloveFixture {
    GloveFixture()
    {
        sim::GloveSimulatorOptions options;
        options.streamingAtStart = true;
        device = std::make_unique<sim::GloveDevice>(options);
        io = std::make_unique<SimulatedGloveIo>(clock, *device);
    }
    // The node masks of the re-import requests the glove received.
    std::vector<int> requestMasks() const
    {
        std::vector<int> masks;
        for (const auto& command : device->receivedCommands()) {
            // Only requests with a valid checksum count. Index 6 is the first payload byte, and
            // the cast to quint8 keeps masks from 0x80 up from turning negative.
            if (command.code == calib_reimport::kRequestCommand && command.checksumOk) {
                masks.push_back(static_cast<quint8>(command.frame[6]));
            }
        }
        return masks;
    }
    // Members are destroyed in reverse order, so the port goes first, then the glove and the clock
    // it was built on. Keep this order of declaration.
    SimulatedClock clock;
    std::unique_ptr<sim::GloveDevice> device;
    std::unique_ptr<SimulatedGloveIo> io;
};

TEST(CalibReimport, ScenariosOnTheSimulatedGlove)
{
    // The fields are error, imported mask, remaining mask and status; the last one makes the glove
    // stay silent.
    const CalibReimportAnswer silent{0, 0, 0, 0, true};
    // Node 2 failing while writing the flash, internal state 0x12, one retry.
    const quint32 failingIndex = 0x02u << 16 | 2u << 24 | 0x12u << 8 | 1u << 28;
    // The same status for node bit 0x20, which gives 0x12201200: retries in the top four bits,
    // stage in the next four, then the node, then the internal state 0x12, shown as 18 in the
    // message. No scenario that uses it asks for this node.
    const quint32 failingForearm = 0x20u << 16 | 2u << 24 | 0x12u << 8 | 1u << 28;
    // The status field depends on the error. With error 0 it is the mask of nodes without
    // calibration, so 0x04 reports the middle finger as missing. With an error it holds the packed
    // failure details. Requests beyond the scripted answers succeed: with mask 0x03, the first
    // answer imports 0x01 and leaves 0x02, and the second request, for 0x02 alone, completes 0x03.
    struct Case {
        const char* name;
        quint8 mask;
        std::deque<CalibReimportAnswer> answers;
        // Expected masks, one for each request. A failure in a node that was not asked for drops
        // the nodes still remaining: from 0x07, 0x01 is imported and 0x02 is dropped, so only 0x04
        // is asked for next. The run then counts as failed even though 0x05 was imported.
        std::vector<int> requests;
        bool finished;
        bool alreadyCurrent;
        int imported;
        int missing;
        // Finished runs that sent a request reboot the glove once, even when nothing had to be
        // imported. Failed runs leave it running, including those that imported some of the nodes.
        int reboots;
        const char* message;
    } const cases[] = {
        {"empty mask", 0x00, {}, {}, true, true, 0, 0, 0, "4A0本地参数已与460记录一致，无需重新导入"},
        {"only bits 6 and 7", 0xC0, {}, {}, true, true, 0, 0, 0, "4A0本地参数已与460记录一致，无需重新导入"},
        {"both imported in one round", 0x05, {}, {0x05}, true, false, 0x05, 0, 1,
         "参数导入成功，已发送软重启，共导入2条"},
        {"one node without calibration", 0x05, {{0, 0x01, 0, 0x04}}, {0x05}, true, false, 0x01, 0x04, 1,
         "参数导入成功，部分模块没有标定参数（中指），已发送软重启，共导入1条"},
        {"nothing to do", 0x05, {{0, 0, 0, 0}}, {0x05}, true, true, 0, 0, 1, "4A0本地参数已是最新，无需重复导入"},
        {"error naming a requested node keeps it", 0x03, {{9, 0x01, 0x02, failingIndex}}, {0x03, 0x02}, true, false,
         0x03, 0, 1, "参数导入成功，已发送软重启，共导入2条"},
        {"error elsewhere drops the remaining nodes: a failure", 0x03, {{7, 0x01, 0x02, failingForearm}}, {0x03}, false,
         false, 0x01, 0, 0, "重新导入失败，模块 小臂，阶段 写入4A0 Flash，错误码 7，内部状态 18，重试 1 次，剩余0x2"},
        {"error elsewhere with other nodes left goes on", 0x07, {{7, 0x01, 0x02, failingForearm}}, {0x07, 0x04}, false,
         false, 0x05, 0, 0, "重新导入失败，模块 小臂，阶段 写入4A0 Flash，错误码 7，内部状态 18，重试 1 次，剩余0x2"},
        {"three failing rounds", 0x02,
         {{9, 0, 0x02, failingIndex}, {9, 0, 0x02, failingIndex}, {9, 0, 0x02, failingIndex | 3u << 28}},
         {0x02, 0x02, 0x02}, false, false, 0, 0, 0,
         "重新导入失败，模块 食指，阶段 写入4A0 Flash，错误码 9，内部状态 18，重试 3 次，剩余0x2"},
        {"no answer", 0x05, {silent}, {0x05}, false, false, 0, 0, 0,
         "重新导入失败：4A0无应答（请确认主控固件支持该功能）"},
    };
    for (const Case& c : cases) {
        GloveFixture f;
        // The answers have to be in place before the import starts, as they are used up one for
        // each request.
        f.device->scriptCalibReimport(c.answers);
        const FingertipCalibImportResult result = reimportFingertipCalibration(*f.io, c.mask);
        EXPECT_EQ(f.requestMasks(), c.requests) << c.name;
        EXPECT_EQ(result.finished, c.finished) << c.name;
        EXPECT_EQ(result.alreadyCurrent, c.alreadyCurrent) << c.name;
        EXPECT_EQ(result.importedMask, c.imported) << c.name;
        EXPECT_EQ(result.missingCalibrationMask, c.missing) << c.name;
        EXPECT_EQ(f.device->softReboots(), c.reboots) << c.name;
        EXPECT_EQ(result.message, QString::fromUtf8(c.message)) << c.name;
        // With no valid node bit the run ends before any command, so the glove isn't even taken
        // out of streaming.
        if (c.mask == 0 || c.mask == 0xC0) {
            EXPECT_TRUE(f.device->receivedCommands().empty()) << c.name;
        }
    }
}

TEST(CalibReimport, OtherRepliesAreSkipped)
{
    SimulatedClock clock;
    FakeSerialIo io(clock);
    const QByteArray answer = answerPayload(0x7603, 0, 0x05, 0, 0);
    QByteArray spoilt = buildFactoryFrame(0x75FC, answer);
    // Index 8 is the third payload byte, the low byte of the error field. The checksum isn't
    // recomputed, so this otherwise fitting answer must be rejected.
    spoilt[8] = '\x7F';
    // Four replies that must not be taken for the answer: a wrong echo, a payload of 12 instead of
    // 16 bytes, another command code, and a bad checksum. The right answer comes last in the same
    // delivery, so the reader has to go on past each of them.
    const QByteArray noise = buildFactoryFrame(0x75FC, answerPayload(0x7604, 0, 0x05, 0, 0)) +
                             buildFactoryFrame(0x75FC, answer.left(12)) + buildFactoryFrame(0x75FD, answer) + spoilt;
    const QByteArray request = calibReimportRequest(0x05);
    io.setResponder([&](const QByteArray& written) {
        return written == request ? noise + buildFactoryFrame(0x75FC, answer) : QByteArray();
    }, 20);
    const FingertipCalibImportResult result = reimportFingertipCalibration(io, 0x05);
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(result.importedMask, 0x05);
    EXPECT_EQ(result.message, QString::fromUtf8("参数导入成功，已发送软重启，共导入2条"));
    int requests = 0;
    bool rebooted = false;
    for (const auto& write : io.writes()) {
        // Exactly one write may equal the request: skipping a foreign reply must not cause the
        // request to be sent again.
        requests += write.bytes == request;
        rebooted = rebooted || write.bytes == makeCommandFrame(boot_command::kSoftReboot, 0.0f, 0.0f, 0, 0, 0, 0);
    }
    EXPECT_EQ(requests, 1);
    EXPECT_TRUE(rebooted);
}

TEST(CalibReimport, FailuresBeforeTheExchange)
{
    SimulatedClock clock;
    FakeSerialIo closed(clock);
    // An unopened port is reported before anything is written, which the empty write list
    // confirms.
    closed.setOpen(false);
    EXPECT_EQ(reimportFingertipCalibration(closed, 0x01).message, QString::fromUtf8("串口尚未打开"));
    EXPECT_TRUE(closed.writes().empty());

    FakeSerialIo failing(clock);
    failing.setWritesFail(true);
    // The port is open here but refuses writes, so the run already ends at leaving passthrough
    // mode and the message names that step.
    const FingertipCalibImportResult result = reimportFingertipCalibration(failing, 0x01);
    EXPECT_EQ(result.message, QString::fromUtf8("退出透传模式失败"));
    EXPECT_FALSE(result.finished);
}

// Passes everything to the simulated glove; once the first re-import request
// went out, the lender aborts or the cable is pulled a second later.
class InterruptedIo final : public SerialIo {
public:
    // Abort is played by this class itself, through waitForReadyRead() and isAborted(). Unplug is
    // handed to the inner port, which then reports the loss.
    enum class Cut { Abort, Unplug };
    InterruptedIo(SimulatedClock& clock, SimulatedGloveIo& inner, Cut cut) : clock_(clock), inner_(inner), cut_(cut) {}
    qint64 cutAtMs() const { return cutAtMs_; }

    bool isOpen() override { return inner_.isOpen(); }
    qint64 write(const char* data, qint64 length) override
    {
        // The first four bytes are the sync and the command code, so a request with whatever mask
        // matches. The check for a negative time lets only the first request set the cut; a
        // repeated one would otherwise move it back. The request itself is still passed on.
        if (cutAtMs_ < 0 && QByteArray(data, length).startsWith(calibReimportRequest(0).left(4))) {
            cutAtMs_ = clock_.nowMs() + 1000;
            if (cut_ == Cut::Unplug) {
                inner_.unplugAt(cutAtMs_, 100000);
            }
        }
        return inner_.write(data, length);
    }
    bool waitForBytesWritten(int ms) override { return inner_.waitForBytesWritten(ms); }
    bool waitForReadyRead(int ms) override
    {
        // A wait that would run past the cut is shortened to end at it and reports no data. With
        // the cut at 5000 and the clock at 4900, a 250 ms wait becomes 100 ms. Once the cut has
        // passed, the remaining time is held at 0 instead of going negative.
        if (cut_ == Cut::Abort && cutAtMs_ >= 0 && clock_.nowMs() + ms > cutAtMs_) {
            // The lender's abort ends a wait at once.
            inner_.waitForReadyRead(static_cast<int>(std::max<qint64>(0, cutAtMs_ - clock_.nowMs())));
            return false;
        }
        return inner_.waitForReadyRead(ms);
    }
    qint64 bytesAvailable() override { return inner_.bytesAvailable(); }
    QByteArray readAll() override { return inner_.readAll(); }
    bool clear(int directions) override { return inner_.clear(directions); }
    bool flush() override { return inner_.flush(); }
    QString errorString() override { return inner_.errorString(); }
    QString portName() override { return inner_.portName(); }
    bool isPresent() override { return inner_.isPresent(); }
    bool isLost() override { return inner_.isLost(); }
    bool reopen(int ms) override { return inner_.reopen(ms); }
    bool isAborted() override { return cut_ == Cut::Abort && cutAtMs_ >= 0 && clock_.nowMs() >= cutAtMs_; }

private:
    SimulatedClock& clock_;
    SimulatedGloveIo& inner_;
    const Cut cut_;
    // Stays at -1 until the first request goes out; the other methods take a negative value as no
    // cut planned.
    qint64 cutAtMs_ = -1;
};

TEST(CalibReimport, AbortOrLossEndsTheWaitWithinOneSlice)
{
    for (const auto cut : {InterruptedIo::Cut::Abort, InterruptedIo::Cut::Unplug}) {
        GloveFixture f;
        // A silent glove leaves the cut as the only thing that can end the wait early.
        f.device->scriptCalibReimport({CalibReimportAnswer{0, 0, 0, 0, true}});
        InterruptedIo io(f.clock, *f.io, cut);
        const FingertipCalibImportResult result = reimportFingertipCalibration(io, 0x05);
        ASSERT_GE(io.cutAtMs(), 0);
        EXPECT_GE(f.clock.nowMs(), io.cutAtMs());
        // The wait is made in slices, so the cut may be noticed up to one slice late, but no
        // later.
        EXPECT_LE(f.clock.nowMs(), io.cutAtMs() + calib_reimport::kMaxReadSliceMs);
        EXPECT_FALSE(result.finished);
        EXPECT_EQ(result.message, QString::fromUtf8("重新导入失败：4A0无应答（请确认主控固件支持该功能）"));
        EXPECT_EQ(f.device->softReboots(), 0);
    }
}

TEST(CalibReimport, NoAnswerEndsAfterTheExchangeLimit)
{
    GloveFixture f;
    f.device->scriptCalibReimport({CalibReimportAnswer{0, 0, 0, 0, true}});
    const FingertipCalibImportResult result = reimportFingertipCalibration(*f.io, 0x05);
    EXPECT_FALSE(result.finished);
    EXPECT_GE(f.clock.nowMs(), calib_reimport::kExchangeLimitMs);
    // The clock also counts the steps around the exchange, hence the margin of 10 s above the
    // limit.
    EXPECT_LT(f.clock.nowMs(), calib_reimport::kExchangeLimitMs + 10000);
}

TEST(CalibReimport, SpoiltRepliesFromTheGloveAreSkipped)
{
    GloveFixture f;
    sim::ReplyShape shape;
    // The junk holds an AA without its 55 and ends in an AA, so the stream reads AA AA 55 where a
    // frame follows. A reader that drops both bytes after a failed match would miss that frame.
    shape.junkBefore = hex("AA0155AA");
    shape.otherCodeFirst = true;
    shape.corruptCopies = 2;
    f.device->setReplyShape(shape);
    const FingertipCalibImportResult result = reimportFingertipCalibration(*f.io, 0x3F);
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(result.importedMask, 0x3F);
    // A single request for all six nodes shows that the spoilt replies were skipped within one
    // exchange and not answered by a retry.
    EXPECT_EQ(f.requestMasks(), std::vector<int>{0x3F});
    EXPECT_EQ(f.device->softReboots(), 1);
}

}  // namespace
}  // namespace tav::fw::test
