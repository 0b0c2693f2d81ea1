/*
 * Polls one of two tracker sources, OpenVR devices or PICO datagrams, from a single timer and
 * keeps the latest rows of each. Each tick reads the current source and adapts the timer to
 * whether that source is live. polled() goes out on each tick that gets past the retry delay,
 * while the tick's regular updated() is held to a minimum gap. Switching the source closes the
 * other one and drops its rows. The tracker chosen for each hand, the origin and the wrist offsets
 * are kept here too, and changing them tells listeners without waiting for a tick.
 */
#include "output/tracker_pose_service.h"

#include "output/tracker_texts.h"
#include "platform/registry_reader.h"

#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <cstring>

namespace tav {
namespace {

// Any hand value other than 0 selects the second slot, so the index stays within the two-element
// arrays.
int handSlot(int hand) { return hand == 0 ? 0 : 1; }

}  // namespace

TrackerPoseService::TrackerPoseService(QObject* parent) : TrackerPoseService(nullptr, parent) {}

TrackerPoseService::TrackerPoseService(std::unique_ptr<OpenVrRuntime> runtime, QObject* parent)
    : QObject(parent), registry_(std::make_unique<NativeRegistryReader>()), runtime_(std::move(runtime))
{
    // Built in the body, once registry_ exists, because the default runtime is given its raw
    // pointer.
    if (!runtime_) {
        runtime_ = std::make_unique<OpenVrRuntime>(registry_.get());
    }
    pico_.setLog([this](const QString& line) { emit logMessage(line); });
}

TrackerPoseService::~TrackerPoseService() { shutdown(); }

void TrackerPoseService::setWallClock(PicoUdpSource::WallClockMs clock) { pico_.setWallClock(std::move(clock)); }

void TrackerPoseService::startVivePolling()
{
    if (timer_) {
        return;
    }
    timer_ = new QTimer(this);
    timer_->setInterval(tracker_timing::kPollIdleMs);
    connect(timer_, &QTimer::timeout, this, &TrackerPoseService::pollTick);
    timer_->start();
    // The first poll runs at once instead of after a full idle interval.
    pollTick();
}

void TrackerPoseService::shutdown()
{
    if (timer_) {
        timer_->stop();
    }
    runtime_->shutdownRuntime();
    closePico();
}

void TrackerPoseService::closePico()
{
    pico_.close();
}

void TrackerPoseService::setTimerInterval(int ms)
{
    // Setting the interval of a running QTimer restarts it, so an unchanged value is skipped.
    if (timer_ && timer_->interval() != ms) {
        timer_->setInterval(ms);
    }
}

void TrackerPoseService::pollTick()
{
    const qint64 now = nowMs();
    if (source_ == TrackerSource::Pico) {
        setTimerInterval(pico_.isOpen() ? tracker_timing::kPollActiveMs : tracker_timing::kPollIdleMs);
        if (pico_.isOpen()) {
            picoRows_ = pico_.readPending();
        }
    } else if (!runtime_->isInitialized()) {
        setTimerInterval(tracker_timing::kPollIdleMs);
        // Between attempts the tick ends here without any signal, so a missing runtime is not
        // probed on each idle tick.
        if (now < nextRetryMs_) {
            return;
        }
        QString error;
        if (!runtime_->ensureInitialized(&error)) {
            nextRetryMs_ = now + tracker_timing::kOpenVrRetryMs;
            // Logged once per outage: the flag is cleared by a successful start or by a switch to
            // PICO, not by the next retry.
            if (!openVrUnavailableLogged_) {
                emit logMessage(trackerText(TrackerText::OpenVrUnavailable).arg(error));
                openVrUnavailableLogged_ = true;
            }
            if (!viveRows_.isEmpty()) {
                viveRows_.clear();
                emit updated();
            }
            emit polled();
            return;
        }
        nextRetryMs_ = 0;
        openVrUnavailableLogged_ = false;
        if (!openVrConnectedLogged_) {
            emit logMessage(trackerText(TrackerText::OpenVrConnected).arg(runtime_->libraryPath()));
            openVrConnectedLogged_ = true;
        }
    }
    // A separate test rather than an else branch, so the tick that brings the runtime up also
    // reads its first rows.
    if (source_ == TrackerSource::Vive && runtime_->isInitialized()) {
        setTimerInterval(tracker_timing::kPollActiveMs);
        rebuildViveRows();
    }
    emit polled();
    if (now - lastUpdatedMs_ >= tracker_timing::kUpdatedMinGapMs) {
        lastUpdatedMs_ = now;
        emit updated();
    }
}

void TrackerPoseService::rebuildViveRows() { viveRows_ = runtime_->readTrackers(originSet_ ? originMm_ : nullptr); }

void TrackerPoseService::setSource(TrackerSource source)
{
    if (source == source_) {
        return;
    }
    // Locating is switched off while source_ still names the old source, so listeners see the two
    // changes in that order.
    if (spatialLocate_) {
        spatialLocate_ = false;
        emit spatialLocateChanged(false);
        emit polled();
    }
    source_ = source;
    if (source == TrackerSource::Pico) {
        if (runtime_->isInitialized()) {
            runtime_->shutdownRuntime();
        }
        viveRows_.clear();
        // With the log flags and the retry time cleared, a return to OpenVR tries at once and
        // reports its result again.
        openVrUnavailableLogged_ = false;
        openVrConnectedLogged_ = false;
        nextRetryMs_ = 0;
    } else {
        if (pico_.isOpen()) {
            closePico();
        }
        picoRows_.clear();
    }
    emit sourceChanged(source);
    emit updated();
    emit polled();
}

void TrackerPoseService::setSpatialLocate(bool enabled)
{
    if (enabled == spatialLocate_) {
        return;
    }
    spatialLocate_ = enabled;
    emit spatialLocateChanged(enabled);
    emit polled();
}

bool TrackerPoseService::setOriginTracker(const QString& serial)
{
    if (source_ != TrackerSource::Vive || serial.isEmpty()) {
        return false;
    }
    // Read with a null origin, so the current origin stays out of the position that becomes the
    // next one. If the serial is absent or not tracked, the old origin stays in force.
    for (const TrackerEntry& row : runtime_->readTrackers(nullptr)) {
        if (row.serial == serial && row.tracked) {
            std::memcpy(originMm_, row.positionMm, sizeof originMm_);
            originSet_ = true;
            rebuildViveRows();
            emit updated();
            emit polled();
            return true;
        }
    }
    return false;
}

void TrackerPoseService::clearOrigin()
{
    if (source_ != TrackerSource::Vive) {
        return;
    }
    originSet_ = false;
    std::memset(originMm_, 0, sizeof originMm_);
    rebuildViveRows();
    emit updated();
    emit polled();
}

bool TrackerPoseService::isViveConnected() const
{
    return source_ == TrackerSource::Vive && runtime_->isInitialized();
}

QString TrackerPoseService::trackerSerialForHand(int hand) const { return handSerial_[handSlot(hand)]; }

void TrackerPoseService::setTrackerSerialForHand(int hand, const QString& serial)
{
    const QString trimmed = serial.trimmed();
    const int slot = handSlot(hand);
    if (trimmed == handSerial_[slot]) {
        return;
    }
    // One tracker serves one hand at most: giving hand 1 the serial that hand 0 holds clears hand
    // 0. An empty serial is exempt, so both hands may be unassigned.
    if (!trimmed.isEmpty() && handSerial_[1 - slot] == trimmed) {
        handSerial_[1 - slot].clear();
    }
    handSerial_[slot] = trimmed;
    emit updated();
    emit polled();
}

TrackerPoseService::Vec3Mm TrackerPoseService::wristOffsetMm(int hand) const { return wristOffsetMm_[handSlot(hand)]; }

TrackerPoseService::Vec3Mm TrackerPoseService::appliedWristOffsetMm(int hand) const
{
    return appliedWristOffsetMm_[handSlot(hand)];
}

// Changes only the edited offset; appliedWristOffsetMm() keeps its old value until
// applyWristOffsets() copies both hands across.
void TrackerPoseService::setWristOffsetMm(int hand, const Vec3Mm& offsetMm)
{
    wristOffsetMm_[handSlot(hand)] = offsetMm;
    if (wristOffsetEnabled_) {
        emit polled();
    }
}

void TrackerPoseService::setWristOffsetEnabled(bool enabled)
{
    if (enabled != wristOffsetEnabled_) {
        wristOffsetEnabled_ = enabled;
        emit polled();
    }
}

void TrackerPoseService::applyWristOffsets()
{
    appliedWristOffsetMm_[0] = wristOffsetMm_[0];
    appliedWristOffsetMm_[1] = wristOffsetMm_[1];
    emit polled();
}

// Returns only once valid joints have arrived, the wait has run out or the socket was closed. The
// wait spins a nested event loop, so other slots, including stopPico() and setSource(), can run
// before this returns.
bool TrackerPoseService::startPico(quint16 port, QString* error)
{
    const auto fail = [error](const QString& text) {
        if (error) {
            *error = text;
        }
        return false;
    };
    if (source_ != TrackerSource::Pico) {
        return fail(trackerText(TrackerText::PicoNotPicoSource));
    }
    QString bindError;
    if (!pico_.bind(port, &bindError)) {
        emit logMessage(trackerText(TrackerText::PicoConnectFailed).arg(bindError));
        emit updated();
        return fail(bindError);
    }
    // If this read already leaves valid joints, the wait below is skipped.
    picoRows_ = pico_.readPending();
    emit logMessage(trackerText(TrackerText::PicoWaitingForData).arg(port));

    if (!pico_.jointsValid()) {
        // A stop, a source switch or the service's end inside the wait closes the socket (or
        // deletes this object); the wait then ends without touching either.
        QPointer<TrackerPoseService> self(this);
        // Comparing the count instead of isOpen() also catches a close that was followed by a new
        // bind during the wait.
        const quint64 closesBefore = pico_.closeCount();
        QEventLoop loop;
        QTimer step;
        QTimer cap;
        cap.setSingleShot(true);
        connect(&step, &QTimer::timeout, &loop, [&] {
            // self has to be tested first, because pico_ is a member and is gone once the service
            // is deleted.
            if (!self || pico_.closeCount() != closesBefore) {
                loop.quit();
                return;
            }
            picoRows_ = pico_.readPending();
            if (pico_.jointsValid()) {
                loop.quit();
            }
        });
        connect(&cap, &QTimer::timeout, &loop, &QEventLoop::quit);
        connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);
        step.start(tracker_timing::kPicoWaitStepMs);
        // Bounds the wait; when it fires without valid joints, control falls through to the
        // closing code at the end.
        cap.start(picoWaitCapMs_);
        loop.exec();
        if (!self) {
            // fail holds nothing but the caller's error pointer, so it still works after this
            // object is gone. No member may be used on this path.
            return fail(trackerText(TrackerText::PicoStoppedWhileWaiting));
        }
        if (pico_.closeCount() != closesBefore) {
            return fail(trackerText(TrackerText::PicoStoppedWhileWaiting));
        }
    }
    if (pico_.jointsValid()) {
        emit logMessage(trackerText(TrackerText::PicoReceived).arg(port));
        emit updated();
        emit polled();
        return true;
    }
    closePico();
    picoRows_.clear();
    const QString text = trackerText(TrackerText::PicoNoData);
    emit logMessage(trackerText(TrackerText::PicoConnectFailed).arg(text));
    emit updated();
    emit polled();
    return fail(text);
}

