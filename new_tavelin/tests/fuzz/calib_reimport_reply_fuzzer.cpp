// Arbitrary bytes as the glove's answers to the fingertip calibration re-import, on simulated
// time. The first byte chooses: the rest as the raw byte stream after the request, or as
// answer payloads (each length in the byte before it) framed with a valid CRC so the answer
// rules are reached. The import reports only nodes it asked for and always ends.
#include "glove/glove_command_protocol.h"
#include "glove/serial_io.h"
#include "update/firmware/fingertip_calib_reimport.h"
#include "update/firmware/firmware_clock.h"

#include <cstddef>
#include <cstdint>

namespace {

namespace cr = tav::fw::calib_reimport;

class SimulatedClock : public tav::fw::FirmwareClock {
public:
    qint64 nowMs() override { return nowMs_; }
    void sleepMs(int ms) override { nowMs_ += ms > 0 ? ms : 0; }

private:
    qint64 nowMs_ = 0;
};

// Answers only the re-import request, with the fuzzer's bytes; lost once they are read.
class ScriptedIo : public tav::fw::SerialIo {
public:
    ScriptedIo(QByteArray answers, SimulatedClock& clock) : answers_(std::move(answers)), clock_(clock) {}

    bool isOpen() override { return true; }
    qint64 write(const char* data, qint64 length) override
    {
        const QByteArray request = tav::fw::calibReimportRequest(1);
        if (!served_ && length >= 4 && QByteArray(data, 4) == request.left(4)) {
            pending_ = answers_;
            served_ = true;
        }
        return length;
    }
    bool waitForBytesWritten(int) override { return true; }
    bool waitForReadyRead(int ms) override
    {
        if (!pending_.isEmpty()) {
            return true;
        }
        clock_.sleepMs(ms);
        return false;
    }
    qint64 bytesAvailable() override { return pending_.size(); }
    QByteArray readAll() override
    {
        // Uneven pieces, as a serial port delivers them.
        const QByteArray piece = pending_.left(1 + (pending_.size() % 37));
        pending_.remove(0, piece.size());
        return piece;
    }
    bool clear(int) override { return true; }
    bool flush() override { return true; }
    QString errorString() override { return {}; }
    QString portName() override { return QStringLiteral("fuzz"); }
    bool isPresent() override { return true; }
    bool isLost() override { return served_ && pending_.isEmpty(); }
    bool reopen(int) override { return true; }
    bool isAborted() override { return false; }

private:
    QByteArray answers_;
    QByteArray pending_;
    bool served_ = false;
    SimulatedClock& clock_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    const quint8 mask = data[1] & cr::kNodeBits;
    QByteArray answers;
    if ((data[0] & 1) != 0) {
        for (size_t at = 2; at < size;) {
            const size_t length = std::min<size_t>(data[at], size - at - 1);
            answers += tav::buildFactoryFrame(cr::kAnswerCommand,
                                              QByteArray(reinterpret_cast<const char*>(data + at + 1), qsizetype(length)));
            at += length + 1;
        }
    } else {
        answers = QByteArray(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));
    }
    SimulatedClock clock;
    tav::fw::setFirmwareClockForTesting(&clock);
    ScriptedIo io(answers, clock);
    const tav::fw::FingertipCalibImportResult result = tav::fw::reimportFingertipCalibration(io, mask);
    tav::fw::setFirmwareClockForTesting(nullptr);
    if ((result.importedMask & ~cr::kNodeBits) != 0 || (result.missingCalibrationMask & ~cr::kNodeBits) != 0 ||
        result.message.isEmpty()) {
        __builtin_trap();
    }
    return 0;
}
