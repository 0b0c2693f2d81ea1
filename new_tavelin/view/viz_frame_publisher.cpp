/*
 * Moves each hand's newest stored attitude through a small per-hand state and out to the view as a
 * display rotation. A request queues a zero-delay timer start on the thread given to attach; the
 * timeout drains the store and rearms itself while frames wait, so that thread needs a running
 * event loop. Consuming a frame updates the hand's sample under the state lock, computes the
 * orientation under it, then calls the sink with the lock released. Until a reference is captured
 * the orientation comes from the heading-free filter, afterwards from sample against reference.
 * Nothing drains before attach has supplied a store, a sink and a thread.
 */
#include "view/viz_frame_publisher.h"

#include "core/hand_frame_store.h"
#include "core/quat_math.h"
#include "view/hand_viz_sink.h"

#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace tav {
namespace {

constexpr double kMinNorm = 1e-9;
// Below these lengths the w and z parts are too small to define a turn about z, and dividing by
// them would only amplify noise.
constexpr double kIncrementTwistMin = 1e-12;
constexpr double kFirstTwistMin = 1e-8;
constexpr double kPi = 3.14159265358979323846;
constexpr QuatD kIdentity{1.0, 0.0, 0.0, 0.0};

std::array<float, 4> toFloat(const QuatD& q)
{
    return {static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2]), static_cast<float>(q[3])};
}

char handLetter(int hand) { return hand != 0 ? 'R' : 'L'; }

}  // namespace

QuatD normalizeQuatOrIdentity(const QuatD& q)
{
    const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    // The finite test comes first because a NaN norm would pass the comparison with kMinNorm as
    // not smaller.
    if (!std::isfinite(n) || n < kMinNorm) {
        return kIdentity;
    }
    return {q[0] / n, q[1] / n, q[2] / n, q[3] / n};
}

QuatD mulQuatNormalized(const QuatD& a, const QuatD& b) { return normalizeQuatOrIdentity(hamiltonProduct(a, b)); }

// The output is accumulated: each sample adds its change since the previous one, less the part
// about z. It therefore depends on the path taken, not on the latest sample alone.
QuatD HeadingFreeFilter::step(const QuatD& sample)
{
    QuatD s = normalizeQuatOrIdentity(sample);
    if (initialized) {
        // q and -q are the same rotation. Taking the sign nearer to the previous sample makes the
        // increment the short way round.
        if (s[0] * previous[0] + s[1] * previous[1] + s[2] * previous[2] + s[3] * previous[3] < 0.0) {
            for (double& c : s) {
                c = -c;
            }
        }
        // The increment stands on the left of the previous sample, so the z axis it is split about
        // is the fixed one and not the hand's own.
        const QuatD d = normalizeQuatOrIdentity(hamiltonProduct(s, conjugate(previous)));
        // Drop the increment's twist about z, keep its swing.
        QuatD swing = d;
        const double h = std::hypot(d[0], d[3]);
        if (h > kIncrementTwistMin) {
            double tw = d[0] / h;
            double tz = d[3] / h;
            if (tw < 0.0) {
                tw = -tw;
                tz = -tz;
            }
            // The increment is twist times swing, so the conjugate twist on the left leaves the
            // swing. A pure 90 degree turn about z is (0.7071, 0, 0, 0.7071); its twist is the
            // same, the product is the identity and the output stays put.
            swing = mulQuatNormalized({tw, 0.0, 0.0, -tz}, d);
        }
        output = mulQuatNormalized(swing, output);
    } else {
        const double h = std::hypot(s[0], s[3]);
        // The first sample has no predecessor, so its own heading is taken out. When w and z both
        // vanish there is no heading to find and the sample is used whole.
        output = h < kFirstTwistMin ? s : normalizeQuatOrIdentity(hamiltonProduct({s[0] / h, 0.0, 0.0, -s[3] / h}, s));
        initialized = true;
    }
    previous = s;
    return output;
}

VizFramePublisher::VizFramePublisher(QObject* parent) : QObject(parent) {}

VizFramePublisher::~VizFramePublisher()
{
    stopTimer();
    timer_.clear();  // the timer goes with its thread's finished
}

void VizFramePublisher::attach(const HandFrameStore* store, HandVizSink* sink, QThread* thread)
{
    store_.store(store, std::memory_order_release);
    sink_.replace(sink);
    // Without a thread no timer is made and requestDrain does nothing. With a timer present, a
    // later attach swaps store and sink but leaves the timer on its first thread.
    if (!thread || timer_) {
        return;
    }
    auto* timer = new QTimer;
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    timer->moveToThread(thread);
    // The timer is also the context object, so the callback runs on the timer's thread and not on
    // the one that called attach.
    connect(timer, &QTimer::timeout, timer, [this] { onDrainTimeout(); });
    connect(thread, &QThread::finished, timer, &QObject::deleteLater);
    timer_ = timer;
}

void VizFramePublisher::setDrainPending(bool pending)
{
    const std::lock_guard<std::mutex> lock(drainMutex_);
    drainPending_ = pending;
}

