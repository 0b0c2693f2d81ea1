#include "glove/glove_command_protocol.h"
#include "glove/glove_texts.h"
#include "core/app_paths.h"
#include "core/hand_profile.h"
#include "core/thread_handoff.h"
#include "glove/hand_worker.h"
#include "glove/raw_dump_writer.h"
#include "glove/vibration_time_commands.h"
#include "ikengine/tv_ik.h"
#include "output/output_coordinator.h"
#include "simulated_glove_fixture.h"
#include "thread_signal_spy.h"
#include "worker_feed.h"
#include "synth_factory_params.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace tav {
namespace {

constexpr int kThumbTip = 4;  // palm, then four points per finger

// Waits until count() reaches target(). A loaded machine decodes late, so the wait goes on for
// as long as the count keeps growing; a count that stands still for stallMs has lost what it lacks.
bool reachesWhileGrowing(const std::function<std::size_t()>& count, const std::function<std::size_t()>& target,
                         int stallMs = 10000)
{
    std::size_t last = count();
    QElapsedTimer still;
    still.start();
    while (last < target()) {
        QTest::qWait(20);
        const std::size_t now = count();
        if (now != last) {
            last = now;
            still.restart();
        } else if (still.elapsed() > stallMs) {
            return false;
        }
    }
    return true;
}

// What a test keeps of each emitted frame.
struct SeenFrame {
    std::int32_t seq = 0;
    std::int64_t hostTimeNs = 0;
    std::int32_t ikStatus = 0;
    std::uint8_t ikValid = 0;
    std::uint8_t channelValid[6]{};
    float channelPos[6][3]{};
    float channelQuat[6][4]{};
    float thumbTip[3]{};
    std::uint8_t trackPointsValid = 0;
    float coilTargetPos[5][3]{};
    float coilTargetQuat[5][4]{};
};

// A worker in its own thread on a simulated glove streaming a moving synthetic hand.
class HandWorkerTest : public test::SimulatedGloveTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dataRoot.isValid());
        qputenv("TAVELIN_DATA_ROOT", dataRoot.path().toUtf8());
    }

    void TearDown() override
    {
        stopWorker();
        qunsetenv("TAVELIN_DATA_ROOT");
        SimulatedGloveTest::TearDown();
    }

    void startMovingGlove(bool left, bool forearmModule = true)
    {
        synth = std::make_unique<glove_stream::GloveSynth>(glove_stream::movingHandSettings(left));
        sim::GloveSimulatorOptions options = sim::movingHandGlove(left);
        if (!forearmModule) {
            options.identity.nodeSerial[kGloveNodeCount - 1] = {};
        }
        options.recordStream = true;
        glove = std::make_unique<sim::GloveSimulator>(options);
        std::string error;
        ASSERT_TRUE(glove->start(&error)) << error;
    }

    // The worker, when given, is a scripted one; it is the test's from here on.
    void startWorker(const QString& portName, HandWorker* scripted = nullptr)
    {
        worker = scripted ? scripted : new HandWorker(HandId::Right);
        worker->setOutputFilterLevel(tavelin_magsensor::Off);
        thread = new QThread;
        orderThreadEndBeforeWait(thread);
        worker->moveToThread(thread);
        QObject::connect(worker, &HandWorker::frameReady, worker, [this](const HandFrameSnapshot& s) {
            SeenFrame f;
            f.seq = s.runtimeSeq;
            f.hostTimeNs = s.hostTimeNs;
            f.ikStatus = s.ikStatus;
            f.ikValid = s.ikValid;
            std::memcpy(f.channelValid, s.channelValid, sizeof f.channelValid);
            std::memcpy(f.channelPos, s.channelPos, sizeof f.channelPos);
            std::memcpy(f.channelQuat, s.channelQuat, sizeof f.channelQuat);
            std::memcpy(f.thumbTip, s.skeletonPos[kThumbTip], sizeof f.thumbTip);
            f.trackPointsValid = s.trackPointsValid;
            std::memcpy(f.coilTargetPos, s.coilTargetPos, sizeof f.coilTargetPos);
            std::memcpy(f.coilTargetQuat, s.coilTargetQuat, sizeof f.coilTargetQuat);
            std::lock_guard<std::mutex> lock(mutex);
            frames.push_back(f);
        }, Qt::DirectConnection);
        QObject::connect(worker, &HandWorker::statusMessage, worker, [this](const QString& line) {
            std::lock_guard<std::mutex> lock(mutex);
            logLines << line;
        }, Qt::DirectConnection);
        QObject::connect(worker, &HandWorker::forearmCalibFinished, worker, [this](HandId, const QString& message) {
            std::lock_guard<std::mutex> lock(mutex);
            forearmOutcomes << message;
        }, Qt::DirectConnection);
        started = std::make_unique<test::ThreadSignalSpy>(worker, &HandWorker::streamingStarted);
        failedSpy = std::make_unique<test::ThreadSignalSpy>(worker, &HandWorker::failed);
        finishedSpy = std::make_unique<test::ThreadSignalSpy>(worker, &HandWorker::finished);
        paramsSpy = std::make_unique<test::ThreadSignalSpy>(worker, &HandWorker::paramsReady);
        thread->start();
        QMetaObject::invokeMethod(worker, "start", Qt::QueuedConnection, Q_ARG(QString, portName), Q_ARG(int, 921600));
    }

    void stopWorker() { test::endWorkerThread(worker, thread); }

    // A worker that solves the newest frame of every read, however long a loaded machine takes
    // to decode it; for startWorker.
    static HandWorker* workerSolvingEveryRead()
    {
        auto* solving = new HandWorker(HandId::Right);
        solving->setIkDecodeBudgetMs(std::numeric_limits<double>::infinity());
        return solving;
    }

    bool waitStreaming() { return started->wait(30000) || started->size() == 1; }

    std::vector<SeenFrame> takeFrames()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return frames;
    }

    QStringList logs()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return logLines;
    }

    QStringList forearmResults()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return forearmOutcomes;
    }

    // Hands the worker one read of these bytes, as its port would.
    void handRead(const std::vector<std::uint8_t>& bytes)
    {
        invokeBlocking(worker, [&] {
            worker->processChunk(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()), 1);
        });
    }

    // One read of these packets of the test's own glove stream.
    void feedOneRead(glove_stream::GloveSynth& feed, std::initializer_list<std::uint32_t> packets)
    {
        std::vector<std::uint8_t> bytes;
        for (std::uint32_t packet : packets) {
            glove_stream::appendPacket(bytes, feed.sample(packet));
        }
        handRead(bytes);
    }

    QTemporaryDir dataRoot;
    std::unique_ptr<glove_stream::GloveSynth> synth;
    HandWorker* worker = nullptr;
    QThread* thread = nullptr;
    std::mutex mutex;
    std::vector<SeenFrame> frames;
    QStringList logLines;
    QStringList forearmOutcomes;
    std::unique_ptr<test::ThreadSignalSpy> started, failedSpy, finishedSpy, paramsSpy;
};

