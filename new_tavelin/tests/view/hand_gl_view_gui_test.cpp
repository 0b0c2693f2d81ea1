// The view and its OpenGL window on a real display server.
#include "view_gui_support.h"

#include "core/frame_timing.h"
#include "core/hand_frame_store.h"
#include "view/hand_gl_view.h"
#include "view/hand_gl_window.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTimer>
#include <QWheelEvent>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>

namespace tav {
namespace {

// The pixel checks read fixed areas of the grabbed image, such as a block 160 by 16 around its
// centre, so the window has to stay larger than those.
constexpr int kViewWidthPx = 640;
constexpr int kViewHeightPx = 400;
// How long a shown window may take to be exposed and its canvas ready: beside both sanitizer
// suites it took past 8 s.
constexpr int kShowTimeoutMs = 30000;

// Only the presence of the variable counts, not its value. The fallback test runs when it is set
// and the other tests skip themselves then, so covering everything takes two runs of the binary,
// one with the variable and one without.
bool fallbackExpected() { return qEnvironmentVariableIsSet("MESA_GL_VERSION_OVERRIDE"); }

// A shown view whose canvas reported ready.
struct ShownView {
    // The spy is attached before show(), so a readyChanged emitted while the window comes up is
    // recorded. Callers must check ready first, because the constructor only stores a timeout as
    // false and does not fail the test.
    ShownView()
    {
        view = std::make_unique<HandGlView>();
        spy = std::make_unique<QSignalSpy>(view.get(), &HandGlView::readyChanged);
        view->resize(kViewWidthPx, kViewHeightPx);
        view->show();
        // The canvas may already have become ready during the wait for exposure. isReady() is
        // therefore asked first: spy->wait() only returns true for a new emission and would
        // otherwise run into its timeout.
        ready = QTest::qWaitForWindowExposed(view.get(), kShowTimeoutMs) &&
                (view->isReady() || spy->wait(kShowTimeoutMs));
        if (ready) {
            // The OpenGL window is a window of its own inside the view, so its exposure is awaited
            // separately from the view's.
            ready = QTest::qWaitForWindowExposed(view->glWindow(), kShowTimeoutMs);
        }
    }
    HandGlWindow* window() const { return view->glWindow(); }

    // Declared before the spy so that it is destroyed after it.
    std::unique_ptr<HandGlView> view;
    std::unique_ptr<QSignalSpy> spy;
    bool ready = false;
};

// Matches the cleared background exactly, with no tolerance and without looking at alpha. Anything
// blended over the background, even an antialiased edge, counts as drawn.
bool isGrey(QRgb pixel) { return qRed(pixel) == 48 && qGreen(pixel) == 48 && qBlue(pixel) == 48; }

// Counts drawn pixels in device pixels of the image. The area must lie inside the image, since
// QImage::pixel() has no defined result outside it.
int countNonGrey(const QImage& image, const QRect& area)
{
    int n = 0;
    // QRect::bottom() and right() name the last row and column inside the rectangle, hence the
    // inclusive comparisons.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            n += isGrey(image.pixel(x, y)) ? 0 : 1;
        }
    }
    return n;
}

