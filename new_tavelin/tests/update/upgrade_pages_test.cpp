// The glove and fingertip upgrade pages driven by their real services against
// the simulated glove's bootloaders on a pseudo-terminal.
#include "update/upgrade/fingertip_upgrade_page.h"
#include "update/upgrade/glove_upgrade_page.h"

#include "dialogs/dark_theme.h"
#include "firmware_fixture.h"
#include "tool_page_fixture.h"
#include "update/upgrade/fingertip_upgrade_service.h"
#include "update/upgrade/glove_upgrade_service.h"

#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QProgressBar>
#include <QSettings>
#include <QTimer>

#include <array>

namespace tav {
namespace {

using fw::test::waitUntil;

using test::FrameWidgets;
using TargetInfo = FingertipUpgradeService::TargetInfo;

// The widgets both upgrade pages have, by object name.
struct PageWidgets : FrameWidgets {
    // findChild returns null when nothing matches. The target box is tested for that in enables;
    // the other widgets are used unchecked and must exist under these names.
    explicit PageWidgets(QWidget& page)
        : FrameWidgets(page),
          path(page.findChild<QLineEdit*>("pathEdit")),
          browse(page.findChild<QPushButton*>("browseButton")),
          query(page.findChild<QPushButton*>("queryButton")),
          version(page.findChild<QLabel*>("versionLabel")),
          status(page.findChild<QLabel*>("statusLabel")),
          progress(page.findChild<QProgressBar*>("progressBar")),
          start(page.findChild<QPushButton*>("startButton")),
          stop(page.findChild<QPushButton*>("stopButton")),
          target(page.findChild<QComboBox*>("targetBox"))
    {
    }
    // In these tests tone 0 goes with idle, 1 with running, 2 with success and 3 with failure.
    int statusTone() const { return toneOf(status, &messageStyleSheet); }
    // Recognises the running look by its colour in the button's own style sheet, so a new colour
    // on the page must be repeated here.
    bool startShowsRunning() const { return start->styleSheet().contains("#f39c12"); }

    // Enabled: start, stop, query, browse, port box, connect (and the target box when there is one).
    std::vector<bool> enables() const
    {
        // Compared whole against literals, so the order is fixed. An idle glove page holding a
        // port gives {true, false, true, true, false, true}: start, query, browse and connect are
        // on, stop and the port box off.
        std::vector<bool> e = {start->isEnabled(), stop->isEnabled(),    query->isEnabled(),
                               browse->isEnabled(), portBox->isEnabled(), connect->isEnabled()};
        // Makes the list seven entries long for the fingertip page and leaves it at six for the
        // glove page.
        if (target) {
            e.push_back(target->isEnabled());
        }
        return e;
    }

    // The page owns these widgets, so the struct must not be used after the page is deleted.
    QLineEdit* path;
    QPushButton* browse;
    QPushButton* query;
    QLabel* version;
    QLabel* status;
    QProgressBar* progress;
    QPushButton* start;
    QPushButton* stop;
    QComboBox* target;
};

// What the dialog showed before it was answered. Both fields stay empty if no dialog came up.
struct SeenFileDialog {
    QString caption;
    QStringList filters;
};

// Clicks browse and answers the file dialog with file (cancels when empty).
SeenFileDialog browseAndChoose(QPushButton* browse, const QString& file)
{
    SeenFileDialog seen;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) {
            return;
        }
        // Stopped before answering, so a later tick can't answer a second time or overwrite what
        // was seen.
        poll.stop();
        seen = {dialog->windowTitle(), dialog->nameFilters()};
        if (file.isEmpty()) {
            dialog->reject();
        } else {
            dialog->selectFile(file);
            // accept is protected in QFileDialog but public in QDialog. The call is virtual, so
            // QFileDialog's own version still runs.
            static_cast<QDialog*>(dialog)->accept();
        }
    });
    poll.start();
    QTest::mouseClick(browse, Qt::LeftButton);
    return seen;
}

class UpgradePagesTest : public test::ToolPageTest {
protected:
    void SetUp() override
    {
        ToolPageTest::SetUp();
        host.setStyleSheet(darkThemeStyleSheet());
        // Leaves a 16 pixel margin around the page placed by makePage: 16 + 748 + 16 = 780 and 16
        // + 908 + 16 = 940.
        host.resize(780, 940);
    }

