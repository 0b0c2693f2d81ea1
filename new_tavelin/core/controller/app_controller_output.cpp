/*
 * Applies the output settings, switches recording and timestamp pairing, and moves the controller
 * between live frames and playback. A configuration is stored, resolved into UDP routes and handed
 * on to output_, whose recording state is then read back into state_. In playback, frames from
 * player_ reach the status signal, the shared frame store and the view, while syncPlaybackState()
 * copies the player's position into state_. The atomic-style flag playbackActive_ is shared with
 * output_ and must be set before the store is reset on entry and cleared after the reset on exit.
 */
#include "core/controller/app_controller.h"

#include "core/app_paths.h"
#include "core/thread_handoff.h"
#include "view/hand_viz_sink.h"

#include "glove/hand_worker.h"

#include <QMetaObject>
#include <QSettings>

#include <algorithm>
#include <chrono>
#include <limits>

namespace tav {

// --- output configuration and recording ---------------------------------------------------

void AppController::wireOutputAndPlayback()
{
    // output_ receives pointers to members of the controller, so it sees later changes to the
    // store and the flag without being told.
    output_.setFrameStore(&frameStore_);
    output_.setPlaybackFlag(&playbackActive_);
    connect(&output_, &OutputCoordinator::statusMessage, this, &AppController::logMessage);
    connect(&output_, &OutputCoordinator::recordingStarted, this, [this] { reportRecordingProgress(); });
    connect(&output_, &OutputCoordinator::recordingFinished, this, [this] { reportRecordingProgress(); });
    connect(&player_, &PlaybackCoordinator::statusMessage, this, &AppController::logMessage);
    connect(&player_, &PlaybackCoordinator::frameReady, this, &AppController::onPlaybackFrame);
    connect(&player_, &PlaybackCoordinator::sessionChanged, this, [this] { syncPlaybackState(); });
    connect(&player_, &PlaybackCoordinator::playbackFinished, this, [this] { syncPlaybackState(); });
    connect(&player_, &PlaybackCoordinator::positionChanged, this, [this] { onPlaybackPosition(); });
}

OutputConfig AppController::loadOutputConfig()
{
    QSettings settings;
    // The tav:: prefix picks the free function; the bare name would find this member.
    return tav::loadOutputConfig(settings, dataRootDir());
}

// Stores the configuration and pushes all of it to the output. Recording is switched last, so that
// routes, folder and file format are already in place when it starts.
void AppController::applyOutputConfig(const OutputConfig& config)
{
    outputConfig_ = config;
    UdpRoute routes[kUdpRouteCount];
    resolveUdpRoutes(outputConfig_, routes);
    reportUnparsedRouteAddresses();
    output_.setRoutes(routes);
    output_.setExportCoordFrame(outputConfig_.exportCoordFrame);
    output_.setUdpSendEnabled(outputConfig_.udpSendEnabled);
    output_.setStorageDirectory(outputConfig_.storageDirectory);
    output_.setRecordFormat(outputConfig_.recordFileFormat);
    output_.setRecordingEnabled(outputConfig_.recordingEnabled);
    reportRecordingProgress();
    emit logMessage(outputConfigLogLine(outputConfig_, routes));
}

// Logs an unreadable address once, not on every apply. With "abc" in the first route, the first
// call logs it as route 1 and the next stays quiet. Disabling the route or entering a readable
// address forgets it, so a later "abc" is logged again.
void AppController::reportUnparsedRouteAddresses()
{
    for (int i = 0; i < kUdpRouteCount; ++i) {
        const OutputRouteConfig& route = outputConfig_.routes[i];
        QHostAddress address;
        if (!route.enabled || parseRouteAddress(route.ip, &address)) {
            unparsedRouteIpReported_[i].reset();
        } else if (route.ip != unparsedRouteIpReported_[i]) {
            unparsedRouteIpReported_[i] = route.ip;
            emit logMessage(coreText(CoreText::RouteAddressUnparsed).arg(QString::number(i + 1), route.ip));
        }
    }
}

void AppController::setRecordingEnabled(bool on)
{
    // Only switching on is refused during playback; switching off still goes through.
    if (on && state_.playbackOpen) {
        emit logMessage(coreText(CoreText::RecordingRefusedInPlayback));
        return;
    }
    if (on == outputConfig_.recordingEnabled) {
        reportRecordingProgress();
        return;
    }
    outputConfig_.recordingEnabled = on;
    output_.setRecordingEnabled(on);
    reportRecordingProgress();
    emit logMessage(coreText(CoreText::TransportBarRecording)
                        .arg(coreText(on ? CoreText::SwitchOn : CoreText::SwitchOff)));
}

// Pairing needs both gloves. Switching it off always succeeds, while a failed attempt to switch it
// on returns false and leaves the pairing flag as it was.
bool AppController::setTimestampPairing(bool on)
{
    if (!on) {
        timestampPairing_ = false;
        output_.setTimestampPairing(false);
        return true;
    }
    HandWorker* fresh[2] = {};
    for (int hand = 0; hand < 2; ++hand) {
        if (HandWorker* worker = sessions_.workerFor(hand); worker && worker->deviceTimeFresh()) {
            fresh[hand] = worker;
        }
    }
    // Both workers are checked before either is sent a time, so a missing glove leaves the other
    // untouched.
    if (!fresh[0] || !fresh[1]) {
        return false;
    }
    // One time for both gloves, so their stamps pair.
    const auto utcUs = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    for (HandWorker* worker : fresh) {
        bool accepted = false;
        // The call blocks until the worker has answered, which is what allows the lambda to write
        // to accepted by reference.
        const bool called = invokeBlocking(worker, [&] { accepted = worker->sendPpsTime(utcUs); });
        if (!called || !accepted) {
            return false;
        }
    }
    timestampPairing_ = true;
    output_.setTimestampPairing(true);
    return true;
}

void AppController::reportRecordingProgress()
{
    const bool recording = output_.isRecording();
    // The 64-bit count is capped at the largest int before narrowing, so a very long recording
    // cannot turn negative.
    const int frames = int(std::min<qint64>(output_.recordedFrameCount(), std::numeric_limits<int>::max()));
    if (recording != state_.recording) {
        state_.recording = recording;
        state_.recordedFrames = frames;
        emit csvRecordProgress(recording, frames);
        // The full state goes out only when recording starts or stops. A mere change in the frame
        // count sends just the progress signal, and no change sends nothing.
        emitState();
    } else if (frames != state_.recordedFrames) {
        state_.recordedFrames = frames;
        emit csvRecordProgress(recording, frames);
    }
}

// --- playback -------------------------------------------------------------------------------

bool AppController::enterPlayback(const QString& folder, QString* error)
{
    if (state_.recording) {
        setRecordingEnabled(false);
    }
    // Set before the session opens, so live frames are held off while the store changes over. A
    // failed open takes it back.
    playbackActive_ = true;
    if (state_.sessionRunning) {
        emit logMessage(coreText(CoreText::PlaybackEnteredWithSession));
    }
    player_.stop();
    syncPlaybackState();
    if (!player_.openSession(folder, error)) {
        playbackActive_ = false;
        return false;
    }
    // A live worker that passed the flag just before it was set may still be writing: the
    // reset waits for that write, and the store drops a late one that meets a playback write.
    frameStore_.reset();
    if (vizSink_) {
        vizSink_->clearFrames();
    }
    state_.playbackPath = folder;
    // The path is set just before this call because the sync clears it again if the player turns
    // out not to be open.
    syncPlaybackState();
    if (player_.isOpen()) {
        player_.play();
        syncPlaybackState();
    }
    return true;
}

void AppController::exitPlayback()
{
    // Either sign of an open session is enough to go on, so state_ is cleaned up even when the
    // player has already closed.
    if (!state_.playbackOpen && !player_.isOpen()) {
        return;
    }
    player_.closeSession();
    state_.playbackOpen = false;
    state_.playbackPlaying = false;
    state_.playbackAtEnd = false;
    state_.playbackPath.clear();
    state_.playbackIndex = -1;
    state_.playbackFrameCount = 0;
    state_.playbackCurrentMs = 0;
    state_.playbackTotalMs = 0;
    frameStore_.reset();
    output_.resetStreams();
    // The view is cleared only when a live session will refill it; otherwise the last played frame
    // stays visible.
    if (state_.sessionRunning && vizSink_) {
        vizSink_->clearFrames();
    }
    emit logMessage(coreText(state_.sessionRunning ? CoreText::PlaybackExitedToLive
                                                   : CoreText::PlaybackExitedKeepingFrame));
    // Cleared after the store and streams are reset, so live frames resume on an empty store.
    playbackActive_ = false;
    emitState();
}

void AppController::syncPlaybackState()
{
    state_.playbackOpen = player_.isOpen();
    state_.playbackPlaying = player_.isPlaying();
    state_.playbackAtEnd = player_.isOpen() && player_.isAtEnd();
    state_.playbackIndex = player_.currentIndex();
    state_.playbackFrameCount = player_.frameCount();
    state_.playbackCurrentMs = player_.currentMs();
    state_.playbackTotalMs = player_.totalMs();
    // With no session open, fixed empty values replace whatever the player reports; index -1 means
    // no frame.
    if (!player_.isOpen()) {
        state_.playbackPath.clear();
        state_.playbackAtEnd = false;
        state_.playbackIndex = -1;
        state_.playbackFrameCount = 0;
        state_.playbackCurrentMs = 0;
        state_.playbackTotalMs = 0;
        // Frames still count as flowing after playback closes only if a live session is running.
        state_.framesFlowing = state_.framesFlowing && state_.sessionRunning;
    }
    emitState();
}

void AppController::playbackRewind()
{
    player_.jumpToStart();
    syncPlaybackState();
}

void AppController::playbackSeek(qint64 index)
{
    player_.seek(index);
    // The index is not checked here; the state takes the position the player reports after the
    // seek.
    syncPlaybackState();
}

void AppController::playbackStepBackward()
{
    player_.stepBackward();
    syncPlaybackState();
}

void AppController::playbackStepForward()
{
    player_.stepForward();
    syncPlaybackState();
}

void AppController::playbackTogglePause()
{
    if (!player_.isOpen()) {
        return;
    }
    if (player_.isPlaying()) {
        player_.pause();
    } else {
        player_.play();
    }
    syncPlaybackState();
}

// The lighter path for position changes: it sends only playbackProgress, without the full state
// that syncPlaybackState() emits.
void AppController::onPlaybackPosition()
{
    state_.playbackIndex = player_.currentIndex();
    state_.playbackFrameCount = player_.frameCount();
    state_.playbackCurrentMs = player_.currentMs();
    state_.playbackTotalMs = player_.totalMs();
    emit playbackProgress(state_.playbackIndex, state_.playbackFrameCount, state_.playbackCurrentMs,
                          state_.playbackTotalMs);
}

void AppController::onPlaybackFrame(const HandFrameSnapshot& left, const HandFrameSnapshot& right,
                                    std::uint8_t flags)
{
    if (!state_.framesFlowing) {
        state_.framesFlowing = true;
        emitState();
    }
    // Flags 1 means left, 2 right and 3 both. Any other value, such as 0, delivers neither hand.
    const bool hasLeft = flags == 1 || flags == 3;
    const bool hasRight = flags == 2 || flags == 3;
    if (hasLeft) {
        emit statusFrame(left);
    }
    if (hasRight) {
        emit statusFrame(right);
    }
    if (!vizSink_) {
        return;
    }
    if (hasLeft) {
        frameStore_.write(left);
        vizSink_->onFrame(left);
    }
    if (hasRight) {
        frameStore_.write(right);
        vizSink_->onFrame(right);
    }
}

}  // namespace tav
