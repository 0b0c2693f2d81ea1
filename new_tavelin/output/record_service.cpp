/*
 * Runs a recording from the GUI thread while a derived recorder's loop writes on the pipeline's
 * thread. The loop reports its start and end through the announce methods, which set the shared
 * flags at once and queue the signals to the GUI thread. The recording slot is freed there, in
 * finishRecording.
 */
#include "output/record_service.h"

#include "core/thread_handoff.h"

namespace tav {

RecordService::RecordService(Texts texts, QObject* parent) : QObject(parent), texts_(texts) {}

RecordService::~RecordService() { shutdown(kShutdownTimeoutMs); }

void RecordService::setStorageRoot(const QString& root) { storageRoot_ = root.trimmed(); }

void RecordService::startRecording()
{
    // The folder and the axes option are copied here, so the writer thread never reads
    // storageRoot_ while the GUI thread may change it.
    const QString root = storageRoot_;
    const int coordFrame = coordFrame_;
    const auto started = pipeline_.start(root, [this, root, coordFrame] {
        recordedCount_ = 0;
        writerLoop_(root, coordFrame);
    });
    if (started == RecordingPipeline::Start::NoStorageRoot) {
        emit statusMessage(outputText(texts_.noStorageRoot));
    } else if (started == RecordingPipeline::Start::Started) {
        lastFolder_.clear();
    }
}

void RecordService::stopRecording() { pipeline_.requestStop(); }

void RecordService::shutdown(int timeoutMs) { pipeline_.shutdown(timeoutMs); }

void RecordService::announceStarted(const QString& folder)
{
    // Set directly instead of in the queued call, so frames are accepted without waiting for the
    // GUI thread.
    pipeline_.setActive(true);
    invokeQueued(this, [this, folder] {
        emit recordingStarted(folder);
        emit statusMessage(outputText(texts_.started).arg(folder));
    });
}

void RecordService::announceFinished(int count, const QString& folder, const QStringList& failures)
{
    recordedCount_ = count;
    pipeline_.setActive(false);
    invokeQueued(this, [this, count, folder, failures] { finishRecording(count, folder, failures); });
}

void RecordService::finishRecording(int count, const QString& folder, const QStringList& failures)
{
    for (const QString& failure : failures) {
        emit statusMessage(failure);
    }
    // Comes before the signals, so isRunning() is already false when recordingFinished goes out.
    pipeline_.finish();
    recordedCount_ = count;
    lastFolder_ = folder;
    emit recordingFinished(count, folder);
    emit statusMessage(outputText(texts_.finished).arg(count).arg(pipeline_.droppedFrames()).arg(folder));
}

}  // namespace tav
