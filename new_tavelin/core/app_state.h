#pragma once

#include <QMetaType>
#include <QString>

#include <array>
#include <cstdint>

namespace tav {

// The observable state of the application, changed only on the GUI thread and emitted whole
// with AppController::stateChanged. Pages and dialogs keep copies and never write back.
struct AppState {
    std::int32_t handTopology = 0;  // 0 one glove, 1 two gloves
    std::int32_t detectedHand = 1;  // 0 left, 1 right, 2 both
    bool handDetected = false;
    bool firstPortLeft = true;
    bool secondPortLeft = false;
    QString leftPort;
    QString rightPort;
    std::int32_t baudRate = 921600;
    bool sessionRunning = false;
    std::array<std::int32_t, 2> linkState{};  // per hand: 0 unknown, 1 up, 2 lost
    bool playbackOpen = false;
    bool playbackPlaying = false;
    bool playbackAtEnd = false;
    std::int32_t playbackIndex = -1;
    std::int32_t playbackFrameCount = 0;
    std::int64_t playbackCurrentMs = 0;
    std::int64_t playbackTotalMs = 0;
    bool recording = false;
    std::int32_t recordedFrames = 0;
    QString playbackPath;
    QString statusText;
    QString viewPage = QStringLiteral("glb");
    QString rawStyle = QStringLiteral("sensor");
    QString handStyle = QStringLiteral("mesh");
    QString bodyHandStyle = QStringLiteral("debug");
    QString light = QStringLiteral("lit");
    std::array<std::int32_t, 5> capsuleThicknessPercent{};  // thumb .. little, -30..30
    bool showTrajectory = false;
    bool showTrackPoints = false;
    bool showSourceAxes = false;
    bool showTotalTiming = false;
    bool showModuleTiming = false;
    QString outputFilterLevel = QStringLiteral("medium");
    bool enableZupt = true;
    bool enablePureMag = false;
    bool pinchEnabled = true;
    bool magDisturbEnabled = true;
    bool relativeToForearm = false;
    bool forearmFollow = false;
    std::int32_t forearmCalibHand = 0;
    bool forearmCalibRunning = false;
    QString handStatusText;
    QString forearmFilterLevel = QStringLiteral("medium");
    QString bodyFilterLevel = QStringLiteral("medium");
    bool handBackOrientation = false;
    std::array<std::int32_t, 2> displayYawDeg{};
    std::array<bool, 2> flatCaptured{};
    bool framesFlowing = false;
    bool calibrationBusy = false;
};

}  // namespace tav

Q_DECLARE_METATYPE(tav::AppState)
