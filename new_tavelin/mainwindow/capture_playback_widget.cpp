/*
 * Shows the recording and playback bar and turns the user's actions into request signals. Reports
 * come in through applyState, setRecordingProgress and setPlaybackProgress, which copy them into
 * the mirror fields; refresh then derives button states, tips, status text and labels from those
 * fields. Actions leave as signals without changing the mirror, except that toggleRecord sets
 * recording_ at once while recordingConfirmed_ waits for a report. Recording takes precedence:
 * while recording_ is set, navigation is off and the labels show the recording. A ticker moves the
 * recording clock on between reports.
 */
#include "mainwindow/capture_playback_widget.h"

#include "core/app_state.h"
#include "core/text_table.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>

namespace tav {
namespace {

constexpr int kTickerIntervalMs = 100;
constexpr int kBarMarginHorizontalPx = 10;
constexpr int kBarMarginVerticalPx = 8;
constexpr int kBarSpacingPx = 6;
constexpr int kInfoRowSpacingPx = 10;
constexpr int kButtonRowSpacingPx = 6;
constexpr int kCounterMinWidthPx = 92;
constexpr int kClockMinWidthPx = 250;
constexpr int kCounterMinDigits = 4;

// Every text the status label shows, so that its width never changes with the state.
const char* const kStatusTexts[] = {
    QT_TRANSLATE_NOOP("Tavelin", "状态: 空闲"),       QT_TRANSLATE_NOOP("Tavelin", "状态: 录制中"),
    QT_TRANSLATE_NOOP("Tavelin", "状态: 回放中"),     QT_TRANSLATE_NOOP("Tavelin", "状态: 回放结束"),
    QT_TRANSLATE_NOOP("Tavelin", "状态: 回放暂停"),   QT_TRANSLATE_NOOP("Tavelin", "状态: 已加载回放文件"),
};

QString counterStyle(int minWidthPx)
{
    return QStringLiteral("QLabel { font-size: 18px; font-weight: 700; color: #f2f2f2; min-width: %1px; }")
        .arg(minWidthPx);
}

QPushButton* makeButton(const QString& text, const char* objectName, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(objectName));
    return button;
}

void setTip(QWidget* widget, const QString& tip)
{
    widget->setToolTip(tip);
    widget->setAccessibleName(tip);
}

}  // namespace

// Splits off whole seconds first, then minutes: 65432 ms is 65 s, giving 1 min, 5 s and 432 ms,
// shown as 01:05.432. The widths are minimums, so 100 minutes prints as 100:00.000.
QString captureTimeText(std::int64_t ms)
{
    const std::int64_t s = ms / 1000;
    return QStringLiteral("%1:%2.%3")
        .arg(s / 60, 2, 10, QLatin1Char('0'))
        .arg(s - 60 * (s / 60), 2, 10, QLatin1Char('0'))
        .arg(ms - 1000 * s, 3, 10, QLatin1Char('0'));
}

