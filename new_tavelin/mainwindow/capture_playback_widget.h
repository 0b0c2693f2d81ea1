#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace tav {

struct AppState;

// The record and playback bar under the render area. It mirrors the controller's state and
// only asks for actions through its signals; for now it offers recording, choosing a
// recording to play, play/pause and leaving playback.
class CapturePlaybackWidget : public QWidget {
    Q_OBJECT

public:
    explicit CapturePlaybackWidget(QWidget* parent = nullptr);
    ~CapturePlaybackWidget() override;

    void applyState(const AppState& state);
    void setRecordingProgress(bool recording, int frames);
    void setPlaybackProgress(int index, int count, qlonglong currentMs, qlonglong totalMs);

signals:
    void recordToggled(bool recording);
    void playbackSourceRequested();
    void exitPlaybackRequested();
    void playPauseRequested();
    void stepBackwardRequested();
    void stepForwardRequested();
    void jumpToStartRequested();
    void seekRequested(int index);

private:
    QPushButton* recordButton_ = nullptr;
    QPushButton* openButton_ = nullptr;
    QPushButton* playButton_ = nullptr;
    QPushButton* exitButton_ = nullptr;
    QLabel* progressLabel_ = nullptr;
};

}  // namespace tav
