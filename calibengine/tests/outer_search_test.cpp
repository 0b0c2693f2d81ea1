/*
 * Tests the search that fits one finger's scale and ratios around an inner solve for the joint
 * angles. The helpers come first: candidate grids, the choice of frames to score, the phase
 * machine that moves a finger from scale to ratio and perhaps back once, and the record of its
 * best parameters. The searches then run on a synthetic finger whose true scale and ratios are
 * known. Model, data, layout and solver are passed from one search to the next, and a search
 * leaves its winner in the model. The traced variant also lists the candidates scored, so a test
 * can count them.
 */
#include "stages/outer_search.h"

#include "stages/batch_keyframe_solve.h"
#include "stages/coil_prediction.h"
#include "support/synthetic_hand.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>

namespace tv_calib {
namespace {

using calibengine::test::SyntheticCalibHand;
using Rows = std::vector<std::int64_t>;

TEST(OuterSearch, ValueGrid)
{
    const std::vector<double> coarse = value_grid(0.7, 1.3, 0.05);
    // 0.6 / 0.05 is 12 steps, hence 13 values with both ends.
    ASSERT_EQ(coarse.size(), 13u);
    EXPECT_DOUBLE_EQ(coarse.front(), 0.7);
    EXPECT_NEAR(coarse.back(), 1.3, 1e-12);
    EXPECT_EQ(value_grid(1.3, 0.7, 0.05), coarse);
    const std::vector<double> odd = value_grid(0.7, 1.3, 0.07);
    // 0.6 / 0.07 is 8.57: eight whole steps reach 1.26, and the upper end is added as a tenth
    // value though that last step is shorter.
    ASSERT_EQ(odd.size(), 10u);
    EXPECT_NEAR(odd[8], 1.26, 1e-12);
    EXPECT_EQ(odd[9], 1.3);
    const std::vector<double> tiny = value_grid(1.0, 1.00001, 0.0);
    // A step of 0 is raised to 1e-6, which splits the width of 1e-5 into ten steps.
    ASSERT_EQ(tiny.size(), 11u);
    EXPECT_NEAR(tiny[1] - tiny[0], 1e-6, 1e-15);
    EXPECT_EQ(value_grid(1.1, 1.1, 0.01), std::vector<double>{1.1});
}

TEST(OuterSearch, ScoringFrames)
{
    // 30 light frames and two heavy ones: ten light ones spread evenly, every heavy one.
    Rows frames;
    Eigen::VectorXd weights(32);
    for (int i = 0; i < 32; ++i) {
        frames.push_back(100 + i);
        weights[i] = (i == 0 || i == 31) ? 6.0 : 1.0;
    }
    Rows got;
    Eigen::VectorXd w;
    // The budget of 10 counts light frames only, so 12 come back: positions j * 29 / 9 rounded
    // down are 0, 3, 6, 9, 12, 16, 19, 22, 25 and 29, and both frames of weight 6 are kept
    // besides.
    pick_scoring_frames(frames, weights, 10, &got, &w);
    // Light position j sits at frame 101 + j.
    EXPECT_EQ(got, (Rows{100, 101, 104, 107, 110, 113, 117, 120, 123, 126, 130, 131}));
    EXPECT_EQ(w[0], 6.0);
    EXPECT_EQ(w[11], 6.0);
    EXPECT_EQ(w.segment(1, 10), Eigen::VectorXd::Ones(10));

    const Rows eight{1, 2, 3, 4, 5, 6, 7, 8};
    pick_scoring_frames(eight, Eigen::VectorXd::Ones(8), 10, &got, &w);
    EXPECT_EQ(got, eight);
    pick_scoring_frames(eight, Eigen::VectorXd::Ones(8), 1, &got, &w);
    EXPECT_EQ(got, Rows{1});
    // Weights that do not match the frames: copies of the inputs.
    pick_scoring_frames(eight, Eigen::VectorXd::Ones(3), 2, &got, &w);
    EXPECT_EQ(got, eight);
    EXPECT_EQ(w.size(), 3);
}

TEST(OuterSearch, PhaseMachine)
{
    struct Case {
        const char* name;
        FingerSM start;
        double s;
        const char* phase;
        bool revisited;
    };
    FingerSM ratioAt1;
    ratioAt1.phase = "ratio";
    FingerSM ratioRevisited = ratioAt1;
    ratioRevisited.revisited = true;
    FingerSM revisit;
    revisit.phase = "sf_revisit";
    revisit.revisited = true;
    FingerSM done;
    done.phase = "done";
    FingerSM ratioAt14 = ratioAt1;
    ratioAt14.s_sf_end = 1.4;
    // In ratio, s is compared with s_sf_end, 1.0 by default: 1.03 still counts as within 3
    // percent, 1.031 goes back to the scale phase. From 1.4 down to 1.3 is 7 percent, so the
    // distance counts in both directions. Once revisited is set, even 1.5 ends in done.
    const Case kCases[] = {
        {"sf ends", FingerSM{}, 1.12, "ratio", false},
        {"ratio within rel", ratioAt1, 1.03, "done", false},
        {"ratio beyond rel", ratioAt1, 1.031, "sf_revisit", true},
        {"revisit only once", ratioRevisited, 1.5, "done", true},
        {"revisit back to ratio", revisit, 1.2, "ratio", true},
        {"done is final", done, 2.0, "done", false},
        {"clamped s sends back", ratioAt14, 1.3, "sf_revisit", true},
    };
    for (const Case& c : kCases) {
        FingerSM m = c.start;
        EXPECT_EQ(advance_finger_phase(&m, c.s, 0.03), c.phase) << c.name;
        EXPECT_EQ(m.phase, c.phase) << c.name;
        EXPECT_EQ(m.revisited, c.revisited) << c.name;
    }
    FingerSM m;
    advance_finger_phase(&m, 1.12, 0.03);
    // Leaving sf records the scale both as the reference for later drift and as the ratio search's
    // centre; leaving sf_revisit moves only the centre, so s_sf_end below is still the default
    // 1.0.
    EXPECT_EQ(m.s_sf_end, 1.12);
    EXPECT_EQ(m.s_ratio_center, 1.12);
    m = revisit;
    advance_finger_phase(&m, 1.2, 0.03);
    EXPECT_EQ(m.s_ratio_center, 1.2);
    EXPECT_EQ(m.s_sf_end, 1.0);

    EXPECT_EQ(outer_phase_name("sf_revisit"), "sf");
    EXPECT_EQ(outer_phase_name("ratio"), "ratio");
    CalibIkConfig config;
    config.stage3.sf_max_rounds = 0;
    config.stage3.ratio_max_rounds = 7;
    // A configured limit of 0 still gives one round, and sf_revisit shares the budget of sf.
    EXPECT_EQ(outer_phase_round_budget(config, "sf"), 1);
    EXPECT_EQ(outer_phase_round_budget(config, "sf_revisit"), 1);
    EXPECT_EQ(outer_phase_round_budget(config, "ratio"), 7);
    try {
        outer_phase_round_budget(config, "done");
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "unknown outer phase done");
    }
}

TEST(OuterSearch, BestTracking)
{
    StagedCalibParams P;
    P.init_defaults();
    P.finger_scale[2] = 1.07;
    P.finger_ratio.row(2) << 2.0, 1.5;
    P.finger_vectors.row(2) << 0.001, 0.002, 0.003;
    FingerSM m;
    note_finger_best(&m, P, 2, 0.004);
    EXPECT_EQ(m.best_rmse, 0.004);
    EXPECT_EQ(m.best_s, 1.07);
    EXPECT_EQ(m.best_coil_xyz[2], 0.003);
    // Q differs only in its scale, so best_s tells whose parameters were stored: 1.07 for P, 0.9
    // for Q.
    StagedCalibParams Q = P;
    Q.finger_scale[2] = 0.9;
    note_finger_best(&m, Q, 2, 0.004); // equal: not better
    note_finger_best(&m, Q, 2, std::nan(""));
    EXPECT_EQ(m.best_s, 1.07);
    note_finger_best(&m, Q, 2, 0.003);
    EXPECT_EQ(m.best_s, 0.9);

    m.phase = "ratio";
    m.revisited = true;
    m.phase_rounds = 3;
    m.last_rmse = 0.002;
    // The reset refills the best values from P, over the 0.9 left by Q, and sets the score to
    // infinity so that the next finite one counts as better. Phase and revisited survive it.
    reset_phase_track(&m, P, 2);
    EXPECT_EQ(m.phase_rounds, 0);
    EXPECT_EQ(m.last_rmse, -1.0);
    EXPECT_TRUE(std::isinf(m.best_rmse));
    EXPECT_EQ(m.best_s, 1.07);
    EXPECT_EQ(m.best_r_mp, 1.5);
    EXPECT_EQ(m.phase, "ratio");
    EXPECT_TRUE(m.revisited);

    restore_finger_best(&Q, 2, m);
    EXPECT_EQ(Q.finger_scale[2], 1.07);
    EXPECT_EQ(Q.finger_ratio.row(2), P.finger_ratio.row(2));
    EXPECT_EQ(Q.finger_vectors.row(2), P.finger_vectors.row(2));

    const auto b = anatomy_ratio_bounds(4);
    EXPECT_EQ(b[0], std::make_pair(1.6, 2.2));
    EXPECT_EQ(b[1], std::make_pair(1.15, 1.25));
    EXPECT_EQ(anatomy_ratio_bounds(0)[1], std::make_pair(0.0, 0.0));
}

// The index finger of a synthetic hand with s 1.10 and ratios (2.0, 1.3), searched from the
// seed's s 1.0 and the default ratios, with the IK priors off so that the truth is the optimum.
struct OneFinger {
    SyntheticCalibHand truth = calibengine::test::synthetic_calib_hand("right", 71);
    StagedCalibParams P;
    Model model;
    CalibIkLayout layout;
    Eigen::MatrixXd pos, quats, Q;
    Rows frames;
    CalibIkConfig config;

