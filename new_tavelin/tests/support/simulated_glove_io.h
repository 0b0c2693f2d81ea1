#pragma once

#include "glove/serial_io.h"
#include "glove_device.h"
#include "simulated_clock.h"

#include <QByteArray>
#include <QString>

namespace tav::fw::test {

// The simulated glove as an in-memory SerialIo on simulated time: writes reach
// the device at once, waits jump the clock to the device's next output. Used
// from one thread.
class SimulatedGloveIo final : public SerialIo {
public:
    SimulatedGloveIo(SimulatedClock& clock, sim::GloveDevice& device, QString name = QStringLiteral("ttySIM0"));

    // The cable is pulled at atMs and plugged in again absentMs later (the glove
    // then powers up afresh); the port stays lost until reopened.
    void unplugAt(qint64 atMs, int absentMs);
    void setAborted(bool aborted) { aborted_ = aborted; }

    bool isOpen() override;
    qint64 write(const char* data, qint64 length) override;
    bool waitForBytesWritten(int ms) override;
    bool waitForReadyRead(int ms) override;
    qint64 bytesAvailable() override;
    QByteArray readAll() override;
    bool clear(int directions) override;
    bool flush() override;
    QString errorString() override;
    QString portName() override;
    bool isPresent() override;
    bool isLost() override;
    bool reopen(int ms) override;
    bool isAborted() override { return aborted_; }

private:
    // Brings the plug state and the input up to the clock.
    void update();
    bool pluggedAt(qint64 ms) const;

    SimulatedClock& clock_;
    sim::GloveDevice& device_;
    const QString name_;
    QByteArray input_;
    bool open_ = true;
    bool connected_ = true;  // the open port still talks to the glove (no pull since it was opened)
    bool aborted_ = false;
    qint64 unplugAtMs_ = -1;
    qint64 plugBackAtMs_ = -1;
    bool poweredUp_ = true;
};

}  // namespace tav::fw::test
