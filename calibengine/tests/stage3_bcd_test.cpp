/*
 * Checks a search that fits four-finger scales, bone ratios and knuckle heights to coil readings,
 * using synthetic fists whose true lengths are known. FistTake plants the truth in one hand and
 * keeps a separate starting guess; the tests run the fit from that guess and compare the result
 * with the truth. Two anchor rows come before the motion rows, while the stamps cover motion
 * alone, so the calls on a FistTake pass the anchor count 2 next to the stamps. Other tests cover
 * cancelling, round limits, rejected candidates, the knuckle probe on its own, the session wrapper
 * that updates a state, and the conversions between bone lengths and scale and ratio.
 */
#include "stages/stage3_bcd.h"

#include "stages/batch_keyframe_solve.h"
#include "stages/calib_cpu_budget.h"
#include "stages/knuckle_probe.h"
#include "support/synthetic_hand.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>

namespace tv_calib {
namespace {

using calibengine::test::SyntheticCalibHand;

constexpr double kRateHz = 120.0;

// A repeated-fist take of a hand whose four fingers have known scales and ratios on the
// search's ratio grid: the open and fist anchors, then motion_s of motion, in the IK frame.
struct FistTake {
    SyntheticCalibHand truth = calibengine::test::synthetic_calib_hand("right", 91);
    StagedCalibParams start; // the seed's lengths and the default ratios
    // The joint vectors the take was made from, indexed like the rows of pos, anchors included.
    // The knuckle test looks them up by keyframe number.
    std::vector<Eigen::VectorXd> poses;
    // One row per frame, anchors first. pos has three columns per coil, thumb first, so the little
    // finger's coil sits in columns 12 to 14.
    Eigen::MatrixXd pos, quats;
    std::vector<std::int64_t> stamps; // motion frames only