bool VizFramePublisher::drainPending() const
{
    const std::lock_guard<std::mutex> lock(drainMutex_);
    return drainPending_;
}

void VizFramePublisher::requestDrain()
{
    QTimer* timer = timer_.data();
    if (hidden_.load(std::memory_order_relaxed) || !sink_.isSet() || !timer ||
        !store_.load(std::memory_order_acquire) || paused() || !visible_.load(std::memory_order_relaxed)) {
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(stateMutex_);
        if (!enabled_) {
            return;
        }
    }
    {
        const std::lock_guard<std::mutex> lock(drainMutex_);
        // A queued start and a drain in progress both count as pending, so a burst of requests
        // leads to one start.
        if (drainPending_) {
            return;
        }
        drainPending_ = true;
    }
    // A QTimer may be started only from its own thread, hence the queued call.
    QMetaObject::invokeMethod(timer, [timer] { timer->start(0); }, Qt::QueuedConnection);
}

void VizFramePublisher::onDrainTimeout()
{
    if (!hidden_.load(std::memory_order_relaxed) && !paused()) {
        drainOnce();
    } else {
        // The flag must be cleared even though nothing is drained, or requestDrain would return
        // early from then on.
        setDrainPending(false);
    }
}

void VizFramePublisher::drainOnce()
{
    // One sink for the whole drain; attach waits until it is done with it.
    const auto sink = sink_.use();
    const HandFrameStore* store = store_.load(std::memory_order_acquire);
    if (!sink || !store) {
        setDrainPending(false);
        return;
    }
    bool enabled = false;
    {
        const std::lock_guard<std::mutex> lock(stateMutex_);
        enabled = enabled_;
    }
    for (HandId hand : {HandId::Left, HandId::Right}) {
        std::atomic<std::uint64_t>& last = lastSeq_[handSlot(hand)];
        std::uint64_t seen = last.load(std::memory_order_relaxed);
        if (!store->hasNew(hand, seen)) {
            continue;
        }
        if (!enabled) {
            // The sequence moves on while output is disabled, so enabling it does not begin with a
            // frame passed over here.
            store->adopt(hand, &seen);  // skipped without copying
            last.store(seen, std::memory_order_relaxed);
            continue;
        }
        HandFrameSnapshot frame;
        if (store->read(hand, &frame, &seen)) {
            if (!consumeFrameInto(frame, sink.get())) {
                --seen;  // not consumed: counts as waiting
            }
            last.store(seen, std::memory_order_relaxed);
        }
    }
    // Looks again for frames that arrived during the loop. If there are some, the flag stays set
    // and the timer is started directly, which keeps requestDrain from queueing a second start.
    const bool more = store->hasNew(HandId::Left, lastSeq_[0].load(std::memory_order_relaxed)) ||
                      store->hasNew(HandId::Right, lastSeq_[1].load(std::memory_order_relaxed));
    setDrainPending(more);
    if (more && timer_) {
        timer_->start(0);
    }
}

bool VizFramePublisher::consumeFrame(const HandFrameSnapshot& snapshot)
{
    const auto sink = sink_.use();
    return consumeFrameInto(snapshot, sink.get());
}

// Returns false only for a null sink. A frame that arrives while disabled, or without a valid
// attitude, counts as consumed although nothing is sent.
bool VizFramePublisher::consumeFrameInto(const HandFrameSnapshot& snapshot, HandVizSink* sink)
{
    if (!sink) {
        return false;
    }
    const int h = handSlot(snapshot.hand);
    bool enabled = false;
    {
        const std::lock_guard<std::mutex> lock(stateMutex_);
        enabled = enabled_;
        if (enabled && snapshot.sourceAttitudeValid) {
            const QuatD q{snapshot.sourceAttitude[0], snapshot.sourceAttitude[1], snapshot.sourceAttitude[2],
                          snapshot.sourceAttitude[3]};
            // A non-finite component leaves the earlier sample in place; the sink is still called
            // below, with that older sample if there is one.
            if (std::all_of(q.begin(), q.end(), [](double c) { return std::isfinite(c); })) {
                sample_[h] = normalizeQuatOrIdentity(q);
                hasSample_[h] = true;
                lastFrameId_[h] = snapshot.runtimeSeq;
                // A capture asked for before any sample existed is completed here, so this frame
                // is published as the identity unless a yaw offset has been set since.
                if (capturePending_[h]) {
                    reference_[h] = sample_[h];
                    hasReference_[h] = true;
                    capturePending_[h] = false;
                } else if (!hasReference_[h]) {
                    // The filter advances only while the hand has no reference; clear is what puts
                    // it back into use.
                    headingFree_[h].step(sample_[h]);
                }
            }
        }
    }
    if (!enabled || !snapshot.sourceAttitudeValid) {
        return true;
    }
    std::array<float, 4> rotation{1.0f, 0.0f, 0.0f, 0.0f};
    bool valid = false;
    {
        // The lock was released in between, so a clear or a disable may have come first. The sink
        // then gets valid false with the identity rotation.
        const std::lock_guard<std::mutex> lock(stateMutex_);
        QuatD out;
        valid = computeOrientation(h, &out);
        if (valid) {
            rotation = toFloat(out);
        }
    }
    sink->setHandBackOrientation(snapshot.runtimeSeq, handLetter(h), true, valid, rotation);
    return true;
}

