#include "dialogs/settings_dialog.h"

#include "core/app_paths.h"
#include "core/startup.h"
#include "core/text_table.h"
#include "mainwindow/directory_chooser.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tav {
namespace {

constexpr int kMinRateHz = 1;
constexpr int kMaxRateHz = 240;
constexpr int kDefaultRateHz = 120;
constexpr int kRateChoicesHz[] = {120, 180, 200, 240};
constexpr int kBodyMode = 2;
constexpr int kGlyphPx = 18;
constexpr int kNavigationWidthPx = 164;
// What the list needs around an entry: its padding (8 + 8), border (1) and item spacing (4 + 4).
constexpr int kNavigationFramePx = 16 + 1 + 8;
constexpr int kBadgePx = 36;
constexpr char kLanguageKey[] = "ui/language";
constexpr char kRateLabelGood[] = "color: #22C55E; font-size: 12px; background: transparent;";
constexpr char kRateLabelIdle[] = "color: #8B9096; font-size: 12px; background: transparent;";

// Text and dot colours of the status levels 0 good, 1 neutral, 2 warning, 3 error.
struct StatusColours {
    const char* text;
    const char* dot;
};
StatusColours statusColours(int level)
{
    switch (level) {
    case 0: return {"#22C55E", "#22C55E"};
    case 2: return {"#d8c07a", "#d8c07a"};
    case 3: return {"#e74c3c", "#e74c3c"};
    default: return {"#808080", "#6B7280"};
    }
}


const char* const kNavigationStyle =
    "QListWidget { background: #242428; border: none; border-right: 1px solid #333338; border-radius: 0; "
    "padding: 16px 8px; outline: none; }\n"
    "QListWidget::item { padding: 8px 10px; border-radius: 8px; margin: 2px 0px; color: #E8E8E8; }\n"
    "QListWidget::item:selected { background: #3478F6; color: white; }\n"
    "QListWidget::item:hover:!selected { background: #32323A; }\n";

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

QPixmap blankGlyph(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

void lineGlyphPen(QPainter& painter, const QColor& colour)
{
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(colour, 1.6);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
}

QLabel* propertyLabel(const QString& text, const char* property)
{
    auto* label = new QLabel(text);
    label->setProperty(property, true);
    return label;
}

QWidget* separatorLine(int width, int height)
{
    auto* line = new QWidget;
    line->setFixedSize(width, height);
    line->setStyleSheet(QStringLiteral("background: #4A4A4A;"));
    return line;
}

QHBoxLayout* pageHeader(const QIcon& icon, const QString& title, const QString& description)
{
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* badge = new QLabel;
    badge->setFixedSize(kBadgePx, kBadgePx);
    badge->setPixmap(makePageBadge(icon));
    auto* desc = propertyLabel(description, "pageDesc");
    desc->setWordWrap(true);
    header->addWidget(badge, 0, Qt::AlignVCenter);
    header->addWidget(propertyLabel(title, "pageTitle"), 0, Qt::AlignVCenter);
    header->addWidget(separatorLine(1, 16), 0, Qt::AlignVCenter);
    header->addWidget(desc, 1, Qt::AlignVCenter);
    return header;
}

QWidget* newPage(QVBoxLayout*& layout)
{
    auto* page = new QWidget;
    layout = new QVBoxLayout(page);
    layout->setContentsMargins(22, 18, 18, 16);
    layout->setSpacing(14);
    return page;
}

QFrame* settingsCard(QVBoxLayout*& layout)
{
    auto* card = new QFrame;
    card->setProperty("settingsCard", true);
    layout = new QVBoxLayout(card);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(14);
    return card;
}

void addFieldRow(QVBoxLayout* card, const QString& label, QWidget* field)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    auto* name = propertyLabel(label, "fieldLabel");
    name->setMinimumWidth(132);
    row->addWidget(name, 0, Qt::AlignVCenter);
    row->addWidget(field, 1);
    card->addLayout(row);
}

void addAloneWithStretch(QVBoxLayout* card, QWidget* widget)
{
    auto* row = new QHBoxLayout;
    row->addWidget(widget);
    row->addStretch();
    card->addLayout(row);
}

QIcon glyphIcon(QPixmap (*painter)(int, const QColor&))
{
    return QIcon(painter(kGlyphPx, QColor(QStringLiteral("#F2F2F2"))));
}

void setItemEnabled(QComboBox* box, int index, bool enabled)
{
    auto* model = qobject_cast<QStandardItemModel*>(box->model());
    if (model && model->item(index)) {
        model->item(index)->setEnabled(enabled);
    }
}

// Decimal port text, 0 when it is not a number.
int portOf(const QLineEdit* field)
{
    bool ok = false;
    const int port = field->text().trimmed().toInt(&ok, 10);
    return ok ? port : 0;
}

QString routeKey(int slot, const char* name)
{
    return QString::fromLatin1(settings_key::kRoutePrefix).arg(slot) + QLatin1String(name);
}

}  // namespace

