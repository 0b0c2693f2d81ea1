/*
 * Checks the stage that uses thumb-to-finger pinches to find each coil's transmitter bias and its
 * place along the bone. The first tests cover the parts: the engage test, the candidate grids and
 * the choice of frames. PinchScene then plants known errors in a synthetic hand and records four
 * takes from it, ordered index, middle, ring, little, and the later tests run the whole stage on
 * its state. They check what it recovers, what it must leave alone, how much coil fit it may give
 * up, and how it fails or is cancelled.
 */
#include "stages/stage5_pinch_coil.h"

#include "frontend/embedded_documents.h"
#include "frontend/staged_calib.h"
#include "stages/calib_model.h"
#include "support/synthetic_hand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <thread>

namespace tv_calib {
namespace {

using calibengine::CalibSession;
using calibengine::test::SyntheticCalibHand;

constexpr double kRateHz = 120.0;

TEST(Stage5PinchCoil, EngagedAndCandidateGrids)
{
    const CalibIkConfig config;
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double distance;
        bool engaged;
    } engageCases[] = {{0.06, true}, {0.0, true}, {0.0600001, false}, {-0.001, false}, {inf, false},
                       {std::nan(""), false}};
    for (const auto& c : engageCases) {
        EXPECT_EQ(pinch_cmd::engaged(c.distance, config), c.engaged) << c.distance;
    }

    const std::vector<Eigen::Vector2d> grid = tx_bias_xy_grid(0.005, 5);
    ASSERT_EQ(grid.size(), 25u);
    // Five points over plus and minus 5 mm are 2.5 mm apart and include 0. x is the outer index
    // and y the inner one: entry 5 * 1 + 3 = 8 is (-0.0025, 0.0025).
    const double axis[] = {-0.005, -0.0025, 0.0, 0.0025, 0.005};
    for (std::size_t i = 0; i < 5; ++i) {
        for (std::size_t j = 0; j < 5; ++j) {
            EXPECT_NEAR(grid[5 * i + j].x(), axis[i], 1e-15);
            EXPECT_NEAR(grid[5 * i + j].y(), axis[j], 1e-15);
        }
    }
    // One point per axis, or a box of practically no width, leaves just the zero bias. Otherwise
    // the search would score 25 equal candidates.
    for (const auto& [box, n] : std::vector<std::pair<double, int>>{{0.005, 1}, {0.0, 5}, {1e-16, 5}}) {
        const auto single = tx_bias_xy_grid(box, n);
        ASSERT_EQ(single.size(), 1u);
        EXPECT_EQ(single[0], Eigen::Vector2d::Zero());
    }
    // NaN is listed because a plain "less than 0" test would let it through.
    for (const double bad : {-0.001, std::nan("")}) {
        try {
            tx_bias_xy_grid(bad, 5);
            ADD_FAILURE() << "no error for " << bad;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "calib_ik_config [stage5] tx_bias_xy_box_mm must be >= 0");
        }
    }

    // a is the current value, lo and hi the allowed range and d the step. The candidates are a -
    // d, a and a + d in rising order, kept within the range. From 0.003 that is 0.0015, 0.003 and
    // 0.0045, the last of which is cut back to 0.003.
    const struct {
        double a, lo, hi, d;
        std::vector<double> expected;
    } probeCases[] = {
        {0.0, -0.003, 0.003, 0.0015, {-0.0015, 0.0, 0.0015}},
        {0.003, -0.003, 0.003, 0.0015, {0.0015, 0.003}},       // clamped neighbour dropped as a repeat
        {0.009, -0.003, 0.003, 0.0015, {0.0015, 0.003}},       // start clamped into the range
        {0.001, -0.003, 0.003, 0.0, {0.001}},                  // no step
        {0.001, 0.0, 0.0, 0.0015, {0.0}},                      // empty range
    };
    for (const auto& c : probeCases) {
        const std::vector<double> v = probe_values_around(c.a, c.lo, c.hi, c.d);
        // An ASSERT, because the loop below indexes both lists by the same i.
        ASSERT_EQ(v.size(), c.expected.size()) << c.a;
        for (std::size_t i = 0; i < v.size(); ++i) {
            EXPECT_NEAR(v[i], c.expected[i], 1e-15);
        }
    }
}

