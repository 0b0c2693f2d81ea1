// The solve worker on its own thread against the calibration library linked by name. CTest runs
// this program with the library build whose solver stages are fakes (chosen per run through
// CALIBENGINE_FAKE_STAGES); the archives and the coil rotation are real.

#include "calib_solve_rig.h"

#include "calibengine/calibengine.h"
#include "calibration/calibration_texts.h"
#include "core/calib_document_edit.h"
#include "core/hand_profile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTranslator>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tav {
namespace {

// Which stage fakes fail, throw or wait; cleared when the case ends.
struct FakeStages {
    // The environment belongs to the whole process, so the setting reaches the worker's thread
    // too. The object has to be made before the run is queued and to live until result() has
    // returned.
    explicit FakeStages(const char* spec) { qputenv("CALIBENGINE_FAKE_STAGES", spec); }
    // Removes the variable instead of putting an earlier value back, so the lifetimes of two of
    // these must not overlap.
    ~FakeStages() { qunsetenv("CALIBENGINE_FAKE_STAGES"); }
};

// The budget calls as the worker makes them: which thread, in what order.
struct BudgetLog {
    // Guards calls: the budget functions append on the thread that runs them, while the test
    // clears the list from its own.
    std::mutex mutex;
    // One entry per call in call order: 'o' for open or 'c' for close, with the id of the calling
    // thread.
    std::vector<std::pair<char, std::thread::id>> calls;
};
// The recording functions take no arguments, so their log has to be reachable without one. A
// function-local static is built once, even if two threads get here together.
BudgetLog& budgetLog()
{
    static BudgetLog log;
    return log;
}
void recordOpen()
{
    const std::lock_guard<std::mutex> lock(budgetLog().mutex);
    budgetLog().calls.emplace_back('o', std::this_thread::get_id());
}
void recordClose()
{
    const std::lock_guard<std::mutex> lock(budgetLog().mutex);
    budgetLog().calls.emplace_back('c', std::this_thread::get_id());
}

using CalibSolveWorkerTest = CalibSolveRig;

// Calls the wrapper and the text function directly, without a worker. The failure text comes from
// the caught exception, from the library handle, or from a fixed fallback when both are missing.
TEST(CalibLibraryCall, WrapperAndStageTexts)
{
    QString caught;
    EXPECT_EQ(callCalibLibrary([] { return 5; }, &caught), 5);
    EXPECT_TRUE(caught.isEmpty());
    // A standard exception turns into code 3, and its what() text is read as UTF-8, so Chinese
    // survives.
    EXPECT_EQ(callCalibLibrary([]() -> int { throw std::runtime_error("步骤 boom"); }, &caught), 3);
    EXPECT_EQ(caught, QStringLiteral("步骤 boom"));
    EXPECT_EQ(calibStageFailureText(QStringLiteral("四指标定"), 3, nullptr, caught),
              QStringLiteral("四指标定失败：步骤 boom"));
    // A thrown int has no what() text, so a general sentence takes its place. It also has to
    // replace the "步骤 boom" still in caught from the call before.
    EXPECT_EQ(callCalibLibrary([]() -> int { throw 7; }, &caught), 3);
    EXPECT_EQ(caught, QStringLiteral("标定库内部异常"));

    CalibengineHandle* h = calibengine_create_from_text("right", calibengine_embedded_seed_toml("right"),
                                                        calibengine_embedded_axmap_json(), "");
    ASSERT_NE(h, nullptr);
    // On a fresh handle the coil step comes too early. The text below is about order although
    // x.npz names no take made here, so the order fault is what gets reported.
    const int code = calibengine_feed_coil_rot(h, "x.npz", 0);
    EXPECT_EQ(calibStageFailureText(QStringLiteral("线圈朝向标定"), code, h, QString()),
              QStringLiteral("线圈朝向标定失败：请按顺序做完前面的动作再继续。"));
    // Code 4 means cancelled: the text stands alone, without the stage name, and the caught text
    // passed in is dropped.
    EXPECT_EQ(calibStageFailureText(QStringLiteral("拇指标定"), 4, h, QStringLiteral("ignored")),
              QStringLiteral("已取消"));
    calibengine_destroy(h);
    // With neither a handle nor a caught text the stage name is still given, followed by "unknown
    // error" in Chinese.
    EXPECT_EQ(calibStageFailureText(QStringLiteral("对指标定"), 3, nullptr, QString()),
              QStringLiteral("对指标定失败：未知错误"));
}

// With the interface in English the library's own (Chinese) user texts reach the user in
// English, on their way through a failed stage too; any other text passes unchanged.
TEST(CalibLibraryCall, LibraryTextsInTheInterfaceLanguage)
{
    QTranslator english;
    ASSERT_TRUE(english.load(QStringLiteral(":/i18n/tavelin_en.qm")));
    QCoreApplication::installTranslator(&english);
    // Fetched after the translator is installed, so the stage name is already English when it is
    // joined to the library's text.
    const QString stage = calibrationText(CalibrationText::StageCoilRotation);
    CalibengineHandle* h = calibengine_create_from_text("right", calibengine_embedded_seed_toml("right"),
                                                        calibengine_embedded_axmap_json(), "");
    ASSERT_NE(h, nullptr);
    const int code = calibengine_feed_coil_rot(h, "x.npz", 0);
    EXPECT_EQ(calibStageFailureText(stage, code, h, QString()).toStdString(),
              "Coil orientation calibration failed: Finish the earlier steps in order before going on.");
    // Cancelling replaces the order fault as the handle's text. Code 3 is passed below, not 4, so
    // the stage name stays in front of the cancel text.
    calibengine_cancel(h);
    EXPECT_EQ(calibStageFailureText(stage, 3, h, QString()).toStdString(),
              "Coil orientation calibration failed: Cancelled.");
    calibengine_destroy(h);
    EXPECT_EQ(calibLibraryText(QStringLiteral("标定失败，请重录这一段再试。")).toStdString(),
              "Calibration failed. Please record this step again and retry.");
    EXPECT_EQ(calibLibraryText(QStringLiteral("磁场太弱")).toStdString(), "磁场太弱");
    // A document fault keeps the field's dotted name after its translated lead.
    EXPECT_EQ(calibLibraryText(QStringLiteral("输入的手部标定档案有误，字段：bone_lengths.ring.dip_to_tip")).toStdString(),
              "The hand calibration document given has a faulty field: bone_lengths.ring.dip_to_tip");
    // The translator is application-wide; left installed, it would turn the Chinese texts that
    // later cases compare against into English.
    QCoreApplication::removeTranslator(&english);
}

TEST_F(CalibSolveWorkerTest, RunWritesTheProfile)
{
    invokeRun();
    const auto [ok, message, written] = result();
    EXPECT_TRUE(ok) << message.toStdString();
    EXPECT_EQ(message, QStringLiteral("标定完成，参数已更新"));
    EXPECT_TRUE(written);
    EXPECT_TRUE(readAll(profile_).startsWith("TVP1"));
    // Compares the whole list, so a missing, repeated or reordered line fails. The lines are
    // complete by now because result() has waited for the finished signal.
    EXPECT_EQ(progressLines(), (QStringList{"正在准备计算…", "正在计算手掌与握拳参数…", "正在计算线圈朝向…",
                                            "正在计算手指长度与拇指…", "正在保存标定结果…"}));
}

TEST_F(CalibSolveWorkerTest, RunWithPinchTakes)
{
    // Four pinch paths make the same run slot do the basic and the pinch solve in one go, with no
    // earlier profile needed; the closing text is then the pinch one.
    invokeRun({take("pinch_index"), take("pinch_middle"), take("pinch_ring"), take("pinch_pinky")});
    const auto [ok, message, written] = result();
    EXPECT_TRUE(ok) << message.toStdString();
    EXPECT_EQ(message, QStringLiteral("对指标定完成，参数已更新"));
    QString toml;
    ASSERT_TRUE(readHandProfileToml(profile_, &toml, nullptr));
    EXPECT_TRUE(toml.contains("[orientation_pinch]"));
}

// Three refusals in a row on one worker. None may leave a profile behind, since the last one
// depends on there being none.
TEST_F(CalibSolveWorkerTest, RunRefusals)
{
    // Queued by hand because invokeRun fixes the four basic takes. take() merely builds a path, so
    // "no_such" yields the name of a file that was not written.
    invokeQueued(worker_, [=] {
        worker_->run(1, take("open"), take("no_such"), take("repeated_fist"), take("thumb"), profile_, 0, 0, 0, 0);
    });
    EXPECT_EQ(std::get<1>(result()), QStringLiteral("缺少标定所需文件，请先完成基础标定或检查安装包"));
    finished_->clear();
    invokeRun({take("pinch_index"), take("pinch_middle"), take("no_such"), take("pinch_pinky")});
    EXPECT_EQ(std::get<1>(result()), QStringLiteral("对指数据不完整，请重新采集四段对指"));
    // One missing pinch take refuses the whole run: the four good basic takes are not saved on
    // their own.
    EXPECT_FALSE(QFile::exists(profile_));
    finished_->clear();
    // A pinch-only run builds on an existing profile, so without one it asks for the basic
    // calibration first.
    invokeRunPinch();
    EXPECT_EQ(std::get<1>(result()), QStringLiteral("请先完成该手「左手/右手标定」，再做对指标定"));
}

TEST_F(CalibSolveWorkerTest, LiveRunFollowsTheTakes)
{
    invokeRunLive();
    awaitProgress(QStringLiteral("等待平放、握拳采集完成…"));
    // Notified from this (the GUI) thread in capture order; a pinch take is not the worker's.
    worker_->notifyTake(QStringLiteral("pinch_thumb_index"), take("pinch_index"));
    // Archive names and gesture ids differ and are paired by index, for example "open" with
    // "open_static".
    const QStringList names{"open", "fist", "repeated_fist", "thumb"};
    const QStringList gestures{"open_static", "fist_static", "repeated_fist", "thumb_motion"};
    for (int i = 0; i < gestures.size(); ++i) {
        worker_->notifyTake(gestures[i], take(names[i]));
    }
    const auto [ok, message, written] = result();
    EXPECT_TRUE(ok) << message.toStdString();
    EXPECT_EQ(message, QStringLiteral("标定完成，参数已更新"));
    EXPECT_TRUE(written);
    EXPECT_EQ(progressLines().last(), QStringLiteral("手指参数完成，正在保存…"));
}

// Cancels: before any take (no handle made), with the thumb take never coming, and while
// stage 3 runs; the previous profile stays byte for byte.
TEST_F(CalibSolveWorkerTest, CancelEndsEachRunWithTheCancelText)
{
    // Arbitrary bytes, not a valid profile: the comparison at the end of each round shows that the
    // file was left untouched.
    const QByteArray previous("previous profile bytes");
    {
        QFile file(profile_);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(previous);
    }
    const struct Case {
        const char* name;
        const char* fakes;
        QStringList takes; // notified before the cancel
        // Awaited before the cancel, and still expected as the last line after it: a cancelled run
        // must show no further progress.
        const char* lastProgress;
    } cases[] = {
        {"before the first take", "", {"pinch_thumb_index"}, "等待平放、握拳采集完成…"},
        {"thumb take never comes", "", {"open_static", "fist_static", "repeated_fist"}, "正在计算四指长度…"},
        {"stage 3 running", "3:wait", {"open_static", "fist_static", "repeated_fist", "thumb_motion"},
         "正在计算四指长度…"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one round. result() is awaited further down, so the run has ended before the
        // variable is removed.
        const FakeStages fakes(c.fakes);
        finished_->clear();
        {
            // Progress lines pile up across runs. Without this, awaitProgress would find the
            // previous round's line at once and the takes could be notified before the new run has
            // started.
            const std::lock_guard<std::mutex> lock(mutex_);
            progress_.clear();
        }
        invokeRunLive();
        awaitProgress(QStringLiteral("等待平放、握拳采集完成…"));
        const QStringList names{"open", "fist", "repeated_fist", "thumb"};
        const QStringList gestures{"open_static", "fist_static", "repeated_fist", "thumb_motion"};
        for (const QString& gesture : c.takes) {
            // "pinch_thumb_index" is not in the list, so indexOf gives -1 and the pinch archive is
            // passed instead of names[-1].
            const int i = static_cast<int>(gestures.indexOf(gesture));
            worker_->notifyTake(gesture, take(i >= 0 ? names[i] : QStringLiteral("pinch_index")));
        }
        awaitProgress(QString::fromUtf8(c.lastProgress));
        // The progress line can arrive just before the worker starts to wait or enters the stage;
        // the pause lets it get there, so the cancel meets the state the case names.
        QThread::msleep(50);
        worker_->requestCancel();
        const auto [ok, message, written] = result();
        EXPECT_FALSE(ok);
        EXPECT_EQ(message, QStringLiteral("已取消"));
        EXPECT_FALSE(written);
        EXPECT_EQ(progressLines().last(), QString::fromUtf8(c.lastProgress));
        EXPECT_EQ(readAll(profile_), previous);
    }
}

// A profile write that fails puts the previous profile back, and leaves none when there was none.
TEST_F(CalibSolveWorkerTest, FailedWriteRestoresThePreviousProfile)
{
    // Puts a folder where the profile's .tmp file would go, with a child folder so that it is not
    // empty and a plain remove cannot clear it. It stays for the second run below.
    ASSERT_TRUE(QDir().mkpath(profile_ + QStringLiteral(".tmp/blocked")));
    invokeRun();
    auto [ok, message, written] = result();
    EXPECT_FALSE(ok);
    EXPECT_FALSE(written);
    EXPECT_TRUE(message.startsWith(QStringLiteral("无法写入标定档案"))) << message.toStdString();
    EXPECT_FALSE(QFile::exists(profile_));

    const QByteArray previous("TVP1 but not really a profile");
    {
        QFile file(profile_);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(previous);
    }
    finished_->clear();
    invokeRun();
    std::tie(ok, message, written) = result();
    EXPECT_FALSE(ok);
    EXPECT_EQ(readAll(profile_), previous);
}

// A result no hand has replaces no profile: the previous one stays and the text says which field.
TEST_F(CalibSolveWorkerTest, RefusedResultKeepsThePreviousProfile)
{
    QString seed;
    ASSERT_TRUE(defaultCalibToml(HandId::Right, &seed, nullptr));
    ASSERT_TRUE(writeHandProfile(profile_, seed, nullptr));
    const QByteArray previous = readAll(profile_);
    // Makes stage 3 succeed with a bone length outside the accepted range, so the refusal comes at
    // saving and not from the stage.
    const FakeStages fakes("3:far");
    invokeRun();
    const auto [ok, message, written] = result();
    EXPECT_FALSE(ok);
    EXPECT_FALSE(written);
    EXPECT_EQ(message, QStringLiteral("保存标定结果失败：标定结果超出手的合理范围，未写出，字段：bone_lengths.ring.dip_to_tip"));
    EXPECT_EQ(readAll(profile_), previous);
}

TEST_F(CalibSolveWorkerTest, PinchRunKeepsTheHeadingTrim)
{
    invokeRun();
    // Asserted because the pinch run below needs the profile this run writes.
    ASSERT_TRUE(std::get<0>(result()));
    QString toml;
    ASSERT_TRUE(readHandProfileToml(profile_, &toml, nullptr));
    QString text = toml;
    // The trim is edited into the saved profile, as no solve here produces it. -7.25 has an exact
    // binary form, so it can survive the text round trip unchanged.
    ASSERT_TRUE(setHeadingTrimDegInToml(&text, -7.25, nullptr));
    ASSERT_TRUE(writeHandProfile(profile_, text, nullptr));

    finished_->clear();
    invokeRunPinch();
    const auto [ok, message, written] = result();
    EXPECT_TRUE(ok) << message.toStdString();
    EXPECT_EQ(message, QStringLiteral("对指标定完成，参数已更新"));
    ASSERT_TRUE(readHandProfileToml(profile_, &toml, nullptr));
    double trimDeg = 0.0;
    ASSERT_TRUE(readHeadingTrimDeg(toml, &trimDeg, nullptr));
    EXPECT_DOUBLE_EQ(trimDeg, -7.25);
    EXPECT_TRUE(toml.contains("[orientation_pinch]"));
}

TEST_F(CalibSolveWorkerTest, LowPerformanceBudgetOnTheSolverThreadOnly)
{
    worker_->setCpuBudgetCallsForTesting({&recordOpen, &recordClose});
    // Low performance comes first, so the second round also shows that switching it off on the
    // same worker takes effect.
    for (const bool low : {true, false}) {
        SCOPED_TRACE(low ? "low performance" : "full speed");
        std::thread::id finishedOn;
        std::size_t callsAtFinish = 0;
        std::atomic<bool> probed{false};
        {
            // Under the lock the worker's thread takes, so what is set here comes before its calls.
            const std::lock_guard<std::mutex> lock(budgetLog().mutex);
            budgetLog().calls.clear();
        }
        finished_->clear();
        worker_->setLowPerformance(low);
        // A direct connection runs the probe on the emitting thread at the moment of the signal.
        // That gives the solver thread's id and the number of budget calls made before finished.
        const QMetaObject::Connection probe = QObject::connect(
            worker_, &CalibSolveWorker::finished, worker_,
            [&] {
                const std::lock_guard<std::mutex> lock(budgetLog().mutex);
                finishedOn = std::this_thread::get_id();
                callsAtFinish = budgetLog().calls.size();
                // Set last: the test thread reads the two plain variables above after seeing this
                // atomic flag, which makes their values visible to it.
                probed = true;
            },
            Qt::DirectConnection);
        invokeRun();
        EXPECT_TRUE(std::get<0>(result()));
        // The spy hears the signal before this probe does.
        while (!probed.load()) {
            QThread::msleep(1);
        }
        // The probe refers to this round's local variables, so it has to go before they do.
        QObject::disconnect(probe);
        const auto& calls = budgetLog().calls;
        if (!low) {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(callsAtFinish, 2u); // closed before finished
        EXPECT_EQ(calls[0].first, 'o');
        EXPECT_EQ(calls[1].first, 'c');
        // Both calls must come from the thread that emitted finished, which is the one the solve
        // ran on.
        EXPECT_EQ(calls[0].second, finishedOn);
        EXPECT_EQ(calls[1].second, finishedOn);
    }
}

}  // namespace
}  // namespace tav
