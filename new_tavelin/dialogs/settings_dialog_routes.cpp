// The UDP page of the settings: the output routes, their rows and the send status line.
#include "dialogs/settings_dialog.h"

#include "core/text_table.h"
#include "dialogs/settings_widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace tav {

using namespace settings_page;

namespace {

// This range is shared by the validator of the rate box, readRouteRate and selectRouteRate;
// changing it here keeps the three in step.
constexpr int kMinRateHz = 1;
constexpr int kMaxRateHz = 240;
// Used for each new row and for a rate that cannot be read. The status text for a valid
// configuration names 120 Hz literally, so it has to change along with this value.
constexpr int kDefaultRateHz = 120;
// These are only the offered entries. The box is editable, and selectRouteRate can show other
// rates within the range.
constexpr int kRateChoicesHz[] = {120, 180, 200, 240};
// The route mode that can be chosen only while PICO is connected. It is compared with the item
// data, not with the position in the list.
constexpr int kBodyMode = 2;
constexpr char kRateLabelGood[] = "color: #22C55E; font-size: 12px; background: transparent;";
// Grey for a route that is configured but not being sent; refreshUdpPage switches to the green
// style while sending.
constexpr char kRateLabelIdle[] = "color: #8B9096; font-size: 12px; background: transparent;";

// Text and dot colours of the status levels 0 good, 1 neutral, 2 warning, 3 error.
struct StatusColours {
    const char* text;
    const char* dot;
};
// Level 1 and every level not listed share the default branch, so an unknown level shows as
// neutral. Only there do text and dot differ in colour.
StatusColours statusColours(int level)
{
    switch (level) {
    case 0: return {"#22C55E", "#22C55E"};
    case 2: return {"#d8c07a", "#d8c07a"};
    case 3: return {"#e74c3c", "#e74c3c"};
    default: return {"#808080", "#6B7280"};
    }
}

// Decimal port text, 0 when it is not a number.
int portOf(const QLineEdit* field)
{
    bool ok = false;
    const int port = field->text().trimmed().toInt(&ok, 10);
    // Port 0 is outside the accepted range, so validateRoutes rejects unreadable text with the
    // same test as a port that is too low. A number such as 70000 is returned as it is and refused
    // there.
    return ok ? port : 0;
}

// Slots count from 0 in the settings, while the user sees channel numbers from 1: slot 2 is
// channel 3.
QString routeKey(int slot, const char* name)
{
    return QString::fromLatin1(settings_key::kRoutePrefix).arg(slot) + QLatin1String(name);
}

}  // namespace

// A selected entry with a rate in range wins, and the text is read only when there is none. With
// nothing selected, "300 hz" loses its unit, reads as 300 and is clamped to 240, while "abc" gives
// 120.
int readRouteRate(const QComboBox* box)
{
    if (!box) {
        return kDefaultRateHz;
    }
    bool ok = false;
    // With no entry selected the data is an invalid variant, which leaves ok false and leads on to
    // the text.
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
    // Passing -1 clears the selection and with it the edit text, so the number must be written
    // afterwards. A rate of 180 selects its entry; 150 has none, so the selection is cleared and
    // "150" is shown.
    box->setCurrentIndex(index);
    if (index < 0) {
        box->setEditText(QString::number(rate));
    }
}

