/*
 * Builds the two cards the upgrade pages share and keeps their widgets in step with an
 * UpgradeServiceBase. The make functions create the widgets as children of their card and return
 * plain pointers, so Qt's parent chain owns them and the structs must not outlive the card. The
 * show functions hold no state: they redraw from the service and the flags they are given, so they
 * can be called again at any time after the cards exist.
 */
#include "update/upgrade/upgrade_page_parts.h"

#include "update/upgrade/about_tool_page.h"
#include "update/upgrade/about_tool_style.h"
#include "update/upgrade/upgrade_page_texts.h"
#include "update/upgrade/upgrade_service_base.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace tav {
namespace {

constexpr int kProgressMinHeightPx = 22;

}  // namespace

ConfigCardWidgets makeConfigCard(QWidget* page, const QString& pathPlaceholder, const QString& versionText)
{
    // The grid is returned empty: the caller must place the label, field, buttons and version
    // itself, which lets each page choose its rows. Whatever the caller then adds to content comes
    // below the grid.
    ConfigCardWidgets w;
    w.content = makeAboutCard(page, upgradePageText(UpgradePageText::UpgradeConfig), &w.card, nullptr);
    w.grid = new QGridLayout;
    w.grid->setHorizontalSpacing(12);
    w.grid->setVerticalSpacing(10);
    w.grid->setColumnStretch(1, 1);
    w.content->addLayout(w.grid);

    w.fileLabel = makeFieldLabel(w.card, upgradePageText(UpgradePageText::FirmwareFile));
    w.path = new QLineEdit(w.card);
    w.path->setObjectName(QStringLiteral("pathEdit"));
    // The user cannot type here; a path enters through browseFirmwareFile, which also tells the
    // service.
    w.path->setReadOnly(true);
    w.path->setPlaceholderText(pathPlaceholder);
    w.browse = new QPushButton(upgradePageText(UpgradePageText::Browse), w.card);
    w.browse->setObjectName(QStringLiteral("browseButton"));
    styleSecondaryButton(w.browse);
    w.version = new QLabel(versionText, w.card);
    w.version->setObjectName(QStringLiteral("versionLabel"));
    w.version->setStyleSheet(QLatin1String(kValueStyle));
    w.version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    w.query = new QPushButton(upgradePageText(UpgradePageText::QueryVersion), w.card);
    w.query->setObjectName(QStringLiteral("queryButton"));
    styleSecondaryButton(w.query);
    return w;
}

ProgressCardWidgets makeProgressCard(QWidget* page, QBoxLayout* pageContent, QWidget* rowLead)
{
    QWidget* card = nullptr;
    QVBoxLayout* content = makeAboutCard(page, upgradePageText(UpgradePageText::UpgradeProgress), &card, nullptr);
    ProgressCardWidgets w;
    w.status = new QLabel(upgradePageText(UpgradePageText::Standby), card);
    w.status->setObjectName(QStringLiteral("statusLabel"));
    // Engine log lines are shown here while an upgrade runs, so a long one wraps instead of
    // widening the page.
    w.status->setWordWrap(true);
    applyMessageStyle(w.status, kToneIdle);
    content->addWidget(w.status);

    w.progress = new QProgressBar(card);
    w.progress->setObjectName(QStringLiteral("progressBar"));
    w.progress->setRange(0, 100);
    w.progress->setValue(0);
    w.progress->setTextVisible(true);
    w.progress->setMinimumHeight(kProgressMinHeightPx);
    w.progress->setStyleSheet(QLatin1String(kProgressStyle));
    content->addWidget(w.progress);

    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    // A given lead widget moves into the card, which then owns it. Lead or stretch, the first item
    // takes the spare width and keeps stop and start at the right in a left-to-right layout.
    if (rowLead) {
        rowLead->setParent(card);
        row->addWidget(rowLead, 1);
    } else {
        row->addStretch();
    }
    w.stop = new QPushButton(upgradePageText(UpgradePageText::Stop), card);
    w.stop->setObjectName(QStringLiteral("stopButton"));
    styleStopButton(w.stop);
    row->addWidget(w.stop);
    w.start = new QPushButton(upgradePageText(UpgradePageText::StartUpgrade), card);
    w.start->setObjectName(QStringLiteral("startButton"));
    stylePrimaryButton(w.start, false);
    row->addWidget(w.start);
    content->addLayout(row);

    pageContent->addWidget(card);
    return w;
}

void browseFirmwareFile(QWidget* page, const QString& caption, QLineEdit* pathEdit, UpgradeServiceBase* service)
{
    const QString current = pathEdit->text();
    const QString startDir = current.isEmpty() ? QString() : QFileInfo(current).absolutePath();
    const QString chosen =
        QFileDialog::getOpenFileName(page, caption, startDir, upgradePageText(UpgradePageText::FirmwareFilter));
    // A cancelled dialog gives an empty name; the field and the service then keep the earlier
    // file.
    if (chosen.isEmpty()) {
        return;
    }
    // Only the display form changes: on Windows C:/fw/a.firmware is shown with backslashes, while
    // the service gets the name as the dialog returned it.
    const QString shown = QDir::toNativeSeparators(chosen);
    pathEdit->setText(shown);
    pathEdit->setToolTip(shown);
    service->setFirmwarePath(chosen);
}

void showUpgradeOutcome(AboutToolPage* page, const ProgressCardWidgets& card, const UpgradeServiceBase& service,
                        bool succeeded, bool failed)
{
    card.status->setText(service.statusText());
    int tone = kToneIdle;
    UpgradePageText badge = UpgradePageText::Standby;
    // Running is tested first, so an outcome flag left from before cannot hide a run in progress.
    // With no run and neither flag set, the idle tone and standby badge remain.
    if (service.running()) {
        tone = kToneBusy;
        badge = UpgradePageText::Upgrading;
    } else if (succeeded) {
        tone = kToneSuccess;
        badge = UpgradePageText::Done;
    } else if (failed) {
        tone = kToneFailure;
        badge = UpgradePageText::Failed;
    }
    applyMessageStyle(card.status, tone);
    page->setBadge(upgradePageText(badge), tone);
    card.progress->setValue(service.progress());
}

void showStartStop(const ProgressCardWidgets& card, bool running, bool ready, const QString& startText)
{
    // Start needs an idle service and a ready port. Stop depends on running alone, so a run can
    // still be stopped when the port is no longer ready.
    card.start->setEnabled(!running && ready);
    card.start->setText(running ? upgradePageText(UpgradePageText::UpgradingEllipsis) : startText);
    stylePrimaryButton(card.start, running);
    card.stop->setEnabled(running);
}

QString versionOrNotRead(const QString& version)
{
    // An empty string is how the services say that no version was read, so it is replaced only for
    // display.
    return version.isEmpty() ? upgradePageText(UpgradePageText::NotRead) : version;
}

}  // namespace tav
