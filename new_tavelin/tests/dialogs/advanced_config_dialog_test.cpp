// The developer configuration window without a controller and over the real controller.
#include "dialogs/advanced_config_dialog.h"

#include "core/controller/app_controller.h"
#include "dialogs/dark_theme.h"
#include "glove_simulator.h"
#include "synth_factory_params.h"
#include "../core/core_test_support.h"
#include "../support/core_application.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QStackedWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tav {

// Reaches the controller's state directly. A value written this way passes no setter, so no signal
// is sent and no setting is stored.
struct AppControllerTestAccess {
    static AppState& state(AppController& c) { return c.state_; }
};

namespace {

using fw::test::waitUntil;

// Finds a widget by object name, which makes those names part of what the tests rely on. A missing
// one is reported by name and null is returned.
template <class T>
T* child(QWidget& dialog, const QString& name)
{
    T* w = dialog.findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name.toStdString();
    return w;
}

// What the next message box showed; it is answered with OK.
struct SeenMessage {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
};

// Clicks a button that opens a message box and returns what the box showed. The box runs its own
// event loop inside click(), so the timer has to be running beforehand. If no box appears, the
// result keeps its defaults, with NoIcon as the icon.
SeenMessage clickAndAnswer(QPushButton* button)
{
    SeenMessage seen;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box && box->isVisible()) {
            // Stopped first, so that no further tick handles the same box while it closes.
            poll.stop();
            // Read before the click, since the box belongs to the code that opened it and may be
            // gone afterwards.
            seen = {box->icon(), box->windowTitle(), box->text()};
            box->button(QMessageBox::Ok)->click();
        }
    });
    poll.start();
    button->click();
    return seen;
}

// A frame with just the hand set; tests fill in the channels they need.
HandFrameSnapshot frameOf(HandId hand)
{
    HandFrameSnapshot frame;
    frame.hand = hand;
    return frame;
}

QString cell(QTableWidget* table, int row, int column) { return table->item(row, column)->text(); }
QColor colourOf(QTableWidget* table, int row, int column)
{
    return table->item(row, column)->foreground().color();
}

// Object names of the check boxes that start unchecked when there is no controller.
const QStringList kSwitches = {"zuptCheck", "pureMagCheck", "trackPointsCheck", "trackballCheck",
                               "totalTimingCheck", "moduleTimingCheck"};
// Red marks a disturbed channel, an untracked tracker and a joint that is too far away; blue marks
// the good state in the same columns.
const QColor kRed(220, 80, 80);
const QColor kBlue(80, 170, 255);