// Builds the page from top to bottom: the header, the scrolling route card and the status bar. The
// card is filled by addRouteRow, once for each stored route, and the constructor calls
// refreshUdpPage once everything is connected.
QWidget* SettingsDialog::buildUdpPage()
{
    QVBoxLayout* page = nullptr;
    QWidget* widget = newPage(page);
    // Eight rows with their labels are taller than the dialog, so the route card scrolls rather
    // than laying each label over its row's editors. Its scroll bar stands in the page's right
    // margin: the card keeps the width, and its columns the room, they have without one.
    const QMargins margins = page->contentsMargins();
    // The right margin is taken from the page and given back one by one to the header, the routes
    // and the status bar. That leaves only the scroll area reaching the edge, where its bar can
    // stand.
    const int gutterPx = margins.right();
    page->setContentsMargins(margins.left(), margins.top(), 0, margins.bottom());
    QHBoxLayout* pageTop = pageHeader(glyphIcon(paintSendIcon), Tavelin::tr("UDP 数据发送"),
                                      Tavelin::tr("将采集到的手部数据通过 UDP 实时发送到指定的网络地址。"));
    pageTop->setContentsMargins(0, 0, gutterPx, 0);
    page->addLayout(pageTop);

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
    // Shares of the spare width for protocol, rate, address and port. Column 0 with the check
    // boxes has no stretch, only a minimum width.
    const int stretches[] = {5, 2, 3, 2};
    const char* headings[] = {QT_TRANSLATE_NOOP("Tavelin", "发送协议"), QT_TRANSLATE_NOOP("Tavelin", "发送频率"),
                              QT_TRANSLATE_NOOP("Tavelin", "目标 IP 地址"), QT_TRANSLATE_NOOP("Tavelin", "端口")};
    // The headings take grid row 0. The first route starts at row 1, which is why it has no
    // separator.
    for (int column = 1; column <= 4; ++column) {
        routeGrid_->setColumnStretch(column, stretches[column - 1]);
        // The array holds source texts that are only marked for translation; the lookup happens
        // here at run time.
        auto* heading = new QLabel(tavelinText(headings[column - 1]));
        heading->setStyleSheet(QStringLiteral("color: #8B9096; font-size: 13px; font-weight: 400;"));
        routeGrid_->addWidget(heading, 0, column);
    }
    routeGrid_->setColumnMinimumWidth(0, 108);

    // Both buttons must exist before the first addRouteRow, since it ends in updateButtons, which
    // uses them without a null check.
    addButton_ = new QPushButton(Tavelin::tr("新增"));
    addButton_->setObjectName(QStringLiteral("addUdpRoute"));
    addButton_->setToolTip(Tavelin::tr("添加一路发送"));
    removeButton_ = new QPushButton(Tavelin::tr("删除"));
    removeButton_->setObjectName(QStringLiteral("removeUdpRoute"));
    removeButton_->setToolTip(Tavelin::tr("去掉最后一路"));

    QSettings settings;
    // Without stored routes the page opens with four rows. Otherwise the highest slot with a port
    // key decides: ports stored for slots 0, 1 and 2 give three rows. A gap still counts, so slots
    // 0 and 4 would give five.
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
    // Rates are not kept between runs, so this old key is dropped rather than read.
    settings.remove(settings_key::kRetiredUdpSendHz);

    card->addLayout(routeGrid_);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 4, 0, 0);
    buttons->addWidget(addButton_, 0, Qt::AlignLeft);
    buttons->addStretch();
    buttons->addWidget(removeButton_, 0, Qt::AlignRight);
    card->addLayout(buttons);
    auto* routes = new QWidget;
    auto* routesLayout = new QVBoxLayout(routes);
    // The routes take the full gutter for as long as no scroll bar is needed.
    routesLayout->setContentsMargins(0, 0, gutterPx, 0);
    routesLayout->addWidget(routeCard_);
    routesLayout->addStretch();
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("udpRoutesScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(routes);
    routes->setAutoFillBackground(false);  // after setWidget, which turns it on
    QScrollBar* bar = scroll->verticalScrollBar();
    // The range is empty while all rows fit. Once it is not, the bar's width comes out of the
    // margin: with a gutter of 24 px and a bar of 14 px the margin becomes 10 px, so the card is
    // as wide as before. A bar wider than the gutter leaves a margin of 0.
    connect(bar, &QScrollBar::rangeChanged, routes, [routesLayout, bar, gutterPx](int min, int max) {
        const int barPx = max > min ? bar->sizeHint().width() : 0;
        routesLayout->setContentsMargins(0, 0, std::max(0, gutterPx - barPx), 0);
    });
    page->addWidget(scroll, 1);

    auto* statusBar = new QFrame;
    // Lets this plain frame pick up the card border from the style sheet on the page stack.
    statusBar->setProperty("settingsCard", true);
    auto* status = new QHBoxLayout(statusBar);
    status->setContentsMargins(12, 4, 8, 4);
    status->setSpacing(8);
    statusDot_ = new QLabel;
    statusDot_->setFixedSize(16, 16);
    statusText_ = new QLabel(Tavelin::tr("未启用"));
    statusText_->setWordWrap(false);
    sendButton_ = new QPushButton(Tavelin::tr("开始发送"));
    // The style sheet selects the button by this name; renaming it would lose its colours.
    sendButton_->setObjectName(QStringLiteral("udpSendToggle"));
    sendButton_->setMinimumSize(96, 26);
    status->addWidget(statusDot_, 0, Qt::AlignVCenter);
    status->addWidget(statusText_, 1, Qt::AlignVCenter);
    status->addWidget(sendButton_, 0, Qt::AlignVCenter);
    auto* pageBottom = new QHBoxLayout;
    pageBottom->setContentsMargins(0, 0, gutterPx, 0);
    pageBottom->addWidget(statusBar);
    page->addLayout(pageBottom);
    return widget;
}

