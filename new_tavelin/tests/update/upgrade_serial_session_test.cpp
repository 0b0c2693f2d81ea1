/*
 * Runs UpgradeSerialSession against a simulated glove. A port is opened for an owner object, that
 * owner starts a job which borrows the transport on the session's thread, and the completion
 * arrives on the application's thread. Tests therefore wait with the event loop running instead of
 * blocking. Flags that are read while a job may still be running are atomic; plain variables
 * written by a job are read after its completion.
 */
#include "update/firmware/upgrade_serial_session.h"

#include "glove/serial_io.h"
#include "glove/serial_port_list.h"
#include "glove_simulator.h"
#include "simulated_glove_ports.h"
#include "update/firmware/boot_frames.h"
#include "update/firmware/boot_reply_parser.h"

#include "core_application.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace tav::fw {
namespace {

constexpr int kBaud = 921600;
const QString kLostText = QStringLiteral("升级串口已断开，请重新连接。");

using test::waitUntil;

// The APP version the glove reports, asked through the lent transport.
quint32 askVersion(SerialIo& io)
{
    // Drops bytes left from earlier traffic, so they can't be taken for the reply.
    io.clear(kClearInput);
    const QByteArray request = deviceInfoRequest();
    if (io.write(request.constData(), request.size()) != request.size()) {
        return 0;
    }
    QByteArray buffer;
    AppVersionInfo version;
    // The 3 seconds apply to each wait, not to the whole exchange, and start again after every
    // chunk. The buffer is kept across reads because a reply may arrive in pieces. Zero means a
    // short write or no reply.
    while (io.waitForReadyRead(3000)) {
        if (feedVersionReply(buffer, io.readAll(), &version)) {
            return version.version;
        }
    }
    return 0;
}

class UpgradeSessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        test::ensureCoreApplication();
    }

    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        // The stable path is set before the glove starts, and the port list is narrowed to this
        // glove before a session exists.
        glove.setStablePath(QDir(folder.path()).filePath(QStringLiteral("glove")).toStdString());
        std::string error;
        ASSERT_TRUE(glove.start(&error)) << error;
        test::listOnlySimulatedGlove(glove);
        session = std::make_unique<UpgradeSerialSession>();
    }

    void TearDown() override
    {
        // The session goes first, ending any job while the glove and the test's objects still
        // exist. The port lister is process-wide, so it is put back for later tests.
        session.reset();
        setSerialPortListerForTesting({});
        glove.stop();
    }

    QString stablePath() const { return QDir(folder.path()).filePath(QStringLiteral("glove")); }

    QTemporaryDir folder;
    sim::GloveSimulator glove;
    std::unique_ptr<UpgradeSerialSession> session;
    // Plain objects that serve only as identities for who holds the port.
    QObject owner;
    QObject other;
};

// The test's own view of the session, worked out from isBusy and portName.
enum class State { Idle, Open, Running };

