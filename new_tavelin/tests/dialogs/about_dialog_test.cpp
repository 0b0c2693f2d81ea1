// The about dialog: update box texts, fault decoding, the hardware panels filled from a
// record, fault-code clicks, status tones and screenshots of every page.
#include "dialogs/about_dialog.h"

#include "../core/core_test_support.h"
#include "core/controller/app_controller.h"

#include "dialogs/dark_theme.h"
#include "dialogs/fault_codes.h"
#include "dialogs/status_tone.h"
#include "dialogs/update_box.h"

#include <QApplication>
#include <QDir>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cstring>

namespace tav {
namespace {

using S = UpdateService;

// updateBoxView is checked as a plain mapping from input to texts and flags, without a dialog or a
// running service. The input fields are service present, state, current version, new version,
// bytes received, total bytes and error.
TEST(UpdateBoxTest, EveryStateRendersItsRow)
{
    struct Case {
        const char* name;
        UpdateBoxInput in;
        QString status;
        // Whole percent of received over total: 5242880 of 10485760 is 50 and 1 of 1000 still
        // shows 0. An unknown total of 0 gives 0 instead of a division, and 2000 of 1000 is held
        // at 100.
        int percent;
        // Shown while downloading and when ready; after a failure it stays if part of the file
        // arrived (500 of 1000) and is hidden if nothing did.
        bool progress;
        // A failure offers the download again when a new version is known; a failed check has
        // none, so there is nothing to fetch.
        bool download;
        bool install;
    } const cases[] = {
        {"no service", {false, S::Idle, "1.6.4", "", 0, 0, ""}, "在线更新不可用", 0, false, false, false},
        {"idle", {true, S::Idle, "1.6.4", "", 0, 0, ""}, "尚未检查更新", 0, false, false, false},
        {"checking", {true, S::Checking, "1.6.4", "", 0, 0, ""}, "正在检查更新...", 0, false, false, false},
        {"up to date", {true, S::UpToDate, "1.6.4", "1.6.4", 0, 0, ""}, "已是最新版本（当前 1.6.4）", 0, false, false,
         false},
        {"available", {true, S::Available, "1.6.4", "1.7.0", 0, 0, ""},
         "发现新版本 1.7.0，点击“下载更新”在后台下载", 0, false, true, false},
        {"downloading half", {true, S::Downloading, "1.6.4", "1.7.0", 5242880, 10485760, ""},
         "正在下载新版本 1.7.0：50%（5.0 MB / 10.0 MB）", 50, true, false, false},
        {"downloading, size unknown", {true, S::Downloading, "1.6.4", "1.7.0", 1048576, 0, ""},
         "正在下载新版本 1.7.0：0%（1.0 MB / ?）", 0, true, false, false},
        {"downloading past the size", {true, S::Downloading, "1.6.4", "1.7.0", 2000, 1000, ""},
         "正在下载新版本 1.7.0：100%（0.0 MB / 0.0 MB）", 100, true, false, false},
        {"downloading 1 of 1000", {true, S::Downloading, "1.6.4", "1.7.0", 1, 1000, ""},
         "正在下载新版本 1.7.0：0%（0.0 MB / 0.0 MB）", 0, true, false, false},
        {"ready whatever the counters say", {true, S::Ready, "1.6.4", "1.7.0", 3, 1000, ""},
         "新版本 1.7.0 已下载并校验通过，点击“立即更新”静默安装并重启", 100, true, false, true},
        {"failed check", {true, S::Failed, "1.6.4", "", 0, 0, "timeout"}, "检查更新失败：timeout", 0, false, false,
         false},
        {"failed download, nothing received", {true, S::Failed, "1.6.4", "1.7.0", 0, 1000, "HTTP 500"},
         "新版本 1.7.0 下载失败，可重试（HTTP 500）", 0, false, true, false},
        {"failed download, part received", {true, S::Failed, "1.6.4", "1.7.0", 500, 1000, "HTTP 500"},
         "新版本 1.7.0 下载失败，可重试（HTTP 500）", 50, true, true, false},
        {"disabled", {true, S::Disabled, "1.6.4", "", 0, 0, ""}, "在线更新已在配置中禁用", 0, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UpdateBoxView v = updateBoxView(c.in);
        EXPECT_EQ(v.status, c.status);
        EXPECT_EQ(v.percent, c.percent);
        EXPECT_EQ(v.progressVisible, c.progress);
        EXPECT_EQ(v.downloadVisible, c.download);
        EXPECT_EQ(v.installVisible, c.install);
        // The caption follows the state alone, so after a failed check it already reads as a retry
        // although the button is hidden.
        EXPECT_EQ(v.downloadText, c.in.hasService && c.in.state == S::Failed ? "重新下载" : "下载更新");
        const bool busy = c.in.state == S::Checking || c.in.state == S::Downloading;
        // Checking is blocked while a check or a download runs, and without a service. It stays
        // possible in the disabled state.
        EXPECT_EQ(v.checkEnabled, c.in.hasService && !busy);
        EXPECT_EQ(v.checkText, c.in.hasService && c.in.state == S::Checking ? "检查中…" : "检查更新");
    }
    // Counters beyond 32 bits stay exact.
    EXPECT_EQ(updateBoxView({true, S::Downloading, "", "2", 3LL << 32, 4LL << 32, ""}).percent, 75);
    // A megabyte is 1024 * 1024 bytes here, shown with one decimal, which is why 2000 bytes read
    // as 0.0 MB in the table above.
    EXPECT_EQ(megabytesText(1048576), "1.0 MB");
    EXPECT_EQ(megabytesText(0), "0.0 MB");
}

TEST(FaultCodesTest, DecodersListSetBitsThenUnknownOnes)
{
    struct Case {
        const char* name;
        // Picks the bit table: true for the controller, false for a fingertip node. The same word
        // 0x00010000 is a serial mismatch for the first and an unknown bit for the second.
        bool main;
        std::uint32_t word;
        QString details;
    } const cases[] = {
        {"controller without fault", true, 0, "故障码：0x00000000\n\n当前未检测到故障。"},
        {"controller thumb and an unknown bit", true, 0x00400001,
         "故障码：0x00400001\n\n· 大拇指460未连接，或上电时没有读到该节点参数记录。\n"
         "· 存在未识别故障位：0x00400000，请按固件协议进一步确认。"},
        {"controller serial mismatch ends with the hint", true, 0x00010000,
         "故障码：0x00010000\n\n· 大拇指460当前SN与4A0本地保存的历史SN不一致。\n\n"
         "提示：SN不一致时，应确认对应460模块本地有标定参数，再按维护流程导入到4A0本地。"},
        {"controller bits 14 and 15 are not defined", true, 0x0000C000,
         "故障码：0x0000C000\n\n· 存在未识别故障位：0x0000C000，请按固件协议进一步确认。"},
        {"node without calibration and an unknown bit", false, 0x420,
         "故障码：0x00000420\n\n· 460模块没有标定参数。\n· 存在未识别故障位：0x00000400，请按固件协议进一步确认。"},
        {"node serial bits mean nothing", false, 0x10000,
         "故障码：0x00010000\n\n· 存在未识别故障位：0x00010000，请按固件协议进一步确认。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(faultDetailsText(kFaultValid, c.word, c.main), c.details);
    }
    // With 32 bits set just 21 entries come back, so undefined bits do not get an entry each.
    EXPECT_EQ(decodeGloveControllerFaults(0xFFFFFFFF).size(), 21);
    // The node table covers the ten low bits, 0 to 9, with one entry for each; 0x400 in the table
    // above is the first bit past it.
    EXPECT_EQ(decodeFingertipNodeFaults(0x3FF).size(), 10);
    // The state is looked at before the word: a word of 0 that was not fetched, or that belongs to
    // an absent node, must not read as "no fault".
    EXPECT_EQ(faultDetailsText(kFaultNotFetched, 0, true), "请先获取信息：当前还没有获取到故障码，请先点击获取硬件信息。");
    EXPECT_EQ(faultDetailsText(kFaultNodeAbsent, 0, false), "该节点未连接（软件版本与SN均为0），无有效故障码。");

    EXPECT_EQ(faultWordText(0xABCDEF), "0x00ABCDEF");
    // Three 32-bit words, each padded to eight upper-case hex digits. A serial of zeros shows a
    // text instead, and the second argument chooses between "not connected" and "not fetched".
    EXPECT_EQ(serialNumberText(DeviceSerial{{0x12AB, 0, 0xFFFFFFFF}}, false), "000012AB-00000000-FFFFFFFF");
    EXPECT_EQ(serialNumberText(DeviceSerial{}, true), "未连接");
    EXPECT_EQ(serialNumberText(DeviceSerial{}, false), "未获取");
    EXPECT_EQ(nodeDisplayName(5), "小臂");
    // Indices start at 0 and the six known nodes end at 5. An index past them falls back to a
    // number counted from 1, so 6 becomes node 7.
    EXPECT_EQ(nodeDisplayName(6), "节点7");
}

TEST(StatusToneTest, BoxesAreSharedAndBadgesDifferOnlyInPadding)
{
    EXPECT_EQ(statusBoxStyleSheet(kToneSuccess),
              "QLabel { color: #1e8449; background: #eafaf1; border: 1px solid #82e0aa; border-radius: 10px; padding: "
              "8px 12px; font-weight: 600; }");
    // A tone outside the known values is drawn as neutral.
    EXPECT_EQ(statusBoxStyleSheet(7), statusBoxStyleSheet(kToneNeutral));
    QLabel badge;
    // Without a padding argument the badge gets 4px above and below; the call further down passes
    // 3. Badges have their own palette, so the success green differs from that of the box.
    applyBadgeStyle(&badge, kToneSuccess);
    EXPECT_EQ(badge.styleSheet(),
              "QLabel { color: #117a65; background: #e8f8f5; border: 1px solid #76d7c4; border-radius: 9px; padding: "
              "4px 10px; font-weight: 600; }");
    EXPECT_EQ(badgeStyleSheet(kToneError, 3),
              "QLabel { color: #922b21; background: #fdecea; border: 1px solid #f1948a; border-radius: 9px; padding: "
              "3px 10px; font-weight: 600; }");
}

// A sample record: six nodes answering, one bad serial on the thumb and middle finger.
HardwareDeviceInfo sampleRecord()
{
    HardwareDeviceInfo info;
    info.mainSoftwareVersion = 10203;
    info.mainHardwareVersion = 3;
    // Copies four characters and no terminator. The blanks around them are there to be trimmed:
    // the panel shows "B2".
    std::memcpy(info.mainBaseBoardVersion.data(), " B2 ", 4);
    info.mainSerial = DeviceSerial{{0x1A2B3C4D, 1, 0x20260101}};
    info.mainFaultCode = 0x00050000;  // serial mismatch on the thumb and the middle finger
    // Shown as the right hand; 0 would be the other valid value, and 2 is used later as out of
    // range.
    info.hand = 1;
    for (std::size_t n = 0; n < kGloveNodeCount; ++n) {
        // Versions 200 to 205, so no node has a zero version and all six count as connected.
        info.nodeSoftwareVersion[n] = 200 + static_cast<std::uint32_t>(n);
        info.nodeHardwareVersion[n] = 2;
        info.nodeBaseBoardVersion[n] = 7;
        info.nodeSerial[n] = DeviceSerial{{0x5E000000U + static_cast<std::uint32_t>(n), 2, 0x20260101}};
        info.nodeFactoryCalib[n] = 1;
    }
    // Node 2 is the middle finger. 0x20 is the bit that the fault texts describe as a missing
    // calibration.
    info.nodeFaultCode[2] = 0x20;
    return info;
}

// Builds the real dialog over a real controller and finds panels and rows by their visible titles,
// so renaming a title in the dialog breaks these lookups.
class AboutDialogTest : public ::testing::Test {
protected:
    // Searches the whole widget tree, nested boxes included, and returns the first match or null.
    QGroupBox* findPanel(const QString& title) const
    {
        for (QGroupBox* box : dialog.findChildren<QGroupBox*>()) {
            if (box->title() == title) return box;
        }
        return nullptr;
    }
    // The value label in the row with this label text inside a box.
    static QLabel* row(QGroupBox* box, const QString& label)
    {
        auto* form = qobject_cast<QFormLayout*>(box->layout());
        // Compares the caption in the label column and returns the widget beside it; null when no
        // caption matches.
        for (int r = 0; r < form->rowCount(); ++r) {
            auto* l = qobject_cast<QLabel*>(form->itemAt(r, QFormLayout::LabelRole)->widget());
            if (l && l->text() == label) return qobject_cast<QLabel*>(form->itemAt(r, QFormLayout::FieldRole)->widget());
        }
        return nullptr;
    }
    // Looks inside one hand's panel, because the controller and finger boxes carry the same titles
    // under both hands.
    QGroupBox* child(QGroupBox* parent, const QString& title) const
    {
        for (QGroupBox* box : parent->findChildren<QGroupBox*>()) {
            if (box->title() == title) return box;
        }
        return nullptr;
    }
    static bool rowVisible(QGroupBox* box, QLabel* field)
    {
        // Asks the layout instead of QWidget::isVisible, which is false for widgets of a dialog
        // that has not been shown.
        return qobject_cast<QFormLayout*>(box->layout())->isRowVisible(field);
    }

    // Members are built in this order and destroyed in reverse: the temporary environment must
    // exist before the controller and outlive it, and the dialog must go before the controller it
    // points to.
    test::TempAppEnv env;
    AppController controller;
    AboutDialog dialog{&controller};
};

TEST_F(AboutDialogTest, PanelsShowTheRecordAndResetToTheirStatus)
{
    QGroupBox* right = findPanel("右手硬件");
    QGroupBox* left = findPanel("左手硬件");
    ASSERT_TRUE(right && left);
    QGroupBox* controller = child(right, "主控板");
    EXPECT_EQ(row(controller, "软件版本")->text(), "未获取");
    // The first label found in a hand's panel is its status line.
    EXPECT_EQ(left->findChild<QLabel*>()->text(), "左手未运行");

    HardwareDeviceInfo info = sampleRecord();
    info.nodeSoftwareVersion[4] = 0;  // answers with a serial only: still connected
    dialog.setHardwareInfo(HandId::Right, info);
    // Node 4 has lost its software version but keeps its other data, so it still counts: 6 of 6.
    EXPECT_EQ(right->findChild<QLabel*>()->text(), "查询完成：已连接 6/6 个节点");
    EXPECT_EQ(right->findChild<QLabel*>()->styleSheet(), statusBoxStyleSheet(kToneSuccess));
    EXPECT_EQ(row(controller, "软件版本")->text(), "10203");
    EXPECT_EQ(row(controller, "底板版本")->text(), "B2");
    EXPECT_EQ(row(controller, "手型")->text(), "右手");
    EXPECT_EQ(row(controller, "SN")->text(), "1A2B3C4D-00000001-20260101");
    QLabel* notice = row(controller, "需重新导入标定");
    // The names come from the controller's fault word: bit 16 for the thumb and bit 18 for the
    // middle finger, together 0x00050000.
    EXPECT_EQ(notice->text(), "大拇指、中指");
    EXPECT_TRUE(rowVisible(controller, notice));
    QLabel* fault = row(controller, "故障码");
    // The label carries the state as a dynamic property: 2 here for a valid word, 1 further down
    // for an absent node and 0 after a reset.
    EXPECT_EQ(fault->property("faultState").toInt(), 2);
    EXPECT_EQ(fault->property("faultValue").toUInt(), 0x00050000u);
    EXPECT_TRUE(fault->property("faultMain").toBool());
    EXPECT_EQ(fault->property("faultTitle").toString(), "右手硬件 · 主控板故障说明");
    // The colour of the word tells the cases apart: this one for a fault, another for zero, and
    // grey for a node that is not connected.
    EXPECT_EQ(fault->text(), "<span style=\"color:#E0B878; font-weight:600;\">0x00050000</span>"
                             "<span style=\"color:#7F8C99;\">&nbsp;&nbsp;\u24D8</span>");
    QGroupBox* little = child(right, "小拇指");
    EXPECT_EQ(row(little, "状态")->text(), "在线");
    // Online and "not fetched" can stand together: the version alone is missing.
    EXPECT_EQ(row(little, "软件版本")->text(), "未获取");
    QGroupBox* middle = child(right, "中指");
    EXPECT_EQ(row(middle, "故障码")->property("faultTitle").toString(), "右手硬件 · 中指故障说明");
    EXPECT_EQ(row(middle, "故障码")->property("faultValue").toUInt(), 0x20u);

    // A node that is gone, a hand byte out of range, the calibration flags cleared, hand 5.
    info.nodeSoftwareVersion[5] = 0;
    // Unlike node 4, this node loses its hardware version, base board version and serial as well,
    // so nothing is left that shows it answering.
    info.nodeHardwareVersion[5] = 0;
    info.nodeBaseBoardVersion[5] = 0;
    info.nodeSerial[5] = {};
    info.hand = 2;
    info.nodeFactoryCalib = {};
    info.mainFaultCode = 0;
    // A hand value that is neither left nor right lands in the left panel.
    dialog.setHardwareInfo(static_cast<HandId>(5), info);
    QGroupBox* leftController = child(left, "主控板");
    EXPECT_EQ(row(leftController, "手型")->text(), "未获取");
    // With the mismatch bits gone there is nothing to import again, so the whole row disappears,
    // caption included.
    EXPECT_FALSE(rowVisible(leftController, row(leftController, "需重新导入标定")));
    EXPECT_EQ(row(leftController, "故障码")->text(), "<span style=\"color:#6FC2B4; font-weight:600;\">0x00000000</span>"
                                                     "<span style=\"color:#7F8C99;\">&nbsp;&nbsp;\u24D8</span>");
    // Node 5 is the missing one; node 4 still has a zero software version and is counted all the
    // same.
    EXPECT_EQ(left->findChild<QLabel*>()->text(), "查询完成：已连接 5/6 个节点");
    QGroupBox* forearm = child(left, "小臂");
    // The fault code is left out of this loop because its label holds rich text, checked below.
    for (const char* r : {"状态", "软件版本", "硬件版本", "底板版本", "SN"}) {
        EXPECT_EQ(row(forearm, r)->text(), "未连接") << r;
    }
    EXPECT_EQ(row(forearm, "状态")->styleSheet(), badgeStyleSheet(kToneError, 4));
    EXPECT_EQ(row(forearm, "故障码")->property("faultState").toInt(), 1);
    EXPECT_TRUE(row(forearm, "故障码")->text().contains("color:#9AA4AE; font-weight:600;\">未连接<"));

    // The status text is trimmed before it is shown, and the panel falls back to its state before
    // the first record.
    dialog.resetHandInfo(HandId::Right, "  查询中  ");
    EXPECT_EQ(right->findChild<QLabel*>()->text(), "查询中");
    EXPECT_EQ(right->findChild<QLabel*>()->styleSheet(), statusBoxStyleSheet(kToneNeutral));
    EXPECT_FALSE(rowVisible(controller, notice));
    EXPECT_EQ(notice->text(), "");
    EXPECT_EQ(fault->property("faultState").toInt(), 0);
    // After a reset a node is "not fetched", not "not connected": nothing is known about it any
    // more.
    EXPECT_EQ(row(little, "状态")->text(), "未获取");

    dialog.setHandPanelVisible(HandId::Left, false);
    // isHidden reports the explicit hide, which can be tested although the dialog itself is not on
    // screen.
    EXPECT_TRUE(left->isHidden());
    // This record has the mismatch bits again, so the notice row is back and the next call has
    // something to clear.
    dialog.setHardwareInfo(HandId::Right, sampleRecord());
    dialog.clearCalibImportNotice(HandId::Right);
    EXPECT_FALSE(rowVisible(controller, notice));
}

TEST_F(AboutDialogTest, VersionRowsAndHardwareStatusTones)
{
    // Values are trimmed at both ends while inner line breaks stay. An empty string and one of
    // blanks both show the "not fetched" text.
    dialog.setVersionInfo(" 1.6.4 ", "runtime 2.0\nik 1.1", "", "   ");
    // Collects captions and values alike, so the checks below look for texts rather than
    // positions.
    const auto values = findPanel("上位机版本")->findChildren<QLabel*>();
    QStringList texts;
    for (QLabel* l : values) texts << l->text();
    EXPECT_TRUE(texts.contains("1.6.4"));
    EXPECT_TRUE(texts.contains("runtime 2.0\nik 1.1"));
    EXPECT_EQ(texts.count("未获取"), 2);
    EXPECT_TRUE(texts.contains("Git Hash"));

    auto* status = dialog.findChild<QLabel*>("hardwareStatus");
    auto* query = dialog.findChild<QPushButton*>("hardwareQueryButton");
    EXPECT_EQ(status->styleSheet(), statusBoxStyleSheet(kToneNeutral));
    // Kept to prove that leaving the busy state restores exactly the style from before.
    const QString idleButtonSheet = query->styleSheet();
    dialog.setHardwareQueryBusy(true);
    EXPECT_FALSE(query->isEnabled());
    EXPECT_EQ(query->text(), "获取中...");
    EXPECT_NE(query->styleSheet(), idleButtonSheet);
    EXPECT_EQ(status->styleSheet(), statusBoxStyleSheet(kToneWarning));
    dialog.setHardwareQueryBusy(false);
    EXPECT_TRUE(query->isEnabled());
    EXPECT_EQ(query->text(), "获取信息");
    EXPECT_EQ(query->styleSheet(), idleButtonSheet);
    EXPECT_EQ(status->styleSheet(), statusBoxStyleSheet(kToneWarning)) << "idle leaves the tone";
    // An empty text is replaced by the "not fetched" text, yet the tone still follows the flag.
    dialog.setHardwareStatus("", true);
    EXPECT_EQ(status->text(), "未获取");
    EXPECT_EQ(status->styleSheet(), statusBoxStyleSheet(kToneSuccess));
    dialog.setHardwareStatus(" 串口未打开 ", false);
    EXPECT_EQ(status->text(), "串口未打开");
    EXPECT_EQ(status->styleSheet(), statusBoxStyleSheet(kToneError));

    int requests = 0;
    QObject::connect(&dialog, &AboutDialog::hardwareRefreshRequested, [&] { ++requests; });
    query->click();
    EXPECT_EQ(requests, 1);
}

TEST_F(AboutDialogTest, NavigationOrderAndTheUpdateBoxWithoutAService)
{
    auto* nav = dialog.findChild<QListWidget*>();
    // Asserted because item(3) below is dereferenced.
    ASSERT_EQ(nav->count(), 4);
    EXPECT_EQ(nav->item(0)->text(), "上位机版本");
    EXPECT_EQ(nav->item(3)->text(), "指尖升级");
    auto* stack = dialog.findChild<QStackedWidget*>();
    ASSERT_EQ(stack->count(), 4);
    // Selecting a row must turn the stack to the page with the same index.
    nav->setCurrentRow(2);
    EXPECT_EQ(stack->currentIndex(), 2);
    auto* upgradeArea = qobject_cast<QScrollArea*>(stack->widget(2));
    ASSERT_NE(upgradeArea, nullptr);
    EXPECT_EQ(upgradeArea->widget()->contentsMargins(), QMargins(0, 0, 8, 0));
    EXPECT_EQ(upgradeArea->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    // A precondition: with an update service alive in this process the box would show its state
    // and the checks below would not apply.
    ASSERT_EQ(UpdateService::instance(), nullptr);
    EXPECT_EQ(dialog.findChild<QLabel*>("updateStatus")->text(), "在线更新不可用");
    EXPECT_FALSE(dialog.findChild<QPushButton*>("checkUpdateButton")->isEnabled());
    EXPECT_TRUE(dialog.findChild<QPushButton*>("downloadUpdateButton")->isHidden());
    EXPECT_TRUE(dialog.findChild<QPushButton*>("installUpdateButton")->isHidden());
}

// Counts the detail dialogs that open and closes each, keeping what it showed.
struct DetailDialogWatcher {
    // Polls every 5 ms from the event loop, because a modal dialog can run its own loop inside the
    // click that opens it, and code after that click would then wait for it to close.
    DetailDialogWatcher()
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            // A dialog may still be active on the next tick after its button was clicked;
            // remembering it keeps it from being counted twice.
            if (!modal || modal == last) return;
            last = modal;
            ++opened;
            title = modal->windowTitle();
            body = modal->findChild<QLabel*>("faultBody")->text();
            modal->findChild<QPushButton*>()->click();
        });
        timer.start();
    }
    QTimer timer;
    // Turns null when the dialog is deleted, so a later dialog at the same address is still
    // counted as new.
    QPointer<QDialog> last;
    int opened = 0;
    QString title;
    QString body;
};

TEST_F(AboutDialogTest, ALeftClickOnAFaultCodeOpensOneDetailDialog)
{
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // The hardware page must be the current one: a label on a hidden page is not visible, as the
    // assertion below demands.
    dialog.findChild<QListWidget*>()->setCurrentRow(1);
    dialog.setHardwareInfo(HandId::Left, sampleRecord());
    QLabel* fault = row(child(findPanel("左手硬件"), "主控板"), "故障码");
    ASSERT_TRUE(fault->isVisible());

    DetailDialogWatcher watcher;
    QTest::mouseClick(fault, Qt::RightButton);
    // Leaves time for about twenty polls, so a dialog opened by the right button would have been
    // seen.
    QTest::qWait(100);
    EXPECT_EQ(watcher.opened, 0);
    QTest::mouseClick(fault, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.opened == 1; }, 3000));
    // The wait above ends at the first dialog; this one gives a second, unwanted one time to
    // appear.
    QTest::qWait(100);
    EXPECT_EQ(watcher.opened, 1);
    EXPECT_EQ(watcher.title, "左手硬件 · 主控板故障说明");
    EXPECT_TRUE(watcher.body.startsWith("故障码：0x00050000\n\n· 大拇指460当前SN"));
    EXPECT_TRUE(watcher.body.endsWith("再按维护流程导入到4A0本地。"));
}

