/*
 * Hosts the OpenGL window inside a widget, passes view settings on to it and composes its two text
 * badges. The constructor probes for a context first; the window then reports its own start
 * through onWindowInitialized, and a failure at either point ends in failCanvas, which shows a
 * label instead. Two timers drive the badges: fpsTick turns the window's paint and data counters
 * into rates, timingTick drains the shared per-hand timing counters. Both timers are re-evaluated
 * whenever visibility or readiness changes. Repaint requests may come from other threads and are
 * merged through one atomic flag.
 */
#include "view/hand_gl_view.h"

#include "core/frame_timing.h"
#include "core/text_table.h"
#include "view/hand_gl_window.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMetaObject>
#include <QOpenGLContext>
#include <QPointer>
#include <QScreen>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace tav {
namespace {

constexpr double kFpsKeep = 0.55;  // weight of the previous smoothed rate
constexpr double kFpsTake = 0.45;
// Refresh rates below this, including the 0 used when there is no screen, are not snapped to.
constexpr double kMinRefreshHz = 20.0;
// Only marked for translation here; timingTick swaps in the translated text.
const char* const kTotalLabel = QT_TRANSLATE_NOOP("Tavelin", "总耗时");


bool within(double value, double low, double high) { return value >= low && value <= high; }

// Reads and clears one hand's counters, so each call covers the time since the previous one and a
// second caller would take part of the data. 6000 µs of decoding over 12 batches gives 6000 / 1000
// / 12 = 0.5 ms.
FrameTimingAverages takeAverages(HandId hand)
{
    FrameTimingCounters& c = frameTimingCounters(hand);
    const double decodeUs = static_cast<double>(c.decodeUs.exchange(0));
    const double ikUs = static_cast<double>(c.ikUs.exchange(0));
    const double outputUs = static_cast<double>(c.outputUs.exchange(0));
    const double totalUs = static_cast<double>(c.totalUs.exchange(0));
    const std::uint32_t batches = c.batchCount.exchange(0);
    const std::uint32_t ikSteps = c.ikCount.exchange(0);
    FrameTimingAverages a;
    a.valid = batches > 0;
    if (a.valid) {
        a.decodeMs = decodeUs / 1000.0 / batches;
        a.outputMs = outputUs / 1000.0 / batches;
        a.totalMs = totalUs / 1000.0 / batches;
    }
    // IK time is divided by its own step count, not by the batches, and has its own flag, so a
    // tick can have batches but no IK figure.
    a.ikValid = ikSteps > 0;
    if (a.ikValid) {
        a.ikMs = ikUs / 1000.0 / ikSteps;
    }
    return a;
}

}  // namespace

QString formatMs(double ms)
{
    return ms > 0.05 ? QString::asprintf("%.1fms", ms) : QStringLiteral("0ms");
}

// With modules only, decoding at 0.5 ms, no IK step and output at 0.02 ms, the text is "Rirovoz
// 0.5ms · IK -- · UDP 0ms". With both flags off a valid hand gives an empty string.
QString formatHandTiming(bool showTotal, bool showModules, const FrameTimingAverages& a)
{
    if (!a.valid) {
        return QStringLiteral("--");
    }
    QStringList parts;
    if (showTotal) {
        parts << QString::fromUtf8(kTotalLabel) + formatMs(a.totalMs);
    }
    if (showModules) {
        parts << QStringLiteral("Rirovoz ") + formatMs(a.decodeMs);
        parts << (a.ikValid ? QStringLiteral("IK ") + formatMs(a.ikMs) : QStringLiteral("IK --"));
        parts << QStringLiteral("UDP ") + formatMs(a.outputMs);
    }
    return parts.join(QStringLiteral(" · "));
}

// The screen's own rate is tried first, within -12 % and +8 %: at 144 Hz, 126.72 to 155.52 shows
// as 144. On a 120 Hz screen 101 misses that band (from 105.6) and falls to the fixed one around
// 100. The fixed bands do not overlap, so their order is free; anything else is just rounded.
int shownFps(double smoothed, double refreshHz)
{
    if (refreshHz >= kMinRefreshHz) {
        const double r = std::round(refreshHz);
        if (within(smoothed, 0.88 * r, 1.08 * r)) {
            return static_cast<int>(r);
        }
    }
    if (within(smoothed, 95.0, 105.0)) {
        return 100;
    }
    if (within(smoothed, 112.0, 128.0)) {
        return 120;
    }
    if (within(smoothed, 56.0, 64.0)) {
        return 60;
    }
    return static_cast<int>(std::lround(smoothed));
}

