// The exported interface as the application calls it: return codes, the per-sample feed and
// the pose outputs.

#include "ikengine/tv_ik.h"
#include "support/moving_hand.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>

namespace {

using HandlePtr = std::unique_ptr<TvIkHandle, decltype(&tv_ik_destroy)>;

// With no text given, the handle is built from the embedded seed of the same hand, so document and
// hand agree. The pointer releases through tv_ik_destroy. A refused creation leaves it null, which
// a test must check before using it.
HandlePtr make_handle(std::uint8_t hand, const char* toml = nullptr)
{
    return HandlePtr(tv_ik_create_from_toml(toml != nullptr ? toml : tv_ik_embedded_seed_toml(hand), hand), tv_ik_destroy);
}

// A sample of the moving hand at time tS, as the glove link would send it.
TvIkInput moving_sample(std::uint8_t hand, double tS, std::int32_t frameId)
{
    // The sample is derived from the seed hand itself: the joint values for tS give the model's
    // coil poses, and these go through measured_from_targets together with the seed calibration. A
    // handle built from the same seed is thus given data that belongs to its own hand.
    tv_ik::HandModel truth = tv_ik_test::seed_hand(hand);
    const auto exact = tv_ik_test::model_coil_poses(truth, tv_ik_test::moving_q(truth, tS));
    const auto measured = tv_ik_test::measured_from_targets(tv_ik_test::seed_calibration(hand), hand, exact);
    // Value initialisation leaves the forearm all zero, so its valid flag stays 0 until a test
    // fills it in.
    TvIkInput in{};
    in.version = 1;
    in.hand = hand;
    in.frame_id = frameId;
    // The added nanosecond keeps the stamp above 0 at tS = 0; 0 is what the handle reports after a
    // reset. For tS = 1/120 the product 8333333.33 is truncated and the stamp becomes 8333334.
    in.timestamp_ns = static_cast<std::int64_t>(tS * 1e9) + 1;
    for (int c = 0; c < 5; ++c) {
        for (int i = 0; i < 3; ++i) {
            in.coils[c].pos_m[i] = static_cast<float>(measured.positions(c, i));
        }
        for (int i = 0; i < 4; ++i) {
            in.coils[c].quat_wxyz[i] = static_cast<float>(measured.quats(c, i));
        }
        in.coils[c].valid = 1;
    }
    return in;
}

// Looks at the joint values alone. NaN and both infinities fail, while a huge finite value such as
// 1e30 passes.
bool all_finite(const TvIkResult& r)
{
    return std::all_of(std::begin(r.q), std::end(r.q), [](float v) { return std::isfinite(v); });
}

TEST(TvIkApi, NullHandlesAndRefusedCreations)
{
    // Destroying null does nothing, and the loop over refused creations further down relies on
    // that.
    tv_ik_destroy(nullptr);
    TvIkInput in{};
    TvIkResult r{};
    // These buffers are passed for several arguments of one call at once. That works because a
    // null handle is turned away before an argument is read or written.
    float f[84];
    double d[84];
    std::int32_t i32 = 0;
    std::uint8_t u8 = 0;
    TvIkDisturbTuning tuning{};
    const std::int32_t nullCodes[] = {
        tv_ik_feed(nullptr, &in), tv_ik_step(nullptr, &in, &r), tv_ik_get_result(nullptr, &r),
        tv_ik_skeleton_poses(nullptr, f, f), tv_ik_world_poses_to_root(nullptr, 1, d, d, f, f),
        tv_ik_viz_targets(nullptr, &in, d, d), tv_ik_viz_forearm(nullptr, &in, d, d, &u8),
        tv_ik_diag_fk(nullptr, d, d, d, d, d, d, d, d), tv_ik_set_pinch_enabled(nullptr, 1),
        tv_ik_get_pinch_enabled(nullptr, &i32), tv_ik_set_finger_disturbed(nullptr, 0, 1),
        tv_ik_set_iteration_cap(nullptr, 1), tv_ik_set_base_heading_trim_deg(nullptr, 1.0),
        tv_ik_get_base_heading_trim_deg(nullptr, d), tv_ik_get_disturb_tuning(nullptr, &tuning),
        tv_ik_reset_continuous_state(nullptr), tv_ik_test_poke_continuous(nullptr, 0, 0, 0, 0, 0, 0),
        tv_ik_test_read_continuous(nullptr, d, d, d, &i32, &i32, nullptr)};
    for (const std::int32_t code : nullCodes) {
        EXPECT_EQ(code, TV_IK_ERR_NULL);
    }

    // Constructing a std::string from a null pointer is undefined, so both hands must have an
    // embedded document. Hand 2 has none and yields null.
    const std::string left = tv_ik_embedded_seed_toml(0);
    const std::string right = tv_ik_embedded_seed_toml(1);
    EXPECT_EQ(tv_ik_embedded_seed_toml(2), nullptr);
    EXPECT_NE(left.find("hand = \"left\""), std::string::npos);
    EXPECT_NE(std::string(tv_ik_embedded_axmap_json()).find("R_coil_body_hw_to_urdf"), std::string::npos);
    std::string unnamed = right;
    // The text hand = "right" with its quotes is 14 characters long, so exactly the hand's name is
    // cut out. If the seed stopped containing it, find would give npos and replace would throw,
    // failing the test.
    unnamed.replace(unnamed.find("hand = \"right\""), 14, "");
    // The handles are built while the table is initialised. A document that names a hand builds
    // for that hand alone, whereas one without a name builds for either, so the hand argument
    // decides there.
    struct Case {
        const char* name;
        TvIkHandle* handle;
        bool built;
    } const cases[] = {
        {"hand 2", tv_ik_create_from_toml(right.c_str(), 2), false},
        {"null text", tv_ik_create_from_toml(nullptr, 1), false},
        {"empty text", tv_ik_create_from_toml("", 1), false},
        {"broken text", tv_ik_create_from_toml("hand = ", 1), false},
        {"right document, left hand", tv_ik_create_from_toml(right.c_str(), 0), false},
        {"left document, right hand", tv_ik_create_from_toml(left.c_str(), 1), false},
        {"unnamed document, left hand", tv_ik_create_from_toml(unnamed.c_str(), 0), true},
        {"unnamed document, right hand", tv_ik_create_from_toml(unnamed.c_str(), 1), true},
        {"missing file", tv_ik_create("/nonexistent/hand.toml", 1), false},
        {"directory", tv_ik_create("/tmp", 1), false},
        {"null path", tv_ik_create(nullptr, 1), false},
        {"null profile", tv_ik_create_from_profile(nullptr, 1), false},
        {"missing profile", tv_ik_create_from_profile("/nonexistent/hand.tvp", 1), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.handle != nullptr, c.built) << c.name;
        // Runs for each row whatever the expectation said, so a handle that was built against
        // expectation is still released.
        tv_ik_destroy(c.handle);
    }
    // These two values are pinned to kLibraryVersion and kAbiVersion in tv_ik.cpp and have to be
    // changed together with them.
    EXPECT_STREQ(tv_ik_version(), "1.1.6");
    EXPECT_EQ(tv_ik_abi_version(), 4);
    // The text differs from compile to compile, so its shape is tested: 19 characters with a dash
    // after the first four.
    EXPECT_EQ(std::strlen(tv_ik_build_time()), 19u);
    EXPECT_EQ(tv_ik_build_time()[4], '-');
    // Nothing is asserted here; the symbol has to link and the call has to return.
    tv_ik_omp_pin_anchor();
}

// A document with a number no hand has builds no handle; had one been built, its skeleton
// would have to be finite or reported as a failure, never 0 with infinities.
TEST(TvIkApi, NoHandWithNumbersNoHandHas)
{
    // Each row swaps one exact piece of the left seed's text. 1e300 is a finite double but far
    // beyond the float maximum of about 3.4e38, so a finiteness test on doubles would let it
    // through. The coil offset row includes the rotation line because find takes the first match
    // and a position of three zeros does not single out a coil.
    struct Case {
        const char* name;
        const char* from;
        const char* to;
    } const kCases[] = {
        {"tip", "dip_to_tip = 23.251", "dip_to_tip = 1e300"},
        {"knuckle", "xyz_mm = [38.136, 2.000, 77.425]", "xyz_mm = [1e300, 2.000, 77.425]"},
        {"base", "pos_xyz = [0.00407, 0.03102, 0.07000]", "pos_xyz = [1e300, 0.03102, 0.07000]"},
        {"coil offset", "rot_rpy = [17.006, 7.236, -0.266]\npos_xyz = [0.000, 0.000, 0.000]",
         "rot_rpy = [17.006, 7.236, -0.266]\npos_xyz = [0.000, 1e300, 0.000]"},
        {"transmitter bias", "pos_xyz = [-0.00166, -0.00356, 0.00000]", "pos_xyz = [-0.00166, 1e300, 0.00000]"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string text = tv_ik_embedded_seed_toml(0);
        const auto at = text.find(c.from);
        // The patterns match byte for byte, so reformatting a number in the seed stops the test
        // here instead of letting it pass on an unchanged document.
        ASSERT_NE(at, std::string::npos);
        text.replace(at, std::strlen(c.from), c.to);
        const HandlePtr h = make_handle(0, text.c_str());
        EXPECT_EQ(h, nullptr);
        if (h != nullptr) {
            float pos[3 * TV_IK_SKELETON_FRAMES];
            float quat[4 * TV_IK_SKELETON_FRAMES];
            const std::int32_t status = tv_ik_skeleton_poses(h.get(), pos, quat);
            const bool finite = std::all_of(std::begin(pos), std::end(pos), [](float v) { return std::isfinite(v); });
            EXPECT_TRUE(status != TV_IK_OK || finite);
        }
    }
}

// One handle goes through the whole sequence, and each expectation depends on the feeds before it.
// Frame 7 is solved, 8 has no valid coil, 9 has the thumb alone and 10 has non-finite
// orientations, so moving a block changes what the later ones should see.
TEST(TvIkApi, FeedStatusesAndResult)
{
    HandlePtr h = make_handle(1);
    ASSERT_TRUE(h);
    TvIkResult r{};
    // Before the first feed the result is already readable: zero joints and its own version number
    // 2, which is separate from the version 1 of the input.
    EXPECT_EQ(tv_ik_get_result(h.get(), &r), TV_IK_NO_SAMPLE);
    EXPECT_EQ(r.version, 2);
    EXPECT_EQ(r.frame_id, 0);
    EXPECT_TRUE(std::all_of(std::begin(r.q), std::end(r.q), [](float v) { return v == 0.0f; }));

    TvIkInput in = moving_sample(1, 0.0, 7);
    TvIkInput bad = in;
    bad.version = 0;
    EXPECT_EQ(tv_ik_step(h.get(), &bad, &r), TV_IK_ERR_ARGUMENT);
    // A refused sample leaves the stored result alone. The call returns the argument error while
    // the copied result still says that no sample has arrived.
    EXPECT_EQ(r.status, TV_IK_NO_SAMPLE);
    bad = in;
    bad.hand = 0;
    EXPECT_EQ(tv_ik_feed(h.get(), &bad), TV_IK_ERR_HAND);
    EXPECT_EQ(tv_ik_feed(h.get(), nullptr), TV_IK_ERR_NULL);

    EXPECT_EQ(tv_ik_step(h.get(), &in, &r), TV_IK_OK);
    EXPECT_EQ(r.frame_id, 7);
    EXPECT_GT(r.solve_ns, 0);
    // Kept as a copy because r is overwritten by each later step, and the joints of frame 7 are
    // compared twice below.
    const TvIkResult solved = r;
    EXPECT_EQ(tv_ik_step(h.get(), &in, &r), TV_IK_REPEATED);
    EXPECT_EQ(r.status, TV_IK_REPEATED);
    EXPECT_EQ(r.solve_ns, 0);
    EXPECT_EQ(r.frame_id, 7);
    // Compared byte by byte, without a tolerance: a repeated sample must return the stored joints
    // and not a fresh solution close to them.
    EXPECT_EQ(std::memcmp(r.q, solved.q, sizeof r.q), 0);

    TvIkInput none = moving_sample(1, 1 / 120.0, 8);
    for (TvIkPose& coil : none.coils) {
        coil.valid = 0;
    }
    // The result moves on to frame 8 but keeps the joints solved for frame 7, so the hand holds
    // its last pose while no coil is usable.
    EXPECT_EQ(tv_ik_step(h.get(), &none, &r), TV_IK_NO_VALID_COIL);
    EXPECT_EQ(r.frame_id, 8);
    EXPECT_EQ(std::memcmp(r.q, solved.q, sizeof r.q), 0);
    // A sample without a valid coil still counts as seen, so feeding it again is a repeat.
    EXPECT_EQ(tv_ik_feed(h.get(), &none), TV_IK_REPEATED);

    TvIkInput thumbOnly = moving_sample(1, 2 / 120.0, 9);
    for (int c = 1; c < 5; ++c) {
        thumbOnly.coils[c].valid = 0;
    }
    // One valid coil is enough to reach the solver. Whether it converges is left open, and the
    // code must be one of these two.
    const std::int32_t status = tv_ik_feed(h.get(), &thumbOnly);
    EXPECT_TRUE(status == TV_IK_OK || status == TV_IK_SOLVE_FAILED) << status;

    EXPECT_EQ(tv_ik_set_iteration_cap(h.get(), -1), TV_IK_ERR_ARGUMENT);
    EXPECT_EQ(tv_ik_set_iteration_cap(h.get(), 1), TV_IK_OK);
    EXPECT_EQ(tv_ik_set_iteration_cap(h.get(), 0), TV_IK_OK);
    // Fingers run from 0 to 4. A number outside that range gives the hand error, unlike the
    // negative iteration cap above, which gives the argument error.
    EXPECT_EQ(tv_ik_set_finger_disturbed(h.get(), 5, 1), TV_IK_ERR_HAND);
    EXPECT_EQ(tv_ik_set_finger_disturbed(h.get(), -1, 1), TV_IK_ERR_HAND);
    EXPECT_EQ(tv_ik_set_finger_disturbed(h.get(), 2, 1), TV_IK_OK);
    EXPECT_EQ(tv_ik_reset_continuous_state(h.get()), TV_IK_OK);
    // Resetting the continuous state does not forget which sample was last seen, so frame 9 is
    // still a repeat.
    EXPECT_EQ(tv_ik_feed(h.get(), &thumbOnly), TV_IK_REPEATED);
    TvIkInput nonFinite = moving_sample(1, 3 / 120.0, 10);
    for (TvIkPose& coil : nonFinite.coils) {
        // The valid flags stay 1, so the engine has to reject these coils by their numbers. One
        // NaN component of four is enough.
        coil.quat_wxyz[0] = std::numeric_limits<float>::quiet_NaN();
    }
    EXPECT_EQ(tv_ik_feed(h.get(), &nonFinite), TV_IK_NO_VALID_COIL);
}

TEST(TvIkApi, NonFiniteAndHugeInputsLeaveTheHandleUsable)
{
    HandlePtr h = make_handle(0);
    ASSERT_TRUE(h);
    TvIkResult r{};
    // Each sample takes a new frame id. The stamps cannot tell them apart, since every round
    // starts again at 1 ns and the first ordinary sample has the same stamp as the damaged one
    // before it.
    std::int32_t frame = 1;
    const TvIkInput first = moving_sample(0, 0.0, frame++);
    ASSERT_EQ(tv_ik_step(h.get(), &first, &r), TV_IK_OK);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const float bad : {nan, inf, 1e30f, -1e30f}) {
        SCOPED_TRACE(bad);
        TvIkInput in = moving_sample(0, 0.0, frame++);
        // Coil 1 is damaged in position and coil 3 in orientation, so both kinds of value are
        // covered, and coils 0, 2 and 4 remain to solve from.
        in.coils[1].pos_m[0] = bad;
        in.coils[3].quat_wxyz[2] = bad;
        in.forearm.pos_m[1] = bad;
        const std::int32_t status = tv_ik_step(h.get(), &in, &r);
        // 1e30 passes a finiteness test, so the solver may either cope or report failure. In both
        // cases the joints and the skeleton must stay finite.
        if (std::isfinite(bad)) {
            EXPECT_TRUE(status == TV_IK_OK || status == TV_IK_SOLVE_FAILED) << bad << " " << status;
        } else {
            EXPECT_EQ(status, TV_IK_OK) << bad; // the two damaged coils are left out
        }
        EXPECT_TRUE(all_finite(r)) << bad;
        float pos[63], quat[84];
        EXPECT_EQ(tv_ik_skeleton_poses(h.get(), pos, quat), TV_IK_OK);
        EXPECT_TRUE(std::all_of(std::begin(pos), std::end(pos), [](float v) { return std::isfinite(v); })) << bad;
        // The next ordinary samples are solved again.
        for (int k = 0; k < 3; ++k) {
            const TvIkInput ordinary = moving_sample(0, k / 120.0, frame++);
            EXPECT_EQ(tv_ik_step(h.get(), &ordinary, &r), TV_IK_OK) << bad;
        }
        EXPECT_TRUE(all_finite(r));
    }
}

TEST(TvIkApi, PoseOutputs)
{
    HandlePtr h = make_handle(0);
    ASSERT_TRUE(h);
    TvIkInput in = moving_sample(0, 0.3, 3);
    // Four components of 0.5 make a unit quaternion, since 4 x 0.25 = 1. All are non-zero, so the
    // sign changes checked at the end of this test show up.
    in.forearm = {{0.1f, 0.2f, 0.3f}, {0.5f, 0.5f, 0.5f, 0.5f}, 1};
    ASSERT_EQ(tv_ik_feed(h.get(), &in), TV_IK_OK);

    float pos[63], quat[84];
    ASSERT_EQ(tv_ik_skeleton_poses(h.get(), pos, quat), TV_IK_OK);
    // Entry 0 is the root that the other poses are relative to, hence zero position and no
    // rotation. The absolute value of w is taken because q and -q are the same rotation.
    EXPECT_NEAR(std::abs(pos[0]) + std::abs(pos[1]) + std::abs(pos[2]), 0.0, 1e-7);
    EXPECT_NEAR(std::abs(quat[0]), 1.0, 1e-6);

    // The palm's own world pose (from the diagnostic tip outputs' frame set) maps to the identity.
    double targetPos[15], targetQuat[20];
    ASSERT_EQ(tv_ik_viz_targets(h.get(), &in, targetPos, targetQuat), TV_IK_OK);
    double tipPos[15], tipQuat[20], coilPos[15], coilQuat[20], posErr[5], angErr[5];
    // Elements 8 to 11 are the four components for finger 2. A zero quaternion has no direction,
    // and the angle error must then be exactly 0 and not NaN.
    targetQuat[8] = targetQuat[9] = targetQuat[10] = targetQuat[11] = 0.0;
    ASSERT_EQ(tv_ik_diag_fk(h.get(), targetPos, targetQuat, tipPos, tipQuat, coilPos, coilQuat, posErr, angErr), TV_IK_OK);
    EXPECT_EQ(angErr[2], 0.0); // zero target quaternion
    EXPECT_LT(posErr[1], 5.0);
    EXPECT_GT(angErr[1], 0.0);

    // Tip of the index finger: world pose back to palm-relative equals skeleton entry 8.
    const double world[3] = {tipPos[3], tipPos[4], tipPos[5]};
    float rel[3], relQuat[4];
    ASSERT_EQ(tv_ik_world_poses_to_root(h.get(), 1, world, tipQuat + 4, rel, relQuat), TV_IK_OK);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(rel[i], pos[3 * 8 + i], 1e-6);
    }
    const double zeroQuat[4] = {0, 0, 0, 0};
    ASSERT_EQ(tv_ik_world_poses_to_root(h.get(), 1, world, zeroQuat, rel, relQuat), TV_IK_OK);
    float palmRel[3], palmQuat[4];
    const double identity[4] = {1, 0, 0, 0};
    ASSERT_EQ(tv_ik_world_poses_to_root(h.get(), 1, world, identity, palmRel, palmQuat), TV_IK_OK);
    // A zero quaternion is treated as the identity, so both calls must give the same bytes.
    EXPECT_EQ(std::memcmp(relQuat, palmQuat, sizeof relQuat), 0);
    // The count must lie between 1 and 21, the number of poses that 63 position floats hold. Both
    // neighbours of that range are refused.
    EXPECT_EQ(tv_ik_world_poses_to_root(h.get(), 0, world, identity, rel, relQuat), TV_IK_ERR_ARGUMENT);
    EXPECT_EQ(tv_ik_world_poses_to_root(h.get(), 22, world, identity, rel, relQuat), TV_IK_ERR_ARGUMENT);

