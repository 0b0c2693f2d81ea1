#include "update/firmware/serial_upgrade_engine.h"

#include "glove/serial_io.h"
#include "update/firmware/boot_frames.h"
#include "update/firmware/firmware_clock.h"
#include "update/firmware/glove_stream_control.h"

#include <QCoreApplication>

#include <algorithm>

using namespace upgrade_engine;
using tav::fw::firmwareClock;

SerialUpgradeEngine::SerialUpgradeEngine(const Options& options, tav::fw::SerialIo& io, Callbacks&& callbacks,
                                         const std::atomic<bool>* cancel)
    : options_(options), io_(io), callbacks_(std::move(callbacks)), cancel_(cancel)
{
    parser_.reset();
}

void SerialUpgradeEngine::log(const QString& line) const
{
    if (callbacks_.log) {
        callbacks_.log(line);
    }
}

bool SerialUpgradeEngine::isStopped() const
{
    return (cancel_ && cancel_->load()) || io_.isAborted();
}

bool SerialUpgradeEngine::sleepChecked(int totalMs, int stepMs) const
{
    const int step = std::clamp(stepMs, 1, kSleepStepMs);
    for (int leftMs = totalMs; leftMs > 0; leftMs -= step) {
        if (isStopped()) {
            return false;
        }
        firmwareClock().sleepMs(std::min(step, leftMs));
    }
    return !isStopped();
}

bool SerialUpgradeEngine::isPortLost() const
{
    return io_.isLost();
}

bool SerialUpgradeEngine::checkSendable(const QByteArray& bytes) const
{
    if (!io_.isOpen()) {
        log(QStringLiteral("串口未打开"));
        return false;
    }
    if (bytes.isEmpty()) {
        log(QStringLiteral("尝试发送空串口数据包"));
        return false;
    }
    return true;
}

bool SerialUpgradeEngine::sendFrame(const QByteArray& bytes)
{
    if (!checkSendable(bytes) || isStopped()) {
        return false;
    }
    if (io_.write(bytes.constData(), bytes.size()) != bytes.size()) {
        log(QStringLiteral("串口发送失败：%1").arg(io_.errorString()));
        return false;
    }
    if (!io_.waitForBytesWritten(kSendWaitMs)) {
        log(QStringLiteral("串口写入超时：%1").arg(io_.errorString()));
        return false;
    }
    io_.flush();
    return true;
}

bool SerialUpgradeEngine::sendBytewise(const QByteArray& bytes, int gapMs)
{
    if (!checkSendable(bytes)) {
        return false;
    }
    for (const char& byte : bytes) {
        if (isStopped()) {
            return false;
        }
        if (io_.write(&byte, 1) != 1 || !io_.waitForBytesWritten(kByteWaitMs)) {
            log(QStringLiteral("串口发送失败：%1").arg(io_.errorString()));
            return false;
        }
        if (gapMs >= 1 && !sleepChecked(gapMs)) {
            return false;
        }
    }
    io_.flush();
    return true;
}

bool SerialUpgradeEngine::pumpReplies(const Predicate& predicate)
{
    if (io_.bytesAvailable() > 0) {
        while (!isStopped()) {
            const QByteArray chunk = io_.readAll();
            if (chunk.isEmpty()) {
                break;
            }
            if (sampling_ && sample_.size() < kSampleKeepBytes) {
                sample_.append(chunk.left(kSampleKeepBytes - sample_.size()));
            }
            tav::fw::BootReply reply;
            for (const char byte : chunk) {
                if (!parser_.feed(static_cast<quint8>(byte), &reply)) {
                    continue;
                }
                if (reply.code == tav::fw::boot_reply::kAck) {
                    ackCode_ = reply.value0;
                } else if (reply.code == tav::fw::boot_reply::kCrc) {
                    crcReply_ = reply.value1;
                } else if (reply.code == tav::fw::boot_reply::kProgramAck) {
                    programAckOffset_ = reply.value1;
                }
            }
            if (predicate()) {
                return true;
            }
            if (io_.bytesAvailable() <= 0) {
                break;
            }
        }
    }
    return predicate();
}

