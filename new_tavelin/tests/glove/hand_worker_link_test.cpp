#include "core/thread_handoff.h"
#include "glove/glove_command_protocol.h"
#include "glove/glove_texts.h"
#include "glove/hand_worker.h"
#include "glove/serial_io.h"
#include "glove/serial_port_list.h"
#include "simulated_glove_fixture.h"
#include "synth_factory_params.h"
#include "thread_signal_spy.h"
#include "update/firmware/boot_frames.h"
#include "update/firmware/fingertip_calib_reimport.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

namespace tav {
namespace {

using Clock = std::chrono::steady_clock;

// A streaming worker on a simulated glove with a moving hand; the test watches its
// link signals with their times.
class HandWorkerLinkTest : public test::SimulatedGloveTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dataRoot.isValid());
        qputenv("TAVELIN_DATA_ROOT", dataRoot.path().toUtf8());
        synth = std::make_shared<glove_stream::GloveSynth>(glove_stream::movingHandSettings(false));
        options.sample = [s = synth](std::uint32_t i) { return s->sample(i); };
        options.factoryParams = sim::synthFactoryParams(*synth);
    }

    void TearDown() override
    {
        stopStreaming();
        setSerialPortListerForTesting({});
        qunsetenv("TAVELIN_DATA_ROOT");
        SimulatedGloveTest::TearDown();
    }

    void startStreaming()
    {
        ASSERT_NO_FATAL_FAILURE(plugInGlove());
        startWorker(WorkerThread::Own);
    }

    void plugInGlove()
    {
        glove = std::make_unique<sim::GloveSimulator>(options);
        std::string error;
        ASSERT_TRUE(glove->start(&error)) << error;
    }

    // A worker in the test's thread has its port's read notifications pass the application's
    // event filters.
    enum class WorkerThread { Own, Test };

    void startWorker(WorkerThread where, const LinkTimings& timings = {})
    {
        worker = new HandWorker(HandId::Right);
        worker->setLinkTimings(timings);
        if (where == WorkerThread::Own) {
            thread = new QThread;
            orderThreadEndBeforeWait(thread);
            worker->moveToThread(thread);
        }
        QObject::connect(worker, &HandWorker::frameReady, worker, [this](const HandFrameSnapshot& s) {
            std::lock_guard<std::mutex> lock(mutex);
            ++frameCount;
            lastFrameReadAt = Clock::time_point(std::chrono::nanoseconds(s.hostTimeNs));
        }, Qt::DirectConnection);
        QObject::connect(worker, &HandWorker::dataLinkChanged, worker, [this](bool up) {
            std::lock_guard<std::mutex> lock(mutex);
            linkChanges.push_back({up, Clock::now()});
            if (!up) {
                lastFrameBeforeDown.push_back(lastFrameReadAt);
            }
        }, Qt::DirectConnection);
        QObject::connect(worker, &HandWorker::streamQuiet, worker, [this](HandId) {
            std::lock_guard<std::mutex> lock(mutex);
            quietAt.push_back(Clock::now());
        }, Qt::DirectConnection);
        QObject::connect(worker, &HandWorker::statusMessage, worker, [this](const QString& line) {
            std::lock_guard<std::mutex> lock(mutex);
            logLines << line;
        }, Qt::DirectConnection);
        started = std::make_unique<test::ThreadSignalSpy>(worker, &HandWorker::streamingStarted);
        finished = std::make_unique<test::ThreadSignalSpy>(worker, &HandWorker::finished);
        if (thread) {
            thread->start();
        }
        QMetaObject::invokeMethod(worker, "start", Qt::QueuedConnection,
                                  Q_ARG(QString, QString::fromStdString(glove->devicePath())), Q_ARG(int, 921600));
        ASSERT_TRUE(started->wait(30000));
        QTest::qWait(500);
        ASSERT_GT(frames(), 30);
    }

    // Ends the worker and forgets what it reported, so a test can start another.
    void stopStreaming()
    {
        if (thread) {
            test::endWorkerThread(worker, thread);
        } else if (worker) {
            worker->requestAbort();
            worker->stop();
            delete worker;
            worker = nullptr;
        }
        std::lock_guard<std::mutex> lock(mutex);
        frameCount = 0;
        lastFrameBeforeDown.clear();
        linkChanges.clear();
        quietAt.clear();
        logLines.clear();
    }

    int frames()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return frameCount;
    }

    bool waitForFramesBeyond(int count, int timeoutMs)
    {
        for (int waited = 0; waited < timeoutMs; waited += 20) {
            if (frames() > count) {
                return true;
            }
            QTest::qWait(20);
        }
        return false;
    }

    bool logged(const QString& prefix)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::any_of(logLines.begin(), logLines.end(), [&](const QString& l) { return l.startsWith(prefix); });
    }

    QTemporaryDir dataRoot;
    std::shared_ptr<glove_stream::GloveSynth> synth;
    sim::GloveSimulatorOptions options;
    HandWorker* worker = nullptr;
    QThread* thread = nullptr;
    std::mutex mutex;
    int frameCount = 0;
    Clock::time_point lastFrameReadAt;  // when the worker read the newest frame's bytes
    std::vector<Clock::time_point> lastFrameBeforeDown;
    std::vector<std::pair<bool, Clock::time_point>> linkChanges;
    std::vector<Clock::time_point> quietAt;
    QStringList logLines;
    std::unique_ptr<test::ThreadSignalSpy> started, finished;
};

