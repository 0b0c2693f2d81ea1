// The Calib. tab: guided calibration of each hand with its guide dialog, the calibration log,
// and the finger-length and heading-trim editor.
#include "mainwindow/run_page.h"

#include "calibration/calib_guide_dialog.h"
#include "core/controller/app_controller.h"
#include "core/text_table.h"
#include "mainwindow/scroll_follower.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSlider>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tav {
namespace {

// Qt drops the oldest blocks once the log passes this count, so a long session cannot grow it
// without limit.
constexpr int kCalibLogBlockLimit = 500;
constexpr int kStartButtonMinHeightPx = 34;
constexpr int kEditorButtonMinHeightPx = 30;
constexpr int kPlaceholderMinHeightPx = 22;
constexpr int kTrimLimitDeg = 15;
constexpr int kTrimPageStepDeg = 5;
constexpr int kTrimLabelMinPx = 38;
constexpr int kSpinMaxWidthPx = 64;
constexpr double kSpinStepMm = 0.5;
// This range and the next hold only until loadFingerLengths gives each spin box a range worked out
// from its own segment.
constexpr double kUnloadedMinMm = 1.0;
constexpr double kUnloadedMaxMm = 200.0;
constexpr double kMinLengthMm = 1.0;
constexpr double kRangeGapMm = 0.1;
// Doubles as the index of the last entry in calibLineColor's table and as the upper bound of its
// check, so a new class must change both together.
constexpr int kNeutralClass = 5;

// The settings key under which the check box state is kept between runs; renaming it makes
// existing users fall back to the default, which is on.
const char* const kShowGuideKey = "calib/showGuide";
// Indexed by hand. QT_TRANSLATE_NOOP only marks the text for extraction, so each use has to pass
// through tavelinText.
const char* const kHandNames[] = {QT_TRANSLATE_NOOP("Tavelin", "左手"), QT_TRANSLATE_NOOP("Tavelin", "右手")};
const char* const kBusyText = QT_TRANSLATE_NOOP("Tavelin", "标定进行中，请等待完成或先取消");
const char* const kLengthsTitle = QT_TRANSLATE_NOOP("Tavelin", "手指长度");

// The keywords go through tavelinText like the displayed text does, so matching works on lines in
// the interface language and not just on the source strings.
bool containsAny(const QString& line, std::initializer_list<const char*> keywords)
{
    return std::any_of(keywords.begin(), keywords.end(),
                       [&line](const char* k) { return line.contains(tavelinText(k), Qt::CaseInsensitive); });
}

bool startsWithAny(const QString& line, std::initializer_list<const char*> keywords)
{
    return std::any_of(keywords.begin(), keywords.end(),
                       [&line](const char* k) { return line.startsWith(tavelinText(k), Qt::CaseInsensitive); });
}

// Any non-zero value gives the right hand, so the lookup cannot leave the two-entry table.
QString handName(int hand) { return tavelinText(kHandNames[hand != 0 ? 1 : 0]); }

// Modal: the static call runs its own event loop and returns only when the user closes the box.
// State may change meanwhile, so callers do this as their last step.
void warn(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::warning(parent, title, text, QMessageBox::Ok);
}

}  // namespace

// The first matching group wins, so the order is part of the result: a line holding both a failure
// word and a completion word is 4, not 3. The phrases overlap in places; "准备计算" lacks the colon of
// the "准备：" prefix and so passes the preparation test and ends as 2. A line with no keyword, such
// as "已开始左手基础标定", is neutral.
int classifyCalibLine(const QString& line)
{
    if (containsAny(line, {QT_TRANSLATE_NOOP("Tavelin", "失败"), QT_TRANSLATE_NOOP("Tavelin", "中断"),
                           QT_TRANSLATE_NOOP("Tavelin", "取消"), QT_TRANSLATE_NOOP("Tavelin", "太少"),
                           QT_TRANSLATE_NOOP("Tavelin", "溢出")})) {
        return 4;
    }
    if (containsAny(line, {QT_TRANSLATE_NOOP("Tavelin", "完成"), QT_TRANSLATE_NOOP("Tavelin", "已更新"),
                           QT_TRANSLATE_NOOP("Tavelin", "已刷新"), QT_TRANSLATE_NOOP("Tavelin", "已保存")})) {
        return 3;
    }
    if (startsWithAny(line, {QT_TRANSLATE_NOOP("Tavelin", "准备：")}) ||
        containsAny(line, {QT_TRANSLATE_NOOP("Tavelin", "秒后开始")})) {
        return 0;
    }
    if (startsWithAny(line, {QT_TRANSLATE_NOOP("Tavelin", "采集中："), QT_TRANSLATE_NOOP("Tavelin", "开始采集："),
                             QT_TRANSLATE_NOOP("Tavelin", "已完成：")})) {
        return 1;
    }
    if (containsAny(line, {QT_TRANSLATE_NOOP("Tavelin", "正在计算"), QT_TRANSLATE_NOOP("Tavelin", "正在保存"),
                           QT_TRANSLATE_NOOP("Tavelin", "正在按当前手参数计算对指微调…"),
                           QT_TRANSLATE_NOOP("Tavelin", "收尾"), QT_TRANSLATE_NOOP("Tavelin", "准备计算")})) {
        return 2;
    }
    return kNeutralClass;
}

