// The window's commands, its status tick and the glove hardware page, on a real display server
// (run under Xvfb): real controller, real hand workers on their own threads, a simulated glove
// on a pseudo-terminal where a glove has to answer.
#include "core/controller/app_controller.h"
#include "core/controller/startup.h"
#include "dialogs/about_dialog.h"
#include "dialogs/advanced_config_dialog.h"
#include "dialogs/fault_codes.h"
#include "dialogs/settings_dialog.h"
#include "dialogs/status_tone.h"
#include "glove/glove_texts.h"
#include "mainwindow/capture_playback_widget.h"
#include "mainwindow/directory_chooser.h"
#include "mainwindow/hand_worker_jobs.h"
#include "mainwindow/main_window.h"
#include "update/firmware/fingertip_calib_reimport.h"
#include "view/hand_gl_view.h"
#include "../core/core_fakes.h"
#include "../core/core_test_support.h"
#include "../trackers/tracker_test_support.h"

#include "simulated_right_glove.h"

#include "calibengine/calibengine.h"
#include "ikengine/tv_ik.h"
#include "tavelin_magsensor/runtime.h"

#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>

namespace tav {

// Calls MainWindow's handlers directly and checks the texts, tones and counters they leave behind.
// The access structs reach the private members, Rig builds a controller with its window, and the
// tests then feed counters, frames or a simulated glove and run a tick or a query. Answers from
// worker threads come back through the event loop, so a test waits with qWaitFor before it reads a
// result. Modal boxes block the call that opens them, which is why a ModalWatcher has to exist
// before that call.
struct AppControllerTestAccess {
    static AppState& state(AppController& c) { return c.state_; }
    static std::atomic<bool>& playback(AppController& c) { return c.playbackActive_; }
    static HandFrameStore& frames(AppController& c) { return c.frameStore_; }
};

// Plays traffic to the window without sending a datagram: it raises the running totals that the
// status tick reads. Everything in Counts is an increment, and routes left out of the braces stay
// zero, so {120} means 120 for route 0 and nothing for the others.
struct OutputCoordinatorTestAccess {
    struct Counts {
        quint64 sent = 0, failures = 0, queued = 0, dropped = 0;
        std::array<quint64, kUdpRouteCount> routes{};
    };
    static void add(const OutputCoordinator& constOutput, const Counts& c)
    {
        // The tests hold the coordinator by const reference. Writing through the cast is defined
        // only while the object itself is not created const.
        auto& o = const_cast<OutputCoordinator&>(constOutput);
        // Added and not assigned, because the tick works on differences between totals. After
        // cases of 180 and 120 the total is 300 and the second tick still sees 120; storing 120
        // would put the total below the last baseline.
        o.datagramsSent_ += c.sent;
        o.sendFailures_ += c.failures;
        o.framesQueued_ += c.queued;
        o.framesDropped_ += c.dropped;
        for (int i = 0; i < kUdpRouteCount; ++i) {
            o.routeCounters_[i] += c.routes[i];
        }
    }
};

// Reads back what the last tick wrote to the settings dialog. In the cases below the level is 0
// for plain rates, 1 while waiting for data, 2 for drops, failures or awaited forearm data, and 3
// when a hand lacks the forearm data it needs.
struct SettingsDialogTestAccess {
    static QString sendStatus(const SettingsDialog& d) { return d.statusOverride_; }
    static int sendLevel(const SettingsDialog& d) { return d.statusLevel_; }
};

struct MainWindowTestAccess {
    static SettingsDialog* settingsDialog(const MainWindow& w) { return w.settingsDialog_; }
    static AboutDialog* aboutDialog(const MainWindow& w) { return w.aboutDialog_; }
    static AdvancedConfigDialog* advancedDialog(const MainWindow& w) { return w.advancedDialog_; }
    static CapturePlaybackWidget* transportBar(const MainWindow& w) { return w.transportBar_; }
    // Runs one tick at a moment the test picks, so the counted interval is whatever the test added
    // since the previous tick and not a second of real time.
    static void updateStatus(MainWindow& w) { w.updateStatus(); }
    static void stopStatusTimer(MainWindow& w) { w.statusTimer_->stop(); }
    static void requestRestart(MainWindow& w) { w.requestRestart(); }
    static void showSettings(MainWindow& w) { w.showSettings(); }
    static void toggleUdpSending(MainWindow& w) { w.toggleUdpSending(); }
    static void applySettingsDialog(MainWindow& w) { w.applySettingsDialog(); }
    static void onRecordToggled(MainWindow& w, bool on) { w.onRecordToggled(on); }
    static void openDeveloperConfig(MainWindow& w) { w.openDeveloperConfig(); }
    static int pendingQueries(const MainWindow& w) { return w.pendingHardwareQueries_; }
    static bool importBusy(const MainWindow& w) { return w.fingertipImportBusy_; }
    static void setImportBusy(MainWindow& w, bool busy) { w.fingertipImportBusy_ = busy; }
    // Handed out by reference so that a test can both preset and read it. Index 0 is the left hand
    // and index 1 the right; a set bit marks a fingertip module whose calibration still has to be
    // imported.
    static std::array<quint8, 2>& importMask(MainWindow& w) { return w.pendingCalibImportMask_; }
    static void startImport(MainWindow& w) { w.startFingertipCalibImport(); }
    // Delivers the result an import job would bring, so the bookkeeping of a batch can be tested
    // with no glove and no thread. The hands of one import must pass the same batch object, since
    // its shared count decides when the import is over.
    static void finishImportHand(MainWindow& w, HandId hand, bool finished, const QString& message,
                                 const std::shared_ptr<MainWindow::ImportBatch>& batch)
    {
        fw::FingertipCalibImportResult result;
        result.finished = finished;
        result.message = message;
        w.onFingertipImportDone(hand, result, batch);
    }
    // The count must equal the number of hands that will report. With 2, the window stays busy
    // after the first answer and is free after the second.
    static std::shared_ptr<MainWindow::ImportBatch> importBatch(int running)
    {
        auto batch = std::make_shared<MainWindow::ImportBatch>();
        batch->running = running;
        return batch;
    }
};

namespace {

using Access = MainWindowTestAccess;

// Folder for the screenshots the tests leave to be looked at. mkpath() also succeeds on an
// existing folder, so repeated calls do no harm.
QString artefactsDir()
{
    const QString dir = QStringLiteral(TAV_TEST_ARTEFACTS_DIR);
    QDir().mkpath(dir);
    return dir;
}

// What a modal box showed; the box is closed by the watcher that saw it.
struct SeenModal {
    QString title;
    QString text;
    QStringList buttons;
};

// Closes each application-modal widget as it appears (clicking a button with answerText when
// given), recording what it showed. An optional hook grabs the box first.
class ModalWatcher {
public:
    // Must be constructed before the call that opens the box: that call blocks in a nested event
    // loop, where this timer still fires. An answer that matches no button leaves the box to be
    // closed without a choice. With an input dialog the answer is the text typed into it.
    explicit ModalWatcher(QString answerText = {}, std::function<void(QWidget*)> onShown = {})
        : answer_(std::move(answerText)), onShown_(std::move(onShown))
    {
        // The connection needs no context object although it captures this: the timer is a member,
        // so it goes with the watcher and cannot fire after it.
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start(20);
    }
    std::vector<SeenModal> seen;

private:
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        // A modal that is not on screen yet is left for the next poll, so nothing is recorded or
        // closed before it was shown.
        if (!modal || !modal->isVisible()) {
            return;
        }
        // The title is recorded for any modal widget; text and buttons stay empty for kinds other
        // than the two handled below.
        SeenModal entry{modal->windowTitle(), {}, {}};
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            entry.text = box->text();
            for (QAbstractButton* b : box->buttons()) {
                entry.buttons << b->text();
            }
        } else if (auto* input = qobject_cast<QInputDialog*>(modal)) {
            entry.text = input->labelText();
        }
        // Recorded before the hook and the answer, as both may end the box. A hook may run the
        // event loop, as the screenshot hook does for 100 ms: Qt does not deliver a timer again
        // while its own timeout is being handled, so the box is still entered once.
        seen.push_back(entry);
        if (onShown_) {
            onShown_(modal);
        }
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            for (QAbstractButton* b : box->buttons()) {
                // The label must match exactly, in the language the box was built in. Returning
                // after the click matters, because the box may already be gone and must not be
                // closed a second time.
                if (!answer_.isEmpty() && b->text() == answer_) {
                    b->click();
                    return;
                }
            }
        }
        // Accepting makes the dialog return the typed text. With an empty answer the dialog falls
        // through to close(), which counts as cancelled.
        if (auto* input = qobject_cast<QInputDialog*>(modal); input && !answer_.isEmpty()) {
            input->setTextValue(answer_);
            input->accept();
            return;
        }
        // For a message box this acts as its escape button, which a single button is by default. A
        // box without one ignores close() and would be met again at the next poll, so such a box
        // needs an answer text.
        modal->close();
    }

    QString answer_;
    std::function<void(QWidget*)> onShown_;
    QTimer timer_;
};

