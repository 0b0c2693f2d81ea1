// The left control panel on a real display server (run under Xvfb): how it mirrors states into
// its Run and Config tabs, what it sends to the controller and what it never sends, its
// summaries, run log and English layout.
#include "core/app_paths.h"
#include "core/controller/app_controller.h"
#include "core/controller/startup.h"
#include "core/users.h"
#include "dialogs/dark_theme.h"
#include "calibration/calib_capture_buffer.h"
#include "calibration/calib_guide_dialog.h"
#include "calibration/calib_guide_widgets.h"
#include "calibration/calibration_texts.h"
#include "dialogs/device_connection_dialog.h"
#include "ikengine/tv_ik.h"
#include "mainwindow/run_page.h"
#include "../calibration/capture_fixtures.h"
#include "../core/core_fakes.h"
#include "../core/core_test_support.h"
#include "../dialogs/modal_answerer.h"
#include "../trackers/tracker_test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QMessageBox>
#include <QFile>
#include <QGroupBox>
#include <QHelpEvent>
#include <QLabel>
#include <QMap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTimer>
#include <QUdpSocket>
#include <QToolTip>
#include <QTranslator>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tav {

// Hands out the controller's own state by reference. Writing through it emits no signal, so a page
// that follows the controller does not notice until a state is applied to it. Tests use this to
// put the two out of step on purpose.
struct AppControllerTestAccess {
    static AppState& state(AppController& c) { return c.state_; }
};

namespace {

const QString kArtefacts = QStringLiteral(TAV_TEST_ARTEFACTS_DIR);

// Searches the whole widget tree by object name and returns null when nothing of that type has the
// name.
template <typename T>
T* child(const QWidget& page, const char* name)
{
    return page.findChild<T*>(QLatin1String(name));
}

// The widget of a given type whose text is text (labels, buttons, check boxes, group boxes).
template <typename T>
T* withText(const QWidget& page, const QString& text, int nth = 0)
{
    // The search covers all levels of the tree, and nth picks among widgets with equal text in the
    // order findChildren() returns them. The result is null when there are too few matches.
    for (T* widget : page.findChildren<T*>()) {
        QString own;
        // QGroupBox has a title and no text(), so the choice has to be made at compile time; an
        // ordinary if would not compile for it.
        if constexpr (std::is_base_of_v<QGroupBox, T>) {
            own = widget->title();
        } else {
            own = widget->text();
        }
        // The && makes nth count down on matches alone: with nth = 1 the first match lowers it to
        // 0 and the second is returned.
        if (own == text && nth-- == 0) {
            return widget;
        }
    }
    return nullptr;
}

// Every controller signal a page could cause, and the settings, before and after.
struct ControllerQuiet {
    // The spies count from construction on, so a test that also wants to cover the building of a
    // page must create this object before the page.
    explicit ControllerQuiet(AppController& c)
        : state(&c, &AppController::stateChanged),
          log(&c, &AppController::logMessage),
          interference(&c, &AppController::magInterfOptionsChanged),
          settingsBefore(snapshotSettings())
    {
    }
    // Each setting becomes one "key=value" string, so an added, removed or changed key makes the
    // two lists differ.
    static QStringList snapshotSettings()
    {
        QSettings settings;
        QStringList out;
        for (const QString& key : settings.allKeys()) {
            out << key + "=" + settings.value(key).toString();
        }
        return out;
    }
    void expectNothing() const
    {
        EXPECT_EQ(state.count(), 0);
        // On failure the logged texts are printed, which tells what the page called.
        EXPECT_EQ(log.count(), 0) << test::texts(log).join("\n").toStdString();
        EXPECT_EQ(interference.count(), 0);
        EXPECT_EQ(snapshotSettings(), settingsBefore);
    }
    QSignalSpy state;
    QSignalSpy log;
    QSignalSpy interference;
    QStringList settingsBefore;
};

// Whether a log's newest line lies inside its view.
bool newestLineShown(const QPlainTextEdit& log)
{
    // cursorRect() is in viewport coordinates. For a block that wraps, the end cursor sits on its
    // last visual line, so a view showing just the first part of a long newest line does not pass.
    QTextCursor end(log.document());
    end.movePosition(QTextCursor::End);
    const QRect last = log.cursorRect(end);
    return last.top() >= 0 && last.bottom() <= log.viewport()->height();
}

// Once the user scrolls a log up, a burst of new lines leaves the line the user reads at the top
// of the view; back at the bottom, the view follows the newest line again.
void expectTheViewStaysWhileScrolledUp(QPlainTextEdit& log, const std::function<void(const QString&)>& burst)
{
    // triggerAction() moves the bar the way a user's page step does, including the actionTriggered
    // signal that setValue() does not send. The block number identifies the top line as long as
    // the burst does not push old lines out of a full log.
    QScrollBar* bar = log.verticalScrollBar();
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    const auto topLine = [&log] { return log.cursorForPosition(QPoint(0, 0)).blockNumber(); };
    const int readingAt = topLine();
    burst("up");
    EXPECT_EQ(topLine(), readingAt);
    EXPECT_FALSE(newestLineShown(log));

    // Reaching the maximum is what switches following on again; the second burst then has to end
    // with its last line in view.
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    burst("down");
    EXPECT_TRUE(newestLineShown(log)) << bar->value() << " of " << bar->maximum();
}

// Gives each test a fresh data folder with a user "alice" and an initialized controller. The
// environment is declared first, so the controller is destroyed while its folders still exist.
class RunPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QApplication::setPalette(darkPalette());
        // Has to come before initialize() and before a page is made, so that alice is on disk when
        // users are listed.
        ASSERT_TRUE(QDir().mkpath(env.usersDir() + "/alice"));
        controller = std::make_unique<AppController>();
        QString error;
        ASSERT_TRUE(controller->initialize(&error)) << error.toStdString();
    }
    // The fixed size and style sheet make wrapping and log heights repeatable. The page is
    // returned unshown, and c may be null to test a page without a controller. The page must be
    // gone before the controller is.
    std::unique_ptr<RunPage> makePage(AppController* c)
    {
        auto page = std::make_unique<RunPage>(c);
        page->setStyleSheet(darkThemeStyleSheet());
        page->resize(360, 760);
        return page;
    }
    AppState& controllerState() { return AppControllerTestAccess::state(*controller); }

    test::TempAppEnv env;
    std::unique_ptr<AppController> controller;
};

TEST_F(RunPageTest, DetectBaudAndUserControlsFollowTheState)
{
    // A data folder whose users folder cannot be made: nobody signs in.
    QFile blocker(env.path("blocked/assets"));
    // A plain file takes the name of a folder that would be needed. The && matters: the parent
    // must be made before the file in it can be opened.
    ASSERT_TRUE(QDir().mkpath(env.path("blocked")) && blocker.open(QIODevice::WriteOnly));
    blocker.close();
    std::unique_ptr<AppController> unsignedController;
    {
        // The variable is redirected for the constructor of this one controller; the block's end
        // closes that scope before other code runs.
        test::ScopedEnv root("TAVELIN_DATA_ROOT", env.path("blocked").toUtf8());
        unsignedController = std::make_unique<AppController>();
    }
    ASSERT_FALSE(unsignedController->hasCurrentUser());
    struct Case {
        const char* name;
        bool signedIn;
        bool session;
        bool playback;
        bool calibrating;
        const char* detectText;
        bool detectIcon;
        bool detectEnabled;
        const char* detectTip;  // null: the button's own text
        bool baudEnabled;
        bool userEnabled;
    } const kCases[] = {
        {"idle", true, false, false, false, "检测并连接设备", true, true, nullptr, true, true},
        {"session", true, true, false, false, "停止", false, true, nullptr, false, false},
        {"playback without session", true, false, true, false, "检测并连接设备", true, false, "请先停止回放，再连接设备",
         false, false},
        {"no user", false, false, false, false, "检测并连接设备", true, false, nullptr, false, true},
        {"calibration active", true, false, false, true, "检测并连接设备", true, true, nullptr, true, false},
    };
    // Each row builds a new page, because the controller differs between rows. Being signed out
    // closes the connection and the baud rate but leaves the user list open, as choosing a user is
    // the way out. A calibration without a session locks just the user list.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        AppController& target = c.signedIn ? *controller : *unsignedController;
        AppState state;
        state.sessionRunning = c.session;
        state.playbackOpen = c.playback;
        state.calibrationBusy = c.calibrating;
        // The controller gets the same state as the page, so the outcome does not depend on which
        // of the two the page consults.
        AppControllerTestAccess::state(target) = state;
        auto page = makePage(&target);
        page->applyState(state);

        auto* detect = child<QPushButton>(*page, "detectDevicesButton");
        auto* user = child<QComboBox>(*page, "runUser");
        // The baud combo has no object name that the test could use. Its label and it share a row
        // widget, so the label's parent leads to it; value(0) gives null instead of failing on an
        // empty row.
        auto* baud = withText<QLabel>(*page, "波特率")->parentWidget()->findChildren<QComboBox*>().value(0);
        ASSERT_TRUE(detect && user && baud);
        EXPECT_EQ(detect->text(), c.detectText);
        EXPECT_EQ(!detect->icon().isNull(), c.detectIcon);
        EXPECT_EQ(detect->isEnabled(), c.detectEnabled);
        EXPECT_EQ(detect->toolTip(), c.detectTip ? QString(c.detectTip) : detect->text());
        EXPECT_EQ(baud->isEnabled(), c.baudEnabled);
        EXPECT_EQ(baud->toolTip(), c.baudEnabled ? QString() : QString("请先停止运行或回放，再修改配置"));
        EXPECT_EQ(user->isEnabled(), c.userEnabled);
        EXPECT_EQ(user->toolTip(), c.userEnabled ? "切换后自动使用该用户，下次启动继续使用" : "请先停止当前操作，再切换用户");
    }
}

// One button has two jobs, chosen by the state last applied to the page: connect when no session
// runs, stop when one does.
TEST_F(RunPageTest, DetectButtonStopsARunningSessionOrOpensTheConnectionDialog)
{
    auto page = makePage(controller.get());
    auto* detect = child<QPushButton>(*page, "detectDevicesButton");
    QSignalSpy log(controller.get(), &AppController::logMessage);
    int dialogs = 0;
    QTimer closer;  // the dialog is modal: it is counted and closed as soon as it shows
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* dialog = dynamic_cast<DeviceConnectionDialog*>(QApplication::activeModalWidget())) {
            ++dialogs;
            dialog->reject();
        }
    });
    // Must run before the click: the modal dialog keeps mouseClick() from returning, and this
    // timer fires inside the dialog's own event loop.
    closer.start(10);

    QTest::mouseClick(detect, Qt::LeftButton);
    EXPECT_EQ(dialogs, 1);
    EXPECT_FALSE(test::texts(log).contains("stopSession()"));

    // The controller itself has no session here. That stopSession() is called all the same shows
    // that the button goes by the state it was given. The dialog count staying at 1 shows that the
    // two jobs exclude each other.
    AppState running;
    running.sessionRunning = true;
    page->applyState(running);
    QTest::mouseClick(detect, Qt::LeftButton);
    EXPECT_EQ(dialogs, 1);
    EXPECT_TRUE(test::texts(log).contains("stopSession()"));
}

