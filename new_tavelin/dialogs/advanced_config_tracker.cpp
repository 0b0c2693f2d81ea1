// The Tracker tab: source, VIVE trackers and origin, wrist offsets, hand matching, spatial
// positioning and the whole-body joint table. It holds no tracker state of its own.
#include "dialogs/advanced_config_dialog.h"

#include "core/controller/app_controller.h"
#include "dialogs/advanced_config_texts.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace tav {
namespace {

// Range of each wrist box, from -500 to 500 mm. A spin box clamps what it is given, so a stored
// offset beyond this range would show as the limit.
constexpr double kWristOffsetLimitMm = 500.0;
constexpr int kWristSpinMaxWidthPx = 90;
constexpr int kTrackerBoxMinWidthPx = 160;
// Floor for the height that is halved in buildVivePage, so each pane asks for at least 100 px even
// if the splitter has hardly any height yet.
constexpr int kSplitterMinHeightPx = 200;
constexpr float kFlyingPointLimitM2 = 25.0f;  // beyond 5 m from the origin

// Blue marks good states and positions, red marks lost or out-of-range ones, and orange marks the
// rotation columns.
const QColor kBlue(80, 170, 255);
const QColor kRed(220, 80, 80);
const QColor kOrange(210, 140, 60);
const QString kNoValue = QStringLiteral("--");

// Turns the tab's hand index into a HandId: 0 is left, 1 is right. The wrist boxes, glove labels
// and tracker boxes follow the same order.
const HandId kTabHands[] = {HandId::Left, HandId::Right};

// Keeps a splitter pane at least as tall as its layout needs at its width. A splitter knows only
// the pane's minimum for one line of a wrapped text; below the rest it squeezes rows onto each other.
class HeightForWidthMinimum : public QObject {
public:
    // The pane becomes the parent and deletes the filter with itself, so the caller can create one
    // with new and keep no pointer.
    explicit HeightForWidthMinimum(QWidget* pane) : QObject(pane) { pane->installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A resize can change how the text wraps, and a layout request follows a change of text;
        // either can alter the height needed. The result depends on the width and content, so
        // repeating it with both unchanged sets the same minimum again.
        if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest) {
            auto* pane = static_cast<QWidget*>(watched);
            // The layout is used without a null check, so the pane must have its layout before
            // this filter sees an event.
            pane->setMinimumHeight(pane->layout()->totalMinimumHeightForWidth(pane->width()));
        }
        // Returning false lets the pane handle the event as usual; the filter just watches.
        return false;
    }
};

// Starts with no rows; the show methods set the row count and fill the cells at each refresh.
// Selecting whole rows matters to selectedTrackerSerial, which asks for fully selected rows.
QTableWidget* makeTrackerTable(QWidget* parent, const QStringList& headers)
{
    auto* table = new QTableWidget(0, headers.size(), parent);
    table->setHorizontalHeaderLabels(headers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->setVisible(false);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->horizontalHeader()->setStretchLastSection(false);
    table->setAlternatingRowColors(true);
    return table;
}

// Formats with a fixed number of decimals, so triple(1.26, -5, 0.5, 1) gives "1.3, -5.0, 0.5".
QString triple(double a, double b, double c, int decimals)
{
    return QStringLiteral("%1, %2, %3")
        .arg(a, 0, 'f', decimals)
        .arg(b, 0, 'f', decimals)
        .arg(c, 0, 'f', decimals);
}

}  // namespace

QWidget* AdvancedConfigDialog::buildTrackerTab()
{
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);

    auto* sourceRow = new QHBoxLayout;
    sourceRow->addWidget(new QLabel(advancedText(AdvancedText::TrackerSourceLabel), page));
    sourceBox_ = new QComboBox(page);
    sourceBox_->setObjectName(QStringLiteral("trackerSourceBox"));
    // The enum value is stored as an int in the item data, so the source is found by value and not
    // by its place in the list. The activated handler casts it back, and refreshTrackerSource
    // searches for it.
    sourceBox_->addItem(QStringLiteral("VIVE Tracker"), static_cast<int>(TrackerSource::Vive));
    sourceBox_->addItem(QStringLiteral("PICO Tracker"), static_cast<int>(TrackerSource::Pico));
    sourceRow->addWidget(sourceBox_, 1);
    layout->addLayout(sourceRow);

    pageStack_ = new QStackedWidget(page);
    pageStack_->setObjectName(QStringLiteral("trackerPages"));
    // The order fixes the page numbers: VIVE is 0 and PICO is 1, which refreshTrackerSource relies
    // on. The pages are created without a parent, and the stack takes ownership here.
    pageStack_->addWidget(buildVivePage());
    pageStack_->addWidget(buildPicoPage());
    layout->addWidget(pageStack_, 1);
    return page;
}

