#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

class QWidget;

namespace huaweike {

struct BlockSlot;

// The text a value row shows for one sensor position's slot.
QString blockText(const BlockSlot& slot);

// The Huaweike brand of the tactile host: up to two boards on two ports, each
// reporting its hand; per hand the decoded value of every sensor position as text.
class Module : public QObject {
    Q_OBJECT
public:
    explicit Module(QObject* parent = nullptr);
    ~Module() override;

    QWidget* createConnectionPanel(QWidget* parent);
    QWidget* createViewPage(QWidget* parent);
    void disconnectAll();

    // Tests replace the steady clock (nanoseconds, the sessions' clock).
    void setClockForTesting(std::function<std::int64_t()> steadyNowNs);

signals:
    void viewRequested();

private:
    void connectPort(int port);
    void refreshPorts();

    struct Impl;
    Impl* impl_;
};

}  // namespace huaweike