// A signed-in controller whose workers the test makes, with the window.
struct Rig {
    // The factory goes in before initialize() and before any session starts, so that the workers
    // made later are the test's. A factory that captures a local object needs that object to be
    // declared before the Rig, so that it is destroyed after it.
    explicit Rig(SessionManager::WorkerFactory factory = {})
    {
        QApplication::setPalette(darkPalette());
        if (factory) {
            controller.setWorkerFactory(std::move(factory));
        }
        QString error;
        // EXPECT and not ASSERT, because ASSERT returns from the function and cannot be used in a
        // constructor. A failed start is reported and construction goes on.
        EXPECT_TRUE(controller.initialize(&error)) << error.toStdString();
        window = std::make_unique<MainWindow>(&controller);
    }
    ~Rig()
    {
        // The window goes first: it holds a plain pointer to the controller, and the changes made
        // by stopSession() then have no window to reach. A test may have dropped the window
        // already; reset() on an empty pointer does nothing.
        window.reset();
        controller.stopSession();
    }
    AboutDialog* about() const { return Access::aboutDialog(*window); }
    // Needs a living window and a label of this object name in the dialog, since the result of
    // findChild is used unchecked.
    QString hardwareStatus() const { return about()->findChild<QLabel*>("hardwareStatus")->text(); }
    // The tone is judged by comparing the whole style sheet with the one for success. A change to
    // the success colours is followed automatically, because both sides come from the same
    // function.
    bool hardwareStatusOk() const
    {
        return about()->findChild<QLabel*>("hardwareStatus")->styleSheet() == statusBoxStyleSheet(kToneSuccess);
    }
    // True when a label of the about dialog reads text (a hand panel's status or a value).
    bool hardwarePageSays(const QString& text) const
    {
        const QList<QLabel*> labels = about()->findChildren<QLabel*>();
        // Compares whole labels and not parts of them, so a text embedded in a longer sentence
        // does not count.
        return std::any_of(labels.begin(), labels.end(), [&](const QLabel* l) { return l->text() == text; });
    }
    // With topology 0 the single glove is on the left port setting whichever hand it is. The
    // simulated glove is a right one, so the link that comes up is index 1. Value 1 means
    // connected; the link test below meets 2 for a lost link.
    void startOneGlove(const QByteArray& port)
    {
        controller.setHandTopology(0);
        controller.setLeftPort(QString::fromUtf8(port));
        controller.startSession();
        EXPECT_TRUE(QTest::qWaitFor([&] { return controller.state().linkState[1] == 1; }, 15000));
    }
    // Emits the dialog's own signal, which takes the window through the same path as a request
    // from the page. The pending count rises inside the emit, so waiting for zero cannot succeed
    // before the query has begun.
    void queryHardware()
    {
        emit about()->hardwareRefreshRequested();
        EXPECT_TRUE(QTest::qWaitFor([&] { return Access::pendingQueries(*window) == 0; }, 20000));
    }
    // Gives an empty string when the window has no log view, so a contains() check on it fails
    // with a readable message and does not crash.
    QString log() const
    {
        const auto* view = window->findChild<QPlainTextEdit*>("runLog");
        return view ? view->toPlainText() : QString();
    }
    // Waits for the right hand to be streaming and not for its link, so it also works with
    // recording workers on device paths that do not exist. A test that needs real data has to wait
    // for framesFlowing as well.
    void startTwoGloves(const QString& leftPort, const QString& rightPort)
    {
        controller.setHandTopology(1);
        controller.setLeftPort(leftPort);
        controller.setRightPort(rightPort);
        controller.startSession();
        EXPECT_TRUE(QTest::qWaitFor([&] { return controller.isHandStreaming(HandId::Right); }, 5000));
    }