QWidget* AdvancedConfigDialog::buildVivePage()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* splitter = new QSplitter(Qt::Vertical, page);
    // Keeps the user from dragging a pane down to nothing.
    splitter->setChildrenCollapsible(false);

    // Creating the group with the splitter as parent is enough to add it as a pane. This one comes
    // first and the hand matching group second, which gives the indexes used for the stretch
    // factors below.
    auto* viveGroup = new QGroupBox(QStringLiteral("VIVE Tracker (SteamVR / OpenVR)"), splitter);
    auto* vive = new QVBoxLayout(viveGroup);
    new HeightForWidthMinimum(viveGroup);  // the SteamVR line wraps
    vive->setSpacing(8);
    steamVrLabel_ = new QLabel(advancedText(AdvancedText::SteamVrDisconnected), viveGroup);
    steamVrLabel_->setObjectName(QStringLiteral("steamVrLabel"));
    steamVrLabel_->setWordWrap(true);
    vive->addWidget(steamVrLabel_);
    viveTable_ = makeTrackerTable(viveGroup, {advancedText(AdvancedText::DeviceColumn),
                                              advancedText(AdvancedText::SerialColumn),
                                              advancedText(AdvancedText::StateColumn),
                                              advancedText(AdvancedText::PositionCmColumn),
                                              advancedText(AdvancedText::AnglesColumn)});
    viveTable_->setObjectName(QStringLiteral("viveTable"));
    vive->addWidget(viveTable_, 1);

    auto* originRow = new QHBoxLayout;
    originButton_ = new QPushButton(advancedText(AdvancedText::ChooseOrigin), viveGroup);
    originButton_->setObjectName(QStringLiteral("originButton"));
    resetButton_ = new QPushButton(advancedText(AdvancedText::ResetOrigin), viveGroup);
    resetButton_->setObjectName(QStringLiteral("resetButton"));
    originRow->addWidget(originButton_);
    originRow->addWidget(resetButton_);
    originRow->addStretch();
    vive->addLayout(originRow);

    auto* offsets = new QGridLayout;
    offsets->setHorizontalSpacing(8);
    offsets->setVerticalSpacing(6);
    offsets->addWidget(new QLabel(advancedText(AdvancedText::WristOffset), viveGroup), 0, 0);
    const QString axes[] = {QStringLiteral("X"), QStringLiteral("Y"), QStringLiteral("Z")};
    for (int axis = 0; axis < 3; ++axis) {
        offsets->addWidget(new QLabel(axes[axis], viveGroup), 0, axis + 1);
    }
    for (int hand = 0; hand < 2; ++hand) {
        offsets->addWidget(
            new QLabel(advancedText(hand ? AdvancedText::RightHand : AdvancedText::LeftHand), viveGroup), hand + 1, 0);
        for (int axis = 0; axis < 3; ++axis) {
            auto* spin = new QDoubleSpinBox(viveGroup);
            spin->setObjectName(QStringLiteral("wristSpin%1").arg(hand * 3 + axis));
            spin->setRange(-kWristOffsetLimitMm, kWristOffsetLimitMm);
            spin->setDecimals(1);
            spin->setSingleStep(1.0);
            spin->setValue(0.0);
            spin->setMaximumWidth(kWristSpinMaxWidthPx);
            // A change on one axis sends all three values of that hand. updating_ holds this back
            // while loadTrackerValues fills the boxes.
            connect(spin, &QDoubleSpinBox::valueChanged, this, [this, hand] {
                if (!updating_) {
                    sendWristOffset(hand);
                }
            });
            // Three places per hand: right Y, for example, is 1 * 3 + 1 = 4. sendWristOffset and
            // loadTrackerValues use the same formula.
            wristSpins_[hand * 3 + axis] = spin;
            offsets->addWidget(spin, hand + 1, axis + 1);
        }
    }
    vive->addLayout(offsets);

    auto* applyRow = new QHBoxLayout;
    applyButton_ = new QPushButton(advancedText(AdvancedText::Apply), viveGroup);
    applyButton_->setObjectName(QStringLiteral("applyButton"));
    pointDisplayButton_ = new QPushButton(advancedText(AdvancedText::PointDisplay), viveGroup);
    pointDisplayButton_->setObjectName(QStringLiteral("pointDisplayButton"));
    // Being checkable is what makes the button hold its state and emit toggled, the signal
    // connectTrackerControls listens to.
    pointDisplayButton_->setCheckable(true);
    applyRow->addWidget(applyButton_);
    applyRow->addWidget(pointDisplayButton_);
    applyRow->addStretch();
    vive->addLayout(applyRow);

    auto* matchGroup = new QGroupBox(advancedText(AdvancedText::HandMatchGroup), splitter);
    auto* match = new QVBoxLayout(matchGroup);
    match->setSpacing(8);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(8);
    grid->setColumnStretch(2, 1);
    grid->addWidget(new QLabel(advancedText(AdvancedText::HandShape), matchGroup), 0, 0);
    grid->addWidget(new QLabel(advancedText(AdvancedText::GloveState), matchGroup), 0, 1);
    grid->addWidget(new QLabel(advancedText(AdvancedText::LoadTracker), matchGroup), 0, 2);
    for (int hand = 0; hand < 2; ++hand) {
        grid->addWidget(
            new QLabel(advancedText(hand ? AdvancedText::RightHand : AdvancedText::LeftHand), matchGroup), hand + 1, 0);
        gloveLabels_[hand] = new QLabel(advancedText(AdvancedText::GloveDisconnected), matchGroup);
        gloveLabels_[hand]->setObjectName(QStringLiteral("gloveLabel%1").arg(hand));
        grid->addWidget(gloveLabels_[hand], hand + 1, 1);
        auto* box = new QComboBox(matchGroup);
        box->setObjectName(QStringLiteral("trackerBox%1").arg(hand));
        box->setMinimumWidth(kTrackerBoxMinWidthPx);
        // activated fires when the user picks an entry, not when code moves the index, so a
        // refresh doesn't assign a tracker. The serial comes from the item data, because the
        // visible text may carry the not-tracked suffix.
        connect(box, &QComboBox::activated, this, [this, box, hand](int index) {
            if (controller_ && !updating_) {
                controller_->setTrackerSerialForHand(kTabHands[hand], box->itemData(index).toString());
            }
        });
        trackerBoxes_[hand] = box;
        grid->addWidget(box, hand + 1, 2);
    }
    match->addLayout(grid);
    match->addStretch();
    auto* locateRow = new QHBoxLayout;
    startLocateButton_ = new QPushButton(advancedText(AdvancedText::StartSpatialLocate), matchGroup);
    startLocateButton_->setObjectName(QStringLiteral("startLocateButton"));
    exitLocateButton_ = new QPushButton(advancedText(AdvancedText::ExitSpatialLocate), matchGroup);
    exitLocateButton_->setObjectName(QStringLiteral("exitLocateButton"));
    locateRow->addWidget(startLocateButton_);
    locateRow->addWidget(exitLocateButton_);
    locateRow->addStretch();
    match->addLayout(locateRow);

    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 1);
    layout->addWidget(splitter, 1);
    // Halves once the splitter has its real height.
    QTimer::singleShot(0, splitter, [splitter] {
        const int half = std::max(splitter->height(), kSplitterMinHeightPx) / 2;
        splitter->setSizes({half, half});
    });
    return page;
}

