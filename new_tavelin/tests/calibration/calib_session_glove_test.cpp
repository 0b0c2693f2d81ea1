// The first calibration step against a real glove worker streaming from the simulated glove on a
// pseudo-terminal: the capture runs on the worker's thread and its archive loads in the
// calibration library.

#include "calib_session_rig.h"
#include "streaming_glove_rig.h"

#include "calibengine/calibengine.h"
#include "frontend/calib_session.h"

namespace tav::test {
namespace {

TEST(CalibSessionGlove, FlatHandStepOfAStillGloveSavesALoadableArchive)
{
    TempAppEnv env;
    // A right glove lying flat and still: every receiver where the moving hand starts, its
    // axes along the transmitter's, so its sensor reads gravity straight up.
    glove_stream::GloveSynthSettings settings = glove_stream::heldStill(glove_stream::fusedHandSettings(false));
    for (int c = 0; c < kCaptureChannels; ++c) {
        glove_stream::CoilPose pose = settings.trajectory[c](0.0);
        pose.quat = {0.0, 0.0, 0.0, 1.0};
        settings.trajectory[c] = [pose](double) { return pose; };
    }
    StreamingRightGlove glove(std::make_shared<glove_stream::GloveSynth>(settings));
    std::string gloveError;
    ASSERT_TRUE(glove.start(&gloveError)) << gloveError;
    HandWorker* worker = glove.worker();

    CalibSessionController controller;
    controller.setTimerScaleForTesting(0.5);
    controller.setWorkerForHand([&](HandId hand) { return hand == HandId::Right ? worker : nullptr; });
    controller.setIsHandReady([](HandId hand) { return hand == HandId::Right; });
    QSignalSpy logs(&controller, &CalibSessionController::logMessage);
    QSignalSpy statuses(&controller, &CalibSessionController::calibRecordStatus);
    QSignalSpy finished(&controller, &CalibSessionController::calibFinished);
    const QString user = QStringLiteral("tester");
    QString error;
    ASSERT_TRUE(controller.startBasicCalibration(HandId::Right, user, &error)) << error.toStdString();
    waitFor([&] { return texts(logs).contains("已完成：平放静止") || !finished.isEmpty(); }, 30000);
    controller.cancel();
    waitFor([&] { return !finished.isEmpty(); }, 30000);
    EXPECT_TRUE(texts(logs).contains("已完成：平放静止")) << texts(statuses).join('\n').toStdString();

    glove.stop();

    calibengine::CalibSession take;
    std::string loadError;
    const QString archive = calibCapturePath(HandId::Right, user, QStringLiteral("open_static"));
    ASSERT_TRUE(calibengine::load_calib_session_v2(archive.toStdString(), calibengine_embedded_axmap_json(), &take,
                                                    &loadError)) << loadError;
    EXPECT_EQ(take.n_frames, 60);
    EXPECT_EQ(take.hand, "right");
    EXPECT_EQ(take.phase_id.front(), 1);
}

}  // namespace
}  // namespace tav::test
