#pragma once

#include "core/hand_frame_snapshot.h"
#include "view/hand_renderer.h"
#include "view/view_overlay.h"

#include <QOpenGLFunctions_3_3_Core>
#include <QOpenGLWindow>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

class QOpenGLBuffer;
class QOpenGLShaderProgram;
class QOpenGLVertexArrayObject;

namespace tav {

class HandFrameStore;

// Frames per second from the device's own frame numbers: the sum of both hands' advances over
// the elapsed time, per active hand; 112..128 reads as 120. 0 when nothing advanced.
int dataRateHz(std::int32_t leftAdvanced, std::int32_t rightAdvanced, qint64 elapsedMs);

// The OpenGL window of the 3D view. Reads the newest frame of each hand at every repaint,
// repaints on request while idle and from its own frame swaps while something is shown, turns
// mouse input into camera moves, and draws the status overlay over the 3D picture. GUI thread.
class HandGlWindow : public QOpenGLWindow {
    Q_OBJECT

public:
    // The reset-view button, logical pixels from the top-right corner.
    static constexpr int kResetButtonRightPx = 40;
    static constexpr int kResetButtonTopPx = 6;
    static constexpr int kResetButtonSizePx = 32;

    explicit HandGlWindow(QObject* parent = nullptr);
    ~HandGlWindow() override;

    void setFrameStore(const HandFrameStore* store) { frameStore_ = store; }

    void setHandBackOrientation(char hand, bool enabled, bool valid, const std::array<float, 4>& rotation);
    void setShowTxAxes(bool show);
    void setForearmMode(bool relativeToForearm, bool forearmFollow);
    void setForearmFilterLevel(const QString& level);
    void setBodyFilterLevel(const QString& level);
    void setFingerScale(int finger, float scale);
    void setTrackerPose(char hand, bool spatialOn, bool valid, const std::array<float, 3>& trackerPos,
                        const std::array<float, 4>& trackerRotation, const std::array<float, 3>& wristPos,
                        const std::array<float, 3>& offsetPos, bool fallback);
    void setBodyJoints(bool active, const std::vector<std::array<float, 3>>& positions,
                       const std::vector<int>& parents, const std::vector<QString>& names,
                       const std::vector<std::array<float, 4>>& rotations);
    void setViewOptions(const QString& page, bool showAxes, bool showGrid, bool showTrajectory,
                        const QString& rawStyle, const QString& handStyle, double stretchWeight, const QString& light,
                        bool showRealCoilPoints);
    void clearFrames();
    void setFpsText(const QString& text);
    void setTimingText(const QString& text);
    // Frames the device advanced per second since the last call; resets the counters. 0 when the
    // window was hidden or unexposed in that span, since it read no frames while away.
    int takeDataRate(qint64 elapsedMs);
    // The caller's span starts now: what was counted before is dropped.
    void restartDataRate();
    void scheduleRepaint();

    std::uint64_t paintCounter() const { return paintCounter_; }
    bool isReady() const { return ready_; }
    // Read from worker threads by the view's repaint coalescing.
    bool isContinuous() const { return continuous_.load(std::memory_order_relaxed); }
    const HandRenderer& renderer() const { return renderer_; }
    HandRenderer& renderer() { return renderer_; }
    const QString& fpsText() const { return fpsText_; }
    const QString& timingText() const { return timingText_; }
    bool resetButtonPressed() const { return resetPressed_; }
    bool resetButtonHovered() const { return resetHovered_; }
    bool overlayReady() const { return overlayReady_; }
    QRect resetButtonRect() const;

signals:
    void initialized(bool ok);

protected:
    bool event(QEvent* event) override;
    void exposeEvent(QExposeEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

private:
    struct HandReadState {
        std::uint64_t lastSeq = 0;
        std::int32_t lastFrame = 0;
        std::int32_t advanced = 0;
        bool haveLast = false;
    };

    void readHand(HandId hand, HandFrameSnapshot* displayed, HandReadState* state);
    void forgetDataRateBase();
    void updateRenderLoop();
    void stopRenderLoop();
    void updateWhenIdle();  // update() when ready, exposed and the loop is off
    void pushCamera();
    void releaseGl();

    bool initOverlay();
    void drawOverlay();
    void rebuildOverlay();
    void rebuildTimingBadge();
    void uploadImage(int textureIndex, const QImage& image);
    void drawOverlayQuad(int textureIndex, const QRect& rect);

    HandRenderer renderer_;
    const HandFrameStore* frameStore_ = nullptr;
    HandFrameSnapshot left_;
    HandFrameSnapshot right_;
    HandReadState leftRead_;
    HandReadState rightRead_;
    // Set when the window stops reading (hidden, unexposed): the frames that passed meanwhile
    // belong to no measured span.
    bool dataRateSpanBroken_ = false;
    std::uint64_t paintCounter_ = 0;
    bool ready_ = false;
    std::atomic<bool> continuous_{false};
    QString fpsText_;
    bool pageIsRaw_ = false;
    bool rawStyleIsSensor_ = true;
    bool axesLegendShown_ = true;
    float yaw_ = 0.0f;
    float pitch_ = 0.0f;
    float zoom_ = 1.0f;
    int dragButton_ = 0;  // 0 none, 1 left, 2 right
    QPoint lastMousePos_;
    bool resetPressed_ = false;
    bool resetHovered_ = false;
    bool overlayDirty_ = true;
    bool overlayReady_ = false;
    bool noContent_ = true;
    bool forearmPresent_ = false;
    OverlayBadge fpsBadge_;
    OverlayBadge resetButton_;
    OverlayBadge placeholder_;
    OverlayBadge axesLegend_;
    OverlayBadge fingerLegend_;
    QString timingText_;
    OverlayBadge timingBadge_;
    bool timingDirty_ = false;
    std::unique_ptr<QOpenGLShaderProgram> overlayProgram_;
    std::unique_ptr<QOpenGLVertexArrayObject> overlayVao_;
    std::unique_ptr<QOpenGLBuffer> overlayVbo_;
    std::array<unsigned, 6> textures_{};  // FPS, reset, placeholder, axes legend, finger legend, timing
    int texUniform_ = -1;
    QOpenGLFunctions_3_3_Core gl_;
};

}  // namespace tav