TEST_F(AboutDialogTest, ScreenshotsOfThePagesAndAFaultDialog)
{
    const QString dir = QStringLiteral(TAV_TEST_ARTEFACTS_DIR);
    QDir().mkpath(dir);
    dialog.setVersionInfo("1.6.4", "runtime 2.0.1\nhand IK 1.3.0\ncalibration 1.0.2", "2026-12-16 08:00", "3631ff7");
    dialog.setHardwareInfo(HandId::Left, sampleRecord());
    dialog.setHardwareStatus("查询完成", true);
    dialog.setStyleSheet(darkThemeStyleSheet());  // as the main window gives it
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const char* names[] = {"about_software.png", "about_hardware.png", "about_glove_upgrade.png",
                           "about_fingertip_upgrade.png"};
    for (int page = 0; page < 4; ++page) {
        dialog.findChild<QListWidget*>()->setCurrentRow(page);
        // Lets the event loop lay out and paint the new page before it is grabbed.
        QTest::qWait(20);
        EXPECT_TRUE(dialog.grab().save(dir + "/" + names[page]));
    }
    // Must be queued before the dialog is opened below: that call waits for the modal dialog, and
    // this callback takes the picture and closes it.
    QTimer::singleShot(200, [dir] {
        QWidget* modal = QApplication::activeModalWidget();
        ASSERT_NE(modal, nullptr);
        EXPECT_TRUE(modal->grab().save(dir + "/about_fault_dialog.png"));
        modal->close();
    });
    showFaultDetailsDialog(&dialog, row(child(findPanel("左手硬件"), "中指"), "故障码"));
}

}  // namespace
}  // namespace tav
