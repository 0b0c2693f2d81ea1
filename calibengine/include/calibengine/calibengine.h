#pragma once

// The calibration library's C interface. One handle carries one calibration run of one hand:
// created from a seed document and an axis map, fed the recorded takes in order, finalized into
// a hand-calibration document, destroyed. Result codes: 0 success, 1 null handle or argument
// (or a pinch take of the other hand), 2 an input or output failed, 3 a solver stage failed,
// 4 cancelled, 5 out of order or a required input absent.
//
// Calls on a handle come from one thread at a time, except that calibengine_cancel may come
// from any thread at any moment and calibengine_feed_stage3 and calibengine_feed_stage4 may run
// at the same time. Texts are NUL-terminated UTF-8 byte strings; trims are seconds, 0 or less
// meaning no trim.

#include "calibengine/export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CalibengineHandle CalibengineHandle;

enum {
    CALIBENGINE_OK = 0,
    CALIBENGINE_ERR_NULL = 1,
    CALIBENGINE_ERR_INPUT = 2,
    CALIBENGINE_ERR_STAGE = 3,
    CALIBENGINE_ERR_CANCELLED = 4,
    CALIBENGINE_ERR_ORDER = 5
};

// Null unless hand is "left" or "right" and "axmap_default.json" opens beside the seed (or
// beside the URDF). urdf_path and config_path may be null or empty for the built-in ones.
CALIBENGINE_API CalibengineHandle* calibengine_create(const char* hand, const char* urdf_path, const char* seed_path,
                                                      const char* config_path, const char* out_toml_path);
// Null unless hand is "left" or "right", seed_text is not empty and axmap_json starts with '{'
// after blanks. Nothing is parsed here.
CALIBENGINE_API CalibengineHandle* calibengine_create_from_text(const char* hand, const char* seed_text,
                                                                const char* axmap_json, const char* out_toml_path);
CALIBENGINE_API void calibengine_destroy(CalibengineHandle* handle);

CALIBENGINE_API int calibengine_feed_stage12(CalibengineHandle* handle, const char* open_static_path,
                                             const char* fist_static_path, double open_trim_s, double fist_trim_s);
CALIBENGINE_API int calibengine_feed_coil_rot(CalibengineHandle* handle, const char* repeated_fist_path,
                                              double trim_s);
CALIBENGINE_API int calibengine_feed_stage3(CalibengineHandle* handle, const char* repeated_fist_path, double trim_s);
CALIBENGINE_API int calibengine_feed_stage4(CalibengineHandle* handle, const char* thumb_motion_path, double trim_s);
// Pinch takes in the order thumb against index, middle, ring, pinky.
CALIBENGINE_API int calibengine_feed_stage5(CalibengineHandle* handle, const char* pinch_index_path,
                                            const char* pinch_middle_path, const char* pinch_ring_path,
                                            const char* pinch_pinky_path, double trim_s);
// Takes the seed document as the finished result of stages 1 to 4.
CALIBENGINE_API int calibengine_use_completed_profile(CalibengineHandle* handle);
// report_path may be null or empty for no report.
CALIBENGINE_API int calibengine_finalize(CalibengineHandle* handle, const char* report_path);

// The last finalized document, or null. Valid until the next call that changes it.
CALIBENGINE_API const char* calibengine_result_toml(CalibengineHandle* handle);
// The user-facing text of the last failure, empty after a success. Valid until destroy. A fault
// in the given document or the result names that document, then the field's dotted name.
CALIBENGINE_API const char* calibengine_last_error(CalibengineHandle* handle);
// Once set, every later feed and finalize on the handle gives 4.
CALIBENGINE_API void calibengine_cancel(CalibengineHandle* handle);

CALIBENGINE_API const char* calibengine_version(void);
// "YYYY-MM-DD hh:mm:ss", fixed when the library was built.
CALIBENGINE_API const char* calibengine_build_time(void);
CALIBENGINE_API int calibengine_abi_version(void);
// The built-in seed document of "left" or "right"; null for anything else.
CALIBENGINE_API const char* calibengine_embedded_seed_toml(const char* hand);
CALIBENGINE_API const char* calibengine_embedded_axmap_json(void);

#ifdef __cplusplus
}
#endif
