// The record and playback bar on a display server: its states, labels and clocks, and which
// user actions become requests.
#include "core/app_state.h"
#include "dialogs/dark_theme.h"
#include "mainwindow/capture_playback_widget.h"
#include "widget_test_support.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace tav {
namespace {

// A bar that is shown and exposed before a test touches it, so that layout, style and mouse events
// work as on a real screen. Each test builds its own, so no button state or stored progress
// carries over. The helpers read the bar through its child widgets, as a user would see it, and
// not through its internal state.
struct Bar {
    Bar()
    {
        widget.setStyleSheet(darkThemeStyleSheet());
        widget.resize(900, 120);
        widget.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&widget));
    }
    // The counter and the clock are told apart by their tool tips alone, so a change to either tip
    // in the widget has to be repeated in frames() and time().
    QLabel* labelWithTip(const char* tip) const
    {
        for (QLabel* label : widget.findChildren<QLabel*>()) {
            if (label->toolTip() == QString::fromUtf8(tip)) return label;
        }
        return nullptr;
    }
    // Takes the first label among the children, so the status label must stay ahead of the others
    // in the widget's child order.
    QString status() const { return widget.findChildren<QLabel*>().front()->text(); }
    QString frames() const { return labelWithTip("第几帧 / 一共多少帧")->text(); }
    QString time() const { return labelWithTip("现在的时间 / 总时长")->text(); }
    QPushButton* button(const char* name) const { return widget.findChild<QPushButton*>(QLatin1String(name)); }
    QSlider* timeline() const { return widget.findChild<QSlider*>(); }
    // The enabled controls, in the bar's order.
    QString enabled() const
    {
        // Gives one comparable string instead of eight separate checks: an idle bar yields
        // "open,record". Since the order is fixed here, an expected string must list the names in
        // this order, with the timeline last.
        static const std::pair<const char*, const char*> kNames[] = {
            {"openRecordingButton", "open"}, {"exitPlaybackButton", "exit"}, {"goToStartButton", "start"},
            {"previousFrameButton", "previous"}, {"playPauseButton", "play"}, {"recordButton", "record"},
            {"nextFrameButton", "next"}};
        QStringList on;
        for (const auto& [objectName, shortName] : kNames) {
            if (button(objectName)->isEnabled()) on << QLatin1String(shortName);
        }
        if (timeline()->isEnabled()) on << QStringLiteral("timeline");
        return on.join(',');
    }
    void shot(const QString& name) { saveArtefact(&widget, QStringLiteral("transport_bar_%1.png").arg(name)); }

    CapturePlaybackWidget widget;
};

AppState playbackState(int frameCount, int index, bool playing = false, bool finished = false)
{
    AppState state;
    state.playbackOpen = true;
    state.playbackPath = QStringLiteral("/data/take1");
    state.playbackFrameCount = frameCount;
    state.playbackIndex = index;
    state.playbackPlaying = playing;
    state.playbackAtEnd = finished;
    state.playbackCurrentMs = 61234;
    state.playbackTotalMs = 75 * 60 * 1000;
    return state;
}

// 61234 ms is 1 minute, 1 second and 234 ms. The larger cases show that there is no hour field:
// one hour reads 60:00.000, and at 100 minutes the minute field grows to three digits.
TEST(CapturePlaybackWidgetTest, TimeTextPadsAndNeverWrapsMinutes)
{
    struct Case {
        qint64 ms;
        const char* text;
    } const kCases[] = {
        {0, "00:00.000"},        {999, "00:00.999"},          {61234, "01:01.234"},
        {3600000, "60:00.000"},  {75 * 60000, "75:00.000"},   {100 * 60000 + 5, "100:00.005"},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(captureTimeText(c.ms), QString::fromUtf8(c.text)) << c.ms;
    }
}

