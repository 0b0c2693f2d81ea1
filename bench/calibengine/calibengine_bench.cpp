// The calibration library's front end on the takes the guided calibration records.
#include "frontend/calib_session.h"
#include "frontend/coil_rot.h"
#include "frontend/embedded_documents.h"
#include "frontend/static_window.h"
#include "stages/calib_cpu_budget.h"
#include "stages/calib_model.h"
#include "stages/keyframe_plan.h"
#include "stages/outer_search.h"
#include "stages/stage3_bcd.h"
#include "stages/reusable_frame_ik.h"
#include "stages/stage1_tilt.h"
#include "stages/stage2_base.h"
#include "support/synthetic_hand.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <stdexcept>
#include <thread>
#include "support/synthetic_take.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <unistd.h>

namespace {

using namespace calibengine;

// A 10 s take at 120 Hz, deflated as the application writes it.
void BM_LoadDeflatedTake(benchmark::State& state)
{
    // The process id in the name keeps two runs at the same time from overwriting each other's
    // archive. The archive is written once, before the loop, so generating and deflating it is not
    // part of the measured time.
    const std::string path = "/tmp/calibengine_bench_" + std::to_string(::getpid()) + ".npz";
    test::write_bytes(path, test::zip_archive(test::take_members(test::static_take(1200, 120.0, "right"), true)));
    for (auto _ : state) {
        // A fresh session for every iteration: the loader never fills one that already holds data,
        // and creating and destroying the session counts in the measured time.
        CalibSession session;
        std::string err;
        if (!load_calib_session_v2(path, {}, &session, &err)) {
            // SkipWithError only marks the run as failed and does not end the loop, so the break
            // is needed. Leaving by break rather than return also lets the temporary file be
            // removed below.
            state.SkipWithError(err.c_str());
            break;
        }
        benchmark::DoNotOptimize(session.coil_quat_wxyz.data());
    }
    std::remove(path.c_str());
    state.counters["frames"] = 1200;
}
BENCHMARK(BM_LoadDeflatedTake)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Turns a synthetic take into a session by writing it as a deflated archive and reading it back,
// so the stages below work on what the real loader produces. Successive calls in one process share
// a file name, which works because each call removes the file before it returns.
CalibSession load_take(const test::RuntimeTake& take)
{
    const std::string path = "/tmp/calibengine_bench_take_" + std::to_string(::getpid()) + ".npz";
    test::write_bytes(path, test::zip_archive(test::take_members(take, true)));
    CalibSession session;
    std::string err;
    load_calib_session_v2(path, {}, &session, &err);
    std::remove(path.c_str());
    return session;
}

// The open-hand take's steadiest 1.5 s in a 10 s take (1200 frames).
void BM_FindMinVarianceWindow(benchmark::State& state)
{
    // Scene and session are prepared before the loop, so only the search is timed. At 120 Hz a 1.5
    // s window spans about 180 of the 1200 frames.
    const auto scene = test::coil_rot_scene("right", 5);
    const CalibSession open = load_take(test::open_static_take(scene, 1200, 120.0, 6));
    for (auto _ : state) {
        tv_calib::StaticWindowResult out;
        const bool ok = tv_calib::find_min_variance_window(open.monotonic_ns.data(), open.n_frames,
                                                           open.coil_pos_m.data(), 1.5, 1e-6, &out, nullptr);
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_FindMinVarianceWindow)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The coil rotation stage on 10 s open-hand and repeated-fist takes.
void BM_RunCoilRot(benchmark::State& state)
{
    // Both takes come from the same scene and so describe the same hand. The scene's own tilt and
    // gyro bias are handed to the stage below, so its cost is measured without running the earlier
    // stages first.
    const auto scene = test::coil_rot_scene("left", 7);
    std::array<std::int32_t, 5> above{};
    const CalibSession open = load_take(test::open_static_take(scene, 1200, 120.0, 8));
    const CalibSession fist = load_take(test::repeated_fist_take(scene, 1200, 120.0, 9, 30.0, &above));
    // The result and the error text are new in each iteration, so no solve starts from the output
    // of the one before.
    for (auto _ : state) {
        tv_calib::CoilRotResult out;
        std::string err;
        if (!tv_calib::run_coil_rot(open, fist, scene.R_tilt, scene.gyro_bias_dps, scene.hand, &out, &err, 30.0, 2.0,
                                    3, false, nullptr, open.axmap_json)) {
            state.SkipWithError(err.c_str());
            break;
        }
        benchmark::DoNotOptimize(out.rpy_deg.data());
    }
}
BENCHMARK(BM_RunCoilRot)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Parameters from the right-hand seed built into the library, so the model benchmarks need no file
// on disk. The seed is read first, so that init_defaults runs with its values in place.
tv_calib::StagedCalibParams embeddedParams()
{
    tv_calib::StagedCalibParams params;
    std::string err;
    tv_calib::load_seed_toml_string(std::string(embedded::seed_toml_right()), &params.seed, &err);
    params.init_defaults();
    return params;
}

// The calibration model from the cached template (the stages build one per solver).
void BM_BuildCalibModel(benchmark::State& state)
{
    const tv_calib::StagedCalibParams params = embeddedParams();
    // Called once for its side effect: the template is in the cache before timing starts, and the
    // first iteration does not pay for creating it.
    tv_calib::urdf_model_template("");
    for (auto _ : state) {
        tv_calib::Model model;
        tv_calib::CalibIkLayout layout;
        std::string err;
        if (!tv_calib::build_calib_model("", params, &model, &layout, &err)) {
            state.SkipWithError(err.c_str());
            break;
        }
        benchmark::DoNotOptimize(model.frames.data());
    }
}
BENCHMARK(BM_BuildCalibModel)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// One finger's geometry moved to new parameters: run for every candidate of the outer searches.
void BM_ApplyParamsGeometryFinger(benchmark::State& state)
{
    tv_calib::StagedCalibParams params = embeddedParams();
    tv_calib::Model model;
    tv_calib::CalibIkLayout layout;
    std::string err;
    tv_calib::build_calib_model("", params, &model, &layout, &err);
    // The template is held by reference next to the model that is changed in place. Each call gets
    // both, so the loop needs no rebuild of the model between candidates.
    const tv_calib::Model& templ = tv_calib::urdf_model_template("");
    int step = 0;
    for (auto _ : state) {
        // The scale steps through 0.900, 0.901 and so on to 1.099, then starts again at 0.900 on
        // the 201st call. Consecutive calls therefore always differ, and none repeats the geometry
        // already in the model.
        params.finger_scale[2] = 0.9 + 0.001 * (step++ % 200);
        tv_calib::apply_params_geometry_fi(model, layout, params, 2, templ, true);
        benchmark::DoNotOptimize(model.jointPlacements.data());
    }
}
BENCHMARK(BM_ApplyParamsGeometryFinger)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// One per-frame solve at the inner-pass iteration limit from the previous frame's result, over a
// stream of synthetic poses: per finger ("index") and for the whole hand. Counters give the
// median and 99th percentile of single solves.
void BM_ReusableFrameIkSolve(benchmark::State& state)
{
    const bool joint = state.range(0) == 1;
    test::SyntheticCalibHand hand = test::synthetic_calib_hand("right", 77);
    // The solver below is given both this data object and the model it was made from, so they are
    // declared first and outlive it.
    tv_calib::Data data(hand.model);
    const tv_calib::CalibIkConfig config;
    const std::vector<std::string> fingers =
        joint ? std::vector<std::string>{"thumb", "index", "middle", "ring", "little"} : std::vector<std::string>{"index"};
    tv_calib::ReusableFrameIk ik(hand.model, data, hand.layout, config, fingers, true, nullptr, false, false);
    std::mt19937_64 rng(5);
    constexpr int kFrames = 64;
    std::vector<tv_calib::CoilPositions> pos(kFrames);
    std::vector<tv_calib::CoilQuats> quats(kFrames);
    // The observations of all 64 frames are computed up front, so the loop times the solve and not
    // the making of poses.
    for (int f = 0; f < kFrames; ++f) {
        test::model_coil_poses(hand, test::random_pose(hand, rng, 0.2), &pos[f], &quats[f]);
    }
    Eigen::VectorXd q = tv_calib::neutral_q(hand.model);
    std::vector<double> solveUs;
    int f = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        // The last result is the start of the next solve, so iterations depend on each other and
        // their order matters. When f wraps from 63 to 0 the chain carries on from frame 63's
        // result; q is not reset to neutral.
        q = ik.solve(pos[f], quats[f], q, &q, config.inner_ik.max_iters);
        // The interval is computed before push_back stores it, so growth of the vector adds to the
        // mean iteration time but not to the percentiles.
        solveUs.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        f = (f + 1) % kFrames;
    }
    std::sort(solveUs.begin(), solveUs.end());
    if (!solveUs.empty()) {
        state.counters["p50_us"] = solveUs[solveUs.size() / 2];
        // With 200 solves the sorted index is 198, and p50 reads index 100. The emptiness check
        // above matters because size() - 1 would wrap around on an empty vector.
        state.counters["p99_us"] = solveUs[std::min(solveUs.size() - 1, solveUs.size() * 99 / 100)];
    }
}
BENCHMARK(BM_ReusableFrameIkSolve)->ArgName("joint")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A busy loop paced by an open budget: wall time over busy time (about 2.5).
void BM_CpuBudgetDutyRatio(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        tv_calib::CalibCpuBudget budget;
        budget.open();
        const auto start = Clock::now();
        Clock::duration busy{};
        // Runs until 100 ms of busy time has been gathered, about 200 slices of 500 us, however
        // long the pauses between them make it in wall time.
        while (busy < std::chrono::milliseconds(100)) {
            const auto t0 = Clock::now();
            while (Clock::now() - t0 < std::chrono::microseconds(500)) {
            }
            // Only the spin is added to busy. The checkpoint comes after this line, so any pause
            // it makes lengthens the wall time alone, and that difference is what the ratio shows.
            busy += Clock::now() - t0;
            // The checkpoint is a static call and gets no reference to the budget, so it acts on
            // whatever budget is open at that moment.
            tv_calib::CalibCpuBudget::checkpoint(false);
        }
        budget.close();
        // For example, 100 ms busy within 250 ms of wall time gives 2.5, a duty of 40 %. Each
        // iteration overwrites the counter, so the report shows the last one.
        state.counters["duty_ratio"] =
            std::chrono::duration<double>(Clock::now() - start).count() / std::chrono::duration<double>(busy).count();
    }
}
BENCHMARK(BM_CpuBudgetDutyRatio)->Iterations(3)->Unit(benchmark::kMillisecond);

