/*
 * Loads one recorded take from an .npz archive into a CalibSession and can shorten it afterwards.
 * Loading is a chain of checks, from schema, keys and frame, through hand, lengths, shapes and
 * flags, to the numbers themselves; the later steps index by sizes proved earlier, so their order
 * matters. Coil poses go through the axis map, read from the caller's argument or the archive's
 * own entry, while the transmitter attitude is only reordered. The session is built locally and
 * moved to the caller at the end, so a failed load leaves *out unchanged.
 */
#include "frontend/calib_session.h"

#include "frontend/axis_map.h"
#include "frontend/failure.h"
#include "frontend/fixed_text.h"
#include "frontend/npz_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace calibengine {
namespace {

constexpr std::int64_t kSchemaVersion = 2;
constexpr const char* kObsFrame = "runtime_rfu_mm_xyzw";
constexpr double kMinTxValidFraction = 0.05;
constexpr double kMaxMedianAccG = 20.0;
constexpr double kNsPerS = 1e9;
// The archive's own axis-map file is small; a larger one is not an axis map.
constexpr std::size_t kMaxArchiveAxmapBytes = 64 * 1024;

const char* const kRequiredKeys[] = {"hand",      "seq",          "monotonic_ns", "phase_id",
                                     "coil_pos_mm", "coil_quat_xyzw", "coil_valid",  "imu_acc_g",
                                     "imu_gyro_dps", "imu_valid",   "tx_ahrs_quat_xyzw", "tx_ahrs_valid"};

std::string missing_key(const std::string& name) { return "calib session v2: missing key '" + name + "'"; }

// The four-iterator std::equal also compares lengths, so an array of another rank is refused
// instead of being compared past its end.
bool has_shape(const NpyArray& array, std::initializer_list<std::uint64_t> shape)
{
    return array.itemsize == 8 && std::equal(array.shape.begin(), array.shape.end(), shape.begin(), shape.end());
}

// The first element of a 4- or 8-byte integer array.
bool first_integer(const NpyArray& array, std::int64_t* value, std::string* err)
{
    std::vector<std::int64_t> wide;
    std::vector<std::int32_t> narrow;
    const bool ok = array.itemsize == 8 ? npy_to_int64(array, &wide, err, "schema_version")
                                        : npy_to_int32(array, &narrow, err, "schema_version");
    if (!ok) {
        return false;
    }
    if (wide.empty() && narrow.empty()) {
        return fail(err, "bad schema_version: no value");
    }
    *value = wide.empty() ? narrow[0] : wide[0];
    return true;
}

bool all_finite(const std::vector<double>& values)
{
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

bool is_plain_file_name(const std::string& name)
{
    // The explicit length 3 keeps the NUL in the set of refused characters. Without it, a name
    // with an embedded NUL would pass and c_str() would open the part before it.
    return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// The archive names the file, so only a regular file in the working directory, read up to a bound.
bool read_archive_axmap_file(const std::string& name, std::string* text, std::string* err)
{
    const std::string cannotOpen = "cannot open axmap JSON: " + name;
    // O_NONBLOCK keeps the open from waiting if the name is a FIFO with no writer; the fstat test
    // then turns it down, along with directories and devices.
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return fail(err, cannotOpen);
    }
    struct stat info {};
    // One byte more than the limit, so that a file of exactly 65536 bytes is accepted and a longer
    // one shows itself by filling byte 65537, without reading the rest.
    std::string bytes(kMaxArchiveAxmapBytes + 1, '\0');
    std::size_t used = 0;
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    while (ok && used < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + used, bytes.size() - used);
        if (got < 0) {
            ok = false;
        } else if (got == 0) {
            break;
        } else {
            used += static_cast<std::size_t>(got);
        }
    }
    ::close(fd);
    if (!ok) {
        return fail(err, cannotOpen);
    }
    if (used > kMaxArchiveAxmapBytes) {
        return fail(err, "axmap JSON too large: " + name);
    }
    bytes.resize(used);
    *text = std::move(bytes);
    return true;
}

// Fills the map from one of three places and leaves in *source what supplied or named it: the
// caller's argument, the archive's JSON text, or the archive's file name (not that file's
// contents). A caller's argument wins, and the archive entry is then not looked at.
bool read_axis_map(const std::string& axmapJsonPath, const NpyMap& arrays, AxisMap* map, std::string* source,
                   std::string* err)
{
    if (!axmapJsonPath.empty()) {
        *source = axmapJsonPath;
        return AxisMap::from_json(axmapJsonPath, map, err);
    }
    const auto it = arrays.find("axmap_json");
    if (it == arrays.end()) {
        return fail(err, "axmap_json_path empty and npz has no axmap_json metadata");
    }
    *source = npy_to_text(it->second);
    const auto first = source->find_first_not_of(" \t\n\r");
    // The archive's text goes to from_json_text because from_json would open whatever path it
    // held. A name from the archive reaches the disk only through the plain-name and regular-file
    // tests.
    if (first != std::string::npos && (*source)[first] == '{') {
        return AxisMap::from_json_text(*source, map, err);
    }
    if (!is_plain_file_name(*source)) {
        return fail(err, "axmap_json metadata is neither JSON nor a plain file name: '" + *source + "'");
    }
    std::string text;
    return read_archive_axmap_file(*source, &text, err) && AxisMap::from_json_text(text, map, err);
}

} // namespace