// The steps share one session and run in order, each starting from the state the previous one
// left. Inserting or moving a step changes what the later ones should expect.
TEST_F(UpgradeSessionTest, StateTable)
{
    QSignalSpy changed(session.get(), &UpgradeSerialSession::changed);
    std::atomic<int> jobsRun{0};
    std::atomic<bool> release{false};
    bool completed = false;
    // Keeps the session busy until the test releases it. The abort check lets the job end as well
    // if the test stops early and the session is destroyed.
    const auto holdingJob = [&](SerialIo& io) {
        ++jobsRun;
        while (!release && !io.isAborted()) {
            io.waitForReadyRead(5);
        }
    };
    const auto done = [&](bool, const QString&) { completed = true; };
    const QString busy = portBusyMessage();
    const QString select = selectPortMessage();

    // An empty errorPrefix means that no error text may be set. changedCount covers this step
    // alone, while jobs is the running total of jobs started so far.
    struct Step {
        const char* name;
        std::function<bool(QString*)> op;
        bool result;
        QString errorPrefix;
        int changedCount;
        State after;
        int jobs;
    };
    // Refused calls expect no changed signal. Opening a path that doesn't exist is different: it
    // expects one, although the session is idle before and after.
    const Step steps[] = {
        {"open", [&](QString* e) { return session->open(&owner, stablePath(), kBaud, e); }, true, {}, 1, State::Open, 0},
        {"start by a non-owner", [&](QString* e) { return session->start(&other, holdingJob, done, e); }, false, select,
         0, State::Open, 0},
        {"start by the owner", [&](QString* e) { return session->start(&owner, holdingJob, done, e); }, true, {}, 1,
         State::Running, 1},
        {"start while busy", [&](QString* e) { return session->start(&owner, holdingJob, done, e); }, false, busy, 0,
         State::Running, 1},
        {"open while busy", [&](QString* e) { return session->open(&owner, stablePath(), kBaud, e); }, false, busy, 0,
         State::Running, 1},
        {"close while running", [&](QString*) { return session->close(); }, false, {}, 0, State::Running, 1},
        {"job ends",
         [&](QString*) {
             release = true;
             return waitUntil([&] { return completed; });
         },
         true, {}, 1, State::Open, 1},
        {"open for another owner", [&](QString* e) { return session->open(&other, stablePath(), kBaud, e); }, true, {},
         1, State::Open, 1},
        {"close", [&](QString*) { return session->close(); }, true, {}, 1, State::Idle, 1},
        {"close with no port", [&](QString*) { return session->close(); }, true, {}, 0, State::Idle, 1},
        {"open a missing path",
         [&](QString* e) { return session->open(&owner, QStringLiteral("/dev/tav-no-such-port"), kBaud, e); }, false,
         QStringLiteral("无法打开串口 /dev/tav-no-such-port（"), 1, State::Idle, 1},
        {"open without a name", [&](QString* e) { return session->open(&owner, QString(), kBaud, e); }, false, select,
         0, State::Idle, 1},
        {"start with no port", [&](QString* e) { return session->start(nullptr, holdingJob, done, e); }, false, select,
         0, State::Idle, 1},
    };
    // The owner of the last successful open. It has to be tracked because portName answers
    // according to who asks.
    const QObject* holder = nullptr;
    for (const Step& step : steps) {
        changed.clear();
        QString error;
        EXPECT_EQ(step.op(&error), step.result) << step.name;
        QCoreApplication::processEvents();
        EXPECT_TRUE(error.startsWith(step.errorPrefix)) << step.name << ": " << error.toStdString();
        // Every text starts with an empty prefix, so the check above would let an unexpected error
        // through; this one catches it.
        EXPECT_EQ(error.isEmpty(), step.errorPrefix.isEmpty()) << step.name;
        EXPECT_EQ(changed.count(), step.changedCount) << step.name;
        // The result is ignored on purpose, as the comparison below decides. In steps that start
        // no job the condition already holds and nothing is waited for.
        waitUntil([&] { return jobsRun.load() >= step.jobs; }, 2000);  // a started job runs soon after
        EXPECT_EQ(jobsRun.load(), step.jobs) << step.name;
        // Relies on the step names: a successful step starting with "open" sets the holder, and
        // "another" selects the second object. Renaming a step can break this.
        if (step.result && QString(step.name).startsWith(QLatin1String("open"))) {
            holder = QString(step.name).contains(QLatin1String("another")) ? &other : &owner;
        }
        // Busy is tested first, because a running session still reports its port name and would
        // pass for merely open.
        const State state = session->isBusy()                   ? State::Running
                            : session->portName(holder).isEmpty() ? State::Idle
                                                                  : State::Open;
        EXPECT_EQ(state, step.after) << step.name;
        // Opening for a new owner takes the port from the old one without a close in between.
        if (holder == &other) {
            EXPECT_TRUE(session->portName(&owner).isEmpty()) << step.name;
        }
    }
}

// Two rounds show that the port stays open between jobs and that both jobs run on the same thread.
TEST_F(UpgradeSessionTest, JobTalksToTheGloveOnTheSessionThread)
{
    ASSERT_TRUE(session->open(&owner, stablePath(), kBaud, nullptr));
    QThread* jobThread = nullptr;
    quint32 version = 0;
    bool finished = false;
    bool portOk = false;
    // Starts with some text, so an empty message in the first round proves that the completion
    // wrote it.
    QString message = QStringLiteral("stale");
    for (int round = 0; round < 2; ++round) {
        finished = false;
        ASSERT_TRUE(session->start(
            &owner,
            [&](SerialIo& io) {
                EXPECT_TRUE(jobThread == nullptr || jobThread == QThread::currentThread());
                jobThread = QThread::currentThread();
                version = askVersion(io);
            },
            [&](bool ok, const QString& text) {
                EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
                finished = true;
                portOk = ok;
                message = text;
            },
            nullptr));
        ASSERT_TRUE(waitUntil([&] { return finished; }));
        EXPECT_TRUE(portOk);
        EXPECT_TRUE(message.isEmpty());
        EXPECT_EQ(version, sim::GloveSimulatorOptions::defaultIdentity().mainSoftwareVersion);
        EXPECT_EQ(session->portName(&owner), stablePath());
        EXPECT_FALSE(session->isBusy());
    }
    EXPECT_NE(jobThread, QThread::currentThread());
}

TEST_F(UpgradeSessionTest, GloveUnpluggedDuringAJobLeavesTheSessionIdle)
{
    ASSERT_TRUE(session->open(&owner, stablePath(), kBaud, nullptr));
    // Created after the open, so that signal is not counted. The two expected at the end come from
    // the accepted start and the completion.
    QSignalSpy changed(session.get(), &UpgradeSerialSession::changed);
    std::atomic<bool> waiting{false};
    bool finished = false;
    bool portOk = true;
    QString message;
    ASSERT_TRUE(session->start(
        &owner,
        [&](SerialIo& io) {
            waiting = true;
            QElapsedTimer clock;
            clock.start();
            // The 10 second cap ends the job even if the loss goes unnoticed.
            while (!io.isLost() && clock.elapsed() < 10000) {
                io.waitForReadyRead(20);
                io.readAll();
            }
        },
        [&](bool ok, const QString& text) {
            finished = true;
            portOk = ok;
            message = text;
        },
        nullptr));
    // The glove is unplugged only once the job is running, so the loss happens during the job.
    ASSERT_TRUE(waitUntil([&] { return waiting.load(); }));
    glove.disappear();
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_FALSE(portOk);
    EXPECT_EQ(message, kLostText);
    EXPECT_TRUE(session->portName(&owner).isEmpty());
    // After a loss the port is really gone: even a null requester, who may use the port of a
    // destroyed owner, gets nothing.
    EXPECT_TRUE(session->portName(nullptr).isEmpty());
    EXPECT_FALSE(session->isBusy());
    EXPECT_EQ(changed.count(), 2);  // accepted, completed
    QString error;
    EXPECT_FALSE(session->start(&owner, [](SerialIo&) {}, {}, &error));
    EXPECT_EQ(error, selectPortMessage());
}

