#pragma once

#include <QWidget>

namespace tav {

// Both gloves' wireless-module battery levels as two pills in the top bar.
class WirelessBatteryBar : public QWidget {
public:
    explicit WirelessBatteryBar(QWidget* parent = nullptr);
    ~WirelessBatteryBar() override;

    // Repaints only when a value changed.
    void setLevels(bool leftOn, int leftPercent, bool rightOn, int rightPercent);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool leftOn_ = false;
    bool rightOn_ = false;
    int leftPercent_ = 0;
    int rightPercent_ = 0;
};

}  // namespace tav