int readRouteRate(const QComboBox* box)
{
    if (!box) {
        return kDefaultRateHz;
    }
    bool ok = false;
    const QVariant data = box->currentData();
    const int fromEntry = data.isValid() ? data.toInt(&ok) : 0;
    if (ok && fromEntry >= kMinRateHz && fromEntry <= kMaxRateHz) {
        return fromEntry;
    }
    QString text = box->currentText().trimmed();
    text.remove(QStringLiteral("Hz"), Qt::CaseInsensitive);
    const int typed = text.trimmed().toInt(&ok, 10);
    return ok ? std::clamp(typed, kMinRateHz, kMaxRateHz) : kDefaultRateHz;
}

void selectRouteRate(QComboBox* box, int rate)
{
    if (!box) {
        return;
    }
    rate = std::clamp(rate, kMinRateHz, kMaxRateHz);
    const int index = box->findData(rate);
    box->setCurrentIndex(index);
    if (index < 0) {
        box->setEditText(QString::number(rate));
    }
}

QPixmap paintGearIcon(int size, const QColor& colour)
{
    QPixmap pixmap = blankGlyph(size);
    QPainter painter(&pixmap);
    lineGlyphPen(painter, colour);
    painter.drawEllipse(QRectF(5.4, 5.4, 7.2, 7.2));
    for (int i = 0; i < 8; ++i) {
        const double a = i * M_PI / 4.0;
        painter.drawLine(QPointF(9 + 4.6 * std::cos(a), 9 + 4.6 * std::sin(a)),
                         QPointF(9 + 8.1 * std::cos(a), 9 + 8.1 * std::sin(a)));
    }
    return pixmap;
}

QPixmap paintRecordIcon(int size, const QColor& colour)
{
    QPixmap pixmap = blankGlyph(size);
    QPainter painter(&pixmap);
    lineGlyphPen(painter, colour);
    painter.drawEllipse(QRectF(2.2, 2.2, 13.6, 13.6));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(QStringLiteral("#F2F2F2")));
    painter.drawEllipse(QRectF(6.1, 6.1, 5.8, 5.8));
    return pixmap;
}

QPixmap paintSendIcon(int size, const QColor& colour)
{
    QPixmap pixmap = blankGlyph(size);
    QPainter painter(&pixmap);
    lineGlyphPen(painter, colour);
    QPainterPath path(QPointF(2.2, 8.4));
    path.lineTo(15.8, 2.2);
    path.lineTo(10.2, 15.8);
    path.lineTo(8.5, 9.6);
    path.closeSubpath();
    painter.drawPath(path);
    painter.drawLine(QPointF(8.6, 9.5), QPointF(15.6, 2.4));
    return pixmap;
}

QPixmap paintRoutesIcon(int size)
{
    QPixmap pixmap = blankGlyph(size);
    QPainter painter(&pixmap);
    lineGlyphPen(painter, QColor(QStringLiteral("#D0D4D8")));
    for (double y : {3.0, 7.4, 11.8}) {
        painter.drawRoundedRect(QRectF(2.4, y, 13.2, 3.2), 1.1, 1.1);
    }
    return pixmap;
}

QPixmap paintStatusDot(const QColor& colour, bool check)
{
    QPixmap pixmap = blankGlyph(kGlyphPx);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(1, 1, 16, 16));
    if (check) {
        QPen pen(Qt::white, 1.8);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        painter.drawLine(QPointF(5, 9.2), QPointF(7.8, 12));
        painter.drawLine(QPointF(7.8, 12), QPointF(13, 6.2));
    }
    return pixmap;
}

