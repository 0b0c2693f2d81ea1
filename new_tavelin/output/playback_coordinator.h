#pragma once

#include "core/hand_frame_snapshot.h"
#include "output/csv_session_reader.h"

#include <QObject>
#include <QString>

#include <cstdint>

class QTimer;

namespace tav {

// Plays a recorded CSV session back as if live: one row per tick of a precise timer at the
// session's nominal rate, each row emitted as a left and a right snapshot. GUI thread only.
class PlaybackCoordinator : public QObject {
    Q_OBJECT

public:
    explicit PlaybackCoordinator(QObject* parent = nullptr);
    ~PlaybackCoordinator() override;

    // Opens paused before the first row; on a refusal the text goes to *error and statusMessage.
    bool openSession(const QString& folder, QString* error);
    void closeSession();
    void play();
    void pause();
    // Back before the first row.
    void stop();
    // Shows row index (clamped), reading the session again from its first row.
    void seek(qint64 index);
    void jumpToStart();
    void stepBackward();
    void stepForward();

    bool isOpen() const { return open_; }
    bool isPlaying() const { return playing_; }
    bool isAtEnd() const { return atEnd_; }
    int currentIndex() const { return currentIndex_; }
    int frameCount() const { return open_ ? reader_.frameCount() : 0; }
    qint64 currentMs() const;
    qint64 totalMs() const;
    int nominalHz() const { return open_ ? reader_.info().nominalHz : 120; }
    int timerIntervalMs() const;

signals:
    void frameReady(tav::HandFrameSnapshot left, tav::HandFrameSnapshot right, std::uint8_t flags);
    void playbackFinished();
    void positionChanged(int currentIndex, int frameCount, qlonglong currentMs, qlonglong totalMs);
    void statusMessage(QString msg);
    void sessionChanged(bool open);

private:
    void onTick();
    void emitFrame(const PlaybackFrame& frame);
    void emitPosition();
    void show(const PlaybackFrame& frame);
    void clearPosition();

    CsvSessionReader reader_;
    QTimer* timer_ = nullptr;
    bool open_ = false;
    bool playing_ = false;
    bool atEnd_ = false;
    int currentIndex_ = -1;
    qint64 currentTimeMs_ = 0;
};

}  // namespace tav