// A second reader on the glove's terminal. While it competes, it reads the terminal dry whenever
// a serial port of this thread is told that bytes arrived, so the port's own read finds them
// taken. That read returns nothing without an errno of its own, and the serial library takes the
// one an earlier call left for the reason: EAGAIN, as a non-blocking call that found nothing
// leaves it, reads as a vanished device. The reader leaves that one. It opens the terminal before
// the worker's port does, which then keeps others out.
class CompetingReader : public QObject {
public:
    explicit CompetingReader(const std::string& devicePath)
        : fd_(::open(devicePath.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK))
    {
    }
    ~CompetingReader() override
    {
        compete(false);
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    bool isOpen() const { return fd_ >= 0; }
    void compete(bool on)
    {
        if (on) {
            QCoreApplication::instance()->installEventFilter(this);
        } else {
            QCoreApplication::instance()->removeEventFilter(this);
        }
    }
    // The first port it took bytes from, while that port lives.
    QSerialPort* racedPort() const { return racedPort_; }
    // How often that port reported a read that found nothing as a vanished device.
    int vanishedReports() const { return vanishedReports_; }
    qint64 bytesTaken() const { return bytesTaken_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const auto* notifier = qobject_cast<QSocketNotifier*>(watched);
        auto* port = notifier ? qobject_cast<QSerialPort*>(notifier->parent()) : nullptr;
        if (event->type() == QEvent::SockAct && port && notifier->type() == QSocketNotifier::Read) {
            const qint64 taken = readDry();
            bytesTaken_ += taken;
            if (taken > 0 && !raced_) {
                raced_ = true;
                racedPort_ = port;
                QObject::connect(port, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError error) {
                    vanishedReports_ += error == QSerialPort::ResourceError;
                });
            }
            errno = EAGAIN;
        }
        return false;
    }

private:
    // What the terminal holds is a few packets; the bound only stops a glove that outran the reads.
    qint64 readDry()
    {
        constexpr int kMaxReads = 64;
        qint64 total = 0;
        char buffer[4096];
        ssize_t n = 0;
        for (int i = 0; i < kMaxReads && (n = ::read(fd_, buffer, sizeof buffer)) > 0; ++i) {
            total += n;
        }
        return total;
    }

    const int fd_;
    bool raced_ = false;
    QPointer<QSerialPort> racedPort_;
    int vanishedReports_ = 0;
    qint64 bytesTaken_ = 0;
};

long long msBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

TEST_F(HandWorkerLinkTest, SilenceTakesTheLinkDownOnceQuietThenResumesOnTheSameGlove)
{
    startStreaming();
    glove->setStreamStalled(true);
    // Stalled until the stream was found quiet and the glove, asked who it is, said it is the same.
    EXPECT_TRUE(QTest::qWaitFor([&] { return started->size() == 2; }, 10000));
    glove->setStreamStalled(false);
    const int before = frames();
    ASSERT_TRUE(waitForFramesBeyond(before + 30, 5000));
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_GE(linkChanges.size(), 2U);
    const auto down = std::find_if(linkChanges.begin(), linkChanges.end(), [](const auto& c) { return !c.first; });
    ASSERT_NE(down, linkChanges.end());
    // Measured from the read of the last frame, which the worker's own silence timing starts after,
    // so a loaded machine can only lengthen what is measured: the link drops once 200 ms passed
    // without a frame, and the stream counts as quiet after a second of it. The drop comes early
    // in that second; a worker held up at the drop for over half a second would fail this.
    const long long lastToDown = msBetween(lastFrameBeforeDown.front(), down->second);
    EXPECT_GE(lastToDown, 199);
    ASSERT_EQ(quietAt.size(), 1U);
    const long long lastToQuiet = msBetween(lastFrameBeforeDown.front(), quietAt[0]);
    EXPECT_GE(lastToQuiet, 999);
    EXPECT_LT(2 * lastToDown, lastToQuiet);
    EXPECT_LT(lastToQuiet, 2000);
    EXPECT_TRUE(linkChanges.back().first);
    const QString attached = gloveText(GloveText::ReattachedAfter).arg(gloveText(GloveText::RightHandWord)).section(' ', 0, 1);
    EXPECT_TRUE(std::any_of(logLines.begin(), logLines.end(), [&](const QString& l) { return l.startsWith(attached); }));
    EXPECT_EQ(started->size(), 2);  // the start, then the reopened stream
}