TEST_F(HandWorkerTest, MovingHandIsPosedFrameByFrameAndTheSecondRunUsesTheCache)
{
    startMovingGlove(false);
    startWorker(QString::fromStdString(glove->devicePath()), workerSolvingEveryRead());
    ASSERT_TRUE(waitStreaming()) << logs().join('\n').toStdString();
    ASSERT_EQ(paramsSpy->size(), 1);
    EXPECT_EQ(paramsSpy->at(0).at(0).toStringList().size(), 7);
    QTest::qWait(10000);
    glove->setSilent(true);  // the glove stops sending; the worker reads what is left
    // A frame late in the tail is waited for, as is the end of a packet the glove is still
    // writing; a lost one fails below.
    reachesWhileGrowing([&] { return takeFrames().size(); }, [&] { return glove->packetsSent(); });
    const auto seen = takeFrames();
    ASSERT_EQ(seen.size(), glove->packetsSent());
    // The glove's own numbers, in order, up to its last packet. A machine too busy to read in
    // time fills the line, and the glove loses whole packets, whose numbers are missing here:
    // as many frames as packets the line carried, each once, are every one of them.
    for (std::size_t i = 1; i < seen.size(); ++i) {
        ASSERT_GT(seen[i].seq, seen[i - 1].seq) << "frame " << i;
    }
    ASSERT_EQ(seen.back().seq, static_cast<std::int32_t>(glove->packetAfterLastSent()) - 1);
    const std::size_t settled = seen.size() / 2;
    int solved = 0;
    int held = 0;
    double worstMm = 0;
    for (std::size_t i = settled; i < seen.size(); ++i) {
        const SeenFrame& f = seen[i];
        const bool newestOfRead = i + 1 == seen.size() || seen[i + 1].hostTimeNs != f.hostTimeNs;
        if (newestOfRead) {
            EXPECT_EQ(f.ikStatus, 0) << "frame " << f.seq;
            solved += f.ikValid;
        }
        // For two frames after packets the line lost, the pose is still catching up with a hand
        // that moved meanwhile; it is held to the truth once it has followed two in a row.
        const bool followsTwoInARow = i >= 2 && seen[i - 1].seq + 1 == f.seq && seen[i - 2].seq + 2 == f.seq;
        held += followsTwoInARow;
        for (int c = 0; c < 6; ++c) {
            ASSERT_TRUE(f.channelValid[c]) << "frame " << f.seq << " channel " << c;
            const Eigen::Vector3d truth = synth->trueOutputPositionMm(c, static_cast<std::uint32_t>(f.seq));
            for (int k = 0; k < 3 && followsTwoInARow; ++k) {
                worstMm = std::max(worstMm, std::abs(f.channelPos[c][k] * 1000.0 - truth[k]));
            }
        }
    }
    EXPECT_GT(solved, 0);
    EXPECT_GT(held, 100);
    EXPECT_LT(worstMm, 2.0);
    const std::vector<SeenFrame> rightRun = seen;
    const auto firstLogs = logs();
    EXPECT_TRUE(firstLogs.contains(gloveText(GloveText::LogTxDownload)));
    // No finger models here: the session runs with the predictor off and says why.
    const QString noModels = gloveText(GloveText::SetMlpDirFailed).arg(QCoreApplication::applicationDirPath() + "/mlp");
    EXPECT_TRUE(std::any_of(firstLogs.begin(), firstLogs.end(), [&](const QString& l) { return l.startsWith(noModels); }));
    stopWorker();
    EXPECT_EQ(finishedSpy ? finishedSpy->size() : 1, 1);

    // Again, now from the cache.
    glove->setSilent(false);
    {
        std::lock_guard<std::mutex> lock(mutex);
        frames.clear();
        logLines.clear();
    }
    startWorker(QString::fromStdString(glove->devicePath()), workerSolvingEveryRead());
    ASSERT_TRUE(waitStreaming()) << logs().join('\n').toStdString();
    const QStringList cachedLogs = logs();
    EXPECT_TRUE(cachedLogs.contains(gloveText(GloveText::LogTxCached)));
    for (int c = 0; c < 6; ++c) {
        EXPECT_TRUE(cachedLogs.contains(gloveText(GloveText::LogRxCached).arg(c))) << c;
    }
    EXPECT_FALSE(cachedLogs.contains(gloveText(GloveText::LogTxDownload)));
    stopWorker();

    // A left glove: the same hand mirrored, so its joints come back mirrored.
    glove.reset();
    startMovingGlove(true);
    {
        std::lock_guard<std::mutex> lock(mutex);
        frames.clear();
    }
    startWorker(QString::fromStdString(glove->devicePath()), workerSolvingEveryRead());
    ASSERT_TRUE(waitStreaming()) << logs().join('\n').toStdString();
    // One right-hand model serves both hands: a left glove's thumb must come back on
    // the other side of the palm, frame after frame.
    const auto thumbSides = [](const std::vector<SeenFrame>& run, int* positive, int* negative) {
        for (std::size_t i = run.size() / 2; i < run.size(); ++i) {
            if (run[i].ikValid) {
                *positive += run[i].thumbTip[0] > 0.02f;
                *negative += run[i].thumbTip[0] < -0.02f;
            }
        }
    };
    int rightPositive = 0, rightNegative = 0, leftPositive = 0, leftNegative = 0;
    thumbSides(rightRun, &rightPositive, &rightNegative);
    // The left run lasts until more than 50 of its solved frames show the thumb on a side,
    // however long a busy machine takes to solve them.
    reachesWhileGrowing(
        [&] {
            int positive = 0, negative = 0;
            thumbSides(takeFrames(), &positive, &negative);
            return static_cast<std::size_t>(positive + negative);
        },
        [] { return std::size_t{51}; });
    thumbSides(takeFrames(), &leftPositive, &leftNegative);
    EXPECT_GT(rightPositive, 50);
    EXPECT_EQ(rightNegative, 0);
    EXPECT_GT(leftNegative, 50);
    EXPECT_EQ(leftPositive, 0);
}

