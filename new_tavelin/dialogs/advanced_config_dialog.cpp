/*
 * Builds the developer window's three tabs and keeps them in step with the controller. Control
 * runs two ways: a user's change calls a controller setter, and a controller signal calls a
 * refresh method that reads the state again and updates its own widgets. The constructor has to
 * build the tabs first, because the connections and refreshes after them use widget pointers that
 * the builders store. Showing the window refreshes several controls again, since the interference
 * table isn't redrawn while hidden, and the first show also fits the width to the criteria row.
 */
#include "dialogs/advanced_config_dialog.h"

#include "core/controller/app_controller.h"
#include "dialogs/advanced_config_texts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidgetItem>
#include <QVBoxLayout>

namespace tav {
namespace {

constexpr int kMinWidthPx = 640;
constexpr int kMinHeightPx = 620;
constexpr int kInitialWidthPx = 720;
constexpr int kInitialHeightPx = 720;
// Room beside the text, 36 px in all, because setFixedWidth sets the whole button and not just its
// label.
constexpr int kRawDumpExtraWidthPx = 36;
// Place of "medium" in kFilterLevels, counted from 0. makeFilterBox falls back to it, so moving
// that row means changing this number too.
constexpr int kMediumFilterIndex = 2;
constexpr int kFitSlackPx = 4;

// The key travels as combo item data, to and from the controller, while the label is what the user
// reads. Renaming a key therefore changes what the controller is sent and which stored level
// makeFilterBox can find.
struct FilterLevel {
    const char* key;
    AdvancedText label;
};
constexpr FilterLevel kFilterLevels[] = {
    {"none", AdvancedText::FilterNone},     {"weak", AdvancedText::FilterWeak},
    {"medium", AdvancedText::FilterMedium}, {"strong", AdvancedText::FilterStrong},
    {"very_strong", AdvancedText::FilterVeryStrong},
};

}  // namespace

// Without a controller its signals are left unconnected, but the tabs are still built and the
// refreshes at the end still run, so those methods have to cope with a null controller_.
AdvancedConfigDialog::AdvancedConfigDialog(AppController* controller, QWidget* parent)
    : QDialog(parent), controller_(controller)
{
    setObjectName(QStringLiteral("advancedConfigDialog"));
    setWindowTitle(advancedText(AdvancedText::WindowTitle));
    setMinimumSize(kMinWidthPx, kMinHeightPx);
    resize(kInitialWidthPx, kInitialHeightPx);

    auto* layout = new QVBoxLayout(this);
    auto* tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("tabs"));
    tabs->addTab(buildModelHandTab(), advancedText(AdvancedText::ModelHandTab));
    tabs->addTab(buildTrackerTab(), QStringLiteral("Tracker"));
    tabs->addTab(buildInterferenceTab(), advancedText(AdvancedText::InterferenceTab));
    layout->addWidget(tabs, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(advancedText(AdvancedText::Close));
    // Close carries the reject role, so a click arrives as rejected. The hidden dialog stays
    // connected, so status frames are still stored for the next show.
    connect(buttons, &QDialogButtonBox::rejected, this, &QWidget::hide);
    layout->addWidget(buttons);

    // Must follow buildTrackerTab, since it connects to sourceBox_ and the tracker buttons without
    // checking them for null.
    connectTrackerControls();
    connect(rawDumpButton_, &QPushButton::clicked, this, [this] { toggleRawDump(); });
    if (controller_) {
        const auto trackerRefresh = [this] {
            refreshSteamVrPanel();
            refreshBodyJointTable();
            refreshHandTrackerMatch();
            refreshBodyIkDumpButton();
        };
        // Passing this as the context object ends the connection when the dialog is destroyed, so
        // the lambda can't run on a dead dialog.
        connect(controller_, &AppController::trackerUpdated, this, trackerRefresh);
        connect(controller_, &AppController::bodyIkForearmHintChanged, this, [this] { refreshBodyJointTable(); });
        connect(controller_, &AppController::bodyIkJointsUpdated, this, [this] { refreshBodyJointTable(); });
        connect(controller_, &AppController::bodyIkModeChanged, this, [this] {
            refreshBodyJointTable();
            refreshBodyIkDumpButton();
        });
        connect(controller_, &AppController::trackerSourceChanged, this, [this] { refreshTrackerSource(); });
        connect(controller_, &AppController::stateChanged, this, [this] { refreshHandTrackerMatch(); });
        connect(controller_, &AppController::spatialLocateChanged, this, [this] {
            refreshSpatialLocateButtons();
            refreshBodyIkDumpButton();
        });
        connect(controller_, &AppController::serialRawDumpChanged, this, [this] { refreshRawDumpButton(); });
        connect(controller_, &AppController::magInterfOptionsChanged, this, [this] { syncInterferenceOptions(); });
        connect(controller_, &AppController::statusFrame, this,
                [this](const HandFrameSnapshot& frame) { storeStatusFrame(frame); });
        // Stays inside the null check, as it uses controller_ directly.
        loadTrackerValues();
    }
    // The signals report later changes, so the starting state has to be read once here.
    refreshTrackerSource();
    refreshSteamVrPanel();
    refreshBodyJointTable();
    refreshHandTrackerMatch();
    refreshSpatialLocateButtons();
    refreshBodyIkDumpButton();
    refreshRawDumpButton();
}

AdvancedConfigDialog::~AdvancedConfigDialog() = default;

QWidget* AdvancedConfigDialog::buildModelHandTab()
{
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);
    // A default AppState stands in when there is no controller. The switches also test
    // controller_, so they start off in that case, whatever defaults AppState has.
    const AppState state = controller_ ? controller_->state() : AppState{};

