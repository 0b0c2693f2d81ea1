// The solve worker with the real calibration library, on the archives of a synthetic
// calibration hand (the archive writer's format, written by the calibration library's test
// equipment). Each case runs the real stages, a few seconds each.

#include "calib_solve_rig.h"

#include "core/hand_profile.h"

#include <QProcess>

namespace tav {
namespace {

using CalibSolveRealTest = CalibSolveRig;

TEST_F(CalibSolveRealTest, RunsTheBasicAndThePinchSolve)
{
    invokeRun();
    auto [ok, message, written] = result();
    EXPECT_TRUE(ok) << message.toStdString();
    EXPECT_EQ(message, QStringLiteral("标定完成，参数已更新"));
    EXPECT_TRUE(written);
    EXPECT_TRUE(readAll(profile_).startsWith("TVP1"));

    finished_->clear();
    invokeRun({take("pinch_index"), take("pinch_middle"), take("pinch_ring"), take("pinch_pinky")});
    std::tie(ok, message, written) = result();
    EXPECT_TRUE(ok) << message.toStdString();
    EXPECT_EQ(message, QStringLiteral("对指标定完成，参数已更新"));
    QString toml;
    ASSERT_TRUE(readHandProfileToml(profile_, &toml, nullptr));
    EXPECT_TRUE(toml.contains("ready = true")) << toml.toStdString();
}

// All takes notified at once; the cancel reaches the four-finger stage while it solves.
TEST_F(CalibSolveRealTest, CancelWhileTheFourFingerStageSolves)
{
    invokeRunLive();
    awaitProgress(QStringLiteral("等待平放、握拳采集完成…"));
    const QStringList names{"open", "fist", "repeated_fist", "thumb"};
    const QStringList gestures{"open_static", "fist_static", "repeated_fist", "thumb_motion"};
    for (int i = 0; i < gestures.size(); ++i) {
        worker_->notifyTake(gestures[i], take(names[i]));
    }
    awaitProgress(QStringLiteral("正在计算四指长度…"));
    QThread::msleep(300);
    worker_->requestCancel();
    const auto [ok, message, written] = result();
    EXPECT_FALSE(ok);
    EXPECT_EQ(message, QStringLiteral("已取消"));
    EXPECT_FALSE(written);
    EXPECT_FALSE(QFile::exists(profile_));
}

}  // namespace
}  // namespace tav