// A take whose first coil x holds the frame number, at kRateHz.
CalibSession numberedSession(int n)
{
    CalibSession s;
    s.n_frames = n;
    for (int f = 0; f < n; ++f) {
        s.monotonic_ns.push_back(static_cast<std::int64_t>(5e9 + f * 1e9 / kRateHz));
        // Five coils with x, y and z make 15 values a frame, and five quaternions make 20. In the
        // quaternions every fourth value, w, is 1, which means no rotation.
        for (int c = 0; c < 15; ++c) {
            s.coil_pos_m.push_back(c == 0 ? f : 0.0);
        }
        for (int c = 0; c < 20; ++c) {
            s.coil_quat_wxyz.push_back(c % 4 == 0 ? 1.0 : 0.0);
        }
    }
    return s;
}

TEST(Stage5PinchCoil, SelectsFramesEvenlyFromEachTakesWindow)
{
    CalibIkConfig config;
    // 2 s at 120 Hz is a window of 240 frames, numbers 0 to 239, and 2 s at 20 Hz asks for 40 of
    // them.
    config.stage5.duration_s = 2.0;
    config.stage5.outer_hz = 20.0; // 40 of a 240-frame window
    const CalibSession a = numberedSession(300);
    const CalibSession b = numberedSession(3); // a short take gives all it has
    PinchFrameSet set;
    std::string error;
    ASSERT_TRUE(select_pinch_frames({&a, &b, &a, &b}, config, &set, &error)) << error;
    ASSERT_EQ(set.positions.rows(), 40 + 3 + 40 + 3);
    for (int i = 0; i < 40; ++i) {
        // The picks are spread from the first frame to the last and cut to whole numbers: i = 1
        // gives 239 / 39 = 6.13, so frame 6, and i = 39 gives frame 239.
        EXPECT_EQ(set.positions(i, 0), std::trunc(i * 239.0 / 39.0)) << i;
    }
    EXPECT_EQ(set.positions(39, 0), 239.0);
    // Rows 40 to 42 belong to the second take, so row 42 is its third frame, number 2. The partner
    // names switch at row 40 as well.
    EXPECT_EQ(set.positions(42, 0), 2.0);
    EXPECT_EQ(set.partners[0], "index");
    EXPECT_EQ(set.partners[40], "middle");
    EXPECT_EQ(set.partners.back(), "little");

    // 2 s at 0.2 Hz asks for 0.4 frames. Even spacing divides by the count less one, so small
    // counts need this separate path, and each take still gives one row.
    config.stage5.outer_hz = 0.2; // k below 2: the first frame only
    ASSERT_TRUE(select_pinch_frames({&a, &a, &a, &a}, config, &set, &error));
    ASSERT_EQ(set.positions.rows(), 4);
    EXPECT_EQ(set.positions(3, 0), 0.0);

    const CalibSession empty = numberedSession(0);
    // A null take and a take without frames have different texts. The name in the text follows
    // from the position in the list, second for middle and fourth for pinky.
    EXPECT_FALSE(select_pinch_frames({&a, nullptr, &a, &a}, config, &set, &error));
    EXPECT_EQ(error, "Stage5 missing pinch session: pinch_thumb_middle");
    EXPECT_FALSE(select_pinch_frames({&a, &a, &a, &empty}, config, &set, &error));
    EXPECT_EQ(error, "Stage5 empty session: pinch_thumb_pinky");
    CalibSession truncated = numberedSession(10);
    // Quaternions for 9 frames while n_frames still says 10. The lengths have to be checked before
    // frames are copied, or the last one would be read past the end.
    truncated.coil_quat_wxyz.resize(20 * 9);
    EXPECT_FALSE(select_pinch_frames({&a, &a, &truncated, &a}, config, &set, &error));
    EXPECT_EQ(error, "Stage5 pinch_thumb_ring: coil arrays shorter than N=10");
}

