/*
 * Checks playback of recorded CSV sessions by writing small session folders by hand, opening them
 * and looking at the frames the player emits. The helpers build position and tip rows of a chosen
 * width, so each test can damage one field or one row and see what survives. The fixture collects
 * each emitted frame pair in a list, which tests clear just before the action they examine. The
 * tests go from refused sessions through missing and malformed values to seeking and the end of
 * the data. The last one feeds the real recorder's output back through the player.
 */
#include "output/csv_record_service.h"
#include "output/export_frame.h"
#include "output/playback_coordinator.h"
#include "output_fixtures.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tav {
namespace {

// One emission of frameReady, copied so that it can be examined after the signal handler has
// returned.
struct Shown {
    HandFrameSnapshot left, right;
    // Bit 1 stands for the left hand and bit 2 for the right, so 3 means both.
    int flags;
};

class CsvPlayback : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::ensureCoreApplication(); }
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The handler runs directly within the emission, so after seek() or a step the list can be
        // read at once, without an event loop. It only grows, hence the clear() calls in the
        // tests.
        QObject::connect(&player, &PlaybackCoordinator::frameReady, &player,
                         [this](const HandFrameSnapshot& l, const HandFrameSnapshot& r, std::uint8_t f) {
                             shown.push_back({l, r, f});
                         });
    }

    QString folder(const char* name) const { return dir.filePath(QLatin1String(name)); }

    QTemporaryDir dir;
    PlaybackCoordinator player;
    std::vector<Shown> shown;
};

// Creates the parent folders and replaces earlier content, which lets a test swap a file under an
// open player. The file is closed on return, so the player sees all the bytes. A failed assertion
// here ends only this helper, not the calling test.
void writeFile(const QString& path, const std::string& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.data(), qint64(text.size()));
}

// A joints_position.csv line: 124 fields, left then right joints.
std::string positionLine(std::uint64_t ns, int seq, int flags, float left, float right, int fields = 124)
{
    // The sequence number is written twice, as output_seq and as frame_index.
    std::string line = std::to_string(ns) + "," + std::to_string(seq) + "," + std::to_string(seq) + "," +
                       std::to_string(flags);
    // The 120 values are 20 joints of 3 coordinates for each hand, left in 0..59 and right in
    // 60..119. Only the first coordinate of each hand can differ from zero, so passing 0 produces
    // a hand without any data. With fields = 123 the last value is left out and the row is one too
    // short.
    for (int i = 0; i < fields - 4; ++i) {
        const float v = i < 60 ? (i == 0 ? left : 0.0f) : (i == 60 ? right : 0.0f);
        line += "," + std::to_string(v);
    }
    return line + "\n";
}

std::string tipsLine(std::uint64_t ns, int seq, int fields, bool broken = false)
{
    std::string line = std::to_string(ns) + "," + std::to_string(seq);
    // The width decides the layout: 98 = 2 + 12 * 8, 86 = 2 + 12 * 7 and 72 = 2 + 10 * 7. The last
    // form has five tips per hand instead of six.
    const int perTip = fields == 98 ? 8 : 7;
    for (int i = 0; i < fields - 2; ++i) {
        const int inTip = i % perTip;
        // Each tip gets the position 0.25, 0.25, 0.25 and then a quaternion starting with w = 1,
        // the identity. Tests search for these exact texts, so the formatting matters.
        line += inTip == 3 ? ",1.0" : inTip < 3 ? ",0.25" : ",0.0";
    }
    if (broken) {
        // Spoils the last field only and keeps the number of fields, so the row fails when its
        // numbers are read and not when they are counted.
        line.replace(line.rfind(",0.0"), 4, ",x");
    }
    return line + "\n";
}

// Four leading names and 120 value columns give the 124 fields of a position row. The made-up
// names c0 to c119 are accepted, so the value columns are found by position.
const std::string kHeader124 = [] {
    std::string h = "timestamp_ns,output_seq,frame_index,flags";
    for (int i = 0; i < 120; ++i) {
        h += ",c" + std::to_string(i);
    }
    return h + "\n";
}();

