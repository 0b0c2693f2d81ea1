// The fingertip upgrade service: passthrough work on simulated time, whole
// jobs against the simulated glove on a pseudo-terminal.
#include "update/upgrade/fingertip_upgrade_service.h"

#include "upgrade_page_fixture.h"
#include "fake_serial_io.h"
#include "firmware_fixture.h"
#include "glove_device.h"
#include "glove_simulator.h"
#include "isolated_settings.h"
#include "simulated_clock.h"
#include "simulated_glove_io.h"
#include "simulated_glove_ports.h"
#include "update/firmware/firmware_file.h"
#include "update/firmware/upgrade_serial_session.h"
#include "update/upgrade/fingertip_passthrough.h"

#include <QDir>
#include <QLocale>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

namespace tav {
namespace {

using fw::test::waitUntil;
using State = FingertipUpgradeService::TargetState;

// Plays the stop rounds on a quiet and on a streaming line and compares the result with the
// complete log. The rounds end with the first silence of 800 ms, or after three rounds without
// one.
TEST(FingertipPassthrough, StreamStopRounds)
{
    struct Outcome {
        bool stopped;
        QStringList logged;
        qint64 endMs;
    };
    // The rounds on a line that streams or stays quiet; the stop flag is raised as the simulated
    // time reaches stopAtMs (never when negative).
    const auto stopRounds = [](bool streams, qint64 stopAtMs) {
        // Each run gets its own clock and port, so times start at 0 and nothing is left over from
        // the run before.
        fw::test::SimulatedClock clock;
        fw::test::FakeSerialIo io(clock);
        if (streams) {
            // Data every 8 ms for a whole minute never leaves a gap of 800 ms, so no quiet check
            // can succeed.
            for (int at = 0; at < 60000; at += 8) {
                io.deliver("\x11\x22", at);
            }
        }
        std::atomic<bool> stop{false};
        if (stopAtMs >= 0) {
            // The alarm raises the flag from within simulated time, which places the stop on an
            // exact millisecond, in the middle of a wait if need be.
            clock.setAlarm(stopAtMs, [&] { stop.store(true); });
        }
        QStringList logged;
        FingertipPassthrough passthrough(io, [&](const QString& line) { logged << line; });
        const bool stopped = passthrough.stopControllerStream(stop);
        return Outcome{stopped, logged, clock.nowMs()};
    };
    const QString notice = QStringLiteral("停流提示：未收到AT+PC_STREAM=NO的OK，继续兼容旧固件停流流程");
    const QStringList quietLog{"正在停止 4A0 数据流（第 1 轮）...", "数据流已停止（800ms 无数据确认）"};
    const QStringList streamingLog{"正在停止 4A0 数据流（第 1 轮）...", notice, "仍有数据上报，重试停止...",
                                   "正在停止 4A0 数据流（第 2 轮）...", notice, "仍有数据上报，重试停止...",
                                   "正在停止 4A0 数据流（第 3 轮）...", notice, "仍有数据上报，重试停止..."};
    // On a quiet line the rounds end the moment the first check completes.
    const qint64 quietCheckEndMs = stopRounds(false, -1).endMs;
    // The third case raises the stop in the very millisecond in which the check completes, taken
    // from an undisturbed run. The silence has been proven by then, so the result must be a
    // stopped stream and not a cancelled check.
    struct Case {
        const char* name;
        bool streams;
        qint64 stopAtMs;
        bool stopped;
        QStringList logged;
    } const kCases[] = {
        {"quiet line", false, -1, true, quietLog},
        {"the stream never stops", true, -1, false, streamingLog},
        {"stop raised as the quiet check completes", false, quietCheckEndMs, true, quietLog},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = stopRounds(c.streams, c.stopAtMs);
        EXPECT_EQ(outcome.stopped, c.stopped);
        EXPECT_EQ(outcome.logged, c.logged);
    }
    fw::test::SimulatedClock clock;
    fw::test::FakeSerialIo io(clock);
    QStringList logged;
    FingertipPassthrough passthrough(io, [&](const QString& line) { logged << line; });
    // A flag that is set beforehand ends the call before its first round: no log line, and no
    // command to the glove.
    const std::atomic<bool> stopped{true};
    EXPECT_FALSE(passthrough.stopControllerStream(stopped));
    EXPECT_TRUE(logged.isEmpty());
    EXPECT_TRUE(io.writes().empty());
}

// A quiet check cut short by a stop request or an abort of the transport says which it was
// and ends the rounds; it claims neither a stopped nor a still streaming glove.
TEST(FingertipPassthrough, QuietCheckCutShortSaysWhy)
{
    struct Case {
        const char* name;
        bool abort; // else the stop flag is set
        const char* said;
    } const kCases[] = {
        {"stop requested", false, "已请求停止，未能确认数据流已停止"},
        {"transport aborted", true, "串口传输已中断，未能确认数据流已停止"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        fw::test::SimulatedClock clock;
        fw::test::FakeSerialIo io(clock);
        std::atomic<bool> stop{false};
        QStringList logged;
        // The log callback doubles as the trigger. The first line is written as round one begins,
        // so the cut always falls before the 800 ms of silence are complete.
        FingertipPassthrough passthrough(io, [&](const QString& line) {
            logged << line;
            if (logged.size() == 1) {  // the first round has begun on a quiet line
                c.abort ? io.setAborted(true) : stop.store(true);
            }
        });
        EXPECT_FALSE(passthrough.stopControllerStream(stop));
        ASSERT_FALSE(logged.isEmpty());
        EXPECT_EQ(logged.first(), "正在停止 4A0 数据流（第 1 轮）...");
        EXPECT_EQ(logged.last(), c.said) << logged.join(" / ").toStdString();
        // Neither the retry notice nor a second round may appear, since both would claim that data
        // was still coming in.
        EXPECT_FALSE(logged.contains("仍有数据上报，重试停止..."));
        EXPECT_FALSE(logged.contains("正在停止 4A0 数据流（第 2 轮）..."));
    }
}

TEST(FingertipPassthrough, VersionOfASelectedNode)
{
    fw::test::SimulatedClock clock;
    sim::GloveDevice device;
    // Nodes are counted from 0, so 4 is the fifth one. It is offline from the start, while node 2
    // stays reachable for comparison.
    device.setNodeOnline(4, false);
    fw::test::SimulatedGloveIo io(clock, device);
    QStringList logged;
    FingertipPassthrough passthrough(io, [&](const QString& line) { logged << line; });
    QString version;
    ASSERT_TRUE(passthrough.selectTarget(2));
    // The passthrough mode is 10 plus the node, so node 2 is reached in mode 12. The simulated
    // glove also looks up its versions by mode.
    EXPECT_EQ(device.passthroughMode(), 12);
    EXPECT_TRUE(passthrough.queryAppVersion(&version, 2, 80));
    EXPECT_EQ(version, QString::number(device.appVersion(12)));
    // The version query adds no log line of its own; the only entry comes from the selection.
    EXPECT_EQ(logged, QStringList{"切换透传目标：中指（模式 12）"});

    // Selecting succeeds for an offline node too. That it is missing shows only when the query
    // gets no answer.
    ASSERT_TRUE(passthrough.selectTarget(4));
    const qint64 askedAt = clock.nowMs();
    EXPECT_FALSE(passthrough.queryAppVersion(&version, 2, 80));
    // The variable still held node 2's version, so a failed query has to clear it; otherwise a
    // caller could show it for the wrong node.
    EXPECT_TRUE(version.isEmpty());
    // The wait without an answer takes 2 * 80 + 800 = 960 ms in all, measured from after the
    // selection.
    EXPECT_EQ(clock.nowMs() - askedAt, 2 * 80 + 800);
    passthrough.release();
    EXPECT_EQ(device.passthroughMode(), 0);
    // Valid targets run from 0 to 5, so 6 is refused.
    EXPECT_FALSE(passthrough.selectTarget(6));
}

TEST(FingertipUpgradeService, OverallProgressOfAllNodes)
{
    // Every division rounds down separately. At half of the second of three modules this gives 33
    // + 16 = 49, where 150 / 3 would be 50. With six modules it gives 16 + 8 = 24.
    struct Case {
        int n;
        int atHalfOfFirst;
        int atHalfOfSecond;  // -1: no second module
        std::vector<int> afterEach;
    } const cases[] = {
        {1, 50, -1, {100}},
        {2, 25, 75, {50, 100}},
        {3, 16, 49, {33, 66, 100}},
        {6, 8, 24, {16, 33, 50, 66, 83, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(FingertipUpgradeService::overallProgress(50, 0, c.n), c.atHalfOfFirst);
        if (c.atHalfOfSecond >= 0) {
            EXPECT_EQ(FingertipUpgradeService::overallProgress(50, 1, c.n), c.atHalfOfSecond);
        }
        for (int k = 0; k < c.n; ++k) {
            EXPECT_EQ(100 * (k + 1) / c.n, c.afterEach[k]);
        }
    }
    // With a single module the overall progress equals that module's own progress.
    EXPECT_EQ(FingertipUpgradeService::overallProgress(37, 0, 1), 37);
}

TEST(FingertipUpgradeService, TargetNames)
{
    const QStringList names = {"大拇指", "食指", "中指", "无名指", "小拇指", "小臂", "未知", "未知"};
    for (int module = 0; module < 8; ++module) {
        // The last slot tests -1 instead of 7, so the list covers an index below the range as well
        // as one above it.
        EXPECT_EQ(FingertipUpgradeService::targetName(module == 7 ? -1 : module), names[module]);
    }
}

// Runs whole jobs against the simulated glove and records what the service signals. A single
// upgrade ends with upgradeFinished and a version, a run over all nodes with allFinished and a
// summary. Both set the same flags, so a test waits for finished whichever job it started.
class FingertipServiceTest : public fw::test::UpgradePageFixture {
protected:
    void SetUp() override
    {
        // The base set-up has to come first, because the service is built from the session and the
        // page. The page is also the context of the connections below, which end when it is
        // destroyed.
        UpgradePageFixture::SetUp();
        service = new FingertipUpgradeService(session.get(), page);
        firmware = writeFirmware(QStringLiteral("HC32F460_node.firmware"));
        QObject::connect(service, &FingertipUpgradeService::statusTextChanged, page,
                         [this] { statuses << service->statusText(); });
        QObject::connect(service, &FingertipUpgradeService::upgradeFinished, page, [this](bool ok, const QString& v) {
            finished = true;
            finishedOk = ok;
            finishedVersion = v;
        });
        QObject::connect(service, &FingertipUpgradeService::allFinished, page, [this](bool ok, const QString& summary) {
            finished = true;
            finishedOk = ok;
            finishedSummary = summary;
        });
    }

    QString writeFirmware(const QString& name) { return UpgradePageFixture::writeFirmware(name, {1024, 0}); }
    // Sets all six nodes, not just the listed ones, so the outcome doesn't depend on which nodes
    // were online before.
    void onlyNodes(std::initializer_list<int> online)
    {
        for (int node = 0; node < 6; ++node) {
            glove.setNodeOnline(node, std::find(online.begin(), online.end(), node) != online.end());
        }
    }
    State state(int module) const { return service->targetStates()[module].state; }

    FingertipUpgradeService* service = nullptr;
    QString firmware;
    QStringList statuses;
    // Nothing resets these results between jobs. A test that starts a second upgrade has to clear
    // finished first, or its wait returns at once.
    bool finished = false;
    bool finishedOk = false;
    QString finishedVersion;
    QString finishedSummary;
};

TEST_F(FingertipServiceTest, RefusalsBeforeAnyJob)
{
    // Target 7 is refused before the path is looked at and before a port is connected, so the
    // status names the target and not the missing file.
    EXPECT_FALSE(service->startUpgrade(QStringLiteral("/nowhere/x.firmware"), 7));
    EXPECT_EQ(service->statusText(), QStringLiteral("目标选择无效"));
    ASSERT_TRUE(connectPort());
    // The name check ignores case and also catches a plain 4A0. The last path carries f4a0 in its
    // name but doesn't exist, and it is reported as missing, so existence is checked before the
    // name.
    const struct {
        QString path;
        QString status;
    } cases[] = {
        {writeFirmware(QStringLiteral("GLOVE_F4A0.firmware")), QStringLiteral("指尖升级必须选择 HC32F460 固件")},
        {writeFirmware(QStringLiteral("glove_f4a0.firmware")), QStringLiteral("指尖升级必须选择 HC32F460 固件")},
        {writeFirmware(QStringLiteral("main_4A0_v2.firmware")), QStringLiteral("指尖升级必须选择 HC32F460 固件")},
        {QDir(settings.path()).filePath(QStringLiteral("f4a0_missing.firmware")), QStringLiteral("固件文件不存在")},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(service->startUpgrade(c.path, 1)) << c.path.toStdString();
        EXPECT_FALSE(service->startUpgradeAll(c.path));
        EXPECT_EQ(service->statusText(), c.status);
    }
    EXPECT_FALSE(service->running());
    // A refused start leaves no trace: the log stays empty and the tiles stay Pending. Only the
    // status text tells the reason.
    EXPECT_TRUE(service->logText().isEmpty());
    for (const auto& target : service->targetStates()) {
        EXPECT_EQ(target.state, FingertipUpgradeService::Pending);
    }
}

TEST_F(FingertipServiceTest, StreamThatWillNotStopFailsTheTile)
{
    glove.setStreamStopIgnored(true);
    ASSERT_TRUE(connectPort());
    ASSERT_TRUE(service->startUpgrade(firmware, 2));
    // The tile changes within the call to startUpgrade(), before the job has got anywhere.
    EXPECT_EQ(state(2), FingertipUpgradeService::Upgrading);
    // Stopping before the job reaches its first round would cancel it instead.
    ASSERT_TRUE(waitUntil([&] { return service->logText().contains(QStringLiteral("（第 1 轮）")); }, 20000));
    service->stop();  // the rounds end after the first
    ASSERT_TRUE(waitUntil([&] { return finished; }, 20000));
    EXPECT_FALSE(finishedOk);
    EXPECT_TRUE(finishedVersion.isEmpty());
    EXPECT_EQ(service->statusText(), QStringLiteral("数据流未停止，已取消升级，请检查连接或固件状态"));
    // The log line must end right after these words. The status text begins with the same words
    // and goes on, so a plain search would also accept that longer sentence.
    EXPECT_TRUE(service->logText().contains(QStringLiteral("数据流未停止，已取消升级\n")) ||
                service->logText().endsWith(QStringLiteral("数据流未停止，已取消升级")));
    EXPECT_EQ(state(2), FingertipUpgradeService::Failed);
}

TEST_F(FingertipServiceTest, SingleUpgradeAndVersionQuery)
{
    ASSERT_TRUE(connectPort());
    ASSERT_TRUE(service->queryVersion(3));
    // Both conditions are needed: the upgrade below needs a free session, and the checks below
    // need the result to have reached the service.
    ASSERT_TRUE(waitUntil([&] { return !session->isBusy() && service->statusText() == "版本获取成功"; }, 5000));
    // Tile 3 is compared with the glove's mode 13, which is 10 plus the node.
    EXPECT_EQ(service->targetStates()[3].version, QString::number(glove.appVersion(13)));
    EXPECT_EQ(state(3), FingertipUpgradeService::Online);

    ASSERT_TRUE(service->startUpgrade(firmware, 1));
    ASSERT_TRUE(waitUntil([&] { return finished; }, 30000)) << service->logText().toStdString();
    EXPECT_TRUE(finishedOk) << service->logText().toStdString();
    EXPECT_EQ(finishedVersion, QString::number(kNewVersion));
    EXPECT_EQ(state(1), FingertipUpgradeService::Succeeded);
    EXPECT_EQ(service->targetStates()[1].version, QString::number(kNewVersion));
    EXPECT_EQ(state(3), FingertipUpgradeService::Pending);  // the start reset the tiles
    EXPECT_EQ(service->statusText(), QStringLiteral("指尖升级完成"));
    EXPECT_EQ(service->progress(), 100);
    EXPECT_TRUE(statuses.contains(QStringLiteral("指尖升级已开始")));
    EXPECT_TRUE(glove.streaming());  // restored
}

TEST_F(FingertipServiceTest, AllOnlineNodesOneAfterTheOther)
{
    onlyNodes({0, 3});
    ASSERT_TRUE(connectPort());
    ASSERT_TRUE(service->startUpgradeAll(firmware));
    ASSERT_TRUE(waitUntil([&] { return finished; }, 60000)) << service->logText().toStdString();
    EXPECT_TRUE(finishedOk) << service->logText().toStdString();
    // Only online nodes count towards the total, so four skipped ones don't make the run a
    // failure.
    EXPECT_EQ(finishedSummary, QStringLiteral("全部升级完成：成功 2/2"));
    EXPECT_EQ(service->statusText(), finishedSummary);
    EXPECT_EQ(service->progress(), 100);
    const QString log = service->logText();
    qsizetype at = 0;
    for (const QString& probe : {QStringLiteral("大拇指 在线，当前版本："), QStringLiteral("食指 离线，跳过"),
                                 QStringLiteral("中指 离线，跳过"), QStringLiteral("无名指 在线，当前版本："),
                                 QStringLiteral("小拇指 离线，跳过"), QStringLiteral("小臂 离线，跳过")}) {
        // Each search begins at the previous hit, so the probes must appear in node order. If one
        // is missing, at becomes -1 and the next search starts from the last character, so the
        // probes after it fail as well.
        at = log.indexOf(probe, at);
        EXPECT_GE(at, 0) << probe.toStdString();
    }
    const qsizetype first = statuses.indexOf(QStringLiteral("全部升级：正在升级 大拇指（1/2）"));
    EXPECT_GE(first, 0);
    // This also fails when the second status never came, because indexOf() then returns -1, which
    // isn't greater than first.
    EXPECT_GT(statuses.indexOf(QStringLiteral("全部升级：正在升级 无名指（2/2）")), first);
    const QList<State> expected = {FingertipUpgradeService::Succeeded, FingertipUpgradeService::Offline,
                                   FingertipUpgradeService::Offline,   FingertipUpgradeService::Succeeded,
                                   FingertipUpgradeService::Offline,   FingertipUpgradeService::Offline};
    for (int module = 0; module < 6; ++module) {
        EXPECT_EQ(state(module), expected[module]) << module;
    }
    EXPECT_EQ(service->targetStates()[3].version, QString::number(kNewVersion));
    EXPECT_TRUE(log.contains(QStringLiteral("无名指 最终版本：%1").arg(kNewVersion)));
}

TEST_F(FingertipServiceTest, AFailedNodeThatAnswersTheReadBackStaysFailed)
{
    onlyNodes({0});
    sim::BootBehaviour broken;
    broken.commitRefusals = 3;  // every attempt fails at its end
    broken.leavesBootloaderWhenDeselected = true;  // back in its old APP for the read-back
    // Mode 10 is node 0, the only one online.
    glove.setBootBehaviour(10, broken);
    // Read before the job starts, so the comparison is with the version the node had before the
    // attempt.
    const QString oldVersion = QString::number(glove.appVersion(10));
    ASSERT_TRUE(connectPort());
    ASSERT_TRUE(service->startUpgradeAll(firmware));
    ASSERT_TRUE(waitUntil([&] { return finished; }, 60000)) << service->logText().toStdString();
    EXPECT_FALSE(finishedOk);
    EXPECT_EQ(finishedSummary, QStringLiteral("全部升级完成：成功 0/1"));
    EXPECT_TRUE(service->logText().contains(QStringLiteral("大拇指升级失败")));
    EXPECT_TRUE(service->logText().contains(QStringLiteral("大拇指 最终版本：%1").arg(oldVersion)));
    // The read-back gets an answer, but with the old version. It is logged as the final version,
    // yet it must neither turn the tile into a success nor fill in its version.
    EXPECT_EQ(state(0), FingertipUpgradeService::Failed);
    EXPECT_TRUE(service->targetStates()[0].version.isEmpty());
}

TEST_F(FingertipServiceTest, StopDuringTheSecondOfFourNodes)
{
    onlyNodes({0, 1, 2, 3});
    ASSERT_TRUE(connectPort());
    QObject::connect(service, &FingertipUpgradeService::statusTextChanged, page, [this] {
        // Stopping from within the status change ties the stop to the moment the second node is
        // announced. A stop after a fixed delay could hit another node.
        if (service->statusText() == QStringLiteral("全部升级：正在升级 食指（2/4）")) {
            service->stop();
        }
    });
    ASSERT_TRUE(service->startUpgradeAll(firmware));
    ASSERT_TRUE(waitUntil([&] { return finished; }, 60000)) << service->logText().toStdString();
    EXPECT_FALSE(finishedOk);
    EXPECT_EQ(finishedSummary, QStringLiteral("全部升级已取消"));
    EXPECT_EQ(state(0), FingertipUpgradeService::Succeeded);
    // The node being upgraded when the stop came counts as failed. Nodes 2 and 3 keep the Online
    // state from the probing before the upgrades, as their turn never came.
    EXPECT_EQ(state(1), FingertipUpgradeService::Failed);
    EXPECT_EQ(state(2), FingertipUpgradeService::Online);
    EXPECT_EQ(state(3), FingertipUpgradeService::Online);
    // Two of the four nodes were dealt with, 100 * 2 / 4 = 50; the cancelled one counts like the
    // finished one.
    EXPECT_EQ(service->progress(), 50);
    EXPECT_TRUE(service->logText().contains(QStringLiteral("食指升级已取消")));
    // A cancelled run skips the final round that reads the versions back.
    EXPECT_FALSE(service->logText().contains(QStringLiteral("读回版本确认")));
}

}  // namespace
}  // namespace tav
