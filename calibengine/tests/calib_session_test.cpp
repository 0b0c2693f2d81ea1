/*
 * Checks the loader of recorded takes and the prefix trim against small synthetic archives,
 * comparing the resulting session or the exact error text. A synthetic take becomes zip members, a
 * test edits those members, load_members writes them to a temporary file, and
 * load_calib_session_v2 reads that file back. Because error texts are compared whole, the order of
 * the loader's checks is part of what is tested. A failed load must leave the target session as it
 * was. The axis-map test also changes the working directory of the process, since an archive names
 * its map file relative to it.
 */
#include "frontend/calib_session.h"
#include "support/synthetic_take.h"

#include <Eigen/Core>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <functional>

namespace calibengine {
namespace {

using test::Bytes;
using test::ZipMember;
using Members = std::vector<ZipMember>;

// With 100 frames, one frame's flag is one percent, so the coverage cases below can state their
// limits as plain counts.
constexpr std::size_t kFrames = 100;

// Starts with a default session, whose n_frames is 0. The fault cases rely on that to see that a
// refused archive wrote nothing into it.
struct Loaded {
    bool ok = false;
    std::string err;
    CalibSession session;
};

// An empty axmap makes the loader take the axis map from the archive's own axmap_json member. A
// non-empty one is passed on as the caller's source and wins over the archive.
Loaded load_members(const Members& members, const std::string& axmap = {})
{
    Loaded result;
    const std::string path = test::write_temp_file("take.npz", test::zip_archive(members));
    result.ok = load_calib_session_v2(path, axmap, &result.session, &result.err);
    return result;
}

std::vector<double> filled(std::size_t count, double value) { return std::vector<double>(count, value); }

// The edit receives the take and the members already built from it. Changing the take alone has no
// effect on the archive, so an edit that alters take values must also put the changed array back
// with set_member.
struct EditCase {
    const char* what;
    std::function<void(test::RuntimeTake&, Members&)> edit;
    std::string error; // empty: loads
};

// Each row spoils one recorded archive and names the first check that must object. The rows with
// an empty error mark what is tolerated: a missing obs_frame, hand in other letter case or with
// trailing white space, phase_id as i8, and flat coil_valid flags of the right total size.
TEST(CalibSession, TakeChecksInOrderWithTheirTexts)
{
    const std::uint64_t n = kFrames;
    const EditCase cases[] = {
        {"as recorded", [](auto&, auto&) {}, ""},
        {"no schema_version", [](auto&, Members& m) { test::remove_member(&m, "schema_version"); },
         "calib session v2: missing key 'schema_version'"},
        {"schema_version 3 as i4", [](auto&, Members& m) { test::set_member(&m, "schema_version", test::npy_i4({}, {3})); },
         "schema_version==2 required, got 3"},
        {"schema_version -1", [](auto&, Members& m) { test::set_member(&m, "schema_version", test::npy_i8({1}, {-1})); },
         "schema_version==2 required, got -1"},
        {"schema_version as i2",
         [](auto&, Members& m) { test::set_member(&m, "schema_version", test::npy_bytes("<i2", {}, {2, 0})); },
         "bad schema_version dtype"},
        {"schema_version empty", [](auto&, Members& m) { test::set_member(&m, "schema_version", test::npy_i8({0}, {})); },
         "bad schema_version: no value"},
        {"phase_id and coil_pos_mm missing",
         [](auto&, Members& m) {
             // Two keys are removed, yet the error names phase_id. The report follows the loader's
             // own key order, not the order of removal here.
             test::remove_member(&m, "coil_pos_mm");
             test::remove_member(&m, "phase_id");
         },
         "calib session v2: missing key 'phase_id'"},
        {"tx_ahrs_valid missing", [](auto&, Members& m) { test::remove_member(&m, "tx_ahrs_valid"); },
         "calib session v2: missing key 'tx_ahrs_valid'"},
        {"no obs_frame", [](auto&, Members& m) { test::remove_member(&m, "obs_frame"); }, ""},
        {"obs_frame one shorter",
         [](auto&, Members& m) { test::set_member(&m, "obs_frame", test::npy_text("runtime_rfu_mm_xyz")); },
         "obs_frame 'runtime_rfu_mm_xyz' != runtime_rfu_mm_xyzw"},
        {"obs_frame with a trailing blank",
         [](auto&, Members& m) { test::set_member(&m, "obs_frame", test::npy_text("runtime_rfu_mm_xyzw ")); },
         "obs_frame 'runtime_rfu_mm_xyzw ' != runtime_rfu_mm_xyzw"},
        {"hand Left", [](auto&, Members& m) { test::set_member(&m, "hand", test::npy_text("Left")); }, ""},
        {"hand RIGHT", [](auto&, Members& m) { test::set_member(&m, "hand", test::npy_text("RIGHT")); }, ""},
        {"hand left with blanks and a line feed",
         [](auto&, Members& m) { test::set_member(&m, "hand", test::npy_text("left \t\n")); }, ""},
        {"hand with a leading blank", [](auto&, Members& m) { test::set_member(&m, "hand", test::npy_text(" Left")); },
         "hand must be left|right, got ' left'"},
        {"hand both", [](auto&, Members& m) { test::set_member(&m, "hand", test::npy_text("both")); },
         "hand must be left|right, got 'both'"},
        {"seq as i4", [n](auto& t, Members& m) { test::set_member(&m, "seq", test::npy_i4({n}, std::vector<std::int32_t>(t.seq.begin(), t.seq.end()))); },
         "seq: unexpected itemsize 4 want 8"},
        {"phase_id as i8",
         [n](auto&, Members& m) { test::set_member(&m, "phase_id", test::npy_i8({n}, std::vector<std::int64_t>(n, (1LL << 32) + 5))); },
         ""},
        {"phase_id as i2", [n](auto&, Members& m) { test::set_member(&m, "phase_id", test::npy_bytes("<i2", {n}, Bytes(2 * n, 0))); },
         "phase_id: bad dtype"},
        {"no frames", [](auto&, Members& m) { test::set_member(&m, "seq", test::npy_i8({0}, {})); }, "empty session"},
        {"short monotonic_ns",
         [n](auto& t, Members& m) {
             // Dropping the last stamp leaves 99 values beside 100 in seq, with a shape that
             // agrees with its own data, so the length comparison between arrays is what fails.
             test::set_member(&m, "monotonic_ns", test::npy_i8({n - 1}, {t.monotonic_ns.begin(), t.monotonic_ns.end() - 1}));
         },
         "seq/mono/phase length mismatch"},
        {"coil_pos_mm (n, 15)",
         [n](auto& t, Members& m) { test::set_member(&m, "coil_pos_mm", test::npy_f8({n, 15}, t.coil_pos_mm)); },
         "coil_pos_mm shape/dtype"},
        {"coil_quat_xyzw as f4",
         [n](auto&, Members& m) { test::set_member(&m, "coil_quat_xyzw", test::npy_bytes("<f4", {n, 5, 4}, Bytes(80 * n, 0))); },
         "coil_quat_xyzw shape/dtype"},
        {"imu_gyro_dps (n, 5, 4)",
         [n](auto&, Members& m) { test::set_member(&m, "imu_gyro_dps", test::npy_f8({n, 5, 4}, filled(20 * n, 0.0))); },
         "imu_gyro_dps shape/dtype"},
        {"tx_ahrs_quat_xyzw (n, 4, 1)",
         [n](auto& t, Members& m) { test::set_member(&m, "tx_ahrs_quat_xyzw", test::npy_f8({n, 4, 1}, t.tx_ahrs_quat_xyzw)); },
         "tx_ahrs_quat_xyzw shape/dtype"},
        {"coil_valid flat (5n)",
         [n](auto&, Members& m) { test::set_member(&m, "coil_valid", test::npy_u1({5 * n}, std::vector<std::uint8_t>(5 * n, 1))); },
         ""},
        {"imu_valid one short",
         [n](auto&, Members& m) { test::set_member(&m, "imu_valid", test::npy_u1({5 * n - 1}, std::vector<std::uint8_t>(5 * n - 1, 1))); },
         "imu_valid: size mismatch"},
        {"5 of 100 transmitter flags",
         [n](auto&, Members& m) {
             // Five of 100 flags get past the sparseness check and fail at the later per-frame
             // check, which counts the other 95 frames. With four flags, as in the next case, the
             // sparseness check answers first.
             std::vector<std::uint8_t> flags(n, 0);
             std::fill_n(flags.begin(), 5, 1);
             test::set_member(&m, "tx_ahrs_valid", test::npy_u1({n}, flags));
         },
         "95/100 frames lack 5x coil_valid + 5x imu_valid + tx_ahrs_valid"},
        {"4 of 100 transmitter flags",
         [n](auto&, Members& m) {
             // One flag fewer than the case above, which places the sparseness limit between 4 and
             // 5 frames of 100.
             std::vector<std::uint8_t> flags(n, 0);
             std::fill_n(flags.begin(), 4, 1);
             test::set_member(&m, "tx_ahrs_valid", test::npy_u1({n}, flags));
         },
         "tx_ahrs_valid too sparse"},
        {"three frames with one coil off",
         [n](auto& t, Members& m) {
             // The index 5 * f + f % 5 picks a different coil in each frame: 18 is frame 3 coil 3,
             // 250 is frame 50 coil 0, and 499 is frame 99 coil 4, the very last flag. One coil
             // off is enough to count the whole frame.
             for (std::size_t f : {3u, 50u, 99u}) {
                 t.coil_valid[5 * f + f % 5] = 0;
             }
             test::set_member(&m, "coil_valid", test::npy_u1({n, 5}, t.coil_valid));
         },
         "3/100 frames lack 5x coil_valid + 5x imu_valid + tx_ahrs_valid"},
        {"no axis-map metadata", [](auto&, Members& m) { test::remove_member(&m, "axmap_json"); },
         "axmap_json_path empty and npz has no axmap_json metadata"},
        {"bad axis-map metadata", [](auto&, Members& m) { test::set_member(&m, "axmap_json", test::npy_text("{\"x\": 1}")); },
         "axmap JSON missing key R_source_hw_to_urdf"},
        {"NaN position after the map",
         [n](auto& t, Members& m) {
             // Offset 15 * 40 + 7 is frame 40, coil 2, y, as each frame holds 5 coils of 3 values.
             // The error names coil_pos_m, the converted array, so the check runs on values after
             // the axis map.
             t.coil_pos_mm[15 * 40 + 7] = NAN;
             test::set_member(&m, "coil_pos_mm", test::npy_f8({n, 5, 3}, t.coil_pos_mm));
         },
         "non-finite coil_pos_m after axis map"},
        {"infinite quaternion after the map",
         [n](auto& t, Members& m) {
             // Frame 2, coil 0, second component. One infinite component in one of 500 quaternions
             // must refuse the take.
             t.coil_quat_xyzw[20 * 2 + 1] = INFINITY;
             test::set_member(&m, "coil_quat_xyzw", test::npy_f8({n, 5, 4}, t.coil_quat_xyzw));
         },
         "non-finite coil_quat_wxyz after axis map"},
        {"infinite rate",
         [n](auto& t, Members& m) {
             t.imu_gyro_dps[3] = -INFINITY;
             test::set_member(&m, "imu_gyro_dps", test::npy_f8({n, 5, 3}, t.imu_gyro_dps));
         },
         "non-finite imu_acc_g / imu_gyro_dps"},
        {"NaN transmitter attitude in a valid frame",
         [n](auto& t, Members& m) {
             // Frame 60, third component. The other inputs stay finite, so the position,
             // quaternion and rate checks pass and the transmitter check is reached.
             t.tx_ahrs_quat_xyzw[4 * 60 + 2] = NAN;
             test::set_member(&m, "tx_ahrs_quat_xyzw", test::npy_f8({n, 4}, t.tx_ahrs_quat_xyzw));
         },
         "non-finite tx_ahrs_quat_xyzw"},
        {"median |a| exactly 20",
         [n](auto&, Members& m) {
             // Of the 500 groups, 200 have magnitude 1 and 300 have magnitude 20. The middle of
             // the sorted magnitudes therefore falls among the 20s, and a median of 20 still
             // loads.
             std::vector<double> acc(15 * n, 0.0);
             for (std::size_t i = 0; i < acc.size(); i += 3) {
                 acc[i + 1] = i < 6 * n ? 1.0 : 20.0; // the median group is (0, 20, 0)
             }
             test::set_member(&m, "imu_acc_g", test::npy_f8({n, 5, 3}, acc));
         },
         ""},
        {"median |a| 1000",
         [n](auto&, Members& m) {
             // The same split with 1000 in place of 20. The mean would be about 600, so the
             // 1000.000000 in the error shows that a median is taken.
             std::vector<double> acc(15 * n, 0.0);
             for (std::size_t i = 0; i < acc.size(); i += 3) {
                 acc[i] = i < 6 * n ? 1.0 : 1000.0; // 2n groups of 1 g, 3n of 1000
             }
             test::set_member(&m, "imu_acc_g", test::npy_f8({n, 5, 3}, acc));
         },
         "imu_acc_g median |a|=1000.000000 looks like ADC, expected physical g (~1)"},
    };
    for (const EditCase& c : cases) {
        // Edits change the take in place, so each case builds its own and cannot see the faults of
        // the case before.
        test::RuntimeTake take = test::static_take(kFrames, 100.0, "right");
        Members members = test::take_members(take, false);
        c.edit(take, members);
        const Loaded loaded = load_members(members);
        if (c.error.empty()) {
            EXPECT_TRUE(loaded.ok) << c.what << ": " << loaded.err;
            EXPECT_EQ(loaded.session.n_frames, static_cast<int>(kFrames)) << c.what;
        } else {
            EXPECT_FALSE(loaded.ok) << c.what;
            EXPECT_EQ(loaded.err, c.error) << c.what;
            // A refused archive must leave the session at its default, even when the fault shows
            // up late, after many arrays have been read.
            EXPECT_EQ(loaded.session.n_frames, 0) << c.what;
        }
    }
}

// Compares a good load with the take it came from. Times, phases and inertial values pass through
// unchanged, while positions are mapped and scaled from millimetres to metres and quaternions are
// reordered from xyzw to wxyz.
TEST(CalibSession, LoadedValuesAreInTheHandModelFrame)
{
    test::RuntimeTake take = test::static_take(kFrames, 120.0, "left");
    // A negative phase must survive, which an unsigned conversion would not allow.
    take.phase_id[7] = -3;
    Members members = test::take_members(take, true);
    // Replaces the member with capitals and a line feed, so the expected "left" further down
    // proves that the loader stores a normalised hand.
    test::set_member(&members, "hand", test::npy_text("LEFT\n"));
    const Loaded loaded = load_members(members);
    ASSERT_TRUE(loaded.ok) << loaded.err;
    const CalibSession& s = loaded.session;
    EXPECT_EQ(s.schema_version, 2);
    EXPECT_EQ(s.hand, "left");
    EXPECT_EQ(s.axmap_json, take.axmap_json);
    EXPECT_EQ(s.seq, take.seq);
    EXPECT_EQ(s.monotonic_ns, take.monotonic_ns);
    EXPECT_EQ(s.phase_id, take.phase_id);
    EXPECT_EQ(s.imu_acc_g, take.imu_acc_g);
    EXPECT_EQ(s.imu_gyro_dps, take.imu_gyro_dps);
    ASSERT_EQ(s.coil_pos_m.size(), 15 * kFrames);
    ASSERT_EQ(s.coil_quat_wxyz.size(), 20 * kFrames);
    // Built-in map: p_urdf = (-x, z, y) / 1000; frame 9, coil 3.
    const double* mm = &take.coil_pos_mm[15 * 9 + 9];
    // The y and z values change places and x changes sign, so a wrong axis, a wrong sign or a
    // missing division by 1000 each breaks one of these three lines.
    EXPECT_DOUBLE_EQ(s.coil_pos_m[15 * 9 + 9], -mm[0] / 1000.0);
    EXPECT_DOUBLE_EQ(s.coil_pos_m[15 * 9 + 10], mm[2] / 1000.0);
    EXPECT_DOUBLE_EQ(s.coil_pos_m[15 * 9 + 11], mm[1] / 1000.0);
    // The axis map turns the coil quaternions. All 500 must still have unit length afterwards.
    for (std::size_t i = 0; i < 5 * kFrames; ++i) {
        EXPECT_NEAR(Eigen::Map<const Eigen::Vector4d>(&s.coil_quat_wxyz[4 * i]).norm(), 1.0, 1e-12);
    }
    // These two values tell the orders apart: an identity still in xyzw order would have 0 at
    // index 0 and 1 at index 3.
    EXPECT_EQ(s.tx_ahrs_quat_wxyz[0], 1.0);
    EXPECT_EQ(s.tx_ahrs_quat_wxyz[3], 0.0);
    EXPECT_EQ(s.tx_ahrs_valid, std::vector<std::uint8_t>(kFrames, 1));
}

// Loads a good archive, then a broken one into the same session. The second load must fail without
// touching the data of the first.
TEST(CalibSession, FailedLoadLeavesTheEarlierSession)
{
    const test::RuntimeTake take = test::static_take(kFrames, 100.0, "right");
    Loaded first = load_members(test::take_members(take, false));
    ASSERT_TRUE(first.ok) << first.err;
    Members broken = test::take_members(take, false);
    test::remove_member(&broken, "imu_valid");
    std::string err;
    const std::string path = test::write_temp_file("broken.npz", test::zip_archive(broken));
    EXPECT_FALSE(load_calib_session_v2(path, {}, &first.session, &err));
    EXPECT_EQ(first.session.n_frames, static_cast<int>(kFrames));
    EXPECT_EQ(first.session.seq, take.seq);
    // The path still leads to the broken archive, yet the error is about the null target, so that
    // check comes before the missing key is found.
    EXPECT_FALSE(load_calib_session_v2(path, {}, nullptr, &err));
    EXPECT_EQ(err, "null out");
}

// The archive names its own axis-map source: JSON text or a plain file in the working directory.
TEST(CalibSession, ArchiveAxisMapSource)
{
    const std::string dir = test::temp_path("axmap_source/");
    ::mkdir(dir.c_str(), 0700);
    // The working directory belongs to the whole process, so the old one is kept here and restored
    // by the last line for the tests that run afterwards.
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof(previous)), nullptr);
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    const test::RuntimeTake take = test::static_take(kFrames, 100.0, "right");
    const std::string json(take.axmap_json);
    test::write_bytes("axmap_default.json", Bytes(json.begin(), json.end()));
    std::string big = json;
    // The text grows to 65537 bytes, one above 64 KiB. The padding is blanks, which JSON permits
    // after the value, so size is the one thing left to object to.
    big.resize(64 * 1024 + 1, ' ');
    test::write_bytes("big.json", Bytes(big.begin(), big.end()));
    ::unlink("pipe.json");
    // Opening a pipe for reading normally blocks until a writer appears, and none does here. The
    // loader has to answer with an error instead of hanging. A pipe left by an earlier run is
    // unlinked first, since mkfifo fails on an existing name.
    ASSERT_EQ(::mkfifo("pipe.json", 0600), 0);

