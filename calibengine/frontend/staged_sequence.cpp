/*
 * Runs one hand's calibration stages on the takes it is fed, keeps their results in a
 * CalibengineHandle and assembles the final document with an optional report. A feed tests what it
 * depends on, loads its take, lets a solver work on local data and stores the stage's state and
 * done flag under the mutex only after success. Stages 1 and 2 come first, then the coil rotation;
 * stages 3 and 4 both start from its state, in either order, and stage 5 joins their results but
 * may be left out. use_completed_profile lets a finished document stand in for everything before
 * stage 5.
 */
#include "frontend/staged_sequence.h"

#include "frontend/axis_map.h"
#include "frontend/calib_report.h"
#include "frontend/embedded_documents.h"
#include "frontend/static_window.h"

#include <unistd.h>

#include <utility>
#include <vector>

namespace calibengine {
namespace {

using tv_calib::StagedCalibState;
using Lock = std::lock_guard<std::mutex>;

// Fixed arguments of the coil rotation stage.
constexpr double kCoilRotOmegaThreshDps = 30.0;
constexpr double kCoilRotMotionWindowS = 2.0;
constexpr std::int32_t kCoilRotMinActiveFrames = 3;
constexpr std::size_t kReservedNegatives = 128;
constexpr int kThumb = 0;
constexpr const char* kCancelledText = "cancelled";

// For the solvers that are given the cancel flag. Cancellation is told from failure only by
// comparing the error text, so kCancelledText has to equal what those solvers report.
int fail_stage(CalibengineHandle& h, const std::string& err)
{
    return fail_with(&h, err == kCancelledText ? CALIBENGINE_ERR_CANCELLED : CALIBENGINE_ERR_STAGE, err);
}

// Reads the configuration once per handle.
bool ensure_config(CalibengineHandle& h, std::string* err)
{
    if (h.config_loaded) {
        return true;
    }
    const bool ok = h.config_path.empty()
                        ? tv_calib::load_calib_ik_config_string(std::string(embedded::calib_ik_config_toml()),
                                                                &h.config, err)
                        : tv_calib::load_calib_ik_config(h.config_path, &h.config, err);
    // After a failed load the flag stays false, so the next call tries again.
    h.config_loaded = ok;
    return ok;
}

bool read_seed_document(const CalibengineHandle& h, tv_calib::SeedCalib* out, std::string* err)
{
    return h.seed_text.empty() ? tv_calib::load_seed_toml(h.seed_path, out, err)
                               : tv_calib::load_seed_toml_string(h.seed_text, out, err);
}

// The seed is read once, by the first stage-1/2 feed, and gets the anatomical bone prior.
// 0, or the failure stored as a configuration or document fault.
int ensure_config_and_seed(CalibengineHandle& h)
{
    std::string err;
    if (!ensure_config(h, &err)) {
        return fail_with(&h, CALIBENGINE_ERR_INPUT, err);
    }
    // A filled hand name marks the seed as read. A failed read leaves the seed unchanged and so
    // still unmarked, and the next feed reads it again.
    if (!h.seed.hand.empty()) {
        return CALIBENGINE_OK;
    }
    if (!read_seed_document(h, &h.seed, &err)) {
        return fail_document(&h, CALIBENGINE_ERR_INPUT, Document::kGiven, err);
    }
    // The prior replaces the document's bone lengths before stages 1 and 2 see them. The handle's
    // hand then takes the place of the one the document names.
    tv_calib::apply_bone_prior(&h.seed);
    h.seed.hand = h.hand;
    return CALIBENGINE_OK;
}

// A new reference record holding the negatives of the held base takes and the thumb take, or
// else the seed's own negatives. *out is set only on success.
bool build_orientation_negatives(const CalibengineHandle& h,
                                 std::shared_ptr<tv_calib::OrientationPinchCalibration>* out, std::string* err)
{
    auto calib = std::make_shared<tv_calib::OrientationPinchCalibration>();
    // With any of the four sources absent, none of the takes is used and the seed's negatives
    // stand in. If the seed has none either, the list is empty and the result still true, so
    // callers test for emptiness themselves.
    if (h.open_static && h.fist_static && h.repeated_fist && !h.thumb_negatives.empty()) {
        calib->negatives.reserve(kReservedNegatives);
        for (const CalibSession* take : {h.open_static.get(), h.fist_static.get(), h.repeated_fist.get()}) {
            std::vector<tv_calib::PinchReference> scratch;
            if (take->hand != h.hand) {
                return false;
            }
            if (!tv_calib::sample_orientation_negative(*take, &scratch, err)) {
                return false;
            }
            calib->negatives.insert(calib->negatives.end(), scratch.begin(), scratch.end());
        }
        calib->negatives.insert(calib->negatives.end(), h.thumb_negatives.begin(), h.thumb_negatives.end());
    } else if (h.seed.orientation_pinch) {
        calib->negatives = h.seed.orientation_pinch->negatives;
    }
    *out = std::move(calib);
    return true;
}

// Under the lock: the order test of one call, 0 or the refusal.
int refuse_unless(CalibengineHandle& h, bool allowed, const char* refusal)
{
    return allowed ? CALIBENGINE_OK : fail_with(&h, CALIBENGINE_ERR_ORDER, refusal);
}

// The lock ends with this call, before refuse_unless stores a refusal and before the feed starts
// its file reading and solving.
bool order_allows(CalibengineHandle& h, bool (*test)(const CalibengineHandle&))
{
    const Lock lock(h.mutex);
    return test(h);
}

} // namespace

// The caller owns the returned take; null means failure. A trim that is zero, negative or NaN
// leaves the take whole.
std::unique_ptr<CalibSession> load_take(const std::string& path, double trim_s, const std::string& axmap_json_path,
                                        std::string* err)
{
    auto take = std::make_unique<CalibSession>();
    if (!load_calib_session_v2(path, axmap_json_path, take.get(), err)) {
        return nullptr;
    }
    if (trim_s > 0.0 && !trim_prefix_duration_s(take.get(), trim_s, kTrimMinFrames, err)) {
        return nullptr;
    }
    return take;
}

// Gives one row per frame: five coils make 15 position and 20 quaternion columns. The session
// stores frame after frame, hence the row-major maps; the assignment copies into Eigen's
// column-major order, so the matrices do not depend on the session afterwards.
void session_matrices(const CalibSession& session, Eigen::MatrixXd* P, Eigen::MatrixXd* Q)
{
    using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    const Eigen::Index n = session.n_frames;
    *P = Eigen::Map<const RowMajor>(session.coil_pos_m.data(), n, 15);
    *Q = Eigen::Map<const RowMajor>(session.coil_quat_wxyz.data(), n, 20);
}

// Reduces a static take to a single pose, with positions and attitudes averaged over the same
// window of frames. The outputs are assigned at the end, so a failure leaves them unchanged.
bool static_window_pose(const CalibSession& session, const tv_calib::CalibIkConfig& config,
                        Eigen::MatrixXd* positions, Eigen::MatrixXd* quats, std::string* err)
{
    tv_calib::StaticWindowResult window;
    if (!tv_calib::find_min_variance_window(session.monotonic_ns.data(), session.n_frames, session.coil_pos_m.data(),
                                            config.static_window.duration_s, config.static_window.max_pos_var_m2,
                                            &window, err)) {
        return false;
    }
    Eigen::MatrixXd pos(1, 15);
    Eigen::MatrixXd quat(1, 20);
    std::vector<Eigen::Vector4d> attitudes;
    for (int c = 0; c < kCoilCount; ++c) {
        for (int k = 0; k < 3; ++k) {
            pos(0, 3 * c + k) = window.mean_pos_m(c, k);
        }
        attitudes.clear();
        // Both ends belong to the window: first 10 and last 12 give three quaternions. Coil 3 of
        // frame 2 starts at 20 * 2 + 4 * 3 = 52. The values are read as plain vectors, not as
        // Eigen quaternions, which store w last, because mean_quat_wxyz expects w in element 0.
        for (std::int32_t i = window.first; i <= window.last; ++i) {
            attitudes.emplace_back(Eigen::Map<const Eigen::Vector4d>(&session.coil_quat_wxyz[20 * i + 4 * c]));
        }
        quat.block<1, 4>(0, 4 * c) =
            tv_calib::mean_quat_wxyz(attitudes.data(), static_cast<int>(attitudes.size())).transpose();
    }
    *positions = std::move(pos);
    *quats = std::move(quat);
    return true;
}

int feed_stage12(CalibengineHandle& h, const std::string& open_static_path, const std::string& fist_static_path,
                 double open_trim_s, double fist_trim_s)
{
    if (const int rc = ensure_config_and_seed(h)) {
        return rc;
    }
    std::string err;
    auto open = load_take(open_static_path, open_trim_s, h.axmap_json_path, &err);
    if (!open) {
        return fail_with(&h, CALIBENGINE_ERR_INPUT, err);
    }
    // Neither solver of this feed receives the cancel flag, so a request raised during a load or
    // during stage 1 takes effect at the next of these checks.
    if (const int rc = check_cancelled(&h)) {
        return rc;
    }
    auto fist = load_take(fist_static_path, fist_trim_s, h.axmap_json_path, &err);
    if (!fist) {
        return fail_with(&h, CALIBENGINE_ERR_INPUT, err);
    }
    if (const int rc = check_cancelled(&h)) {
        return rc;
    }
    tv_calib::Stage1Result stage1;
    if (!tv_calib::run_stage1(*open, *fist, h.seed, h.urdf_path, &h.config, &stage1, &err, nullptr)) {
        return fail_with(&h, CALIBENGINE_ERR_STAGE, err);
    }
    if (const int rc = check_cancelled(&h)) {
        return rc;
    }
    // run_stage2 reads finger by finger while the matrix is stored column by column, so the values
    // are copied by index. Finger 1, coordinate 2 is element 5 of this array but element 11 of the
    // matrix storage.
    double fingerInputs[5][3];
    for (int f = 0; f < 5; ++f) {
        for (int k = 0; k < 3; ++k) {
            fingerInputs[f][k] = stage1.stage2_finger_inputs(f, k);
        }
    }
    tv_calib::Stage2Result stage2;
    if (!tv_calib::run_stage2(*open, *fist, h.seed, h.urdf_path, stage1.R_tilt, fingerInputs, &h.config, &stage2,
                              &err)) {
        return fail_with(&h, CALIBENGINE_ERR_STAGE, err);
    }
    // No step after this reports a failure, so the takes, results and flags change together under
    // one lock.
    const Lock lock(h.mutex);
    if (stage2.has_palm_mcp) {
        // The points go into the seed because from_seed carries it into the stage states, from
        // which finalize takes them.
        tv_calib::copy_stage2_palm_mcp_to_seed(stage2, &h.seed);
    }
    h.open_static = std::move(open);
    h.fist_static = std::move(fist);
    h.stage1 = stage1;
    h.stage2 = stage2;
    h.stage12_done = true;
    // Everything later rests on the replaced takes and results, so its flags are cleared and the
    // pinch references and thumb negatives are dropped, the seed's references included.
    h.coil_rot_done = h.stage3_done = h.stage4_done = h.stage5_done = false;
    h.orientation_pinch.reset();
    h.seed.orientation_pinch.reset();
    h.thumb_negatives.clear();
    h.last_error.store("");
    return CALIBENGINE_OK;
}

int feed_coil_rot(CalibengineHandle& h, const std::string& repeated_fist_path, double trim_s)
{
    // stage12_done alone is not enough: use_completed_profile sets it without loading a take, and
    // open_static is dereferenced below.
    if (const int rc = refuse_unless(h, order_allows(h, [](const CalibengineHandle& x) {
                                         return x.stage12_done && x.open_static != nullptr;
                                     }),
                                     "feed_stage12 required before coil_rot")) {
        return rc;
    }
    std::string err;
    auto take = load_take(repeated_fist_path, trim_s, h.axmap_json_path, &err);
    if (!take) {
        return fail_with(&h, CALIBENGINE_ERR_INPUT, err);
    }
    if (const int rc = check_cancelled(&h)) {
        return rc;
    }
    tv_calib::CoilRotResult coilRot;
    if (!tv_calib::run_coil_rot(*h.open_static, *take, h.stage1.R_tilt, h.stage1.gyro_bias_dps, h.hand, &coilRot,
                                &err, kCoilRotOmegaThreshDps, kCoilRotMotionWindowS, kCoilRotMinActiveFrames, false,
                                nullptr, h.axmap_json_path)) {
        return fail_with(&h, CALIBENGINE_ERR_STAGE, err);
    }
    StagedCalibState state = StagedCalibState::from_seed(h.seed);
    // These assignments must follow from_seed, which fills the same fields from the seed.
    state.base_R = h.stage1.R_tilt;
    state.base_pos_m = h.stage2.base_pos_m;
    state.bone_lengths_mm = h.stage2.bone_lengths_mm;
    state.coil_offset_rpy_deg = coilRot.rpy_deg;
    // Both hold one row per finger (x, y, z): the result's column-major storage is the
    // coordinate-by-coordinate order.
    state.gyro_bias_dps = h.stage1.gyro_bias_dps;
    state.tilt_flag = h.stage1.tilt_flag;
    state.tilt_pitch_deg = h.stage1.tilt_pitch_deg;

    const Lock lock(h.mutex);
    h.repeated_fist = std::move(take);
    h.repeated_fist_path = repeated_fist_path;
    h.repeated_fist_trim_s = trim_s;
    h.coil_rot = coilRot;
    h.coil_rot_done = true;
    h.state_coil_rot = std::move(state);
    // The stage-5 flag is not touched here, but finalize asks for stages 3 and 4 first, and
    // feeding either of them clears it.
    h.stage3_done = h.stage4_done = false;
    h.last_error.store("");
    return CALIBENGINE_OK;
}

int feed_stage3(CalibengineHandle& h, const std::string& repeated_fist_path, double trim_s)
{
    if (const int rc = refuse_unless(h, order_allows(h, [](const CalibengineHandle& x) {
                                         return x.coil_rot_done && x.open_static != nullptr &&
                                                x.fist_static != nullptr;
                                     }),
                                     "feed_coil_rot required before stage3")) {
        return rc;
    }
    std::string err;
    // The take the coil rotation already read is used again when it is the same cut.
    const bool reuse = h.repeated_fist != nullptr && h.repeated_fist_path == repeated_fist_path &&
                       h.repeated_fist_trim_s == trim_s;
    // The path text and the trim must match exactly; another spelling of the same path is loaded
    // again.
    if (!reuse) {
        auto take = load_take(repeated_fist_path, trim_s, h.axmap_json_path, &err);
        if (!take) {
            return fail_with(&h, CALIBENGINE_ERR_INPUT, err);
        }
        // Stored before the solver runs, so the take stays even if the stage fails, and a retry
        // with the same path and trim reuses it.
        const Lock lock(h.mutex);
        h.repeated_fist = std::move(take);
        h.repeated_fist_path = repeated_fist_path;
        h.repeated_fist_trim_s = trim_s;
    }
    // The take is read without the lock until the solver returns, so h.repeated_fist must not be
    // replaced by another feed in the meantime.
    const CalibSession& take = *h.repeated_fist;
    Eigen::MatrixXd P, Q;
    session_matrices(take, &P, &Q);
    Eigen::MatrixXd openPos, openQuat, fistPos, fistQuat;
    if (!static_window_pose(*h.open_static, h.config, &openPos, &openQuat, &err) ||
        !static_window_pose(*h.fist_static, h.config, &fistPos, &fistQuat, &err)) {
        return fail_with(&h, CALIBENGINE_ERR_STAGE, err);
    }
    if (const int rc = check_cancelled(&h)) {
        return rc;
    }
    StagedCalibState state;
    {
        // The solver changes this copy. state_coil_rot stays as it was, which lets stages 3 and 4
        // run in either order, or again, from the same start.
        const Lock lock(h.mutex);
        state = h.state_coil_rot;
    }
    tv_calib::BcdStage3Result result;
    if (!tv_calib::run_bcd_stage3_session(P, Q, take.monotonic_ns.data(), take.n_frames, &state, h.urdf_path,
                                          h.config, &openPos, &openQuat, &fistPos, &fistQuat, &result, &err,
                                          &h.cancel_requested)) {
        return fail_stage(h, err);
    }
    if (const int rc = check_cancelled(&h)) {
        return rc;
    }
    const Lock lock(h.mutex);
    h.state_stage3 = std::move(state);
    h.stage3_done = true;
    // Stage 5 started from the previous stage-3 state, so its result no longer counts. Stage 4
    // does not use that state and keeps its flag.
    h.stage5_done = false;
    h.orientation_pinch.reset();
    h.figures.stage3_rounds = static_cast<std::int32_t>(result.rounds.size());
    if (!result.rounds.empty()) {
        h.figures.stage3_pos_rmse_m = result.rounds.back().pos_rmse_m;
        h.figures.stage3_ori_rmse_rad = result.rounds.back().ori_rmse_rad;
    }
    h.last_error.store("");
    return CALIBENGINE_OK;
}

int feed_stage4(CalibengineHandle& h, const std::string& thumb_motion_path, double trim_s)
{
    // No static take and no stage-3 result is used here, so the coil rotation is the one
    // requirement.
    if (const int rc = refuse_unless(h, order_allows(h, [](const CalibengineHandle& x) { return x.coil_rot_done; }),
                                     "feed_coil_rot required before stage4")) {
        return rc;
    }
    std::string err;
    const auto take = load_take(thumb_motion_path, trim_s, h.axmap_json_path, &err);
    if (!take) {
        return fail_with(&h, CALIBENGINE_ERR_INPUT, err);
    }
    // Sampled before the solver runs, so that an unusable take is refused early, but stored only
    // with the solved state, so that both come from the same take.
    std::vector<tv_calib::PinchReference> negatives;
    if (take->hand != h.hand) {
        return fail_with(&h, CALIBENGINE_ERR_INPUT, "");
    }
    if (!tv_calib::sample_orientation_negative(*take, &negatives, &err)) {
        return fail_with(&h, CALIBENGINE_ERR_INPUT, err);
    }
    if (const int rc = check_cancelled(&h)) {
        return rc;
    }
    Eigen::MatrixXd P, Q;
    session_matrices(*take, &P, &Q);
    StagedCalibState state;
    {
        const Lock lock(h.mutex);
        state = h.state_coil_rot;
    }
    tv_calib::Stage4ThumbResult result;
    if (!tv_calib::run_stage4_thumb(P, Q, take->monotonic_ns.data(), take->n_frames, &state, h.urdf_path, h.config,
                                    &result, &err, &h.cancel_requested)) {
        return fail_stage(h, err);
    }
    if (const int rc = check_cancelled(&h)) {
        return rc;
    }
    const Lock lock(h.mutex);
    h.state_stage4 = std::move(state);
    h.stage4_done = true;
    h.stage5_done = false;
    h.orientation_pinch.reset();
    h.thumb_negatives = std::move(negatives);
    h.figures.stage4_rounds = result.rounds;
    h.figures.stage4_pos_rmse_m = result.pos_rmse_m;
    h.figures.stage4_ori_rmse_rad = result.ori_rmse_rad;
    h.figures.thumb_s = result.thumb_s;
    h.figures.thumb_ratio_pp = result.thumb_ratio_pp;
    h.last_error.store("");
    return CALIBENGINE_OK;
}

int feed_stage5(CalibengineHandle& h, const std::array<std::string, 4>& pinch_paths, double trim_s)
{
    if (const int rc = refuse_unless(
            h, order_allows(h, [](const CalibengineHandle& x) { return x.stage3_done && x.stage4_done; }),
            "feed_stage3+4 required before stage5")) {
        return rc;
    }
    std::string err;
    std::array<std::unique_ptr<CalibSession>, 4> takes;
    for (std::size_t i = 0; i < takes.size(); ++i) {
        takes[i] = load_take(pinch_paths[i], trim_s, h.axmap_json_path, &err);
        if (!takes[i]) {
            return fail_with(&h, CALIBENGINE_ERR_INPUT, err);
        }
        if (takes[i]->hand != h.hand) {
            return fail_with(&h, CALIBENGINE_ERR_NULL, "orientation pinch: hand mismatch");
        }
        if (const int rc = check_cancelled(&h)) {
            return rc;
        }
    }
    std::shared_ptr<tv_calib::OrientationPinchCalibration> references;
    if (!build_orientation_negatives(h, &references, &err)) {
        return fail_with(&h, CALIBENGINE_ERR_INPUT, err);
    }
    // Reported as an order fault because the negatives come from earlier feeds or the seed, not
    // from the four pinch takes.
    if (references->negatives.empty()) {
        return fail_with(&h, CALIBENGINE_ERR_ORDER, "orientation pinch needs base takes");
    }
    // Positive i comes from path i, and the solver receives the takes in the same sequence, so the
    // order of the four paths matters.
    for (std::size_t i = 0; i < takes.size(); ++i) {
        if (!tv_calib::mean_orientation_positive(*takes[i], &references->positives[i], &err)) {
            return fail_with(&h, CALIBENGINE_ERR_INPUT, err);
        }
    }
    // Set only once all four positives are in place; the negatives-only record that finalize may
    // attach does not get this mark.
    references->ready = true;
    StagedCalibState state;
    {
        const Lock lock(h.mutex);
        // The base and fingers 1 to 4 come from stage 3, the thumb row from stage 4. The two can
        // be joined because both stages started from the same coil rotation state. finalize
        // repeats this merge, so a change here belongs there too.
        state = h.state_stage3;
        state.bone_lengths_mm.row(kThumb) = h.state_stage4.bone_lengths_mm.row(kThumb);
        state.coil_offset_rpy_deg.row(kThumb) = h.state_stage4.coil_offset_rpy_deg.row(kThumb);
        state.coil_offset_pos_m.row(kThumb) = h.state_stage4.coil_offset_pos_m.row(kThumb);
    }
    if (!tv_calib::run_stage5_pinch_coil({takes[0].get(), takes[1].get(), takes[2].get(), takes[3].get()}, &state,
                                         h.urdf_path, h.config, 0, &h.cancel_requested, &err)) {
        return fail_stage(h, err);
    }
    if (const int rc = check_cancelled(&h)) {
        return rc;
    }
    const Lock lock(h.mutex);
    h.state_stage5 = std::move(state);
    h.orientation_pinch = std::move(references);
    h.stage5_done = true;
    h.last_error.store("");
    return CALIBENGINE_OK;
}

int use_completed_profile(CalibengineHandle& h)
{
    if (h.seed_text.empty() && h.seed_path.empty()) {
        return fail_with(&h, CALIBENGINE_ERR_ORDER, "use_completed_profile needs user calib TOML");
    }
    std::string err;
    if (!ensure_config(h, &err)) {
        return fail_with(&h, CALIBENGINE_ERR_INPUT, err);
    }
    // The document's own bones, coil offsets and biases stand for stages 1 to 4: no prior.
    tv_calib::SeedCalib seed;
    if (!read_seed_document(h, &seed, &err)) {
        return fail_document(&h, CALIBENGINE_ERR_INPUT, Document::kGiven, err);
    }
    seed.hand = h.hand;
    StagedCalibState state = StagedCalibState::from_seed(seed);
    // With equal states for stages 3 and 4, the later merge of thumb and fingers gives back the
    // document's own values.
    StagedCalibState state3 = state;
    StagedCalibState state4 = state;

    const Lock lock(h.mutex);
    h.seed = std::move(seed);
    h.state_coil_rot = std::move(state);
    h.state_stage3 = std::move(state3);
    h.state_stage4 = std::move(state4);
    // Stage 5 or finalize can follow directly. Takes may be absent all the same, which is why the
    // feeds that need them test the pointers as well.
    h.stage12_done = h.coil_rot_done = h.stage3_done = h.stage4_done = true;
    h.stage5_done = false;
    h.orientation_pinch.reset();
    h.last_error.store("");
    return CALIBENGINE_OK;
}

int finalize(CalibengineHandle& h, const std::string& report_path)
{
    bool stage12 = false;
    bool laterStages = false;
    {
        const Lock lock(h.mutex);
        stage12 = h.stage12_done;
        laterStages = h.coil_rot_done && h.stage3_done && h.stage4_done;
    }
    if (!stage12) {
        return fail_with(&h, CALIBENGINE_ERR_ORDER, "nothing to finalize");
    }
    if (!laterStages) {
        return fail_with(&h, CALIBENGINE_ERR_ORDER, "finalize needs coil_rot + stage3 + stage4");
    }
    // Starting from the seed supplies what no stage state overwrites below, such as the coil and
    // pad distances, and the x biases when stage 5 has not run.
    tv_calib::SeedCalib R = h.seed;
    R.hand = h.hand;
    bool stage5 = false;
    ReportFigures figures;
    {
        const Lock lock(h.mutex);
        const StagedCalibState& s3 = h.state_stage3;
        const StagedCalibState& s4 = h.state_stage4;
        R.base_R = s3.base_R;
        R.base_pos_m = s3.base_pos_m;
        if (s3.seed.has_palm_mcp) {
            R.has_palm_mcp = true;
            R.palm_mcp_m = s3.seed.palm_mcp_m;
        }
        R.bone_lengths_mm.bottomRows<4>() = s3.bone_lengths_mm.bottomRows<4>();
        R.coil_offset_rpy_deg.bottomRows<4>() = s3.coil_offset_rpy_deg.bottomRows<4>();
        R.coil_offset_pos_m.bottomRows<4>() = s3.coil_offset_pos_m.bottomRows<4>();
        R.bone_lengths_mm.row(kThumb) = s4.bone_lengths_mm.row(kThumb);
        R.coil_offset_rpy_deg.row(kThumb) = s4.coil_offset_rpy_deg.row(kThumb);
        R.coil_offset_pos_m.row(kThumb) = s4.coil_offset_pos_m.row(kThumb);
        stage5 = h.stage5_done;
        // Has to follow the merge above, because it replaces part of it: the bones and coil
        // positions of fingers 1 to 4, and the x biases of all five. Coil rotations and the
        // thumb's bones and position keep their merged values.
        if (stage5) {
            const StagedCalibState& s5 = h.state_stage5;
            R.orientation_pinch = h.orientation_pinch;
            R.coil_tx_bias_m = s5.coil_tx_bias_m;
            R.bone_lengths_mm.bottomRows<4>() = s5.bone_lengths_mm.bottomRows<4>();
            R.coil_offset_pos_m.bottomRows<4>() = s5.coil_offset_pos_m.bottomRows<4>();
        }
        figures = h.figures;
    }
    std::string err;
    if (!stage5) {
        std::shared_ptr<tv_calib::OrientationPinchCalibration> negatives;
        if (!build_orientation_negatives(h, &negatives, &err)) {
            return fail_with(&h, CALIBENGINE_ERR_INPUT, err);
        }
        // R still holds the seed's references here. A negatives-only record would displace any
        // positives among them, so they are kept when no base take is held; otherwise the gathered
        // negatives go in.
        if (!negatives->negatives.empty() && (h.open_static != nullptr || !R.orientation_pinch)) {
            R.orientation_pinch = std::move(negatives);
        }
    }
    // The formatter writes any values, and without an output path the staging step with its own
    // check is skipped, so the result has to be checked here.
    if (!tv_calib::check_hand_calibration(R, &err)) {
        return fail_document(&h, CALIBENGINE_ERR_STAGE, Document::kResult, err);
    }
    std::string text;
    if (!tv_calib::format_hand_calibration_toml(R, &text, &err)) {
        return fail_with(&h, CALIBENGINE_ERR_INPUT, err);
    }
    // Both files are written under their temporary names before either replaces its target, then
    // the document moves before the report: a failure leaves both old files, or the new document
    // beside the old report, never a report that describes a document not on disk.
    tv_calib::PendingDocument document;
    // An empty path turns that output off; with both empty, the text kept in result_toml is the
    // only product.
    const bool writeDocument = !h.out_toml_path.empty();
    const bool writeReport = !report_path.empty();
    if (writeDocument && !tv_calib::stage_hand_calibration_toml(h.out_toml_path, R, &document, &err)) {
        return fail_with(&h, CALIBENGINE_ERR_INPUT, err);
    }
    if (writeReport && !stage_report_json(h.hand, figures, report_path, &err)) {
        // The document's temporary file is already on disk, and no later step would rename or
        // remove it.
        if (writeDocument) {
            ::unlink(document.temp.c_str());
        }
        return fail_with(&h, CALIBENGINE_ERR_INPUT, err);
    }
    if (writeDocument && !tv_calib::commit_hand_calibration_toml(document, &err)) {
        if (writeReport) {
            discard_staged_report_json(report_path);
        }
        return fail_with(&h, CALIBENGINE_ERR_INPUT, err);
    }
    // The new document is already in place at this point, so a failure here returns an error with
    // the document replaced and result_toml still holding its former text.
    if (writeReport && !commit_report_json(report_path, &err)) {
        return fail_with(&h, CALIBENGINE_ERR_INPUT, err);
    }
    const Lock lock(h.mutex);
    h.result_toml = std::move(text);
    h.last_error.store("");
    return CALIBENGINE_OK;
}

} // namespace calibengine
