#pragma once

#include "core/hand_joint_poses.h"
#include "output/pico_udp_source.h"

#include <QFile>
#include <QString>

#include <cstdint>
#include <memory>

namespace tav {

namespace body_ik_dump {
constexpr char kMagic[4] = {'B', 'I', 'K', '1'};
constexpr std::int32_t kHeaderFields[6] = {1, 64, 30, 10, 22, 7};  // version, then the table sizes
constexpr int kHeaderBytes = 28;
constexpr int kRecordBytes = 4240;
constexpr int kBodyJoints = 64;
constexpr int kFlagsOffset = 8;
constexpr int kTableOffset = 16;
constexpr int kLeftHandOffset = 1216;
constexpr int kRightHandOffset = 1832;
constexpr int kPositionsOffset = 2448;
constexpr int kRotationsOffset = 3216;
constexpr int kMaxNameSuffix = 1000;  // body_ik_<stamp>_2.bin .. _1000.bin
}  // namespace body_ik_dump

// What one whole-body step leaves in the dump.
struct BodyIkDumpRecord {
    std::int64_t timeMs = 0;
    bool leftValid = false;
    bool rightValid = false;
    const PicoJointTable* table = nullptr;
    const HandJointPoses* left = nullptr;  // read only when valid
    const HandJointPoses* right = nullptr;
    const float* positionsM = nullptr;    // 64 x 3
    const float* rotationsWxyz = nullptr;  // 64 x 4
};

// One "BIK1" file: a 28-byte header, then one 4240-byte little-endian record per step. A new
// dump never replaces an existing file, and the file only ever holds whole records.
class BodyIkDump {
public:
    // Creates "<folder>/body_ik_<stamp>.bin", or "_2", "_3", ... when that name is taken, and
    // writes the header. False with the file name tried in *failedName when it cannot.
    bool open(const QString& folder, const QString& stamp, QString* failedName);
    bool isOpen() const { return file_ != nullptr; }
    QString fileName() const { return file_ ? file_->fileName() : QString(); }
    std::int64_t recordCount() const { return records_; }
    // False when the record was not written whole; the file is cut back to its whole records.
    bool write(const BodyIkDumpRecord& record);
    void close();

private:
    std::unique_ptr<QFile> file_;
    std::int64_t records_ = 0;
};

}  // namespace tav