    // The pages use the controller until they are gone, so they go before it.
    void TearDown() override
    {
        // Direct children only, because deleting a page deletes its own widgets too; a recursive
        // list would delete those twice.
        qDeleteAll(host.findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
        ToolPageTest::TearDown();
    }

    // Builds a synthetic plaintext, encrypts it and writes it into the test's folder. A failed
    // write is recorded as a test failure, but the path is still returned.
    QString writeFirmware(const QString& name, const fw::fixture::SyntheticFirmware& firmware)
    {
        const QString path = env.path(name);
        EXPECT_TRUE(fw::fixture::writeFile(path, fw::fixture::encryptFirmware(fw::fixture::syntheticPlaintext(firmware))));
        return path;
    }

    // A target whose bootloader is never reached: the job waits until stopped.
    void deafen(int target)
    {
        sim::BootBehaviour deaf;
        deaf.enters = false;
        glove.setBootBehaviour(target, deaf);
    }

    template <class Page>
    Page* makePage()
    {
        // The host owns the page and TearDown deletes it, so tests must not delete it themselves.
        auto* page = new Page(controller.get(), &host);
        page->setGeometry(16, 16, 748, 908);
        host.show();
        // Clicks and screenshots need a window that is really on screen.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&host));
        return page;
    }

    QDialog host;  // the dark sheet of the dialog that hosts the pages
};

// Walks one page through its states in order: new, port held, refused, running, stopped. Each
// block relies on what the one before left behind, such as the empty path after the cancelled
// chooser.
TEST_F(UpgradePagesTest, GlovePageIdleHeldRunningAndFailed)
{
    plugGlove();
    const QString port = ports.front();
    const QString firmware = writeFirmware("glove.firmware", {2080, 32});
    auto* page = makePage<GloveUpgradePage>();
    PageWidgets w(*page);
    // The service is a child of the page, so the test watches the very object that the buttons
    // drive.
    auto* service = page->findChild<GloveUpgradeService*>();
    ASSERT_NE(service, nullptr);

    // A new page.
    EXPECT_EQ(page->findChild<QLabel*>("firmwareSettingsNotice"), nullptr) << "the firmware values are configured";
    EXPECT_EQ(w.badge->text(), "待命");
    EXPECT_EQ(w.status->text(), "待命");
    EXPECT_EQ(w.statusTone(), 0);
    EXPECT_EQ(w.progress->value(), 0);
    EXPECT_EQ(w.version->text(), "未获取");
    EXPECT_EQ(w.start->text(), "开始升级");
    // With no port held, just browse and the port box can be used.
    EXPECT_EQ(w.enables(), (std::vector<bool>{false, false, false, true, true, false}));
    test::ToolPageTest::saveScreenshot(host, "glove_upgrade_idle");

    // Cancelling the chooser changes nothing; a chosen file shows with its tooltip.
    const SeenFileDialog cancelled = browseAndChoose(w.browse, {});
    EXPECT_EQ(cancelled.caption, "选择手套主控固件");
    EXPECT_EQ(cancelled.filters, QStringList{"固件文件 (*.firmware)"});
    EXPECT_TRUE(w.path->text().isEmpty());

    // Without a held port the service refuses: the page shows the failure.
    QTest::mouseClick(w.start, Qt::LeftButton);  // disabled: nothing happens
    EXPECT_EQ(w.badge->text(), "待命");

    connectPage(*page, port);
    EXPECT_EQ(w.enables(), (std::vector<bool>{true, false, true, true, false, true}));
    // The held port has enabled start, but the cancelled chooser left no path, so this click
    // reaches the service and is turned down there.
    QTest::mouseClick(w.start, Qt::LeftButton);  // empty path: refused
    EXPECT_EQ(w.badge->text(), "失败");
    EXPECT_EQ(w.badgeTone(), 3);
    EXPECT_EQ(w.statusTone(), 3);
    EXPECT_EQ(w.status->text(), service->statusText());

    browseAndChoose(w.browse, firmware);
    // The edit shows the path with native separators, while the service keeps it in the form it
    // was chosen.
    EXPECT_EQ(w.path->text(), QDir::toNativeSeparators(firmware));
    EXPECT_EQ(w.path->toolTip(), w.path->text());
    EXPECT_EQ(service->firmwarePath(), firmware);

    // Holds the job in its running state long enough to check every widget and try a second page.
    deafen(0);
    QTest::mouseClick(w.start, Qt::LeftButton);
    // The service counts as running as soon as the click returns. The session is waited for
    // separately below, because the enabled states are checked against a busy port.
    ASSERT_TRUE(service->running());
    EXPECT_EQ(w.badge->text(), "升级中");
    EXPECT_EQ(w.badgeTone(), 1);
    EXPECT_EQ(w.statusTone(), 1);
    EXPECT_EQ(w.start->text(), "升级中...");
    EXPECT_TRUE(w.startShowsRunning());
    ASSERT_TRUE(waitUntil([&] { return session().isBusy(); }));
    EXPECT_EQ(w.enables(), (std::vector<bool>{false, true, false, false, false, false}));
    EXPECT_EQ(w.message->text(), QStringLiteral("升级串口已连接（%1）").arg(port));

    // Nobody else may take the port while the job runs.
    GloveUpgradePage other(controller.get());
    FrameWidgets o(other);
    EXPECT_EQ(o.message->text(), fw::portBusyMessage());
    EXPECT_EQ(o.messageTone(), 3);
    EXPECT_FALSE(o.portBox->isEnabled());
    EXPECT_FALSE(o.connect->isEnabled());
    QString refused;
    EXPECT_FALSE(controller->openUpgradeSession(&other, port, &refused));
    EXPECT_EQ(refused, fw::portBusyMessage());

    // An unlisted port is left alone while the job runs.
    ports.clear();
    page->refreshPorts();
    EXPECT_EQ(session().portName(page), port);
    ports = {port};
    page->refreshPorts();
    test::ToolPageTest::saveScreenshot(host, "glove_upgrade_running");

    QTest::mouseClick(w.stop, Qt::LeftButton);
    // Waits for both the service and the session, since start and connect come back only when the
    // job is over and the port is free. A stopped job is shown as failed, not as idle.
    ASSERT_TRUE(waitUntil([&] { return !service->running() && !session().isBusy(); }, 10000));
    EXPECT_EQ(w.badge->text(), "失败");
    EXPECT_EQ(w.statusTone(), 3);
    EXPECT_EQ(w.start->text(), "开始升级");
    EXPECT_FALSE(w.startShowsRunning());
    EXPECT_EQ(w.enables(), (std::vector<bool>{true, false, true, true, false, true}));
    test::ToolPageTest::saveScreenshot(host, "glove_upgrade_failed");

    // The outcome survives hiding and showing the page.
    page->hide();
    page->show();
    EXPECT_EQ(w.badge->text(), "失败");
}

// The program has no firmware values of its own: until they are configured both pages say
// which are missing, and a start with a good file on a held port sends the glove nothing.
TEST_F(UpgradePagesTest, WithoutFirmwareSettingsThePagesSaySoAndStartNothing)
{
    // Removed before the pages are made, because the notice is looked up as soon as they exist.
    for (const char* key : {fw::firmware_settings::kKeySetting, fw::firmware_settings::kBootGuardSetting,
                            fw::firmware_settings::kChannelTokenSetting}) {
        QSettings().remove(QLatin1String(key));
    }
    plugGlove();
    const QString firmware = writeFirmware("HC32F460_node.firmware", {1024, 0});
    auto* glovePage = makePage<GloveUpgradePage>();
    // Shares the host and the exact place of the glove page, so it stays hidden until its turn.
    auto* fingertipPage = new FingertipUpgradePage(controller.get(), &host);
    fingertipPage->setGeometry(16, 16, 748, 908);
    fingertipPage->hide();
    for (QWidget* page : {static_cast<QWidget*>(glovePage), static_cast<QWidget*>(fingertipPage)}) {
        auto* notice = page->findChild<QLabel*>("firmwareSettingsNotice");
        ASSERT_NE(notice, nullptr);
        EXPECT_TRUE(notice->text().startsWith("未配置固件升级参数，无法升级。")) << notice->text().toStdString();
        EXPECT_TRUE(notice->text().contains("firmware/aes_key, firmware/boot_guard, firmware/channel_token"))
            << notice->text().toStdString();
    }
    test::ToolPageTest::saveScreenshot(host, "glove_upgrade_not_configured");

    // ASSERT_TRUE leaves just this lambda, so a failure on one page doesn't keep the other from
    // being tried; the second argument tells the two apart in messages.
    const auto tryStart = [&](QWidget* page, const char* what) {
        page->show();
        page->raise();
        PageWidgets w(*page);
        connectPage(*page, ports.front());
        ASSERT_TRUE(session().portName(page) == ports.front()) << what;
        // With a held port and a good file, the settings are the one thing left to refuse for.
        w.path->setText(firmware);
        QTest::mouseClick(w.start, Qt::LeftButton);
        EXPECT_EQ(w.status->text(), "未配置固件升级参数，无法升级。") << what;
        // Gives a job that was started by mistake time to reach the session before the check
        // below.
        QTest::qWait(300);
        EXPECT_FALSE(session().isBusy()) << what;
        // The next page connects to the same port, which it can't do while this one holds it.
        QTest::mouseClick(w.connect, Qt::LeftButton);  // hands the port back
        page->hide();
    };
    tryStart(glovePage, "glove page");
    tryStart(fingertipPage, "fingertip page");
    // Looks through everything the glove received, after both attempts, so a frame sent by either
    // page is caught.
    for (const sim::ReceivedCommand& command : glove.receivedCommands()) {
        EXPECT_NE(command.code, 0x88BB) << "no enter-bootloader frame";
        EXPECT_NE(command.code, 0x88B8) << "no passthrough selection";
    }
}

// The bootloader keeps its normal behaviour here, so the job runs to its end; the limit is 30
// seconds instead of the shorter ones used for stopping.
TEST_F(UpgradePagesTest, GloveUpgradeThatSucceedsShowsDoneAndTheVersion)
{
    plugGlove();
    const QString firmware = writeFirmware("glove.firmware", {2080, 32});
    auto* page = makePage<GloveUpgradePage>();
    PageWidgets w(*page);
    auto* service = page->findChild<GloveUpgradeService*>();
    connectPage(*page, ports.front());
    browseAndChoose(w.browse, firmware);

    QTest::mouseClick(w.start, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !service->running(); }, 30000));
    EXPECT_EQ(w.badge->text(), "完成");
    EXPECT_EQ(w.badgeTone(), 2);
    EXPECT_EQ(w.progress->value(), 100);
    // Without this check, two empty texts would pass the comparison below.
    EXPECT_FALSE(service->versionText().isEmpty());
    EXPECT_EQ(w.version->text(), service->versionText());
}

