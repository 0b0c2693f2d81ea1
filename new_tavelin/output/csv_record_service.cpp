/*
 * Runs the writer thread's loop that feeds pipeline frames to a CsvSessionWriter and keeps the
 * shown row count current. Each round drains the waiting frames and then offers the session a
 * flush; a failed flush or a finished pipeline ends the loop. Rounds that take too long leave a
 * line in a log, and the closing announcement depends on whether every write succeeded.
 */
#include "output/csv_record_service.h"

#include "output/csv_session_writer.h"
#include "output/output_texts.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>

#include <chrono>

namespace tav {
namespace {

// Eight milliseconds; a longer pass is logged.
constexpr std::chrono::nanoseconds kSlowPass{8000000};

// One line per slow pass in perf_log.txt beside the executable; skipped when it cannot open.
void logSlowPass(std::chrono::nanoseconds pass, std::uint64_t lastSeq)
{
    QFile log(QCoreApplication::applicationDirPath() + QStringLiteral("/perf_log.txt"));
    if (!log.open(QIODevice::Append | QIODevice::Text)) {
        return;
    }
    const QString entry = QDateTime::currentDateTime().toString(Qt::ISODateWithMs) +
                          QStringLiteral(" drain iter slow us=%1 seq=%2\n")
                              .arg(std::chrono::duration_cast<std::chrono::microseconds>(pass).count())
                              .arg(lastSeq);
    log.write(entry.toUtf8());
}

}  // namespace

CsvRecordService::CsvRecordService(QObject* parent)
    : RecordService({OutputText::CsvNoStorageRoot, OutputText::CsvStarted, OutputText::CsvFinished}, parent)
{
    setWriterLoop([this](const QString& root, int coordFrame) { writerLoop(root, coordFrame); });
}

// The writer loop calls into this object: stop it before the object goes.
CsvRecordService::~CsvRecordService() { shutdown(kShutdownTimeoutMs); }

void CsvRecordService::writerLoop(const QString& root, int coordFrame)
{
    CsvSessionWriter session;
    if (!session.open(root, coordFrame)) {
        announceFinished(0, QString(), {});
        return;
    }
    const QString folder = session.folder();
    announceStarted(folder);

    bool ok = true;
    for (;;) {
        // Only the work counts as the pass: waiting for frames is not slowness.
        const auto passStart = std::chrono::steady_clock::now();
        bool drained = false;
        HandFrameSnapshot snapshot;
        while (pipeline_.take(&snapshot)) {
            drained = true;
            session.addFrame(snapshot);
            setRecordedCount(session.rowsWritten());
        }
        ok = session.flushIfDue(QDateTime::currentMSecsSinceEpoch());
        // Checked after the drain and the flush, so frames taken in this round have already been
        // handed to the session when the loop ends.
        if (!ok || pipeline_.finished()) {
            break;
        }
        const auto pass = std::chrono::steady_clock::now() - passStart;
        if (pass > kSlowPass) {
            logSlowPass(pass, session.lastOutputSeq());
        }
        // Sleeps only after an empty round; after a busy one the pipeline is looked at again at
        // once, as more frames may have come in meanwhile.
        if (!drained) {
            pipeline_.waitForWork();
        }
    }
    if (ok) {
        ok = session.finish();
    } else {
        // A write error can end the loop while the pipeline is still running, so it is told to
        // stop, and the session is closed instead of finished.
        pipeline_.requestStop();
        session.close();
    }
    QStringList failures;
    if (!ok) {
        failures << outputText(OutputText::CsvWriteFailed).arg(session.failedFile(), session.failureReason());
    }
    // After a failure only the rows that the session reports as on disk are counted, since rows it
    // had accepted may not have got there.
    announceFinished(ok ? session.rowsWritten() : session.rowsOnDisk(), folder, failures);
}

}  // namespace tav