// A glove that does not answer the version check after a silence: the worker says so and goes on
// with the glove it had, the stream switched back on; the frames that come back are read without
// a further check.
TEST_F(HandWorkerLinkTest, NoVersionReplyAfterASilenceKeepsTheGloveAndReopensTheStream)
{
    startStreaming();
    glove->setSilent(true);
    const std::size_t commandsAtSilence = glove->receivedCommands().size();
    ASSERT_TRUE(QTest::qWaitFor([&] { return logged(QStringLiteral("没读到版本，继续用原来的右手")); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return started->size() == 2; }, 5000));
    const auto commands = glove->receivedCommands();
    EXPECT_TRUE(std::any_of(commands.begin() + static_cast<std::ptrdiff_t>(commandsAtSilence), commands.end(),
                            [](const auto& c) { return c.text == "AT+STREAM_MODE=10000"; }));
    glove->setSilent(false);
    const int before = frames();
    ASSERT_TRUE(waitForFramesBeyond(before + 30, 5000));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(quietAt.size(), 1U);
    EXPECT_TRUE(linkChanges.back().first);
    EXPECT_TRUE(logLines.filter(QStringLiteral("已接上")).isEmpty()) << logLines.join('\n').toStdString();
    EXPECT_TRUE(logLines.filter(QStringLiteral("手型或序列号有变化")).isEmpty()) << logLines.join('\n').toStdString();
}

// A glove that comes back from a silence as another glove (another hand or serial number) gets
// the solver of its own parameters; when those cannot be had the stream goes on with the old
// engines, and when the reload leaves no engines the session fails with its text.
TEST_F(HandWorkerLinkTest, GloveChangedDuringASilenceReloadsTheSolver)
{
    struct Case {
        const char* name;
        bool leftHand;
        bool paramsReadable;
        bool usableParams;
        bool fails;
    } const kCases[] = {
        {"another hand with its parameters", true, true, true, false},
        {"another serial whose parameters cannot be read", false, false, true, false},
        {"another serial with parameters no solver takes", false, true, false, true},
    };
    std::uint32_t nextSerial = 0x51;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        startStreaming();
        auto failed = std::make_unique<test::ThreadSignalSpy>(worker, &HandWorker::failed);
        auto reloaded = std::make_unique<test::ThreadSignalSpy>(worker, &HandWorker::paramsReady);
        glove->setStreamStalled(true);
        DeviceInfoReply other = sim::GloveSimulatorOptions::defaultIdentity();
        other.hand = c.leftHand ? 0 : 1;
        other.mainSerial.words = {nextSerial++, 7, 9};
        sim::FactoryParamSets params =
            sim::synthFactoryParams(glove_stream::GloveSynth(glove_stream::movingHandSettings(c.leftHand)));
        params.spoilChecksums = !c.paramsReadable;
        if (!c.usableParams) {
            for (QByteArray& rx : params.rx) {
                rx = "no calibration values here\n";
            }
        }
        glove->swapGlove(other, params);

        const QString changed = gloveText(GloveText::GloveChanged).arg(QString::fromStdString(glove->devicePath()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return logged(changed); }, 10000));
        if (c.fails) {
            ASSERT_TRUE(failed->wait(20000) || failed->size() == 1);
            EXPECT_EQ(reloaded->size(), 1);
            EXPECT_EQ(failed->at(0).at(0).toString(), gloveText(GloveText::ReconnectFailed));
            EXPECT_EQ(started->size(), 1);
        } else {
            ASSERT_TRUE(QTest::qWaitFor([&] { return started->size() == 2; }, 20000));
            glove->setStreamStalled(false);
            const int before = frames();
            EXPECT_TRUE(waitForFramesBeyond(before + 30, 5000));
            EXPECT_EQ(failed->size(), 0);
            // The new glove's parameters were taken, or the old engines carried on.
            ASSERT_EQ(reloaded->size(), c.paramsReadable ? 1 : 0);
            if (c.paramsReadable) {
                EXPECT_EQ(reloaded->at(0).at(1).toBool(), c.leftHand);
            }
        }
        failed.reset();
        reloaded.reset();
        stopStreaming();
    }
}