    FistTake(double motion_s, double knuckle_dz_m)
    {
        calibengine::test::set_knuckles_from_model(truth, 0.0);
        // The start is copied here, before the truth's lengths change and before the second
        // knuckle call. It therefore keeps knuckles without the offset, while the coil readings
        // come from the altered truth.
        start = truth.params;
        start.init_defaults();
        // init_defaults covers the thumb too. Its true values are put back so that only the four
        // fingers differ from the truth, and the comparisons can start at finger 1.
        start.finger_scale[0] = truth.params.finger_scale[0];
        start.finger_ratio.row(0) = truth.params.finger_ratio.row(0);
        // Entry k belongs to finger k + 1. A ratio pair gives the first and second bone as
        // multiples of the third: for 1.975 and 1.25 the bones stand as 1.975 : 1.25 : 1, and the
        // scale 1.10 makes their sum 1.10 times the seed's sum.
        const double s[4] = {1.10, 0.95, 1.0, 0.9};
        const double ratios[4][2] = {{1.975, 1.25}, {2.1, 1.45}, {1.95, 1.35}, {1.75, 1.2}};
        for (int k = 0; k < 4; ++k) {
            truth.params.finger_scale[k + 1] = s[k];
            truth.params.finger_ratio.row(k + 1) << ratios[k][0], ratios[k][1];
        }
        // The knuckles are set again once the new lengths are in, this time with the height
        // offset. Only the truth gets it, so a non-zero knuckle_dz_m is exactly how far the
        // start's knuckles are off.
        calibengine::test::set_knuckles_from_model(truth, knuckle_dz_m);
        // This must come last: the take is generated from the truth as it stands at this point.
        calibengine::test::IkFistTake t = calibengine::test::ik_fist_take(truth, motion_s, kRateHz);
        poses = std::move(t.poses);
        pos = std::move(t.positions);
        quats = std::move(t.quats_wxyz);
        stamps = std::move(t.stamps_ns);
    }
    // Smaller than pos.rows(), because the stamps leave out the anchor rows.
    int motionFrames() const { return static_cast<int>(stamps.size()); }
};

// Turns a throw into its text so that a test can compare it. A call that returns normally gives
// "no error", which makes a missing throw show up as a readable mismatch. Exceptions not derived
// from std::exception pass through.
std::string errorOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

TEST(Stage3Bcd, RecoversFourFingerLengths)
{
    const FistTake take(2.0, 0.0);
    const CalibIkConfig config = calibengine::test::ik_config_without_priors();
    // The 2 counts the anchor rows at the top of pos and quats. The stamps and the frame count
    // that follow describe only the rows after them.
    const BcdStage3Result res = run_bcd_stage3("", take.start, take.pos, take.quats, config, 2, take.stamps.data(),
                                               take.motionFrames(), nullptr);
    FingerTriples got;
    FingerTriples want;
    res.params.bone_lengths_mm(got);
    take.truth.params.bone_lengths_mm(want);
    // Starts at 1 because the thumb is not part of this fit. The sum is held to 2 percent, which
    // for a 90 mm finger is 1.8 mm, and each bone to 2 mm, so a length error moved from one bone
    // to its neighbour is caught even when the sum is right.
    for (int f = 1; f < kFingerCount; ++f) {
        EXPECT_NEAR(got.row(f).sum(), want.row(f).sum(), 0.02 * want.row(f).sum()) << f;
        for (int b = 0; b < 3; ++b) {
            EXPECT_NEAR(got(f, b), want(f, b), 2.0) << f << " bone " << b;
        }
    }
    // An ASSERT, since entries 0 and 1 are read below and a shorter log would be indexed out of
    // range.
    ASSERT_GE(res.rounds.size(), 2u);
    EXPECT_LE(res.rounds.size(), 4u);
    EXPECT_EQ(res.rounds[0].phase, "sf");
    EXPECT_EQ(res.rounds[1].phase, "ratio");
    for (std::size_t i = 0; i < res.rounds.size(); ++i) {
        EXPECT_EQ(res.rounds[i].round, static_cast<int>(i));
        EXPECT_EQ(res.rounds[i].extra_error, 0.0);
        EXPECT_FALSE(res.rounds[i].round_flag);
        EXPECT_FALSE(res.rounds[i].coil_phase);
    }
    EXPECT_EQ(res.rounds[0].finger_phases[0], "sf");
    // The last log entry must describe the parameters that are returned, so the log cannot end on
    // a candidate that was dropped later.
    EXPECT_EQ(res.rounds.back().finger_scale, res.params.finger_scale);
    EXPECT_EQ(res.keyframes.size(), static_cast<std::size_t>(res.keyframe_solution.rows()));
    EXPECT_EQ(res.final_count, 0);
    EXPECT_FALSE(res.final_flag);
    // The knuckles were right: the probes keep them.
    EXPECT_TRUE(res.params.seed.palm_mcp_m.isApprox(take.start.seed.palm_mcp_m, 1e-12));
}

TEST(Stage3Bcd, DefaultPriorsMoveLengthsTowardsTheTruth)
{
    // The shipped priors pull the joints towards 0, so the fit lands near, not at, the truth.
    const FistTake take(1.0, 0.0);
    const BcdStage3Result res = run_bcd_stage3("", take.start, take.pos, take.quats, CalibIkConfig{}, 2,
                                               take.stamps.data(), take.motionFrames(), nullptr);
    FingerTriples got;
    FingerTriples want;
    FingerTriples seed;
    res.params.bone_lengths_mm(got);
    take.truth.params.bone_lengths_mm(want);
    take.start.bone_lengths_mm(seed);
    // Sums each finger's three bones and adds up the absolute errors over the four fingers. Errors
    // of +3 mm and -2 mm in two fingers count as 5, not 1, but errors that cancel between the
    // bones of one finger are not seen.
    const auto totalError = [&](const FingerTriples& b) {
        return (b.bottomRows(4).rowwise().sum() - want.bottomRows(4).rowwise().sum()).cwiseAbs().sum();
    };
    // The fit has to remove more than a quarter of the starting error. A tighter limit would test
    // the strength of the priors, not the search.
    EXPECT_LT(totalError(got), 0.75 * totalError(seed));
    for (const BcdRoundLog& log : res.rounds) {
        EXPECT_EQ(log.extra_error, 0.0);
        EXPECT_FALSE(log.round_flag);
    }
}

// Counts the budget's clock readings and raises the cancel flag at a chosen one.
std::atomic<bool> gCancel{false};
std::atomic<int> gReadings{0};
// The reading at which to cancel, counted from 1. It is a plain int, so it is set before a run
// starts. Readings count up from 0, so -1 is never matched.
int gCancelAt = 0;
std::int64_t countingClock()
{
    // The atomic increment hands each reading its own number, so exactly one of them can match
    // gCancelAt, whichever thread makes it.
    if (++gReadings == gCancelAt) {
        gCancel = true;
    }
    // Time stands still for the budget, so the readings depend on the work and not on the speed of
    // the machine.
    return 0;
}
// Makes any pause the budget asks for return at once, which keeps the test quick.
void noSleep(std::int64_t) {}

TEST(Stage3Bcd, ErrorsCancelAndRoundLimits)
{
    const FistTake take(0.25, 0.0);
    CalibIkConfig config = calibengine::test::ik_config_without_priors();
    const int n = static_cast<int>(take.pos.rows());
    EXPECT_EQ(errorOf([&] {
                  // With n + 5 anchors the motion count is n - (n + 5) = -5, so the keyframe step
                  // must refuse before any solve.
                  run_bcd_stage3("", take.start, take.pos, take.quats, config, n + 5, take.stamps.data(),
                                 take.motionFrames(), nullptr);
              }),
              "Stage3 keyframes: need motion frames after static anchors (n - n_anchor <= 0)");

    // Budget readings count the work done. A cancel raised anywhere, in the set-up or in a round,
    // lets the piece of work under way finish (the set-up's solves, one finger's search) and stops
    // there: far less than a round, so that shut-down never waits for a whole round.
    CalibCpuBudget budget(&countingClock, &noSleep);
    // The budget is not handed to the runs below, so it has to be open before they start for their
    // work to reach countingClock. It is closed again before the round-limit run, which does not
    // need counting.
    budget.open();
    gCancel = false;
    gReadings = 0;
    gCancelAt = -1;
    // An uncancelled run measures the total number of readings, the yardstick for the cancelled
    // runs.
    run_bcd_stage3("", take.start, take.pos, take.quats, config, 2, take.stamps.data(), take.motionFrames(), nullptr);
    const int whole = gReadings.load();
    for (const int at : {40, 400, 1600, 3200}) {
        // Flag and counter are reset for each point. A flag left raised would stop the next run at
        // its very start and not at reading `at`.
        gCancel = false;
        gReadings = 0;
        gCancelAt = at;
        EXPECT_EQ(errorOf([&] {
                      run_bcd_stage3("", take.start, take.pos, take.quats, config, 2, take.stamps.data(),
                                     take.motionFrames(), &gCancel);
                  }),
                  "cancelled")
            << at;
        // More readings than `at` shows that the work under way was finished. The next check
        // bounds how much: if a whole run took 32000 readings, fewer than 4000 may follow the
        // cancel. A run that never reached `at` would already have failed with "no error".
        EXPECT_GT(gReadings.load(), at) << at;
        EXPECT_LT(gReadings.load() - at, whole / 8) << at << " of " << whole;
    }
    budget.close();

    // With every round limit at zero the search has nothing to do, but the set-up still solves the
    // keyframes. The result must hold that solution, one row per keyframe and not left at zero,
    // with an empty round log.
    config.stage3.max_outer_rounds = 0;
    config.stage3.sf_max_rounds = 0;
    config.stage3.ratio_max_rounds = 0;
    const BcdStage3Result res = run_bcd_stage3("", take.start, take.pos, take.quats, config, 2, take.stamps.data(),
                                               take.motionFrames(), nullptr);
    EXPECT_TRUE(res.rounds.empty());
    EXPECT_EQ(res.keyframe_solution.rows(), static_cast<Eigen::Index>(res.keyframes.size()));
    EXPECT_GT(res.keyframe_solution.cwiseAbs().sum(), 0.0);
}

// A candidate is taken only when it scores strictly better than the finger did at the round's
// start. The little finger's coil lies so far off that no length the search tries changes its
// score: the start and every candidate tie, and none may be taken, while the other fingers
// still move. At 1e17 m the tie is finite (a double's step there is 16 m, so the distance does
// not change at all); at 1e200 m its square overflows and the tie is between infinities.
TEST(Stage3Bcd, CandidateScoringNoBetterThanTheRoundStartIsRejected)
{
    for (const double farM : {1e17, 1e200}) {
        SCOPED_TRACE(farM);
        FistTake take(0.25, 0.0);
        constexpr int kLittle = 4;
        // Moves the little finger's coil in all frames and on all three axes. The other coils keep
        // their real readings, so their fingers have something to gain.
        take.pos.middleCols(3 * kLittle, 3).setConstant(farM);
        // Off the ratios the scale search tries, so its candidate differs from the start.
        take.start.finger_ratio.row(kLittle) << 1.75, 1.2;
        const CalibIkConfig config = calibengine::test::ik_config_without_priors();
        const BcdStage3Result res = run_bcd_stage3("", take.start, take.pos, take.quats, config, 2,
                                                   take.stamps.data(), take.motionFrames(), nullptr);
        ASSERT_FALSE(res.rounds.empty());
        bool othersAccepted = false;
        for (const BcdRoundLog& round : res.rounds) {
            // finger_flags leaves out the thumb, so entry 0 is finger 1 and the little finger is
            // entry 3.
            EXPECT_FALSE(round.finger_flags[kLittle - 1]) << "round " << round.round;
            othersAccepted = othersAccepted || round.finger_flags[0] || round.finger_flags[1] || round.finger_flags[2];
        }
        // Without this the test would also pass on a search that never accepts anything.
        EXPECT_TRUE(othersAccepted);
        // Exact equality, because a rejected candidate must leave the starting values in place and
        // not a recomputed copy of them.
        EXPECT_EQ(res.params.finger_scale[kLittle], take.start.finger_scale[kLittle]);
        EXPECT_EQ(res.params.finger_ratio.row(kLittle), take.start.finger_ratio.row(kLittle));
    }
}

TEST(Stage3Bcd, KnuckleProbeFindsHigherKnuckles)
{
    // The true knuckles sit 5 mm above the seed's.
    const FistTake take(1.0, 0.005);
    const CalibIkConfig config = calibengine::test::ik_config_without_priors();
    // The lengths are set to the truth, so the height of the knuckles is the only error left and
    // any gain must come from moving them.
    StagedCalibParams P = take.start;
    for (int k = 1; k < kFingerCount; ++k) {
        P.finger_scale[k] = take.truth.params.finger_scale[k];
        P.finger_ratio.row(k) = take.truth.params.finger_ratio.row(k);
    }
    Model model;
    CalibIkLayout layout;
    std::string err;
    ASSERT_TRUE(build_calib_model("", P, &model, &layout, &err)) << err;
    Data data(model);
    FrameIkCache cache;
    // One solver per finger, stored under the finger's name. The names are the keys the probe
    // looks up, as the partial map at the end of the test shows. All four are built on the same
    // model and data that the probe receives.
    for (const char* f : {"index", "middle", "ring", "little"}) {
        cache[f] = std::make_unique<ReusableFrameIk>(model, data, layout, config, std::vector<std::string>{f}, false,
                                                     nullptr, false, false);
    }
    const Stage3Plan sp = plan_stage3_keyframes(P, take.pos, config, 2, take.stamps.data(), take.motionFrames(), model);
    Eigen::MatrixXd Q(static_cast<Eigen::Index>(sp.plan.frames.size()), layout.nq);
    for (std::size_t k = 0; k < sp.plan.frames.size(); ++k) {
        // Row k belongs to frame frames[k], not to frame k. The true poses serve as the starting
        // joints.
        Q.row(static_cast<Eigen::Index>(k)) = take.poses[static_cast<std::size_t>(sp.plan.frames[k])].transpose();
    }
    // A separate copy of the starting knuckles. The successful probe overwrites P, so the expected
    // heights have to be measured from here.
    double source[5][3];
    for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 3; ++c) {
            source[r][c] = P.seed.palm_mcp_m(r, c);
        }
    }