HandGlView::HandGlView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("handGlViewHost"));
    setStyleSheet(QStringLiteral("#handGlViewHost { background-color: #303030; border: none; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    fallbackLabel_ = new QLabel(Tavelin::tr("本机无法创建 OpenGL 3.3 画布，窗口内无法画手。左右栏仍可连设备。"), this);
    fallbackLabel_->setObjectName(QStringLiteral("handGlFallback"));
    fallbackLabel_->setAlignment(Qt::AlignCenter);
    fallbackLabel_->setWordWrap(true);
    fallbackLabel_->setStyleSheet(QStringLiteral("color: #c8d0dc; font-size: 14px;"));
    layout->addWidget(fallbackLabel_);
    fallbackLabel_->hide();

    fpsTimer_ = new QTimer(this);
    fpsTimer_->setInterval(kFpsTickMs);
    fpsTimer_->setTimerType(Qt::PreciseTimer);
    connect(fpsTimer_, &QTimer::timeout, this, &HandGlView::fpsTick);

    // A throwaway context tells whether OpenGL can be used before any window is built. Success
    // here is not final, as the window can still report failure from its own initialisation.
    QOpenGLContext probe;
    probe.setFormat(QSurfaceFormat::defaultFormat());
    if (probe.create()) {
        probe.doneCurrent();
        host_ = new QWidget(this);
        layout->addWidget(host_, 1);
        auto* hostLayout = new QVBoxLayout(host_);
        hostLayout->setContentsMargins(0, 0, 0, 0);
        hostLayout->setSpacing(0);
        window_ = new HandGlWindow(this);
        container_ = QWidget::createWindowContainer(window_, host_);
        container_->setFocusPolicy(Qt::StrongFocus);
        hostLayout->addWidget(container_);
        // Exists only on this branch, so other methods must allow for a null timingTimer_, just as
        // for window_.
        timingTimer_ = new QTimer(this);
        timingTimer_->setInterval(kTimingTickMs);
        timingTimer_->setTimerType(Qt::CoarseTimer);
        connect(timingTimer_, &QTimer::timeout, this, &HandGlView::timingTick);
        connect(window_, &HandGlWindow::initialized, this, &HandGlView::onWindowInitialized);
    } else {
        qWarning("[viz] OpenGL 3.3 canvas failed");
        // Runs with window_, host_, container_ and timingTimer_ still null.
        failCanvas();
    }
}

HandGlView::~HandGlView()
{
    // Deletes the window while this object is still whole, before QWidget's destructor removes the
    // child widgets.
    delete window_;
    window_ = nullptr;
}

void HandGlView::onWindowInitialized(bool ok)
{
    if (!ok) {
        qWarning("[viz] OpenGL 3.3 canvas failed");
        failCanvas();
        return;
    }
    qInfo("[viz] OpenGL 3.3 canvas ready");
    // readyChanged is emitted on a change of state, not on every report from the window.
    if (!ready_) {
        ready_ = true;
        emit readyChanged(true);
    }
    // ready_ has to be set by now, because updateTimingTimer tests it.
    updateFpsTimer();
    updateTimingTimer();
}

// Swaps the canvas for the fallback label. It serves both the failed probe and a late failure of
// the window, so every canvas widget is checked for null.
void HandGlView::failCanvas()
{
    if (host_) {
        host_->hide();
    }
    if (container_) {
        container_->hide();
    }
    fallbackLabel_->show();
    fallbackLabel_->raise();
    if (ready_) {
        ready_ = false;
        emit readyChanged(false);
    }
    updateFpsTimer();
    updateTimingTimer();
}

void HandGlView::setFrameStore(const HandFrameStore* store)
{
    if (window_) {
        window_->setFrameStore(store);
    }
}

// New flags show up at the next tick, within about 100 ms; with both show flags off the timer
// stops and the text is cleared at once.
void HandGlView::setTimingOverlay(bool showTotal, bool showModules, bool leftActive, bool rightActive)
{
    showTotal_ = showTotal;
    showModules_ = showModules;
    leftActive_ = leftActive;
    rightActive_ = rightActive;
    updateTimingTimer();
}

// Only stored: the badge picks it up when its suffix is next built, normally at the next fpsTick.
void HandGlView::setExtraRateText(const QString& text) { extraRateText_ = text; }

void HandGlView::setHandsWithoutData(bool left, bool right)
{
    if (noData_[0] == left && noData_[1] == right) {
        return;
    }
    noData_[0] = left;
    noData_[1] = right;
    // Before the first tick fpsBase_ is empty, and a suffix on its own would start with a
    // separator.
    if (window_ && window_->isReady() && !fpsBase_.isEmpty()) {
        window_->setFpsText(fpsBase_ + badgeSuffix());
    }
}

// Starts with a separator so it can be appended directly to fpsBase_; with nothing to report it is
// empty and leaves the badge as it is.
QString HandGlView::badgeSuffix() const
{
    QStringList parts;
    if (noData_[0]) {
        parts << Tavelin::tr("左手无数据");
    }
    if (noData_[1]) {
        parts << Tavelin::tr("右手无数据");
    }
    if (!extraRateText_.isEmpty()) {
        parts << extraRateText_;
    }
    return parts.isEmpty() ? QString() : QStringLiteral(" · ") + parts.join(QStringLiteral(" · "));
}

bool HandGlView::fpsTimerActive() const { return fpsTimer_->isActive(); }

bool HandGlView::timingTimerActive() const { return timingTimer_ && timingTimer_->isActive(); }

// After show() isVisible() is already true at this point, so the two update calls can start their
// timers.
void HandGlView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    updateFpsTimer();
    updateTimingTimer();
    emit embedVisibleChanged(true);
}

