/*
 * Runs a whole session over a pseudo-terminal and checks what its status holds after good data, a
 * change of hand, a stop and a failure. Written frames are decoded into slots for the palm and for
 * each finger part, and framesDecoded tells a test when they have arrived. Slots belong to one
 * hand at a time, while the counters go on until the session stops or starts anew.
 */
#include "huaweike_packets.h"
#include "pty_device.h"
#include "tactile/huaweike/serial_session.h"
#include "tactile_test_support.h"

#include <gtest/gtest.h>

namespace huaweike {
namespace {

using tactile::SessionState;
using tactile::sim::Bytes;
using tactile::sim::HuaweikePayload;
using tactile::sim::huaweikeFrame;
using tactile::sim::toByteArray;
using tactile::sim::PtyDevice;
using tactile::test::reaches;
using tactile::test::waitUntil;

// Counts the slots with data over the palm and all three finger arrays. A slot left over from
// another hand or an earlier state raises the count, even where a test does not look at it by
// name.
int filledSlots(const SessionStatus& s)
{
    int count = s.palm.hasData ? 1 : 0;
    for (const FingerSlots* fingers : {&s.fingertips, &s.fingerMiddles, &s.fingerPads}) {
        for (const BlockSlot& slot : *fingers) {
            count += slot.hasData ? 1 : 0;
        }
    }
    return count;
}

TEST(HuaweikeSession, FillsSlotsFromARealPortAndClearsThemForTheOtherHand)
{
    PtyDevice board;
    SerialSession session;
    session.start(board.path());
    ASSERT_TRUE(reaches(session, SessionState::Connected));

    HuaweikePayload tips(1, kPartAllFingertips, 0);
    for (int i = 0; i < 5; ++i) {
        tips.threeAxis(1, 1, 100 * i);
    }
    QByteArray stream = toByteArray(huaweikeFrame(tips.bytes()));
    // The junk sits between two frames, so the parser has to find its place again in mid-stream.
    stream += QByteArray("junk", 4);
    stream += toByteArray(huaweikeFrame(HuaweikePayload(1, kPartPalm, 0).scalars(2, 2, 9).bytes()));
    stream += toByteArray(huaweikeFrame(HuaweikePayload(1, kPartFingerPad, 2).sparse(2, 2, 3).bytes(), 0x05, 0x04));
    board.writeInBackground(stream, 5);
    ASSERT_TRUE(waitUntil([&] { return session.status().framesDecoded == 3; }));
    board.waitForWriter();

    SessionStatus s = session.status();
    EXPECT_TRUE(s.sideKnown);
    EXPECT_EQ(s.sideLeft, 1);
    // Five fingertips, one palm and one sparse finger pad; a sparse slot counts although it has no
    // values.
    EXPECT_EQ(filledSlots(s), 7);
    // Slots are indexed by finger number, from 1: finger 3 comes from i = 2, so its x is 200.
    EXPECT_EQ(s.fingertips[3].points.at(0).x, 200);
    EXPECT_EQ(s.palm.values, (std::vector<std::int32_t>{9, 10, 11, 12}));
    EXPECT_TRUE(s.fingerPads[2].sparse);
    EXPECT_EQ(s.droppedBytes, 4U);
    EXPECT_EQ(s.bytesReceived, static_cast<std::uint64_t>(stream.size()));
    EXPECT_GT(s.lastBlockNs, 0);

    // The board now speaks for the right hand: nothing of the left hand remains.
    ASSERT_TRUE(board.write(toByteArray(huaweikeFrame(HuaweikePayload(0, kPartFingerMiddle, 4).scalars(1, 3, 1).bytes()))));
    // The frame count goes on from 3, since a change of hand clears the slots but not the
    // counters.
    ASSERT_TRUE(waitUntil([&] { return session.status().framesDecoded == 4; }));
    s = session.status();
    EXPECT_EQ(s.sideLeft, 0);
    EXPECT_EQ(filledSlots(s), 1);
    EXPECT_EQ(s.fingerMiddles[4].values.size(), 3U);

    session.stop();
    EXPECT_EQ(session.status().state, SessionState::Disconnected);
    EXPECT_EQ(filledSlots(session.status()), 0);
}

TEST(HuaweikeSession, FailureClearsSlotsAndSideButKeepsCounters)
{
    PtyDevice board;
    SerialSession session;
    session.start(board.path());
    ASSERT_TRUE(reaches(session, SessionState::Connected));
    ASSERT_TRUE(board.write(toByteArray(huaweikeFrame(HuaweikePayload(1, kPartPalm, 0).scalars(1, 1, 3).bytes()))));
    ASSERT_TRUE(waitUntil([&] { return session.status().framesDecoded == 1; }));
    // Kept to show that the failure leaves the time of the last block as it was.
    const std::int64_t lastBlockNs = session.status().lastBlockNs;

    board.unplug();
    ASSERT_TRUE(reaches(session, SessionState::Failed));
    const SessionStatus s = session.status();
    EXPECT_EQ(s.errorText, QStringLiteral("串口已断开（错误 5）"));
    EXPECT_FALSE(s.sideKnown);
    // The old side stays in place after a failure, so sideLeft means something only while
    // sideKnown is true.
    EXPECT_EQ(s.sideLeft, 1);
    EXPECT_EQ(filledSlots(s), 0);
    EXPECT_EQ(s.framesDecoded, 1U);
    EXPECT_EQ(s.lastBlockNs, lastBlockNs);
    EXPECT_EQ(s.portName, board.path());
}

TEST(HuaweikeSession, RefusedAndUnsupportedPortsUseTheBrandTexts)
{
    // COM3 is refused by its name alone. /dev/null opens but is no terminal, so setting the speed
    // fails with errno 25, ENOTTY.
    struct Case {
        QString port;
        QString text;
    } const kCases[] = {
        {"COM3", "请输入有效串口，例如 ttyUSB0"},
        {"/dev/null", "串口不支持 921600 / 8N1（错误 25）"},
    };
    for (const Case& c : kCases) {
        SerialSession session;
        session.start(c.port);
        ASSERT_TRUE(reaches(session, SessionState::Failed));
        EXPECT_EQ(session.status().errorText, c.text);
    }
}

}  // namespace
}  // namespace huaweike
