// The guided basic calibration on the simulated glove playing its steps: a real glove worker
// streams the kinematic hand, the real session controller runs the four steps and the real
// calibration library solves them into the user's hand profile. The solved bone lengths are
// compared with the simulated hand's, with the shipped solver configuration and with the IK's
// joint priors off.

#include "calib_session_rig.h"
#include "streaming_glove_rig.h"

#include "calibengine/calibengine.h"
#include "ikengine/tv_ik.h"

#include <glove_stream/kinematic_hand.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <toml++/toml.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace tav::test {
namespace {

const char* const kFingers[5] = {"thumb", "index", "middle", "ring", "pinky"};
const char* const kBones[3] = {"mcp_to_pip", "pip_to_dip", "dip_to_tip"};

// Largest and mean bone length error (mm) of a hand-calibration document against the hand.
void reportBoneLengths(const char* label, const std::string& toml, const glove_stream::KinematicHand& hand,
                       double* worstMm)
{
    const toml::table doc = toml::parse(toml);
    *worstMm = 0.0;
    std::string line;
    for (int f = 0; f < 5; ++f) {
        const Eigen::Vector3d truthM = hand.boneLengthsM(f);
        line += std::string(" ") + kFingers[f];
        for (int b = 0; b < 3; ++b) {
            const double solvedMm = doc["bone_lengths"][kFingers[f]][kBones[b]].value_or(0.0);
            const double errorMm = solvedMm - 1000.0 * truthM[b];
            *worstMm = std::max(*worstMm, std::abs(errorMm));
            char value[24];
            std::snprintf(value, sizeof value, " %+.1f", errorMm);
            line += value;
        }
    }
    std::printf("[calibration] %s: bone length error (mm, proximal middle distal):%s\n", label, line.c_str());
}

std::string readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// The four saved takes solved again by the calibration library with the given configuration.
std::string solveTakes(const QString& folder, const std::string& configText, const QString& user)
{
    const std::string seedPath = QDir(folder).filePath("seed.toml").toStdString();
    const std::string configPath = QDir(folder).filePath("config.toml").toStdString();
    std::ofstream(seedPath) << calibengine_embedded_seed_toml("right");
    std::ofstream(QDir(folder).filePath("axmap_default.json").toStdString()) << calibengine_embedded_axmap_json();
    std::ofstream(configPath) << configText;
    CalibengineHandle* handle = calibengine_create("right", "", seedPath.c_str(), configPath.c_str(), "");
    if (!handle) {
        return {};
    }
    const auto take = [&](const char* step) {
        return calibCapturePath(HandId::Right, user, QString::fromLatin1(step)).toStdString();
    };
    std::string result;
    if (calibengine_feed_stage12(handle, take("open_static").c_str(), take("fist_static").c_str(), 0, 0) == 0 &&
        calibengine_feed_coil_rot(handle, take("repeated_fist").c_str(), 0) == 0 &&
        calibengine_feed_stage3(handle, take("repeated_fist").c_str(), 0) == 0 &&
        calibengine_feed_stage4(handle, take("thumb_motion").c_str(), 0) == 0 &&
        calibengine_finalize(handle, nullptr) == 0 && calibengine_result_toml(handle)) {
        result = calibengine_result_toml(handle);
    } else {
        std::printf("[calibration] library: %s\n", calibengine_last_error(handle));
    }
    calibengine_destroy(handle);
    return result;
}

TEST(BasicCalibrationOnSimulator, StepsCompleteAndWriteAProfileNearTheSimulatedHand)
{
    TempAppEnv env;
    auto hand = std::make_shared<const glove_stream::KinematicHand>(false, glove_stream::HandScript::CalibrationSteps);
    StreamingRightGlove glove(std::make_shared<glove_stream::GloveSynth>(glove_stream::kinematicHandSettings(hand)));
    std::string gloveError;
    ASSERT_TRUE(glove.start(&gloveError)) << gloveError;
    HandWorker* worker = glove.worker();

    // As a person would: the basic calibration started while the hand lies flat, at its prompt.
    CalibSessionController controller;
    controller.setWorkerForHand([&](HandId h) { return h == HandId::Right ? worker : nullptr; });
    controller.setIsHandReady([](HandId h) { return h == HandId::Right; });
    QSignalSpy logs(&controller, &CalibSessionController::logMessage);
    QSignalSpy finished(&controller, &CalibSessionController::calibFinished);
    const QString user = QStringLiteral("tester");
    QString error;
    ASSERT_TRUE(controller.startBasicCalibration(HandId::Right, user, &error)) << error.toStdString();
    waitFor([&] { return !finished.isEmpty(); }, 180000);
    glove.stop();

    ASSERT_EQ(finished.size(), 1) << texts(logs).join('\n').toStdString();
    EXPECT_TRUE(finished.at(0).at(1).toBool()) << finished.at(0).at(2).toString().toStdString() << "\n"
                                               << texts(logs).join('\n').toStdString();
    const int length = tv_ik_read_profile(handProfilePath(HandId::Right, user).toUtf8().constData(), nullptr, 0);
    ASSERT_GT(length, 0) << "no profile written";
    std::string shipped(static_cast<std::size_t>(length) + 1, '\0');
    tv_ik_read_profile(handProfilePath(HandId::Right, user).toUtf8().constData(), shipped.data(), length + 1);
    shipped.resize(static_cast<std::size_t>(length));
    double shippedWorstMm = 0.0;
    reportBoneLengths("shipped configuration", shipped, *hand, &shippedWorstMm);

    // The same takes with the IK's joint priors off.
    std::string config = readText(QStringLiteral(CALIB_IK_CONFIG_DEFAULT));
    for (const char* weight : {"w_reg", "w_reg_smooth", "w_abd", "w_roll"}) {
        config = QString::fromStdString(config)
                     .replace(QRegularExpression(QStringLiteral("(?m)^%1 = .*$").arg(weight)), QStringLiteral("%1 = 0.0").arg(weight))
                     .toStdString();
    }
    const QString solveFolder = env.path(QStringLiteral("no_priors"));
    ASSERT_TRUE(QDir().mkpath(solveFolder));
    const std::string noPriors = solveTakes(solveFolder, config, user);
    ASSERT_FALSE(noPriors.empty());
    double noPriorsWorstMm = 0.0;
    reportBoneLengths("IK priors off", noPriors, *hand, &noPriorsWorstMm);
    // Measured well inside this: a calibration that went wrong misses bones by centimetres.
    EXPECT_LT(shippedWorstMm, 15.0);
}

}  // namespace
}  // namespace tav::test
