// The whole pose pipeline against a known hand: the simulated glove streams the kinematic hand,
// a real hand worker decodes it with the pose runtime and solves it with the hand IK (whose
// embedded hand profile is the simulator's hand), and the solved skeleton and its BVH recording
// are compared with the joint angles the simulator played, packet by packet.

#include "glove/hand_worker.h"
#include "output/bvh_session.h"
#include "simulated_glove_fixture.h"
#include "worker_feed.h"
#include "synth_factory_params.h"
#include "../support/thread_signal_spy.h"

#include "glove_stream/kinematic_hand.h"
#include "hand_model.h"
#include "embedded_documents.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <mutex>

namespace tav {
namespace {

constexpr double kRateHz = 120.0;
// Packets per read: the worker solves the newest of each read, which keeps the test short.
constexpr std::uint32_t kPacketsPerRead = 6;
constexpr int kFingers = 5;
constexpr int kSkeletonFrames = 21;
const char* const kFingerNames[kFingers] = {"thumb", "index", "middle", "ring", "little"};
// Frames of the skeleton per finger: proximal, middle and distal joints, then the tip.
const char* const kSkeletonSuffixes[4] = {"_proximal_joint", "_middle_joint", "_distal_joint", "_tip_link"};

struct Solved {
    std::uint32_t packet = 0;
    HandFrameSnapshot snapshot;
};

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty()) {
        return 0.0;
    }
    const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(fraction * (values.size() - 1) + 0.5));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
    return values[at];
}

// The truth's skeleton: the same frames the hand IK reports, from the simulator's joint angles.
class TruthSkeleton {
public:
    TruthSkeleton()
        : calib_(tv_ik::load_calibengine_from_string(std::string(tv_ik::embedded::seed_toml(1))))
        , model_(tv_ik::FromUrdfXml{}, std::string(tv_ik::embedded::urdf_xml()), calib_)
    {
        frames_[0] = *model_.model().findUniqueFrame("palm_link");
        for (int f = 0; f < kFingers; ++f) {
            for (int s = 0; s < 4; ++s) {
                frames_[static_cast<std::size_t>(1 + 4 * f + s)] =
                    *model_.model().findUniqueFrame(std::string(kFingerNames[f]) + kSkeletonSuffixes[s]);
            }
        }
    }

    // Rotations of the 21 frames relative to the palm.
    std::array<Eigen::Matrix3d, kSkeletonFrames> rotations(const glove_stream::JointAngles& q)
    {
        model_.update(q);
        std::array<Eigen::Matrix3d, kSkeletonFrames> out;
        const Eigen::Matrix3d palm = model_.data().oMf[frames_[0]].rotation;
        for (int i = 0; i < kSkeletonFrames; ++i) {
            out[static_cast<std::size_t>(i)] = palm.transpose() * model_.data().oMf[frames_[static_cast<std::size_t>(i)]].rotation;
        }
        return out;
    }

private:
    tv_ik::Calibengine calib_;
    tv_ik::HandModel model_;
    std::array<std::uint64_t, kSkeletonFrames> frames_{};
};

Eigen::Matrix3d solvedRotation(const HandFrameSnapshot& s, int frame)
{
    const float* q = s.skeletonQuat[frame];
    return Eigen::Quaterniond(q[0], q[1], q[2], q[3]).normalized().toRotationMatrix();
}

// Error (deg) of each finger joint's local rotation: the proximal, middle and distal bones
// relative to their parents (the palm for the proximal bone).
std::array<std::vector<double>, kFingers> jointErrorsDeg(const std::vector<Solved>& solved,
                                                        const glove_stream::KinematicHand& hand)
{
    TruthSkeleton truth;
    std::array<std::vector<double>, kFingers> errors;
    for (const Solved& s : solved) {
        const auto expected = truth.rotations(hand.stateAt(s.packet / kRateHz).q);
        for (int f = 0; f < kFingers; ++f) {
            for (int bone = 0; bone < 3; ++bone) {
                const int frame = 1 + 4 * f + bone;
                const Eigen::Matrix3d parentTrue = bone == 0 ? Eigen::Matrix3d::Identity() : expected[static_cast<std::size_t>(frame - 1)];
                const Eigen::Matrix3d parentSolved =
                    bone == 0 ? Eigen::Matrix3d::Identity() : solvedRotation(s.snapshot, frame - 1);
                const Eigen::Matrix3d localTrue = parentTrue.transpose() * expected[static_cast<std::size_t>(frame)];
                const Eigen::Matrix3d localSolved = parentSolved.transpose() * solvedRotation(s.snapshot, frame);
                const double deg = Eigen::AngleAxisd(localTrue.transpose() * localSolved).angle() * 180.0 / M_PI;
                errors[static_cast<std::size_t>(f)].push_back(deg);
            }
        }
    }
    return errors;
}

