#pragma once

#include "core/hand_frame_snapshot.h"
#include "glove/device_info.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QThread;

namespace tav {

class SerialPort;

// One glove found by discovery.
struct DiscoveredHand {
    QString port;
    HandId hand = HandId::Left;
};

// The waits of one probe. A port without a glove costs sniff + wakeSniff +
// settle + silentInfo; a streaming glove on its second try sniff + settle +
// 2 × streamingInfo + retryPause.
struct ProbeTimings {
    int sniffMs = 250;
    int wakeSniffMs = 500;
    int settleMs = 150;
    int streamingInfoMs = 800;
    int silentInfoMs = 150;
    int retryPauseMs = 120;
};

using CancelTest = std::function<bool()>;

// Probes every port at once, one thread each; in port order the ports whose
// probe answered 0 (left) or 1 (right). Empty when cancelled.
QList<DiscoveredHand> probeHandPorts(const QStringList& ports, const std::function<int(const QString&)>& probe,
                                     const CancelTest& cancelled);

// The conversation with one open port: wakes a silent glove, stops the stream
// and reads the device information.
bool probeHandPort(SerialPort* port, DeviceInfoReply* info, int timeoutMs, const CancelTest& cancelled,
                   const ProbeTimings& timings = {});

// Opens the port, probes it and closes it: the glove's hand, or -1.
int probeHandOnPort(const QString& portName, int baudRate, const CancelTest& cancelled,
                    const ProbeTimings& timings = {});

// Finds the gloves behind the listed serial ports in a thread of its own.
class SerialDiscovery : public QObject {
    Q_OBJECT
public:
    explicit SerialDiscovery(QObject* parent = nullptr, ProbeTimings timings = {});
    ~SerialDiscovery() override;

    void start(int baudRate);
    // A cancelled discovery never emits completed.
    void cancel();
    bool isRunning() const { return thread_ != nullptr; }

signals:
    void progress(QString message);
    void completed(QList<tav::DiscoveredHand> devices);

private:
    void onThreadFinished();

    QThread* thread_ = nullptr;
    bool cancelRequested_ = false;
    std::shared_ptr<QList<DiscoveredHand>> result_;
    ProbeTimings timings_;
};

}  // namespace tav

Q_DECLARE_METATYPE(tav::DiscoveredHand)