TEST_F(RunPageTest, BaudComboOffersEightRatesAndSendsTheChosenOne)
{
    auto page = makePage(controller.get());
    auto* baud = withText<QLabel>(*page, "波特率")->parentWidget()->findChildren<QComboBox*>().value(0);
    ASSERT_NE(baud, nullptr);
    QStringList texts;
    for (int i = 0; i < baud->count(); ++i) {
        texts << baud->itemText(i);
        // The number is kept as item data beside the text, and findData() below relies on the two
        // being equal.
        EXPECT_EQ(baud->itemData(i).toInt(), baud->itemText(i).toInt());
    }
    EXPECT_EQ(texts, QStringList({"115200", "230400", "460800", "921600", "1000000", "1500000", "2000000", "3000000"}));
    EXPECT_EQ(baud->currentText(), "921600");

    // Changing the index in code emits the same signal as a user's choice, so this takes the path
    // to the controller.
    baud->setCurrentIndex(baud->findData(2000000));
    EXPECT_EQ(controller->state().baudRate, 2000000);
    AppState odd = controller->state();
    odd.baudRate = 12345;  // matches no item: the combo keeps its choice
    page->applyState(odd);
    EXPECT_EQ(baud->currentText(), "2000000");
}

// A table for the pure function behind the device card. Link values are 0 for not yet reported, 1
// for connected and 2 for lost. Topology 1 means two gloves and two lines; 0 means one glove, on
// the first port. The overall text is worked out from the gloves that count, so one connected and
// one lost give the amber partial text.
TEST(ConnectionSummaryTest, StatesGiveTextColourAndEscapedLines)
{
    const QString green = "<span style=\"color:#34ccaa\">已连接</span>";
    const QString red = "<span style=\"color:#e06c75\">连接已断开</span>";
    const QString amber = "<span style=\"color:#d8b66a\">连接中</span>";
    struct Case {
        const char* name;
        bool session, identified;
        int topology;
        bool firstLeft, secondLeft;
        int leftLink, rightLink;
        const char* firstPort;
        const char* text;
        const char* colour;
        QStringList lines;
    } const kCases[] = {
        {"no session", false, false, 0, true, false, 0, 0, "ttyUSB0", "未连接设备", "#868d94", {}},
        {"not yet identified", true, false, 1, true, false, 1, 1, "ttyUSB0", "连接中", "#d8b66a", {}},
        {"left connected, right lost", true, true, 1, true, false, 1, 2, "ttyUSB0", "部分连接已断开", "#d8b66a",
         {"左手 · ttyUSB0 " + green, "右手 · ttyUSB1 " + red}},
        {"both lost", true, true, 1, false, true, 2, 2, "ttyUSB0", "连接已断开", "#e06c75",
         {"右手 · ttyUSB0 " + red, "左手 · ttyUSB1 " + red}},
        {"both connected", true, true, 1, true, false, 1, 1, "ttyUSB0", "已连接", "#34ccaa",
         {"左手 · ttyUSB0 " + green, "右手 · ttyUSB1 " + green}},
        {"one right glove, not reported yet", true, true, 0, false, false, 1, 0, "ttyUSB0", "连接中", "#d8b66a",
         {"右手 · ttyUSB0 " + amber}},
        {"port name escaped", true, true, 0, true, false, 1, 0, "a<b&c", "已连接", "#34ccaa",
         {"左手 · a&lt;b&amp;c " + green}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        AppState state;
        state.sessionRunning = c.session;
        state.handDetected = c.identified;
        state.handTopology = c.topology;
        state.firstPortLeft = c.firstLeft;
        state.secondPortLeft = c.secondLeft;
        // Links are indexed by hand, not by port. In the row with one right glove the left entry
        // is 1 and is ignored, while the right entry 0 gives the connecting text. In "both lost"
        // the first port is the right hand, so its line comes first.
        state.linkState = {c.leftLink, c.rightLink};
        // The port name goes into rich text, so its markup characters must be escaped: "a<b&c"
        // becomes "a&lt;b&amp;c", while the colour span around the status stays real markup.
        state.leftPort = c.firstPort;
        state.rightPort = "ttyUSB1";
        const ConnectionSummary summary = summarizeConnection(state);
        EXPECT_EQ(summary.text, c.text);
        EXPECT_EQ(summary.colour, c.colour);
        EXPECT_EQ(summary.detailLines, c.lines);
    }
}

TEST_F(RunPageTest, DeviceCardShowsTheSummaryAndDetailsOnlyWithLines)
{
    auto page = makePage(controller.get());
    page->show();
    auto* summary = withText<QLabel>(*page, "未连接设备");
    ASSERT_NE(summary, nullptr);
    EXPECT_TRUE(summary->styleSheet().contains("#868d94"));
    QLabel* details = nullptr;
    // The details label has no text before a session, so it is recognized by its rich text format.
    for (QLabel* label : page->findChildren<QLabel*>()) {
        if (label->textFormat() == Qt::RichText) {
            details = label;
        }
    }
    ASSERT_NE(details, nullptr);
    EXPECT_FALSE(details->isVisible());

    AppState state;
    state.sessionRunning = true;
    state.handDetected = true;
    state.handTopology = 1;
    state.linkState = {1, 2};
    state.leftPort = "ttyUSB0";
    state.rightPort = "ttyUSB1";
    page->applyState(state);
    EXPECT_EQ(summary->text(), "部分连接已断开");
    EXPECT_EQ(summary->styleSheet(), "color: #d8b66a; font-size: 12px; font-weight: 500;");
    EXPECT_TRUE(details->isVisible());
    // Two gloves give two lines and hence one break between them; a break after the last line
    // would make the count 2.
    EXPECT_EQ(details->text().count("<br/>"), 1);

    page->onPortsChanged({"ttyUSB0", "ttyUSB1", "ttyACM0"});
    EXPECT_NE(withText<QLabel>(*page, "串口：3 个"), nullptr);
}

// Covers the user row in four situations: a normal list, a refused switch, a user whose folder is
// gone, and a page without a controller.
TEST_F(RunPageTest, UserListStatusAndARefusedSwitch)
{
    auto page = makePage(controller.get());
    auto* users = child<QComboBox>(*page, "runUser");
    QStringList texts;
    for (int i = 0; i < users->count(); ++i) {
        texts << users->itemText(i);
    }
    EXPECT_TRUE(texts.contains("默认用户"));
    EXPECT_TRUE(texts.contains("alice"));
    // The visible name of the default user is a translated label. The stored name is the item
    // data, and that is what must be used for lookups.
    EXPECT_EQ(users->itemData(texts.indexOf("默认用户")).toString(), defaultUserName());
    EXPECT_EQ(users->currentData().toString(), controller->currentUser());
    EXPECT_NE(withText<QLabel>(*page, "标定数据按用户独立保存"), nullptr);

    // Switching goes to the controller.
    users->setCurrentIndex(users->findData("alice"));
    EXPECT_EQ(controller->currentUser(), "alice");

    // Refused while a session runs: the signed-in user comes back and the reason shows in red.
    controllerState().sessionRunning = true;
    users->setCurrentIndex(users->findData(defaultUserName()));
    EXPECT_EQ(controller->currentUser(), "alice");
    EXPECT_EQ(users->currentData().toString(), "alice");
    QLabel* status = withText<QLabel>(*page, "请先停止当前操作，再切换用户");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->styleSheet(), "color: #e06c75; font-size: 12px;");

    // A user missing from the folders: no selection, the placeholder.
    controllerState().sessionRunning = false;
    ASSERT_TRUE(controller->setCurrentUser("bob", nullptr));
    ASSERT_TRUE(QDir(env.usersDir() + "/bob").removeRecursively());
    auto second = makePage(controller.get());
    EXPECT_EQ(child<QComboBox>(*second, "runUser")->currentIndex(), -1);

    // A page must be constructible without a controller. It says why nothing works and keeps the
    // connect button disabled.
    auto orphan = makePage(nullptr);
    QLabel* orphanStatus = withText<QLabel>(*orphan, "无法启用用户，请检查用户数据目录权限");
    ASSERT_NE(orphanStatus, nullptr);
    EXPECT_TRUE(orphanStatus->styleSheet().contains("#e06c75"));
    EXPECT_FALSE(child<QPushButton>(*orphan, "detectDevicesButton")->isEnabled());
}

// A signed-in user the folder does not list is looked for once per sign-in, not again on every
// state update; a user made since the list was read is found.
TEST_F(RunPageTest, UsersFolderIsReadOncePerSignIn)
{
    ASSERT_TRUE(controller->setCurrentUser("bob", nullptr));
    ASSERT_TRUE(QDir(env.usersDir() + "/bob").removeRecursively());
    auto page = makePage(controller.get());
    auto* users = child<QComboBox>(*page, "runUser");
    // The combo's model reports every inserted item, so a repeated filling of the list shows up as
    // insertions even when the result looks the same.
    QSignalSpy listed(users->model(), &QAbstractItemModel::rowsInserted);
    for (int i = 0; i < 3; ++i) {
        page->applyState(controller->state());
    }
    EXPECT_EQ(listed.count(), 0) << "the folder was read again on a state update";
    EXPECT_EQ(users->currentIndex(), -1);

    // carol signs in after the page read the folder, so her name is missing from the combo and
    // forces one new read.
    ASSERT_TRUE(controller->setCurrentUser("carol", nullptr));
    for (int i = 0; i < 3; ++i) {
        page->applyState(controller->state());
    }
    // Insertions equal the number of users after exactly one refill. With three users that is 3; a
    // refill on each of the three updates would give 9.
    EXPECT_EQ(listed.count(), listUsers().size()) << "one read for the new sign-in";
    EXPECT_EQ(users->currentData().toString(), "carol");
}