QPixmap makePageBadge(const QIcon& icon)
{
    QPixmap pixmap = blankGlyph(kBadgePx);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(QStringLiteral("#2A2E33")));
    painter.drawEllipse(QRectF(0, 0, kBadgePx, kBadgePx));
    icon.paint(&painter, QRect(9, 9, kGlyphPx, kGlyphPx), Qt::AlignCenter, QIcon::Normal, QIcon::Off);
    return pixmap;
}

void SettingsDialog::showEvent(QShowEvent* event)
{
    // The side list is laid out at 164 px, wider where an entry (its text, icon and padding, in
    // the style in force once shown) needs more.
    int navigationWidthPx = kNavigationWidthPx;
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
        navigationWidthPx = std::max(navigationWidthPx, needed.width() + kNavigationFramePx);
    }
    navigation_->setFixedWidth(navigationWidthPx);
    QDialog::showEvent(event);
}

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
    for (const auto& [icon, text] : {std::pair{gear, Tavelin::tr("通用设置")}, std::pair{record, Tavelin::tr("录制选项")},
                                     std::pair{send, Tavelin::tr("UDP 数据发送")}}) {
        auto* item = new QListWidgetItem(icon, text, navigation_);
        item->setSizeHint(QSize(1, 44));
    }
    navigation_->setCurrentRow(0);
    navigation_->setStyleSheet(QString::fromLatin1(kNavigationStyle));
    navigation_->setFixedWidth(kNavigationWidthPx);

    pages_ = new QStackedWidget(this);
    pages_->setStyleSheet(QString::fromLatin1(kPageStyle));
    pages_->addWidget(buildGeneralPage());
    pages_->addWidget(buildRecordingPage());
    pages_->addWidget(buildUdpPage());
    layout->addWidget(navigation_);
    layout->addWidget(pages_, 1);

    connect(navigation_, &QListWidget::currentRowChanged, pages_, &QStackedWidget::setCurrentIndex);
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
    connect(performanceBox_, &QComboBox::currentIndexChanged, this,
            [this](int index) { emit performanceLowChanged(index == 1); });
    connect(timestampBox_, &QComboBox::currentIndexChanged, this,
            [this](int index) { emit timestampPairRequested(index == 1); });
    connect(recordFormatBox_, &QComboBox::currentIndexChanged, this, [this] {
        QSettings().setValue(settings_key::kRecordFileFormat, recordFormatBox_->currentData().toInt());
        emit settingsChanged();
    });
    connect(storageButton_, &QPushButton::clicked, this, &SettingsDialog::chooseStorageDirectory);
    connect(sendButton_, &QPushButton::clicked, this, &SettingsDialog::toggleUdpSendRequested);
    connect(addButton_, &QPushButton::clicked, this, [this] {
        addRouteRow();
        routeEdited(true);
    });
    connect(removeButton_, &QPushButton::clicked, this, &SettingsDialog::removeLastRouteRow);
    refreshUdpPage();
}

SettingsDialog::~SettingsDialog() = default;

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
    languageBox_->setCurrentIndex(std::max(0, languageBox_->findData(readUiLanguage())));
    language->addWidget(languageBox_);
    languageHint_ = propertyLabel(QString(), "pageDesc");
    languageHint_->setObjectName(QStringLiteral("uiLanguageHint"));
    languageHint_->setWordWrap(true);
    language->addWidget(languageHint_);
    restartButton_ = new QPushButton;
    restartButton_->setObjectName(QStringLiteral("restartApplication"));
    addAloneWithStretch(language, restartButton_);
    updateLanguageHint();

    QVBoxLayout* display = nullptr;
    page->addWidget(settingsCard(display));
    display->addWidget(propertyLabel(Tavelin::tr("显示与性能"), "cardTitle"));
    txAxesBox_ = new QCheckBox(Tavelin::tr("显示磁源坐标轴"));
    txAxesBox_->setToolTip(Tavelin::tr("在手模型上画出磁场发射器的位置和朝向。"));
    display->addWidget(txAxesBox_);
    performanceBox_ = new QComboBox;
    performanceBox_->addItems({Tavelin::tr("高"), Tavelin::tr("低")});
    performanceBox_->setToolTip(
        Tavelin::tr("低档：通过减少关节解算迭代次数并限制标定 CPU 占用（≤40%）来降低性能负载，但会增加耗时。"));
    addFieldRow(display, Tavelin::tr("性能档"), performanceBox_);
    timestampBox_ = new QComboBox;
    timestampBox_->addItems({Tavelin::tr("原始时间戳"), Tavelin::tr("左右手组帧（需两只 20002 手套 PPS 同步）")});
    timestampBox_->setToolTip(Tavelin::tr("两只手套都连上、并且带时间时才能选。选「左右手组帧」会让两只手套对一下时间。"));
    timestampBox_->setEnabled(false);
    addFieldRow(display, Tavelin::tr("时间戳设置"), timestampBox_);
    page->addStretch();
    return widget;
}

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
    storageDirectory_ = settings.value(settings_key::kStorageDirectory, dataRootDir()).toString();
    storageLabel_ = propertyLabel(storageDirectory_.isEmpty() ? Tavelin::tr("未设置") : storageDirectory_, "pageDesc");
    storageLabel_->setWordWrap(true);
    storageLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    path->addWidget(storageLabel_);
    page->addStretch();
    return widget;
}