// Four pinch takes of a known hand whose only transmitter bias is the index coil's, and the
// state the stage starts from (everything but the bias and the coils' places along the bones,
// each `coil_along_m` short of the truth, right); d_contact_m covers how far the tips stay apart
// where the joints cannot close them.
struct PinchScene {
    SyntheticCalibHand truth;
    StagedCalibState state;
    std::vector<CalibSession> takes;
    CalibIkConfig config = calibengine::test::ik_config_without_priors();
    // Filled in by pinch_sessions while the takes are made, and then used as the contact distance.
    double reach_m = 0.0;

    explicit PinchScene(const std::string& hand, const Eigen::VectorXd& coil_along_m = Eigen::VectorXd::Zero(5))
        : truth(calibengine::test::synthetic_calib_hand(hand, 52))
    {
        truth.tx_bias_m.setZero();
        truth.tx_bias_m.row(1) << 0.0025, -0.0025, 0.0;
        // The state is taken before the coils are shifted along their bones below, so it does not
        // know of the shift. The bone lengths, in contrast, are copied from the truth and are not
        // in question.
        state = StagedCalibState::from_seed(truth.params.seed);
        truth.params.bone_lengths_mm(state.bone_lengths_mm);
        state.base_R = truth.base_R;
        state.base_pos_m = truth.base_t;
        state.coil_offset_rpy_deg = truth.coil_rot_rpy_deg;
        state.coil_tx_bias_m.setConstant(0.001); // cleared by the stage
        truth.params.seed.coil_offset_pos_m.col(2) += coil_along_m;
        // The shifted coils only reach the readings if the model is rebuilt before the takes are
        // recorded.
        calibengine::test::rebuild_model(truth);
        takes = calibengine::test::pinch_sessions(truth, 2.0, kRateHz, &reach_m);
        config.stage5.outer_hz = 5.0; // 10 frames a take keeps the test short
        config.stage5.pinch_iters = 100; // converged solves: the truth is then the exact optimum
        config.stage5.estimate_thumb_tx_bias = false;
        // Only valid after pinch_sessions has run; before that reach_m is still 0.
        config.stage5.d_contact_m = reach_m;
    }
    // The pointers refer to elements of takes, so they hold only while the scene lives and takes
    // is not resized.
    std::array<const CalibSession*, 4> sessions() const { return {&takes[0], &takes[1], &takes[2], &takes[3]}; }
};

TEST(Stage5PinchCoil, RecoversTheIndexTransmitterBias)
{
    for (const std::string hand : {"right", "left"}) {
        SCOPED_TRACE(hand);
        PinchScene scene(hand);
        const StagedCalibState before = scene.state;
        // Filled beforehand to show that success clears an old text.
        std::string error = "stale";
        ASSERT_TRUE(run_stage5_pinch_coil(scene.sessions(), &scene.state, "", scene.config, 0, nullptr, &error))
            << error;
        EXPECT_TRUE(error.empty());
        // A tolerance of 1e-12 m is far below any grid step, so the search must settle on the
        // planted candidate itself and not on a neighbour.
        EXPECT_NEAR(scene.state.coil_tx_bias_m(1, 0), 0.0025, 1e-12);
        EXPECT_NEAR(scene.state.coil_tx_bias_m(1, 1), -0.0025, 1e-12);
        // The state came in with 1 mm everywhere, so exact zeros show that the old bias was
        // dropped and not kept for the coils the stage leaves unfitted.
        EXPECT_EQ(scene.state.coil_tx_bias_m.row(0), Eigen::RowVector3d::Zero()); // thumb not estimated
        EXPECT_EQ(scene.state.coil_tx_bias_m.col(2), Eigen::VectorXd::Zero(5));
        for (int f = 2; f < 5; ++f) {
            EXPECT_EQ(scene.state.coil_tx_bias_m.row(f), Eigen::RowVector3d::Zero()) << f;
        }
        // Coils may move only along the third axis and at most by coil_z_max_m. The 1e-15 allows
        // for rounding in the subtraction.
        const Eigen::MatrixXd dz = scene.state.coil_offset_pos_m - before.coil_offset_pos_m;
        EXPECT_EQ(dz.leftCols(2), Eigen::MatrixXd::Zero(5, 2));
        EXPECT_LE(dz.col(2).cwiseAbs().maxCoeff(), scene.config.stage5.coil_z_max_m + 1e-15);
        EXPECT_EQ(scene.state.coil_offset_rpy_deg, before.coil_offset_rpy_deg);
        EXPECT_EQ(scene.state.base_R, before.base_R);
        EXPECT_EQ(scene.state.base_pos_m, before.base_pos_m);
        EXPECT_EQ(scene.state.bone_lengths_mm, before.bone_lengths_mm);
    }
}