TEST_F(CsvPlayback, OpenRefusals)
{
    // The folder also gets a playable CSV on the next line. It is refused all the same, because
    // the session file lists a BVH file.
    writeFile(folder("bvh/session.json"), R"({"format_version": "1", "files": ["left_hand.bvh"]})");
    writeFile(folder("bvh/joints_position.csv"), kHeader124 + positionLine(1000000, 1, 1, 0.1f, 0));
    // Without a session.json the BVH file itself identifies the session, which selects a different
    // message from the plain missing-file one.
    writeFile(folder("bvhfiles/left_hand.bvh"), "HIERARCHY\n");
    writeFile(folder("nocsv/readme.txt"), "x");
    // A directory under the CSV's name: it exists, so the missing-file check passes and the
    // failure comes from opening it.
    QDir().mkpath(folder("dirpos/joints_position.csv"));
    writeFile(folder("headeronly/joints_position.csv"), kHeader124);
    writeFile(folder("blank/joints_position.csv"), "");
    // The only row has 123 fields and does not count, so the session ends up with zero frames just
    // like the one with a header alone.
    writeFile(folder("badrows/joints_position.csv"), kHeader124 + positionLine(1, 1, 1, 0, 0, 123));
    // One coord_frame is a string and the other a fraction. The rows themselves are fine, so the
    // refusal can come only from that value; playing on with guessed axes would show a wrong hand.
    for (const char* axes : {"axes", "half"}) {
        const std::string value = axes == std::string("axes") ? "\"export\"" : "1.5";
        writeFile(folder(axes) + QStringLiteral("/session.json"), R"({"format_version": "1", "coord_frame": )" + value + "}");
        writeFile(folder(axes) + QStringLiteral("/joints_position.csv"), kHeader124 + positionLine(1, 1, 1, 0.1f, 0));
    }

    const QString abs = QDir(dir.path()).absolutePath();
    // Expected texts are compared in full, including the path. A missing folder is reported with
    // the path as it was passed in, the others with the absolute path.
    struct Case {
        const char* name;
        QString expected;
    } const kCases[] = {
        {"missing", QStringLiteral("会话目录不存在: ") + folder("missing")},
        {"bvh", QStringLiteral("当前仅支持 CSV 回放，该目录是 BVH 会话:\n") + abs + QStringLiteral("/bvh")},
        {"bvhfiles", QStringLiteral("当前仅支持 CSV 回放，该目录是 BVH 会话（缺少 joints_position.csv）:\n") + abs +
                         QStringLiteral("/bvhfiles")},
        {"nocsv", QStringLiteral("缺少必要文件 joints_position.csv:\n") + abs + QStringLiteral("/nocsv")},
        {"dirpos", QStringLiteral("无法打开 joints_position.csv:\n") + abs + QStringLiteral("/dirpos/joints_position.csv")},
        {"blank",
         QStringLiteral("joints_position.csv 缺少表头或为空:\n") + abs + QStringLiteral("/blank/joints_position.csv")},
        {"headeronly",
         QStringLiteral("回放数据为空（0 帧）:\n") + abs + QStringLiteral("/headeronly/joints_position.csv")},
        {"badrows", QStringLiteral("回放数据为空（0 帧）:\n") + abs + QStringLiteral("/badrows/joints_position.csv")},
        {"axes", QStringLiteral("session.json 的 coord_frame 无法识别，无法回放该会话:\n") + abs + QStringLiteral("/axes")},
        {"half", QStringLiteral("session.json 的 coord_frame 无法识别，无法回放该会话:\n") + abs + QStringLiteral("/half")},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        QSignalSpy messages(&player, &PlaybackCoordinator::statusMessage);
        QSignalSpy session(&player, &PlaybackCoordinator::sessionChanged);
        QString error;
        EXPECT_FALSE(player.openSession(folder(c.name), &error));
        EXPECT_EQ(error, c.expected);
        ASSERT_EQ(messages.count(), 1);
        EXPECT_EQ(messages.at(0).at(0).toString(), c.expected);
        // A refusal still announces the closed state exactly once, so a listener does not go on
        // showing an earlier session as open.
        ASSERT_EQ(session.count(), 1);
        EXPECT_FALSE(session.at(0).at(0).toBool());
        EXPECT_FALSE(player.isOpen());
        EXPECT_EQ(player.frameCount(), 0);
    }
}

