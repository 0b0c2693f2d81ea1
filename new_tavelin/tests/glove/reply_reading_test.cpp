// Reading glove replies over a real pseudo-terminal, with the simulated glove
// spoiling its answers in the ways a serial link does.
#include "glove/device_info.h"
#include "glove/glove_command_protocol.h"
#include "glove/glove_texts.h"
#include "simulated_glove_fixture.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QLocale>
#include <QTimer>

#include <gtest/gtest.h>

namespace tav {
namespace {

// A 252-byte payload, announced as FC 00 in the header, plus 10 bytes of framing.
constexpr int kDeviceInfoFrameBytes = 262;

QByteArray askDeviceInfo(SerialPort& port, int timeoutMs, QString* error)
{
    return sendCommandAndWait(&port, glove_command::kDeviceInfoQuery, QByteArray(24, '\0'),
                              glove_command::kDeviceInfoReply, timeoutMs, error);
}

// Starts from the default shape, so each case states only what it spoils. The parameter is a plain
// function pointer, which lambdas without captures convert to.
sim::ReplyShape shapeWith(void (*edit)(sim::ReplyShape&))
{
    sim::ReplyShape shape;
    edit(shape);
    return shape;
}

using ReplyReading = test::SimulatedGloveTest;

TEST_F(ReplyReading, SpoiledRepliesGiveTheGoodCopyOrTheRightText)
{
    // The reply code as the error texts show it: four lower-case hex digits.
    const QString code = QStringLiteral("00ff");
    struct Case {
        const char* name;
        sim::ReplyShape shape;
        QString error;  // empty: the good frame comes back
    } const kCases[] = {
        {"plain", {}, {}},
        {"wrong code first is skipped", shapeWith([](sim::ReplyShape& s) { s.otherCodeFirst = true; }), {}},
        {"sync split across reads after noise", shapeWith([](sim::ReplyShape& s) {
             // Eight noise bytes put the reply's AA at offset 8, so a pause at 9 separates it from
             // its 55. The lone 55 in the noise must not count as half a sync.
             s.junkBefore = QByteArray("\x01\x02\x03\x55\x04\x05\x06\x07", 8);
             s.pauseAt = {9};
             s.pauseMs = 40;
         }),
         {}},
        {"false sync announcing 0xFFF8 bytes", shapeWith([](sim::ReplyShape& s) {
             // The length bytes F8 FF read as 0xFFF8, one more than the largest payload of 0xFFF7.
             // The real reply behind this header must still be found.
             s.junkBefore = QByteArray("\xAA\x55\xFF\x00\xF8\xFF", 6);
         }),
         {}},
        {"bad then good copy", shapeWith([](sim::ReplyShape& s) { s.corruptCopies = 1; }), {}},
        {"only a corrupt copy", shapeWith([](sim::ReplyShape& s) {
             s.corruptCopies = 1;
             s.sendGoodCopy = false;
         }),
         gloveText(GloveText::BadChecksum).arg(code)},
        {"reply stops short", shapeWith([](sim::ReplyShape& s) { s.truncateTo = 100; }),
         gloveText(GloveText::IncompleteReply).arg(code)},
        {"corrupt copy and a short one: the checksum text wins", shapeWith([](sim::ReplyShape& s) {
             // Both faults occur in one answer, and the error can name only one of them.
             s.corruptCopies = 1;
             s.truncateTo = 100;
         }),
         gloveText(GloveText::BadChecksum).arg(code)},
        {"false sync only", shapeWith([](sim::ReplyShape& s) {
             // Six bytes arrive and no reply follows. Since they begin a frame with the awaited
             // code, the error is an incomplete reply, not a missing one.
             s.junkBefore = QByteArray("\xAA\x55\xFF\x00\xF8\xFF", 6);
             s.sendGoodCopy = false;
         }),
         gloveText(GloveText::IncompleteReply).arg(code)},
    };
    startGlove();
    // The cases share one glove and one port, so what a spoiled answer leaves behind must not
    // disturb the next case.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        glove->setReplyShape(c.shape);
        QString error;
        const QByteArray frame = askDeviceInfo(port, 300, &error);
        EXPECT_EQ(error, c.error);
        if (c.error.isEmpty()) {
            ASSERT_EQ(frame.size(), kDeviceInfoFrameBytes);
            EXPECT_EQ(frame.left(6), QByteArray("\xAA\x55\xFF\x00\xFC\x00", 6));
        } else {
            EXPECT_TRUE(frame.isEmpty());
        }
    }
}

TEST_F(ReplyReading, AStaleReplyOnThePortIsNotTakenForTheNextAnswer)
{
    startGlove();
    const QByteArray query = buildHostFrame(glove_command::kDeviceInfoQuery, QByteArray(24, '\0'));
    // Sends the query without reading the answer, so a complete, valid reply with the right code
    // is left waiting in the port.
    ASSERT_TRUE(writeFrame(&port, query.constData(), query.size()));
    QElapsedTimer clock;
    clock.start();
    // Waits for the whole frame, up to 2 s. Silencing the glove earlier could leave only part of a
    // reply, which would not test a stale one.
    while (port.bytesAvailable() < kDeviceInfoFrameBytes && clock.elapsed() < 2000) {
        port.waitForReadyRead(10);
    }
    ASSERT_GE(port.bytesAvailable(), kDeviceInfoFrameBytes);  // an answer nobody read
    // From here on the glove answers nothing, so any frame returned could only be the old one.
    glove->setSilent(true);
    QString error;
    EXPECT_TRUE(askDeviceInfo(port, 200, &error).isEmpty());
    EXPECT_EQ(error, gloveText(GloveText::NoReply).arg("0.2", "00ff"));
}

TEST_F(ReplyReading, SilentGloveTimesOut)
{
    startGlove();
    glove->setSilent(true);
    QString error;
    EXPECT_TRUE(askDeviceInfo(port, 200, &error).isEmpty());
    // The text gives the timeout in seconds, so 200 ms appears as 0.2.
    EXPECT_EQ(error, gloveText(GloveText::NoReply).arg("0.2", "00ff"));
}

TEST_F(ReplyReading, FragmentedReplyIsAssembledWithAndWithoutEventLoop)
{
    startGlove();
    sim::ReplyShape shape;
    // Cuts the 262 bytes into pieces of 90, 90 and 82 with two 60 ms pauses. That takes about 120
    // ms, which the 100 ms check below relies on.
    shape.pauseAt = {90, 180};
    shape.pauseMs = 60;
    glove->setReplyShape(shape);

    for (const bool withEventLoop : {false, true}) {
        SCOPED_TRACE(withEventLoop ? "inside a running event loop" : "no event loop");
        QString error;
        QByteArray frame;
        QElapsedTimer clock;
        clock.start();
        if (withEventLoop) {
            QEventLoop loop;
            // The zero timer fires only once exec runs, so the request is made from inside the
            // loop and blocks its handler until the reply is complete. Without quit, exec would
            // not return.
            QTimer::singleShot(0, &loop, [&] {
                frame = askDeviceInfo(port, 1000, &error);
                loop.quit();
            });
            loop.exec();
        } else {
            frame = askDeviceInfo(port, 1000, &error);
        }
        EXPECT_EQ(error, QString());
        EXPECT_EQ(frame.size(), kDeviceInfoFrameBytes);
        EXPECT_GE(clock.elapsed(), 100);  // the pieces really came apart
    }
}

TEST_F(ReplyReading, VanishedGloveIsAPortFailureNotATimeOut)
{
    startGlove();
    glove->disappear();
    QString error;
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(askDeviceInfo(port, 2000, &error).isEmpty());
    // Returning before the 2000 ms timeout shows that the loss itself was noticed.
    EXPECT_LT(clock.elapsed(), 1900);
    // Either the write or the read may be first to hit the lost port, so both texts are accepted.
    // Only their first lines are compared, leaving what follows free to vary.
    EXPECT_TRUE(error.startsWith(gloveText(GloveText::SendFailed).section('\n', 0, 0)) ||
                error.startsWith(gloveText(GloveText::ReadFailed).section('\n', 0, 0)))
        << error.toStdString();
}

}  // namespace
}  // namespace tav
