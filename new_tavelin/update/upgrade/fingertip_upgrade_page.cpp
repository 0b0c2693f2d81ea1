/*
 * Builds the sensor node upgrade page and keeps its widgets in step with a FingertipUpgradeService
 * that the page owns. Clicks go to the service, which works in the background and answers through
 * signals; the handlers then redraw the status, the progress bar, the version label or the node
 * tiles. The target box decides between one node and all of them, and with that the hint, the
 * button texts and which service call a start makes. result_ keeps the outcome of the last start,
 * since the service's signals report it only once.
 */
#include "update/upgrade/fingertip_upgrade_page.h"

#include "core/controller/app_controller.h"
#include "update/upgrade/about_tool_style.h"
#include "update/upgrade/upgrade_page_texts.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace tav {
namespace {

// The six tiles fill two rows of three.
constexpr int kTileColumns = 3;
constexpr int kStartMinWidthPx = 120;
constexpr const char* kTileStyle =
    "QFrame#nodeTile { background: #1b1b1b; border: 1px solid #303030; border-radius: 10px; }";
constexpr const char* kTileNameStyle = "QLabel { color: #E8E8E8; font-weight: 700; background: transparent; }";

// Pairs a badge's text with its tone, so that nodeBadge picks both in one place.
struct NodeBadge {
    UpgradePageText text;
    int tone;
};

// Any state outside the known ones shows as pending.
NodeBadge nodeBadge(int state)
{
    switch (state) {
    case FingertipUpgradeService::Online: return {UpgradePageText::NodeOnline, kToneSuccess};
    case FingertipUpgradeService::Offline: return {UpgradePageText::NodeOffline, kToneFailure};
    case FingertipUpgradeService::Upgrading: return {UpgradePageText::Upgrading, kToneBusy};
    case FingertipUpgradeService::Succeeded: return {UpgradePageText::NodeSucceeded, kToneSuccess};
    case FingertipUpgradeService::Failed: return {UpgradePageText::Failed, kToneFailure};
    default: return {UpgradePageText::NodePending, kToneIdle};
    }
}

QString versionLine(const QString& version) { return upgradePageText(UpgradePageText::VersionValue).arg(version); }

}  // namespace

// The service has to exist before the signals are connected, and the widgets before the first
// updates at the end, which read both.
FingertipUpgradePage::FingertipUpgradePage(AppController* controller, QWidget* parent)
    : AboutToolPage(controller, upgradePageText(UpgradePageText::FingertipTitle),
                    upgradePageText(UpgradePageText::FingertipDescription), parent)
{
    service_ = new FingertipUpgradeService(&controller->upgradeSession(), this);
    buildConfigCard();
    buildNodeCard();
    hintLabel_ = makeHintLabel(this, QString());
    hintLabel_->setObjectName(QStringLiteral("hintLabel"));
    card_ = makeProgressCard(this, contentLayout_, hintLabel_);
    card_.start->setMinimumWidth(kStartMinWidthPx);
    contentLayout_->addStretch(1);

    connect(browseButton_, &QPushButton::clicked, this, [this] { browseFirmware(); });
    // The all-targets entry carries no node number, so a click does nothing while it is selected.
    connect(queryButton_, &QPushButton::clicked, this, [this] {
        if (!isAllTargets()) {
            service_->queryVersion(targetBox_->currentData().toInt());
        }
    });
    connect(card_.start, &QPushButton::clicked, this, [this] {
        // Cleared before the service is called, because status changes during the start already
        // redraw the page and would otherwise show the previous outcome.
        result_ = 0;
        const bool started = isAllTargets()
                                 ? service_->startUpgradeAll(pathEdit_->text())
                                 : service_->startUpgrade(pathEdit_->text(), targetBox_->currentData().toInt());
        // A refused start counts as a failure; the service has set the reason as its status text
        // by then.
        if (!started) {
            result_ = -1;
        }
        updateUpgradeState();
    });
    connect(targetBox_, &QComboBox::currentIndexChanged, this, [this] {
        updateTargetHints();
        updateConnectionState();
    });
    connect(card_.stop, &QPushButton::clicked, this, [this] { service_->stop(); });
    connect(service_, &FingertipUpgradeService::runningChanged, this, [this] { updateUpgradeState(); });
    connect(service_, &FingertipUpgradeService::statusTextChanged, this, [this] { updateUpgradeState(); });
    connect(service_, &FingertipUpgradeService::progressChanged, this,
            [this] { card_.progress->setValue(service_->progress()); });
    connect(service_, &FingertipUpgradeService::targetStatesChanged, this, [this] { updateNodeTiles(); });
    // With all nodes selected the label points to the tiles, so a version reported by the service
    // must not overwrite it.
    connect(service_, &FingertipUpgradeService::versionTextChanged, this, [this] {
        if (!isAllTargets()) {
            showVersion();
        }
    });
    // Shared by the single and the all-nodes signal. The service stops running before it emits
    // either, so this redraw is the one that shows the final result.
    const auto finished = [this](bool success) {
        result_ = success ? 1 : -1;
        updateUpgradeState();
    };
    connect(service_, &FingertipUpgradeService::upgradeFinished, this, [finished](bool ok, const QString&) {
        finished(ok);
    });
    connect(service_, &FingertipUpgradeService::allFinished, this, [finished](bool ok, const QString&) {
        finished(ok);
    });

    // Nothing has been emitted yet, so the first contents are drawn by hand.
    updateTargetHints();
    updateNodeTiles();
    updateUpgradeState();
}