TEST_F(CsvPlayback, FlagsInferenceAndTimerInterval)
{
    // Flags 1 to 3 are believed even when a hand has no joint data. The values 0 and 7 are
    // replaced by what the data shows, and with no data by the hand mode, which is read without
    // regard to case or surrounding blanks. If that gives no hand either, nothing is emitted. The
    // interval is 1000 / nominal_hz rounded: 60 gives 17, while a missing or zero rate falls back
    // to 120 and gives 8.
    struct Case {
        const char* name;
        const char* json;
        int flags;
        float left, right;
        int expected;  // -1: nothing emitted
        int solved;    // hands shown with IK-valid set; all-zero joints are a hand IK had not solved
        int intervalMs;
    } const kCases[] = {
        {"flags 0 with left data", R"({"nominal_hz": 60})", 0, 0.1f, 0, 1, 1, 17},
        {"flags 0 with right data", nullptr, 0, 0, -0.2f, 2, 2, 8},
        {"flags 7 read as its data", R"({"nominal_hz": 0})", 7, 0.1f, 0.1f, 3, 3, 8},
        {"stated flags kept", nullptr, 2, 0.1f, 0.1f, 2, 2, 8},
        {"stated hand without joints", nullptr, 3, 0.1f, 0, 3, 1, 8},
        {"no data: hand mode", R"({"hand_mode": " Both "})", 0, 0, 0, 3, 0, 8},
        {"no data, no hand mode", R"({"hand_mode": "none"})", 0, 0, 0, -1, 0, 8},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const QString f = folder(c.name);
        writeFile(f + QStringLiteral("/joints_position.csv"),
                  kHeader124 + positionLine(5000000, 1, c.flags, c.left, c.right));
        if (c.json) {
            writeFile(f + QStringLiteral("/session.json"), c.json);
        }
        ASSERT_TRUE(player.openSession(f, nullptr));
        EXPECT_EQ(player.timerIntervalMs(), c.intervalMs);
        shown.clear();
        player.seek(0);
        if (c.expected < 0) {
            EXPECT_TRUE(shown.empty());
            continue;
        }
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].flags, c.expected);
        EXPECT_EQ(shown[0].left.hand, HandId::Left);
        // The valid byte follows the joint data, not the flags: "stated hand without joints" has
        // flags 3 but only the left hand solved.
        EXPECT_EQ(shown[0].left.ikValid, c.solved & 1 ? 1 : 0);
        EXPECT_EQ(shown[0].right.ikValid, c.solved & 2 ? 1 : 0);
    }
}

