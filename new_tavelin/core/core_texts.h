#pragma once

#include <QString>

namespace tav {

// Every user text of the application core. Texts with %1 are filled by the caller.
enum class CoreText {
    UserNameEmpty,
    UserNameTooLong,
    UserNameInvalid,
    UserNameReserved,
    UserDirCreateFailed,   // %1 folder
    UserExists,
    UserDirNotModifiable,
    UserRenameFailed,
    UserBackupFailed,
    StopCurrentOperation,
    DefaultUserKept,
    SwitchUserFirst,
    SwitchUserAndStopFirst,
    StopBeforeSwitchingUser,
    NoUsableUser,
    ShellReady,
    HandStyleChanged,      // %1 style
    RawStyleRefusedInBodyMode,
    RawStyleChanged,       // %1 style
    SerialPortCount,       // %1 number of ports
    StartupTitle,
    LeftHand,
    RightHand,
    HandFlatCaptured,      // %1 hand
    HandFlatWaiting,       // %1 hand
    HandBackEnabled,
    HandBackDisabled,
    HandStatusLine,        // %1 hand, %2 text
    ForearmCalibrating,
    BodyIkModeEntered,
    BodyIkModeLeft,
    BodyIkError,           // %1 the body-IK service's error
    BodyIkDumpCreateFailed,  // %1 file name
    BodyIkDumpStarted,     // %1 file name
    BodyIkDumpStopped,     // %1 records, %2 file name
    BodyIkDumpWriteFailed,  // %1 file name
    RouteModeCoilPoses,
    RouteModeCoilPosesWithImu,
    RouteModeJointsToWrist,
    RouteModeJointsToForearm,
    RouteModeBody,
    OutputConfigApplied,   // %1 UDP on/off, %2 routes, %3 their addresses, %4 record on/off, %5 format, %6 folder
    StorageNotSet,
    RouteAddressUnparsed,  // %1 channel number, %2 the address text
    RecordingRefusedInPlayback,
    TransportBarRecording,  // %1 SwitchOn or SwitchOff
    SwitchOn,
    SwitchOff,
    PlaybackEnteredWithSession,
    PlaybackExitedToLive,
    PlaybackExitedKeepingFrame,
    ProfileWriteFailed,    // %1 reason
    ProfileChecksumFailed,  // %1 reason
    ProfileReadFailed,     // %1 reason
    CannotOpenFile,        // %1 path
    TomlMissingOutput,
    NoDefaultCalib,
    NoUserForSession,
    PlaybackOpenForSession,
    NoPortSelected,
    SecondPortMissing,
    SamePortTwice,
    DownloadingParams,
    StartFailed,
    PortStillHeld,
    Failed,
    InitRuntimeIk,
    HandIdentified,
    HandsIdentified,
    SameHandTwice,
    SameHandStopped,
    ErrorLine,
    Stopped,
    Running,
    CalibrationInterrupted,
    WaitForForearmCalibration,
    SessionFailedEnd,
    SessionEnd,
    SessionOperationReentered,
    UpgradePortReleasing,  // %1 port
    RawDumpNeedsStream,
    RawDumpNoStoragePath,
    RawDumpFolderFailed,   // %1 folder
    RawDumpNotReady,
    RawDumpStarted,        // %1 folder
    RawDumpStopped,        // %1 folder
    StreamingStartedLog,
    EnableVibrationFirst,
    GloveNotConnectedForVibration,
    VibrationLevelOutOfRange,
    VibrationTimedOut,
    VibrationStopSent,
    VibrationSent,
    VibrationLog,  // %1 hand, %2 outcome
};

// The text in the user's language (translation context "Tavelin").
QString coreText(CoreText text);
// The hand's name: left for 0, right for any other value.
QString handWord(int hand);

}  // namespace tav
