#include "dialogs/about_dialog.h"

#include "core/text_table.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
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
    auto* refresh = new QPushButton(tavelinText("获取信息"), this);
    refresh->setObjectName(QStringLiteral("hardwareRefreshButton"));
    layout->addWidget(refresh);
    connect(refresh, &QPushButton::clicked, this, &AboutDialog::hardwareRefreshRequested);
}

AboutDialog::~AboutDialog() = default;

void AboutDialog::setVersionInfo(const QString& appVersion, const QString& runtimeVersions, const QString& buildTime,
                                 const QString& commitId)
{
    versionLabel_->setText(QStringLiteral("Tavelin %1\n%2\n%3 · %4").arg(appVersion, runtimeVersions, buildTime, commitId));
}

}  // namespace tav
