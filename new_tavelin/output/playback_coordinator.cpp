/*
 * Replays a recorded session one row per timer tick and hands each row on as a left and a right
 * snapshot. Reading is sequential: a tick takes the next row, while a seek or a step rewinds the
 * reader and reads forward to the wanted row. Both paths go through show(), which stores the row's
 * index and time before the frame goes out; the caller then reports the position. An index of -1
 * means before the first row, and atEnd_ makes the next play() start over.
 */
#include "output/playback_coordinator.h"

#include "output/output_texts.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace tav {
namespace {

constexpr int kDefaultHz = 120;
constexpr std::uint64_t kNsPerMs = 1000000;

// Any joint coordinate not zero, or a valid tip away from the origin.
bool handHasData(const PlaybackFrame& f, int h)
{
    if (playbackHasJoints(f, h)) {
        return true;
    }
    for (int t = 0; t < 6; ++t) {
        if (f.tipValid[h][t] && (f.tipPos[h][t][0] != 0.0f || f.tipPos[h][t][1] != 0.0f || f.tipPos[h][t][2] != 0.0f)) {
            return true;
        }
    }
    return false;
}

}  // namespace

PlaybackCoordinator::PlaybackCoordinator(QObject* parent) : QObject(parent), timer_(new QTimer(this))
{
    timer_->setTimerType(Qt::PreciseTimer);
    connect(timer_, &QTimer::timeout, this, &PlaybackCoordinator::onTick);
}

PlaybackCoordinator::~PlaybackCoordinator() { closeSession(); }

// Rounds 1000 / hz to the nearest whole millisecond by adding half the divisor: 60 Hz gives 1030 /
// 60 = 17, and 120 Hz gives 1060 / 120 = 8. Rates below 1 fall back to the default, which also
// avoids dividing by zero, and very high rates stop at 1 ms.
int PlaybackCoordinator::timerIntervalMs() const
{
    const int hz = nominalHz() < 1 ? kDefaultHz : nominalHz();
    return std::max(1, (hz / 2 + 1000) / hz);
}

qint64 PlaybackCoordinator::currentMs() const
{
    if (!open_ || currentIndex_ < 0) {
        return 0;
    }
    // Measured from the first row: a row at 5250 ms in a session that starts at 5000 ms gives 250.
    return std::max<qint64>(currentTimeMs_ - reader_.firstRowMs(), 0);
}

qint64 PlaybackCoordinator::totalMs() const
{
    return open_ ? std::max<qint64>(reader_.lastRowMs() - reader_.firstRowMs(), 0) : 0;
}

void PlaybackCoordinator::emitPosition() { emit positionChanged(currentIndex_, frameCount(), currentMs(), totalMs()); }

void PlaybackCoordinator::clearPosition()
{
    currentIndex_ = -1;
    currentTimeMs_ = 0;
}

bool PlaybackCoordinator::openSession(const QString& folder, QString* error)
{
    if (playing_) {
        timer_->stop();
        playing_ = false;
        emitPosition();
    }
    // The previous session is given up before the new folder is tried, so a refusal leaves no
    // session open.
    reader_.reset();
    open_ = false;
    atEnd_ = false;
    clearPosition();
    const QString refusal = reader_.open(folder);
    if (!refusal.isEmpty()) {
        if (error) {
            *error = refusal;
        }
        emit statusMessage(refusal);
        emit sessionChanged(false);
        return false;
    }
    open_ = true;
    // Must follow open_ = true, because nominalHz() reports the session's own rate only while
    // open.
    timer_->setInterval(timerIntervalMs());
    emit statusMessage(outputText(OutputText::PlaybackOpened).arg(folder).arg(nominalHz()).arg(frameCount()));
    emit sessionChanged(true);
    emitPosition();
    return true;
}

void PlaybackCoordinator::closeSession()
{
    // Pausing first lets the last position go out while the index and the reader are still intact.
    pause();
    reader_.reset();
    open_ = false;
    atEnd_ = false;
    clearPosition();
    emit sessionChanged(false);
}

void PlaybackCoordinator::play()
{
    if (!open_) {
        emit statusMessage(outputText(OutputText::PlaybackNoSession));
        return;
    }
    if (atEnd_) {
        if (!reader_.rewind()) {
            emit statusMessage(outputText(OutputText::PlaybackCannotRewind));
            return;
        }
        currentIndex_ = -1;
        atEnd_ = false;
    }
    playing_ = true;
    timer_->start();
    emit statusMessage(outputText(OutputText::PlaybackPlaying));
    emitPosition();
}