QColor calibLineColor(int lineClass)
{
    static const char* const kColours[] = {"#5b9bd5", "#3dc9a0", "#e0a845", "#6bcb6b", "#e06c75", "#c8cdd2"};
    // Negative and too large classes both land on the neutral entry, so a caller may pass any int
    // without reading outside the table.
    const bool known = lineClass >= 0 && lineClass < kNeutralClass;
    return QColor(QLatin1String(kColours[known ? lineClass : kNeutralClass]));
}

// Replaces the label's whole style sheet, so any other styling the label needs has to be part of
// this string.
void setCalibLineStyle(QLabel* label, int lineClass)
{
    label->setStyleSheet(
        QStringLiteral("color: %1; font-weight: 600;").arg(calibLineColor(lineClass).name(QColor::HexRgb)));
}

// The range runs from half the smaller length to twice the larger, which keeps both the pending
// and the baseline value reachable. Pending 40 and baseline 50 give 20 to 100 with value 40.
BoneLengthRange boneLengthRange(double pendingMm, double baselineMm)
{
    BoneLengthRange range;
    // The floor keeps missing or tiny lengths usable: with pending and baseline both 0 the minimum
    // is 1.0, the maximum 1.1 and the value shown 1.0, which then differs from the pending 0.
    range.minimumMm = std::max(0.5 * std::min(pendingMm, baselineMm), kMinLengthMm);
    // The gap keeps the maximum above the minimum even when doubling gives less than the floor;
    // std::clamp below requires bounds in order.
    range.maximumMm = std::max(2.0 * std::max(pendingMm, baselineMm), range.minimumMm + kRangeGapMm);
    range.valueMm = std::clamp(pendingMm, range.minimumMm, range.maximumMm);
    return range;
}

int headingTrimSliderValue(double trimDeg)
{
    // For example 2.5 becomes 3 and -2.5 becomes -3, while 22.4 becomes 22 and is then limited to
    // 15. The limit is applied before the cast because converting a double that int cannot hold is
    // undefined.
    const double rounded = std::round(trimDeg);  // half away from zero
    return static_cast<int>(std::clamp(rounded, double(-kTrimLimitDeg), double(kTrimLimitDeg)));
}

