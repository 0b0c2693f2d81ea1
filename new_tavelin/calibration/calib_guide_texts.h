#pragma once

#include <QString>

namespace tav {

// The guide dialog's texts, and the status-line fragments its phase is read from (the
// calibration controller's texts, so both translate alike).
enum class GuideText {
    WindowTitle,
    MissingMedia,
    Badge,
    Detail,
    TipsTitle,
    Close,
    Interrupted,
    Capturing,
    Preparing,
    SecondsUnit,
    CapturePrefix,     // a capture status line starts with it
    SavingPrefix,      // a saving status line starts with it
    StartSolving,      // busy fragments
    Solving,
    PinchFineTuning,
    SecondsPattern,    // regular expression; group 1 is the seconds
    Remaining,         // counting fragments
    StartsIn,
};

// The text in the user's language (translation context "Tavelin").
QString guideText(GuideText text);

}  // namespace tav