QWidget* SettingsDialog::buildUdpPage()
{
    QVBoxLayout* page = nullptr;
    QWidget* widget = newPage(page);
    page->addLayout(pageHeader(glyphIcon(paintSendIcon), Tavelin::tr("UDP 数据发送"),
                               Tavelin::tr("将采集到的手部数据通过 UDP 实时发送到指定的网络地址。")));

    QVBoxLayout* card = nullptr;
    routeCard_ = settingsCard(card);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* glyph = new QLabel;
    glyph->setFixedSize(kGlyphPx, kGlyphPx);
    glyph->setPixmap(paintRoutesIcon(kGlyphPx));
    auto* note = new QLabel(Tavelin::tr("可同时开启多路发送、每路可配置独立的协议、频率和目标地址。"));
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: #9AA0A6; font-size: 12px;"));
    header->addWidget(glyph, 0, Qt::AlignVCenter);
    header->addWidget(propertyLabel(Tavelin::tr("发送通道配置"), "cardTitle"), 0, Qt::AlignVCenter);
    header->addWidget(separatorLine(1, 14), 0, Qt::AlignVCenter);
    header->addWidget(note, 1, Qt::AlignVCenter);
    card->addLayout(header);

    routeGrid_ = new QGridLayout;
    routeGrid_->setContentsMargins(0, 6, 0, 0);
    routeGrid_->setHorizontalSpacing(12);
    routeGrid_->setVerticalSpacing(14);
    const int stretches[] = {5, 2, 3, 2};
    const char* headings[] = {QT_TRANSLATE_NOOP("Tavelin", "发送协议"), QT_TRANSLATE_NOOP("Tavelin", "发送频率"),
                              QT_TRANSLATE_NOOP("Tavelin", "目标 IP 地址"), QT_TRANSLATE_NOOP("Tavelin", "端口")};
    for (int column = 1; column <= 4; ++column) {
        routeGrid_->setColumnStretch(column, stretches[column - 1]);
        auto* heading = new QLabel(tavelinText(headings[column - 1]));
        heading->setStyleSheet(QStringLiteral("color: #8B9096; font-size: 13px; font-weight: 400;"));
        routeGrid_->addWidget(heading, 0, column);
    }
    routeGrid_->setColumnMinimumWidth(0, 108);

    addButton_ = new QPushButton(Tavelin::tr("新增"));
    addButton_->setObjectName(QStringLiteral("addUdpRoute"));
    addButton_->setToolTip(Tavelin::tr("添加一路发送"));
    removeButton_ = new QPushButton(Tavelin::tr("删除"));
    removeButton_->setObjectName(QStringLiteral("removeUdpRoute"));
    removeButton_->setToolTip(Tavelin::tr("去掉最后一路"));

    QSettings settings;
    int rows = 4;
    if (settings.contains(routeKey(0, "port"))) {
        for (int slot = 0; slot < kUdpRouteCount; ++slot) {
            if (settings.contains(routeKey(slot, "port"))) {
                rows = slot + 1;
            }
        }
    }
    for (int i = 0; i < rows; ++i) {
        addRouteRow();
    }
    settings.remove(settings_key::kRetiredUdpSendHz);

    card->addLayout(routeGrid_);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 4, 0, 0);
    buttons->addWidget(addButton_, 0, Qt::AlignLeft);
    buttons->addStretch();
    buttons->addWidget(removeButton_, 0, Qt::AlignRight);
    card->addLayout(buttons);
    page->addWidget(routeCard_);
    page->addStretch();

    auto* statusBar = new QFrame;
    statusBar->setProperty("settingsCard", true);
    auto* status = new QHBoxLayout(statusBar);
    status->setContentsMargins(12, 4, 8, 4);
    status->setSpacing(8);
    statusDot_ = new QLabel;
    statusDot_->setFixedSize(16, 16);
    statusText_ = new QLabel(Tavelin::tr("未启用"));
    statusText_->setWordWrap(false);
    sendButton_ = new QPushButton(Tavelin::tr("开始发送"));
    sendButton_->setObjectName(QStringLiteral("udpSendToggle"));
    sendButton_->setMinimumSize(96, 26);
    status->addWidget(statusDot_, 0, Qt::AlignVCenter);
    status->addWidget(statusText_, 1, Qt::AlignVCenter);
    status->addWidget(sendButton_, 0, Qt::AlignVCenter);
    page->addWidget(statusBar);
    return widget;
}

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
    box.setDefaultButton(later);
    box.setEscapeButton(later);
    box.exec();
    if (box.clickedButton() == now) {
        emit restartRequested();
    }
}

