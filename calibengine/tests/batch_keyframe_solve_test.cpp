/*
 * Tests the batch solver that fits a hand pose to each listed frame, using observations generated
 * from a synthetic hand with known poses. An observer callback records the start pose and optional
 * reference of each solve, which exposes how results are chained from frame to frame. Other tests
 * cover per-finger solving, the error texts and the helpers that look up rows by frame number. The
 * solver cache outlives a single call, so several tests call the solver repeatedly with one cache
 * and check which entries it holds.
 */
#include "stages/batch_keyframe_solve.h"

#include "support/synthetic_hand.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

namespace tv_calib {
namespace {

using calibengine::test::SyntheticCalibHand;

struct Take {
    SyntheticCalibHand hand;
    std::vector<Eigen::VectorXd> poses;
    Eigen::MatrixXd pos;
    Eigen::MatrixXd quats;
};

// Builds the hand and its random poses from the same seed, then derives the observations from
// those poses, so a take is reproducible and its true joint angles stay available in poses.
Take smallTake(int frames, std::uint64_t seed)
{
    Take t{calibengine::test::synthetic_calib_hand("right", seed), {}, {}, {}};
    std::mt19937_64 rng(seed);
    for (int i = 0; i < frames; ++i) {
        t.poses.push_back(calibengine::test::random_pose(t.hand, rng, 0.2));
    }
    calibengine::test::model_frame_observations(t.hand, t.poses, &t.pos, &t.quats);
    return t;
}

// One observer call, stored by value so that it can be compared with the result matrix after the
// batch has returned.
struct Seen {
    Eigen::VectorXd start;
    bool hasReference = false;
    Eigen::VectorXd reference;
};

TEST(BatchKeyframeSolve, ChainingAndSmoothingReferences)
{
    Take t = smallTake(10, 61);
    Data data(t.hand.model);
    const CalibIkConfig config;
    FrameIkCache cache;
    std::vector<Seen> seen;
    const auto observe = [&](std::size_t k, const Eigen::VectorXd& start, const Eigen::VectorXd* ref) {
        // Requires one call per frame in list order; seen must therefore be cleared before another
        // batch uses this observer.
        EXPECT_EQ(k, seen.size());
        seen.push_back({start, ref != nullptr, ref != nullptr ? *ref : Eigen::VectorXd()});
    };
    // Frame numbers with gaps, so that a position in the list (k) and a frame number differ: k = 2
    // is frame 5 and k = 3 is frame 9.
    const std::vector<std::int64_t> frames{0, 1, 5, 9};
    const Eigen::MatrixXd Q =
        batch_solve_keyframes_observed(t.pos, t.quats, frames, config, 4, nullptr, false, {}, true, 2, &t.hand.model,
                                       &data, &t.hand.layout, &cache, true, observe);
    ASSERT_EQ(seen.size(), 4u);
    ASSERT_EQ(Q.rows(), 4);
    EXPECT_EQ(seen[0].start, neutral_q(t.hand.model));
    EXPECT_FALSE(seen[0].hasReference);
    // Frame 1 lies below smooth_from: it starts from frame 0's result without a reference.
    EXPECT_EQ(seen[1].start, Q.row(0).transpose());
    EXPECT_FALSE(seen[1].hasReference);
    // Frame 5 (k = 2 = smooth_from) starts from frame 1's result, still without a reference.
    EXPECT_EQ(seen[2].start, Q.row(1).transpose());
    EXPECT_FALSE(seen[2].hasReference);
    // The first frame past smooth_from gets the previous result twice, as its start and as its
    // smoothing reference.
    EXPECT_EQ(seen[3].start, Q.row(2).transpose());
    ASSERT_TRUE(seen[3].hasReference);
    EXPECT_EQ(seen[3].reference, Q.row(2).transpose());
    // Solving the whole hand needs one solver, stored under the joint key; per-finger solving
    // stores one per finger name instead.
    ASSERT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.count(kJointSolverKey), 1u);

    // chain false: every frame starts from q_init where it covers the frame, neutral beyond,
    // never with a reference; the cached joint solver is reused.
    const Eigen::MatrixXd qInit = Eigen::MatrixXd::Constant(6, t.hand.layout.nq, 0.1);
    seen.clear();
    // The address is kept to prove that the second batch uses the same solver object and does not
    // build a new one under the same key.
    const ReusableFrameIk* joint = cache.at(kJointSolverKey).get();
    batch_solve_keyframes_observed(t.pos, t.quats, frames, config, 4, &qInit, false, {}, true, 0, &t.hand.model, &data,
                                   &t.hand.layout, &cache, false, observe);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(cache.at(kJointSolverKey).get(), joint);
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_FALSE(seen[k].hasReference) << k;
        // Rows of q_init go by frame number, not by list position: frame 9 has k = 3, which would
        // still be inside the six rows, yet it must start from neutral, 0.0 at this joint.
        const double expected = frames[k] < 6 ? 0.1 : 0.0;
        EXPECT_EQ(seen[k].start[t.hand.layout.proximal_q[0]], expected) << k;
    }
}

