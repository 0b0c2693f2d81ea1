#pragma once

#include <QString>

namespace tav {

// Every translated text of the developer configuration window. Texts with %1 are filled by the caller.
enum class AdvancedText {
    WindowTitle,
    Close,
    ModelHandTab,
    InterferenceTab,
    Zupt,
    PureMag,
    TrackPoints,
    TactileModule,
    TactileModuleTip,
    TrackballGroup,
    UseTrackball,
    TotalTiming,
    ModuleTiming,
    ForearmFilter,
    ForearmFilterTip,
    BodyFilter,
    BodyFilterTip,
    FilterNone,
    FilterWeak,
    FilterMedium,
    FilterStrong,
    FilterVeryStrong,
    RawDumpGroup,
    StartSaving,
    StopSaving,
    RawDumpTip,
    StartSpatialLocate,
    RawData,
    RawDumpStarted,  // %1 folder
    StartFailed,
    CritAttitudeImu,
    CritAttitudeImuTip,
    CritStillResidual,
    CritStillResidualTip,
    CritPersistentResidual,
    CritPersistentResidualTip,
    CritPositionJump,
    CritPositionJumpTip,
    CritSolveFailure,
    CritSolveFailureTip,
    CritAttitudeVqf,
    CritAttitudeVqfTip,
    CritMotorGlitch,
    CritMotorGlitchTip,
    HandColumn,
    FingerColumn,
    StateColumn,
    ConfidenceColumn,
    LeftHand,
    RightHand,
    Thumb,
    IndexFinger,
    MiddleFinger,
    RingFinger,
    LittleFinger,
    Forearm,
    Interference,
    Normal,
    NoData,
};

// The text in the user's language (translation context "Tavelin").
QString advancedText(AdvancedText text);

}  // namespace tav