QWidget* AdvancedConfigDialog::buildPicoPage()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* group = new QGroupBox(advancedText(AdvancedText::PicoGroup), page);
    auto* pico = new QVBoxLayout(group);
    pico->setSpacing(8);
    bodyJointTable_ = makeTrackerTable(group, {QStringLiteral("joint_name"),
                                               advancedText(AdvancedText::JointIndexColumn),
                                               advancedText(AdvancedText::StateColumn),
                                               advancedText(AdvancedText::PositionMColumn),
                                               advancedText(AdvancedText::QuaternionColumn)});
    bodyJointTable_->setObjectName(QStringLiteral("bodyJointTable"));
    pico->addWidget(bodyJointTable_, 1);
    auto* hint = new QLabel(advancedText(AdvancedText::PicoHint), group);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: #9aa4b2;"));
    pico->addWidget(hint);
    auto* dumpRow = new QHBoxLayout;
    bodyIkDumpButton_ = new QPushButton(advancedText(AdvancedText::StartSavingData), group);
    bodyIkDumpButton_->setObjectName(QStringLiteral("bodyIkDumpButton"));
    dumpRow->addWidget(bodyIkDumpButton_);
    dumpRow->addStretch();
    pico->addLayout(dumpRow);
    layout->addWidget(group, 1);
    return page;
}