// Only creates the widgets. connectCalibTab dereferences them, so it has to run afterwards;
// initial values set here before that reach no handler.
void RunPage::buildCalibTab()
{
    calibTab_ = new QWidget(tabs_);
    auto* layout = new QVBoxLayout(calibTab_);
    layout->setContentsMargins(14, 10, 14, 14);
    layout->setSpacing(12);

    auto* startGroup = new QGroupBox(Tavelin::tr("开始标定"), calibTab_);
    auto* startBox = new QVBoxLayout(startGroup);
    auto* hint = new QLabel(Tavelin::tr("对指标定要先做完该手基础标定。"), startGroup);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: #d8c07a; font-size: 13px; font-weight: 600;"));
    hint->setToolTip(Tavelin::tr("请先完成该手「左手/右手标定」，再做对指标定"));
    startBox->addWidget(hint);
    const char* const kBasicTexts[] = {QT_TRANSLATE_NOOP("Tavelin", "左手标定"), QT_TRANSLATE_NOOP("Tavelin", "右手标定")};
    const char* const kPinchTexts[] = {QT_TRANSLATE_NOOP("Tavelin", "左手对指标定"),
                                       QT_TRANSLATE_NOOP("Tavelin", "右手对指标定")};
    for (int hand = 0; hand < 2; ++hand) {
        basicButtons_[hand] = new QPushButton(tavelinText(kBasicTexts[hand]), startGroup);
        pinchButtons_[hand] = new QPushButton(tavelinText(kPinchTexts[hand]), startGroup);
        pinchButtons_[hand]->setStyleSheet(QStringLiteral("QPushButton { padding-left: 6px; padding-right: 6px; }"));
        for (QPushButton* button : {basicButtons_[hand], pinchButtons_[hand]}) {
            button->setMinimumHeight(kStartButtonMinHeightPx);
            // Stays disabled until updateCalibrationGates finds a signed-in user, a running
            // session and no calibration under way.
            button->setEnabled(false);
        }
    }
    auto* grid = new QGridLayout;
    if (english_) {
        // Compact: the full names become accessible names and tool tips, the buttons read "start".
        for (QPushButton* button : {basicButtons_[0], basicButtons_[1], pinchButtons_[0], pinchButtons_[1]}) {
            // The full name has to be copied before setText replaces it. updateCalibrationGates
            // later uses a non-empty accessible name to recognise these compact buttons and show
            // the full name as their tool tip.
            button->setAccessibleName(button->text());
            button->setToolTip(button->text());
            button->setText(Tavelin::tr("开始"));
        }
        const auto smallLabel = [startGroup](const char* text) {
            auto* label = new QLabel(tavelinText(text), startGroup);
            label->setStyleSheet(QStringLiteral("color: #868d94; font-size: 12px;"));
            return label;
        };
        grid->addWidget(smallLabel(kHandNames[0]), 0, 1, Qt::AlignCenter);
        grid->addWidget(smallLabel(kHandNames[1]), 0, 2, Qt::AlignCenter);
        grid->addWidget(smallLabel(QT_TRANSLATE_NOOP("Tavelin", "基础")), 1, 0, Qt::AlignLeft);
        grid->addWidget(smallLabel(QT_TRANSLATE_NOOP("Tavelin", "捏合")), 2, 0, Qt::AlignLeft);
        for (int hand = 0; hand < 2; ++hand) {
            grid->addWidget(basicButtons_[hand], 1, 1 + hand);
            grid->addWidget(pinchButtons_[hand], 2, 1 + hand);
        }
        grid->setColumnStretch(1, 1);
        grid->setColumnStretch(2, 1);
    } else {
        for (int hand = 0; hand < 2; ++hand) {
            grid->addWidget(basicButtons_[hand], 0, hand);
            grid->addWidget(pinchButtons_[hand], 1, hand);
        }
        grid->setColumnStretch(0, 1);
        grid->setColumnStretch(1, 1);
    }
    startBox->addLayout(grid);
    calibStatus_ = new QLabel(Tavelin::tr("未开始"), startGroup);
    calibStatus_->setWordWrap(true);
    startBox->addWidget(calibStatus_);
    auto* guideRow = new QHBoxLayout;
    showGuideBox_ = new QCheckBox(Tavelin::tr("显示引导"), startGroup);
    // Without a stored setting the guide is on. The toggled signal is connected later, so
    // restoring the state does not write it back.
    showGuideBox_->setChecked(QSettings().value(QLatin1String(kShowGuideKey), true).toBool());
    guideRow->addWidget(showGuideBox_, 1);
    cancelCalibButton_ = new QPushButton(Tavelin::tr("取消标定"), startGroup);
    cancelCalibButton_->setMinimumHeight(kStartButtonMinHeightPx);
    cancelCalibButton_->setEnabled(false);
    guideRow->addWidget(cancelCalibButton_, 1);
    startBox->addLayout(guideRow);
    layout->addWidget(startGroup);

    auto* lengthsGroup = new QGroupBox(Tavelin::tr("手指长度（毫米，近节/中节/远节）"), calibTab_);
    auto* lengthsBox = new QVBoxLayout(lengthsGroup);
    lengthsBox->setSpacing(8);
    for (int hand = 0; hand < 2; ++hand) {
        buildLengthBlock(hand, lengthsGroup);
        lengthsBox->addWidget(lengthBlocks_[hand].container);
    }
    layout->addWidget(lengthsGroup);

    calibLog_ = new QPlainTextEdit(calibTab_);
    calibLog_->setObjectName(QStringLiteral("calibLog"));
    calibLog_->setReadOnly(true);
    calibLog_->setMaximumBlockCount(kCalibLogBlockLimit);
    calibLog_->setPlaceholderText(Tavelin::tr("标定日志"));
    calibLog_->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background: #1a1d21; color: #c8cdd2; border: 1px solid #2c3136; }"));
    // The tab scrolls rather than squeeze its content (a wrapping label gives the content a height
    // for its width), so the log keeps its preferred height, about a dozen lines.
    followNewestLine(calibLog_);
    layout->addWidget(calibLog_, 1);
}

