// The exported C interface: argument checks, and a catch-all at every boundary so that no
// exception reaches the caller.

#include "ikengine/tv_ik.h"

#include "calibengine.h"
#include "embedded_documents.h"
#include "hand_profile.h"
#include "ik_handle.h"
#include "kinematics/build_time.h"
#include "static_calibration.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>

namespace {

constexpr const char* kLibraryVersion = "1.1.6";
constexpr std::int32_t kAbiVersion = 4;

bool empty_text(const char* text) { return text == nullptr || text[0] == '\0'; }

// Shared by the creators that load a calibration. The hand is checked first, so nothing is read
// for a hand above kRightHand. Loading and construction both run inside the try block, and a
// failure in either becomes a null handle.
template <typename Load>
TvIkHandle* build(std::uint8_t hand, const Load& loadCalibration) noexcept
{
    if (hand > tv_ik::kRightHand) {
        return nullptr;
    }
    try {
        return new TvIkHandle(hand, loadCalibration());
    } catch (...) {
        return nullptr;
    }
}

// Runs a handle operation, turning any exception into -7.
template <typename Operation>
std::int32_t guarded(Operation&& operation) noexcept
{
    try {
        return operation();
    } catch (...) {
        return TV_IK_ERR_INTERNAL;
    }
}

} // namespace