    // The path through ../axmap_source leads to a file that exists and is valid. Its refusal shows
    // that the form of the name decides, before the file is looked for.
    const struct Case {
        const char* source;
        std::string error;
    } cases[] = {
        {"axmap_default.json", ""},
        {"big.json", "axmap JSON too large: big.json"},
        {"pipe.json", "cannot open axmap JSON: pipe.json"},
        {"missing.json", "cannot open axmap JSON: missing.json"},
        {"/etc/passwd", "axmap_json metadata is neither JSON nor a plain file name: '/etc/passwd'"},
        {"../axmap_source/axmap_default.json",
         "axmap_json metadata is neither JSON nor a plain file name: '../axmap_source/axmap_default.json'"},
        {"..", "axmap_json metadata is neither JSON nor a plain file name: '..'"},
    };
    for (const Case& c : cases) {
        Members members = test::take_members(take, false);
        test::set_member(&members, "axmap_json", test::npy_text(c.source));
        const Loaded loaded = load_members(members);
        EXPECT_EQ(loaded.ok, c.error.empty()) << c.source << ": " << loaded.err;
        EXPECT_EQ(loaded.err, c.error) << c.source;
        if (loaded.ok) {
            // The session records the source as it was given, here the file name, and not the JSON
            // read from that file.
            EXPECT_EQ(loaded.session.axmap_json, c.source);
        }
    }
    // A caller's source takes precedence over the archive's.
    Members members = test::take_members(take, false);
    // As the archive's own source this name would be refused for its slashes, so a successful load
    // proves that it was not consulted.
    test::set_member(&members, "axmap_json", test::npy_text("/dev/zero"));
    // A caller may give a full path. The limit to plain file names applies to names found inside
    // an archive.
    const Loaded given = load_members(members, dir + "axmap_default.json");
    EXPECT_TRUE(given.ok) << given.err;
    EXPECT_EQ(given.session.axmap_json, dir + "axmap_default.json");
    ASSERT_EQ(::chdir(previous), 0);
}