TEST_F(CsvPlayback, MissingOrientationsBrokenTipsAndShortTipForms)
{
    const QString f = folder("s");
    std::string pos = kHeader124, tips98 = "h\n";
    // Rows are stamped 8, 16, 24 and 32 ms. Time counts from the first row, so the total is 32 - 8
    // = 24 and not 32. The second tips row is the damaged one.
    for (int i = 0; i < 4; ++i) {
        pos += positionLine(std::uint64_t(i + 1) * 8000000, i + 1, 3, 0.1f, 0.1f);
        tips98 += tipsLine(std::uint64_t(i + 1) * 8000000, i + 1, 98, i == 1);
    }
    writeFile(f + QStringLiteral("/joints_position.csv"), pos);
    writeFile(f + QStringLiteral("/tips_trajectory.csv"), tips98);
    ASSERT_TRUE(player.openSession(f, nullptr));
    EXPECT_EQ(player.frameCount(), 4);
    EXPECT_EQ(player.totalMs(), 24);
    shown.clear();
    // Opening leaves the player before the first row, so the first step shows row 0 and four steps
    // end on index 3.
    for (int i = 0; i < 4; ++i) {
        player.stepForward();
    }
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(player.currentIndex(), 3);
    EXPECT_EQ(player.currentMs(), 24);
    // No orientation file: identity joints.
    EXPECT_EQ(shown[0].right.skeletonQuat[7][0], 1.0f);
    EXPECT_EQ(shown[0].right.channelValid[5], 1);
    EXPECT_FLOAT_EQ(shown[0].right.channelPos[2][1], 0.25f);
    // The broken tips row: tips invalid, row still played.
    for (int c = 0; c < 6; ++c) {
        EXPECT_EQ(shown[1].left.channelValid[c], 0);
        EXPECT_EQ(shown[1].right.channelValid[c], 0);
    }
    // The sequence number shows that the second position row really was played and not skipped
    // along with its tips.
    EXPECT_EQ(shown[1].right.runtimeSeq, 2);

    for (const int fields : {86, 72}) {
        SCOPED_TRACE(fields);
        // Only the tips file changes, and it holds a single row matching the first position row.
        writeFile(f + QStringLiteral("/tips_trajectory.csv"), "h\n" + tipsLine(8000000, 1, fields));
        ASSERT_TRUE(player.openSession(f, nullptr));
        shown.clear();
        player.seek(0);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].left.channelValid[4], 1);
        EXPECT_EQ(shown[0].right.channelValid[4], 1);
        // Channel 5 exists in the 86-field form only. With 72 fields it must be marked invalid
        // instead of taking values from a neighbouring tip.
        EXPECT_EQ(shown[0].right.channelValid[5], fields == 86 ? 1 : 0);
        EXPECT_FLOAT_EQ(shown[0].right.channelPos[4][0], 0.25f);
    }
}

// Every spelling of a value that is not finite is missing: the joint reads as 0, the tip is
// invalid, and nothing non-finite reaches the snapshot.
TEST_F(CsvPlayback, NonFiniteValuesAreMissing)
{
    const QString f = folder("s");
    for (const char* text : {"nan", "NaN", "-nan", "inf", "-inf", "INF", "infinity"}) {
        SCOPED_TRACE(text);
        std::string pos = positionLine(8000000, 1, 3, 0.1f, 0.1f);
        // The first match is the left hand's first coordinate; 9 is the length of ",0.100000". The
        // right hand's 0.1 stays as it is.
        pos.replace(pos.find(",0.100000"), 9, std::string(",") + text);
        std::string tips = tipsLine(8000000, 1, 98);
        // The first match is the x of the left hand's first tip, so just that channel may become
        // invalid.
        tips.replace(tips.find(",0.25"), 5, std::string(",") + text);
        writeFile(f + QStringLiteral("/joints_position.csv"), kHeader124 + pos);
        writeFile(f + QStringLiteral("/tips_trajectory.csv"), "h\n" + tips);
        ASSERT_TRUE(player.openSession(f, nullptr));
        shown.clear();
        player.seek(0);
        ASSERT_EQ(shown.size(), 1u);
        for (const HandFrameSnapshot* hand : {&shown[0].left, &shown[0].right}) {
            for (int j = 0; j < 21; ++j) {
                for (int a = 0; a < 3; ++a) {
                    EXPECT_TRUE(std::isfinite(hand->skeletonPos[j][a])) << j;
                }
            }
            for (int c = 0; c < 6; ++c) {
                for (int a = 0; a < 3; ++a) {
                    EXPECT_TRUE(std::isfinite(hand->channelPos[c][a]) && std::isfinite(hand->channelEulerDeg[c][a]));
                }
            }
        }
        EXPECT_EQ(shown[0].left.channelValid[0], 0);  // the tip whose x was not finite
        // The neighbouring tip stays valid: a recognised non-finite value costs one tip, not the
        // row.
        EXPECT_EQ(shown[0].left.channelValid[1], 1);
    }
    // A field that begins like a number but does not read leaves no value behind: the row's
    // tips are invalid and hold nothing that is not finite.
    std::string tips = tipsLine(8000000, 1, 98);
    // Replaces the w of the first tip's quaternion. A reader that stores the leading "nan" before
    // noticing the "!" would leave it in the snapshot.
    tips.replace(tips.find(",1.0"), 4, ",nan!");
    writeFile(f + QStringLiteral("/tips_trajectory.csv"), "h\n" + tips);
    ASSERT_TRUE(player.openSession(f, nullptr));
    shown.clear();
    player.seek(0);
    ASSERT_EQ(shown.size(), 1u);
    for (int c = 0; c < 6; ++c) {
        // Unlike a plain "nan", a field that does not parse makes all tips of the row invalid,
        // including those read before or after it.
        EXPECT_EQ(shown[0].left.channelValid[c], 0);
        for (int a = 0; a < 4; ++a) {
            EXPECT_TRUE(std::isfinite(shown[0].left.channelQuat[c][a])) << c;
        }
    }
}

