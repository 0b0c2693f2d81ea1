/*
 * Builds the page from the shared card parts and sends its button clicks to GloveUpgradeService,
 * whose signals come back to redraw the page. Running state, status text and progress live in the
 * service; the page adds two flags for the outcome of the last start. Both flags are cleared on
 * each start click and set again by a refused start or by upgradeFinished, and updateUpgradeState
 * turns them into the badge.
 */
#include "update/upgrade/glove_upgrade_page.h"

#include "core/controller/app_controller.h"
#include "update/upgrade/about_tool_style.h"
#include "update/upgrade/glove_upgrade_service.h"
#include "update/upgrade/upgrade_page_texts.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace tav {

GloveUpgradePage::GloveUpgradePage(AppController* controller, QWidget* parent)
    : AboutToolPage(controller, upgradePageText(UpgradePageText::GloveTitle),
                    upgradePageText(UpgradePageText::GloveDescription), parent)
{
    service_ = new GloveUpgradeService(&controller->upgradeSession(), this);

    const ConfigCardWidgets config = makeConfigCard(this, upgradePageText(UpgradePageText::GlovePathPlaceholder),
                                                     upgradePageText(UpgradePageText::NotRead));
    pathEdit_ = config.path;
    browseButton_ = config.browse;
    versionLabel_ = config.version;
    queryButton_ = config.query;
    config.grid->addWidget(config.fileLabel, 0, 0);
    config.grid->addWidget(pathEdit_, 0, 1);
    config.grid->addWidget(browseButton_, 0, 2);
    config.grid->addWidget(makeFieldLabel(config.card, upgradePageText(UpgradePageText::ControllerVersion)), 1, 0);
    config.grid->addWidget(versionLabel_, 1, 1);
    config.grid->addWidget(queryButton_, 1, 2);
    auto* hint = new QLabel(upgradePageText(UpgradePageText::GloveHint), config.card);
    hint->setStyleSheet(QLatin1String(kDescriptionStyle));
    config.content->addWidget(hint);
    contentLayout_->addWidget(config.card);

    card_ = makeProgressCard(this, contentLayout_, nullptr);
    contentLayout_->addStretch(1);

    connect(browseButton_, &QPushButton::clicked, this, [this] { browseFirmware(); });
    connect(queryButton_, &QPushButton::clicked, this, [this] { service_->queryVersion(); });
    connect(card_.start, &QPushButton::clicked, this, [this] {
        succeeded_ = false;
        failed_ = false;
        // A refused start leaves no job to report an end, so the failure is recorded here; the
        // status text then shows the reason the service set.
        if (!service_->startUpgrade(pathEdit_->text())) {
            failed_ = true;
        }
        updateUpgradeState();
    });
    connect(card_.stop, &QPushButton::clicked, this, [this] { service_->stop(); });
    connect(service_, &GloveUpgradeService::runningChanged, this, [this] { updateUpgradeState(); });
    connect(service_, &GloveUpgradeService::statusTextChanged, this, [this] { updateUpgradeState(); });
    connect(service_, &GloveUpgradeService::progressChanged, this,
            [this] { card_.progress->setValue(service_->progress()); });
    connect(service_, &GloveUpgradeService::versionTextChanged, this,
            [this] { versionLabel_->setText(versionOrNotRead(service_->versionText())); });
    // The service clears its running state before this signal, so the refresh below can show the
    // outcome instead of the busy badge. A cancelled run arrives as false too: the badge says
    // failed while the status text says cancelled.
    connect(service_, &GloveUpgradeService::upgradeFinished, this, [this](bool success) {
        succeeded_ = success;
        failed_ = !success;
        updateUpgradeState();
    });

    updateUpgradeState();
}

GloveUpgradePage::~GloveUpgradePage()
{
    // The service reports while it goes; the page must still be whole then.
    disconnect(service_, nullptr, this, nullptr);
    // The member is null before the destructor of the service starts, so the check in
    // onConnectionStateChanged holds during the deletion.
    delete std::exchange(service_, nullptr);
}

void GloveUpgradePage::browseFirmware()
{
    browseFirmwareFile(this, upgradePageText(UpgradePageText::GloveFileCaption), pathEdit_, service_);
}

void GloveUpgradePage::updateUpgradeState()
{
    showUpgradeOutcome(this, card_, *service_, succeeded_, failed_);
    updateConnectionState();
}

void GloveUpgradePage::onConnectionStateChanged()
{
    // service_ is null once the destructor lets go of it, and card_.start is null until the
    // constructor has built the progress card. The other two buttons are set before card_.start,
    // so this check covers them as well.
    if (!service_ || !card_.start) {
        return;
    }
    const bool running = service_->running();
    const bool ready = isPortReady();
    showStartStop(card_, running, ready, upgradePageText(UpgradePageText::StartUpgrade));
    queryButton_->setEnabled(!running && ready);
    browseButton_->setEnabled(!running);
}

}  // namespace tav