TEST(CalibSession, TrimKeepsTheFirstSeconds)
{
    // The explicit move is needed because a member of a local object is not moved implicitly on
    // return, and the arrays would be copied.
    const auto session_of = [](std::size_t frames) {
        Loaded loaded = load_members(test::take_members(test::static_take(frames, 100.0, "right"), false));
        EXPECT_TRUE(loaded.ok) << loaded.err;
        return std::move(loaded.session);
    };
    // At 100 Hz the frames from 0 to 1.0 s with both ends number 101. A larger minFrames raises
    // that to 210, but never past the frames present, as 150 shows. A duration that is zero,
    // negative, infinite or NaN, or far beyond the take, keeps everything, and a negative
    // minFrames has no effect.
    const struct Case {
        std::size_t frames;
        double durationS;
        std::int32_t minFrames;
        int kept;
    } cases[] = {
        {1000, 1.0, 210, 210}, {1000, 1.0, 50, 101}, {150, 1.0, 210, 150},  {1000, 0.0, 210, 1000},
        {1000, -1.0, 210, 1000}, {1000, 1e300, 210, 1000}, {1000, INFINITY, 10, 1000}, {1000, NAN, 10, 1000},
        {1000, 1.0, -1, 101},
    };
    for (const Case& c : cases) {
        CalibSession s = session_of(c.frames);
        // Copied beforehand because the trim shortens the session in place.
        const std::vector<std::int64_t> seq = s.seq;
        std::string err;
        ASSERT_TRUE(trim_prefix_duration_s(&s, c.durationS, c.minFrames, &err)) << err;
        const auto kept = static_cast<std::size_t>(c.kept);
        EXPECT_EQ(s.n_frames, c.kept) << c.frames << " " << c.durationS << " " << c.minFrames;
        EXPECT_EQ(s.seq, std::vector<std::int64_t>(seq.begin(), seq.begin() + c.kept));
        // Each frame has 5 quaternions of 4 values and 5 rate vectors of 3, so these sizes show
        // that the per-frame arrays are cut together with seq.
        EXPECT_EQ(s.coil_quat_wxyz.size(), 20 * kept);
        EXPECT_EQ(s.imu_gyro_dps.size(), 15 * kept);
        EXPECT_EQ(s.tx_ahrs_valid.size(), kept);
    }
    std::string err;
    EXPECT_FALSE(trim_prefix_duration_s(nullptr, 1.0, 210, &err));
    EXPECT_EQ(err, "null session");
}

} // namespace
} // namespace calibengine
