/*
 * Upgrades one target over a serial transport: it syncs with the bootloader, stages the image in
 * chunks, checks its CRC, commits it and reads the new version back. The steps block the calling
 * thread and run in that order, since each relies on the state the one before left in the target.
 * Bootloader replies go through pumpReplies, which keeps the latest value per kind in a field; a
 * step clears its field, sends a frame and lets waitFor poll it. The version query reads the port
 * directly. standby_ turns a silent or missing device into an open-ended wait.
 */
#include "update/firmware/serial_upgrade_engine.h"

#include "glove/serial_io.h"
#include "core/text_table.h"
#include "update/firmware/boot_frames.h"
#include "update/firmware/firmware_clock.h"
#include "update/firmware/glove_stream_control.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>

using namespace upgrade_engine;
using tav::fw::firmwareClock;

// Options are copied and callbacks moved in, but the transport and the cancel flag are only
// referred to, so both must outlive the engine.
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

// A stop comes from the caller's flag, which may be null, or from an abort of the transport.
bool SerialUpgradeEngine::isStopped() const
{
    return (cancel_ && cancel_->load()) || io_.isAborted();
}

// Sleeps in slices so a stop is noticed within about one step: 50 ms becomes 20, 20 and 10. The
// lower clamp of 1 matters because a step of 0 would keep the loop from ending. False means
// stopped; a total of 0 just tests for a stop.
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
        log(Tavelin::tr("串口未打开"));
        return false;
    }
    if (bytes.isEmpty()) {
        log(Tavelin::tr("尝试发送空串口数据包"));
        return false;
    }
    return true;
}

// Write errors are logged, but a stop returns false silently, so a caller has to ask isStopped or
// isPortLost for the cause.
bool SerialUpgradeEngine::sendFrame(const QByteArray& bytes)
{
    if (!checkSendable(bytes) || isStopped()) {
        return false;
    }
    if (io_.write(bytes.constData(), bytes.size()) != bytes.size()) {
        log(Tavelin::tr("串口发送失败：%1").arg(io_.errorString()));
        return false;
    }
    if (!io_.waitForBytesWritten(kSendWaitMs)) {
        log(Tavelin::tr("串口写入超时：%1").arg(io_.errorString()));
        return false;
    }
    io_.flush();
    return true;
}

// Waits for each byte to leave before handing over the next, even with a gap of 0. A stop can end
// it in the middle of a frame.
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
            log(Tavelin::tr("串口发送失败：%1").arg(io_.errorString()));
            return false;
        }
        if (gapMs >= 1 && !sleepChecked(gapMs)) {
            return false;
        }
    }
    io_.flush();
    return true;
}

