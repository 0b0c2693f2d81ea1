// The kinematic hand: what it hands the IK is the model's own coil frames, its movements stay a
// hand's (limits, coupled distal joints, touching pinches, a still flat hold), and its stream fits
// the glove's words.

#include "glove_stream/kinematic_hand.h"

#include "embedded_documents.h"
#include "glove/axis_map.h"
#include "tavelin_magsensor/runtime.h"
#include "api/packet_decoder.h"
#include "hand_model.h"
#include "target_preparation.h"
#include "temp_folder/temp_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace glove_stream {
namespace {

// Turns seconds into packet numbers and back: 9.5 s is packet 1140. It has to equal the rate at
// which the synth plays the hand, or samples would be compared with the wrong moment of the
// script.
constexpr double kRateHz = 120.0;

struct HandCase {
    const char* name;
    bool left;
    HandScript script;
};
const HandCase kHands[] = {
    {"right_movements", false, HandScript::Movements},
    {"left_movements", true, HandScript::Movements},
    {"right_calibration_steps", false, HandScript::CalibrationSteps},
};

// Checks a round trip: ikInput takes the coil poses backwards to the IK's input,
// prepare_target_poses takes them forwards again, and the result must land on the coil frames of a
// second model built from the same seed and URDF.
TEST(KinematicHand, IkTargetsAreTheModelsCoilFramesOverAWholeLoop)
{
    for (const HandCase& c : kHands) {
        SCOPED_TRACE(c.name);
        const KinematicHand hand(c.left, c.script);
        // 0 is the left hand and 1 the right; the same id picks the seed calibration and steers
        // the target preparation, so the two must agree.
        const std::uint8_t handId = c.left ? 0 : 1;
        const tv_ik::Calibengine calib = tv_ik::load_calibengine_from_string(std::string(tv_ik::embedded::seed_toml(handId)));
        tv_ik::HandModel model(tv_ik::FromUrdfXml{}, std::string(tv_ik::embedded::urdf_xml()), calib);
        double worstMm = 0.0;
        double worstDeg = 0.0;
        for (double t = 0.0; t < hand.cycleS(); t += 0.25) {
            const HandState state = hand.stateAt(t);
            tv_ik::CoilPositions positions;
            tv_ik::CoilQuats quats;
            hand.ikInput(state, positions, quats);
            // Works in place: the comparison below reads the prepared targets from the same two
            // matrices that ikInput filled.
            tv_ik::prepare_target_poses(calib, handId, positions, quats);
            model.update(state.q);
            for (int f = 0; f < 5; ++f) {
                const kin::Transform& frame = model.data().oMf[model.coil_fid(f)];
                worstMm = std::max(worstMm, 1000.0 * (positions.row(f).transpose() - frame.translation).norm());
                const Eigen::Matrix3d r = tv_ik::quat_wxyz_to_R(quats.row(f).transpose());
                // The transposed target rotation times the model's is the identity when both
                // agree, so its angle is the whole orientation error. Comparing matrices also
                // makes the sign of the quaternion irrelevant, since q and -q give the same
                // rotation.
                const double angle = Eigen::AngleAxisd(r.transpose() * frame.rotation).angle();
                worstDeg = std::max(worstDeg, angle * 180.0 / M_PI);
            }
        }
        // No 16-bit words lie on this path, so the bound only leaves room for floating-point
        // rounding.
        EXPECT_LT(worstMm, 1e-6);
        EXPECT_LT(worstDeg, 1e-6);
    }
}

TEST(KinematicHand, MovesLikeAHand)
{
    for (const HandCase& c : kHands) {
        SCOPED_TRACE(c.name);
        const KinematicHand hand(c.left, c.script);
        const double flatHoldS = hand.flatHoldS();
        ASSERT_GE(flatHoldS, 5.0);
        const HandState first = hand.stateAt(0.0);
        double largestFlexDeg = 0.0;
        // Time comes from an integer index rather than a running sum, so rounding errors do not
        // build up over the loop.
        for (int i = 0; i < static_cast<int>(hand.cycleS() * kRateHz); ++i) {
            const double t = i / kRateHz;
            const HandState state = hand.stateAt(t);
            // A failed ASSERT leaves the whole test at the first bad sample instead of reporting
            // thousands, which also means that the remaining hands of the table are not run.
            ASSERT_TRUE((state.q.array() >= hand.lowerLimits().array()).all()) << t;
            ASSERT_TRUE((state.q.array() <= hand.upperLimits().array()).all()) << t;
            for (int f = 1; f < 5; ++f) {
                const std::vector<int> j = hand.fingerJoints(f);
                // A middle joint at 60 degrees needs a distal joint at 40.2. The indices rely on
                // the order that fingerJoints returns, and the loop starts at 1 because the thumb
                // is not held to this coupling.
                ASSERT_NEAR(state.q[j[4]], 0.67 * state.q[j[3]], 1e-9) << "distal follows middle, finger " << f;
                largestFlexDeg = std::max(largestFlexDeg, state.q[j[1]] * 180.0 / M_PI);
            }
            // The end of the hold is included, so the first movement may only leave the flat pose
            // after flatHoldS. isApprox compares relative to the size of the values, not with a
            // fixed tolerance in radians.
            if (t <= flatHoldS) {
                ASSERT_TRUE(state.q.isApprox(first.q) && state.wrist.isApprox(first.wrist)) << "flat hold moved at " << t;
            }
        }
        EXPECT_GT(largestFlexDeg, 60.0) << "the fingers close to a fist";
    }
}

TEST(KinematicHand, TruthRowsHoldThePacketAndTheAnglesPlayed)
{
    const KinematicHand hand(false, HandScript::Movements);
    std::istringstream header(truthHeader(hand));
    std::vector<std::string> names;
    for (std::string name; std::getline(header, name, ',');) {
        names.push_back(name);
    }
    // The packet number plus the 26 joints.
    ASSERT_EQ(names.size(), 27u);
    EXPECT_EQ(names[0], "packet");
    EXPECT_EQ(names[1], hand.jointNames()[0] + "_deg");
    const std::uint32_t packet = static_cast<std::uint32_t>(9.5 * kRateHz); // in the fist
    std::istringstream row(truthRow(hand, packet, kRateHz));
    std::vector<double> values;
    for (std::string value; std::getline(row, value, ',');) {
        values.push_back(std::stod(value));
    }
    ASSERT_EQ(values.size(), 27u);
    EXPECT_EQ(values[0], packet);
    const JointAngles played = hand.stateAt(packet / kRateHz).q;
    for (int j = 0; j < kHandJointCount; ++j) {
        // Values are shifted by one because column 0 is the packet. The tolerance of a thousandth
        // of a degree allows for the rounding of angles written as decimal text.
        EXPECT_NEAR(values[static_cast<std::size_t>(j + 1)], played[j] * 180.0 / M_PI, 1e-3) << names[static_cast<std::size_t>(j + 1)];
    }
    // Makes sure the rows were compared on a bent hand; near a flat pose, swapped or missing
    // joints could pass unnoticed.
    EXPECT_GT(played.maxCoeff() * 180.0 / M_PI, 60.0);
}

TEST(KinematicHand, ThumbTouchesEachFingertipInItsPinch)
{
    const KinematicHand hand(false, HandScript::Movements);
    const tv_ik::Calibengine calib = tv_ik::load_calibengine_from_string(std::string(tv_ik::embedded::seed_toml(1)));
    tv_ik::HandModel model(tv_ik::FromUrdfXml{}, std::string(tv_ik::embedded::urdf_xml()), calib);
    // Starts far above any real distance so that the first sample replaces it. Entry 0 stays
    // unused, as the thumb is the one measured against the others.
    std::array<double, 5> closestMm{1e9, 1e9, 1e9, 1e9, 1e9};
    // A pinch counts only if one of these samples, 50 ms apart, catches the tips within 3 mm, so a
    // pinch in the script has to last longer than a step.
    for (double t = 0.0; t < hand.cycleS(); t += 0.05) {
        model.update(hand.stateAt(t).q);
        for (int f = 1; f < 5; ++f) {
            const double mm = 1000.0 *
                              (model.data().oMf[model.tip_fid(0)].translation - model.data().oMf[model.tip_fid(f)].translation)
                                  .norm();
            closestMm[static_cast<std::size_t>(f)] = std::min(closestMm[static_cast<std::size_t>(f)], mm);
        }
    }
    for (int f = 1; f < 5; ++f) {
        EXPECT_LT(closestMm[static_cast<std::size_t>(f)], 3.0) << "finger " << f;
    }
}

TEST(KinematicHand, StreamFitsTheGlovesWordsAndKeepsItsHalfSpaces)
{
    auto hand = std::make_shared<const KinematicHand>(false, HandScript::Movements);
    GloveSynth synth(kinematicHandSettings(hand));
    int largestWord = 0;
    // Every third packet, 40 per second of the script, keeps the run short while still following
    // the movements.
    for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(hand->cycleS() * kRateHz); i += 3) {
        const PacketFields fields = synth.sample(i);
        for (int c = 0; c < kSynthChannelCount; ++c) {
            for (const std::int16_t word : fields.couplingWords[static_cast<std::size_t>(c)]) {
                // Widening to int lets -32768 become 32768. A word stuck at either end of the
                // range therefore breaks the strict bound of 32767 below.
                largestWord = std::max(largestWord, std::abs(static_cast<int>(word)));
            }
            const Eigen::Vector3d outMm = synth.trueOutputPositionMm(c, i);
            // Channel 5 is the forearm coil, which must stay on the negative y side; the finger
            // coils must keep more than 40 mm from the transmitter and stay below 10 mm in z.
            if (c == 5) {
                EXPECT_LT(outMm.y(), 0.0) << "forearm behind, sample " << i;
            } else {
                EXPECT_GT(outMm.norm(), 40.0) << "channel " << c << ", sample " << i;
                EXPECT_LT(outMm.z(), 10.0) << "channel " << c << ", sample " << i;
            }
        }
    }
    EXPECT_LT(largestWord, 32767);
    EXPECT_GT(largestWord, 2000) << "the couplings use the words' range";
}

