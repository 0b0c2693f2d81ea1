// Archives crossing the boundary to numpy, the reader and writer they are made for.
#include "frontend/calib_session.h"
#include "frontend/embedded_documents.h"
#include "frontend/npz_reader.h"
#include "support/npz_writer.h"
#include "support/synthetic_take.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <sys/stat.h>

namespace calibengine {
namespace {

// Runs the numpy script; returns its exit status and, through *output, what it printed.
int run_numpy(const std::string& args, std::string* output = nullptr)
{
    // The shell splits this line at spaces, so paths placed in args must be free of spaces and
    // shell characters.
    const std::string command = std::string(CALIBENGINE_PYTHON) + " " + CALIBENGINE_NUMPY_SCRIPT + " " + args;
    // Only standard output comes through the pipe; the script's error output goes where the test's
    // own goes, so a traceback still shows in the test log.
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    char buffer[4096];
    std::string text;
    std::size_t got;
    // Reading to the end before pclose keeps a talkative script from blocking on a full pipe or
    // dying on a closed one.
    while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        text.append(buffer, got);
    }
    // pclose gives the wait status, not the bare exit code: a script leaving with 1 shows up as
    // 256 on Linux. Callers may therefore compare the result only with 0.
    const int status = ::pclose(pipe);
    if (output != nullptr) {
        *output = text;
    }
    return status;
}

std::string fresh_dir(const std::string& name)
{
    const std::string dir = test::temp_path(name);
    ::mkdir(dir.c_str(), 0700);
    return dir;
}

// A fresh folder holding the axmap.json that numpy's takes name.
std::string fresh_take_dir(const std::string& name)
{
    const std::string dir = fresh_dir(name);
    const std::string json(embedded::axmap_json());
    test::write_bytes(dir + "/axmap.json", test::Bytes(json.begin(), json.end()));
    return dir;
}

// T is deduced from the reader passed in, so the expected vector must have that reader's element
// type. npy_to_flags takes an expected count as well and cannot go through here.
template <typename T>
std::vector<T> values_of(const NpyArray& array, bool (*read)(const NpyArray&, std::vector<T>*, std::string*,
                                                             const std::string&))
{
    std::vector<T> out;
    std::string err;
    EXPECT_TRUE(read(array, &out, &err, "x")) << err;
    return out;
}

TEST(NumpyInterop, ArchivesWrittenByNumpyLoadWithNumpysValues)
{
    const std::string dir = fresh_dir("numpy_written");
    ASSERT_EQ(run_numpy("write " + dir + " " + CALIBENGINE_ZIP), 0);
    for (const char* file :
         {"/stored.npz", "/deflated.npz", "/version3.npz", "/zip64_deflated.npz", "/zip64_stored.npz"}) {
        // A new map for each file keeps the previous archive's arrays from standing in for missing
        // ones; at() throws on a missing name, which fails the test.
        NpyMap map;
        std::string err;
        ASSERT_TRUE(load_npz(dir + file, &map, &err)) << file << ": " << err;
        EXPECT_EQ(map.at("grid").shape, (std::vector<std::uint64_t>{3, 4}));
        const std::vector<double> grid = values_of(map.at("grid"), npy_to_double);
        ASSERT_EQ(grid.size(), 12u);
        for (std::size_t i = 0; i < grid.size(); ++i) {
            // Element i in row-major order is i / 2 - 1, running from -1.0 to 4.5. Halves are
            // exact in binary, so equality needs no tolerance.
            EXPECT_EQ(grid[i], static_cast<double>(i) * 0.5 - 1.0) << file;
        }
        EXPECT_EQ(values_of(map.at("big_endian"), npy_to_double), (std::vector<double>{1.25, -3.5e10, 7.0})) << file;
        EXPECT_EQ(npy_to_text(map.at("text")), "runtime_rfu_mm_xyzw") << file;
        EXPECT_EQ(map.at("text").shape.size(), 0u);
        EXPECT_EQ(values_of(map.at("counts"), npy_to_int64), (std::vector<std::int64_t>{0, -7, -14, -21, -28})) << file;
        EXPECT_EQ(values_of(map.at("small"), npy_to_int32), (std::vector<std::int32_t>{1, -2, 3, 4})) << file;
        std::vector<std::uint8_t> flags;
        ASSERT_TRUE(npy_to_flags(map.at("flags"), &flags, 3, &err, "flags")) << err;
        EXPECT_EQ(flags, (std::vector<std::uint8_t>{1, 0, 1})) << file;
    }
}

// Frame 0's coil positions (through the axis map) and rates against the 15 + 15 numbers numpy
// printed for them.
void expect_first_frame(const CalibSession& session, const std::string& printed)
{
    std::istringstream in(printed);
    double mm[15];
    double dps[15];
    for (double& v : mm) {
        in >> v;
    }
    for (double& v : dps) {
        in >> v;
    }
    // A failed extraction leaves the stream failed, so this one check covers all 30 numbers; text
    // after them is not looked at.
    ASSERT_TRUE(in) << printed;
    for (int c = 0; c < 5; ++c) {
        // Axis map and millimetres to metres in one: (x, y, z) becomes (-x, z, y) / 1000, so a
        // printed (10, 20, 30) must load as (-0.01, 0.03, 0.02).
        EXPECT_DOUBLE_EQ(session.coil_pos_m[3 * c], -mm[3 * c] / 1000.0);
        EXPECT_DOUBLE_EQ(session.coil_pos_m[3 * c + 1], mm[3 * c + 2] / 1000.0);
        EXPECT_DOUBLE_EQ(session.coil_pos_m[3 * c + 2], mm[3 * c + 1] / 1000.0);
    }
    // The rates pass through with neither axis map nor unit change, and equality is exact, so the
    // script has to print enough digits for each double to read back unchanged.
    EXPECT_EQ(std::vector<double>(session.imu_gyro_dps.begin(), session.imu_gyro_dps.begin() + 15),
              std::vector<double>(dps, dps + 15));
}

// Loads the take of 60 frames that numpy writes into `dir` with the arrays of `kinds` (empty for
// numpy's default types); *printed gets what numpy printed.
bool load_numpy_take(const std::string& dir, const std::string& kinds, CalibSession* session, std::string* printed,
                     std::string* err)
{
    // With empty kinds the command ends in a space, which the shell drops, so the script gets no
    // further argument.
    if (run_numpy("take " + dir + " 60 " + kinds, printed) != 0) {
        *err = "numpy wrote no take";
        return false;
    }
    return load_calib_session_v2(dir + "/take.npz", {}, session, err);
}

TEST(NumpyInterop, TakeWrittenByNumpyLoadsAsASession)
{
    const std::string dir = fresh_take_dir("numpy_take");
    std::string printed;
    CalibSession session;
    std::string err;
    ASSERT_TRUE(load_numpy_take(dir, "", &session, &printed, &err)) << err;
    EXPECT_EQ(session.n_frames, 60);
    EXPECT_EQ(session.hand, "right");
    expect_first_frame(session, printed);
}

// Arrays numpy stores in types other than the fields': taken when every value converts
// exactly, refused with the array's name and type otherwise.
TEST(NumpyInterop, TakeArraysOfOtherTypesConvertExactlyOrAreRefused)
{
    const std::string dir = fresh_take_dir("numpy_kinds");
    std::string printed;
    CalibSession session;
    std::string err;
    ASSERT_TRUE(load_numpy_take(dir, "exact", &session, &printed, &err)) << err;
    ASSERT_EQ(session.n_frames, 60);
    for (std::int64_t f = 0; f < 60; ++f) {
        // Steps of 8,333,333 ns are 120 frames a second, which puts frame 59 at 491,666,647 ns.
        EXPECT_EQ(session.monotonic_ns[f], f * 8'333'333) << f;
        EXPECT_EQ(session.seq[f], f) << f;
        EXPECT_EQ(session.phase_id[f], 4) << f;
    }
    EXPECT_EQ(std::vector<double>(session.tx_ahrs_quat_wxyz.begin(), session.tx_ahrs_quat_wxyz.begin() + 4),
              (std::vector<double>{1.0, 0.0, 0.0, 0.0}));
    expect_first_frame(session, printed);

    // The bracketed reason appears where the type can be converted but some value would change, as
    // with an integer past 2^53 that no double holds; types refused outright are named without
    // one.
    const struct Refused {
        const char* kinds;
        const char* err;
    } refused[] = {
        {"fractional_time", "monotonic_ns: unsupported dtype <f8 (not every value is an exact int64)"},
        {"positions_past_2_53", "coil_pos_mm: unsupported dtype <i8 (not every value is an exact float64)"},
        {"complex_positions", "coil_pos_mm: unsupported dtype <c8"},
        {"text_flags", "coil_valid: unsupported dtype |S1"},
    };
    for (const Refused& r : refused) {
        // load_numpy_take also returns false when the script itself fails, with a message of its
        // own, so only the text comparison proves that the loader refused the array.
        EXPECT_FALSE(load_numpy_take(dir, r.kinds, &session, &printed, &err)) << r.kinds;
        EXPECT_EQ(err, r.err) << r.kinds;
    }
}

TEST(NumpyInterop, OurArchivesOpenInNumpy)
{
    // Packs the same six arrays, with the same values, as the test of numpy's own archives
    // expects, using the chosen compression and npy header version.
    const auto arrays = [](bool deflate, int version) {
        const auto npy = [&](const std::string& descr, std::vector<std::uint64_t> shape, const test::Bytes& data) {
            return test::ZipMember{
                "", test::npy_bytes(descr, shape, data, version), deflate, {}, {}, {}, {}, {}, {}, {}, {}};
        };
        std::vector<double> grid(12);
        for (std::size_t i = 0; i < grid.size(); ++i) {
            grid[i] = static_cast<double>(i) * 0.5 - 1.0;
        }
        std::vector<double> be{1.25, -3.5e10, 7.0};
        test::Bytes beBytes = test::raw_bytes(be);
        for (std::size_t i = 0; i < beBytes.size(); i += 8) {
            // Each double's eight bytes are reversed to turn a little-endian host's order into the
            // one that >f8 announces.
            std::reverse(beBytes.begin() + static_cast<long>(i), beBytes.begin() + static_cast<long>(i + 8));
        }
        std::string text = "runtime_rfu_mm_xyzw";
        // |S256 is a fixed-width type, so the 19 characters are filled up with zero bytes to 256;
        // numpy drops trailing zeros when it reads such a string.
        text.resize(256, '\0');
        std::vector<test::ZipMember> members = {
            npy("<f8", {3, 4}, test::raw_bytes(grid)),
            npy(">f8", {3}, beBytes),
            npy("|S256", {}, test::Bytes(text.begin(), text.end())),
            npy("<i8", {5}, test::raw_bytes(std::vector<std::int64_t>{0, -7, -14, -21, -28})),
            npy("<i4", {2, 2}, test::raw_bytes(std::vector<std::int32_t>{1, -2, 3, 4})),
            npy("|b1", {3}, {1, 0, 1}),
        };
        // The order must follow members, as names are paired by position. The .npy suffix is what
        // numpy removes to get each array's key.
        const char* names[] = {"grid.npy", "big_endian.npy", "text.npy", "counts.npy", "small.npy", "flags.npy"};
        for (std::size_t i = 0; i < members.size(); ++i) {
            members[i].name = names[i];
        }
        return members;
    };
    for (bool deflate : {false, true}) {
        for (int version : {1, 2}) {
            const std::string path = test::write_temp_file("ours.npz", test::zip_archive(arrays(deflate, version)));
            EXPECT_EQ(run_numpy("check " + path), 0) << "deflate " << deflate << " version " << version;
        }
    }
    const std::string take = test::write_temp_file(
        "ours_take.npz", test::zip_archive(test::take_members(test::static_take(30, 100.0, "left"), true)));
    std::string listing;
    ASSERT_EQ(run_numpy("shapes " + take, &listing), 0);
    EXPECT_NE(listing.find("coil_quat_xyzw <f8 (30, 5, 4)"), std::string::npos) << listing;
    EXPECT_NE(listing.find("schema_version <i8 ()"), std::string::npos) << listing;
}

} // namespace
} // namespace calibengine
