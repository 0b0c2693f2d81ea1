/*
 * Keeps the latest frame, link flag and source pose of each hand and shows those of the selected
 * one. Frames enter through onStatusFrame, which stores each one but redraws only if the panel is
 * visible, the hand is selected and the interval has passed. A hand switch, an opened section or a
 * show event goes straight to refresh(). Since refresh() feeds visible grids only, whatever makes
 * a grid visible has to refresh afterwards. The source pose takes its own path, from setSourcePose
 * to the labels, without the interval.
 */
#include "mainwindow/status_display_panel.h"

#include "core/text_table.h"
#include "mainwindow/status_grid.h"

#include <QComboBox>
#include <QDateTime>
#include <QGridLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tav {
namespace {

// The hand selector is drawn one point smaller than its default font but not below this size: 12
// becomes 11, and 10 stays 10.
constexpr int kMinSelectorPointSize = 10;

const QString kHeaderStyle = QStringLiteral(
    "QToolButton {  text-align: left;  font-size: 13px;  font-weight: bold;  background: #202020;"
    "  border: 1px solid #2E2E2E;  border-radius: 6px;  padding: 8px 10px;  color: #A8AEB4;}"
    "QToolButton:hover { color: #FFFFFF; background: #262626; }"
    "QToolButton:checked { color: #00C4B3; background: #1D2B29; border-color: #2F4B47; }");
const QString kNoValueText = QStringLiteral("—");
const QString kNoValueStyle = QStringLiteral("color:#6f7782");

// Section titles in display order; the grids' kinds follow it except for the source pose.
const char* const kSectionTitles[StatusDisplayPanel::kSections] = {
    QT_TRANSLATE_NOOP("Tavelin", "指尖 IMU"),      QT_TRANSLATE_NOOP("Tavelin", "线圈位置 (mm)"),
    QT_TRANSLATE_NOOP("Tavelin", "线圈姿态 (deg)"), QT_TRANSLATE_NOOP("Tavelin", "关节位置 (mm)"),
    QT_TRANSLATE_NOOP("Tavelin", "关节姿态 (deg)"), QT_TRANSLATE_NOOP("Tavelin", "磁源位姿 (mm)"),
    QT_TRANSLATE_NOOP("Tavelin", "磁干扰状态")};

// Pins the grid to its preferred height by making minimum and maximum equal, so the layout can't
// stretch or squeeze it. An unchanged height is left alone, which spares the layout another pass.
void fixHeight(StatusGrid* grid)
{
    const int height = grid->preferredHeight();
    if (grid->minimumHeight() != height || grid->maximumHeight() != height) {
        grid->setMinimumHeight(height);
        grid->setMaximumHeight(height);
    }
}

}  // namespace