TEST(BatchKeyframeSolve, PerFingerKeepsUnlistedFingers)
{
    Take t = smallTake(4, 62);
    Data data(t.hand.model);
    const CalibIkConfig config;
    FrameIkCache cache;
    Eigen::MatrixXd qInit(4, t.hand.layout.nq);
    // Starting from the true random poses gives the unlisted fingers distinct values per frame, so
    // a row taken from the wrong frame would be noticed.
    for (int i = 0; i < 4; ++i) {
        qInit.row(i) = t.poses[static_cast<std::size_t>(i)].transpose();
    }
    // Deliberately unsorted: result rows follow this list, so row 0 belongs to frame 3 and has to
    // be compared with row 3 of qInit.
    const std::vector<std::int64_t> frames{3, 0, 2};
    const Eigen::MatrixXd Q = batch_solve_keyframes("right", StagedCalibParams{}, t.pos, t.quats, frames, config, 3,
                                                    &qInit, true, {"index", "ring"}, false, 0, &t.hand.model, &data,
                                                    &t.hand.layout, &cache, true);
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache.count("index") + cache.count("ring"), 2u);
    for (Eigen::Index k = 0; k < Q.rows(); ++k) {
        const std::int64_t f = frames[static_cast<std::size_t>(k)];
        for (const char* name : {"middle", "little"}) {
            for (const int i : finger_q_indices(t.hand.layout, name)) {
                EXPECT_EQ(Q(k, i), qInit(f, i)) << name << " frame " << f;
            }
        }
        // The thumb is treated differently from the other unlisted fingers: it comes back as zero
        // although qInit holds a random thumb pose.
        for (const int i : t.hand.layout.thumb_q) {
            EXPECT_EQ(Q(k, i), 0.0) << "frame " << f;
        }
    }
}

TEST(BatchKeyframeSolve, ErrorsAndEmptyBatches)
{
    Take t = smallTake(3, 63);
    Data data(t.hand.model);
    const CalibIkConfig config;
    FrameIkCache cache;
    const StagedCalibParams P;
    const Eigen::MatrixXd empty = batch_solve_keyframes("right", P, t.pos, t.quats, {}, config, 3, nullptr, true,
                                                        {"middle", "thumb"}, true, 0, &t.hand.model, &data,
                                                        &t.hand.layout, &cache, true);
    EXPECT_EQ(empty.rows(), 0);
    // Both solvers exist although no frame was solved, so the cache is filled before the frame
    // loop starts. It also shows that the thumb is accepted as a finger name.
    EXPECT_EQ(cache.size(), 2u);

    // Returns the error text, or "no error" if the call succeeds. Another exception type is not
    // caught here and fails the test.
    const auto message = [](const std::function<void()>& call) {
        try {
            call();
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(message([&] {
                  batch_solve_keyframes("right", P, t.pos, t.quats, {0}, config, 3, nullptr, false, {}, true, 0,
                                        &t.hand.model, &data, &t.hand.layout, nullptr, true);
              }),
              "batch_solve_keyframes requires a solver cache");
    EXPECT_EQ(message([&] {
                  batch_solve_keyframes("right", P, t.pos, t.quats, {0}, config, 3, nullptr, false, {}, true, 0,
                                        nullptr, &data, &t.hand.layout, &cache, true);
              }),
              "batch_solve_keyframes requires model/data/layout");
    EXPECT_EQ(message([&] {
                  batch_solve_keyframes("right", P, t.pos, t.quats, {0}, config, 3, nullptr, true, {"palm"}, true, 0,
                                        &t.hand.model, &data, &t.hand.layout, &cache, true);
              }),
              "not a four-finger: palm");
    // A rejected name must not leave an entry behind, since a later call could take it for a ready
    // solver.
    EXPECT_EQ(cache.count("palm"), 0u);
    // The take has frames 0 to 2, so 3 is the first number out of range.
    EXPECT_EQ(message([&] {
                  batch_solve_keyframes("right", P, t.pos, t.quats, {3}, config, 3, nullptr, true, {"middle"}, true, 0,
                                        &t.hand.model, &data, &t.hand.layout, &cache, true);
              }),
              "batch_solve_keyframes: frame outside the observations");
}

TEST(BatchKeyframeSolve, RowLookups)
{
    // With the default config the first three indices get at least 40 iterations: 12 is raised to
    // 40 and 50 stays 50. From index 3 on the given count is used unchanged.
    EXPECT_EQ(warmup_iters_for_index(0, CalibIkConfig{}, 12), 40);
    EXPECT_EQ(warmup_iters_for_index(2, CalibIkConfig{}, 12), 40);
    EXPECT_EQ(warmup_iters_for_index(3, CalibIkConfig{}, 12), 12);
    EXPECT_EQ(warmup_iters_for_index(0, CalibIkConfig{}, 50), 50);

    // Frame 7 occurs at rows 0 and 2, and the later row wins.
    const FrameRowLoc loc = make_frame_row_loc({7, 3, 7, 9});
    EXPECT_EQ(loc.at(7), 2);
    EXPECT_EQ(loc.at(3), 1);
    Eigen::MatrixXd Q(4, 2);
    // Each row holds its own index, so the values read back tell which row was picked: frames 9,
    // 7, 3 give 3, 2, 1.
    Q << 0, 0, 1, 1, 2, 2, 3, 3;
    const Eigen::MatrixXd rows = q_rows_for_frames({7, 3, 7, 9}, Q, {9, 7, 3});
    EXPECT_EQ(rows.col(0), Eigen::Vector3d(3, 2, 1));
    // The inner catch checks the message and rethrows, because EXPECT_THROW checks only the type
    // and has to see the exception itself.
    EXPECT_THROW(
        {
            try {
                q_rows_for_frames({7, 3}, Q, {3, 8});
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "q_rows_for_frames: frame not in inner set");
                throw;
            }
        },
        std::runtime_error);
    // Frame 3 is in the table, so the null output alone causes the throw.
    EXPECT_THROW(fill_q_rows_for_frames(loc, Q, {3}, nullptr), std::runtime_error);
}

} // namespace
} // namespace tv_calib