// Open-hand and fist takes of 8 s at 120 Hz from a synthetic hand with a little noise.
struct StaticTakes {
    // Kept with the takes because the stages also need the seed and base rotation of the hand that
    // produced them.
    test::SyntheticCalibHand hand;
    CalibSession open;
    CalibSession fist;
};

StaticTakes staticTakes()
{
    StaticTakes t{test::synthetic_calib_hand("right", 91), {}, {}};
    // Tilt and noise have to be set before the sessions are generated from the hand; a later
    // change would not reach the recorded samples.
    test::set_transmitter_tilt(t.hand, 3.0, -8.0, 4.0);
    t.hand.noise_pos_m = 1e-4;
    t.hand.noise_gyro_dps = 0.2;
    t.open = test::synthetic_session(t.hand, test::open_hand_poses(t.hand, 960), 120.0, 1);
    // The fist is one pose repeated 960 times, which is 8 s at 120 Hz, so any variation between
    // its frames comes from the synthesis and not from the pose.
    t.fist = test::synthetic_session(t.hand, std::vector<Eigen::VectorXd>(960, tv_calib::load_q_fist_mean("right")),
                                     120.0, 2);
    return t;
}

void BM_RunStage1(benchmark::State& state)
{
    const StaticTakes t = staticTakes();
    for (auto _ : state) {
        tv_calib::Stage1Result out;
        std::string err;
        // Stage 1 gets the two takes and the seed, but not the tilt set in staticTakes.
        if (!tv_calib::run_stage1(t.open, t.fist, t.hand.params.seed, "", nullptr, &out, &err, nullptr)) {
            state.SkipWithError(err.c_str());
            break;
        }
        benchmark::DoNotOptimize(out.R_tilt.data());
    }
}
BENCHMARK(BM_RunStage1)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// With the configuration, so the two-frame IK refinement runs.
void BM_RunStage2(benchmark::State& state)
{
    const StaticTakes t = staticTakes();
    const tv_calib::CalibIkConfig config;
    const double rot[5][3] = {};
    for (auto _ : state) {
        tv_calib::Stage2Result out;
        std::string err;
        // The base rotation is the synthetic hand's own rather than a stage 1 result, so this time
        // holds neither the cost nor the error of stage 1.
        if (!tv_calib::run_stage2(t.open, t.fist, t.hand.params.seed, "", t.hand.base_R, rot, &config, &out, &err)) {
            state.SkipWithError(err.c_str());
            break;
        }
        benchmark::DoNotOptimize(out.base_pos_m.data());
    }
}
BENCHMARK(BM_RunStage2)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// One "sf" search of the index finger on the default plan of a repeated-fist take: two static
// anchors and 5 s of motion at 120 Hz; keyframe angles are the take's own poses.
void BM_OuterSearchOneFingerSf(benchmark::State& state)
{
    test::SyntheticCalibHand truth = test::synthetic_calib_hand("right", 81);
    truth.params.finger_scale[1] = 1.1;
    // The model has to be rebuilt after the scale is changed, so that the take below is generated
    // from the longer finger.
    test::rebuild_model(truth);
    const test::IkFistTake take = test::ik_fist_take(truth, 5.0, 120.0);
    const std::vector<Eigen::VectorXd>& poses = take.poses;
    const Eigen::MatrixXd& pos = take.positions;
    const Eigen::MatrixXd& quats = take.quats_wxyz;
    const std::vector<std::int64_t>& stamps = take.stamps_ns;
    const tv_calib::CalibIkConfig config;
    const auto& s3 = config.stage3;
    const tv_calib::BcdKeyframePlan plan =
        tv_calib::select_bcd_keyframe_plan(pos, config, 2, {"index"}, 2, true, s3.duration_s, s3.n_bins,
                                           s3.frames_per_bin, s3.extreme_bin_weight, stamps.data(),
                                           static_cast<int>(stamps.size()));
    // Q has one row per planned keyframe, not per frame of the take: row k holds the pose of take
    // frame plan.frames[k]. Rows and plan.frames must stay in the same order, as both are passed
    // to the search.
    Eigen::MatrixXd Q(static_cast<Eigen::Index>(plan.frames.size()), truth.layout.nq);
    for (std::size_t k = 0; k < plan.frames.size(); ++k) {
        Q.row(static_cast<Eigen::Index>(k)) = poses[static_cast<std::size_t>(plan.frames[k])].transpose();
    }
    const std::vector<std::int64_t>& frames = plan.finger_frames.at("index");
    const std::vector<double>& w = plan.finger_weights.at("index");
    // The map is only a view of the plan's vector; assigning it to a VectorXd makes a copy of the
    // weights.
    const Eigen::VectorXd weights = Eigen::Map<const Eigen::VectorXd>(w.data(), static_cast<Eigen::Index>(w.size()));
    tv_calib::StagedCalibParams P = truth.params;
    // The search starts at 1.0 while the observations were made at 1.1, so found_s shows how far
    // it moved towards the true scale.
    P.finger_scale[1] = 1.0;
    tv_calib::Model model;
    tv_calib::CalibIkLayout layout;
    std::string err;
    tv_calib::build_calib_model("", P, &model, &layout, &err);
    // Data is built from the finished model, and the solver from both. The same three objects
    // serve every iteration, so their construction is not timed.
    tv_calib::Data data(model);
    tv_calib::ReusableFrameIk solver(model, data, layout, config, {"index"}, false, nullptr, false, false);
    double found = 0.0;
    for (auto _ : state) {
        const tv_calib::BilevelOuterResult r = tv_calib::outer_bilevel_one_finger(
            "", P, "index", "sf", Q, plan.frames, frames, weights, pos, quats, config, &model, &data, &layout,
            &solver, 1.0);
        found = r.params.finger_scale[1];
    }
    state.counters["finger_frames"] = static_cast<double>(frames.size());
    state.counters["found_s"] = found;
}
BENCHMARK(BM_OuterSearchOneFingerSf)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Stage 3's full default take: two anchors and 5 s of repeated fists at 120 Hz, four fingers
// off the seed's lengths, and the seed's parameters to start from.
struct Stage3Take {
    tv_calib::StagedCalibParams start;
    test::IkFistTake take;
};