class KinematicHandAccuracyTest : public test::SimulatedGloveTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dataRoot.isValid());
        qputenv("TAVELIN_DATA_ROOT", dataRoot.path().toUtf8());
    }

    void TearDown() override
    {
        test::endWorkerThread(worker, thread);
        qunsetenv("TAVELIN_DATA_ROOT");
        SimulatedGloveTest::TearDown();
    }

    // Streams until the worker runs, then silences the glove and hands the worker one loop of
    // the hand's movements a few packets per read; the last packet of each read is solved.
    // Returns the solved snapshots with their packet numbers.
    std::vector<Solved> run(bool inertial)
    {
        hand = std::make_shared<const glove_stream::KinematicHand>(false, glove_stream::HandScript::Movements);
        glove = std::make_unique<sim::GloveSimulator>(sim::synthGlove(
            std::make_shared<glove_stream::GloveSynth>(glove_stream::kinematicHandSettings(hand, inertial)), false));
        std::string error;
        EXPECT_TRUE(glove->start(&error)) << error;

        worker = new HandWorker(HandId::Right);
        worker->setOutputFilterLevel(tavelin_magsensor::Off);
        // The newest frame of every read is solved, however long the decoding takes here.
        worker->setIkDecodeBudgetMs(std::numeric_limits<double>::infinity());
        worker->setLinkTimings(test::feedingLinkTimings());
        thread = new QThread;
        orderThreadEndBeforeWait(thread);
        worker->moveToThread(thread);
        std::mutex lock;
        std::vector<HandFrameSnapshot> emitted;
        QObject::connect(worker, &HandWorker::frameReady, worker, [&](const HandFrameSnapshot& s) {
            std::lock_guard<std::mutex> guard(lock);
            emitted.push_back(s);
        }, Qt::DirectConnection);
        test::ThreadSignalSpy started(worker, &HandWorker::streamingStarted);
        thread->start();
        QMetaObject::invokeMethod(worker, "start", Qt::QueuedConnection,
                                  Q_ARG(QString, QString::fromStdString(glove->devicePath())), Q_ARG(int, 921600));
        EXPECT_TRUE(started.wait(30000) || started.size() == 1);
        QTest::qWait(300);
        // Whole loops of the hand's movements, on from the packet the glove would send next.
        const std::uint32_t first = test::silenceForFeeding(*glove, worker);
        glove_stream::GloveSynth feed(glove_stream::kinematicHandSettings(hand, inertial));
        const auto count = static_cast<std::uint32_t>(hand->cycleS() * kRateHz);
        std::vector<Solved> solved;
        for (std::uint32_t i = first; i + kPacketsPerRead <= first + count; i += kPacketsPerRead) {
            {
                std::lock_guard<std::mutex> guard(lock);
                emitted.clear();
            }
            test::feedWorker(worker, feed, i, kPacketsPerRead);
            std::lock_guard<std::mutex> guard(lock);
            if (emitted.size() == kPacketsPerRead && emitted.back().ikValid) {
                solved.push_back({i + kPacketsPerRead - 1, emitted.back()});
            }
        }
        test::endWorkerThread(worker, thread);
        glove->stop();
        return solved;
    }

    QTemporaryDir dataRoot;
    std::shared_ptr<const glove_stream::KinematicHand> hand;
    HandWorker* worker = nullptr;
    QThread* thread = nullptr;
};