    // Order matters: the temporary environment is set up before the controller is constructed, and
    // as members are destroyed in reverse it outlives both the controller and the window.
    test::TempAppEnv env;
    AppController controller;
    std::unique_ptr<MainWindow> window;
};

// A left worker that never opens its port: every query fails with the worker's own error.
// Jobs queued behind hold() wait until release().
struct HeldWorker {
    // Null until a session asks the factory for slot 0, so tests check it after starting a session
    // and before calling hold().
    test::RecordingWorker* worker = nullptr;
    // Atomic because the test thread writes it while the worker's thread polls it.
    std::atomic<bool> released{false};

    // The returned factory captures this, so the HeldWorker must outlive the controller that keeps
    // it. With realRight the right slot gets a real worker that can talk to a simulated glove,
    // while the left one stays a fake.
    SessionManager::WorkerFactory factory(bool realRight)
    {
        return [this, realRight](int slot) -> HandWorker* {
            if (slot == 1 && realRight) {
                return new HandWorker(HandId::Right);
            }
            auto* made = new test::RecordingWorker(slot, slot == 0 ? "left" : "right");
            if (slot == 0) {
                worker = made;
            }
            return made;
        };
    }
    // Occupies the worker's thread with a queued call; calls queued later run in order after it.
    // The flag must be set before the session is stopped or torn down, since a thread stuck in
    // this loop cannot finish. For a second hold the flag has to be cleared first.
    void hold()
    {
        QMetaObject::invokeMethod(
            worker, [this] { while (!released) QThread::msleep(2); }, Qt::QueuedConnection);
    }
};

using test::SimulatedGlove;

TEST(WindowCommandsTest, HomePathsChooserVersionsAndHelpAddress)
{
    test::TempAppEnv env;
    const QString home = QDir::homePath();
    // Only a leading tilde stands for the home folder: a~b stays as it is and an empty path stays
    // empty. The expanded path is also cleaned, so ~/a/../b/ loses the dots and the trailing slash
    // and becomes home/b.
    const struct {
        const char* in;
        QString out;
    } kPaths[] = {{"~/data", home + "/data"}, {"~", QDir::cleanPath(home)}, {"", ""}, {"a~b", "a~b"},
                  {"~/a/../b/", home + "/b"}};
    for (const auto& c : kPaths) {
        EXPECT_EQ(expandHomePath(QString::fromUtf8(c.in)), c.out) << c.in;
    }

    bool dialogShown = false;
    QTimer probe;
    // Guards against a hang: if a chooser did open a modal dialog, its event loop would let this
    // timer note the fact and close it, and the test would fail rather than block.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (QApplication::activeModalWidget()) {
            dialogShown = true;
            QApplication::activeModalWidget()->close();
        }
    });
    probe.start(10);
    EXPECT_EQ(chooseDirectory(nullptr, "t", QDir::homePath()), "");
    EXPECT_EQ(chooseFilePath(nullptr, QFileDialog::ExistingFile, "t", "~", "*.csv"), "");
    // The probe fires only while an event loop runs. If the choosers returned without one, this
    // wait gives it a few turns to catch a dialog left open.
    QTest::qWait(50);
    EXPECT_FALSE(dialogShown);

    const QStringList lines = libraryVersionText().split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], QStringLiteral("rirovoz %1").arg(tavelin_magsensor::runtimeVersion()));
    EXPECT_EQ(lines[1], QStringLiteral("ikengine %1 (%2)").arg(tv_ik_version(), tv_ik_build_time()));
    EXPECT_EQ(lines[2], QStringLiteral("calibengine %1 (%2)").arg(calibengine_version(), calibengine_build_time()));
    // Checked separately because the comparisons above would also hold if a version were empty on
    // both sides.
    for (const char* part : {tavelin_magsensor::runtimeVersion(), tv_ik_version(), calibengine_version()}) {
        EXPECT_FALSE(QString::fromUtf8(part).isEmpty());
    }
    // Only the shape is tested, since the values differ from build to build: date and time to the
    // second here, eight lowercase hex digits for the commit below.
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$").match(applicationBuildTime()).hasMatch())
        << applicationBuildTime().toStdString();
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{8}$").match(applicationCommitId()).hasMatch())
        << applicationCommitId().toStdString();
    EXPECT_TRUE(helpPageAddress().startsWith("https://"));
    EXPECT_TRUE(helpPageAddress().endsWith("/hardware/P3V-glove"));
}

