/*
 * Quiets the glove's data stream for other serial traffic and starts it again, mixing text AT
 * commands with binary command frames on one port. AT commands look for an OK in the reply, while
 * a frame counts as sent once it is written. The waiting helpers measure time by firmwareClock()
 * and wait in short slices, so that an abort is noticed between them. Stopping and restoring are
 * best effort and report no result; pausing and passthrough selection tell whether their frames
 * were written. Input is thrown away around these steps, so unread data does not survive them.
 */
#include "update/firmware/glove_stream_control.h"

#include "glove/serial_io.h"
#include "update/firmware/boot_frames.h"
#include "update/firmware/firmware_clock.h"

#include <QCoreApplication>

#include <algorithm>

namespace tav::fw {
namespace {

using namespace stream_control;

// At least 1 ms, so that a limit reached between two clock reads cannot produce a zero or negative
// wait.
int sliceMs(qint64 leftMs)
{
    return static_cast<int>(std::clamp<qint64>(leftMs, 1, kMaxWaitSliceMs));
}

QByteArray streamModeFrame(float p1)
{
    return makeCommandFrame(boot_command::kStreamMode, p1, 0.0f, 0, 0, 0, 0);
}

QByteArray passthroughSelectFrame(int target)
{
    return makeCommandFrame(boot_command::kPassthroughSelect, static_cast<float>(target), 0.0f, 0, 0, 0, 0);
}

// Written only while open; the result matters only where a caller looks at it.
bool writeFrame(SerialIo& io, const QByteArray& frame)
{
    return io.isOpen() && writeAll(io, frame, kFrameWriteTimeoutMs);
}

void discardInput(SerialIo& io)
{
    io.clear(kClearInput);
}

// Sends text until it is answered with OK, at most tries times.
void sendAtUntilOk(SerialIo& io, const QByteArray& text, int timeoutMs, int tries)
{
    // A failed write uses up a try just as a missing OK does.
    for (int i = 0; i < tries; ++i) {
        if (sendAtCommand(io, text, timeoutMs, true)) {
            return;
        }
    }
}

}  // namespace

// Returns true as soon as input is ready, otherwise false after the full time. If the port's wait
// gives up early, the rest is slept: with 50 ms asked and 10 spent, 40 more. Without that, the
// polling loops would spin. An abort skips the sleep.
bool waitForInputSlice(SerialIo& io, int ms)
{
    FirmwareClock& clock = firmwareClock();
    const qint64 startMs = clock.nowMs();
    if (io.waitForReadyRead(ms)) {
        return true;
    }
    const qint64 spentMs = clock.nowMs() - startMs;
    if (spentMs < ms && !io.isAborted()) {
        clock.sleepMs(static_cast<int>(ms - spentMs));
    }
    return false;
}

bool writeAll(SerialIo& io, const QByteArray& data, int writeTimeoutMs)
{
    if (!io.isOpen()) {
        return false;
    }
    qsizetype written = 0;
    while (written < data.size()) {
        const qint64 accepted = io.write(data.constData() + written, data.size() - written);
        // The port may take only part of the data; the loop goes on from there. On failure,
        // earlier parts may already have been sent.
        if (accepted < 1) {
            return false;
        }
        if (!io.waitForBytesWritten(writeTimeoutMs)) {
            return false;
        }
        written += static_cast<qsizetype>(accepted);
    }
    return true;
}

bool containsOk(const QByteArray& reply)
{
    return reply.contains("OK\r\n");
}

bool sendAtCommand(SerialIo& io, const QByteArray& text, int timeoutMs, bool byteWise)
{
    if (!io.isOpen()) {
        return false;
    }
    FirmwareClock& clock = firmwareClock();
    if (byteWise) {
        // The gap follows each byte, the last included, so the 17 bytes of AT+PC_STREAM=NO with
        // its line end cost 17 gaps before the wait for the reply begins.
        for (const char byte : text) {
            if (!writeAll(io, QByteArray(1, byte), kAtByteWriteTimeoutMs)) {
                return false;
            }
            clock.sleepMs(kAtByteGapMs);
        }
    } else if (!writeAll(io, text, kAtWholeWriteTimeoutMs)) {
        return false;
    }
    // Collected across reads, since OK and its line end may arrive in separate pieces.
    QByteArray reply;
    const qint64 startMs = clock.nowMs();
    // Two limits apply: timeoutMs for the whole wait, and a shorter one for silence that starts
    // again whenever input arrives. A glove that keeps streaming is thus heard out to the full
    // timeout, a mute one is given up sooner.
    qint64 idleSinceMs = startMs;
    while (clock.nowMs() - startMs < timeoutMs && !io.isAborted()) {
        if (waitForInputSlice(io, sliceMs(timeoutMs - (clock.nowMs() - startMs)))) {
            reply += io.readAll();
            if (containsOk(reply)) {
                return true;
            }
            idleSinceMs = clock.nowMs();
        } else if (clock.nowMs() - idleSinceMs >= kAtSilentGiveUpMs) {
            return false;
        }
    }
    return containsOk(reply);
}

void drainInput(SerialIo& io, int ms)
{
    if (!io.isOpen()) {
        return;
    }
    FirmwareClock& clock = firmwareClock();
    const qint64 startMs = clock.nowMs();
    // The time left is worked out from the start, so time spent reading counts as well.
    for (qint64 leftMs = ms; leftMs > 0 && !io.isAborted(); leftMs = ms - (clock.nowMs() - startMs)) {
        if (waitForInputSlice(io, sliceMs(leftMs))) {
            io.readAll();
        }
    }
    // Picks up what came in after the last slice; with ms at 0 this is the only read.
    io.readAll();
}

// Silence is counted from the call, not from earlier quiet, and input is discarded as it comes.
// With quietMs 100 and totalMs 500, a last byte at 450 ms means false at 500, as only 50 ms were
// quiet.
bool waitForQuiet(SerialIo& io, int totalMs, int quietMs)
{
    FirmwareClock& clock = firmwareClock();
    const qint64 startMs = clock.nowMs();
    qint64 idleSinceMs = startMs;
    for (;;) {
        const qint64 nowMs = clock.nowMs();
        // Tested before the total limit, so silence completed just as the total runs out still
        // succeeds.
        if (nowMs - idleSinceMs >= quietMs) {
            return true;
        }
        if (nowMs - startMs >= totalMs || io.isAborted()) {
            return false;
        }
        // Waits no longer than the nearer of the two limits.
        const qint64 leftMs = std::min(quietMs - (nowMs - idleSinceMs), totalMs - (nowMs - startMs));
        if (waitForInputSlice(io, sliceMs(leftMs))) {
            io.readAll();
            idleSinceMs = clock.nowMs();
        }
    }
}

bool pausePcStream(SerialIo& io)
{
    if (!io.isOpen()) {
        return false;
    }
    discardInput(io);
    if (!writeAll(io, streamModeFrame(kStreamPauseP1), kFrameWriteTimeoutMs)) {
        return false;
    }
    // Data already under way still arrives after the frame; it gets this time to come in and is
    // then discarded. The true returned means the frame was written, not that the glove confirmed
    // it.
    firmwareClock().sleepMs(kPauseSettleMs);
    discardInput(io);
    return true;
}

void resumePcStream(SerialIo& io)
{
    writeFrame(io, streamModeFrame(kStreamOnP1));
}

void stopGloveStream(SerialIo& io, const std::function<void(const QString&)>& log)
{
    if (!io.isOpen()) {
        return;
    }
    // Clears old input so that an OK left in it is not taken for the answer to the first try.
    discardInput(io);
    bool stopped = false;
    for (int i = 0; i < kStopTries && !stopped; ++i) {
        // The quiet test runs only when no OK came: a stream that has fallen silent counts as
        // stopped even without an answer.
        stopped = sendAtCommand(io, "AT+PC_STREAM=NO\r\n", kStopAtTimeoutMs, true) ||
                  waitForQuiet(io, kStopQuietTotalMs, kStopQuietMs);
    }
    // Not fatal: the remaining commands and frames are sent all the same.
    if (!stopped && log) {
        log(QCoreApplication::translate(
            "Tavelin", "停流提示：未收到AT+PC_STREAM=NO的OK，继续兼容旧固件停流流程"));
    }
    sendAtCommand(io, "AT+SETNO\r\n", kSetNoTimeoutMs, true);
    sendAtCommand(io, "AT+STREAM_MODE=0\r\n", kStreamModeOffTimeoutMs, true);
    sendAtCommand(io, "AT+UART4=NO\r\n", kUart4OffTimeoutMs, true);
    // Sends the stop and pause modes in turn, draining after each so that incoming data does not
    // pile up between frames.
    for (int round = 0; round < kStopFrameRounds; ++round) {
        writeFrame(io, streamModeFrame(kStreamStopP1));
        drainInput(io, kStopDrainMs);
        writeFrame(io, streamModeFrame(kStreamPauseP1));
        drainInput(io, kStopDrainMs);
    }
    waitForQuiet(io, kFinalQuietTotalMs, kFinalQuietMs);
    discardInput(io);
}

void restoreGloveStream(SerialIo& io)
{
    if (!io.isOpen()) {
        return;
    }
    FirmwareClock& clock = firmwareClock();
    const QByteArray leave = passthroughSelectFrame(0);
    int sent = 0;
    // Ends at the first failed write, leaving sent below the full count; the settling time and the
    // discard are then skipped, but the commands below are still tried.
    for (; sent < kLeavePassthroughFrames && writeFrame(io, leave); ++sent) {
        clock.sleepMs(kSelectGapMs);
    }
    if (sent == kLeavePassthroughFrames) {
        clock.sleepMs(kSelectSettleMs);
        discardInput(io);
    }
    sendAtUntilOk(io, "AT+PC_STREAM=YES\r\n", kRestoreAtTimeoutMs, kRestoreTries);
    sendAtUntilOk(io, "AT+STREAM_MODE=10000\r\n", kRestoreAtTimeoutMs, kRestoreTries);
    // The frames follow the text commands whether or not those were answered.
    for (int i = 0; i < kRestoreFrames; ++i) {
        writeFrame(io, streamModeFrame(kStreamOnP1));
        clock.sleepMs(kRestoreFrameGapMs);
    }
    discardInput(io);
}

// True means that every frame was written and older input discarded, so the caller starts reading
// afresh. A count of 0 sends nothing but still waits, discards and returns true.
bool sendPassthroughSelect(SerialIo& io, int target, int count)
{
    if (!io.isOpen()) {
        return false;
    }
    FirmwareClock& clock = firmwareClock();
    const QByteArray frame = passthroughSelectFrame(target);
    for (int i = 0; i < count; ++i) {
        if (!writeFrame(io, frame)) {
            return false;
        }
        clock.sleepMs(kSelectGapMs);
    }
    clock.sleepMs(kSelectSettleMs);
    discardInput(io);
    return true;
}

}  // namespace tav::fw