bool VizFramePublisher::computeOrientation(int hand, QuatD* out) const
{
    if (!out || hand < 0 || hand > 1 || !enabled_ || !hasSample_[hand]) {
        return false;
    }
    if (!hasReference_[hand]) {
        *out = headingFree_[hand].output;
        return true;
    }
    // Rotation since the capture, seen in the reference's axes; a sample equal to the reference
    // gives the identity.
    const QuatD relative = mulQuatNormalized(conjugate(reference_[hand]), sample_[hand]);
    if (yawOffsetDeg_[hand] != 0) {
        // A quaternion holds half the angle, hence 360 and not 180: 90 degrees gives 0.7854 rad
        // and (0.7071, 0, 0, 0.7071).
        const double half = yawOffsetDeg_[hand] * kPi / 360.0;
        *out = mulQuatNormalized({std::cos(half), 0.0, 0.0, std::sin(half)}, relative);
    } else {
        *out = relative;
    }
    return true;
}

// Samples and references survive a disable. Meanwhile currentOrientation fails, though
// hasOrientation can still be true.
void VizFramePublisher::setEnabled(bool enabled)
{
    const std::lock_guard<std::mutex> lock(stateMutex_);
    enabled_ = enabled;
}

bool VizFramePublisher::hasOrientation(int hand) const
{
    const std::lock_guard<std::mutex> lock(stateMutex_);
    return hasSample_[slot(hand)];
}

bool VizFramePublisher::currentOrientation(int hand, double out[4]) const
{
    if (!out) {
        return false;
    }
    const std::lock_guard<std::mutex> lock(stateMutex_);
    QuatD q;
    if (!computeOrientation(slot(hand), &q)) {
        return false;
    }
    std::copy(q.begin(), q.end(), out);
    return true;
}

void VizFramePublisher::resetReference(int hand)
{
    const int h = slot(hand);
    const std::lock_guard<std::mutex> lock(stateMutex_);
    // The yaw offset is dropped at once, even when the capture itself has to wait for a sample.
    yawOffsetDeg_[h] = 0;
    if (hasSample_[h]) {
        reference_[h] = sample_[h];
        hasReference_[h] = true;
        capturePending_[h] = false;
    } else {
        capturePending_[h] = true;
    }
}

void VizFramePublisher::setYawOffsetDeg(int hand, int degrees)
{
    const std::lock_guard<std::mutex> lock(stateMutex_);
    // Out-of-range angles are clamped and not wrapped: 270 becomes 180, not -90.
    yawOffsetDeg_[slot(hand)] = std::clamp(degrees, -kMaxYawDeg, kMaxYawDeg);
}

int VizFramePublisher::yawOffsetDeg(int hand) const
{
    const std::lock_guard<std::mutex> lock(stateMutex_);
    return yawOffsetDeg_[slot(hand)];
}

void VizFramePublisher::publishNow(int hand, int frameId)
{
    const auto sink = sink_.use();
    if (!sink) {
        return;
    }
    const int h = slot(hand);
    std::array<float, 4> rotation{1.0f, 0.0f, 0.0f, 0.0f};
    bool enabled = false;
    bool valid = false;
    {
        const std::lock_guard<std::mutex> lock(stateMutex_);
        // Unlike the frame path this also reports the disabled state, with valid false and the
        // identity rotation.
        enabled = enabled_;
        QuatD out;
        valid = computeOrientation(h, &out);
        if (valid) {
            rotation = toFloat(out);
        }
        if (frameId < 0) {
            frameId = lastFrameId_[h];
        }
    }
    sink->setHandBackOrientation(frameId, handLetter(h), enabled, valid, rotation);
}

// Leaves the enabled flag and the drained sequences alone, so clearing does not by itself bring
// back frames already taken.
void VizFramePublisher::clear()
{
    const std::lock_guard<std::mutex> lock(stateMutex_);
    sample_ = {kIdentity, kIdentity};
    reference_ = {kIdentity, kIdentity};
    hasSample_ = {false, false};
    hasReference_ = {false, false};
    capturePending_ = {false, false};
    yawOffsetDeg_ = {0, 0};
    lastFrameId_ = {-1, -1};
    headingFree_ = {};
}

// The sequences return to their starting value, while samples and references are kept.
void VizFramePublisher::stop()
{
    setDrainPending(false);
    lastSeq_[0].store(0, std::memory_order_relaxed);
    lastSeq_[1].store(0, std::memory_order_relaxed);
    stopTimer();
}

void VizFramePublisher::stopTimer()
{
    QTimer* timer = timer_.data();
    if (!timer) {
        return;
    }
    if (QThread::currentThread() == timer->thread()) {
        timer->stop();
    } else {
        // A QTimer may be stopped only from its own thread. The queued stop takes effect later, so
        // one more timeout can still run after this returns.
        QMetaObject::invokeMethod(timer, "stop", Qt::QueuedConnection);
    }
}

}  // namespace tav