TEST_F(RunPageTest, RunLogDropsSignInLinesAndKeepsTheNewest2000)
{
    auto page = makePage(controller.get());
    auto* log = child<QPlainTextEdit>(*page, "runLog");
    // The first five lines are about signing in and are dropped. The sixth holds the same words as
    // the fifth but behind "Stop: ", and stays, so that pattern counts at the start of a line. The
    // failed sign-in text, in contrast, is dropped even in the middle.
    for (const char* line : {"已登录用户 alice", "用户 bob 已退出登录", "请先登录后再连接", "xx 登录失败 yy", "已登录：alice",
                             "Stop: 已登录：x", "串口: 2 个"}) {
        page->appendLog(QString::fromUtf8(line));
    }
    EXPECT_EQ(log->toPlainText(), "Stop: 已登录：x\n串口: 2 个");

    log->clear();
    for (int i = 0; i <= RunPage::kRunLogBlockLimit; ++i) {
        page->appendLog(QString("line %1").arg(i));
    }
    EXPECT_EQ(log->blockCount(), RunPage::kRunLogBlockLimit);
    EXPECT_EQ(log->document()->firstBlock().text(), "line 1");
    QTest::mouseClick(child<QPushButton>(*page, "clearRunLog"), Qt::LeftButton);
    EXPECT_TRUE(log->toPlainText().isEmpty());
}

// The log shows its newest line while the user has not scrolled up: also when the device card
// grows on connecting and the log gets shorter, amid the glove's burst of long parameter-file
// lines, and after lines that came while the Run tab was not shown. Once the user scrolls up
// the view stays, until the user scrolls back down.
TEST_F(RunPageTest, RunLogFollowsItsNewestLineUntilTheUserScrollsUp)
{
    auto page = makePage(controller.get());
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    auto* log = child<QPlainTextEdit>(*page, "runLog");
    QScrollBar* bar = log->verticalScrollBar();
    // Forty lines too long for the page's width and a short one at the end. The wait lets layout
    // and delayed scrolling run before the view is measured. In the pattern, arg(i) fills all
    // three places of %2 at once.
    const auto burst = [&](const QString& tag) {
        for (int i = 0; i < 40; ++i) {
            page->appendLog(QStringLiteral("[右手] 参数文件 %1/%2: /home/user/.tavelin/params/receiver_%2.json 已写入，"
                                           "校验 0x5E00%2 通过，线圈增益 1.0213 0.9987 1.0041，偏置 0.12 -0.08 0.03")
                                .arg(tag)
                                .arg(i));
        }
        page->appendLog(QStringLiteral("streamingStarted → 状态=运行中 (%1)").arg(tag));
        QTest::qWait(50);
    };

    burst("a");
    EXPECT_TRUE(newestLineShown(*log)) << bar->value() << " of " << bar->maximum();

    // Connecting: the device card shows the port line, and the log gets shorter.
    const int logHeightPx = log->height();
    AppState connecting = controllerState();
    connecting.sessionRunning = true;
    connecting.handDetected = true;
    connecting.firstPortLeft = false;
    connecting.leftPort = QStringLiteral("/dev/ttyUSB0");
    page->applyState(connecting);
    QTest::qWait(50);
    // The premise of this step: if the card did not grow, the log would keep its height and the
    // check below would prove nothing.
    ASSERT_LT(log->height(), logHeightPx);
    EXPECT_TRUE(newestLineShown(*log)) << bar->value() << " of " << bar->maximum();
    burst("b");
    EXPECT_TRUE(newestLineShown(*log)) << bar->value() << " of " << bar->maximum();

    // Lines that arrive while the log is hidden are shown when it comes back.
    auto* tabs = page->findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    // Tab 1 hides the run log. Its text still grows, but a hidden widget need not be laid out, so
    // the position has to be put right when it is shown again.
    tabs->setCurrentIndex(1);
    burst("c");
    tabs->setCurrentIndex(0);
    QTest::qWait(50);
    EXPECT_TRUE(newestLineShown(*log)) << bar->value() << " of " << bar->maximum();

    // Runs last because it scrolls the log; the steps above depend on a view that has not been
    // scrolled by hand.
    expectTheViewStaysWhileScrolledUp(*log, burst);
}

// Setting a widget in code normally emits its change signal. Applying a state must not let those
// signals out, or the page would send the controller its own state back and write settings.
TEST_F(RunPageTest, BuildingAndApplyingStatesCallNothingOnTheController)
{
    // Created before the page, so that calls made while the page is built are counted as well.
    ControllerQuiet quiet(*controller);
    auto page = makePage(controller.get());
    AppState state = controller->state();
    state.handStyle = "capsule";
    state.bodyHandStyle = "mesh";
    state.light = "flat";
    state.viewPage = "raw";
    state.showTrajectory = true;
    state.capsuleThicknessPercent = {-30, 10, 0, 5, 30};
    state.pinchEnabled = false;
    state.magDisturbEnabled = false;
    state.outputFilterLevel = "none";
    state.relativeToForearm = true;
    state.forearmFollow = true;
    state.baudRate = 3000000;
    state.sessionRunning = true;
    state.displayYawDeg = {45, -90};
    page->applyState(state);
    // A second, default state moves the widgets back, which covers the other direction of each
    // switch and combo.
    page->applyState(AppState());
    quiet.expectNothing();
    // The page has shown "capsule" and 3000000 in between; the controller still holds the values
    // it started with.
    EXPECT_EQ(controller->state().handStyle, "mesh");
    EXPECT_EQ(controller->state().baudRate, 921600);
}

// Works the other way round from the previous test: here widgets are operated and the controller
// must receive the value, while rows that depend on it show, hide or go grey.
TEST_F(RunPageTest, ConfigControlsSendTheirValuesAndShowDependentWidgets)
{
    auto page = makePage(controller.get());
    auto* capsule = withText<QGroupBox>(*page, "胶囊手粗细调节");
    auto* handStyle = withText<QLabel>(*page, "手模型页面")->parentWidget()->findChildren<QComboBox*>().value(0);
    ASSERT_TRUE(capsule && handStyle);
    // isHidden() asks whether the widget was hidden explicitly. isVisible() would be false for all
    // of them, because this page is not shown.
    EXPECT_TRUE(capsule->isHidden());
    handStyle->setCurrentIndex(handStyle->findData("capsule"));
    EXPECT_FALSE(capsule->isHidden());
    EXPECT_EQ(controller->state().handStyle, "capsule");
    handStyle->setCurrentIndex(handStyle->findData("bone"));
    EXPECT_TRUE(capsule->isHidden());

    auto* thumb = capsule->findChildren<QSlider*>().value(0);
    ASSERT_NE(thumb, nullptr);
    // Home takes a slider to its minimum, so one key press goes through the user's path and gives
    // a known value, -30. The first slider belongs to element 0 of the thickness array.
    QTest::keyClick(thumb, Qt::Key_Home);
    EXPECT_EQ(thumb->value(), -30);
    EXPECT_NE(withText<QLabel>(*capsule, "-30%"), nullptr);
    EXPECT_EQ(controller->state().capsuleThicknessPercent[0], -30);

    // The trajectory box belongs to the sensor page only.
    auto* trajectory = withText<QCheckBox>(*page, "展示轨迹");
    // A copy taken now. It is changed and applied to the page below without touching the
    // controller.
    AppState state = controller->state();
    EXPECT_TRUE(trajectory->isHidden());
    state.viewPage = "raw";
    page->applyState(state);
    EXPECT_FALSE(trajectory->isHidden());

    // The sensitivity row follows the interference switch, also when a state is applied.
    auto* magDisturb = withText<QCheckBox>(*page, "抗磁干扰");
    auto* sensitivityLabel = withText<QLabel>(*page, "磁干扰检测灵敏度");
    magDisturb->click();
    EXPECT_FALSE(controller->state().magDisturbEnabled);
    EXPECT_FALSE(sensitivityLabel->isEnabled());
    // The controller still has the switch off after the click. The page has to follow the applied
    // state, for the check box and for the row that depends on it.
    state.magDisturbEnabled = true;
    page->applyState(state);
    EXPECT_TRUE(magDisturb->isChecked());
    EXPECT_TRUE(sensitivityLabel->isEnabled());

    // Only "none" reads as off.
    auto* filter = child<QComboBox>(*page, "output_filter_level");
    // The combo offers on and off while the state holds a level name, so a level such as "high"
    // has to be shown as on.
    state.outputFilterLevel = "high";
    page->applyState(state);
    EXPECT_EQ(filter->currentText(), "开");
    state.outputFilterLevel = "none";
    page->applyState(state);
    EXPECT_EQ(filter->currentText(), "关");

    QSignalSpy developer(page.get(), &RunPage::advancedConfigRequested);
    withText<QPushButton>(*page, "开发者配置")->click();
    EXPECT_EQ(developer.count(), 1);
}

// The entries are presets: one choice sets all seven detection flags together, including those
// that an earlier choice or another dialog may have changed.
TEST_F(RunPageTest, SensitivityEntrySendsItsWholePresetOnEveryChoice)
{
    auto page = makePage(controller.get());
    // The row holds two combos, and the sensitivity is the second. The text check below catches a
    // change in that order.
    auto* combo = withText<QLabel>(*page, "磁干扰检测灵敏度")->parentWidget()->findChildren<QComboBox*>().value(1);
    ASSERT_NE(combo, nullptr);
    ASSERT_EQ(combo->itemText(1), "较强");
    QSignalSpy sent(controller.get(), &AppController::magInterfOptionsChanged);
    const auto flags = [this] {
        const auto& o = controller->magInterfOptions();
        return std::vector<bool>{o.attitudeImu,  o.stillResidual, o.persistentResidual, o.positionJump,
                                 o.solveFailure, o.attitudeVqf,   o.motorGlitch};
    };
    // setCurrentIndex() does not emit activated(), which Qt keeps for a user's choice, so the test
    // emits it. Picking the current entry again changes no index; activated() is the signal that
    // still reports it.
    const auto choose = [combo](int index) {
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    };
    choose(1);
    EXPECT_EQ(flags(), std::vector<bool>(7, true));
    choose(0);
    // Entry 0 switches off the position jump, the VQF attitude and the motor glitch checks and
    // leaves the other four on, in the order that flags() lists them.
    EXPECT_EQ(flags(), std::vector<bool>({true, true, true, false, true, false, false}));
    choose(0);
    EXPECT_EQ(sent.count(), 3) << "the same entry again sends again";

    // Never set from a state.
    choose(1);
    page->applyState(controller->state());
    EXPECT_EQ(combo->currentIndex(), 1);
}

