// The glove upgrade service against the simulated glove on a pseudo-terminal.
#include "update/upgrade/glove_upgrade_service.h"

#include "upgrade_page_fixture.h"
#include "update/firmware/boot_frames.h"
#include "update/firmware/firmware_file.h"
#include "update/firmware/upgrade_serial_session.h"
#include "update/upgrade/upgrade_log.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocale>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tav {

// Drives progress and the end of a run directly, so a test can check the service's state rules
// without a port, a file or a running engine.
class GloveUpgradeServiceTestPeer {
public:
    explicit GloveUpgradeServiceTestPeer(GloveUpgradeService& s) : s_(s) {}
    void setRunning(bool running) { s_.setRunning(running); }
    void engineProgress(int value) { s_.engineProgress(value); }
    void finish(bool ok) { s_.finishUpgrade(true, QString(), ok, false); }

private:
    GloveUpgradeService& s_;
};

namespace {

using fw::test::waitUntil;

class GloveServiceTest : public fw::test::UpgradePageFixture {
protected:
    void SetUp() override
    {
        // The base class must go first: session and page, used on the next line, come from it.
        UpgradePageFixture::SetUp();
        service = new GloveUpgradeService(session.get(), page);
        // 32 bytes ahead of the vector table: the image starts at APP offset 0x20.
        firmware = writeFirmware(QStringLiteral("glove.firmware"), {2080, 32});
        // One list takes the names of all signals in the order they fire, which lets tests check
        // order across signals. The capture is written name = name because a structured binding
        // cannot be captured directly before C++20.
        for (const auto& [name, signal] : signalTable()) {
            QObject::connect(service, signal, page, [this, name = name] { emitted << name; });
        }
        // Connected on its own because it carries a bool, while the table holds signals without
        // arguments.
        QObject::connect(service, &GloveUpgradeService::upgradeFinished, page, [this](bool ok) {
            emitted << (ok ? "finished(true)" : "finished(false)");
        });
        // The service keeps just its latest status text, so passing states can be checked only
        // from this list.
        QObject::connect(service, &GloveUpgradeService::statusTextChanged, page,
                         [this] { statuses << service->statusText(); });
    }

    static std::vector<std::pair<const char*, void (GloveUpgradeService::*)()>> signalTable()
    {
        return {{"running", &GloveUpgradeService::runningChanged},
                {"progress", &GloveUpgradeService::progressChanged},
                {"status", &GloveUpgradeService::statusTextChanged},
                {"log", &GloveUpgradeService::logTextChanged},
                {"version", &GloveUpgradeService::versionTextChanged},
                {"path", &GloveUpgradeService::firmwarePathChanged}};
    }

    // An upgrade whose controller never enters its bootloader, once it synchronises.
    bool startStuckInSync()
    {
        // Set before the upgrade starts, so that the engine meets a controller that does not enter
        // its bootloader and keeps trying. The test can then interrupt a run at a known stage.
        sim::BootBehaviour deaf;
        deaf.enters = false;
        glove.setBootBehaviour(0, deaf);
        // The steps short-circuit, so a false result means the run did not reach that stage and
        // the caller should assert on it.
        return connectPort() && service->startUpgrade(firmware) &&
               waitUntil([&] { return statuses.contains(QStringLiteral("正在进入升级模式...")); }, 10000);
    }
    // Asks the session and not the service, so it still works after the service has been
    // destroyed.
    bool idle(int ms) { return waitUntil([this] { return !session->isBusy(); }, ms); }

