// The guided basic calibration on the simulated glove playing its steps: a real glove worker
// streams the kinematic hand, the real session controller runs the four steps and the real
// calibration library solves them into the user's hand profile. The solved bone lengths are
// compared with the simulated hand's, with the shipped solver configuration and with the IK's
// joint priors off.

#include "calib_session_rig.h"
#include "streaming_glove_rig.h"
#include "../glove/worker_feed.h"

#include "calibration/hold_check.h"
#include "calibengine/calibengine.h"
#include "frontend/calib_ik_config.h"
#include "frontend/static_window.h"
#include "ikengine/tv_ik.h"

#include <glove_stream/kinematic_hand.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>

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

// Whether the library finds a take steady enough for the flat-hand and fist stages: the
// variance of the five coil positions, with the limits of its shipped configuration.
bool steadyForTheSolve(const std::vector<CalibCaptureFrame>& take, const tv_calib::CalibIkConfig& config,
                       std::string* error)
{
    std::vector<std::int64_t> timesNs;
    std::vector<double> positionsM;
    for (const CalibCaptureFrame& frame : take) {
        timesNs.push_back(frame.monotonic_ns);
        for (int c = 0; c < kCaptureChannels; ++c) {
            for (int a = 0; a < 3; ++a) {
                positionsM.push_back(frame.coil_pos_mm[c][a] / 1000.0);
            }
        }
    }
    tv_calib::StaticWindowResult window;
    return tv_calib::find_min_variance_window(timesNs.data(), static_cast<std::int32_t>(take.size()),
                                              positionsM.data(), config.static_window.duration_s,
                                              config.static_window.max_pos_var_m2, &window, error);
}

// How often a joint swings fully between below `low` and above `high`, either way, within
// [fromS, toS] of the hand's time.
int swingsOf(const glove_stream::KinematicHand& hand, int joint, double low, double high, double fromS, double toS)
{
    int swings = 0;
    int side = 0;  // -1 last seen below low, +1 above high
    for (double t = fromS; t <= toS; t += 0.01) {
        const double q = hand.stateAt(t).q[joint];
        const int now = q < low ? -1 : q > high ? 1 : 0;
        if (now != 0 && now != side) {
            swings += side != 0 ? 1 : 0;
            side = now;
        }
    }
    return swings;
}