StatusDisplayPanel::StatusDisplayPanel(QWidget* parent)
    : QWidget(parent), clockMs_([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    setObjectName(QStringLiteral("statusDisplayPanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 12);
    layout->setSpacing(12);

    handSelector_ = new QComboBox(this);
    handSelector_->setObjectName(QStringLiteral("statusHandSelector"));
    handSelector_->addItem(tavelinText("左手"), 0);
    handSelector_->addItem(tavelinText("右手"), 1);
    // Matches the initial selectedHand_ of 1. It is done before the connect below, as the handler
    // would call refresh() while the grids are still null.
    handSelector_->setCurrentIndex(1);
    QFont selectorFont = handSelector_->font();
    // A font sized in pixels reports a point size of -1, and is then left as it is.
    if (selectorFont.pointSize() > 0) {
        selectorFont.setPointSize(std::max(kMinSelectorPointSize, selectorFont.pointSize() - 1));
        handSelector_->setFont(selectorFont);
    }
    connect(handSelector_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index < 0) {
            return;
        }
        selectedHand_ = handSelector_->itemData(index).toInt();
        updateSourcePoseLabels();
        refresh();
    });
    layout->addWidget(handSelector_);

    auto* sections = new QVBoxLayout();
    sections->setContentsMargins(0, 2, 0, 0);
    sections->setSpacing(6);
    layout->addLayout(sections);
    for (int kind = 0; kind < static_cast<int>(grids_.size()); ++kind) {
        grids_[kind] = new StatusGrid(kind, this);
    }
    for (const int kind : {StatusGrid::FingertipImu, StatusGrid::JointPositions, StatusGrid::JointAttitudes}) {
        StatusGrid* grid = grids_[kind];
        // A grid calls this at the end of applyHeight, after the user opens or closes a group or
        // the forearm row comes or goes. The callback is stored in the grid whose pointer it
        // captures, so it does not outlive it.
        grid->onLayoutChanged = [grid] {
            if (grid->isVisible() && grid->preferredHeight() != grid->minimumHeight()) {
                grid->setMinimumHeight(grid->preferredHeight());
                grid->setMaximumHeight(grid->preferredHeight());
            }
        };
    }
    // Sections 0 to 4 use the grid of the same number, section 5 holds the pose box and has no
    // grid, and section 6 takes the interference grid. Only that last section starts open.
    for (int s = 0; s < kSections; ++s) {
        const bool isPose = s == kSourcePoseSection;
        StatusGrid* grid = isPose ? nullptr : grids_[s < kSourcePoseSection ? s : StatusGrid::Interference];
        sections_[s] = addSection(sections, tavelinText(kSectionTitles[s]), isPose ? buildSourcePoseBox() : grid,
                                  grid, s == kSections - 1);
    }
    sections->addStretch(1);
}

StatusDisplayPanel::~StatusDisplayPanel() = default;

// Lays out a caption over four columns, then titles and values in alternating rows: 1 and 2 for
// the position, 3 and 4 for the quaternion.
QWidget* StatusDisplayPanel::buildSourcePoseBox()
{
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("sourcePoseBox"));
    box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(8, 4, 8, 4);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(2);
    for (int column = 0; column < 4; ++column) {
        grid->setColumnStretch(column, 1);
    }
    auto* caption = new QLabel(tavelinText("磁源在手腕系下的位置与姿态"), box);
    caption->setWordWrap(true);
    caption->setStyleSheet(QStringLiteral("color:#e0c36a;"));
    grid->addWidget(caption, 0, 0, 1, 4);
    const auto addTitles = [&](int row, std::initializer_list<const char*> titles) {
        int column = 0;
        for (const char* title : titles) {
            auto* label = new QLabel(QString::fromLatin1(title), box);
            label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            label->setStyleSheet(QStringLiteral("color:#8b939e"));
            grid->addWidget(label, row, column++);
        }
    };
    addTitles(1, {"X", "Y", "Z"});
    addTitles(3, {"w", "x", "y", "z"});
    for (int i = 0; i < static_cast<int>(poseLabels_.size()); ++i) {
        auto* label = new QLabel(kNoValueText, box);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        label->setStyleSheet(kNoValueStyle);
        // The first three labels fill row 2 and the other four fill row 4. Label 5, for example,
        // lands in row 4, column 2, under "y".
        grid->addWidget(label, i < 3 ? 2 : 4, i < 3 ? i : i - 3);
        poseLabels_[i] = label;
    }
    return box;
}

StatusDisplayPanel::Section StatusDisplayPanel::addSection(QBoxLayout* layout, const QString& title, QWidget* content, StatusGrid* grid,
                                    bool open)
{
    auto* header = new QToolButton(this);
    header->setText(title);
    header->setCheckable(true);
    // Set before the toggled signal is connected, so building the panel does not run
    // setSectionOpen on a section that is only half made.
    header->setChecked(open);
    header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    header->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    header->setCursor(Qt::PointingHandCursor);
    header->setStyleSheet(kHeaderStyle);
    content->setVisible(open);
    layout->addWidget(header);
    layout->addWidget(content);
    const Section section{header, content, grid};
    // The section is captured by value because sections_ receives it only after this method
    // returns.
    connect(header, &QToolButton::toggled, this, [this, section](bool checked) { setSectionOpen(section, checked); });
    return section;
}

// Shows or hides a section's content. The pose box stops at the early return, since its labels are
// kept up to date even while it is closed.
void StatusDisplayPanel::setSectionOpen(const Section& section, bool open)
{
    section.header->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    section.content->setVisible(open);
    if (!open || !section.grid) {
        return;
    }
    // The content was made visible above because refresh() skips hidden grids, and a grid that was
    // closed may hold an old frame. Zeroing the time also lets the next frame through without
    // waiting.
    lastRefreshMs_ = 0;
    refresh();
    // Comes after the refresh, since the new frame may add or remove the forearm row. If the panel
    // itself is hidden, the grid is not visible either and keeps its height.
    if (section.grid->isVisible()) {
        fixHeight(section.grid);
    }
}

void StatusDisplayPanel::onStatusFrame(const HandFrameSnapshot& snap)
{
    const int slot = handSlot(snap.hand);
    // The frame is stored before any early return, so a hidden panel or the unselected hand still
    // has its newest frame ready when it is shown.
    frames_[slot] = snap;
    hasFrame_[slot] = true;
    if (!isVisible() || slot != slotOf(selectedHand_)) {
        return;
    }
    const std::int64_t nowMs = clockMs_();
    // After a redraw at 1000 ms, frames at 1020 and 1040 are only stored, and one at 1050 is
    // drawn. Skipped frames are replaced by newer ones and not queued.
    if (nowMs - lastRefreshMs_ >= kRefreshIntervalMs) {
        lastRefreshMs_ = nowMs;
        refresh();
    }
}

// Empties the grids directly instead of through refresh(), which would miss the closed ones.
// Source poses and link flags are left as they are.
void StatusDisplayPanel::clearFrames()
{
    hasFrame_ = {};
    frames_ = {};
    for (StatusGrid* grid : grids_) {
        grid->clear();
    }
}