extern "C" {

TvIkHandle* tv_ik_create(const char* calibration_path, uint8_t hand)
{
    if (empty_text(calibration_path)) {
        return nullptr;
    }
    return build(hand, [&] {
        // With an error code the check reports a missing path as false instead of throwing. A
        // directory such as /tmp also fails it. The exception thrown next does not leave the
        // library, since build turns it into null.
        std::error_code ec;
        if (!std::filesystem::is_regular_file(calibration_path, ec)) {
            throw std::runtime_error("tv_ik: not a calibration file");
        }
        return tv_ik::load_calibengine(calibration_path);
    });
}

TvIkHandle* tv_ik_create_from_toml(const char* calibration_toml, uint8_t hand)
{
    if (empty_text(calibration_toml)) {
        return nullptr;
    }
    return build(hand, [&] { return tv_ik::load_calibengine_from_string(calibration_toml); });
}

// Reads the profile into text and then follows the same path as a document passed in directly, so
// an empty profile is refused by the empty text check there. The try block covers reading and
// allocating the string.
TvIkHandle* tv_ik_create_from_profile(const char* profile_path, uint8_t hand)
{
    if (empty_text(profile_path)) {
        return nullptr;
    }
    try {
        std::string text;
        if (!tv_ik::read_hand_profile_file(profile_path, text)) {
            return nullptr;
        }
        return tv_ik_create_from_toml(text.c_str(), hand);
    } catch (...) {
        return nullptr;
    }
}

void tv_ik_destroy(TvIkHandle* handle) { delete handle; }

int32_t tv_ik_feed(TvIkHandle* handle, const TvIkInput* input)
{
    if (handle == nullptr || input == nullptr) {
        return TV_IK_ERR_NULL;
    }
    return guarded([&] { return handle->feed(*input); });
}

int32_t tv_ik_step(TvIkHandle* handle, const TvIkInput* input, TvIkResult* out)
{
    const std::int32_t status = tv_ik_feed(handle, input);
    // The result is copied whatever the feed returned, even for a null input. After a refused
    // sample, the returned code names the refusal while out->status still describes the stored
    // result.
    if (handle != nullptr && out != nullptr) {
        *out = handle->result_copy();
    }
    return status;
}

int32_t tv_ik_get_result(TvIkHandle* handle, TvIkResult* out)
{
    if (handle == nullptr || out == nullptr) {
        return TV_IK_ERR_NULL;
    }
    *out = handle->result_copy();
    // On success this is the stored status and not the outcome of the copy, so a code such as
    // TV_IK_NO_SAMPLE comes with a filled result.
    return out->status;
}

int32_t tv_ik_skeleton_poses(TvIkHandle* handle, float* pos_out, float* quat_out)
{
    if (handle == nullptr || pos_out == nullptr || quat_out == nullptr) {
        return TV_IK_ERR_NULL;
    }
    return guarded([&] {
        // The poses go straight into the caller's buffers and are tested there, so after
        // TV_IK_ERR_INTERNAL the buffers may already hold the rejected numbers. Their contents
        // count only with TV_IK_OK.
        handle->skeleton_poses(pos_out, quat_out);
        // A pose that is not finite is no pose: the caller must not draw it.
        const auto finite = [](const float* values, int count) {
            return std::all_of(values, values + count, [](float v) { return std::isfinite(v); });
        };
        return finite(pos_out, 3 * TV_IK_SKELETON_FRAMES) && finite(quat_out, 4 * TV_IK_SKELETON_FRAMES)
                   ? TV_IK_OK
                   : TV_IK_ERR_INTERNAL;
    });
}

int32_t tv_ik_world_poses_to_root(TvIkHandle* handle, int32_t n, const double* pos, const double* quat,
                                  float* pos_out, float* quat_out)
{
    if (handle == nullptr || pos == nullptr || quat == nullptr || pos_out == nullptr || quat_out == nullptr) {
        return TV_IK_ERR_NULL;
    }
    // The upper limit is the number of skeleton frames, so outputs sized for a whole skeleton are
    // large enough for any accepted n.
    if (n < 1 || n > TV_IK_SKELETON_FRAMES) {
        return TV_IK_ERR_ARGUMENT;
    }
    return guarded([&] {
        handle->world_poses_to_root(n, pos, quat, pos_out, quat_out);
        return TV_IK_OK;
    });
}

int32_t tv_ik_viz_targets(TvIkHandle* handle, const TvIkInput* input, double* pos_out, double* quat_out)
{
    if (handle == nullptr || input == nullptr || pos_out == nullptr || quat_out == nullptr) {
        return TV_IK_ERR_NULL;
    }
    // The input need not be the sample last fed. For another frame the targets are prepared
    // separately and those of the fed sample remain.
    return guarded([&] {
        handle->viz_targets(*input, pos_out, quat_out);
        return TV_IK_OK;
    });
}

int32_t tv_ik_viz_forearm(TvIkHandle* handle, const TvIkInput* input, double* pos_out, double* quat_out,
                          uint8_t* valid_out)
{
    if (handle == nullptr || input == nullptr || pos_out == nullptr || quat_out == nullptr || valid_out == nullptr) {
        return TV_IK_ERR_NULL;
    }
    return guarded([&] {
        handle->viz_forearm(*input, pos_out, quat_out, valid_out);
        return TV_IK_OK;
    });
}

int32_t tv_ik_diag_fk(TvIkHandle* handle, const double* target_pos, const double* target_quat, double* tip_pos,
                      double* tip_quat, double* coil_pos, double* coil_quat, double* pos_err_mm, double* ang_err_deg)
{
    if (handle == nullptr || target_pos == nullptr || target_quat == nullptr || tip_pos == nullptr ||
        tip_quat == nullptr || coil_pos == nullptr || coil_quat == nullptr || pos_err_mm == nullptr ||
        ang_err_deg == nullptr) {
        return TV_IK_ERR_NULL;
    }
    // The target arrays are inputs and the six others are outputs. All are required, so a caller
    // interested in one error still supplies the rest.
    return guarded([&] {
        handle->diag_fk(target_pos, target_quat, tip_pos, tip_quat, coil_pos, coil_quat, pos_err_mm, ang_err_deg);
        return TV_IK_OK;
    });
}

int32_t tv_ik_set_pinch_enabled(TvIkHandle* handle, int32_t enabled)
{
    if (handle == nullptr) {
        return TV_IK_ERR_NULL;
    }
    return guarded([&] { return handle->set_pinch_enabled(enabled != 0); });
}

int32_t tv_ik_get_pinch_enabled(TvIkHandle* handle, int32_t* enabled_out)
{
    if (handle == nullptr || enabled_out == nullptr) {
        return TV_IK_ERR_NULL;
    }
    *enabled_out = handle->configuration.pinch.enabled ? 1 : 0;
    return TV_IK_OK;
}

int32_t tv_ik_set_finger_disturbed(TvIkHandle* handle, int32_t finger, int32_t disturbed)
{
    if (handle == nullptr) {
        return TV_IK_ERR_NULL;
    }
    // The solver itself decides whether the finger number is valid, and its false becomes the hand
    // error. Numbers such as -1 and 5 are refused this way.
    return handle->solver->set_finger_disturbed(finger, disturbed != 0) ? TV_IK_OK : TV_IK_ERR_HAND;
}

int32_t tv_ik_set_iteration_cap(TvIkHandle* handle, int32_t cap)
{
    if (handle == nullptr) {
        return TV_IK_ERR_NULL;
    }
    if (cap < 0) {
        return TV_IK_ERR_ARGUMENT;
    }
    handle->solver->set_iteration_cap(cap);
    return TV_IK_OK;
}

int32_t tv_ik_set_base_heading_trim_deg(TvIkHandle* handle, double trim_deg)
{
    if (handle == nullptr) {
        return TV_IK_ERR_NULL;
    }
    return guarded([&] {
        // The value goes through apply_heading_trim and is not assigned directly, so it can be
        // limited on the way. The getter returns what was stored: a request for 100 reads back as
        // 15.
        tv_ik::apply_heading_trim(handle->calibration, trim_deg);
        return TV_IK_OK;
    });
}

int32_t tv_ik_get_base_heading_trim_deg(TvIkHandle* handle, double* trim_deg_out)
{
    if (handle == nullptr || trim_deg_out == nullptr) {
        return TV_IK_ERR_NULL;
    }
    *trim_deg_out = handle->calibration.heading_trim_deg;
    return TV_IK_OK;
}

int32_t tv_ik_get_disturb_tuning(TvIkHandle* handle, TvIkDisturbTuning* out)
{
    if (handle == nullptr || out == nullptr) {
        return TV_IK_ERR_NULL;
    }
    // Copies the settings in effect for this handle. The thresholds are narrowed to float, so
    // callers should compare them with float values.
    const tv_ik::DisturbConfig& d = handle->configuration.disturb;
    out->immediate_enter_below = static_cast<float>(d.immediate_enter_below);
    out->accumulated_enter_below = static_cast<float>(d.accumulated_enter_below);
    out->accumulated_enter_frames = d.accumulated_enter_frames;
    out->exit_above = static_cast<float>(d.exit_above);
    out->enter_ms = d.enter_ms;
    out->enter_abort_ms = d.enter_abort_ms;
    out->exit_hold_ms = d.exit_hold_ms;
    return TV_IK_OK;
}

int32_t tv_ik_reset_continuous_state(TvIkHandle* handle)
{
    if (handle == nullptr) {
        return TV_IK_ERR_NULL;
    }
    handle->reset_continuous_state();
    return TV_IK_OK;
}

int32_t tv_ik_test_poke_continuous(TvIkHandle* handle, double a, double b, double c, int32_t d, int32_t e,
                                   int64_t timestamp_ns)
{
    if (handle == nullptr) {
        return TV_IK_ERR_NULL;
    }
    // The flags keep their low 8 bits: 0x101 is stored as 1, and 0x100 would be stored as 0. The
    // time stamp belongs to the handle and not to the solver, so it is written separately.
    handle->solver->test_write_continuous(a, b, c, static_cast<std::uint8_t>(d), static_cast<std::uint8_t>(e));
    handle->last_sample_timestamp_ns = timestamp_ns;
    return TV_IK_OK;
}

int32_t tv_ik_test_read_continuous(TvIkHandle* handle, double* a, double* b, double* c, int32_t* d, int32_t* e,
                                   int64_t* timestamp_ns)
{
    if (handle == nullptr) {
        return TV_IK_ERR_NULL;
    }
    // The solver delivers flags of one byte while the caller's are 32 bits wide, so they pass
    // through locals. Each output is written only if its pointer is given.
    std::uint8_t flagD = 0, flagE = 0;
    handle->solver->test_read_continuous(a, b, c, &flagD, &flagE);
    if (d != nullptr) {
        *d = flagD;
    }
    if (e != nullptr) {
        *e = flagE;
    }
    if (timestamp_ns != nullptr) {
        *timestamp_ns = handle->last_sample_timestamp_ns;
    }
    return TV_IK_OK;
}

// Returns the text length without the terminator, whether or not anything was copied. A caller can
// ask with a null buffer first and then supply length + 1 bytes.
int32_t tv_ik_read_profile(const char* path, char* buffer, int32_t buffer_length)
{
    if (empty_text(path)) {
        return TV_IK_ERR_PROFILE;
    }
    try {
        std::string text;
        // The length is returned as a 32-bit number, so a longer text is refused before the
        // conversion could change it.
        if (!tv_ik::read_hand_profile_file(path, text) || text.size() > static_cast<std::size_t>(INT32_MAX)) {
            return TV_IK_ERR_PROFILE;
        }
        const auto n = static_cast<std::int32_t>(text.size());
        // Strictly less, to leave room for the terminator: a text of 100 bytes needs a buffer
        // length of 101. With 100 the buffer is untouched and the call still returns 100, so the
        // caller has to compare the two.
        if (buffer != nullptr && n < buffer_length) {
            std::memcpy(buffer, text.data(), text.size());
            buffer[n] = '\0';
        }
        return n;
    } catch (...) {
        return TV_IK_ERR_PROFILE;
    }
}

int32_t tv_ik_write_profile(const char* path, const char* calibration_toml)
{
    if (empty_text(path) || empty_text(calibration_toml)) {
        return TV_IK_ERR_PROFILE;
    }
    try {
        // Only a document that tv_ik_create_from_profile accepts (for the hand it names) is stored.
        tv_ik::Calibengine calibration = tv_ik::load_calibengine_from_string(calibration_toml);
        // Read before the calibration is moved into the handle, since its strings are unspecified
        // afterwards. A document that names no hand is tried as a left one.
        const std::uint8_t hand = calibration.hand == "right" ? tv_ik::kRightHand : tv_ik::kLeftHand;
        // Built just to see whether construction succeeds, and destroyed on return. If it throws,
        // the write below is not reached and an existing profile stays as it was.
        TvIkHandle check(hand, std::move(calibration));
        // The caller's text is stored as given, not written out again from the parsed calibration,
        // so comments and formatting survive.
        return tv_ik::write_hand_profile_file(path, calibration_toml) ? TV_IK_OK : TV_IK_ERR_PROFILE;
    } catch (...) {
        return TV_IK_ERR_PROFILE;
    }
}

const char* tv_ik_version(void) { return kLibraryVersion; }

const char* tv_ik_build_time(void)
{
    // The static string is built on the first call and lives until the program ends, so the
    // returned pointer stays valid and must not be freed. Date and time are those of compiling
    // this source.
    static const std::string text = kin::buildTimeText(__DATE__, __TIME__);
    return text.c_str();
}

int32_t tv_ik_abi_version(void) { return kAbiVersion; }

const char* tv_ik_embedded_seed_toml(uint8_t hand)
{
    const std::string_view seed = tv_ik::embedded::seed_toml(hand);
    // An empty view marks a hand without a seed and becomes null. The caller receives a bare
    // pointer without the view's length, so the embedded text has to end in a null character.
    return seed.empty() ? nullptr : seed.data();
}

const char* tv_ik_embedded_axmap_json(void) { return tv_ik::embedded::axmap_json().data(); }

void tv_ik_omp_pin_anchor(void) {}

} // extern "C"
