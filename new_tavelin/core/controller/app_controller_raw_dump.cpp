// The gloves' raw serial dump, started and stopped by the controller for all streaming workers.
#include "core/controller/app_controller.h"

#include "core/app_paths.h"
#include "core/core_texts.h"
#include "core/thread_handoff.h"
#include "glove/hand_worker.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>

#include <utility>

namespace tav {
namespace {

// Starts and stops one raw dump shared by the streaming hands. A non-empty rawDumpFolder_ is the
// mark of a running dump, set only after at least one worker has returned a file path. Starting
// blocks on each worker in turn, while stopping clears the mark and then tells the workers.
constexpr HandId kDumpHands[] = {HandId::Left, HandId::Right};

}  // namespace


bool AppController::startRawDump(QString* folderOut, QString* errorOut)
{
    const auto fail = [errorOut](const QString& text) {
        if (errorOut) {
            *errorOut = text;
        }
        return false;
    };
    // A second start is no error: it reports the folder already in use and creates nothing.
    if (!rawDumpFolder_.isEmpty()) {
        if (folderOut) {
            *folderOut = rawDumpFolder_;
        }
        return true;
    }
    if (!isHandStreaming(HandId::Left) && !isHandStreaming(HandId::Right)) {
        return fail(coreText(CoreText::RawDumpNeedsStream));
    }
    QString root = outputConfig_.storageDirectory.trimmed();
    if (root.isEmpty()) {
        root = dataRootDir();
    }
    if (root.isEmpty()) {
        return fail(coreText(CoreText::RawDumpNoStoragePath));
    }
    const QString stamp = QDateTime::fromMSecsSinceEpoch(clock_()).toString(QStringLiteral("yyyyMMdd_HHmm"));
    const QDir base(root);
    // The stamp goes down to the minute only, so a second dump within the same minute gets the
    // suffix _2 and a third _3.
    QString folder = base.absoluteFilePath(QStringLiteral("raw_") + stamp);
    for (int n = 2; QFileInfo::exists(folder); ++n) {
        folder = base.absoluteFilePath(QStringLiteral("raw_%1_%2").arg(stamp).arg(n));
    }
    if (!QDir().mkpath(folder)) {
        return fail(coreText(CoreText::RawDumpFolderFailed).arg(folder));
    }
    bool anyFile = false;
    for (HandId hand : kDumpHands) {
        HandWorker* worker = isHandStreaming(hand) ? workerForHand(hand) : nullptr;
        if (!worker) {
            continue;
        }
        QString path;
        // The worker opens its file on its own thread; the dump starts only once it has.
        invokeBlocking(worker, [&] { path = worker->startRawDump(folder, stamp); });
        // One hand with an open file is enough; the dump fails only if neither worker returned a
        // path.
        anyFile = anyFile || !path.isEmpty();
    }
    if (!anyFile) {
        QDir().rmdir(folder);  // created above and still empty
        return fail(coreText(CoreText::RawDumpNotReady));
    }
    rawDumpFolder_ = folder;
    if (folderOut) {
        *folderOut = folder;
    }
    emit logMessage(coreText(CoreText::RawDumpStarted).arg(folder));
    emit serialRawDumpChanged(true);
    return true;
}

void AppController::stopRawDump()
{
    if (rawDumpFolder_.isEmpty()) {
        return;
    }
    // Cleared before the signals go out, so a slot that calls back in finds no dump running.
    const QString folder = std::exchange(rawDumpFolder_, QString());
    pushToWorkers("stopRawDump", QGenericArgument());
    emit logMessage(coreText(CoreText::RawDumpStopped).arg(folder));
    emit serialRawDumpChanged(false);
}

}  // namespace tav
