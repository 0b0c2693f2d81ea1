// The device connection dialog over the real controller: its result filter, the choice per
// hand, failures and the way out, and the whole road over simulated gloves on ptys.
#include "dialogs/device_connection_dialog.h"

#include "../core/core_fakes.h"
#include "../core/core_test_support.h"
#include "core/controller/app_controller.h"
#include "glove/serial_port_list.h"
#include "glove_simulator.h"
#include "synth_factory_params.h"
#include "update/firmware/upgrade_serial_session.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

namespace tav {
namespace {

using test::waitFor;

// The label must exist under that object name, as the result of findChild is used without a null
// test.
QString text(const QDialog& dialog, const char* name) { return dialog.findChild<QLabel*>(name)->text(); }

// The hint has no name of its own: it is the label below the status.
QString hintText(const QDialog& dialog)
{
    // Relies on the order of the parent's children: the status label comes first and the hint
    // second. A label inserted between them would be returned in its place.
    return dialog.findChild<QLabel*>("discoveryStatus")->parentWidget()->findChildren<QLabel*>().at(1)->text();
}

// Gives the first match that is on screen, or null. A widget counts as visible only while its
// ancestors are shown, so nothing is found in a closed dialog and hidden buttons with the same
// text are passed over.
QPushButton* buttonWithText(const QDialog& dialog, const QString& text)
{
    for (QPushButton* b : dialog.findChildren<QPushButton*>()) {
        if (b->text() == text && b->isVisible()) {
            return b;
        }
    }
    return nullptr;
}

// What a device card shows, reduced to comparable values; hand is 0 for left and 1 for right.
// Comparing vectors of these checks the order of the cards as well as their content.
struct Card {
    int hand;
    QString port;
    bool checked;
    bool operator==(const Card& o) const { return hand == o.hand && port == o.port && checked == o.checked; }
};

// GoogleTest finds this by its name and signature, and a mismatch then prints as "0:ttyACM0:1"
// where it would otherwise dump raw bytes.
void PrintTo(const Card& c, std::ostream* os) { *os << c.hand << ":" << c.port.toStdString() << ":" << c.checked; }

// Keeps the order in which the dialog holds its children, which the tests rely on when they
// address cards by index.
QList<QPushButton*> cardButtons(const QDialog& dialog)
{
    QList<QPushButton*> out;
    for (QPushButton* b : dialog.findChildren<QPushButton*>("discoveredDeviceCard")) {
        out << b;
    }
    return out;
}

std::vector<Card> cards(const QDialog& dialog)
{
    std::vector<Card> out;
    for (QPushButton* b : cardButtons(dialog)) {
        // Hand and port are dynamic properties set on the button. A property that is absent
        // converts to 0 or an empty string, so a card without a hand would look like a left one.
        out.push_back({b->property("hand").toInt(), b->property("port").toString(), b->isChecked()});
    }
    return out;
}

// Runs the dialog over a real controller in a temporary environment. A test steers it from two
// ends: through the ports in listed, which the real discovery then probes, or by feeding finished
// results straight to the dialog.
class DeviceConnectionDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The lambda reads listed again at each call, so a test may change the ports after this
        // point. It holds a pointer to the fixture and therefore has to be withdrawn in TearDown.
        setSerialPortListerForTesting([this] { return listed; });
        ASSERT_TRUE(QDir().mkpath(env.usersDir() + "/alice"));
        controller = std::make_unique<AppController>(nullptr, SessionTimings{50, 2000});
        QString error;
        // A fatal failure in SetUp makes GoogleTest skip the test body, though TearDown still
        // runs.
        ASSERT_TRUE(controller->setCurrentUser("alice", &error)) << error.toStdString();
    }
    void TearDown() override
    {
        // The controller goes first, while the port list it may depend on is still in place.
        // Handing over an empty function then drops the lambda that points at this fixture.
        controller.reset();
        setSerialPortListerForTesting({});
    }

    // A shown dialog whose first discovery (over the listed ports) has completed.
    std::unique_ptr<DeviceConnectionDialog> openDialog()
    {
        auto dialog = std::make_unique<DeviceConnectionDialog>(controller.get());
        dialog->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        // The retry button appearing is taken as the sign that the search is over. A result fed in
        // before that could be replaced by the real one arriving late.
        EXPECT_TRUE(waitFor([&] { return dialog->findChild<QPushButton*>("retryDeviceDiscovery")->isVisible(); },
                            15000));
        return dialog;
    }

