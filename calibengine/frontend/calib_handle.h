#pragma once

// What one calibration run holds between the C interface's calls, and the error path every
// call reports through. Only `mutex` guards shared fields: it is held for copies of staged
// states and results and never while a take loads, a stage solves or a file is written.

#include "calibengine/calibengine.h"
#include "frontend/calib_ik_config.h"
#include "frontend/calib_report.h"
#include "frontend/calib_session.h"
#include "frontend/coil_rot.h"
#include "frontend/seed_calib.h"
#include "frontend/staged_calib.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

struct CalibengineHandle {
    std::string hand;
    std::string urdf_path;
    std::string seed_path;
    std::string seed_text;
    std::string config_path;
    std::string out_toml_path;
    std::string result_toml;
    std::string axmap_json_path; // a file path, or the JSON text given at creation
    // Always one of the static texts of the user-text table or a text of `document_texts`: a
    // reader on another thread sees either the old or the new text, never a torn one.
    std::atomic<const char*> last_error{""};
    // Document faults, which name a field: kept until destroy, never changed once stored.
    std::set<std::string> document_texts;
    std::atomic<bool> cancel_requested{false};

    tv_calib::SeedCalib seed; // an empty hand: not read yet
    tv_calib::CalibIkConfig config;
    bool config_loaded = false;

    std::unique_ptr<calibengine::CalibSession> open_static;
    std::unique_ptr<calibengine::CalibSession> fist_static;
    std::unique_ptr<calibengine::CalibSession> repeated_fist;
    std::string repeated_fist_path;
    double repeated_fist_trim_s = 0.0;

    tv_calib::Stage1Result stage1;
    tv_calib::Stage2Result stage2;
    tv_calib::CoilRotResult coil_rot;
    bool stage12_done = false;
    bool coil_rot_done = false;
    tv_calib::StagedCalibState state_coil_rot;
    tv_calib::StagedCalibState state_stage3;
    tv_calib::StagedCalibState state_stage4;
    bool stage3_done = false;
    bool stage4_done = false;
    tv_calib::StagedCalibState state_stage5;
    bool stage5_done = false;

    std::vector<tv_calib::PinchReference> thumb_negatives;
    std::shared_ptr<const tv_calib::OrientationPinchCalibration> orientation_pinch;

    calibengine::ReportFigures figures;

    std::mutex mutex;
};

namespace calibengine {

constexpr const char* kEmbeddedUrdf = "embedded://tavelin.urdf";
constexpr const char* kNoHandleText = "内部错误：标定未创建。";

// The user-facing text for an English failure text: the first table row with a substring hit
// (case-sensitive), or one of two fallbacks. Always a static text.
const char* user_error_text(const std::string& english);

void set_error_text(CalibengineHandle* handle, const char* text);
void clear_error(CalibengineHandle* handle);
// Stores the user text of `english` and returns `code`.
int fail_with(CalibengineHandle* handle, int code, const std::string& english);
// The documents a handle reads or writes: the seed or profile it was given, and its result.
enum class Document { kGiven, kResult };
// Stores the user text of a fault in `document` (naming the field that `english` names) and
// returns `code`. Not for a take's failure: those keep the recording texts above.
int fail_document(CalibengineHandle* handle, int code, Document document, const std::string& english);
// 1 for a null handle, 4 (storing the cancel text) once a cancel was requested, else 0.
int check_cancelled(CalibengineHandle* handle);

} // namespace calibengine