bool load_calib_session_v2(const std::string& path, const std::string& axmap_json_path, CalibSession* out,
                           std::string* err)
{
    if (out == nullptr) {
        return fail(err, "null out");
    }
    NpyMap arrays;
    if (!load_npz(path, &arrays, err)) {
        return false;
    }

    const auto schema = arrays.find("schema_version");
    if (schema == arrays.end()) {
        return fail(err, missing_key("schema_version"));
    }
    std::int64_t version = 0;
    // first_integer reads any size other than 8 as 4 bytes, so other sizes have to be refused
    // first.
    if (schema->second.itemsize != 8 && schema->second.itemsize != 4) {
        return fail(err, "bad schema_version dtype");
    }
    if (!first_integer(schema->second, &version, err)) {
        return false;
    }
    if (version != kSchemaVersion) {
        return fail(err, "schema_version==2 required, got " + std::to_string(version));
    }

    for (const char* key : kRequiredKeys) {
        if (arrays.count(key) == 0) {
            return fail(err, missing_key(key));
        }
    }

    // The entry is optional: an archive without it is accepted as being in the expected frame,
    // while one that names another frame is refused.
    const auto obsFrame = arrays.find("obs_frame");
    if (obsFrame != arrays.end()) {
        const std::string text = npy_to_text(obsFrame->second);
        if (text != kObsFrame) {
            return fail(err, "obs_frame '" + text + "' != " + kObsFrame);
        }
    }

    CalibSession session;
    session.schema_version = static_cast<std::int32_t>(kSchemaVersion);
    std::string hand = npy_to_text(arrays.at("hand"));
    // Changes A to Z alone, whatever the locale. Together with the trim below, "Right \n" becomes
    // "right", while a leading blank stays and fails the test.
    for (char& c : hand) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    while (!hand.empty() && std::string_view(" \t\n\v\f\r").find(hand.back()) != std::string_view::npos) {
        hand.pop_back();
    }
    if (hand != "left" && hand != "right") {
        return fail(err, "hand must be left|right, got '" + hand + "'");
    }
    session.hand = hand;

    if (!npy_to_int64(arrays.at("seq"), &session.seq, err, "seq") ||
        !npy_to_int64(arrays.at("monotonic_ns"), &session.monotonic_ns, err, "monotonic_ns")) {
        return false;
    }
    const NpyArray& phase = arrays.at("phase_id");
    if (phase.itemsize == 4) {
        if (!npy_to_int32(phase, &session.phase_id, err, "phase_id")) {
            return false;
        }
    } else if (phase.itemsize == 8) {
        std::vector<std::int64_t> wide;
        if (!npy_to_int64(phase, &wide, err, "phase_id")) {
            return false;
        }
        session.phase_id.resize(wide.size());
        std::transform(wide.begin(), wide.end(), session.phase_id.begin(),
                       [](std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); });
    } else {
        return fail(err, "phase_id: bad dtype");
    }

    const std::size_t n = session.seq.size();
    if (n == 0) {
        return fail(err, "empty session");
    }
    if (session.monotonic_ns.size() != n || session.phase_id.size() != n) {
        return fail(err, "seq/mono/phase length mismatch");
    }
    if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        return fail(err, "session too long");
    }
    session.n_frames = static_cast<std::int32_t>(n);

    // Sizes after the frame axis; the 0 in the rank 2 entry is a filler that is not compared. The
    // loops below index 15, 20 and 4 values per frame without a bounds test, so they depend on
    // this table.
    const struct {
        const char* name;
        std::uint64_t columns[2];
        std::size_t rank;
    } kShapes[] = {{"coil_pos_mm", {5, 3}, 3}, {"coil_quat_xyzw", {5, 4}, 3}, {"imu_acc_g", {5, 3}, 3},
                   {"imu_gyro_dps", {5, 3}, 3}, {"tx_ahrs_quat_xyzw", {4, 0}, 2}};
    for (const auto& s : kShapes) {
        const NpyArray& array = arrays.at(s.name);
        const bool ok = s.rank == 3 ? has_shape(array, {n, s.columns[0], s.columns[1]}) : has_shape(array, {n, s.columns[0]});
        if (!ok) {
            return fail(err, std::string(s.name) + " shape/dtype");
        }
    }

    if (!npy_to_flags(arrays.at("coil_valid"), &session.coil_valid, 5 * n, err, "coil_valid") ||
        !npy_to_flags(arrays.at("imu_valid"), &session.imu_valid, 5 * n, err, "imu_valid") ||
        !npy_to_flags(arrays.at("tx_ahrs_valid"), &session.tx_ahrs_valid, n, err, "tx_ahrs_valid")) {
        return false;
    }
    // Of 1000 frames at least 50 must have the flag. The completeness test further down is
    // stricter and rejects the take for a single unset flag.
    const auto txSet = std::count(session.tx_ahrs_valid.begin(), session.tx_ahrs_valid.end(), 1);
    if (static_cast<double>(txSet) < kMinTxValidFraction * static_cast<double>(n)) {
        return fail(err, "tx_ahrs_valid too sparse");
    }

    if (!npy_to_double(arrays.at("imu_acc_g"), &session.imu_acc_g, err, "imu_acc_g") ||
        !npy_to_double(arrays.at("imu_gyro_dps"), &session.imu_gyro_dps, err, "imu_gyro_dps")) {
        return false;
    }

    AxisMap axisMap;
    if (!read_axis_map(axmap_json_path, arrays, &axisMap, &session.axmap_json, err)) {
        return false;
    }

    std::vector<double> posMm;
    std::vector<double> quatXyzw;
    std::vector<double> txXyzw;
    if (!npy_to_double(arrays.at("coil_pos_mm"), &posMm, err, "coil_pos_mm") ||
        !npy_to_double(arrays.at("coil_quat_xyzw"), &quatXyzw, err, "coil_quat_xyzw") ||
        !npy_to_double(arrays.at("tx_ahrs_quat_xyzw"), &txXyzw, err, "tx_ahrs_quat_xyzw")) {
        return false;
    }
    session.coil_pos_m.resize(15 * n);
    session.coil_quat_wxyz.resize(20 * n);
    for (std::size_t f = 0; f < n; ++f) {
        axisMap.transform_runtime_mm_xyzw(&posMm[15 * f], &quatXyzw[20 * f], &session.coil_pos_m[15 * f],
                                          &session.coil_quat_wxyz[20 * f]);
    }
    session.tx_ahrs_quat_wxyz.resize(4 * n);
    for (std::size_t f = 0; f < n; ++f) {
        // w moves from last place to first; no axis rotation is applied to this attitude.
        session.tx_ahrs_quat_wxyz[4 * f] = txXyzw[4 * f + 3];
        std::copy_n(&txXyzw[4 * f], 3, &session.tx_ahrs_quat_wxyz[4 * f + 1]);
    }

    // The transform passes non-finite inputs on, so testing its output covers the recorded poses
    // too.
    if (!all_finite(session.coil_pos_m)) {
        return fail(err, "non-finite coil_pos_m after axis map");
    }
    if (!all_finite(session.coil_quat_wxyz)) {
        return fail(err, "non-finite coil_quat_wxyz after axis map");
    }

    std::size_t lacking = 0;
    for (std::size_t f = 0; f < n; ++f) {
        bool complete = session.tx_ahrs_valid[f] != 0;
        for (std::size_t c = 0; c < 5; ++c) {
            complete = complete && session.coil_valid[5 * f + c] != 0 && session.imu_valid[5 * f + c] != 0;
        }
        lacking += complete ? 0 : 1;
    }
    if (lacking > 0) {
        return fail(err, std::to_string(lacking) + "/" + std::to_string(n) +
                             " frames lack 5x coil_valid + 5x imu_valid + tx_ahrs_valid");
    }
    if (!all_finite(session.imu_acc_g) || !all_finite(session.imu_gyro_dps)) {
        return fail(err, "non-finite imu_acc_g / imu_gyro_dps");
    }
    // Every frame is marked valid by now, so none may carry a number that is not finite.
    if (!all_finite(session.tx_ahrs_quat_wxyz)) {
        return fail(err, "non-finite tx_ahrs_quat_xyzw");
    }
    std::vector<double> accNormG(5 * n);
    for (std::size_t i = 0; i < accNormG.size(); ++i) {
        const double* a = &session.imu_acc_g[3 * i];
        accNormG[i] = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    }
    // This is the upper median: 2 frames give 10 norms and index 5, the sixth smallest. The
    // finiteness test above must come first, because NaN has no place in the ordering nth_element
    // requires.
    const auto middle = accNormG.begin() + static_cast<std::ptrdiff_t>(accNormG.size() / 2);
    std::nth_element(accNormG.begin(), middle, accNormG.end());
    // A sensor at rest reads about 1 g. Using the median keeps a few hard knocks from rejecting an
    // otherwise good take.
    if (*middle > kMaxMedianAccG) {
        return fail(err, "imu_acc_g median |a|=" + fixed_text(*middle, 6) + " looks like ADC, expected physical g (~1)");
    }

    *out = std::move(session);
    return true;
}