FingertipUpgradePage::~FingertipUpgradePage()
{
    // The service reports while it goes; the page must still be whole then.
    disconnect(service_, nullptr, this, nullptr);
    // service_ becomes null before the deletion begins, so onConnectionStateChanged returns early
    // if it is called meanwhile. Left to the QObject parent, the service would go only after this
    // class's members.
    delete std::exchange(service_, nullptr);
}

void FingertipUpgradePage::buildConfigCard()
{
    const ConfigCardWidgets config =
        makeConfigCard(this, upgradePageText(UpgradePageText::FingertipPathPlaceholder),
                        versionLine(upgradePageText(UpgradePageText::NotRead)));
    QWidget* card = config.card;
    QGridLayout* grid = config.grid;
    pathEdit_ = config.path;
    browseButton_ = config.browse;
    versionLabel_ = config.version;
    versionLabel_->setWordWrap(true);
    queryButton_ = config.query;
    // Row 0 holds the file label, the path across two columns and the browse button; row 1 holds
    // the target label, target box, version and query button.
    grid->addWidget(config.fileLabel, 0, 0);
    grid->addWidget(pathEdit_, 0, 1, 1, 2);
    grid->addWidget(browseButton_, 0, 3);

    targetBox_ = new QComboBox(card);
    targetBox_->setObjectName(QStringLiteral("targetBox"));
    targetBox_->addItem(upgradePageText(UpgradePageText::AllOnlineNodes), kAllTargets);
    // The separator takes an index of its own, so node 0 sits at index 2 and node 5 at index 7.
    // The rest of the page therefore reads the item data and not the index.
    targetBox_->insertSeparator(targetBox_->count());
    for (int node = 0; node < kNodeTiles; ++node) {
        targetBox_->addItem(FingertipUpgradeService::targetName(node), node);
    }
    targetBox_->setCurrentIndex(0);
    grid->addWidget(makeFieldLabel(card, upgradePageText(UpgradePageText::UpgradeTarget)), 1, 0);
    grid->addWidget(targetBox_, 1, 1);
    grid->addWidget(versionLabel_, 1, 2);
    grid->addWidget(queryButton_, 1, 3);
    contentLayout_->addWidget(card);
}

