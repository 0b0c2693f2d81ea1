/*
 * Sends hand and body data as UDP datagrams from one sender thread, and passes frames and settings
 * on to the CSV and BVH recorders. Hand frames take two ways: pushHandFrame fills a ring that
 * drain empties to the lower-rate routes, while tickStep paces runTick, which reads the frame
 * store, resamples and serves the high-rate routes and the body. Both ways meet in routeFrame.
 * Routes, pairing and body are guarded by routeMutex_ and the ring by ringMutex_. The socket, the
 * histories and the left-hand pair belong to the sender thread, which other threads reach through
 * post.
 */
#include "output/output_coordinator.h"

#include "core/hand_frame_store.h"
#include "core/thread_handoff.h"
#include "output/bvh_record_service.h"
#include "output/csv_record_service.h"
#include "output/output_texts.h"

#include <QNetworkProxy>
#include <QThread>
#include <QUdpSocket>

#include <algorithm>
#include <cstring>
#include <future>

namespace tav {
namespace {

constexpr std::int64_t kNsPerS = 1'000'000'000;

// A rate of 0 or less counts as 1 Hz, which avoids a division by zero; 120 Hz gives 8333333 ns.
std::int64_t periodForRate(int rateHz) { return kNsPerS / std::max(1, rateHz); }

// Decides which way a hand route is served: above the limit by the resampling tick, at or below it
// once per pushed frame.
bool isHighRate(const UdpRoute& route) { return route.rateHz > OutputCoordinator::kMaxPerFrameRateHz; }

bool isPairedMode(int mode) { return mode == kRouteModeShnfWrist || mode == kRouteModeShnfForearm; }

}  // namespace

OutputCoordinator::OutputCoordinator(QObject* parent, PacingClock* clock) : QObject(parent), timer_(clock)
{
    csv_ = new CsvRecordService(this);
    bvh_ = new BvhRecordService(this);
    for (RecordService* recorder : {static_cast<RecordService*>(csv_), static_cast<RecordService*>(bvh_)}) {
        connect(recorder, &RecordService::statusMessage, this, &OutputCoordinator::statusMessage);
        connect(recorder, &RecordService::recordingStarted, this, [this] { emit recordingStarted(); });
        connect(recorder, &RecordService::recordingFinished, this,
                [this](int count, const QString&) { emit recordingFinished(count); });
    }

    thread_ = new QThread(this);
    thread_->setObjectName(QStringLiteral("udp-sender"));
    // Created without a parent, because an object with a parent cannot be moved to another thread.
    // Work queued on it runs on the sender thread.
    worker_ = new QObject;
    worker_->moveToThread(thread_);
    connect(thread_, &QThread::started, worker_, [this] { onThreadStarted(); });
    // finished is emitted on the sender thread itself, after its event loop has ended.
    connect(thread_, &QThread::finished, worker_, [this] { onThreadFinished(); }, Qt::DirectConnection);
    orderThreadEndBeforeWait(thread_);
    thread_->start(QThread::InheritPriority);
}

OutputCoordinator::~OutputCoordinator()
{
    // The recorders are stopped first, each with a time limit, while the sender is still alive.
    csv_->shutdown(kRecorderShutdownMs);
    bvh_->shutdown(kRecorderShutdownMs);
    if (thread_) {
        // The flag goes up before the signal, so a sender roused from its wait sees it and does
        // not queue another tick.
        stop_ = true;
        timer_.signalStop();
        if (worker_) {
            // Every call queued before this one has run once it returns.
            invokeBlocking(worker_, [] {});
        }
        thread_->quit();
        if (!waitForThread(thread_, QDeadlineTimer(kThreadStopWaitMs))) {
            emit statusMessage(outputText(OutputText::UdpSenderStopTimeout));
            // A running QThread must never be destroyed: the thread and its worker are left
            // alive, unowned, for the rest of the process (a deliberate leak).
            thread_->setParent(nullptr);
            // The abandoned thread may still be using both objects, so only the pointers are
            // forgotten and nothing is deleted.
            worker_ = nullptr;
            socket_ = nullptr;
        }
        thread_ = nullptr;
    }
}

// Runs fn on the sender thread. The call is queued before the wake: in the other order the sender
// could wake, find nothing and go back to sleep until its next tick. Once the worker is gone,
// calls are dropped silently.
template <class Fn>
void OutputCoordinator::post(Fn&& fn)
{
    if (!worker_) {
        return;
    }
    invokeQueued(worker_, std::forward<Fn>(fn));
    timer_.wake();
}

bool OutputCoordinator::onSenderThread() const { return thread_ && QThread::currentThread() == thread_; }

bool OutputCoordinator::playbackActive() const
{
    // The flag is owned elsewhere; with none set, playback counts as inactive.
    const std::atomic<bool>* flag = playbackFlag_.load();
    return flag && flag->load();
}

void OutputCoordinator::setRoutes(const UdpRoute (&routes)[kUdpRouteCount])
{
    // There is one tick for all routes, so it runs at the highest enabled rate: with routes at 90
    // and 240 Hz it asks for 240, and each tick serves every high-rate route. Disabled routes have
    // no influence.
    int rateHz = kMinSendRateHz;
    bool perFrame = false;
    bool tick = false;
    bool body = false;
    {
        std::lock_guard<std::mutex> lock(routeMutex_);
        for (int i = 0; i < kUdpRouteCount; ++i) {
            routes_[i] = routes[i];
            const UdpRoute& r = routes[i];
            if (!r.enabled) {
                continue;
            }
            rateHz = std::max(rateHz, r.rateHz);
            // Body routes go with the tick whatever their rate, so they do not count as per-frame
            // routes.
            perFrame = perFrame || (r.mode != kBodyMode && !isHighRate(r));
            tick = tick || r.mode == kBodyMode || isHighRate(r);
            body = body || r.mode == kBodyMode;
        }
    }
    sendRateHz_ = rateHz;
    perFrameRoutes_ = perFrame;
    tickRoutes_ = tick;
    bodyRoutes_ = body;
    // Posted after the flags are stored, since rearm reads them to decide whether the tick has to
    // start.
    post([this, rateHz] { rearm(rateHz); });
}

void OutputCoordinator::setUdpSendEnabled(bool enabled)
{
    // The flag is tested when a frame is pushed, drained or ticked, so switching off also discards
    // frames already waiting in the ring.
    udpEnabled_ = enabled;
    if (!enabled) {
        return;
    }
    int count = 0;
    {
        std::lock_guard<std::mutex> lock(routeMutex_);
        count = int(std::count_if(std::begin(routes_), std::end(routes_), [](const UdpRoute& r) { return r.enabled; }));
    }
    emit statusMessage(outputText(OutputText::UdpSendingRoutes).arg(count));
}

void OutputCoordinator::setExportCoordFrame(int coordFrame)
{
    coordFrame_ = coordFrame;
    csv_->setCoordFrame(coordFrame);
    bvh_->setCoordFrame(coordFrame);
}

void OutputCoordinator::setTimestampPairing(bool enabled)
{
    {
        std::lock_guard<std::mutex> lock(routeMutex_);
        pairing_ = enabled;
    }
    // pairCount_ is used by the sender thread without a lock, so another thread has the reset
    // queued there; with no worker, or on that thread already, it is set directly. Dropping to 0
    // makes pairing start again from two fresh left frames.
    if (!worker_ || onSenderThread()) {
        pairCount_ = 0;
    } else {
        post([this] { pairCount_ = 0; });
    }
}

void OutputCoordinator::setRecordingEnabled(bool enabled)
{
    if (enabled == recordingEnabled_) {
        return;
    }
    recordingEnabled_ = enabled;
    if (enabled) {
        // The format is looked at only when recording starts. Stopping addresses both recorders,
        // so a format changed meanwhile cannot leave one running.
        if (recordFormat_ == 1) {
            bvh_->startRecording();
        } else {
            csv_->startRecording();
        }
        return;
    }
    csv_->stopRecording();
    bvh_->stopRecording();
    emit statusMessage(outputText(OutputText::RecordingOff));
}

void OutputCoordinator::setStorageDirectory(const QString& dir)
{
    csv_->setStorageRoot(dir);
    bvh_->setStorageRoot(dir);
}

bool OutputCoordinator::isRecording() const { return csv_->isActive() || bvh_->isActive(); }

qint64 OutputCoordinator::recordedFrameCount() const
{
    // A running recorder is asked first, because the selected format may no longer be the one
    // being recorded; when idle, the selected format decides.
    if (bvh_->isActive()) {
        return bvh_->recordedCount();
    }
    if (csv_->isActive()) {
        return csv_->recordedCount();
    }
    return recordFormat_ == 1 ? bvh_->recordedCount() : csv_->recordedCount();
}

void OutputCoordinator::pushHandFrame(const HandFrameSnapshot& snapshot)
{
    if (!udpEnabled_ || !perFrameRoutes_) {
        return;
    }
    bool schedule = false;
    {
        std::lock_guard<std::mutex> lock(ringMutex_);
        // In a full ring the write position is also the oldest entry. Lowering the count by one
        // moves the reading position past it, so the newest frames are kept and the pusher never
        // waits for room.
        if (ringCount_ == kRingSlots) {
            ringCount_ = kRingSlots - 1;  // the oldest frame is overwritten
            framesDropped_.fetch_add(1, std::memory_order_relaxed);
        }
        ring_[ringWrite_] = snapshot;
        ringWrite_ = (ringWrite_ + 1) % kRingSlots;
        ++ringCount_;
        framesQueued_.fetch_add(1, std::memory_order_relaxed);
        // At most one drain is pending at a time, and it takes all the frames that arrive before
        // it ends.
        if (!drainScheduled_) {
            drainScheduled_ = true;
            schedule = true;
        }
    }
    // Posted after the lock is released, so the sender does not wake only to wait for this mutex.
    if (schedule) {
        post([this] { drain(); });
    }
}

void OutputCoordinator::forwardToRecorders(const HandFrameSnapshot& snapshot)
{
    csv_->onWorkerFrame(snapshot);
    bvh_->onWorkerFrame(snapshot);
}

void OutputCoordinator::setBodyFrame(const float* positions, const float* orientations, quint64 timeNs,
                                     const uchar* controllerButtons, const float* values13and14,
                                     const quint64* statusBytes, const float* values15and16)
{
    // One missing array rejects the whole frame, so a body is never a mixture of new and old
    // parts. The copy sizes come from the members of body_, and the caller's arrays must be at
    // least that long.
    if (!positions || !orientations || !controllerButtons || !values13and14 || !statusBytes || !values15and16) {
        return;
    }
    std::lock_guard<std::mutex> lock(routeMutex_);
    std::memcpy(body_.jointPosM, positions, sizeof(body_.jointPosM));
    std::memcpy(body_.jointQuat, orientations, sizeof(body_.jointQuat));
    body_.timeNs = timeNs;
    std::memcpy(body_.controllerButtons, controllerButtons, sizeof(body_.controllerButtons));
    std::memcpy(body_.values13and14, values13and14, sizeof(body_.values13and14));
    std::memcpy(body_.statusBytes, statusBytes, sizeof(body_.statusBytes));
    std::memcpy(body_.values15and16, values15and16, sizeof(body_.values15and16));
    bodyValid_ = true;
}

void OutputCoordinator::clearBodyFrame()
{
    std::lock_guard<std::mutex> lock(routeMutex_);
    // This flag alone stops the sending. The joint poses and the time stay in place, while the
    // controller and status values are zeroed.
    bodyValid_ = false;
    std::memset(body_.controllerButtons, 0, sizeof(body_.controllerButtons));
    std::memset(body_.values13and14, 0, sizeof(body_.values13and14));
    std::memset(body_.statusBytes, 0, sizeof(body_.statusBytes));
    std::memset(body_.values15and16, 0, sizeof(body_.values15and16));
}

void OutputCoordinator::resetStreams()
{
    // On the sender thread, waiting for a queued call would block the very thread that has to run
    // it, so the work is done directly.
    if (!worker_ || onSenderThread()) {
        clearStreams();
        return;
    }
    // Queued first and woken after, so the sender cannot go back to its wait before the call.
    std::promise<void> done;
    post([this, &done] {
        clearStreams();
        done.set_value();
    });
    // Returns only after the clearing has run, which also keeps the promise, captured by
    // reference, alive long enough.
    done.get_future().wait();
}

void OutputCoordinator::clearStreams()
{
    for (HandHistory& hand : hands_) {
        hand.lastSeq = 0;
        hand.lastTakeNs = 0;
        hand.writeIndex = 0;
        hand.count = 0;
    }
    // The two stored left frames need no clearing: sendPaired ignores them until the count is 2
    // again.
    pairCount_ = 0;
    {
        std::lock_guard<std::mutex> lock(ringMutex_);
        // drainScheduled_ is left alone: a drain still queued finds the ring empty and resets the
        // flag itself.
        ringCount_ = 0;
        ringWrite_ = 0;
    }
    std::lock_guard<std::mutex> lock(routeMutex_);
    bodyValid_ = false;
    body_.timeNs = 0;
}

std::array<quint64, kUdpRouteCount> OutputCoordinator::routePacketCounts() const
{
    std::array<quint64, kUdpRouteCount> counts{};
    for (int i = 0; i < kUdpRouteCount; ++i) {
        // Each counter is read on its own, so the numbers need not belong to one and the same
        // instant.
        counts[i] = routeCounters_[i].load(std::memory_order_relaxed);
    }
    return counts;
}

void OutputCoordinator::onThreadStarted()
{
    // Created here rather than in the constructor so that the socket belongs to the thread that
    // uses it.
    socket_ = new QUdpSocket;
    socket_->setProxy(QNetworkProxy::NoProxy);
    // Port 0 lets the system choose a free source port. A failure is reported, but the thread
    // carries on.
    if (!socket_->bind(QHostAddress::AnyIPv4, 0)) {
        emit statusMessage(outputText(OutputText::UdpBindFailed).arg(socket_->errorString()));
    }
    // A multicast lifetime of 1 keeps the datagrams from passing a router.
    socket_->setSocketOption(QAbstractSocket::MulticastTtlOption, 1);
    stop_ = false;
    timer_.resetStop();
    periodNs_ = periodForRate(sendRateHz_);
    // Due at once, so the first tick sends without waiting out a period.
    dueNs_ = timer_.nowNs();
    armed_ = false;
    if (tickRoutes_ || bodyRoutes_) {
        armed_ = true;
        tickStep();
    }
}

void OutputCoordinator::onThreadFinished()
{
    // Runs on the sender thread, where the socket was made. The null pointers afterwards turn post
    // and the send paths into no-ops.
    delete socket_;
    socket_ = nullptr;
    worker_->deleteLater();
    worker_ = nullptr;
}

void OutputCoordinator::drain()
{
    std::unique_lock<std::mutex> lock(ringMutex_);
    while (ringCount_ > 0 && !stop_) {
        // The oldest frame lies ringCount_ places behind the write position; adding kRingSlots
        // keeps the index from going negative. With 8 slots, write position 2 and 5 frames this is
        // (2 - 5 + 8) % 8 = 5.
        drainFrame_ = ring_[(ringWrite_ - ringCount_ + kRingSlots) % kRingSlots];
        --ringCount_;
        // Building and sending happen without the lock, so a pusher is not held up by the socket;
        // this is why the frame is copied out first.
        lock.unlock();
        if (!playbackActive() && udpEnabled_) {
            routeFrame(drainFrame_, false, false);
        }
        lock.lock();
    }
    // Reset under the same lock that saw the ring empty: a frame pushed afterwards finds the flag
    // false and schedules a new drain, so none is left behind unnoticed.
    drainScheduled_ = false;
}

void OutputCoordinator::rearm(int rateHz)
{
    // Makes the next tick due now, so a new rate applies at once instead of after the old period.
    dueNs_ = timer_.nowNs();
    periodNs_ = periodForRate(rateHz);
    // armed_ tells whether a tickStep chain is running; testing it prevents a second chain, which
    // would double the steps.
    if (!armed_ && !stop_ && (tickRoutes_ || bodyRoutes_)) {
        armed_ = true;
        periodNs_ = periodForRate(sendRateHz_);
        tickStep();
    }
}

void OutputCoordinator::tickStep()
{
    if (stop_ || !(tickRoutes_ || bodyRoutes_)) {
        // Ends the chain and lets a later rearm start it again when a route needs the tick.
        armed_ = false;
        return;
    }
    const std::int64_t nowNs = timer_.nowNs();
    // post can end the wait early, so a step may arrive before its time; it then sends nothing and
    // waits for the remainder.
    if (nowNs >= dueNs_) {
        dueNs_ += periodNs_;
        // With a 10 ms period and a tick due at 100, running at 104 sets the next to 110, which
        // keeps the rhythm; running at 125 finds 110 already past and sets 135.
        if (dueNs_ <= nowNs) {
            dueNs_ = nowNs + periodNs_;  // missed ticks are dropped, not caught up
        }
        runTick();
    }
    timer_.waitUntil(dueNs_);
    if (!stop_) {
        // Queued, so that drains and settings queued meanwhile run between ticks.
        QMetaObject::invokeMethod(worker_, [this] { tickStep(); }, Qt::QueuedConnection);
    }
}

void OutputCoordinator::runTick()
{
    if (playbackActive() || !udpEnabled_ || !socket_ || !(tickRoutes_ || bodyRoutes_)) {
        return;
    }
    if (bodyRoutes_) {
        UdpRoute routes[kUdpRouteCount];
        bool haveBody = false;
        {
            // Routes and body are copied in one locked step, so the datagram is built and sent
            // without holding up setBodyFrame.
            std::lock_guard<std::mutex> lock(routeMutex_);
            std::copy(std::begin(routes_), std::end(routes_), std::begin(routes));
            haveBody = bodyValid_;
            if (haveBody) {
                bodyCopy_ = body_;
            }
        }
        // Only a held body is sent: a receiver cannot tell zeros or a cleared body from a real one.
        if (haveBody) {
            buildBodyDatagram(bodyCopy_, bodyBuffer_);
            for (int i = 0; i < kUdpRouteCount; ++i) {
                if (routes[i].enabled && routes[i].mode == kBodyMode) {
                    sendBody(routes[i], i);
                }
            }
        }
    }
    const HandFrameStore* store = store_.load();
    if (!tickRoutes_ || !store) {
        return;
    }
    const std::int64_t nowNs = timer_.nowNs();
    // Aiming a fixed delay into the past makes it likely that frames on both sides of the target
    // have already arrived.
    const std::int64_t targetNs = nowNs - kResampleDelayNs;
    for (HandId hand : {HandId::Left, HandId::Right}) {
        HandHistory& h = hands_[handSlot(hand)];
        if (store->read(hand, &takenFrame_, &h.lastSeq)) {
            h.lastTakeNs = nowNs;
            // Stamped with the tick's time, not the frame's own host time, so that stamps and
            // target are on the same clock.
            h.entries[h.writeIndex] = StampedSnapshot{takenFrame_, nowNs};
            h.writeIndex = (h.writeIndex + 1) % kHistoryEntries;
            h.count = std::min(h.count + 1, kHistoryEntries);
        }
    }
    // Both hands get the same target, so the left and right frames of one tick carry the same host
    // time.
    for (HandHistory& h : hands_) {
        resampleAndRoute(h, nowNs, targetNs);
    }
}

void OutputCoordinator::resampleAndRoute(HandHistory& h, std::int64_t nowNs, std::int64_t targetNs)
{
    // A hand with no new frame for too long loses its history; it then stays silent until frames
    // return, and old poses are not blended with new ones.
    if (h.lastTakeNs > 0 && nowNs - h.lastTakeNs > kStaleHandNs) {
        h.count = 0;
        h.writeIndex = 0;
        h.lastTakeNs = 0;
        return;
    }
    if (h.count == 0) {
        return;
    }
    const StampedSnapshot* e[kHistoryEntries] = {};
    for (int k = 0; k < h.count; ++k) {
        // Puts the ring in time order, so that e[0] is the oldest entry and e[count - 1] the
        // newest.
        e[k] = &h.entries[(h.writeIndex - h.count + k + kHistoryEntries) % kHistoryEntries];
    }
    const StampedSnapshot& oldest = *e[0];
    const StampedSnapshot& newest = *e[h.count - 1];
    // With a single frame, or a target before all of them, there is nothing to blend and the
    // oldest is held.
    if (h.count == 1 || targetNs <= oldest.stampNs) {
        resampledFrame_ = oldest.snapshot;
    } else if (targetNs >= newest.stampNs) {
        // A short overrun continues the motion of the last two frames; past the limit the newest
        // pose is held instead. At least two entries exist here, so count - 2 is a valid index.
        resampledFrame_ = targetNs - newest.stampNs > kMaxExtrapolationNs
                              ? newest.snapshot
                              : extrapolateSnapshot(*e[h.count - 2], newest, targetNs);
    } else {
        resampledFrame_ = newest.snapshot;
        for (int k = 0; k + 1 < h.count; ++k) {
            const StampedSnapshot& a = *e[k];
            const StampedSnapshot& b = *e[k + 1];
            if (a.stampNs <= targetNs && targetNs <= b.stampNs) {
                const std::int64_t gapNs = b.stampNs - a.stampNs;
                // Stamps of 100 and 110 ms with a target of 104 give f = 0.4. A zero gap would
                // divide by zero, and across a long gap a blend would invent motion, so both take
                // the later frame.
                resampledFrame_ = gapNs > 0 && gapNs <= kMaxInterpolationGapNs
                                      ? interpolateSnapshots(a, b, float(double(targetNs - a.stampNs) / double(gapNs)),
                                                             targetNs)
                                      : b.snapshot;
                break;
            }
        }
    }
    // Needed for held frames, which would otherwise keep their own time; the other branches have
    // set it already.
    resampledFrame_.hostTimeNs = targetNs;
    routeFrame(resampledFrame_, true, true);
}

void OutputCoordinator::routeFrame(const HandFrameSnapshot& frame, bool tick, bool highRate)
{
    if (!socket_) {
        return;
    }
    // Working on a copy keeps the lock short and gives the whole frame one consistent set of
    // routes.
    UdpRoute routes[kUdpRouteCount];
    bool pairing = false;
    {
        std::lock_guard<std::mutex> lock(routeMutex_);
        std::copy(std::begin(routes_), std::end(routes_), std::begin(routes));
        pairing = pairing_;
    }
    bool selected[kUdpRouteCount]{};
    bool anySelected = false;
    bool needPlain = false;
    bool needJoint = false;
    bool needForearm = false;
    for (int i = 0; i < kUdpRouteCount; ++i) {
        const UdpRoute& r = routes[i];
        // Per-frame calls pass highRate false and ticks pass true, so a hand route is served by
        // exactly one of the two ways.
        selected[i] = r.enabled && r.mode != kBodyMode && isHighRate(r) == highRate;
        if (!selected[i]) {
            continue;
        }
        anySelected = true;
        needJoint = needJoint || r.mode == kRouteModeShnfWrist;
        needForearm = needForearm || r.mode == kRouteModeShnfForearm;
        needPlain = needPlain || !isPairedMode(r.mode);
    }
    if (!anySelected) {
        return;
    }
    const int coordFrame = coordFrame_;
    if (needForearm) {
        // The forearm frame carries the wrist-relative joints too.
        forearmFrame_ = makeForearmExportFrame(frame, coordFrame);
    } else if (needJoint) {
        jointFrame_ = makeJointExportFrame(frame, coordFrame);
    }
    // When no paired-mode route is selected this refers to an older frame, but the code below then
    // does not read it.
    const ExportHandFrame& wristFrame = needForearm ? forearmFrame_ : jointFrame_;
    if (needPlain) {
        plainFrame_ = makeExportFrame(frame);
    }

    // A device time of 0 or less means unknown and becomes 0, the value tested below.
    const std::uint64_t deviceUs = frame.deviceTimeUs > 0 ? std::uint64_t(frame.deviceTimeUs) : 0;
    const bool left = handSlot(frame.hand) == 0;
    // Remembers the last two left frames, for right frames to be matched against. Resampled ticks
    // and frames without device time or IK result are left out, since they cannot be placed on the
    // device clock or have no joints to blend.
    if (pairing && !tick && left && deviceUs != 0 && frame.ikValid) {
        prevLeft_ = curLeft_;
        curLeft_ = (needForearm || needJoint) ? wristFrame : makeJointExportFrame(frame, coordFrame);
        pairCount_ = std::min(pairCount_ + 1, 2);
    }

    for (int i = 0; i < kUdpRouteCount; ++i) {
        if (!selected[i]) {
            continue;
        }
        const UdpRoute& r = routes[i];
        if (!isPairedMode(r.mode)) {
            // Per-frame datagrams carry device time, with microseconds turned into nanoseconds,
            // when it is known; otherwise, and on ticks, they carry host time.
            sendHand(plainFrame_, false, r, i, !tick && deviceUs != 0 ? deviceUs * 1000 : plainFrame_.hostTimeNs);
            continue;
        }
        if (tick) {
            sendHand(wristFrame, true, r, i, wristFrame.hostTimeNs);
        } else if (!pairing || deviceUs == 0) {
            sendHand(wristFrame, false, r, i, deviceUs != 0 ? deviceUs * 1000 : wristFrame.hostTimeNs);
        } else if (!left) {
            sendPaired(r, i, wristFrame, deviceUs);
        }
    }
}

void OutputCoordinator::sendPaired(const UdpRoute& route, int routeIndex, const ExportHandFrame& right,
                                   std::uint64_t timeUs)
{
    const std::uint64_t n = prevLeft_.deviceTimeUs;
    const std::uint64_t o = curLeft_.deviceTimeUs;
    const std::uint64_t p = timeUs;
    // Unsigned arithmetic lets the counter wrap: -1 followed by 0 still counts as consecutive.
    const bool consecutive = std::uint32_t(curLeft_.frameCounter) == std::uint32_t(prevLeft_.frameCounter) + 1u;
    // The right frame's time must lie within the two left times, and these must be close together
    // with no frame lost between them. Otherwise neither hand is sent for this route.
    if (pairCount_ < 2 || n == 0 || !(n < o) || p < n || p > o || o - n > kMaxPairSpanUs || !consecutive) {
        return;
    }
    // Fields other than the joints being blended come from the newer left frame; if the times
    // match it exactly, its joints are used unchanged as well.
    pairedLeft_ = curLeft_;
    pairedLeft_.hand = 0;
    const bool forearm = route.mode == kRouteModeShnfForearm;
    const int joints = forearm ? kExportForearmJoints : kExportHandJoints;
    const ExportJoint* a = forearm ? prevLeft_.forearmJoints : prevLeft_.wristJoints;
    const ExportJoint* b = forearm ? curLeft_.forearmJoints : curLeft_.wristJoints;
    ExportJoint* out = forearm ? pairedLeft_.forearmJoints : pairedLeft_.wristJoints;
    if (p == n) {
        std::copy(a, a + joints, out);
    } else if (p != o) {
        // With left times 10000 and 20000 us, a right frame at 12500 gives f = 0.25; one at 15000
        // is the exact midpoint, detected in integers rather than by comparing floats.
        const float f = float(double(p - n) / double(o - n));
        const bool midpoint = p - n == o - p;
        for (int j = 0; j < joints; ++j) {
            // One joint that cannot be blended drops the pair, so no half-filled left hand goes
            // out.
            if (!blendJointPose(a[j], b[j], f, midpoint, out[j])) {
                return;
            }
        }
    }
    // Both hands carry the right frame's device time, which lets a receiver match them.
    sendHand(pairedLeft_, false, route, routeIndex, p * 1000);
    sendHand(right, false, route, routeIndex, p * 1000);
}

void OutputCoordinator::sendHand(const ExportHandFrame& frame, bool resampled, const UdpRoute& route, int routeIndex,
                                 std::uint64_t timeNs)
{
    const std::size_t size = buildHandDatagram(frame, resampled, route.mode, timeNs, handBuffer_);
    if (size == 0) {
        return;  // the mode has nothing to send for this frame
    }
    // The route's own counter is passed along with the datagram, while countSend keeps the totals
    // over all routes.
    countSend(sendCountedDatagram(socket_, handBuffer_.data(), size, route.address, route.port,
                                  &routeCounters_[routeIndex]));
}

void OutputCoordinator::sendBody(const UdpRoute& route, int routeIndex)
{
    countSend(sendCountedDatagram(socket_, bodyBuffer_.data(), bodyBuffer_.size(), route.address, route.port,
                                  &routeCounters_[routeIndex]));
}

void OutputCoordinator::countSend(bool sent)
{
    (sent ? datagramsSent_ : sendFailures_).fetch_add(1, std::memory_order_relaxed);
}

}  // namespace tav