TEST_F(UpgradeSessionTest, DestroyingTheSessionAbortsAWaitingJob)
{
    // A silent glove sends nothing that could end the wait below.
    glove.setSilent(true);
    ASSERT_TRUE(session->open(&owner, stablePath(), kBaud, nullptr));
    std::atomic<bool> waiting{false};
    std::atomic<bool> sawAbort{false};
    // Starts as true, so the false checked later must come from the interrupted wait.
    std::atomic<bool> waitResult{true};
    bool completionRan = false;
    ASSERT_TRUE(session->start(
        &owner,
        [&](SerialIo& io) {
            waiting = true;
            waitResult = io.waitForReadyRead(60000);
            sawAbort = io.isAborted();
        },
        [&](bool, const QString&) { completionRan = true; }, nullptr));
    ASSERT_TRUE(waitUntil([&] { return waiting.load(); }));
    QElapsedTimer clock;
    clock.start();
    // Must return only after the job has ended, since the job writes to locals of this test and
    // they are read right below.
    session.reset();
    EXPECT_LT(clock.elapsed(), 10000);  // far below the job's own 60 s wait
    EXPECT_TRUE(sawAbort);
    EXPECT_FALSE(waitResult);
    // Runs the event loop twice with a pause, so a completion still queued or arriving late would
    // be noticed.
    QCoreApplication::processEvents();
    QThread::msleep(50);
    QCoreApplication::processEvents();
    EXPECT_FALSE(completionRan);
}

// With its owner gone, the port stays open and belongs to null requesters; a living object that
// didn't open it is still refused.
TEST_F(UpgradeSessionTest, AnOwnerDestroyedWhileOpenLeavesThePortToNullRequesters)
{
    auto transient = std::make_unique<QObject>();
    ASSERT_TRUE(session->open(transient.get(), stablePath(), kBaud, nullptr));
    transient.reset();
    EXPECT_EQ(session->portName(nullptr), stablePath());
    EXPECT_TRUE(session->portName(&owner).isEmpty());
    bool finished = false;
    quint32 version = 0;
    QString error;
    EXPECT_FALSE(session->start(&owner, [](SerialIo&) {}, {}, &error));
    EXPECT_EQ(error, selectPortMessage());
    ASSERT_TRUE(session->start(
        nullptr, [&](SerialIo& io) { version = askVersion(io); }, [&](bool, const QString&) { finished = true; },
        nullptr));
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    // A nonzero version means that the glove answered, so the port really works for the null
    // requester.
    EXPECT_NE(version, 0u);
}

// The device comes back under a different path while the stable path stays the same, and the job
// must be able to go on through the latter.
TEST_F(UpgradeSessionTest, AReplugIsReopenedUnderTheStablePath)
{
    ASSERT_TRUE(session->open(&owner, stablePath(), kBaud, nullptr));
    const std::string firstPath = glove.devicePath();
    std::atomic<bool> lost{false};
    bool reopened = false;
    quint32 version = 0;
    bool finished = false;
    bool portOk = false;
    std::thread replug;
    ASSERT_TRUE(session->start(
        &owner,
        [&](SerialIo& io) {
            while (!io.isLost()) {
                io.waitForReadyRead(10);
            }
            lost = true;
            // Tried only after the loss has been seen, while the helper thread is bringing the
            // glove back.
            reopened = io.reopen(5000);
            version = reopened ? askVersion(io) : 0;
        },
        [&](bool ok, const QString&) {
            finished = true;
            portOk = ok;
        },
        nullptr));
    // Runs beside the test, leaving this thread free to receive the completion through the event
    // loop.
    replug = std::thread([&] {
        std::string error;
        EXPECT_TRUE(glove.replug(300, &error)) << error;
    });
    ASSERT_TRUE(waitUntil([&] { return finished; }, 10000));
    // Joined before the device path is read again, so the replug has finished by then.
    replug.join();
    EXPECT_TRUE(lost);
    EXPECT_TRUE(reopened);
    EXPECT_EQ(version, sim::GloveSimulatorOptions::defaultIdentity().mainSoftwareVersion);
    EXPECT_TRUE(portOk);
    EXPECT_NE(glove.devicePath(), firstPath);
    EXPECT_EQ(session->portName(&owner), stablePath());
}

}  // namespace
}  // namespace tav::fw