// Creates one tile per node and keeps only its badge and version label in tiles_; Qt's parent
// ownership takes care of the rest. The badges get their text and tone from the first
// updateNodeTiles call.
void FingertipUpgradePage::buildNodeCard()
{
    QWidget* card = nullptr;
    QVBoxLayout* content = makeAboutCard(this, upgradePageText(UpgradePageText::NodeStatus), &card, nullptr);
    auto* grid = new QGridLayout;
    grid->setSpacing(10);
    for (int node = 0; node < kNodeTiles; ++node) {
        auto* tile = new QFrame(card);
        tile->setObjectName(QStringLiteral("nodeTile"));
        tile->setStyleSheet(QLatin1String(kTileStyle));
        auto* layout = new QVBoxLayout(tile);
        layout->setContentsMargins(12, 10, 12, 10);
        layout->setSpacing(6);
        auto* top = new QHBoxLayout;
        auto* name = new QLabel(FingertipUpgradeService::targetName(node), tile);
        name->setStyleSheet(QLatin1String(kTileNameStyle));
        top->addWidget(name);
        top->addStretch();
        tiles_[node].badge = new QLabel(tile);
        tiles_[node].badge->setObjectName(QStringLiteral("nodeBadge%1").arg(node));
        tiles_[node].badge->setAlignment(Qt::AlignCenter);
        top->addWidget(tiles_[node].badge);
        layout->addLayout(top);
        tiles_[node].version = new QLabel(versionLine(upgradePageText(UpgradePageText::VersionNone)), tile);
        tiles_[node].version->setObjectName(QStringLiteral("nodeVersion%1").arg(node));
        tiles_[node].version->setWordWrap(true);
        tiles_[node].version->setStyleSheet(QLatin1String(kDescriptionStyle));
        layout->addWidget(tiles_[node].version);
        // Fills row by row: node 4 lands in row 1, column 1.
        grid->addWidget(tile, node / kTileColumns, node % kTileColumns);
    }
    content->addLayout(grid);
    contentLayout_->addWidget(card);
}

// kAllTargets is -1 and so cannot collide with the node numbers 0 to 5 stored as item data.
bool FingertipUpgradePage::isAllTargets() const { return targetBox_->currentData().toInt() == kAllTargets; }

void FingertipUpgradePage::browseFirmware()
{
    browseFirmwareFile(this, upgradePageText(UpgradePageText::FingertipFileCaption), pathEdit_, service_);
}

void FingertipUpgradePage::showVersion() { versionLabel_->setText(versionLine(versionOrNotRead(service_->versionText()))); }

void FingertipUpgradePage::updateTargetHints()
{
    // The label is created after the config and node cards, so it is null while those are being
    // built.
    if (!hintLabel_) {
        return;
    }
    if (isAllTargets()) {
        hintLabel_->setText(upgradePageText(UpgradePageText::HintAll));
        // Set without versionLine, because this text is a pointer to the tiles and not a version.
        versionLabel_->setText(upgradePageText(UpgradePageText::VersionSeeNodes));
    } else {
        hintLabel_->setText(upgradePageText(UpgradePageText::HintSingle));
        showVersion();
    }
}

void FingertipUpgradePage::updateNodeTiles() { showNodeStates(service_->targetStates()); }

void FingertipUpgradePage::showNodeStates(const QList<FingertipUpgradeService::TargetInfo>& states)
{
    for (int i = 0; i < states.size() && i < kNodeTiles; ++i) {
        const NodeBadge badge = nodeBadge(states[i].state);
        tiles_[i].badge->setText(upgradePageText(badge.text));
        applyToolBadgeStyle(tiles_[i].badge, badge.tone);
        const QString& version = states[i].version;
        // An empty version, as after a failure or while upgrading, shows the placeholder text.
        tiles_[i].version->setText(
            versionLine(version.isEmpty() ? upgradePageText(UpgradePageText::VersionNone) : version));
    }
}

void FingertipUpgradePage::updateUpgradeState()
{
    // result_ is split into two flags: 1 gives succeeded, -1 gives failed, and 0 gives neither.
    showUpgradeOutcome(this, card_, *service_, result_ > 0, result_ < 0);
    updateConnectionState();
}

void FingertipUpgradePage::onConnectionStateChanged()
{
    // service_ is null before the constructor creates it and again during destruction, and
    // card_.start is null until the progress card exists. The widgets used below are created
    // before that card.
    if (!service_ || !card_.start) {
        return;
    }
    const bool running = service_->running();
    const bool ready = isPortReady();
    const bool all = isAllTargets();
    showStartStop(card_, running, ready,
                  upgradePageText(all ? UpgradePageText::UpgradeAll : UpgradePageText::StartUpgrade));
    // A query needs an idle service, a ready port and one selected node.
    queryButton_->setEnabled(!running && ready && !all);
    queryButton_->setToolTip(all ? upgradePageText(UpgradePageText::QueryAllTooltip) : QString());
    // File and target stay fixed during a run, so the page keeps showing what the running job was
    // started with.
    browseButton_->setEnabled(!running);
    targetBox_->setEnabled(!running);
}

}  // namespace tav