TEST_F(HandWorkerTest, AQuickReadIsSolvedASlowOneCarriesTheLastSolution)
{
    startMovingGlove(false);
    auto* fedWorker = new HandWorker(HandId::Right);
    fedWorker->setLinkTimings(test::feedingLinkTimings());
    // A budget that one packet keeps and 300 packets exceed on any machine, sanitizers included.
    fedWorker->setIkDecodeBudgetMs(20.0);
    startWorker(QString::fromStdString(glove->devicePath()), fedWorker);
    ASSERT_TRUE(waitStreaming()) << logs().join('\n').toStdString();
    QTest::qWait(1500);
    // From here on the test hands the worker its reads.
    std::uint32_t next = test::silenceForFeeding(*glove, worker);
    glove_stream::GloveSynth feed(glove_stream::movingHandSettings(false));
    const auto read = [&](std::uint32_t packets) {
        handRead(feed.bytes(next, packets));
        next += packets;
    };
    // A loaded machine can take that long for one packet too; that read then counts as a slow one.
    for (int tries = 0; tries < 20; ++tries) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            frames.clear();
        }
        read(1);
        if (takeFrames().at(0).ikValid) {
            break;
        }
    }
    read(300);  // decoding this many takes well over the budget the IK may follow
    const auto seen = takeFrames();
    ASSERT_EQ(seen.size(), 301U);
    ASSERT_EQ(seen[0].ikStatus, 0);
    ASSERT_TRUE(seen[0].ikValid);
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].seq, seen[0].seq + static_cast<std::int32_t>(i));  // their own numbers
        EXPECT_EQ(seen[i].ikStatus, 0);
        EXPECT_TRUE(seen[i].ikValid);
        EXPECT_EQ(std::memcmp(seen[i].thumbTip, seen[0].thumbTip, sizeof seen[0].thumbTip), 0) << i;
    }

    // The heading trim is clamped to +-15 degrees; a non-finite one counts as 0.
    test::ThreadSignalSpy pose(worker, &HandWorker::coilRootPoseReady);
    const auto quatAfter = [&](double trimDeg) {
        invokeBlocking(worker, [&] { worker->setHeadingTrimDeg(trimDeg); });
        const QList<QVariant> last = pose.takeLast();
        return std::array<float, 4>{last[4].toFloat(), last[5].toFloat(), last[6].toFloat(), last[7].toFloat()};
    };
    EXPECT_EQ(quatAfter(20.0), quatAfter(15.0));
    EXPECT_EQ(quatAfter(-40.0), quatAfter(-15.0));
    EXPECT_EQ(quatAfter(std::nan("")), quatAfter(0.0));
    EXPECT_NE(quatAfter(15.0), quatAfter(0.0));
}

