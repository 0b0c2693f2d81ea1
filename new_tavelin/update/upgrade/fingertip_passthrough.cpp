/*
 * Moves the main controller between its own mode and passthrough to one sensor module, asks the
 * selected module for its version, and silences the controller's data stream. selectTarget and
 * release both go through setMode. queryAppVersion sends no module number, so a target has to be
 * selected first. module_ holds the selected module, or -1 for none, and tells
 * stopControllerStream whether passthrough must be left before the stream is stopped. The methods
 * block their thread while they sleep or wait for input.
 */
#include "update/upgrade/fingertip_passthrough.h"

#include "glove/serial_io.h"
#include "update/firmware/boot_frames.h"
#include "update/firmware/boot_reply_parser.h"
#include "update/firmware/firmware_clock.h"
#include "update/firmware/glove_stream_control.h"
#include "update/upgrade/fingertip_upgrade_service.h"
#include "update/upgrade/upgrade_service_base.h"

#include <QCoreApplication>

#include <algorithm>

namespace tav {
namespace {

using namespace fingertip_passthrough;

}  // namespace

FingertipPassthrough::FingertipPassthrough(fw::SerialIo& io, std::function<void(const QString&)> log)
    : io_(io), log_(std::move(log))
{
}

// No reply is read here, so true means only that each frame was written in full. Mode 0 sleeps for
// 5 * 20 + 120 = 220 ms, a node mode for 3 * 20 + 120 = 180 ms.
bool FingertipPassthrough::setMode(int mode)
{
    if (!io_.isOpen()) {
        return false;
    }
    const QByteArray frame = fw::makeCommandFrame(fw::boot_command::kPassthroughSelect, static_cast<float>(mode), 0.0f,
                                                  0, 0, 0, 0);
    io_.clear(fw::kClearInput);
    fw::FirmwareClock& clock = fw::firmwareClock();
    const int frames = mode == 0 ? kMainModeFrames : kNodeModeFrames;
    for (int i = 0; i < frames; ++i) {
        if (io_.write(frame.constData(), frame.size()) != frame.size()) {
            return false;
        }
        clock.sleepMs(kModeFrameGapMs);
    }
    clock.sleepMs(kModeSettleMs);
    // Drops whatever arrived during the switch, so the next read starts with the new mode.
    io_.clear(fw::kClearInput);
    return true;
}

// Goes through mode 0 even when another module is selected, then enters the new mode: module 2
// becomes mode 12.
bool FingertipPassthrough::selectTarget(int module)
{
    if (module < 0 || module >= kNodeCount) {
        return false;
    }
    log_(Tavelin::tr("切换透传目标：%1（模式 %2）")
             .arg(FingertipUpgradeService::targetName(module))
             .arg(module + kFirstNodeMode));
    if (!setMode(0)) {
        log_(Tavelin::tr("退出透传模式失败"));
        return false;
    }
    if (!setMode(module + kFirstNodeMode)) {
        log_(Tavelin::tr("进入透传模式失败"));
        return false;
    }
    // Set only after both switches succeeded; a failed one leaves the earlier value.
    module_ = module;
    return true;
}

void FingertipPassthrough::release()
{
    setMode(0);
    module_ = -1;
}

bool FingertipPassthrough::queryAppVersion(QString* version, int attempts, int windowMs)
{
    version->clear();
    if (!io_.isOpen()) {
        return false;
    }
    // Emptied once per query and not between attempts, so what the parser keeps in it carries over
    // into the next window.
    buffer_.clear();
    io_.clear(fw::kClearInput);
    const QByteArray request = fw::deviceInfoRequest();
    fw::FirmwareClock& clock = fw::firmwareClock();
    // Listens for windowMs from now; true once a version reply came.
    const auto listen = [&](int listenMs) {
        const qint64 startMs = clock.nowMs();
        // The remaining time is worked out again after each read, so input that holds no version
        // reply cannot extend the window.
        for (qint64 leftMs = listenMs; leftMs > 0; leftMs = listenMs - (clock.nowMs() - startMs)) {
            if (!fw::waitForInputSlice(io_, static_cast<int>(std::max<qint64>(leftMs, 1)))) {
                return false;
            }
            fw::AppVersionInfo info;
            if (fw::feedVersionReply(buffer_, io_.readAll(), &info)) {
                *version = info.versionText();
                return true;
            }
        }
        return false;
    };
    for (int attempt = 0; attempt < std::max(attempts, 1); ++attempt) {
        if (io_.write(request.constData(), request.size()) != request.size()) {
            return false;
        }
        if (listen(windowMs)) {
            return true;
        }
    }
    return listen(kVersionTailMs);
}

bool FingertipPassthrough::stopControllerStream(const std::atomic<bool>& stopFlag)
{
    if (!io_.isOpen()) {
        return false;
    }
    // A module selected earlier is released first, so the stop goes to the controller itself.
    if (module_ >= 0) {
        release();
    }
    for (int round = 1; round <= kStopRounds && !stopFlag.load(); ++round) {
        log_(Tavelin::tr("正在停止 4A0 数据流（第 %1 轮）...").arg(round));
        fw::stopGloveStream(io_, log_);
        io_.clear(fw::kClearInput);
        fw::FirmwareClock& clock = fw::firmwareClock();
        const qint64 startMs = clock.nowMs();
        bool quiet = true;
        bool completed = false;
        // The check runs its full 800 ms even after data was seen, which also drains the input
        // before the next round.
        while (!completed && !io_.isAborted() && !stopFlag.load()) {
            if (fw::waitForInputSlice(io_, kQuietReadMs) && !io_.readAll().isEmpty()) {
                quiet = false;
            }
            completed = clock.nowMs() - startMs >= kQuietCheckMs;
        }
        // An aborted transport, or a check cut short by a stop, confirms nothing and says which it
        // was; a stop raised once the check completed leaves its finding standing.
        if (io_.isAborted()) {
            log_(Tavelin::tr("串口传输已中断，未能确认数据流已停止"));
            return false;
        }
        if (!completed) {
            log_(Tavelin::tr("已请求停止，未能确认数据流已停止"));
            return false;
        }
        if (quiet) {
            log_(Tavelin::tr("数据流已停止（800ms 无数据确认）"));
            return true;
        }
        log_(Tavelin::tr("仍有数据上报，重试停止..."));
    }
    return false;
}

}  // namespace tav