// Empties the port into the parser. The predicate is tested after a whole chunk, not after each
// reply, so of two ACKs in one chunk it sees the second. It is also tested when nothing was read,
// so a value stored earlier can satisfy it.
bool SerialUpgradeEngine::pumpReplies(const Predicate& predicate)
{
    if (io_.bytesAvailable() > 0) {
        while (!isStopped()) {
            const QByteArray chunk = io_.readAll();
            if (chunk.isEmpty()) {
                break;
            }
            // Keeps at most the first 96 bytes: with 90 held and a chunk of 20, 6 are added.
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

// Tests the predicate before reading, so the field it looks at must be cleared beforehand or an
// old value ends the wait at once.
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
            // Slices of 1 to 5 ms bring the loop back often enough to notice a stop and the
            // deadline.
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
    // Bytes that came in as the deadline passed get one last look before the wait counts as
    // failed.
    if (io_.bytesAvailable() > 0 && pumpReplies(predicate)) {
        return true;
    }
    return predicate();
}

// Clears the stored code but not the port, so an ACK that is still unread there counts.
bool SerialUpgradeEngine::waitForOkAck(int timeoutMs)
{
    ackCode_ = 0;
    return waitFor([this] { return ackCode_ == tav::fw::boot_reply::kAckOk; }, timeoutMs);
}

// Leaves the stored offset alone: uploadChunks sets it to -1 before a chunk's first send, and a
// late ACK to an earlier send of the same chunk is as good as one to a resend.
bool SerialUpgradeEngine::waitForProgramAck(unsigned offset, int timeoutMs)
{
    return waitFor([this, offset] { return programAckOffset_ == static_cast<qint64>(offset); }, timeoutMs);
}

// Sends ten queries 20 ms apart without reading, then waits for a non-zero CRC, as 0 stands for no
// reply. A differing CRC also ends the wait, so a mismatch fails without using up the time-out.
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

// Sends the select frame five times for target 0 and three times for a node, and expects no reply.
// Input and parser are reset before and after, so bytes already received from the previous target
// are not taken for answers of the new one.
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

// A closed port counts as success, because no frame could be sent on it anyway.
bool SerialUpgradeEngine::exitPassthrough()
{
    if (!io_.isOpen()) {
        return true;
    }
    log(QStringLiteral("Exit HC32 passthrough mode"));
    return selectPassthrough(0);
}

// Goes back to target 0 and pauses 120 ms before selecting the node, so the switch starts from the
// same point whatever was selected before. The main controller needs no passthrough and sends
// nothing here.
bool SerialUpgradeEngine::reselectPassthrough()
{
    if (isMainController()) {
        return true;
    }
    log(QStringLiteral("Reselect HC32 passthrough mode %1").arg(options_.targetMode));
    return selectPassthrough(0) && sleepChecked(kReselectPauseMs) && selectPassthrough(options_.targetMode);
}

// Leaves a working port untouched, so it can be called ahead of a step without disturbing the
// link.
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

// Has no time-out: an absent port is waited for until it appears or the run is stopped. The 150 ms
// afterwards let it settle before it is opened.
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

void SerialUpgradeEngine::progress(int percent) const
{
    if (callbacks_.progress) {
        callbacks_.progress(percent);
    }
}

void SerialUpgradeEngine::resetReceive()
{
    io_.clear(tav::fw::kClearInput);
    parser_.reset();
}

// stopGloveStream gives no result, so the sync goes ahead even when the stop was not confirmed.
// False here means the run was stopped.
bool SerialUpgradeEngine::stopF4a0DataStream()
{
    log(QStringLiteral("Stop F4A0 data stream before BootLoader entry"));
    tav::fw::stopGloveStream(io_, [this](const QString& line) { log(line); });
    resetReceive();
    return sleepChecked(kAfterStreamStopPauseMs);
}

bool SerialUpgradeEngine::commitFirmwareAndReboot()
{
    namespace reply = tav::fw::boot_reply;
    // Cleared before the send, because the erase step left an OK here that would otherwise pass
    // for the answer to the commit.
    ackCode_ = 0;
    const QByteArray commit = tav::fw::makeCommandFrame(tav::fw::boot_command::kCommit, 0.0f, 0.0f, 0, 0, 0, 0);
    const bool answered = sendFrame(commit) && waitFor(
                                                   [this] {
                                                       // Refusals end the wait too, so a refused commit
                                                       // fails early and does not sit out the 60 s.
                                                       return ackCode_ == reply::kAckOk ||
                                                              ackCode_ == reply::kAckRefused ||
                                                              ackCode_ == reply::kAckRefusedOther;
                                                   },
                                                   kCommitAckWaitMs);
    return answered && ackCode_ == reply::kAckOk;
}

bool SerialUpgradeEngine::run()
{
    progress(0);
    // In standby the sync has no limit on rounds, and the stream stop below is skipped.
    standby_ = false;
    if (!io_.isPresent()) {
        standby_ = true;
        log(Tavelin::tr("串口未连接，等待重新插拔 USB（插上后自动开始同步）"));
        if (!waitForPortBack()) {
            log(QStringLiteral("Serial upgrade cancelled"));
            return false;
        }
    }
    if (!reopenIfLost(QStringLiteral("upgrade serial"))) {
        return false;
    }
    // A failure on a present port ends the run. A lost port is passed on to syncBootloader, which
    // does the waiting and reopening.
    if (!exitPassthrough()) {
        if (!isPortLost()) {
            return false;
        }
        standby_ = true;
    }
    if (isMainController() && !standby_ && !stopF4a0DataStream()) {
        if (!isPortLost()) {
            return false;
        }
        standby_ = true;
    }
    if (syncBootloader() != SyncResult::Synced) {
        return false;
    }

    log(QStringLiteral("BootLoader sync succeeded"));
    QFile file(options_.firmwarePath);
    if (!file.open(QIODevice::ReadOnly)) {
        // Passthrough is deliberately not left here: the target sits in its bootloader.
        log(QStringLiteral("Open firmware file failed"));
        return false;
    }
    bool committed = false;
    // Up to three attempts are made, and each starts over from the erase.
    for (int attempt = 0; attempt < kUploadAttempts && !committed && !isStopped(); ++attempt) {
        committed = uploadAttempt(file);
    }
    bool result = false;
    if (committed) {
        // The image is already committed here, so a failed read-back fails the run without another
        // upload.
        if (!readBackVersion()) {
            file.close();
            return false;
        }
        result = true;
    }
    file.close();
    // Also runs when the attempts failed, so the link goes back to target 0.
    exitPassthrough();
    if (isStopped()) {
        log(QStringLiteral("Serial upgrade cancelled"));
    }
    return result;
}

// A round selects the target, sends the enter frames, adds handshake tokens for a node and polls
// GetSync for an OK. Outside standby there are at most eight rounds. In standby they go on until
// the sync succeeds, the run is stopped or a send fails on a present port.
SerialUpgradeEngine::SyncResult SerialUpgradeEngine::syncBootloader()
{
    const QByteArray enter = tav::fw::enterBootloaderFrame();
    const QByteArray token = tav::fw::channelHandshakeToken();
    const QByteArray getSync = tav::fw::makeCommandFrame(tav::fw::boot_command::kGetSync, 0.0f, 0.0f, 0, 0, 0, 0);
    int round = 0;
    bool anyByte = false;
    // A send failed: over at once on a present port, standby when it was lost.
    const auto sendFailed = [this] {
        if (!isPortLost()) {
            return true;
        }
        standby_ = true;
        return false;
    };
    for (;;) {
        if (isStopped() || (!standby_ && round >= kSyncRoundsBeforeStandby)) {
            break;
        }
        // Checked before the round is counted, so time spent unplugged uses up no rounds.
        if (isPortLost()) {
            standby_ = true;
            log(Tavelin::tr("串口已断开，等待重新插拔 USB（插上后自动重新同步）"));
            if (!waitForPortBack()) {
                break;
            }
            if (reopenIfLost(QStringLiteral("USB reconnect"))) {
                resetReceive();
                versionBuffer_.clear();
                log(Tavelin::tr("串口已恢复，立即重新同步 BootLoader"));
                continue;
            }
            // A failed reopen pauses 300 ms and then goes through the lost-port check again.
            if (!sleepChecked(kSyncReopenRetryMs)) {
                break;
            }
            continue;
        }
        ++round;
        if (!reselectPassthrough()) {
            if (sendFailed()) {
                return SyncResult::ReturnAtOnce;
            }
            continue;
        }
        log(QStringLiteral("BootLoader sync round %1: send enter command %2 times at selected baud %3")
                .arg(round)
                .arg(kEnterFramesPerRound)
                .arg(options_.baudRate));
        bool sent = true;
        // No reply is awaited for these frames; whether the bootloader was entered shows in the
        // GetSync answers.
        for (int i = 0; i < kEnterFramesPerRound && sent && !isStopped(); ++i) {
            sent = sendBytewise(enter, 0);
        }
        if (!sent) {
            if (sendFailed()) {
                return SyncResult::ReturnAtOnce;
            }
            continue;
        }
        if (!isMainController()) {
            log(QStringLiteral("BootLoader sync round %1: send channel handshake %2 times")
                    .arg(round)
                    .arg(kHandshakeTokensPerRound));
            // Thirty tokens with 10 ms gaps take at least 300 ms.
            for (int i = 0; i < kHandshakeTokensPerRound && sent && !isStopped(); ++i) {
                sent = sendFrame(token);
                if (sent && !sleepChecked(kHandshakeGapMs)) {
                    return SyncResult::ReturnAtOnce;
                }
            }
            if (!sent) {
                if (sendFailed()) {
                    return SyncResult::ReturnAtOnce;
                }
                continue;
            }
        }
        if (!sleepChecked(kAfterEnterPauseMs)) {
            break;
        }
        // Drops what arrived during the enter phase, so an earlier reply is not taken for the OK
        // to GetSync.
        resetReceive();
        if (!standby_) {
            log(QStringLiteral("BootLoader sync round %1: try GetSync up to %2 times").arg(round).arg(kGetSyncAttempts));
        }
        bool lost = false;
        for (int attempt = 1; attempt <= kGetSyncAttempts && !isStopped(); ++attempt) {
            // Restarted for each attempt, so the log line shows what this attempt alone received.
            sample_.clear();
            sampling_ = true;
            const bool acked = sendFrame(getSync) && !isStopped() && waitForOkAck(kGetSyncAckWaitMs);
            sampling_ = false;
            if (acked) {
                return SyncResult::Synced;
            }
            // The break leaves just the attempt loop; the flag then sends the outer loop to its
            // reconnect branch.
            if (isPortLost()) {
                standby_ = true;
                lost = true;
                break;
            }
            if (!standby_) {
                log(QStringLiteral("GetSync has no OK ACK: round %1, attempt %2/%3, read sample [%4]")
                        .arg(round)
                        .arg(attempt)
                        .arg(kGetSyncAttempts)
                        .arg(tav::fw::hexSample(sample_, kSampleShowBytes)));
            }
            // Stays set across rounds: one byte in round 1 is enough to keep round 8 from ending
            // in standby.
            anyByte = anyByte || !sample_.isEmpty();
        }
        if (lost) {
            continue;
        }
        // After round 8 outside standby, a byte seen earlier leads to this pause and then to
        // failure at the loop head, since something is answering. Complete silence switches to
        // standby instead, and round 9 follows.
        if (standby_ || round < kSyncRoundsBeforeStandby || anyByte || isStopped()) {
            log(QStringLiteral("BootLoader sync not ready; keep current serial port and baud, then retry"));
            if (!sleepChecked(kFailedRoundPauseMs)) {
                break;
            }
        } else {
            standby_ = true;
            log(Tavelin::tr("设备完全无回应，转入守候模式：请重新插拔 USB 供电，插上瞬间将自动重新同步（按停止可退出）"));
        }
    }
    log(isStopped() ? QStringLiteral("Serial upgrade cancelled") : QStringLiteral("BootLoader sync failed"));
    return SyncResult::Failed;
}

bool SerialUpgradeEngine::uploadAttempt(QFile& file)
{
    file.seek(options_.appOffset);
    log(QStringLiteral("Preparing 240K RAM staging area and erasing target APP sectors"));
    const QByteArray erase =
        tav::fw::makeCommandFrame(tav::fw::boot_command::kPrepareStaging, 0.0f, 0.0f, 0, 0, 0, 0);
    // Nothing reads the port during the 2 s pause, so an early ACK stays queued for waitForOkAck,
    // which allows another 45 s.
    if (!sendFrame(erase) || !sleepChecked(kAfterEraseCommandMs) || !waitForOkAck(kEraseAckWaitMs)) {
        log(QStringLiteral("Erase failed, prepare retry"));
        return false;
    }
    if (!sleepChecked(kAfterEraseAckMs) || isStopped()) {
        return false;
    }
    progress(kUploadProgressStart);
    log(QStringLiteral("Uploading firmware to BootLoader RAM staging area"));
    resetReceive();
    programAckOffset_ = -1;
    // A retry finds the file position where the last upload stopped, so it has to go back to the
    // start of the image.
    file.seek(options_.appOffset);
    if (!uploadChunks(file) || isStopped()) {
        return false;
    }
    log(QStringLiteral("Verifying firmware CRC"));
    // Checked before the commit, so the commit command is not sent for a staged image whose CRC
    // differs.
    if (!waitForCrcAck(kCrcReplyWaitMs)) {
        log(QStringLiteral("CRC verify failed"));
        return false;
    }
    log(QStringLiteral("CRC passed, committing %1 bytes from RAM to APP flash").arg(options_.imageSize));
    if (!commitFirmwareAndReboot()) {
        log(QStringLiteral("APP flash commit failed"));
        return false;
    }
    progress(kCommittedProgress);
    // Gives the target 3.5 s before its version is asked for. A stop in this pause returns false
    // although the commit was accepted.
    return sleepChecked(kAfterCommitMs);
}

// Moves on only after a chunk's ACK, so one chunk at a time is outstanding. Offsets count from the
// start of the image, not of the file: 2560 bytes go out at 0, 1024 and 2048, the last chunk with
// 512.
bool SerialUpgradeEngine::uploadChunks(QFile& file)
{
    qint64 sent = 0;
    while (sent < options_.imageSize && !isStopped()) {
        const QByteArray chunk = file.read(std::min<qint64>(kChunkBytes, options_.imageSize - sent));
        if (chunk.isEmpty()) {
            log(QStringLiteral("Firmware file ended early"));
            return false;
        }
        // A full chunk is 64 blocks of 16 bytes. An image of 2056 bytes would end in a chunk of 8
        // and be refused here, after two chunks had gone out.
        if (chunk.size() % kChunkAlignBytes != 0) {
            log(QStringLiteral("Firmware chunk size must keep 16-byte AES alignment"));
            return false;
        }
        // The empty value is -1 because 0 is the real offset of the first chunk.
        programAckOffset_ = -1;
        const auto offset = static_cast<quint32>(sent);
        const auto length = static_cast<quint16>(chunk.size());
        const QByteArray frame =
            options_.compactFrames
                ? tav::fw::makeCompactDataFrame(tav::fw::boot_command::kData, 0, offset, length, chunk.constData())
                : tav::fw::makeDataFrame(tav::fw::boot_command::kData, 0, offset, length, chunk.constData());
        if (!sendFrame(frame) || !sleepChecked(kAfterChunkMs)) {
            return false;
        }
        if (!waitForProgramAck(offset, kProgramAckWaitMs)) {
            log(QStringLiteral("Offset %1 has no program ACK, resend current chunk").arg(sent));
            const QString timeoutLine = QStringLiteral("Program ACK timeout at offset %1").arg(sent);
            bool acked = false;
            // Resends the identical frame, so the offset stays the same. With 2 s per wait, 100
            // resends can hold the upload at one chunk for over 200 s.
            for (int resend = 1; resend <= kChunkResends && !acked; ++resend) {
                if (isStopped()) {
                    log(timeoutLine);
                    return false;
                }
                if (resend == 1 || resend % 10 == 0) {
                    log(QStringLiteral("Resend chunk at offset %1, attempt %2/%3").arg(sent).arg(resend).arg(kChunkResends));
                }
                if (!sendFrame(frame) || !sleepChecked(kAfterChunkMs)) {
                    log(timeoutLine);
                    return false;
                }
                acked = waitForProgramAck(offset, kProgramAckWaitMs);
                if (acked) {
                    log(QStringLiteral("Offset %1 got program ACK after resend attempt %2").arg(sent).arg(resend));
                }
            }
            if (!acked) {
                log(timeoutLine);
                return false;
            }
        }
        sent += chunk.size();
        // Maps the upload to 1..80: halfway gives 1 + 39 = 40, as the division rounds down, and
        // the last chunk gives 80.
        progress(static_cast<int>(
            std::min<qint64>(kCommittedProgress, kUploadProgressStart + kUploadProgressSpan * sent / options_.imageSize)));
    }
    return true;
}

// Passes are used up by a port that does not reopen or a select that fails. Once the query has run
// its result is final, because readAppVersionAfterReboot has a retry of its own.
bool SerialUpgradeEngine::readBackVersion()
{
    for (int pass = 0; pass < kVersionReopenPasses && !isStopped(); ++pass) {
        if (!reopenIfLost(QStringLiteral("APP version query"))) {
            if (!sleepChecked(kVersionReopenRetryMs)) {
                break;
            }
            continue;
        }
        if (!reselectPassthrough()) {
            continue;
        }
        resetReceive();
        // Leftover bytes would be parsed together with the new reply.
        versionBuffer_.clear();
        if (!readAppVersionAfterReboot()) {
            log(QStringLiteral("APP version query failed after reboot"));
            return false;
        }
        exitPassthrough();
        progress(kDoneProgress);
        log(QStringLiteral("Serial upgrade completed"));
        return true;
    }
    log(QStringLiteral("Reopen serial port for APP version query failed"));
    log(QStringLiteral("APP version query failed after reboot"));
    return false;
}

// Tries for 30 s with moving progress, then once more for 10 s. After each query the stream is
// resumed before the result is looked at, so a failed query does not leave it paused.
bool SerialUpgradeEngine::readAppVersionAfterReboot()
{
    log(QStringLiteral("Waiting for APP version after reboot"));
    int counter = kCommittedProgress;
    if (tav::fw::pausePcStream(io_)) {
        const bool found = queryAppVersion(kVersionFirstQueryMs, &counter);
        tav::fw::resumePcStream(io_);
        if (found) {
            return true;
        }
    } else {
        log(QStringLiteral("Pause PC stream before APP version query failed"));
    }
    if (isStopped()) {
        return false;
    }
    log(QStringLiteral("Retry APP version query with a fresh serial session"));
    if (!sleepChecked(kBeforeVersionRetryMs)) {
        return false;
    }
    // The port is reopened only if it is closed or lost; otherwise the retry just selects the
    // target again and starts with empty input.
    if (reopenIfLost(QStringLiteral("APP version query retry")) && reselectPassthrough()) {
        io_.clear(tav::fw::kClearInput);
        versionBuffer_.clear();
        if (tav::fw::pausePcStream(io_)) {
            const bool found = queryAppVersion(kVersionRetryQueryMs, nullptr);
            tav::fw::resumePcStream(io_);
            if (found) {
                return true;
            }
        } else {
            log(QStringLiteral("Pause PC stream before APP version retry failed"));
        }
    }
    progress(kVersionProgressMax);
    return false;
}

bool SerialUpgradeEngine::queryAppVersion(int timeoutMs, int* progressCounter)
{
    tav::fw::FirmwareClock& clock = firmwareClock();
    const qint64 startMs = clock.nowMs();
    qint64 progressSinceMs = startMs;
    qint64 lastRequestMs = startMs;
    int requests = 0;
    qint64 bytesRead = 0;
    QByteArray sample;
    QByteArray fallback;
    const QByteArray request = tav::fw::deviceInfoRequest();
    const auto found = [this](const QString& version) {
        if (callbacks_.appVersion) {
            callbacks_.appVersion(version);
        }
        log(QStringLiteral("APP version detected: %1").arg(version));
        return true;
    };
    while (clock.nowMs() - startMs < timeoutMs && !isStopped()) {
        // The first request goes out at once and is repeated after 250 ms or more, so a target
        // that is not yet listening gets another chance.
        if (requests == 0 || clock.nowMs() - lastRequestMs >= kVersionRequestIntervalMs) {
            if (!sendFrame(request)) {
                return false;
            }
            ++requests;
            lastRequestMs = clock.nowMs();
        }
        if (io_.bytesAvailable() > 0 || tav::fw::waitForInputSlice(io_, kVersionReadWaitMs)) {
            const QByteArray bytes = io_.readAll();
            sample.append(bytes.left(kSampleKeepBytes - sample.size()));
            tav::fw::AppVersionInfo info;
            // Two readers see the same bytes: this one works on versionBuffer_, which outlives the
            // call, and the scan below on the bytes gathered since the call began.
            if (tav::fw::feedVersionReply(versionBuffer_, bytes, &info)) {
                return found(info.versionText());
            }
            fallback.append(bytes);
            QString version;
            if (tav::fw::scanVersionReply(fallback, &version)) {
                return found(version);
            }
            bytesRead += bytes.size();
        }
        // Rises by one a second at most, so from 80 it reaches 99 after about 19 s and stays
        // there. A null counter turns it off.
        if (progressCounter && *progressCounter < kVersionProgressMax &&
            clock.nowMs() - progressSinceMs >= kProgressTickMs) {
            progress(++*progressCounter);
            progressSinceMs = clock.nowMs();
        }
    }
    log(QStringLiteral("APP version query timeout: sent %1 requests, read %2 bytes, sample [%3]")
            .arg(requests)
            .arg(bytesRead)
            .arg(tav::fw::hexSample(sample, kSampleShowBytes)));
    return false;
}
