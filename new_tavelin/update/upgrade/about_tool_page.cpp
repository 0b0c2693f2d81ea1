/*
 * Builds the common frame of a tool page and keeps it in step with a serial session owned by the
 * controller. Port polling, the user's port choice, the connect button and the session's change
 * signal all end in updateConnectionState(), which derives the controls and the status line afresh
 * from the session and then calls the derived page's hook. The session identifies its holder by
 * the page pointer, so a page sees a port name only while it is the holder. Polling runs between
 * the show and hide events, while session changes are followed even when the page is hidden.
 */
#include "update/upgrade/about_tool_page.h"

#include "core/controller/app_controller.h"
#include "glove/serial_port_list.h"
#include "update/firmware/upgrade_serial_session.h"
#include "update/upgrade/about_tool_style.h"
#include "update/upgrade/upgrade_page_texts.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

namespace tav {
namespace {

constexpr int kPortPollMs = 1000;
constexpr int kBadgeMinWidthPx = 72;
constexpr int kPortBoxMinWidthPx = 180;

}  // namespace

AboutToolPage::AboutToolPage(AppController* controller, const QString& title, const QString& description,
                             QWidget* parent)
    : QWidget(parent), controller_(controller)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* titleLabel = new QLabel(title, this);
    titleLabel->setStyleSheet(QLatin1String(kPageTitleStyle));
    auto* descriptionLabel = new QLabel(description, this);
    descriptionLabel->setStyleSheet(QLatin1String(kDescriptionStyle));
    descriptionLabel->setWordWrap(true);
    texts->addWidget(titleLabel);
    texts->addWidget(descriptionLabel);
    // The stretch factor gives spare width to the texts, so the badge stays at the right edge.
    header->addLayout(texts, 1);
    badgeLabel_ = new QLabel(this);
    badgeLabel_->setObjectName(QStringLiteral("badgeLabel"));
    badgeLabel_->setAlignment(Qt::AlignCenter);
    badgeLabel_->setMinimumWidth(kBadgeMinWidthPx);
    setBadge(upgradePageText(UpgradePageText::Standby), kToneIdle);
    header->addWidget(badgeLabel_, 0, Qt::AlignTop);
    layout->addLayout(header);

    auto* portRow = new QHBoxLayout;
    portRow->setSpacing(10);
    portRow->addWidget(makeFieldLabel(this, upgradePageText(UpgradePageText::UpgradePort)));
    portBox_ = new QComboBox(this);
    portBox_->setObjectName(QStringLiteral("portBox"));
    portBox_->setPlaceholderText(upgradePageText(UpgradePageText::ChoosePort));
    portBox_->setMinimumWidth(kPortBoxMinWidthPx);
    portRow->addWidget(portBox_, 1);
    connectButton_ = new QPushButton(this);
    connectButton_->setObjectName(QStringLiteral("connectButton"));
    styleSecondaryButton(connectButton_);
    portRow->addWidget(connectButton_);
    layout->addLayout(portRow);

    // Read once at construction: an empty notice adds no label, and a later change would not show
    // on an existing page.
    const QString settingsNotice = firmwareSettingsNotice();
    if (!settingsNotice.isEmpty()) {
        auto* notice = new QLabel(settingsNotice, this);
        notice->setObjectName(QStringLiteral("firmwareSettingsNotice"));
        notice->setTextFormat(Qt::PlainText);
        notice->setWordWrap(true);
        notice->setStyleSheet(statusBoxStyleSheet(kToneError));
        layout->addWidget(notice);
    }

    messageLabel_ = new QLabel(this);
    messageLabel_->setObjectName(QStringLiteral("messageLabel"));
    // Port names and error texts are shown literally; automatic detection could take something
    // like "<b>" in them for markup.
    messageLabel_->setTextFormat(Qt::PlainText);
    messageLabel_->setWordWrap(true);
    layout->addWidget(messageLabel_);

    contentLayout_ = new QVBoxLayout;
    contentLayout_->setSpacing(12);
    layout->addLayout(contentLayout_, 1);

    pollTimer_ = new QTimer(this);
    pollTimer_->setInterval(kPortPollMs);
    // The timer is only prepared here; showEvent() starts it.
    connect(pollTimer_, &QTimer::timeout, this, [this] { refreshPorts(); });