    // A margin larger than any gain: nothing is taken and P equals the source.
    CalibIkConfig strict = config;
    // Asks for an improvement of a full metre, far beyond what a 5 mm knuckle error can yield.
    strict.outer.rmse_improve_min_m = 1.0;
    // The strict run works on copies, so the run that must succeed still starts from the untouched
    // P and Q.
    StagedCalibParams kept = P;
    Eigen::MatrixXd Qkept = Q;
    EXPECT_FALSE(probe_knuckle_height("", &kept, &Qkept, sp.plan.frames, sp.plan, take.pos, take.quats, strict, &model,
                                      &data, &layout, &cache, 2, source));
    EXPECT_EQ(kept.seed.palm_mcp_m, P.seed.palm_mcp_m);
    EXPECT_EQ(Qkept, Q);

    ASSERT_TRUE(probe_knuckle_height("", &P, &Q, sp.plan.frames, sp.plan, take.pos, take.quats, config, &model, &data,
                                     &layout, &cache, 2, source));
    // The tolerance of 1e-12 m means the probe has to land on the 5 mm step itself, not merely
    // near it. The thumb's knuckle is not probed and must be bit for bit the same.
    for (int f = 1; f < kFingerCount; ++f) {
        EXPECT_NEAR(P.seed.palm_mcp_m(f, 2), source[f][2] + 0.005, 1e-12) << f;
    }
    EXPECT_EQ(P.seed.palm_mcp_m(0, 2), source[0][2]);