// The count shown before playing is the number of rows that play.
TEST_F(CsvPlayback, FrameCountAgreesWithWhatPlays)
{
    const QString f = folder("s");
    std::string unreadable = positionLine(16000000, 2, 1, 0.1f, 0);
    // The field count is still 124, so a frame count based on counting fields alone would accept
    // this row and report more frames than can play.
    unreadable.replace(unreadable.rfind(",0.000000"), 9, ",x");  // right count, a float that does not parse
    writeFile(f + QStringLiteral("/joints_position.csv"),
              kHeader124 + positionLine(8000000, 1, 1, 0.1f, 0) + unreadable + positionLine(24000000, 3, 1, 0.1f, 0));
    ASSERT_TRUE(player.openSession(f, nullptr));
    // The good third row is not counted either, since playback ends at the first bad row. With a
    // single playable row the duration is 0.
    EXPECT_EQ(player.frameCount(), 1);
    EXPECT_EQ(player.totalMs(), 0);
    QSignalSpy finished(&player, &PlaybackCoordinator::playbackFinished);
    shown.clear();
    player.play();
    // Playback is driven by a timer, so the test has to run the event loop until the end is
    // announced.
    ASSERT_TRUE(finished.wait(3000));
    EXPECT_EQ(int(shown.size()), player.frameCount());
}

