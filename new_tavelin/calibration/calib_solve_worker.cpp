/*
 * Solves a hand calibration from recorded takes with the calibengine library and writes the result
 * to the hand profile. A run starts in beginRun, creates a library handle, feeds it stage by stage
 * and ends in finalizeAndWrite, or in fail at the first error. runLive waits for takes that
 * notifyTake hands in during the run, run gets all its archives up front, and runPinch builds on
 * an existing profile. Both endings pass through finish, which emits finished. takeMutex_ covers
 * the take paths and the publishing and destroying of the handle, so that notifyTake and
 * requestCancel may come from another thread.
 */
#include "calibration/calib_solve_worker.h"

#include "calibengine/calibengine.h"
#include "calibengine/cpu_budget.h"
#include "calibration/calibration_texts.h"
#include "core/app_paths.h"
#include "core/hand_profile.h"
#include "core/calib_document_edit.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <exception>
#include <initializer_list>
#include <thread>

namespace tav {
namespace {

constexpr int kCodeOk = CALIBENGINE_OK;
constexpr int kCodeStage = CALIBENGINE_ERR_STAGE;
constexpr int kCodeCancelled = CALIBENGINE_ERR_CANCELLED;

// 0 is the left hand and any other value the right; finalizeAndWrite maps its HandId the same way.
const char* handText(int hand_int) { return hand_int == 0 ? "left" : "right"; }

// An empty path counts as missing, so a caller can pass unset paths without testing them first.
bool allExist(std::initializer_list<const QString*> paths)
{
    for (const QString* path : paths) {
        if (path->isEmpty() || !QFileInfo::exists(*path)) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Turns an exception into kCodeStage with its text in caught. Nothing may escape, least of all on
// the thumb thread, where an uncaught exception would end the program.
int callCalibLibrary(const std::function<int()>& call, QString* caught)
{
    // Cleared first, so an error code with an empty caught tells the caller that the library
    // returned the error itself.
    caught->clear();
    try {
        return call();
    } catch (const std::exception& e) {
        *caught = QString::fromUtf8(e.what());
    } catch (...) {
        *caught = calibrationText(CalibrationText::LibraryException);
    }
    return kCodeStage;
}

// Picks the reason in a fixed order: a cancel, then the caught exception, then the library's last
// error, then a general text. The handle must still be alive here, so callers build this text
// before fail destroys it.
QString calibStageFailureText(const QString& stageName, int code, CalibengineHandle* handle, const QString& caught)
{
    if (code == kCodeCancelled) {
        return calibrationText(CalibrationText::Cancelled);
    }
    QString reason = caught;
    if (reason.isEmpty()) {
        const char* lastError = handle != nullptr ? calibengine_last_error(handle) : nullptr;
        reason = lastError != nullptr ? calibLibraryText(QString::fromUtf8(lastError)) : QString();
    }
    if (reason.isEmpty()) {
        reason = calibrationText(CalibrationText::UnknownError);
    }
    return calibrationText(CalibrationText::StageFailed).arg(stageName, reason);
}

CalibSolveWorker::CalibSolveWorker(QObject* parent)
    : QObject(parent), budgetCalls_{&calibengine_cpu_budget_open, &calibengine_cpu_budget_close}
{
}

void CalibSolveWorker::beginRun()
{
    // The budget paces this thread only; the thumb thread runs unpaced.
    budgetOpen_ = lowPerformance_.load();
    // budgetOpen_ keeps the setting as it was at the start, so changing lowPerformance_ during a
    // run cannot leave an open without its close.
    if (budgetOpen_) {
        budgetCalls_.open();
    }
}

// The common end of a run. The handle and the budget are released before the signal goes out, so a
// receiver finds the worker ready for another run.
void CalibSolveWorker::finish(bool ok, const QString& message, bool tomlWritten)
{
    destroyHandle();
    if (budgetOpen_) {
        budgetCalls_.close();
        budgetOpen_ = false;
    }
    // Reset at the end rather than the start, so that a cancel requested while the run was
    // still queued stops it.
    cancelRequested_.store(false);
    emit finished(ok, message, tomlWritten);
}

void CalibSolveWorker::fail(const QString& message) { finish(false, message, false); }

void CalibSolveWorker::notifyTake(const QString& gesture, const QString& abs_npz_path)
{
    // The position in this list is also the index into takePaths_, so its order must match the
    // Take values used by waitForTake. Any other gesture name is ignored.
    static const QString kGestures[TakeCount] = {QStringLiteral("open_static"), QStringLiteral("fist_static"),
                                                 QStringLiteral("repeated_fist"), QStringLiteral("thumb_motion")};
    for (int take = 0; take < TakeCount; ++take) {
        if (gesture == kGestures[take]) {
            {
                const std::lock_guard<std::mutex> lock(takeMutex_);
                takePaths_[take] = toNativePathBytes(abs_npz_path);
            }
            // Notified after the lock is released, so the woken thread does not run straight into
            // a mutex that is still held.
            takeChanged_.notify_all();
            return;
        }
    }
}

void CalibSolveWorker::requestCancel()
{
    {
        // Under the take mutex: a run that has just tested the flag cannot miss the wake-up, and
        // the handle cannot be destroyed between reading it and cancelling it.
        const std::lock_guard<std::mutex> lock(takeMutex_);
        cancelRequested_.store(true);
        // The handle is null before createHandle has published one. The flag then does the work:
        // it ends waitForTake, and createHandle passes it on to a new handle.
        if (CalibengineHandle* handle = handle_.load()) {
            calibengine_cancel(handle);
        }
    }
    takeChanged_.notify_all();
}

// Blocks until the take is there or the run is cancelled. A take that came earlier is found at
// once, because the condition looks at the stored path and not at the notification. When both
// hold, the cancel wins.
bool CalibSolveWorker::waitForTake(Take take, QByteArray* path)
{
    std::unique_lock<std::mutex> lock(takeMutex_);
    takeChanged_.wait(lock, [&] { return cancelRequested_.load() || !takePaths_[take].isEmpty(); });
    if (cancelRequested_.load()) {
        return false;
    }
    *path = takePaths_[take];
    return true;
}

bool CalibSolveWorker::createHandle(const char* hand, const char* seed, const char* axmap)
{
    CalibengineHandle* handle = calibengine_create_from_text(hand, seed, axmap, "");
    if (handle == nullptr) {
        return false;
    }
    // The handle is made without the lock, so requestCancel is not held up meanwhile. Publishing
    // and testing the flag under one lock closes the gap: either requestCancel sees the handle or
    // this method sees the flag.
    const std::lock_guard<std::mutex> lock(takeMutex_);
    handle_.store(handle);
    // A cancel that came while the handle was made still reaches it.
    if (cancelRequested_.load()) {
        calibengine_cancel(handle);
    }
    return true;
}

void CalibSolveWorker::destroyHandle()
{
    const std::lock_guard<std::mutex> lock(takeMutex_);
    // The exchange leaves null behind, so the same handle is not destroyed twice when
    // finalizeAndWrite calls this and finish then calls it again.
    calibengine_destroy(handle_.exchange(nullptr));
}

// Runs one stage on the current handle. On failure it has already ended the run through fail, so a
// caller just returns; calling fail again would emit finished twice.
bool CalibSolveWorker::feed(const QString& stageName, const std::function<int(CalibengineHandle*)>& call)
{
    CalibengineHandle* handle = handle_.load();
    QString caught;
    const int code = callCalibLibrary([&] { return call(handle); }, &caught);
    if (code != kCodeOk) {
        fail(calibStageFailureText(stageName, code, handle, caught));
        return false;
    }
    return true;
}

// Solves the fingers on this thread and the thumb on a second one, both on the same handle.
// thumbPath runs on the second thread and may block there, so the fingers can be solved while the
// thumb take is still being recorded.
bool CalibSolveWorker::feedFingersAndThumb(const std::function<int(CalibengineHandle*)>& stage3,
                                           const std::function<bool(QByteArray*)>& thumbPath, double thumbTrimS)
{
    // Read once and shared by both threads. It stays valid because nothing on this path destroys
    // the handle before the join.
    CalibengineHandle* handle = handle_.load();
    int thumbCode = kCodeStage;
    QString thumbCaught;
    std::thread thumb([&] {
        QByteArray path;
        if (!thumbPath(&path)) {
            thumbCode = kCodeCancelled;
            return;
        }
        // thumbCode and thumbCaught need no lock: this thread writes them and the other reads them
        // only after the join.
        thumbCode = callCalibLibrary(
            [&] { return calibengine_feed_stage4(handle, path.constData(), thumbTrimS); }, &thumbCaught);
    });
    QString fingersCaught;
    const int fingersCode = callCalibLibrary([&] { return stage3(handle); }, &fingersCaught);
    // Must come before any fail, which would destroy the handle the thumb stage is using. In a
    // live run the join also waits for the thumb take or a cancel, whatever the fingers gave.
    thumb.join();
    // When both stages fail, the finger failure is the one reported, since a run may end only
    // once.
    if (fingersCode != kCodeOk) {
        fail(calibStageFailureText(calibrationText(CalibrationText::StageFourFingers), fingersCode, handle,
                                   fingersCaught));
        return false;
    }
    if (thumbCode != kCodeOk) {
        fail(calibStageFailureText(calibrationText(CalibrationText::StageThumb), thumbCode, handle, thumbCaught));
        return false;
    }
    return true;
}

bool CalibSolveWorker::feedPinch(const std::array<QString, 4>& paths, double trimS)
{
    // The library gets bare pointers, so the converted paths are kept in an array that outlives
    // the call. The order is index, middle, ring, pinky.
    const QByteArray p[4] = {toNativePathBytes(paths[0]), toNativePathBytes(paths[1]), toNativePathBytes(paths[2]),
                             toNativePathBytes(paths[3])};
    return feed(calibrationText(CalibrationText::StagePinch), [&](CalibengineHandle* h) {
        return calibengine_feed_stage5(h, p[0].constData(), p[1].constData(), p[2].constData(), p[3].constData(),
                                       trimS);
    });
}

// Reads the profile under its lock, so a writer using the same lock is not caught halfway. A
// readable but empty file gives an empty array, which restoreProfile treats differently from
// nullopt.
CalibSolveWorker::ProfileBackup CalibSolveWorker::backupProfile(const QString& path) const
{
    ProfileBackup backup{path, std::nullopt};
    const HandProfileLock lock(path);
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        backup.bytes = file.readAll();
    }
    return backup;
}

void CalibSolveWorker::restoreProfile(const ProfileBackup& backup) const
{
    const HandProfileLock lock(backup.path);
    if (!backup.bytes) {
        // There was no profile: nothing a failed write left behind may stay.
        QFile::remove(backup.path);
        return;
    }
    // An empty backup holds nothing to put back, so the file stays as it is.
    if (backup.bytes->isEmpty()) {
        return;
    }
    // Replaced whole or not at all, so a crash during the restore cannot spoil the profile.
    QSaveFile file(backup.path);
    // Committed only when every byte was written. Without the commit QSaveFile drops its temporary
    // file and the target stays unchanged.
    if (file.open(QIODevice::WriteOnly) && file.write(*backup.bytes) == backup.bytes->size()) {
        file.commit();
    }
}

// Finalizes the solve, checks the resulting text and writes it as the profile. If a step fails,
// the backup is put back and the run ends with the reason that fits. The caller must not end the
// run again afterwards.
void CalibSolveWorker::finalizeAndWrite(int hand_int, const ProfileBackup& backup, const QString& successText,
                                        bool keepHeadingTrim)
{
    CalibengineHandle* handle = handle_.load();
    QString caught;
    const int code = callCalibLibrary([&] { return calibengine_finalize(handle, nullptr); }, &caught);
    // Copied into a QString now, because the handle that owns the message is destroyed before it
    // is shown.
    if (code != kCodeOk && caught.isEmpty() && handle != nullptr) {
        caught = calibLibraryText(QString::fromUtf8(calibengine_last_error(handle)));
    }
    QString writeError;
    bool written = false;
    if (code == kCodeOk) {
        const char* result = calibengine_result_toml(handle);
        QString text = result != nullptr ? QString::fromUtf8(result) : QString();
        if (text.isEmpty()) {
            writeError = calibrationText(CalibrationText::EmptyResult);
        } else {
            // Held from reading the old trim to writing the new text, so a writer that takes the
            // same lock cannot change the profile in between.
            const HandProfileLock lock(backup.path);
            bool ready = true;
            // Carries the user's heading trim from the current profile into the new text. A stored
            // 3.5 degrees stays 3.5 after a pinch run; if it cannot be read, 0 is written.
            if (keepHeadingTrim) {
                double trimDeg = 0.0;
                QString current;
                if (!readHandProfileToml(backup.path, &current, nullptr) ||
                    !readHeadingTrimDeg(current, &trimDeg, nullptr)) {
                    // Set back to 0 because a failed read may have left something in the variable.
                    trimDeg = 0.0;
                }
                ready = setHeadingTrimDegInToml(&text, trimDeg, &writeError);
            }
            // A result the hand IK refuses must not take the working profile's place.
            if (ready && !handIkAccepts(hand_int == 0 ? HandId::Left : HandId::Right, text)) {
                writeError = calibrationText(CalibrationText::ResultRefusedByIk);
                ready = false;
            }
            // The && skips the write when an earlier check failed, and writeError then keeps the
            // reason that check gave.
            written = ready && writeHandProfile(backup.path, text, &writeError);
        }
    }
    if (written) {
        finish(true, successText, true);
        return;
    }
    // The old profile is back in place before fail emits finished, so a receiver that reloads it
    // at that moment gets the previous calibration.
    destroyHandle();
    restoreProfile(backup);
    // A cancel comes first, so that it is not shown as a save error. An empty writeError falls
    // back to a general text.
    if (code == kCodeCancelled) {
        fail(calibrationText(CalibrationText::Cancelled));
    } else if (code != kCodeOk) {
        fail(caught.isEmpty() ? calibrationText(CalibrationText::SaveFailed)
                              : calibrationText(CalibrationText::SaveFailedWithReason).arg(caught));
    } else {
        fail(writeError.isEmpty() ? calibrationText(CalibrationText::ProfileSaveFailed) : writeError);
    }
}

// Solves while the user is still recording: each stage waits just for the takes it needs. The
// waits end early on a cancel, which is why each one is followed by a Cancelled exit.
void CalibSolveWorker::runLive(int hand_int, const QString& out_profile_path)
{
    beginRun();
    {
        const std::lock_guard<std::mutex> lock(takeMutex_);
        // Paths left from an earlier run would satisfy waitForTake at once. It also means that a
        // take handed in before this point is lost, so notifyTake must follow the start of the
        // run.
        for (QByteArray& path : takePaths_) {
            path.clear();
        }
    }
    const char* hand = handText(hand_int);
    const char* seed = calibengine_embedded_seed_toml(hand);
    const char* axmap = calibengine_embedded_axmap_json();
    if (seed == nullptr || *seed == '\0' || axmap == nullptr || *axmap == '\0') {
        fail(calibrationText(CalibrationText::InitFailed));
        return;
    }
    const ProfileBackup backup = backupProfile(out_profile_path);
    emit progress(calibrationText(CalibrationText::WaitingOpenFist));
    QByteArray open, fist, repeated;
    // The takes may arrive in either order: if the fist is first, its path is stored and the
    // second wait returns immediately.
    if (!waitForTake(OpenStatic, &open) || !waitForTake(FistStatic, &fist)) {
        fail(calibrationText(CalibrationText::Cancelled));
        return;
    }
    emit progress(calibrationText(CalibrationText::SolvingPalmFist));
    // Made only now, so while the run waits for its first two takes there is no handle, and a
    // cancel works through the flag alone.
    if (!createHandle(hand, seed, axmap)) {
        fail(calibrationText(CalibrationText::CannotStartSolve));
        return;
    }
    if (!feed(calibrationText(CalibrationText::StagePalmFist), [&](CalibengineHandle* h) {
            return calibengine_feed_stage12(h, open.constData(), fist.constData(), 0.0, 0.0);
        })) {
        return;
    }
    emit progress(calibrationText(CalibrationText::PalmDoneWaitingRepeated));
    if (!waitForTake(RepeatedFist, &repeated)) {
        fail(calibrationText(CalibrationText::Cancelled));
        return;
    }
    emit progress(calibrationText(CalibrationText::SolvingCoilRotation));
    if (!feed(calibrationText(CalibrationText::StageCoilRotation),
              [&](CalibengineHandle* h) { return calibengine_feed_coil_rot(h, repeated.constData(), 0.0); })) {
        return;
    }
    emit progress(calibrationText(CalibrationText::CoilDoneFingersAndThumb));
    emit progress(calibrationText(CalibrationText::SolvingFingerLengths));
    // The repeated-fist take is used a second time, here for the finger lengths after the coil
    // rotation. Waiting for the thumb take inside the callback lets this stage start before that
    // take exists.
    if (!feedFingersAndThumb(
            [&](CalibengineHandle* h) { return calibengine_feed_stage3(h, repeated.constData(), 0.0); },
            [&](QByteArray* path) { return waitForTake(ThumbMotion, path); }, 0.0)) {
        return;
    }
    emit progress(calibrationText(CalibrationText::FingersDoneSaving));
    finalizeAndWrite(hand_int, backup, calibrationText(CalibrationText::Done), false);
}

// Solves from archives that are already on disk, with the same stages as runLive and a prefix time
// in seconds for each take. The pinch stage is added only when all four pinch paths are given.
void CalibSolveWorker::run(int hand_int, const QString& open_static, const QString& fist_static,
                           const QString& repeated_fist, const QString& thumb_motion,
                           const QString& out_profile_path, double open_prefix_s, double fist_prefix_s,
                           double repeated_prefix_s, double thumb_prefix_s, const QString& pinch_index,
                           const QString& pinch_middle, const QString& pinch_ring, const QString& pinch_pinky,
                           double pinch_prefix_s)
{
    beginRun();
    // Checked before the backup and the handle, so a missing archive ends the run with nothing to
    // undo.
    if (!allExist({&open_static, &fist_static, &repeated_fist, &thumb_motion})) {
        fail(calibrationText(CalibrationText::MissingArchives));
        return;
    }
    const ProfileBackup backup = backupProfile(out_profile_path);
    emit progress(calibrationText(CalibrationText::Preparing));
    const char* hand = handText(hand_int);
    const char* seed = calibengine_embedded_seed_toml(hand);
    const char* axmap = calibengine_embedded_axmap_json();
    // Evaluated from left to right, so createHandle runs only when both embedded texts are
    // present.
    if (seed == nullptr || *seed == '\0' || axmap == nullptr || *axmap == '\0' || !createHandle(hand, seed, axmap)) {
        fail(calibrationText(CalibrationText::CannotStartSolve));
        return;
    }
    // Catches a cancel requested while the run was still queued or the handle was being made,
    // before the first long stage begins.
    if (cancelRequested_.load()) {
        fail(calibrationText(CalibrationText::Cancelled));
        return;
    }
    const QByteArray open = toNativePathBytes(open_static);
    const QByteArray fist = toNativePathBytes(fist_static);
    const QByteArray repeated = toNativePathBytes(repeated_fist);
    const QByteArray thumb = toNativePathBytes(thumb_motion);
    emit progress(calibrationText(CalibrationText::SolvingPalmFist));
    if (!feed(calibrationText(CalibrationText::StagePalmFist), [&](CalibengineHandle* h) {
            return calibengine_feed_stage12(h, open.constData(), fist.constData(), open_prefix_s, fist_prefix_s);
        })) {
        return;
    }
    emit progress(calibrationText(CalibrationText::SolvingCoilRotation));
    if (!feed(calibrationText(CalibrationText::StageCoilRotation), [&](CalibengineHandle* h) {
            return calibengine_feed_coil_rot(h, repeated.constData(), repeated_prefix_s);
        })) {
        return;
    }
    emit progress(calibrationText(CalibrationText::SolvingFingersAndThumb));
    if (!feedFingersAndThumb(
            [&](CalibengineHandle* h) { return calibengine_feed_stage3(h, repeated.constData(), repeated_prefix_s); },
            [&](QByteArray* path) {
                *path = thumb;
                return true;
            },
            thumb_prefix_s)) {
        return;
    }
    // One empty path among the four turns the stage off, and the run ends as a basic calibration.
    // Four given paths with one file absent are an error instead, reported as PinchIncomplete.
    const bool pinch =
        !pinch_index.isEmpty() && !pinch_middle.isEmpty() && !pinch_ring.isEmpty() && !pinch_pinky.isEmpty();
    if (pinch) {
        if (!allExist({&pinch_index, &pinch_middle, &pinch_ring, &pinch_pinky})) {
            fail(calibrationText(CalibrationText::PinchIncomplete));
            return;
        }
        emit progress(calibrationText(CalibrationText::SolvingPinch));
        if (!feedPinch({pinch_index, pinch_middle, pinch_ring, pinch_pinky}, pinch_prefix_s)) {
            return;
        }
    }
    emit progress(calibrationText(CalibrationText::SavingResult));
    finalizeAndWrite(hand_int, backup, calibrationText(pinch ? CalibrationText::PinchDone : CalibrationText::Done), false);
}

// Adds the pinch stage to a finished basic calibration. The user's own profile serves as the seed
// instead of the embedded one, so it must exist and be readable.
void CalibSolveWorker::runPinch(int hand_int, const QString& profile_path, const QString& pinch_index,
                                const QString& pinch_middle, const QString& pinch_ring, const QString& pinch_pinky,
                                double pinch_prefix_s)
{
    beginRun();
    if (profile_path.isEmpty() || !QFileInfo::exists(profile_path)) {
        fail(calibrationText(CalibrationText::NeedBasicCalibration));
        return;
    }
    if (!allExist({&pinch_index, &pinch_middle, &pinch_ring, &pinch_pinky})) {
        fail(calibrationText(CalibrationText::PinchIncomplete));
        return;
    }
    QString profileToml;
    QString error;
    if (!readHandProfileToml(profile_path, &profileToml, &error)) {
        fail(error.isEmpty() ? calibrationText(CalibrationText::CannotReadProfile) : error);
        return;
    }
    const char* axmap = calibengine_embedded_axmap_json();
    if (axmap == nullptr || *axmap == '\0') {
        fail(calibrationText(CalibrationText::CannotStartSolve));
        return;
    }
    const ProfileBackup backup = backupProfile(profile_path);
    emit progress(calibrationText(CalibrationText::SolvingPinchFromProfile));
    // The temporary from toUtf8 lives until the end of this full expression, so the seed pointer
    // is valid during createHandle and not after it.
    if (!createHandle(handText(hand_int), profileToml.toUtf8().constData(), axmap)) {
        fail(calibrationText(CalibrationText::CannotStartSolve));
        return;
    }
    if (cancelRequested_.load()) {
        fail(calibrationText(CalibrationText::Cancelled));
        return;
    }
    // Stands in for the palm, coil, finger and thumb stages, which this run does not feed, and so
    // has to come before feedPinch.
    if (!feed(calibrationText(CalibrationText::StageUserProfile),
              [](CalibengineHandle* h) { return calibengine_use_completed_profile(h); })) {
        return;
    }
    if (!feedPinch({pinch_index, pinch_middle, pinch_ring, pinch_pinky}, pinch_prefix_s)) {
        return;
    }
    emit progress(calibrationText(CalibrationText::SavingPinch));
    // True keeps the heading trim of the profile being replaced; the two full solves pass false
    // and write the result without it.
    finalizeAndWrite(hand_int, backup, calibrationText(CalibrationText::PinchDone), true);
}

}  // namespace tav
