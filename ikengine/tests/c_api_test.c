/* A plain C program linked against libikengine.so by name, running the calling order of one
 * glove with the embedded seed calibration. Exits non-zero on the first unexpected result. */

#include "ikengine/tv_ik.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

/* Returns 1 from the enclosing function, so it fits only functions that return int. The do/while
   makes it a single statement that takes a semicolon. */
#define CHECK(cond)                                                        \
    do {                                                                   \
        if (!(cond)) {                                                     \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            return 1;                                                      \
        }                                                                  \
    } while (0)

/* The right hand's coils roughly where a relaxed hand holds them (metres, model axes). */
static void fill_sample(TvIkInput* in, int32_t frame)
{
    static const float positions[5][3] = {
        {0.03f, -0.02f, 0.08f}, {0.035f, 0.012f, 0.15f}, {0.012f, 0.012f, 0.16f}, {-0.01f, 0.01f, 0.15f},
        {-0.03f, 0.01f, 0.13f}};
    /* Zeroing first leaves the x, y and z quaternion parts at 0, so setting w to 1 below gives
       identity rotations. */
    memset(in, 0, sizeof *in);
    in->version = 1;
    in->hand = 1;
    in->frame_id = frame;
    /* Timestamps advance by 8.333333 ms per frame; frame 1 is at 9333333 ns. */
    in->timestamp_ns = 1000000 + (int64_t)frame * 8333333;
    for (int c = 0; c < 5; ++c) {
        for (int i = 0; i < 3; ++i) {
            /* The whole hand drifts by 0.5 mm per frame on all three axes, 10 mm by frame 20, so
               successive solves do not see identical input. */
            in->coils[c].pos_m[i] = positions[c][i] + 0.0005f * (float)frame;
        }
        in->coils[c].quat_wxyz[0] = 1.0f;
        in->coils[c].valid = 1;
    }
    in->forearm.quat_wxyz[0] = 1.0f;
    in->forearm.valid = 1;
}

int main(void)
{
    CHECK(strcmp(tv_ik_version(), "1.1.6") == 0);
    CHECK(tv_ik_abi_version() == 4);
    CHECK(tv_ik_build_time() != NULL);
    CHECK(tv_ik_embedded_axmap_json() != NULL);
    tv_ik_omp_pin_anchor();

    /* The hand argument 1 matches the in->hand = 1 that fill_sample writes. */
    const char* seed = tv_ik_embedded_seed_toml(1);
    CHECK(seed != NULL);
    TvIkHandle* handle = tv_ik_create_from_toml(seed, 1);
    CHECK(handle != NULL);

    CHECK(tv_ik_set_pinch_enabled(handle, 1) == TV_IK_OK);
    CHECK(tv_ik_set_base_heading_trim_deg(handle, 2.0) == TV_IK_OK);
    CHECK(tv_ik_set_iteration_cap(handle, 0) == TV_IK_OK);
    TvIkDisturbTuning tuning;
    CHECK(tv_ik_get_disturb_tuning(handle, &tuning) == TV_IK_OK && tuning.accumulated_enter_frames > 0);
    double trim = 0.0;
    /* Exact comparison works because 2.0 has an exact binary representation and is expected back
       unclamped. */
    CHECK(tv_ik_get_base_heading_trim_deg(handle, &trim) == TV_IK_OK && trim == 2.0);

    TvIkResult result;
    /* Before the first step the call reports that there is no sample, yet the result's version
       must already be filled in. */
    CHECK(tv_ik_get_result(handle, &result) == TV_IK_NO_SAMPLE && result.version == 2);
    for (int32_t frame = 1; frame <= 20; ++frame) {
        TvIkInput in;
        fill_sample(&in, frame);
        for (int32_t finger = 0; finger < 5; ++finger) {
            /* The middle finger is flagged from frame 11 on, so the loop covers ten clean frames
               and ten disturbed ones on one handle. */
            CHECK(tv_ik_set_finger_disturbed(handle, finger, frame > 10 && finger == 2) == TV_IK_OK);
        }
        const int32_t status = tv_ik_step(handle, &in, &result);
        /* A failed solve is tolerated, but the result must still carry this frame's id and finite
           angles. */
        CHECK(status == TV_IK_OK || status == TV_IK_SOLVE_FAILED);
        CHECK(result.frame_id == frame && result.version == 2);
        for (int i = 0; i < TV_IK_NQ; ++i) {
            CHECK(isfinite(result.q[i]));
        }

        float skeletonPos[TV_IK_SKELETON_FRAMES][3], skeletonQuat[TV_IK_SKELETON_FRAMES][4];
        CHECK(tv_ik_skeleton_poses(handle, &skeletonPos[0][0], &skeletonQuat[0][0]) == TV_IK_OK);
        /* The absolute value is needed because q and -q describe the same rotation. */
        CHECK(fabsf(skeletonPos[0][0]) < 1e-6f && fabsf(skeletonQuat[0][0]) > 0.999f);
        double targetPos[5][3], targetQuat[5][4];
        CHECK(tv_ik_viz_targets(handle, &in, &targetPos[0][0], &targetQuat[0][0]) == TV_IK_OK);
        double forearmPos[3], forearmQuat[4];
        uint8_t forearmValid = 0;
        CHECK(tv_ik_viz_forearm(handle, &in, forearmPos, forearmQuat, &forearmValid) == TV_IK_OK && forearmValid == 1);
        double tipPos[5][3], tipQuat[5][4], coilPos[5][3], coilQuat[5][4], posErr[5], angErr[5];
        /* The targets from tv_ik_viz_targets are the input here, so that call has to come first. */
        CHECK(tv_ik_diag_fk(handle, &targetPos[0][0], &targetQuat[0][0], &tipPos[0][0], &tipQuat[0][0], &coilPos[0][0],
                            &coilQuat[0][0], posErr, angErr) == TV_IK_OK);
        float rootPos[5][3], rootQuat[5][4];
        CHECK(tv_ik_world_poses_to_root(handle, 5, &tipPos[0][0], &tipQuat[0][0], &rootPos[0][0], &rootQuat[0][0]) ==
              TV_IK_OK);
        /* The index fingertip reaches root coordinates by two routes, the skeleton's row 8 and the
           converted diagnostic pose; their z must agree within 0.01 mm. */
        CHECK(fabsf(rootPos[1][2] - skeletonPos[8][2]) < 1e-5f);
    }
    CHECK(tv_ik_reset_continuous_state(handle) == TV_IK_OK);
    int32_t on = 0;
    /* The pinch switch set at the start must survive the reset of continuous state. */
    CHECK(tv_ik_get_pinch_enabled(handle, &on) == TV_IK_OK && on == 1);
    tv_ik_destroy(handle);
    /* Destroying a null handle must be harmless. */
    tv_ik_destroy(NULL);
    printf("c api: ok\n");
    return 0;
}