// Follows the page from the choice of all nodes to a single node, then through a job that is
// stopped. The enabled states have a seventh entry here, the target box.
TEST_F(UpgradePagesTest, FingertipPageNewTargetsRunningAndFailed)
{
    plugGlove();
    const QString port = ports.front();
    const QString firmware = writeFirmware("HC32F460_node.firmware", {1024, 0});
    auto* page = makePage<FingertipUpgradePage>();
    PageWidgets w(*page);
    auto* hint = page->findChild<QLabel*>("hintLabel");
    auto* service = page->findChild<FingertipUpgradeService*>();
    ASSERT_NE(service, nullptr);
    const QString queryTip = "全部升级完成后会自动读回各节点版本；单独查询请选择具体节点。";

    // A new page: all online nodes.
    ASSERT_EQ(w.target->count(), 8);
    EXPECT_EQ(w.target->itemText(0), "全部升级（在线节点）");
    EXPECT_EQ(w.target->itemData(0).toInt(), -1);
    for (int node = 0; node < 6; ++node) {
        EXPECT_EQ(w.target->itemData(node + 2).toInt(), node);
        EXPECT_EQ(w.target->itemText(node + 2), FingertipUpgradeService::targetName(node));
    }
    EXPECT_TRUE(page->isAllTargets());
    EXPECT_EQ(w.start->text(), "全部升级");
    EXPECT_EQ(w.version->text(), "版本：见节点状态");
    EXPECT_EQ(w.query->toolTip(), queryTip);
    EXPECT_TRUE(hint->text().startsWith("全部升级："));
    for (int node = 0; node < 6; ++node) {
        EXPECT_EQ(page->findChild<QLabel*>(QString("nodeBadge%1").arg(node))->text(), "待定");
        EXPECT_EQ(page->findChild<QLabel*>(QString("nodeVersion%1").arg(node))->text(), "版本：—");
    }
    EXPECT_EQ(w.enables(), (std::vector<bool>{false, false, false, true, true, false, true}));
    test::ToolPageTest::saveScreenshot(host, "fingertip_upgrade_idle");

    const SeenFileDialog seen = browseAndChoose(w.browse, firmware);
    EXPECT_EQ(seen.caption, "选择指尖固件");
    EXPECT_EQ(seen.filters, QStringList{"固件文件 (*.firmware)"});

    connectPage(*page, port);
    // With all chosen the query stays off and a version read does not reach the label.
    EXPECT_EQ(w.enables(), (std::vector<bool>{true, false, false, true, false, true, true}));
    // Asked through the service directly, because the query button is disabled while all nodes are
    // chosen.
    ASSERT_TRUE(service->queryVersion(2));
    ASSERT_TRUE(waitUntil([&] { return !service->versionText().isEmpty() && !session().isBusy(); }, 10000));
    EXPECT_EQ(w.version->text(), "版本：见节点状态");

    // One node chosen.
    w.target->setCurrentIndex(2);
    EXPECT_FALSE(page->isAllTargets());
    EXPECT_EQ(w.start->text(), "开始升级");
    EXPECT_TRUE(w.query->toolTip().isEmpty());
    EXPECT_TRUE(hint->text().startsWith("单个升级："));
    EXPECT_EQ(w.version->text(), "版本：" + service->versionText());
    EXPECT_EQ(w.enables(), (std::vector<bool>{true, false, true, true, false, true, true}));

    // The simulator's target number is not the node number in the combo box: the node chosen here
    // has item data 0.
    deafen(10);
    QTest::mouseClick(w.start, Qt::LeftButton);
    ASSERT_TRUE(service->running());
    ASSERT_TRUE(waitUntil([&] { return session().isBusy(); }));
    EXPECT_EQ(w.badge->text(), "升级中");
    EXPECT_EQ(w.start->text(), "升级中...");
    EXPECT_TRUE(w.startShowsRunning());
    // The target box is locked too, so the choice can't change under a running job.
    EXPECT_EQ(w.enables(), (std::vector<bool>{false, true, false, false, false, false, false}));
    test::ToolPageTest::saveScreenshot(host, "fingertip_upgrade_running");

    QTest::mouseClick(w.stop, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !service->running() && !session().isBusy(); }, 10000));
    EXPECT_EQ(w.badge->text(), "失败");
    EXPECT_EQ(w.statusTone(), 3);
    EXPECT_EQ(w.enables(), (std::vector<bool>{true, false, true, true, false, true, true}));
    test::ToolPageTest::saveScreenshot(host, "fingertip_upgrade_failed");
}