// Three groups of buttons with separate conditions. The hand-back flat buttons need the hand-back
// option and a hand that may be present, the heading controls also need a captured flat pose for
// that hand, and the forearm buttons need the relative-to-forearm option.
TEST_F(RunPageTest, HandFlatAndHeadingControlsOpenOnlyForALiveCapturedHand)
{
    auto page = makePage(controller.get());
    // Both rows use the same button text, so nth tells them apart: 0 is the hand-back row and 1
    // the forearm row. For the reset buttons nth is the hand itself.
    const auto flat = [&](int hand) { return withText<QPushButton>(*page, hand ? "右手放平" : "左手放平", 0); };
    const auto forearm = [&](int hand) { return withText<QPushButton>(*page, hand ? "右手放平" : "左手放平", 1); };
    const auto reset = [&](int hand) { return withText<QPushButton>(*page, "reset", hand); };
    struct Case {
        const char* name;
        int topology;
        bool identified;
        int identifiedHand;
        bool handBack, relative;
        std::array<bool, 2> captured;
        std::array<bool, 2> flatOn, headingOn, forearmOn;
    } const kCases[] = {
        {"hand-back off", 1, true, 0, false, false, {true, true}, {false, false}, {false, false}, {false, false}},
        {"two gloves, left captured", 1, true, 0, true, false, {true, false}, {true, true}, {true, false},
         {false, false}},
        {"one glove, right identified", 0, true, 1, true, false, {true, true}, {false, true}, {false, true},
         {false, false}},
        {"one glove, not yet identified", 0, false, 1, true, false, {false, false}, {true, true}, {false, false},
         {false, false}},
        {"relative to forearm, identified", 0, true, 1, false, true, {false, false}, {false, false}, {false, false},
         {true, true}},
    };
    // Before identification a single glove may be either hand, so both flat buttons are open. Once
    // it is known to be the right one, the left buttons close, even though the left hand is marked
    // as captured. With two gloves the identified hand does not matter.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        AppState state;
        state.sessionRunning = true;
        state.handTopology = c.topology;
        state.handDetected = c.identified;
        state.detectedHand = c.identifiedHand;
        state.handBackOrientation = c.handBack;
        state.relativeToForearm = c.relative;
        state.flatCaptured = c.captured;
        // Both links are up in each row, so a lost connection cannot be what closes a button.
        state.linkState = {1, 1};
        page->applyState(state);
        for (int hand = 0; hand < 2; ++hand) {
            EXPECT_EQ(flat(hand)->isEnabled(), c.flatOn[hand]) << hand;
            EXPECT_EQ(reset(hand)->isEnabled(), c.headingOn[hand]) << hand;
            EXPECT_EQ(forearm(hand)->isEnabled(), c.forearmOn[hand]) << hand;
        }
    }

    // Reset brings the heading back to 0 and sends it.
    AppState state;
    state.sessionRunning = true;
    state.handBackOrientation = true;
    state.flatCaptured = {true, true};
    state.displayYawDeg = {0, 40};
    // The controller gets the same 40 degrees, so the 0 read back afterwards must have been sent
    // by the reset button.
    controllerState() = state;
    page->applyState(state);
    EXPECT_NE(withText<QLabel>(*page, "40°"), nullptr);
    reset(1)->click();
    EXPECT_EQ(controller->state().displayYawDeg[1], 0);
    // The left hand's label reads 0° from the start, so the right one's is the second match.
    EXPECT_NE(withText<QLabel>(*page, "0°", 1), nullptr);
}

TEST_F(RunPageTest, WholeBodyRowFollowsTheMode)
{
    auto page = makePage(controller.get());
    auto* label = withText<QLabel>(*page, "全身模型页面");
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->isHidden());
    // The row is driven by the mode signal, not by applyState(), and the signal is emitted here
    // without a body session.
    emit controller->bodyIkModeChanged(true);
    EXPECT_FALSE(label->isHidden());
    emit controller->bodyIkModeChanged(false);
    EXPECT_TRUE(label->isHidden());
}

// The colour of the icon's most opaque pixel.
QColor iconColour(const QLabel* label)
{
    // Edge pixels of an icon are blended and partly transparent, so the most opaque pixel gives
    // the true tint. An empty icon ends up as black, which equals neither expected colour.
    const QImage image = label->pixmap().toImage();
    QColor best(Qt::transparent);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > best.alpha()) {
                best = c;
            }
        }
    }
    // Colour names are compared later, so the pixel's own alpha is put aside.
    best.setAlpha(255);
    return best;
}

TEST_F(RunPageTest, TabIconsTintOnlyTheCurrentTab)
{
    auto page = makePage(controller.get());
    auto* tabs = child<QTabWidget>(*page, "controlTabs");
    ASSERT_EQ(tabs->count(), 4);
    const QStringList titles = {"运行", "标定", "配置", "扩展"};
    // Each tab becomes current once, also by going backwards from 3 to 1, so a tint left on the
    // previous tab would be noticed.
    for (int current : {0, 2, 3, 1}) {
        tabs->setCurrentIndex(current);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(tabs->tabText(i), titles[i]);
            // The icon is a label placed as the tab's right-hand button and not the tab's own
            // icon, which is why tabIcon() is not used.
            auto* icon = qobject_cast<QLabel*>(tabs->tabBar()->tabButton(i, QTabBar::RightSide));
            ASSERT_NE(icon, nullptr);
            EXPECT_EQ(icon->size(), QSize(24, 24));
            EXPECT_EQ(iconColour(icon).name(), i == current ? "#00c4b3" : "#868d94") << current << " " << i;
        }
    }
    EXPECT_GE(page->preferredWidth(), RunPage::kMinPreferredWidthPx);
}

// --- Calib. tab -------------------------------------------------------------------------

struct CalibButtons {
    // Index 0 is the left hand and 1 the right, in both arrays.
    QPushButton* basic[2];
    QPushButton* pinch[2];
    QPushButton* cancel;
};

// Finds the buttons by their Chinese texts. It therefore works without a translation alone: in
// English the start buttons share the text "Start". A missing button comes back as null.
CalibButtons calibButtons(const QWidget& page)
{
    return {{withText<QPushButton>(page, "左手标定"), withText<QPushButton>(page, "右手标定")},
            {withText<QPushButton>(page, "左手对指标定"), withText<QPushButton>(page, "右手对指标定")},
            withText<QPushButton>(page, "取消标定")};
}

// The placeholder line of a hand's finger-length block (the label just below its title).
QLabel* lengthPlaceholder(const QWidget& page, int hand)
{
    // The title and the placeholder are direct children of the same block, title first. Leaving
    // out deeper levels keeps labels of the editor's rows out of the list, and value(1) gives null
    // if the block has fewer.
    QLabel* title = withText<QLabel>(page, hand ? "右手" : "左手");
    const auto labels = title->parentWidget()->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    return labels.value(1);
}

// The start buttons, their tool tips, the cancel button and the length placeholder all come from
// one state. A disabled button must give the reason that applies, and an enabled one its own name.
TEST_F(RunPageTest, CalibrationGatesFollowTheState)
{
    auto page = makePage(controller.get());
    const CalibButtons b = calibButtons(*page);
    ASSERT_TRUE(b.basic[0] && b.basic[1] && b.pinch[0] && b.pinch[1] && b.cancel);
    // The topology stays at its default of one glove. With a session and no identification both
    // hands are open, although identifiedHand already says 1. A running forearm calibration closes
    // the start buttons but does not enable cancel; that needs calibrationBusy.
    struct Case {
        const char* name;
        bool session, identified, busy, forearm;
        int identifiedHand;
        bool leftOn, rightOn;
        const char* leftTip;
        const char* rightTip;
        const char* leftPlaceholder;  // null: the editor shows instead
    } const kCases[] = {
        {"one glove identified right", true, true, false, false, 1, false, true, "当前未连接该手设备", "右手标定",
         "未接入"},
        {"both hands before identification", true, false, false, false, 1, true, true, "左手标定", "右手标定",
         nullptr},
        {"no session", false, false, false, false, 0, false, false, "请先连接设备并开始运行", "请先连接设备并开始运行",
         "请先开流"},
        {"forearm calibration running", true, true, false, true, 1, false, false, "请等待小臂标定完成。",
         "请等待小臂标定完成。", "未接入"},
        {"guided calibration busy", true, true, true, false, 1, false, false, "标定进行中，请等待完成或先取消",
         "标定进行中，请等待完成或先取消", "未接入"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        AppState state;
        state.sessionRunning = c.session;
        state.handDetected = c.identified;
        state.detectedHand = c.identifiedHand;
        state.calibrationBusy = c.busy;
        state.forearmCalibRunning = c.forearm;
        page->applyState(state);
        EXPECT_EQ(b.basic[0]->isEnabled(), c.leftOn);
        EXPECT_EQ(b.pinch[0]->isEnabled(), c.leftOn);
        EXPECT_EQ(b.basic[1]->isEnabled(), c.rightOn);
        EXPECT_EQ(b.basic[0]->toolTip(), c.leftTip);
        EXPECT_EQ(b.basic[1]->toolTip(), c.rightTip);
        EXPECT_EQ(b.cancel->isEnabled(), c.busy);
        EXPECT_EQ(b.cancel->toolTip(), c.busy ? "取消标定" : "当前没有进行中的标定");
        // The left hand's block has three forms: a text asking for a stream when no session runs,
        // a text for a hand that is not there, and the editor, for which the placeholder hides.
        QLabel* placeholder = lengthPlaceholder(*page, 0);
        EXPECT_EQ(placeholder->isHidden(), c.leftPlaceholder == nullptr);
        if (c.leftPlaceholder) {
            EXPECT_EQ(placeholder->text(), c.leftPlaceholder);
        }
    }

    // The status line keeps the last status while a session runs and is reset without one.
    emit controller->calibRecordStatus("采集中：平放静止");
    QLabel* status = withText<QLabel>(*page, "采集中：平放静止");
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->styleSheet().contains("#3dc9a0"));
    page->applyState(AppState());
    EXPECT_EQ(status->text(), "未开始");

    // Without a controller the tip names signing in, which comes before any reason about devices.
    auto orphan = makePage(nullptr);
    const CalibButtons o = calibButtons(*orphan);
    EXPECT_FALSE(o.basic[0]->isEnabled());
    EXPECT_EQ(o.basic[0]->toolTip(), "请先登录");
    EXPECT_EQ(lengthPlaceholder(*orphan, 0)->text(), "请先开流");
}

TEST_F(RunPageTest, AStartWhileBusyOnlyWarns)
{
    auto page = makePage(controller.get());
    AppState state;
    state.sessionRunning = true;
    page->applyState(state);
    controllerState().calibrationBusy = true;  // became busy after the gates ran
    // Has to exist before the click, because the warning box blocks until something answers it.
    // The button is still enabled, so the busy check at the start of the action is what is tested.
    test::ModalAnswerer answers;
    answers.acknowledgeWarning();
    calibButtons(*page).pinch[0]->click();
    ASSERT_EQ(answers.seen().size(), 1u);
    EXPECT_EQ(answers.seen()[0].title, "对指标定");
    EXPECT_EQ(answers.seen()[0].text, "标定进行中，请等待完成或先取消");
    EXPECT_TRUE(answers.done());
}

