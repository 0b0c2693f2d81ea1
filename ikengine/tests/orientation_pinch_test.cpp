/*
 * Tests how a pinch is recognised from coil orientations and turned into a joint correction. The
 * gate compares measured quaternions with reference poses and names a partner finger with a
 * weight, the envelope ramps such a decision up and down, and the attraction moves the joints
 * until thumb and partner tip meet. The stages are tested separately, with simple rotations or
 * hand-written decisions as input. Each keeps state from sample to sample, so the tests feed
 * sequences, and their results depend on the number and length of the steps.
 */
#include "orientation_pinch.h"
#include "regularization_costs.h"
#include "support/moving_hand.h"
#include "support/urdf_edits.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>

namespace {

using tv_ik::OrientationPinchDecision;
using tv_ik::OrientationPinchGate;
using tv_ik::PinchReferencePose;

constexpr double kDt = 1.0 / 120.0;
constexpr std::array<std::uint8_t, 5> kAllValid{1, 1, 1, 1, 1};
constexpr std::array<double, 5> kAllBlended{1, 1, 1, 1, 1};

// Returns w first, the order used by the poses and CoilQuats here; Eigen stores x, y, z, w, so its
// raw coefficients cannot be copied.
Eigen::Vector4d about(const Eigen::Vector3d& axis, double deg)
{
    const Eigen::Quaterniond q(Eigen::AngleAxisd(deg * tv_ik::kDegToRad, axis.normalized()));
    return {q.w(), q.x(), q.y(), q.z()};
}

// Per coil: a rotation about x by the given angle (degrees).
PinchReferencePose pose(const std::array<double, 5>& degAboutX)
{
    PinchReferencePose p{};
    for (int c = 0; c < 5; ++c) {
        const Eigen::Vector4d q = about(Eigen::Vector3d::UnitX(), degAboutX[c]);
        std::copy(q.data(), q.data() + 4, p.begin() + 4 * c);
    }
    return p;
}

tv_ik::CoilQuats quats_of(const PinchReferencePose& p)
{
    tv_ik::CoilQuats q;
    for (int c = 0; c < 5; ++c) {
        q.row(c) << p[4 * c], p[4 * c + 1], p[4 * c + 2], p[4 * c + 3];
    }
    return q;
}

// Pinch pose of pair p: thumb and partner at 0 degrees, every other finger at 60.
tv_ik::OrientationPinchReferences references()
{
    tv_ik::OrientationPinchReferences refs;
    refs.ready = true;
    for (int p = 0; p < 4; ++p) {
        std::array<double, 5> deg{0, 60, 60, 60, 60};
        // Pair p belongs to finger p + 1, as the thumb is coil 0: pair 1 becomes {0, 60, 0, 60,
        // 60}.
        deg[p + 1] = 0;
        refs.positive[p] = pose(deg);
    }
    PinchReferencePose negative{};
    for (int c = 0; c < 5; ++c) {
        // A quarter turn about another axis lies at least 90 degrees from the coils of the
        // positive poses, so this negative example does not compete with them.
        const Eigen::Vector4d q = about(Eigen::Vector3d::UnitY(), 90);
        std::copy(q.data(), q.data() + 4, negative.begin() + 4 * c);
    }
    refs.negative.push_back(negative);
    return refs;
}

double smoothstep(double x) { return (3 - 2 * x) * x * x; }

TEST(OrientationPinch, GateNeedsTheDwellAt120Hz)
{
    const tv_ik::OrientationPinchReferences refs = references();
    const tv_ik::OrientationPinchConfig config = tv_ik_test::embedded_config().orientation_pinch;
    OrientationPinchGate gate(refs, config);
    const tv_ik::CoilQuats indexPinch = quats_of(refs.positive[0]);
    // The first sample only starts the dwell at 0, so five samples span four steps, 33 ms. The
    // sixth brings it to five steps, about 42 ms, and is the first to name the partner.
    for (int sample = 1; sample <= 5; ++sample) {
        EXPECT_EQ(gate.update(indexPinch, kAllValid, kAllBlended, kDt).partner, -1) << sample;
    }
    const OrientationPinchDecision d = gate.update(indexPinch, kAllValid, kAllBlended, kDt);
    EXPECT_EQ(d.partner, 1);
    EXPECT_EQ(d.weight, 1.0);

    // Tracked pair drifting to 35 degrees stays, with a weight from the tracking ramp.
    const tv_ik::CoilQuats drifted = quats_of(pose({0, 35, 60, 60, 60}));
    const OrientationPinchDecision t = gate.update(drifted, kAllValid, kAllBlended, kDt);
    EXPECT_EQ(t.partner, 1);
    // 5 / 30 gives (3 - 1/3) / 36, about 0.074: the pair is kept but hardly weighs any more.
    EXPECT_NEAR(t.weight, smoothstep(5.0 / 30.0), 1e-9);

    // A gap of 0.1 s restarts the recognition; so does a sample without any disturbed finger.
    EXPECT_EQ(gate.update(indexPinch, kAllValid, kAllBlended, 0.1).partner, -1); // dwell starts at 0 here
    // The sample after the gap counts as the first of the new dwell, so four more still fail and
    // the sixth succeeds.
    for (int sample = 2; sample <= 5; ++sample) {
        EXPECT_EQ(gate.update(indexPinch, kAllValid, kAllBlended, kDt).partner, -1);
    }
    EXPECT_EQ(gate.update(indexPinch, kAllValid, kAllBlended, kDt).partner, 1);
    EXPECT_EQ(gate.update(indexPinch, kAllValid, {}, kDt).partner, -1);

    // An invalid thumb, a negative or non-finite step end recognition at once.
    EXPECT_EQ(gate.update(indexPinch, {0, 1, 1, 1, 1}, kAllBlended, kDt).partner, -1);
    EXPECT_EQ(gate.update(indexPinch, kAllValid, kAllBlended, std::nan("")).partner, -1);
}

TEST(OrientationPinch, GateRefusesAmbiguousPairsAndMissingReferences)
{
    const tv_ik::OrientationPinchReferences refs = references();
    const tv_ik::OrientationPinchConfig config = tv_ik_test::embedded_config().orientation_pinch;
    OrientationPinchGate gate(refs, config);
    // Index at 12 and middle at 15 degrees from their pinch poses: 3 < margin, no pair.
    const tv_ik::CoilQuats ambiguous = quats_of(pose({0, 12, 15, 60, 60}));
    // Twenty samples are far more than the dwell needs, so the refusal comes from the margin and
    // not from waiting.
    for (int sample = 0; sample < 20; ++sample) {
        EXPECT_EQ(gate.update(ambiguous, kAllValid, kAllBlended, kDt).partner, -1);
    }
    tv_ik::OrientationPinchReferences notReady = refs;
    notReady.ready = false;
    OrientationPinchGate idle(notReady, config);
    for (int sample = 0; sample < 10; ++sample) {
        EXPECT_EQ(idle.update(quats_of(refs.positive[0]), kAllValid, kAllBlended, kDt).partner, -1);
    }

    // q and -q are the same orientation.
    PinchReferencePose negated = refs.positive[2];
    for (double& v : negated) {
        v = -v;
    }
    EXPECT_NEAR(OrientationPinchGate::pair_angle(refs.positive[2], negated, 3), 0.0, 1e-6);
    // The thumb agrees in both poses and only finger 3 differs, by 60 degrees. The result is the
    // full 60, so the pair is not averaged to 30.
    EXPECT_NEAR(OrientationPinchGate::pair_angle(refs.positive[2], refs.positive[0], 3), 60.0, 1e-9);
}

TEST(OrientationPinch, EnvelopeFadesOnePartnerOutBeforeTheNext)
{
    tv_ik::OrientationPinchEnvelope envelope(tv_ik_test::embedded_config().orientation_pinch);
    OrientationPinchDecision out;
    for (int i = 0; i < 10; ++i) {
        out = envelope.update({1, 1.0}, kDt);
    }
    EXPECT_EQ(out.partner, 1);
    EXPECT_NEAR(out.weight, 10 * kDt / 0.18, 1e-12);
    int fading = 0;
    while ((out = envelope.update({2, 1.0}, kDt)).partner == 1) {
        ++fading;
        ASSERT_LT(fading, 100);
    }
    // The weight reached 10 * kDt / 0.18, about 0.463, and falls by kDt / 0.15, about 0.056, per
    // step. That takes 8.33, so 9 steps; the ninth already reports -1, which leaves 8 counted. The
    // 1e-9 keeps rounding from adding a step when the quotient is whole.
    EXPECT_EQ(fading, static_cast<int>(std::ceil((10 * kDt / 0.18) / (kDt / 0.15) - 1e-9)) - 1);
    EXPECT_EQ(out.partner, -1); // the step that reaches 0 clears it
    out = envelope.update({2, 1.0}, kDt);
    EXPECT_EQ(out.partner, 2);
    EXPECT_EQ(envelope.update({2, 1.0}, 0.1).partner, -1); // a gap resets
}

class AttractionTest : public testing::Test {
protected:
    tv_ik::HandModel hand = tv_ik_test::seed_hand(tv_ik::kRightHand);
    tv_ik::IkConfig config = tv_ik_test::embedded_config();