    // Emits the discovery's own signal by hand, so made-up results take the same way through the
    // dialog as real ones without a port being opened. Callers read the dialog straight
    // afterwards, so the result has to be handled before emit returns.
    static void feed(DeviceConnectionDialog& dialog, const QList<DiscoveredHand>& devices)
    {
        emit dialog.findChild<SerialDiscovery*>()->completed(devices);
    }

    // Workers that start and then stay silent unless the test scripts them.
    void useSilentWorkers(std::function<void(test::RecordingWorker*)> onStart = {})
    {
        // Captured by value, because the parameter is gone by the time the controller calls the
        // factory. Slot 0 gets the serial "L", any other slot "R".
        controller->setWorkerFactory([onStart](int slot) {
            auto* worker = new test::RecordingWorker(slot, slot ? "R" : "L");
            worker->onStart = onStart;
            return worker;
        });
    }

    test::TempAppEnv env;
    QStringList listed;
    std::unique_ptr<AppController> controller;
};

// One dialog serves all the cases, so each result must also clear away the cards, choice and
// labels of the one before it.
TEST_F(DeviceConnectionDialogTest, DiscoveryResultsBecomeOneCardPerPortGroupedByHand)
{
    const auto L = HandId::Left;
    const auto R = HandId::Right;
    struct Case {
        const char* name;
        QList<DiscoveredHand> found;
        std::vector<Card> cards;
        // The heights fit 64 px per card with 8 px between cards, so one card gives 64, two give
        // 136 and three give 208. Five cards stay at 208 and scroll.
        int listHeightPx;
        QString status;
        // Indexed by hand, left at 0 and right at 1.
        QString handStates[2];
    } const cases[] = {
        {"one port under both hands: the first wins",
         {{"ttyUSB0", R}, {"ttyUSB0", L}},
         {{1, "ttyUSB0", true}},
         64,
         "已选择右手设备",
         {"未发现", "已发现 1 台"}},
        {"blank names and unknown hands dropped, names trimmed",
         {{"  ", L}, {"ttyUSB1", static_cast<HandId>(2)}, {" ttyUSB2 ", L}, {"ttyUSB3", static_cast<HandId>(-1)}},
         {{0, "ttyUSB2", true}},
         64,
         "已选择左手设备",
         {"已发现 1 台", "未发现"}},
        {"one glove per hand: both chosen, left first",
         {{"ttyACM1", R}, {"ttyACM0", L}},
         {{0, "ttyACM0", true}, {1, "ttyACM1", true}},
         136,
         "已选择双手设备",
         {"已发现 1 台", "已发现 1 台"}},
        {"device names differ by case on this platform",
         {{"ttyUSB0", L}, {"TTYUSB0", L}},
         {{0, "ttyUSB0", false}, {0, "TTYUSB0", false}},
         136,
         "请选择要连接的设备",
         {"已发现 2 台", "未发现"}},
        {"five gloves: none preselected where a hand has several",
         {{"r1", R}, {"l1", L}, {"r2", R}, {"l2", L}, {"r3", R}},
         {{0, "l1", false}, {0, "l2", false}, {1, "r1", false}, {1, "r2", false}, {1, "r3", false}},
         208,
         "请选择要连接的设备",
         {"已发现 2 台", "已发现 3 台"}},
    };
    auto dialog = openDialog();
    // The list of ports is still empty, so the first real search ends without a device.
    EXPECT_EQ(text(*dialog, "discoveryStatus"), "无可用设备");
    auto* list = dialog->findChild<QScrollArea*>();
    auto* connectButton = dialog->findChild<QPushButton*>("connectDiscoveredDevices");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        feed(*dialog, c.found);
        EXPECT_EQ(cards(*dialog), c.cards);
        EXPECT_EQ(list->height(), c.listHeightPx);
        EXPECT_TRUE(list->isVisible());
        // The list lays its cards out in the event loop, late on a busy machine.
        const bool scrolls = c.cards.size() > 3;
        // The pause comes before the condition on purpose. A scroll bar state left from the
        // previous case could satisfy the wait at once, before the new cards had been laid out.
        QTest::qWait(30);
        EXPECT_TRUE(QTest::qWaitFor([&] { return list->verticalScrollBar()->isVisible() == scrolls; }, 5000))
            << "up to three cards fit exactly";
        EXPECT_EQ(text(*dialog, "discoveryStatus"), c.status);
        EXPECT_EQ(text(*dialog, "gloveConnectionState0"), c.handStates[0]);
        EXPECT_EQ(text(*dialog, "gloveConnectionState1"), c.handStates[1]);
        // In this table that status marks the cases where no card is preselected, and without a
        // chosen card there is nothing to connect.
        EXPECT_EQ(connectButton->isEnabled(), c.status != "请选择要连接的设备");
        for (QPushButton* card : cardButtons(*dialog)) {
            EXPECT_EQ(card->findChild<QLabel*>("deviceSelectionState")->text(),
                      card->isChecked() ? "✓ 已选中" : "点击选择");
        }
    }
    // Nothing usable: back to the hand rows.
    feed(*dialog, {{"", HandId::Left}});
    // A blank name is dropped by the filter, so a result with one entry can still count as finding
    // nothing.
    EXPECT_TRUE(cards(*dialog).empty());
    EXPECT_FALSE(list->isVisible());
    EXPECT_EQ(text(*dialog, "discoveryStatus"), "无可用设备");
    EXPECT_EQ(text(*dialog, "gloveConnectionState0"), "未发现");
    EXPECT_FALSE(connectButton->isVisible());
}