// Builds one hand's block as two alternatives, a one-line placeholder and the editor, of which
// updateFingerLengthGates shows one at a time. The spin boxes hold no real lengths until
// loadFingerLengths fills them.
void RunPage::buildLengthBlock(int hand, QWidget* parent)
{
    LengthBlock& block = lengthBlocks_[hand];
    block.container = new QWidget(parent);
    // A vertical Maximum policy stops the block from growing past its size hint, which leaves
    // spare height to the log with its stretch of 1.
    block.container->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* box = new QVBoxLayout(block.container);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(4);
    block.title = new QLabel(handName(hand), block.container);
    block.title->setStyleSheet(QStringLiteral("font-weight: 600;"));
    box->addWidget(block.title);
    block.placeholder = new QLabel(Tavelin::tr("请先开流"), block.container);
    block.placeholder->setStyleSheet(QStringLiteral("color: #868d94;"));
    block.placeholder->setMinimumHeight(kPlaceholderMinHeightPx);
    box->addWidget(block.placeholder);

    block.editor = new QWidget(block.container);
    // The explicit hide matters: updateFingerLengthGates takes the change from hidden to shown as
    // its cue to load the values for the first time.
    block.editor->hide();
    auto* editorBox = new QVBoxLayout(block.editor);
    editorBox->setContentsMargins(0, 0, 0, 0);
    editorBox->setSpacing(3);
    auto* trimRow = new QHBoxLayout;
    trimRow->setContentsMargins(0, 0, 0, 0);
    trimRow->setSpacing(6);
    trimRow->addWidget(new QLabel(Tavelin::tr("手指朝向"), block.editor));
    block.trimSlider = new QSlider(Qt::Horizontal, block.editor);
    block.trimSlider->setRange(-kTrimLimitDeg, kTrimLimitDeg);
    block.trimSlider->setValue(0);
    block.trimSlider->setSingleStep(1);
    block.trimSlider->setPageStep(kTrimPageStepDeg);
    trimRow->addWidget(block.trimSlider, 1);
    block.trimLabel = new QLabel(QStringLiteral("0°"), block.editor);
    block.trimLabel->setMinimumWidth(kTrimLabelMinPx);
    block.trimLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    trimRow->addWidget(block.trimLabel);
    editorBox->addLayout(trimRow);

    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(2);
    grid->addWidget(new QLabel(block.editor), 0, 0);
    const char* const kSegmentHeads[] = {QT_TRANSLATE_NOOP("Tavelin", "近"), QT_TRANSLATE_NOOP("Tavelin", "中节"),
                                         QT_TRANSLATE_NOOP("Tavelin", "远")};
    for (int segment = 0; segment < 3; ++segment) {
        grid->addWidget(new QLabel(tavelinText(kSegmentHeads[segment]), block.editor), 0, 1 + segment, Qt::AlignCenter);
    }
    for (int finger = 0; finger < 5; ++finger) {
        grid->addWidget(new QLabel(fingerDisplayName(finger), block.editor), 1 + finger, 0);
        for (int segment = 0; segment < 3; ++segment) {
            auto* spin = new QDoubleSpinBox(block.editor);
            spin->setDecimals(1);
            spin->setSingleStep(kSpinStepMm);
            spin->setRange(kUnloadedMinMm, kUnloadedMaxMm);
            spin->setMaximumWidth(kSpinMaxWidthPx);
            spin->setAlignment(Qt::AlignRight);
            // Segments are stored finger by finger: finger 2, segment 1 is index 3 * 2 + 1 = 7 and
            // sits in grid row 3, column 2. loadFingerLengths and commitFingerLengths use the same
            // index into BoneLengths::mm, so the order must not change here alone.
            block.spins[3 * finger + segment] = spin;
            grid->addWidget(spin, 1 + finger, 1 + segment);
        }
    }
    editorBox->addLayout(grid);
    auto* buttons = new QHBoxLayout;
    block.restore = new QPushButton(Tavelin::tr("恢复"), block.editor);
    block.apply = new QPushButton(Tavelin::tr("应用"), block.editor);
    for (QPushButton* button : {block.restore, block.apply}) {
        button->setMinimumHeight(kEditorButtonMinHeightPx);
        buttons->addWidget(button, 1);
    }
    editorBox->addLayout(buttons);
    box->addWidget(block.editor);
}

