#include "mainwindow/capture_playback_widget.h"

#include "core/app_state.h"
#include "core/text_table.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace tav {
CapturePlaybackWidget::CapturePlaybackWidget(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    recordButton_ = new QPushButton(Tavelin::tr("录制"), this);
    recordButton_->setObjectName(QStringLiteral("recordButton"));
    recordButton_->setCheckable(true);
    openButton_ = new QPushButton(Tavelin::tr("回放"), this);
    openButton_->setObjectName(QStringLiteral("playbackSourceButton"));
    playButton_ = new QPushButton(Tavelin::tr("播放/暂停"), this);
    playButton_->setObjectName(QStringLiteral("playPauseButton"));
    exitButton_ = new QPushButton(Tavelin::tr("退出回放"), this);
    exitButton_->setObjectName(QStringLiteral("exitPlaybackButton"));
    progressLabel_ = new QLabel(this);
    progressLabel_->setObjectName(QStringLiteral("transportProgress"));
    for (QWidget* widget : {static_cast<QWidget*>(recordButton_), static_cast<QWidget*>(openButton_),
                            static_cast<QWidget*>(playButton_), static_cast<QWidget*>(exitButton_)}) {
        layout->addWidget(widget);
    }
    layout->addWidget(progressLabel_, 1);
    connect(recordButton_, &QPushButton::clicked, this, &CapturePlaybackWidget::recordToggled);
    connect(openButton_, &QPushButton::clicked, this, &CapturePlaybackWidget::playbackSourceRequested);
    connect(playButton_, &QPushButton::clicked, this, &CapturePlaybackWidget::playPauseRequested);
    connect(exitButton_, &QPushButton::clicked, this, &CapturePlaybackWidget::exitPlaybackRequested);
    applyState(AppState{});
}

CapturePlaybackWidget::~CapturePlaybackWidget() = default;

void CapturePlaybackWidget::applyState(const AppState& state)
{
    recordButton_->setChecked(state.recording);
    recordButton_->setEnabled(!state.playbackOpen);
    playButton_->setEnabled(state.playbackOpen);
    exitButton_->setEnabled(state.playbackOpen);
    if (state.playbackOpen) {
        setPlaybackProgress(state.playbackIndex, state.playbackFrameCount, state.playbackCurrentMs,
                            state.playbackTotalMs);
    } else {
        setRecordingProgress(state.recording, state.recordedFrames);
    }
}

void CapturePlaybackWidget::setRecordingProgress(bool recording, int frames)
{
    progressLabel_->setText(recording ? Tavelin::tr("已录制 %1 帧").arg(frames) : QString());
}

void CapturePlaybackWidget::setPlaybackProgress(int index, int count, qlonglong currentMs, qlonglong totalMs)
{
    progressLabel_->setText(QStringLiteral("%1 / %2 · %3 / %4 s")
                                .arg(index + 1)
                                .arg(count)
                                .arg(currentMs / 1000.0, 0, 'f', 1)
                                .arg(totalMs / 1000.0, 0, 'f', 1));
}

}  // namespace tav