TEST(HandGlViewGuiTest, CanvasBecomesReadyOnceAndShowsTheIdleOverlay)
{
    if (fallbackExpected()) {
        GTEST_SKIP() << "context forced below 3.3";
    }
    // The log has to exist before the view is built, or the messages written while the canvas
    // starts would be missed.
    test::MessageLog log;
    ShownView shown;
    ASSERT_TRUE(shown.ready);
    // Leaves time for a second readyChanged or a late failure message to arrive before the counts
    // are checked.
    QTest::qWait(300);
    EXPECT_EQ(shown.spy->count(), 1);
    EXPECT_EQ(log.count("[viz] OpenGL 3.3 canvas ready"), 1);
    for (const QString& line : log.lines()) {
        EXPECT_FALSE(line.contains("failed")) << line.toStdString();
    }
    EXPECT_TRUE(shown.view->fpsTimerActive());
    EXPECT_FALSE(shown.view->timingTimerActive());
    EXPECT_FALSE(shown.window()->isContinuous());  // nothing to show yet
    EXPECT_TRUE(shown.window()->overlayReady());
    EXPECT_EQ(shown.window()->fpsText(), "3D -- FPS · 数据 -- Hz");

    const QImage frame = shown.window()->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(frame.isNull());
    EXPECT_TRUE(frame.save(test::artefactPath("view_idle.png")));
    // The grabbed image is in device pixels while the overlay's rectangles are in logical ones. At
    // a ratio of 2, for example, the badge area (12, 10, 60, 14) becomes (24, 20, 120, 28).
    const qreal ratio = frame.width() / static_cast<qreal>(shown.window()->width());
    auto scaled = [ratio](QRect r) {
        return QRect(qRound(r.x() * ratio), qRound(r.y() * ratio), qRound(r.width() * ratio), qRound(r.height() * ratio));
    };
    EXPECT_TRUE(isGrey(frame.pixel(5, frame.height() - 5)));  // cleared background
    EXPECT_GT(countNonGrey(frame, scaled(QRect(12, 10, 60, 14))), 20) << "FPS badge";
    EXPECT_GT(countNonGrey(frame, scaled(shown.window()->resetButtonRect())), 10) << "reset icon";
    // The centre comes from the image itself, so it needs no scaling. The thresholds only ask for
    // some drawn pixels, which keeps the checks independent of the font.
    const int cx = frame.width() / 2;
    const int cy = frame.height() / 2;
    EXPECT_GT(countNonGrey(frame, QRect(cx - 80, cy - 8, 160, 16)), 20) << "placeholder";
}

TEST(HandGlViewGuiTest, ContextBelow33ShowsTheFallbackAndIgnoresTheSink)
{
    if (!fallbackExpected()) {
        GTEST_SKIP() << "runs with MESA_GL_VERSION_OVERRIDE=3.0";
    }
    test::MessageLog log;
    auto view = std::make_unique<HandGlView>();
    // Attached before show(), so that a count of zero further down proves that readiness was not
    // reported at any point.
    QSignalSpy spy(view.get(), &HandGlView::readyChanged);
    view->resize(kViewWidthPx, kViewHeightPx);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), kShowTimeoutMs));
    // The label is found by its object name, which the view must therefore keep.
    const auto* label = view->findChild<QLabel*>("handGlFallback");
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return label->isVisible(); }, kShowTimeoutMs));
    QTest::qWait(200);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_FALSE(view->isReady());
    EXPECT_FALSE(view->fpsTimerActive());
    EXPECT_GE(log.count("[viz] OpenGL 3.3 canvas failed"), 1);

    // The calls go through the sink interface, as a caller that knows only HandVizSink would make
    // them. With no usable canvas they must neither crash nor bring the canvas or its timers to
    // life; the checks after the wait cover that.
    HandVizSink* sink = view.get();
    sink->onFrame(HandFrameSnapshot());
    sink->setViewOptions("raw", true, true, true, "trackball", "capsule", 0.5, "flat", true);
    sink->setHandBackOrientation(1, 'L', true, true, {1, 0, 0, 0});
    sink->setShowTxAxes(true);
    sink->setForearmMode(true, true);
    sink->setForearmFilterLevel("strong");
    sink->setBodyFilterLevel("weak");
    sink->setFingerScale(0, 1.2f);
    sink->setTrackerPose('R', true, true, {}, {1, 0, 0, 0}, {}, {}, true);
    sink->setBodyJoints(true, {{0, 0, 0}}, {-1}, {"hips"}, {{1, 0, 0, 0}});
    sink->clearFrames();
    sink->setViewVisible(false);
    sink->requestRepaint();
    // All four switches are on, yet the timing timer must stay off, because there is no canvas to
    // show a badge on.
    view->setTimingOverlay(true, true, true, true);
    QTest::qWait(150);
    EXPECT_FALSE(view->timingTimerActive());
    EXPECT_TRUE(label->isVisible());
    EXPECT_TRUE(view->grab().save(test::artefactPath("view_fallback.png")));
}

// Counts the queued calls delivered to the view.
class MetaCallCounter : public QObject {
public:
    // A plain int is enough: an event filter runs in the thread of the object it watches, which
    // here is the test's own thread, and the tests read the count there too.
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        count += event->type() == QEvent::MetaCall ? 1 : 0;
        // Returning false lets the event go on to the view, so counting does not change what is
        // delivered.
        return false;
    }
};