void RunPage::connectCalibTab()
{
    for (int h = 0; h < 2; ++h) {
        const HandId hand = static_cast<HandId>(h);
        connect(basicButtons_[h], &QPushButton::clicked, this, [this, hand] { beginCalibration(hand, false); });
        connect(pinchButtons_[h], &QPushButton::clicked, this, [this, hand] { beginCalibration(hand, true); });
        LengthBlock& block = lengthBlocks_[h];
        // The label follows the slider even during a load; only the call to the controller is held
        // back, because a loaded trim came from there and may have been rounded or limited for
        // display.
        connect(block.trimSlider, &QSlider::valueChanged, this, [this, h, hand](int degrees) {
            lengthBlocks_[h].trimLabel->setText(QStringLiteral("%1°").arg(degrees));
            if (controller_ && !loadingLengths_) {
                controller_->setHeadingTrimDeg(hand, degrees);
            }
        });
        for (QDoubleSpinBox* spin : block.spins) {
            connect(spin, &QDoubleSpinBox::valueChanged, this, [this, hand] {
                // Without this check the first setValue of a load would commit all the spin boxes
                // while the rest still hold old values, overwriting the controller's pending
                // lengths with a mixture.
                if (!loadingLengths_) {
                    commitFingerLengths(hand);
                }
            });
        }
        connect(block.restore, &QPushButton::clicked, this, [this, hand] { restoreFingerLengths(hand); });
        connect(block.apply, &QPushButton::clicked, this, [this, hand] { applyFingerLengths(hand); });
    }
    connect(cancelCalibButton_, &QPushButton::clicked, this, [this] {
        if (controller_) {
            controller_->cancelCalibration();
        }
    });
    connect(showGuideBox_, &QCheckBox::toggled, this, &RunPage::onShowGuideToggled);
    // Without a controller the widgets above still react, but there is nothing to report progress,
    // so the remaining connections are left out.
    if (!controller_) {
        return;
    }
    connect(controller_, &AppController::calibProgress, this, &RunPage::appendCalibLog);
    connect(controller_, &AppController::calibRecordStatus, this, [this](const QString& line) {
        calibStatus_->setText(line);
        setCalibLineStyle(calibStatus_, classifyCalibLine(line));
        appendCalibLog(line);
    });
    connect(controller_, &AppController::calibGuideChanged, this, &RunPage::onCalibGuideChanged);
    connect(controller_, &AppController::calibCaptureCount, this, [this](int got, int need) {
        // The dialog is created on demand, so a count may arrive before any guide step has been
        // shown.
        ensureGuideDialog()->setCaptureProgress(got, need);
    });
    connect(controller_, &AppController::calibFinished, this, &RunPage::onCalibFinished);
}

// Only requests the start; progress and outcome come back later through the controller's signals,
// ending in onCalibFinished.
void RunPage::beginCalibration(HandId hand, bool pinch)
{
    if (!controller_) {
        return;
    }
    const QString title = tavelinText(pinch ? QT_TRANSLATE_NOOP("Tavelin", "对指标定") : QT_TRANSLATE_NOOP("Tavelin", "标定"));
    // Asks the controller for its current state instead of relying on the buttons, which are only
    // as fresh as the last updateCalibrationGates.
    if (controller_->state().calibrationBusy) {
        warn(this, title, tavelinText(kBusyText));
        return;
    }
    QString error;
    const bool started = pinch ? controller_->startPinchCalibration(hand, &error)
                               : controller_->startBasicCalibration(hand, &error);
    if (started) {
        // Each variant is a whole sentence with a marker for the hand, so a translation can put
        // the hand's name where its grammar needs it.
        appendCalibLog(tavelinText(pinch ? QT_TRANSLATE_NOOP("Tavelin", "已开始%1对指标定") : QT_TRANSLATE_NOOP("Tavelin", "已开始%1基础标定")).arg(handName(handSlot(hand))));
    } else {
        warn(this, title, error);
    }
}

// The top-level window owns the dialog. If that window deletes it, the QPointer turns null and the
// next call builds a new one. The dismissal signal is connected together with the creation, so
// repeated calls do not add duplicate connections, and a user who dismisses the guide cancels the
// calibration.
CalibGuideDialog* RunPage::ensureGuideDialog()
{
    if (!guideDialog_) {
        guideDialog_ = new CalibGuideDialog(window());
        if (controller_) {
            connect(guideDialog_, &CalibGuideDialog::dismissedByUser, controller_, &AppController::cancelCalibration);
        }
    }
    return guideDialog_;
}