TEST_F(HandWorkerLinkTest, UnpluggedGloveIsTakenBackByItsSerialAndOthersAreLeftAlone)
{
    sim::GloveSimulatorOptions otherOptions;
    otherOptions.streamingAtStart = true;
    otherOptions.identity.mainSerial.words = {0x0BADBEEF, 2, 3};
    sim::GloveSimulator other(otherOptions);
    std::string error;
    ASSERT_TRUE(other.start(&error)) << error;
    startStreaming();
    sim::GloveSimulator* mine = glove.get();
    setSerialPortListerForTesting([mine, &other] {
        QStringList names{QString::fromStdString(other.devicePath())};
        for (const std::string& name : mine->listedPorts()) {
            names << QString::fromStdString(name);
        }
        return names;
    });
    const std::string oldPath = glove->devicePath();
    glove->disappear();
    QTest::qWait(1500);
    {
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_EQ(quietAt.size(), 1U);
        ASSERT_FALSE(linkChanges.empty());
        EXPECT_FALSE(linkChanges.back().first);
    }
    EXPECT_TRUE(logged(gloveText(GloveText::PortDisconnected).arg(gloveText(GloveText::RightHandWord))));
    // Asked once per scan, a scan every 400 ms after the last one ended.
    std::size_t otherQueries = 0;
    for (const auto& command : other.receivedCommands()) {
        otherQueries += command.code == glove_command::kDeviceInfoQuery;
    }
    EXPECT_GE(otherQueries, 2U);
    EXPECT_LE(otherQueries, 5U);

    ASSERT_TRUE(glove->start(&error)) << error;
    ASSERT_NE(glove->devicePath(), oldPath);
    const int before = frames();
    ASSERT_TRUE(waitForFramesBeyond(before + 30, 5000));
    EXPECT_TRUE(logged(gloveText(GloveText::Reattached)
                           .arg(gloveText(GloveText::RightHandWord), QString::fromStdString(glove->devicePath()))));
    EXPECT_TRUE(other.streaming());
}

// Another program on the glove's terminal took the bytes the worker's port was told about: the
// port's read finds nothing and the serial library reports a vanished device. The glove is still
// there, so the worker keeps its port and its stream.
TEST_F(HandWorkerLinkTest, BytesTakenBeforeTheWorkerReadsThemAreNoLostPort)
{
    ASSERT_NO_FATAL_FAILURE(plugInGlove());
    CompetingReader competitor(glove->devicePath());
    ASSERT_TRUE(competitor.isOpen()) << std::strerror(errno);
    // A loaded machine may starve the worker of frames for a second while it competes; the
    // identity check after a quiet second would reopen the stream.
    LinkTimings neverQuiet;
    neverQuiet.quietMs = std::numeric_limits<int>::max();
    ASSERT_NO_FATAL_FAILURE(startWorker(WorkerThread::Test, neverQuiet));

    constexpr int kVanishedReports = 10;
    const QString lost = gloveText(GloveText::PortDisconnected).arg(gloveText(GloveText::RightHandWord));
    competitor.compete(true);
    const bool raced =
        QTest::qWaitFor([&] { return competitor.vanishedReports() >= kVanishedReports || logged(lost); }, 30000);
    competitor.compete(false);
    ASSERT_TRUE(raced) << competitor.vanishedReports() << " reads reported as a vanished device, "
                       << competitor.bytesTaken() << " bytes taken";

    const int before = frames();
    EXPECT_TRUE(waitForFramesBeyond(before + 30, 10000));
    EXPECT_FALSE(logged(lost));
    EXPECT_TRUE(competitor.racedPort() && competitor.racedPort()->isOpen()) << "the worker's port was closed";
    EXPECT_EQ(started->size(), 1);  // the stream was never reopened
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_TRUE(quietAt.empty());
}