// Uses fake workers, so every packet the tick sees was added by hand. Each expected text follows
// from what was added since the previous tick, which makes the order of the steps part of the
// test.
TEST(WindowCommandsTest, StatusTickTurnsCounterDeltasIntoTheSendStatus)
{
    HeldWorker workers;
    Rig rig(workers.factory(false));
    MainWindow& w = *rig.window;
    SettingsDialog& settings = *Access::settingsDialog(w);
    const OutputCoordinator& output = rig.controller.outputCoordinator();
    OutputConfig config = rig.controller.outputConfig();
    config.udpSendEnabled = true;
    config.routes[0].enabled = true;
    config.routes[1].enabled = true;
    config.routes[1].rateHz = 60;
    rig.controller.applyOutputConfig(config);
    Access::updateStatus(w);  // baselines of this test

    using Counts = OutputCoordinatorTestAccess::Counts;
    // Counts reads sent, failures, queued, dropped, then the routes. The shown rate is the plain
    // difference since the last tick, not divided by elapsed time: 180 sent gives 180 pkt/s
    // although the ticks follow each other at once. Frames appear only when they differ from
    // datagrams: 120 queued against 180 sent adds 120/s, while 120 against 120 adds nothing.
    struct Case {
        const char* name;
        Counts counts;
        bool playback;
        QString text;
        int level;
    } const kCases[] = {
        {"rates only", {180, 0, 180, 0, {120, 60}}, false, "已配置 2 路 · 总 180 pkt/s", 0},
        {"queued equals sent: no frame fragment", {120, 0, 120, 0, {120}}, false, "已配置 2 路 · 总 120 pkt/s", 0},
        {"frame rate differs", {180, 0, 120, 0, {120, 60}}, false, "已配置 2 路 · 总 180 pkt/s · 出帧 120/s", 0},
        {"backlog drops warn", {180, 0, 180, 3, {120, 60}}, false, "已配置 2 路 · 总 180 pkt/s · 积压丢 3", 2},
        {"send failures warn", {178, 2, 178, 0, {118, 60}}, false, "已配置 2 路 · 总 178 pkt/s · drops 2", 2},
        {"nothing sent", {}, false, "已启用，等待采集数据…", 1},
        {"nothing sent in playback", {}, true, "回放中暂停", 1},
    };
    // Nothing between add() and updateStatus() may wait on the event loop. The window's own timer
    // is still running here and would take the difference first, leaving the explicit tick with
    // zero.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        OutputCoordinatorTestAccess::add(output, c.counts);
        AppControllerTestAccess::playback(rig.controller) = c.playback;
        Access::updateStatus(w);
        EXPECT_EQ(SettingsDialogTestAccess::sendStatus(settings), c.text);
        EXPECT_EQ(SettingsDialogTestAccess::sendLevel(settings), c.level);
    }
    // Cleared because the checks below also run with nothing sent, where playback would change the
    // text.
    AppControllerTestAccess::playback(rig.controller) = false;

    // A route relative to the forearm: which streaming hands fit without a measured forearm.
    config.routes[1].mode = 3;
    rig.controller.applyOutputConfig(config);
    rig.startTwoGloves("/dev/tav-test-left", "/dev/tav-test-right");
    struct ForearmCase {
        bool leftMissing, rightMissing;
        QString text;
        int level;
    } const kForearm[] = {
        {false, false, "已启用，等待小臂数据…", 2},
        {true, true, "已启用，左右手缺少小臂数据，无法发送", 3},
        {true, false, "已启用，左手缺少小臂数据，无法发送", 3},
        {false, true, "已启用，右手缺少小臂数据，无法发送", 3},
    };
    for (const ForearmCase& c : kForearm) {
        for (const auto& [hand, missing] : {std::pair{HandId::Left, c.leftMissing}, std::pair{HandId::Right, c.rightMissing}}) {
            HandFrameSnapshot snap;
            snap.hand = hand;
            // A valid hand pose leaves the forearm as the one thing that can be missing from the
            // frame.
            snap.ikValid = true;
            snap.forearmPoseValid = !missing;
            AppControllerTestAccess::frames(rig.controller).write(snap);
        }
        Access::updateStatus(w);
        EXPECT_EQ(SettingsDialogTestAccess::sendStatus(settings), c.text);
        EXPECT_EQ(SettingsDialogTestAccess::sendLevel(settings), c.level);
    }
    rig.controller.stopSession();
    Access::updateStatus(w);
    EXPECT_EQ(SettingsDialogTestAccess::sendStatus(settings), "已启用，等待小臂数据…") << "no session, nothing missing";

    // Opening the settings restarts only the sent and route baselines.
    OutputCoordinatorTestAccess::add(output, {500, 0, 500, 0, {500}});
    Access::showSettings(w);
    EXPECT_EQ(SettingsDialogTestAccess::sendStatus(settings), "已启用，等待小臂数据…") << "ticks at once, from now";
    OutputCoordinatorTestAccess::add(output, {120, 0, 120, 0, {120}});
    Access::updateStatus(w);
    EXPECT_EQ(SettingsDialogTestAccess::sendStatus(settings), "已配置 2 路 · 总 120 pkt/s");
    settings.hide();

    // Switching output off and on again restarts them too; while off nothing is updated.
    OutputCoordinatorTestAccess::add(output, {700, 0, 0, 0, {700}});
    Access::toggleUdpSending(w);
    EXPECT_FALSE(rig.controller.outputConfig().udpSendEnabled);
    // A tick while sending is off. The 700 are dropped by the fresh baselines taken when sending
    // is switched on again, which is why the last status shows 60 and not 760.
    Access::updateStatus(w);
    Access::toggleUdpSending(w);
    EXPECT_TRUE(rig.controller.outputConfig().udpSendEnabled);
    OutputCoordinatorTestAccess::add(output, {60, 0, 60, 0, {0, 60}});
    Access::updateStatus(w);
    EXPECT_EQ(SettingsDialogTestAccess::sendStatus(settings), "已配置 2 路 · 总 60 pkt/s");
}

TEST(WindowCommandsTest, PicoRateShowsOnlyWithSpatialLocateOnAPicoSource)
{
    Rig rig;
    MainWindow& w = *rig.window;
    // Only this test's ticks may take the count: a waited second would let the window's own tick take it.
    Access::stopStatusTimer(w);
    TrackerPoseService& trackers = rig.controller.trackerService();
    trackers.setSource(TrackerSource::Pico);
    QUdpSocket sender;
    ASSERT_TRUE(sender.bind(QHostAddress::LocalHost, 0));
    const quint16 port = test::freeUdpPort();
    const QByteArray datagram = test::picoDatagram(test::standingRecords());
    // Sent a little later so that the port is open by then; a datagram to a port nobody has bound
    // is lost.
    QTimer::singleShot(30, [&] { test::sendTo(sender, port, datagram); });
    QString error;
    ASSERT_TRUE(trackers.startPico(port, &error)) << error.toStdString();
    const auto sendAndTick = [&](int datagrams) {
        // The target is fixed before sending, and the tick waits until the service has accepted
        // them all. Ticking earlier would split the datagrams over two counts. With 0 datagrams
        // the target is already met and the tick sees no difference.
        const quint64 target = trackers.picoAcceptedCount() + datagrams;
        for (int i = 0; i < datagrams; ++i) {
            test::sendTo(sender, port, datagram);
        }
        EXPECT_TRUE(test::waitUntil([&] { return trackers.picoAcceptedCount() >= target; }));
        Access::updateStatus(w);
        return w.handView()->extraRateText();
    };
    EXPECT_EQ(sendAndTick(3), "") << "spatial locate off";
    trackers.setSpatialLocate(true);
    // The three datagrams sent while the rate was hidden were used up by that tick, so this shows
    // 12 and not 15. A tick without datagrams then gives the waiting text, and another tracker
    // source clears the field.
    EXPECT_EQ(sendAndTick(12), "Pico 12 Hz") << "counted from the previous tick even while hidden";
    EXPECT_EQ(sendAndTick(0), "Pico 等待");
    trackers.setSource(TrackerSource::Vive);
    EXPECT_EQ(sendAndTick(0), "");
}

