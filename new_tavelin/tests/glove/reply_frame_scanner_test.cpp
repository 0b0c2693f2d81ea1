/*
 * Feeds byte streams to ReplyFrameScanner, which looks for one frame with a given code and returns
 * it whole, or an empty array while there is none. Frames come from buildFactoryFrame, and each
 * stream is tried in one piece and then byte by byte.
 */
#include "glove/glove_command_protocol.h"
#include "glove/reply_frame_scanner.h"

#include <gtest/gtest.h>

namespace tav {
namespace {

TEST(ReplyFrameScanner, FindsTheReplyByteByByteAmongOtherTraffic)
{
    const QByteArray reply = buildFactoryFrame(0x00FF, QByteArray(252, '\x11'));
    // The echo starts 55 AA, the reverse of a reply's AA 55, so it must not be taken for a frame.
    QByteArray hostEcho("\x55\xAA\x01\x00\x18\x00", 6);  // the host's own request, echoed
    hostEcho += QByteArray(24, '\0') + QByteArray("\xBD\xDB\x31\x34", 4);
    QByteArray corruptReply = reply;
    // Index 10 lies in the payload, which starts after six header bytes, so only the checksum can
    // reveal the change.
    corruptReply[10] = '\x12';
    // The two fault flags record what was met on the way and stay set even when a good reply
    // follows.
    struct Case {
        const char* name;
        QByteArray stream;
        bool found;
        bool badChecksum;
        bool incomplete;
    } const kCases[] = {
        {"echo then reply", hostEcho + reply, true, false, false},
        {"stream packet then reply", buildFactoryFrame(10002, QByteArray(224, '\x22')) + reply, true, false, false},
        {"corrupt then good", corruptReply + reply, true, true, false},
        {"only corrupt", corruptReply, false, true, false},
        {"unfinished", reply.left(200), false, false, true},
        {"false sync then reply", QByteArray("\xAA\x55\xFF\x00\xFF\xFF", 6) + reply, true, false, true},
        {"long junk without sync", QByteArray(5000, '\x55') + reply, true, false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ReplyFrameScanner whole(0x00FF);
        EXPECT_EQ(whole.feed(c.stream.constData(), c.stream.size()), c.found ? reply : QByteArray());
        EXPECT_EQ(whole.sawBadChecksum(), c.badChecksum);
        EXPECT_EQ(whole.sawIncomplete(), c.incomplete);

        // The scanner has to keep its partial frame between calls: the byte that completes the
        // reply returns all 262 bytes, not just itself.
        ReplyFrameScanner byteByByte(0x00FF);
        QByteArray found;
        for (qsizetype i = 0; i < c.stream.size() && found.isEmpty(); ++i) {
            found = byteByByte.feed(c.stream.constData() + i, 1);
        }
        EXPECT_EQ(found, c.found ? reply : QByteArray());
    }
}

TEST(ReplyFrameScanner, TheLargestPayloadIsAccepted)
{
    // The limit is 0xFFF7, so the frame is 65527 + 10 = 65537 bytes, more than a 16-bit size can
    // hold.
    const QByteArray largest = buildFactoryFrame(0x00FF, QByteArray(ReplyFrameScanner::kMaxPayloadBytes, '\x33'));
    ASSERT_EQ(largest.size(), 0xFFF7 + 10);
    ReplyFrameScanner scanner(0x00FF);
    EXPECT_EQ(scanner.feed(largest.constData(), largest.size()), largest);
}

}  // namespace
}  // namespace tav
