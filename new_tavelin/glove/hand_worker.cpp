// The worker's life and the settings and commands it takes from the controller.
#include "glove/hand_worker.h"

#include "ikengine/tv_ik.h"

#include <algorithm>
#include <chrono>

namespace tav {

using namespace hand_worker;

HandWorker::HandWorker(HandId hand, QObject* parent) : QObject(parent), hand_(hand)
{
    isRight_ = static_cast<std::uint8_t>(handSlot(hand));
    frames_.reserve(kFrameReserve);
    ikCache_ = std::make_unique<HandFrameSnapshot>();
}

HandWorker::~HandWorker()
{
    joinRawDumpWriter();
    if (port_ || pollTimer_ || runtime_ || ik_) {
        tearDown();
    }
}

bool HandWorker::requestAbort()
{
    return abort_.exchange(1) != 0;
}

QString HandWorker::tag() const
{
    return handSlot(hand_) ? QStringLiteral("R") : QStringLiteral("L");
}

GloveLinkState HandWorker::linkState() const
{
    GloveLinkState state;
    state.aborting = abort_.load() != 0;
    state.streaming = streaming_;
    state.busyCount = busy_.load();
    return state;
}

std::uint64_t HandWorker::steadyNowNs()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void HandWorker::setEnableZupt(bool enable)
{
    zupt_ = enable;
    if (runtime_) {
        runtime_->setEnableZupt(enable);
    }
}

void HandWorker::setEnablePureMag(bool enable)
{
    pureMag_ = enable;
    if (runtime_) {
        runtime_->setEnablePureMag(enable);
    }
}

void HandWorker::setOutputFilterLevel(tavelin_magsensor::OutputFilterLevel level)
{
    filterLevel_ = level;
    if (runtime_) {
        runtime_->setOutputFilterLevel(level);
    }
}

void HandWorker::setMagInterfOptions(tavelin_magsensor::MagInterfOptions options)
{
    interf_ = options;
    if (runtime_) {
        runtime_->setMagInterfOptions(options);
    }
}

void HandWorker::setPinchEnabled(bool enable)
{
    pinch_ = enable;
    if (ik_) {
        tv_ik_set_pinch_enabled(ik_, enable ? 1 : 0);
    }
}

void HandWorker::setIterationCap(int cap)
{
    iterationCap_ = std::max(cap, 0);
}

void HandWorker::setMagDisturbEnabled(bool enable)
{
    magDisturb_ = enable;
    if (!enable && ik_) {
        detector_.reset();
        for (int finger = 0; finger < kSnapshotFingers; ++finger) {
            tv_ik_set_finger_disturbed(ik_, finger, 0);
        }
    }
}

bool HandWorker::deviceTimeFresh()
{
    return commands_.deviceTimeFresh(steadyNowNs());
}

bool HandWorker::sendPpsTime(std::uint64_t utcUs)
{
    return commands_.sendPpsTime(port_, linkState(), utcUs);
}

bool HandWorker::sendVibration(const vibration::DeviceLevels& levels, QString* error)
{
    return commands_.sendVibration(port_, linkState(), levels, error);
}

bool HandWorker::stopVibration(bool force)
{
    return commands_.stopVibration(port_, force);
}

}  // namespace tav