void SettingsDialog::chooseStorageDirectory()
{
    const QString start = storageDirectory_.isEmpty() ? dataRootDir() : storageDirectory_;
    QWidget* owner = parentWidget() ? parentWidget() : this;
    const QString chosen = chooseDirectory(owner, Tavelin::tr("选择存储文件夹"), start);
    if (chosen.isEmpty()) {
        return;
    }
    storageDirectory_ = QDir::toNativeSeparators(QDir(chosen).absolutePath());
    QSettings().setValue(settings_key::kStorageDirectory, storageDirectory_);
    storageLabel_->setText(storageDirectory_);
    refreshUdpPage();
    emit settingsChanged();
}

void SettingsDialog::setVizTxAxes(bool on)
{
    if (txAxesBox_ && txAxesBox_->isChecked() != on) {
        const QSignalBlocker block(txAxesBox_);
        txAxesBox_->setChecked(on);
    }
}

void SettingsDialog::setTimestampPairingAvailable(int syncedGloves)
{
    if (!timestampBox_) {
        return;
    }
    timestampBox_->setEnabled(syncedGloves > 0);
    setItemEnabled(timestampBox_, 1, syncedGloves >= 2);
    if (syncedGloves < 2 && timestampBox_->currentIndex() == 1) {
        timestampBox_->setCurrentIndex(0);
    }
}

void SettingsDialog::setTimestampPairing(bool pairing)
{
    if (timestampBox_) {
        const QSignalBlocker block(timestampBox_);
        timestampBox_->setCurrentIndex(pairing ? 1 : 0);
    }
}

void SettingsDialog::fillProtocolCombo(QComboBox* box) const
{
    for (const RouteModeLabel& entry : kRouteModeLabels) {
        box->addItem(coreText(entry.label), entry.mode);
    }
}

void SettingsDialog::applyPicoEntry(QComboBox* box) const
{
    const int index = box->findData(kBodyMode);
    if (index < 0) {
        return;
    }
    setItemEnabled(box, index, picoAvailable_);
    box->setItemData(index, picoAvailable_ ? QString() : Tavelin::tr("先到「扩展」页连上 PICO。"), Qt::ToolTipRole);
}

