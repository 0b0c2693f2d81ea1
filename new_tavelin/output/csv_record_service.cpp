#include "output/csv_record_service.h"

#include "output/csv_session_writer.h"
#include "output/output_texts.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QMetaObject>

#include <chrono>

namespace tav {
namespace {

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

CsvRecordService::CsvRecordService(QObject* parent) : QObject(parent) {}

CsvRecordService::~CsvRecordService() { shutdown(kShutdownTimeoutMs); }

void CsvRecordService::setStorageRoot(const QString& root) { storageRoot_ = root.trimmed(); }

void CsvRecordService::startRecording()
{
    if (!pipeline_.tryClaim()) {
        return;
    }
    if (storageRoot_.isEmpty()) {
        pipeline_.release();
        emit statusMessage(outputText(OutputText::CsvNoStorageRoot));
        return;
    }
    pipeline_.reset();
    recordedCount_ = 0;
    lastFolder_.clear();
    const QString root = storageRoot_;
    const int coordFrame = coordFrame_;
    pipeline_.startWriter([this, root, coordFrame] { writerLoop(root, coordFrame); });
}

void CsvRecordService::stopRecording() { pipeline_.requestStop(); }

void CsvRecordService::shutdown(int timeoutMs) { pipeline_.shutdown(timeoutMs); }

void CsvRecordService::writerLoop(const QString& root, int coordFrame)
{
    CsvSessionWriter session;
    if (!session.open(root, coordFrame)) {
        QMetaObject::invokeMethod(this, [this] { finishRecording(0, QString()); }, Qt::QueuedConnection);
        return;
    }
    const QString folder = session.folder();
    pipeline_.setActive(true);
    QMetaObject::invokeMethod(
        this,
        [this, folder] {
            emit recordingStarted(folder);
            emit statusMessage(outputText(OutputText::CsvStarted).arg(folder));
        },
        Qt::QueuedConnection);

    bool ok = true;
    for (;;) {
        // Only the work counts as the pass: waiting for frames is not slowness.
        const auto passStart = std::chrono::steady_clock::now();
        bool drained = false;
        HandFrameSnapshot snapshot;
        while (pipeline_.take(&snapshot)) {
            drained = true;
            session.addFrame(snapshot);
            recordedCount_ = session.rowsWritten();
        }
        ok = session.flushIfDue(QDateTime::currentMSecsSinceEpoch());
        if (!ok || pipeline_.finished()) {
            break;
        }
        const auto pass = std::chrono::steady_clock::now() - passStart;
        if (pass > kSlowPass) {
            logSlowPass(pass, session.lastOutputSeq());
        }
        if (!drained) {
            pipeline_.waitForWork();
        }
    }
    if (ok) {
        ok = session.finish();
    } else {
        pipeline_.requestStop();
        session.close();
    }
    const int rows = ok ? session.rowsWritten() : session.rowsOnDisk();
    recordedCount_ = rows;
    const QString failure = ok ? QString()
                               : outputText(OutputText::CsvWriteFailed).arg(session.failedFile(), session.failureReason());
    pipeline_.setActive(false);
    QMetaObject::invokeMethod(
        this,
        [this, rows, folder, failure] {
            if (!failure.isEmpty()) {
                emit statusMessage(failure);
            }
            finishRecording(rows, folder);
        },
        Qt::QueuedConnection);
}

void CsvRecordService::finishRecording(int rows, const QString& folder)
{
    pipeline_.setActive(false);
    pipeline_.clearStop();
    pipeline_.release();
    recordedCount_ = rows;
    lastFolder_ = folder;
    emit recordingFinished(rows, folder);
    emit statusMessage(outputText(OutputText::CsvFinished)
                           .arg(rows)
                           .arg(pipeline_.droppedFrames())
                           .arg(folder));
}

}  // namespace tav