// Several keywords can occur in one line, so the order of the checks decides. "数据太少，准备：重录" holds
// the word for preparing, class 0, but is a failure, class 4. "3 秒后开始采集" holds the words for a
// capture that starts, class 1, but is still the countdown, class 0.
TEST(CalibLineTest, ClassesFollowTheKeywordOrder)
{
    struct Case {
        const char* line;
        int lineClass;
    } const kCases[] = {
        {"准备：握拳", 0},          {"3 秒后开始采集", 0},   {"采集中：平放静止", 1},   {"开始采集：握拳", 1},
        {"已完成：平放静止", 3},    {"数据已更新", 3}, {"参数已保存", 3},         {"正在计算…", 2},
        {"收尾中", 2},              {"采集失败", 4},         {"数据太少，准备：重录", 4}, {"已取消", 4},
        {"平放静止", 5},            {"", 5},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(classifyCalibLine(QString::fromUtf8(c.line)), c.lineClass) << c.line;
    }
    EXPECT_EQ(calibLineColor(1).name(), "#3dc9a0");
    // A number outside the known classes still gives a usable colour.
    EXPECT_EQ(calibLineColor(9).name(), "#c8cdd2");
}

TEST_F(RunPageTest, CalibrationLogKeeps500ColouredLinesAndSkipsEmptyOnes)
{
    auto page = makePage(controller.get());
    QPlainTextEdit* log = nullptr;
    for (auto* edit : page->findChildren<QPlainTextEdit*>()) {
        if (edit->placeholderText() == "标定日志") {
            log = edit;
        }
    }
    ASSERT_NE(log, nullptr);
    emit controller->calibProgress("准备：握拳");
    // An empty progress text adds no block, as the two-line text below shows.
    emit controller->calibProgress("");
    emit controller->calibProgress("平放静止");
    ASSERT_EQ(log->toPlainText(), "准备：握拳\n平放静止");
    // Reads the character format of a block's first piece of text. A line is inserted in one
    // format, so this stands for the whole line.
    const auto formatOf = [log](int block) { return log->document()->findBlockByNumber(block).begin().fragment().charFormat(); };
    EXPECT_EQ(formatOf(0).foreground().color().name(), "#5b9bd5");
    EXPECT_EQ(formatOf(0).fontWeight(), 600);
    EXPECT_EQ(formatOf(1).fontWeight(), 400);
    for (int i = 0; i < 500; ++i) {
        emit controller->calibProgress(QString("line %1").arg(i));
    }
    EXPECT_EQ(log->blockCount(), 500);
    EXPECT_EQ(log->document()->firstBlock().text(), "line 0");
    // Shown as given: no markup read, no white space folded.
    emit controller->calibProgress("  a <b>&amp;  b\tc");
    EXPECT_EQ(log->document()->lastBlock().text(), "  a <b>&amp;  b\tc");
}

// A reader who scrolled up in a full log keeps the same lines in view while new ones arrive and
// the oldest drop out, in both logs.
TEST_F(RunPageTest, AReaderKeepsTheirPlaceWhileAFullLogDropsItsOldestLines)
{
    auto page = makePage(controller.get());
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    auto* tabs = child<QTabWidget>(*page, "controlTabs");
    // Both logs go through the same steps and differ in their tab, their cap and the way a line is
    // added. The tab must be current, as the position is read from a view that is laid out.
    struct Case {
        const char* log;
        int tab;
        int cap;
        std::function<void(const QString&)> append;
    } const kCases[] = {
        {"calibLog", 1, 500, [&](const QString& line) { emit controller->calibProgress(line); }},
        {"runLog", 0, RunPage::kRunLogBlockLimit, [&](const QString& line) { page->appendLog(line); }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.log);
        tabs->setCurrentIndex(c.tab);
        auto* log = child<QPlainTextEdit>(*page, c.log);
        // Fills the log exactly to its cap, so that from here on each new line pushes one old line
        // out.
        for (int i = 0; i < c.cap; ++i) {
            c.append(QStringLiteral("line %1").arg(i));
        }
        QTest::qWait(50);
        for (int step = 0; step < 3; ++step) {
            log->verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepSub);
        }
        // Compares the text of the top line. Its block number would fall by ten here although the
        // reader still sees the same line.
        const auto topLine = [log] { return log->cursorForPosition(QPoint(0, 0)).block().text().toStdString(); };
        const std::string reading = topLine();
        ASSERT_NE(reading, QStringLiteral("line %1").arg(c.cap - 1).toStdString());
        for (int i = 0; i < 10; ++i) {
            c.append(QStringLiteral("more %1").arg(i));
        }
        QTest::qWait(50);
        EXPECT_EQ(log->blockCount(), c.cap);
        EXPECT_EQ(log->document()->firstBlock().text(), "line 10");
        EXPECT_EQ(topLine(), reading);
    }
}

// The calibration log follows its newest line as the run log does, in both languages: through a
// calibration's burst of lines, whose newest wraps, and after the final line the user waits for, a
// short one after a success and a wrapped one after a failure. Once the user scrolls up, the view
// stays. The log at the end of a calibration goes to a screenshot.
TEST_F(RunPageTest, CalibrationLogFollowsItsNewestLineUntilTheUserScrollsUp)
{
    QDir().mkpath(kArtefacts);
    // Keeps the process-wide default locale, which is put back at the end because later tests
    // share it.
    const QLocale previous;
    for (const QString language : {"zh", "en"}) {
        SCOPED_TRACE(language.toStdString());
        QTranslator translator;
        ASSERT_TRUE(installTranslation(&translator, language));
        // Built after the translator is installed, because the page takes its texts while it is
        // being constructed.
        auto page = makePage(controller.get());
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        child<QTabWidget>(*page, "controlTabs")->setCurrentIndex(1);
        auto* log = child<QPlainTextEdit>(*page, "calibLog");
        QScrollBar* bar = log->verticalScrollBar();
        AppState state = controllerState();
        state.sessionRunning = true;
        const auto step = [](int n) { return QStringLiteral("%1 %2").arg(calibrationText(CalibrationText::StagePalmFist)).arg(n); };
        // One burst emits 26 progress lines: a start line, three for each of eight takes and one
        // more capture start. Status lines come between them as in a real calibration, and the
        // page is told of the busy state first.
        const auto burst = [&](const QString& tag) {
            state.calibrationBusy = true;
            page->applyState(state);
            emit controller->calibProgress(calibrationText(CalibrationText::BasicStartLog).arg(tag));
            for (int n = 0; n < 8; ++n) {
                emit controller->calibRecordStatus(calibrationText(CalibrationText::PrepStarting).arg(step(n)).arg(3));
                emit controller->calibProgress(calibrationText(CalibrationText::CaptureStartFingertip).arg(step(n)).arg(240));
                emit controller->calibRecordStatus(calibrationText(CalibrationText::CapturingHold).arg(step(n)));
                emit controller->calibProgress(calibrationText(CalibrationText::SavingTake).arg(step(n)));
                emit controller->calibProgress(calibrationText(CalibrationText::StepDone).arg(step(n)));
            }
            // The next capture starts: its long line is the newest while the user holds still.
            emit controller->calibProgress(calibrationText(CalibrationText::CaptureStartFingertip).arg(step(8)).arg(240));
            QTest::qWait(50);
            // The case needs a newest line of two or more visual lines, where showing just its
            // first one would not do. An ASSERT in a lambda leaves the lambda and not the test.
            ASSERT_GT(log->document()->lastBlock().lineCount(), 1) << "the newest line wraps";
        };
        // Keeps the order of a real end: last progress lines, then a state that is no longer busy,
        // then the result. The result's message has to be the last line of the log.
        const auto finish = [&](bool ok, const QString& message) {
            emit controller->calibProgress(calibrationText(CalibrationText::BasicCapturesDoneLog));
            emit controller->calibProgress(calibrationText(CalibrationText::FingersDoneSaving));
            state.calibrationBusy = false;
            page->applyState(state);
            emit controller->calibFinished(HandId::Right, ok, message, false);
            QTest::qWait(50);
            EXPECT_EQ(log->document()->lastBlock().text(), message);
        };

        burst("a");
        EXPECT_TRUE(newestLineShown(*log)) << bar->value() << " of " << bar->maximum();
        finish(true, calibrationText(CalibrationText::Done));
        EXPECT_TRUE(newestLineShown(*log)) << bar->value() << " of " << bar->maximum();
        EXPECT_TRUE(page->grab().save(QString("%1/run_page_calib_log_end_%2.png").arg(kArtefacts, language)));

        burst("b");
        finish(false, calibrationText(CalibrationText::TooFewFrames).arg(step(8)));
        ASSERT_GT(log->document()->lastBlock().lineCount(), 1) << "the failure wraps";
        EXPECT_TRUE(newestLineShown(*log)) << bar->value() << " of " << bar->maximum();

        expectTheViewStaysWhileScrolledUp(*log, burst);
        // Later tests find widgets by their Chinese texts, so the translation must not stay
        // installed.
        QCoreApplication::removeTranslator(&translator);
    }
    QLocale::setDefault(previous);
}