void TrackerPoseService::stopPico()
{
    // Leftover rows count as something to stop even when the socket is already closed.
    if (!pico_.isOpen() && picoRows_.isEmpty()) {
        return;
    }
    closePico();
    picoRows_.clear();
    if (source_ == TrackerSource::Pico && spatialLocate_) {
        spatialLocate_ = false;
        emit spatialLocateChanged(false);
        emit polled();
    }
    emit logMessage(trackerText(TrackerText::PicoStopped));
    emit updated();
    emit polled();
}

bool TrackerPoseService::isPicoFresh(int maxAgeMs) const
{
    const qint64 last = pico_.lastDatagramMs();
    // The age limit is inclusive: with 200 ms, a datagram from 1000 is fresh at 1200 but not at
    // 1201. A last time of 0 is never fresh.
    return pico_.isOpen() && pico_.jointsValid() && last > 0 && nowMs() - last <= maxAgeMs;
}

bool TrackerPoseService::copyPicoJoints(PicoJointTable* out) const
{
    // On false, *out is left as it was.
    if (!pico_.jointsValid() || !out) {
        return false;
    }
    *out = pico_.frame().joints;
    return true;
}

// Unlike copyPicoJoints(), this does not ask whether the joints are valid; it copies what the last
// stored frame holds.
void TrackerPoseService::picoControllers(PicoControllerState out[2]) const
{
    if (out) {
        out[0] = pico_.frame().controllers[0];
        out[1] = pico_.frame().controllers[1];
    }
}

void TrackerPoseService::picoStatusBytes(quint64* out) const
{
    if (!out) {
        return;
    }
    quint64 value = 0;
    // Goes from the last byte down, so byte 0 ends up in the lowest 8 bits: bytes 1, 2 and then
    // zeros give 0x0201, or 513, whatever the machine's byte order.
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | pico_.frame().statusBytes[i];
    }
    *out = value;
}

}  // namespace tav