// A coil that sits further out or further in along its bone than the state has it is moved to
// where it sits; a coil in its place stays. The transmitter-bias grid is off, which leaves the
// along-bone probes (and keeps the test short); the index finger, whose bias then goes unfitted,
// is not judged.
TEST(Stage5PinchCoil, MovesACoilAlongItsBoneToWhereItSits)
{
    const struct {
        int finger;
        double along_m;
    } coils[] = {{2, 0.0015}, {3, -0.0015}, {4, 0.0}};
    Eigen::VectorXd planted = Eigen::VectorXd::Zero(5);
    for (const auto& c : coils) {
        planted(c.finger) = c.along_m;
    }
    PinchScene scene("right", planted);
    // A single grid point is the zero bias, so there is no bias candidate to choose.
    scene.config.stage5.tx_bias_grid_n = 1;
    const StagedCalibState before = scene.state;
    std::string error;
    ASSERT_TRUE(run_stage5_pinch_coil(scene.sessions(), &scene.state, "", scene.config, 0, nullptr, &error))
        << error;
    for (const auto& c : coils) {
        // The change is compared, not the final place, since the state's coils need not start at
        // 0. Finger 4, with nothing planted, must show a change of 0.
        EXPECT_NEAR(scene.state.coil_offset_pos_m(c.finger, 2) - before.coil_offset_pos_m(c.finger, 2), c.along_m,
                    1e-12)
            << "finger " << c.finger;
    }
}

