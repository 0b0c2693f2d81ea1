// Arbitrary bytes as a recorded calibration take, loaded as a calibration run loads it: the
// archive, the take's checks and its axis map, then the cut to the run's first seconds. The
// first byte chooses the axis map (the archive's own, or the embedded document as a handle
// passes it), whether the CRC-32 of stored members is made right first (so edits of the arrays
// reach the take's checks rather than stopping at the container), and the cut. A refused take
// says why; an accepted one has every array at its frame count and only finite numbers.
#include "frontend/calib_session.h"
#include "frontend/embedded_documents.h"
#include "frontend/npz_reader.h"
#include "frontend/staged_sequence.h"
#include "fuzz_temp_folder.h"

#include <zlib.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

using namespace calibengine;

namespace {

const std::string& archivePath()
{
    static const tav_fuzz::TempFolder folder("tav_calib_session_fuzz");
    static const std::string path = folder.path() + "/take.npz";
    return path;
}

void check(bool condition)
{
    if (!condition) {
        __builtin_trap();
    }
}

std::uint32_t le32(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24); }
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Writes the CRC-32 of each stored member's bytes into its central directory record.
void fixStoredCrcs(Bytes& zip)
{
    constexpr std::size_t kEocd = 22, kCentral = 46, kLocal = 30;
    std::size_t eocd = zip.size();
    for (std::size_t pos = zip.size() >= kEocd ? zip.size() - kEocd + 1 : 0; pos-- > 0;) {
        if (le32(&zip[pos]) == 0x06054B50) {
            eocd = pos;
            break;
        }
    }
    if (eocd == zip.size()) {
        return;
    }
    std::size_t d = le32(&zip[eocd + 16]);
    for (int i = le16(&zip[eocd + 10]); i > 0 && d + kCentral <= zip.size() && le32(&zip[d]) == 0x02014B50; --i) {
        const std::uint8_t* record = &zip[d];
        const std::uint64_t local = le32(record + 42);
        const std::uint64_t size = le32(record + 24);
        if (le16(record + 10) == 0 && local + kLocal <= zip.size()) {
            const std::uint64_t start = local + kLocal + le16(&zip[local + 26]) + le16(&zip[local + 28]);
            if (start + size <= zip.size()) {
                const uLong crc = crc32_z(crc32_z(0L, Z_NULL, 0), &zip[start], size);
                for (int b = 0; b < 4; ++b) {
                    zip[d + 16 + b] = static_cast<std::uint8_t>(crc >> (8 * b));
                }
            }
        }
        d += kCentral + le16(record + 28) + le16(record + 30) + le16(record + 32);
    }
}

bool allFinite(const std::vector<double>& values)
{
    for (const double v : values) {
        if (!std::isfinite(v)) {
            return false;
        }
    }
    return true;
}

void checkTake(const CalibSession& s)
{
    check(s.n_frames > 0 && (s.hand == "left" || s.hand == "right") && s.schema_version == 2);
    const auto n = static_cast<std::size_t>(s.n_frames);
    check(s.seq.size() == n && s.monotonic_ns.size() == n && s.phase_id.size() == n);
    check(s.coil_pos_m.size() == 15 * n && s.coil_quat_wxyz.size() == 20 * n && s.coil_valid.size() == 5 * n);
    check(s.imu_valid.size() == 5 * n && s.imu_acc_g.size() == 15 * n && s.imu_gyro_dps.size() == 15 * n);
    check(s.tx_ahrs_quat_wxyz.size() == 4 * n && s.tx_ahrs_valid.size() == n);
    check(allFinite(s.coil_pos_m) && allFinite(s.coil_quat_wxyz) && allFinite(s.imu_acc_g) &&
          allFinite(s.imu_gyro_dps) && allFinite(s.tx_ahrs_quat_wxyz));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const std::uint8_t mode = data[0];
    Bytes archive(data + 1, data + size);
    if ((mode & 2) != 0) {
        fixStoredCrcs(archive);
    }
    if (!tav_fuzz::writeWholeFile(archivePath(), archive.data(), archive.size())) {
        return 0;
    }
    const std::string axmap = (mode & 1) != 0 ? std::string(embedded::axmap_json()) : std::string();
    const double trimS[4] = {0.0, 0.01, 1.0, 1e30};
    std::string err;
    try {
        const auto take = load_take(archivePath(), trimS[(mode >> 2) & 3], axmap, &err);
        if (take) {
            checkTake(*take);
        } else {
            check(!err.empty());
        }
    } catch (const std::invalid_argument&) {
        // A header number that does not parse is reported by exception.
    } catch (const std::out_of_range&) {
    }
    return 0;
}
