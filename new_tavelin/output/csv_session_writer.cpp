/*
 * Records hand snapshots as CSV rows in a session folder. addFrame turns a snapshot into a
 * one-hand half and queues it by side, pair joins waiting halves, writeRow numbers the row and
 * appends its text to memory buffers, and flush moves those to the files. open has to succeed
 * first, flushIfDue empties the buffers during the recording, and finish ends a good one. A write
 * failure sets failed_, which stops further rows until the next open.
 */
#include "output/csv_session_writer.h"

#include "output/session_folder.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

namespace tav {
namespace {

Q_LOGGING_CATEGORY(lcCsv, "tav.csv")

constexpr std::size_t kMaxPendingHalves = 3;
constexpr int kNominalHz = 120;
constexpr qint64 kDelayNs = 25000000;
constexpr int kDecimalPlaces = 6;
const char* const kSessionFile = "session.json";

// Bit 1 is left and bit 2 is right. A mask of 0 gives an empty string, which makes
// writeSessionJson leave hand_mode out.
QString handModeText(std::uint8_t mask)
{
    switch (mask) {
    case 1:
        return QStringLiteral("left");
    case 2:
        return QStringLiteral("right");
    case 3:
        return QStringLiteral("both");
    default:
        return {};
    }
}

}  // namespace

CsvSessionWriter::CsvSessionWriter()
{
    for (std::string& buffer : buffers_) {
        buffer.reserve(kBufferBytes);
    }
}

// Does not finish the recording: queued halves and unflushed text are dropped unless finish ran
// before.
CsvSessionWriter::~CsvSessionWriter() { close(); }

bool CsvSessionWriter::open(const QString& root, int coordFrame)
{
    close();
    failed_ = false;
    failedFile_.clear();
    failureReason_.clear();
    coordFrame_ = coordFrame;
    rowsWritten_ = rowsOnDisk_ = 0;
    outputSeq_ = 0;
    handsSeen_ = 0;
    QString failedFolder;
    folder_ = makeSessionFolder(root, &failedFolder);
    if (folder_.isEmpty()) {
        qCCritical(lcCsv).noquote() << "mkdir failed:" << failedFolder;
        return false;
    }
    // Written before the first row so that the axes are on record from the start; finish writes it
    // again once the hands are known.
    if (!writeSessionJson()) {
        qCCritical(lcCsv).noquote() << "open failed:" << kSessionFile << failureReason_;
        close();
        return false;
    }
    for (int f = 0; f < kCsvFileCount; ++f) {
        auto file = std::make_unique<QFile>(folder_ + QLatin1Char('/') + QLatin1String(kCsvFileNames[std::size_t(f)]));
        if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            qCCritical(lcCsv).noquote() << "open failed:" << kCsvFileNames[std::size_t(f)] << file->errorString();
            close();
            return false;
        }
        files_[std::size_t(f)] = std::move(file);
        buffers_[std::size_t(f)] = csvHeaderLine(f);
    }
    open_ = true;
    if (!flush()) {
        close();
        return false;
    }
    // Wall-clock milliseconds, so nowMs in flushIfDue must come from the same clock.
    lastFlushMs_ = QDateTime::currentMSecsSinceEpoch();
    return true;
}

void CsvSessionWriter::addFrame(const HandFrameSnapshot& snapshot)
{
    if (!open_ || failed_) {
        return;
    }
    const CsvRow half = buildCsvRow(makeJointExportFrame(snapshot, coordFrame_));
    (half.handMask & 1 ? pendingLeft_ : pendingRight_).push_back(half);
    pair(false);
}

// Halves are matched by arrival alone, with no look at their timestamps. Up to three may wait on
// one side: if four left halves come with no right one, the first is written as a one-hand row,
// and the next right half pairs with the second.
void CsvSessionWriter::pair(bool final)
{
    while (!pendingLeft_.empty() && !pendingRight_.empty()) {
        writeRow(pairCsvRows(pendingLeft_.front(), pendingRight_.front()));
        pendingLeft_.pop_front();
        pendingRight_.pop_front();
    }
    for (std::deque<CsvRow>* pending : {&pendingLeft_, &pendingRight_}) {
        const std::size_t keep = final ? 0 : kMaxPendingHalves;
        while (pending->size() > keep) {
            writeRow(pending->front());
            pending->pop_front();
        }
    }
}