// A port path too long for its card is shortened in the middle, so that the glove's name at
// its end stays readable; the card's tool tip holds the whole path. Short names stay whole.
TEST_F(DeviceConnectionDialogTest, ALongPortPathKeepsItsEndAndTheToolTipHoldsItWhole)
{
    const QString longPath =
        "/work/wt/a-developer-checkout-with-a-long-name/build-with-its-own-options/run-app/glove-right";
    auto dialog = openDialog();
    // One glove per hand puts a long and a short name through the same checks, and the loop below
    // branches on which it has.
    feed(*dialog, {{longPath, HandId::Right}, {"ttyUSB0", HandId::Left}});
    QTest::qWait(30);  // the cards are laid out
    for (QPushButton* card : cardButtons(*dialog)) {
        const QString port = card->property("port").toString();
        SCOPED_TRACE(port.toStdString());
        QLabel* portLabel = nullptr;
        for (QLabel* label : card->findChildren<QLabel*>()) {
            // The port label is found by exclusion: it is the one that is neither the selection
            // state nor the name of a hand. Another label added to the card could be mistaken for
            // it, since the last match is kept.
            if (label->objectName() != "deviceSelectionState" && label->text() != "左手" && label->text() != "右手") {
                portLabel = label;
            }
        }
        ASSERT_NE(portLabel, nullptr);
        const QString shown = portLabel->text();
        // Measured with the label's own font, so the check holds whatever font the machine
        // supplies.
        EXPECT_LE(portLabel->fontMetrics().horizontalAdvance(shown), portLabel->contentsRect().width())
            << shown.toStdString() << " in " << portLabel->contentsRect().width() << " px";
        if (port == longPath) {
            // The character is the single ellipsis sign, not three dots. Both ends of the path
            // have to survive around it.
            EXPECT_TRUE(shown.startsWith("/work/") && shown.endsWith("/glove-right") &&
                        shown.contains(QChar(0x2026)))
                << shown.toStdString();
        } else {
            EXPECT_EQ(shown, port);
        }
        EXPECT_TRUE(card->toolTip().contains(port)) << card->toolTip().toStdString();
        EXPECT_TRUE(card->toolTip().contains("点击选择，再次点击取消选择")) << card->toolTip().toStdString();
    }
    const QString artefacts = QStringLiteral(TAV_TEST_ARTEFACTS_DIR);
    QDir().mkpath(artefacts);
    // The picture is there to be looked at; the test itself checks just that it could be written.
    EXPECT_TRUE(dialog->grab().save(artefacts + "/device_connection_long_port.png"));
    // Given the room, the whole path shows again.
    dialog->resize(1600, dialog->height());
    // Gives the event loop time to lay the cards out at the new width before the labels are read
    // again.
    QTest::qWait(30);
    const auto shownWhole = dialog->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(shownWhole.begin(), shownWhole.end(), [&](const QLabel* l) { return l->text() == longPath; }));
}