// With a null controller the dialog must still build, show defaults and survive use of its
// controls.
TEST(AdvancedConfigDialog, WithoutAControllerEverythingShowsItsDefaultAndDoesNothing)
{
    AdvancedConfigDialog dialog(nullptr);
    QSignalSpy tactile(&dialog, &AdvancedConfigDialog::tactileModuleEnabled);
    auto* tabs = child<QTabWidget>(dialog, "tabs");
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->tabText(0), "模型手");
    EXPECT_EQ(tabs->tabText(1), "Tracker");
    EXPECT_EQ(tabs->tabText(2), "磁干扰判断选项");
    EXPECT_EQ(dialog.windowTitle(), "开发者配置");
    for (const QString& name : kSwitches) {
        EXPECT_FALSE(child<QCheckBox>(dialog, name)->isChecked()) << name.toStdString();
    }
    EXPECT_EQ(child<QComboBox>(dialog, "forearmFilterBox")->currentText(), "中");
    EXPECT_EQ(child<QComboBox>(dialog, "bodyFilterBox")->currentText(), "中");
    auto* dump = child<QPushButton>(dialog, "rawDumpButton");
    EXPECT_EQ(dump->text(), "开始保存");
    // The width is taken from a longer caption than the one shown, plus 36 pixels, so it does not
    // follow the button's own text.
    EXPECT_EQ(dump->width(), dump->fontMetrics().horizontalAdvance("启动空间定位模式") + 36);
    for (int i = 0; i < 7; ++i) {
        // Criteria 0 to 5 start checked and 6 does not. This differs from default-constructed
        // MagInterfOptions, which checks all seven in a later test.
        EXPECT_EQ(child<QCheckBox>(dialog, QString("criterion%1").arg(i))->isChecked(), i < 6) << i;
    }

    // Toggling runs the handlers, which must cope with having no controller to call.
    for (const QString& name : kSwitches) {
        child<QCheckBox>(dialog, name)->toggle();
    }
    for (int i = 0; i < 7; ++i) {
        child<QCheckBox>(dialog, QString("criterion%1").arg(i))->toggle();
    }
    child<QComboBox>(dialog, "forearmFilterBox")->setCurrentIndex(3);
    child<QComboBox>(dialog, "bodyFilterBox")->setCurrentIndex(0);
    // There is nothing that could record, so the caption must not change to "stop".
    dump->click();
    EXPECT_EQ(dump->text(), "开始保存");
    auto* tactileBox = child<QCheckBox>(dialog, "tactileCheck");
    // The tactile switch is reported by a signal of the dialog itself, so it works without a
    // controller: two toggles give true, then false.
    tactileBox->toggle();
    tactileBox->toggle();
    EXPECT_EQ(tactile.size(), 2);
    EXPECT_EQ(tactile.at(0).at(0).toBool(), true);
    EXPECT_EQ(tactile.at(1).at(0).toBool(), false);

    EXPECT_TRUE(child<QPushButton>(dialog, "startLocateButton")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(dialog, "exitLocateButton")->isEnabled());
    EXPECT_EQ(child<QTableWidget>(dialog, "viveTable")->rowCount(), 0);
    EXPECT_EQ(child<QTableWidget>(dialog, "bodyJointTable")->rowCount(), 0);
    EXPECT_EQ(child<QPushButton>(dialog, "bodyIkDumpButton")->text(), "开始保存数据");
    for (const char* name : {"originButton", "resetButton", "applyButton", "pointDisplayButton", "startLocateButton"}) {
        child<QPushButton>(dialog, name)->click();
    }
    child<QDoubleSpinBox>(dialog, "wristSpin4")->setValue(12.5);

    dialog.show();
    auto* table = child<QTableWidget>(dialog, "interferenceTable");
    // Two hands with six channels each: rows 0 to 5 are the left hand and 6 to 11 the right, so
    // row 11 is the right forearm.
    EXPECT_EQ(table->rowCount(), 12);
    EXPECT_EQ(cell(table, 0, 0), "左手");
    EXPECT_EQ(cell(table, 11, 0), "右手");
    EXPECT_EQ(cell(table, 11, 1), "小臂");
    EXPECT_EQ(cell(table, 3, 2), "---");

    // Close only hides; the same controls come back.
    dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Close)->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Close)->text(), "关闭");
}