// Fills the dialog from the last stored step but leaves showing it to the caller's showGuide. On
// return guideDialog_ is set, which lets callers use it without a null check.
void RunPage::showStoredGuide(bool failed)
{
    ensureGuideDialog()->setGuide(guideTitle_, guideInstruction_, guideMediaPath_, guideStatusLine_, failed);
}

void RunPage::onCalibGuideChanged(const QString&, const QString& title, const QString& instruction,
                                  const QString& mediaPath, const QString& statusLine, bool active,
                                  bool userCancelled)
{
    // An inactive guide keeps the stored title, instruction and picture and takes over only a
    // non-empty status line. A cancel hides the dialog; any other ending marks a dialog that is
    // still visible as failed, and no dialog is created just for this.
    if (!active) {
        if (!statusLine.isEmpty()) {
            guideStatusLine_ = statusLine;
        }
        if (!guideDialog_) {
            return;
        }
        if (userCancelled) {
            guideDialog_->hideGuide();
        } else if (guideDialog_->isVisible()) {
            guideDialog_->setPhase(guideStatusLine_, true);
        }
        return;
    }
    // Has to be compared before the stored fields are overwritten below, otherwise no step would
    // ever count as new.
    const bool changed = title != guideTitle_ || instruction != guideInstruction_ || mediaPath != guideMediaPath_;
    guideTitle_ = title;
    guideInstruction_ = instruction;
    guideMediaPath_ = mediaPath;
    guideStatusLine_ = statusLine;
    // The step has already been stored at this point, so ticking the box in mid-calibration can
    // show the current step at once through onShowGuideToggled.
    if (!showGuideBox_->isChecked()) {
        return;
    }
    CalibGuideDialog* dialog = ensureGuideDialog();
    // A new step, or a dialog not on screen, gets the full content and is brought forward. If just
    // the status line moved on, only the phase is updated, so a running countdown does not reload
    // the picture.
    const bool bringForward = changed || !dialog->isVisible();
    if (bringForward) {
        showStoredGuide(false);
    } else {
        dialog->setPhase(statusLine, false);
    }
    dialog->showGuide(bringForward);
}

void RunPage::onCalibFinished(HandId, bool ok, const QString& message, bool userCancelled)
{
    appendCalibLog(message);
    // The interruption is recognised by its translated wording, so this phrase has to stay in step
    // with the message the controller sends.
    if (!ok && !userCancelled && message.contains(Tavelin::tr("请重新插好后"))) {
        auto* box = new QMessageBox(QMessageBox::Warning, Tavelin::tr("标定已中断"), message, QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("calibInterruptedBox"));
        box->button(QMessageBox::Ok)->setText(Tavelin::tr("确定"));
        box->setWindowModality(Qt::WindowModal);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // Unlike warn, open() returns at once, so the status line, editors and guide below are
        // updated while the box is still up. That is why the box lives on the heap and deletes
        // itself on closing.
        box->open();
    }
    if (ok) {
        calibStatus_->setText(Tavelin::tr("标定完成"));
        setCalibLineStyle(calibStatus_, 3);
    } else if (userCancelled) {
        calibStatus_->setText(Tavelin::tr("已取消"));
        setCalibLineStyle(calibStatus_, kNeutralClass);
    } else {
        calibStatus_->setText(Tavelin::tr("标定失败"));
        setCalibLineStyle(calibStatus_, 4);
    }
    // Comes before the early return so that success, cancel and failure all leave the editors
    // showing what the controller now holds.
    refreshCalibEditors();
    if (ok || userCancelled) {
        if (guideDialog_) {
            guideDialog_->hideGuide();
        }
        return;
    }
    guideStatusLine_ = message;
    // Reuses the last step's title, instruction and picture with the failure message as status
    // line. The show-guide box is not consulted here, so a failure appears even with the guide
    // switched off.
    showStoredGuide(true);
    guideDialog_->showGuide(true);
}

void RunPage::onShowGuideToggled(bool on)
{
    QSettings().setValue(QLatin1String(kShowGuideKey), on);
    if (!on) {
        if (guideDialog_) {
            guideDialog_->hideGuide();
        }
        return;
    }
    // Only a calibration in progress has a step worth showing; ticking the box while idle just
    // stores the preference.
    if (controller_ && controller_->state().calibrationBusy) {
        showStoredGuide(false);
        guideDialog_->showGuide(true);
    }
}