// Largest difference between two frames' values of a kind, element by element.
template <std::size_t Rows, std::size_t Cols>
float largestDifference(const float (&a)[Rows][Cols], const float (&b)[Rows][Cols])
{
    float largest = 0.0f;
    for (std::size_t r = 0; r < Rows; ++r) {
        for (std::size_t c = 0; c < Cols; ++c) {
            largest = std::max(largest, std::abs(a[r][c] - b[r][c]));
        }
    }
    return largest;
}

// A heading trim set on a running worker turns the coil targets its hand IK solves for just as
// the same trim read from the hand's profile does, sign included. The hand is held still, so
// each read hands the IK the same coils and only the trim can move the targets.
TEST_F(HandWorkerTest, HeadingTrimSetWhileRunningActsInTheHandIkAsTheProfilesTrim)
{
    const QString user = QStringLiteral("trim");
    const QString profile = handProfilePath(HandId::Right, user);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(profile).path()));
    QString toml;
    ASSERT_TRUE(defaultCalibToml(HandId::Right, &toml, nullptr));
    ASSERT_TRUE(setHeadingTrimDegInToml(&toml, 5.0, nullptr));
    ASSERT_TRUE(writeHandProfile(profile, toml, nullptr));

    startMovingGlove(false);
    HandWorker* fed = workerSolvingEveryRead();
    fed->setLinkTimings(test::feedingLinkTimings());
    fed->setUserName(user);
    startWorker(QString::fromStdString(glove->devicePath()), fed);
    ASSERT_TRUE(waitStreaming()) << logs().join('\n').toStdString();
    worker->showTrackPoints = 1;
    std::uint32_t next = test::silenceForFeeding(*glove, worker);
    glove_stream::GloveSynth still(glove_stream::heldStill(glove_stream::movingHandSettings(false)));
    const auto readOne = [&] {
        test::feedWorker(worker, still, next++, 1);
        return takeFrames().back();
    };
    constexpr float kSame = 1e-6f;  // a micrometre, and as little of a quaternion
    const auto sameCoils = [&](const SeenFrame& a, const SeenFrame& b) {
        return largestDifference(a.channelPos, b.channelPos) < kSame &&
               largestDifference(a.channelQuat, b.channelQuat) < kSame;
    };
    // The coils the glove reports come to rest on the still hand read by read; the targets of
    // the profile's trim are taken then.
    SeenFrame previous = readOne();
    SeenFrame profileTrim = readOne();
    for (int reads = 0; !sameCoils(profileTrim, previous); ++reads) {
        ASSERT_LT(reads, 200) << "the coils of a still hand never came to rest";
        previous = profileTrim;
        profileTrim = readOne();
    }
    ASSERT_TRUE(profileTrim.trackPointsValid);

    const struct {
        double setDeg;
        bool asProfile;
    } kCases[] = {{-5.0, false}, {5.0, true}};
    for (const auto& c : kCases) {
        SCOPED_TRACE("trim set to " + std::to_string(c.setDeg));
        invokeBlocking(worker, [&] { worker->setHeadingTrimDeg(c.setDeg); });
        const SeenFrame f = readOne();
        ASSERT_TRUE(f.trackPointsValid);
        ASSERT_TRUE(sameCoils(f, profileTrim));
        const float posM = largestDifference(f.coilTargetPos, profileTrim.coilTargetPos);
        const float quat = largestDifference(f.coilTargetQuat, profileTrim.coilTargetQuat);
        if (c.asProfile) {
            EXPECT_LT(posM, 10 * kSame);
            EXPECT_LT(quat, 10 * kSame);
        } else {
            EXPECT_GT(posM, 1e-3f);  // 10 degrees apart: millimetres at the fingers
            EXPECT_GT(quat, 1e-2f);
        }
    }
}