    // An error belongs to the port that was tried, so choosing another one removes it before the
    // status line is rebuilt.
    connect(portBox_, &QComboBox::currentIndexChanged, this, [this] {
        lastError_.clear();
        updateConnectionState();
    });
    connect(&session(), &fw::UpgradeSerialSession::changed, this, [this] { updateConnectionState(); });
    connect(connectButton_, &QPushButton::clicked, this, [this] { toggleConnection(); });

    // Runs before the derived page exists, so only the frame is set here.
    updateConnectionState();
}

AboutToolPage::~AboutToolPage()
{
    // The session outlives the page: nothing of it may reach a page half torn down.
    disconnect(&session(), nullptr, this, nullptr);
}

fw::UpgradeSerialSession& AboutToolPage::session() const { return controller_->upgradeSession(); }

void AboutToolPage::refreshPorts()
{
    // An unchanged list ends the poll here, which leaves the selection and any shown error alone.
    // When the list did change, the box is refilled and the old error dropped.
    const QStringList ports = listSerialPorts();
    if (ports == portList_) {
        return;
    }
    // Must be read before clear() empties the box, since the selection is restored by name and not
    // by index.
    const QString remembered = portBox_->currentText();
    portList_ = ports;

    // If the port this page holds has vanished from the list, the session is closed, but not under
    // a running job.
    const QString held = session().portName(this);
    if (!held.isEmpty() && !ports.contains(held, Qt::CaseSensitive) && !session().isBusy()) {
        session().close();
    }

    // Without the blocker, clear(), addItems() and setCurrentIndex() could each fire
    // currentIndexChanged and update the page from a half-filled box. The explicit update at the
    // end replaces those signals.
    const QSignalBlocker blocker(portBox_);
    portBox_->clear();
    portBox_->addItems(ports);
    // Adding to an empty box selects its first entry: only an exact match stays selected.
    portBox_->setCurrentIndex(ports.indexOf(remembered));
    lastError_.clear();
    updateConnectionState();
}

// Whether this page holds the port decides the direction: holding closes, not holding opens the
// port chosen in the box. The error text is cleared first so that only this attempt's message can
// appear, and the closing update shows the result even if the session sent no signal.
void AboutToolPage::toggleConnection()
{
    lastError_.clear();
    if (session().portName(this).isEmpty()) {
        controller_->openUpgradeSession(this, portBox_->currentText(), &lastError_);
    } else {
        session().close();
    }
    updateConnectionState();
}

// Both parts are needed: the port stays held here while a job runs, and an idle session may be
// held by another page.
bool AboutToolPage::isPortReady() const { return !session().isBusy() && !session().portName(this).isEmpty(); }

void AboutToolPage::updateConnectionState()
{
    const QString heldPort = session().portName(this);
    const bool held = !heldPort.isEmpty();
    const bool busy = session().isBusy();

    // The choice is locked while the port is held, so the box cannot name a different port from
    // the connected one.
    portBox_->setEnabled(!busy && !held);
    // Disconnecting needs no selection, connecting does. A running job disables both, so the port
    // cannot be closed under it from here.
    connectButton_->setEnabled(!busy && (held || portBox_->currentIndex() >= 0));
    connectButton_->setText(upgradePageText(held ? UpgradePageText::DisconnectPort : UpgradePageText::ConnectPort));

    if (held) {
        messageLabel_->setText(upgradePageText(UpgradePageText::PortConnected).arg(heldPort));
        applyMessageStyle(messageLabel_, kToneSuccess);
    } else {
        // Order matters: a busy session explains why connecting is impossible and so hides an
        // older error, and the error hides the general prompt. Even that prompt uses the failure
        // tone.
        messageLabel_->setText(busy                  ? fw::portBusyMessage()
                               : !lastError_.isEmpty() ? lastError_
                                                       : fw::selectPortMessage());
        applyMessageStyle(messageLabel_, kToneFailure);
    }
    // Called last, so the derived page finds the frame already updated. It also runs on updates
    // where nothing changed, so an override must tolerate repeats.
    onConnectionStateChanged();
}

void AboutToolPage::setBadge(const QString& text, int tone)
{
    badgeLabel_->setText(text);
    applyToolBadgeStyle(badgeLabel_, tone);
}

void AboutToolPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Fills the box at once; the timer's first tick comes only after a full interval.
    refreshPorts();
    pollTimer_->start();
}

void AboutToolPage::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    pollTimer_->stop();
}

}  // namespace tav