// Walks through the choice click by click. The lone left card starts checked and the two right
// ones do not, so both the rule within a hand and the independence of the hands can be seen.
TEST_F(DeviceConnectionDialogTest, ChoosingACardUnchecksOnlyTheOtherCardOfItsHand)
{
    auto dialog = openDialog();
    feed(*dialog, {{"left", HandId::Left}, {"right-a", HandId::Right}, {"right-b", HandId::Right}});
    // The pointers are fetched once and used to the end, so this also depends on a click not
    // rebuilding the cards.
    const QList<QPushButton*> buttons = cardButtons(*dialog);
    ASSERT_EQ(buttons.size(), 3);
    auto* connectButton = dialog->findChild<QPushButton*>("connectDiscoveredDevices");
    // Sends real press and release events to the middle of the card, which is how a user's click
    // would arrive.
    const auto click = [&](int index) { QTest::mouseClick(buttons[index], Qt::LeftButton); };
    const auto checked = [&] {
        return std::vector<bool>{buttons[0]->isChecked(), buttons[1]->isChecked(), buttons[2]->isChecked()};
    };

    EXPECT_EQ(checked(), (std::vector<bool>{true, false, false}));
    click(1);
    EXPECT_EQ(checked(), (std::vector<bool>{true, true, false}));
    EXPECT_EQ(text(*dialog, "discoveryStatus"), "已选择双手设备");
    // Choosing right-b takes the mark from right-a, as one hand can have one glove, while the left
    // card keeps its own.
    click(2);
    EXPECT_EQ(checked(), (std::vector<bool>{true, false, true}));
    click(0);  // unchecking leaves the others alone
    EXPECT_EQ(checked(), (std::vector<bool>{false, false, true}));
    EXPECT_EQ(text(*dialog, "discoveryStatus"), "已选择右手设备");
    EXPECT_TRUE(connectButton->isEnabled());
    // A checked card can be cleared by clicking it again, so a hand may end up with no choice. A
    // plain exclusive button group would refuse this.
    click(2);
    EXPECT_EQ(checked(), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(text(*dialog, "discoveryStatus"), "请选择要连接的设备");
    EXPECT_EQ(buttons[2]->findChild<QLabel*>("deviceSelectionState")->text(), "点击选择");
    EXPECT_FALSE(connectButton->isEnabled());
}

// Drives two failed attempts to the same final display. With silent workers the dialog's timer
// runs out; with a worker that reports a failure at once the news comes through the controller.
TEST_F(DeviceConnectionDialogTest, TimeoutAndWorkerFailureEndTheAttempt)
{
    struct Case {
        const char* name;
        std::function<void(test::RecordingWorker*)> onStart;
        QString status;
        bool stoppedByTheDialog;
    } const cases[] = {
        {"no frame in time: the session is stopped", {}, "设备连接超时", true},
        {"the worker fails: the controller decides", [](test::RecordingWorker* w) { w->emitFailed("boom"); },
         "设备连接失败", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The factory has to be in place before the connect click, which is what starts the
        // workers.
        useSilentWorkers(c.onStart);
        auto dialog = openDialog();
        auto* timer = dialog->findChild<QTimer*>("connectionTimer");
        ASSERT_NE(timer, nullptr);
        // Checks the real limit first, then shortens it so that the test does not have to sit it
        // out. The change comes before connecting, so the attempt starts with the short interval.
        EXPECT_EQ(timer->interval(), DeviceConnectionDialog::kConnectTimeoutMs);
        timer->setInterval(300);
        // A hand with a single glove is preselected, so connect can be pressed without choosing a
        // card.
        feed(*dialog, {{"/dev/null-glove", HandId::Right}});
        dialog->findChild<QPushButton*>("connectDiscoveredDevices")->click();
        EXPECT_EQ(text(*dialog, "discoveryStatus"), "设备连接中…");
        EXPECT_EQ(text(*dialog, "gloveConnectionState0"), "未选用");
        EXPECT_EQ(text(*dialog, "gloveConnectionState1"), "连接中");
        EXPECT_TRUE(controller->state().sessionRunning);
        ASSERT_TRUE(waitFor([&] { return text(*dialog, "discoveryStatus") == c.status; }));
        if (c.stoppedByTheDialog) {
            EXPECT_FALSE(controller->state().sessionRunning);
        }
        // The left hand read as not used during the attempt; once it has failed, both hands fall
        // back to the same text.
        EXPECT_EQ(text(*dialog, "gloveConnectionState0"), "未连接");
        EXPECT_EQ(text(*dialog, "gloveConnectionState1"), "未连接");
        EXPECT_EQ(hintText(*dialog), "请检查设备供电和连接，然后重新检测");
        EXPECT_TRUE(dialog->findChild<QPushButton*>("retryDeviceDiscovery")->isVisible());
        EXPECT_NE(buttonWithText(*dialog, "关闭"), nullptr);
        // The failure case makes no claim about the session, so it is ended here to give the next
        // case a fresh start.
        controller->stopSession();
    }
}

// Covers three ways out: closing before any search, the cancel button and the Escape key. The last
// two happen during an attempt and must leave no session behind.
TEST_F(DeviceConnectionDialogTest, LeavingStopsOnlyAnAttemptInProgress)
{
    useSilentWorkers();
    {  // closed before its first discovery: nothing is probed
        DeviceConnectionDialog dialog(controller.get());
        dialog.reject();
        // Lets the event loop run, so that a search scheduled for later would have its chance to
        // start. The status keeping its first text shows that no result came in either.
        QTest::qWait(50);
        EXPECT_FALSE(dialog.findChild<SerialDiscovery*>()->isRunning());
        EXPECT_EQ(text(dialog, "discoveryStatus"), "设备检测中…");
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
    {  // cancel while connecting
        auto dialog = openDialog();
        feed(*dialog, {{"/dev/null-glove", HandId::Left}});
        dialog->findChild<QPushButton*>("connectDiscoveredDevices")->click();
        ASSERT_TRUE(controller->state().sessionRunning);
        QPushButton* cancel = buttonWithText(*dialog, "取消");
        ASSERT_NE(cancel, nullptr);
        cancel->click();
        // Read without waiting, so the session must already be stopped when the click returns.
        EXPECT_FALSE(controller->state().sessionRunning);
        EXPECT_EQ(dialog->result(), QDialog::Rejected);
        EXPECT_FALSE(dialog->isVisible());
    }
    {  // Escape while connecting
        auto dialog = openDialog();
        feed(*dialog, {{"/dev/null-glove", HandId::Left}});
        dialog->findChild<QPushButton*>("connectDiscoveredDevices")->click();
        ASSERT_TRUE(controller->state().sessionRunning);
        // QDialog turns Escape into a rejection, so leaving by keyboard must stop the session just
        // as the button does.
        QTest::keyClick(dialog.get(), Qt::Key_Escape);
        EXPECT_FALSE(controller->state().sessionRunning);
        EXPECT_EQ(dialog->result(), QDialog::Rejected);
    }
}

// A real upgrade session holds the port of a simulated glove while the dialog opens. The dialog
// must refuse to search until the job is over, and the same glove is then found by a retry.
TEST_F(DeviceConnectionDialogTest, ARunningFirmwareJobKeepsThePortsUnprobed)
{
    sim::GloveSimulator glove;
    std::string error;
    ASSERT_TRUE(glove.start(&error)) << error;
    QObject owner;
    fw::UpgradeSerialSession& session = controller->upgradeSession();
    QString failure;
    ASSERT_TRUE(session.open(&owner, QString::fromStdString(glove.devicePath()), 921600, &failure))
        << failure.toStdString();
    // Both flags are shared with the job, so they are atomic. The job refers to them by reference,
    // which is why the test waits for it to finish before going on.
    std::atomic<bool> release{false};
    std::atomic<bool> jobDone{false};
    // The job loops until release is set, yet start returns straight away, so the loop runs on
    // another thread and the upgrade port stays busy for as long as the test wants.
    ASSERT_TRUE(session.start(
        &owner, [&](fw::SerialIo&) { while (!release) QThread::msleep(2); },
        [&](bool, const QString&) { jobDone = true; }, &failure));
    // The busy port is offered to the search, so an idle discovery below means it was held back
    // and not that it had nothing to look at.
    listed = {QString::fromStdString(glove.devicePath())};

    DeviceConnectionDialog dialog(controller.get());
    dialog.show();
    ASSERT_TRUE(waitFor([&] { return text(dialog, "discoveryStatus") == "暂时无法搜索设备"; }));
    EXPECT_FALSE(dialog.findChild<SerialDiscovery*>()->isRunning());
    EXPECT_EQ(hintText(dialog), "升级串口正在使用，请等待当前操作完成。");
    EXPECT_EQ(text(dialog, "gloveConnectionState0"), "未连接");
    auto* retry = dialog.findChild<QPushButton*>("retryDeviceDiscovery");
    EXPECT_TRUE(retry->isVisible());
    EXPECT_FALSE(dialog.findChild<QPushButton*>("connectDiscoveredDevices")->isVisible());

    // Once the job ends, a retry releases the upgrade port and finds the glove behind it.
    release = true;
    // Setting release merely lets the job end. The retry has to wait for the completion callback,
    // or the port could still count as in use.
    ASSERT_TRUE(waitFor([&] { return bool(jobDone); }));
    retry->click();
    // The owner is still alive here, so the port was given up by the retry and not by the owner's
    // destruction.
    EXPECT_TRUE(session.portName(&owner).isEmpty());
    ASSERT_TRUE(waitFor([&] { return retry->isVisible(); }, 15000));
    // The simulator as built here answers as a right glove, and being the only one for its hand it
    // is preselected.
    EXPECT_EQ(cards(dialog), (std::vector<Card>{{1, listed.first(), true}}));
    glove.stop();
}

// Two simulated gloves streaming a synthetic hand, the real discovery and real hand workers.
class DeviceConnectionEndToEndTest : public DeviceConnectionDialogTest {
protected:
    void SetUp() override
    {
        DeviceConnectionDialogTest::SetUp();
        // The first glove is made as the left one, so an index into gloves or paths is also the
        // hand's slot. A device path is read after its glove has started.
        for (int hand = 0; hand < 2; ++hand) {
            gloves.push_back(std::make_unique<sim::GloveSimulator>(sim::movingHandGlove(hand == 0)));
            std::string error;
            ASSERT_TRUE(gloves.back()->start(&error)) << error;
            paths << QString::fromStdString(gloves.back()->devicePath());
        }
        listed = paths;
    }
    void TearDown() override
    {
        // The session ends before the gloves do, so the workers are not left reading from devices
        // that have gone away. The base class then destroys the controller.
        controller->stopSession();
        for (auto& glove : gloves) glove->stop();
        DeviceConnectionDialogTest::TearDown();
    }

    static void saveShot(QWidget& widget, const char* name)
    {
        const QString dir = QStringLiteral(TAV_TEST_ARTEFACTS_DIR);
        QDir().mkpath(dir);
        EXPECT_TRUE(widget.grab().save(dir + "/" + name));
    }

    std::vector<std::unique_ptr<sim::GloveSimulator>> gloves;
    QStringList paths;  // left glove, right glove
};

// Follows a single right glove from search to success. The hand is known from the card at first
// and is confirmed by what the glove sends.
TEST_F(DeviceConnectionEndToEndTest, TheRightGloveAloneTravelsAsThePrimaryPort)
{
    auto dialog = std::make_unique<DeviceConnectionDialog>(controller.get());
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    // Long enough for the dialog to start searching and paint, but the search must still be under
    // way for the next check and the picture.
    QTest::qWait(100);
    EXPECT_EQ(text(*dialog, "discoveryStatus"), "设备检测中…");
    saveShot(*dialog, "device_connection_searching.png");
    ASSERT_TRUE(waitFor([&] { return cardButtons(*dialog).size() == 2; }, 15000));
    EXPECT_EQ(cards(*dialog), (std::vector<Card>{{0, paths[0], true}, {1, paths[1], true}}));
    saveShot(*dialog, "device_connection_choosing.png");

    // Left cards come first, and this one was preselected, so the click clears it.
    QTest::mouseClick(cardButtons(*dialog).first(), Qt::LeftButton);  // keep only the right glove
    dialog->findChild<QPushButton*>("connectDiscoveredDevices")->click();
    EXPECT_EQ(controller->state().handTopology, 0);
    // With one glove the port travels in leftPort whichever hand it belongs to, and topology 0
    // goes with that. The actual hand is seen in detectedHand, which reads 1 further down.
    EXPECT_EQ(controller->state().leftPort, paths[1]);
    EXPECT_EQ(controller->state().rightPort, "");
    ASSERT_TRUE(waitFor([&] { return text(*dialog, "discoveryStatus") == "设备连接成功"; }, 30000))
        << text(*dialog, "discoveryStatus").toStdString();
    EXPECT_EQ(text(*dialog, "gloveConnectionState1"), "已连接");
    EXPECT_EQ(text(*dialog, "gloveConnectionState0"), "未选用");
    EXPECT_EQ(controller->state().detectedHand, 1);
    auto* done = dialog->findChild<QPushButton*>("connectionDone");
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->text(), "完成");
    saveShot(*dialog, "device_connection_connected.png");

    QTest::keyClick(dialog.get(), Qt::Key_Escape);  // after success the session stays
    // Escape still gives Rejected, so a caller that wants to know whether gloves are connected
    // cannot tell from the result alone.
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_TRUE(controller->state().sessionRunning);
}

// Records the labels at each frame and checks them afterwards, because the moment when one hand is
// connected and the other is not may be too short to catch by polling.
TEST_F(DeviceConnectionEndToEndTest, BothGlovesSucceedOnlyOnceEachHandHasSentAFrame)
{
    auto dialog = std::make_unique<DeviceConnectionDialog>(controller.get());
    dialog->show();
    ASSERT_TRUE(waitFor([&] { return cardButtons(*dialog).size() == 2; }, 15000));
    struct Seen {
        int hand;
        QString status;
        QString leftState;
        QString rightState;
    };
    std::vector<Seen> seen;  // as the dialog showed it after each status frame
    // Qt calls slots in the order they were connected, so this sees the updated labels as long as
    // the dialog attached its own handler earlier.
    QObject::connect(controller.get(), &AppController::statusFrame, dialog.get(), [&](const HandFrameSnapshot& s) {
        seen.push_back({handSlot(s.hand), text(*dialog, "discoveryStatus"), text(*dialog, "gloveConnectionState0"),
                        text(*dialog, "gloveConnectionState1")});
    });
    dialog->findChild<QPushButton*>("connectDiscoveredDevices")->click();
    EXPECT_EQ(controller->state().handTopology, 1);
    EXPECT_EQ(controller->state().leftPort, paths[0]);
    EXPECT_EQ(controller->state().rightPort, paths[1]);
    ASSERT_TRUE(waitFor([&] { return text(*dialog, "discoveryStatus") == "设备连接成功"; }, 30000))
        << text(*dialog, "discoveryStatus").toStdString();

    // Replays the frames in order. For left, left, right the first two must show the left hand
    // connected and the right still connecting, and the third must already show success.
    std::array<bool, 2> handsSeen{};
    for (const Seen& s : seen) {
        handsSeen[static_cast<std::size_t>(s.hand)] = true;
        if (!(handsSeen[0] && handsSeen[1])) {
            EXPECT_EQ(s.status, "设备连接中…");
            EXPECT_EQ(s.hand == 0 ? s.leftState : s.rightState, "已连接");
            EXPECT_EQ(s.hand == 0 ? s.rightState : s.leftState, "连接中");
        } else {
            EXPECT_EQ(s.status, "设备连接成功");
        }
    }
    // Without this the loop would pass on an empty record, or on one hand's frames alone.
    ASSERT_TRUE(handsSeen[0] && handsSeen[1]);
    dialog->findChild<QPushButton*>("connectionDone")->click();  // cancel after success accepts
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_TRUE(controller->state().sessionRunning);
}

}  // namespace
}  // namespace tav
