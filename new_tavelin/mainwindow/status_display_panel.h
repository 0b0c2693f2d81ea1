#pragma once

#include "core/hand_frame_snapshot.h"

#include <QWidget>

#include <array>

class QLabel;

namespace tav {

// The content of the right status dock: the selected hand's latest frame. For now a summary
// line per hand; the sensor grids come with their own work.
class StatusDisplayPanel : public QWidget {
    Q_OBJECT

public:
    explicit StatusDisplayPanel(QWidget* parent = nullptr);
    ~StatusDisplayPanel() override;

    void onStatusFrame(const HandFrameSnapshot& snap);
    void clearFrames();
    void selectHand(int hand);
    void setLinkLost(int hand, bool lost);
    void setPureMagneticMode(bool on);
    void refreshNow();

    int selectedHand() const { return selectedHand_; }
    // A frame of the hand is held for display.
    bool hasFrame(int hand) const { return hasFrame_[hand != 0 ? 1 : 0]; }

private:
    int selectedHand_ = 1;
    bool pureMagnetic_ = false;
    std::array<bool, 2> hasFrame_{};
    std::array<bool, 2> linkLost_{};
    std::array<HandFrameSnapshot, 2> frames_{};
    QLabel* summary_ = nullptr;
};

}  // namespace tav