// Opens a pseudo-terminal and returns its device path; the master stays open with the guard.
struct PseudoTerminal {
    PseudoTerminal()
    {
        // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test
        // process.
        master = posix_openpt(O_RDWR | O_NOCTTY);
        // The other end can be opened only after both grantpt() and unlockpt(). If any step fails
        // the path stays empty, which is what the user of this struct has to check.
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) {
            path = QString::fromLocal8Bit(ptsname(master));
        }
    }
    ~PseudoTerminal()
    {
        if (master >= 0) {
            ::close(master);
        }
    }
    int master = -1;
    QString path;
};

// Takes the restart through a held hardware query, busy flags and a running upgrade job, each
// answered by a box. With all of them ended, the same request leaves the event loop with the
// restart code.
TEST(WindowCommandsTest, RestartIsRefusedInTheNewLanguageWhileAnyJobRunsAndThenExitsWith73)
{
    HeldWorker held;
    Rig rig(held.factory(false));
    MainWindow& w = *rig.window;
    // Saved after the window was built, so the box has to take its language from the stored
    // setting and not from the texts the window already shows.
    QSettings().setValue("ui/language", "en");
    rig.startTwoGloves("/dev/tav-test-left", "/dev/tav-test-right");
    ASSERT_NE(held.worker, nullptr);
    held.hold();
    emit rig.about()->hardwareRefreshRequested();
    // One query for each hand. Their answers need the event loop, which has not run since the
    // emit, so the count is still complete here.
    ASSERT_EQ(Access::pendingQueries(w), 2);

    {
        const QString shot = artefactsDir() + "/restart_refused.png";
        ModalWatcher watcher({}, [shot](QWidget* box) {
            // Gives the box time to be painted before the screen is grabbed. The left query is
            // held, so it stays pending through this wait.
            QTest::qWait(100);
            QGuiApplication::primaryScreen()->grabWindow(box->winId()).save(shot);
        });
        Access::requestRestart(w);
        ASSERT_EQ(watcher.seen.size(), 1u);
        EXPECT_EQ(watcher.seen[0].title, "Cannot restart now");
        EXPECT_NE(watcher.seen[0].text, "请先完成当前标定、固件更新或设备操作，再重启软件。");
        EXPECT_EQ(watcher.seen[0].buttons.size(), 1);
    }

    // The other busy conditions, one at a time.
    PseudoTerminal pty;
    ASSERT_FALSE(pty.path.isEmpty());
    const struct {
        const char* name;
        std::function<void()> set;
        std::function<void()> clear;
    } kBusy[] = {
        {"calibration", [&] { AppControllerTestAccess::state(rig.controller).calibrationBusy = true; },
         [&] { AppControllerTestAccess::state(rig.controller).calibrationBusy = false; }},
        {"fingertip import", [&] { Access::setImportBusy(w, true); }, [&] { Access::setImportBusy(w, false); }},
    };
    for (const auto& busy : kBusy) {
        SCOPED_TRACE(busy.name);
        busy.set();
        ModalWatcher watcher;
        Access::requestRestart(w);
        EXPECT_EQ(watcher.seen.size(), 1u);
        busy.clear();
    }

    held.released = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return Access::pendingQueries(w) == 0; }, 5000));
    EXPECT_TRUE(rig.hardwareStatus().startsWith(gloveText(GloveText::PortNotOpen))) << rig.hardwareStatus().toStdString();

    // A firmware job on the upgrade port refuses it as well (the sessions give the port up).
    rig.controller.stopSession();
    QObject owner;
    // The upgrade session opens a real device node, so a pseudo-terminal stands in for the glove's
    // port.
    ASSERT_TRUE(rig.controller.openUpgradeSession(&owner, pty.path, nullptr));
    std::atomic<bool> jobRelease{false};
    bool jobDone = false;
    // The job keeps running until jobRelease is set, so the restart request below falls in the
    // middle of it. The flag is atomic because it is set from the test thread while the job polls
    // it.
    ASSERT_TRUE(rig.controller.upgradeSession().start(
        &owner, [&](fw::SerialIo&) { while (!jobRelease) QThread::msleep(2); },
        [&](bool, const QString&) { jobDone = true; }, nullptr));
    {
        ModalWatcher watcher;
        Access::requestRestart(w);
        EXPECT_EQ(watcher.seen.size(), 1u);
    }
    jobRelease = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return jobDone; }, 5000));

    // Leaving the event loop has an effect only once it runs, so the request is made from a timer
    // that fires inside exec(). Called directly, exec() would start afterwards and not return.
    QTimer::singleShot(0, [&] { Access::requestRestart(w); });
    EXPECT_EQ(QApplication::exec(), kRestartExitCode);
    EXPECT_FALSE(rig.controller.state().sessionRunning);
}

TEST(WindowCommandsTest, QueryOnASimulatedGloveUpdatesThePageAndTheLog)
{
    SimulatedGlove glove;
    ASSERT_TRUE(glove.started);
    Rig rig;
    rig.startOneGlove(glove.path());
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.controller.state().framesFlowing; }, 15000));
    // Before the first query the streaming hand is connected, not "not running".
    rig.controller.requestAbout();
    EXPECT_TRUE(rig.hardwarePageSays("右手已连接，点击“获取信息”查询"));
    EXPECT_FALSE(rig.hardwarePageSays("右手未运行"));
    // The query that follows runs with the page closed. The dialog object lives on and its labels
    // are still updated, so the status can be read without showing it again.
    rig.about()->close();
    rig.queryHardware();
    EXPECT_EQ(rig.hardwareStatus(), "硬件信息已更新。");
    EXPECT_TRUE(rig.hardwareStatusOk());
    EXPECT_TRUE(rig.log().contains("[右手硬件] 已刷新版本/SN/故障码信息")) << rig.log().toStdString();
}