// Walks the guide window through its life: opened by an active guide, updated, showing a failure,
// hidden on cancel, and shown again by a failed end although the guide is switched off.
TEST_F(RunPageTest, GuideDialogFollowsTheGuideAndTheEnd)
{
    auto page = makePage(controller.get());
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    const auto guide = [&](const char* title, const char* status, bool active, bool cancelled) {
        emit controller->calibGuideChanged("open_static", title, "放平\n保持", "", status, active, cancelled);
    };
    // Looked up anew on each call: there is no dialog before the first guide, and the one made
    // then is reused, as the count of 1 further down confirms.
    const auto dialog = [&] { return page->findChild<CalibGuideDialog*>(); };
    const auto phase = [&] { return dialog()->findChild<QLabel*>("guidePhase")->text(); };

    guide("平放静止标定", "状态一", true, false);
    ASSERT_NE(dialog(), nullptr);
    EXPECT_TRUE(dialog()->isVisible());
    EXPECT_TRUE(dialog()->findChild<QLabel*>("guideTitle")->text().contains("平放静止标定"));
    EXPECT_EQ(phase(), "状态一");
    guide("平放静止标定", "状态二", true, false);  // unchanged guide: only the phase line moves
    EXPECT_EQ(phase(), "状态二");

    guide("", "手套断开", false, false);  // inactive, not cancelled: the failure display
    EXPECT_TRUE(dialog()->isVisible());
    EXPECT_EQ(phase(), "手套断开");
    // Inactive alone keeps the window open with the reason; inactive and cancelled closes it, as
    // the user already knows.
    guide("", "", false, true);  // cancelled by the user
    EXPECT_FALSE(dialog()->isVisible());
    EXPECT_EQ(page->findChildren<CalibGuideDialog*>().size(), 1);

    // Unchecking writes the setting; a failed end still shows the failure.
    auto* showGuide = withText<QCheckBox>(*page, "显示引导");
    showGuide->click();
    EXPECT_FALSE(QSettings().value("calib/showGuide").toBool());
    const QString unplugged = "标定已中断：手套断开。请重新插好后，再做一次标定。";
    emit controller->calibFinished(HandId::Left, false, unplugged, false);
    EXPECT_TRUE(dialog()->isVisible());
    EXPECT_EQ(phase(), unplugged);
    EXPECT_NE(withText<QLabel>(*page, "标定失败"), nullptr);
    // The box does not block: the emit above has returned while it is still open, so it can be
    // read here and closed by hand.
    auto* box = page->findChild<QMessageBox*>("calibInterruptedBox");
    ASSERT_NE(box, nullptr) << "the unplugged glove gets its own box";
    EXPECT_EQ(box->windowTitle(), "标定已中断");
    EXPECT_EQ(box->text(), unplugged);
    box->close();

    // A successful end hides the window that the failure had opened and replaces the failed
    // status.
    emit controller->calibFinished(HandId::Left, true, "标定完成，参数已更新", false);
    EXPECT_FALSE(dialog()->isVisible());
    EXPECT_NE(withText<QLabel>(*page, "标定完成"), nullptr);
    showGuide->click();
    EXPECT_TRUE(QSettings().value("calib/showGuide").toBool());
}

// In these rows the minimum is half the baseline but at least 1.0, and the maximum is twice the
// pending value. A baseline of 40 and a pending 150 give 20 to 300. For 0.8 the half would be 0.4,
// so the minimum becomes 1.0 and the value shown is raised to it.
TEST(FingerLengthEditorTest, RangesAndTrimRounding)
{
    struct Case {
        double pending, baseline, minimum, maximum, value;
    } const kCases[] = {
        {150, 40, 20, 300, 150},
        {0.8, 0.8, 1.0, 1.6, 1.0},
        {30, 30, 15, 60, 30},
    };
    for (const Case& c : kCases) {
        const BoneLengthRange r = boneLengthRange(c.pending, c.baseline);
        EXPECT_DOUBLE_EQ(r.minimumMm, c.minimum) << c.pending;
        EXPECT_DOUBLE_EQ(r.maximumMm, c.maximum) << c.pending;
        EXPECT_DOUBLE_EQ(r.valueMm, c.value) << c.pending;
    }
    // Halves round away from zero on both sides, so 2.5 gives 3 and -2.5 gives -3. A value beyond
    // the slider, such as 40, stops at its end, 15.
    EXPECT_EQ(headingTrimSliderValue(2.5), 3);
    EXPECT_EQ(headingTrimSliderValue(-2.5), -3);
    EXPECT_EQ(headingTrimSliderValue(2.4), 2);
    EXPECT_EQ(headingTrimSliderValue(40), 15);
}

// Showing a value may change it, by limits or by rounding. The test makes sure such changes stay
// in the widgets until the user edits something.
TEST_F(RunPageTest, LoadingTheEditorWritesNothingAndAnEditCommitsTheWholeHand)
{
    // Gives the hand a full set of lengths to start from, so that the editor has a baseline for
    // its ranges.
    ASSERT_TRUE(controller->restoreDefaultCalibration(HandId::Left, nullptr));
    BoneLengths pending = controller->pendingBoneLengths(HandId::Left);
    pending.mm[0] = 0.8;  // below what the editor can hold: loading shows 1.0 and must not send it
    controller->setPendingBoneLengths(HandId::Left, pending);
    controller->setHeadingTrimDeg(HandId::Left, 2.5);

    auto page = makePage(controller.get());
    AppState state;
    state.sessionRunning = true;
    state.handTopology = 1;
    page->applyState(state);
    QWidget* block = withText<QLabel>(*page, "左手")->parentWidget();
    const auto spins = block->findChildren<QDoubleSpinBox*>();
    ASSERT_EQ(spins.size(), 15);
    // isVisibleTo() answers for the case that the block were shown, as the page itself is not.
    EXPECT_FALSE(lengthPlaceholder(*page, 0)->isVisibleTo(block));
    EXPECT_DOUBLE_EQ(spins[0]->value(), 1.0);
    EXPECT_DOUBLE_EQ(controller->pendingBoneLengths(HandId::Left).mm[0], 0.8);
    // The slider holds whole degrees and shows 3 for 2.5. The controller still has 2.5, so loading
    // has not sent the rounded value.
    EXPECT_EQ(block->findChildren<QSlider*>().value(0)->value(), 3);
    EXPECT_NE(withText<QLabel>(*block, "3°"), nullptr);
    EXPECT_DOUBLE_EQ(controller->headingTrimDeg(HandId::Left), 2.5);

    // One edit sends all fifteen values as the editor shows them. Entry 0 thereby becomes 1.0 in
    // the controller too, in place of the 0.8 that was left alone until now.
    spins[4]->setValue(spins[4]->value() + 0.5);
    const BoneLengths committed = controller->pendingBoneLengths(HandId::Left);
    for (int k = 0; k < 15; ++k) {
        EXPECT_DOUBLE_EQ(committed.mm[k], spins[k]->value()) << k;
    }

    // Apply saves the edit; restore brings the defaults back into the editor. Both are logged.
    QPlainTextEdit* log = nullptr;
    for (auto* edit : page->findChildren<QPlainTextEdit*>()) {
        log = edit->placeholderText() == "标定日志" ? edit : log;
    }
    ASSERT_NE(log, nullptr);
    const double edited = spins[4]->value();
    withText<QPushButton>(*block, "应用")->click();
    EXPECT_TRUE(log->toPlainText().contains("左手骨长已保存并应用")) << log->toPlainText().toStdString();
    BoneLengths saved{};
    // The baseline is what was last saved, so finding the edited value there shows that applying
    // went further than the pending lengths.
    ASSERT_TRUE(controller->baselineBoneLengths(HandId::Left, &saved));
    EXPECT_DOUBLE_EQ(saved.mm[4], edited);
    withText<QPushButton>(*block, "恢复")->click();
    EXPECT_TRUE(log->toPlainText().contains("左手已恢复为默认骨长和线圈参数"));
    // Restoring also reloads the editor; otherwise the old edit would stay on screen and go back
    // with the next change.
    EXPECT_NE(spins[4]->value(), edited);
}

// A glove on the calibration tab: it keeps the heading trim it is sent, fills an installed
// capture buffer with a hand lying flat and still only as the test feeds it, and its fingertip
// calibration runs until the test ends it.
class CalibTabGlove : public test::RecordingWorker {
    Q_OBJECT

public:
    using RecordingWorker::RecordingWorker;

    // Atomic because the glove lives on its own thread while the test reads and sets these from
    // the main thread.
    std::atomic<double> trimDeg{0.0};  // 0 until one is sent
    std::atomic<bool> fingertipDone{false};

    // Worker thread: that many more frames into the installed buffer, of a flat hand or a fist
    // (fingers pointing down, gravity across them).
    void feed(int frames, bool fist = false)
    {
        // Without an installed buffer the loop ends at once, so feeding outside a take does
        // nothing. Frames are numbered from 1 and the count goes on across calls, so a later feed
        // does not repeat numbers.
        for (int i = 0; i < frames && buffer_; ++i) {
            tavelin_magsensor::Frame frame = test::runtimeFrame(++fed_);
            // Entry 0 keeps its flat reading and entries 1 to 5 are tipped. The two components
            // give sqrt(0.95² + 0.2²), about 0.97, close to the 1 g of a hand at rest.
            for (int c = 1; fist && c < 6; ++c) {
                frame.imu[c].acc[0] = 0.95;
                frame.imu[c].acc[2] = 0.2;
            }
            buffer_->append(frame, 0);
        }
    }
    // The buffer is borrowed, not owned; setting null stops feed().
    void setCaptureBuffer(CalibCaptureBuffer* buffer) override { buffer_ = buffer; }
    bool startMod2FtCalib() override { return true; }
    // The state follows a flag that the test sets, so the calibration cannot finish before the
    // test has looked at the guide.
    tavelin_magsensor::Mod2FtCalibState mod2FtCalibState() const override
    {
        return fingertipDone ? tavelin_magsensor::Finished : tavelin_magsensor::Collecting;
    }

public slots:
    void setHeadingTrimDeg(double degrees) { trimDeg = degrees; }

private:
    CalibCaptureBuffer* buffer_ = nullptr;
    std::int32_t fed_ = 0;
};

// The calibration tab, shown, on a running session of CalibTabGloves; the page follows the
// controller's states as the main window has it follow them.
class CalibTabSessionTest : public RunPageTest {
protected:
    // Topology 0 starts the left glove alone, 1 starts both. The factory must be set before the
    // session starts, and the page is connected before it too, so that it sees the states of the
    // start.
    void startGloves(int topology)
    {
        controller->setWorkerFactory([this](int slot) {
            auto* glove = new CalibTabGlove(slot, slot ? "R" : "L");
            // The controller receives the pointer that the factory returns. The QPointer kept here
            // turns null by itself if the glove is deleted.
            gloves[static_cast<std::size_t>(slot)] = glove;
            return glove;
        });
        page = makePage(controller.get());
        QObject::connect(controller.get(), &AppController::stateChanged, page.get(), &RunPage::applyState);
        page->findChild<QTabWidget*>()->setCurrentIndex(1);  // the calibration tab
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        controller->setHandTopology(topology);
        controller->setLeftPort("COM1");
        controller->setRightPort("COM2");
        controller->startSession();
        // Workers appear some time after startSession() returns, hence the wait. With one glove
        // the right hand is not waited for, as it would not come.
        ASSERT_TRUE(test::waitFor([&] {
            return controller->workerForHand(HandId::Left) &&
                   (topology == 0 || controller->workerForHand(HandId::Right));
        }, 30000));
    }
    // Stops the gloves while the page and the controller still exist. Members of this class are
    // destroyed before those of the base, so the page goes before the controller.
    void TearDown() override { controller->stopSession(); }
    QSlider* trimSlider(HandId hand) const
    {
        QWidget* block = withText<QLabel>(*page, hand == HandId::Left ? "左手" : "右手")->parentWidget();
        return block->findChildren<QSlider*>().value(0);
    }

    std::unique_ptr<RunPage> page;
    std::array<QPointer<CalibTabGlove>, 2> gloves;
};