void SettingsDialog::addRouteRow()
{
    if (!routeCard_ || !routeGrid_ || routeCount_ >= kUdpRouteCount) {
        return;
    }
    const int i = routeCount_;
    RouteRow& row = routes_[i];
    if (i > 0) {
        row.separator = new QWidget;
        row.separator->setFixedHeight(1);
        row.separator->setStyleSheet(QStringLiteral("background: #333333;"));
        routeGrid_->addWidget(row.separator, 3 * i, 0, 1, 5);
    }
    row.enabled = new QCheckBox(Tavelin::tr("通道 %1").arg(i + 1));
    row.protocol = new QComboBox;
    fillProtocolCombo(row.protocol);
    row.rate = new QComboBox;
    row.rate->setEditable(true);
    row.rate->setInsertPolicy(QComboBox::NoInsert);
    for (int hz : kRateChoicesHz) {
        row.rate->addItem(QStringLiteral("%1 Hz").arg(hz), hz);
    }
    row.rate->lineEdit()->setPlaceholderText(QStringLiteral("120"));
    row.rate->setValidator(new QIntValidator(kMinRateHz, kMaxRateHz, row.rate));
    selectRouteRate(row.rate, kDefaultRateHz);
    row.address = new QLineEdit;
    row.address->setPlaceholderText(QStringLiteral("127.0.0.1"));
    row.port = new QLineEdit;
    row.port->setPlaceholderText(QString::number(OutputConfig::kFirstPort + i));
    routeGrid_->addWidget(row.enabled, 3 * i + 1, 0, Qt::AlignVCenter);
    routeGrid_->addWidget(row.protocol, 3 * i + 1, 1);
    routeGrid_->addWidget(row.rate, 3 * i + 1, 2);
    routeGrid_->addWidget(row.address, 3 * i + 1, 3);
    routeGrid_->addWidget(row.port, 3 * i + 1, 4);

    QSettings settings;
    bool enabled = false;
    int mode = 0;
    QString address = QStringLiteral("127.0.0.1");
    int port = OutputConfig::kFirstPort + i;
    const bool perRoute = settings.contains(routeKey(0, "port"));
    if (perRoute && settings.contains(routeKey(i, "port"))) {
        enabled = settings.value(routeKey(i, "enabled"), i == 0).toBool();
        mode = settings.value(routeKey(i, "mode"), 0).toInt();
        address = settings.value(routeKey(i, "ip"), address).toString();
        port = settings.value(routeKey(i, "port"), port).toInt();
    } else if (!perRoute && i == 0) {
        enabled = true;
        mode = settings.value(settings_key::kLegacyRouteMode, 0).toInt();
        address = settings.value(settings_key::kLegacyRouteIp, address).toString();
        port = settings.value(settings_key::kLegacyRoutePort, port).toInt();
    }
    row.protocol->setCurrentIndex(std::max(0, row.protocol->findData(mode)));
    row.address->setText(address);
    row.port->setText(QString::number(port));
    row.enabled->setChecked(enabled);
    for (QWidget* editor : {static_cast<QWidget*>(row.protocol), static_cast<QWidget*>(row.rate),
                            static_cast<QWidget*>(row.address), static_cast<QWidget*>(row.port)}) {
        editor->setVisible(enabled);
    }
    row.rateLabel = new QLabel;
    row.rateLabel->setStyleSheet(QString::fromLatin1(kRateLabelGood));
    row.rateLabel->setVisible(enabled);
    routeGrid_->addWidget(row.rateLabel, 3 * i + 2, 1, 1, 4);

    connect(row.enabled, &QCheckBox::toggled, this, [this, &row](bool checked) {
        for (QWidget* editor : {static_cast<QWidget*>(row.protocol), static_cast<QWidget*>(row.rate),
                                static_cast<QWidget*>(row.address), static_cast<QWidget*>(row.port)}) {
            editor->setVisible(checked);
        }
        routeEdited(true);
    });
    connect(row.protocol, &QComboBox::currentIndexChanged, this, [this] { routeEdited(true); });
    connect(row.rate, &QComboBox::currentIndexChanged, this, [this] { routeEdited(false); });
    connect(row.rate->lineEdit(), &QLineEdit::editingFinished, this, [this, &row] {
        selectRouteRate(row.rate, readRouteRate(row.rate));
        routeEdited(false);
    });
    connect(row.address, &QLineEdit::editingFinished, this, [this] { routeEdited(true); });
    connect(row.port, &QLineEdit::editingFinished, this, [this] { routeEdited(true); });

    if (!picoAvailable_) {
        applyPicoEntry(row.protocol);
    }
    ++routeCount_;
    updateButtons();
}

void SettingsDialog::updateButtons()
{
    addButton_->setVisible(routeCount_ < kUdpRouteCount);
    removeButton_->setEnabled(routeCount_ > 1);
}

void SettingsDialog::removeLastRouteRow()
{
    if (routeCount_ < 2 || !routeGrid_) {
        return;
    }
    RouteRow& row = routes_[routeCount_ - 1];
    for (QWidget* widget : {row.separator, static_cast<QWidget*>(row.enabled), static_cast<QWidget*>(row.protocol),
                            static_cast<QWidget*>(row.rate), static_cast<QWidget*>(row.address),
                            static_cast<QWidget*>(row.port), static_cast<QWidget*>(row.rateLabel)}) {
        if (widget) {
            routeGrid_->removeWidget(widget);
            widget->hide();
            widget->disconnect(this);
            widget->deleteLater();
        }
    }
    row.rate->lineEdit()->disconnect(this);
    row = RouteRow{};
    --routeCount_;
    updateButtons();
    routeEdited(true);
}