// Runs once from the constructor, after the tab is built; a second call would double each
// connection and send each click twice.
void AdvancedConfigDialog::connectTrackerControls()
{
    connect(sourceBox_, &QComboBox::activated, this, [this](int index) {
        if (controller_) {
            controller_->setTrackerSource(static_cast<TrackerSource>(sourceBox_->itemData(index).toInt()));
            // Reads the source back after setting it, so the box and page show what the controller
            // holds even if that differs from the choice.
            refreshTrackerSource();
        }
    });
    connect(originButton_, &QPushButton::clicked, this, [this] { setOriginFromSelection(); });
    connect(resetButton_, &QPushButton::clicked, this, [this] {
        if (controller_) {
            controller_->pollViveTrackers();
        }
    });
    connect(applyButton_, &QPushButton::clicked, this, [this] {
        if (controller_) {
            // Both hands are sent before applyWristOffsets, so the controller applies the numbers
            // now on screen for left and right together.
            sendWristOffset(0);
            sendWristOffset(1);
            controller_->applyWristOffsets();
        }
    });
    connect(pointDisplayButton_, &QPushButton::toggled, this, [this](bool on) {
        if (controller_) {
            controller_->setWristOffsetEnabled(on);
        }
    });
    // One loop wires both buttons, start with true and exit with false. on is captured by value,
    // since the loop variable is gone when a click arrives.
    for (const bool on : {true, false}) {
        connect(on ? startLocateButton_ : exitLocateButton_, &QPushButton::clicked, this, [this, on] {
            if (controller_) {
                controller_->setSpatialLocate(on);
                // Updates the buttons at once, without depending on the controller's change
                // signal.
                refreshSpatialLocateButtons();
                refreshBodyIkDumpButton();
            }
        });
    }
    connect(bodyIkDumpButton_, &QPushButton::clicked, this, [this] { toggleBodyIkDump(); });
}

void AdvancedConfigDialog::refreshBodyIkDumpButton()
{
    // Without a controller the button keeps the start text it was built with.
    if (controller_ && bodyIkDumpButton_) {
        bodyIkDumpButton_->setText(advancedText(controller_->bodyIkDumpRunning() ? AdvancedText::StopSavingData
                                                                                 : AdvancedText::StartSavingData));
    }
}

// Follows the controller's running state, not the button text. Stopping shows no message; starting
// reports either the new file or the reason it failed.
void AdvancedConfigDialog::toggleBodyIkDump()
{
    if (!controller_ || !bodyIkDumpButton_) {
        return;
    }
    if (controller_->bodyIkDumpRunning()) {
        controller_->stopBodyIkDump();
        bodyIkDumpButton_->setText(advancedText(AdvancedText::StartSavingData));
        return;
    }
    QString path;
    QString error;
    if (controller_->startBodyIkDump(&path, &error)) {
        // Set before the message box, which blocks until it is dismissed, so the button already
        // offers to stop while the message is open.
        bodyIkDumpButton_->setText(advancedText(AdvancedText::StopSavingData));
        // The text takes three values in this order: the file path, the header size and the size
        // of one record, both in bytes.
        QMessageBox::information(this, advancedText(AdvancedText::DataSaving),
                                 advancedText(AdvancedText::BodyIkDumpStarted)
                                     .arg(path)
                                     .arg(body_ik_dump::kHeaderBytes)
                                     .arg(body_ik_dump::kRecordBytes));
    } else {
        QMessageBox::warning(this, advancedText(AdvancedText::DataSaving),
                             error.isEmpty() ? advancedText(AdvancedText::StartFailed) : error);
    }
}

