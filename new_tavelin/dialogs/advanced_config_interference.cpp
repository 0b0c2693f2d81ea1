// The magnetic-interference tab: the seven criteria and each channel's live state.
#include "dialogs/advanced_config_dialog.h"

#include "core/controller/app_controller.h"
#include "dialogs/advanced_config_texts.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tav {
namespace {

using Flag = bool tavelin_magsensor::MagInterfOptions::*;

// Ties one check box to one bool of MagInterfOptions. The member pointer lets the same loop read
// or write that bool in whichever options object it is given.
struct Criterion {
    AdvancedText text;
    AdvancedText tip;
    Flag flag;
    bool defaultOn;  // without a controller
};

// The index here is also the index in criteriaChecks_ and the number in the box's object name. A
// new row needs a larger kInterferenceCriteria; raising that number without adding a row would
// leave an entry with a null member pointer.
constexpr Criterion kCriteria[AdvancedConfigDialog::kInterferenceCriteria] = {
    {AdvancedText::CritAttitudeImu, AdvancedText::CritAttitudeImuTip,
     &tavelin_magsensor::MagInterfOptions::attitudeImu, true},
    {AdvancedText::CritStillResidual, AdvancedText::CritStillResidualTip,
     &tavelin_magsensor::MagInterfOptions::stillResidual, true},
    {AdvancedText::CritPersistentResidual, AdvancedText::CritPersistentResidualTip,
     &tavelin_magsensor::MagInterfOptions::persistentResidual, true},
    {AdvancedText::CritPositionJump, AdvancedText::CritPositionJumpTip,
     &tavelin_magsensor::MagInterfOptions::positionJump, true},
    {AdvancedText::CritSolveFailure, AdvancedText::CritSolveFailureTip,
     &tavelin_magsensor::MagInterfOptions::solveFailure, true},
    {AdvancedText::CritAttitudeVqf, AdvancedText::CritAttitudeVqfTip,
     &tavelin_magsensor::MagInterfOptions::attitudeVqf, true},
    {AdvancedText::CritMotorGlitch, AdvancedText::CritMotorGlitchTip,
     &tavelin_magsensor::MagInterfOptions::motorGlitch, false},
};

// The order has to match the channel index of the frame's channelValid, channelDisturbed and
// channelConfidence arrays, because the same c indexes them all.
constexpr AdvancedText kChannelNames[AdvancedConfigDialog::kChannels] = {
    AdvancedText::Thumb,      AdvancedText::IndexFinger,  AdvancedText::MiddleFinger,
    AdvancedText::RingFinger, AdvancedText::LittleFinger, AdvancedText::Forearm,
};

const QColor kNormalColour(80, 170, 255);
const QColor kInterferenceColour(220, 80, 80);
const QString kNoValue = QStringLiteral("---");

// Whole percent, halves up, in single precision; a confidence that is not a number shows none.
QString confidenceText(float confidence)
{
    // Infinities are caught here as well.
    if (!std::isfinite(confidence)) {
        return kNoValue;
    }
    // The cast drops the fraction, so adding 0.5 first does the rounding: 0.876 becomes 88.1 and
    // shows 88%. Clamping comes before the cast because converting a float outside the range of
    // int is undefined.
    const float percent = std::clamp(confidence * 100.0f + 0.5f, -1.0e6f, 1.0e6f);
    return QStringLiteral("%1%").arg(static_cast<int>(percent));
}

}  // namespace