    // Owned by page, which destroys it; the fixture must not delete it.
    GloveUpgradeService* service = nullptr;
    QString firmware;
    QStringList emitted;
    QStringList statuses;
};

TEST_F(GloveServiceTest, PlainStateOperations)
{
    EXPECT_EQ(service->statusText(), QStringLiteral("待命"));
    EXPECT_EQ(service->progress(), 0);
    EXPECT_FALSE(service->running());
    // The path is trimmed before it is stored, so the second call sets an equal value and emits
    // nothing. Clearing an empty log is silent as well, which leaves a single signal.
    service->setFirmwarePath(QStringLiteral("  /tmp/a.firmware \t"));
    service->setFirmwarePath(QStringLiteral("/tmp/a.firmware"));
    service->clearLog();
    EXPECT_EQ(service->firmwarePath(), QStringLiteral("/tmp/a.firmware"));
    EXPECT_EQ(emitted, QStringList{"path"});
    // Without the port held by the page nothing starts.
    EXPECT_FALSE(service->startUpgrade(firmware));
    EXPECT_EQ(service->statusText(), fw::selectPortMessage());
}

// The file is read and decrypted away from the GUI thread: events keep flowing meanwhile.
TEST_F(GloveServiceTest, EventsFlowWhileTheFileIsChecked)
{
    ASSERT_TRUE(connectPort());
    // Without a vector the check has to search all 0x30000 bytes before it refuses the file, so
    // there is real work during which events can run.
    const QString noVector = writeFirmware(QStringLiteral("novector.firmware"), {0x30000, -1});
    bool delivered = false;
    // The test itself runs no event loop before the check of delivered, so the timer can fire only
    // inside startUpgrade.
    QTimer::singleShot(0, page, [&] { delivered = true; });
    EXPECT_FALSE(service->startUpgrade(noVector));
    EXPECT_TRUE(delivered);
    EXPECT_EQ(service->statusText(), QStringLiteral("固件文件无效或已损坏"));
    EXPECT_FALSE(service->running());
}

TEST_F(GloveServiceTest, ProgressOnlyRisesWhileRunning)
{
    GloveUpgradeServiceTestPeer peer(*service);
    peer.setRunning(true);
    // Drops the signals caused by setRunning, so the count below starts from zero.
    emitted.clear();
    // 37 is taken, 20 would go backwards, the second 37 changes nothing, and 100 is held back.
    // Only a successful finish sets 100, so the bar cannot look complete before the run has ended.
    for (const int value : {37, 20, 37, 100}) {
        peer.engineProgress(value);
    }
    EXPECT_EQ(service->progress(), 37);
    EXPECT_EQ(emitted.count("progress"), 1);
    peer.finish(true);
    EXPECT_EQ(service->progress(), 100);
    EXPECT_FALSE(service->running());
    peer.engineProgress(50);  // after the run: dropped
    EXPECT_EQ(service->progress(), 100);
}

TEST_F(GloveServiceTest, UpgradeSucceedsAndRestoresTheStream)
{
    ASSERT_TRUE(connectPort());
    ASSERT_TRUE(service->startUpgrade(firmware));
    ASSERT_TRUE(waitUntil([&] { return emitted.contains("finished(true)"); }, 30000)) << service->logText().toStdString();
    // The state is set up first: path, progress, running and status change before the first of the
    // three opening log lines.
    EXPECT_EQ(emitted.mid(0, 7), (QStringList{"path", "progress", "running", "status", "log", "log", "log"}));
    // The final signal comes last, so a listener that reacts to it already finds progress, status
    // and running in their end state.
    EXPECT_EQ(emitted.mid(emitted.size() - 4), (QStringList{"progress", "status", "running", "finished(true)"}));
    const QStringList lines = service->logText().split('\n');
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("] 固件包：glove.firmware"))) << lines[0].toStdString();
    // Logged because the test firmware has 32 bytes, 0x20, ahead of its vector table.
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("] 检测到固件前缀 0x20 字节，已从 APP 向量表处开始升级")));
    EXPECT_TRUE(lines[2].contains(QStringLiteral("] 本地计算的预期 CRC = 0x")));
    EXPECT_EQ(service->progress(), 100);
    EXPECT_EQ(service->statusText(), QStringLiteral("串口升级完成"));
    EXPECT_TRUE(statuses.contains(QStringLiteral("正在完成升级")));
    EXPECT_EQ(service->versionText(), QString::number(kNewVersion));
    EXPECT_EQ(service->firmwarePath(), firmware);
    // The restore sequence reached the rebooted controller: it streams again.
    const auto commands = glove.receivedCommands();
    // Searches backwards from the newest command, so it finds the last commit.
    const auto commit = std::find_if(commands.rbegin(), commands.rend(), [](const sim::ReceivedCommand& c) {
        return c.code == fw::boot_command::kCommit;
    });
    ASSERT_NE(commit, commands.rend());
    // In reverse order the range from rbegin to commit holds the commands that came after the
    // commit. A stream request sent earlier would not count, as the controller restarts in
    // between.
    EXPECT_TRUE(std::any_of(commands.rbegin(), commit, [](const sim::ReceivedCommand& c) {
        return c.text == "AT+PC_STREAM=YES";
    }));
    EXPECT_TRUE(glove.streaming());
}