    // Each switch shows the controller's value before its handler is connected, so building
    // the window calls nothing and emits nothing.
    const auto addSwitch = [&](AdvancedText text, const char* name, bool initial, void (AppController::*op)(bool)) {
        auto* box = new QCheckBox(advancedText(text), page);
        box->setObjectName(QLatin1String(name));
        box->setChecked(initial);
        // op is captured by value because the parameters of addSwitch are gone by the time the
        // user clicks.
        connect(box, &QCheckBox::toggled, this, [this, op](bool on) {
            if (controller_ && op) {
                (controller_->*op)(on);
            }
        });
        layout->addWidget(box);
        return box;
    };
    zuptCheck_ = addSwitch(AdvancedText::Zupt, "zuptCheck", controller_ && state.enableZupt,
                           &AppController::setEnableZupt);
    pureMagCheck_ = addSwitch(AdvancedText::PureMag, "pureMagCheck", controller_ && state.enablePureMag,
                              &AppController::setEnablePureMag);
    trackPointsCheck_ =
        addSwitch(AdvancedText::TrackPoints, "trackPointsCheck", false, &AppController::setShowTrackPoints);

    auto* tactile = new QCheckBox(advancedText(AdvancedText::TactileModule), page);
    tactile->setObjectName(QStringLiteral("tactileCheck"));
    tactile->setToolTip(advancedText(AdvancedText::TactileModuleTip));
    // One signal is joined to another: the dialog passes the change on as its own
    // tactileModuleEnabled, and the controller isn't called.
    connect(tactile, &QCheckBox::toggled, this, &AdvancedConfigDialog::tactileModuleEnabled);
    layout->addWidget(tactile);

    auto* trackballGroup = new QGroupBox(advancedText(AdvancedText::TrackballGroup), page);
    auto* trackballLayout = new QVBoxLayout(trackballGroup);
    trackballCheck_ = new QCheckBox(advancedText(AdvancedText::UseTrackball), trackballGroup);
    trackballCheck_->setObjectName(QStringLiteral("trackballCheck"));
    trackballLayout->addWidget(trackballCheck_);
    // Two style names map onto one box: checked sends "trackball", unchecked sends "sensor".
    connect(trackballCheck_, &QCheckBox::toggled, this, [this](bool on) {
        if (controller_) {
            controller_->setRawStyle(on ? QStringLiteral("trackball") : QStringLiteral("sensor"));
        }
    });
    // Runs after the connection yet sends nothing back, because syncTrackballCheck blocks the
    // box's signals.
    syncTrackballCheck();
    layout->addWidget(trackballGroup);

    totalTimingCheck_ = addSwitch(AdvancedText::TotalTiming, "totalTimingCheck",
                                  controller_ && state.showTotalTiming, &AppController::setShowTotalTiming);
    moduleTimingCheck_ = addSwitch(AdvancedText::ModuleTiming, "moduleTimingCheck",
                                   controller_ && state.showModuleTiming, &AppController::setShowModuleTiming);

    // currentIndexChanged also fires for changes made by code, so the connection comes after
    // makeFilterBox has set the starting index. Choosing the fourth entry sends its data,
    // "strong", not its index 3 or its translated label.
    const auto addFilterRow = [&](AdvancedText label, AdvancedText tip, const char* name, const QString& level,
                                  void (AppController::*op)(const QString&)) {
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(advancedText(label), page));
        QComboBox* box = makeFilterBox(page, level);
        box->setObjectName(QLatin1String(name));
        box->setToolTip(advancedText(tip));
        connect(box, &QComboBox::currentIndexChanged, this, [this, box, op] {
            if (controller_) {
                (controller_->*op)(box->currentData().toString());
            }
        });
        row->addWidget(box, 1);
        layout->addLayout(row);
        return box;
    };
    forearmFilterBox_ = addFilterRow(AdvancedText::ForearmFilter, AdvancedText::ForearmFilterTip, "forearmFilterBox",
                                     state.forearmFilterLevel, &AppController::setForearmFilter);
    bodyFilterBox_ = addFilterRow(AdvancedText::BodyFilter, AdvancedText::BodyFilterTip, "bodyFilterBox",
                                  state.bodyFilterLevel, &AppController::setBodyFilter);

    auto* dumpGroup = new QGroupBox(advancedText(AdvancedText::RawDumpGroup), page);
    auto* dumpRow = new QHBoxLayout(dumpGroup);
    rawDumpButton_ = new QPushButton(advancedText(AdvancedText::StartSaving), dumpGroup);
    rawDumpButton_->setObjectName(QStringLiteral("rawDumpButton"));
    rawDumpButton_->setToolTip(advancedText(AdvancedText::RawDumpTip));
    // As wide as the spatial-positioning button's text, so both tabs line up.
    rawDumpButton_->setFixedWidth(
        rawDumpButton_->fontMetrics().horizontalAdvance(advancedText(AdvancedText::StartSpatialLocate)) +
        kRawDumpExtraWidthPx);
    dumpRow->addWidget(rawDumpButton_);
    dumpRow->addStretch();
    layout->addWidget(dumpGroup);
    layout->addStretch();
    return page;
}

