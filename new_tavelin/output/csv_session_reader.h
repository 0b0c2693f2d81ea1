#pragma once

#include "core/hand_frame_snapshot.h"

#include <QFile>
#include <QString>

#include <cstdint>
#include <string_view>
#include <vector>

namespace tav {

// What playback keeps of a CSV session's session.json.
struct PlaybackSessionInfo {
    QString folder;  // absolute
    QString formatVersion;
    int nominalHz = 120;
    int handMode = 0;    // 0 none, 1 left, 2 right, 3 both
    int coordFrame = 1;  // axes the joints were written in; older sessions used the export axes
};

// One row of a CSV session; a fresh frame is all zero.
struct PlaybackFrame {
    std::uint64_t timestampNs = 0;
    std::uint64_t outputSeq = 0;
    std::uint32_t frameIndex = 0;
    std::uint32_t flags = 0;
    float jointPos[2][20][3]{};   // left, right; wrist-relative joints 1..20, metres
    float jointQuat[2][20][4]{};  // w, x, y, z
    float tipPos[2][6][3]{};
    float tipQuat[2][6][4]{};
    std::uint8_t tipValid[2][6]{};
};

// An open CSV session read row by row: joints_position.csv is required, the orientation
// and tips files are optional.
class CsvSessionReader {
public:
    CsvSessionReader() = default;
    CsvSessionReader(const CsvSessionReader&) = delete;
    CsvSessionReader& operator=(const CsvSessionReader&) = delete;

    // The refusal text, or an empty string when the session is open and holds rows.
    QString open(const QString& folder);
    void reset();
    // Back before the first row.
    bool rewind();
    // The next row; false at the end or on a row that cannot be read.
    bool readFrame(PlaybackFrame* frame);

    bool isValid() const { return valid_; }
    int rowIndex() const { return rowIndex_; }
    int frameCount() const { return frameCount_; }
    qint64 firstRowMs() const { return firstRowMs_; }
    qint64 lastRowMs() const { return lastRowMs_; }
    const PlaybackSessionInfo& info() const { return info_; }

    // session.json lists .bvh files and no .csv file.
    static bool isBvhSession(const QString& folder);

private:
    bool openFiles();
    void closeFiles();
    bool indexRows();
    void skipOptionalHeaders();
    // False when session.json names joint axes playback does not know.
    bool readSessionJson();
    // The positions file's next row; false at the end or on a row that cannot be read.
    bool readPositions(PlaybackFrame* frame);
    static bool nextFields(QFile& file, QByteArray* line, std::vector<std::string_view>* fields);
    void readOrientations(PlaybackFrame* frame);
    void readTips(PlaybackFrame* frame);

    QFile positions_;
    QFile orientations_;
    QFile tips_;
    bool hasOrientations_ = false;
    bool hasTips_ = false;
    bool valid_ = false;
    PlaybackSessionInfo info_;
    int rowIndex_ = -1;
    int frameCount_ = 0;
    qint64 firstRowMs_ = 0;
    qint64 lastRowMs_ = 0;
    QByteArray line_;
    QByteArray otherLine_;
    std::vector<std::string_view> fields_;
    std::vector<std::string_view> otherFields_;
};

// Any of the hand's joint coordinates is not zero. A row recorded while IK had no result holds
// zeros (the IK-valid byte is in no file), and no solved hand has every joint at the wrist.
bool playbackHasJoints(const PlaybackFrame& frame, int hand);

// One hand of a row as a snapshot, joints back in the measurement frame; IK-valid when the
// joints were solved, so an unsolved hand is not drawn, as it was not live.
HandFrameSnapshot toPlaybackSnapshot(const PlaybackFrame& frame, int hand, int coordFrame);

}  // namespace tav