TEST_F(CsvPlayback, SeekStepsAndTheEnd)
{
    const QString f = folder("s");
    std::string pos = kHeader124;
    for (int i = 0; i < 5; ++i) {
        pos += positionLine(std::uint64_t(i + 1) * 8000000, i + 1, 1, 0.1f, 0);
    }
    writeFile(f + QStringLiteral("/joints_position.csv"), pos);
    ASSERT_TRUE(player.openSession(f, nullptr));
    struct Case {
        // Requests outside the session are clamped: -5 goes to row 0 and 1000000000 to row 4, the
        // last of five. Each seek emits exactly one frame, and sequence numbers start at 1, hence
        // row + 1.
        qint64 index;
        int row;
    } const kSeeks[] = {{-5, 0}, {2, 2}, {1000000000, 4}, {0, 0}};
    for (const auto& c : kSeeks) {
        shown.clear();
        player.seek(c.index);
        ASSERT_EQ(shown.size(), 1u) << c.index;
        EXPECT_EQ(player.currentIndex(), c.row);
        EXPECT_EQ(shown[0].left.runtimeSeq, c.row + 1);
    }

    pos += positionLine(99000000, 99, 1, 0.1f, 0, 123);  // not a row: ends playback here
    pos += positionLine(100000000, 100, 1, 0.1f, 0);
    writeFile(f + QStringLiteral("/joints_position.csv"), pos);
    ASSERT_TRUE(player.openSession(f, nullptr));
    EXPECT_EQ(player.frameCount(), 5);  // what will play: the rows before the bad line
    shown.clear();
    // Index 5 is where the bad line stands. The seek is clamped to row 4, whose sequence number is
    // 5.
    player.seek(5);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].left.runtimeSeq, 5);
    // Rows that went missing after opening: the seek reports it.
    writeFile(f + QStringLiteral("/joints_position.csv"), kHeader124 + positionLine(8000000, 1, 1, 0.1f, 0));
    QSignalSpy seekMessages(&player, &PlaybackCoordinator::statusMessage);
    // The count of 5 from opening lets index 3 through, but the file now holds one row. Rows are
    // therefore read from disk at the seek, and the failure is reported as a message.
    player.seek(3);
    ASSERT_EQ(seekMessages.count(), 1);
    EXPECT_EQ(seekMessages.at(0).at(0).toString(), QStringLiteral("[playback] 定位失败 index=3"));
    // With the rows back in place the same open session works again, without another openSession.
    writeFile(f + QStringLiteral("/joints_position.csv"), pos);
    player.seek(1);
    player.stepBackward();
    EXPECT_EQ(player.currentIndex(), 0);

    QSignalSpy finished(&player, &PlaybackCoordinator::playbackFinished);
    QSignalSpy messages(&player, &PlaybackCoordinator::statusMessage);
    shown.clear();
    // Playback goes on behind the current row: from index 0 it shows rows 1 to 4, so four frames
    // and not five.
    player.play();
    ASSERT_TRUE(finished.wait(3000));
    EXPECT_EQ(shown.size(), 4u);  // rows 1..4, then the bad line ends it
    EXPECT_TRUE(player.isAtEnd());
    EXPECT_FALSE(player.isPlaying());
    // Only the first and last messages are fixed; others may come in between.
    ASSERT_GE(messages.count(), 2);
    EXPECT_EQ(messages.at(0).at(0).toString(), QStringLiteral("[playback] 播放"));
    EXPECT_EQ(messages.last().at(0).toString(), QStringLiteral("[playback] 到达末尾"));

    // Playing again starts from the first row.
    shown.clear();
    // At the end of the data play() rewinds first; without that it would have nothing left to
    // show.
    player.play();
    ASSERT_TRUE(finished.wait(3000));
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown[0].left.runtimeSeq, 1);

    player.stop();
    // Stop returns to the state before the first row, index -1 and time 0, not to row 0.
    EXPECT_EQ(player.currentIndex(), -1);
    EXPECT_EQ(player.currentMs(), 0);
    player.closeSession();
    // With no session open, play() has to be harmless and must not leave the player marked as
    // playing.
    player.play();
    EXPECT_FALSE(player.isPlaying());
}