TEST_F(HandWorkerTest, PacketNumbersReachTheIkAndTheDatagramsWithTheirGapAndRepeat)
{
    startMovingGlove(false);
    HandWorker* solvingWorker = workerSolvingEveryRead();
    solvingWorker->setLinkTimings(test::feedingLinkTimings());
    startWorker(QString::fromStdString(glove->devicePath()), solvingWorker);
    ASSERT_TRUE(waitStreaming()) << logs().join('\n').toStdString();
    QTest::qWait(500);
    // From here on the test hands the worker its reads.
    const std::uint32_t next = test::silenceForFeeding(*glove, worker);

    // A receiving program, in Python: it says where it listens, then prints what it reads. It
    // waits 10 s for each datagram, so it starts only now, however long a busy machine took
    // to bring the glove up.
    QProcess reader;
    reader.start(QStringLiteral(TAV_PYTHON3), {QStringLiteral(HAND_DATAGRAM_READER), QStringLiteral("8")});
    ASSERT_TRUE(reader.waitForReadyRead(30000)) << reader.readAllStandardError().toStdString();
    const quint16 readerPort = static_cast<quint16>(reader.readLine().trimmed().toUInt());
    ASSERT_GT(readerPort, 0);

    OutputCoordinator out;
    UdpRoute routes[kUdpRouteCount];
    routes[0].enabled = true;  // "MINF" for every arriving frame
    routes[0].port = readerPort;
    out.setRoutes(routes);
    out.setUdpSendEnabled(true);
    const QMetaObject::Connection toOutput = QObject::connect(
        worker, &HandWorker::frameReady, worker, [&out](const HandFrameSnapshot& s) { out.pushHandFrame(s); },
        Qt::DirectConnection);
    {
        std::lock_guard<std::mutex> lock(mutex);
        frames.clear();
    }
    // Packet 5 is lost; packet 6 comes twice, in two reads, and the IK runs on the last frame of each.
    glove_stream::GloveSynth feed(glove_stream::movingHandSettings(false));
    feedOneRead(feed, {next, next + 1, next + 2, next + 3, next + 4, next + 6});
    feedOneRead(feed, {next + 6});
    feedOneRead(feed, {next + 7});
    const std::vector<std::uint32_t> want{next, next + 1, next + 2, next + 3, next + 4, next + 6, next + 6, next + 7};
    const auto seen = takeFrames();
    ASSERT_EQ(seen.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(seen[i].seq, static_cast<std::int32_t>(want[i])) << i;
    }
    EXPECT_EQ(seen[5].ikStatus, 0);
    EXPECT_TRUE(seen[5].ikValid);
    EXPECT_EQ(seen[6].ikStatus, TV_IK_REPEATED);  // nothing solved again for the same sample
    EXPECT_TRUE(seen[6].ikValid);
    EXPECT_EQ(seen[7].ikStatus, 0);

    // waitForFinished says false for a program that has already ended.
    ASSERT_TRUE(reader.state() == QProcess::NotRunning || reader.waitForFinished(30000));
    EXPECT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
    QObject::disconnect(toOutput);
    QStringList wantLines;
    for (std::uint32_t number : want) {
        wantLines << QStringLiteral("MINF 2 %1").arg(number);
    }
    EXPECT_EQ(QString::fromUtf8(reader.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts), wantLines)
        << reader.readAllStandardError().toStdString();
}

// A worker whose runtime's module-to-fingertip calibration says what the test tells it.
class ScriptedForearmWorker : public HandWorker {
public:
    explicit ScriptedForearmWorker(bool starts) : HandWorker(HandId::Right), starts_(starts) {}
    std::atomic<tavelin_magsensor::Mod2FtCalibState> state{tavelin_magsensor::Collecting};

    bool startMod2FtCalib() override { return starts_; }
    tavelin_magsensor::Mod2FtCalibState mod2FtCalibState() const override { return state.load(); }
    QString mod2FtCalibStatusMessage() const override { return QStringLiteral("scripted calibration status"); }

private:
    const bool starts_;
};

