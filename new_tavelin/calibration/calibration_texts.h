#pragma once

#include <QString>

namespace tav {

// Every user text of the guided calibration. Texts with %1 are filled by the caller.
enum class CalibrationText {
    NoValidFrames,
    CannotWriteArchive,   // %1 archive path
    IncompleteArchive,    // %1 archive path
    ArchiveCommitFailed,  // %1 archive path
    // The solve worker's results, stage names and progress lines.
    Cancelled,
    StageFailed,  // %1 stage name, %2 reason
    UnknownError,
    LibraryException,
    StagePalmFist,
    StageCoilRotation,
    StageFourFingers,
    StageThumb,
    StagePinch,
    StageUserProfile,
    InitFailed,
    CannotStartSolve,
    MissingArchives,
    PinchIncomplete,
    NeedBasicCalibration,
    CannotReadProfile,
    SaveFailedWithReason,  // %1 reason
    SaveFailed,
    EmptyResult,
    ProfileSaveFailed,
    ResultRefusedByIk,
    Done,
    PinchDone,
    WaitingOpenFist,
    SolvingPalmFist,
    PalmDoneWaitingRepeated,
    SolvingCoilRotation,
    CoilDoneFingersAndThumb,
    SolvingFingerLengths,
    FingersDoneSaving,
    Preparing,
    SolvingFingersAndThumb,
    SolvingPinch,
    SavingResult,
    SolvingPinchFromProfile,
    SavingPinch,
    // The session controller's steps, checks and flows.
    StreamHandFirst,
    NoStepTable,
    PrepStarting,
    PrepLeft,
    CapturingHold,
    CapturingTimed,
    RepeatedFistPrepInstruction,
    GuideTitle,
    HandStopped,
    CannotStartCapture,
    FingertipFailed,
    FingertipNoReason,
    CaptureStartFingertip,
    CaptureStartHold,
    CaptureStartTimed,
    RetakePrep,
    RetakeLog,
    HoldTimeout,
    CaptureOverflow,
    TooFewFrames,
    SavingTake,
    TakeSaveFailed,
    StepDone,
    BasicCapturesDone,
    BasicCapturesDoneLog,
    PinchCapturesDone,
    PinchCapturesDoneLog,
    NoSteps,
    CalibrationRunning,
    SignInFirst,
    CannotCreateSlotDir,
    BasicStartLog,
    CannotStartCompute,
    PinchStartLog,
    PinchTakesIncomplete,
    CannotStartPinchCompute,
    IkRefreshFailed,
    IkRefreshed,
    AppliedOnNextStream,
    CancelRequestedLog,
    PinchCancelledLog,
    GloveDisconnected,
    LeftHand,
    RightHand,
};

// The text in the user's language (translation context "Tavelin").
QString calibrationText(CalibrationText text);

// A text the calibration library reported: one of the library's own (Chinese) user texts in the
// user's language, any other text unchanged.
QString calibLibraryText(const QString& text);

}  // namespace tav