TEST(AdvancedConfigDialog, TableItemsAreReadOnlyCentredAndColouredOnlyWhenAsked)
{
    // No table takes these items over, so the test has to own and delete them.
    std::unique_ptr<QTableWidgetItem> plain(AdvancedConfigDialog::makeTableItem("a", QColor()));
    std::unique_ptr<QTableWidgetItem> red(AdvancedConfigDialog::makeTableItem("b", kRed));
    EXPECT_EQ(plain->flags(), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    EXPECT_EQ(plain->textAlignment(), int(Qt::AlignCenter));
    // An invalid colour leaves the foreground brush unset, and the text keeps the colour of the
    // style sheet.
    EXPECT_EQ(plain->foreground().style(), Qt::NoBrush);
    EXPECT_EQ(red->foreground().color(), kRed);
    EXPECT_EQ(red->foreground().style(), Qt::SolidPattern);
}

class AdvancedConfigWithController : public ::testing::Test {
protected:
    void SetUp() override { controller = std::make_unique<AppController>(); }
    // Ends the controller while the temporary environment is still there.
    void TearDown() override { controller.reset(); }

    test::TempAppEnv env;
    std::unique_ptr<AppController> controller;
};

// Filling the controls from the controller must not run their change handlers: that would write
// settings nobody chose. Afterwards one use of a control must reach the matching state or setting.
TEST_F(AdvancedConfigWithController, BuildingCallsNothingAndEachControlCallsItsOperation)
{
    AppControllerTestAccess::state(*controller).forearmFilterLevel = "bogus";  // as an old setting might leave it
    AppControllerTestAccess::state(*controller).rawStyle = "trackball";
    // Both spies are connected before the dialog is built, so they would catch signals sent during
    // construction.
    QSignalSpy states(controller.get(), &AppController::stateChanged);
    QSignalSpy options(controller.get(), &AppController::magInterfOptionsChanged);
    AdvancedConfigDialog dialog(controller.get());
    EXPECT_EQ(states.size(), 0);
    EXPECT_EQ(options.size(), 0);
    EXPECT_FALSE(env.hasSetting("solver/enable_zupt"));
    EXPECT_FALSE(env.hasSetting("view/forearm_filter"));
    EXPECT_TRUE(child<QCheckBox>(dialog, "zuptCheck")->isChecked());  // the controller's default
    EXPECT_TRUE(child<QCheckBox>(dialog, "trackballCheck")->isChecked());
    auto* forearm = child<QComboBox>(dialog, "forearmFilterBox");
    // An unknown stored level is shown as the middle one, and the setting is not written back.
    EXPECT_EQ(forearm->currentText(), "中");

    // The box starts checked, so this click stores false rather than true.
    child<QCheckBox>(dialog, "zuptCheck")->click();
    EXPECT_EQ(env.setting("solver/enable_zupt").toBool(), false);
    EXPECT_FALSE(controller->state().enableZupt);
    forearm->setCurrentIndex(forearm->findText("强"));
    EXPECT_EQ(env.setting("view/forearm_filter").toString(), "strong");
    child<QComboBox>(dialog, "bodyFilterBox")->setCurrentIndex(4);
    EXPECT_EQ(controller->state().bodyFilterLevel, "very_strong");
    child<QCheckBox>(dialog, "pureMagCheck")->click();
    EXPECT_TRUE(controller->state().enablePureMag);
    child<QCheckBox>(dialog, "trackPointsCheck")->click();
    EXPECT_TRUE(controller->state().showTrackPoints);
    child<QCheckBox>(dialog, "totalTimingCheck")->click();
    child<QCheckBox>(dialog, "moduleTimingCheck")->click();
    EXPECT_TRUE(controller->state().showTotalTiming);
    EXPECT_TRUE(controller->state().showModuleTiming);
    // The style was set to trackball above, so this click switches it off and the style returns to
    // "sensor".
    child<QCheckBox>(dialog, "trackballCheck")->click();
    EXPECT_EQ(controller->state().rawStyle, "sensor");

    // A style the controller changed meanwhile comes back on the next show.
    AppControllerTestAccess::state(*controller).rawStyle = "trackball";
    // Showing the dialog reads the state again. The direct write above sent no signal, so this is
    // what brings the box up to date.
    dialog.show();
    EXPECT_TRUE(child<QCheckBox>(dialog, "trackballCheck")->isChecked());
}

TEST_F(AdvancedConfigWithController, InterferenceCriteriaAndChannelStates)
{
    tavelin_magsensor::MagInterfOptions initial;
    // Box 3 stands for positionJump and box 6 for motorGlitch, as the loop below checks.
    initial.positionJump = false;
    initial.motorGlitch = false;
    controller->setMagInterfOptions(initial);
    AdvancedConfigDialog dialog(controller.get());
    auto* table = child<QTableWidget>(dialog, "interferenceTable");
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(child<QCheckBox>(dialog, QString("criterion%1").arg(i))->isChecked(), i != 3 && i != 6) << i;
    }

    // One box sends all seven flags once; the echo re-synchronises without sending again.
    QSignalSpy options(controller.get(), &AppController::magInterfOptionsChanged);
    // Box 2 is persistentResidual. The other six flags must go out with the values they had,
    // including the two that were already off.
    child<QCheckBox>(dialog, "criterion2")->click();
    EXPECT_EQ(options.size(), 1);
    const tavelin_magsensor::MagInterfOptions sent = controller->magInterfOptions();
    EXPECT_FALSE(sent.persistentResidual);
    EXPECT_TRUE(sent.attitudeImu && sent.stillResidual && sent.solveFailure && sent.attitudeVqf);
    EXPECT_FALSE(sent.positionJump || sent.motorGlitch);
    controller->setMagInterfOptions({});  // all on, from elsewhere
    // The second signal is the one from the call above. Had updating the seven boxes sent options
    // back, there would be more.
    EXPECT_EQ(options.size(), 2);
    for (int i = 0; i < 7; ++i) {
        EXPECT_TRUE(child<QCheckBox>(dialog, QString("criterion%1").arg(i))->isChecked()) << i;
    }

    HandFrameSnapshot left = frameOf(HandId::Left);
    // Chosen around the rounding to whole percent: 0.874 becomes 87%, while 0.875 is 87.5 and
    // rounds up to 88%.
    const float confidences[] = {0.874f, 0.875f, 1.0f, 0.99f, 0.5f, 0.2f};
    for (int c = 0; c < 6; ++c) {
        left.channelValid[c] = 1;
        left.channelConfidence[c] = confidences[c];
    }
    left.channelDisturbed[3] = 1;
    // Channel 5 is invalid and disturbed at once: missing data wins, and its confidence of 0.2 is
    // not shown.
    left.channelValid[5] = 0;
    left.channelDisturbed[5] = 1;

    // Frames that arrive while hidden are kept and shown at once on show.
    emit controller->statusFrame(left);
    // The frame has arrived but the dialog is hidden, so the table still has its placeholder.
    EXPECT_EQ(cell(table, 0, 3), "---");
    dialog.show();
    struct Row {
        int row;
        const char* state;
        QColor colour;
        const char* confidence;
    } const rows[] = {
        {0, "正常", kBlue, "87%"}, {1, "正常", kBlue, "88%"}, {2, "正常", kBlue, "100%"},
        {3, "干扰", kRed, "99%"},  {5, "无数据", QColor(), "---"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.row);
        EXPECT_EQ(cell(table, r.row, 2), r.state);
        EXPECT_EQ(cell(table, r.row, 3), r.confidence);
        // An invalid colour in a row stands for text without a colour of its own.
        if (r.colour.isValid()) {
            EXPECT_EQ(colourOf(table, r.row, 2), r.colour);
        } else {
            EXPECT_EQ(table->item(r.row, 2)->foreground().style(), Qt::NoBrush);
        }
    }
    for (int row = 6; row < 12; ++row) {
        EXPECT_EQ(cell(table, row, 2), "---");  // no right frame yet
    }

    // While visible every frame redraws; a confidence that is not a number shows none.
    HandFrameSnapshot right = frameOf(HandId::Right);
    // Channel 0 alone is valid, so row 6 gets a state without a confidence and row 7 says there is
    // no data.
    right.channelValid[0] = 1;
    right.channelConfidence[0] = std::numeric_limits<float>::quiet_NaN();
    emit controller->statusFrame(right);
    EXPECT_EQ(cell(table, 6, 2), "正常");
    EXPECT_EQ(cell(table, 6, 3), "---");
    EXPECT_EQ(cell(table, 7, 2), "无数据");
    // A right-hand frame must leave the left hand's rows as they were.
    EXPECT_EQ(cell(table, 0, 3), "87%");
}