// Bounds of a finger's joint errors (deg). The simulation is noise-free: runs differ only in the
// packet the loop starts at, and both cases give thumb median 4.0, p95 11.1 to 11.2, and index to
// little median 0.2, p95 4.1 to 4.7. The margins leave room for a changed solver or compiler, not
// for noise: every coil's attitude about 23 deg off moves index to little to medians near 4 and
// p95 near 10, and the thumb to 8.8 and 22.7. One coil fixes six thumb joints with its
// orientation weighted low, so the thumb's bounds are wider.
struct ErrorBounds {
    double medianDeg;
    double p95Deg;
};
constexpr ErrorBounds kBounds[kFingers] = {{6.0, 15.0}, {1.0, 8.0}, {1.0, 8.0}, {1.0, 8.0}, {1.0, 8.0}};

// Median and 95th percentile of the per-finger joint errors against the truth of each solved
// packet.
void reportAndCheck(const char* label, const std::vector<Solved>& solved, const glove_stream::KinematicHand& hand,
                    std::uint32_t fed)
{
    ASSERT_GT(solved.size(), fed * 9 / 10) << label << ": most packets are solved";
    for (const Solved& s : solved) {
        ASSERT_EQ(static_cast<std::uint32_t>(s.snapshot.runtimeSeq), s.packet)
            << label << ": a snapshot is compared with its own packet's truth";
    }
    const auto errors = jointErrorsDeg(solved, hand);
    for (int f = 0; f < kFingers; ++f) {
        const double median = percentile(errors[static_cast<std::size_t>(f)], 0.5);
        const double p95 = percentile(errors[static_cast<std::size_t>(f)], 0.95);
        std::printf("[accuracy] %s %-6s median %.1f deg, p95 %.1f deg (%zu frames)\n", label, kFingerNames[f], median,
                    p95, solved.size());
        EXPECT_LT(median, kBounds[f].medianDeg) << label << " " << kFingerNames[f];
        EXPECT_LT(p95, kBounds[f].p95Deg) << label << " " << kFingerNames[f];
    }
}

// Records the solved frames as BVH and has an independent reader check that each bent finger
// turns about an axis across its bone by about the true angle.
void checkBvhBendsFingers(const std::vector<Solved>& solved, const glove_stream::KinematicHand& hand,
                          const QString& folder)
{
    BvhSession session;
    ASSERT_TRUE(session.open(folder, kCoordFrameExportAxes));
    QFile truth(folder + "/truth.csv");
    ASSERT_TRUE(truth.open(QIODevice::WriteOnly));
    for (const Solved& s : solved) {
        session.addFrame(s.snapshot);
        const glove_stream::JointAngles q = hand.stateAt(s.packet / kRateHz).q;
        QStringList row;
        for (int f = 1; f < kFingers; ++f) {
            row << QString::number(q[hand.fingerJoints(f)[3]] * 180.0 / M_PI, 'f', 3);
        }
        truth.write((row.join(',') + '\n').toUtf8());
    }
    truth.close();
    const BvhSession::Result result = session.finish();
    ASSERT_TRUE(result.errors.isEmpty()) << result.errors.join('\n').toStdString();
    const QStringList files = QDir(result.folder).entryList({"*.bvh"}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    QProcess check;
    check.start(QStringLiteral(HAND_ACCURACY_PYTHON),
                {QStringLiteral(BVH_FLEXION_CHECK), QDir(result.folder).filePath(files.front()), truth.fileName()});
    ASSERT_TRUE(check.waitForFinished(60000));
    const QString out = QString::fromUtf8(check.readAllStandardOutput() + check.readAllStandardError());
    std::printf("%s", qPrintable(out));
    EXPECT_EQ(check.exitCode(), 0) << out.toStdString();
}

TEST_F(KinematicHandAccuracyTest, SolvedJointsFollowTheSimulatedHand)
{
    struct Case {
        const char* label;
        bool inertial;
    } const kCases[] = {{"with inertial fusion", true}, {"magnetic only", false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        const std::vector<Solved> solved = run(c.inertial);
        reportAndCheck(c.label, solved, *hand, static_cast<std::uint32_t>(hand->cycleS() * kRateHz / kPacketsPerRead));
        if (!c.inertial) {
            checkBvhBendsFingers(solved, *hand, dataRoot.filePath("bvh"));
        }
    }
}

}  // namespace
}  // namespace tav
