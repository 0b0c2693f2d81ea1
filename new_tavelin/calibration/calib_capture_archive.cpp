#include "calibration/calib_capture_archive.h"

#include "calibration/calibration_texts.h"
#include "glove/glove_command_protocol.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <cstring>
#include <type_traits>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "archive arrays are copied as little-endian memory");

namespace tav {
namespace {

constexpr std::int64_t kSchemaVersion = 2;
constexpr std::size_t kShortTextWidth = 32;
constexpr std::size_t kAxisMapTextWidth = 256;
constexpr char kObsFrame[] = "runtime_rfu_mm_xyzw";
constexpr char kAxisMapName[] = "axmap_default.json";

constexpr std::uint8_t kNpyMagic[] = {0x93, 'N', 'U', 'M', 'P', 'Y', 1, 0};
constexpr std::size_t kNpyPreambleBytes = 10;  // magic, version, header length
constexpr std::size_t kNpyAlignment = 16;

constexpr std::uint32_t kZipLocalSignature = 0x04034B50;
constexpr std::uint32_t kZipCentralSignature = 0x02014B50;
constexpr std::uint32_t kZipEndSignature = 0x06054B50;
constexpr std::uint16_t kZipVersion = 20;
constexpr std::uint32_t kZipCrcSeed = 0xFFFFFFFFu;
constexpr std::size_t kZipLocalHeaderBytes = 30;
constexpr std::size_t kZipCentralHeaderBytes = 46;
constexpr std::size_t kZipEndRecordBytes = 22;

template <class T>
constexpr const char* npyDescr()
{
    if constexpr (std::is_same_v<T, double>) {
        return "<f8";
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return "<i8";
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        return "<i4";
    } else if constexpr (std::is_same_v<T, std::int16_t>) {
        return "<i2";
    } else {
        static_assert(std::is_same_v<T, std::uint8_t>, "no archive type for this field");
        return "|u1";
    }
}

void put16(ArchiveBytes* out, std::uint32_t v)
{
    out->push_back(static_cast<std::uint8_t>(v));
    out->push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(ArchiveBytes* out, std::uint32_t v)
{
    put16(out, v & 0xFFFFu);
    put16(out, v >> 16);
}

std::string shapeText(const std::vector<std::uint64_t>& shape)
{
    std::string text = "(";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        text += (i > 0 ? ", " : "") + std::to_string(shape[i]);
    }
    return text + (shape.size() == 1 ? ",)" : ")");
}

// One field of every frame as an array (frame, then the field's own dimensions); type and
// shape follow from the field's declaration.
template <class Field>
ArchiveBytes perFrameArray(const std::vector<CalibCaptureFrame>& frames, Field CalibCaptureFrame::*member)
{
    using Element = std::remove_all_extents_t<Field>;
    std::vector<std::uint64_t> shape{frames.size()};
    if constexpr (std::rank_v<Field> >= 1) {
        shape.push_back(std::extent_v<Field, 0>);
    }
    if constexpr (std::rank_v<Field> >= 2) {
        shape.push_back(std::extent_v<Field, 1>);
    }
    static_assert(std::rank_v<Field> <= 2);
    ArchiveBytes data(frames.size() * sizeof(Field));
    for (std::size_t i = 0; i < frames.size(); ++i) {
        std::memcpy(data.data() + i * sizeof(Field), &(frames[i].*member), sizeof(Field));
    }
    return npyArrayBytes(npyDescr<Element>(), shape, data.data(), data.size());
}

ArchiveBytes textArray(const QByteArray& text, std::size_t width)
{
    const ArchiveBytes bytes = fixedTextBytes(text, width);
    return npyArrayBytes(("|S" + std::to_string(width)).c_str(), {}, bytes.data(), bytes.size());
}

void putZipCommon(ArchiveBytes* out, const ZipStoredEntry& entry)
{
    put16(out, kZipVersion);  // version needed
    put16(out, 0);            // flags
    put16(out, 0);            // method: stored
    put16(out, 0);            // modification time
    put16(out, 0);            // modification date
    put32(out, entry.crc32);
    put32(out, static_cast<std::uint32_t>(entry.npy.size()));  // compressed
    put32(out, static_cast<std::uint32_t>(entry.npy.size()));  // uncompressed
    put16(out, static_cast<std::uint32_t>(entry.name.size()));
    put16(out, 0);  // extra field length
}

bool fail(QString* error, const QString& message)
{
    if (error != nullptr) {
        *error = message;
    }
    return false;
}

}  // namespace

ArchiveBytes npyArrayBytes(const char* descr, const std::vector<std::uint64_t>& shape, const void* data,
                           std::size_t byteLength)
{
    std::string header =
        std::string("{'descr': '") + descr + "', 'fortran_order': False, 'shape': " + shapeText(shape) + ", }";
    // Spaces, then a line feed, so that the array data start on a 16-byte boundary.
    while ((kNpyPreambleBytes + header.size() + 1) % kNpyAlignment != 0) {
        header += ' ';
    }
    header += '\n';
    ArchiveBytes out;
    out.reserve(kNpyPreambleBytes + header.size() + byteLength);
    out.assign(std::begin(kNpyMagic), std::end(kNpyMagic));
    put16(&out, static_cast<std::uint32_t>(header.size()));
    out.insert(out.end(), header.begin(), header.end());
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out.insert(out.end(), bytes, bytes + byteLength);
    return out;
}

ArchiveBytes fixedTextBytes(const QByteArray& text, std::size_t width)
{
    ArchiveBytes out(width, 0);
    std::memcpy(out.data(), text.constData(), std::min(width, static_cast<std::size_t>(text.size())));
    return out;
}

std::uint32_t zipCrc32(const ArchiveBytes& bytes) { return ~gloveCrc32(bytes.data(), bytes.size(), kZipCrcSeed); }

void appendZipLocalEntry(ArchiveBytes* out, const ZipStoredEntry& entry)
{
    put32(out, kZipLocalSignature);
    putZipCommon(out, entry);
    out->insert(out->end(), entry.name.begin(), entry.name.end());
    out->insert(out->end(), entry.npy.begin(), entry.npy.end());
}

void appendZipCentralEntry(ArchiveBytes* out, const ZipStoredEntry& entry)
{
    put32(out, kZipCentralSignature);
    put16(out, kZipVersion);  // version made by
    putZipCommon(out, entry);
    put16(out, 0);  // comment length
    put16(out, 0);  // disk number start
    put16(out, 0);  // internal attributes
    put32(out, 0);  // external attributes
    put32(out, entry.localHeaderOffset);
    out->insert(out->end(), entry.name.begin(), entry.name.end());
}

ArchiveBytes calibCaptureArchiveBytes(const QString& hand, const QString& gestureName,
                                      const std::vector<CalibCaptureFrame>& frames)
{
    using F = CalibCaptureFrame;
    std::vector<ZipStoredEntry> entries = {
        {"schema_version.npy", npyArrayBytes("<i8", {}, &kSchemaVersion, sizeof kSchemaVersion)},
        {"hand.npy", textArray(hand.toUtf8(), kShortTextWidth)},
        {"obs_frame.npy", textArray(QByteArray(kObsFrame), kShortTextWidth)},
        {"gesture.npy", textArray(gestureName.toUtf8(), kShortTextWidth)},
        {"axmap_json.npy", textArray(QByteArray(kAxisMapName), kAxisMapTextWidth)},
        {"seq.npy", perFrameArray(frames, &F::seq)},
        {"monotonic_ns.npy", perFrameArray(frames, &F::monotonic_ns)},
        {"phase_id.npy", perFrameArray(frames, &F::phase_id)},
        {"coil_pos_mm.npy", perFrameArray(frames, &F::coil_pos_mm)},
        {"coil_quat_xyzw.npy", perFrameArray(frames, &F::coil_quat_xyzw)},
        {"coil_valid.npy", perFrameArray(frames, &F::coil_valid)},
        {"imu_raw.npy", perFrameArray(frames, &F::imu_raw)},
        {"imu_acc_g.npy", perFrameArray(frames, &F::imu_acc_g)},
        {"imu_gyro_dps.npy", perFrameArray(frames, &F::imu_gyro_dps)},
        {"imu_valid.npy", perFrameArray(frames, &F::imu_valid)},
        {"tx_ahrs_quat_xyzw.npy", perFrameArray(frames, &F::tx_ahrs_quat_xyzw)},
        {"tx_ahrs_valid.npy", perFrameArray(frames, &F::tx_ahrs_valid)},
    };

    std::size_t total = 0;
    for (const ZipStoredEntry& e : entries) {
        total += kZipLocalHeaderBytes + kZipCentralHeaderBytes + 2 * e.name.size() + e.npy.size();
    }
    ArchiveBytes out;
    out.reserve(total + kZipEndRecordBytes);
    for (ZipStoredEntry& e : entries) {
        e.localHeaderOffset = static_cast<std::uint32_t>(out.size());
        e.crc32 = zipCrc32(e.npy);
        appendZipLocalEntry(&out, e);
    }
    const auto centralOffset = static_cast<std::uint32_t>(out.size());
    for (const ZipStoredEntry& e : entries) {
        appendZipCentralEntry(&out, e);
    }
    const auto centralSize = static_cast<std::uint32_t>(out.size() - centralOffset);
    put32(&out, kZipEndSignature);
    put16(&out, 0);  // this disk
    put16(&out, 0);  // disk of the central directory
    put16(&out, static_cast<std::uint32_t>(entries.size()));
    put16(&out, static_cast<std::uint32_t>(entries.size()));
    put32(&out, centralSize);
    put32(&out, centralOffset);
    put16(&out, 0);  // comment length
    return out;
}

bool writeCalibCaptureArchive(const QString& archivePath, const QString& hand, const QString& gestureName,
                              const std::vector<CalibCaptureFrame>& frames, QString* error)
{
    if (frames.empty()) {
        return fail(error, calibrationText(CalibrationText::NoValidFrames));
    }
    // No path (a user name the paths refuse) names no file: a save file would open and
    // only its commit would fail.
    if (archivePath.isEmpty()) {
        return fail(error, calibrationText(CalibrationText::CannotWriteArchive).arg(archivePath));
    }
    const ArchiveBytes bytes = calibCaptureArchiveBytes(hand, gestureName, frames);

    // A folder that cannot be made shows up as a failed open below.
    QDir().mkpath(QFileInfo(archivePath).absolutePath());
    QSaveFile file(archivePath);
    // Unbuffered: the one write reaches the file and reports a short count itself. Through
    // the buffer, a short write surfaces only at the flush inside commit, which keeps the
    // truncated file and reports success.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        return fail(error, calibrationText(CalibrationText::CannotWriteArchive).arg(archivePath));
    }
    const auto size = static_cast<qint64>(bytes.size());
    if (file.write(reinterpret_cast<const char*>(bytes.data()), size) != size) {
        file.cancelWriting();
        return fail(error, calibrationText(CalibrationText::IncompleteArchive).arg(archivePath));
    }
    if (!file.commit()) {
        return fail(error, calibrationText(CalibrationText::ArchiveCommitFailed).arg(archivePath));
    }
    return true;
}

}  // namespace tav