TEST_F(HandWorkerTest, ForearmCalibrationEndsOnceWhateverEndsIt)
{
    enum class During { Nothing, CalibrationFinishes, CalibrationFails, GloveUnplugged, SessionStopped };
    struct Case {
        const char* name;
        bool forearmModule;
        bool calibrationStarts;
        During during;
        GloveText want;
        bool statusLogged;
    } const kCases[] = {
        {"finished", true, true, During::CalibrationFinishes, GloveText::ForearmCalibDone, false},
        {"failed", true, true, During::CalibrationFails, GloveText::CalibFailedFlat, true},
        {"refused by the runtime", true, false, During::Nothing, GloveText::CalibFailedFlat, true},
        {"no forearm module", false, true, During::Nothing, GloveText::NoForearmData, false},
        {"glove unplugged while it runs", true, true, During::GloveUnplugged, GloveText::CalibInterrupted, false},
        {"session stopped while it runs", true, true, During::SessionStopped, GloveText::CalibInterrupted, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        glove.reset();
        startMovingGlove(false, c.forearmModule);
        auto* scripted = new ScriptedForearmWorker(c.calibrationStarts);
        startWorker(QString::fromStdString(glove->devicePath()), scripted);
        ASSERT_TRUE(waitStreaming()) << logs().join('\n').toStdString();
        QTest::qWait(300);  // frames flow: the data link is up
        {
            std::lock_guard<std::mutex> lock(mutex);
            forearmOutcomes.clear();
            logLines.clear();
        }
        QMetaObject::invokeMethod(worker, "runForearmCalibration", Qt::QueuedConnection);
        QTest::qWait(300);  // a few polls while it collects
        switch (c.during) {
        case During::Nothing:
            break;
        case During::CalibrationFinishes:
            scripted->state = tavelin_magsensor::Finished;
            break;
        case During::CalibrationFails:
            scripted->state = tavelin_magsensor::Failed;
            break;
        case During::GloveUnplugged:
            glove->disappear();
            break;
        case During::SessionStopped:
            QMetaObject::invokeMethod(worker, "stop", Qt::QueuedConnection);
            break;
        }
        for (int waited = 0; waited < 3000 && forearmResults().isEmpty(); waited += 20) {
            QTest::qWait(20);
        }
        QTest::qWait(300);  // long enough for a second outcome to show
        EXPECT_EQ(forearmResults(), QStringList{gloveText(c.want)});
        EXPECT_EQ(logs().contains(QStringLiteral("scripted calibration status")), c.statusLogged);
        stopWorker();
    }
}

TEST_F(HandWorkerTest, AGloveUnpluggedWhileVibratingIsNotSentAStopNextSession)
{
    startMovingGlove(false);
    startWorker(QString::fromStdString(glove->devicePath()));
    ASSERT_TRUE(waitStreaming()) << logs().join('\n').toStdString();
    bool sent = false;
    invokeBlocking(worker, [&] { sent = worker->sendVibration({40, 0, 0, 0, 0}, nullptr); });
    ASSERT_TRUE(sent);
    glove->disappear();
    QTest::qWait(600);  // the worker finds the port gone
    QMetaObject::invokeMethod(worker, "stop", Qt::QueuedConnection);
    ASSERT_TRUE(waitForThread(thread, QDeadlineTimer(10000)));

    // Plugged in again; the same worker runs a second session, as a second start may.
    std::string error;
    ASSERT_TRUE(glove->start(&error)) << error;
    thread->start();
    QMetaObject::invokeMethod(worker, "start", Qt::QueuedConnection,
                              Q_ARG(QString, QString::fromStdString(glove->devicePath())), Q_ARG(int, 921600));
    for (int waited = 0; waited < 30000 && started->size() < 2; waited += 20) {
        QTest::qWait(20);
    }
    ASSERT_EQ(started->size(), 2) << logs().join('\n').toStdString();
    QMetaObject::invokeMethod(worker, "stop", Qt::QueuedConnection);
    ASSERT_TRUE(waitForThread(thread, QDeadlineTimer(10000)));
    const QByteArray offFrame = buildVibrationFrame({});
    const auto commands = glove->receivedCommands();
    ASSERT_TRUE(std::any_of(commands.begin(), commands.end(),
                            [](const auto& command) { return command.text == "AT+STREAM_MODE=10001"; }));
    EXPECT_TRUE(std::none_of(commands.begin(), commands.end(),
                             [&](const auto& command) { return command.frame == offFrame; }));
}

TEST_F(HandWorkerTest, SkipIkSwitchLeavesEveryFrameUnsolved)
{
    struct Case {
        const char* value;
        bool skipped;
    };
    const Case cases[] = {{"TRUE", true}, {"yes", true}, {"2", false}};
    startMovingGlove(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        qputenv("TAV_SKIP_IK", c.value);
        {
            std::lock_guard<std::mutex> lock(mutex);
            frames.clear();
            logLines.clear();
        }
        // Without the switch every read is solved.
        startWorker(QString::fromStdString(glove->devicePath()), workerSolvingEveryRead());
        ASSERT_TRUE(waitStreaming()) << logs().join('\n').toStdString();
        QTest::qWait(c.skipped ? 700 : 1500);
        stopWorker();
        qunsetenv("TAV_SKIP_IK");
        EXPECT_EQ(logs().contains(gloveText(GloveText::LogSkipIk).arg("R")), c.skipped);
        const auto seen = takeFrames();
        ASSERT_GT(seen.size(), 30U);
        const bool anySolved = std::any_of(seen.begin(), seen.end(), [](const SeenFrame& f) { return f.ikValid; });
        EXPECT_EQ(anySolved, !c.skipped);
        if (c.skipped) {
            EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](const SeenFrame& f) { return f.ikStatus == 0; }));
        }
    }
}