void PlaybackCoordinator::pause()
{
    if (!playing_) {
        return;
    }
    playing_ = false;
    timer_->stop();
    emitPosition();
}

void PlaybackCoordinator::stop()
{
    pause();
    if (open_) {
        reader_.rewind();
        clearPosition();
    }
    atEnd_ = false;
    emit statusMessage(outputText(OutputText::PlaybackStopped));
    emitPosition();
}

void PlaybackCoordinator::show(const PlaybackFrame& frame)
{
    currentIndex_ = reader_.rowIndex();
    currentTimeMs_ = qint64(frame.timestampNs / kNsPerMs);
    emitFrame(frame);
}

void PlaybackCoordinator::seek(qint64 index)
{
    if (!open_) {
        return;
    }
    // Clamps to the existing rows: with 100 frames, 500 becomes 99 and -3 becomes 0. An empty
    // session also gives 0, which the test against frameCount() below then refuses.
    const qint64 last = frameCount() >= 2 ? frameCount() - 1 : 0;
    qint64 target = std::min(last, index);
    if (target < 1) {
        target = 0;
    }
    pause();
    atEnd_ = false;
    bool ok = target < frameCount() && reader_.rewind();
    PlaybackFrame frame;
    // Reads and discards the rows before the target, so the cost grows with the index. For target
    // 3, rows 0 to 2 are skipped here and the read after the loop delivers row 3.
    for (qint64 i = 0; ok && i < target; ++i) {
        ok = reader_.readFrame(&frame);
    }
    if (ok && reader_.readFrame(&frame)) {
        show(frame);
        emitPosition();
        return;
    }
    emit statusMessage(outputText(OutputText::PlaybackSeekFailed).arg(target));
}

void PlaybackCoordinator::jumpToStart()
{
    if (open_ && reader_.isValid() && frameCount() > 0) {
        pause();
        seek(0);
    }
}

void PlaybackCoordinator::stepBackward()
{
    if (open_ && reader_.isValid() && frameCount() > 0) {
        pause();
        seek(std::max(currentIndex_ - 1, 0));
    }
}

void PlaybackCoordinator::stepForward()
{
    if (open_ && reader_.isValid() && frameCount() > 0) {
        pause();
        // Before the first row a step forward shows row 0; on the last row it shows that row
        // again.
        seek(currentIndex_ < 0 ? 0 : std::min(currentIndex_ + 1, frameCount() - 1));
    }
}

void PlaybackCoordinator::onTick()
{
    if (!playing_ || !open_) {
        return;
    }
    PlaybackFrame frame;
    if (reader_.readFrame(&frame)) {
        show(frame);
    } else {
        // A failed read is taken as the end of the session. atEnd_ stays set until a rewind, a
        // seek, a stop or another session clears it.
        timer_->stop();
        playing_ = false;
        emitPosition();
        atEnd_ = true;
        emit playbackFinished();
        emit statusMessage(outputText(OutputText::PlaybackAtEnd));
    }
    emitPosition();
}

void PlaybackCoordinator::emitFrame(const PlaybackFrame& frame)
{
    HandFrameSnapshot left;
    left.hand = HandId::Left;
    HandFrameSnapshot right;
    // Bit 0 stands for the left hand and bit 1 for the right, so only 1 to 3 are usable. Otherwise
    // the hands are worked out from the row's data, then from the session's hand mode. If that is
    // 0 too, no frame goes out, though the position still advances.
    std::uint8_t flags = std::uint8_t(frame.flags & 0xFFU);
    if (flags < 1 || flags > 3) {
        flags = std::uint8_t((handHasData(frame, 0) ? 1 : 0) | (handHasData(frame, 1) ? 2 : 0));
        if (flags == 0) {
            flags = std::uint8_t(reader_.info().handMode);
        }
        if (flags == 0) {
            return;
        }
    }
    const int coordFrame = reader_.info().coordFrame;
    if (flags & 1) {
        left = toPlaybackSnapshot(frame, 0, coordFrame);
    }
    if (flags & 2) {
        right = toPlaybackSnapshot(frame, 1, coordFrame);
    }
    emit frameReady(left, right, flags);
}

}  // namespace tav