void HandGlView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    updateFpsTimer();
    updateTimingTimer();
    emit embedVisibleChanged(false);
}

// Starting takes fresh baselines for paints, data and time, so a hidden period does not distort
// the first rate. Calls while the timer already runs change nothing, which makes it fine to call
// this after any state change.
void HandGlView::updateFpsTimer()
{
    const bool run = isVisible() && window_ && window_->isReady();
    if (run && !fpsTimer_->isActive()) {
        lastPaintCount_ = window_->paintCounter();
        window_->restartDataRate();
        elapsed_.restart();
        haveSmoothed_ = false;
        fpsTimer_->start();
    } else if (!run) {
        fpsTimer_->stop();
        haveSmoothed_ = false;
    }
}

// Unlike the frame-rate timer this one also needs a show flag. Whenever it should not run, the
// window's timing text is blanked so that no old figures remain.
void HandGlView::updateTimingTimer()
{
    if (!timingTimer_) {
        return;
    }
    const bool run = (showTotal_ || showModules_) && isVisible() && ready_;
    if (run) {
        if (!timingTimer_->isActive()) {
            timingTimer_->start();
        }
        return;
    }
    timingTimer_->stop();
    if (window_) {
        window_->setTimingText(QString());
    }
}

void HandGlView::fpsTick()
{
    if (!window_ || !window_->isReady()) {
        return;
    }
    const QString suffix = badgeSuffix();
    // With nothing to draw the badge shows dashes. The baselines still move on and the smoothing
    // is dropped, so the first real rate starts afresh and is not pulled down by the idle time.
    if (!window_->renderer().hasContent()) {
        fpsBase_ = Tavelin::tr("3D -- FPS · 数据 -- Hz");
        window_->setFpsText(fpsBase_ + suffix);
        haveSmoothed_ = false;
        lastPaintCount_ = window_->paintCounter();
        elapsed_.restart();
        return;
    }
    const qint64 elapsedMs = elapsed_.restart();
    // Avoids dividing by zero. lastPaintCount_ is untouched, so these paints count in the next
    // tick.
    if (elapsedMs <= 0) {
        return;
    }
    const std::uint64_t paints = window_->paintCounter() - lastPaintCount_;
    const double fps = static_cast<double>(paints) * 1000.0 / static_cast<double>(elapsedMs);
    lastPaintCount_ = window_->paintCounter();
    // Exponential smoothing: a previous 60 and a new 50 give 0.55 * 60 + 0.45 * 50 = 55.5, which a
    // 60 Hz screen still shows as 60. The first sample is taken as it is.
    smoothedFps_ = haveSmoothed_ ? kFpsKeep * smoothedFps_ + kFpsTake * fps : fps;
    haveSmoothed_ = true;
    const double refresh = window_->screen() ? window_->screen()->refreshRate() : 0.0;
    const int rate = window_->takeDataRate(elapsedMs);
    const QString dataText = rate < 1 ? QStringLiteral("--") : QString::number(rate);
    fpsBase_ = Tavelin::tr("3D %1 FPS · 数据 %2 Hz").arg(shownFps(smoothedFps_, refresh)).arg(dataText);
    window_->setFpsText(fpsBase_ + suffix);
}