TEST(KinematicHand, RuntimeDecodesTheStreamToTheIksInput)
{
    // Through the pose runtime and the hand worker's axis map, every coil reaches the IK as the
    // hand's own input.
    auto hand = std::make_shared<const KinematicHand>(false, HandScript::Movements);
    const tav::AxisMap axes = tav::parseAxisMap(QByteArray(tv_ik::embedded::axmap_json().data()), nullptr);
    GloveSynth synth(kinematicHandSettings(hand, false));
    const tav::test::TempFolder folder("kinematic_hand_runtime");
    // The calibration files must be in the folder before the runtime is initialized from it.
    synth.writeCalibFiles(folder.path());
    tavelin_magsensor::Runtime runtime;
    ASSERT_TRUE(runtime.initialize(folder.path(), kRateHz, tavelin_magsensor::Right));
    std::vector<tavelin_magsensor::Frame> frames;
    double worstMm = 0.0;
    double worstDeg = 0.0;
    // From the flat hold into the fist.
    for (std::uint32_t i = 0; i < 10 * kRateHz; ++i) {
        const std::vector<std::uint8_t> bytes = synth.bytes(i, 1);
        runtime.processBytes(bytes.data(), bytes.size(), &frames);
        // The first 120 packets are fed to the runtime but not compared, which gives it a second
        // of the flat hold to settle. After that a frame is compared only when it is the single
        // one, so that it can be paired with packet i.
        if (i < kRateHz || frames.size() != 1) {
            continue;
        }
        tv_ik::CoilPositions positions;
        tv_ik::CoilQuats quats;
        hand->ikInput(hand->stateAt(i / kRateHz), positions, quats);
        for (int c = 0; c < 5; ++c) {
            const tavelin_magsensor::FrameChannel& channel = frames.front().channels[c];
            ASSERT_EQ(channel.valid, 1) << "channel " << c << ", sample " << i;
            // The runtime gives millimetres and a quaternion with w last; the axis map takes
            // metres and w first, hence the division and the index order 3, 0, 1, 2.
            const tav::AxisMap::Pose pose = axes.transformPose(
                {channel.position[0] / 1000, channel.position[1] / 1000, channel.position[2] / 1000},
                {channel.quat[3], channel.quat[0], channel.quat[1], channel.quat[2]});
            const Eigen::Vector3d p(pose.position[0], pose.position[1], pose.position[2]);
            worstMm = std::max(worstMm, 1000.0 * (p - positions.row(c).transpose()).norm());
            const Eigen::Matrix3d got = tv_ik::quat_wxyz_to_R(
                Eigen::Vector4d(pose.orientation[0], pose.orientation[1], pose.orientation[2], pose.orientation[3]));
            const Eigen::Matrix3d expected = tv_ik::quat_wxyz_to_R(quats.row(c).transpose());
            worstDeg = std::max(worstDeg, Eigen::AngleAxisd(expected.transpose() * got).angle() * 180.0 / M_PI);
        }
    }
    std::printf("[kinematic hand] worst coil error %.2f mm, %.2f deg\n", worstMm, worstDeg);
    // Looser than in the round trip test, because these poses went through 16-bit words and were
    // solved again by the runtime.
    EXPECT_LT(worstMm, 2.0);
    EXPECT_LT(worstDeg, 3.0);
}

