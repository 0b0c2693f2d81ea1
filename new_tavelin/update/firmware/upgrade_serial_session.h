#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace tav {
class SerialPort;
}

namespace tav::fw {

class SerialIo;

// The two standard refusals of the upgrade port.
QString portBusyMessage();
QString selectPortMessage();

// The application's one serial-port session for firmware work: opens a port on
// a thread of its own for one owner and lends it to one job at a time.
// Every public call is made on the GUI thread; open, close and the destructor
// block until the session thread has done its part, start never blocks.
class UpgradeSerialSession : public QObject {
    Q_OBJECT

public:
    using Job = std::function<void(SerialIo&)>;
    using Done = std::function<void(bool portOk, const QString& message)>;

    UpgradeSerialSession();
    ~UpgradeSerialSession() override;
    UpgradeSerialSession(const UpgradeSerialSession&) = delete;
    UpgradeSerialSession& operator=(const UpgradeSerialSession&) = delete;

    // Replaces any port open before, whoever held it.
    bool open(const QObject* owner, const QString& portName, int baudRate, QString* error);
    // False while a job runs; true at once when no port is open.
    bool close();
    // The open port's name for its owner (after the owner's destruction: for a null requester).
    QString portName(const QObject* requester) const;
    bool isBusy() const { return busy_; }
    // Runs job on the session thread over the open port, then done on the GUI
    // thread; portOk says whether the port survived the job.
    bool start(const QObject* owner, Job job, Done done, QString* error);

signals:
    void changed();

private:
    void closePortOnSessionThread();

    QThread thread_;
    QObject* worker_ = nullptr;
    std::unique_ptr<SerialPort> port_;
    std::atomic<std::uint8_t> abort_{0};
    QPointer<const QObject> owner_;
    QString portName_;
    bool busy_ = false;
};

}  // namespace tav::fw