TEST_F(AdvancedConfigWithController, RawDumpNeedsAStreamingGlove)
{
    AdvancedConfigDialog dialog(controller.get());
    auto* dump = child<QPushButton>(dialog, "rawDumpButton");
    // No hand is streaming yet: the click gives a warning and the caption stays at "start".
    const SeenMessage refused = clickAndAnswer(dump);
    EXPECT_EQ(refused.icon, QMessageBox::Warning);
    EXPECT_EQ(refused.title, "原始数据");
    EXPECT_EQ(refused.text, "请先开流至少一只手");
    EXPECT_EQ(dump->text(), "开始保存");

    sim::GloveSimulator glove(sim::movingHandGlove(false));
    std::string error;
    ASSERT_TRUE(glove.start(&error)) << error;
    // The port has to be in the state before startSession, which is what brings up the simulated
    // glove.
    AppControllerTestAccess::state(*controller).leftPort = QString::fromStdString(glove.devicePath());
    QStringList logs;
    // Collected so that a timeout below can print what the controller reported.
    QObject::connect(controller.get(), &AppController::logMessage, [&](const QString& l) { logs << l; });
    controller->startSession();
    // The session comes up asynchronously, and the dump is refused until frames flow.
    ASSERT_TRUE(waitUntil([&] { return controller->state().framesFlowing; }, 20000))
        << logs.join("\n").toStdString();

    const SeenMessage started = clickAndAnswer(dump);
    EXPECT_EQ(started.icon, QMessageBox::Information);
    // The folder is non-empty while a dump runs and empty again once it stops, so it is copied
    // here for the file check at the end.
    const QString folder = controller->rawDumpFolder();
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_EQ(started.text, "已开始写入:\n" + folder);
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_TRUE(QFileInfo(folder).fileName().startsWith("raw_"));
    EXPECT_EQ(dump->text(), "停止保存");

    QTimer unexpected;  // stopping shows no message: any box is closed and counted
    int boxes = 0;
    QObject::connect(&unexpected, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            ++boxes;
            box->close();
        }
    });
    unexpected.start(10);
    dump->click();
    QTest::qWait(50);
    EXPECT_EQ(boxes, 0);
    EXPECT_EQ(dump->text(), "开始保存");
    EXPECT_TRUE(controller->rawDumpFolder().isEmpty());
    // The files are waited for instead of being expected at the moment the button returns.
    ASSERT_TRUE(waitUntil([&] { return !QDir(folder).entryList(QDir::Files).isEmpty(); }));
    // The session ends before the simulator it reads from.
    controller->stopSession();
    glove.stop();
}

