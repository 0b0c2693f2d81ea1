#pragma once

#include "update/upgrade/about_tool_page.h"
#include "update/upgrade/upgrade_page_parts.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace tav {

class GloveUpgradeService;

// The tool page that upgrades the glove's main controller: a firmware file,
// the controller's version, status and progress of its own upgrade service.
class GloveUpgradePage : public AboutToolPage {
public:
    explicit GloveUpgradePage(AppController* controller, QWidget* parent = nullptr);
    ~GloveUpgradePage() override;

    void browseFirmware();
    void updateUpgradeState();

protected:
    void onConnectionStateChanged() override;

private:
    GloveUpgradeService* service_ = nullptr;
    QLineEdit* pathEdit_ = nullptr;
    QPushButton* browseButton_ = nullptr;
    QLabel* versionLabel_ = nullptr;
    QPushButton* queryButton_ = nullptr;
    ProgressCardWidgets card_;  // status label, progress bar, stop and start buttons
    bool succeeded_ = false;
    bool failed_ = false;
};

}  // namespace tav