    // Targets of the fed sample are copied; another frame is prepared without replacing them.
    double again[15], againQuat[20];
    ASSERT_EQ(tv_ik_viz_targets(h.get(), &in, again, againQuat), TV_IK_OK);
    // Positions alone are compared, because part of targetQuat was set to zero above.
    EXPECT_EQ(std::memcmp(again, targetPos, sizeof again), 0);
    TvIkInput other = moving_sample(0, 0.8, 4);
    double otherPos[15], otherQuat[20];
    ASSERT_EQ(tv_ik_viz_targets(h.get(), &other, otherPos, otherQuat), TV_IK_OK);
    EXPECT_NE(std::memcmp(otherPos, targetPos, sizeof otherPos), 0);
    // Asking for the fed sample once more shows that preparing the other frame did not overwrite
    // its stored targets.
    ASSERT_EQ(tv_ik_viz_targets(h.get(), &in, again, againQuat), TV_IK_OK);
    EXPECT_EQ(std::memcmp(again, targetPos, sizeof again), 0);

    // Left-hand forearm mirrored in x; an invalid one is the identity at the origin.
    double fPos[3], fQuat[4];
    // Starts at a value that is neither 0 nor 1, so the expectation shows that the call wrote it.
    std::uint8_t valid = 9;
    ASSERT_EQ(tv_ik_viz_forearm(h.get(), &in, fPos, fQuat, &valid), TV_IK_OK);
    EXPECT_EQ(valid, 1);
    EXPECT_NEAR(fPos[0], -0.1, 1e-7);
    EXPECT_NEAR(fPos[1], 0.2, 1e-7);
    // Mirroring in x keeps w and x of a quaternion and negates y and z, so (0.5, 0.5, 0.5, 0.5)
    // becomes (0.5, 0.5, -0.5, -0.5).
    EXPECT_NEAR(fQuat[2], -0.5, 1e-7);
    EXPECT_NEAR(fQuat[3], -0.5, 1e-7);
    other.forearm.valid = 0;
    ASSERT_EQ(tv_ik_viz_forearm(h.get(), &other, fPos, fQuat, &valid), TV_IK_OK);
    EXPECT_EQ(valid, 0);
    EXPECT_EQ(fPos[0], 0.0);
    EXPECT_EQ(fQuat[0], 1.0);
}

