#pragma once

#include <QString>

namespace tav {

// Every user text of the output and recording services. Texts with %n are filled by the caller.
enum class OutputText {
    CsvNoStorageRoot,
    CsvStarted,
    CsvFinished,
    CsvWriteFailed,
    BvhNoStorageRoot,
    BvhStarted,
    BvhFailed,
    BvhNoSkeletonFrames,
    BvhCannotWrite,
    BvhFinished,
    PlaybackNoFolder,
    PlaybackBvhSession,
    PlaybackBvhWithoutPositions,
    PlaybackNoPositions,
    PlaybackCannotOpen,
    PlaybackNoHeader,
    PlaybackCannotIndex,
    PlaybackEmpty,
    PlaybackUnknownCoordFrame,
    PlaybackOpened,
    PlaybackAtEnd,
    PlaybackNoSession,
    PlaybackCannotRewind,
    PlaybackPlaying,
    PlaybackStopped,
    PlaybackSeekFailed,
    UdpSendingRoutes,
    UdpBindFailed,
    UdpSenderStopTimeout,
    RecordingOff,
};

// The text in the user's language (translation context "Tavelin").
QString outputText(OutputText text);

}  // namespace tav
