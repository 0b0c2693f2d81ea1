#pragma once

#include "core/calib_document_edit.h"
#include "core/hand_frame_snapshot.h"

#include <QString>

#include <mutex>

namespace tav {

// A user's hand profile on disk: the signed container the hand IK library writes ("TVP1"), or
// at that path any other file, taken as the calibration document's UTF-8 text; one that is not
// UTF-8 is refused with toml++'s reason and line. Functions with a QString* error write the
// translated reason there on failure (when not null).

bool readHandProfileToml(const QString& path, QString* toml, QString* error);
// The library replaces the file as a whole, so readers see the old or the new profile.
bool writeHandProfile(const QString& path, const QString& toml, QString* error);
// Whether the hand IK library builds the hand from `toml`: only such a document replaces a
// profile, so that a refused calibration result or edit never takes a working profile's place.
bool handIkAccepts(HandId hand, const QString& toml);
// The hand IK's embedded default document of the hand.
bool defaultCalibToml(HandId hand, QString* toml, QString* error);
// Turns the user's legacy calibration document into the hand profile when only the document
// exists (the document is then removed). True when nothing was needed.
bool syncUserHandProfile(HandId hand, const QString& userName, QString* error);

// Held around every read-modify-write of one profile file (trim saves, bone-length edits,
// restores, calibration results), across threads, so that no writer overwrites another's
// fresh result with an older read. One lock per path for the life of the process.
class HandProfileLock {
public:
    explicit HandProfileLock(const QString& path);

private:
    std::unique_lock<std::mutex> lock_;
};

}  // namespace tav
