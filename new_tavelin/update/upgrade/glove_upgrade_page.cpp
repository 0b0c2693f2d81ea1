#include "update/upgrade/glove_upgrade_page.h"

namespace tav {

GloveUpgradePage::GloveUpgradePage(AppController* /*controller*/, QWidget* parent) : QWidget(parent) {}

}  // namespace tav