TEST_F(HandWorkerLinkTest, LeasedPortCarriesAJobAndTheStreamResumes)
{
    startStreaming();
    QByteArray reply;
    bool leased = false;
    QString error;
    invokeBlocking(worker, [&] {
        leased = worker->runWithSerialIo(
            [&](fw::SerialIo& io) {
                const QByteArray stop("AT+STREAM_MODE=10001\r\n");
                io.write(stop.constData(), stop.size());
                QThread::msleep(100);
                io.clear(1);
                const QByteArray query = buildHostFrame(glove_command::kDeviceInfoQuery, {});
                ASSERT_EQ(io.write(query.constData(), query.size()), query.size());
                while (reply.size() < 262 && io.waitForReadyRead(1000)) {
                    reply += io.readAll();
                }
            },
            true, &error);
    });
    EXPECT_TRUE(leased) << error.toStdString();
    EXPECT_TRUE(reply.startsWith(QByteArray("\xAA\x55\xFF\x00", 4))) << reply.toHex().left(40).toStdString();
    const int before = frames();
    EXPECT_TRUE(waitForFramesBeyond(before + 30, 3000));
}

// An abort ends a leased wait at the wait's next poll, not at its time-out: a wait that ran to
// its time-out would find its deadline passed.
TEST_F(HandWorkerLinkTest, AbortEndsTheLeasedWaitBeforeItsTimeOut)
{
    startStreaming();
    constexpr int kWaitMs = 20000;
    std::atomic<bool> waiting{false};
    std::atomic<bool> abortRequested{false};
    bool endedAfterTheAbort = false;
    bool endedBeforeItsTimeOut = false;
    bool leased = true;
    QString error;
    std::thread aborter([&] {
        for (int i = 0; i < 60000 && !waiting.load(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        abortRequested = true;
        worker->requestAbort();
    });
    invokeBlocking(worker, [&] {
        leased = worker->runWithSerialIo(
            [&](fw::SerialIo& io) {
                const QDeadlineTimer timeOut(kWaitMs);
                waiting = true;
                // What the glove still sends is read on; only the abort or the time-out ends this.
                while (!timeOut.hasExpired() && io.waitForReadyRead(static_cast<int>(timeOut.remainingTime()))) {
                    io.readAll();
                }
                endedAfterTheAbort = abortRequested.load();
                endedBeforeItsTimeOut = !timeOut.hasExpired();
            },
            false, &error);
    });
    aborter.join();
    EXPECT_FALSE(leased);
    EXPECT_EQ(error, gloveText(GloveText::LeaseStopped));
    EXPECT_TRUE(endedAfterTheAbort);
    EXPECT_TRUE(endedBeforeItsTimeOut);
}

TEST_F(HandWorkerLinkTest, PortGoneDuringALeaseEndsTheSessionOnce)
{
    startStreaming();
    setSerialPortListerForTesting([] { return QStringList(); });
    bool leased = true;
    QString error;
    invokeBlocking(worker, [&] {
        leased = worker->runWithSerialIo(
            [&](fw::SerialIo& io) {
                glove->disappear();
                EXPECT_FALSE(io.reopen(300));  // the device never comes back
            },
            false, &error);
    });
    EXPECT_FALSE(leased);
    EXPECT_EQ(error, gloveText(GloveText::LeasePortLost));
    ASSERT_TRUE(waitForThread(thread, QDeadlineTimer(5000)));
    QCoreApplication::processEvents();
    EXPECT_EQ(finished->size(), 1);
    EXPECT_TRUE(logged(gloveText(GloveText::LogGloveGone).arg("R")));

    QString stoppedError;
    EXPECT_FALSE(worker->runWithSerialIo([](fw::SerialIo&) { FAIL() << "no job without a port"; }, false, &stoppedError));
    EXPECT_EQ(stoppedError, gloveText(GloveText::PortNotOpen));
}

TEST_F(HandWorkerLinkTest, CalibrationReimportRebootsTheControllerAndTheStreamResumes)
{
    startStreaming();
    fw::FingertipCalibImportResult result;
    bool leased = false;
    QString error;
    invokeBlocking(worker, [&] {
        leased = worker->runWithSerialIo(
            [&](fw::SerialIo& io) { result = fw::reimportFingertipCalibration(io, 0x05); }, true, &error);
    });
    EXPECT_TRUE(leased) << error.toStdString();
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(result.importedMask, 0x05);
    EXPECT_EQ(result.message, QString::fromUtf8("参数导入成功，已发送软重启，共导入2条"));
    int requests = 0;
    int reboots = 0;
    for (const auto& command : glove->receivedCommands()) {
        requests += command.checksumOk && command.code == fw::calib_reimport::kRequestCommand;
        reboots += command.checksumOk && command.code == fw::boot_command::kSoftReboot && command.target == 0;
    }
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(reboots, 1);
    const int before = frames();
    EXPECT_TRUE(waitForFramesBeyond(before + 30, 5000));
}

}  // namespace
}  // namespace tav
