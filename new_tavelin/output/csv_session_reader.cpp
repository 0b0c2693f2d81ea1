/*
 * Plays back a recorded CSV session row by row and turns each row into hand snapshots. open checks
 * the folder, reads session.json, counts the usable rows in a first pass and rewinds; readFrame
 * then delivers one row per call. The position file decides which rows exist, while orientations
 * and tips are optional and fall back to identity or invalid when their line does not fit.
 * toPlaybackSnapshot finally takes one hand out of a frame and undoes the export axes where the
 * recording used them.
 */
#include "output/csv_session_reader.h"

#include "core/quat_math.h"
#include "output/csv_format.h"
#include "output/export_frame.h"
#include "output/output_texts.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>

namespace tav {
namespace {

constexpr int kPositionFields = kCsvColumns[0];
constexpr int kOrientationFields = kCsvColumns[1];
constexpr int kTipFieldsWithConfidence = kCsvColumns[2];
// Tip rows without confidence have 7 fields per tip: 2 + 2 x 6 x 7 = 86 for six tips and 2 + 2 x 5
// x 7 = 72 for five.
constexpr int kTipFieldsShort = 86;
constexpr int kTipFieldsFiveTips = 72;
constexpr int kDefaultHz = 120;
constexpr qint64 kNsPerMs = 1000000;
const char* const kPositionFile = kCsvFileNames[0];
const char* const kOrientationFile = kCsvFileNames[1];
const char* const kTipsFile = kCsvFileNames[2];

// The inverse of the export axes: right (x, z, -y), left (-x, z, y).
constexpr float kRightToMeasurement[9] = {1, 0, 0, 0, 0, 1, 0, -1, 0};
// Symmetric, so it is its own inverse: (-x, z, y) applied twice gives (x, y, z) again.
constexpr float kLeftToMeasurement[9] = {-1, 0, 0, 0, 0, 1, 0, 1, 0};

// Needed because readLine keeps the line ending and from_chars does not skip leading blanks.
std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

template <typename T>
bool parseUnsigned(std::string_view s, T* out)
{
    s = trimmed(s);
    if (s.empty()) {
        return false;
    }
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
    // The whole field must be used up: "12x" stops before the x and is refused, as is a number too
    // large for T.
    return ec == std::errc() && end == s.data() + s.size();
}

// A value that is not finite ("nan" as the recorder writes it, but also "NaN", "inf",
// "-nan") reads as 0 and reports the value missing.
bool parseFloat(std::string_view s, float* out, bool* missing = nullptr)
{
    s = trimmed(s);
    if (missing) {
        *missing = false;
    }
    if (s.empty()) {
        return false;
    }
    // Stored only when the whole field reads: a refused field leaves nothing behind.
    float value = 0.0f;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // A number beyond the range of float, such as 1e99, is refused outright and not reported as
    // missing.
    if (ec != std::errc() || end != s.data() + s.size()) {
        return false;
    }
    const bool finite = std::isfinite(value);
    *out = finite ? value : 0.0f;
    if (missing) {
        *missing = !finite;
    }
    return true;
}

// The caller must have checked that enough fields exist. On failure the values before the bad
// field are already stored, so the caller has to discard or reset them; a nan field passes as 0.
bool parseFloats(const std::vector<std::string_view>& fields, std::size_t from, float* out, int count)
{
    for (int i = 0; i < count; ++i) {
        if (!parseFloat(fields[from + std::size_t(i)], &out[i])) {
            return false;
        }
    }
    return true;
}

bool openForReading(QFile& file, const QString& path)
{
    file.setFileName(path);
    return file.open(QIODevice::ReadOnly);
}

bool skipHeader(QFile& file)
{
    // Just the presence of a line is tested, not its column names; an empty result means the file
    // has ended or cannot be read.
    return !file.readLine().isEmpty();
}

void setIdentity(float* q)
{
    q[0] = 1.0f;
    q[1] = q[2] = q[3] = 0.0f;
}

}  // namespace

void CsvSessionReader::closeFiles()
{
    positions_.close();
    orientations_.close();
    tips_.close();
    hasOrientations_ = hasTips_ = false;
}

void CsvSessionReader::reset()
{
    closeFiles();
    valid_ = false;
    // This clears the folder path as well, so code that still needs the path for a message must
    // copy it before calling reset.
    info_ = PlaybackSessionInfo{};
    rowIndex_ = -1;
    frameCount_ = 0;
    firstRowMs_ = lastRowMs_ = 0;
}

bool CsvSessionReader::isBvhSession(const QString& folder)
{
    QFile file(QDir(folder).filePath(QStringLiteral("session.json")));
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject()) {
        return false;
    }
    bool bvh = false;
    for (const QJsonValue& value : doc.object().value(QStringLiteral("files")).toArray()) {
        if (!value.isString()) {
            continue;
        }
        const QString name = value.toString().toLower();
        // A single CSV name settles it, even after BVH names; a list that is missing or empty is
        // not a BVH session either.
        if (name.endsWith(QStringLiteral(".csv"))) {
            return false;
        }
        bvh = bvh || name.endsWith(QStringLiteral(".bvh"));
    }
    return bvh;
}