Stage3Take stage3Take()
{
    test::SyntheticCalibHand truth = test::synthetic_calib_hand("right", 91);
    test::set_knuckles_from_model(truth, 0.0);
    Stage3Take t;
    // Copied before the scales below are changed. Taken later, the start would already hold the
    // answer that stage 3 has to find.
    t.start = truth.params;
    t.start.init_defaults();
    const double s[4] = {1.10, 0.95, 1.0, 0.9};
    for (int k = 0; k < 4; ++k) {
        // Entry 0 is left alone, so the four values go to entries 1 to 4: s[0] = 1.10 to entry 1
        // and s[3] = 0.9 to entry 4.
        truth.params.finger_scale[k + 1] = s[k];
    }
    test::rebuild_model(truth);
    t.take = test::ik_fist_take(truth, 5.0, 120.0);
    return t;
}

// Stage 3 on the full default take: two anchors and 5 s of repeated fists at 120 Hz, four
// fingers off the seed's lengths; arg 1 with a CPU budget open (paced to about 40 %).
void BM_RunStage3(benchmark::State& state)
{
    const Stage3Take fist = stage3Take();
    const tv_calib::StagedCalibParams& start = fist.start;
    const test::IkFistTake& take = fist.take;
    const tv_calib::CalibIkConfig config;
    std::size_t rounds = 0;
    for (auto _ : state) {
        // The budget object exists in both variants but is opened only for arg 1, so the two runs
        // differ in pacing alone.
        tv_calib::CalibCpuBudget budget;
        if (state.range(0) == 1) {
            budget.open();
        }
        // 600 is 5 s at 120 Hz. The null at the end stands where the cancel benchmark below passes
        // its flag, so this run cannot be cancelled.
        rounds = tv_calib::run_bcd_stage3("", start, take.positions, take.quats_wxyz, config, 2,
                                           take.stamps_ns.data(), 600, nullptr).rounds.size();
        if (state.range(0) == 1) {
            budget.close();
        }
    }
    state.counters["rounds"] = static_cast<double>(rounds);
}
// Real time is reported because a paced run spends part of its time waiting, which CPU time would
// not show.
BENCHMARK(BM_RunStage3)->ArgName("budget")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// How long stage 3 on the full default take runs on after its cancel flag is set (the
// application waits 5 s for the solver thread at shut-down): the flag is raised `delay` ms into
// the run; arg 2 is 1 with a CPU budget open. The iteration time is the latency alone.
void BM_Stage3CancelLatency(benchmark::State& state)
{
    const Stage3Take fist = stage3Take();
    const tv_calib::StagedCalibParams& start = fist.start;
    const test::IkFistTake& take = fist.take;
    const tv_calib::CalibIkConfig config;
    double worstMs = 0.0;
    int finishedFirst = 0;
    for (auto _ : state) {
        // Both flags are new in each iteration, since a flag left set would cancel the next run at
        // once. The thread uses them by reference, so it must be joined before they go out of
        // scope.
        std::atomic<bool> cancel{false};
        std::atomic<bool> cancelled{false};
        std::thread solver([&] {
            // The budget is created, opened and closed on the solver thread, the one that does the
            // work.
            tv_calib::CalibCpuBudget budget;
            if (state.range(1) == 1) {
                budget.open();
            }
            try {
                tv_calib::run_bcd_stage3("", start, take.positions, take.quats_wxyz, config, 2, take.stamps_ns.data(),
                                         600, &cancel);
            } catch (const std::runtime_error& e) {
                // Cancellation arrives as a runtime_error whose text is exactly "cancelled". If
                // the library's wording changes, this comparison has to change with it, or
                // cancelled runs are counted as finished first.
                cancelled = std::string(e.what()) == "cancelled";
            }
            // Placed after the catch, so the budget is closed both when stage 3 returns and when
            // it is cancelled.
            if (state.range(1) == 1) {
                budget.close();
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(state.range(0)));
        // The clock is read before the flag is set and again after the join, so the latency covers
        // the whole way from the request to the end of the thread, including the closing of the
        // budget.
        const auto raised = std::chrono::steady_clock::now();
        cancel = true;
        solver.join();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - raised).count();
        // Manual time is given in seconds. If stage 3 ended before the flag was raised, only the
        // join is measured, close to zero; finished_before_cancel tells how many such samples are
        // in the mean.
        state.SetIterationTime(ms / 1000.0);
        worstMs = std::max(worstMs, ms);
        finishedFirst += cancelled ? 0 : 1;
    }
    state.counters["worst_cancel_ms"] = worstMs;
    state.counters["finished_before_cancel"] = finishedFirst;
}
// Three delays times two budget settings give six variants, each run twice. UseManualTime makes
// the report use the latency set above instead of the full iteration with its sleep.
BENCHMARK(BM_Stage3CancelLatency)
    ->ArgNames({"delay_ms", "budget"})
    ->ArgsProduct({{500, 2000, 4000}, {0, 1}})
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Stage 4 on a 5 s thumb sweep at 120 Hz of a thumb 4 % longer than the seed's.
void BM_RunStage4Thumb(benchmark::State& state)
{
    test::SyntheticCalibHand truth = test::synthetic_calib_hand("right", 95);
    truth.tx_bias_m.setZero();
    tv_calib::StagedCalibState start = tv_calib::StagedCalibState::from_seed(truth.params.seed);
    // The start state gets the hand's true base pose and coil offsets, which leaves the thumb's
    // length as the deliberate difference between the start and the observations.
    start.base_R = truth.base_R;
    start.base_pos_m = truth.base_t;
    start.coil_offset_rpy_deg = truth.coil_rot_rpy_deg;
    truth.params.finger_scale[0] = 1.04;
    test::rebuild_model(truth);
    Eigen::MatrixXd modelPos;
    Eigen::MatrixXd modelQuats;
    // Observations are made in two steps: first from the model's poses, then as the transmitter
    // would report them. Only the second pair goes to the solver.
    test::model_frame_observations(truth, test::thumb_sweep_poses(truth, 600, 120.0), &modelPos, &modelQuats);
    Eigen::MatrixXd pos;
    Eigen::MatrixXd quats;
    test::transmitter_observations(truth, modelPos, modelQuats, &pos, &quats);
    std::vector<std::int64_t> stamps;
    for (int i = 0; i < 600; ++i) {
        // Nanoseconds starting at 5 s: sample 0 is 5000000000, sample 1 is 5008333333 and sample
        // 120 is 6000000000. Computing each stamp from i, rather than adding a rounded step, keeps
        // rounding from building up.
        stamps.push_back(static_cast<std::int64_t>(5e9 + i * 1e9 / 120.0));
    }
    // Declared outside the loop because the counters read it after the last iteration.
    tv_calib::Stage4ThumbResult result;
    for (auto _ : state) {
        // The stage receives the state by pointer and may change it, so each iteration works on
        // its own copy of start.
        tv_calib::StagedCalibState work = start;
        std::string error;
        if (!tv_calib::run_stage4_thumb(pos, quats, stamps.data(), 600, &work, "", tv_calib::CalibIkConfig{}, &result,
                                        &error, nullptr)) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    state.counters["thumb_s"] = result.thumb_s;
    state.counters["rounds"] = result.rounds;
}
BENCHMARK(BM_RunStage4Thumb)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond)->UseRealTime();

// Stage 5 on four 2-s pinch takes at 120 Hz with the shipped configuration; the user waits for it.
void BM_RunStage5PinchCoil(benchmark::State& state)
{
    test::SyntheticCalibHand hand = test::synthetic_calib_hand("right", 52);
    const std::vector<CalibSession> takes = test::pinch_sessions(hand, 2.0, 120.0, nullptr);
    tv_calib::StagedCalibState start = tv_calib::StagedCalibState::from_seed(hand.params.seed);
    // The hand's own bone lengths go into the start state, along with its base pose and coil
    // offsets below, as if the earlier stages had found them exactly.
    hand.params.bone_lengths_mm(start.bone_lengths_mm);
    start.base_R = hand.base_R;
    start.base_pos_m = hand.base_t;
    start.coil_offset_rpy_deg = hand.coil_rot_rpy_deg;
    for (auto _ : state) {
        tv_calib::StagedCalibState work = start;
        std::string err;
        // The stage gets pointers into takes, so the vector must hold at least four sessions and
        // must not be resized while it runs.
        if (!tv_calib::run_stage5_pinch_coil({&takes[0], &takes[1], &takes[2], &takes[3]}, &work, "",
                                             tv_calib::CalibIkConfig{}, 0, nullptr, &err)) {
            state.SkipWithError(err.c_str());
            break;
        }
        benchmark::DoNotOptimize(work.coil_tx_bias_m.data());
    }
}
// One iteration per repetition, so the whole function, including the making of the takes, runs
// three times; the setup before the loop stays outside the reported time.
BENCHMARK(BM_RunStage5PinchCoil)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