TEST(TvIkApi, Settings)
{
    HandlePtr h = make_handle(1);
    ASSERT_TRUE(h);
    std::int32_t on = -1;
    EXPECT_EQ(tv_ik_get_pinch_enabled(h.get(), &on), TV_IK_OK);
    EXPECT_EQ(on, 0);
    EXPECT_EQ(tv_ik_set_pinch_enabled(h.get(), 1), TV_IK_OK);
    // Switching on twice is allowed and reports success both times.
    EXPECT_EQ(tv_ik_set_pinch_enabled(h.get(), 1), TV_IK_OK);
    EXPECT_EQ(tv_ik_get_pinch_enabled(h.get(), &on), TV_IK_OK);
    EXPECT_EQ(on, 1);

    double trim = -1;
    EXPECT_EQ(tv_ik_set_base_heading_trim_deg(h.get(), 10.0), TV_IK_OK);
    EXPECT_EQ(tv_ik_get_base_heading_trim_deg(h.get(), &trim), TV_IK_OK);
    EXPECT_EQ(trim, 10.0);
    // A trim out of range is limited and not refused: 100 returns success and is stored as 15,
    // while 10 above is kept as given.
    EXPECT_EQ(tv_ik_set_base_heading_trim_deg(h.get(), 100.0), TV_IK_OK);
    EXPECT_EQ(tv_ik_get_base_heading_trim_deg(h.get(), &trim), TV_IK_OK);
    EXPECT_EQ(trim, 15.0);

    TvIkDisturbTuning t{};
    EXPECT_EQ(tv_ik_get_disturb_tuning(h.get(), &t), TV_IK_OK);
    // The defaults are pinned here. The thresholds reach the caller as floats, so exact comparison
    // with float literals works.
    EXPECT_EQ(t.immediate_enter_below, 0.2f);
    EXPECT_EQ(t.accumulated_enter_below, 0.6f);
    EXPECT_EQ(t.accumulated_enter_frames, 5);
    EXPECT_EQ(t.exit_above, 0.85f);
    EXPECT_EQ(t.enter_ms, 40);
    EXPECT_EQ(t.enter_abort_ms, 500);
    EXPECT_EQ(t.exit_hold_ms, 1000);

    EXPECT_EQ(tv_ik_test_poke_continuous(h.get(), 0.25, 0.5, 0.75, 0x101, 1, 123), TV_IK_OK);
    double a = 0, b = 0, c = 0;
    std::int32_t d = 0, e = 0;
    std::int64_t ts = 0;
    EXPECT_EQ(tv_ik_test_read_continuous(h.get(), &a, &b, &c, &d, &e, &ts), TV_IK_OK);
    EXPECT_EQ(a, 0.25);
    EXPECT_EQ(b, 0.5);
    EXPECT_EQ(c, 0.75);
    EXPECT_EQ(d, 1); // the low 8 bits of 0x101
    EXPECT_EQ(e, 1);
    EXPECT_EQ(ts, 123);
    // Each output pointer is optional, which lets the read after the reset ask for three of the
    // six values.
    EXPECT_EQ(tv_ik_test_read_continuous(h.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), TV_IK_OK);
    EXPECT_EQ(tv_ik_reset_continuous_state(h.get()), TV_IK_OK);
    EXPECT_EQ(tv_ik_test_read_continuous(h.get(), &a, nullptr, nullptr, &d, nullptr, &ts), TV_IK_OK);
    EXPECT_EQ(a, 0.0);
    EXPECT_EQ(d, 0);
    EXPECT_EQ(ts, 0);
}