// The controller's bootloader reads only full data frames: the last chunk of an image that
// does not fill it goes in one too, with its own length.
TEST_F(GloveServiceTest, ImageEndingInAPartialChunkIsStagedExactly)
{
    // The 32 bytes ahead of the vector are not sent. The image is 2048 + 560 = 2608 bytes, which
    // makes two full chunks of 1024 and one of 560.
    const fw::fixture::SyntheticFirmware partial{32 + 2 * 1024 + 560, 32};
    const QString path = writeFirmware(QStringLiteral("partial.firmware"), partial);
    ASSERT_TRUE(connectPort());
    ASSERT_TRUE(service->startUpgrade(path));
    ASSERT_TRUE(waitUntil([&] { return !service->running(); }, 30000)) << service->logText().toStdString();
    EXPECT_TRUE(emitted.contains("finished(true)")) << service->logText().toStdString();

    const QByteArray staged = glove.stagedImage(0);
    ASSERT_EQ(staged.size(), fw::firmware_file::kMaxAppImageBytes);
    // The staging area is compared over its full size: the image at the front, then the fill byte
    // up to the end.
    QByteArray expected(staged.size(), static_cast<char>(fw::firmware_file::kImageFillByte));
    const QByteArray image = fw::fixture::syntheticPlaintext(partial).mid(partial.vectorOffset);
    expected.replace(0, image.size(), image);
    // Comparing by first mismatch makes a failure report an offset instead of printing two large
    // arrays. Equal content gives an offset equal to the size.
    EXPECT_EQ(std::mismatch(staged.begin(), staged.end(), expected.begin()).first - staged.begin(), staged.size())
        << "the staged image differs from that offset on";

    std::vector<std::pair<std::uint32_t, qsizetype>> chunks;  // offset and length, a resent chunk once
    for (const sim::ReceivedCommand& command : glove.receivedCommands()) {
        if (command.code != fw::boot_command::kData) {
            continue;
        }
        // Holds for the 560-byte chunk as well: the frame keeps its full size and the chunk's real
        // length is carried inside it.
        EXPECT_EQ(command.frame.size(), fw::boot_frame::kDataFrameBytes);
        const std::optional<sim::DataChunk> chunk = sim::readDataChunk(command.frame);
        ASSERT_TRUE(chunk);
        // A resend repeats the offset and length of the chunk just before it, so comparing with
        // the last entry is enough to count it once.
        if (chunks.empty() || chunks.back() != std::pair(chunk->offset, chunk->length)) {
            chunks.emplace_back(chunk->offset, chunk->length);
        }
    }
    EXPECT_EQ(chunks, (std::vector<std::pair<std::uint32_t, qsizetype>>{{0, 1024}, {1024, 1024}, {2048, 560}}));
}

TEST_F(GloveServiceTest, StopCancelsAndAnInvalidFileChangesNothing)
{
    ASSERT_TRUE(startStuckInSync());
    // stop only asks for the end: the status changes at once, while the cancelled result arrives
    // later through the event loop.
    service->stop();
    EXPECT_EQ(service->statusText(), QStringLiteral("正在停止串口升级"));
    ASSERT_TRUE(waitUntil([&] { return emitted.contains("finished(false)"); }, 5000));
    EXPECT_EQ(service->statusText(), QStringLiteral("串口升级已取消"));
    EXPECT_TRUE(service->logText().contains(QStringLiteral("用户请求停止升级")));
    EXPECT_FALSE(service->running());

    // Saved to show that a start refused because of its file changes the status text but neither
    // the log nor the path of the previous run.
    const QString log = service->logText();
    const QString path = service->firmwarePath();
    EXPECT_FALSE(service->startUpgrade(QDir(settings.path()).filePath(QStringLiteral("missing.firmware"))));
    EXPECT_EQ(service->statusText(), QStringLiteral("固件文件不存在"));
    EXPECT_EQ(service->logText(), log);
    EXPECT_EQ(service->firmwarePath(), path);
}

TEST_F(GloveServiceTest, DestroyingTheOwnerStopsTheEngine)
{
    ASSERT_TRUE(startStuckInSync());
    // Clears the pointer when the service is destroyed, so the check below shows that it went
    // together with page while the upgrade was still running.
    QObject::connect(service, &QObject::destroyed, [this] { service = nullptr; });
    delete page;
    // Keeps the fixture from holding a pointer to the deleted page.
    page = nullptr;
    EXPECT_EQ(service, nullptr);
    EXPECT_TRUE(idle(3000));  // the engine saw the stop flag
}

TEST_F(GloveServiceTest, VersionQuery)
{
    ASSERT_TRUE(connectPort());
    ASSERT_TRUE(service->queryVersion());
    ASSERT_TRUE(idle(5000));
    // The session can be free while the result is still queued for this thread, so pending events
    // are handled before the texts are read.
    QCoreApplication::processEvents();
    EXPECT_EQ(service->statusText(), QStringLiteral("查询版本号成功"));
    EXPECT_EQ(service->versionText(), QString::number(glove.appVersion(0)));

    // The first query left a version behind. A query that times out must clear it, so that an old
    // number is not shown as the answer.
    glove.setSilent(true);
    ASSERT_TRUE(service->queryVersion());
    ASSERT_TRUE(idle(6000));
    QCoreApplication::processEvents();
    EXPECT_EQ(service->statusText(), QStringLiteral("查询版本号超时"));
    EXPECT_TRUE(service->versionText().isEmpty());
}

TEST(UpgradeLog, KeepsTheNewestLines)
{
    UpgradeLog log;
    for (int i = 0; i < UpgradeLog::kMaxLines + 100; ++i) {
        log.append(QString::number(i));
    }
    const QStringList lines = log.text().split('\n');
    ASSERT_EQ(lines.size(), UpgradeLog::kMaxLines);
    EXPECT_TRUE(lines.front().endsWith(QStringLiteral("] 100")));
    EXPECT_TRUE(lines.back().endsWith(QStringLiteral("] %1").arg(UpgradeLog::kMaxLines + 99)));
    // Each entry starts with a time in brackets, down to milliseconds, followed by one space and
    // the text.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d\\] 100$")).match(lines.front()).hasMatch());
}

}  // namespace
}  // namespace tav