// A worker that decodes slower than the glove sends still serves the calls queued to it
// between its reads: a blocking call from the window waits for one read, not for the glove to
// fall silent.
TEST_F(HandWorkerTest, QueuedCallsAreServedWhileTheWorkerFallsBehindTheGlove)
{
    startMovingGlove(false);
    startWorker(QString::fromStdString(glove->devicePath()));
    ASSERT_TRUE(waitStreaming()) << logs().join('\n').toStdString();
    // Each frame now takes longer than the glove's packet interval (1/120 s).
    QObject::connect(
        worker, &HandWorker::frameReady, worker,
        [](const HandFrameSnapshot&) { std::this_thread::sleep_for(std::chrono::milliseconds(10)); },
        Qt::DirectConnection);
    QTest::qWait(500);
    for (int call = 0; call < 3; ++call) {
        SCOPED_TRACE(call);
        auto served = std::make_shared<std::atomic<bool>>(false);
        QMetaObject::invokeMethod(worker, [served] { served->store(true); }, Qt::QueuedConnection);
        EXPECT_TRUE(QTest::qWaitFor([&] { return served->load(); }, 10000));
    }
    const std::size_t seen = takeFrames().size();
    EXPECT_TRUE(QTest::qWaitFor([&] { return takeFrames().size() > seen; }, 10000)) << "the worker stopped reading";
}

TEST_F(HandWorkerTest, EmptyPortFailsWithItsTextThenFinishes)
{
    startWorker(QString());
    ASSERT_TRUE(finishedSpy->wait(5000) || finishedSpy->size() == 1);
    ASSERT_EQ(failedSpy->size(), 1);
    EXPECT_EQ(failedSpy->at(0).at(0).toString(),
              gloveText(GloveText::StartFailedWrapper).arg(QString()).arg(921600).arg(gloveText(GloveText::NoPortChosen)));
    EXPECT_EQ(started->size(), 0);

    // Not streaming: the forearm calibration ends at once.
    HandWorker idle(HandId::Left);
    QSignalSpy forearm(&idle, &HandWorker::forearmCalibFinished);
    idle.runForearmCalibration();
    ASSERT_EQ(forearm.size(), 1);
    EXPECT_EQ(forearm.at(0).at(1).toString(), gloveText(GloveText::CalibInterrupted));
}

TEST_F(HandWorkerTest, StopTwiceFinishesOnceAndSilencesVibrationBeforeTheStream)
{
    startMovingGlove(false);
    startWorker(QString::fromStdString(glove->devicePath()), workerSolvingEveryRead());
    ASSERT_TRUE(waitStreaming()) << logs().join('\n').toStdString();
    HardwareDeviceInfo info;
    bool queried = false;
    invokeBlocking(worker, [&] { queried = worker->queryHardwareInfo(&info, nullptr); });
    EXPECT_TRUE(queried);
    EXPECT_EQ(info.mainSerial.words, sim::GloveSimulatorOptions::defaultIdentity().mainSerial.words);
    bool recreated = false;
    invokeBlocking(worker, [&] { recreated = worker->recreateIk(); });
    EXPECT_TRUE(recreated);
    EXPECT_TRUE(logs().contains(gloveText(GloveText::LogIkRecreated)));
    // Streaming again after the query, and solving on the new IK.
    const std::size_t framesBefore = takeFrames().size();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto seen = takeFrames();
            return seen.size() > framesBefore + 10 && seen.back().ikValid;
        },
        10000))
        << takeFrames().size() - framesBefore << " frames since the query";

    bool sent = false;
    invokeBlocking(worker, [&] { sent = worker->sendVibration({40, 0, 0, 0, 0}, nullptr); });
    ASSERT_TRUE(sent);
    QMetaObject::invokeMethod(worker, "stop", Qt::QueuedConnection);
    QMetaObject::invokeMethod(worker, "stop", Qt::QueuedConnection);
    ASSERT_TRUE(waitForThread(thread, QDeadlineTimer(10000)));
    QCoreApplication::processEvents();
    EXPECT_EQ(finishedSpy->size(), 1);
    EXPECT_EQ(failedSpy->size(), 0);

    const auto commands = glove->receivedCommands();
    int vibrationOff = -1;
    int stopStream = -1;
    const QByteArray offFrame = buildVibrationFrame({});
    for (int i = 0; i < static_cast<int>(commands.size()); ++i) {
        if (commands[i].frame == offFrame) {
            vibrationOff = i;
        }
        if (commands[i].text == "AT+STREAM_MODE=10001") {
            stopStream = i;
        }
    }
    ASSERT_GE(vibrationOff, 0);
    EXPECT_LT(vibrationOff, stopStream);
}