// The glove streams, the hardware page is open and a query has answered: returns the glove's
// serial number as the page shows it.
QString queryWithThePageOpen(Rig& rig, const SimulatedGlove& glove)
{
    rig.startOneGlove(glove.path());
    rig.controller.requestAbout();
    rig.queryHardware();
    const QString serial = serialNumberText(glove.options.identity.mainSerial, false);
    EXPECT_TRUE(rig.hardwarePageSays(serial));
    return serial;
}

// The page follows the hand's data link, as the battery pill and the status bar do: with the
// page open, a lost link is shown as lost and the last query is no longer shown as current;
// when the link returns the hand waits for a new query.
TEST(WindowCommandsTest, HardwarePageFollowsTheDataLinkWhileOpen)
{
    SimulatedGlove glove;
    ASSERT_TRUE(glove.started);
    Rig rig;
    const QString serial = queryWithThePageOpen(rig, glove);
    ASSERT_EQ(rig.hardwareStatus(), "硬件信息已更新。");

    // The glove stays on its port but stops answering. That loses the data link while the session
    // keeps running, which is a different state from a stopped hand.
    glove.glove->setSilent(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.controller.state().linkState[1] == 2; }, 5000));
    EXPECT_TRUE(rig.hardwarePageSays("右手连接已断开"));
    EXPECT_FALSE(rig.hardwarePageSays("右手已连接，点击“获取信息”查询"));
    EXPECT_FALSE(rig.hardwarePageSays(serial));
    EXPECT_NE(rig.hardwareStatus(), "硬件信息已更新。");
    rig.about()->findChild<QListWidget*>()->setCurrentRow(1);  // the hardware page, for a look
    EXPECT_TRUE(rig.about()->grab().save(artefactsDir() + "/about_hardware_link_lost.png"));

    glove.glove->setSilent(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.controller.state().linkState[1] == 1; }, 10000));
    // The returned link does not bring the old answer back: the page asks for a new query, since
    // another glove may be on the port by now.
    EXPECT_TRUE(rig.hardwarePageSays("右手已连接，点击“获取信息”查询"));
    EXPECT_EQ(rig.hardwareStatus(), "点击“获取信息”开始查询。");
}

// Stopped and started again with another glove on the port, without the page opened in
// between: the page shows no query of the earlier glove.
TEST(WindowCommandsTest, ARestartWithAnotherGloveShowsNoEarlierQuery)
{
    SimulatedGlove glove;
    ASSERT_TRUE(glove.started);
    Rig rig;
    const QString firstSerial = queryWithThePageOpen(rig, glove);
    rig.about()->close();

    rig.controller.stopSession();
    // Stopping finishes on the worker's side a little later. The glove is swapped only after the
    // hand no longer streams, so the old session cannot read the new identity.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.controller.isHandStreaming(HandId::Right); }, 10000));
    // A copy with a different serial number and everything else equal, so the serial is what tells
    // the two gloves apart on the page.
    DeviceInfoReply other = glove.options.identity;
    other.mainSerial.words = {0x0BADF00D, 0x00000002, 0x20261216};
    glove.glove->swapGlove(other, glove.options.factoryParams);
    rig.startOneGlove(glove.path());
    rig.controller.requestAbout();
    EXPECT_FALSE(rig.hardwarePageSays(firstSerial));
    EXPECT_TRUE(rig.hardwarePageSays("右手已连接，点击“获取信息”查询"));
    EXPECT_EQ(rig.hardwareStatus(), "点击“获取信息”开始查询。");

    rig.queryHardware();
    EXPECT_TRUE(rig.hardwarePageSays(serialNumberText(other.mainSerial, false)));
}

// Without a web browser the help button would do nothing visible: the user is told the
// address of the help page instead.
TEST(WindowCommandsTest, HelpWithoutABrowserTellsWhereTheHelpPageIs)
{
    Rig rig;
    rig.window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(rig.window.get()));
    // An empty folder as the whole PATH leaves no launcher to be found, and the two variables that
    // could name a browser are unset. The folder is declared before the variable that points to
    // it, so it is removed after that one ends.
    QTemporaryDir emptyBin;
    const test::ScopedEnv path("PATH", emptyBin.path().toLocal8Bit());
    const test::ScopedEnv browser("BROWSER", std::nullopt);
    const test::ScopedEnv defaultBrowser("DEFAULT_BROWSER", std::nullopt);
    rig.controller.requestHelp();
    // The box can be looked up right after the request because it does not block the caller; no
    // ModalWatcher is needed, and the test closes it itself.
    auto* box = rig.window->findChild<QMessageBox*>("helpUnavailableBox");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->informativeText(), helpPageAddress());
    EXPECT_TRUE(box->textInteractionFlags() & Qt::TextSelectableByMouse) << "the address can be copied";
    box->close();
}

TEST(WindowCommandsTest, OneFailingHandReportsPartlyFailedAndStillOffersTheImport)
{
    // Bits 0 and 1 are set, so two fingertip modules of the simulated glove report calibration
    // that has not been imported.
    SimulatedGlove glove(0b000011);
    ASSERT_TRUE(glove.started);
    HeldWorker held;
    Rig rig(held.factory(true));
    rig.startTwoGloves("/dev/tav-test-left", QString::fromUtf8(glove.path()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.controller.state().framesFlowing; }, 15000));
    // The answer declines the offer. The import therefore does not start, and the mask and the
    // busy flag can be checked as the query left them.
    ModalWatcher watcher("暂不");
    emit rig.about()->hardwareRefreshRequested();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Access::pendingQueries(*rig.window) == 0; }, 20000));
    EXPECT_EQ(rig.hardwareStatus(), "部分手查询失败：" + gloveText(GloveText::PortNotOpen));
    EXPECT_FALSE(rig.hardwareStatusOk());
    // The offer may appear after the last query has been counted off, so it gets a wait of its
    // own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !watcher.seen.empty(); }, 2000));
    EXPECT_EQ(watcher.seen[0].title, "标定参数未导入");
    EXPECT_EQ(watcher.seen[0].text, QStringLiteral("检测到以下模块标定参数未导入：右手 %1。是否立即导入到4A0本地Flash？")
                                        .arg(fw::fingertipNodeNames(0b000011)));
    EXPECT_EQ(watcher.seen[0].buttons, QStringList({"导入", "暂不"}));
    EXPECT_EQ(Access::importMask(*rig.window)[1], 0b000011) << "kept for the next batch";
    EXPECT_FALSE(Access::importBusy(*rig.window));
}

