/*
 * Moves hand frames from the pipeline into a BvhSession that lives only as long as the writer
 * loop. Each round takes every waiting frame, has the session put the new motion lines on disk,
 * then leaves if the pipeline has finished or sleeps if the round was empty. Finishing the session
 * yields the kept count, folder and error texts for the closing announcement.
 */
#include "output/bvh_record_service.h"

#include "output/bvh_session.h"
#include "output/output_texts.h"

namespace tav {

BvhRecordService::BvhRecordService(QObject* parent)
    : RecordService({OutputText::BvhNoStorageRoot, OutputText::BvhStarted, OutputText::BvhFinished}, parent)
{
    setWriterLoop([this](const QString& root, int coordFrame) { writerLoop(root, coordFrame); });
}

// The writer loop calls into this object: stop it before the object goes.
BvhRecordService::~BvhRecordService() { shutdown(kShutdownTimeoutMs); }

void BvhRecordService::writerLoop(const QString& root, int coordFrame)
{
    BvhSession session;
    if (!session.open(root, coordFrame)) {
        // A session that cannot open ends with zero frames and no folder, and no start is
        // announced.
        announceFinished(0, QString(), {});
        return;
    }
    announceStarted(session.folder());
    for (;;) {
        bool drained = false;
        HandFrameSnapshot snapshot;
        while (pipeline_.take(&snapshot)) {
            drained = true;
            session.addFrame(snapshot);
        }
        if (drained) {
            // Motion lines stand on disk as the recording goes.
            session.flushStreams();
            setRecordedCount(session.framesKept());
        }
        if (pipeline_.finished()) {
            break;
        }
        if (!drained) {
            pipeline_.waitForWork();
        }
    }
    const BvhSession::Result result = session.finish();
    QStringList failures;
    for (const QString& error : result.errors) {
        failures << outputText(OutputText::BvhFailed).arg(error);
    }
    announceFinished(result.framesKept, result.folder, failures);
}

}  // namespace tav
