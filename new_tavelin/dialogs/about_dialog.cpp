#include "dialogs/about_dialog.h"

#include "core/text_table.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tav {

AboutDialog::AboutDialog(AppController* controller, QWidget* parent) : QDialog(parent), controller_(controller)
{
    setObjectName(QStringLiteral("aboutDialog"));
    setWindowTitle(tavelinText("关于"));
    auto* layout = new QVBoxLayout(this);
    versionLabel_ = new QLabel(this);
    versionLabel_->setObjectName(QStringLiteral("aboutVersions"));
    versionLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(versionLabel_);
}

AboutDialog::~AboutDialog() = default;

void AboutDialog::setVersionInfo(const QString& appVersion, const QString& runtimeVersions, const QString& buildTime,
                                 const QString& commitId)
{
    versionLabel_->setText(QStringLiteral("Tavelin %1\n%2\n%3 · %4").arg(appVersion, runtimeVersions, buildTime, commitId));
}

}  // namespace tav
