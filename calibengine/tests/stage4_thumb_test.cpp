/*
 * Checks the thumb's length fit on a synthetic sweep with a planted scale and ratio. ThumbTake
 * builds the hand, turns its motion into transmitter readings and prepares a state that knows
 * everything but the thumb's lengths. The tests fit from that state and check that only the
 * thumb's row of bones changes, that a failed call changes nothing, and that the fit gives the
 * same numbers when it runs in parallel with the four-finger stage on a separate copy of the
 * state.
 */
#include "frontend/staged_calib.h"

#include "stages/calib_model.h"
#include "support/synthetic_hand.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tv_calib {
namespace {

using calibengine::test::SyntheticCalibHand;

constexpr double kRateHz = 120.0;

// A thumb sweep of a hand whose thumb has scale 1.04 and ratio 1.5, as the transmitter saw it
// (no transmitter bias: stage 4 corrects none), and the state stage 4 starts from.
struct ThumbTake {
    SyntheticCalibHand truth;
    StagedCalibState state;
    Eigen::MatrixXd pos, quats;
    std::vector<std::int64_t> stamps;

    ThumbTake(const std::string& hand, double seconds) : truth(calibengine::test::synthetic_calib_hand(hand, 95))
    {
        truth.tx_bias_m.setZero();
        // Taken before the thumb is altered, so the state starts with the seed's thumb and the fit
        // has a real difference to find.
        state = StagedCalibState::from_seed(truth.params.seed);
        truth.params.finger_scale[0] = 1.04;
        truth.params.finger_ratio.row(0) << 1.5, 0.0;
        // The model has to be rebuilt after the lengths change and before the readings are made,
        // or the sweep would still come from the old thumb.
        calibengine::test::rebuild_model(truth);
        // Cut to whole frames: 1.5 s at 120 Hz gives 180.
        const auto n = static_cast<std::size_t>(seconds * kRateHz);
        Eigen::MatrixXd modelPos;
        Eigen::MatrixXd modelQuats;
        calibengine::test::model_frame_observations(truth, calibengine::test::thumb_sweep_poses(truth, n, kRateHz),
                                                    &modelPos, &modelQuats);
        calibengine::test::transmitter_observations(truth, modelPos, modelQuats, &pos, &quats);
        for (std::size_t i = 0; i < n; ++i) {
            // Each stamp is computed from its index, so the rounding of the 8333333.3 ns step
            // never adds up: frame 3 lies exactly 25 ms after the start.
            stamps.push_back(static_cast<std::int64_t>(5e9 + static_cast<double>(i) * 1e9 / kRateHz));
        }
        // The true base pose and coil rotations are handed over, since the stage leaves them as
        // they are and an error there would end up in the thumb's lengths.
        state.base_R = truth.base_R;
        state.base_pos_m = truth.base_t;
        state.coil_offset_rpy_deg = truth.coil_rot_rpy_deg;
    }
    int frames() const { return static_cast<int>(stamps.size()); }
};

TEST(Stage4Thumb, RecoversThumbScaleAndRatio)
{
    const CalibIkConfig config = calibengine::test::ik_config_without_priors();
    for (const char* hand : {"right", "left"}) {
        ThumbTake take(hand, 1.5);
        take.state.bone_lengths_mm.row(2) << 41.0, 26.0, 19.5; // any four-finger rows stay as they are
        const StagedCalibState before = take.state;
        Stage4ThumbResult result;
        std::string error;
        ASSERT_TRUE(run_stage4_thumb(take.pos, take.quats, take.stamps.data(), take.frames(), &take.state, "",
                                     config, &result, &error, nullptr))
            << hand << ": " << error;
        EXPECT_NEAR(result.thumb_s, 1.04, 0.02) << hand;
        // The ratio moves the coil little once the thumb's joints have adapted: one grid step.
        EXPECT_NEAR(result.thumb_ratio_pp, 1.5, 0.1 + 1e-9) << hand;
        EXPECT_GE(result.rounds, 2);
        EXPECT_EQ(result.ori_rmse_rad, 0.0);
        EXPECT_GT(result.keyframe_count, 0);
        // Copied into a vector of its own, so that data() points at three adjacent values whatever
        // the storage order of the matrix.
        const Eigen::RowVector3d seed = before.seed.bone_lengths_mm.row(0);
        const auto row = expand_s_ratio(seed.data(), result.thumb_s, result.thumb_ratio_pp, 0.0, true);
        // Compared exactly: the row written to the state must be the seed expanded with the very
        // scale and ratio that are reported, not a separately rounded one.
        EXPECT_EQ(take.state.bone_lengths_mm.row(0), Eigen::RowVector3d(row[0], row[1], row[2]));
        EXPECT_EQ(take.state.bone_lengths_mm.bottomRows(4), before.bone_lengths_mm.bottomRows(4));
        EXPECT_EQ(take.state.coil_offset_rpy_deg, before.coil_offset_rpy_deg);
        EXPECT_EQ(take.state.coil_offset_pos_m, before.coil_offset_pos_m);
        EXPECT_EQ(take.state.base_R, before.base_R);
        EXPECT_EQ(take.state.base_pos_m, before.base_pos_m);
    }
}

TEST(Stage4Thumb, FailuresLeaveStateAndResultAlone)
{
    ThumbTake take("right", 0.2);
    const StagedCalibState before = take.state;
    Stage4ThumbResult result;
    // A marker no failed call may overwrite. It would reveal a result that was cleared or partly
    // filled before the error.
    result.rounds = 77;
    std::string error;
    // One row fewer than the positions, to show that the row counts are compared with each other
    // and not only with n.
    const Eigen::MatrixXd shortQuats = take.quats.topRows(take.frames() - 1);
    struct Case {
        const char* name;
        const Eigen::MatrixXd* quats;
        int n;
        bool withState;
        bool cancelled;
        const char* text;
    } const kCases[] = {
        {"no frames", &take.quats, 0, true, false, "thumb session size mismatch"},
        {"row counts differ", &shortQuats, take.frames(), true, false, "thumb session size mismatch"},
        {"null state", &take.quats, take.frames(), false, false, "null state"},
        {"cancelled", &take.quats, take.frames(), true, true, "cancelled"},
    };
    for (const Case& c : kCases) {
        // The flag is passed in every case and raised in just one, so the other errors also arise
        // with a cancel flag present. The error string is shared, so each failure has to replace
        // the text of the one before.
        std::atomic<bool> cancel{c.cancelled};
        EXPECT_FALSE(run_stage4_thumb(take.pos, *c.quats, take.stamps.data(), c.n, c.withState ? &take.state : nullptr,
                                      "", CalibIkConfig{}, &result, &error, &cancel))
            << c.name;
        EXPECT_EQ(error, c.text) << c.name;
        EXPECT_EQ(result.rounds, 77) << c.name;
        EXPECT_EQ(take.state.bone_lengths_mm, before.bone_lengths_mm) << c.name;
    }

    // The thumb row from seed bones 40, 35, 30 mm at s 1.1 and r 1.5.
    const double seed[3] = {40.0, 35.0, 30.0};
    // The thumb's middle bone only follows the scale: 35 * 1.1 = 38.5. The whole thumb is 105 *
    // 1.1 = 115.5, which leaves 77 for the other two bones. Split 1.5 to 1 that is 46.2 and 30.8.
    const auto row = expand_s_ratio(seed, 1.1, 1.5, 0.0, true);
    EXPECT_NEAR(row[0], 46.2, 1e-12);
    EXPECT_NEAR(row[1], 38.5, 1e-12);
    EXPECT_NEAR(row[2], 30.8, 1e-12);
}

TEST(Stage4Thumb, RunsBesideStage3OnACopyOfTheState)
{
    ThumbTake thumb("right", 0.3);
    // Made from the same hand as the thumb sweep, so both stages can start from the one state.
    const calibengine::test::TxFistSession fist =
        calibengine::test::tx_fist_session(thumb.truth, calibengine::test::ik_fist_take(thumb.truth, 0.3, kRateHz));
    CalibIkConfig config;
    config.stage3.max_outer_rounds = 1;
    config.stage3.sf_max_rounds = 0;
    config.stage3.ratio_max_rounds = 0;

    // Every run gets an Outcome with its own copy of the state, so the two threads never write to
    // the same object. They share the readings and the config, which are only read.
    struct Outcome {
        StagedCalibState state;
        bool ok = false;
    };
    const auto stage3 = [&](Outcome* o) {
        o->ok = run_bcd_stage3_session(fist.positions, fist.quats, fist.stamps_ns.data(), fist.frames(), &o->state, "",
                                       config, &fist.open_positions, &fist.open_quats, &fist.fist_positions,
                                       &fist.fist_quats, nullptr, nullptr, nullptr);
    };
    const auto stage4 = [&](Outcome* o) {
        o->ok = run_stage4_thumb(thumb.pos, thumb.quats, thumb.stamps.data(), thumb.frames(), &o->state, "", config,
                                 nullptr, nullptr, nullptr);
    };
    Outcome seq3{thumb.state};
    Outcome seq4{thumb.state};
    // The runs one after the other give the reference values for the parallel ones.
    stage3(&seq3);
    stage4(&seq4);
    Outcome par3{thumb.state};
    Outcome par4{thumb.state};
    std::thread t3(stage3, &par3);
    std::thread t4(stage4, &par4);
    // Both threads must be joined before the outcomes are read, and before the locals they refer
    // to go away.
    t3.join();
    t4.join();
    ASSERT_TRUE(seq3.ok && seq4.ok && par3.ok && par4.ok);
    // Exact equality: the result may not depend on how the threads were scheduled, not even in the
    // last bit.
    EXPECT_EQ(par3.state.bone_lengths_mm, seq3.state.bone_lengths_mm);
    EXPECT_EQ(par3.state.seed.palm_mcp_m, seq3.state.seed.palm_mcp_m);
    EXPECT_EQ(par4.state.bone_lengths_mm, seq4.state.bone_lengths_mm);
}

} // namespace
} // namespace tv_calib
