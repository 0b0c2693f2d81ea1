#pragma once

#include "core/hand_frame_snapshot.h"
#include "output/recording_pipeline.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>

namespace tav {

// Records live hand frames into a new session folder of four CSV files and session.json.
// Lives on the GUI thread; glove threads call onWorkerFrame directly; each recording runs
// on a writer thread of its own, and its start and end reach the GUI thread as queued calls.
class CsvRecordService : public QObject {
    Q_OBJECT

public:
    static constexpr int kShutdownTimeoutMs = 3000;

    explicit CsvRecordService(QObject* parent = nullptr);
    ~CsvRecordService() override;

    // Ignored while a recording runs.
    void startRecording();
    // Stops accepting frames; the frames already queued are still written.
    void stopRecording();
    void shutdown(int timeoutMs);
    void setStorageRoot(const QString& root);
    // Export axes option for the next recording (taken once when it opens).
    void setCoordFrame(int coordFrame) { coordFrame_ = coordFrame; }
    bool isActive() const { return pipeline_.isActive(); }
    bool isRunning() const { return pipeline_.isRunning(); }
    int recordedCount() const { return recordedCount_; }
    std::uint64_t droppedFrames() const { return pipeline_.droppedFrames(); }
    QString lastSessionDir() const { return lastFolder_; }

signals:
    void recordingStarted(QString sessionDir);
    void recordingFinished(int rowCount, QString sessionDir);
    void statusMessage(QString msg);

public slots:
    // Glove worker threads, called directly.
    void onWorkerFrame(const tav::HandFrameSnapshot& snap) { pipeline_.push(snap); }

private:
    void writerLoop(const QString& root, int coordFrame);
    void finishRecording(int rows, const QString& folder);

    RecordingPipeline pipeline_;
    QString storageRoot_;
    QString lastFolder_;
    std::atomic<int> coordFrame_{1};
    std::atomic<int> recordedCount_{0};
};

}  // namespace tav
