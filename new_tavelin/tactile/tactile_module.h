#pragma once

#include <QObject>

class QStackedWidget;
class QWidget;

namespace tactile {

// The one entry point of the tactile sensor support in the main window: both brand
// modules, one connection panel and one view page that switch with the chosen brand.
// Only the chosen brand runs; leaving a brand closes its ports.
class TactileModule : public QObject {
    Q_OBJECT
public:
    static constexpr int kFiSensor = 0;
    static constexpr int kHuaweike = 1;

    explicit TactileModule(QObject* parent = nullptr);
    ~TactileModule() override;

    QWidget* createConnectionPanel(QWidget* parent);
    QStackedWidget* createViewPage(QWidget* parent);
    void selectBrand(int index);
    int brand() const;

signals:
    void viewRequested();

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace tactile