void StatusDisplayPanel::selectHand(int hand)
{
    selectedHand_ = hand;
    lastRefreshMs_ = 0;
    const int index = handSelector_->findData(hand);
    if (index >= 0) {
        // Without the blocker the combo's handler would run as well and refresh a second time. A
        // hand that the combo does not list leaves its shown entry unchanged.
        const QSignalBlocker blocker(handSelector_);
        handSelector_->setCurrentIndex(index);
    }
    updateSourcePoseLabels();
    refresh();
}

// Records the flag for either hand but redraws only for the selected one. The other hand's flag is
// picked up by refresh() when that hand is selected.
void StatusDisplayPanel::setLinkLost(int hand, bool lost)
{
    const int slot = slotOf(hand);
    if (linkLost_[slot] == lost) {
        return;
    }
    linkLost_[slot] = lost;
    if (slot == slotOf(selectedHand_)) {
        lastRefreshMs_ = 0;
        refresh();
    }
}

void StatusDisplayPanel::setPureMagneticMode(bool on)
{
    if (on == pureMagneticMode_) {
        return;
    }
    pureMagneticMode_ = on;
    grids_[StatusGrid::Interference]->setPureMagneticMode(on);
    // The grid's own setter only asks for a repaint, so the snapshot is fed again to rebuild its
    // state and confidence texts for the new mode.
    refresh();
}

// Accepts only hands 0 and 1, whereas slotOf takes any nonzero hand as 1. The pose is kept as
// ready text, so switching hands needs no new formatting.
void StatusDisplayPanel::setSourcePose(int hand, bool ok, const float* positionM, const float* quatWxyz)
{
    if (hand != 0 && hand != 1) {
        return;
    }
    SourcePose& pose = sourcePoses_[hand];
    // The null tests come first, so all_of never reads through a missing pointer. One value that
    // is not finite rejects the whole pose, and the labels then show the dash although the older
    // texts stay stored.
    pose.valid = ok && positionM && quatWxyz &&
                 std::all_of(positionM, positionM + 3, [](float v) { return std::isfinite(v); }) &&
                 std::all_of(quatWxyz, quatWxyz + 4, [](float v) { return std::isfinite(v); });
    if (pose.valid) {
        // Millimetres in the display axes, like the joint positions.
        const float shown[3] = {-positionM[0], positionM[2], positionM[1]};
        for (int i = 0; i < 3; ++i) {
            pose.position[i] = QString::number(shown[i] * 1000.0f, 'f', 1);
        }
        // The axes change from (x, y, z) to (-x, z, y), which is itself a rotation, so the vector
        // part follows the same rule. All four signs are then flipped, which still describes the
        // same rotation: (w, x, y, z) is shown as (-w, x, -z, -y).
        const float turned[4] = {-quatWxyz[0], quatWxyz[1], -quatWxyz[3], -quatWxyz[2]};
        for (int i = 0; i < 4; ++i) {
            pose.quaternion[i] = QString::number(turned[i], 'f', 3);
        }
    }
    if (slotOf(selectedHand_) == hand) {
        updateSourcePoseLabels();
    }
}

void StatusDisplayPanel::updateSourcePoseLabels()
{
    const SourcePose& pose = sourcePoses_[slotOf(selectedHand_)];
    for (int i = 0; i < static_cast<int>(poseLabels_.size()); ++i) {
        QLabel* label = poseLabels_[i];
        if (pose.valid) {
            label->setText(i < 3 ? pose.position[i] : pose.quaternion[i - 3]);
            // An empty style sheet drops the grey of the missing value and brings back the
            // inherited look.
            label->setStyleSheet(QString());
        } else {
            label->setText(kNoValueText);
            label->setStyleSheet(kNoValueStyle);
        }
    }
}

void StatusDisplayPanel::refreshNow()
{
    lastRefreshMs_ = 0;
    refresh();
}

void StatusDisplayPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Frames that arrived while the panel was hidden were stored but not drawn.
    refreshNow();
}

void StatusDisplayPanel::refresh()
{
    // Stands in for a hand without a frame, so the grids go through their normal update and don't
    // keep the other hand's numbers.
    static const HandFrameSnapshot kNoFrame;
    const int slot = slotOf(selectedHand_);
    const HandFrameSnapshot& source = hasFrame_[slot] ? frames_[slot] : kNoFrame;
    for (StatusGrid* grid : grids_) {
        if (grid->kind() == StatusGrid::Interference) {
            // Must precede setSnapshot, which works the link flag into the row texts. It is passed
            // on even while the grid is closed.
            grid->setLinkLost(linkLost_[slot]);
        }
        if (grid->isVisible()) {
            grid->setSnapshot(source);
        }
    }
}

}  // namespace tav
