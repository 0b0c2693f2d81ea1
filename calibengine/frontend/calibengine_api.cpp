// The exported C interface: argument, cancel and null tests, and a catch-all at every boundary
// so that no exception reaches the caller (it becomes result 2 with its text).

#include "calibengine/calibengine.h"

#include "frontend/calib_handle.h"
#include "frontend/embedded_documents.h"
#include "frontend/staged_sequence.h"
#include "kinematics/build_time.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <memory>
#include <string>

namespace {

using calibengine::check_cancelled;
using calibengine::fail_with;

constexpr const char* kLibraryVersion = "1.1.6";
constexpr int kAbiVersion = 4;
// The leading slash lets the name be appended straight to the result of parent_dir, which has no
// trailing separator except at the root.
constexpr const char* kAxmapFileName = "/axmap_default.json";

// The match is exact and case-sensitive, so "Left" and "" are refused. Null is tested first
// because strcmp must not be given it.
bool known_hand(const char* hand)
{
    return hand != nullptr && (std::strcmp(hand, "left") == 0 || std::strcmp(hand, "right") == 0);
}

bool non_empty(const char* text) { return text != nullptr && text[0] != '\0'; }

// The folder part of a path ('/' or '\'), "." without one, the separator itself at position 0.
std::string parent_dir(const std::string& path)
{
    // "cal/seed.toml" gives "cal", "seed.toml" gives "." and "/seed.toml" gives "/": cutting at
    // position 0 would leave an empty text instead of the root.
    const std::size_t separator = path.find_last_of("/\\");
    if (separator == std::string::npos) {
        return ".";
    }
    return separator == 0 ? path.substr(0, 1) : path.substr(0, separator);
}

std::string axmap_beside(const std::string& path) { return parent_dir(path) + kAxmapFileName; }

// A folder opens for reading too, but is no axis map.
bool file_opens(const std::string& path)
{
    // The type test below uses this descriptor rather than the path, so both answers concern the
    // same file. O_CLOEXEC keeps the descriptor from being inherited by a program that another
    // thread starts meanwhile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    const bool regular = ::fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode);
    ::close(fd);
    return regular;
}

// Runs a call's body after its entry cancel test; an exception from below becomes result 2.
template <typename Body>
int guarded(CalibengineHandle* handle, Body&& body) noexcept
{
    try {
        // Callers test the handle for null beforehand, because it is dereferenced below. A nonzero
        // code from the cancel test goes back unchanged and the body does not run. The test sits
        // inside the try so that an exception from it is caught as well.
        if (const int rc = check_cancelled(handle)) {
            return rc;
        }
        return body(*handle);
    } catch (const std::exception& e) {
        return fail_with(handle, CALIBENGINE_ERR_INPUT, e.what());
    } catch (...) {
        // A thrown value that is not a std::exception has no text to pass on.
        return fail_with(handle, CALIBENGINE_ERR_INPUT, "");
    }
}

} // namespace

