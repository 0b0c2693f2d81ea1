/*
 * Defines the solver stage functions so that a program linked with them gets scripted outcomes
 * instead of real solving. A stage function first goes through enter(), which logs the call, plays
 * the chosen outcome and returns true only if the stage should succeed; then the function writes
 * its recognisable values. Settings and records live in the single object behind fake_stages(). A
 * test resets it, sets the outcomes, runs the code under test and then reads the records; the
 * environment can add outcomes on top.
 */
#include "support/fake_stages.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <thread>

namespace calibengine::test {
namespace {

constexpr auto kPoll = std::chrono::milliseconds(1);
constexpr auto kRendezvousLimit = std::chrono::seconds(10);

// A program that links the library by name steers the fakes through the environment:
// CALIBENGINE_FAKE_STAGES="3:wait,4:throw" (fail, throw, unknown, wait, far per stage).
FakeStage with_environment(int s, FakeStage how)
{
    // The variable is read again at each call, so a change takes effect from the next stage on.
    const char* spec = std::getenv("CALIBENGINE_FAKE_STAGES");
    const std::string text = spec != nullptr ? spec : "";
    const std::string prefix = std::to_string(s) + ":";
    for (std::size_t at = 0; at < text.size();) {
        // Without a further comma find() gives npos, which min() turns into the end of the text;
        // `at` then lands past the end and the loop stops.
        const std::size_t end = std::min(text.find(',', at), text.size());
        const std::string item = text.substr(at, end - at);
        // Matches only at the start of the item. For s = 4, "3:wait,4:throw" skips the first item
        // and leaves "throw" from the second.
        if (item.rfind(prefix, 0) == 0) {
            const std::string what = item.substr(prefix.size());
            // Outcomes are only switched on, never off, so the environment adds to what the test
            // set and several items for one stage add up. Unknown words change nothing.
            how.fail = how.fail || what == "fail";
            how.throws = how.throws || what == "throw";
            how.unknownThrow = how.unknownThrow || what == "unknown";
            how.waitForCancel = how.waitForCancel || what == "wait";
            how.farBone = how.farBone || what == "far";
        }
        at = end + 1;
    }
    return how;
}

// Records the call and plays the chosen outcome; true when the stage should go on to succeed.
bool enter(int s, std::string* error, std::atomic<bool>* cancel, const std::function<void(FakeStageRecord&)>& note)
{
    FakeStages& fakes = fake_stages();
    {
        // The lock covers the record only and is released before any waiting, so calls() can be
        // read while a stage hangs. `note` runs under it and must not call calls(), since the
        // mutex is not recursive. Counting comes first, so calls that fail or throw are counted
        // too.
        const std::lock_guard<std::mutex> lock(fakes.mutex);
        ++fakes.record[s].calls;
        note(fakes.record[s]);
    }
    const FakeStage how = with_environment(s, fakes.stage[s]);
    // Outcomes are tested in a fixed order: the rendezvous comes first and can be combined with
    // any of the others, then wait, unknown, throw and fail, of which the first one set wins.
    if (how.rendezvous) {
        // The count goes down only in reset(), so once two calls have arrived later ones pass at
        // once. After the time limit the stage carries on without an error; a test has to notice a
        // missing partner by other means.
        fakes.inside.fetch_add(1);
        const auto until = std::chrono::steady_clock::now() + kRendezvousLimit;
        while (fakes.inside.load() < 2 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(kPoll);
        }
    }
    if (how.waitForCancel) {
        // A null pointer counts as not cancelled, so waiting suits stages 3 to 5, which hand on
        // the caller's flag; stages 1 and 2 pass null.
        while (cancel == nullptr || !cancel->load()) {
            std::this_thread::sleep_for(kPoll);
        }
        *error = "cancelled";
        return false;
    }
    if (how.unknownThrow) {
        // An int gets past handlers for std::exception, so only a catch-all stops it.
        throw 7;
    }
    if (how.throws) {
        throw std::runtime_error("fake stage threw");
    }
    if (how.fail) {
        *error = how.error;
        return false;
    }
    return true;
}

// Both finger bounds are inclusive; `field` picks the scale in fake_value().
void write_fingers(int s, tv_calib::FingerTriples& m, int field, int firstFinger, int lastFinger)
{
    for (int f = firstFinger; f <= lastFinger; ++f) {
        for (int k = 0; k < 3; ++k) {
            m(f, k) = fake_value(s, field, f, k);
        }
    }
}

} // namespace

void FakeStages::reset()
{
    // The members are restored one by one because the mutex and the atomic make the object
    // unassignable; a new member needs a line here. No lock is taken, so call this only while no
    // stage is running.
    for (int s = 0; s < 6; ++s) {
        stage[s] = FakeStage{};
        record[s] = FakeStageRecord{};
    }
    tiltR.setIdentity();
    palmMcp = true;
    inside = 0;
}

int FakeStages::calls(int s)
{
    const std::lock_guard<std::mutex> lock(mutex);
    return record[s].calls;
}

FakeStages& fake_stages()
{
    // Built on first use and shared by the stages and the tests that steer them.
    static FakeStages fakes;
    return fakes;
}

double fake_value(int stage, int field, int finger, int k)
{
    // Bones 20.1 .. 54.3 mm and angles up to 271.5 degrees: a hand the documents accept.
    const double scale[4] = {0.1, 0.5, 1e-3, 1e-5};
    // Stage, finger and coordinate land in separate digits, so no two writers give the same number
    // within a field. Stage 3, finger 2, k = 1 gives 322: 32.2 mm for field 0, 161 degrees for
    // field 1. `field` must be 0 to 3.
    return (stage * 100 + finger * 10 + k + 1) * scale[field];
}

} // namespace calibengine::test

