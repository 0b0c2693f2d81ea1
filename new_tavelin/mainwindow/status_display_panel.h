#pragma once

#include "core/hand_frame_snapshot.h"

#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>

class QBoxLayout;
class QComboBox;
class QLabel;
class QToolButton;

namespace tav {

class StatusGrid;

// The content of the right status dock: a hand selector and seven collapsible sections with
// the selected hand's live numbers (five grids, the magnetic source's pose, the interference
// grid). It keeps each hand's last frame and feeds only the open grids, at most once per 50 ms.
class StatusDisplayPanel : public QWidget {
    Q_OBJECT

public:
    static constexpr int kSections = 7;
    static constexpr int kSourcePoseSection = 5;
    static constexpr std::int64_t kRefreshIntervalMs = 50;

    explicit StatusDisplayPanel(QWidget* parent = nullptr);
    ~StatusDisplayPanel() override;

    void onStatusFrame(const HandFrameSnapshot& snap);
    void clearFrames();
    void selectHand(int hand);
    void setLinkLost(int hand, bool lost);
    void setPureMagneticMode(bool on);
    // positionM: x, y, z in metres; quatWxyz: w, x, y, z. Either may be null (no pose).
    void setSourcePose(int hand, bool ok, const float* positionM, const float* quatWxyz);
    void refreshNow();

    int selectedHand() const { return selectedHand_; }
    // A frame of the hand is held for display.
    bool hasFrame(int hand) const { return hasFrame_[slotOf(hand)]; }
    // The grid of a kind (0..5).
    StatusGrid* grid(int kind) const { return grids_[static_cast<std::size_t>(kind)]; }
    QToolButton* sectionHeader(int section) const { return sections_[static_cast<std::size_t>(section)].header; }
    // The seven source-pose labels: x, y, z, then w, x, y, z.
    QLabel* sourcePoseLabel(int index) const { return poseLabels_[static_cast<std::size_t>(index)]; }
    // Wall-clock milliseconds; replaced by tests.
    void setClock(std::function<std::int64_t()> clockMs) { clockMs_ = std::move(clockMs); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Section {
        QToolButton* header = nullptr;
        QWidget* content = nullptr;
        StatusGrid* grid = nullptr;
    };
    struct SourcePose {
        bool valid = false;
        std::array<QString, 3> position;
        std::array<QString, 4> quaternion;
    };

    static int slotOf(int hand) { return hand != 0 ? 1 : 0; }
    QWidget* buildSourcePoseBox();
    Section addSection(QBoxLayout* layout, const QString& title, QWidget* content, StatusGrid* grid, bool open);
    void setSectionOpen(const Section& section, bool open);
    void refresh();
    void updateSourcePoseLabels();

    QComboBox* handSelector_ = nullptr;
    std::array<StatusGrid*, 6> grids_{};
    std::array<Section, kSections> sections_{};
    std::array<SourcePose, 2> sourcePoses_{};
    std::array<QLabel*, 7> poseLabels_{};
    int selectedHand_ = 1;
    bool pureMagneticMode_ = false;
    std::array<HandFrameSnapshot, 2> frames_{};
    std::array<bool, 2> hasFrame_{};
    std::array<bool, 2> linkLost_{};
    std::int64_t lastRefreshMs_ = 0;
    std::function<std::int64_t()> clockMs_;
};

}  // namespace tav
