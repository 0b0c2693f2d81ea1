#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace tav::fw {

class SerialIo;

// The glove's main controller copies the sensor nodes' calibration from the
// nodes into its own flash on request, then is soft-rebooted.
namespace calib_reimport {
constexpr quint8 kNodeBits = 0x3F;  // bit 0 thumb .. bit 4 little finger, bit 5 forearm
constexpr quint16 kRequestCommand = 0x7603;
constexpr quint16 kAnswerCommand = 0x75FC;
constexpr int kAnswerMinPayloadBytes = 16;
constexpr int kMaxReplyPayloadBytes = 1200;
constexpr int kFrameOverheadBytes = 10;  // sync, command, length, CRC
constexpr int kMaxReadSliceMs = 60;
constexpr int kAfterStreamStopMs = 150;
constexpr int kExchangeLimitMs = 45000;
constexpr int kReplySliceMs = 300;
constexpr int kRoundPauseMs = 300;
constexpr int kMaxRounds = 3;
constexpr int kRequestWriteTimeoutMs = 500;
constexpr int kRebootWriteTimeoutMs = 300;
constexpr int kAfterRebootMs = 350;
constexpr int kRebootSettleMs = 1500;
}  // namespace calib_reimport

struct FingertipCalibImportResult {
    bool finished = false;        // every requested node dealt with and the reboot sent
    bool alreadyCurrent = false;  // nothing needed importing
    quint8 importedMask = 0;
    quint8 missingCalibrationMask = 0;
    QString message;
};

// Blocks on the caller's thread, which owns io for the whole call. The glove's
// stream is left stopped.
FingertipCalibImportResult reimportFingertipCalibration(SerialIo& io, quint8 moduleMask);

// The translated names of the set node bits, joined by the enumeration comma.
QString fingertipNodeNames(quint8 mask);
// The untranslated name of sensor node 0 (thumb) … 5 (forearm); null for any other node.
const char* fingertipNodeNameSource(int node);
int countNodes(quint8 mask);

// Reads one AA 55 reply frame with a valid CRC into command and payload. buffer
// keeps unread bytes between calls; false once timeoutMs passed or the
// transport is aborted or lost.
bool readGloveReply(SerialIo& io, QByteArray& buffer, quint16* command, QByteArray* payload, int timeoutMs);

// The request frame for the nodes still to import.
QByteArray calibReimportRequest(quint8 mask);

}  // namespace tav::fw