// The mode is stored as item data, so the rest of the code can look it up with findData and does
// not depend on the order of the labels.
void SettingsDialog::fillProtocolCombo(QComboBox* box) const
{
    for (const RouteModeLabel& entry : kRouteModeLabels) {
        box->addItem(coreText(entry.label), entry.mode);
    }
}

// Enables or disables the entry for the PICO mode and explains the disabled one in a tooltip. It
// does not change the selection; setPicoAvailable moves a route off the entry when needed.
void SettingsDialog::applyPicoEntry(QComboBox* box) const
{
    const int index = box->findData(kBodyMode);
    if (index < 0) {
        return;
    }
    setItemEnabled(box, index, picoAvailable_);
    // An empty tooltip takes the explanation away again once the entry can be used.
    box->setItemData(index, picoAvailable_ ? QString() : Tavelin::tr("先到「扩展」页连上 PICO。"), Qt::ToolTipRole);
}

// Appends one row at the end and fills it from the settings. It neither stores nor emits anything,
// so buildUdpPage and loadOutputConfig can call it in a loop, and the add button calls routeEdited
// itself. When all slots are used it does nothing.
void SettingsDialog::addRouteRow()
{
    if (!routeCard_ || !routeGrid_ || routeCount_ >= kUdpRouteCount) {
        return;
    }
    const int i = routeCount_;
    // Refers to an element of the member array, which does not move, so the handlers connected
    // below can keep the reference after this method has returned.
    RouteRow& row = routes_[i];
    // Each route takes three grid rows: 3i for the separator, 3i + 1 for the editors and 3i + 2
    // for the rate label. Channel 3, with i = 2, uses rows 6, 7 and 8.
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
    // Keeps typed rates from being added to the list of entries.
    row.rate->setInsertPolicy(QComboBox::NoInsert);
    for (int hz : kRateChoicesHz) {
        row.rate->addItem(QStringLiteral("%1 Hz").arg(hz), hz);
    }
    row.rate->lineEdit()->setPlaceholderText(QStringLiteral("120"));
    row.rate->setValidator(new QIntValidator(kMinRateHz, kMaxRateHz, row.rate));
    // The rate is not stored, so every new row starts at 120 Hz.
    selectRouteRate(row.rate, kDefaultRateHz);
    row.address = new QLineEdit;
    row.address->setPlaceholderText(QStringLiteral("127.0.0.1"));
    row.port = new QLineEdit;
    // Counts up from the first port, so that rows left at their defaults do not share one: channel
    // 4 gets the first port plus 3.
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
    // The port key of slot 0 tells whether routes have been stored slot by slot. If so, each row
    // reads its own keys, and a row without any keeps the defaults and stays unchecked. If not,
    // the first row takes over the older single route.
    const bool perRoute = settings.contains(routeKey(0, "port"));
    if (perRoute && settings.contains(routeKey(i, "port"))) {
        enabled = settings.value(routeKey(i, "enabled"), i == 0).toBool();
        mode = settings.value(routeKey(i, "mode"), 0).toInt();
        address = settings.value(routeKey(i, "ip"), address).toString();
        port = settings.value(routeKey(i, "port"), port).toInt();
    } else if (!perRoute && i == 0) {
        // The older keys describe one route, so it becomes channel 1 and is switched on. When
        // those keys are absent too, the result is mode 0 with the default address and port.
        enabled = true;
        mode = settings.value(settings_key::kLegacyRouteMode, 0).toInt();
        address = settings.value(settings_key::kLegacyRouteIp, address).toString();
        port = settings.value(settings_key::kLegacyRoutePort, port).toInt();
    }
    // A stored mode that no entry has falls back to the first entry.
    row.protocol->setCurrentIndex(std::max(0, row.protocol->findData(mode)));
    row.address->setText(address);
    row.port->setText(QString::number(port));
    // Set before the handlers are connected, so that loading a row does not count as an edit and
    // write the settings.
    row.enabled->setChecked(enabled);
    // An unchecked channel shows only its check box.
    for (QWidget* editor : {static_cast<QWidget*>(row.protocol), static_cast<QWidget*>(row.rate),
                            static_cast<QWidget*>(row.address), static_cast<QWidget*>(row.port)}) {
        editor->setVisible(enabled);
    }
    row.rateLabel = new QLabel;
    row.rateLabel->setStyleSheet(QString::fromLatin1(kRateLabelGood));
    row.rateLabel->setVisible(enabled);
    routeGrid_->addWidget(row.rateLabel, 3 * i + 2, 1, 1, 4);

    // Hides or shows the editors of this row, then stores the change. The rate label follows in
    // refreshUdpPage, which routeEdited calls.
    connect(row.enabled, &QCheckBox::toggled, this, [this, &row](bool checked) {
        for (QWidget* editor : {static_cast<QWidget*>(row.protocol), static_cast<QWidget*>(row.rate),
                                static_cast<QWidget*>(row.address), static_cast<QWidget*>(row.port)}) {
            editor->setVisible(checked);
        }
        routeEdited(true);
    });
    connect(row.protocol, &QComboBox::currentIndexChanged, this, [this] { routeEdited(true); });
    // Passes false because rates are not stored; the change is still announced, so it can take
    // effect while sending.
    connect(row.rate, &QComboBox::currentIndexChanged, this, [this] { routeEdited(false); });
    connect(row.rate->lineEdit(), &QLineEdit::editingFinished, this, [this, &row] {
        selectRouteRate(row.rate, readRouteRate(row.rate));
        routeEdited(false);
    });
    // Reacts when editing ends rather than on each key, so half-typed addresses are not stored.
    connect(row.address, &QLineEdit::editingFinished, this, [this] { routeEdited(true); });
    connect(row.port, &QLineEdit::editingFinished, this, [this] { routeEdited(true); });

    // The entries of a new box start out enabled, so only the unavailable case needs work here.
    if (!picoAvailable_) {
        applyPicoEntry(row.protocol);
    }
    // Raised only when the row is complete, because the other methods use the pointers of every
    // row below this count without checking them.
    ++routeCount_;
    updateButtons();
}