TEST_F(AdvancedConfigWithController, BodyIkDumpButtonStartsAndStopsTheDump)
{
    AdvancedConfigDialog dialog(controller.get());
    auto* dump = child<QPushButton>(dialog, "bodyIkDumpButton");
    // Needs no streaming glove, unlike the raw dump: this start succeeds on an idle controller.
    EXPECT_TRUE(dump->isEnabled());
    EXPECT_EQ(dump->text(), "开始保存数据");

    const SeenMessage started = clickAndAnswer(dump);
    ASSERT_TRUE(controller->bodyIkDumpRunning());
    EXPECT_EQ(started.icon, QMessageBox::Information);
    EXPECT_EQ(started.title, "数据保存");
    EXPECT_TRUE(started.text.startsWith("已开始写入（需已开启空间定位才会有帧）:\n")) << started.text.toStdString();
    EXPECT_TRUE(started.text.contains("\n\n解码: 28 字节文件头，之后每帧 4240 字节")) << started.text.toStdString();
    EXPECT_EQ(dump->text(), "停止保存数据");

    dump->click();  // stopping shows no message
    EXPECT_FALSE(controller->bodyIkDumpRunning());
    EXPECT_EQ(dump->text(), "开始保存数据");
    // The message has its heading on the first line and the path on the second, which is section
    // 1.
    const QString path = started.text.section('\n', 1, 1);
    // Spatial positioning is off, so no frame was written and the file holds nothing but its
    // 28-byte header.
    EXPECT_EQ(QFileInfo(path).size(), 28) << path.toStdString();
    QFile::remove(path);
}

}  // namespace
}  // namespace tav