void RunPage::appendCalibLog(const QString& line)
{
    if (line.isEmpty()) {
        return;
    }
    // The view's own append keeps a reader's place when the cap drops the oldest line; a line
    // inserted through a cursor would move the text under the reader.
    const int lineClass = classifyCalibLine(line);
    // HTML collapses runs of spaces, hence pre-wrap, and escaping keeps "<" or "&" in a message
    // from being read as markup. The multi-argument arg() fills all markers in one pass, so a
    // message that contains "%1" itself is left as it is. Classes 0 and 1 are set in bold.
    calibLog_->appendHtml(QStringLiteral("<span style=\"white-space: pre-wrap; color: %1;%2\">%3</span>")
                              .arg(calibLineColor(lineClass).name(QColor::HexRgb),
                                   lineClass <= 1 ? QStringLiteral(" font-weight: 600;") : QString(),
                                   line.toHtmlEscaped()));
}

// A hand is ruled out only if the topology is not 1 and a hand has been detected: with topology 0
// and detected hand 0, hand 0 is available and hand 1 is not. Before any detection both count as
// available.
bool RunPage::handAvailable(const AppState& state, int hand)
{
    if (state.handTopology != 1 && state.handDetected) {
        return state.detectedHand == hand;
    }
    return true;
}

void RunPage::updateCalibrationGates(const AppState& state)
{
    const bool signedIn = userReady();
    // A running forearm calibration blocks these buttons as well, although only calibrationBusy
    // enables the cancel button.
    const bool idle = !state.calibrationBusy && !state.forearmCalibRunning;
    for (int hand = 0; hand < 2; ++hand) {
        const bool available = handAvailable(state, hand);
        for (QPushButton* button : {basicButtons_[hand], pinchButtons_[hand]}) {
            button->setEnabled(signedIn && state.sessionRunning && idle && available);
            QString tip;
            // The tip names the first unmet condition, in the order the user has to resolve them:
            // sign in, start the session, wait for a running calibration, connect the hand. An
            // enabled button shows its full name.
            if (!signedIn) {
                tip = Tavelin::tr("请先登录");
            } else if (!state.sessionRunning) {
                tip = Tavelin::tr("请先连接设备并开始运行");
            } else if (state.forearmCalibRunning) {
                tip = Tavelin::tr("请等待小臂标定完成。");
            } else if (state.calibrationBusy) {
                tip = tavelinText(kBusyText);
            } else if (available) {
                tip = button->accessibleName().isEmpty() ? button->text() : button->accessibleName();
            } else {
                tip = Tavelin::tr("当前未连接该手设备");
            }
            button->setToolTip(tip);
        }
    }
    // Acts only when the busy flag changes, compared with the value kept from the previous state.
    // State updates arrive repeatedly, and following again on each would restart the follower
    // throughout the calibration.
    if (state.calibrationBusy && !calibrationWasBusy_) {
        calibLogFollower_->follow();
    } else if (!state.calibrationBusy && calibrationWasBusy_) {
        calibLogFollower_->stop();
    }
    calibrationWasBusy_ = state.calibrationBusy;
    cancelCalibButton_->setEnabled(state.calibrationBusy);
    cancelCalibButton_->setToolTip(state.calibrationBusy ? cancelCalibButton_->text()
                                                         : Tavelin::tr("当前没有进行中的标定"));
    // While the session runs, the last result stays on screen; it is reset to "not started" only
    // after the session has stopped and nothing is calibrating.
    if (!state.sessionRunning && idle) {
        calibStatus_->setText(Tavelin::tr("未开始"));
        setCalibLineStyle(calibStatus_, kNeutralClass);
    }
    updateFingerLengthGates(state);
}