// A glove that stays silent is asked three times, the query fails with its text, and the
// stream it interrupted comes back.
TEST_F(HandWorkerTest, HardwareQueryWithoutAnAnswerRetriesThenResumesTheStream)
{
    startMovingGlove(false);
    startWorker(QString::fromStdString(glove->devicePath()));
    ASSERT_TRUE(waitStreaming()) << logs().join('\n').toStdString();
    const std::size_t commandsBefore = glove->receivedCommands().size();
    glove->setSilent(true);
    HardwareDeviceInfo info;
    QString error;
    bool queried = true;
    invokeBlocking(worker, [&] { queried = worker->queryHardwareInfo(&info, &error); });
    glove->setSilent(false);
    EXPECT_FALSE(queried);
    EXPECT_EQ(error, "设备无响应：版本查询超时");

    QStringList retries;
    for (const QString& line : logs()) {
        if (line.contains("版本查询无回复")) {
            retries << line.section("] ", 1);
        }
    }
    EXPECT_EQ(retries, (QStringList{"版本查询无回复，重试 1/3", "版本查询无回复，重试 2/3", "版本查询无回复，重试 3/3"}));
    const auto commands = glove->receivedCommands();
    int queries = 0;
    for (std::size_t i = commandsBefore; i < commands.size(); ++i) {
        queries += commands[i].code == glove_command::kDeviceInfoQuery;
    }
    EXPECT_EQ(queries, 3);

    const std::size_t framesBefore = takeFrames().size();
    EXPECT_TRUE(QTest::qWaitFor([&] { return takeFrames().size() > framesBefore + 30; }, 3000));
    EXPECT_EQ(failedSpy->size(), 0);
}

TEST_F(HandWorkerTest, RawDumpHoldsExactlyTheBytesTheGloveSent)
{
    startMovingGlove(false);
    startWorker(QString::fromStdString(glove->devicePath()));
    ASSERT_TRUE(waitStreaming()) << logs().join('\n').toStdString();
    QTemporaryDir dumps;
    QString path;
    invokeBlocking(worker, [&] { path = worker->startRawDump(dumps.path(), QStringLiteral("20240102_0930")); });
    const auto identity = sim::GloveSimulatorOptions::defaultIdentity();
    EXPECT_EQ(path, QDir(dumps.path()).filePath(QString::fromStdString(formatDeviceSn(identity.mainSerial)) +
                                                "_20240102_0930_right.bin"));
    QTest::qWait(1000);
    invokeBlocking(worker, [&] { worker->stopRawDump(); });
    const QString saved = gloveText(GloveText::DumpSaved).arg(path);
    for (int i = 0; i < 50 && !logs().contains(saved); ++i) {
        QTest::qWait(20);
    }
    ASSERT_TRUE(logs().contains(saved));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray dumped = file.readAll();
    EXPECT_GT(dumped.size(), 60 * 100);
    EXPECT_GE(glove->sentStream().indexOf(dumped), 0);

    // Not streaming: no dump.
    stopWorker();
    HandWorker idle(HandId::Left);
    EXPECT_TRUE(idle.startRawDump(dumps.path(), "x").isEmpty());
}

// The threads of this process, as the kernel counts them.
int threadCount()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
        if (line.startsWith("Threads:")) {
            return line.mid(8).trimmed().toInt();
        }
    }
    return -1;
}

TEST(RawDumpWriterTest, AStalledDiskKeepsAtMost64MiBQueued)
{
    std::signal(SIGPIPE, SIG_IGN);  // the abandoned writer's last write hits a closed pipe
    const int threadsBefore = threadCount();
    QTemporaryDir dir;
    const QByteArray fifo = QDir(dir.path()).filePath("stalled").toUtf8();
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);  // opened, never read
    ASSERT_GE(reader, 0);
    RawDumpWriter writer;
    std::atomic<int> savedCalls{0};
    ASSERT_TRUE(writer.start(QString::fromUtf8(fifo), [&](const QString&, bool) { ++savedCalls; }));
    const QByteArray chunk(1 << 20, 'x');
    for (int i = 0; i < 70; ++i) {
        writer.enqueue(chunk.constData(), chunk.size());
        EXPECT_LE(writer.queuedBytes(), RawDumpWriter::kMaxQueuedBytes);
    }
    EXPECT_GE(writer.queuedBytes(), RawDumpWriter::kMaxQueuedBytes - 2 * chunk.size());
    // Stuck in a write: given up after the join time, and it never calls back afterwards.
    EXPECT_FALSE(writer.stopAndJoin(200));
    ::close(reader);  // the write fails, the abandoned writer ends on its own
    // Ended for good before the test does, so it never runs on while the program exits.
    for (int waited = 0; waited < 10000 && threadCount() != threadsBefore; waited += 10) {
        QThread::msleep(10);
    }
    EXPECT_EQ(threadCount(), threadsBefore);
    EXPECT_EQ(savedCalls.load(), 0);
}

TEST(RawDumpWriterTest, ShortWriteIsNotReportedComplete)
{
    if (!QFile::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    RawDumpWriter writer;
    std::mutex m;
    std::vector<bool> outcomes;
    ASSERT_TRUE(writer.start("/dev/full", [&](const QString&, bool complete) {
        std::lock_guard<std::mutex> lock(m);
        outcomes.push_back(complete);
    }));
    const QByteArray chunk(1 << 16, 'x');
    writer.enqueue(chunk.constData(), chunk.size());
    EXPECT_TRUE(writer.stopAndJoin());
    ASSERT_EQ(outcomes.size(), 1U);
    EXPECT_FALSE(outcomes[0]);
}

}  // namespace
}  // namespace tav
