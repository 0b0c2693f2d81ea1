#pragma once

#include "core/hand_frame_snapshot.h"
#include "output/csv_format.h"

#include <QFile>
#include <QString>

#include <array>
#include <deque>
#include <memory>

namespace tav {

// One CSV recording on the writer thread: the session folder, its four files with their
// memory buffers, and the pairing of left and right halves into rows by arrival order.
// Every write is checked; after a failure the session only closes.
class CsvSessionWriter {
public:
    static constexpr std::size_t kBufferBytes = 262144;
    static constexpr qint64 kFlushIntervalMs = 500;

    CsvSessionWriter();
    ~CsvSessionWriter();
    CsvSessionWriter(const CsvSessionWriter&) = delete;
    CsvSessionWriter& operator=(const CsvSessionWriter&) = delete;

    // Makes a new session folder under root (never an existing one), writes session.json
    // and the header lines. coordFrame applies to the whole recording and is recorded.
    bool open(const QString& root, int coordFrame);
    // Converts, queues and pairs one frame, writing the rows that become complete.
    void addFrame(const HandFrameSnapshot& snapshot);
    // Hands the buffers to the files when 500 ms have passed since the last hand-over or a
    // buffer is full. False when a write failed.
    bool flushIfDue(qint64 nowMs);
    // Final pairing, last rows, session.json with the hands seen; closes the files.
    bool finish();
    // Closes after a failure, without writing further rows.
    void close();

    QString folder() const { return folder_; }
    int rowsWritten() const { return rowsWritten_; }
    // Rows whose lines have reached all four files.
    int rowsOnDisk() const { return rowsOnDisk_; }
    std::uint64_t lastOutputSeq() const { return outputSeq_; }
    // The file and reason of the first failed write.
    QString failedFile() const { return failedFile_; }
    QString failureReason() const { return failureReason_; }

private:
    void pair(bool final);
    void writeRow(CsvRow row);
    bool flush();
    bool writeSessionJson();
    bool fail(const QString& file, const QString& reason);

    std::array<std::unique_ptr<QFile>, kCsvFileCount> files_;
    std::array<std::string, kCsvFileCount> buffers_;
    std::deque<CsvRow> pendingLeft_;
    std::deque<CsvRow> pendingRight_;
    QString folder_;
    int coordFrame_ = kCoordFrameExportAxes;
    int rowsWritten_ = 0;
    int rowsOnDisk_ = 0;
    std::uint64_t outputSeq_ = 0;
    std::uint8_t handsSeen_ = 0;
    bool open_ = false;
    bool failed_ = false;
    qint64 lastFlushMs_ = 0;
    QString failedFile_;
    QString failureReason_;
};

}  // namespace tav