TEST(HandGlViewGuiTest, WorkerRepaintRequestsAreCoalescedAndSkippedWhileTheLoopRuns)
{
    if (fallbackExpected()) {
        GTEST_SKIP();
    }
    ShownView shown;
    ASSERT_TRUE(shown.ready);
    // Lets calls left over from showing the view drain before the counter is installed.
    QTest::qWait(100);
    MetaCallCounter counter;
    shown.view->installEventFilter(&counter);
    const std::uint64_t paintsBefore = shown.window()->paintCounter();
    std::thread worker([&] {
        for (int i = 0; i < 10; ++i) {
            shown.view->requestRepaint();
        }
    });
    // While join() blocks, this thread's event loop does not run, so all ten requests are made
    // before the first can be delivered. That makes the expected count exact: ten requests, one
    // queued call.
    worker.join();
    QTest::qWait(100);
    EXPECT_EQ(counter.count, 1);
    EXPECT_GT(shown.window()->paintCounter(), paintsBefore);

    // A raw frame on the raw page gives the view content: the frame-swap loop takes over.
    HandFrameStore store;
    HandFrameSnapshot frame;
    frame.hand = HandId::Left;
    frame.runtimeSeq = 5;
    store.write(frame);
    shown.view->setFrameStore(&store);
    shown.view->setViewOptions("raw", true, true, false, "trackball", "debug", 0.8, "lit", false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.window()->isContinuous(); }, 3000));
    // Drops the call counted in the first half, so that the second batch is measured from zero.
    counter.count = 0;
    std::thread second([&] {
        for (int i = 0; i < 10; ++i) {
            shown.view->requestRepaint();
        }
    });
    second.join();
    QTest::qWait(100);
    // With the loop running, frames are painted anyway, so the worker's ten requests must not
    // queue even one call.
    EXPECT_EQ(counter.count, 0);
    // The store was declared after the view and is destroyed before it, so the view has to let go
    // of the pointer first.
    shown.view->setFrameStore(nullptr);
    shown.view->clearFrames();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !shown.window()->isContinuous(); }, 2000));
}

// The left hand's device frames, written to a store as the glove worker writes them.
struct LeftHandFeed {
    LeftHandFeed() { frame.hand = HandId::Left; }
    // The number is kept in the frame, so a later advance() continues from the last one written,
    // even after a step backwards.
    void writeSeq(std::int32_t seq)
    {
        frame.runtimeSeq = seq;
        store.write(frame);
    }
    void advance(std::int32_t frames) { writeSeq(frame.runtimeSeq + frames); }

    HandFrameStore store;
    HandFrameSnapshot frame;
};

// The canvas alone on the raw page, shown, its loop running on the feed's frames.
struct RawPageWindow {
    // The window keeps using the store while it paints, so the store must outlive this object. The
    // tests declare the feed first for that reason.
    explicit RawPageWindow(HandFrameStore* store)
    {
        window.setFrameStore(store);
        window.setViewOptions("raw", true, true, false, "trackball", "debug", 0.8, "lit", false);
        window.resize(kViewWidthPx, kViewHeightPx);
        window.show();
        // Waiting for the loop as well means that paintOnce() can rely on repaints coming without
        // being asked for.
        ready = QTest::qWaitForWindowExposed(&window, kShowTimeoutMs) &&
                QTest::qWaitFor([&] { return window.isContinuous(); }, kShowTimeoutMs);
    }
    // The paints run on this thread: the first one after a write reads the frame.
    bool paintOnce()
    {
        // The counter is read before the event loop gets to run, so a paint from before the call
        // cannot satisfy the wait.
        const std::uint64_t paints = window.paintCounter();
        return QTest::qWaitFor([&] { return window.paintCounter() > paints; }, 2000);
    }

    HandGlWindow window;
    bool ready = false;
};

// Frames advance from the device's own numbering; going backwards adds nothing. On the window
// alone: the view's badge takes the count every second, which may fall between the frames.
TEST(HandGlViewGuiTest, DataRateCountsTheDevicesOwnNumbering)
{
    if (fallbackExpected()) {
        GTEST_SKIP();
    }
    LeftHandFeed feed;
    feed.writeSeq(5);
    RawPageWindow raw(&feed.store);
    ASSERT_TRUE(raw.ready);
    // Discards what was counted during start-up, leaving 5 as the number the next step is measured
    // from.
    raw.window.takeDataRate(1000);
    for (std::int32_t seq : {10, 20, 3, 8}) {
        feed.writeSeq(seq);
        // Each number must be painted before the next is written. If 3 were missed, the window
        // would see 20 -> 8, a step back that adds nothing, and the total would be 15 instead of
        // 20.
        ASSERT_TRUE(raw.paintOnce());
    }
    EXPECT_EQ(raw.window.takeDataRate(1000), 20);  // 5 -> 10 -> 20, then 3 -> 8
}