// The stage trades coil fit for closed pinches only within its RMSE budget per accepted step, and a
// finger takes at most three steps (the grid, then two refining passes), whatever the priors pull;
// with the true bias in reach and no priors the fit only gets better.
TEST(Stage5PinchCoil, CoilFitStaysWithinTheBudget)
{
    CalibIkConfig shipped;
    std::string error;
    ASSERT_TRUE(load_calib_ik_config_string(std::string(calibengine::embedded::calib_ik_config_toml()), &shipped,
                                            &error))
        << error;
    const struct {
        const char* name;
        bool priors;
    } cases[] = {{"priors off", false}, {"shipped priors", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PinchScene scene("right");
        if (c.priors) {
            // Only the inner solver's settings are taken over. The scene's own stage 5 values,
            // such as the contact distance that fits its takes, have to stay.
            scene.config.inner_ik = shipped.inner_ik;
        }
        StagedCalibState start = scene.state;
        // The stage drops the incoming bias before it searches, so the baseline is measured
        // without it. With the 1 mm left in, it would describe a start the stage never uses.
        start.coil_tx_bias_m.setZero();
        const double before = pinch_coil_rmse_m(scene.sessions(), start, "", scene.config);
        ASSERT_TRUE(run_stage5_pinch_coil(scene.sessions(), &scene.state, "", scene.config, 0, nullptr, &error))
            << error;
        const double after = pinch_coil_rmse_m(scene.sessions(), scene.state, "", scene.config);
        // With a budget of 0.2 mm, for example, the error could rise by at most 0.6 mm.
        EXPECT_LE(after, before + 3 * scene.config.stage5.rmse_budget_m) << "before " << before << " after " << after;
        if (!c.priors) {
            EXPECT_LT(after, before);
        }
    }
}

TEST(Stage5PinchCoil, ChangesNothingWithoutEngagedRowsOrCandidates)
{
    PinchScene scene("right");
    const StagedCalibState before = scene.state;
    const struct {
        const char* name;
        double engage_m;
        int grid_n;
        // The first case has candidates but a limit of a thousandth of a millimetre, which no
        // pinch here meets. The second sets the limit to a full metre but offers nothing beyond
        // the present values.
        double z_max_m;
    } cases[] = {{"never engaged", 1e-6, 5, 0.003}, {"single grid point, no z", 1.0, 1, 0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StagedCalibState state = before;
        CalibIkConfig config = scene.config;
        config.stage5.engage_coil_m = c.engage_m;
        config.stage5.tx_bias_grid_n = c.grid_n;
        config.stage5.coil_z_max_m = c.z_max_m;
        std::string error;
        ASSERT_TRUE(run_stage5_pinch_coil(scene.sessions(), &state, "", config, 0, nullptr, &error)) << error;
        // Even when nothing is accepted the run succeeds, and the incoming bias of 1 mm is still
        // cleared.
        EXPECT_EQ(state.coil_tx_bias_m, FingerTriples::Zero());
        EXPECT_EQ(state.coil_offset_pos_m, before.coil_offset_pos_m);
    }
}

TEST(Stage5PinchCoil, FailsWithItsTexts)
{
    PinchScene scene("right");
    std::string error;
    EXPECT_FALSE(run_stage5_pinch_coil(scene.sessions(), nullptr, "", scene.config, 0, nullptr, &error));
    EXPECT_EQ(error, "null state");

    std::atomic<bool> cancel{true};
    StagedCalibState state = scene.state;
    EXPECT_FALSE(run_stage5_pinch_coil(scene.sessions(), &state, "", scene.config, 0, &cancel, &error));
    EXPECT_EQ(error, "cancelled");
    // A cancelled run must not write even that clearing, so the incoming bias is still there.
    EXPECT_EQ(state.coil_tx_bias_m, scene.state.coil_tx_bias_m);

    CalibIkConfig config = scene.config;
    // Any negative width will do here; the error text is the same one the grid function throws,
    // now returned through the error string.
    config.stage5.tx_bias_xy_box_mm = -1.0;
    EXPECT_FALSE(run_stage5_pinch_coil(scene.sessions(), &state, "", config, 0, nullptr, &error));
    EXPECT_EQ(error, "calib_ik_config [stage5] tx_bias_xy_box_mm must be >= 0");

    const CalibSession empty;
    // Empty is the third take, hence "ring" in the text. The other three are good, so one bad take
    // is enough to stop the stage.
    EXPECT_FALSE(run_stage5_pinch_coil({&scene.takes[0], &scene.takes[1], &empty, &scene.takes[3]}, &state, "",
                                       scene.config, 0, nullptr, &error));
    EXPECT_EQ(error, "Stage5 empty session: pinch_thumb_ring");
}

TEST(Stage5PinchCoil, CancelFromAnotherThreadStopsTheSearch)
{
    PinchScene scene("right");
    StagedCalibState state = scene.state;
    std::atomic<bool> cancel{false};
    std::thread canceller([&cancel] {
        // The delay lets the stage get going, so that the flag is usually raised during the work
        // and not before it. The test relies on a whole run taking longer than 20 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        cancel = true;
    });
    std::string error;
    const bool ok = run_stage5_pinch_coil(scene.sessions(), &state, "", scene.config, 0, &cancel, &error);
    // Joined before anything is checked: a std::thread destroyed while joinable ends the program,
    // and the thread writes to a flag on this stack.
    canceller.join();
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "cancelled");
}

} // namespace
} // namespace tv_calib
