#pragma once

#include "core/hand_frame_snapshot.h"
#include "output/output_texts.h"
#include "output/recording_pipeline.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>

namespace tav {

// The surface both recorders share: lives on the GUI thread, glove threads call
// onWorkerFrame directly, each recording runs a writer loop on a thread of its own, and the
// loop's start and end reach the GUI thread as queued calls.
class RecordService : public QObject {
    Q_OBJECT

public:
    static constexpr int kShutdownTimeoutMs = 3000;

    ~RecordService() override;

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
    void recordingFinished(int count, QString sessionDir);
    void statusMessage(QString msg);

public slots:
    // Glove worker threads, called directly.
    void onWorkerFrame(const tav::HandFrameSnapshot& snap) { pipeline_.push(snap); }

protected:
    struct Texts {
        OutputText noStorageRoot;
        OutputText started;   // %1 the folder
        OutputText finished;  // %1 count, %2 drops, %3 folder
    };
    using WriterLoop = std::function<void(const QString& root, int coordFrame)>;

    RecordService(Texts texts, QObject* parent);
    // The derived recorder's loop; it calls the three helpers below.
    void setWriterLoop(WriterLoop loop) { writerLoop_ = std::move(loop); }

    // Writer thread: frames are accepted from now on; the GUI thread announces the folder.
    void announceStarted(const QString& folder);
    // Writer thread: the recording has ended; the failure lines go out before the end line.
    void announceFinished(int count, const QString& folder, const QStringList& failures);
    void setRecordedCount(int count) { recordedCount_ = count; }

    RecordingPipeline pipeline_;

private:
    void finishRecording(int count, const QString& folder, const QStringList& failures);

    Texts texts_;
    WriterLoop writerLoop_;
    QString storageRoot_;
    QString lastFolder_;
    std::atomic<int> coordFrame_{1};
    std::atomic<int> recordedCount_{0};
};

}  // namespace tav
