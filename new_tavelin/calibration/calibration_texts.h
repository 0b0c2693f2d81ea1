#pragma once

#include <QString>

namespace tav {

// Every user text of the guided calibration. Texts with %1 are filled by the caller.
enum class CalibrationText {
    NoValidFrames,
    CannotWriteArchive,   // %1 archive path
    IncompleteArchive,    // %1 archive path
    ArchiveCommitFailed,  // %1 archive path
};

// The text in the user's language (translation context "Tavelin").
QString calibrationText(CalibrationText text);

}  // namespace tav