// The heading trim that the hand IK reads from a hand's saved profile when its glove next starts;
// nothing while it reads none.
std::optional<double> savedTrimDeg(const QString& profile, HandId hand)
{
    // Reads the file through the hand IK library itself, so the result is what a newly started
    // glove would get. The handle is temporary and is destroyed whether or not the read works.
    TvIkHandle* handle =
        tv_ik_create_from_profile(QFile::encodeName(profile).constData(), static_cast<std::uint8_t>(handSlot(hand)));
    if (handle == nullptr) {
        return std::nullopt;
    }
    double trimDeg = NAN;
    const bool read = tv_ik_get_base_heading_trim_deg(handle, &trimDeg) == TV_IK_OK;
    tv_ik_destroy(handle);
    return read ? std::optional<double>(trimDeg) : std::nullopt;
}

// A hand's orientation slider paged to a trim gives that hand, and only that hand, the trim with
// its sign: in the controller, in its running glove's hand IK and in its saved profile.
TEST_F(CalibTabSessionTest, TrimSliderGivesItsHandThatHeadingTrimWithItsSign)
{
    startGloves(1);
    struct Case {
        HandId hand;
        int degrees;
    } const kCases[] = {{HandId::Left, 5}, {HandId::Left, -5}, {HandId::Right, -5}, {HandId::Right, 5}};
    // The expected trims of both hands carry over from row to row. In the third row, for example,
    // the left hand must still have -5 while the right one moves to -5.
    std::array<double, 2> trims{0.0, 0.0};
    for (const Case& c : kCases) {
        const std::size_t h = static_cast<std::size_t>(handSlot(c.hand));
        SCOPED_TRACE((h ? "right hand " : "left hand ") + std::to_string(c.degrees));
        QSlider* slider = trimSlider(c.hand);
        ASSERT_TRUE(slider->isVisible());
        // Pages the slider by key as a user would. The loop ends on the exact value, so the page
        // step has to land on 5 and on -5; a key press that moves nothing fails the test instead
        // of looping on.
        while (slider->value() != c.degrees) {
            const int before = slider->value();
            QTest::keyClick(slider, before < c.degrees ? Qt::Key_PageUp : Qt::Key_PageDown);
            ASSERT_NE(slider->value(), before);
        }
        trims[h] = c.degrees;
        // The hand that was not touched is checked as well, which catches a trim sent to the wrong
        // hand or to both.
        for (std::size_t other : {std::size_t{0}, std::size_t{1}}) {
            EXPECT_EQ(controller->headingTrimDeg(static_cast<HandId>(other)), trims[other]) << "hand " << other;
            gloves[other]->flush();
            EXPECT_EQ(gloves[other]->trimDeg.load(), trims[other]) << "the running hand IK of hand " << other;
        }
        const QString profile = handProfilePath(c.hand, controller->currentUser());
        // The profile may be written after the key press returns, so the file is polled. An
        // unreadable profile gives no value and simply counts as not yet.
        EXPECT_TRUE(test::waitFor([&] { return savedTrimDeg(profile, c.hand) == double(c.degrees); }))
            << savedTrimDeg(profile, c.hand).value_or(NAN);
    }
}

// The guide's frame count through a take: empty while it counts down and as it starts, rising
// with the frames the glove delivers to full once the take has the frames it needs, and empty
// again when the next take counts down.
TEST_F(CalibTabSessionTest, GuideCountRisesWithTheFramesOfATakeAndStartsEmpty)
{
    // The left glove alone is enough, and it delivers no frames by itself, so each count seen
    // below comes from a feed() in this test.
    startGloves(0);
    CalibTabGlove* glove = gloves[0];
    QSignalSpy statuses(controller.get(), &AppController::calibRecordStatus);
    QSignalSpy finished(controller.get(), &AppController::calibFinished);
    // What the guide shows as each status line arrives; a take's save takes moments, and then the
    // next take counts down.
    QMap<QString, double> shownAt;
    // Records the bar at the moment a status line arrives. Looking later from the test would be
    // too late, as the next take may have emptied the bar by then. For a repeated line the last
    // value counts.
    QObject::connect(controller.get(), &AppController::calibRecordStatus, page.get(), [&](const QString& line) {
        if (const auto* dialog = page->findChild<CalibGuideDialog*>()) {
            shownAt[line] = dialog->findChild<GuideBar*>()->fraction();
        }
    });
    // Waits for a status but also wakes when the calibration ends, so an early failure is reported
    // at once and not after 30 seconds.
    const auto reached = [&](const QString& status) {
        return test::waitFor([&] { return test::texts(statuses).contains(status) || !finished.isEmpty(); }, 30000) &&
               finished.isEmpty();
    };
    withText<QPushButton>(*page, "左手标定")->click();
    ASSERT_TRUE(reached("采集中：平放静止 — 请保持不动")) << test::texts(statuses).join('\n').toStdString();
    auto* dialog = page->findChild<CalibGuideDialog*>();
    ASSERT_TRUE(dialog->isVisible());
    const GuideBar* bar = dialog->findChild<GuideBar*>();
    EXPECT_EQ(bar->fraction(), 0.0) << "at the start of the take";

    // The flat hand's take needs 120 frames, for the fingertip calibration.
    struct Step {
        int frames;  // fed before
        double shown;
    } const kSteps[] = {{60, 0.5}, {60, 1.0}};
    // Counts add up: 60 of 120 frames show 0.5, and another 60 make 120 of 120, which shows 1.0.
    for (const Step& s : kSteps) {
        // feed() has to run on the glove's own thread. The blocking call returns when the frames
        // are in the buffer; the guide catches up afterwards, hence the wait for the fraction.
        ASSERT_TRUE(invokeBlocking(glove, [&] { glove->feed(s.frames); }));
        EXPECT_TRUE(test::waitFor([&] { return bar->fraction() == s.shown; }))
            << "part of the frames needed " << s.shown << ", shown " << bar->fraction();
    }
    // Having enough frames does not end this take. It goes on until the fingertip calibration
    // reports that it has finished.
    glove->fingertipDone = true;
    ASSERT_TRUE(reached("采集中：握拳静止 — 请保持不动"));
    EXPECT_EQ(bar->fraction(), 0.0) << "at the start of the next take";

    // A fist held still ends its take itself once 60 frames hold; the guide is full by then.
    std::vector<double> fistShown;
    // The take ends by itself when it is full, so a bar at 1.0 may last just a moment. Each value
    // is collected as the count signal comes and searched afterwards.
    QObject::connect(controller.get(), &AppController::calibCaptureCount, page.get(), [&] {
        fistShown.push_back(bar->fraction());
        if (bar->fraction() == 1.0) {
            dialog->grab().save(QString("%1/calib_guide_fist_taken.png").arg(kArtefacts));
        }
    });
    // 30 of the 60 frames needed show 0.5; the second 30 complete the take and start its save.
    ASSERT_TRUE(invokeBlocking(glove, [&] { glove->feed(30, true); }));
    EXPECT_TRUE(test::waitFor([&] { return bar->fraction() == 0.5; })) << "half the fist's frames";
    ASSERT_TRUE(invokeBlocking(glove, [&] { glove->feed(30, true); }));
    ASSERT_TRUE(reached("正在保存：握拳静止…")) << test::texts(statuses).join('\n').toStdString();
    EXPECT_TRUE(test::waitFor([&] { return std::find(fistShown.begin(), fistShown.end(), 1.0) != fistShown.end(); }))
        << "the guide showed " << ::testing::PrintToString(fistShown) << " through the fist's take";
    // The remaining takes are of no interest here. The test still waits for the end, so that the
    // calibration is over before the fixture stops the session.
    controller->cancelCalibration();
    EXPECT_TRUE(test::waitFor([&] { return !finished.isEmpty(); }, 60000));

    const struct {
        const char* status;
        double shown;
    } kShownAt[] = {
        {"准备：平放静止 — 还剩 1 秒", 0.0},
        {"正在保存：平放静止…", 1.0},
        {"准备：握拳静止 — 还剩 1 秒", 0.0},
    };
    for (const auto& s : kShownAt) {
        // A status line that did not arrive gives NAN, which equals nothing, so a missing line
        // fails here like a wrong value.
        EXPECT_EQ(shownAt.value(s.status, NAN), s.shown) << s.status;
    }
}

// --- Extras tab -------------------------------------------------------------------------

TEST_F(RunPageTest, ExtensionPagesComeAndGoAroundThePicoPage)
{
    auto page = makePage(controller.get());
    QComboBox* selector = nullptr;
    // The selector is recognized by its first entry, the built-in page, which is there from the
    // start.
    for (auto* combo : page->findChildren<QComboBox*>()) {
        if (combo->count() > 0 && combo->itemText(0) == "PICO空间定位") {
            selector = combo;
        }
    }
    ASSERT_NE(selector, nullptr);
    // Only direct children are searched, since a page inside the stack could hold a stack of its
    // own.
    auto* stack = selector->parentWidget()->findChild<QStackedWidget*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(stack, nullptr);
    QWidget* pico = stack->widget(0);
    auto* first = new QWidget(page.get());
    auto* second = new QWidget(page.get());
    page->addExtensionPage("震动模块", first);
    page->addExtensionPage("震动模块", first);
    page->addExtensionPage("触觉手套", second);
    // The first page was added twice and counts once: the built-in page, the first and the second
    // make 3.
    ASSERT_EQ(selector->count(), 3);

    selector->setCurrentIndex(2);
    EXPECT_EQ(stack->currentWidget(), second);
    // Installed after the selection above, so it counts what the removal causes. Removing the
    // current page goes back to the built-in one without announcing a choice that the user did not
    // make.
    QSignalSpy selections(selector, &QComboBox::currentIndexChanged);
    page->removeExtensionPage(second);
    EXPECT_EQ(selections.count(), 0);
    EXPECT_EQ(selector->currentIndex(), 0);
    EXPECT_EQ(stack->currentWidget(), pico);
    EXPECT_TRUE(second->isHidden());
    EXPECT_EQ(second->parent() != nullptr, true) << "kept, not deleted";

    // Three removals that must change nothing: the built-in page, a page that is already out and
    // one that was not added. The built-in page and the first extension remain, which makes 2.
    page->removeExtensionPage(pico);
    page->removeExtensionPage(second);
    page->removeExtensionPage(new QWidget(page.get()));
    EXPECT_EQ(selector->count(), 2);
    EXPECT_EQ(stack->count(), 2);
}