// The device's frames that passed while the view was away belong to no second of the badge.
TEST(HandGlViewGuiTest, DataRateAfterTheViewWasAwayCountsOnlyTheTimeSinceItCameBack)
{
    if (fallbackExpected()) {
        GTEST_SKIP();
    }
    ShownView shown;
    ASSERT_TRUE(shown.ready);
    LeftHandFeed feed;
    feed.advance(1);
    QTimer glove;  // 125 frames a second
    glove.setTimerType(Qt::PreciseTimer);
    // The timer fires only while this thread runs its event loop, that is inside the QTest waits,
    // so the feed needs no locking here.
    QObject::connect(&glove, &QTimer::timeout, [&] { feed.advance(1); });
    glove.start(8);
    shown.view->setFrameStore(&feed.store);
    shown.view->setViewOptions("raw", true, true, false, "trackball", "debug", 0.8, "lit", false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.window()->isContinuous(); }, 3000));

    shown.view->hide();
    glove.stop();
    // At 125 frames a second this is 96 seconds of frames, written in one step while the timer is
    // stopped.
    feed.advance(12000);  // a hundred seconds away
    shown.view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shown.window(), kShowTimeoutMs));
    // Started without an argument, the timer keeps its interval of 8 ms.
    glove.start();
    // The view's own one-second tick, twice: the first after the return, and one more.
    const QRegularExpression dataRate(QStringLiteral("数据 (--|[0-9]+) Hz"));
    for (int tick = 0; tick < 2; ++tick) {
        const QString before = shown.window()->fpsText();
        // A tick is recognised by the changed text, and the wait also keeps the feed and the
        // view's timers running.
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown.window()->fpsText() != before; }, 3000)) << "tick " << tick;
        const QString text = shown.window()->fpsText();
        const QRegularExpressionMatch match = dataRate.match(text);
        ASSERT_TRUE(match.hasMatch()) << text.toStdString();
        if (match.captured(1) != QStringLiteral("--")) {
            // The limit is twice the feed's 125 a second. It tolerates uneven ticks but is far
            // below the 12000 frames of the gap, so counting them would show at once. An unknown
            // rate, "--", is accepted too.
            EXPECT_LE(match.captured(1).toInt(), 250) << "tick " << tick << ": " << text.toStdString();
        }
    }
    shown.view->setFrameStore(nullptr);
}

// A window that stops being exposed (minimised) while the view's tick goes on reads no frames:
// its next rate is unknown, not the gap's frames over a second.
TEST(HandGlViewGuiTest, DataRateOfAWindowBackFromHidingIsUnknownForOneTake)
{
    if (fallbackExpected()) {
        GTEST_SKIP();
    }
    LeftHandFeed feed;
    feed.advance(1);
    RawPageWindow raw(&feed.store);
    ASSERT_TRUE(raw.ready);
    feed.advance(10);
    ASSERT_TRUE(raw.paintOnce());
    // Ends the span that holds the 10 frames, so the window goes into hiding with nothing pending.
    raw.window.takeDataRate(1000);

    raw.window.hide();
    feed.advance(12000);
    EXPECT_EQ(raw.window.takeDataRate(1000), 0) << "a take while away";
    raw.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&raw.window, kShowTimeoutMs));
    // Two paints, because the first step spans the gap but the second is an ordinary one of 30
    // frames. Even that one must not be reported, since the span as a whole contains the return.
    for (int i = 0; i < 2; ++i) {
        feed.advance(30);
        ASSERT_TRUE(raw.paintOnce());
    }
    EXPECT_EQ(raw.window.takeDataRate(1000), 0) << "the span that held the return";
    feed.advance(40);
    ASSERT_TRUE(raw.paintOnce());
    // With 1000 passed in, the rate equals the number of frames: the numbering moved on by 40
    // since the last paint.
    EXPECT_EQ(raw.window.takeDataRate(1000), 40) << "a whole span after the return";
}