// Reads boxes 0 to 2 for the left hand and 3 to 5 for the right. hand must be 0 or 1, as it is
// used as an index unchecked.
void AdvancedConfigDialog::sendWristOffset(int hand)
{
    if (controller_) {
        controller_->setWristOffsetMm(kTabHands[hand], wristSpins_[hand * 3]->value(), wristSpins_[hand * 3 + 1]->value(),
                                      wristSpins_[hand * 3 + 2]->value());
    }
}

// Copies the stored offsets into the boxes. It uses controller_ without a check, so the caller has
// to make sure there is one.
void AdvancedConfigDialog::loadTrackerValues()
{
    // Without this flag, setting X would at once send a half-filled offset: for a stored 10, 5, 0
    // the controller would first receive 10, 0, 0.
    updating_ = true;
    for (int hand = 0; hand < 2; ++hand) {
        const TrackerPoseService::Vec3Mm offset = controller_->wristOffsetMm(kTabHands[hand]);
        for (int axis = 0; axis < 3; ++axis) {
            wristSpins_[hand * 3 + axis]->setValue(offset[axis]);
        }
    }
    pointDisplayButton_->setChecked(controller_->trackerService().wristOffsetEnabled());
    updating_ = false;
}

void AdvancedConfigDialog::refreshTrackerSource()
{
    if (!sourceBox_ || !pageStack_ || !controller_) {
        return;
    }
    const TrackerSource source = controller_->trackerService().source();
    const int index = sourceBox_->findData(static_cast<int>(source));
    // A source that isn't in the list leaves the box as it is, and so does one already shown.
    if (index >= 0 && index != sourceBox_->currentIndex()) {
        const QSignalBlocker blocker(sourceBox_);
        sourceBox_->setCurrentIndex(index);
    }
    // Set each time, even when the box didn't need to move, so the page can't drift from the
    // source. Any source other than PICO shows the VIVE page.
    pageStack_->setCurrentIndex(source == TrackerSource::Pico ? 1 : 0);
}

// Copes with a null controller: the list is then empty, and the label shows the waiting text.
void AdvancedConfigDialog::refreshSteamVrPanel()
{
    if (!viveTable_ || !steamVrLabel_) {
        return;
    }
    const QList<TrackerEntry> entries =
        controller_ ? controller_->trackerService().viveEntries() : QList<TrackerEntry>();
    const bool ready = controller_ && controller_->isSteamVrReady();
    if (ready) {
        const TrackerPoseService& trackers = controller_->trackerService();
        // Fills three markers: the number of entries, the path of the OpenVR library and a note
        // that the origin is set, which is left blank when it isn't.
        steamVrLabel_->setText(advancedText(AdvancedText::SteamVrConnected)
                                   .arg(entries.size())
                                   .arg(trackers.openVrLibraryPath())
                                   .arg(trackers.originSet() ? advancedText(AdvancedText::OriginSetNote) : QString()));
    } else {
        // An empty error counts as still waiting; otherwise the error text itself is shown.
        const QString error = controller_ ? controller_->trackerService().lastOpenVrError() : QString();
        steamVrLabel_->setText(error.isEmpty() ? advancedText(AdvancedText::SteamVrWaiting)
                                               : advancedText(AdvancedText::SteamVrError).arg(error));
    }
    // The entries are shown whether or not SteamVR is ready, so the table follows the service's
    // list alone.
    showViveEntries(entries);
}