extern "C" {

// Failure gives null without a text, since there is no handle to hold one. seed_path and
// out_toml_path must not be null, while urdf_path and config_path may be null or empty. The
// returned handle belongs to the caller, who ends it with calibengine_destroy.
CalibengineHandle* calibengine_create(const char* hand, const char* urdf_path, const char* seed_path,
                                      const char* config_path, const char* out_toml_path)
{
    if (!known_hand(hand) || seed_path == nullptr || out_toml_path == nullptr) {
        return nullptr;
    }
    try {
        // The unique_ptr owns the handle until release(), so a throwing string assignment or a
        // missing axis map frees it.
        auto h = std::make_unique<CalibengineHandle>();
        h->hand = hand;
        h->seed_path = seed_path;
        h->out_toml_path = out_toml_path;
        h->urdf_path = non_empty(urdf_path) ? urdf_path : calibengine::kEmbeddedUrdf;
        if (non_empty(config_path)) {
            h->config_path = config_path;
        }
        // The seed's folder is tried first, then that of the caller's URDF: "cal/seed.toml" with
        // "model/hand.urdf" looks for cal/axmap_default.json, then model/axmap_default.json. The
        // second step reads the argument and not h->urdf_path, which may hold the embedded
        // constant instead of a path.
        h->axmap_json_path = axmap_beside(h->seed_path);
        if (!file_opens(h->axmap_json_path) && non_empty(urdf_path)) {
            h->axmap_json_path = axmap_beside(urdf_path);
        }
        // Tests whichever path was chosen above. The file is opened but its JSON is not read, so
        // bad content goes unnoticed at this point.
        return file_opens(h->axmap_json_path) ? h.release() : nullptr;
    } catch (...) {
        return nullptr;
    }
}

CalibengineHandle* calibengine_create_from_text(const char* hand, const char* seed_text, const char* axmap_json,
                                                const char* out_toml_path)
{
    if (!known_hand(hand) || !non_empty(seed_text) || !non_empty(axmap_json) || out_toml_path == nullptr) {
        return nullptr;
    }
    // Skips JSON's four white-space characters and then asks for an object: " {}" passes, while a
    // file name, "[1]" or blank text gives null.
    const char* first = axmap_json + std::strspn(axmap_json, " \t\r\n");
    if (*first != '{') {
        return nullptr;
    }
    try {
        auto h = std::make_unique<CalibengineHandle>();
        h->hand = hand;
        h->seed_text = seed_text;
        h->out_toml_path = out_toml_path;
        h->urdf_path = calibengine::kEmbeddedUrdf;
        // The field holds the JSON text itself here, whereas calibengine_create stores a file path
        // in it.
        h->axmap_json_path = axmap_json;
        return h.release();
    } catch (...) {
        return nullptr;
    }
}

// Null is allowed, as delete ignores it. The pointer from calibengine_result_toml points into the
// handle and dies with it.
void calibengine_destroy(CalibengineHandle* handle) { delete handle; }

int calibengine_feed_stage12(CalibengineHandle* handle, const char* open_static_path, const char* fist_static_path,
                             double open_trim_s, double fist_trim_s)
{
    // Null is answered before guarded is entered, and no error text is set for it.
    if (handle == nullptr || open_static_path == nullptr || fist_static_path == nullptr) {
        return CALIBENGINE_ERR_NULL;
    }
    return guarded(handle, [&](CalibengineHandle& h) {
        return calibengine::feed_stage12(h, open_static_path, fist_static_path, open_trim_s, fist_trim_s);
    });
}

int calibengine_feed_coil_rot(CalibengineHandle* handle, const char* repeated_fist_path, double trim_s)
{
    if (handle == nullptr || repeated_fist_path == nullptr) {
        return CALIBENGINE_ERR_NULL;
    }
    return guarded(handle,
                   [&](CalibengineHandle& h) { return calibengine::feed_coil_rot(h, repeated_fist_path, trim_s); });
}

int calibengine_feed_stage3(CalibengineHandle* handle, const char* repeated_fist_path, double trim_s)
{
    if (handle == nullptr || repeated_fist_path == nullptr) {
        return CALIBENGINE_ERR_NULL;
    }
    return guarded(handle,
                   [&](CalibengineHandle& h) { return calibengine::feed_stage3(h, repeated_fist_path, trim_s); });
}

int calibengine_feed_stage4(CalibengineHandle* handle, const char* thumb_motion_path, double trim_s)
{
    if (handle == nullptr || thumb_motion_path == nullptr) {
        return CALIBENGINE_ERR_NULL;
    }
    return guarded(handle,
                   [&](CalibengineHandle& h) { return calibengine::feed_stage4(h, thumb_motion_path, trim_s); });
}

int calibengine_feed_stage5(CalibengineHandle* handle, const char* pinch_index_path, const char* pinch_middle_path,
                            const char* pinch_ring_path, const char* pinch_pinky_path, double trim_s)
{
    if (handle == nullptr || pinch_index_path == nullptr || pinch_middle_path == nullptr ||
        pinch_ring_path == nullptr || pinch_pinky_path == nullptr) {
        return CALIBENGINE_ERR_NULL;
    }
    return guarded(handle, [&](CalibengineHandle& h) {
        // The paths go over as one list in the order index, middle, ring, pinky, so position is
        // all that tells them apart.
        return calibengine::feed_stage5(h, {pinch_index_path, pinch_middle_path, pinch_ring_path, pinch_pinky_path},
                                        trim_s);
    });
}

int calibengine_use_completed_profile(CalibengineHandle* handle)
{
    if (handle == nullptr) {
        return CALIBENGINE_ERR_NULL;
    }
    return guarded(handle, [](CalibengineHandle& h) { return calibengine::use_completed_profile(h); });
}

int calibengine_finalize(CalibengineHandle* handle, const char* report_path)
{
    if (handle == nullptr) {
        return CALIBENGINE_ERR_NULL;
    }
    return guarded(handle, [&](CalibengineHandle& h) {
        // The report is optional: a null path reaches finalize as an empty text.
        return calibengine::finalize(h, report_path != nullptr ? report_path : "");
    });
}

const char* calibengine_result_toml(CalibengineHandle* handle)
{
    // Null means that there is no result text. Otherwise the pointer leads into the handle's own
    // string, so the caller must copy the text before anything changes that string or destroys the
    // handle.
    if (handle == nullptr || handle->result_toml.empty()) {
        return nullptr;
    }
    return handle->result_toml.c_str();
}

const char* calibengine_last_error(CalibengineHandle* handle)
{
    return handle == nullptr ? calibengine::kNoHandleText : handle->last_error.load();
}

void calibengine_cancel(CalibengineHandle* handle)
{
    if (handle == nullptr) {
        return;
    }
    // Raises the flag and returns without waiting for a call in progress; nothing in this function
    // lowers it again.
    handle->cancel_requested.store(true);
    calibengine::set_error_text(handle, calibengine::user_error_text("cancelled"));
}

const char* calibengine_version(void) { return kLibraryVersion; }

const char* calibengine_build_time(void)
{
    // The static is built once, on the first call, even if several threads arrive together, and it
    // keeps the returned pointer valid for later calls. The date and time are those of compiling
    // this source.
    static const std::string text = kin::buildTimeText(__DATE__, __TIME__);
    return text.c_str();
}

int calibengine_abi_version(void) { return kAbiVersion; }

const char* calibengine_embedded_seed_toml(const char* hand)
{
    if (hand == nullptr) {
        return nullptr;
    }
    if (std::strcmp(hand, "left") == 0) {
        return calibengine::embedded::seed_toml_left().data();
    }
    if (std::strcmp(hand, "right") == 0) {
        return calibengine::embedded::seed_toml_right().data();
    }
    return nullptr;
}

// data() passes no length on, so a C caller relies on the text ending in a null character.
const char* calibengine_embedded_axmap_json(void) { return calibengine::embedded::axmap_json().data(); }

} // extern "C"