TEST(WindowCommandsTest, ImportBatchReportsEveryHandAndClearsOnlyFinishedOnes)
{
    Rig rig;
    MainWindow& w = *rig.window;
    // Left has bit 0 pending and right has bit 1. Left finishes, so its mask drops to 0; right
    // fails and keeps 0b10, which leaves it to be imported by a later attempt. One failed hand is
    // enough to deny the success tone for the whole batch.
    Access::importMask(w) = {0b01, 0b10};
    Access::setImportBusy(w, true);
    auto batch = Access::importBatch(2);
    Access::finishImportHand(w, HandId::Left, true, "已导入", batch);
    EXPECT_TRUE(Access::importBusy(w)) << "one hand still running";
    Access::finishImportHand(w, HandId::Right, false, "串口被占用或已断开", batch);
    EXPECT_FALSE(Access::importBusy(w));
    EXPECT_EQ(rig.hardwareStatus(), "左手：已导入\n右手：串口被占用或已断开");
    EXPECT_FALSE(rig.hardwareStatusOk());
    EXPECT_EQ(Access::importMask(w)[0], 0);
    EXPECT_EQ(Access::importMask(w)[1], 0b10);

    // Without a streaming hand nothing is queued and the page says why.
    Access::startImport(w);
    EXPECT_FALSE(Access::importBusy(w));
    EXPECT_EQ(rig.hardwareStatus(), "对应手未开流，无法导入标定参数，请先点击“开始”。");
}

TEST(WindowCommandsTest, AJobDiscardedWithItsWorkerAnswersStopped)
{
    QThread thread;
    auto* worker = new HandWorker(HandId::Left);
    // Shares the worker's thread but is a separate receiver, because the queued call deletes the
    // worker and must not be running on the object it deletes.
    QObject holder;
    worker->moveToThread(&thread);
    holder.moveToThread(&thread);
    thread.start();
    std::atomic<bool> release{false};
    QMetaObject::invokeMethod(&holder, [&] {
        while (!release) QThread::msleep(2);
        delete worker;  // its queued job goes with it, never run
    }, Qt::QueuedConnection);
    QObject receiver;
    // Carries answers back to the receiver's thread, here the test's, so the string list is
    // touched by one thread.
    auto mailbox = std::make_shared<ReplyMailbox>(&receiver);
    QStringList answers;
    // Queued while the thread is still blocked, so the job lies behind the deletion. Qt discards
    // the pending events of a destroyed object, and the last argument is the answer given when the
    // job is dropped without having run.
    queueWorkerJob(
        worker, mailbox, [&](HandWorker&) -> std::function<void()> { return [&] { answers << "ran"; }; },
        [&] { answers << "stopped"; });
    release = true;
    EXPECT_TRUE(QTest::qWaitFor([&] { return !answers.isEmpty(); }, 2000));
    // Leaves room for a second answer to arrive, so the comparison proves that the job was
    // answered exactly once.
    QTest::qWait(20);
    EXPECT_EQ(answers, QStringList{"stopped"});
    // The thread has to end before its QThread object is destroyed; destroying a running one
    // aborts the program.
    thread.quit();
    thread.wait();

    mailbox->close();  // a closed mailbox drops what comes later
    auto* late = new HandWorker(HandId::Left);
    // This worker stays on the test thread, so the short wait below is enough for its job to be
    // delivered. Neither its result nor its fallback may reach the list.
    queueWorkerJob(late, mailbox, [&](HandWorker&) -> std::function<void()> { return [&] { answers << "ran"; }; },
                   [&] { answers << "late"; });
    QTest::qWait(20);
    EXPECT_EQ(answers, QStringList{"stopped"});
    delete late;
}

TEST(WindowCommandsTest, JobsOfAStoppedWorkerFailAndLateAnswersAfterTheWindowAreDropped)
{
    HeldWorker held;
    Rig rig(held.factory(false));
    MainWindow& w = *rig.window;
    rig.controller.setHandTopology(0);
    rig.controller.setLeftPort("/dev/tav-test-left");
    rig.controller.startSession();
    ASSERT_NE(held.worker, nullptr);
    // The worker is told to stop before the query reaches it: the query never runs.
    held.hold();
    // Called by name, so stop must be known to Qt's meta-object system. The order in the worker's
    // queue is hold, stop, query.
    QMetaObject::invokeMethod(held.worker, "stop", Qt::QueuedConnection);
    emit rig.about()->hardwareRefreshRequested();
    ASSERT_EQ(Access::pendingQueries(w), 1);
    held.released = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return Access::pendingQueries(w) == 0; }, 5000));
    // Whether the query still ran after the stop or was discarded, it has answered.
    EXPECT_TRUE(rig.hardwareStatus() == gloveText(GloveText::LeaseStopped) ||
                rig.hardwareStatus() == gloveText(GloveText::PortNotOpen))
        << rig.hardwareStatus().toStdString();
    // Succeeds only if the discarded query was counted off; a count left above zero would open the
    // refusal box and keep exec() from returning.
    QTimer::singleShot(0, [&] { Access::requestRestart(w); });
    EXPECT_EQ(QApplication::exec(), kRestartExitCode) << "the batch is over";

    // A new session, a query held in the worker, and the window goes first.
    held.released = false;
    rig.controller.startSession();
    held.hold();
    emit rig.about()->hardwareRefreshRequested();
    ASSERT_EQ(Access::pendingQueries(w), 1);
    // From here on the held query has no window to answer to. The flag is set afterwards, and the
    // wait gives the late answer time to arrive; the check is that nothing touches the destroyed
    // window.
    rig.window.reset();
    held.released = true;
    QTest::qWait(200);
    rig.controller.stopSession();
}