// Taken by value because the sequence number is filled in here. Numbers start at 1 in writing
// order, and a one-hand row uses one too. The masks are ORed, so left-only and right-only rows
// together give 3, both.
void CsvSessionWriter::writeRow(CsvRow row)
{
    row.outputSeq = ++outputSeq_;
    appendCsvLines(row, buffers_);
    ++rowsWritten_;
    handsSeen_ |= row.handMask;
}

bool CsvSessionWriter::flushIfDue(qint64 nowMs)
{
    if (!open_ || failed_) {
        return !failed_;
    }
    bool full = false;
    for (const std::string& buffer : buffers_) {
        full = full || buffer.size() >= kBufferBytes;
    }
    if (nowMs - lastFlushMs_ < kFlushIntervalMs && !full) {
        return true;
    }
    lastFlushMs_ = nowMs;
    return flush();
}

// A buffer is cleared only after its own file took it all. If a later file fails, earlier files
// may hold more rows than rowsOnDisk_ counts, as that moves only after the whole loop.
bool CsvSessionWriter::flush()
{
    for (std::size_t f = 0; f < files_.size(); ++f) {
        std::string& buffer = buffers_[f];
        if (buffer.empty() || !files_[f]) {
            continue;
        }
        const qint64 written = files_[f]->write(buffer.data(), qint64(buffer.size()));
        // QFile buffers too, so a full disk may show only at its flush; both results are needed.
        if (written != qint64(buffer.size()) || !files_[f]->flush()) {
            const QString reason = files_[f]->error() != QFileDevice::NoError
                                       ? files_[f]->errorString()
                                       : QStringLiteral("%1 of %2 bytes written").arg(written).arg(buffer.size());
            return fail(QLatin1String(kCsvFileNames[f]), reason);
        }
        buffer.clear();
    }
    rowsOnDisk_ = rowsWritten_;
    return true;
}

bool CsvSessionWriter::fail(const QString& file, const QString& reason)
{
    if (!failed_) {
        failed_ = true;
        failedFile_ = folder_.isEmpty() ? file : folder_ + QLatin1Char('/') + file;
        failureReason_ = reason;
        qCCritical(lcCsv).noquote() << "write failed:" << failedFile_ << reason;
    }
    return false;
}

bool CsvSessionWriter::finish()
{
    if (!open_) {
        return false;
    }
    // pair comes first because it adds the last rows to the buffers. The result of flush can be
    // ignored, as a failure is seen in failed_ below.
    if (!failed_) {
        pair(true);
        flush();
    }
    if (!failed_ && !writeSessionJson()) {
        fail(QLatin1String(kSessionFile), failureReason_);
    }
    const bool ok = !failed_;
    close();
    return ok;
}

// Can be called repeatedly. folder_, the counters and the failure texts survive, so they can be
// read after the session has ended.
void CsvSessionWriter::close()
{
    for (auto& file : files_) {
        file.reset();
    }
    for (std::string& buffer : buffers_) {
        buffer.clear();
    }
    pendingLeft_.clear();
    pendingRight_.clear();
    open_ = false;
}

// On an error this sets failureReason_ but not failed_; finish passes the reason on to fail.
bool CsvSessionWriter::writeSessionJson()
{
    QJsonObject json;
    json.insert(QStringLiteral("format_version"), QStringLiteral("4"));
    json.insert(QStringLiteral("started_wall_local"), QDateTime::currentDateTime().toString(Qt::ISODate));
    json.insert(QStringLiteral("nominal_hz"), kNominalHz);
    json.insert(QStringLiteral("delay_ns"), kDelayNs);
    json.insert(QStringLiteral("position_decimal_places"), kDecimalPlaces);
    json.insert(QStringLiteral("quaternion_decimal_places"), kDecimalPlaces);
    QJsonArray files;
    for (const char* name : kCsvFileNames) {
        files.append(QLatin1String(name));
    }
    json.insert(QStringLiteral("files"), files);
    // Playback needs the axes the joints were written in to undo them.
    json.insert(QStringLiteral("coord_frame"), coordFrame_);
    const QString handMode = handModeText(handsSeen_);
    if (!handMode.isEmpty()) {
        json.insert(QStringLiteral("hand_mode"), handMode);
    }
    QFile file(folder_ + QLatin1Char('/') + QLatin1String(kSessionFile));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        failureReason_ = file.errorString();
        return false;
    }
    const QByteArray text = QJsonDocument(json).toJson(QJsonDocument::Indented);
    if (file.write(text) != text.size() || !file.flush()) {
        failureReason_ = file.errorString();
        return false;
    }
    return true;
}

}  // namespace tav