// Rewrites the table in place and then restores the selection by serial number. A row number
// wouldn't do: if a new device enters above the chosen one, its row moves from 0 to 1 while its
// serial stays the same.
void AdvancedConfigDialog::showViveEntries(const QList<TrackerEntry>& entries)
{
    // Has to be read before the rows are rewritten, since it comes from the table's own cells.
    const QString selected = selectedTrackerSerial();
    viveTable_->setRowCount(entries.size());
    for (int row = 0; row < entries.size(); ++row) {
        const TrackerEntry& e = entries[row];
        const bool tracked = e.tracked != 0;
        viveTable_->setItem(row, 0, makeTableItem(QString::number(e.index), {}));
        viveTable_->setItem(row, 1, makeTableItem(e.serial, {}));
        viveTable_->setItem(row, 2, makeTableItem(e.status, tracked ? kBlue : kRed));
        // Positions in millimetres show in centimetres; angles as pitch, yaw, roll.
        viveTable_->setItem(row, 3,
                            tracked ? makeTableItem(triple(e.positionMm[0] / 10.0, e.positionMm[1] / 10.0,
                                                           e.positionMm[2] / 10.0, 2),
                                                    kBlue)
                                    : makeTableItem(kNoValue, {}));
        // The stored order differs from the one shown: values 10, 20, 30 at places 0, 1, 2 appear
        // as "20.0, 30.0, 10.0".
        viveTable_->setItem(
            row, 4,
            tracked ? makeTableItem(triple(e.anglesDeg[1], e.anglesDeg[2], e.anglesDeg[0], 1), kOrange)
                    : makeTableItem(kNoValue, {}));
    }
    // With nothing selected before the refresh, nothing gets selected by it.
    if (selected.isEmpty()) {
        return;
    }
    for (int row = 0; row < viveTable_->rowCount(); ++row) {
        const QTableWidgetItem* item = viveTable_->item(row, 1);
        if (item && item->text() == selected) {
            viveTable_->selectRow(row);
            return;
        }
    }
}

// Gives an empty string when no row is selected. setOriginFromSelection treats that as no choice,
// and showViveEntries as nothing to restore.
QString AdvancedConfigDialog::selectedTrackerSerial() const
{
    if (!viveTable_ || !viveTable_->selectionModel()) {
        return {};
    }
    // The argument is the column of the returned indexes, not a filter on the serial; the row is
    // taken from the index and the serial from column 1.
    const QModelIndexList rows = viveTable_->selectionModel()->selectedRows(0);
    if (rows.isEmpty()) {
        return {};
    }
    const QTableWidgetItem* item = viveTable_->item(rows.first().row(), 1);
    return item ? item->text() : QString();
}

// Two failures get different messages: no row selected, and a tracker that the controller refused.
// Success shows no message.
void AdvancedConfigDialog::setOriginFromSelection()
{
    if (!controller_) {
        return;
    }
    const QString serial = selectedTrackerSerial();
    if (serial.isEmpty()) {
        QMessageBox::information(this, QStringLiteral("Tracker"), advancedText(AdvancedText::SelectTrackerFirst));
    } else if (!controller_->setOriginTracker(serial)) {
        QMessageBox::warning(this, QStringLiteral("Tracker"), advancedText(AdvancedText::OriginFailed));
    }
}

// Collects what the controller knows about each hand, so that showHandTrackerMatch can work from
// plain data without asking the controller.
void AdvancedConfigDialog::refreshHandTrackerMatch()
{
    if (!controller_) {
        return;
    }
    HandMatch match;
    for (int hand = 0; hand < 2; ++hand) {
        match.streaming[hand] = controller_->isHandStreaming(kTabHands[hand]);
        match.assignedSerial[hand] = controller_->trackerSerialForHand(kTabHands[hand]);
    }
    showHandTrackerMatch(controller_->trackerService().viveEntries(), match);
}

