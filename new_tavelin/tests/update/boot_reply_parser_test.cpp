/*
 * Tests three ways of finding device replies among other bytes: BootReplyParser takes one byte at
 * a time, feedVersionReply takes reads of any size with a buffer the caller keeps between calls,
 * and scanVersionReply searches a whole buffer. The helpers build well-formed frames, which the
 * tests then cut, spoil or surround with noise. The rules differ between the three: a payload of
 * 1024 bytes is refused by the parser but taken by feedVersionReply, and the swapped sync is
 * refused by the parser but found by the scan. A small hex formatter is checked at the end.
 */
#include "update/firmware/boot_reply_parser.h"
#include "update/firmware/firmware_file.h"

#include <alloc_counter/alloc_counter.h>

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace tav::fw {
namespace {

// A device reply AA 55, code, length, payload, CRC (initial 1); the sync may be swapped.
QByteArray reply(quint16 code, const QByteArray& payload, bool hostSync = false, quint16 lengthField = 0xFFFF)
{
    // 0xFFFF stands for the real payload size; any other value goes into the header as given.
    const quint16 length = lengthField == 0xFFFF ? static_cast<quint16>(payload.size()) : lengthField;
    QByteArray frame = hostSync ? QByteArray("\x55\xAA", 2) : QByteArray("\xAA\x55", 2);
    frame.append(static_cast<char>(code & 0xFF)).append(static_cast<char>(code >> 8));
    frame.append(static_cast<char>(length & 0xFF)).append(static_cast<char>(length >> 8));
    frame.append(payload);
    // The CRC covers the sync bytes too, so a frame with the swapped sync has a valid CRC of its
    // own and is refused for its sync alone.
    const quint32 crc = crc32(1, frame.constData(), static_cast<unsigned>(frame.size()));
    for (int i = 0; i < 4; ++i) {
        frame.append(static_cast<char>((crc >> (8 * i)) & 0xFF));
    }
    return frame;
}

// Lowest byte first: 0x1234 becomes 34 12 00 00.
QByteArray le32(quint32 value)
{
    QByteArray bytes;
    for (int i = 0; i < 4; ++i) {
        bytes.append(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
    return bytes;
}

// Works on its own copy, so the caller's frame stays good. XOR with a nonzero constant is certain
// to change the last byte, so the stored CRC cannot match.
QByteArray spoilCrc(QByteArray frame)
{
    frame[frame.size() - 1] = static_cast<char>(frame[frame.size() - 1] ^ 0x5A);
    return frame;
}

// The parser is passed in by reference, so a frame left unfinished by one call goes on in the
// next. Each finished reply is copied, because the same out object is used for the whole stream.
std::vector<BootReply> parseAll(BootReplyParser& parser, const QByteArray& stream)
{
    std::vector<BootReply> replies;
    BootReply out;
    for (const char byte : stream) {
        if (parser.feed(static_cast<quint8>(byte), &out)) {
            replies.push_back(out);
        }
    }
    return replies;
}

// Codes are compared for every delivered reply, the two values only for the last one. Where no
// reply is expected the values are not looked at.
struct ParserCase {
    const char* name;
    QByteArray stream;
    std::vector<quint16> codes;
    quint32 lastValue0;
    quint32 lastValue1;
};

TEST(BootReplyParser, EdgeCases)
{
    const QByteArray ack8 = le32(16) + le32(0x1234);
    // Code 0x64 fills both values and the codes 0x753C and 0x753D only value1, from the second
    // word; a payload of four bytes fills neither. Lengths 1 to 1023 are accepted. In the garbage
    // case a stray AA stands directly before the real AA 55, so a failed match must still treat
    // the newest AA as a possible start.
    const ParserCase cases[] = {
        {"second AA starts the frame", QByteArray("\xAA", 1) + reply(0x64, ack8), {0x64}, 16, 0x1234},
        {"garbage between replies", "xy\x55\xAA" + reply(0x64, ack8) + "\x01\xAA\x01" + reply(0x753C, le32(9) + le32(0xCAFE)),
         {0x64, 0x753C}, 0, 0xCAFE},
        {"four-byte ack leaves values 0", reply(0x64, le32(16)), {0x64}, 0, 0},
        {"program ack fills value1 only", reply(0x753D, le32(5) + le32(0x400) + "z"), {0x753D}, 0, 0x400},
        {"unknown code delivered with values 0", reply(0x1234, ack8), {0x1234}, 0, 0},
        {"device information fills no value", reply(0xFF, ack8), {0xFF}, 0, 0},
        {"bad CRC dropped, next reply taken", spoilCrc(reply(0x64, ack8)) + reply(0x753D, ack8), {0x753D}, 0, 0x1234},
        {"length 0 resets", reply(0x64, {}, false, 0) + reply(0x64, ack8), {0x64}, 16, 0x1234},
        {"length 1024 is skipped", reply(0xFF, QByteArray(1024, '\x01')), {}, 0, 0},
        {"length 1023 is taken", reply(0xFF, QByteArray(1023, '\x01')), {0xFF}, 0, 0},
        {"host sync is not a reply", reply(0x64, ack8, true), {}, 0, 0},
    };
    for (const ParserCase& c : cases) {
        // A new parser for each case keeps an unfinished frame from reaching the next one.
        BootReplyParser parser;
        const std::vector<BootReply> replies = parseAll(parser, c.stream);
        std::vector<quint16> codes;
        for (const BootReply& r : replies) {
            codes.push_back(r.code);
        }
        EXPECT_EQ(codes, c.codes) << c.name;
        if (!replies.empty()) {
            EXPECT_EQ(replies.back().value0, c.lastValue0) << c.name;
            EXPECT_EQ(replies.back().value1, c.lastValue1) << c.name;
        }
    }
}

TEST(BootReplyParser, PayloadIsExactlyTheReplyBytes)
{
    BootReplyParser parser;
    // The long reply comes first so that bytes left over from it would show up in the three-byte
    // payload that follows.
    parseAll(parser, reply(0xFF, QByteArray(900, '\x77')));
    const std::vector<BootReply> replies = parseAll(parser, reply(0x64, "abc"));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].payload, QByteArray("abc"));
}

TEST(BootReplyParser, NothingDeliveredWithoutOut)
{
    BootReplyParser parser;
    const QByteArray frame = reply(0x64, le32(16) + le32(0));
    for (const char byte : frame) {
        // Without an out pointer even the byte that completes the frame returns false.
        EXPECT_FALSE(parser.feed(static_cast<quint8>(byte), nullptr));
    }
    // The same parser then delivers the frame normally, so the undelivered one left no state
    // behind.
    EXPECT_EQ(parseAll(parser, frame).size(), 1u);
}

TEST(BootReplyParser, AllocatesOnlyForCompletedReplies)
{
    QByteArray stream;
    for (int i = 0; i < 200; ++i) {
        // Each spoilt reply is read to its end before the CRC fails, and the AA 01 after it is a
        // sync that breaks off. Neither may cost an allocation.
        stream += spoilCrc(reply(0x64, QByteArray(40, static_cast<char>(i)))) + "\xAA\x01 noise";
    }
    BootReplyParser parser;
    BootReply out;
    // The counter starts after the stream, the parser and the out object are built, so only feed
    // is measured.
    const testing::AllocationCounter counter;
    for (const char byte : stream) {
        parser.feed(static_cast<quint8>(byte), &out);
    }
    EXPECT_EQ(counter.count(), 0);
}

// Garbage that never holds AA 55, so it cannot open a frame of its own.
QByteArray garbage(std::mt19937& random, int maxBytes)
{
    // The size runs from 0 to maxBytes inclusive.
    QByteArray bytes(static_cast<int>(random() % (maxBytes + 1)), '\0');
    for (int i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(random() & 0xFF);
        if (i > 0 && bytes[i - 1] == '\xAA' && bytes[i] == '\x55') {
            bytes[i] = '\x56';
        }
    }
    // A last AA is removed only about half the time, so some streams keep a stray AA right before
    // the next sync.
    if (!bytes.isEmpty() && bytes.back() == '\xAA' && random() % 2) {
        bytes.chop(1);
    }
    return bytes;
}

TEST(BootReplyParser, RandomStreamsDeliverEachReplyOnceInOrder)
{
    // Fixed seeds make a failing stream repeat exactly.
    for (const unsigned seed : {1u, 2u, 3u}) {
        std::mt19937 random(seed);
        QByteArray stream;
        std::vector<quint32> sent;
        for (int i = 0; i < 1500; ++i) {
            stream += garbage(random, 40);
            switch (random() % 4) {
            case 0:  // a reply with a bad CRC, its payload free of syncs
                // The added text keeps a last AA of the garbage from pairing with the first CRC
                // byte, and it keeps the length above 0 when the garbage is empty.
                stream += spoilCrc(reply(0x753D, garbage(random, 30) + "pad"));
                break;
            case 1:  // a header whose length is refused
                // The length bytes 00 04 mean 1024, one more than the parser takes. Only the
                // header is sent, so a parser that waited for 1024 bytes would swallow the good
                // replies behind it.
                stream += QByteArray("\xAA\x55\x64\x00\x00\x04", 6);
                break;
            default:
                break;
            }
            // The running number sits in the second word, which this code delivers as value1, so
            // each reply can be told apart.
            QByteArray payload = le32(0) + le32(static_cast<quint32>(i));
            payload += QByteArray(static_cast<int>(random() % 64), static_cast<char>(random()));
            stream += reply(0x753D, payload);
            sent.push_back(static_cast<quint32>(i));
        }
        BootReplyParser parser;
        std::vector<quint32> received;
        for (const BootReply& r : parseAll(parser, stream)) {
            received.push_back(r.value1);
        }
        // Comparing the whole lists catches a lost, repeated or reordered reply alike.
        EXPECT_EQ(received, sent) << "seed " << seed;
    }
}

TEST(FeedVersionReply, EdgeCases)
{
    // The version is the first word of the payload; the bytes after it are filler. The second
    // frame has 4 + 1020 = 1024 payload bytes, the longest length accepted here.
    const QByteArray info = reply(0xFF, le32(1060300) + QByteArray(20, '\x01'));
    const QByteArray big = reply(0xFF, le32(77) + QByteArray(1020, '\x02'));
    struct Case {
        const char* name;
        std::vector<QByteArray> reads;
        bool found;
        quint32 version;
    };
    // A good reply lies inside the payload of a bad one. Dropping the whole outer frame would lose
    // it; skipping just the two sync bytes lets the search reach it.
    QByteArray nested = reply(0xFF, info + QByteArray(4, '\0'));  // the outer frame's CRC is spoilt below
    nested = spoilCrc(nested);
    // In the third case the first read ends in a lone AA, which has to stay in the buffer for the
    // next read. The bytes 01 04 give a length of 1025, one above the limit.
    const Case cases[] = {
        {"whole reply", {info}, true, 1060300},
        {"split over two reads", {info.left(13), info.mid(13)}, true, 1060300},
        {"split after the first sync byte", {"0123456789" + info.left(1), info.mid(1)}, true, 1060300},
        {"length 1024 is taken", {big}, true, 77},
        {"bad CRC costs two bytes", {nested}, true, 1060300},
        {"other replies are passed over", {reply(0x64, le32(16)) + info}, true, 1060300},
        {"short device information is passed over", {reply(0xFF, "abc") + info}, true, 1060300},
        {"length 0 skipped", {QByteArray("\xAA\x55\xFF\x00\x00\x00", 6) + info}, true, 1060300},
        {"length 1025 skipped", {QByteArray("\xAA\x55\xFF\x00\x01\x04", 6) + info}, true, 1060300},
        {"incomplete reply waits", {info.left(info.size() - 1)}, false, 0},
    };
    for (const Case& c : cases) {
        QByteArray buffer;
        AppVersionInfo version;
        bool found = false;
        for (const QByteArray& read : c.reads) {
            // Only the result of the last read is kept, so a split reply counts as found when its
            // final part arrives.
            found = feedVersionReply(buffer, read, &version);
        }
        EXPECT_EQ(found, c.found) << c.name;
        EXPECT_EQ(version.version, c.version) << c.name;
    }
}

TEST(FeedVersionReply, KeepsWhatFollowsAFoundReply)
{
    const QByteArray first = reply(0xFF, le32(1));
    const QByteArray second = reply(0xFF, le32(2));
    QByteArray buffer;
    AppVersionInfo version;
    // Each reply is 6 + 4 + 4 = 14 bytes, so left(20) is the whole second reply. The call still
    // reports only the first and leaves the second in the buffer.
    ASSERT_TRUE(feedVersionReply(buffer, first + second.left(20), &version));
    EXPECT_EQ(version.versionText(), QStringLiteral("1"));
    EXPECT_EQ(buffer, second.left(20));
    // mid(20) is empty here, so the second reply is found from the kept buffer alone and is then
    // removed from it.
    ASSERT_TRUE(feedVersionReply(buffer, second.mid(20), &version));
    EXPECT_EQ(version.version, 2u);
    EXPECT_TRUE(buffer.isEmpty());
    // The version pointer may be null; the reply is still found.
    EXPECT_TRUE(feedVersionReply(buffer, reply(0xFF, le32(0xFFFFFFFF)), nullptr));
    AppVersionInfo top{0xFFFFFFFF};
    // The text is unsigned: 0xFFFFFFFF must not become -1.
    EXPECT_EQ(top.versionText(), QStringLiteral("4294967295"));
}

TEST(FeedVersionReply, RandomStreamsInRandomReadsFindEachVersionOnce)
{
    std::mt19937 random(42);
    QByteArray stream;
    std::vector<quint32> sent;
    for (quint32 i = 1; i <= 2000; ++i) {
        QByteArray noise(static_cast<int>(random() % 30), '\0');
        for (char& byte : noise) {
            // Unlike garbage() above, this noise may hold AA 55 by chance, so the search also has
            // to recover from false headers.
            byte = static_cast<char>(random() & 0xFF);
        }
        if (random() % 3 == 0) {
            // 999999 lies outside the versions sent, 1 to 2000, so accepting a spoilt reply would
            // show in the comparison.
            noise += spoilCrc(reply(0xFF, le32(999999)));
        }
        if (random() % 3 == 0) {
            noise += reply(0x753C, le32(0) + le32(i));
        }
        stream += noise + reply(0xFF, le32(i) + QByteArray(static_cast<int>(random() % 100), '\x33'));
        sent.push_back(i);
    }
    QByteArray buffer;
    std::vector<quint32> received;
    AppVersionInfo version;
    for (qsizetype at = 0; at < stream.size();) {
        // Reads are 1 to 300 bytes, cut to what remains, so replies are split at many places and
        // one read can also complete several.
        const qsizetype take = std::min<qsizetype>(1 + random() % 300, stream.size() - at);
        bool found = feedVersionReply(buffer, stream.mid(at, take), &version);
        at += take;
        // Each call reports at most one reply, so empty reads fetch the others already in the
        // buffer before new bytes are added.
        while (found) {
            received.push_back(version.version);
            found = feedVersionReply(buffer, {}, &version);
        }
    }
    EXPECT_EQ(received, sent);
}

TEST(ScanVersionReply, FindsEitherSyncAndKeepsTheBuffer)
{
    struct Case {
        const char* name;
        QByteArray buffer;
        bool found;
        const char* version;
    };
    // A version needs at least four payload bytes and code 0xFF, and the first valid reply wins.
    // Cutting the first byte leaves 55 FF at the front, which is neither sync. 0x80000000 must
    // read as 2147483648 and not as a negative number.
    const Case cases[] = {
        {"device sync", "junk" + reply(0xFF, le32(1060300)), true, "1060300"},
        {"host sync", "junk" + reply(0xFF, le32(42) + "x", true), true, "42"},
        {"first of two", reply(0xFF, le32(3)) + reply(0xFF, le32(4)), true, "3"},
        {"bad CRC then good", spoilCrc(reply(0xFF, le32(5))) + reply(0xFF, le32(6)), true, "6"},
        {"three-byte payload", reply(0xFF, "abc"), false, ""},
        {"other code", reply(0x64, le32(16)), false, ""},
        {"sync at the very start only", reply(0xFF, le32(7)).mid(1), false, ""},
        {"unsigned", reply(0xFF, le32(0x80000000)), true, "2147483648"},
    };
    for (const Case& c : cases) {
        QByteArray buffer = c.buffer;
        QString version;
        EXPECT_EQ(scanVersionReply(buffer, &version), c.found) << c.name;
        EXPECT_EQ(version, QString::fromLatin1(c.version)) << c.name;
        // The scan leaves the buffer as it was even when it finds a version, whereas
        // feedVersionReply removes the reply it reports.
        EXPECT_EQ(buffer, c.buffer) << c.name;
    }
}

TEST(ScanVersionReply, KeepsTheLast4096BytesWhenNothingMatches)
{
    QByteArray buffer(5000, '\0');
    for (int i = 0; i < buffer.size(); ++i) {
        // Neighbouring bytes differ by 31 modulo 251. AA 55 would need a step of 166 and 55 AA one
        // of 85, so the pattern holds neither sync.
        buffer[i] = static_cast<char>(i * 31 % 251);
    }
    const QByteArray tail = buffer.right(4096);
    EXPECT_FALSE(scanVersionReply(buffer, nullptr));
    // Of 5000 bytes the oldest 904 are dropped, so repeated scans without a match do not let the
    // buffer grow.
    EXPECT_EQ(buffer, tail);
    // A buffer of exactly 4096 bytes is at the limit and loses nothing.
    QByteArray exact = tail;
    EXPECT_FALSE(scanVersionReply(exact, nullptr));
    EXPECT_EQ(exact, tail);
}

// The second argument limits how many bytes are shown; zero or a negative limit gives an empty
// string. Small bytes keep their leading zero, so 0x0F prints as 0F.
TEST(HexSample, UpperCaseWithSingleSpaces)
{
    const QByteArray bytes("\xAA\x05\x0f", 3);
    EXPECT_EQ(hexSample(bytes.left(2), 48), QStringLiteral("AA 05"));
    EXPECT_EQ(hexSample(bytes, 2), QStringLiteral("AA 05"));
    EXPECT_EQ(hexSample(bytes, 3), QStringLiteral("AA 05 0F"));
    EXPECT_EQ(hexSample(bytes, 0), QString());
    EXPECT_EQ(hexSample(bytes, -1), QString());
    EXPECT_EQ(hexSample({}, 48), QString());
}

}  // namespace
}  // namespace tav::fw