    double tip_gap(const Eigen::VectorXd& q)
    {
        hand.update(q);
        return (hand.data().oMf[hand.tip_fid(0)].translation - hand.data().oMf[hand.tip_fid(1)].translation).norm();
    }
};

TEST_F(AttractionTest, ClosesASyntheticPinchAndReleasesIt)
{
    tv_ik::OrientationPinchAttraction attraction(hand, config);
    // A hand half closed toward an index pinch, tips about 2 cm apart.
    Eigen::VectorXd qFree = Eigen::VectorXd::Zero(TV_IK_NQ);
    for (const char* joint : {"index_proximal_joint", "index_middle_joint"}) {
        qFree[tv_ik::joint_q_index(hand, joint)] = 0.6;
    }
    qFree[tv_ik::joint_q_index(hand, "thumb_abduction_joint")] = 0.6;
    qFree[tv_ik::joint_q_index(hand, "thumb_middle_joint")] = 0.5;
    const double startGap = tip_gap(qFree);
    ASSERT_GT(startGap, 0.01);

    Eigen::VectorXd q = qFree, previous = qFree;
    double maxStep = 0.0;
    for (int sample = 0; sample < 30; ++sample) {
        // Sets the model to the free pose that is passed along, so both describe the same hand in
        // each round.
        hand.update(qFree);
        attraction.apply({1, 1.0}, kDt, hand, qFree, q);
        // Compares successive outputs and starts from the free pose, so the very first correction
        // is held to the step limit too.
        maxStep = std::max(maxStep, (q - previous).cwiseAbs().maxCoeff());
        previous = q;
    }
    EXPECT_LT(tip_gap(q), 0.001) << "from " << startGap;
    EXPECT_LE(maxStep, config.orientation_pinch.joint_step_rad + 1e-12);
    EXPECT_TRUE(attraction.has_correction());

    // Released: the correction decays with omega = 20, under 5 % after 240 ms.
    const double corrected = (q - qFree).cwiseAbs().maxCoeff();
    for (int sample = 0; sample < 29; ++sample) {
        hand.update(qFree);
        attraction.apply({}, kDt, hand, qFree, q);
    }
    EXPECT_LT((q - qFree).cwiseAbs().maxCoeff(), 0.05 * corrected);
    attraction.reset();
    EXPECT_FALSE(attraction.has_correction());
}

TEST_F(AttractionTest, RefusesAModelWithoutTheJoints)
{
    struct Case {
        const char* from;
        const char* to;
        const char* error;
    } const cases[] = {
        {"little_roll_joint", "thumb_spare_joint", "orientation contact joint count"},
        {"index_roll_joint", "spare_roll_joint", "orientation contact requires 6+5 joints"},
    };
    for (const Case& c : cases) {
        const tv_ik::Calibengine calib = tv_ik_test::seed_calibration(tv_ik::kRightHand);
        // The quotes are part of the search text, so only complete joint names are replaced. One
        // case gives the thumb an extra joint at the little finger's cost, the other takes one
        // from the index.
        const std::string urdf = tv_ik_test::replaced(std::string(tv_ik::embedded::urdf_xml()),
                                                      std::string("\"") + c.from + "\"", std::string("\"") + c.to + "\"");
        const tv_ik::HandModel other(tv_ik::FromUrdfXml{}, urdf, calib);
        config.joint_flexibility.enabled = false; // its joint names are those of the shipped model
        try {
            tv_ik::OrientationPinchAttraction attraction(other, config);
            ADD_FAILURE() << c.error;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

} // namespace