namespace tv_calib {

using calibengine::test::enter;
using calibengine::test::fake_stages;
using calibengine::test::fake_value;
using calibengine::test::FakeStageRecord;

bool run_stage1(const calibengine::CalibSession& open, const calibengine::CalibSession&, const SeedCalib& seed,
                const std::string& urdf_path, const CalibIkConfig*, Stage1Result* out, std::string* error,
                const calibengine::CalibSession*)
{
    // This stage gets a seed and no state, so the seed is converted to keep `input` comparable
    // across stages.
    if (!enter(1, error, nullptr, [&](FakeStageRecord& r) {
            r.frames = open.n_frames;
            r.input = StagedCalibState::from_seed(seed);
            r.urdf = urdf_path;
        })) {
        return false;
    }
    out->R_tilt = fake_stages().tiltR;
    out->gyro_bias_dps.setZero();
    out->tilt_flag = true;
    out->tilt_pitch_deg = 12.5;
    return true;
}

bool run_stage2(const calibengine::CalibSession& open, const calibengine::CalibSession&, const SeedCalib& seed,
                const std::string& urdf_path, const Eigen::Matrix3d&, const double[5][3], const CalibIkConfig*,
                Stage2Result* out, std::string* error)
{
    if (!enter(2, error, nullptr, [&](FakeStageRecord& r) {
            r.frames = open.n_frames;
            r.input = StagedCalibState::from_seed(seed);
            r.urdf = urdf_path;
        })) {
        return false;
    }
    out->base_pos_m = Eigen::Vector3d(0.02, -0.07, 0.01);
    calibengine::test::write_fingers(2, out->bone_lengths_mm, 0, 0, 4);
    // The positions below are filled in whatever the flag says, so a caller that ignores the flag
    // picks up 0.001.
    out->has_palm_mcp = fake_stages().palmMcp;
    out->palm_mcp_m.setConstant(0.001);
    return true;
}

bool run_bcd_stage3_session(const Eigen::MatrixXd&, const Eigen::MatrixXd&, const std::int64_t*, int n,
                            StagedCalibState* state, const std::string& urdf_path, const CalibIkConfig&,
                            const Eigen::MatrixXd* open_positions, const Eigen::MatrixXd* open_orientations,
                            const Eigen::MatrixXd* fist_positions, const Eigen::MatrixXd* fist_orientations,
                            BcdStage3Result* out, std::string* error, std::atomic<bool>* cancel)
{
    if (!enter(3, error, cancel, [&](FakeStageRecord& r) {
            r.frames = n;
            // Copied before the stage writes anything, so the record shows what the earlier stages
            // left in the state.
            r.input = *state;
            r.urdf = urdf_path;
            r.anchorRows.clear();
            r.anchorCols.clear();
            for (const Eigen::MatrixXd* m : {open_positions, open_orientations, fist_positions, fist_orientations}) {
                // -1 marks an anchor matrix that was not given, as distinct from an empty one with
                // 0 rows.
                r.anchorRows.push_back(m != nullptr ? m->rows() : -1);
                r.anchorCols.push_back(m != nullptr ? m->cols() : -1);
            }
            // With a null pointer the matrix of an earlier call stays in the record; anchorRows[0]
            // tells the two cases apart.
            if (open_positions != nullptr) {
                r.openPositions = *open_positions;
            }
        })) {
        return false;
    }
    state->base_R = rpy_deg_to_R(3.0, 0.0, 0.0);
    state->base_pos_m = Eigen::Vector3d(0.03, -0.06, 0.0);
    calibengine::test::write_fingers(3, state->bone_lengths_mm, 0, 0, 4);
    calibengine::test::write_fingers(3, state->coil_offset_rpy_deg, 1, 0, 4);
    calibengine::test::write_fingers(3, state->coil_offset_pos_m, 2, 0, 4);
    calibengine::test::write_fingers(3, state->coil_tx_bias_m, 3, 0, 4);
    // Must follow write_fingers(), which would put 33.3 back in this place. The settings are
    // looked up again because enter() returns only a bool.
    if (calibengine::test::with_environment(3, calibengine::test::fake_stages().stage[3]).farBone) {
        state->bone_lengths_mm(3, 2) = 23e251;
    }
    out->rounds.resize(2);
    // Only the last of the two rounds gets errors, which shows whether a caller reports the final
    // round.
    out->rounds.back().pos_rmse_m = 0.00123456789;
    out->rounds.back().ori_rmse_rad = 0.00001;
    return true;
}

bool run_stage4_thumb(const Eigen::MatrixXd&, const Eigen::MatrixXd&, const std::int64_t*, int n,
                      StagedCalibState* state, const std::string& urdf_path, const CalibIkConfig&,
                      Stage4ThumbResult* result, std::string* error, std::atomic<bool>* cancel)
{
    if (!enter(4, error, cancel, [&](FakeStageRecord& r) {
            r.frames = n;
            r.input = *state;
            r.urdf = urdf_path;
        })) {
        return false;
    }
    // Bones, rotations, positions and biases are written for all five fingers, not just the thumb.
    calibengine::test::write_fingers(4, state->bone_lengths_mm, 0, 0, 4);
    calibengine::test::write_fingers(4, state->coil_offset_rpy_deg, 1, 0, 4);
    calibengine::test::write_fingers(4, state->coil_offset_pos_m, 2, 0, 4);
    calibengine::test::write_fingers(4, state->coil_tx_bias_m, 3, 0, 4);
    result->rounds = 3;
    result->pos_rmse_m = 0.002;
    result->ori_rmse_rad = 0.03;
    result->thumb_s = 1.05;
    result->thumb_ratio_pp = 1.5;
    return true;
}

bool run_stage5_pinch_coil(const std::array<const calibengine::CalibSession*, 4>& sessions, StagedCalibState* state,
                           const std::string& urdf_path, const CalibIkConfig&, int, std::atomic<bool>* cancel,
                           std::string* error)
{
    if (!enter(5, error, cancel, [&](FakeStageRecord& r) {
            r.input = *state;
            r.urdf = urdf_path;
            // Records outlive a call, so the count restarts here; null entries in the array are
            // not counted.
            r.sessions = 0;
            for (const calibengine::CalibSession* s : sessions) {
                r.sessions += s != nullptr ? 1 : 0;
            }
        })) {
        return false;
    }
    calibengine::test::write_fingers(5, state->bone_lengths_mm, 0, 0, 4);
    calibengine::test::write_fingers(5, state->coil_offset_rpy_deg, 1, 0, 4);
    calibengine::test::write_fingers(5, state->coil_offset_pos_m, 2, 0, 4);
    calibengine::test::write_fingers(5, state->coil_tx_bias_m, 3, 0, 4);
    return true;
}

} // namespace tv_calib
