/*
 * Asks the glove's main controller to import fingertip calibration again and repeats the request
 * for nodes still open. reimportFingertipCalibration first leaves passthrough and stops the
 * stream, then sends a node mask each round and takes answers through readGloveReply. Each answer
 * removes nodes from the mask; an empty mask with none given up leads to a soft reboot and
 * success. One receive buffer and one time limit span all rounds.
 */
#include "update/firmware/fingertip_calib_reimport.h"

#include "core/text_table.h"
#include "glove/byte_order.h"
#include "glove/glove_command_protocol.h"
#include "glove/serial_io.h"
#include "update/firmware/boot_frames.h"
#include "update/firmware/firmware_clock.h"
#include "update/firmware/firmware_file.h"
#include "update/firmware/glove_stream_control.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <iterator>

namespace tav::fw {
namespace {

using namespace calib_reimport;


// The stage is in bits 24 to 27: 0x12040300 gives 2.
QString stageText(quint32 status)
{
    switch ((status >> 24) & 0x0F) {
    case 1:
        return Tavelin::tr("读取460参数");
    case 2:
        return Tavelin::tr("写入4A0 Flash");
    case 3:
        return Tavelin::tr("保存记录头");
    default:
        return Tavelin::tr("未知阶段");
    }
}

quint8 nodeBits(quint32 value)
{
    return static_cast<quint8>(value & kNodeBits);
}

}  // namespace

// Returns the untranslated source text, which the caller has to translate, or null for a node
// outside the table. The index equals the node's bit number in the masks.
const char* fingertipNodeNameSource(int node)
{
    static const char* const kNames[] = {QT_TRANSLATE_NOOP("Tavelin", "大拇指"), QT_TRANSLATE_NOOP("Tavelin", "食指"),
                                         QT_TRANSLATE_NOOP("Tavelin", "中指"),   QT_TRANSLATE_NOOP("Tavelin", "无名指"),
                                         QT_TRANSLATE_NOOP("Tavelin", "小拇指"), QT_TRANSLATE_NOOP("Tavelin", "小臂")};
    return node >= 0 && node < static_cast<int>(std::size(kNames)) ? kNames[node] : nullptr;
}

// Lists names from bit 0 upwards: mask 0x05 gives the first and third. Bits 6 and 7 are ignored,
// which also keeps the lookup from returning null.
QString fingertipNodeNames(quint8 mask)
{
    QStringList names;
    for (int bit = 0; bit < 6; ++bit) {
        if (mask & (1u << bit)) {
            names << tavelinText(fingertipNodeNameSource(bit));
        }
    }
    return names.join(Tavelin::tr("、"));
}

int countNodes(quint8 mask)
{
    int count = 0;
    for (int bit = 0; bit < 6; ++bit) {
        count += (mask >> bit) & 1;
    }
    return count;
}

// Byte 0 carries the node mask and byte 1 is fixed at 1; the other two stay zero.
QByteArray calibReimportRequest(quint8 mask)
{
    QByteArray payload(4, '\0');
    payload[0] = static_cast<char>(mask & kNodeBits);
    payload[1] = 1;
    return buildFactoryFrame(kRequestCommand, payload);
}

// Takes the next frame with a good CRC out of buffer, reading more input as needed. The caller
// must pass the same buffer each time: it keeps partial frames after a timeout and bytes that
// followed the returned frame.
bool readGloveReply(SerialIo& io, QByteArray& buffer, quint16* command, QByteArray* payload, int timeoutMs)
{
    if (timeoutMs <= 0) {
        return false;
    }
    FirmwareClock& clock = firmwareClock();
    const qint64 startMs = clock.nowMs();
    static const QByteArray kSync("\xAA\x55", 2);
    for (;;) {
        for (;;) {
            const qsizetype syncAt = buffer.indexOf(kSync);
            if (syncAt < 0) {
                if (buffer.size() > 1) {
                    // A final AA may be the first half of a sync whose 55 is still to come.
                    const bool keepLast = static_cast<quint8>(buffer.back()) == 0xAA;
                    buffer = keepLast ? QByteArray(1, '\xAA') : QByteArray();
                }
                break;
            }
            buffer.remove(0, syncAt);
            if (buffer.size() < 6) {
                break;
            }
            const int length = leU16At(buffer, 4);
            // An implausible length would have the loop wait for bytes that may never arrive, so
            // the search moves on by one byte.
            if (length > kMaxReplyPayloadBytes) {
                buffer.remove(0, 1);
                continue;
            }
            if (buffer.size() < length + kFrameOverheadBytes) {
                break;
            }
            const int checked = length + 6;
            if (crc32(kGloveCrcSeed, buffer.constData(), static_cast<unsigned>(checked)) != leU32At(buffer, checked)) {
                buffer.remove(0, 1);  // a false sync or a spoilt frame: resynchronise
                continue;
            }
            if (command) {
                *command = leU16At(buffer, 2);
            }
            if (payload) {
                *payload = buffer.mid(6, length);
            }
            buffer.remove(0, length + kFrameOverheadBytes);
            return true;
        }
        // Checked only after the buffer was searched, so a complete frame already received is
        // returned even if the link has gone.
        if (io.isAborted() || io.isLost()) {
            return false;
        }
        const qint64 leftMs = timeoutMs - (clock.nowMs() - startMs);
        if (leftMs <= 0) {
            return false;
        }
        // Waits in short slices, so an abort or a lost link is noticed before the full timeout is
        // over.
        if (waitForInputSlice(io, static_cast<int>(std::clamp<qint64>(leftMs, 1, kMaxReadSliceMs)))) {
            buffer += io.readAll();
        }
        // Bytes read just before the limit are not lost; they stay in buffer for the next call.
        if (clock.nowMs() - startMs >= timeoutMs) {
            return false;
        }
    }
}

FingertipCalibImportResult reimportFingertipCalibration(SerialIo& io, quint8 moduleMask)
{
    FingertipCalibImportResult result;
    quint8 mask = nodeBits(moduleMask);
    // No node to import counts as success and needs no open port.
    if (mask == 0) {
        result.finished = true;
        result.alreadyCurrent = true;
        result.message = Tavelin::tr("4A0本地参数已与460记录一致，无需重新导入");
        return result;
    }
    if (!io.isOpen()) {
        result.message = Tavelin::tr("串口尚未打开");
        return result;
    }
    io.clear(kClearInput);
    if (!sendPassthroughSelect(io, 0, stream_control::kLeavePassthroughFrames)) {
        // Requests would reach a sensor node instead of the main controller.
        result.message = Tavelin::tr("退出透传模式失败");
        return result;
    }
    stopGloveStream(io, {});
    FirmwareClock& clock = firmwareClock();
    // Lets stream data still under way arrive, so that the clear below removes it before the first
    // request.
    clock.sleepMs(kAfterStreamStopMs);
    io.clear(kClearInput);

    QByteArray buffer;
    quint16 lastError = 0;
    quint32 lastRemaining = 0;
    quint32 lastStatus = 0;
    quint8 importedTotal = 0;
    quint8 missingTotal = 0;
    quint8 abandoned = 0;  // dropped after an error without being imported
    quint16 abandonError = 0;
    quint32 abandonRemaining = 0;
    quint32 abandonStatus = 0;
    bool alreadyCurrent = false;
    const qint64 startMs = clock.nowMs();
    // The limit covers the whole exchange, so slow early rounds leave less time for later ones.
    const auto leftMs = [&] { return kExchangeLimitMs - (clock.nowMs() - startMs); };

    for (int round = 1; mask != 0 && round <= kMaxRounds; ++round) {
        if (!writeAll(io, calibReimportRequest(mask), kRequestWriteTimeoutMs)) {
            result.message = Tavelin::tr("发送重新导入指令失败");
            return result;
        }
        if (leftMs() <= 0) {
            break;
        }
        QByteArray answer;
        bool transportGone = false;
        while (answer.isEmpty() && leftMs() > 0) {
            quint16 command = 0;
            QByteArray payload;
            const int sliceMs = static_cast<int>(std::clamp<qint64>(leftMs(), 1, kReplySliceMs));
            if (!readGloveReply(io, buffer, &command, &payload, sliceMs)) {
                if (io.isAborted() || io.isLost()) {
                    transportGone = true;
                    break;
                }
                // A slice without a frame is no failure; waiting goes on until the overall limit.
                continue;
            }
            // Other frames may arrive in between. An answer has to be long enough for the fields
            // read below and must repeat the request command in its first two bytes.
            if (command == kAnswerCommand && payload.size() >= kAnswerMinPayloadBytes &&
                leU16At(payload, 0) == kRequestCommand) {
                answer = payload;
            }
        }
        // No answer here means the time is used up or the link is gone, so another round would be
        // pointless.
        if (answer.isEmpty() || transportGone) {
            break;
        }
        lastError = leU16At(answer, 2);
        const quint8 imported = nodeBits(leU32At(answer, 4));
        lastRemaining = leU32At(answer, 8);
        lastStatus = leU32At(answer, 12);
        const quint8 missing = nodeBits(lastStatus);
        importedTotal |= imported;
        missingTotal |= missing;
        // Imported nodes and nodes without calibration are both settled. Mask 0x07 with imported
        // 0x01 and missing 0x02 leaves 0x04 for the next round.
        mask &= static_cast<quint8>(~(imported | missing));
        if (lastError != 0) {
            const quint8 failing = nodeBits(lastStatus >> 16);
            // The error names a node no longer asked for, so the open nodes the controller lists
            // as remaining are given up. With mask 0x04, failing 0x02 and remaining 0x04, the mask
            // becomes 0 and abandoned 0x04. The error is saved because later answers overwrite the
            // last values.
            if (mask != 0 && (mask & failing) == 0) {
                const quint8 dropped = mask & nodeBits(lastRemaining);
                abandoned |= dropped;
                abandonError = lastError;
                abandonRemaining = lastRemaining;
                abandonStatus = lastStatus;
                mask &= static_cast<quint8>(~dropped);
            }
        } else if (imported == 0 && nodeBits(lastRemaining) == 0 && missing == 0) {
            // No error and nothing imported, remaining or missing: the controller had nothing to
            // do, so the open nodes count as current.
            alreadyCurrent = true;
            mask = 0;
        }
        // Pauses only when another round can follow.
        if (mask != 0 && round < kMaxRounds) {
            clock.sleepMs(kRoundPauseMs);
        }
    }

    // Set before the outcome is decided, so a failure also reports the nodes that did get
    // imported.
    result.importedMask = importedTotal;
    result.missingCalibrationMask = missingTotal;
    // Nodes given up after an error were not imported: never report that as success.
    if (mask == 0 && (alreadyCurrent || abandoned == 0)) {
        io.clear(kClearInput);
        const QByteArray reboot = makeCommandFrame(boot_command::kSoftReboot, 0.0f, 0.0f, 0, 0, 0, 0);
        if (writeAll(io, reboot, kRebootWriteTimeoutMs)) {
            clock.sleepMs(kAfterRebootMs);
            clock.sleepMs(kRebootSettleMs);
        }
        result.finished = true;
        result.alreadyCurrent = alreadyCurrent;
        if (alreadyCurrent) {
            result.message = Tavelin::tr("4A0本地参数已是最新，无需重复导入");
        } else if (missingTotal != 0) {
            result.message = Tavelin::tr("参数导入成功，部分模块没有标定参数（%1），已发送软重启，共导入%2条")
                                 .arg(fingertipNodeNames(missingTotal))
                                 .arg(countNodes(importedTotal));
        } else {
            result.message = Tavelin::tr("参数导入成功，已发送软重启，共导入%1条").arg(countNodes(importedTotal));
        }
        return result;
    }
    if (mask == 0) {
        // Only nodes given up after an error are left: report that error.
        lastError = abandonError;
        lastRemaining = abandonRemaining;
        lastStatus = abandonStatus;
    }
    // An answer with all these values at zero would have counted as already current above, so
    // zeros here mean that none arrived.
    if (lastError == 0 && lastStatus == 0 && lastRemaining == 0 && importedTotal == 0) {
        result.message = Tavelin::tr("重新导入失败：4A0无应答（请确认主控固件支持该功能）");
        return result;
    }
    // Unpacks the status word: 0x12040300 means retry count 1, stage 2, node mask 0x04 and
    // internal state 3.
    result.message = Tavelin::tr("重新导入失败，模块 %1，阶段 %2，错误码 %3，内部状态 %4，重试 %5 次，剩余0x%6")
                         .arg(fingertipNodeNames(nodeBits(lastStatus >> 16)), stageText(lastStatus))
                         .arg(lastError)
                         .arg((lastStatus >> 8) & 0xFF)
                         .arg((lastStatus >> 28) & 0x0F)
                         .arg(QString::number(nodeBits(lastRemaining), 16).toUpper());
    return result;
}

}  // namespace tav::fw