// Recorded by the CSV recorder, played back: the wrist-relative joints come back in the
// measurement frame whichever axes the recording used, and a hand that IK had not solved
// (the IK-valid byte is in no file) comes back unsolved, so it is not drawn at the wrist.
TEST_F(CsvPlayback, RoundTripThroughTheRecorder)
{
    for (const int coordFrame : {0, 1}) {
        SCOPED_TRACE(coordFrame);
        CsvRecordService recorder;
        // A root per axis choice keeps the two recordings apart.
        recorder.setStorageRoot(dir.filePath(QStringLiteral("rec%1").arg(coordFrame)));
        recorder.setCoordFrame(coordFrame);
        QSignalSpy started(&recorder, &CsvRecordService::recordingStarted);
        QSignalSpy finished(&recorder, &CsvRecordService::recordingFinished);
        recorder.startRecording();
        ASSERT_TRUE(started.wait(5000));
        std::vector<HandFrameSnapshot> sent;
        // Left is sent before right for each i, so row r of the recording corresponds to sent[2 *
        // r] and sent[2 * r + 1].
        for (int i = 1; i <= 12; ++i) {
            for (const HandId hand : {HandId::Left, HandId::Right}) {
                HandFrameSnapshot s = test::liveHandSnapshot(hand, i);
                // Channel 3 is invalid in rows 3, 6, 9 and 12, so validity has to be stored per
                // row and per channel to come back right.
                s.channelValid[3] = i % 3 ? 1 : 0;
                // Unsolved: the right hand in rows 4, 8 and 12, both hands in row 8.
                s.ikValid = i % 4 == 0 && (hand == HandId::Right || i == 8) ? 0 : 1;
                sent.push_back(s);
                recorder.onWorkerFrame(s);
            }
        }
        recorder.stopRecording();
        ASSERT_TRUE(finished.wait(5000));
        // 24 snapshots make 12 rows, as the two hands of one step share a row.
        ASSERT_EQ(finished.at(0).at(0).toInt(), 12);

        ASSERT_TRUE(player.openSession(finished.at(0).at(1).toString(), nullptr));
        shown.clear();
        QSignalSpy end(&player, &PlaybackCoordinator::playbackFinished);
        player.play();
        ASSERT_TRUE(end.wait(5000));
        ASSERT_EQ(shown.size(), 12u);
        for (std::size_t r = 0; r < shown.size(); ++r) {
            EXPECT_EQ(shown[r].flags, 3);
            for (const HandId hand : {HandId::Left, HandId::Right}) {
                const HandFrameSnapshot& in = sent[2 * r + (hand == HandId::Right ? 1 : 0)];
                const HandFrameSnapshot& out = hand == HandId::Left ? shown[r].left : shown[r].right;
                EXPECT_EQ(out.hand, hand);
                ASSERT_EQ(out.ikValid, in.ikValid) << "row " << r;
                // Starts at 1 because the wrist is the origin of the recorded joints. An unsolved
                // hand has no joints worth comparing, so the loop is skipped for it.
                for (int j = 1; j < 21 && in.ikValid; ++j) {
                    for (int a = 0; a < 3; ++a) {
                        // The file holds positions relative to the wrist, so the wrist's position
                        // is subtracted from the input before comparing.
                        ASSERT_NEAR(out.skeletonPos[j][a], in.skeletonPos[j][a] - in.skeletonPos[0][a], 1e-6)
                            << "row " << r << " joint " << j;
                    }
                    float q[4] = {in.skeletonQuat[j][0], in.skeletonQuat[j][1], in.skeletonQuat[j][2],
                                  in.skeletonQuat[j][3]};
                    // The dot product below measures rotation only between unit quaternions, so
                    // the input is normalised first.
                    normalizeQuaternion(q[0], q[1], q[2], q[3]);
                    const float dot = q[0] * out.skeletonQuat[j][0] + q[1] * out.skeletonQuat[j][1] +
                                      q[2] * out.skeletonQuat[j][2] + q[3] * out.skeletonQuat[j][3];
                    // q and -q are the same rotation, so the dot product may be 1 or -1; the
                    // absolute value accepts both.
                    ASSERT_NEAR(std::abs(dot), 1.0f, 1e-5f);
                }
                for (int c = 0; c < 6; ++c) {
                    EXPECT_EQ(out.channelValid[c], in.channelValid[c]);
                    // Tip positions are compared without subtracting the wrist, unlike the joints.
                    // Those of an invalid tip are not compared at all.
                    if (in.channelValid[c]) {
                        for (int a = 0; a < 3; ++a) {
                            EXPECT_NEAR(out.channelPos[c][a], in.channelPos[c][a], 1e-6);
                        }
                    }
                }
            }
        }
        player.closeSession();
    }
}

}  // namespace
}  // namespace tav
