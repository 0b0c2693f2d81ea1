// The controller's bone-length edits and heading trims of the current user's hand profiles.

#include "core/controller/app_controller.h"

#include "core/app_paths.h"
#include "core/hand_profile.h"
#include "core/profile_texts.h"
#include "core/thread_handoff.h"
#include "glove/hand_worker.h"
#include "core/users.h"

#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QTimer>

namespace tav {
namespace {

// Edits the current user's stored hand profiles and passes the changes on to a running worker.
// calibEdits_ holds, per hand, the baseline and pending lengths, their limits and the heading
// trim; reloadBoneLengthBaseline fills it, and applyBoneLengths refuses to run without a valid
// baseline. A profile change is made under a lock: read the file, alter the text, let the hand IK
// judge it, write it. Bone edits and restores then make the worker rebuild its IK, with the old
// text put back on a refusal, while a trim reaches the worker first and the file after a delay.
constexpr HandId kProfileHands[] = {HandId::Left, HandId::Right};
constexpr ProfileRebuildTexts kBoneEditTexts{ProfileText::BoneRecreateFailed, ProfileText::BoneRollbackFailed,
                                             ProfileText::BoneLogLine, ProfileText::BoneRecreated};
constexpr ProfileRebuildTexts kRestoreTexts{ProfileText::RestoreRecreateFailed, ProfileText::RestoreRollbackFailed,
                                            ProfileText::CalibLogLine, ProfileText::RestoreRecreated};

// Always returns false, so a caller can set the text and leave in one return statement; with a
// null error the text is dropped.
bool fail(QString* error, const QString& text)
{
    if (error) {
        *error = text;
    }
    return false;
}

// An edited profile is written only when the hand IK accepts it; the old one stays otherwise.
bool accepted(HandId hand, const QString& text, QString* error)
{
    return handIkAccepts(hand, text) || fail(error, profileText(ProfileText::EditRefusedByIk));
}

// Creates a missing profile from the hand's default document.
bool ensureHandProfile(HandId hand, const QString& path, QString* error)
{
    // An existing file is kept whatever it holds, so a damaged one fails in the read that follows
    // instead of being replaced by defaults.
    if (QFile::exists(path)) {
        return true;
    }
    QString seed;
    QString reason;
    if (defaultCalibToml(hand, &seed, &reason) && writeHandProfile(path, seed, &reason)) {
        return true;
    }
    return fail(error, reason.isEmpty() ? profileText(ProfileText::CannotCreateUserCalib) : reason);
}

}  // namespace

// Each hand gets its own single-shot timer, so saving one trim neither delays nor cancels the save
// of the other.
void AppController::createTrimSaveTimers()
{
    for (HandId hand : kProfileHands) {
        auto* timer = new QTimer(this);
        timer->setSingleShot(true);
        timer->setInterval(timings_.trimSaveMs);
        connect(timer, &QTimer::timeout, this, [this, hand] { saveTrimLogged(hand); });
        calibEdits_[handSlot(hand)].trimSaveTimer = timer;
    }
}

void AppController::saveTrimLogged(HandId hand)
{
    QString error;
    if (!saveHeadingTrim(hand, &error) && !error.isEmpty()) {
        emit logMessage(profileText(ProfileText::TrimSaveFailed).arg(error));
    }
}

// Saves at once any trim still waiting for its timer. The trim goes to the profile of whoever
// currentUser_ names at that moment, so this has to run before the user changes.
void AppController::flushTrimSaves()
{
    for (HandId hand : kProfileHands) {
        QTimer* timer = calibEdits_[handSlot(hand)].trimSaveTimer;
        if (timer && timer->isActive()) {
            timer->stop();
            saveTrimLogged(hand);
        }
    }
}

// Where existingHandProfilePath gives no path, the hand's default document is read instead.
// Success overwrites pending too, so edits not yet applied are lost. Failure leaves baseline,
// pending and limits as they were but clears baselineValid, and the trim becomes 0.
void AppController::reloadBoneLengthBaseline()
{
    for (HandId hand : kProfileHands) {
        HandCalibEdit& edit = calibEdits_[handSlot(hand)];
        const QString profile = existingHandProfilePath(hand, currentUser_);
        QString toml;
        QString error;
        bool ok = profile.isEmpty() ? defaultCalibToml(hand, &toml, &error) : readHandProfileToml(profile, &toml, &error);
        BoneLengths lengths;
        DistalLimits limits;
        double trim = 0.0;
        // A trim that is no number refuses the baseline too: an edit would write 0 over it.
        ok = ok && parseBoneLengths(toml, &lengths, &limits, &error) && readHeadingTrimDeg(toml, &trim, &error);
        edit.baselineValid = ok;
        if (ok) {
            edit.baseline = lengths;
            edit.pending = lengths;
            edit.limits = limits;
        } else {
            trim = 0.0;
            const ProfileText side = handSlot(hand) != 0 ? ProfileText::RightSide : ProfileText::LeftSide;
            emit logMessage(profileText(ProfileText::BaselineLoadFailed).arg(profileText(side), error));
        }
        edit.headingTrimDeg = trim;
    }
}

bool AppController::baselineBoneLengths(HandId hand, BoneLengths* out) const
{
    const HandCalibEdit& edit = calibEdits_[handSlot(hand)];
    if (!edit.baselineValid || !out) {
        return false;
    }
    *out = edit.baseline;
    return true;
}

BoneLengths AppController::pendingBoneLengths(HandId hand) const { return calibEdits_[handSlot(hand)].pending; }

// Takes the lengths unchecked; applyBoneLengths holds them against the limits before it writes
// anything.
void AppController::setPendingBoneLengths(HandId hand, const BoneLengths& lengths)
{
    calibEdits_[handSlot(hand)].pending = lengths;
}

double AppController::headingTrimDeg(HandId hand) const { return calibEdits_[handSlot(hand)].headingTrimDeg; }

// Both callers hold the profile lock here. A missing worker, a call that did not go through and a
// false from recreateIk all count as a refusal. The old text is then written back, unless before
// is null, but recreateIk is not called again. The result is false even when the rollback works,
// because the change was not taken.
bool AppController::rebuildOrRollBack(HandId hand, const QString& path, const QString* before,
                                      const ProfileRebuildTexts& texts, QString* error)
{
    bool ok = false;
    // The profile is complete on disk before the call; the worker reads it in its own thread.
    HandWorker* worker = sessions_.workerFor(handSlot(hand));
    if (worker && invokeBlocking(worker, [&] { ok = worker->recreateIk(); }) && ok) {
        emit logMessage(profileText(texts.rebuilt).arg(handWord(handSlot(hand))));
        return true;
    }
    QString rollbackError;
    const QString failure = !before || writeHandProfile(path, *before, &rollbackError)
                                ? profileText(texts.refused)
                                : profileText(texts.rollbackFailed).arg(rollbackError);
    emit logMessage(profileText(texts.logLine).arg(failure));
    return fail(error, failure);
}

// The checks that need no file come first, so a missing baseline, no user or lengths outside the
// limits leave the disk alone. The baseline moves only at the very end: after a failure it still
// holds the last accepted lengths, and pending still holds the edit.
bool AppController::applyBoneLengths(HandId hand, QString* error)
{
    HandCalibEdit& edit = calibEdits_[handSlot(hand)];
    if (!edit.baselineValid) {
        return fail(error, profileText(ProfileText::NoBaseline));
    }
    if (!hasCurrentUser()) {
        return fail(error, profileText(ProfileText::SignInFirst));
    }
    QString reason;
    if (!validateBoneLengths(edit.pending, edit.limits, &reason)) {
        emit logMessage(profileText(ProfileText::BoneApplyBlocked).arg(reason));
        return fail(error, reason);
    }
    if (!ensureUserDir(currentUser_, error)) {
        return false;
    }
    const QString path = handProfilePath(hand, currentUser_);
    // Held until the method returns, so reading, writing and a possible rollback happen under one
    // lock.
    const HandProfileLock lock(path);
    QString text;
    if (!ensureHandProfile(hand, path, error) || !readHandProfileToml(path, &text, error)) {
        return false;
    }
    const QString before = text;
    // The write below carries the current trim.
    edit.trimSaveTimer->stop();
    if (!setBoneLengthsInToml(&text, edit.pending, &reason) ||
        !setHeadingTrimDegInToml(&text, edit.headingTrimDeg, &reason) || !accepted(hand, text, &reason) ||
        !writeHandProfile(path, text, &reason)) {
        emit logMessage(profileText(ProfileText::BoneWriteFailed).arg(reason));
        return fail(error, reason);
    }
    emit logMessage(profileText(ProfileText::BoneWritten).arg(QDir::toNativeSeparators(path)));
    // Without a worker there is no IK to rebuild, so the written file alone counts as success.
    if (!workerFor(hand)) {
        emit logMessage(profileText(ProfileText::BoneHandNotRunning));
    } else if (!rebuildOrRollBack(hand, path, &before, kBoneEditTexts, error)) {
        return false;
    }
    edit.baseline = edit.pending;
    return true;
}

// An existing profile only takes over what copySeedSections copies from the default document; a
// missing one is created from the whole document. The default lengths also become a valid
// baseline, so applyBoneLengths can run again after a failed load.
bool AppController::restoreDefaultCalibration(HandId hand, QString* error)
{
    if (!hasCurrentUser()) {
        return fail(error, profileText(ProfileText::SignInFirst));
    }
    QString seed;
    BoneLengths lengths;
    DistalLimits limits;
    QString reason;
    if (!defaultCalibToml(hand, &seed, &reason) || !parseBoneLengths(seed, &lengths, &limits, &reason)) {
        return fail(error, reason.isEmpty() ? coreText(CoreText::NoDefaultCalib) : reason);
    }
    if (!validateBoneLengths(lengths, limits, error) || !ensureUserDir(currentUser_, error)) {
        return false;
    }
    const QString path = handProfilePath(hand, currentUser_);
    const HandProfileLock lock(path);
    // Asked before the write, because afterwards the file exists in both cases and nothing would
    // tell whether there is an old text to go back to.
    const bool existed = QFile::exists(path);
    QString text = seed;
    QString before;
    if (existed) {
        if (!readHandProfileToml(path, &text, error)) {
            return false;
        }
        before = text;
        if (!copySeedSections(&text, seed, error)) {
            return false;
        }
    }
    if (!accepted(hand, text, &reason) || !writeHandProfile(path, text, &reason)) {
        emit logMessage(profileText(ProfileText::RestoreWriteFailed).arg(reason));
        return fail(error, reason);
    }
    emit logMessage(profileText(ProfileText::Restored).arg(QDir::toNativeSeparators(path)));
    // A profile created here stays on a refusal: it holds the defaults the user asked for.
    if (workerFor(hand) && !rebuildOrRollBack(hand, path, existed ? &before : nullptr, kRestoreTexts, error)) {
        return false;
    }
    HandCalibEdit& edit = calibEdits_[handSlot(hand)];
    edit.baseline = lengths;
    edit.pending = lengths;
    edit.baselineValid = true;
    edit.limits = limits;
    return true;
}

// The clamped value is what is kept, sent and later saved. The worker call is queued, so nothing
// waits for it here. Starting a running timer restarts it: if the delay were 500 ms, changes at 0,
// 200 and 400 ms would give one save at 900 ms.
void AppController::setHeadingTrimDeg(HandId hand, double degrees)
{
    HandCalibEdit& edit = calibEdits_[handSlot(hand)];
    edit.headingTrimDeg = clampHeadingTrimDeg(degrees);
    if (QObject* worker = workerFor(hand)) {
        QMetaObject::invokeMethod(worker, "setHeadingTrimDeg", Qt::QueuedConnection,
                                  Q_ARG(double, edit.headingTrimDeg));
    }
    edit.trimSaveTimer->start();
}

// Reads the file afresh and sets only the trim in it, so pending bone lengths that were not
// applied stay out of the profile. The chain stops at the first step that fails, and the write is
// its last step.
bool AppController::saveHeadingTrim(HandId hand, QString* error)
{
    if (!hasCurrentUser()) {
        return fail(error, profileText(ProfileText::SignInFirst));
    }
    if (!ensureUserDir(currentUser_, error)) {
        return false;
    }
    const QString path = handProfilePath(hand, currentUser_);
    const HandProfileLock lock(path);
    QString text;
    return ensureHandProfile(hand, path, error) && readHandProfileToml(path, &text, error) &&
           setHeadingTrimDegInToml(&text, calibEdits_[handSlot(hand)].headingTrimDeg, error) &&
           accepted(hand, text, error) && writeHandProfile(path, text, error);
}

}  // namespace tav