// findData gives 4 for "very_strong", but -1 for a level that isn't in kFilterLevels, and the box
// then shows index 2, medium. The fallback changes the display alone; the controller is not told
// of it.
QComboBox* AdvancedConfigDialog::makeFilterBox(QWidget* parent, const QString& level)
{
    auto* box = new QComboBox(parent);
    for (const FilterLevel& entry : kFilterLevels) {
        box->addItem(advancedText(entry.label), QString::fromLatin1(entry.key));
    }
    const int index = box->findData(level);
    box->setCurrentIndex(index >= 0 ? index : kMediumFilterIndex);
    return box;
}

// The caller owns the returned item until it hands it to a table with setItem.
QTableWidgetItem* AdvancedConfigDialog::makeTableItem(const QString& text, const QColor& colour)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    item->setTextAlignment(Qt::AlignCenter);
    if (colour.isValid()) {
        item->setForeground(QBrush(colour));
    }
    return item;
}

void AdvancedConfigDialog::syncTrackballCheck()
{
    if (!controller_ || !trackballCheck_) {
        return;
    }
    // Without the blocker, a style other than "trackball" would clear a checked box, fire
    // toggled(false) and write "sensor" over whatever style the controller held.
    const QSignalBlocker blocker(trackballCheck_);
    trackballCheck_->setChecked(controller_->state().rawStyle == QLatin1String("trackball"));
}

// A non-empty dump folder is the sign that a dump is running; the button text is derived from it.
void AdvancedConfigDialog::refreshRawDumpButton()
{
    if (!rawDumpButton_) {
        return;
    }
    const bool running = controller_ && !controller_->rawDumpFolder().isEmpty();
    rawDumpButton_->setText(advancedText(running ? AdvancedText::StopSaving : AdvancedText::StartSaving));
}

// Asks the controller, not the button, whether a dump is running, so one started or stopped
// elsewhere still toggles the right way.
void AdvancedConfigDialog::toggleRawDump()
{
    if (!controller_ || !rawDumpButton_) {
        return;
    }
    if (!controller_->rawDumpFolder().isEmpty()) {
        controller_->stopRawDump();
        refreshRawDumpButton();
        return;
    }
    QString folder;
    QString error;
    if (controller_->startRawDump(&folder, &error)) {
        // Comes before the message box, which blocks until dismissed; otherwise the button could
        // still offer to start while data is already being saved.
        refreshRawDumpButton();
        QMessageBox::information(this, advancedText(AdvancedText::RawData),
                                 advancedText(AdvancedText::RawDumpStarted).arg(folder));
    } else {
        // The button keeps its text here, as nothing was started. The controller's own error is
        // preferred, with a general text when it is empty.
        QMessageBox::warning(this, advancedText(AdvancedText::RawData),
                             error.isEmpty() ? advancedText(AdvancedText::StartFailed) : error);
    }
}

// storeStatusFrame leaves the table alone while the window is hidden, so the latest frames are
// drawn here. The constructor ties no signal to syncTrackballCheck, so a style set elsewhere
// reaches its box here too.
void AdvancedConfigDialog::showEvent(QShowEvent* event)
{
    syncTrackballCheck();
    syncInterferenceOptions();
    refreshRawDumpButton();
    refreshInterferenceTable();
    if (!criteriaFitted_) {
        // The interference criteria stand in one row: the window first shows wide enough for
        // them whole (their texts, in the style in force, set the width; at least the laid-out one).
        criteriaFitted_ = true;
        // The row is nested in the page's layout, so parentWidget() is the tab page. With a row of
        // 800, margins of 12 and 9 a side and a 1 px frame, the sum is 800 + 24 + 18 + 2 + 4 =
        // 848, wider than the initial 720.
        const QMargins page = criteriaRow_->parentWidget()->layout()->contentsMargins();
        const QMargins outer = layout()->contentsMargins();
        const int neededPx = criteriaRow_->sizeHint().width() + page.left() + page.right() + outer.left() +
                             outer.right() + 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth) + kFitSlackPx;
        // Widens but never narrows, and leaves the height alone. As this runs on the first show
        // only, a size the user chooses later is kept.
        if (width() < neededPx) {
            resize(neededPx, height());
        }
    }
    QDialog::showEvent(event);
}

}  // namespace tav
