#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace tav::fw {

class SerialIo;

// Timing and counts of the glove's stream control. Older glove firmware answers
// few of these commands, so most steps are tried a fixed number of times and
// their failures are ignored.
namespace stream_control {
constexpr int kFrameWriteTimeoutMs = 180;
constexpr int kAtByteWriteTimeoutMs = 80;
constexpr int kAtByteGapMs = 2;
constexpr int kAtWholeWriteTimeoutMs = 120;
constexpr int kMaxWaitSliceMs = 40;
constexpr int kAtSilentGiveUpMs = 120;
constexpr int kPauseSettleMs = 80;
constexpr float kStreamStopP1 = 0.0f;
constexpr float kStreamPauseP1 = 100.0f;
constexpr float kStreamOnP1 = 10000.0f;
constexpr int kStopTries = 3;
constexpr int kStopAtTimeoutMs = 450;
constexpr int kStopQuietTotalMs = 450;
constexpr int kStopQuietMs = 160;
constexpr int kSetNoTimeoutMs = 300;
constexpr int kStreamModeOffTimeoutMs = 300;
constexpr int kUart4OffTimeoutMs = 220;
constexpr int kStopFrameRounds = 2;
constexpr int kStopDrainMs = 60;
constexpr int kFinalQuietTotalMs = 1200;
constexpr int kFinalQuietMs = 180;
constexpr int kLeavePassthroughFrames = 5;
constexpr int kSelectGapMs = 25;
constexpr int kSelectSettleMs = 180;
constexpr int kRestoreTries = 3;
constexpr int kRestoreAtTimeoutMs = 300;
constexpr int kRestoreFrames = 2;
constexpr int kRestoreFrameGapMs = 20;
}  // namespace stream_control

// Every byte written within writeTimeoutMs; false on a closed port or a short write.
bool writeAll(SerialIo& io, const QByteArray& data, int writeTimeoutMs);
// The reply holds "OK\r\n".
bool containsOk(const QByteArray& reply);
// Sends one AT line and waits for its OK. A silent line gives up after 120 ms
// whatever the time-out; a longer time-out only helps while bytes keep coming.
bool sendAtCommand(SerialIo& io, const QByteArray& text, int timeoutMs, bool byteWise);
// Reads and discards for ms, then once more.
void drainInput(SerialIo& io, int ms);
// Discards input until quietMs pass without a byte (true) or totalMs pass (false).
bool waitForQuiet(SerialIo& io, int totalMs, int quietMs);
// Halts the PC stream for a query.
bool pausePcStream(SerialIo& io);
void resumePcStream(SerialIo& io);
// Stops the main controller's stream before its bootloader is entered; log gets
// the one notice when the controller never confirmed the stop.
void stopGloveStream(SerialIo& io, const std::function<void(const QString&)>& log);
// Leaves passthrough and starts the stream again after a firmware job.
void restoreGloveStream(SerialIo& io);
// target 0 leaves passthrough, 10 + n reaches sensor node n.
bool sendPassthroughSelect(SerialIo& io, int target, int count);

// One wait for input of at most ms. Time passes even when the port fails at
// once, so callers' loops never spin; returns at once when aborted.
bool waitForInputSlice(SerialIo& io, int ms);

}  // namespace tav::fw
