// The settings dialog: its side list, the general and recording pages, and the restart for a new language.
#include "dialogs/settings_dialog.h"

#include "core/app_paths.h"
#include "core/controller/startup.h"
#include "core/text_table.h"
#include "dialogs/settings_widgets.h"
#include "mainwindow/directory_chooser.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QVBoxLayout>

#include <algorithm>

namespace tav {

using namespace settings_page;

namespace {

// Serves twice: as the width the constructor gives the list, and as the floor from which showEvent
// starts measuring, so the list never gets narrower than this.
constexpr int kNavigationWidthPx = 164;
// What the list needs around an entry: its padding (8 + 8), border (1) and item spacing (4 + 4).
constexpr int kNavigationFramePx = 16 + 1 + 8;
// Written as soon as a language is picked, with the item data of the language box ("zh_CN" or
// "en") as its value.
constexpr char kLanguageKey[] = "ui/language";

// kNavigationFramePx counts the side padding and the border written here, so a change to either
// has to be made in both places or showEvent will measure the list too narrow or too wide.
const char* const kNavigationStyle =
    "QListWidget { background: #242428; border: none; border-right: 1px solid #333338; border-radius: 0; "
    "padding: 16px 8px; outline: none; }\n"
    "QListWidget::item { padding: 8px 10px; border-radius: 8px; margin: 2px 0px; color: #E8E8E8; }\n"
    "QListWidget::item:selected { background: #3478F6; color: white; }\n"
    "QListWidget::item:hover:!selected { background: #32323A; }\n";

// Set on the page stack, so it reaches all three pages. The rules select by dynamic property or
// object name rather than by class: a card needs the property settingsCard, the send button the
// name udpSendToggle. The rules with sending="true" take effect only when the button is polished
// again after the property changes, which refreshUdpPage does.
const char* const kPageStyle =
    "QFrame[settingsCard=\"true\"] { background: transparent; border: 1px solid #3A3A3A; border-radius: 10px; }\n"
    "QLabel[pageTitle=\"true\"], QLabel[cardTitle=\"true\"] { color: #F4F4F5; font-size: 13px; font-weight: 600; "
    "background: transparent; }\n"
    "QLabel[pageDesc=\"true\"] { color: #9AA0A6; font-size: 12px; background: transparent; }\n"
    "QLabel[fieldLabel=\"true\"] { color: #D4D4D4; font-size: 13px; background: transparent; }\n"
    "QPushButton#udpSendToggle { background: #00a99e; border: 1px solid #00bcb0; color: #e5fffa;  font-size: 13px; "
    "font-weight: 600; padding: 2px 14px; min-height: 26px; min-width: 96px; }\n"
    "QPushButton#udpSendToggle:hover { background: #00b8ab; border-color: #19d0bf; }\n"
    "QPushButton#udpSendToggle:pressed { background: #008e85; }\n"
    "QPushButton#udpSendToggle:disabled { background: #292929; border-color: #393939; color: #787878; }\n"
    "QPushButton#udpSendToggle[sending=\"true\"] { background: #c4564a; border-color: #d86a5c; color: #fff4f1; }\n"
    "QPushButton#udpSendToggle[sending=\"true\"]:hover { background: #d46558; border-color: #e48a7c; }\n"
    "QPushButton#udpSendToggle[sending=\"true\"]:pressed { background: #a8463c; }\n"
    "QCheckBox::indicator:checked { background-color: #22C55E; border-color: #16A34A;  "
    "image: url(:/app/icons/checkbox_checked_light.svg); }\n"
    "QCheckBox::indicator:checked:hover { background-color: #4ADE80; border-color: #22C55E; }\n"
    "QCheckBox::indicator:checked:disabled { background-color: #14532D; border-color: #166534; }\n";

}  // namespace

// Measures again on each show and starts from 164 px every time, so the width follows the current
// texts and can shrink back as well as grow.
void SettingsDialog::showEvent(QShowEvent* event)
{
    // The side list is laid out at 164 px, wider where an entry (its text, icon and padding, in
    // the style in force once shown) needs more.
    int navigationWidthPx = kNavigationWidthPx;
    // The style option is filled in by hand because the items carry their own size hint, whose
    // width of 1 says nothing about the text.
    for (int row = 0; row < navigation_->count(); ++row) {
        QStyleOptionViewItem entry;
        entry.initFrom(navigation_);
        entry.features = QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration;
        entry.text = navigation_->item(row)->text();
        entry.icon = navigation_->item(row)->icon();
        entry.decorationSize = navigation_->iconSize();
        entry.font = navigation_->font();
        entry.index = navigation_->model()->index(row, 0);
        const QSize needed =
            navigation_->style()->sizeFromContents(QStyle::CT_ItemViewItem, &entry, QSize(), navigation_);
        // An entry that needs 150 px gives 150 + 25 = 175, which widens the list; one that needs
        // 130 px gives 155 and leaves it at 164.
        navigationWidthPx = std::max(navigationWidthPx, needed.width() + kNavigationFramePx);
    }
    navigation_->setFixedWidth(navigationWidthPx);
    QDialog::showEvent(event);
}

// The pages are built before the signals are connected, because the build methods create the
// widgets named in the connects. It also means that the initial selections made while building
// neither write settings nor emit anything. The language in force is taken once from the default
// locale: English gives "en", every other locale counts as "zh_CN". Later choices are compared
// with that value.
SettingsDialog::SettingsDialog(QWidget* parent)
    : QDialog(parent),
      runningLanguage_(QLocale().language() == QLocale::English ? QStringLiteral("en") : QStringLiteral("zh_CN"))
{
    setWindowTitle(Tavelin::tr("用户设置"));
    resize(1080, 660);
    setMinimumSize(980, 560);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    navigation_ = new QListWidget(this);
    navigation_->setIconSize(QSize(kGlyphPx, kGlyphPx));
    navigation_->setSpacing(4);
    navigation_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    navigation_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    const QIcon gear = glyphIcon(paintGearIcon);
    const QIcon record = glyphIcon(paintRecordIcon);
    const QIcon send = glyphIcon(paintSendIcon);
    // The order of these entries must match the order in which the pages are added to the stack
    // below, since the row number is used directly as the page index.
    for (const auto& [icon, text] : {std::pair{gear, Tavelin::tr("通用设置")}, std::pair{record, Tavelin::tr("录制选项")},
                                     std::pair{send, Tavelin::tr("UDP 数据发送")}}) {
        auto* item = new QListWidgetItem(icon, text, navigation_);
        // Fixes the entry height at 44 px. The width is only a token value; the real one comes
        // from showEvent.
        item->setSizeHint(QSize(1, 44));
    }
    navigation_->setCurrentRow(0);
    navigation_->setStyleSheet(QString::fromLatin1(kNavigationStyle));
    navigation_->setFixedWidth(kNavigationWidthPx);

    pages_ = new QStackedWidget(this);
    pages_->setStyleSheet(QString::fromLatin1(kPageStyle));
    // buildRecordingPage sets storageDirectory_ and recordFormatBox_, which outputConfig reads,
    // and buildUdpPage fills the route rows; all of it has to exist before refreshUdpPage runs at
    // the end.
    pages_->addWidget(buildGeneralPage());
    pages_->addWidget(buildRecordingPage());
    pages_->addWidget(buildUdpPage());
    layout->addWidget(navigation_);
    layout->addWidget(pages_, 1);

    connect(navigation_, &QListWidget::currentRowChanged, pages_, &QStackedWidget::setCurrentIndex);
    // The choice is stored and synced before the prompt appears, so it is already on disk if the
    // user agrees to restart, and it stays stored if the user puts the restart off. Going back to
    // the running language is stored too, but raises no prompt.
    connect(languageBox_, &QComboBox::currentIndexChanged, this, [this] {
        const QString selected = languageBox_->currentData().toString();
        QSettings settings;
        settings.setValue(kLanguageKey, selected);
        settings.sync();
        updateLanguageHint();
        if (selected != runningLanguage_) {
            promptLanguageRestart();
        }
    });
    connect(restartButton_, &QPushButton::clicked, this, &SettingsDialog::promptLanguageRestart);
    connect(txAxesBox_, &QCheckBox::toggled, this, &SettingsDialog::vizTxAxesChanged);
    // Entry 1 is the low setting, by the order in which buildGeneralPage adds the two texts.
    connect(performanceBox_, &QComboBox::currentIndexChanged, this,
            [this](int index) { emit performanceLowChanged(index == 1); });
    // Entry 1 is the pairing of both hands; entry 0, the raw timestamps, requests false.
    connect(timestampBox_, &QComboBox::currentIndexChanged, this,
            [this](int index) { emit timestampPairRequested(index == 1); });
    // Stored before the signal goes out, so a receiver finds the new format both in the settings
    // and in outputConfig.
    connect(recordFormatBox_, &QComboBox::currentIndexChanged, this, [this] {
        QSettings().setValue(settings_key::kRecordFileFormat, recordFormatBox_->currentData().toInt());
        emit settingsChanged();
    });
    connect(storageButton_, &QPushButton::clicked, this, &SettingsDialog::chooseStorageDirectory);
    connect(sendButton_, &QPushButton::clicked, this, &SettingsDialog::toggleUdpSendRequested);
    // addRouteRow only builds the row; routeEdited then stores it, announces the change and brings
    // the send button and status line up to date.
    connect(addButton_, &QPushButton::clicked, this, [this] {
        addRouteRow();
        routeEdited(true);
    });
    connect(removeButton_, &QPushButton::clicked, this, &SettingsDialog::removeLastRouteRow);
    // Gives the send button, the row states and the status line their first values from the routes
    // just loaded.
    refreshUdpPage();
}

SettingsDialog::~SettingsDialog() = default;

// Creates the widgets and their starting values only; the constructor connects them afterwards.
QWidget* SettingsDialog::buildGeneralPage()
{
    QVBoxLayout* page = nullptr;
    QWidget* widget = newPage(page);
    page->addLayout(pageHeader(glyphIcon(paintGearIcon), Tavelin::tr("通用设置"), Tavelin::tr("语言、磁源坐标轴、性能档和时间戳。")));

    QVBoxLayout* language = nullptr;
    page->addWidget(settingsCard(language));
    language->addWidget(propertyLabel(Tavelin::tr("语言 / Language"), "cardTitle"));
    languageBox_ = new QComboBox;
    languageBox_->setObjectName(QStringLiteral("uiLanguage"));
    languageBox_->addItem(QStringLiteral("中文"), QStringLiteral("zh_CN"));
    languageBox_->addItem(QStringLiteral("English"), QStringLiteral("en"));
    // findData returns -1 for a language that is not in the list, and the max turns that into
    // entry 0, Chinese.
    languageBox_->setCurrentIndex(std::max(0, languageBox_->findData(readUiLanguage())));
    language->addWidget(languageBox_);
    languageHint_ = propertyLabel(QString(), "pageDesc");
    languageHint_->setObjectName(QStringLiteral("uiLanguageHint"));
    languageHint_->setWordWrap(true);
    language->addWidget(languageHint_);
    restartButton_ = new QPushButton;
    restartButton_->setObjectName(QStringLiteral("restartApplication"));
    addAloneWithStretch(language, restartButton_);
    // Has to follow the creation of the box, the hint and the button: it returns early while one
    // of them is null, and it is what gives the button its text and visibility.
    updateLanguageHint();

    QVBoxLayout* display = nullptr;
    page->addWidget(settingsCard(display));
    display->addWidget(propertyLabel(Tavelin::tr("显示与性能"), "cardTitle"));
    txAxesBox_ = new QCheckBox(Tavelin::tr("显示磁源坐标轴"));
    txAxesBox_->setToolTip(Tavelin::tr("在手模型上画出磁场发射器的位置和朝向。"));
    display->addWidget(txAxesBox_);
    // This choice is neither read from nor written to the settings here, so each new dialog starts
    // at the first entry, the high setting.
    performanceBox_ = new QComboBox;
    performanceBox_->addItems({Tavelin::tr("高"), Tavelin::tr("低")});
    performanceBox_->setToolTip(
        Tavelin::tr("低档：通过减少关节解算迭代次数并限制标定 CPU 占用（≤40%）来降低性能负载，但会增加耗时。"));
    addFieldRow(display, Tavelin::tr("性能档"), performanceBox_);
    timestampBox_ = new QComboBox;
    timestampBox_->addItems({Tavelin::tr("原始时间戳"), Tavelin::tr("左右手组帧（需两只 20002 手套 PPS 同步）")});
    timestampBox_->setToolTip(Tavelin::tr("两只手套都连上、并且带时间时才能选。选「左右手组帧」会让两只手套对一下时间。"));
    // Stays disabled until setTimestampPairingAvailable reports at least one synced glove.
    timestampBox_->setEnabled(false);
    addFieldRow(display, Tavelin::tr("时间戳设置"), timestampBox_);
    page->addStretch();
    return widget;
}

// Reads the stored format and directory while the widgets are still unconnected, so filling them
// in does not write the same values back.
QWidget* SettingsDialog::buildRecordingPage()
{
    QVBoxLayout* page = nullptr;
    QWidget* widget = newPage(page);
    page->addLayout(
        pageHeader(glyphIcon(paintRecordIcon), Tavelin::tr("录制选项"), Tavelin::tr("选择录制格式，以及文件保存的位置。")));
    QSettings settings;

    QVBoxLayout* format = nullptr;
    page->addWidget(settingsCard(format));
    format->addWidget(propertyLabel(Tavelin::tr("录制格式"), "cardTitle"));
    recordFormatBox_ = new QComboBox;
    recordFormatBox_->addItem(QStringLiteral("CSV"), 0);
    recordFormatBox_->addItem(QStringLiteral("BVH"), 1);
    const int stored = settings.value(settings_key::kRecordFileFormat, 0).toInt();
    // Every stored value other than 1 is taken as CSV: a stray 7 becomes 0 and selects the first
    // entry.
    recordFormatBox_->setCurrentIndex(std::max(0, recordFormatBox_->findData(stored == 1 ? 1 : 0)));
    addFieldRow(format, Tavelin::tr("录制格式"), recordFormatBox_);
    auto* note = propertyLabel(Tavelin::tr("点底部工具栏红点开始/停止。CSV 写会话 CSV；BVH 写 left/right_hand.bvh。"), "pageDesc");
    note->setWordWrap(true);
    format->addWidget(note);

    QVBoxLayout* path = nullptr;
    page->addWidget(settingsCard(path));
    path->addWidget(propertyLabel(Tavelin::tr("文件路径"), "cardTitle"));
    storageButton_ = new QPushButton(Tavelin::tr("选择存储文件夹"));
    storageButton_->setObjectName(QStringLiteral("chooseStorageDirectory"));
    addAloneWithStretch(path, storageButton_);
    // The default applies only when the key is absent. A stored empty string stays empty, and the
    // label then reads as not set.
    storageDirectory_ = settings.value(settings_key::kStorageDirectory, dataRootDir()).toString();
    storageLabel_ = propertyLabel(storageDirectory_.isEmpty() ? Tavelin::tr("未设置") : storageDirectory_, "pageDesc");
    storageLabel_->setWordWrap(true);
    storageLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    path->addWidget(storageLabel_);
    page->addStretch();
    return widget;
}

// The hint and the button speak the selected language, not the running one, so someone who has
// just picked a language can read them. The button is shown only while the two differ, which
// leaves a way to restart after the prompt was put off.
void SettingsDialog::updateLanguageHint()
{
    if (!languageBox_ || !languageHint_ || !restartButton_) {
        return;
    }
    const QString selected = languageBox_->currentData().toString();
    const bool differs = selected != runningLanguage_;
    languageHint_->setText(differs ? translateForLanguage(selected, QT_TRANSLATE_NOOP("Tavelin", "语言设置已保存，重启 Tavelin 后生效。"))
                                    : translateForLanguage(selected, QT_TRANSLATE_NOOP("Tavelin", "语言更改将在重启软件后生效。")));
    restartButton_->setText(translateForLanguage(selected, QT_TRANSLATE_NOOP("Tavelin", "立即重启")));
    restartButton_->setVisible(differs);
}

// Reached from the language box and from the restart button. The check at the top makes it do
// nothing when the selection is already the running language.
void SettingsDialog::promptLanguageRestart()
{
    const QString selected = languageBox_->currentData().toString();
    if (selected == runningLanguage_) {
        return;
    }
    QMessageBox box(this);
    box.setObjectName(QStringLiteral("languageRestartPrompt"));
    box.setIcon(QMessageBox::Information);
    box.setWindowTitle(translateForLanguage(selected, QT_TRANSLATE_NOOP("Tavelin", "重启以切换语言")));
    box.setText(translateForLanguage(selected, QT_TRANSLATE_NOOP("Tavelin", "重启 Tavelin 后将应用所选语言。现在重启吗？")));
    box.setInformativeText(translateForLanguage(selected, QT_TRANSLATE_NOOP("Tavelin", "正在进行的采集和录制将停止，录制数据会保存。")));
    QPushButton* now = box.addButton(translateForLanguage(selected, QT_TRANSLATE_NOOP("Tavelin", "立即重启")), QMessageBox::AcceptRole);
    now->setObjectName(QStringLiteral("restartNow"));
    QPushButton* later = box.addButton(translateForLanguage(selected, QT_TRANSLATE_NOOP("Tavelin", "稍后重启")), QMessageBox::RejectRole);
    later->setObjectName(QStringLiteral("restartLater"));
    // Later is both the default and the escape button, so pressing Enter or Esc does not stop a
    // capture by accident.
    box.setDefaultButton(later);
    box.setEscapeButton(later);
    box.exec();
    // The dialog restarts nothing itself; it only emits the request. Closing the box in another
    // way than with this button leaves the program running.
    if (box.clickedButton() == now) {
        emit restartRequested();
    }
}

// Starts browsing at the current directory, or at the data root when none is set, and changes
// nothing until a folder has been chosen.
void SettingsDialog::chooseStorageDirectory()
{
    const QString start = storageDirectory_.isEmpty() ? dataRootDir() : storageDirectory_;
    QWidget* owner = parentWidget() ? parentWidget() : this;
    const QString chosen = chooseDirectory(owner, Tavelin::tr("选择存储文件夹"), start);
    // An empty result means no folder was chosen, so the old directory, the label and the settings
    // stay as they are.
    if (chosen.isEmpty()) {
        return;
    }
    // The same absolute path goes to the member, the settings and the label. On Windows "D:/rec/a"
    // becomes "D:\rec\a".
    storageDirectory_ = QDir::toNativeSeparators(QDir(chosen).absolutePath());
    QSettings().setValue(settings_key::kStorageDirectory, storageDirectory_);
    storageLabel_->setText(storageDirectory_);
    refreshUdpPage();
    // Emitted last, so a receiver that calls outputConfig already gets the new directory.
    emit settingsChanged();
}

// Takes over a state decided elsewhere. The signals are blocked so that it is not sent back as a
// vizTxAxesChanged, as if the user had clicked.
void SettingsDialog::setVizTxAxes(bool on)
{
    if (txAxesBox_ && txAxesBox_->isChecked() != on) {
        const QSignalBlocker block(txAxesBox_);
        txAxesBox_->setChecked(on);
    }
}

// With 0 synced gloves the whole box is off, with 1 the box is on but the pairing entry is not,
// and with 2 both entries can be chosen.
void SettingsDialog::setTimestampPairingAvailable(int syncedGloves)
{
    if (!timestampBox_) {
        return;
    }
    timestampBox_->setEnabled(syncedGloves > 0);
    setItemEnabled(timestampBox_, 1, syncedGloves >= 2);
    // Signals are left on here on purpose of the effect: falling back to entry 0 emits
    // timestampPairRequested(false), so pairing is also ended outside the dialog when a glove
    // drops out.
    if (syncedGloves < 2 && timestampBox_->currentIndex() == 1) {
        timestampBox_->setCurrentIndex(0);
    }
}

// Shows a pairing state that already holds, so the signals are blocked and no new request goes
// out, unlike the fallback in setTimestampPairingAvailable.
void SettingsDialog::setTimestampPairing(bool pairing)
{
    if (timestampBox_) {
        const QSignalBlocker block(timestampBox_);
        timestampBox_->setCurrentIndex(pairing ? 1 : 0);
    }
}

}  // namespace tav