// "requested" and "recording" must look the same although the first comes from a click alone and
// the second from the controller's state.
TEST(CapturePlaybackWidgetTest, SevenStatesShowTheirStatusControlsAndGlyph)
{
    const QString navigation = QStringLiteral("open,exit,start,previous,play,next,timeline");
    AppState recording;
    recording.recording = true;
    recording.recordedFrames = 12;
    // An open recording with no frames: index -1 stands for no current frame, and only opening
    // another file or leaving playback is possible.
    AppState loaded = playbackState(0, -1);
    struct Case {
        const char* name;
        AppState state;
        bool clickRecord;
        const char* status;
        QString enabled;
        const char* glyph;
    } const kCases[] = {
        {"idle", AppState{}, false, "状态: 空闲", "open,record", "▶"},
        {"requested", AppState{}, true, "状态: 录制中", "record", "▶"},
        {"recording", recording, false, "状态: 录制中", "record", "▶"},
        {"loaded", loaded, false, "状态: 已加载回放文件", "open,exit", "▶"},
        {"paused", playbackState(250, 10), false, "状态: 回放暂停", navigation, "▶"},
        {"playing", playbackState(250, 10, true), false, "状态: 回放中", navigation, "⏸"},
        {"finished", playbackState(250, 249, false, true), false, "状态: 回放结束", navigation, "▶"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Bar bar;
        bar.widget.applyState(c.state);
        // The click has to follow applyState, because a state that is not recording would undo the
        // unconfirmed request.
        if (c.clickRecord) QTest::mouseClick(bar.button("recordButton"), Qt::LeftButton);
        EXPECT_EQ(bar.status(), QString::fromUtf8(c.status));
        EXPECT_EQ(bar.enabled(), c.enabled);
        EXPECT_EQ(bar.button("playPauseButton")->text(), QString::fromUtf8(c.glyph));
        EXPECT_EQ(bar.button("recordButton")->isChecked(), c.clickRecord || c.state.recording);
        bar.shot(QLatin1String(c.name));
    }
}

TEST(CapturePlaybackWidgetTest, FrameCounterTimeAndTimelineFollowThePlayback)
{
    Bar bar;
    bar.widget.applyState(playbackState(0, -1));
    EXPECT_EQ(bar.frames(), "0/0");
    // The times come from the state even when there are no frames.
    EXPECT_EQ(bar.time(), "01:01.234 / 75:00.000");
    EXPECT_EQ(bar.timeline()->maximum(), 0);
    EXPECT_FALSE(bar.timeline()->isEnabled());

    AppState empty = playbackState(0, -1);
    empty.playbackCurrentMs = empty.playbackTotalMs = 0;
    bar.widget.applyState(empty);
    EXPECT_EQ(bar.time(), "00:00.000 / 00:00.000");

    // The index counts from 0 and the counter from 1, so index 0 of 1 reads 1/1. The timeline
    // holds indices, so its maximum is the frame count less one, here 0.
    bar.widget.applyState(playbackState(1, 0));
    EXPECT_EQ(bar.timeline()->maximum(), 0);
    EXPECT_EQ(bar.frames(), "1/1");

    bar.widget.applyState(playbackState(250, 249));
    EXPECT_EQ(bar.timeline()->minimum(), 0);
    EXPECT_EQ(bar.timeline()->maximum(), 249);
    EXPECT_EQ(bar.timeline()->value(), 249);
    EXPECT_EQ(bar.frames(), "250/250");

    // The progress call replaces the frame count as well as the position: index 99 of 300 reads
    // 100/300 and stretches the timeline from 249 to 299.
    bar.widget.setPlaybackProgress(99, 300, 3600000, 3600000 + 1);
    EXPECT_EQ(bar.timeline()->maximum(), 299);
    EXPECT_EQ(bar.timeline()->value(), 99);
    EXPECT_EQ(bar.frames(), "100/300");
    EXPECT_EQ(bar.time(), "60:00.000 / 60:00.001");
}

// A playing recording shows whole counters, and the bar asks for the same width whatever its
// labels say, so the window beside it never shifts.
TEST(CapturePlaybackWidgetTest, PlaybackShowsWholeCountersAndKeepsTheBarsWidth)
{
    Bar bar;
    bar.widget.applyState(playbackState(1748, 0));
    // Measured on the paused first frame, before longer counters and other status texts appear;
    // each step below must ask for this same width.
    const int widthPx = bar.widget.minimumSizeHint().width();
    const struct {
        AppState state;
        const char* frames;
    } kSteps[] = {
        {playbackState(1748, 0, true), "1/1748"},
        {playbackState(1748, 1251, true), "1252/1748"},
        {playbackState(1748, 1251), "1252/1748"},
        {playbackState(1748, 1747, false, true), "1748/1748"},
    };
    for (const auto& step : kSteps) {
        SCOPED_TRACE(step.frames);
        bar.widget.applyState(step.state);
        // Lets pending layout work finish, so that the label's real width is measured below and
        // not the one from the step before.
        QTest::qWait(20);
        EXPECT_EQ(bar.frames(), QString::fromUtf8(step.frames));
        const QLabel* counter = bar.labelWithTip("第几帧 / 一共多少帧");
        // The label must be at least as wide as its text is drawn, otherwise digits would be cut
        // off even though text() still returns them all.
        EXPECT_GE(counter->contentsRect().width(), counter->fontMetrics().horizontalAdvance(counter->text()));
        EXPECT_EQ(bar.widget.minimumSizeHint().width(), widthPx) << bar.status().toStdString();
    }
    bar.shot(QStringLiteral("counter_1252"));
}

// The bar goes through three phases here: requested by the click, confirmed by
// setRecordingProgress(true), and ended by setRecordingProgress(false). The labels switch at the
// click, but the clock has to wait for the confirmation.
TEST(CapturePlaybackWidgetTest, RecordClickShowsRecordingAtOnceAndTheClockRunsFromTheConfirmation)
{
    Bar bar;
    QSignalSpy toggled(&bar.widget, &CapturePlaybackWidget::recordToggled);
    QTest::mouseClick(bar.button("recordButton"), Qt::LeftButton);
    ASSERT_EQ(toggled.count(), 1);
    EXPECT_TRUE(toggled.takeFirst().at(0).toBool());
    // While recording, the second number is the count of recorded frames and the first stays at 1.
    // The total time is unknown, hence the dash.
    EXPECT_EQ(bar.frames(), "1/0");
    EXPECT_EQ(bar.time(), "00:00.000 / —");
    EXPECT_EQ(bar.button("recordButton")->toolTip(), "停止录制");

    // Unconfirmed: nothing ticks, and playback progress leaves the labels and timeline alone.
    bar.widget.setPlaybackProgress(40, 100, 5000, 9000);
    // Long enough for a clock started too early to show itself.
    QTest::qWait(350);
    EXPECT_EQ(bar.frames(), "1/0");
    EXPECT_EQ(bar.time(), "00:00.000 / —");
    EXPECT_EQ(bar.timeline()->maximum(), 0);

    bar.widget.setRecordingProgress(true, 7);
    EXPECT_EQ(bar.frames(), "1/7");
    // Polls until the clock has moved, since the exact time reached depends on the machine's load.
    QTRY_VERIFY_WITH_TIMEOUT(bar.time() != "00:00.000 / —", 2000);
    EXPECT_TRUE(bar.time().endsWith(" / —"));
    bar.widget.setRecordingProgress(true, 9);
    EXPECT_EQ(bar.frames(), "1/9");
    bar.shot("recording_confirmed");

    // The recorder stops: back to idle with the playback values stored meanwhile.
    bar.widget.setRecordingProgress(false, 9);
    EXPECT_EQ(bar.status(), "状态: 空闲");
    EXPECT_FALSE(bar.button("recordButton")->isChecked());
    // Index 40 of 100 was sent during the recording and ignored on screen; it appears now as
    // 41/100, which shows that it was kept.
    EXPECT_EQ(bar.frames(), "41/100");
    // takeFirst emptied the spy earlier, so zero means that a stop reported from outside is not
    // sent back as a request.
    EXPECT_EQ(toggled.count(), 0);
}

TEST(CapturePlaybackWidgetTest, RecordingIsUndoneBySecondClickOrByTheControllersRefusal)
{
    {
        Bar bar;
        QSignalSpy toggled(&bar.widget, &CapturePlaybackWidget::recordToggled);
        QTest::mouseClick(bar.button("recordButton"), Qt::LeftButton);
        QTest::mouseClick(bar.button("recordButton"), Qt::LeftButton);
        ASSERT_EQ(toggled.count(), 2);
        // The second click sends a request of its own with false, even though the first was never
        // confirmed.
        EXPECT_FALSE(toggled.at(1).at(0).toBool());
        EXPECT_EQ(bar.status(), "状态: 空闲");
        EXPECT_EQ(bar.enabled(), "open,record");
        EXPECT_EQ(bar.frames(), "0/0");
    }
    {
        Bar bar;
        QTest::mouseClick(bar.button("recordButton"), Qt::LeftButton);
        // A state that is still not recording after the click is the refusal: it clears the button
        // and puts the idle clock back.
        bar.widget.applyState(AppState{});
        EXPECT_EQ(bar.status(), "状态: 空闲");
        EXPECT_FALSE(bar.button("recordButton")->isChecked());
        EXPECT_EQ(bar.time(), "00:00.000 / 00:00.000");
    }
}

// The methods are called directly because a disabled button swallows mouse clicks; this way the
// checks inside the methods are tested and not just the greyed-out buttons.
TEST(CapturePlaybackWidgetTest, GuardsDropRequestsThatTheStateDoesNotAllow)
{
    Bar bar;
    QSignalSpy record(&bar.widget, &CapturePlaybackWidget::recordToggled);
    QSignalSpy play(&bar.widget, &CapturePlaybackWidget::playPauseRequested);
    QSignalSpy back(&bar.widget, &CapturePlaybackWidget::stepBackwardRequested);
    QSignalSpy forward(&bar.widget, &CapturePlaybackWidget::stepForwardRequested);
    QSignalSpy start(&bar.widget, &CapturePlaybackWidget::jumpToStartRequested);

    // Outside playback, nothing navigates.
    bar.widget.togglePlayPause();
    bar.widget.stepBackward();
    bar.widget.stepForward();
    bar.widget.jumpToStart();

    // In playback a record click that still arrives unchecks the button and asks for nothing.
    bar.widget.applyState(playbackState(0, -1));
    // Puts the button into the state a click would leave it in before toggleRecord runs.
    bar.button("recordButton")->setChecked(true);
    bar.widget.toggleRecord();
    EXPECT_FALSE(bar.button("recordButton")->isChecked());
    EXPECT_EQ(record.count(), 0);
    // Play needs frames; stepping does not.
    bar.widget.togglePlayPause();
    bar.widget.stepForward();
    EXPECT_EQ(play.count(), 0);
    EXPECT_EQ(forward.count(), 1);

    bar.widget.applyState(playbackState(250, 3));
    for (const char* name : {"playPauseButton", "previousFrameButton", "nextFrameButton", "goToStartButton"}) {
        QTest::mouseClick(bar.button(name), Qt::LeftButton);
    }
    // Each spy has seen the whole test, so a count of 1 also proves that the earlier calls outside
    // playback were dropped. Forward stands at 2: one direct step in the empty recording and one
    // click here.
    EXPECT_EQ(play.count(), 1);
    EXPECT_EQ(back.count(), 1);
    EXPECT_EQ(forward.count(), 2);
    EXPECT_EQ(start.count(), 1);
}

// The timeline's value changes for several reasons, but only dragging the handle may ask for a new
// position. Otherwise the bar's own progress updates would come back as seeks and disturb the
// playback.
TEST(CapturePlaybackWidgetTest, OnlyAHeldHandleSeeks)
{
    Bar bar;
    QSignalSpy seek(&bar.widget, &CapturePlaybackWidget::seekRequested);
    bar.widget.applyState(playbackState(250, 0));
    // Moves the value from code, first to 120 and then to 5 within a new range of 0 to 19, so both
    // a position and a range change are covered.
    bar.widget.setPlaybackProgress(120, 250, 0, 0);
    bar.widget.applyState(playbackState(20, 5));
    EXPECT_EQ(seek.count(), 0);

    QSlider* timeline = bar.timeline();
    QStyleOptionSlider option;
    // Where the handle lies depends on the style, so the style is asked for it. initFrom fills
    // only the general widget fields; range, position and orientation must be set by hand, or the
    // rectangle would belong to another slider position.
    option.initFrom(timeline);
    option.orientation = timeline->orientation();
    option.minimum = timeline->minimum();
    option.maximum = timeline->maximum();
    option.sliderPosition = option.sliderValue = timeline->value();
    const QPoint handle =
        timeline->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, timeline).center();
    const QPoint farEnd(timeline->width() - 4, handle.y());

    // A click into the groove far from the handle pages without seeking.
    QTest::mouseClick(timeline, Qt::LeftButton, {}, farEnd);
    EXPECT_EQ(seek.count(), 0);
    // Brings the handle back to where its centre was computed, as the groove click has moved it
    // and the press below would miss it.
    timeline->setValue(5);

    QTest::mousePress(timeline, Qt::LeftButton, {}, handle);
    QList<int> values;
    // Moves in small steps so that several values are crossed. Neighbouring steps can land on the
    // same value, so only real changes are noted.
    for (int dx = 10; dx <= 200; dx += 10) {
        const int before = timeline->value();
        QTest::mouseMove(timeline, handle + QPoint(dx, 0));
        if (timeline->value() != before) values << timeline->value();
    }
    // Makes sure the drag did move the handle; with an empty list the comparisons below would pass
    // without testing anything.
    ASSERT_GT(values.size(), 1);
    // One request for each change of value, none for moves that change nothing, and each carries
    // the value reached.
    ASSERT_EQ(seek.count(), values.size());
    for (int i = 0; i < values.size(); ++i) {
        EXPECT_EQ(seek.at(i).at(0).toInt(), values[i]);
    }
    // Released at the point of the last move, so the value stays put and letting go must not send
    // another request.
    QTest::mouseRelease(timeline, Qt::LeftButton, {}, handle + QPoint(200, 0));
    EXPECT_EQ(seek.count(), values.size());
}

}  // namespace
}  // namespace tav
