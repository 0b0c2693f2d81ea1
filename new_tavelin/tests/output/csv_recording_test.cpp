/*
 * Checks the recording path from number text to finished session folders. The first tests call the
 * formatter, the frame queue and the row pairing directly. The fixture tests then drive a real
 * service on a temporary directory: start() waits for the folder name, frames go in through
 * onWorkerFrame() from one or more threads, and stop() waits for the row count. After that the CSV
 * files and session.json are read back from disk with helpers that share no code with the writer.
 * The order matters, because the last rows and the closing session fields appear at the stop.
 */
#include "output/csv_format.h"
#include "output/csv_record_service.h"
#include "output/fixed_decimal.h"
#include "output/recording_pipeline.h"
#include "output_fixtures.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <random>
#include <thread>

namespace tav {
namespace {

// ---- number formatting -------------------------------------------------------------

TEST(FixedDecimal, SameTextAsPrintf)
{
    // The fixed seed repeats the same samples on each run, so a mismatch can be reproduced.
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::uint32_t> bits;
    // Hand-picked edges: signed zeros, values near half of the sixth decimal, a subnormal (1e-40),
    // magnitudes near the float limit, NaN and infinity with both signs. 0.25 is an exact tie at
    // one decimal, while 99.95f is stored slightly below 99.95 and so must print as 99.9.
    std::vector<float> values = {0.0f, -0.0f, 0.5f, -0.5f, 1.0f / 3, 0.0000005f, -0.0000005f, 0.0000015f, 2.5e-7f,
                                 123456.789f, -9.999999e9f, 3.4e38f, -3.4e38f, 1e-40f, 0.05f, 0.15f, 0.25f, 99.95f,
                                 std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    std::uniform_real_distribution<float> small(-2.0f, 2.0f);
    for (int i = 0; i < 100000; ++i) {
        values.push_back(small(rng));
        const std::uint32_t b = bits(rng);
        float f;
        // Copying raw bits reaches subnormals, huge values and NaN payloads that the uniform range
        // above would not produce. memcpy does this without breaking aliasing rules.
        std::memcpy(&f, &b, 4);
        values.push_back(f);
    }
    // These are the two precisions the recordings below show: six decimals for positions and
    // quaternions, one for confidence.
    for (const int decimals : {6, 1}) {
        for (const float v : values) {
            std::string ours;
            appendFixed(ours, v, decimals);
            // Room to spare: the longest finite float needs a sign, 39 digits, a point and 6
            // decimals, 47 characters in all.
            char expected[400];
            // Widening float to double is exact, so printf rounds the very value that appendFixed
            // received.
            std::snprintf(expected, sizeof(expected), "%.*f", decimals, double(v));
            ASSERT_EQ(ours, expected) << "bits of " << v;
        }
    }
}

// ---- the shared queue --------------------------------------------------------------

TEST(RecordingPipeline, FullQueueDropsOldestAndCounts)
{
    // Frame 0 comes before activation and must neither be queued nor counted. Frames 1 to 2049
    // then exceed the capacity of 2048 by one, so frame 1 is dropped and frame 2 becomes the
    // oldest.
    RecordingPipeline pipeline;
    pipeline.push(test::liveHandSnapshot(HandId::Left, 0));  // not active: refused
    pipeline.setActive(true);
    for (int i = 1; i <= 2049; ++i) {
        pipeline.push(test::liveHandSnapshot(HandId::Left, i));
    }
    EXPECT_EQ(pipeline.droppedFrames(), 1u);
    HandFrameSnapshot s;
    int taken = 0;
    int first = -1;
    while (pipeline.take(&s)) {
        // Keeps the sequence number of the first frame taken; -1 means none has been taken yet.
        first = first < 0 ? s.runtimeSeq : first;
        ++taken;
    }
    EXPECT_EQ(taken, 2048);
    EXPECT_EQ(first, 2);
    // An empty queue alone is not the end: a consumer has to keep waiting until a stop was
    // requested as well.
    EXPECT_FALSE(pipeline.finished());
    pipeline.requestStop();
    EXPECT_TRUE(pipeline.finished());
    EXPECT_FALSE(pipeline.isActive());

    // The claim is exclusive: a second one fails until finish() gives it back.
    EXPECT_TRUE(pipeline.tryClaim());
    EXPECT_FALSE(pipeline.tryClaim());
    pipeline.finish();
    EXPECT_TRUE(pipeline.tryClaim());
}

// ---- pairing ----------------------------------------------------------------------

TEST(CsvRows, PairingTakesEarlierTimeAndLargerUnsignedIndex)
{
    // A timestamp of 0 means no time and must not win as the smaller value. Indices compare as
    // unsigned, so -1 counts as 4294967295 and beats 7.
    struct Case {
        const char* name;
        std::uint64_t leftNs, rightNs, expectedNs;
        std::int32_t leftIndex, rightIndex, expectedIndex;
    } const kCases[] = {
        {"left earlier", 100, 200, 100, 5, 6, 6},
        {"right earlier", 300, 200, 200, 9, 6, 9},
        {"left has no time", 0, 200, 200, 1, 2, 2},
        {"right has no time", 300, 0, 300, 1, 2, 2},
        {"negative index is larger unsigned", 100, 200, 100, 7, -1, -1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CsvRow left;
        left.handMask = 1;
        left.timestampNs = c.leftNs;
        left.frameIndex = c.leftIndex;
        // The halves mark different tips, so the result shows whether each hand's block came from
        // its own side.
        left.tips[0][2].valid = 1;
        CsvRow right;
        right.handMask = 2;
        right.timestampNs = c.rightNs;
        right.frameIndex = c.rightIndex;
        // Set on the right half alone: one side with a valid skeleton is enough for the paired
        // row.
        right.ikValid = 1;
        right.tips[1][4].valid = 1;
        right.joints[1][3].pos[1] = 0.5f;
        const CsvRow row = pairCsvRows(left, right);
        // The masks combine: 1 for left and 2 for right give 3.
        EXPECT_EQ(row.handMask, 3);
        EXPECT_EQ(row.timestampNs, c.expectedNs);
        EXPECT_EQ(row.frameIndex, c.expectedIndex);
        EXPECT_EQ(row.ikValid, 1);
        EXPECT_EQ(row.tips[0][2].valid, 1);
        EXPECT_EQ(row.tips[1][4].valid, 1);
        EXPECT_EQ(row.joints[1][3].pos[1], 0.5f);
    }
}

// ---- whole recordings ---------------------------------------------------------------

using Table = std::vector<std::vector<std::string>>;

// An independent reader: LF-terminated lines, comma-separated fields, no quoting.
bool readCsv(const QString& path, std::string* header, Table* rows)
{
    // Opened without text mode, so a carriage return stays in the data and is rejected below. The
    // result is false for a file that cannot be opened, a CR, an unterminated last line or an
    // empty file.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const std::string text = file.readAll().toStdString();
    rows->clear();
    std::size_t start = 0;
    bool first = true;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            return false;  // last line without its line feed
        }
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.find('\r') != std::string::npos) {
            return false;
        }
        if (first) {
            *header = line;
            first = false;
            continue;
        }
        std::vector<std::string> fields;
        std::size_t from = 0;
        for (;;) {
            // On the last field find() returns npos and substr() clips the oversized length to the
            // end of the line. Empty fields are kept, so "a,,b" gives three and a trailing comma
            // adds an empty one.
            const std::size_t comma = line.find(',', from);
            fields.push_back(line.substr(from, comma - from));
            if (comma == std::string::npos) {
                break;
            }
            from = comma + 1;
        }
        rows->push_back(std::move(fields));
    }
    // True once a header was read, so a file with a header and no rows is still valid.
    return !first;
}

std::size_t countFields(const std::string& line) { return std::size_t(std::count(line.begin(), line.end(), ',')) + 1; }

// A file that cannot be opened, or whose content is not a JSON object, gives an empty object;
// value() then yields defaults such as an empty string or 0.
QJsonObject readJson(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Gives each test its own storage directory and service, so folders and counters do not carry over
// between tests.
class CsvRecording : public ::testing::Test {
protected:
    // The signal waits in start() and stop() run an event loop, which needs a core application.
    static void SetUpTestSuite() { test::ensureCoreApplication(); }

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The blanks and the tab around the path must be trimmed, since the tests look for the
        // session folder under the plain path.
        service.setStorageRoot(QStringLiteral("  ") + dir.path() + QStringLiteral("\t"));
    }

    // Starts a recording and waits until frames are accepted.
    QString start()
    {
        // The spy is connected before the call so that the signal cannot be missed. A timeout
        // gives an empty string, which callers must check before building file paths.
        QSignalSpy started(&service, &CsvRecordService::recordingStarted);
        service.startRecording();
        if (!started.wait(5000)) {
            return {};
        }
        return started.at(0).at(0).toString();
    }

    // Stops and waits for the end; returns the rows reported.
    int stop()
    {
        QSignalSpy finished(&service, &CsvRecordService::recordingFinished);
        service.stopRecording();
        if (!finished.wait(5000)) {
            // -1 can never be a row count, so a timeout fails the callers' comparisons.
            return -1;
        }
        return finished.at(0).at(0).toInt();
    }

    // Declared before the service, so it is destroyed after it: the directory is still there while
    // the service shuts down.
    QTemporaryDir dir;
    CsvRecordService service;
};

// Builds a frame that can be recognised in the output. Times step by 8 ms from 1 s, with the right
// hand 3 ns later: i = 2 gives 1016000000 for left and 1016000003 for right. Right sequence
// numbers start above 100000, so the hands' ranges do not overlap in these tests.
HandFrameSnapshot numberedFrame(HandId hand, int i)
{
    HandFrameSnapshot s = test::liveHandSnapshot(hand, i);
    s.hostTimeNs = 1000000000LL + std::int64_t{i} * 8000000 + (hand == HandId::Right ? 3 : 0);
    s.runtimeSeq = hand == HandId::Right ? 100000 + i : i;
    s.channelPos[0][0] = 0.001f * float(i);  // thumb x tells the frame apart
    return s;
}

TEST_F(CsvRecording, TwoHandsFromTwoThreads)
{
    const QString folder = start();
    ASSERT_FALSE(folder.isEmpty());
    // session.json exists as soon as the recording has started, but hand_mode is added at the end,
    // when it is known which hands delivered frames.
    const QJsonObject opened = readJson(folder + QStringLiteral("/session.json"));
    EXPECT_EQ(opened.value(QStringLiteral("format_version")).toString(), QStringLiteral("4"));
    EXPECT_FALSE(opened.contains(QStringLiteral("hand_mode")));

    constexpr int kFrames = 1000;
    // Runs on one thread per hand. The two feeds send 2000 frames in total, fewer than the 2048
    // the queue test fills, and no drop is expected.
    auto feed = [this](HandId hand) {
        for (int i = 1; i <= kFrames; ++i) {
            service.onWorkerFrame(numberedFrame(hand, i));
            if (i % 50 == 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
    };
    std::thread left(feed, HandId::Left);
    std::thread right(feed, HandId::Right);
    left.join();
    right.join();
    const int rows = stop();
    // 1000 rows would mean every frame found a partner. Unpaired frames get rows of their own, and
    // how many there are depends on thread timing, so only the lower bound is fixed.
    EXPECT_GE(rows, kFrames);
    EXPECT_EQ(service.droppedFrames(), 0u);

    const char* names[] = {"joints_position.csv", "joints_orientation.csv", "tips_trajectory.csv", "imu.csv"};
    // Leading columns plus both hands: 4 + 2*20*3 for joint positions, 2 + 2*20*4 for
    // orientations, 2 + 2*6*8 for six tip channels, and 2 + 2*7*6 for seven inertial sensors.
    const std::size_t columns[] = {124, 162, 98, 86};
    const char* headerStarts[] = {"timestamp_ns,output_seq,frame_index,flags,L_j00_x,L_j00_y,L_j00_z,L_j01_x,",
                                  "timestamp_ns,output_seq,L_j00_qw,L_j00_qx,L_j00_qy,L_j00_qz,L_j01_qw,",
                                  "timestamp_ns,output_seq,L_thumb_x,L_thumb_y,L_thumb_z,L_thumb_qw,L_thumb_qx,"
                                  "L_thumb_qy,L_thumb_qz,L_thumb_conf,L_index_x,",
                                  "timestamp_ns,output_seq,L_tx_ax,L_tx_ay,L_tx_az,L_tx_gx,L_tx_gy,L_tx_gz,L_thumb_ax,"};
    const char* headerEnds[] = {",R_j19_x,R_j19_y,R_j19_z", ",R_j19_qw,R_j19_qx,R_j19_qy,R_j19_qz",
                                ",R_forearm_qz,R_forearm_conf", ",R_forearm_gx,R_forearm_gy,R_forearm_gz"};
    std::vector<Table> tables(4);
    for (int f = 0; f < 4; ++f) {
        SCOPED_TRACE(names[f]);
        std::string header;
        ASSERT_TRUE(readCsv(folder + QLatin1Char('/') + QLatin1String(names[f]), &header, &tables[std::size_t(f)]));
        // rfind() with position 0 can match at the start only, which makes it a prefix test.
        EXPECT_EQ(header.rfind(headerStarts[f], 0), 0u) << header.substr(0, 120);
        EXPECT_EQ(header.substr(header.size() - std::strlen(headerEnds[f])), headerEnds[f]);
        EXPECT_EQ(countFields(header), columns[f]);
        ASSERT_EQ(tables[std::size_t(f)].size(), std::size_t(rows));
        for (std::size_t r = 0; r < tables[std::size_t(f)].size(); ++r) {
            const auto& row = tables[std::size_t(f)][r];
            ASSERT_EQ(row.size(), columns[f]) << "row " << r;
            // output_seq counts from 1 without gaps.
            ASSERT_EQ(row[1], std::to_string(r + 1));
            // Row r has the same timestamp in all four files, so they can be joined row by row.
            ASSERT_EQ(row[0], tables[0][r][0]);
        }
    }
    // Each hand's frames appear once each, in order; paired rows carry the earlier time and
    // the larger index of their two frames.
    const Table& pos = tables[0];
    const Table& tips = tables[2];
    // Column 50: two leading columns, then six left channels of eight fields each.
    const std::size_t rThumbX = 2 + 6 * 8;
    int nextLeft = 1, nextRight = 1, paired = 0;
    for (std::size_t r = 0; r < pos.size(); ++r) {
        // Bit 1 stands for left and bit 2 for right, so 3 is a paired row.
        const int flags = std::stoi(pos[r][3]);
        ASSERT_TRUE(flags >= 1 && flags <= 3);
        int leftId = 0, rightId = 0;
        if (flags & 1) {
            // Turns thumb x back into the frame number: frame 37 was sent as 0.037 m, is written
            // as 0.037000 and rounds to 37.
            leftId = int(std::lround(std::stod(tips[r][2]) * 1000));
            ASSERT_EQ(leftId, nextLeft++);
        } else {
            // An absent hand is written as nan in the tips file, not as zeros.
            ASSERT_EQ(tips[r][2], "nan");
        }
        if (flags & 2) {
            rightId = int(std::lround(std::stod(tips[r][rThumbX]) * 1000));
            ASSERT_EQ(rightId, nextRight++);
        }
        // Rebuilds the source frames from the recovered numbers. A missing hand has number 0 here,
        // and its frame is not used below.
        const HandFrameSnapshot l = numberedFrame(HandId::Left, leftId), rt = numberedFrame(HandId::Right, rightId);
        if (flags == 3) {
            ++paired;
            // Partners need not have the same number, so the expected values are computed. Left 5
            // with right 4 would give the right time, 1032000003, and the right index, 100004.
            EXPECT_EQ(std::stoull(pos[r][0]), std::uint64_t(std::min(l.hostTimeNs, rt.hostTimeNs)));
            EXPECT_EQ(std::stoi(pos[r][2]), std::max(l.runtimeSeq, rt.runtimeSeq));
        }
    }
    // Ending at 1001 proves that all 1000 frames arrived, as the loop already checked them one by
    // one in order.
    EXPECT_EQ(nextLeft, kFrames + 1);
    EXPECT_EQ(nextRight, kFrames + 1);
    EXPECT_GT(paired, 0);

    // Read again after the stop, when the closing fields are in place. The delay of 25000000 ns is
    // 25 ms, or three frame periods at 120 Hz.
    const QJsonObject closed = readJson(folder + QStringLiteral("/session.json"));
    EXPECT_EQ(closed.value(QStringLiteral("hand_mode")).toString(), QStringLiteral("both"));
    EXPECT_EQ(closed.value(QStringLiteral("nominal_hz")).toInt(), 120);
    EXPECT_EQ(closed.value(QStringLiteral("delay_ns")).toInteger(), 25000000);
    EXPECT_EQ(closed.value(QStringLiteral("position_decimal_places")).toInt(), 6);
    EXPECT_EQ(closed.value(QStringLiteral("coord_frame")).toInt(), 1);
    const QJsonArray files = closed.value(QStringLiteral("files")).toArray();
    ASSERT_EQ(files.size(), 4);
    for (int f = 0; f < 4; ++f) {
        EXPECT_EQ(files[f].toString(), QLatin1String(names[f]));
    }
}

TEST_F(CsvRecording, OneHandWritesTheOtherAsAbsentAndTheLastThreeAtStop)
{
    // Option 0 keeps the measurement axes, so the position check below can use a plain difference
    // of snapshot values.
    service.setCoordFrame(0);
    const QString folder = start();
    ASSERT_FALSE(folder.isEmpty());
    for (int i = 1; i <= 10; ++i) {
        HandFrameSnapshot s = numberedFrame(HandId::Right, i);
        s.channelConfidence[1] = 0.5f;
        s.channelConfidence[0] = 0.987f;
        s.channelValid[3] = 0;
        if (i == 2) {
            s.ikValid = 0;
        }
        service.onWorkerFrame(s);
    }
    // Three halves stay pending until the stop.
    for (int wait = 0; wait < 200 && service.recordedCount() < 7; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Extra time in which a wrongly released eighth row would show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(service.recordedCount(), 7);
    // The stop flushes the three pending halves: 7 + 3 = 10.
    ASSERT_EQ(stop(), 10);

    std::string header;
    Table pos, quat, tips, imu;
    ASSERT_TRUE(readCsv(folder + QStringLiteral("/joints_position.csv"), &header, &pos));
    ASSERT_TRUE(readCsv(folder + QStringLiteral("/joints_orientation.csv"), &header, &quat));
    ASSERT_TRUE(readCsv(folder + QStringLiteral("/tips_trajectory.csv"), &header, &tips));
    ASSERT_TRUE(readCsv(folder + QStringLiteral("/imu.csv"), &header, &imu));
    ASSERT_EQ(pos.size(), 10u);
    const HandFrameSnapshot first = numberedFrame(HandId::Right, 1);
    for (std::size_t r = 0; r < pos.size(); ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(pos[r][3], "2");
        // Columns 4 to 63 are 20 left joints of three values. Absent joints are zero, unlike
        // absent tips and inertial data, which are nan.
        for (int c = 4; c < 64; ++c) {
            ASSERT_EQ(pos[r][std::size_t(c)], "0.000000");  // left joints
        }
        for (int j = 0; j < 20; ++j) {
            // The matching neutral rotation is the identity, w = 1, and not four zeros.
            ASSERT_EQ(quat[r][2 + 4 * std::size_t(j)], "1.000000");
            ASSERT_EQ(quat[r][3 + 4 * std::size_t(j)], "0.000000");
        }
        for (int c = 2; c < 50; ++c) {
            ASSERT_EQ(tips[r][std::size_t(c)], "nan");
        }
        // Columns 2 to 43 hold the left hand's seven sensors of six values.
        for (int c = 2; c < 44; ++c) {
            ASSERT_EQ(imu[r][std::size_t(c)], "nan");
        }
        // Right index confidence 0.5 -> 50.0; right ring channel invalid -> eight nan.
        EXPECT_EQ(tips[r][50 + 8 + 7], "50.0");
        // Confidence is the last of a channel's eight fields and is written in percent with one
        // decimal: 0.987 becomes 98.7.
        EXPECT_EQ(tips[r][50 + 7], "98.7");
        for (int k = 0; k < 8; ++k) {
            EXPECT_EQ(tips[r][50 + 3 * 8 + std::size_t(k)], "nan");
        }
    }
    // Frame 1's right joint 1 relative to the wrist, measurement axes, six decimals.
    char expected[32];
    // The subtraction is done in float before widening, because a difference taken in double could
    // round to another sixth decimal. Column 64 is R_j00_x (4 + 20*3), which holds skeleton joint
    // 1; joint 0 is the wrist itself.
    std::snprintf(expected, sizeof(expected), "%.6f", double(first.skeletonPos[1][0] - first.skeletonPos[0][0]));
    EXPECT_EQ(pos[0][64], expected);
    // Frame 2 has no skeleton: zeros and identity, real tips and inertial data.
    EXPECT_EQ(pos[1][64], "0.000000");
    // Column 82 is R_j00_qw: two leading columns and 20 left quaternions come first.
    EXPECT_EQ(quat[1][82], "1.000000");
    EXPECT_NE(tips[1][50], "nan");
    EXPECT_NE(imu[1][44], "nan");

    const QJsonObject closed = readJson(folder + QStringLiteral("/session.json"));
    EXPECT_EQ(closed.value(QStringLiteral("hand_mode")).toString(), QStringLiteral("right"));
    EXPECT_EQ(closed.value(QStringLiteral("coord_frame")).toInt(), 0);
}

TEST_F(CsvRecording, EmptyRecordingAndStartTwice)
{
    QSignalSpy started(&service, &CsvRecordService::recordingStarted);
    service.startRecording();
    // The second call arrives before the first start is reported and must be ignored: one signal
    // and one folder in total.
    service.startRecording();
    ASSERT_TRUE(started.wait(5000));
    const QString folder = started.at(0).at(0).toString();
    EXPECT_EQ(stop(), 0);
    EXPECT_EQ(started.count(), 1);
    std::string header;
    Table rows;
    // The header is written even when no frame arrives.
    ASSERT_TRUE(readCsv(folder + QStringLiteral("/imu.csv"), &header, &rows));
    EXPECT_TRUE(rows.empty());
    // With no hand seen there is no mode to report, so the key stays absent.
    EXPECT_FALSE(readJson(folder + QStringLiteral("/session.json")).contains(QStringLiteral("hand_mode")));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
}

TEST_F(CsvRecording, MessagesOfStartAndEnd)
{
    // Connected before start() so that the opening message is caught too. A normal recording gives
    // exactly two messages, one at each end.
    QSignalSpy messages(&service, &CsvRecordService::statusMessage);
    const QString folder = start();
    ASSERT_FALSE(folder.isEmpty());
    for (int i = 1; i <= 3; ++i) {
        service.onWorkerFrame(numberedFrame(HandId::Left, i));
    }
    ASSERT_EQ(stop(), 3);
    ASSERT_EQ(messages.count(), 2);
    EXPECT_EQ(messages.at(0).at(0).toString(), QStringLiteral("CSV 录制已开始: ") + folder);
    EXPECT_EQ(messages.at(1).at(0).toString(), QStringLiteral("CSV 录制结束 rows=3 drops=0 dir=") + folder);
    // The folder stays available after the recording has ended.
    EXPECT_EQ(service.lastSessionDir(), folder);
}

TEST_F(CsvRecording, EveryFrameIsWrittenOrCountedAsDropped)
{
    QSignalSpy messages(&service, &CsvRecordService::statusMessage);
    const QString folder = start();
    ASSERT_FALSE(folder.isEmpty());
    constexpr int kThreads = 4;
    constexpr int kPerThread = 5000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // All frames are for the right hand, so none can be paired and each written frame
                // takes one row. With two hands, rows plus drops would fall short of the frames
                // sent.
                service.onWorkerFrame(numberedFrame(HandId::Right, t * kPerThread + i));
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    const int rows = stop();
    // Read after the stop, when the count is final. How the 20000 frames split between rows and
    // drops depends on speed; their sum does not.
    const std::uint64_t drops = service.droppedFrames();
    EXPECT_EQ(std::uint64_t(rows) + drops, std::uint64_t(kThreads * kPerThread));
    EXPECT_EQ(messages.last().at(0).toString(),
              QStringLiteral("CSV 录制结束 rows=%1 drops=%2 dir=%3").arg(rows).arg(drops).arg(folder));
}

TEST_F(CsvRecording, RefusedStarts)
{
    QSignalSpy messages(&service, &CsvRecordService::statusMessage);
    QSignalSpy finished(&service, &CsvRecordService::recordingFinished);
    QSignalSpy started(&service, &CsvRecordService::recordingStarted);

    // A blank root is refused inside startRecording() itself, so the message can be checked
    // without waiting.
    service.setStorageRoot(QStringLiteral("   "));
    service.startRecording();
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages.at(0).at(0).toString(), QStringLiteral("录制失败：存储目录未设置"));
    EXPECT_FALSE(service.isRunning());

    // A root below a plain file cannot be made, even by a privileged user.
    QFile plain(dir.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    service.setStorageRoot(dir.filePath(QStringLiteral("plain/root")));
    service.startRecording();
    // A root that cannot be created fails later: the recording ends with 0 rows and an empty
    // folder name, and recordingStarted is never sent.
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(finished.at(0).at(0).toInt(), 0);
    EXPECT_EQ(finished.at(0).at(1).toString(), QString());
    EXPECT_EQ(started.count(), 0);
    ASSERT_EQ(messages.count(), 2);
    EXPECT_EQ(messages.at(1).at(0).toString(), QStringLiteral("CSV 录制结束 rows=0 drops=0 dir="));
    EXPECT_FALSE(service.isRunning());
}

TEST_F(CsvRecording, TakenFolderIsNeverReused)
{
    // Folders of this second and the next already exist: the recording must make its own.
    const QDateTime now = QDateTime::currentDateTime();
    // Two seconds are covered because the clock may tick between reading it here and the service
    // choosing its folder name.
    for (int s = 0; s < 2; ++s) {
        ASSERT_TRUE(QDir(dir.path()).mkdir(now.addSecs(s).toString(QStringLiteral("yyyyMMdd_HHmmss"))));
    }
    const QString first = start();
    ASSERT_FALSE(first.isEmpty());
    // A taken name gets the suffix _2 instead of the existing folder being used.
    EXPECT_TRUE(first.endsWith(QStringLiteral("_2"))) << first.toStdString();
    ASSERT_EQ(stop(), 0);
    // May start within the same second as the first recording, and must still get a folder of its
    // own.
    const QString second = start();
    ASSERT_FALSE(second.isEmpty());
    EXPECT_NE(first, second);
    ASSERT_EQ(stop(), 0);
    EXPECT_TRUE(QFile::exists(first + QStringLiteral("/session.json")));
}

TEST_F(CsvRecording, FailingWriteEndsTheRecordingAndSaysSo)
{
    // Files may grow to 64 KiB only; past that a write fails (EFBIG) instead of signalling.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit limited = old;
    // Only the soft limit is lowered; the hard limit stays, so the old value can be restored
    // without privileges.
    limited.rlim_cur = 64 * 1024;

    QSignalSpy messages(&service, &CsvRecordService::statusMessage);
    const QString folder = start();
    ASSERT_FALSE(folder.isEmpty());
    // Set after start(), so that creating the files succeeds and the failure comes in the middle
    // of the recording.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    // More than enough to pass the limit: a joints_position row has 120 values of at least 9 bytes
    // with the separator, so 64 KiB holds about 60 rows.
    for (int i = 1; i <= 400; ++i) {
        service.onWorkerFrame(numberedFrame(HandId::Left, i));
        service.onWorkerFrame(numberedFrame(HandId::Right, i));
    }
    const int rows = stop();
    // The limit applies to the whole process, so it is restored before the checks that can leave
    // the test early.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    EXPECT_GE(rows, 0);
    EXPECT_LT(rows, 400);
    // Start, write failure and end: the failure is reported once, and the usual closing message
    // still follows.
    ASSERT_EQ(messages.count(), 3);
    EXPECT_TRUE(messages.at(1).at(0).toString().startsWith(QStringLiteral("CSV 写入失败")))
        << messages.at(1).at(0).toString().toStdString();
    EXPECT_TRUE(messages.at(2).at(0).toString().startsWith(QStringLiteral("CSV 录制结束 rows=%1 ").arg(rows)));
    EXPECT_FALSE(service.isRunning());
}

}  // namespace
}  // namespace tav
