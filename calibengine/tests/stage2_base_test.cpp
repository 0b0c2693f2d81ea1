/*
 * Checks that run_stage2 finds the translation of the hand base from an open and a fist take,
 * given the true tilt and coil rotations. stage2Hand prepares a hand on which the stage's geometry
 * and the IK model agree, takes holds one pose still for each session, and runStage2 passes both
 * to the stage. Without a configuration the result is a geometric estimate from two fixed poses;
 * with one, an IK refinement follows. Further cases cover knuckle positions derived from the fist
 * width, the allowed height range, hand names and out-of-range frames.
 */
#include "stages/stage2_base.h"

#include "support/synthetic_hand.h"

#include <gtest/gtest.h>

namespace tv_calib {
namespace {

using calibengine::CalibSession;
using calibengine::test::SyntheticCalibHand;

constexpr std::size_t kFrames = 240;

// A hand whose seed bones are the default-ratio split, so that the stage's model (seed bones)
// and the IK model (scales and ratios) are one geometry; no transmitter bias (the stage's
// geometric estimate has none).
SyntheticCalibHand stage2Hand(const std::string& handName, bool knuckles, double baseZ, std::uint64_t seed)
{
    SyntheticCalibHand hand = calibengine::test::synthetic_calib_hand(handName, seed);
    // The scales must be one before the bone lengths are computed from them into the seed, or the
    // seed would keep the scaled lengths.
    hand.params.finger_scale.setOnes();
    hand.params.bone_lengths_mm(hand.params.seed.bone_lengths_mm);
    hand.params.seed.has_palm_mcp = knuckles;
    hand.tx_bias_m.setZero();
    hand.params.seed.coil_tx_bias_m.setZero();
    hand.base_t.z() = baseZ;
    hand.base_t.x() = 0.006;
    // Comes last, so that the model is rebuilt from the parameters changed above.
    calibengine::test::rebuild_model(hand);
    return hand;
}

struct Takes {
    CalibSession open;
    CalibSession fist;
};

// Each session repeats a single pose, so any window in it is still and has the same mean.
Takes takes(SyntheticCalibHand& hand, const Eigen::VectorXd& open, const Eigen::VectorXd& fist)
{
    return {calibengine::test::synthetic_session(hand, std::vector<Eigen::VectorXd>(kFrames, open), 120.0, 1),
            calibengine::test::synthetic_session(hand, std::vector<Eigen::VectorXd>(kFrames, fist), 120.0, 2)};
}

double coilRot(const SyntheticCalibHand& hand, int k, int a) { return hand.coil_rot_rpy_deg(k, a); }

bool runStage2(const SyntheticCalibHand& hand, const Takes& t, const CalibIkConfig* config, Stage2Result* out,
               std::string* err)
{
    // Copied element by element as receiver, then axis, so the plain array does not depend on how
    // the matrix is stored. The true base_R is passed as the tilt, which keeps Stage 1 errors out
    // of these results.
    double rot[5][3];
    for (int k = 0; k < 5; ++k) {
        for (int a = 0; a < 3; ++a) {
            rot[k][a] = coilRot(hand, k, a);
        }
    }
    return run_stage2(t.open, t.fist, hand.params.seed, "", hand.base_R, rot, config, out, err);
}

// Row 0 is dropped: the geometric estimate works on the other four coils only.
FourFingerRows modelRows(SyntheticCalibHand& hand, const Eigen::VectorXd& q)
{
    CoilPositions pos;
    calibengine::test::model_coil_poses(hand, q, &pos, nullptr);
    return pos.bottomRows<4>();
}

// Reads just the first frame, five rows of x, y, z. That equals the window mean only for sessions
// made by takes, where the frames repeat one pose; a moving take would need a real average.
FingerTriples windowMean(const CalibSession& s)
{
    return Eigen::Map<const Eigen::Matrix<double, 5, 3, Eigen::RowMajor>>(s.coil_pos_m.data());
}

TEST(Stage2, RecoversBaseTranslation)
{
    // Priors off: the fixed fist breaks the coupling and has abduction, which the default
    // priors would pull the fitted fist away from (by 1-4 mm of base translation here).
    CalibIkConfig config;
    config.inner_ik.w_reg = config.inner_ik.w_abd = config.inner_ik.w_reg_smooth = 0.0;
    config.inner_ik.w_roll = config.inner_ik.w_couple = 0.0;
    for (const char* handName : {"right", "left"}) {
        SyntheticCalibHand hand = stage2Hand(handName, false, 0.072, 71);
        const Eigen::VectorXd qOpen = neutral_q(hand.model);
        const Eigen::VectorXd qFist = load_q_fist_mean(handName);
        const Takes t = takes(hand, qOpen, qFist);
        // A null configuration stops after the geometric estimate, while the other also runs the
        // refinement. The takes use the very poses the estimate assumes, so both have to land
        // within 1 mm.
        for (const CalibIkConfig* c : {static_cast<const CalibIkConfig*>(nullptr), static_cast<const CalibIkConfig*>(&config)}) {
            Stage2Result out;
            std::string err;
            ASSERT_TRUE(runStage2(hand, t, c, &out, &err)) << handName << err;
            EXPECT_LT((out.base_pos_m - hand.base_t).norm(), 1e-3) << handName << (c ? " with IK" : "");
            EXPECT_LT(out.fit_cost, out.fit_error) << handName;
            EXPECT_LT(out.fit_cost, 1e-5) << handName;
            // From here on the outputs have to match what went in: this stage settles the
            // translation and hands the tilt, bones and coil rotations on unchanged.
            EXPECT_TRUE(out.R_tilt.isApprox(hand.base_R));
            EXPECT_EQ(out.bone_lengths_mm, hand.params.seed.bone_lengths_mm);
            EXPECT_EQ(out.finger_inputs, hand.coil_rot_rpy_deg);
            EXPECT_EQ(out.scales, (std::array<double, 4>{1, 1, 1, 1}));
            EXPECT_FALSE(out.has_palm_mcp);
            EXPECT_EQ(out.palm_mcp_m, hand.params.seed.palm_mcp_m);
        }
    }
}

// Poses away from the fixed ones: without a configuration the stage gives the geometric
// estimate; with one the IK refinement moves it.
TEST(Stage2, RefinementRunsOnlyWithConfiguration)
{
    SyntheticCalibHand hand = stage2Hand("left", false, 0.068, 72);
    Eigen::VectorXd qOpen = neutral_q(hand.model);
    Eigen::VectorXd qFist = load_q_fist_mean("left");
    for (int k = 0; k < 4; ++k) {
        // The open pose gets an absolute angle and the fist a relative one. Both now differ from
        // the neutral pose and the stored fist, so an estimate that assumes those two is off, and
        // the refinement has something to correct.
        qOpen[hand.layout.proximal_q[k]] = 0.25;
        qFist[hand.layout.proximal_q[k]] -= 0.15;
    }
    const Takes t = takes(hand, qOpen, qFist);
    Stage2Result plain, refined;
    const CalibIkConfig config;
    ASSERT_TRUE(runStage2(hand, t, nullptr, &plain, nullptr));
    ASSERT_TRUE(runStage2(hand, t, &config, &refined, nullptr));
    // Repeats the estimate outside the stage, with model coils at the two fixed poses and not at
    // the poses in the takes. The upper-case hand name has to be accepted, and the last argument
    // switches the height check on.
    const Eigen::Vector3d geometric = estimate_base_t_geometric(
        hand.base_R, windowMean(t.open), windowMean(t.fist), modelRows(hand, neutral_q(hand.model)),
        modelRows(hand, load_q_fist_mean("left")), "LEFT", true);
    EXPECT_LT((plain.base_pos_m - geometric).norm(), 1e-12);
    EXPECT_GT((refined.base_pos_m - plain.base_pos_m).norm(), 1e-4);
    // Moving is not enough: the refined base has to be nearer to the true one than the estimate it
    // started from.
    EXPECT_LT((refined.base_pos_m - hand.base_t).norm(), (plain.base_pos_m - hand.base_t).norm());
}

TEST(Stage2, KnucklesFromFistWidth)
{
    // For the 60 mm case the expected x values span 39.83 + 35.17 = 75 mm, with rows 2 and 3
    // symmetric about zero. The gaps are 27.42, 24.82 and 22.76 mm, all inside the 10-38 mm
    // limits. The 20 mm width fails with knuckles but passes without them, so the width is looked
    // at only when the seed has knuckles.
    const struct Case {
        const char* name;
        bool knuckles;
        double widthM;
        const char* error;
        double x[4];
    } kCases[] = {
        {"60 mm", true, 0.060, nullptr, {39.83, 12.41, -12.41, -35.17}},
        {"20 mm", true, 0.020, "Stage2 knuckle spacing (mm) outside 10-38 mm", {}},
        {"no width", true, 0.0, "Stage2 MCP span from fist index/little coils is not a width", {}},
        {"no knuckles", false, 0.020, nullptr, {}},
    };
    for (const Case& c : kCases) {
        SyntheticCalibHand hand = stage2Hand("right", c.knuckles, 0.07, 73);
        // With no rotation, a distance written along the coils' x axis is the same distance along
        // the hand's x axis.
        hand.base_R.setIdentity();
        Takes t = takes(hand, neutral_q(hand.model), load_q_fist_mean("right"));
        for (std::size_t f = 0; f < kFrames; ++f) {
            // Offsets 3 and 12 are the x values of coils 1 and 4. For 60 mm they become 0.03 and
            // -0.03; a width of zero puts both at the same x.
            t.fist.coil_pos_m[15 * f + 3] = c.widthM / 2;
            t.fist.coil_pos_m[15 * f + 12] = -c.widthM / 2;
        }
        Stage2Result out;
        // A marker value: a failed run has to leave the result as the caller had it, unlike Stage
        // 1, which keeps its partial results.
        out.base_pos_m.setConstant(7.0);
        std::string err;
        const bool ok = runStage2(hand, t, nullptr, &out, &err);
        if (c.error != nullptr) {
            EXPECT_FALSE(ok) << c.name;
            EXPECT_EQ(err, c.error) << c.name;
            EXPECT_EQ(out.base_pos_m, Eigen::Vector3d::Constant(7.0)) << c.name;
            continue;
        }
        ASSERT_TRUE(ok) << c.name << err;
        EXPECT_EQ(out.has_palm_mcp, c.knuckles) << c.name;
        const SeedCalib& seed = hand.params.seed;
        if (!c.knuckles) {
            EXPECT_EQ(out.palm_mcp_m, seed.palm_mcp_m) << c.name;
            continue;
        }
        for (int k = 0; k < 4; ++k) {
            // The result is in metres and the table in millimetres with two decimals, hence the
            // factor and the tolerance of half a hundredth. Only x is derived from the width; y, z
            // and the whole of row 0 stay as in the seed.
            EXPECT_NEAR(out.palm_mcp_m(k + 1, 0) * 1000.0, c.x[k], 0.005) << c.name << " " << k;
            EXPECT_EQ(out.palm_mcp_m(k + 1, 1), seed.palm_mcp_m(k + 1, 1));
            EXPECT_EQ(out.palm_mcp_m(k + 1, 2), seed.palm_mcp_m(k + 1, 2));
        }
        EXPECT_EQ(out.palm_mcp_m.row(0), seed.palm_mcp_m.row(0));
    }
}

TEST(Stage2, BaseOutOfRange)
{
    // A height of 49 mm is 1 mm below the lower limit, so even an exact estimate has to be
    // refused.
    SyntheticCalibHand low = stage2Hand("right", false, 0.049, 74);
    const Takes t = takes(low, neutral_q(low.model), load_q_fist_mean("right"));
    Stage2Result out;
    std::string err;
    EXPECT_FALSE(runStage2(low, t, nullptr, &out, &err));
    EXPECT_EQ(err, "base t_z=49.0 mm outside 50\u201390 mm: the transmitter is not sitting on the back of this glove");

    // From the refinement the same range failure only gives back its starting point.
    const CalibIkConfig config;
    // Starts 0.3 mm above the true base. The comparison below is exact, because the starting point
    // has to come back untouched and not as a nearly equal fit.
    const Eigen::Vector3d t0 = low.base_t + Eigen::Vector3d(0.0, 0.0, 0.0003);
    Data data(low.model);
    const Eigen::Vector3d kept =
        retarget_t_ik("", low.params.seed, low.base_R, t0, windowMean(t.open), windowMean(t.fist),
                      quat_at_frame(t.open, 0), quat_at_frame(t.fist, 0), config, low.model, data);
    EXPECT_EQ(kept, t0);
    // The counterpart at 70 mm with the same 0.3 mm offset. Here the start has to move, which
    // shows that it was kept above because of the range and not because the refinement does
    // nothing.
    SyntheticCalibHand ok = stage2Hand("right", false, 0.07, 74);
    const Takes tOk = takes(ok, neutral_q(ok.model), load_q_fist_mean("right"));
    const Eigen::Vector3d t1 = ok.base_t + Eigen::Vector3d(0.0, 0.0, 0.0003);
    const Eigen::Vector3d moved = retarget_t_ik("", ok.params.seed, ok.base_R, t1, windowMean(tOk.open),
                                                windowMean(tOk.fist), quat_at_frame(tOk.open, 0),
                                                quat_at_frame(tOk.fist, 0), config, ok.model, data);
    EXPECT_NE(moved, t1);

    // A huge value is cut to 159 bytes; a non-finite one is out of range too.
    FourFingerRows far = FourFingerRows::Constant(1e200);
    try {
        estimate_base_t_geometric(Eigen::Matrix3d::Identity(), FingerTriples::Zero(), FingerTriples::Zero(), far, far,
                                  "right", true);
        ADD_FAILURE() << "no range error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).size(), 159u);
    }
    // Ordered comparisons with NaN are false, so a check that only asks whether the height is
    // below 50 or above 90 would let it through.
    FourFingerRows nan = FourFingerRows::Constant(std::nan(""));
    EXPECT_THROW(estimate_base_t_geometric(Eigen::Matrix3d::Identity(), FingerTriples::Zero(), FingerTriples::Zero(),
                                           nan, nan, "right", true),
                 std::runtime_error);
    // The same huge rows pass once the last argument turns the range check off.
    EXPECT_NO_THROW(estimate_base_t_geometric(Eigen::Matrix3d::Identity(), FingerTriples::Zero(),
                                              FingerTriples::Zero(), far, far, "right", false));
}

TEST(Stage2, HandTextsAndFrames)
{
    const Eigen::VectorXd fist = load_q_fist_mean("Left");
    ASSERT_EQ(fist.size(), 26);
    // Compared exactly. This is half pi rounded to single precision, so a value recomputed in
    // double precision would not match.
    EXPECT_EQ(fist[3], 1.5707963705062866);
    EXPECT_EQ(fist[25], 0.2158835828304291);
    EXPECT_EQ(load_q_fist_mean("RIGHT"), fist);
    try {
        load_q_fist_mean("Palm");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "hand must be left|right, got Palm");
    }
    SyntheticCalibHand hand = stage2Hand("right", false, 0.07, 75);
    const Takes t = takes(hand, neutral_q(hand.model), load_q_fist_mean("right"));
    // Changed only after the takes are made. An unknown hand name leaves the stage as an
    // exception, not as false with an error text, so callers have to expect both.
    hand.params.seed.hand = "both";
    Stage2Result out;
    EXPECT_THROW(runStage2(hand, t, nullptr, &out, nullptr), std::runtime_error);
    std::string err;
    // The seed still names the hand "both" and the rotations are null, yet the null result is what
    // gets reported: that check comes before the hand name is looked at.
    EXPECT_FALSE(run_stage2(t.open, t.fist, hand.params.seed, "", hand.base_R, nullptr, nullptr, nullptr, &err));
    EXPECT_EQ(err, "calib: null out");

    // The frame before the first, the one just past the last, and one so large that multiplying it
    // by 20 values per frame overflows a 32-bit int.
    for (const int frame : {-1, static_cast<int>(kFrames), 1 << 30}) {
        EXPECT_TRUE(quat_at_frame(t.open, frame).isZero(0)) << frame;
    }
    const Eigen::Matrix<double, 5, 4> q = quat_at_frame(t.open, 7);
    // Twenty values per frame, four per receiver: receiver 2, component 1 is offset 2 * 4 + 1 = 9,
    // so this is element 149.
    EXPECT_EQ(q(2, 1), t.open.coil_quat_wxyz[20 * 7 + 9]);
    CalibSession shortQuats = calibengine::test::synthetic_session(hand, {neutral_q(hand.model)}, 120.0, 1);
    // The frame count now claims two frames while the array holds one. Frame 1 passes a check
    // against the count, so the array length has to be checked as well.
    shortQuats.n_frames = 2;
    EXPECT_TRUE(quat_at_frame(shortQuats, 1).isZero(0));
}

} // namespace
} // namespace tv_calib
