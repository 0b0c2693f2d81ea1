#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>

namespace tav {

// The low-battery warning floating over the 3D view; never takes the focus.
class LowBatteryOverlay : public QWidget {
public:
    explicit LowBatteryOverlay(QWidget* parent = nullptr);
    ~LowBatteryOverlay() override;

    // warning: 0 none, 1 left hand low, 2 right, 3 both; percent is the level named.
    void setWarning(std::uint8_t warning, int percent);
    std::uint8_t warning() const { return warning_; }
    int percent() const { return percent_; }
    // Covers the anchor's rectangle in screen coordinates.
    void placeOver(const QWidget* anchor);

    std::function<void()> onDismiss;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QRect panelRect() const;
    QRect closeRect() const;

    std::uint8_t warning_ = 0;
    int percent_ = 0;
};

}  // namespace tav