// The guided basic calibration pressed anywhere in the hand's loop. One loop of the hand is fed
// to a real glove worker; the guide's steps are then replayed on those frames with its own step
// table and timing for a press every 0.1 s of the loop: a hold step takes the newest frames at
// the first 100-ms tick where the guide's hold check accepts them (after the flat step's
// fingertip frames), retakes after its capture time and gives up after its retakes; a timed step
// keeps its capture time. Every run must take all four steps, every hold take must be steady
// enough for the library's flat-hand and fist stage (a take that caught the end of a movement or
// a moving thumb fails it), and the timed captures must hold what their solves fit: full fists
// for the repeated fists, full thumb sweeps for the thumb motion.
TEST(BasicCalibrationOnSimulator, PressedAnywhereInTheLoopEveryStepCapturesItsPose)
{
    tv_calib::CalibIkConfig config;
    std::string configError;
    ASSERT_TRUE(tv_calib::load_calib_ik_config(CALIB_IK_CONFIG_DEFAULT, &config, &configError)) << configError;
    auto hand = std::make_shared<const glove_stream::KinematicHand>(false, glove_stream::HandScript::CalibrationSteps);
    StreamingRightGlove glove(std::make_shared<glove_stream::GloveSynth>(glove_stream::kinematicHandSettings(hand)));
    HandWorker* worker = glove.worker();
    worker->setLinkTimings(feedingLinkTimings());  // before its thread starts
    std::string gloveError;
    ASSERT_TRUE(glove.start(&gloveError)) << gloveError;
    const std::uint32_t first = glove.silence();

    // The loop in packets; hold windows that end early in the loop come from its second pass.
    constexpr double kRateHz = 120.0;
    constexpr int kHold = CalibSessionController::kHoldFrames;
    const double loopPackets = hand->cycleS() * kRateHz;
    const auto loop = static_cast<std::uint32_t>(std::lround(loopPackets));
    ASSERT_NEAR(loopPackets, loop, 1e-6) << "a loop of whole packets repeats the same frames";
    CalibCaptureBuffer buffer;
    buffer.arm(loop + kHold + 64, 1);
    invokeBlocking(worker, [&] { worker->setCaptureBuffer(&buffer); });
    glove_stream::GloveSynth feed(glove_stream::kinematicHandSettings(hand));
    for (std::uint32_t i = first; i < first + loop + kHold; i += 120) {
        feedWorker(worker, feed, i, std::min<std::uint32_t>(120, first + loop + kHold - i));
    }
    invokeBlocking(worker, [&] { worker->setCaptureBuffer(nullptr); });
    glove.stop();
    const std::vector<CalibCaptureFrame> frames = buffer.takeAll();
    ASSERT_EQ(frames.size(), loop + kHold) << "every packet gives a complete frame";

    // The hold take ending with the packet of a time (s, the glove's clock), and its verdicts.
    struct Verdict {
        bool accepted = false;
        bool steady = false;
    };
    std::map<std::pair<int, std::uint32_t>, Verdict> verdicts;
    const auto holdTake = [&](int phaseId, double atS) {
        const auto packet = static_cast<std::uint32_t>(std::floor(atS * kRateHz));
        const std::uint32_t end = (kHold - 1) + (packet - first - (kHold - 1)) % loop;  // index of the newest frame
        const auto found = verdicts.find({phaseId, end});
        if (found != verdicts.end()) {
            return found->second;
        }
        const std::vector<CalibCaptureFrame> take(frames.begin() + (end + 1 - kHold), frames.begin() + (end + 1));
        Verdict verdict;
        verdict.accepted = checkHoldFrames(take, phaseId);
        std::string error;
        verdict.steady = verdict.accepted && steadyForTheSolve(take, config, &error);
        return verdicts[{phaseId, end}] = verdict;
    };

    const int thumbAbduction = hand->fingerJoints(0)[0];
    const int indexProximal = hand->fingerJoints(1)[1];
    double fistProximal = 0.0;
    double thumbLow = 1e9;
    double thumbHigh = -1e9;
    for (double t = 0.0; t < hand->cycleS(); t += 0.01) {
        const glove_stream::JointAngles q = hand->stateAt(t).q;
        fistProximal = std::max(fistProximal, q[indexProximal]);
        thumbLow = std::min(thumbLow, q[thumbAbduction]);
        thumbHigh = std::max(thumbHigh, q[thumbAbduction]);
    }
    const double thumbSpan = thumbHigh - thumbLow;

    const double tickS = CalibSessionController::kGuideTickMs / 1000.0;
    constexpr int kSwingsNeeded = 3;  // a close, an opening and a close again, or the like
    QStringList faults;
    int mostRetakes = 0;
    double longestS = 0.0;
    // Presses after the first frames of the feed, one every tick across a whole loop. Each step
    // after the first starts on time, or half a second early or late: the guide's one-second
    // countdown timers may fire a little early or late, and saving a take takes its time.
    const double firstPressS = (first + kHold) / kRateHz;
    for (const double lateS : {-0.5, 0.0, 0.5})
    for (double pressS = firstPressS; pressS < firstPressS + hand->cycleS(); pressS += tickS) {
        const double phaseS = std::fmod(pressS, hand->cycleS());
        double nowS = pressS - lateS;
        int retakes = 0;
        QString fault;
        for (const CalibStep& step : basicCalibSteps()) {
            bool taken = false;
            nowS += lateS;
            for (int attempt = 0; attempt <= CalibSessionController::kMaxRetakes && !taken; ++attempt) {
                const double captureS = nowS + step.prepSeconds;
                const double timeoutS = captureS + calibCountdownSeconds(step.captureSeconds);
                if (!step.hold) {
                    if (std::string_view(step.name) == "repeated_fist") {
                        const int swings =
                            swingsOf(*hand, indexProximal, 0.1 * fistProximal, 0.9 * fistProximal, captureS, timeoutS);
                        if (swings < kSwingsNeeded) {
                            fault = QStringLiteral("repeated fists at %1 s close or open fully %2 times")
                                        .arg(std::fmod(captureS, hand->cycleS()), 0, 'f', 1)
                                        .arg(swings);
                        }
                    } else {
                        const int swings = swingsOf(*hand, thumbAbduction, thumbLow + 0.1 * thumbSpan,
                                                    thumbHigh - 0.1 * thumbSpan, captureS, timeoutS);
                        if (swings < kSwingsNeeded) {
                            fault = QStringLiteral("thumb motion at %1 s sweeps fully %2 times")
                                        .arg(std::fmod(captureS, hand->cycleS()), 0, 'f', 1)
                                        .arg(swings);
                        }
                    }
                    nowS = timeoutS;
                    taken = true;
                    break;
                }
                const int framesNeeded = std::max(kHold, calibFramesNeeded(step, true));
                const double readyS = captureS + framesNeeded / kRateHz;
                // The guide's ticks run from the press on.
                for (double tick = pressS + std::ceil((readyS - pressS) / tickS) * tickS; tick < timeoutS; tick += tickS) {
                    const Verdict verdict = holdTake(step.phaseId, tick);
                    if (!verdict.accepted) {
                        continue;
                    }
                    if (!verdict.steady) {
                        fault = QStringLiteral("%1 taken at %2 s is too unsteady for the solve")
                                    .arg(step.name)
                                    .arg(std::fmod(tick, hand->cycleS()), 0, 'f', 1);
                    }
                    nowS = tick;
                    taken = true;
                    break;
                }
                if (!taken) {
                    nowS = timeoutS;
                    ++retakes;
                }
            }
            if (!taken) {
                fault = QStringLiteral("%1 never taken").arg(step.name);
            }
            if (!fault.isEmpty()) {
                break;
            }
        }
        if (!fault.isEmpty()) {
            faults << QStringLiteral("pressed %1 s into the loop, steps %2 s late: %3")
                          .arg(phaseS, 0, 'f', 1)
                          .arg(lateS)
                          .arg(fault);
        }
        mostRetakes = std::max(mostRetakes, retakes);
        longestS = std::max(longestS, nowS - pressS);
    }
    std::printf("[calibration] pressed anywhere in the %.2f-s loop: at most %d retakes, captures done within %.0f s\n",
                hand->cycleS(), mostRetakes, longestS);
    EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();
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