TEST(HandGlViewGuiTest, LiveHandsFromTheStoreReplaceThePlaceholder)
{
    if (fallbackExpected()) {
        GTEST_SKIP();
    }
    ShownView shown;
    ASSERT_TRUE(shown.ready);
    HandFrameStore store;
    store.write(test::solvedHand(HandId::Left));
    store.write(test::solvedHand(HandId::Right));
    shown.view->setFrameStore(&store);
    // Both styles are drawn from the same stored hands. In the second round the loop is already
    // running, so the short wait below is what gives the new style time to be painted.
    for (const char* style : {"debug", "capsule"}) {
        shown.view->setViewOptions("glb", true, true, false, "sensor", style, 0.8, "lit", false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown.window()->isContinuous(); }, 3000));
        QTest::qWait(150);
        const QImage frame = shown.window()->grabFramebuffer();
        EXPECT_TRUE(frame.save(test::artefactPath(QStringLiteral("view_two_hands_%1.png").arg(style))));
    }
    EXPECT_TRUE(shown.window()->renderer().hasSkeleton(HandRenderer::kLeft));
    // With content the badge counts repaints; the device numbering did not advance.
    shown.view->setExtraRateText("Pico 等待");
    // Called by hand instead of waiting for the timer. The pattern demands a repaint count that
    // does not start with 0, while the data rate stays "--" because nothing was written after the
    // two hands.
    shown.view->fpsTick();
    EXPECT_TRUE(QRegularExpression("^3D [1-9][0-9]* FPS · 数据 -- Hz · Pico 等待$")
                    .match(shown.window()->fpsText())
                    .hasMatch())
        << shown.window()->fpsText().toStdString();
    shown.view->setFrameStore(nullptr);
}

// Sends one wheel event with an angle delta only; 120 is one notch of an ordinary wheel.
// sendEvent() delivers it before returning, so the camera can be checked on the next line.
void sendWheel(QWindow* window, int delta)
{
    QWheelEvent event(QPointF(100, 100), QPointF(100, 100), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(window, &event);
}

// Moves are sent with Qt::NoButton and so report no button as held. A drag works only because the
// window remembers the press that came before it, which makes the order press, move, release
// essential.
void sendMouse(QWindow* window, QEvent::Type type, QPoint pos, Qt::MouseButton button)
{
    QMouseEvent event(type, QPointF(pos), window->mapToGlobal(QPointF(pos)), button,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button), Qt::NoModifier);
    QCoreApplication::sendEvent(window, &event);
}