void SettingsDialog::routeEdited(bool save)
{
    if (save) {
        saveRoutes();
    }
    statusOverride_.clear();
    emit settingsChanged();
    refreshUdpPage();
}

void SettingsDialog::saveRoutes()
{
    QSettings settings;
    settings.remove(settings_key::kLegacyRouteMode);
    settings.remove(settings_key::kLegacyRouteIp);
    settings.remove(settings_key::kLegacyRoutePort);
    const OutputConfig config = outputConfig();
    for (int i = 0; i < routeCount_; ++i) {
        const OutputRouteConfig& route = config.routes[i];
        settings.setValue(routeKey(i, "enabled"), route.enabled);
        settings.setValue(routeKey(i, "mode"), route.mode);
        settings.setValue(routeKey(i, "ip"), route.ip);
        settings.setValue(routeKey(i, "port"), route.port);
    }
    for (int i = routeCount_; i < kUdpRouteCount; ++i) {
        for (const char* name : {"enabled", "mode", "ip", "port"}) {
            settings.remove(routeKey(i, name));
        }
    }
}

QString SettingsDialog::validateRoutes() const
{
    bool anyChecked = false;
    for (int i = 0; i < routeCount_; ++i) {
        if (routes_[i].enabled->isChecked()) {
            anyChecked = true;
            const QString address = routes_[i].address->text().trimmed();
            if (address.isEmpty()) {
                return Tavelin::tr("通道 %1 没有目标地址").arg(i + 1);
            }
            // Refused here, where it is typed: the output would send such a route to the local host.
            QHostAddress parsed;
            if (!parseRouteAddress(address, &parsed)) {
                return Tavelin::tr("通道 %1 的目标地址不是有效的 IP 地址").arg(i + 1);
            }
        }
    }
    if (!anyChecked) {
        return Tavelin::tr("请勾选至少一路发送");
    }
    for (int k = 0; k < routeCount_; ++k) {
        if (!routes_[k].enabled->isChecked()) {
            continue;
        }
        const int port = portOf(routes_[k].port);
        bool clash = port < 1 || port > 65535;
        for (int j = 0; j < k && !clash; ++j) {
            clash = routes_[j].enabled->isChecked() && portOf(routes_[j].port) == port;
        }
        if (clash) {
            return Tavelin::tr("通道 %1 的端口无效，或与另一路重复").arg(k + 1);
        }
    }
    return {};
}

OutputConfig SettingsDialog::outputConfig() const
{
    OutputConfig config;
    for (int i = 0; i < routeCount_; ++i) {
        const RouteRow& row = routes_[i];
        OutputRouteConfig& route = config.routes[i];
        route.enabled = row.enabled->isChecked();
        route.mode = row.protocol->currentData().toInt();
        route.rateHz = readRouteRate(row.rate);
        route.ip = row.address->text().trimmed();
        route.port = portOf(row.port);
    }
    config.exportCoordFrame = 1;
    config.storageDirectory = storageDirectory_;
    config.recordFileFormat = recordFormatBox_->currentData().toInt();
    config.udpSendEnabled = sending_;
    return config;
}

void SettingsDialog::loadOutputConfig(const OutputConfig& config)
{
    int last = -1;
    for (int slot = 0; slot < kUdpRouteCount; ++slot) {
        if (config.routes[slot].enabled) {
            last = slot;
        }
    }
    while (routeCount_ <= last && routeCount_ < kUdpRouteCount) {
        addRouteRow();
    }
    for (int i = 0; i < routeCount_; ++i) {
        RouteRow& row = routes_[i];
        const OutputRouteConfig& route = config.routes[i];
        const int index = row.protocol->findData(route.mode);
        if (index >= 0) {
            row.protocol->setCurrentIndex(index);
        }
        selectRouteRate(row.rate, route.rateHz);
        row.address->setText(route.ip);
        row.port->setText(QString::number(route.port));
        row.enabled->setChecked(route.enabled);
        for (QWidget* editor : {static_cast<QWidget*>(row.protocol), static_cast<QWidget*>(row.rate),
                                static_cast<QWidget*>(row.address), static_cast<QWidget*>(row.port)}) {
            editor->setVisible(route.enabled);
        }
    }
    storageDirectory_ = config.storageDirectory;
    storageLabel_->setText(storageDirectory_.isEmpty() ? Tavelin::tr("未设置") : storageDirectory_);
    const int format = recordFormatBox_->findData(config.recordFileFormat);
    if (format >= 0) {
        recordFormatBox_->setCurrentIndex(format);
    }
    sending_ = config.udpSendEnabled;
    refreshUdpPage();
}

