#include "dialogs/advanced_config_dialog.h"

#include "core/text_table.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QVBoxLayout>

namespace tav {

AdvancedConfigDialog::AdvancedConfigDialog(AppController* controller, QWidget* parent)
    : QDialog(parent), controller_(controller)
{
    setObjectName(QStringLiteral("advancedConfigDialog"));
    setWindowTitle(tavelinText("开发者配置"));
    auto* layout = new QVBoxLayout(this);
    auto* tactile = new QCheckBox(tavelinText("启用触觉模块"), this);
    tactile->setObjectName(QStringLiteral("tactileModuleEnabled"));
    layout->addWidget(tactile);
    layout->addStretch(1);
    connect(tactile, &QCheckBox::toggled, this, &AdvancedConfigDialog::tactileModuleEnabled);
}

AdvancedConfigDialog::~AdvancedConfigDialog() = default;

}  // namespace tav
