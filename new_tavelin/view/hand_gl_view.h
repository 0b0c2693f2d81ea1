#pragma once

#include "view/hand_viz_sink.h"

#include <QElapsedTimer>
#include <QString>
#include <QWidget>

#include <atomic>
#include <cstdint>

class QLabel;
class QTimer;

namespace tav {

class HandFrameStore;
class HandGlWindow;

// One hand's processing times over the last timing tick, in milliseconds.
struct FrameTimingAverages {
    bool valid = false;  // at least one batch
    double decodeMs = 0.0;
    double outputMs = 0.0;
    double totalMs = 0.0;
    bool ikValid = false;  // at least one IK step
    double ikMs = 0.0;
};

// "%.1fms", or "0ms" at 0.05 ms and below.
QString formatMs(double ms);
// One hand's badge text ("--" without batches), UTF-8 labels untranslated.
QString formatHandTiming(bool showTotal, bool showModules, const FrameTimingAverages& averages);
// The frame rate the badge shows: snapped to the screen's refresh rate, or to 100, 120 or 60
// when close to one of them.
int shownFps(double smoothedFps, double refreshHz);

// The 3D view as the main window places it: hosts the OpenGL window (or a text when no
// OpenGL 3.3 canvas can be made), forwards every sink operation to it, coalesces repaint
// requests from worker threads and keeps the frame-rate and timing badges current.
class HandGlView : public QWidget, public HandVizSink {
    Q_OBJECT

public:
    static constexpr int kFpsTickMs = 1000;
    static constexpr int kTimingTickMs = 100;

    explicit HandGlView(QWidget* parent = nullptr);
    ~HandGlView() override;

    void setFrameStore(const HandFrameStore* store);
    void setTimingOverlay(bool showTotal, bool showModules, bool leftActive, bool rightActive);
    void setExtraRateText(const QString& text);
    QString extraRateText() const { return extraRateText_; }
    // Hands whose data link is down: the badge says they have no data (the view keeps their
    // last pose). Shown at once.
    void setHandsWithoutData(bool left, bool right);

    bool isReady() const { return ready_; }
    // Null when no OpenGL context could be made.
    HandGlWindow* glWindow() const { return window_; }
    bool fpsTimerActive() const;
    bool timingTimerActive() const;
    // The ticks, as their timers run them.
    void fpsTick();
    void timingTick();

    // HandVizSink
    void onFrame(const HandFrameSnapshot& snapshot) override;
    void setViewOptions(const QString& page, bool showAxes, bool showGrid, bool showTrajectory,
                        const QString& rawStyle, const QString& handStyle, double stretchWeight, const QString& light,
                        bool showRealCoilPoints) override;
    void setHandBackOrientation(int frameId, char hand, bool enabled, bool valid,
                                const std::array<float, 4>& rotation) override;
    void setShowTxAxes(bool show) override;
    void setForearmMode(bool relativeToForearm, bool forearmFollow) override;
    void setForearmFilterLevel(const QString& level) override;
    void setBodyFilterLevel(const QString& level) override;
    void setFingerScale(int finger, float scale) override;
    void setTrackerPose(char hand, bool spatialOn, bool valid, const std::array<float, 3>& trackerPos,
                        const std::array<float, 4>& trackerRotation, const std::array<float, 3>& wristPos,
                        const std::array<float, 3>& offsetPos, bool fallback) override;
    void setBodyJoints(bool active, const std::vector<std::array<float, 3>>& positions,
                       const std::vector<int>& parents, const std::vector<QString>& names,
                       const std::vector<std::array<float, 4>>& rotations) override;
    void clearFrames() override;
    void setViewVisible(bool visible) override;
    void requestRepaint() override;

signals:
    void readyChanged(bool ready);
    void embedVisibleChanged(bool visible);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void onWindowInitialized(bool ok);
    void failCanvas();
    void updateFpsTimer();
    void updateTimingTimer();
    // What follows the frame and data rates in the badge: hands without data, the extra rate.
    QString badgeSuffix() const;

    HandGlWindow* window_ = nullptr;
    QWidget* host_ = nullptr;
    QWidget* container_ = nullptr;
    QLabel* fallbackLabel_ = nullptr;
    QTimer* fpsTimer_ = nullptr;
    QTimer* timingTimer_ = nullptr;
    QElapsedTimer elapsed_;
    std::uint64_t lastPaintCount_ = 0;
    double smoothedFps_ = 0.0;
    bool haveSmoothed_ = false;
    bool ready_ = false;
    bool showTotal_ = false;
    bool showModules_ = false;
    bool leftActive_ = false;
    bool rightActive_ = false;
    QString extraRateText_;
    bool noData_[2] = {false, false};
    QString fpsBase_;  // the badge before its suffix
    std::atomic<bool> repaintPending_{false};
};

}  // namespace tav