// The add button disappears when every slot is used, and the remove button is disabled at the last
// row, so at least one route remains. refreshUdpPage applies the same limits and locks both
// buttons while sending.
void SettingsDialog::updateButtons()
{
    addButton_->setVisible(routeCount_ < kUdpRouteCount);
    removeButton_->setEnabled(routeCount_ > 1);
}

// Only the last row can go, so the used slots stay contiguous from 0 and routeCount_ is enough to
// describe them.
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
            // The widgets live on until control returns to the event loop. Their handlers are cut
            // off first, because some of them use the row that is about to be emptied.
            widget->disconnect(this);
            widget->deleteLater();
        }
    }
    // The line edit inside the rate box has a connection of its own, which disconnecting the box
    // does not remove. This has to come before the row is reset, since row.rate is null
    // afterwards.
    row.rate->lineEdit()->disconnect(this);
    row = RouteRow{};
    --routeCount_;
    updateButtons();
    // Storing after the count has dropped is what deletes the settings keys of the removed slot.
    routeEdited(true);
}

// The common end of every edit by the user. Storing comes first, so a receiver of settingsChanged
// finds the settings current; save is false for the rates, which are not kept. Clearing the
// override lets the status line show the state of the routes again instead of an earlier message.
void SettingsDialog::routeEdited(bool save)
{
    if (save) {
        saveRoutes();
    }
    statusOverride_.clear();
    emit settingsChanged();
    refreshUdpPage();
}