    // A finger missing from the map must raise an error and not be skipped quietly, which would
    // leave its knuckle unprobed without notice.
    FrameIkCache partial;
    partial["index"] = std::make_unique<ReusableFrameIk>(model, data, layout, config, std::vector<std::string>{"index"},
                                                         false, nullptr, false, false);
    EXPECT_EQ(errorOf([&] {
                  probe_knuckle_height("", &P, &Q, sp.plan.frames, sp.plan, take.pos, take.quats, config, &model,
                                       &data, &layout, &partial, 2, source);
              }),
              "invalid unordered_map<K, T> key");
}

TEST(Stage3Bcd, SessionWritesTheStateOnlyOnSuccess)
{
    FistTake take(0.5, 0.0);
    // Cleared before the transmitter readings are made from the truth below, so that they carry no
    // constant coil offset.
    take.truth.tx_bias_m.setZero();
    calibengine::test::IkFistTake ik{take.poses, take.pos, take.quats, take.stamps};
    const calibengine::test::TxFistSession tx = calibengine::test::tx_fist_session(take.truth, ik);
    const Eigen::MatrixXd& openP = tx.open_positions;
    const Eigen::MatrixXd& openQ = tx.open_quats;
    const Eigen::MatrixXd& fistP = tx.fist_positions;
    const Eigen::MatrixXd& fistQ = tx.fist_quats;
    const Eigen::MatrixXd& motionP = tx.positions;
    const Eigen::MatrixXd& motionQ = tx.quats;
    const int n = tx.frames();

    // The state gets the seed's lengths but the true base pose and coil rotations. The session
    // receives readings as the transmitter saw them, and a wrong base or rotation would be
    // mistaken for a length error.
    StagedCalibState state = StagedCalibState::from_seed(take.start.seed);
    state.base_R = take.truth.base_R;
    state.base_pos_m = take.truth.base_t;
    state.coil_offset_rpy_deg = take.truth.coil_rot_rpy_deg;
    CalibIkConfig config = calibengine::test::ik_config_without_priors();
    // Allows exactly one round, which the round count checked below relies on.
    config.stage3.max_outer_rounds = 1;
    config.stage3.sf_max_rounds = 0;
    config.stage3.ratio_max_rounds = 0;

    // Failures: the text, and the state untouched.
    const StagedCalibState before = state;
    // Kept for two purposes: to compare after the failures, and to restore the state between the
    // two successful runs.
    std::string error;
    // No motion frames at all: the session must pass on the keyframe step's text and not report
    // success on the anchors alone.
    EXPECT_FALSE(run_bcd_stage3_session(motionP, motionQ, take.stamps.data(), 0, &state, "", config, &openP, &openQ,
                                        &fistP, &fistQ, nullptr, &error, nullptr));
    EXPECT_EQ(error, "Stage3 keyframes: need motion frames after static anchors (n - n_anchor <= 0)");
    EXPECT_FALSE(run_bcd_stage3_session(motionP, motionQ, take.stamps.data(), n, nullptr, "", config, &openP, &openQ,
                                        &fistP, &fistQ, nullptr, &error, nullptr));
    EXPECT_EQ(error, "null state");
    // Raised before the call, so the run has to notice it without finishing any result.
    std::atomic<bool> cancel{true};
    EXPECT_FALSE(run_bcd_stage3_session(motionP, motionQ, take.stamps.data(), n, &state, "", config, &openP, &openQ,
                                        &fistP, &fistQ, nullptr, &error, &cancel));
    EXPECT_EQ(error, "cancelled");
    EXPECT_EQ(state.bone_lengths_mm, before.bone_lengths_mm);
    EXPECT_EQ(state.seed.palm_mcp_m, before.seed.palm_mcp_m);
    EXPECT_EQ(state.base_pos_m, before.base_pos_m);

    // Three of the four anchors: none used.
    BcdStage3Result out;
    // The fist's rotations are missing. This is no error: the fit goes ahead on the n motion
    // frames, and the open pose is left out as well.
    ASSERT_TRUE(run_bcd_stage3_session(motionP, motionQ, take.stamps.data(), n, &state, "", config, &openP, &openQ,
                                       &fistP, nullptr, &out, &error, nullptr))
        << error;
    EXPECT_EQ(out.keyframes.size(), static_cast<std::size_t>(n));

    // The run above succeeded and wrote new lengths, so the state is put back to give this run the
    // same start.
    state = before;
    ASSERT_TRUE(run_bcd_stage3_session(motionP, motionQ, take.stamps.data(), n, &state, "", config, &openP, &openQ,
                                       &fistP, &fistQ, &out, nullptr, nullptr));
    // All four anchor matrices are present, so the open and the fist pose each add one keyframe:
    // 60 motion frames would give 62.
    EXPECT_EQ(out.keyframes.size(), static_cast<std::size_t>(n + 2));
    ASSERT_EQ(out.rounds.size(), 1u);
    FingerTriples bones;
    out.params.bone_lengths_mm(bones);
    // The four fingers' rows are the fitted ones, copied exactly, while the thumb's row keeps its
    // old lengths.
    EXPECT_EQ(state.bone_lengths_mm.bottomRows(4), bones.bottomRows(4));
    EXPECT_EQ(state.bone_lengths_mm.row(0), before.bone_lengths_mm.row(0));
    EXPECT_NE(state.bone_lengths_mm, before.bone_lengths_mm);
    EXPECT_TRUE(state.seed.has_palm_mcp);
    EXPECT_EQ(state.seed.palm_mcp_m.bottomRows(4), out.params.seed.palm_mcp_m.bottomRows(4));
    // The thumb's knuckle is not compared with the fit's row as the others are; its height only
    // has to lie between 6 and 14 mm.
    EXPECT_GE(state.seed.palm_mcp_m(0, 2), 0.006);
    EXPECT_LE(state.seed.palm_mcp_m(0, 2), 0.014);
    EXPECT_EQ(state.coil_offset_pos_m, before.coil_offset_pos_m);
}

