#ifndef IKENGINE_TV_IK_H
#define IKENGINE_TV_IK_H

/* Public interface of the hand IK library: plain C functions on an opaque handle, one handle
 * per hand. Positions in metres, quaternions (w, x, y, z), joint angles in radians; arrays are
 * row by row. No function lets an exception out; failures are the return codes below. All
 * calls on one handle must come from one thread at a time. */

#include "ikengine/export.h"

#include <stdint.h>

/* Joint angles of the hand model: one per revolute joint. */
#define TV_IK_NQ 26
#define TV_IK_SKELETON_FRAMES 21

/* Return codes. */
#define TV_IK_OK 0
#define TV_IK_REPEATED 1        /* same frame_id as the last accepted sample: nothing recomputed */
#define TV_IK_NO_VALID_COIL 2   /* previous joint angles kept */
#define TV_IK_SOLVE_FAILED 3    /* the result still carries the angles the solver produced */
#define TV_IK_ERR_NULL (-1)
#define TV_IK_ERR_ARGUMENT (-2) /* input version, negative cap, pose count */
#define TV_IK_ERR_HAND (-3)     /* other hand, finger outside 0..4 */
#define TV_IK_NO_SAMPLE (-4)    /* result status before the first accepted sample */
#define TV_IK_ERR_PROFILE (-5)
#define TV_IK_ERR_INTERNAL (-7) /* the handle stays usable */

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TvIkHandle TvIkHandle;

typedef struct TvIkPose {
    float pos_m[3];
    float quat_wxyz[4];
    uint8_t valid; /* non-zero when the pose may be used */
} TvIkPose;

typedef struct TvIkInput {
    int32_t version;      /* must be 1 */
    uint8_t hand;         /* 0 left, 1 right; must equal the handle's */
    int64_t timestamp_ns; /* caller's clock; 0 or negative = unknown */
    int32_t frame_id;     /* a repeated number marks a repeated sample */
    uint32_t reserved;
    TvIkPose coils[5];    /* relative to the transmitter, in the hand model's axes, thumb..little */
    TvIkPose forearm;     /* display only */
} TvIkInput;

typedef struct TvIkResult {
    int32_t version; /* always 2 */
    int32_t status;
    int32_t frame_id;
    int32_t solve_ns;
    float q[TV_IK_NQ];
} TvIkResult;

typedef struct TvIkDisturbTuning {
    float immediate_enter_below;
    float accumulated_enter_below;
    int32_t accumulated_enter_frames;
    float exit_above;
    int32_t enter_ms;
    int32_t enter_abort_ms;
    int32_t exit_hold_ms;
} TvIkDisturbTuning;

TV_IK_API TvIkHandle* tv_ik_create(const char* calibration_path, uint8_t hand);
TV_IK_API TvIkHandle* tv_ik_create_from_toml(const char* calibration_toml, uint8_t hand);
TV_IK_API TvIkHandle* tv_ik_create_from_profile(const char* profile_path, uint8_t hand);
TV_IK_API void tv_ik_destroy(TvIkHandle* handle);

TV_IK_API int32_t tv_ik_feed(TvIkHandle* handle, const TvIkInput* input);
TV_IK_API int32_t tv_ik_step(TvIkHandle* handle, const TvIkInput* input, TvIkResult* out);
TV_IK_API int32_t tv_ik_get_result(TvIkHandle* handle, TvIkResult* out);

/* pos_out [21][3], quat_out [21][4]: the skeleton frames relative to the palm. */
TV_IK_API int32_t tv_ik_skeleton_poses(TvIkHandle* handle, float* pos_out, float* quat_out);
TV_IK_API int32_t tv_ik_world_poses_to_root(TvIkHandle* handle, int32_t n, const double* pos, const double* quat,
                                            float* pos_out, float* quat_out);
TV_IK_API int32_t tv_ik_viz_targets(TvIkHandle* handle, const TvIkInput* input, double* pos_out, double* quat_out);
TV_IK_API int32_t tv_ik_viz_forearm(TvIkHandle* handle, const TvIkInput* input, double* pos_out, double* quat_out,
                                    uint8_t* valid_out);
TV_IK_API int32_t tv_ik_diag_fk(TvIkHandle* handle, const double* target_pos, const double* target_quat,
                                double* tip_pos, double* tip_quat, double* coil_pos, double* coil_quat,
                                double* pos_err_mm, double* ang_err_deg);

TV_IK_API int32_t tv_ik_set_pinch_enabled(TvIkHandle* handle, int32_t enabled);
TV_IK_API int32_t tv_ik_get_pinch_enabled(TvIkHandle* handle, int32_t* enabled_out);
TV_IK_API int32_t tv_ik_set_finger_disturbed(TvIkHandle* handle, int32_t finger, int32_t disturbed);
TV_IK_API int32_t tv_ik_set_iteration_cap(TvIkHandle* handle, int32_t cap);
TV_IK_API int32_t tv_ik_set_base_heading_trim_deg(TvIkHandle* handle, double trim_deg);
TV_IK_API int32_t tv_ik_get_base_heading_trim_deg(TvIkHandle* handle, double* trim_deg_out);
TV_IK_API int32_t tv_ik_get_disturb_tuning(TvIkHandle* handle, TvIkDisturbTuning* out);
TV_IK_API int32_t tv_ik_reset_continuous_state(TvIkHandle* handle);

/* Test hooks: the thumb's disturbance blend and timer, the index finger's fist blend, the index
 * finger's disturbed command, the middle finger's entered flag, and the last sample timestamp. */
TV_IK_API int32_t tv_ik_test_poke_continuous(TvIkHandle* handle, double a, double b, double c, int32_t d, int32_t e,
                                             int64_t timestamp_ns);
TV_IK_API int32_t tv_ik_test_read_continuous(TvIkHandle* handle, double* a, double* b, double* c, int32_t* d,
                                             int32_t* e, int64_t* timestamp_ns);

/* Returns the text length n, or -5. Copies the text and a NUL only when buffer is non-null and
 * n < buffer_length: call once with a null buffer, then with n + 1 bytes. */
TV_IK_API int32_t tv_ik_read_profile(const char* path, char* buffer, int32_t buffer_length);
/* Stores only a document that tv_ik_create_from_profile accepts for the hand it names (any
 * hand when it names none); -5 otherwise, and the old profile stays. */
TV_IK_API int32_t tv_ik_write_profile(const char* path, const char* calibration_toml);

TV_IK_API const char* tv_ik_version(void);
TV_IK_API const char* tv_ik_build_time(void);
TV_IK_API int32_t tv_ik_abi_version(void);
TV_IK_API const char* tv_ik_embedded_seed_toml(uint8_t hand);
TV_IK_API const char* tv_ik_embedded_axmap_json(void);
TV_IK_API void tv_ik_omp_pin_anchor(void);

#ifdef __cplusplus
}
#endif

#endif
