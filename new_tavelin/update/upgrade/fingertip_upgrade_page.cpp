#include "update/upgrade/fingertip_upgrade_page.h"

namespace tav {

FingertipUpgradePage::FingertipUpgradePage(AppController* /*controller*/, QWidget* parent) : QWidget(parent) {}

}  // namespace tav