void AdvancedConfigDialog::showHandTrackerMatch(const QList<TrackerEntry>& entries, const HandMatch& match)
{
    const auto popupOpen = [](const QComboBox* box) { return box && box->view() && box->view()->isVisible(); };
    // One open list holds back the rebuild of both boxes, so entries don't vanish under the user's
    // pointer during a tracker update.
    const bool anyPopupOpen = popupOpen(trackerBoxes_[0]) || popupOpen(trackerBoxes_[1]);
    QStringList tracked;
    for (const TrackerEntry& e : entries) {
        if (e.tracked) {
            tracked << e.serial;
        }
    }
    // The comparison includes order, so the same serials in a new order also cause a rebuild.
    const bool changed = tracked != trackedSerials_;

    updating_ = true;
    for (int hand = 0; hand < 2; ++hand) {
        const bool streaming = match.streaming[hand];
        if (QLabel* label = gloveLabels_[hand]) {
            label->setText(advancedText(streaming ? AdvancedText::GloveConnected : AdvancedText::GloveDisconnected));
            label->setStyleSheet(streaming ? QStringLiteral("color: #5ec8ff;") : QStringLiteral("color: #e05050;"));
        }
        QComboBox* box = trackerBoxes_[hand];
        if (!box) {
            continue;
        }
        // Done before the popup check below, so the glove label and the enabled state stay current
        // even while a list is open.
        box->setEnabled(streaming);
        if (anyPopupOpen) {
            continue;
        }
        const QString& assigned = match.assignedSerial[hand];
        if (changed) {
            box->clear();
            // Carries an empty serial, so choosing it sends an empty string to the controller as
            // the hand's tracker.
            box->addItem(advancedText(AdvancedText::NoTrackerChosen), QString());
            for (const QString& serial : tracked) {
                box->addItem(serial, serial);
            }
        }
        // An assignment is never lost from view, tracked or not.
        if (!assigned.isEmpty() && box->findData(assigned) < 0) {
            // If serial A is assigned but only B is tracked, the box gains an extra entry for A
            // with the suffix. The entry keeps the bare serial as its data, so findData below
            // still matches it.
            box->addItem(assigned + advancedText(AdvancedText::NotTrackedSuffix), assigned);
        }
        // findData gives -1 when nothing matches, and the maximum turns that into the first entry.
        const int index = std::max(box->findData(assigned), 0);
        if (box->currentIndex() != index) {
            box->setCurrentIndex(index);
        }
    }
    updating_ = false;
    // The new list is remembered only if the boxes were allowed to follow it. After a skipped
    // rebuild the old list stays, so the next refresh with the popups closed still sees a
    // difference and catches up.
    if (!anyPopupOpen) {
        trackedSerials_ = tracked;
    }
}

// The two buttons are enabled in turn: start while the mode is off, exit while it is on. Without a
// controller it counts as off.
void AdvancedConfigDialog::refreshSpatialLocateButtons()
{
    const bool on = controller_ && controller_->trackerService().spatialLocate();
    if (startLocateButton_) {
        startLocateButton_->setEnabled(!on);
    }
    if (exitLocateButton_) {
        exitLocateButton_->setEnabled(on);
    }
}

// Without a controller this passes an empty list and a mode that is off, which clears the table.
void AdvancedConfigDialog::refreshBodyJointTable()
{
    if (!bodyJointTable_) {
        return;
    }
    showBodyJoints(controller_ ? controller_->bodyIkService().joints() : QVector<BodyIkJoint>(),
                   controller_ && controller_->bodyIkMode());
}

void AdvancedConfigDialog::showBodyJoints(const QVector<BodyIkJoint>& joints, bool bodyIkMode)
{
    // With the mode off the table is emptied, even if the service still holds joints from before.
    const int rows = bodyIkMode ? static_cast<int>(joints.size()) : 0;
    bodyJointTable_->setRowCount(rows);
    for (int row = 0; row < rows; ++row) {
        const BodyIkJoint& j = joints[row];
        const float* p = j.positionM;
        // Compares squares, so no root is needed. A joint at 3, 4, 0 gives 9 + 16 = 25 and still
        // counts as valid, as the limit itself is allowed; 3, 4, 1 gives 26 and is flagged.
        const bool flying = p[0] * p[0] + p[1] * p[1] + p[2] * p[2] > kFlyingPointLimitM2;
        bodyJointTable_->setItem(row, 0, makeTableItem(j.name, {}));
        bodyJointTable_->setItem(row, 1,
                                 makeTableItem(QStringLiteral("%1 \u00b7 %2").arg(j.joint).arg(j.displayName), {}));
        bodyJointTable_->setItem(
            row, 2,
            makeTableItem(advancedText(flying ? AdvancedText::FlyingPoint : AdvancedText::ValidPoint),
                          flying ? kRed : kBlue));
        // A flagged joint still shows its position, in the same colour as the others; the state
        // column alone tells it apart.
        bodyJointTable_->setItem(row, 3, makeTableItem(triple(p[0], p[1], p[2], 4), kBlue));
        const float* q = j.orientation;
        // The four components are shown in the order they are stored, each with four decimals.
        bodyJointTable_->setItem(row, 4,
                                 makeTableItem(QStringLiteral("%1, %2, %3, %4")
                                                   .arg(q[0], 0, 'f', 4)
                                                   .arg(q[1], 0, 'f', 4)
                                                   .arg(q[2], 0, 'f', 4)
                                                   .arg(q[3], 0, 'f', 4),
                                               kOrange));
    }
}

}  // namespace tav