// Decides for each hand between the placeholder, with the first reason that applies, and the
// editor, which needs a user, a running session, an available hand and baseline lengths from the
// controller.
void RunPage::updateFingerLengthGates(const AppState& state)
{
    if (!controller_) {
        return;
    }
    const auto showPlaceholder = [](LengthBlock& block, const QString& text) {
        block.placeholder->setText(text);
        block.placeholder->show();
        block.editor->hide();
    };
    for (int hand = 0; hand < 2; ++hand) {
        LengthBlock& block = lengthBlocks_[hand];
        BoneLengths baseline{};
        if (controller_->currentUser().isEmpty()) {
            showPlaceholder(block, Tavelin::tr("请先登录"));
        } else if (!state.sessionRunning) {
            showPlaceholder(block, Tavelin::tr("请先开流"));
        } else if (!handAvailable(state, hand)) {
            showPlaceholder(block, Tavelin::tr("未接入"));
        } else if (controller_->baselineBoneLengths(static_cast<HandId>(hand), &baseline)) {
            // isHidden reports the block's own hide() and not whether the tab is on screen;
            // isVisible would be false on an unselected tab and cause a load with every state.
            // Loading only on this change leaves the values and ranges alone while the user edits.
            const bool wasHidden = block.editor->isHidden();
            block.placeholder->hide();
            block.editor->show();
            if (wasHidden) {
                loadFingerLengths(static_cast<HandId>(hand));
            }
            block.restore->setEnabled(true);
            block.apply->setEnabled(true);
        } else {
            showPlaceholder(block, Tavelin::tr("无骨长数据"));
        }
    }
}

void RunPage::loadFingerLengths(HandId hand)
{
    BoneLengths baseline{};
    if (!controller_ || !controller_->baselineBoneLengths(hand, &baseline)) {
        return;
    }
    const BoneLengths pending = controller_->pendingBoneLengths(hand);
    LengthBlock& block = lengthBlocks_[handSlot(hand)];
    // Set only after the early return, so it cannot stay on, and before setRange, which may itself
    // alter a value and emit valueChanged.
    loadingLengths_ = true;
    for (std::size_t k = 0; k < block.spins.size(); ++k) {
        const BoneLengthRange range = boneLengthRange(pending.mm[k], baseline.mm[k]);
        // The range has to come first, since setValue limits to the current one: with an old range
        // of 20 to 100, a new value of 110 would be cut to 100.
        block.spins[k]->setRange(range.minimumMm, range.maximumMm);
        block.spins[k]->setValue(range.valueMm);
    }
    const int trim = headingTrimSliderValue(controller_->headingTrimDeg(hand));
    block.trimSlider->setValue(trim);
    // Set explicitly because the slider emits nothing when its value does not change.
    block.trimLabel->setText(QStringLiteral("%1°").arg(trim));
    loadingLengths_ = false;
}

// Replaces the hand's whole pending set with what the spin boxes show, so lengths take on their
// one-decimal rounding and limits, including segments the user did not touch.
void RunPage::commitFingerLengths(HandId hand)
{
    if (!controller_) {
        return;
    }
    BoneLengths lengths{};
    const LengthBlock& block = lengthBlocks_[handSlot(hand)];
    for (std::size_t k = 0; k < lengths.mm.size(); ++k) {
        lengths.mm[k] = block.spins[k] ? block.spins[k]->value() : 0.0;
    }
    controller_->setPendingBoneLengths(hand, lengths);
}

void RunPage::restoreFingerLengths(HandId hand)
{
    if (!controller_) {
        return;
    }
    QString error;
    if (controller_->restoreDefaultCalibration(hand, &error)) {
        // The controller's lengths and trim have changed underneath the editor, so they are read
        // back; on failure the editor keeps its contents.
        loadFingerLengths(hand);
        appendCalibLog(Tavelin::tr("%1已恢复为默认骨长和线圈参数").arg(handName(handSlot(hand))));
    } else {
        warn(this, tavelinText(kLengthsTitle), error.isEmpty() ? Tavelin::tr("恢复失败") : error);
    }
}

void RunPage::applyFingerLengths(HandId hand)
{
    if (!controller_) {
        return;
    }
    // Commits once more because a load suppresses commits: a pending 0 shown as 1.0 would
    // otherwise still be 0 in the controller when applied.
    commitFingerLengths(hand);
    QString error;
    if (controller_->applyBoneLengths(hand, &error)) {
        appendCalibLog(Tavelin::tr("%1骨长已保存并应用").arg(handName(handSlot(hand))));
    } else {
        warn(this, tavelinText(kLengthsTitle), error.isEmpty() ? Tavelin::tr("应用失败") : error);
    }
}

void RunPage::refreshCalibEditors()
{
    if (!controller_) {
        return;
    }
    // Gates first, so the loop sees which editors are now shown. An editor revealed by this call
    // is loaded there and again below; one that was already open is loaded only by the loop.
    updateFingerLengthGates(controller_->state());
    for (int hand = 0; hand < 2; ++hand) {
        if (!lengthBlocks_[hand].editor->isHidden()) {
            loadFingerLengths(static_cast<HandId>(hand));
        }
    }
}

}  // namespace tav