struct PicoPage {
    // Finds the widgets by the texts they have while disconnected, so it must be built before the
    // first connection; later the same button reads differently. The search for QSpinBox does not
    // match the bone length fields, which are QDoubleSpinBox.
    explicit PicoPage(const QWidget& page)
        : status(withText<QLabel>(page, "未连接")),
          port(page.findChild<QSpinBox*>()),
          connect(withText<QPushButton>(page, "连接")),
          spatial(withText<QPushButton>(page, "开启空间定位"))
    {
    }
    QLabel* status;
    QSpinBox* port;
    QPushButton* connect;
    QPushButton* spatial;
};

TEST_F(RunPageTest, PicoPageShowsTheServicesThreeStates)
{
    // Shortens the wait for a first packet to 300 ms so that the failing attempt ends quickly. The
    // text of the warning does not depend on it.
    controller->trackerService().setPicoWaitCapMs(300);
    auto page = makePage(controller.get());
    PicoPage pico(*page);
    ASSERT_TRUE(pico.status && pico.port && pico.connect && pico.spatial);
    EXPECT_EQ(pico.port->value(), 16000);
    EXPECT_FALSE(pico.spatial->isEnabled());

    // Nothing arrives: the service's text, still not connected; a second press meanwhile is ignored.
    const quint16 port = test::freeUdpPort();
    pico.port->setValue(port);
    {
        test::ModalAnswerer answers;
        answers.acknowledgeWarning();
        // The first click waits in an event loop, in which this timer fires 50 ms later and
        // presses the button again. If the second press were accepted, a second warning would
        // follow.
        QTimer::singleShot(50, pico.connect, [button = pico.connect] { button->click(); });
        pico.connect->click();
        test::waitFor([&] { return answers.done(); }, 2000);
        // Leaves time for a second box to appear before the boxes are counted.
        QTest::qWait(100);
        ASSERT_EQ(answers.seen().size(), 1u);
        EXPECT_EQ(answers.seen()[0].title, "PICO空间定位");
        EXPECT_EQ(answers.seen()[0].text, "3s 内未收到合法 Pico 数据包");
    }
    EXPECT_EQ(pico.status->text(), "未连接");
    EXPECT_EQ(pico.connect->text(), "连接");

    // A stream arrives: connected, port locked, spatial positioning offered.
    test::ModalAnswerer noBoxes;
    // The service takes its time from this variable, so the test can make the stream look old
    // without waiting.
    qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    controller->trackerService().setWallClock([&nowMs] { return nowMs; });
    QUdpSocket sender;
    QTimer feed;
    // Sends a packet every 10 ms. The timer runs inside the event loop of the click below, which
    // returns once the service has its answer.
    QObject::connect(&feed, &QTimer::timeout, [&] { test::sendTo(sender, port, test::picoDatagram(test::standingRecords())); });
    feed.start(10);
    pico.connect->click();
    feed.stop();
    EXPECT_EQ(pico.status->text(), "已连接");
    EXPECT_TRUE(pico.status->styleSheet().contains("#6bcb6b"));
    EXPECT_FALSE(pico.port->isEnabled());
    EXPECT_EQ(pico.connect->text(), "断开");
    ASSERT_TRUE(pico.spatial->isEnabled());
    pico.spatial->click();
    EXPECT_EQ(pico.spatial->text(), "关闭空间定位");

    // Quiet for over a second: amber, otherwise the same.
    nowMs += 1500;
    emit controller->trackerUpdated();
    EXPECT_EQ(pico.status->text(), "已连接无数据");
    EXPECT_TRUE(pico.status->styleSheet().contains("#e0a845"));
    EXPECT_EQ(pico.connect->text(), "断开");

    // Disconnecting also withdraws spatial positioning, which was on: its button goes back to its
    // first text and is disabled.
    pico.connect->click();
    EXPECT_EQ(pico.status->text(), "未连接");
    EXPECT_TRUE(pico.port->isEnabled());
    EXPECT_FALSE(pico.spatial->isEnabled());
    EXPECT_EQ(pico.spatial->text(), "开启空间定位");
    EXPECT_TRUE(noBoxes.seen().empty());
}

// A palm solve that failed with one of the calibration library's own texts, the way the solve
// worker words it; the guide shows it too, and is saved beside the tabs.
void failPalmSolveWithALibraryText(AppController& controller, RunPage& page, const QString& language)
{
    // The two-argument form of arg() fills both places in one pass, so a percent sign in the first
    // text could not be taken for a place of the second. The library's Chinese text goes through
    // calibLibraryText() to reach the current language.
    const QString failure = calibrationText(CalibrationText::StageFailed)
                                .arg(calibrationText(CalibrationText::StagePalmFist),
                                     calibLibraryText(QStringLiteral("手晃动太大，没采到稳定数据，请保持姿势后重录。")));
    emit controller.calibFinished(HandId::Right, false, failure, false);
    auto* guide = page.findChild<CalibGuideDialog*>();
    // In a helper function this returns to the caller, which then carries on with the failure
    // recorded.
    ASSERT_NE(guide, nullptr);
    QTest::qWait(50);
    EXPECT_TRUE(guide->grab().save(QString("%1/run_page_guide_failed_%2.png").arg(kArtefacts, language)));
    // Closed so that the window does not stand in front of the page for the pictures that follow.
    guide->hideGuide();
}

void saveTabs(RunPage& page, const QString& language)
{
    auto* tabs = child<QTabWidget>(page, "controlTabs");
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    // The names become part of the file names, for example run_page_calib_zh.png for tab 1 in
    // Chinese.
    for (const auto& [index, name] :
         {std::pair{0, "run"}, std::pair{1, "calib"}, std::pair{2, "config"}, std::pair{3, "extras"}}) {
        tabs->setCurrentIndex(index);
        QTest::qWait(50);
        EXPECT_TRUE(page.grab().save(QString("%1/run_page_%2_%3.png").arg(kArtefacts, name, language)));
    }
}

// The state is chosen to fill the page: two gloves with one lost, the capsule style for its
// thickness group, and forearm-relative poses for the second row of flat buttons.
TEST_F(RunPageTest, ChineseScreenshots)
{
    QDir().mkpath(kArtefacts);
    auto page = makePage(controller.get());
    page->appendLog("串口: 2 个");
    page->onPortsChanged({"ttyUSB0", "ttyUSB1"});
    AppState state = controller->state();
    state.sessionRunning = true;
    state.handDetected = true;
    state.handTopology = 1;
    state.linkState = {1, 2};
    state.leftPort = "ttyUSB0";
    state.rightPort = "ttyUSB1";
    state.handStyle = "capsule";
    state.relativeToForearm = true;
    page->applyState(state);
    failPalmSolveWithALibraryText(*controller, *page, "zh");
    saveTabs(*page, "zh");
}

TEST_F(RunPageTest, EnglishTabsHintsAndScreenshots)
{
    const QLocale previous;
    QTranslator translator;
    ASSERT_TRUE(installTranslation(&translator, "en"));
    {
        EXPECT_EQ(fingerDisplayName(1), "Index");
        EXPECT_EQ(fingerDisplayName(0), "Thumb");
        // Set before the page is made: the page takes its first state from the controller, and the
        // connect button is disabled below without a call to applyState().
        controllerState().playbackOpen = true;
        auto page = makePage(controller.get());
        auto* tabs = child<QTabWidget>(*page, "controlTabs");
        // English tabs carry short titles to fit the narrow panel, and the tool tip holds the full
        // word.
        const QStringList shortTitles = {"Run", "Calib.", "Config", "Extras"};
        const QStringList longTitles = {"Run", "Calibration", "Configuration", "Extras"};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(tabs->tabText(i), shortTitles[i]);
            EXPECT_EQ(tabs->tabToolTip(i), longTitles[i]);
        }
        EXPECT_TRUE(tabs->styleSheet().contains("font-size: 13px"));
        EXPECT_GE(page->preferredWidth(), RunPage::kMinPreferredWidthPx);

        tabs->setCurrentIndex(2);
        for (int i = 0; i < 4; ++i) {
            auto* icon = qobject_cast<QLabel*>(tabs->tabBar()->tabButton(i, QTabBar::RightSide));
            EXPECT_EQ(iconColour(icon).name(), i == 2 ? "#00c4b3" : "#868d94");
        }

        // A disabled button explains itself on hover.
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        auto* detect = child<QPushButton>(*page, "detectDevicesButton");
        tabs->setCurrentIndex(0);
        ASSERT_FALSE(detect->isEnabled());
        EXPECT_EQ(detect->toolTip(), "Stop the playback before connecting a device");
        const QPoint local = detect->rect().center();
        // A disabled button receives no mouse input, but a tool tip event still reaches it.
        // Sending the event directly avoids depending on the pointer and the hover delay.
        QHelpEvent hover(QEvent::ToolTip, local, detect->mapToGlobal(local));
        EXPECT_TRUE(QApplication::sendEvent(detect, &hover));
        EXPECT_TRUE(test::waitFor([] { return QToolTip::isVisible(); }, 2000));
        EXPECT_EQ(QToolTip::text(), detect->toolTip());
        QToolTip::hideText();

        // The calibration buttons read "Start" under their hand and kind, named in full.
        auto* leftBasic = withText<QPushButton>(*page, "Start", 0);
        ASSERT_NE(leftBasic, nullptr);
        EXPECT_EQ(leftBasic->accessibleName(), "Left hand calibration");
        EXPECT_NE(withText<QLabel>(*page, "Basic"), nullptr);
        EXPECT_NE(withText<QLabel>(*page, "Pinch"), nullptr);
        // Playback ends before the state is copied, because an open playback would go into the
        // copy and could keep the controls locked.
        controllerState().playbackOpen = false;
        AppState running = controller->state();
        running.sessionRunning = true;
        page->applyState(running);
        // Once enabled, the button's tip changes from a reason to its full name, as the visible
        // text alone does not name hand or kind.
        EXPECT_EQ(leftBasic->toolTip(), "Left hand calibration");
        failPalmSolveWithALibraryText(*controller, *page, "en");
        QStringList calibLog;
        for (auto* edit : page->findChildren<QPlainTextEdit*>()) {
            if (edit->placeholderText() == "Calibration log") {
                calibLog << edit->toPlainText();
            }
        }
        // Comparing with a list of one item checks two things at once: there is exactly one
        // calibration log, and this failure is all that it holds.
        EXPECT_EQ(calibLog, QStringList{"Palm/fist calibration failed: The hand moved too much and no steady data was "
                                        "captured. Hold the pose and record again."});
        saveTabs(*page, "en");
    }
    QCoreApplication::removeTranslator(&translator);
    QLocale::setDefault(previous);
}

}  // namespace
}  // namespace tav

#include "run_page_gui_test.moc"

// QApplication takes the options it knows out of argv before GoogleTest reads the rest, and it
// must exist before a test creates a widget.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
