#pragma once

#include "core/hand_frame_snapshot.h"

#include <QWidget>

#include <array>

class QLabel;

namespace tav {

// The vibration page of the render area: which gloves can vibrate and the outcome of the
// last command per hand. The strength controls come with the vibration commands.
class VibrationWidget : public QWidget {
    Q_OBJECT

public:
    explicit VibrationWidget(QWidget* parent = nullptr);
    ~VibrationWidget() override;

    void setHandConnected(HandId hand, bool connected, const QString& port);
    void showResult(HandId hand, bool ok, const QString& message);
    void resetLevels();

private:
    std::array<QLabel*, 2> handLabels_{};
    std::array<QLabel*, 2> resultLabels_{};
};

}  // namespace tav
