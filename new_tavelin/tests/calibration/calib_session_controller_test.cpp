// The guided calibration's session controller: step tables, the step machine's checks and
// aborts, the flows' starts, cancel and disconnection, and one whole basic calibration through
// the real calibration library.

#include "calib_session_rig.h"

#include "calibration/hold_check.h"

#include <QEvent>
#include <QFileInfo>

#include <functional>

namespace tav::test {
namespace {

const QString kHoldTimeout = QStringLiteral("标定中断：【平放静止】8 秒内没有稳定下来。请保持姿势后重新点标定。");
const QString kCancelled = QStringLiteral("已取消");

TEST(CalibStepTables, DerivedValuesRoundHalfAwayFromZero)
{
    struct Case {
        const char* what;
        CalibStep step;
        bool basicFlow;
        std::size_t capacity;
        int needed;
        int toSave;
    } const kCases[] = {
        {"basic flat hand needs the fingertip frames", basicCalibSteps()[0], true, 1264, 120, 60},
        {"the same step outside the basic flow", basicCalibSteps()[0], false, 1264, 60, 60},
        {"hold fist", basicCalibSteps()[1], true, 1264, 60, 60},
        {"timed 5 s", basicCalibSteps()[2], true, 814, 750, 210},
        {"timed 2.5 s saves 180", {3, "x", "x", 2.5, 3, "x", "x", false}, true, 439, 375, 180},
        {"timed 2.6 s saves 210", {3, "x", "x", 2.6, 3, "x", "x", false}, true, 454, 390, 210},
        {"timed 0.001 s needs at least one", {3, "x", "x", 0.001, 3, "x", "x", false}, true, 65, 1, 180},
        {"pinch", pinchCalibSteps()[3], false, 1264, 60, 60},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(calibStepCapacity(c.step), c.capacity) << c.what;
        EXPECT_EQ(calibFramesNeeded(c.step, c.basicFlow), c.needed) << c.what;
        EXPECT_EQ(calibFramesToSave(c.step), c.toSave) << c.what;
    }
    EXPECT_EQ(roundHalfAway(2.5), 3);
    EXPECT_EQ(roundHalfAway(-2.5), -3);
    EXPECT_EQ(calibCountdownSeconds(0.4), 1);
    EXPECT_EQ(calibCountdownSeconds(7.5), 8);

    QStringList names;
    for (const CalibStep& s : basicCalibSteps()) names << QString::fromLatin1(s.name);
    for (const CalibStep& s : pinchCalibSteps()) names << QString::fromLatin1(s.name);
    EXPECT_EQ(names.join(' '), "open_static fist_static repeated_fist thumb_motion pinch_thumb_index "
                               "pinch_thumb_middle pinch_thumb_ring pinch_thumb_pinky");
    EXPECT_STREQ(pinchCalibSteps()[0].media, "pinch_thumb_index.jpg");
    EXPECT_STREQ(basicCalibSteps()[2].instruction,
                 "四指并拢，交替进行深握与伸直（握拳需到位）\n动作舒缓、幅度拉满\n拇指自然放松");
}

// The synthetic hand's still takes are what a user holding still produces.
TEST(CalibSessionFixture, SyntheticStillTakesPassTheHoldCheck)
{
    for (int phase : {1, 2, 5, 6, 7, 8}) {
        CalibCaptureBuffer buffer;
        buffer.arm(1000, phase);
        for (const auto& frame : syntheticTakes().at(phase)) buffer.append(frame, 0);
        std::vector<CalibCaptureFrame> last;
        ASSERT_TRUE(buffer.copyLast(60, &last));
        EXPECT_TRUE(checkHoldFrames(last, phase)) << phase;
    }
}


// Titles of the shown guide in order, one per change, and whether the last emission hides it.
QStringList guideTitles(const QSignalSpy& spy)
{
    QStringList titles;
    for (const auto& args : spy) {
        const QString title = args.at(1).toString();
        if (!title.isEmpty() && (titles.isEmpty() || titles.last() != title)) {
            titles << title;
        }
    }
    return titles;
}

// Capture and solve of one flow with the real library: half a minute in a release build, minutes
// under AddressSanitizer in a loaded suite.
constexpr int kRealSolveMs = 400000;

TEST(CalibSessionFlow, BasicCalibrationRunsThroughTheRealLibraryToANewProfile)
{
    SessionRig rig;
    ASSERT_TRUE(rig.controller.startBasicCalibration(SessionRig::kHand, rig.user));
    EXPECT_EQ(rig.calibratingCalls, QList<bool>{true});
    ASSERT_TRUE(rig.finished(kRealSolveMs));
    const QList<QVariant> result = rig.result();
    EXPECT_EQ(result.at(0).value<HandId>(), SessionRig::kHand);
    EXPECT_TRUE(result.at(1).toBool()) << result.at(2).toString().toStdString();
    EXPECT_EQ(result.at(2).toString(), "标定完成，参数已更新");
    EXPECT_FALSE(result.at(3).toBool());
    EXPECT_EQ(rig.finishedSpy.size(), 1);

    for (const char* gesture : {"open_static", "fist_static", "repeated_fist", "thumb_motion"}) {
        EXPECT_TRUE(QFileInfo::exists(rig.archive(gesture))) << gesture;
    }
    EXPECT_TRUE(QFileInfo(rig.profile()).size() > 0);
    EXPECT_EQ(rig.glove().recreateCalls.load(), 1);
    EXPECT_EQ(rig.glove().callsOffThread.load(), 0) << "every worker call runs in the worker's thread";
    EXPECT_EQ(rig.glove().fingertipStarts.load(), 1);
    EXPECT_EQ(rig.profileUpdates, 1);
    EXPECT_EQ(rig.calibratingCalls, (QList<bool>{true, false}));
    EXPECT_FALSE(rig.controller.isActive());

    EXPECT_EQ(guideTitles(rig.guideSpy),
              (QStringList{"[ 步骤 1/4 ] 平放静止标定", "[ 步骤 2/4 ] 握拳静止标定", "[ 步骤 3/4 ] 重复握拳标定",
                           "[ 步骤 4/4 ] 拇指伸展标定"}));
    const QList<QVariant> last = rig.guideSpy.last();
    EXPECT_TRUE(last.at(0).toString().isEmpty() && last.at(1).toString().isEmpty());
    EXPECT_FALSE(last.at(5).toBool());
    EXPECT_EQ(last.at(4).toString(), "标定完成，参数已更新");

    const QStringList logs = rig.logs();
    EXPECT_TRUE(logs.contains("开始右手基础标定：边采集边计算"));
    EXPECT_TRUE(logs.contains("开始采集：平放静止（保持不动。手型认最后 60 帧，模块到指尖要采满 120 帧）"));
    EXPECT_TRUE(logs.contains("开始采集：重复握拳（共 5 秒）"));
    EXPECT_TRUE(logs.contains("手模型已按新参数刷新"));
    const QStringList statuses = rig.statuses();
    EXPECT_EQ(statuses.mid(0, 3), (QStringList{"准备：平放静止 — 3 秒后开始", "准备：平放静止 — 还剩 2 秒",
                                              "准备：平放静止 — 还剩 1 秒"}));
    const qsizetype done = statuses.indexOf("采集完成，正在收尾计算…");
    ASSERT_GE(done, 0);
    EXPECT_LT(done, statuses.size() - 1) << "after the last take the solve's lines become the status";

    // Counts change with every emission, and during a countdown none are captured.
    ASSERT_FALSE(rig.countSpy.isEmpty());
    EXPECT_EQ(rig.countSpy.first(), (QList<QVariant>{0, 120}));
    for (qsizetype i = 1; i < rig.countSpy.size(); ++i) {
        EXPECT_NE(rig.countSpy.at(i), rig.countSpy.at(i - 1)) << i;
    }
    EXPECT_FALSE(rig.progressSpy.isEmpty()) << "the solve reports while capturing";

    // The pinch calibration on top; a disconnect during its solve changes nothing.
    rig.finishedSpy.clear();
    QObject::connect(&rig.controller, &CalibSessionController::calibRecordStatus, &rig.controller,
                     [&](const QString& line) {
                         if (line == "四段对指采集完成，开始计算…") {
                             rig.controller.onGloveDisconnected(handSlot(SessionRig::kHand));
                         }
                     });
    QString error;
    ASSERT_TRUE(rig.controller.startPinchCalibration(SessionRig::kHand, rig.user, &error)) << error.toStdString();
    ASSERT_TRUE(rig.finished(kRealSolveMs));
    EXPECT_EQ(rig.result(), (QList<QVariant>{QVariant::fromValue(SessionRig::kHand), true,
                                             QStringLiteral("对指标定完成，参数已更新"), false}));
    EXPECT_EQ(guideTitles(rig.guideSpy).last(), "[ 步骤 4/4 ] 小拇指对指标定");
    EXPECT_TRUE(QFileInfo::exists(rig.archive("pinch_thumb_pinky")));
    EXPECT_EQ(rig.glove().recreateCalls.load(), 2);
    EXPECT_EQ(rig.glove().fingertipStarts.load(), 1) << "only the basic flow's first step";
}

TEST(CalibSessionFlow, NeverHeldPoseIsRetakenTwiceThenAborts)
{
    SessionRig rig;
    rig.glove().stream[1] = restlessFrames(240);
    ASSERT_TRUE(rig.controller.startBasicCalibration(SessionRig::kHand, rig.user));
    ASSERT_TRUE(rig.finished());
    EXPECT_EQ(rig.logs().filter("重录：").size(), 2);
    EXPECT_EQ(rig.logs().count("重录：平放静止"), 2);
    EXPECT_TRUE(rig.statuses().contains(kHoldTimeout));
    EXPECT_TRUE(rig.statuses().contains("这一段没保持住，重新采集：平放静止 — 3 秒后开始"));
    // The live solve was running: the run ends when the worker has stopped, with the abort's
    // reason and not the worker's "cancelled", which only the user's own cancel shows.
    EXPECT_EQ(rig.result(), (QList<QVariant>{QVariant::fromValue(SessionRig::kHand), false, kHoldTimeout, false}));
    EXPECT_EQ(rig.guideSpy.last().at(4).toString(), kHoldTimeout);
    EXPECT_FALSE(rig.guideSpy.last().at(6).toBool());
    EXPECT_EQ(rig.logs().last(), kHoldTimeout);
    EXPECT_FALSE(QFileInfo::exists(rig.archive("open_static")));
    EXPECT_EQ(rig.glove().installs.load(), 3);
}

TEST(CalibSessionFlow, FingertipCalibrationFailureAborts)
{
    struct Case {
        const char* what;
        bool startOk;
        int state;
        const char* message;
        const char* expected;
    } const kCases[] = {
        {"fails while collecting", true, tavelin_magsensor::Failed, "磁场太弱",
         "标定中断：模块到指尖标定失败（磁场太弱）。平放静止时请贴紧桌面、完全停住。"},
        {"fails without a message", true, tavelin_magsensor::Failed, "",
         "标定中断：模块到指尖标定失败（未静止或无磁数据）。平放静止时请贴紧桌面、完全停住。"},
        {"refused at start", false, tavelin_magsensor::Idle, "",
         "标定中断：模块到指尖标定失败（未静止或无磁数据）。平放静止时请贴紧桌面、完全停住。"},
    };
    for (const Case& c : kCases) {
        SessionRig rig;
        rig.glove().startResult = c.startOk;
        rig.glove().stateAfterStart = c.state;
        rig.glove().message = QString::fromUtf8(c.message);
        ASSERT_TRUE(rig.controller.startBasicCalibration(SessionRig::kHand, rig.user)) << c.what;
        ASSERT_TRUE(rig.finished()) << c.what;
        EXPECT_TRUE(rig.statuses().contains(QString::fromUtf8(c.expected))) << c.what;
        EXPECT_EQ(rig.glove().installs.load(), c.startOk ? 1 : 0) << c.what;
    }
}

// The first two steps held, the third (timed) step delivering a set number of valid frames.
TEST(CalibSessionFlow, TimedStepNeedsEnoughFramesAndNoOverflow)
{
    struct Case {
        std::size_t frames;
        const char* expected;  // status line; null: saved and the next step prepared
    } const kCases[] = {
        {209, "标定中断：【重复握拳】有效数据太少。手套信号不稳，或采集结束前动作就停了。请信号稳定后重新点标定，按图把这一步做满。"},
        {210, nullptr},
        {815, "标定中断：采集数据过多溢出。请保持姿势后重新点标定。"},
    };
    for (const Case& c : kCases) {
        SessionRig rig;
        rig.glove().burst[3] = c.frames;
        ASSERT_TRUE(rig.controller.startBasicCalibration(SessionRig::kHand, rig.user));
        if (c.expected) {
            ASSERT_TRUE(rig.finished()) << c.frames;
            EXPECT_TRUE(rig.statuses().contains(QString::fromUtf8(c.expected))) << c.frames;
            EXPECT_FALSE(QFileInfo::exists(rig.archive("repeated_fist"))) << c.frames;
            continue;
        }
        ASSERT_TRUE(waitFor([&] { return rig.statuses().contains("准备：拇指伸展 — 3 秒后开始"); }, 60000));
        EXPECT_TRUE(QFileInfo::exists(rig.archive("repeated_fist")));
        EXPECT_TRUE(rig.logs().contains("已完成：重复握拳"));
        rig.controller.cancel();
        ASSERT_TRUE(rig.finished());
    }
}

// A busy GUI thread runs every countdown tick of the timed step half an interval late. The step
// still lasts its five intervals; counted from tick to tick it would last seven and a half, and
// the glove's frames would overflow the buffer.
TEST(CalibSessionFlow, ATimedStepLastsItsSecondsWhenEveryTickComesLate)
{
    SessionRig rig;
    QObject::connect(&rig.controller, &CalibSessionController::calibRecordStatus, [](const QString& status) {
        if (status.startsWith(QStringLiteral("采集中：重复握拳 — 还剩"))) {
            QThread::msleep(static_cast<unsigned long>(CalibSessionController::kCountdownMs * kTimerScale / 2));
        }
    });
    ASSERT_TRUE(rig.controller.startBasicCalibration(SessionRig::kHand, rig.user));
    ASSERT_TRUE(waitFor(
        [&] { return rig.statuses().contains("准备：拇指伸展 — 3 秒后开始") || rig.finishedSpy.size() > 0; }, 60000));
    EXPECT_TRUE(rig.logs().contains("已完成：重复握拳")) << rig.statuses().join('\n').toStdString();
    EXPECT_EQ(rig.statuses().filter("采集中：重复握拳 — 还剩").size(), 5) << "5, 4, 3, 2 and 1 seconds left";
    rig.controller.cancel();
    ASSERT_TRUE(rig.finished());
}

TEST(CalibSessionFlow, CancelDuringTheLiveSolveEndsWhenTheWorkerHasStopped)
{
    SessionRig rig;
    ASSERT_TRUE(rig.controller.startBasicCalibration(SessionRig::kHand, rig.user));
    ASSERT_TRUE(waitFor([&] { return rig.logs().contains("已完成：平放静止"); }, 30000));
    rig.controller.cancel();
    EXPECT_EQ(rig.statuses().last(), kCancelled);
    EXPECT_TRUE(rig.finishedSpy.isEmpty());
    EXPECT_FALSE(rig.guideSpy.last().at(5).toBool());
    EXPECT_TRUE(rig.guideSpy.last().at(6).toBool()) << "hidden as cancelled by the user";
    QString error;
    EXPECT_FALSE(rig.controller.startBasicCalibration(SessionRig::kHand, rig.user, &error));
    EXPECT_EQ(error, "标定进行中，请等待完成或先取消");
    EXPECT_FALSE(rig.controller.startPinchCalibration(SessionRig::kHand, rig.user, &error));
    EXPECT_EQ(error, "标定进行中，请等待完成或先取消");
    ASSERT_TRUE(rig.finished());
    EXPECT_EQ(rig.result(), (QList<QVariant>{QVariant::fromValue(SessionRig::kHand), false, kCancelled, true}));
    EXPECT_EQ(rig.calibratingCalls, (QList<bool>{true, false}));
    // Nothing of the cancelled run goes on.
    const qsizetype statuses = rig.statusSpy.size();
    waitFor([] { return false; }, 300);
    EXPECT_EQ(rig.statusSpy.size(), statuses);
}

TEST(CalibSessionFlow, GloveDisconnectAbortsOnlyWhilePreparingOrCapturing)
{
    SessionRig rig;
    ASSERT_TRUE(rig.controller.startBasicCalibration(SessionRig::kHand, rig.user));
    rig.controller.onGloveDisconnected(handSlot(HandId::Left));
    // During saving the take goes on to the solve.
    QObject::connect(&rig.controller, &CalibSessionController::calibRecordStatus, &rig.controller,
                     [&](const QString& line) {
                         if (line.startsWith("正在保存：平放静止")) {
                             rig.controller.onGloveDisconnected(handSlot(SessionRig::kHand));
                         }
                     });
    ASSERT_TRUE(waitFor([&] { return rig.statuses().contains("准备：握拳静止 — 3 秒后开始"); }, 30000));
    EXPECT_TRUE(rig.finishedSpy.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(rig.archive("open_static")));
    ASSERT_TRUE(waitFor([&] { return rig.controller.phase() == 2; }, 30000));
    rig.controller.onGloveDisconnected(handSlot(SessionRig::kHand));
    EXPECT_EQ(rig.statuses().last(), "标定已中断：手套断开。请重新插好后，再做一次标定。");
    ASSERT_TRUE(rig.finished());
    EXPECT_FALSE(rig.result().at(1).toBool());
}

// A "fist" that is the flat hand again, its sensors tilted as in a fist: the palm solve fails.
void makeThePalmSolveFail(ScriptedGlove& glove)
{
    Frames flatFist = glove.stream.at(1);
    for (std::size_t i = 0; i < flatFist.size(); ++i) {
        for (int c = 1; c < kCaptureChannels; ++c) {
            std::copy_n(glove.stream.at(2)[i].imu[c].acc, 3, flatFist[i].imu[c].acc);
        }
    }
    glove.stream[2] = flatFist;
}

TEST(CalibSessionFlow, ASolveFailingDuringCaptureStopsTheSteps)
{
    SessionRig rig;
    makeThePalmSolveFail(rig.glove());
    ASSERT_TRUE(rig.controller.startBasicCalibration(SessionRig::kHand, rig.user));
    ASSERT_TRUE(rig.finished());
    EXPECT_FALSE(rig.glove().holdsBuffer) << "the glove must not keep writing into a buffer of an ended run";
    EXPECT_FALSE(rig.result().at(1).toBool());
    EXPECT_TRUE(rig.result().at(2).toString().startsWith("手掌/握拳标定失败")) << rig.result().at(2).toString().toStdString();
    const qsizetype statuses = rig.statusSpy.size();
    waitFor([] { return false; }, 1500);
    EXPECT_EQ(rig.statusSpy.size(), statuses) << rig.statuses().last().toStdString();
    EXPECT_FALSE(rig.controller.isActive());
    EXPECT_EQ(rig.glove().recreateCalls.load(), 0);
}

// Calls action once, just before the first queued call that reaches the watched object while
// armed() holds.
class BeforeQueuedCall : public QObject {
public:
    BeforeQueuedCall(std::function<bool()> armed, std::function<void()> action)
        : armed_(std::move(armed)), action_(std::move(action))
    {
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MetaCall && !done_ && armed_()) {
            done_ = true;
            action_();
        }
        return false;
    }

private:
    std::function<bool()> armed_;
    std::function<void()> action_;
    bool done_ = false;
};

// The steps abort after the worker failed on its own but before its answer is read: that failure
// is logged, and the run still ends with the abort's reason.
TEST(CalibSessionFlow, ARealSolveFailureAfterAnAbortIsLoggedUnderTheAbortReason)
{
    const QString disconnected = QStringLiteral("标定已中断：手套断开。请重新插好后，再做一次标定。");
    SessionRig rig;
    makeThePalmSolveFail(rig.glove());
    // The repeated-fist step at full length, so that only the abort below ends it.
    QObject::connect(&rig.controller, &CalibSessionController::logMessage, &rig.controller, [&](const QString& line) {
        if (line == "已完成：握拳静止") {
            rig.controller.setTimerScaleForTesting(1.0);
        }
    });
    // Once the palm solve has begun, the worker's next call into the controller is its failure.
    BeforeQueuedCall abortFirst([&] { return texts(rig.progressSpy).contains("正在计算手掌与握拳参数…"); },
                                [&] { rig.controller.onGloveDisconnected(handSlot(SessionRig::kHand)); });
    rig.controller.installEventFilter(&abortFirst);
    ASSERT_TRUE(rig.controller.startBasicCalibration(SessionRig::kHand, rig.user));
    ASSERT_TRUE(rig.finished());
    rig.controller.removeEventFilter(&abortFirst);

    const QStringList logs = rig.logs();
    const qsizetype abortAt = logs.indexOf(disconnected);
    ASSERT_GE(abortAt, 0) << logs.join(QChar(10)).toStdString();
    ASSERT_EQ(logs.size(), abortAt + 2) << logs.join(QChar(10)).toStdString();
    EXPECT_TRUE(logs.last().startsWith("手掌/握拳标定失败：")) << logs.last().toStdString();
    EXPECT_EQ(rig.result(), (QList<QVariant>{QVariant::fromValue(SessionRig::kHand), false, disconnected, false}));
    EXPECT_EQ(rig.statuses().last(), disconnected);
    EXPECT_EQ(rig.guideSpy.last().at(4).toString(), disconnected);
    EXPECT_FALSE(rig.guideSpy.last().at(5).toBool());
}

TEST(CalibSessionFlow, StartsAreRefusedWithTheirReasons)
{
    SessionRig rig;
    QString error;
    EXPECT_FALSE(rig.controller.startBasicCalibration(SessionRig::kHand, QString(), &error));
    EXPECT_EQ(error, "请先登录用户");
    EXPECT_FALSE(rig.controller.startPinchCalibration(SessionRig::kHand, rig.user, &error));
    EXPECT_EQ(error, "请先完成该手「左手/右手标定」，再做对指标定");
    // A profile without the four basic takes is not enough.
    QDir().mkpath(QFileInfo(rig.profile()).absolutePath());
    QFile profile(rig.profile());
    ASSERT_TRUE(profile.open(QIODevice::WriteOnly));
    profile.write("TVP1");
    profile.close();
    EXPECT_FALSE(rig.controller.startPinchCalibration(SessionRig::kHand, rig.user, &error));
    EXPECT_EQ(error, "请先完成该手「左手/右手标定」，再做对指标定");
    EXPECT_TRUE(rig.calibratingCalls.isEmpty());

    // A hand without a stream: the live solve already queued is cancelled and ends the run.
    rig.streaming[handSlot(SessionRig::kHand)] = false;
    EXPECT_FALSE(rig.controller.startBasicCalibration(SessionRig::kHand, rig.user, &error));
    EXPECT_EQ(error, "请先开流该手，再开始标定");
    ASSERT_TRUE(rig.finished());
    EXPECT_EQ(rig.result().at(2).toString(), kCancelled);
    EXPECT_FALSE(rig.controller.isActive());
}

}  // namespace
}  // namespace tav::test