bool SerialUpgradeEngine::waitFor(const Predicate& predicate, int timeoutMs)
{
    if (predicate()) {
        return true;
    }
    tav::fw::FirmwareClock& clock = firmwareClock();
    const qint64 startMs = clock.nowMs();
    while (clock.nowMs() - startMs < timeoutMs && !isStopped()) {
        if (io_.bytesAvailable() <= 0) {
            const qint64 leftMs = timeoutMs - (clock.nowMs() - startMs);
            tav::fw::waitForInputSlice(io_, static_cast<int>(std::clamp<qint64>(leftMs, 1, kPollSliceMs)));
            continue;
        }
        if (pumpReplies(predicate)) {
            return true;
        }
        if (io_.bytesAvailable() <= 0) {
            clock.sleepMs(kIdlePollMs);
        }
    }
    if (isStopped()) {
        return false;
    }
    if (io_.bytesAvailable() > 0 && pumpReplies(predicate)) {
        return true;
    }
    return predicate();
}

bool SerialUpgradeEngine::waitForOkAck(int timeoutMs)
{
    ackCode_ = 0;
    return waitFor([this] { return ackCode_ == tav::fw::boot_reply::kAckOk; }, timeoutMs);
}

bool SerialUpgradeEngine::waitForProgramAck(unsigned offset, int timeoutMs)
{
    return waitFor([this, offset] { return programAckOffset_ == static_cast<qint64>(offset); }, timeoutMs);
}

bool SerialUpgradeEngine::waitForCrcAck(int timeoutMs)
{
    crcReply_ = 0;
    const QByteArray query = tav::fw::makeCommandFrame(tav::fw::boot_command::kCrcQuery, 0.0f, 0.0f, 0, 0, 0, 0);
    for (int i = 0; i < kCrcQueries && !isStopped(); ++i) {
        if (!sendFrame(query) || !sleepChecked(kCrcQueryGapMs)) {
            return false;
        }
    }
    if (isStopped()) {
        return false;
    }
    // Replies to the queries are still unread in the port; the wait counts them.
    crcReply_ = 0;
    const bool answered = waitFor([this] { return crcReply_ != 0; }, timeoutMs);
    return answered && crcReply_ == options_.imageCrc;
}

bool SerialUpgradeEngine::selectPassthrough(int target)
{
    if (!io_.isOpen()) {
        return false;
    }
    const QByteArray frame = tav::fw::makeCommandFrame(tav::fw::boot_command::kPassthroughSelect,
                                                       static_cast<float>(target), 0.0f, 0, 0, 0, 0);
    io_.clear(tav::fw::kClearInput);
    parser_.reset();
    const int sends = target == 0 ? kMainSelectFrames : kNodeSelectFrames;
    for (int i = 0; i < sends && !isStopped(); ++i) {
        if (!sendFrame(frame) || !sleepChecked(kSelectGapMs)) {
            return false;
        }
    }
    io_.clear(tav::fw::kClearInput);
    parser_.reset();
    return !isStopped();
}

bool SerialUpgradeEngine::exitPassthrough()
{
    if (!io_.isOpen()) {
        return true;
    }
    log(QStringLiteral("Exit HC32 passthrough mode"));
    return selectPassthrough(0);
}

bool SerialUpgradeEngine::reselectPassthrough()
{
    if (isMainController()) {
        return true;
    }
    log(QStringLiteral("Reselect HC32 passthrough mode %1").arg(options_.targetMode));
    return selectPassthrough(0) && sleepChecked(kReselectPauseMs) && selectPassthrough(options_.targetMode);
}

bool SerialUpgradeEngine::reopenIfLost(const QString& reason)
{
    if (io_.isOpen() && !io_.isLost()) {
        return true;
    }
    if (io_.reopen(kReopenTimeoutMs)) {
        log(QCoreApplication::translate("Tavelin", "串口已重新打开：%1（%2）").arg(io_.portName(), reason));
        return true;
    }
    log(QCoreApplication::translate("Tavelin", "串口打开失败：%1").arg(io_.errorString()));
    return false;
}

bool SerialUpgradeEngine::waitForPortBack()
{
    while (!isStopped()) {
        if (io_.isPresent()) {
            return sleepChecked(kPortBackSettleMs);
        }
        firmwareClock().sleepMs(kPortBackPollMs);
    }
    return false;
}