// Keeps the leading frames stamped no later than the first stamp plus duration_s, but at least
// min_frames if the take has that many. The end is inclusive: with stamps 10 ms apart, 2 s keeps
// 201 frames.
bool trim_prefix_duration_s(CalibSession* session, double duration_s, std::int32_t min_frames, std::string* err)
{
    if (session == nullptr) {
        return fail(err, "null session");
    }
    // A zero or negative duration means no trimming and counts as success.
    if (duration_s <= 0.0 || session->n_frames <= 0 || session->monotonic_ns.empty()) {
        return true;
    }
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    const double spanNs = duration_s * kNsPerS;
    const std::int64_t start = session->monotonic_ns[0];
    // Saturate: a span past the 64-bit range (or not a number) keeps every frame.
    std::int64_t limit = kMax;
    // 9.2e18 lies just under the int64 maximum of about 9.22e18, so the cast is defined whenever
    // this branch is taken; NaN and infinity fail the comparison. The sum below is tested before
    // adding, since signed overflow is undefined.
    if (spanNs < 9.2e18) {
        const auto span = static_cast<std::int64_t>(spanNs);
        limit = start > kMax - span ? kMax : start + span;
    }
    const auto n = static_cast<std::size_t>(session->n_frames);
    const std::size_t stamps = std::min(n, session->monotonic_ns.size());
    std::size_t inside = 0;
    // Stops at the first stamp past the limit, even if later ones fall back under it, so the kept
    // part is one unbroken prefix.
    while (inside < stamps && session->monotonic_ns[inside] <= limit) {
        ++inside;
    }
    // A zero or negative min_frames sets no floor. With 40 frames inside the span and min_frames
    // 50, a take of 300 keeps 50 and one of 45 keeps all 45.
    const std::size_t floor = min_frames > 0 ? std::min(n, static_cast<std::size_t>(min_frames)) : 0;
    const std::size_t keep = std::min(n, std::max(inside, floor));

    // An array whose size does not match n frames is left as it is, so an empty one stays empty
    // rather than growing with zeros.
    const auto cut = [&](auto& values, std::size_t perFrame) {
        if (values.size() == n * perFrame) {
            values.resize(keep * perFrame);
        }
    };
    cut(session->seq, 1);
    cut(session->monotonic_ns, 1);
    cut(session->phase_id, 1);
    cut(session->coil_pos_m, 15);
    cut(session->coil_quat_wxyz, 20);
    cut(session->coil_valid, 5);
    cut(session->imu_valid, 5);
    cut(session->imu_acc_g, 15);
    cut(session->imu_gyro_dps, 15);
    cut(session->tx_ahrs_quat_wxyz, 4);
    cut(session->tx_ahrs_valid, 1);
    // Set together with the arrays, so that coil_pos_m still holds 15 values for each counted
    // frame.
    session->n_frames = static_cast<std::int32_t>(keep);
    return true;
}

} // namespace calibengine