// Writes what the rows show now, even if validateRoutes would object, so unfinished input is there
// again next time. The older single-route keys are removed because the slot keys replace them for
// good.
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
    // Keys left behind would bring the row back, as buildUdpPage goes by the highest slot with a
    // port. After going from five rows to four, the keys of slot 4 are removed here.
    for (int i = routeCount_; i < kUdpRouteCount; ++i) {
        for (const char* name : {"enabled", "mode", "ip", "port"}) {
            settings.remove(routeKey(i, name));
        }
    }
}

// Looks at checked routes only and returns the first problem. Addresses of all channels come
// before ports, so a bad address on channel 3 is reported ahead of a bad port on channel 1.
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
        // Compares with earlier channels only, so the later one of a pair is named: if channels 1
        // and 3 share a port, the message is about channel 3. An unchecked channel may hold the
        // same port without a clash.
        for (int j = 0; j < k && !clash; ++j) {
            clash = routes_[j].enabled->isChecked() && portOf(routes_[j].port) == port;
        }
        if (clash) {
            return Tavelin::tr("通道 %1 的端口无效，或与另一路重复").arg(k + 1);
        }
    }
    return {};
}

// A snapshot of the widgets, taken without validation: an unreadable port comes out as 0, and an
// address is only trimmed. Slots without a row keep the defaults of OutputConfig.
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
    // Fixed, as the dialog offers no choice for it.
    config.exportCoordFrame = 1;
    config.storageDirectory = storageDirectory_;
    config.recordFileFormat = recordFormatBox_->currentData().toInt();
    config.udpSendEnabled = sending_;
    return config;
}

// Shows a given configuration in the widgets. It adds rows until the last enabled slot is visible
// but removes none, so surplus rows just take the values of their slots.
void SettingsDialog::loadOutputConfig(const OutputConfig& config)
{
    int last = -1;
    for (int slot = 0; slot < kUdpRouteCount; ++slot) {
        if (config.routes[slot].enabled) {
            last = slot;
        }
    }
    // If slot 5 is the last enabled one and there are four rows, two are added, making six.
    while (routeCount_ <= last && routeCount_ < kUdpRouteCount) {
        addRouteRow();
    }
    for (int i = 0; i < routeCount_; ++i) {
        RouteRow& row = routes_[i];
        const OutputRouteConfig& route = config.routes[i];
        // A mode without an entry leaves the present selection as it is.
        const int index = row.protocol->findData(route.mode);
        if (index >= 0) {
            row.protocol->setCurrentIndex(index);
        }
        selectRouteRate(row.rate, route.rateHz);
        row.address->setText(route.ip);
        row.port->setText(QString::number(route.port));
        row.enabled->setChecked(route.enabled);
        // The toggled handler runs only when the check actually changes, so the visibility is also
        // set here.
        for (QWidget* editor : {static_cast<QWidget*>(row.protocol), static_cast<QWidget*>(row.rate),
                                static_cast<QWidget*>(row.address), static_cast<QWidget*>(row.port)}) {
            editor->setVisible(route.enabled);
        }
    }
    storageDirectory_ = config.storageDirectory;
    storageLabel_->setText(storageDirectory_.isEmpty() ? Tavelin::tr("未设置") : storageDirectory_);
    // An unknown format keeps the current selection, like an unknown mode above.
    const int format = recordFormatBox_->findData(config.recordFileFormat);
    if (format >= 0) {
        recordFormatBox_->setCurrentIndex(format);
    }
    sending_ = config.udpSendEnabled;
    refreshUdpPage();
}

