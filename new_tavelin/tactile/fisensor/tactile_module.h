#pragma once

#include <QObject>

#include <cstdint>
#include <functional>

class QWidget;

namespace fisensor {

// The FiSensor brand of the tactile host: two hand sessions (0 left, 1 right), their
// connection panel and view page, a 33 ms tick that copies the newest frames into the
// canvases, and a demo that feeds synthetic frames through the same assembler.
class TactileModule : public QObject {
    Q_OBJECT
public:
    explicit TactileModule(QObject* parent = nullptr);
    ~TactileModule() override;

    // Panels and pages may be built more than once; the newest port boxes win.
    QWidget* createConnectionPanel(QWidget* parent);
    QWidget* createViewPage(QWidget* parent);
    void setDemoMode(bool on);
    void disconnectAll();

    // Tests replace the steady clock (nanoseconds, the sessions' clock) before use.
    void setClockForTesting(std::function<std::int64_t()> steadyNowNs);

signals:
    void viewRequested();

private:
    void toggleConnection(int hand);
    void refreshPorts();

    struct Impl;
    Impl* impl_;
};

}  // namespace fisensor
