#pragma once

#include "core/hand_frame_snapshot.h"
#include "glove/vibration_levels.h"

#include <QFrame>
#include <QString>
#include <QWidget>

#include <functional>

class QBoxLayout;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;

namespace tav {

// One glove's card on the vibration page: a hand picture with a slider along every finger,
// whole-hand controls, and the apply and stop buttons. A card is idle or sending; it sends
// through its apply callback and leaves sending with the answer, a stop, a new connection
// or a reset.
class VibrationHandCard : public QFrame {
    Q_OBJECT

public:
    using ApplyCallback = std::function<void(HandId, const vibration::Levels&)>;

    VibrationHandCard(HandId hand, QWidget* parent = nullptr);
    ~VibrationHandCard() override;

    void setApplyCallback(ApplyCallback callback);
    // A new connection flag or text resets the values and the message; the same one keeps them.
    void setConnected(bool connected, const QString& text);
    void showMessage(const QString& text, bool error);
    void sendLevels();
    void updateEnabled();
    // The controller's answer to the last send.
    void showResult(bool ok, const QString& message);
    void resetLevels();

private:
    void stop();
    void setAllLevelsToZero();

    ApplyCallback applyCallback_;
    HandId hand_;
    QWidget* handControls_ = nullptr;
    QLabel* connectionLabel_ = nullptr;
    QLabel* messageLabel_ = nullptr;
    QSpinBox* allSpin_ = nullptr;
    QSlider* allSlider_ = nullptr;
    QPushButton* applyButton_ = nullptr;
    QPushButton* stopButton_ = nullptr;
    QPushButton* setAllButton_ = nullptr;
    bool connected_ = false;
    bool sending_ = false;
    QString connectionText_;
};

// The vibration page: one card per hand, side by side on wide pages and stacked on narrow ones.
class VibrationWidget : public QWidget {
    Q_OBJECT

public:
    explicit VibrationWidget(QWidget* parent = nullptr);
    ~VibrationWidget() override;

    void setHandConnected(HandId hand, bool connected, const QString& port);
    void showResult(HandId hand, bool ok, const QString& message);
    void resetLevels();

signals:
    void applyRequested(tav::HandId hand, vibration::Levels percentages);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    VibrationHandCard* card(HandId hand) const;

    VibrationHandCard* leftCard_ = nullptr;
    VibrationHandCard* rightCard_ = nullptr;
    QBoxLayout* cardRow_ = nullptr;
};

}  // namespace tav