// Returns false only for a coord_frame that is present but unusable. A missing file is accepted
// and leaves the defaults in info_.
bool CsvSessionReader::readSessionJson()
{
    QFile file(info_.folder + QStringLiteral("/session.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        return true;
    }
    // Text that is not valid JSON gives an empty object, so each value below takes its fallback.
    const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
    info_.formatVersion = json.value(QStringLiteral("format_version")).toString();
    const int hz = json.value(QStringLiteral("nominal_hz")).toInt(kDefaultHz);
    info_.nominalHz = hz > 0 ? hz : kDefaultHz;
    const QString mode = json.value(QStringLiteral("hand_mode")).toString().trimmed().toLower();
    info_.handMode = mode == QStringLiteral("left") ? 1 : mode == QStringLiteral("right") ? 2 : mode == QStringLiteral("both") ? 3 : 0;
    // Sessions written before the option was recorded used the export axes.
    const QJsonValue coordFrame = json.value(QStringLiteral("coord_frame"));
    if (coordFrame.isUndefined()) {
        info_.coordFrame = kCoordFrameExportAxes;
        return true;
    }
    // The recorder writes the export option, a whole number (1 the export axes, any other the
    // measurement frame); anything else leaves the joints' axes unknown, so nothing is shown.
    const double value = coordFrame.toDouble();
    // 1 passes, while 1.5 and the string "1" do not. The range is tested before the cast because
    // converting a double that does not fit an int is undefined.
    if (!coordFrame.isDouble() || value != std::trunc(value) || value < INT_MIN || value > INT_MAX) {
        return false;
    }
    info_.coordFrame = int(value);
    return true;
}

// Closes first, so it serves both the first opening and a rewind. Only the position file is
// required.
bool CsvSessionReader::openFiles()
{
    closeFiles();
    const QDir dir(info_.folder);
    if (!openForReading(positions_, dir.filePath(QLatin1String(kPositionFile)))) {
        return false;
    }
    hasOrientations_ = openForReading(orientations_, dir.filePath(QLatin1String(kOrientationFile)));
    hasTips_ = openForReading(tips_, dir.filePath(QLatin1String(kTipsFile)));
    return true;
}

QString CsvSessionReader::open(const QString& folder)
{
    reset();
    const QFileInfo folderInfo(folder);
    if (!folderInfo.isDir()) {
        return outputText(OutputText::PlaybackNoFolder).arg(folder);
    }
    info_.folder = folderInfo.absoluteFilePath();
    // The answer is held back until the BVH check has run, so that a BVH folder gets its own
    // message first.
    const bool knownAxes = readSessionJson();
    const QDir dir(info_.folder);
    if (isBvhSession(info_.folder)) {
        return outputText(OutputText::PlaybackBvhSession).arg(info_.folder);
    }
    if (!knownAxes) {
        const QString folderPath = info_.folder;
        reset();
        return outputText(OutputText::PlaybackUnknownCoordFrame).arg(folderPath);
    }
    const QString positionPath = dir.filePath(QLatin1String(kPositionFile));
    if (!QFileInfo::exists(positionPath)) {
        const bool bvhFiles = dir.exists(QStringLiteral("left_hand.bvh")) || dir.exists(QStringLiteral("right_hand.bvh"));
        return outputText(bvhFiles ? OutputText::PlaybackBvhWithoutPositions : OutputText::PlaybackNoPositions)
            .arg(info_.folder);
    }
    if (!openFiles()) {
        return outputText(OutputText::PlaybackCannotOpen).arg(positionPath);
    }
    if (!skipHeader(positions_)) {
        closeFiles();
        return outputText(OutputText::PlaybackNoHeader).arg(positionPath);
    }
    skipOptionalHeaders();
    // Must be set before indexRows, which ends in rewind, and rewind refuses to work on a session
    // that is not valid.
    valid_ = true;
    rowIndex_ = -1;
    if (!indexRows()) {
        reset();
        return outputText(OutputText::PlaybackCannotIndex).arg(positionPath);
    }
    if (frameCount_ == 0) {
        reset();
        return outputText(OutputText::PlaybackEmpty).arg(positionPath);
    }
    return {};
}

bool CsvSessionReader::indexRows()
{
    // Counts what playback will show: the rows before the first one that does not read.
    frameCount_ = 0;
    PlaybackFrame frame;
    while (readPositions(&frame)) {
        // Integer division drops the rest: 1500000 ns counts as 1 ms.
        const qint64 ms = qint64(frame.timestampNs / std::uint64_t(kNsPerMs));
        if (frameCount_ == 0) {
            firstRowMs_ = ms;
        }
        lastRowMs_ = ms;
        ++frameCount_;
    }
    // Counting has used up the position file, so everything is reopened for the first readFrame to
    // start at the first row.
    return rewind();
}

void CsvSessionReader::skipOptionalHeaders()
{
    // An optional file without a header line counts as absent.
    if (hasOrientations_ && !skipHeader(orientations_)) {
        orientations_.close();
        hasOrientations_ = false;
    }
    if (hasTips_ && !skipHeader(tips_)) {
        tips_.close();
        hasTips_ = false;
    }
}

bool CsvSessionReader::rewind()
{
    if (!valid_) {
        return false;
    }
    if (!openFiles() || !skipHeader(positions_)) {
        return false;
    }
    skipOptionalHeaders();
    rowIndex_ = -1;
    return true;
}

// The fields are views into *line and hold only until that buffer is filled again; orientations
// and tips share one buffer, so each must be parsed before the next is read. A blank line returns
// false like the end of the file, which for positions ends playback there.
bool CsvSessionReader::nextFields(QFile& file, QByteArray* line, std::vector<std::string_view>* fields)
{
    fields->clear();
    if (!file.isOpen() || file.atEnd()) {
        return false;
    }
    *line = file.readLine();
    const std::string_view text = trimmed(std::string_view(line->constData(), std::size_t(line->size())));
    if (text.empty()) {
        return false;
    }
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = text.find(',', from);
        // Empty fields are kept: "a,,b" gives three fields and "a," gives two, so a stray comma
        // shows up in the field count.
        fields->push_back(text.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
        if (comma == std::string_view::npos) {
            return true;
        }
        from = comma + 1;
    }
}

bool CsvSessionReader::readFrame(PlaybackFrame* frame)
{
    if (!valid_) {
        return false;
    }
    if (!readPositions(frame)) {
        return false;
    }
    // Both side files move on by one line per position row, without searching for a matching one,
    // so they must be read for every row to stay in step.
    readOrientations(frame);
    readTips(frame);
    ++rowIndex_;
    return true;
}

bool CsvSessionReader::readPositions(PlaybackFrame* frame)
{
    *frame = PlaybackFrame{};
    // The order matters: fields are indexed only once the count of 124 is confirmed. After the
    // four leading fields come 2 x 20 x 3 = 120 coordinates, the left hand's 60 first.
    return nextFields(positions_, &line_, &fields_) && int(fields_.size()) == kPositionFields &&
           parseUnsigned(fields_[0], &frame->timestampNs) && parseUnsigned(fields_[1], &frame->outputSeq) &&
           parseUnsigned(fields_[2], &frame->frameIndex) && parseUnsigned(fields_[3], &frame->flags) &&
           parseFloats(fields_, 4, &frame->jointPos[0][0][0], 2 * 20 * 3);
}

void CsvSessionReader::readOrientations(PlaybackFrame* frame)
{
    std::uint64_t ns = 0, seq = 0;
    const bool ok = hasOrientations_ && nextFields(orientations_, &otherLine_, &otherFields_) &&
                    int(otherFields_.size()) == kOrientationFields && parseUnsigned(otherFields_[0], &ns) &&
                    parseUnsigned(otherFields_[1], &seq) && ns == frame->timestampNs && seq == frame->outputSeq &&
                    parseFloats(otherFields_, 2, &frame->jointQuat[0][0][0], 2 * 20 * 4);
    // Parsing may have stopped midway and left some joints filled, so all of them go back to
    // identity instead of mixing read and unread values.
    if (!ok) {
        for (auto& hand : frame->jointQuat) {
            for (float* q : hand) {
                setIdentity(q);
            }
        }
    }
}

void CsvSessionReader::readTips(PlaybackFrame* frame)
{
    if (!hasTips_) {
        return;
    }
    std::uint64_t ns = 0, seq = 0;
    bool ok = nextFields(tips_, &otherLine_, &otherFields_);
    const int count = int(otherFields_.size());
    ok = ok && (count == kTipFieldsWithConfidence || count == kTipFieldsShort || count == kTipFieldsFiveTips) &&
         parseUnsigned(otherFields_[0], &ns) && parseUnsigned(otherFields_[1], &seq) && ns == frame->timestampNs &&
         seq == frame->outputSeq;
    if (ok) {
        const bool withConfidence = count == kTipFieldsWithConfidence;
        const int perTip = withConfidence ? 8 : 7;
        // The tip count follows from the line length: (98 - 2) / (2 x 8) = 6, (86 - 2) / (2 x 7) =
        // 6 and (72 - 2) / (2 x 7) = 5.
        const int tips = (count - 2) / (2 * perTip);
        for (int h = 0; h < 2 && ok; ++h) {
            // Set before reading because a five-tip line leaves the last quaternion of each hand
            // untouched.
            for (float* q : frame->tipQuat[h]) {
                setIdentity(q);
            }
            for (int t = 0; t < tips && ok; ++t) {
                // For the right hand's third tip with confidence, (1 x 6 + 2) x 8 + 2 gives field
                // 66.
                const std::size_t at = 2 + std::size_t((h * tips + t) * perTip);
                bool missing[3];
                float confidence = 0.0f;
                for (int a = 0; a < 3 && ok; ++a) {
                    ok = parseFloat(otherFields_[at + std::size_t(a)], &frame->tipPos[h][t][a], &missing[a]);
                }
                ok = ok && parseFloats(otherFields_, at + 3, frame->tipQuat[h][t], 4) &&
                     (!withConfidence || parseFloat(otherFields_[at + 7], &confidence));
                // A nan coordinate marks just this tip as invalid and reading goes on, whereas a
                // field that does not parse stops the whole line.
                frame->tipValid[h][t] = ok && !missing[0] && !missing[1] && !missing[2] ? 1 : 0;
            }
        }
    }
    // One unreadable field makes the tips of both hands invalid for this row, including those
    // already accepted.
    if (!ok) {
        for (auto& hand : frame->tipValid) {
            for (std::uint8_t& valid : hand) {
                valid = 0;
            }
        }
    }
}

// The recorder writes zeros for a hand without a skeleton, so a single non-zero coordinate shows
// that the hand was recorded.
bool playbackHasJoints(const PlaybackFrame& frame, int hand)
{
    const auto& joints = frame.jointPos[hand == 0 ? 0 : 1];
    const float* first = &joints[0][0];
    return std::any_of(first, first + sizeof(joints) / sizeof(float), [](float v) { return v != 0.0f; });
}

HandFrameSnapshot toPlaybackSnapshot(const PlaybackFrame& frame, int hand, int coordFrame)
{
    HandFrameSnapshot s;
    s.hand = hand == 0 ? HandId::Left : HandId::Right;
    s.runtimeSeq = std::int32_t(frame.frameIndex);
    s.hostTimeNs = std::int64_t(frame.timestampNs);
    s.ikStatus = 0;
    const int h = hand == 0 ? 0 : 1;
    const float* m = h == 0 ? kLeftToMeasurement : kRightToMeasurement;
    for (int k = 0; k < 20; ++k) {
        // The CSV leaves out the wrist, so its joint k goes to skeleton slot k + 1 and slot 0
        // keeps the snapshot's default.
        float* pos = s.skeletonPos[k + 1];
        float* q = s.skeletonQuat[k + 1];
        std::copy_n(frame.jointPos[h][k], 3, pos);
        std::copy_n(frame.jointQuat[h][k], 4, q);
        // Position and rotation must be converted with the same matrix. Any other coord_frame
        // value means the joints are already in the measurement frame.
        if (coordFrame == kCoordFrameExportAxes) {
            applyAxisMatrix(m, pos);
            remapQuaternion(q[0], q[1], q[2], q[3], m);
        }
        // Rounding to six decimals leaves the length slightly off 1, which is put right here.
        normalizeQuaternion(q[0], q[1], q[2], q[3]);
    }
    for (int c = 0; c < kSnapshotChannels; ++c) {
        std::copy_n(frame.tipPos[h][c], 3, s.channelPos[c]);
        const float* q = frame.tipQuat[h][c];
        std::copy_n(q, 4, s.channelQuat[c]);
        s.channelValid[c] = frame.tipValid[h][c];
        // The files hold no Euler angles, so they are worked out from the tip's quaternion.
        const std::array<double, 3> euler = rollPitchYawDeg(q[0], q[1], q[2], q[3]);
        for (int k = 0; k < 3; ++k) {
            s.channelEulerDeg[c][k] = float(euler[k]);
        }
    }
    // Judged by the joint values themselves, as the row's flags tell which hands were present and
    // not whether a skeleton was solved.
    s.ikValid = playbackHasJoints(frame, h) ? 1 : 0;
    return s;
}

}  // namespace tav