namespace tav {
namespace {

// One table entry for a connected tracker. The coordinates and angles are filled in even when it
// is not tracked, so tests can check that the table hides them.
TrackerEntry viveEntry(int index, const QString& serial, bool tracked, double xMm = 0.0)
{
    TrackerEntry e;
    e.index = index;
    e.serial = serial;
    e.connected = 1;
    e.tracked = tracked ? 1 : 0;
    e.status = tracked ? "跟踪中" : "未跟踪";
    e.positionMm[0] = xMm;
    e.positionMm[1] = -20.0;
    e.positionMm[2] = 7.0;
    e.anglesDeg[0] = 1.24;  // roll
    e.anglesDeg[1] = 2.26;  // pitch
    e.anglesDeg[2] = 3.0;   // yaw
    return e;
}

QStringList boxTexts(QComboBox* box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i) {
        texts << box->itemText(i);
    }
    return texts;
}

TEST(AdvancedConfigTracker, ViveRowsFormatAndKeepTheSelectedSerial)
{
    AdvancedConfigDialog dialog(nullptr);
    auto* table = child<QTableWidget>(dialog, "viveTable");
    dialog.showViveEntries({viveEntry(3, "LHR-A", true, 1234.5), viveEntry(5, "LHR-B", false)});
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(cell(table, 0, 0), "3");
    // Positions are given in millimetres and shown in centimetres with two decimals: 1234.5
    // becomes 123.45 and -20 becomes -2.00.
    EXPECT_EQ(cell(table, 0, 3), "123.45, -2.00, 0.70");
    // The columns are reordered from roll, pitch, yaw and rounded to one decimal: 2.26 shows as
    // 2.3 and 1.24 as 1.2.
    EXPECT_EQ(cell(table, 0, 4), "2.3, 3.0, 1.2");  // pitch, yaw, roll
    EXPECT_EQ(colourOf(table, 0, 2), kBlue);
    EXPECT_EQ(colourOf(table, 0, 4), QColor(210, 140, 60));
    // The entry does have numbers, but without tracking they are not shown.
    EXPECT_EQ(cell(table, 1, 3), "--");
    EXPECT_EQ(cell(table, 1, 4), "--");
    EXPECT_EQ(colourOf(table, 1, 2), kRed);

    table->selectRow(1);
    EXPECT_EQ(dialog.selectedTrackerSerial(), "LHR-B");
    dialog.showViveEntries({viveEntry(1, "LHR-C", true), viveEntry(5, "LHR-B", false), viveEntry(3, "LHR-A", true)});
    EXPECT_EQ(dialog.selectedTrackerSerial(), "LHR-B");
    EXPECT_EQ(table->selectionModel()->selectedRows().first().row(), 1);
}

// The SteamVR line holds the library paths it tried and wraps in a narrow window: its pane takes
// the room from the other half of the splitter, not from its own rows (the wrist offsets' spin
// boxes had run into each other), and neither pane squeezes a row.
TEST(AdvancedConfigTracker, AWrappingSteamVrLineLeavesEveryRowOfItsPaneItsHeight)
{
    AdvancedConfigDialog dialog(nullptr);
    dialog.setStyleSheet(darkThemeStyleSheet());
    child<QTabWidget>(dialog, "tabs")->setCurrentIndex(1);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* line = child<QLabel>(dialog, "steamVrLabel");
    // The label sits directly in its pane, and the pane directly in the splitter.
    auto* splitter = qobject_cast<QSplitter*>(line->parentWidget()->parentWidget());
    ASSERT_NE(splitter, nullptr);
    const QString tried = QStringLiteral("/opt/tavelin/lib/openvr/linux64/libopenvr_api.so; ");
    // Repeating the path makes the line wrap further with each step.
    for (int paths : {1, 3, 5}) {
        SCOPED_TRACE(paths);
        line->setText(QStringLiteral("SteamVR: 未连接 | 找不到 openvr_api.dll ( 已试: %1)").arg(tried.repeated(paths)));
        // Gives the layout time to react to the new text before heights are read.
        QTest::qWait(50);
        for (int pane = 0; pane < splitter->count(); ++pane) {
            for (const QWidget* w : splitter->widget(pane)->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                if (!w->isVisible()) continue;
                // A wrapping label needs more height the narrower it is, so its need is asked for
                // at its present width; other widgets are held to their minimum size hint.
                const int needed =
                    w->hasHeightForWidth() ? w->heightForWidth(w->width()) : w->minimumSizeHint().height();
                const auto* label = qobject_cast<const QLabel*>(w);
                EXPECT_GE(w->height(), needed) << w->metaObject()->className() << " " << w->objectName().toStdString()
                                               << " " << (label ? label->text().toStdString() : std::string());
            }
        }
    }
}

TEST(AdvancedConfigTracker, BodyJointsOnlyInWholeBodyModeAndFlyingPointsBeyondFiveMetres)
{
    AdvancedConfigDialog dialog(nullptr);
    auto* table = child<QTableWidget>(dialog, "bodyJointTable");
    QVector<BodyIkJoint> joints(2);
    joints[0].name = "Head";
    joints[0].displayName = "头";
    joints[0].joint = 15;
    joints[0].positionM[0] = 3.0f;
    // 3 and 4 give a distance of exactly 5, which still counts as valid.
    joints[0].positionM[1] = 4.0f;  // exactly 5 m away
    joints[1].name = "Hips";
    joints[1].displayName = "髋";
    // The smallest float above 5, so the limit is tested on both sides without a gap.
    joints[1].positionM[0] = std::nextafter(5.0f, 6.0f);
    // The flag says whether whole-body mode is on; without it the joints are dropped and the table
    // stays empty.
    dialog.showBodyJoints(joints, false);
    EXPECT_EQ(table->rowCount(), 0);

    dialog.showBodyJoints(joints, true);
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(cell(table, 0, 0), "Head");
    EXPECT_EQ(cell(table, 0, 1), "15 · 头");
    EXPECT_EQ(cell(table, 0, 2), "有效");
    EXPECT_EQ(colourOf(table, 0, 2), kBlue);
    EXPECT_EQ(cell(table, 0, 3), "3.0000, 4.0000, 0.0000");
    // The joint's rotation was not set, so this is its default, the identity quaternion with w
    // first.
    EXPECT_EQ(cell(table, 0, 4), "1.0000, 0.0000, 0.0000, 0.0000");
    EXPECT_EQ(cell(table, 1, 2), "飞点");
    EXPECT_EQ(colourOf(table, 1, 2), kRed);
}

TEST(AdvancedConfigTracker, TrackerBoxesRebuildOnlyOnChangeAndNeverUnderAnOpenList)
{
    AdvancedConfigDialog dialog(nullptr);
    dialog.show();
    auto* left = child<QComboBox>(dialog, "trackerBox0");
    auto* right = child<QComboBox>(dialog, "trackerBox1");
    auto* leftLabel = child<QLabel>(dialog, "gloveLabel0");
    AdvancedConfigDialog::HandMatch match;
    // Index 0 is the left hand and 1 the right: a glove on the left alone, but a tracker assigned
    // to both.
    match.streaming = {true, false};
    match.assignedSerial = {"LHR-B", "LHR-GONE"};
    const QList<TrackerEntry> entries = {viveEntry(1, "LHR-A", true), viveEntry(2, "LHR-B", true),
                                         viveEntry(3, "LHR-X", false)};
    dialog.showHandTrackerMatch(entries, match);
    // The untracked LHR-X is not offered; the first entry stands for no tracker.
    EXPECT_EQ(boxTexts(left), (QStringList{"（未选择）", "LHR-A", "LHR-B"}));
    EXPECT_EQ(left->currentText(), "LHR-B");
    EXPECT_TRUE(left->isEnabled());
    EXPECT_EQ(leftLabel->text(), "连接");
    EXPECT_EQ(leftLabel->styleSheet(), "color: #5ec8ff;");
    // An assigned serial that is not tracked stays visible and selected.
    EXPECT_EQ(boxTexts(right), (QStringList{"（未选择）", "LHR-A", "LHR-B", "LHR-GONE (未跟踪)"}));
    EXPECT_EQ(right->currentText(), "LHR-GONE (未跟踪)");
    // The box follows its glove: without a stream on the right there is nothing to assign, though
    // the old choice remains readable.
    EXPECT_FALSE(right->isEnabled());
    EXPECT_EQ(child<QLabel>(dialog, "gloveLabel1")->text(), "未连接");
    EXPECT_EQ(child<QLabel>(dialog, "gloveLabel1")->styleSheet(), "color: #e05050;");

    // The list is open: only labels and enabled states follow.
    left->showPopup();
    // The popup opens through the event loop, so the next update must wait until it is really
    // open.
    ASSERT_TRUE(waitUntil([&] { return left->view()->isVisible(); }));
    match.streaming = {false, false};
    dialog.showHandTrackerMatch({viveEntry(2, "LHR-B", true)}, match);
    // The new entries would leave two items, but the open list keeps its three.
    EXPECT_EQ(left->count(), 3);
    EXPECT_FALSE(left->isEnabled());
    EXPECT_EQ(leftLabel->text(), "未连接");
    left->hidePopup();
    ASSERT_TRUE(waitUntil([&] { return !left->view()->isVisible(); }));
    // The same update as before, now with the list closed, is applied: LHR-A is gone and the
    // selection stays on LHR-B.
    dialog.showHandTrackerMatch({viveEntry(2, "LHR-B", true)}, match);
    EXPECT_EQ(boxTexts(left), (QStringList{"（未选择）", "LHR-B"}));
    EXPECT_EQ(left->currentText(), "LHR-B");
}

TEST_F(AdvancedConfigWithController, TrackerControlsGoThroughTheController)
{
    auto& trackers = controller->trackerService();
    controller->setWristOffsetMm(HandId::Right, 1.0, 2.0, 3.0);
    controller->setWristOffsetEnabled(true);  // from now on every offset sent shows as polled
    QSignalSpy polled(&trackers, &TrackerPoseService::polled);
    AdvancedConfigDialog dialog(controller.get());
    EXPECT_EQ(polled.size(), 0);  // filling the offsets and the point display sends nothing
    // Spin boxes 0 to 2 belong to the left hand and 3 to 5 to the right, in the order x, y, z.
    EXPECT_EQ(child<QDoubleSpinBox>(dialog, "wristSpin3")->value(), 1.0);
    EXPECT_EQ(child<QDoubleSpinBox>(dialog, "wristSpin5")->value(), 3.0);
    EXPECT_TRUE(child<QPushButton>(dialog, "pointDisplayButton")->isChecked());
    EXPECT_EQ(child<QLabel>(dialog, "steamVrLabel")->text(), "SteamVR: 未连接 | 等待 SteamVR…");

    child<QDoubleSpinBox>(dialog, "wristSpin4")->setValue(12.5);
    EXPECT_EQ(controller->wristOffsetMm(HandId::Right), (TrackerPoseService::Vec3Mm{1.0, 12.5, 3.0}));
    // One edit sends the offset once; changing one axis must not send the other two as well.
    EXPECT_EQ(polled.size(), 1);
    // Editing changes the offset being worked on; this button makes it the applied one.
    child<QPushButton>(dialog, "applyButton")->click();
    EXPECT_EQ(trackers.appliedWristOffsetMm(1), (TrackerPoseService::Vec3Mm{1.0, 12.5, 3.0}));
    // The button was checked when the dialog was filled, so this click turns the display off.
    child<QPushButton>(dialog, "pointDisplayButton")->click();
    EXPECT_FALSE(trackers.wristOffsetEnabled());

    auto* start = child<QPushButton>(dialog, "startLocateButton");
    auto* exit = child<QPushButton>(dialog, "exitLocateButton");
    start->click();
    EXPECT_TRUE(trackers.spatialLocate());
    EXPECT_FALSE(start->isEnabled());
    EXPECT_TRUE(exit->isEnabled());

    auto* source = child<QComboBox>(dialog, "trackerSourceBox");
    auto* pages = child<QStackedWidget>(dialog, "trackerPages");
    // Emitted by hand because QComboBox sends activated for a choice by the user, not for
    // setCurrentIndex.
    emit source->activated(1);
    EXPECT_EQ(trackers.source(), TrackerSource::Pico);
    EXPECT_EQ(pages->currentIndex(), 1);
    EXPECT_FALSE(trackers.spatialLocate());  // a source change ends spatial positioning
    EXPECT_TRUE(start->isEnabled());
    controller->setTrackerSource(TrackerSource::Vive);
    // A change made at the controller comes back to the dialog: both the box and the page follow.
    EXPECT_EQ(source->currentIndex(), 0);
    EXPECT_EQ(pages->currentIndex(), 0);

    AdvancedConfigDialog::HandMatch match;
    match.streaming = {true, true};
    dialog.showHandTrackerMatch({viveEntry(1, "LHR-A", true)}, match);
    auto* left = child<QComboBox>(dialog, "trackerBox0");
    // Entry 0 is "none", so index 1 is the first tracked serial.
    emit left->activated(1);
    EXPECT_EQ(controller->trackerSerialForHand(HandId::Left), "LHR-A");
}

TEST_F(AdvancedConfigWithController, WithoutOpenVrTheStatusLineShowsTheTrackerServicesError)
{
    ASSERT_TRUE(controller->initialize(nullptr));  // starts the tracker polling
    const QString error = controller->trackerService().lastOpenVrError();
    // A precondition: the test expects to run where OpenVR cannot be loaded, since the error text
    // is what it compares.
    ASSERT_FALSE(error.isEmpty());
    AdvancedConfigDialog dialog(controller.get());
    EXPECT_EQ(child<QLabel>(dialog, "steamVrLabel")->text(), "SteamVR: 未连接 | " + error);
    EXPECT_EQ(child<QTableWidget>(dialog, "viveTable")->rowCount(), 0);
}

TEST(AdvancedConfigDialog, Screenshots)
{
    AdvancedConfigDialog dialog(nullptr);
    dialog.setStyleSheet(darkThemeStyleSheet());
    dialog.showViveEntries({viveEntry(3, "LHR-A", true, 1234.5), viveEntry(5, "LHR-B", false)});
    AdvancedConfigDialog::HandMatch match;
    match.streaming = {true, false};
    match.assignedSerial = {"LHR-A", ""};
    dialog.showHandTrackerMatch({viveEntry(3, "LHR-A", true)}, match);
    HandFrameSnapshot left = frameOf(HandId::Left);
    for (int c = 0; c < 6; ++c) {
        left.channelValid[c] = c != 5;
        // Falls from 0.9 to 0.5 over the valid channels, so the picture shows different
        // percentages.
        left.channelConfidence[c] = 0.9f - 0.1f * c;
    }
    left.channelDisturbed[2] = 1;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // Handed over directly, because without a controller there is no statusFrame signal to bring
    // it.
    dialog.storeStatusFrame(left);
    auto* tabs = child<QTabWidget>(dialog, "tabs");
    const QString artefacts = QStringLiteral(TAV_TEST_ARTEFACTS_DIR);
    QDir().mkpath(artefacts);
    // In tab order, since the loop uses one index for both.
    const char* names[] = {"advanced_config_model_hand", "advanced_config_tracker", "advanced_config_interference"};
    for (int tab = 0; tab < 3; ++tab) {
        tabs->setCurrentIndex(tab);
        QTest::qWait(50);
        EXPECT_TRUE(dialog.grab().save(artefacts + "/" + names[tab] + ".png"));
    }
}

}  // namespace
}  // namespace tav