TEST(KinematicHand, InertialSamplesFollowTheHand)
{
    // Held still the finger sensors read gravity alone, and the fist tilts them well away from
    // the flat hand's reading; during the wrist turns the transmitter on the back of the hand
    // turns too.
    // Accelerations as the glove's factory calibration reads them.
    const auto accG = [](const GloveSynth& synth, const PacketFields& f, int c) -> Eigen::Vector3d {
        const auto& w = f.imuWords[static_cast<std::size_t>(c)];
        const CalibParams& calib = synth.calib(c);
        // Undoes the sensor model: the raw reading is the true acceleration times the scale plus
        // the bias, so the bias goes first and the division follows.
        const Eigen::Vector3d raw = Eigen::Vector3d(w[0], w[1], w[2]) * tavelin_magsensor::kAccGPerWord;
        return (raw - calib.imu_acc_bias).cwiseQuotient(calib.imu_acc_scale);
    };
    // The return type is spelled out because a deduced one would be an Eigen expression still
    // referring to temporaries that die with the call. Words 0 to 2 hold the acceleration, 3 to 5
    // the turn rate.
    const auto rateDps = [](const PacketFields& f, int c) -> Eigen::Vector3d {
        const auto& w = f.imuWords[static_cast<std::size_t>(c)];
        return Eigen::Vector3d(w[3], w[4], w[5]) * tavelin_magsensor::kGyroDpsPerWord;
    };
    auto steps = std::make_shared<const KinematicHand>(false, HandScript::CalibrationSteps);
    GloveSynth calibration(kinematicHandSettings(steps));
    // At 2 s the script is in its flat hold and at 9.5 s in its fist hold, so neither sample
    // should contain acceleration from movement.
    const PacketFields flat = calibration.sample(static_cast<std::uint32_t>(2.0 * kRateHz));
    const PacketFields fist = calibration.sample(static_cast<std::uint32_t>(9.5 * kRateHz));
    for (int c = 1; c < 5; ++c) {
        EXPECT_NEAR(accG(calibration, flat, c).norm(), 1.0, 0.01) << c;
        // The dot product of two unit vectors is the cosine of the angle between them. Gravity is
        // fixed in the room, so this angle shows how far the finger sensor itself has turned.
        const double tiltDeg =
            std::acos(accG(calibration, flat, c).normalized().dot(accG(calibration, fist, c).normalized())) * 180.0 / M_PI;
        EXPECT_GT(tiltDeg, 45.0) << c;
        EXPECT_NEAR(accG(calibration, fist, c).norm(), 1.0, 0.01) << c;
        EXPECT_LT(rateDps(flat, c).norm(), 0.1) << c;
    }
    auto movements = std::make_shared<const KinematicHand>(false, HandScript::Movements);
    GloveSynth moving(kinematicHandSettings(movements));
    double largestTxRateDps = 0.0;
    // The wrist turns lie in the last 11 s of the loop. Index 6 is the transmitter's sensor, after
    // the five fingers and the forearm.
    for (double t = movements->cycleS() - 11.0; t < movements->cycleS(); t += 0.1) {
        largestTxRateDps = std::max(largestTxRateDps, rateDps(moving.sample(static_cast<std::uint32_t>(t * kRateHz)), 6).norm());
    }
    EXPECT_GT(largestTxRateDps, 20.0);
}

} // namespace
} // namespace glove_stream