// Derives the whole page from the rows, sending_, the packet rates and the override. It emits none
// of the dialog's signals and stores nothing, so the setters can call it freely without starting a
// loop.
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
        // The rate stays editable while sending; everything else about a route is locked until
        // sending stops.
        row.rate->setEnabled(true);
    }
    addButton_->setVisible(routeCount_ < kUdpRouteCount);
    addButton_->setEnabled(!sending_);
    removeButton_->setEnabled(!sending_ && routeCount_ >= 2);
    sendButton_->setText(sending_ ? Tavelin::tr("停止发送") : Tavelin::tr("开始发送"));
    sendButton_->setProperty("sending", sending_);
    // A changed property alone does not make Qt apply the style sheet again. Without these two
    // calls the button would keep the colours of its former state.
    sendButton_->style()->unpolish(sendButton_);
    sendButton_->style()->polish(sendButton_);

    const QString error = validateRoutes();
    // Stopping must remain possible whatever the fields say; only starting requires valid routes.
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
        // The two strings go in with one call, so a percent sign in the typed port is not taken
        // for a placeholder. While sending, the measured packet rate is added, which may differ
        // from the chosen rate.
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
    // A message from setSendStatus comes first, then the summary of valid routes, then the first
    // problem, which keeps the neutral level 1.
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

// When PICO goes away, routes in its mode are moved to the first protocol. They are not moved back
// when it returns; only the entry becomes selectable again.
void SettingsDialog::setPicoAvailable(bool available)
{
    picoAvailable_ = available;
    bool switched = false;
    for (int i = 0; i < routeCount_; ++i) {
        QComboBox* box = routes_[i].protocol;
        applyPicoEntry(box);
        if (!available && box->currentData().toInt() == kBodyMode) {
            // Blocked so that each box does not store and announce its own change; the block below
            // does so once for all of them.
            const QSignalBlocker block(box);
            box->setCurrentIndex(0);
            switched = true;
        }
    }
    // Does the work of routeEdited(true), and only if a route really changed.
    if (switched) {
        saveRoutes();
        statusOverride_.clear();
        emit settingsChanged();
        refreshUdpPage();
    }
}

// The caller must pass kUdpRouteCount values, one per slot, including slots that have no row.
void SettingsDialog::setRoutePacketRates(const int rates[kUdpRouteCount])
{
    std::copy(rates, rates + kUdpRouteCount, packetRates_);
    refreshUdpPage();
}

// Stopping also drops the last status message, while starting keeps it.
void SettingsDialog::setUdpSending(bool sending)
{
    sending_ = sending;
    if (!sending) {
        statusOverride_.clear();
    }
    refreshUdpPage();
}

// The message stays until an edit or a stop clears it. An empty text hands the line back to the
// computed status, and the level then has no effect.
void SettingsDialog::setSendStatus(const QString& text, int level)
{
    statusOverride_ = text;
    statusLevel_ = level;
    refreshUdpPage();
}

}  // namespace tav