CapturePlaybackWidget::CapturePlaybackWidget(QWidget* parent) : QWidget(parent)
{
    const QString sideButtonStyle = QStringLiteral("QPushButton { padding: 4px 10px; }");

    statusLabel_ = new QLabel(Tavelin::tr("状态: 空闲"), this);
    statusLabel_->setStyleSheet(QStringLiteral("QLabel { font-size: 15px; color: #d8d8d8; }"));
    openButton_ = makeButton(Tavelin::tr("选择回放文件"), "openRecordingButton", this);
    openButton_->setToolTip(Tavelin::tr("打开以前录好的文件夹，重新播放。"));
    openButton_->setStyleSheet(sideButtonStyle);
    exitButton_ = makeButton(Tavelin::tr("退出回放模式"), "exitPlaybackButton", this);
    exitButton_->setToolTip(Tavelin::tr("退出回放。设备还连着的话，回到实时画面。"));
    exitButton_->setStyleSheet(sideButtonStyle);
    frameLabel_ = new QLabel(QStringLiteral("0/0"), this);
    frameLabel_->setToolTip(Tavelin::tr("第几帧 / 一共多少帧"));
    frameLabel_->setStyleSheet(counterStyle(kCounterMinWidthPx));
    timeLabel_ = new QLabel(QStringLiteral("00:00.000 / 00:00.000"), this);
    timeLabel_->setToolTip(Tavelin::tr("现在的时间 / 总时长"));
    timeLabel_->setStyleSheet(counterStyle(kClockMinWidthPx));

    startButton_ = makeButton(QStringLiteral("|◀"), "goToStartButton", this);
    previousButton_ = makeButton(QStringLiteral("◀◀"), "previousFrameButton", this);
    playPauseButton_ = makeButton(QStringLiteral("▶"), "playPauseButton", this);
    recordButton_ = makeButton(QStringLiteral("●"), "recordButton", this);
    recordButton_->setCheckable(true);
    recordButton_->setStyleSheet(QStringLiteral("QPushButton { color: #d74c4c; font-weight: bold; }"));
    nextButton_ = makeButton(QStringLiteral("▶▶"), "nextFrameButton", this);

    timeline_ = new QSlider(Qt::Horizontal, this);
    timeline_->setRange(0, 0);
    setTip(timeline_, Tavelin::tr("拖动这里快进或后退"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kBarMarginHorizontalPx, kBarMarginVerticalPx, kBarMarginHorizontalPx,
                               kBarMarginVerticalPx);
    layout->setSpacing(kBarSpacingPx);
    auto* infoRow = new QHBoxLayout;
    infoRow->setContentsMargins(0, 0, 0, 0);
    infoRow->setSpacing(kInfoRowSpacingPx);
    infoRow->addWidget(statusLabel_);
    infoRow->addWidget(openButton_);
    infoRow->addWidget(exitButton_);
    infoRow->addStretch(1);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(kButtonRowSpacingPx);
    for (QPushButton* button : {startButton_, previousButton_, playPauseButton_, recordButton_, nextButton_}) {
        buttonRow->addWidget(button);
    }
    buttonRow->addStretch(1);
    // The counter and the clock get a row of their own above the timeline: beside the status
    // dock the bar is too narrow for them next to the buttons, and the timeline keeps the
    // whole width, since only dragging its handle seeks.
    auto* counterRow = new QHBoxLayout;
    counterRow->setContentsMargins(0, 0, 0, 0);
    counterRow->setSpacing(kInfoRowSpacingPx);
    counterRow->addStretch(1);
    counterRow->addWidget(frameLabel_);
    counterRow->addWidget(timeLabel_);
    layout->addLayout(infoRow);
    layout->addLayout(buttonRow);
    layout->addLayout(counterRow);
    layout->addWidget(timeline_);

    ticker_.setInterval(kTickerIntervalMs);
    connect(&ticker_, &QTimer::timeout, this, [this] {
        // After a click on stop the ticker runs on until the controller reports the end; by then
        // recording_ is already false and the labels must be left alone.
        if (recording_) {
            updateRecordingLabels();
        }
    });
    connect(recordButton_, &QPushButton::clicked, this, &CapturePlaybackWidget::toggleRecord);
    connect(playPauseButton_, &QPushButton::clicked, this, &CapturePlaybackWidget::togglePlayPause);
    connect(previousButton_, &QPushButton::clicked, this, &CapturePlaybackWidget::stepBackward);
    connect(nextButton_, &QPushButton::clicked, this, &CapturePlaybackWidget::stepForward);
    connect(startButton_, &QPushButton::clicked, this, &CapturePlaybackWidget::jumpToStart);
    connect(timeline_, &QSlider::valueChanged, this, &CapturePlaybackWidget::onTimelineChanged);
    // These two signals are forwarded without a guard of their own; refresh disables the buttons
    // whenever the request would not apply.
    connect(openButton_, &QPushButton::clicked, this, &CapturePlaybackWidget::playbackSourceRequested);
    connect(exitButton_, &QPushButton::clicked, this, &CapturePlaybackWidget::exitPlaybackRequested);
    // With the mirror still at its defaults this gives the idle look: navigation disabled, opening
    // and recording enabled.
    refresh();
}

CapturePlaybackWidget::~CapturePlaybackWidget() = default;

// A checkable button flips before it emits clicked, so isChecked already holds the wanted state.
// During playback that flip is undone and nothing is emitted. A call that does not come from a
// click merely reads the current state again.
void CapturePlaybackWidget::toggleRecord()
{
    if (playbackActive_) {
        recordButton_->setChecked(false);
        return;
    }
    recording_ = recordButton_->isChecked();
    if (recording_) {
        playing_ = false;
    }
    // Refreshing before the signal matters: a receiver may report back during the emit, and its
    // newer state must not be painted over.
    refresh();
    emit recordToggled(recording_);
}

void CapturePlaybackWidget::togglePlayPause()
{
    // The slots are public, so they repeat the conditions that also disable the buttons. Unlike
    // stepping and jumping, this one checks for at least one frame itself.
    if (!recording_ && playbackActive_ && frameCount_ > 0) {
        emit playPauseRequested();
    }
}

void CapturePlaybackWidget::stepBackward()
{
    if (!recording_ && playbackActive_) {
        emit stepBackwardRequested();
    }
}

void CapturePlaybackWidget::stepForward()
{
    if (!recording_ && playbackActive_) {
        emit stepForwardRequested();
    }
}

void CapturePlaybackWidget::jumpToStart()
{
    if (!recording_ && playbackActive_) {
        emit jumpToStartRequested();
    }
}

void CapturePlaybackWidget::onTimelineChanged(int value)
{
    // Only a held handle seeks: groove clicks, keys and our own updates do not.
    if (!recording_ && playbackActive_ && frameCount_ > 0 && timeline_->isSliderDown()) {
        emit seekRequested(value);
    }
}

void CapturePlaybackWidget::applyState(const AppState& state)
{
    // Both flags take the reported value, so a recording started by the click but not by the
    // controller is switched off again here.
    recording_ = recordingConfirmed_ = state.recording;
    recordedFrames_ = state.recordedFrames;
    playing_ = state.playbackPlaying;
    playbackActive_ = state.playbackOpen;
    playbackFinished_ = state.playbackAtEnd;
    currentIndex_ = state.playbackIndex;
    frameCount_ = state.playbackFrameCount;
    currentMs_ = state.playbackCurrentMs;
    totalMs_ = state.playbackTotalMs;
    playbackLoaded_ = state.playbackOpen && !state.playbackPath.isEmpty();

    // Started once per recording: later reports find the clock valid and leave it running, since a
    // restart would put the shown time back to zero.
    if (recordingConfirmed_ && !confirmedClock_.isValid()) {
        confirmedClock_.start();
        ticker_.start();
    } else if (!recordingConfirmed_) {
        confirmedClock_.invalidate();
        ticker_.stop();
    }
    refresh();
}

void CapturePlaybackWidget::setRecordingProgress(bool recording, int frames)
{
    // After a click this is already true, so the first confirmation only updates the labels;
    // toggleRecord has done the full refresh.
    const bool wasRecording = recording_;
    recording_ = recordingConfirmed_ = recording;
    recordedFrames_ = frames;
    if (recording) {
        if (!confirmedClock_.isValid()) {
            confirmedClock_.start();
            ticker_.start();
        }
        if (!wasRecording) {
            refresh();
            return;
        }
    } else {
        confirmedClock_.invalidate();
        ticker_.stop();
    }
    // Unchanged state takes the cheap path. When idle reports repeat, updateRecordingLabels
    // returns at once and the playback labels stay.
    if (recording == wasRecording) {
        updateRecordingLabels();
    } else {
        refresh();
    }
}

// Redraws only the slider and the labels, which suits frequent calls; button states and status
// text wait for the next refresh. During a recording the values are stored but not shown, because
// the labels belong to the recording.
void CapturePlaybackWidget::setPlaybackProgress(int index, int count, qlonglong currentMs, qlonglong totalMs)
{
    currentIndex_ = index;
    frameCount_ = count;
    currentMs_ = currentMs;
    totalMs_ = totalMs;
    if (recording_) {
        return;
    }
    setTimeline(count, index);
    showPlaybackLabels();
}

void CapturePlaybackWidget::setTimeline(int count, int index)
{
    // Without the blocker, an update arriving while the user holds the handle would pass the
    // isSliderDown check in onTimelineChanged and go out as a seek.
    const QSignalBlocker blocker(timeline_);
    // Slider values are zero-based frame indices: 10 frames give 0..9, and no frames give 0..0.
    const int maximum = std::max(0, count - 1);
    if (timeline_->maximum() != maximum || timeline_->minimum() != 0) {
        // The range has to come before the value, since QSlider clamps a value to the range it has
        // at that moment.
        timeline_->setRange(0, maximum);
    }
    // A negative index means no current frame and leaves the handle where it is.
    if (index >= 0) {
        timeline_->setValue(index);
    }
}

int CapturePlaybackWidget::shownFrameNumber() const
{
    // Turns the zero-based index into the number shown: index 4 is frame 5, and 0 stands for no
    // frame.
    return frameCount_ < 1 || currentIndex_ < 0 ? 0 : currentIndex_ + 1;
}

bool CapturePlaybackWidget::navigationAllowed() const
{
    return playbackActive_ && frameCount_ > 0 && !recording_;
}

// Rebuilds the whole bar from the mirror fields, so it can be called after any change to them and
// repeated without harm.
void CapturePlaybackWidget::refresh()
{
    const bool navigation = navigationAllowed();
    setTimeline(frameCount_, currentIndex_);

    openButton_->setEnabled(!recording_);
    exitButton_->setEnabled(playbackActive_ && !recording_);
    // The casts give the list a single element type; buttons and a slider together would not
    // deduce one.
    for (QWidget* control : {static_cast<QWidget*>(startButton_), static_cast<QWidget*>(previousButton_),
                             static_cast<QWidget*>(playPauseButton_), static_cast<QWidget*>(nextButton_),
                             static_cast<QWidget*>(timeline_)}) {
        control->setEnabled(navigation);
    }
    // Stays enabled during a recording, as the same button stops it.
    recordButton_->setEnabled(!playbackActive_);

    playPauseButton_->setText(playing_ ? QStringLiteral("⏸") : QStringLiteral("▶"));
    // setChecked does not emit clicked, so this cannot run toggleRecord again.
    recordButton_->setChecked(recording_);
    setTip(startButton_, Tavelin::tr("跳到开头"));
    setTip(previousButton_, Tavelin::tr("上一帧"));
    setTip(nextButton_, Tavelin::tr("下一帧"));
    setTip(playPauseButton_, playing_ ? Tavelin::tr("暂停") : Tavelin::tr("播放"));
    setTip(recordButton_, recording_ ? Tavelin::tr("停止录制") : Tavelin::tr("开始录制"));

    const char* status = kStatusTexts[0];
    // The order sets the precedence: recording beats playing, and a closed playback is idle
    // whatever the other fields still hold. An open one is then finished, paused if it has frames,
    // or merely loaded. The indices depend on the order of kStatusTexts.
    if (recording_) {
        status = kStatusTexts[1];
    } else if (playing_) {
        status = kStatusTexts[2];
    } else if (!playbackActive_) {
        status = kStatusTexts[0];
    } else if (playbackFinished_) {
        status = kStatusTexts[3];
    } else if (frameCount_ >= 1) {
        status = kStatusTexts[4];
    } else if (playbackLoaded_) {
        status = kStatusTexts[5];
    }
    statusLabel_->setText(tavelinText(status));
    // Measured on the translated texts with the label's current font, so the widest one sets the
    // minimum and the buttons beside it stay in place.
    int statusWidthPx = 0;
    for (const char* text : kStatusTexts) {
        statusWidthPx = std::max(statusWidthPx, statusLabel_->fontMetrics().horizontalAdvance(tavelinText(text)));
    }
    statusLabel_->setMinimumWidth(statusWidthPx);

    if (recording_) {
        updateRecordingLabels();
    } else {
        showPlaybackLabels();
    }
}

void CapturePlaybackWidget::updateRecordingLabels()
{
    if (!recording_) {
        return;
    }
    // Until the controller confirms the recording, the clock stands at zero.
    const std::int64_t elapsedMs =
        recordingConfirmed_ && confirmedClock_.isValid() ? confirmedClock_.elapsed() : 0;
    // Until confirmation recordedFrames_ may still hold the previous recording's count, so zero is
    // shown instead.
    const int frames = recordingConfirmed_ ? std::max(0, recordedFrames_) : 0;
    fitCounterTo(frames);
    frameLabel_->setText(QStringLiteral("1/%1").arg(frames));
    timeLabel_->setText(QStringLiteral("%1 / —").arg(captureTimeText(elapsedMs)));
}

void CapturePlaybackWidget::fitCounterTo(int count)
{
    // Room for the widest counter of this many frames: stepping and playing never move the bar.
    const int digits = std::max(kCounterMinDigits, static_cast<int>(QString::number(std::max(count, 0)).size()));
    // Measuring and restyling happen only when the number of digits changes: counts up to 9999
    // share four digits, 10000 needs five. The field starts at 0, so the first call always sets
    // the width.
    if (digits == counterDigits_) {
        return;
    }
    counterDigits_ = digits;
    // Applies the style sheet's font now; otherwise the metrics below could be those of the
    // default font and the width too small.
    frameLabel_->ensurePolished();
    // For five digits this measures 88888/88888, standing in for the widest text of that length.
    const QString widest = QString(digits, QLatin1Char('8')) + QLatin1Char('/') + QString(digits, QLatin1Char('8'));
    const int widthPx = std::max(kCounterMinWidthPx, frameLabel_->fontMetrics().horizontalAdvance(widest) + 2);
    frameLabel_->setStyleSheet(counterStyle(widthPx));
}

// Before any playback the mirror's defaults give 0/0 and 00:00.000 / 00:00.000.
void CapturePlaybackWidget::showPlaybackLabels()
{
    fitCounterTo(frameCount_);
    frameLabel_->setText(QStringLiteral("%1/%2").arg(shownFrameNumber()).arg(frameCount_));
    timeLabel_->setText(QStringLiteral("%1 / %2").arg(captureTimeText(currentMs_), captureTimeText(totalMs_)));
}

}  // namespace tav