// Runs README.md's command for one's own developer access code as it stands there, in a folder
// that plays the repository's (its scripts linked in), and reads the settings from that folder's
// build/run-app/config from then on, as `make run` has the program do. Returns the code set.
QString setDeveloperCodeAsTheReadmeSays(const QString& repository)
{
    QFile readme(QStringLiteral(TAV_SOURCE_DIR "/README.md"));
    EXPECT_TRUE(readme.open(QIODevice::ReadOnly | QIODevice::Text));
    // Capture 1 is the whole command and capture 2 its six digits. The multiline option lets the
    // anchors match at each line, so the command has to stand on a line of its own.
    static const QRegularExpression kCommand(QStringLiteral("^\\s*(scripts/set-developer-code\\.sh (\\d{6}))\\s*$"),
                                             QRegularExpression::MultilineOption);
    const QRegularExpressionMatch command = kCommand.match(QString::fromUtf8(readme.readAll()));
    EXPECT_TRUE(command.hasMatch()) << "README.md shows no command that sets the access code";
    EXPECT_TRUE(QDir().mkpath(repository));
    EXPECT_TRUE(QFile::link(QStringLiteral(TAV_SOURCE_DIR "/scripts"), repository + "/scripts"));
    QProcess bash;
    bash.setWorkingDirectory(repository);
    // Without a match the command is empty and bash succeeds on it, so the function returns an
    // empty code; the caller has to check for that before using it.
    bash.start(QStringLiteral("bash"), {QStringLiteral("-c"), command.captured(1)});
    EXPECT_TRUE(bash.waitForFinished(30000));
    EXPECT_EQ(bash.exitCode(), 0) << bash.readAllStandardError().toStdString();
    // Applies to the whole process, but only to QSettings objects created afterwards. The caller
    // must point the path back to the test's own folder when it has finished with the code.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, repository + "/build/run-app/config");
    return command.captured(2);
}

TEST(WindowCommandsTest, RecordConnectionDeveloperCodeAndSettingsApply)
{
    Rig rig;
    MainWindow& w = *rig.window;
    OutputConfig config = rig.controller.outputConfig();
    // With no folder to write to, recording has to be refused.
    config.storageDirectory.clear();
    rig.controller.applyOutputConfig(config);
    {
        ModalWatcher watcher;
        auto* record = Access::transportBar(w)->findChild<QPushButton*>("recordButton");
        ASSERT_TRUE(record && record->isCheckable());
        // The click returns only after the warning has been closed by the watcher, so what was
        // seen can be read straight away.
        record->click();
        ASSERT_EQ(watcher.seen.size(), 1u);
        EXPECT_EQ(watcher.seen[0].title, "录制");
        EXPECT_EQ(watcher.seen[0].text, "请先在设置中配置存储目录。");
        EXPECT_FALSE(rig.controller.outputConfig().recordingEnabled);
        EXPECT_FALSE(record->isChecked()) << "the bar follows the controller again";
        Access::onRecordToggled(w, false);
        EXPECT_EQ(watcher.seen.size(), 1u) << "unchecking never warns";
    }

    // The connection failure box, looked at.
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // The controller's signal is emitted by hand, so no port has to fail. The box is non-blocking:
    // it is found by name after the emit and dismissed through its button.
    emit rig.controller.connectionFailed("端口被占用");
    auto* failure = w.findChild<QMessageBox*>("connectionFailureDialog");
    ASSERT_NE(failure, nullptr);
    QTest::qWait(150);
    EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(artefactsDir() + "/connection_failure.png"));
    failure->button(QMessageBox::Ok)->click();

    // The code set the way README.md tells opens the developer configuration.
    AdvancedConfigDialog* advanced = Access::advancedDialog(w);
    const QString code = setDeveloperCodeAsTheReadmeSays(rig.env.path("repository"));
    // The value 000000 serves as the wrong code below, so the real one must differ or the refusal
    // could not be tested.
    ASSERT_TRUE(!code.isEmpty() && code != "000000") << "README.md's command sets no code to try";
    {
        // The text is typed into the prompt. The message that follows has no button of that name
        // and is simply closed, which makes two boxes in all.
        ModalWatcher wrong("000000");
        Access::openDeveloperConfig(w);
        QTest::qWait(100);
        ASSERT_EQ(wrong.seen.size(), 2u);
        EXPECT_EQ(wrong.seen[0].text, "请输入密码：");
        EXPECT_EQ(wrong.seen[1].text, "密码错误");
        EXPECT_FALSE(advanced->isVisible());
    }
    {
        ModalWatcher right(code);
        Access::openDeveloperConfig(w);
        EXPECT_EQ(right.seen.size(), 1u);
        EXPECT_TRUE(advanced->isVisible());
        Access::openDeveloperConfig(w);
        EXPECT_EQ(right.seen.size(), 1u) << "already open: no prompt";
    }
    advanced->hide();
    // Undoes the process-wide path set by the helper, so later settings go to the test environment
    // again.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, rig.env.path("config"));

    // Applying the dialog never switches sending or recording.
    config = rig.controller.outputConfig();
    config.udpSendEnabled = true;
    config.recordingEnabled = true;
    config.storageDirectory = rig.env.path("rec");
    QDir().mkpath(config.storageDirectory);
    rig.controller.applyOutputConfig(config);
    // The dialog gets the same configuration the controller has, so any switch that differs after
    // applying was changed by the apply step itself.
    Access::settingsDialog(w)->loadOutputConfig(config);
    Access::applySettingsDialog(w);
    EXPECT_TRUE(rig.controller.outputConfig().udpSendEnabled);
    EXPECT_TRUE(rig.controller.outputConfig().recordingEnabled);
    // Ends the recording while the session objects and the temporary folder still exist.
    rig.controller.setRecordingEnabled(false);
}

}  // namespace
}  // namespace tav

int main(int argc, char** argv)
{
    // The default OpenGL format is set before the application object is created, since some
    // platforms ignore a later change for shared contexts.
    tav::setDefaultSurfaceFormat();
    // Widgets, timers and exec() need this object, so the program has its own main and keeps it
    // alive for all the tests. Qt takes its own arguments out first and GoogleTest reads what is
    // left.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
