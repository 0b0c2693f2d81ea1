// The Config tab: display options of the 3D view, capsule thickness, attitude following and
// the solver options.
#include "mainwindow/run_page.h"

#include "core/controller/app_controller.h"
#include "core/text_table.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QVBoxLayout>

namespace tav {
namespace {

// Both slider ranges must contain 0: rangeSlider() starts every slider there and the value labels
// are built with 0. In a range without it, Qt would clamp the slider to the nearer end and the
// label beside it would show a different number.
constexpr int kCapsuleMinPercent = -30;
constexpr int kCapsuleMaxPercent = 30;
constexpr int kHeadingMinDeg = -180;
constexpr int kHeadingMaxDeg = 180;
// Shared by both kinds of slider, so one page step is 5 percent of thickness or 5 degrees of
// heading, while an arrow key moves by 1.
constexpr int kSliderPageStep = 5;
constexpr int kValueLabelMinPx = 42;
constexpr int kFollowIndentPx = 22;
// Index of the second entry of sensitivityCombo_, whose items carry no data; reordering those
// items means changing this constant too.
constexpr int kStrongSensitivity = 1;

// Stored as source text and translated at each use with tavelinText(). It is the tooltip of both
// forearm buttons and also the hint line when the state carries no status text.
const char* const kForearmFlatHint = QT_TRANSLATE_NOOP("Tavelin", "手掌和小臂贴桌放平，手腕伸直，保持不动。");

// One combo entry. The text is translation source that choiceCombo() translates; the data is a
// language-independent key that goes to the controller and is matched against AppState by
// selectData().
struct Choice {
    const char* text;
    const char* data;
};
// The keys "mesh" and "capsule" are spelled out again in buildConfigTab() and connectConfigTab(),
// so a renamed key has to change there as well. The order only affects the display, because
// entries are found by key.
const Choice kHandStyles[] = {{QT_TRANSLATE_NOOP("Tavelin", "点线手"), "debug"},
                              {QT_TRANSLATE_NOOP("Tavelin", "骨骼手"), "bone"},
                              {QT_TRANSLATE_NOOP("Tavelin", "模型手"), "mesh"},
                              {QT_TRANSLATE_NOOP("Tavelin", "胶囊手"), "capsule"}};
const Choice kBodyHandStyles[] = {{QT_TRANSLATE_NOOP("Tavelin", "点线人"), "debug"},
                                  {QT_TRANSLATE_NOOP("Tavelin", "模型人"), "mesh"}};
const Choice kLightModes[] = {{QT_TRANSLATE_NOOP("Tavelin", "质感"), "lit"},
                              {QT_TRANSLATE_NOOP("Tavelin", "简单"), "flat"}};
// Order matters here: buildConfigTab() picks the initial level by index 1. Both keys must stay,
// since applyConfigState() reduces every level to one of them.
const Choice kFilterLevels[] = {{QT_TRANSLATE_NOOP("Tavelin", "关"), "none"},
                                {QT_TRANSLATE_NOOP("Tavelin", "开"), "medium"}};

// The array is taken by reference so that N is deduced and the loop covers exactly its entries. Qt
// makes the first item current when it is added to an empty combo, so a caller wanting another
// default must select it afterwards.
template <std::size_t N>
QComboBox* choiceCombo(const Choice (&choices)[N], QWidget* parent)
{
    auto* combo = new QComboBox(parent);
    for (const Choice& choice : choices) {
        combo->addItem(tavelinText(choice.text), QLatin1String(choice.data));
    }
    return combo;
}

// The layout is created on the group, which owns it; the caller only borrows the pointer. Column 1
// takes the spare width, so captions in column 0 stay narrow and the controls grow.
QGroupBox* gridGroup(const char* title, QWidget* parent, QGridLayout** grid)
{
    auto* group = new QGroupBox(tavelinText(title), parent);
    *grid = new QGridLayout(group);
    (*grid)->setColumnStretch(1, 1);
    return group;
}

// The range is set before the value because QSlider clamps a value to the range in force at that
// moment.
QSlider* rangeSlider(int minimum, int maximum, QWidget* parent)
{
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setRange(minimum, maximum);
    slider->setValue(0);
    slider->setSingleStep(1);
    slider->setPageStep(kSliderPageStep);
    return slider;
}

// Both texts are untranslated source strings; a null toolTip leaves the box without one.
QCheckBox* checkBox(const char* text, QWidget* parent, const char* toolTip = nullptr)
{
    auto* box = new QCheckBox(tavelinText(text), parent);
    if (toolTip) {
        box->setToolTip(tavelinText(toolTip));
    }
    return box;
}

// Selects the item whose data equals value; a value matching none leaves the combo as it is.
void selectData(QComboBox* combo, const QString& value)
{
    const int index = combo->findData(value);
    if (index >= 0) {
        combo->setCurrentIndex(index);
    }
}

// Signals are not blocked: a real change still emits toggled and runs the connected handler, which
// for magDisturbBox_ is what enables or greys the sensitivity controls.
void setCheckedIfDifferent(QCheckBox* box, bool on)
{
    if (box->isChecked() != on) {
        box->setChecked(on);
    }
}

void setValueIfDifferent(QSlider* slider, int value)
{
    if (slider->value() != value) {
        slider->setValue(value);
    }
}

QString percentText(int percent) { return QStringLiteral("%1%").arg(percent); }
QString degreesText(int degrees) { return QStringLiteral("%1°").arg(degrees); }

}  // namespace

// Creates the widgets and their starting values only. It has to run before connectConfigTab() and
// applyConfigState(), which use these pointers unchecked. As nothing is connected yet, the
// defaults set here do not reach the controller through the handlers.
void RunPage::buildConfigTab()
{
    configTab_ = new QWidget(tabs_);
    auto* layout = new QVBoxLayout(configTab_);
    layout->setContentsMargins(14, 10, 14, 14);
    layout->setSpacing(14);

    // Reused for every group: each gridGroup() call points it at the new group's layout, so all
    // rows of one group must be added before the next group is created.
    QGridLayout* grid = nullptr;
    QGroupBox* display = gridGroup(QT_TRANSLATE_NOOP("Tavelin", "展示模式"), configTab_, &grid);
    handStyleCombo_ = choiceCombo(kHandStyles, display);
    // Overrides the first entry, "debug", which the combo would otherwise show. It must agree with
    // capsuleGroup_ being hidden below, because no handler is connected yet to bring the two into
    // step.
    handStyleCombo_->setCurrentIndex(handStyleCombo_->findData(QStringLiteral("mesh")));
    grid->addWidget(new QLabel(Tavelin::tr("手模型页面"), display), 0, 0);
    grid->addWidget(handStyleCombo_, 0, 1);
    bodyStyleLabel_ = new QLabel(Tavelin::tr("全身模型页面"), display);
    bodyStyleCombo_ = choiceCombo(kBodyHandStyles, display);
    // Label and combo are hidden as a pair until setBodyOptionsVisible() shows them; hiding only
    // one would leave half a row in the grid.
    bodyStyleLabel_->hide();
    bodyStyleCombo_->hide();
    grid->addWidget(bodyStyleLabel_, 1, 0);
    grid->addWidget(bodyStyleCombo_, 1, 1);
    lightCombo_ = choiceCombo(kLightModes, display);
    grid->addWidget(new QLabel(Tavelin::tr("光照"), display), 2, 0);
    grid->addWidget(lightCombo_, 2, 1);
    trajectoryBox_ = checkBox(QT_TRANSLATE_NOOP("Tavelin", "展示轨迹"), display);
    // Stays hidden until applyConfigState() sees the view page "raw".
    trajectoryBox_->hide();
    grid->addWidget(trajectoryBox_, 3, 0, 1, 2);
    layout->addWidget(display);

    capsuleGroup_ = gridGroup(QT_TRANSLATE_NOOP("Tavelin", "胶囊手粗细调节"), configTab_, &grid);
    // The finger number serves as grid row, array index and the index given to
    // setCapsuleThicknessPercent(), so the order 0 to 4 must be the same in all of them.
    for (int finger = 0; finger < 5; ++finger) {
        grid->addWidget(new QLabel(fingerDisplayName(finger), capsuleGroup_), finger, 0);
        capsuleSliders_[finger] = rangeSlider(kCapsuleMinPercent, kCapsuleMaxPercent, capsuleGroup_);
        grid->addWidget(capsuleSliders_[finger], finger, 1);
        capsuleLabels_[finger] = new QLabel(percentText(0), capsuleGroup_);
        // A fixed minimum keeps the slider from changing length while the text goes from "0%" to
        // "-30%".
        capsuleLabels_[finger]->setMinimumWidth(kValueLabelMinPx);
        capsuleLabels_[finger]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(capsuleLabels_[finger], finger, 2);
    }
    capsuleGroup_->setVisible(false);  // the initial style is the mesh hand
    layout->addWidget(capsuleGroup_);

    QGroupBox* attitude = gridGroup(QT_TRANSLATE_NOOP("Tavelin", "姿态跟随"), configTab_, &grid);
    handBackBox_ = checkBox(QT_TRANSLATE_NOOP("Tavelin", "手背朝向"), attitude);
    grid->addWidget(handBackBox_, 0, 0, 1, 2);
    auto* flatRow = new QHBoxLayout;
    flatRow->setSpacing(8);
    const char* const kFlatTexts[] = {QT_TRANSLATE_NOOP("Tavelin", "左手放平"), QT_TRANSLATE_NOOP("Tavelin", "右手放平")};
    const char* const kHeadingTexts[] = {QT_TRANSLATE_NOOP("Tavelin", "左手航向"),
                                         QT_TRANSLATE_NOOP("Tavelin", "右手航向")};
    // Index 0 is the left hand and 1 the right, as the captions show. The same index is cast to
    // HandId in connectConfigTab() and selects the per-hand entries of AppState.
    for (int hand = 0; hand < 2; ++hand) {
        HandViewControls& controls = handControls_[hand];
        controls.flatButton = new QPushButton(tavelinText(kFlatTexts[hand]), attitude);
        // Disabled until applyConfigState() finds hand-back orientation on and this hand live.
        controls.flatButton->setEnabled(false);
        flatRow->addWidget(controls.flatButton);
    }
    grid->addLayout(flatRow, 1, 0, 1, 2);
    for (int hand = 0; hand < 2; ++hand) {
        HandViewControls& controls = handControls_[hand];
        // The two hands take rows 2 and 3, which is why the separator line sits in row 4.
        grid->addWidget(new QLabel(tavelinText(kHeadingTexts[hand]), attitude), 2 + hand, 0);
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        controls.headingSlider = rangeSlider(kHeadingMinDeg, kHeadingMaxDeg, attitude);
        controls.headingSlider->setEnabled(false);
        row->addWidget(controls.headingSlider, 1);
        controls.headingLabel = new QLabel(degreesText(0), attitude);
        controls.headingLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        row->addWidget(controls.headingLabel);
        controls.headingReset = new QPushButton(QStringLiteral("reset"), attitude);
        controls.headingReset->setEnabled(false);
        controls.headingReset->setStyleSheet(QStringLiteral("QPushButton { padding: 1px 6px; }"));
        row->addWidget(controls.headingReset);
        grid->addLayout(row, 2 + hand, 1);
    }
    auto* line = new QFrame(attitude);
    line->setFrameShape(QFrame::HLine);
    grid->addWidget(line, 4, 0, 1, 2);
    relativeForearmBox_ = checkBox(QT_TRANSLATE_NOOP("Tavelin", "相对小臂"), attitude,
                                   QT_TRANSLATE_NOOP("Tavelin", "以小臂为参考，显示手腕的转动。"));
    grid->addWidget(relativeForearmBox_, 5, 0, 1, 2);
    auto* followRow = new QHBoxLayout;
    // The indent marks this option as subordinate to the box above; applyConfigState() enables it
    // only while relativeToForearm is set.
    followRow->setContentsMargins(kFollowIndentPx, 0, 0, 0);
    forearmFollowBox_ =
        checkBox(QT_TRANSLATE_NOOP("Tavelin", "小臂随动"), attitude,
                 QT_TRANSLATE_NOOP("Tavelin", "放平标定成功后，画面中的小臂跟随真实小臂转动，手腕仍相对小臂转动。"));
    followRow->addWidget(forearmFollowBox_);
    grid->addLayout(followRow, 6, 0, 1, 2);
    auto* forearmRow = new QHBoxLayout;
    for (int hand = 0; hand < 2; ++hand) {
        HandViewControls& controls = handControls_[hand];
        // Carries the same caption as the flat button above but does something else: this one
        // starts the forearm calibration, the other captures the flat hand.
        controls.forearmButton = new QPushButton(tavelinText(kFlatTexts[hand]), attitude);
        controls.forearmButton->setToolTip(tavelinText(kForearmFlatHint));
        forearmRow->addWidget(controls.forearmButton, 1);
    }
    grid->addLayout(forearmRow, 7, 0, 1, 2);
    forearmHint_ = new QLabel(attitude);
    forearmHint_->setWordWrap(true);
    grid->addWidget(forearmHint_, 8, 0, 1, 2);
    layout->addWidget(attitude);

    QGroupBox* solver = gridGroup(QT_TRANSLATE_NOOP("Tavelin", "解算配置"), configTab_, &grid);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(10);
    pinchBox_ = checkBox(QT_TRANSLATE_NOOP("Tavelin", "捏合优化"), solver);
    pinchBox_->setChecked(true);
    grid->addWidget(pinchBox_, 0, 0, 1, 2);
    magDisturbBox_ = checkBox(QT_TRANSLATE_NOOP("Tavelin", "抗磁干扰"), solver,
                              QT_TRANSLATE_NOOP("Tavelin", "减轻旁边磁铁、电机对手部动作的影响。"));
    magDisturbBox_->setChecked(true);
    grid->addWidget(magDisturbBox_, 1, 0, 1, 2);
    auto* filterLabel = new QLabel(Tavelin::tr("轨迹滤波"), solver);
    filterLabel->setWordWrap(true);
    grid->addWidget(filterLabel, 2, 0);
    filterCombo_ = choiceCombo(kFilterLevels, solver);
    filterCombo_->setObjectName(QStringLiteral("output_filter_level"));
    filterCombo_->setToolTip(Tavelin::tr("让位置和朝向更稳。画面、发送和保存都会跟着变。"));
    filterCombo_->setCurrentIndex(1);
    grid->addWidget(filterCombo_, 2, 1);
    sensitivityLabel_ = new QLabel(Tavelin::tr("磁干扰检测灵敏度"), solver);
    sensitivityLabel_->setWordWrap(true);
    sensitivityLabel_->setToolTip(Tavelin::tr("旁边有磁铁或电机时，选「较强」更容易发现干扰。"));
    grid->addWidget(sensitivityLabel_, 3, 0);
    // Filled without item data, unlike the other combos, so its handler works from the index
    // alone.
    sensitivityCombo_ = new QComboBox(solver);
    sensitivityCombo_->addItems({Tavelin::tr("正常"), Tavelin::tr("较强")});
    grid->addWidget(sensitivityCombo_, 3, 1);
    layout->addWidget(solver);

    developerButton_ = new QPushButton(Tavelin::tr("开发者配置"), configTab_);
    layout->addWidget(developerButton_);
    layout->addStretch(1);
}

// Call once, after buildConfigTab(): a second call would connect every handler again and send each
// change twice. The handlers for settings go through liveController() and skip the controller call
// when it returns null; display updates inside them are done regardless.
void RunPage::connectConfigTab()
{
    connect(handStyleCombo_, &QComboBox::currentIndexChanged, this, [this] {
        const QString style = handStyleCombo_->currentData().toString();
        // Placed outside the controller check so that the thickness sliders also appear or vanish
        // when applyConfigState() changes the style.
        capsuleGroup_->setVisible(style == QLatin1String("capsule"));
        if (AppController* c = liveController()) {
            c->setHandStyle(style);
        }
    });
    connect(bodyStyleCombo_, &QComboBox::currentIndexChanged, this, [this] {
        if (AppController* c = liveController()) {
            c->setBodyHandStyle(bodyStyleCombo_->currentData().toString());
        }
    });
    connect(lightCombo_, &QComboBox::currentIndexChanged, this, [this] {
        if (AppController* c = liveController()) {
            c->setLightMode(lightCombo_->currentData().toString());
        }
    });
    connect(trajectoryBox_, &QCheckBox::toggled, this, [this](bool on) {
        if (AppController* c = liveController()) {
            c->setShowTrajectory(on);
        }
    });
    for (int finger = 0; finger < 5; ++finger) {
        // finger is captured by value because the loop variable is gone by the time the slider
        // moves.
        connect(capsuleSliders_[finger], &QSlider::valueChanged, this, [this, finger](int percent) {
            capsuleLabels_[finger]->setText(percentText(percent));
            if (AppController* c = liveController()) {
                c->setCapsuleThicknessPercent(finger, percent);
            }
        });
    }
    connect(handBackBox_, &QCheckBox::toggled, this, [this](bool on) {
        if (AppController* c = liveController()) {
            c->setHandBackOrientation(on);
        }
    });
    for (int h = 0; h < 2; ++h) {
        // Relies on the HandId enumerators having the values 0 and 1 in the same order as
        // handControls_.
        const HandId hand = static_cast<HandId>(h);
        const HandViewControls& controls = handControls_[h];
        // The two flat buttons act even while a state is applied: they are only ever clicked.
        connect(controls.flatButton, &QPushButton::clicked, this, [this, hand] {
            if (controller_) {
                controller_->captureHandFlat(hand);
            }
        });
        connect(controls.forearmButton, &QPushButton::clicked, this, [this, hand] {
            if (controller_) {
                controller_->startForearmCalibration(hand);
            }
        });
        // Captures the index h and looks the controls up again on each call, since the local
        // reference ends with the loop pass.
        connect(controls.headingSlider, &QSlider::valueChanged, this, [this, h, hand](int degrees) {
            handControls_[h].headingLabel->setText(degreesText(degrees));
            if (AppController* c = liveController()) {
                c->setHandDisplayYawDeg(hand, degrees);
            }
        });
        // Resets through the slider, so valueChanged updates the label and the controller in one
        // path; at 0 already, nothing is emitted. The slider is the context object, which ends the
        // connection when it is destroyed.
        connect(controls.headingReset, &QPushButton::clicked, controls.headingSlider, [slider = controls.headingSlider] {
            slider->setValue(0);
        });
    }
    connect(relativeForearmBox_, &QCheckBox::toggled, this, [this](bool on) {
        if (AppController* c = liveController()) {
            c->setRelativeToForearm(on);
        }
    });
    connect(forearmFollowBox_, &QCheckBox::toggled, this, [this](bool on) {
        if (AppController* c = liveController()) {
            c->setForearmFollow(on);
        }
    });
    connect(pinchBox_, &QCheckBox::toggled, this, [this](bool on) {
        if (AppController* c = liveController()) {
            c->setPinchEnabled(on);
        }
    });
    // The sensitivity only matters with disturbance handling on. Both controls are switched before
    // the controller check, so they follow an applied state too.
    connect(magDisturbBox_, &QCheckBox::toggled, this, [this](bool on) {
        sensitivityLabel_->setEnabled(on);
        sensitivityCombo_->setEnabled(on);
        if (AppController* c = liveController()) {
            c->setMagDisturbEnabled(on);
        }
    });
    connect(filterCombo_, &QComboBox::currentIndexChanged, this, [this] {
        if (AppController* c = liveController()) {
            c->setOutputFilterLevel(filterCombo_->currentData().toString());
        }
    });
    // activated, unlike currentIndexChanged, fires only when the user picks an entry, including
    // the one already shown. Index 1 asks for the strong preset, index 0 for the normal one.
    connect(sensitivityCombo_, &QComboBox::activated, this, [this](int index) {
        if (AppController* c = liveController()) {
            c->setMagInterfOptions(magInterfPreset(index == kStrongSensitivity));
        }
    });
    connect(developerButton_, &QPushButton::clicked, this, &RunPage::advancedConfigRequested);
    if (controller_) {
        connect(controller_, &AppController::bodyIkModeChanged, this, &RunPage::setBodyOptionsVisible);
    }
}

void RunPage::setBodyOptionsVisible(bool visible)
{
    bodyStyleLabel_->setVisible(visible);
    bodyStyleCombo_->setVisible(visible);
}

// Copies a state into the widgets with signals left on: a changed value runs its handler, so
// capsuleGroup_ and the sensitivity controls follow. Enabled and visible flags are worked out here
// from the state on every call, not kept anywhere else.
void RunPage::applyConfigState(const AppState& state)
{
    selectData(handStyleCombo_, state.handStyle);
    selectData(bodyStyleCombo_, state.bodyHandStyle);
    selectData(lightCombo_, state.light);
    setCheckedIfDifferent(trajectoryBox_, state.showTrajectory);
    trajectoryBox_->setVisible(state.viewPage == QLatin1String("raw"));
    for (int finger = 0; finger < 5; ++finger) {
        setValueIfDifferent(capsuleSliders_[finger], state.capsuleThicknessPercent[finger]);
        // Set directly as well, because a slider that already has the value emits nothing and its
        // handler would not write the text.
        capsuleLabels_[finger]->setText(percentText(state.capsuleThicknessPercent[finger]));
    }
    setCheckedIfDifferent(pinchBox_, state.pinchEnabled);
    setCheckedIfDifferent(magDisturbBox_, state.magDisturbEnabled);
    // Any level other than "none" is shown as "medium", so findData() always gets a key that the
    // combo holds and cannot return -1, which would clear the selection.
    filterCombo_->setCurrentIndex(
        filterCombo_->findData(QLatin1String(state.outputFilterLevel == QLatin1String("none") ? "none" : "medium")));
    setCheckedIfDifferent(relativeForearmBox_, state.relativeToForearm);
    setCheckedIfDifferent(handBackBox_, state.handBackOrientation);
    // Only availability depends on relativeToForearm; the tick itself still follows the state
    // while the box is greyed.
    forearmFollowBox_->setEnabled(state.relativeToForearm);
    setCheckedIfDifferent(forearmFollowBox_, state.forearmFollow);

    // Conditions common to both hands. Each button additionally needs its own linkState to be 1,
    // so one hand can be ready while the other is not.
    const bool forearmReady = state.relativeToForearm && state.sessionRunning && state.handDetected &&
                              !state.playbackOpen && !state.calibrationBusy && !state.forearmCalibRunning;
    forearmHint_->setVisible(state.relativeToForearm);
    forearmHint_->setText(state.handStatusText.isEmpty() ? tavelinText(kForearmFlatHint) : state.handStatusText);
    for (int hand = 0; hand < 2; ++hand) {
        HandViewControls& controls = handControls_[hand];
        controls.forearmButton->setEnabled(forearmReady && state.linkState[hand] == 1);
        // While a session runs, both hands count as live if handTopology is 1 or no hand has been
        // detected yet; otherwise only the detected one does. With handTopology 0 and detectedHand
        // 0, index 0 is live and index 1 is not.
        const bool live = state.sessionRunning &&
                          (state.handTopology == 1 || !state.handDetected || state.detectedHand == hand);
        controls.flatButton->setEnabled(state.handBackOrientation && live);
        // Heading asks for one thing more than the flat button, a captured flat pose for this
        // hand, so the button becomes usable first and the slider and reset after it.
        const bool headingOn = state.handBackOrientation && live && state.flatCaptured[hand];
        controls.headingSlider->setEnabled(headingOn);
        controls.headingReset->setEnabled(headingOn);
        setValueIfDifferent(controls.headingSlider, state.displayYawDeg[hand]);
        controls.headingLabel->setText(degreesText(state.displayYawDeg[hand]));
    }
}

}  // namespace tav