QWidget* AdvancedConfigDialog::buildInterferenceTab()
{
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);

    auto* row = new QHBoxLayout;
    criteriaRow_ = row;
    row->setSpacing(12);
    const tavelin_magsensor::MagInterfOptions* options = controller_ ? &controller_->magInterfOptions() : nullptr;
    for (int i = 0; i < kInterferenceCriteria; ++i) {
        const Criterion& c = kCriteria[i];
        auto* box = new QCheckBox(advancedText(c.text), page);
        box->setObjectName(QStringLiteral("criterion%1").arg(i));
        box->setToolTip(advancedText(c.tip));
        box->setChecked(options ? options->*c.flag : c.defaultOn);
        // Connected after setChecked for a reason: applyInterferenceOptions reads all seven boxes
        // and counts a missing one as off, so a signal during this loop would switch off the
        // criteria whose boxes don't exist yet.
        connect(box, &QCheckBox::toggled, this, [this] { applyInterferenceOptions(); });
        criteriaChecks_[i] = box;
        row->addWidget(box);
    }
    row->addStretch();
    layout->addLayout(row);

    // Twelve rows, six for the left hand and then six for the right. The hand and finger columns
    // are filled once; refreshInterferenceTable replaces the other two.
    interferenceTable_ = new QTableWidget(2 * kChannels, 4, page);
    interferenceTable_->setObjectName(QStringLiteral("interferenceTable"));
    interferenceTable_->setHorizontalHeaderLabels(
        {advancedText(AdvancedText::HandColumn), advancedText(AdvancedText::FingerColumn),
         advancedText(AdvancedText::StateColumn), advancedText(AdvancedText::ConfidenceColumn)});
    interferenceTable_->setSelectionBehavior(QAbstractItemView::SelectRows);
    interferenceTable_->setSelectionMode(QAbstractItemView::SingleSelection);
    interferenceTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    interferenceTable_->verticalHeader()->setVisible(false);
    interferenceTable_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    interferenceTable_->setAlternatingRowColors(true);
    for (int hand = 0; hand < 2; ++hand) {
        for (int c = 0; c < kChannels; ++c) {
            // The right hand's forearm, for example, is 1 * 6 + 5 = row 11.
            // refreshInterferenceTable uses the same formula, so both must change together.
            const int r = hand * kChannels + c;
            interferenceTable_->setItem(
                r, 0, makeTableItem(advancedText(hand ? AdvancedText::RightHand : AdvancedText::LeftHand), {}));
            interferenceTable_->setItem(r, 1, makeTableItem(advancedText(kChannelNames[c]), {}));
            interferenceTable_->setItem(r, 2, makeTableItem(kNoValue, {}));
            interferenceTable_->setItem(r, 3, makeTableItem(kNoValue, {}));
        }
    }
    layout->addWidget(interferenceTable_, 1);
    return page;
}

// Sends the whole set on each toggle, rebuilt from the boxes, so the controller gets one
// consistent group of flags rather than a single change.
void AdvancedConfigDialog::applyInterferenceOptions()
{
    if (!controller_) {
        return;
    }
    tavelin_magsensor::MagInterfOptions options;
    for (int i = 0; i < kInterferenceCriteria; ++i) {
        // The dot and the brackets bind tighter than .*, so this picks the flag of criterion i
        // first and then applies it to options.
        options.*kCriteria[i].flag = criteriaChecks_[i] && criteriaChecks_[i]->isChecked();
    }
    controller_->setMagInterfOptions(options);
}

void AdvancedConfigDialog::syncInterferenceOptions()
{
    if (!controller_) {
        return;
    }
    const tavelin_magsensor::MagInterfOptions options = controller_->magInterfOptions();
    for (int i = 0; i < kInterferenceCriteria; ++i) {
        if (QCheckBox* box = criteriaChecks_[i]) {
            // Without the blocker the first box to change would call applyInterferenceOptions
            // while the later boxes still show old values, and those would overwrite the
            // controller's new options.
            const QSignalBlocker blocker(box);
            box->setChecked(options.*kCriteria[i].flag);
        }
    }
}

void AdvancedConfigDialog::storeStatusFrame(const HandFrameSnapshot& frame)
{
    // A hand other than Left goes to slot 1.
    const int hand = frame.hand == HandId::Left ? 0 : 1;
    statusFrames_[hand] = frame;
    seen_[hand] = true;
    // While hidden the frame is just kept; showEvent draws it later. The check is on the dialog,
    // so the table is also refreshed when another tab is in front.
    if (isVisible()) {
        refreshInterferenceTable();
    }
}

void AdvancedConfigDialog::refreshInterferenceTable()
{
    if (!interferenceTable_) {
        return;
    }
    for (int hand = 0; hand < 2; ++hand) {
        // A hand without a frame so far keeps the placeholders set when the table was built.
        if (!seen_[hand]) {
            continue;
        }
        const HandFrameSnapshot& frame = statusFrames_[hand];
        for (int c = 0; c < kChannels; ++c) {
            const int r = hand * kChannels + c;
            if (frame.channelValid[c]) {
                const bool disturbed = frame.channelDisturbed[c] != 0;
                // setItem deletes the cell's old item and takes ownership of the new one, so
                // nothing builds up from frame to frame.
                interferenceTable_->setItem(
                    r, 2,
                    makeTableItem(advancedText(disturbed ? AdvancedText::Interference : AdvancedText::Normal),
                                  disturbed ? kInterferenceColour : kNormalColour));
                interferenceTable_->setItem(r, 3, makeTableItem(confidenceText(frame.channelConfidence[c]), {}));
            } else {
                // Both cells are replaced, so a channel that loses its data doesn't keep showing
                // its last confidence.
                interferenceTable_->setItem(r, 2, makeTableItem(advancedText(AdvancedText::NoData), {}));
                interferenceTable_->setItem(r, 3, makeTableItem(kNoValue, {}));
            }
        }
    }
}

}  // namespace tav