    OneFinger()
    {
        // P is copied before the truth is changed, so it keeps the hand's other parameters. The
        // model has to be rebuilt after the change, or the observations would still come from the
        // old finger.
        P = truth.params;
        truth.params.finger_scale[1] = 1.10;
        truth.params.finger_ratio.row(1) << 2.0, 1.3;
        calibengine::test::rebuild_model(truth);
        std::mt19937_64 rng(72);
        std::vector<Eigen::VectorXd> poses;
        for (int i = 0; i < 24; ++i) {
            poses.push_back(calibengine::test::random_pose(truth, rng, 0.2));
            frames.push_back(i);
        }
        calibengine::test::model_frame_observations(truth, poses, &pos, &quats);
        Q.resize(24, truth.layout.nq);
        for (int i = 0; i < 24; ++i) {
            // The search starts from the true angles, so what is wrong at the start is the scale
            // and the first ratio, 2.2 against 2.0.
            Q.row(i) = poses[static_cast<std::size_t>(i)].transpose();
        }
        P.finger_scale[1] = 1.0;
        P.finger_ratio.row(1) << 2.2, 1.3;
        std::string err;
        if (!build_calib_model("", P, &model, &layout, &err)) {
            throw std::runtime_error(err);
        }
        config = calibengine::test::ik_config_without_priors();
    }
};

TEST(OuterSearch, RecoversOneFingersScaleAndRatios)
{
    OneFinger f;
    Data data(f.model);
    ReusableFrameIk solver(f.model, data, f.layout, f.config, {"index"}, false, nullptr, false, false);
    const Eigen::VectorXd weights = Eigen::VectorXd::Ones(24);
    std::vector<std::array<double, 3>> scored;
    const BilevelOuterResult sf =
        outer_bilevel_one_finger_traced("", f.P, "index", "sf", f.Q, f.frames, f.frames, weights, f.pos, f.quats,
                                        f.config, &f.model, &data, &f.layout, &solver, 1.0, &scored);
    EXPECT_NEAR(sf.params.finger_scale[1], 1.10, 0.01);
    EXPECT_EQ(sf.params.finger_ratio.row(1), Eigen::RowVector2d(2.2, 1.3));
    EXPECT_EQ(sf.params.finger_flags, (std::array<bool, 5>{false, true, true, true, true}));
    // Room for the 13 coarse values from 0.7 to 1.3, the current scale and 11 more.
    EXPECT_LE(scored.size(), 13u + 1u + 11u);
    int atOne = 0;
    for (const auto& c : scored) {
        atOne += std::abs(c[0] - 1.0) < 1e-9 ? 1 : 0;
    }
    EXPECT_EQ(atOne, 1); // the current s lies on the coarse grid
    // The model holds the winner: its score on the returned angles is the result's.
    EXPECT_NEAR(weighted_finger_pos_rmse(f.model, data, f.layout, sf.q_keyframes, f.frames, f.pos, 1, weights),
                sf.rmse_m, 1e-12);
    // Only the index finger's columns may change; the other joints must come back exactly as they
    // went in.
    const std::vector<int> qidx = finger_q_indices(f.layout, "index");
    for (int j = 0; j < f.layout.nq; ++j) {
        if (std::find(qidx.begin(), qidx.end(), j) == qidx.end()) {
            EXPECT_EQ(sf.q_keyframes.col(j), f.Q.col(j)) << j;
        }
    }

    scored.clear();
    const BilevelOuterResult ratio = outer_bilevel_one_finger_traced(
        "", sf.params, "index", "ratio", sf.q_keyframes, f.frames, f.frames, weights, f.pos, f.quats, f.config,
        &f.model, &data, &f.layout, &solver, sf.params.finger_scale[1], &scored);
    EXPECT_LE(scored.size(), 26u);
    // The ratio phase holds the scale at the centre passed in, clamped to 0.7..1.3.
    EXPECT_EQ(ratio.params.finger_scale[1], std::clamp(sf.params.finger_scale[1], 0.7, 1.3));
    EXPECT_NEAR(ratio.params.finger_ratio(1, 0), 2.0, 0.175 + 1e-9);
    EXPECT_NEAR(ratio.params.finger_ratio(1, 1), 1.3, 0.05 + 1e-9);
    // The start is the first search's winner, so choosing ratios may improve its score but not
    // worsen it beyond rounding.
    EXPECT_LE(ratio.rmse_m, sf.rmse_m + 1e-12);
}

TEST(OuterSearch, DefaultPriorsMoveScaleTowardsTheTruth)
{
    // The shipped priors pull joints towards 0, so the optimum is near, not at, the truth.
    OneFinger f;
    f.config = CalibIkConfig{};
    Data data(f.model);
    ReusableFrameIk solver(f.model, data, f.layout, f.config, {"index"}, false, nullptr, false, false);
    const BilevelOuterResult sf =
        outer_bilevel_one_finger("", f.P, "index", "sf", f.Q, f.frames, f.frames, Eigen::VectorXd::Ones(24), f.pos,
                                 f.quats, f.config, &f.model, &data, &f.layout, &solver, 1.0);
    // The seed is 0.10 away from the truth, so passing means that the search closed more than half
    // of the gap.
    EXPECT_LT(std::abs(sf.params.finger_scale[1] - 1.10), 0.05);
}

TEST(OuterSearch, ThumbGridAndErrors)
{
    OneFinger f;
    Data data(f.model);
    CalibIkConfig config = f.config;
    config.stage3.ratio_grid_n = 2; // still three points
    ReusableFrameIk thumb(f.model, data, f.layout, config, {"thumb"}, false, nullptr, false, false);
    // Only frames 0 and 5 are scored while all 24 are given as keyframes; the weights go with the
    // scored frames, so there are two.
    const Rows few{0, 5};
    const Eigen::VectorXd w = Eigen::VectorXd::Ones(2);
    std::vector<std::array<double, 3>> scored;
    outer_bilevel_one_finger_traced("", f.P, "thumb", "ratio", f.Q, f.frames, few, w, f.pos, f.quats, config,
                                    &f.model, &data, &f.layout, &thumb, 1.5, &scored);
    ASSERT_GE(scored.size(), 3u);
    EXPECT_LE(scored.size(), 4u);
    for (const auto& c : scored) {
        // The centre 1.5 is clamped to 1.3, and the thumb's second ratio stays 0.
        EXPECT_EQ(c[0], 1.3);
        EXPECT_EQ(c[2], 0.0);
    }

    // The search refuses the raw name sf_revisit, so a caller has to turn it into sf first, as
    // outer_phase_name does. In the last case frame 5 is to be scored but is not among the
    // keyframes 0, 1 and 2.
    struct Case {
        const char* finger;
        const char* phase;
        Rows keyframes;
        const char* text;
    } const kCases[] = {
        {"index", "sf_revisit", f.frames, "bilevel Outer only for sf/ratio"},
        {"palm", "sf", f.frames, "unknown finger: palm"},
        {"index", "sf", Rows{0, 1, 2}, "q_rows_for_frames: frame not in inner set"},
    };
    for (const Case& c : kCases) {
        try {
            outer_bilevel_one_finger("", f.P, c.finger, c.phase, f.Q, c.keyframes, few, w, f.pos, f.quats, config,
                                     &f.model, &data, &f.layout, &thumb, 1.0);
            ADD_FAILURE() << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
    }
}

} // namespace
} // namespace tv_calib