// Feeds states straight into the page, so no glove or port is needed. Case i belongs to tile i,
// which makes the order of the table matter.
TEST_F(UpgradePagesTest, NodeTilesFollowTheStateTable)
{
    auto* page = makePage<FingertipUpgradePage>();
    struct Case {
        int state;
        const char* text;
        int tone;
    } const cases[] = {
        {1, "在线", 2}, {2, "离线", 3}, {3, "升级中", 1}, {4, "成功", 2}, {5, "失败", 3}, {7, "待定", 0},
    };
    QList<TargetInfo> states;
    // The version is derived from the state, so the third tile, with state 3, must show 33; a
    // value landing on the wrong tile stands out.
    for (const Case& c : cases) {
        states.append({static_cast<FingertipUpgradeService::TargetState>(c.state), QString::number(c.state * 11)});
    }
    states.append({FingertipUpgradeService::Online, "999"});  // a seventh entry has no tile
    page->showNodeStates(states);
    for (int node = 0; node < 6; ++node) {
        SCOPED_TRACE(node);
        auto* badge = page->findChild<QLabel*>(QString("nodeBadge%1").arg(node));
        EXPECT_EQ(badge->text(), cases[node].text);
        EXPECT_EQ(FrameWidgets::toneOf(badge, &toolBadgeStyleSheet), cases[node].tone);
        EXPECT_EQ(page->findChild<QLabel*>(QString("nodeVersion%1").arg(node))->text(),
                  QString("版本：%1").arg(cases[node].state * 11));
    }

    // A shorter list leaves the other tiles as they were; an empty version shows a dash.
    page->showNodeStates({{FingertipUpgradeService::Pending, {}}});
    EXPECT_EQ(page->findChild<QLabel*>("nodeBadge0")->text(), "待定");
    EXPECT_EQ(page->findChild<QLabel*>("nodeVersion0")->text(), "版本：—");
    EXPECT_EQ(page->findChild<QLabel*>("nodeBadge1")->text(), "离线");
}

}  // namespace
}  // namespace tav
