#pragma once

#include <QString>

namespace tav {

// Every user text of the glove commands. Texts with %1/%2 are filled by the caller.
enum class GloveText {
    PortClosed,
    SendFailed,         // %1 serial error text
    ReadFailed,         // %1 serial error text
    BadChecksum,        // %1 command code
    IncompleteReply,    // %1 command code
    NoReply,            // %1 seconds, %2 command code
    SystemErrorCode,    // %1 native error number
    BadParameterFormat,
    VibrationOutOfRange,
    VibrationSendFailed,  // %1 serial error text
    GloveNotReady,
    StopVibrationFailed,
    ParamRefused,  // %1 status
    ParamChecksum,
    ParamDirFailed,  // %1 folder
    ParamSavePermission,  // %1 file, %2 system
    ParamSaveIncomplete,  // %1 file, %2 system
    FileErrorCode,  // %1 file error number
    PortNotOpen,
    Cancelled,
    LogParamCache,  // %1 folder
    LogStopStream,
    StopStreamFailed,  // %1 serial error
    LogQueryInfo,
    LogInfoAttemptFailed,  // %1 attempt, %2 attempts, %3 error
    DeviceInfoFailed,  // %1 error
    EmptyMainSerial,
    LogTxSerial,  // %1 serial, %2 hand
    HandLeft,
    HandRight,
    LogTxCached,
    NoTxFactoryCalib,
    LogTxDownload,
    TxDownloadFailed,  // %1 error
    LogTxSaved,  // %1 size
    LogChannelAbsent,  // %1 channel
    LogRxCached,  // %1 channel
    LogRxNoFactoryCalib,  // %1 channel
    LogRxDownload,  // %1 channel
    LogRxFailed,  // %1 channel, %2 error
    LogRxSaved,  // %1 channel, %2 size
    NoRxParams,  // %1 problem lines
    LogParamsReady,  // %1 channels, %2 of
    DiscoveryProgress,
    NoPortChosen,
    StartFailedWrapper,  // %1 port, %2 baud, %3 text
    OpenFailedDefault,
    OpenFailedMissing,
    OpenFailedAccess,
    OpenFailedBusy,
    OpenFailedSystem,  // %1 text, %2 port error, %3 system error
    LogOpened,  // %1 tag, %2 port, %3 baud
    LogParamsReadyTag,  // %1 old tag, %2 new tag, %3 channels, %4 hand
    RuntimeInitFailed,  // %1 detail
    IkInitFailed,  // %1 detail
    LogSkipIk,  // %1 tag
    LogStreamOn,  // %1 tag
    StreamStartFailed,  // %1 serial error
    NoInfoOutput,
    LogHwQueryStart,  // %1 tag
    LogHwQueryRetry,  // %1 tag, %2 attempt
    HwQueryTimeout,
    LogHwQueryOk,  // %1 tag
    LogHwQueryFailed,  // %1 tag
    LogFirstFrame,  // frame, five finger flags, forearm, ik
    DumpStarted,  // %1 path
    DumpFailed,  // %1 path
    DumpSaved,  // %1 path
    DumpWriterStuck,
    MlpDirMissing,  // %1 folder
    RuntimeInitializeFailed,
    SetMlpDirFailed,  // %1 folder
    LogMlpDir,  // %1 folder
    LogRuntimeReady,
    NoAxisMap,
    BadAxisMap,  // %1 error
    LogAxisMapLoaded,
    IkCalibLoadFailed,  // %1 source
    BuiltInCalib,
    LogIkCreated,
    LogIkRecreated,
    LogIkRecreateFailed,  // %1 profile
    NoUserCalib,
    RuntimeNotInitialised,
    CalibInterrupted,
    NoForearmData,
    CalibFailedFlat,
    ForearmCalibDone,
    LinkQuiet,  // %1 hand word, %2 port
    PortDisconnected,  // %1 hand word
    LeftHandWord,
    RightHandWord,
    GloveChanged,  // %1 port
    ReconnectFailed,
    Reattached,  // %1 hand word, %2 port
    ReattachedAfter,  // %1 hand word, %2 ms, %3 port
    VersionNotRead,  // %1 hand word
    ReopenFailed,
    LeaseStopped,
    LeasePortLost,
    LogGloveGone,  // %1 tag
};

// The text in the user's language (translation context "Tavelin").
QString gloveText(GloveText text);

}  // namespace tav