TEST(HandGlViewGuiTest, WheelDragAndResetButtonMoveTheCamera)
{
    if (fallbackExpected()) {
        GTEST_SKIP();
    }
    ShownView shown;
    ASSERT_TRUE(shown.ready);
    HandGlWindow* window = shown.window();
    // A reference to the live camera, so each check below sees the state after the latest event.
    const OrbitCamera& camera = window->renderer().camera();
    for (int i = 0; i < 8; ++i) {
        sendWheel(window, 120);
    }
    // Each notch in scales the zoom by 0.95: eight of them give 0.95^8 = 0.663. A ninth would give
    // 0.630, which is held at the lower limit of 0.65.
    EXPECT_NEAR(camera.zoom, 0.663f, 5e-4f);
    sendWheel(window, 120);
    EXPECT_EQ(camera.zoom, 0.65f);
    sendMouse(window, QEvent::MouseButtonPress, {10, 150}, Qt::RightButton);
    sendMouse(window, QEvent::MouseMove, {40, 150}, Qt::NoButton);
    sendMouse(window, QEvent::MouseButtonRelease, {40, 150}, Qt::RightButton);
    EXPECT_NE(camera.panOffsetM[0], 0.0f);

    // A left drag of the window height to the right turns the yaw by -2 pi; pitch stops at 1.4.
    const int h = window->height();
    sendMouse(window, QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton);
    // The target lies far below the window, which is fine for a synthetic event. Three window
    // heights are enough to push the pitch into its limit.
    sendMouse(window, QEvent::MouseMove, {10 + h, 10 + 3 * h}, Qt::NoButton);
    EXPECT_NEAR(camera.yaw, -6.2831855f, 1e-4f);
    EXPECT_EQ(camera.pitch, 1.4f);
    EXPECT_TRUE(window->isContinuous());  // a drag keeps the loop running
    sendMouse(window, QEvent::MouseMove, {10 + h, 10 - 5 * h}, Qt::NoButton);
    EXPECT_EQ(camera.pitch, -1.4f);
    sendMouse(window, QEvent::MouseButtonRelease, {10 + h, 10 - 5 * h}, Qt::LeftButton);
    // Nothing else keeps the loop alive here, as the view has no content, so it has to stop once
    // the drag ends.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isContinuous(); }, 2000));

    // Press on the reset button, release outside: only the pressed look goes.
    const QPoint button = window->resetButtonRect().center();
    sendMouse(window, QEvent::MouseButtonPress, button, Qt::LeftButton);
    EXPECT_TRUE(window->resetButtonPressed());
    sendMouse(window, QEvent::MouseMove, {200, 200}, Qt::NoButton);
    EXPECT_EQ(camera.pitch, -1.4f);  // no drag while the button is held
    sendMouse(window, QEvent::MouseButtonRelease, {200, 200}, Qt::LeftButton);
    EXPECT_FALSE(window->resetButtonPressed());
    // The zoom is still at its limit, which shows that releasing outside the button did not reset
    // the camera.
    EXPECT_EQ(camera.zoom, 0.65f);
    // A click on it restores the camera.
    sendMouse(window, QEvent::MouseMove, button, Qt::NoButton);
    EXPECT_TRUE(window->resetButtonHovered());
    sendMouse(window, QEvent::MouseButtonPress, button, Qt::LeftButton);
    sendMouse(window, QEvent::MouseButtonRelease, button, Qt::LeftButton);
    EXPECT_EQ(camera.yaw, 0.0f);
    EXPECT_EQ(camera.pitch, 0.0f);
    EXPECT_EQ(camera.zoom, 1.0f);
    EXPECT_EQ(camera.panOffsetM, (std::array<float, 3>{0.0f, 0.0f, 0.0f}));
    for (int i = 0; i < 10; ++i) {
        sendWheel(window, -120);
    }
    // Zooming out divides by the same factor: 1 / 0.95^10 = 1.670, starting from the 1.0 that the
    // reset restored.
    EXPECT_NEAR(camera.zoom, 1.670f, 5e-4f);

    QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(50, 50), window->mapToGlobal(QPoint(50, 50)));
    // sendEvent() passes on the result of the window's event handling, so true means that the
    // window recognised the context menu event.
    EXPECT_TRUE(QCoreApplication::sendEvent(window, &menu));
}

TEST(HandGlViewGuiTest, TimingBadgeFollowsItsSwitchesAndHidingStopsBothTimers)
{
    if (fallbackExpected()) {
        GTEST_SKIP();
    }
    ShownView shown;
    ASSERT_TRUE(shown.ready);
    shown.view->setTimingOverlay(true, false, true, false);
    EXPECT_TRUE(shown.view->timingTimerActive());
    // These counters are reached through a function, not through the view, so the test can fill
    // them as if batches had been processed. No events run between here and the tick, so the
    // view's own timer cannot take the values first.
    FrameTimingCounters& left = frameTimingCounters(HandId::Left);
    left.totalUs = 2520;
    left.batchCount = 2;
    shown.view->timingTick();
    // 2520 us over 2 batches is 1260 us each, shown as 1.3 ms.
    EXPECT_EQ(shown.window()->timingText(), "总耗时1.3ms");
    EXPECT_EQ(left.batchCount.load(), 0u);  // taken
    shown.view->timingTick();
    // The previous tick emptied the counters, and without a batch there is no average to show.
    EXPECT_EQ(shown.window()->timingText(), "--");
    shown.view->setTimingOverlay(false, true, true, true);
    shown.view->timingTick();
    EXPECT_EQ(shown.window()->timingText(), "L --  R --");
    QTest::qWait(100);
    EXPECT_TRUE(shown.window()->grabFramebuffer().save(test::artefactPath("view_timing_badge.png")));

    shown.view->hide();
    EXPECT_FALSE(shown.view->fpsTimerActive());
    EXPECT_FALSE(shown.view->timingTimerActive());
    // Hiding also clears the text, so an old timing cannot reappear when the view returns.
    EXPECT_TRUE(shown.window()->timingText().isEmpty());
    shown.view->show();
    EXPECT_TRUE(shown.view->fpsTimerActive());
    // The switches set before hiding are still in force, so show() restarts the timing timer
    // without another setTimingOverlay().
    EXPECT_TRUE(shown.view->timingTimerActive());
}

}  // namespace
}  // namespace tav