TEST(TvIkApi, PinchDiagnosticLinesAreRateLimited)
{
    ::setenv("TV_IK_PINCH_DIAG", "1", 1);
    // The variable is set just around this creation, so the setting must be taken up no later than
    // here for the lines to appear.
    HandlePtr h = make_handle(1);
    ::unsetenv("TV_IK_PINCH_DIAG");
    ASSERT_TRUE(h);
    ASSERT_EQ(tv_ik_set_pinch_enabled(h.get(), 1), TV_IK_OK);
    // The same measurements are fed 60 times under new frame ids, so the samples are not repeats
    // while the hand stands still.
    const TvIkInput still = moving_sample(1, 0.0, 0);
    testing::internal::CaptureStderr();
    for (std::int32_t frame = 1; frame <= 60; ++frame) {
        TvIkInput in = still;
        in.frame_id = frame;
        tv_ik_feed(h.get(), &in);
    }
    const std::string lines = testing::internal::GetCapturedStderr();
    int count = 0;
    // The search resumes one character after each hit and so counts every occurrence, including
    // several within one feed.
    for (std::size_t at = lines.find("[PinchStop] thumb-"); at != std::string::npos;
         at = lines.find("[PinchStop] thumb-", at + 1)) {
        ++count;
    }
    EXPECT_GE(count, 1) << lines;
    // Integer division gives 60 / 24 = 2, so the limit is 1 + 2 + 3 = 6 lines for 60 frames.
    EXPECT_LE(count, 1 + 60 / 24 + 3) << lines; // a line per reason change, else one per 24 frames
    EXPECT_NE(lines.find(" stop="), std::string::npos);
}

} // namespace