TEST(Stage3Bcd, ScaleAndRatioForms)
{
    const double seed[3] = {40, 25, 20};
    struct Case {
        double bones[3];
        bool thumb;
        // The seed adds up to 85 mm. Bones 44, 27.5 and 22 add up to 93.5, so the scale is 93.5 /
        // 85 = 1.1 and the ratios are 44 / 22 = 2 and 27.5 / 22 = 1.25. A last bone of 0 cannot be
        // divided by, so fixed ratios step in: 2.2 and 1.3 for a finger, 1.4 for the thumb. The
        // scale still comes from the sum, 65 / 85. The thumb's second ratio is always 0 here.
        std::array<double, 3> expected;
    } const kCases[] = {
        {{40, 25, 20}, false, {1.0, 2.0, 1.25}},
        {{44, 27.5, 22}, false, {1.1, 2.0, 1.25}},
        {{40, 25, 0}, false, {65.0 / 85.0, 2.2, 1.3}},
        {{40, 25, 0}, true, {65.0 / 85.0, 1.4, 0.0}},
        {{30, 30, 20}, true, {80.0 / 85.0, 1.5, 0.0}},
    };
    for (const Case& c : kCases) {
        const auto got = collapse_s_ratio(c.bones, seed, c.thumb);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(got[i], c.expected[i], 1e-12) << c.bones[0] << " " << c.thumb << " " << i;
        }
    }
    const double zero[3] = {0, 0, 0};
    // The scale is a quotient by the seed's sum, so a sum of zero has to be refused.
    EXPECT_EQ(errorOf([&] { collapse_s_ratio(seed, zero, false); }), "seed bone total must be positive");

    StagedCalibState state;
    state.seed.bone_lengths_mm.setConstant(20.0);
    state.bone_lengths_mm = state.seed.bone_lengths_mm;
    // Only finger 2 leaves its seed of three 20 mm bones. Its scale is 93.5 / 60, about 1.558,
    // while the other fingers stay at 1.
    state.bone_lengths_mm.row(2) << 44, 27.5, 22;
    state.coil_offset_rpy_deg(3, 1) = 7.0;
    state.base_pos_m << 0.01, 0.02, 0.07;
    EXPECT_NEAR(state.finger_scale_of(2), 93.5 / 60.0, 1e-12);
    EXPECT_NEAR(state.finger_ratio_of(2)[0], 2.0, 1e-12);
    const StagedCalibParams P = state.to_stage3_params();
    EXPECT_NEAR(P.finger_ratio(2, 1), 1.25, 1e-12);
    EXPECT_EQ(P.finger_scale[1], 1.0);
    EXPECT_EQ(P.finger_ratio(0, 1), 0.0);
    // The state's coil rotation lands in the seed inside the parameters, and the base position in
    // both the parameters and that seed.
    EXPECT_EQ(P.seed.coil_offset_rpy_deg(3, 1), 7.0);
    EXPECT_EQ(P.base_pos_m, state.base_pos_m);
    EXPECT_EQ(P.seed.base_pos_m, state.base_pos_m);
    EXPECT_FALSE(four_finger_scales_unit(P));
    StagedCalibParams unit = P;
    unit.finger_scale.setOnes();
    // A thumb scale of 3 must not matter, because only the four fingers are asked about.
    unit.finger_scale[0] = 3.0;
    EXPECT_TRUE(four_finger_scales_unit(unit));
    double xyz[3];
    unit.finger_vectors.row(4) << 1, 2, 3;
    coil_xyz_of(unit, 4, xyz);
    EXPECT_EQ(xyz[2], 3.0);
}

} // namespace
} // namespace tv_calib
