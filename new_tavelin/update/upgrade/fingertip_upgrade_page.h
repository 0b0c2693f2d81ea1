#pragma once

#include "update/upgrade/about_tool_page.h"
#include "update/upgrade/fingertip_upgrade_service.h"
#include "update/upgrade/upgrade_page_parts.h"

#include <QList>

#include <array>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tav {

// The tool page that upgrades the glove's sensor nodes through the main
// controller: one node or all online ones, with one tile per node showing its
// state and version.
class FingertipUpgradePage : public AboutToolPage {
public:
    static constexpr int kNodeTiles = 6;
    static constexpr int kAllTargets = -1;

    explicit FingertipUpgradePage(AppController* controller, QWidget* parent = nullptr);
    ~FingertipUpgradePage() override;

    bool isAllTargets() const;
    void browseFirmware();
    void updateUpgradeState();
    void updateNodeTiles();
    void updateTargetHints();
    // The tiles for these records, in node order; entries past the sixth are
    // ignored and tiles without an entry keep what they show.
    void showNodeStates(const QList<FingertipUpgradeService::TargetInfo>& states);

protected:
    void onConnectionStateChanged() override;

private:
    struct NodeTile {
        QLabel* badge = nullptr;
        QLabel* version = nullptr;
    };

    void buildConfigCard();
    void buildNodeCard();
    void showVersion();

    FingertipUpgradeService* service_ = nullptr;
    QLineEdit* pathEdit_ = nullptr;
    QPushButton* browseButton_ = nullptr;
    QComboBox* targetBox_ = nullptr;
    QLabel* versionLabel_ = nullptr;
    QPushButton* queryButton_ = nullptr;
    std::array<NodeTile, kNodeTiles> tiles_{};
    QLabel* hintLabel_ = nullptr;
    ProgressCardWidgets card_;  // status label, progress bar, stop and start buttons
    int result_ = 0;  // last upgrade from this page: 0 none, 1 succeeded, -1 failed
};

}  // namespace tav
