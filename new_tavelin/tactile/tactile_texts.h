#pragma once

#include <QString>

namespace tactile {

// Every translated user text of the tactile modules. Texts with %n are filled by the caller.
enum class Text {
    // serial sessions
    InvalidPort,
    CannotOpen,           // %1 port text, %2 error number
    FiSensorUnsupported,  // %1 error number
    HuaweikeUnsupported,  // %1 error number
    PortDisconnected,     // %1 error number
    ConnectionLost,
    // both modules
    Open,
    Close,
    NotConnected,
    Connecting,
    ConnectedWaiting,
    RefreshPorts,
    ShowTactilePage,
    SelectPort,
    LeftHand,
    RightHand,
    // FiSensor
    FiSensorDescription,
    LeftHandPort,
    RightHandPort,
    DemoMode,
    DemoHint,
    TactileDistribution,
    ViewHandDots,
    ViewRegionMatrix,
    ContactThreshold,
    Legend,
    PortTakenByOtherHand,
    DemoRunning,
    DemoDetail,
    ConnectInPanel,
    LiveData,
    DataInterrupted,
    ConnectionError,
    HandFrames,           // %1 status or port, %2 frame count
    FiSensorPortTip,      // %1 bytes, %2 trailer errors, %3 dropped bytes
    FooterLive,           // %1 peak, %2 contacts, %3 frames per second
    FooterWaiting,
    NoLiveData,
    TaxelTip,             // %1 region, %2 hand, %3 row, %4 column, %5 point, %6 value
    // Huaweike
    Huaweike,
    PortN,                // %1 port number
    PortNHand,            // %1 port number, %2 hand
    PortAlreadyOpen,
    HuaweikeTitle,
    HuaweikeLive,         // %1 hand, %2 frames
    LeftInterrupted,
    RightInterrupted,
    HuaweikePortTip,      // %1 bytes, %2 CRC, %3 trailer, %4 payload, %5 other stream
    ConflictLeft,
    ConflictRight,
    PortInterrupted,      // %1 port
    SparseNotDecoded,
    PointForces,          // %1 point, %2 Fx, %3 Fy, %4 Fz
    PointValue,           // %1 point, %2 value
    // host
    Brand,
};

// The text in the user's language (translation context "Tavelin").
QString text(Text id);
// A source text kept in a table elsewhere (region and position names), translated.
QString translated(const char* source);

}  // namespace tactile
