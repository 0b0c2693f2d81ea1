#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdint>

class QLabel;
class QPushButton;
class QSlider;

namespace tav {

struct AppState;

// "MM:SS.mmm" for a millisecond count; minutes are never wrapped into hours (75:00.000).
QString captureTimeText(std::int64_t ms);

// The record and playback bar under the render area. It owns no recording or playback
// logic: it mirrors the controller's state and asks for every action through one signal.
// The one thing it does ahead of the controller is switching to recording at the click,
// so the user sees the recording start at once.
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

public slots:
    void toggleRecord();
    void togglePlayPause();
    void stepBackward();
    void stepForward();
    void jumpToStart();
    void onTimelineChanged(int value);

private:
    void refresh();
    void updateRecordingLabels();
    void showPlaybackLabels();
    void setTimeline(int count, int index);
    int shownFrameNumber() const;
    bool navigationAllowed() const;
    // Sizes the frame counter for counts of count's digits (at least four).
    void fitCounterTo(int count);

    // Mirror of the controller's state (and the optimistic recording flag).
    bool recording_ = false;
    bool recordingConfirmed_ = false;
    bool playing_ = false;
    bool playbackActive_ = false;
    bool playbackFinished_ = false;
    bool playbackLoaded_ = false;
    int currentIndex_ = -1;
    int frameCount_ = 0;
    std::int64_t currentMs_ = 0;
    std::int64_t totalMs_ = 0;
    int recordedFrames_ = 0;
    int counterDigits_ = 0;  // digits the counter is sized for

    QTimer ticker_;
    QElapsedTimer confirmedClock_;  // from the controller's first report of the recording

    QLabel* statusLabel_ = nullptr;
    QPushButton* openButton_ = nullptr;
    QPushButton* exitButton_ = nullptr;
    QLabel* frameLabel_ = nullptr;
    QLabel* timeLabel_ = nullptr;
    QPushButton* startButton_ = nullptr;
    QPushButton* previousButton_ = nullptr;
    QPushButton* playPauseButton_ = nullptr;
    QPushButton* recordButton_ = nullptr;
    QPushButton* nextButton_ = nullptr;
    QSlider* timeline_ = nullptr;
};

}  // namespace tav