namespace {

// Writes the five coil quaternions as one flat array of 20 numbers in w, x, y, z order. For 60
// degrees about x an entry reads 0.866025, 0.500000, 0.000000, 0.000000.
std::string quat_list(const std::array<double, 5>& degAboutX, const Eigen::Vector3d& axis)
{
    std::string out = "[";
    for (int c = 0; c < 5; ++c) {
        const Eigen::Quaterniond q(Eigen::AngleAxisd(degAboutX[c] * tv_ik::kDegToRad, axis));
        out += std::to_string(q.w()) + ", " + std::to_string(q.x()) + ", " + std::to_string(q.y()) + ", " +
               std::to_string(q.z()) + (c < 4 ? ", " : "]");
    }
    return out;
}

// The right seed with pinch references: pair p pinches with thumb and partner at 0 degrees
// about x and every other coil at 60; the background pose has every coil at 90 about y.
std::string seed_with_pinch_references()
{
    std::string toml = tv_ik_embedded_seed_toml(1);
    // The table is appended after the seed because keys that follow a TOML header belong to that
    // table.
    toml += "\n[orientation_pinch]\nframe = \"axis_mapped_coil_wxyz\"\nready = true\npositive = [\n";
    for (int p = 0; p < 4; ++p) {
        std::array<double, 5> deg{0, 60, 60, 60, 60};
        // Pair 0 gives {0, 0, 60, 60, 60} and pair 3 gives {0, 60, 60, 60, 0}; the thumb is coil 0
        // and stays at 0 degrees throughout.
        deg[p + 1] = 0;
        toml += "  " + quat_list(deg, Eigen::Vector3d::UnitX()) + ",\n";
    }
    toml += "]\nnegative = [" + quat_list({90, 90, 90, 90, 90}, Eigen::Vector3d::UnitY()) + "]\n";
    return toml;
}

double thumb_index_gap_mm(TvIkHandle* h)
{
    float pos[63], quat[84];
    // EXPECT is used because ASSERT returns without a value and does not compile in a function
    // returning double.
    EXPECT_EQ(tv_ik_skeleton_poses(h, pos, quat), TV_IK_OK);
    return std::hypot(pos[12] - pos[24], pos[13] - pos[25], pos[14] - pos[26]) * 1000.0; // entries 4 and 8
}

// Four handles receive the same samples, with and without references and with pinch off and on.
// The two that are off show that references alone have no effect; the two that are on isolate what
// the references add.
TEST(TvIkApi, OrientationPinchRunsOnlyWithPinchSwitchedOn)
{
    const std::string withReferences = seed_with_pinch_references();
    HandlePtr plainOff = make_handle(1);
    HandlePtr gatedOff = make_handle(1, withReferences.c_str());
    HandlePtr plain = make_handle(1);
    HandlePtr attracted = make_handle(1, withReferences.c_str());
    ASSERT_TRUE(plainOff && gatedOff && plain && attracted);
    ASSERT_EQ(tv_ik_set_pinch_enabled(attracted.get(), 1), TV_IK_OK);
    ASSERT_EQ(tv_ik_set_pinch_enabled(plain.get(), 1), TV_IK_OK);

    // The tips start about 7 cm apart and close at no more than 0.2 m/s once recognised.
    TvIkResult plainOffResult{}, gatedOffResult{}, result{};
    // The blends follow the wall clock between feeds: feed at the stream's own pace so a
    // loaded machine sees the same timeline as the time stamps.
    const auto paceStart = std::chrono::steady_clock::now();
    // Sixty frames of 8.33 ms last 0.5 s. Closing 7 cm at 0.2 m/s takes 0.35 s, which leaves about
    // 0.15 s for the pinch to be recognised.
    for (std::int32_t frame = 1; frame <= 60; ++frame) {
        // Each wake-up time is counted from the start, so time spent solving does not add up to a
        // growing delay.
        std::this_thread::sleep_until(paceStart + std::chrono::nanoseconds(frame * 8333333LL));
        TvIkInput in = moving_sample(1, 0.4, frame); // a still hand, the index coil disturbed
        // The sample is built for the same moment each time, so the stamp has to be replaced to
        // advance with the frames.
        in.timestamp_ns = 1000000 + frame * 8333333LL;
        for (int c = 0; c < 5; ++c) {
            // Thumb and index at 0 degrees and the others at 60 reproduce the reference for pair
            // 0.
            const Eigen::Quaterniond q(Eigen::AngleAxisd((c < 2 ? 0 : 60) * tv_ik::kDegToRad, Eigen::Vector3d::UnitX()));
            in.coils[c].quat_wxyz[0] = static_cast<float>(q.w());
            in.coils[c].quat_wxyz[1] = static_cast<float>(q.x());
            in.coils[c].quat_wxyz[2] = in.coils[c].quat_wxyz[3] = 0.0f;
        }
        for (TvIkHandle* h : {plainOff.get(), gatedOff.get(), plain.get(), attracted.get()}) {
            tv_ik_set_finger_disturbed(h, 1, 1);
        }
        tv_ik_step(plainOff.get(), &in, &plainOffResult);
        tv_ik_step(gatedOff.get(), &in, &gatedOffResult);
        tv_ik_step(plain.get(), &in, &result);
        tv_ik_step(attracted.get(), &in, &result);
    }
    // Pinch off: the references change nothing. Pinch on: the index closes onto the thumb.
    // (The blends follow the wall clock between feeds, so the handles agree closely, not exactly.)
    EXPECT_NEAR(thumb_index_gap_mm(gatedOff.get()), thumb_index_gap_mm(plainOff.get()), 1.0);
    // Without this lower bound the comparison above would also hold if both hands had closed.
    EXPECT_GT(thumb_index_gap_mm(gatedOff.get()), 20.0);
    EXPECT_LT(thumb_index_gap_mm(attracted.get()), 0.5 * thumb_index_gap_mm(plain.get()));
    EXPECT_LT(thumb_index_gap_mm(attracted.get()), 3.0);

    // Switching pinch off puts the solver's own result back.
    ASSERT_EQ(tv_ik_set_pinch_enabled(attracted.get(), 0), TV_IK_OK);
    // No sample is fed in between, so the skeleton must change through the switch alone.
    EXPECT_GT(thumb_index_gap_mm(attracted.get()), 3.0);
}

} // namespace