void SettingsDialog::refreshUdpPage()
{
    if (!sendButton_ || !statusText_ || !statusDot_) {
        return;
    }
    for (int i = 0; i < routeCount_; ++i) {
        RouteRow& row = routes_[i];
        row.enabled->setEnabled(!sending_);
        row.protocol->setEnabled(!sending_);
        row.address->setEnabled(!sending_);
        row.port->setEnabled(!sending_);
        row.rate->setEnabled(true);
    }
    addButton_->setVisible(routeCount_ < kUdpRouteCount);
    addButton_->setEnabled(!sending_);
    removeButton_->setEnabled(!sending_ && routeCount_ >= 2);
    sendButton_->setText(sending_ ? Tavelin::tr("停止发送") : Tavelin::tr("开始发送"));
    sendButton_->setProperty("sending", sending_);
    sendButton_->style()->unpolish(sendButton_);
    sendButton_->style()->polish(sendButton_);

    const QString error = validateRoutes();
    sendButton_->setEnabled(sending_ || error.isEmpty());
    int checked = 0;
    int totalPackets = 0;
    for (int i = 0; i < routeCount_; ++i) {
        RouteRow& row = routes_[i];
        totalPackets += packetRates_[i];
        const bool on = row.enabled->isChecked();
        row.rateLabel->setVisible(on);
        if (!on) {
            continue;
        }
        ++checked;
        // The address the output actually sends to.
        QHostAddress address;
        parseRouteAddress(row.address->text().trimmed(), &address);
        QString text = QStringLiteral("%1 Hz · %2:%3")
                           .arg(readRouteRate(row.rate))
                           .arg(address.toString(), row.port->text().trimmed());
        if (sending_) {
            text += QStringLiteral(" · %1 pkt/s").arg(packetRates_[i]);
        }
        row.rateLabel->setText(text);
        row.rateLabel->setStyleSheet(QString::fromLatin1(sending_ ? kRateLabelGood : kRateLabelIdle));
    }

    QString text;
    int level = 1;
    if (!statusOverride_.isEmpty()) {
        text = statusOverride_;
        level = statusLevel_;
    } else if (error.isEmpty()) {
        text = sending_ ? Tavelin::tr("已配置 %1 路 · 总 %2 pkt/s").arg(checked).arg(totalPackets)
                        : Tavelin::tr("已配置 %1 路，频率每次打开软件回到 120 Hz。").arg(checked);
        level = 0;
    } else {
        text = error;
    }
    const StatusColours colours = statusColours(level);
    statusText_->setText(text);
    statusText_->setStyleSheet(QStringLiteral("color: %1; font-size: 14px;").arg(QLatin1String(colours.text)));
    statusDot_->setPixmap(paintStatusDot(QColor(QLatin1String(colours.dot)), level == 0));
}

void SettingsDialog::setPicoAvailable(bool available)
{
    picoAvailable_ = available;
    bool switched = false;
    for (int i = 0; i < routeCount_; ++i) {
        QComboBox* box = routes_[i].protocol;
        applyPicoEntry(box);
        if (!available && box->currentData().toInt() == kBodyMode) {
            const QSignalBlocker block(box);
            box->setCurrentIndex(0);
            switched = true;
        }
    }
    if (switched) {
        saveRoutes();
        statusOverride_.clear();
        emit settingsChanged();
        refreshUdpPage();
    }
}

void SettingsDialog::setRoutePacketRates(const int rates[kUdpRouteCount])
{
    std::copy(rates, rates + kUdpRouteCount, packetRates_);
    refreshUdpPage();
}

void SettingsDialog::setUdpSending(bool sending)
{
    sending_ = sending;
    if (!sending) {
        statusOverride_.clear();
    }
    refreshUdpPage();
}

void SettingsDialog::setSendStatus(const QString& text, int level)
{
    statusOverride_ = text;
    statusLevel_ = level;
    refreshUdpPage();
}

}  // namespace tav
