/*
 * Writes whole-body steps to a binary file of fixed-size records. Opening picks a free file name
 * and writes the header; each write then assembles one record in memory and hands it to the file
 * in a single call. The record count is shared state: together with the fixed sizes it gives the
 * length to which a failed write is cut back.
 */
#include "core/controller/body_ik_dump.h"

#include <QDir>
#include <QtEndian>

#include <array>
#include <cstring>

namespace tav {
namespace {

using namespace body_ik_dump;

// Records are the in-memory floats and integers as they stand.
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "dump records are written as little-endian memory");

bool writeWhole(QFile& file, const char* data, qint64 size) { return file.write(data, size) == size; }

// Four magic bytes and six 4-byte integers make 28 bytes, which must stay equal to kHeaderBytes
// because the cut-back in write counts from there.
bool writeHeader(QFile& file)
{
    if (!writeWhole(file, kMagic, 4)) {
        return false;
    }
    for (std::int32_t field : kHeaderFields) {
        char bytes[4];
        qToLittleEndian(field, bytes);
        if (!writeWhole(file, bytes, 4)) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool BodyIkDump::open(const QString& folder, const QString& stamp, QString* failedName)
{
    // An earlier dump is closed first, so it stays closed even when the new one cannot be created.
    close();
    QDir().mkpath(folder);
    const QString base = folder + QStringLiteral("/body_ik_") + stamp;
    // The first try has no suffix: stamp "A" gives body_ik_A.bin, then body_ik_A_2.bin and so on
    // up to _1000.
    for (int suffix = 1; suffix <= kMaxNameSuffix; ++suffix) {
        const QString name = suffix == 1 ? base + QStringLiteral(".bin") : base + QStringLiteral("_%1.bin").arg(suffix);
        auto file = std::make_unique<QFile>(name);
        // Unbuffered: a short write shows at the write that made it, not at some later flush.
        if (file->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            if (!writeHeader(*file)) {
                // Removes the file just created, so a failed header leaves no fragment behind.
                file->remove();
                *failedName = name;
                return false;
            }
            file_ = std::move(file);
            records_ = 0;
            return true;
        }
        // If the name exists, it was taken and the next suffix is tried. If not, the cause lies
        // elsewhere, such as the folder, and another suffix would not help.
        if (!QFile::exists(name)) {
            *failedName = name;
            return false;
        }
    }
    *failedName = base + QStringLiteral("_%1.bin").arg(kMaxNameSuffix);
    return false;
}

bool BodyIkDump::write(const BodyIkDumpRecord& r)
{
    if (!file_) {
        return false;
    }
    // Zero-filled, so the block of an invalid hand and the gap between flags and table hold zeros,
    // not leftovers.
    std::array<char, kRecordBytes> bytes{};
    std::memcpy(bytes.data(), &r.timeMs, sizeof r.timeMs);
    bytes[kFlagsOffset] = r.leftValid ? 1 : 0;
    bytes[kFlagsOffset + 1] = r.rightValid ? 1 : 0;
    // The table, positions and rotations are read unconditionally and must not be null. The
    // offsets follow from the sizes: the table takes 30 x 10 x 4 = 1200 bytes, so the left hand
    // starts at 16 + 1200 = 1216.
    std::memcpy(bytes.data() + kTableOffset, r.table, sizeof(PicoJointTable));
    if (r.leftValid) {
        std::memcpy(bytes.data() + kLeftHandOffset, r.left, sizeof(HandJointPoses));
    }
    if (r.rightValid) {
        std::memcpy(bytes.data() + kRightHandOffset, r.right, sizeof(HandJointPoses));
    }
    std::memcpy(bytes.data() + kPositionsOffset, r.positionsM, kBodyJoints * 3 * sizeof(float));
    std::memcpy(bytes.data() + kRotationsOffset, r.rotationsWxyz, kBodyJoints * 4 * sizeof(float));
    if (!writeWhole(*file_, bytes.data(), kRecordBytes)) {
        // With two whole records the file goes back to 28 + 2 x 4240 = 8508 bytes. The count is
        // not advanced, so it keeps matching the file.
        file_->resize(kHeaderBytes + records_ * kRecordBytes);
        return false;
    }
    ++records_;
    return true;
}

void BodyIkDump::close()
{
    if (file_) {
        file_->close();
        file_.reset();
    }
    records_ = 0;
}

}  // namespace tav