void HandGlView::timingTick()
{
    if (!window_) {
        return;
    }
    // Both hands are drained even if one is not displayed, so that a hand switched on later does
    // not show an average over its inactive time.
    const FrameTimingAverages left = takeAverages(HandId::Left);
    const FrameTimingAverages right = takeAverages(HandId::Right);
    QString text;
    if (showTotal_ || showModules_) {
        const QString l = formatHandTiming(showTotal_, showModules_, left);
        const QString r = formatHandTiming(showTotal_, showModules_, right);
        // The L and R prefixes appear only when both hands are active; with neither active the
        // text is empty.
        if (leftActive_ && rightActive_) {
            text = QStringLiteral("L ") + l + QStringLiteral("  R ") + r;
        } else if (leftActive_) {
            text = l;
        } else if (rightActive_) {
            text = r;
        }
    }
    // formatHandTiming keeps the source-language label, so translation happens here, once for both
    // hands.
    text.replace(QString::fromUtf8(kTotalLabel), tavelinText(kTotalLabel));
    window_->setTimingText(text);
}

// --- sink -------------------------------------------------------------------------------------

void HandGlView::onFrame(const HandFrameSnapshot&) { requestRepaint(); }

// Like the setters below, it keeps no copy: without a window the values are dropped.
void HandGlView::setViewOptions(const QString& page, bool showAxes, bool showGrid, bool showTrajectory,
                                const QString& rawStyle, const QString& handStyle, double stretchWeight,
                                const QString& light, bool showRealCoilPoints)
{
    if (window_) {
        window_->setViewOptions(page, showAxes, showGrid, showTrajectory, rawStyle, handStyle, stretchWeight, light,
                                showRealCoilPoints);
    }
}

// The frame id is not used.
void HandGlView::setHandBackOrientation(int, char hand, bool enabled, bool valid, const std::array<float, 4>& rotation)
{
    if (window_) {
        window_->setHandBackOrientation(hand, enabled, valid, rotation);
    }
}

void HandGlView::setShowTxAxes(bool show)
{
    if (window_) {
        window_->setShowTxAxes(show);
    }
}

void HandGlView::setForearmMode(bool relativeToForearm, bool forearmFollow)
{
    if (window_) {
        window_->setForearmMode(relativeToForearm, forearmFollow);
    }
}

void HandGlView::setForearmFilterLevel(const QString& level)
{
    if (window_) {
        window_->setForearmFilterLevel(level);
    }
}

void HandGlView::setBodyFilterLevel(const QString& level)
{
    if (window_) {
        window_->setBodyFilterLevel(level);
    }
}

void HandGlView::setFingerScale(int finger, float scale)
{
    if (window_) {
        window_->setFingerScale(finger, scale);
        // Asks for a repaint itself, so a new scale shows without waiting for the next hand frame.
        requestRepaint();
    }
}

void HandGlView::setTrackerPose(char hand, bool spatialOn, bool valid, const std::array<float, 3>& trackerPos,
                                const std::array<float, 4>& trackerRotation, const std::array<float, 3>& wristPos,
                                const std::array<float, 3>& offsetPos, bool fallback)
{
    if (window_) {
        window_->setTrackerPose(hand, spatialOn, valid, trackerPos, trackerRotation, wristPos, offsetPos, fallback);
    }
}

void HandGlView::setBodyJoints(bool active, const std::vector<std::array<float, 3>>& positions,
                               const std::vector<int>& parents, const std::vector<QString>& names,
                               const std::vector<std::array<float, 4>>& rotations)
{
    if (window_) {
        window_->setBodyJoints(active, positions, parents, names, rotations);
    }
}

void HandGlView::clearFrames()
{
    if (window_) {
        window_->clearFrames();
    }
}

// Has no effect: the timers follow the widget's own show and hide events.
void HandGlView::setViewVisible(bool) {}

// Can be called from any thread. The first request sets repaintPending_ and later ones return
// until it is cleared, so five calls from a worker before the event loop runs lead to one
// scheduleRepaint.
void HandGlView::requestRepaint()
{
    if (window_ && window_->isContinuous()) {
        return;  // the window repaints on every frame swap anyway
    }
    if (repaintPending_.exchange(true)) {
        return;
    }
    if (QThread::currentThread() == thread()) {
        // Cleared before scheduling, so a request arriving during scheduleRepaint is not
        // swallowed.
        repaintPending_.store(false, std::memory_order_relaxed);
        if (window_) {
            window_->scheduleRepaint();
        }
        return;
    }
    // Moves the call to this object's thread; with this as context, Qt drops the queued call if
    // the view is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            repaintPending_.store(false, std::memory_order_relaxed);
            if (window_) {
                window_->scheduleRepaint();
            }
        },
        Qt::QueuedConnection);
}

}  // namespace tav
