#pragma once

#include <QString>

namespace tav {

// Every user text of the tracker sources and the body-IK service. Texts with %n are filled by
// the caller.
enum class TrackerText {
    OpenVrNotFound,
    OpenVrRuntimeMissing,
    OpenVrInitFailed,
    OpenVrNoSystem,
    OpenVrUnavailable,
    OpenVrConnected,
    StatusNotConnected,
    StatusPoseInvalidPrefix,
    StatusUninitialized,
    StatusCalibrating,
    StatusCalibratingOutOfRange,
    StatusRunningOk,
    StatusRunningOutOfRange,
    StatusRotationOnly,
    StatusUnknown,
    PicoWaiting,
    PicoNotTracked,
    PicoTracking,
    PicoBindFailed,
    PicoNotPicoSource,
    PicoConnectFailed,
    PicoWaitingForData,
    PicoReceived,
    PicoNoData,
    PicoStopped,
    PicoStoppedWhileWaiting,
    PicoForeignSender,
    BodyIkNotConfigured,
    BodyIkNoResult,
    BodyIkCreateFailed,
};

// The text in the user's language (translation context "Tavelin").
QString trackerText(TrackerText text);

}  // namespace tav
