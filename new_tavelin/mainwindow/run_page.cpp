/*
 * Builds the control page with its four tabs (run, calibration, configuration, extras) and keeps
 * the run tab in step with the controller. The constructor builds the controls, puts them into
 * scrolling tabs, connects the signals and only then loads the current state. From then on data
 * flows two ways: applyState writes a controller state into the widgets, and the widgets' handlers
 * pass user choices to the controller. Handlers get the controller through liveController where a
 * change made by applyState must not be sent back.
 */
#include "mainwindow/run_page.h"

#include "core/controller/app_controller.h"
#include "core/text_table.h"
#include "dialogs/device_connection_dialog.h"
#include "dialogs/user_manager_dialog.h"
#include "mainwindow/scroll_follower.h"

#include <QAbstractTextDocumentLayout>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTextDocument>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace tav {
namespace {

constexpr int kPreferredExtraPx = 8;
constexpr int kTabIconLabelPx = 24;
constexpr int kTabIconPx = 20;
constexpr int kCardIconPx = 19;
constexpr int kCardIconLabelPx = 20;
constexpr int kStatusDotPx = 8;
constexpr int kComboHeightPx = 34;
constexpr int kDetectMinHeightPx = 38;
constexpr int kDetectIconPx = 18;
constexpr int kClearIconPx = 14;
constexpr int kManageUsersHeightPx = 28;
constexpr int kRunLogMinHeightPx = 120;
constexpr int kLabelColumnMinPx = 44;
// Has to contain kDefaultBaud, since the combo box looks the default up in this list and would
// start with no selection if it were not found.
constexpr int kBaudRates[] = {115200, 230400, 460800, 921600, 1000000, 1500000, 2000000, 3000000};
constexpr int kDefaultBaud = 921600;

const char* const kActiveIconColour = "#00c4b3";
const char* const kInactiveIconColour = "#868d94";
const char* const kSearchIcon = ":/app/icons/search.svg";
const char* const kTabIconProperty = "tabIconPath";

// Translated fragments whose lines stay out of the run log, in the order they are tested.
const char* const kLoginFragments[] = {
    QT_TRANSLATE_NOOP("Tavelin", "已登录用户"),
    QT_TRANSLATE_NOOP("Tavelin", "已退出登录"),
    QT_TRANSLATE_NOOP("Tavelin", "请先登录"),
    QT_TRANSLATE_NOOP("Tavelin", "登录失败"),
};
// Kept apart from the fragments because it counts only at the start of a line; the same words
// further on do not hide a line.
const char* const kLoginPrefix = QT_TRANSLATE_NOOP("Tavelin", "已登录：");


bool englishLocale() { return QLocale().language() == QLocale::English; }

// Built once and shared by later calls. Its rules match on object names and on the runCard and
// cardTitle properties, so renaming one of those in the building code silently drops its style.
const QString& runStyleSheet()
{
    static const QString sheet = QStringLiteral(
        "QWidget#runtimePage { background: #202020; }"
        "QFrame[runCard=\"true\"] { background: #242424; border: 1px solid #333333; border-radius: 10px; }"
        "QLabel { background: transparent; color: #9a9fa5; }"
        "QLabel[cardTitle=\"true\"] { color: #dedede; font-size: 13px; font-weight: 600; }"
        "QComboBox { background: #262626; border: 1px solid #3a3a3a; border-radius: 6px; padding: 4px 9px;"
        "  min-height: 24px; color: #d4d4d4; font-weight: 500; }"
        "QComboBox:hover { border-color: #555555; }"
        "QComboBox:disabled { background: #222222; border-color: #333333; color: #929292; }"
        "QPushButton { background: #2d2d2d; border: 1px solid #3e3e3e; border-radius: 6px; padding: 4px 12px;"
        "  color: #cccccc; font-weight: 500; }"
        "QPushButton:hover { background: #383838; border-color: #555555; color: #eeeeee; }"
        "QPushButton:pressed { background: #222222; }"
        "QPushButton#detectDevicesButton { background: #00a99e; border: 1px solid #00bcb0; color: #e5fffa;"
        "  font-weight: 600; }"
        "QPushButton#detectDevicesButton:hover { background: #00b8ab; border-color: #19d0bf; }"
        "QPushButton#detectDevicesButton:pressed { background: #008e85; }"
        "QPushButton#detectDevicesButton:disabled { background: #292929; border-color: #393939; color: #787878; }"
        "QPushButton#clearRunLog { background: transparent; border: none; padding: 0px 2px; color: #969ba1;"
        "  font-size: 12px; min-height: 20px; }"
        "QPushButton#clearRunLog:hover { color: #dedede; }"
        "QPlainTextEdit#runLog { background: #191919; border: 1px solid #333333; border-radius: 7px; padding: 7px;"
        "  color: #b9bec4; font-size: 12px; }"
        "QScrollBar:vertical { background: transparent; width: 6px; margin: 3px 0px 3px 0px; }"
        "QScrollBar::handle:vertical { background: #454545; border-radius: 3px; min-height: 26px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }");
    return sheet;
}

QString scrollAreaStyleSheet(bool thin)
{
    if (thin) {
        return QStringLiteral(
            "QScrollArea { background: #202020; border: none; }"
            "QScrollBar:vertical { background: #202020; width: 5px; margin: 2px 0px 2px 0px; }"
            "QScrollBar::handle:vertical { background: #454545; border-radius: 2px; min-height: 24px; }"
            "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }"
            "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }");
    }
    return QStringLiteral(
        "QScrollBar:vertical { background: #202020; width: 12px; margin: 0px; }"
        "QScrollBar::handle:vertical { background: #454545; border-radius: 4px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }");
}

QPalette scrollAreaPalette()
{
    QPalette palette;
    // The same colours go to all three groups, so the area does not change its look when the
    // window loses focus or is disabled.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Window, QColor(0x20, 0x20, 0x20));
        palette.setColor(group, QPalette::Base, QColor(0x20, 0x20, 0x20));
        palette.setColor(group, QPalette::Button, QColor(0x30, 0x30, 0x30));
        palette.setColor(group, QPalette::WindowText, QColor(0xd4, 0xd4, 0xd4));
    }
    return palette;
}

// The icon's opaque shape filled with one colour.
QIcon tintedTabIcon(const QString& path, const QColor& colour)
{
    QPixmap pixmap;
    // When the path does not load directly as a pixmap, QIcon gets a try at rendering it. A loaded
    // image is scaled to fit with its proportions kept: 40 x 20 becomes 20 x 10.
    if (!pixmap.load(path)) {
        pixmap = QIcon(path).pixmap(kTabIconPx, kTabIconPx);
    } else {
        pixmap = pixmap.scaled(kTabIconPx, kTabIconPx, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    // Neither way gave an image. Painting on a null pixmap would fail, so the caller gets an empty
    // icon and the label stays blank.
    if (pixmap.isNull()) {
        return {};
    }
    QPainter painter(&pixmap);
    // SourceIn keeps the alpha of the pixels already there and replaces their colour, so
    // transparent parts stay transparent and soft edges stay soft.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), colour);
    painter.end();
    return QIcon(pixmap);
}

void showTabIcon(QLabel* label, const QString& path, bool active)
{
    // The tint starts again from the icon's path each time, so repeated switches between active
    // and inactive do not wear down the image.
    const QIcon icon = tintedTabIcon(path, QColor(QLatin1String(active ? kActiveIconColour : kInactiveIconColour)));
    label->setPixmap(icon.pixmap(kTabIconPx, kTabIconPx));
}

}  // namespace

bool isLoginLogLine(const QString& line)
{
    for (const char* fragment : kLoginFragments) {
        if (line.contains(tavelinText(fragment), Qt::CaseInsensitive)) {
            return true;
        }
    }
    return line.startsWith(tavelinText(kLoginPrefix), Qt::CaseInsensitive);
}

// Keeps the log at its newest line for as long as the user leaves it there. Two signals record
// whether the bar is at its end, and the range handler acts on that record when the text grows.
// Scrolling up stops the following, and scrolling back to the end starts it again.
void followNewestLine(QPlainTextEdit* log)
{
    // Paging moves the view without a value signal, so the scroll bar's actions count too.
    QScrollBar* bar = log->verticalScrollBar();
    // Shared between the lambdas, which outlive this function; the flag is freed when the
    // connections go away with the scroll bar.
    auto follows = std::make_shared<bool>(true);
    // Reads sliderPosition and not value, because actionTriggered is sent when the slider position
    // has moved but the value has not yet followed.
    const auto notePosition = [bar, follows] { *follows = bar->sliderPosition() >= bar->maximum(); };
    QObject::connect(bar, &QScrollBar::valueChanged, bar, notePosition);
    QObject::connect(bar, &QScrollBar::actionTriggered, bar, notePosition);
    // The flag still describes the place before the growth. If the bar stood at 200 of 200 and the
    // maximum becomes 215, the flag is true and the bar moves to 215; if it stood at 150, the view
    // stays where the user is reading.
    QObject::connect(bar, &QScrollBar::rangeChanged, bar, [log, bar, follows](int, int maximum) {
        if (!*follows) {
            return;
        }
        QTextDocument* document = log->document();
        // Must be counted before setValue, since that call can lay out more lines and change the
        // count.
        const int lines = document->lineCount();
        bar->setValue(maximum);
        // The log counts a line it has not laid out as one line, and moving the view lays out the
        // lines it passes (after a change of width, all of them). A wrapped one then adds a line
        // that the log, sizing its range just now, does not hear of: the range stops short of the
        // newest line until the log sizes it again.
        if (document->lineCount() != lines) {
            QAbstractTextDocumentLayout* layout = document->documentLayout();
            // Makes the log size its range again. If the range changes, this handler runs once
            // more, and it stops repeating when a pass finds the line count unchanged.
            emit layout->documentSizeChanged(layout->documentSize());
        }
    });
}

RunPage::RunPage(AppController* controller, QWidget* parent) : QWidget(parent), controller_(controller)
{
    english_ = englishLocale();
    setObjectName(QStringLiteral("runPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 8, 4, 10);
    layout->setSpacing(0);
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("controlTabs"));

    buildRunTab();
    updateUserStatus(QString());
    buildConfigTab();
    buildCalibTab();
    buildExtrasTab();

    // The order of these four calls fixes the indexes used below: 0 run, 1 calibration, 2
    // configuration, 3 extras. The short titles and the icons are assigned by index, so a new or
    // moved tab needs both changed.
    addTab(runTab_, Tavelin::tr("运行"), true);
    // The follower needs the scroll area, which exists only once addTab has wrapped the
    // calibration tab.
    calibLogFollower_ = new ScrollFollower(addTab(calibTab_, Tavelin::tr("标定"), false), calibLog_);
    addTab(configTab_, Tavelin::tr("配置"), false);
    addTab(extrasTab_, Tavelin::tr("扩展"), false);

    QTabBar* bar = tabs_->tabBar();
    bar->setExpanding(false);
    bar->setUsesScrollButtons(true);
    bar->setElideMode(Qt::ElideNone);
    if (english_) {
        tabs_->setStyleSheet(QStringLiteral("QTabBar::tab { font-size: 13px; padding: 8px 8px; margin-right: 0px; }"));
        const char* const kShortTitles[] = {"Run", "Calib.", "Config", "Extras"};
        for (int i = 0; i < tabs_->count(); ++i) {
            // The full title has to be copied to the tooltip before the next line replaces it with
            // the short one.
            tabs_->setTabToolTip(i, tabs_->tabText(i));
            tabs_->setTabText(i, QLatin1String(kShortTitles[i]));
        }
    }
    // The first tab added is the current one, so it alone starts in the active colour. The signal
    // that recolours the icons is connected further down.
    setTabIcon(0, QStringLiteral(":/app/icons/start.svg"), true);
    setTabIcon(1, QStringLiteral(":/app/icons/calib_tab.png"), false);
    setTabIcon(2, QStringLiteral(":/app/icons/config_tab.svg"), false);
    setTabIcon(3, QStringLiteral(":/app/icons/extend.svg"), false);
    layout->addWidget(tabs_);

    // Connected only now, so that filling the controls above called nothing on the controller.
    connect(tabs_, &QTabWidget::currentChanged, this, &RunPage::updateTabIcons);
    connectExtrasTab();
    connectRunTab();
    connectConfigTab();
    connectCalibTab();

    const AppState state = controller_ ? controller_->state() : AppState();
    // The casts give the list a single element type. The filter lets eventFilter show the tooltips
    // of these controls while they are disabled.
    for (QWidget* gated : {static_cast<QWidget*>(detectButton_), static_cast<QWidget*>(baudCombo_),
                           static_cast<QWidget*>(basicButtons_[0]), static_cast<QWidget*>(basicButtons_[1]),
                           static_cast<QWidget*>(pinchButtons_[0]), static_cast<QWidget*>(pinchButtons_[1]),
                           static_cast<QWidget*>(cancelCalibButton_)}) {
        gated->installEventFilter(this);
    }
    // The users are listed before the state is applied, because applyRunState selects the
    // signed-in user by searching the combo box.
    refreshUsers();
    applyState(state);
    refreshCalibEditors();
    refreshPicoStatus();
    if (controller_ && controller_->bodyIkMode()) {
        setBodyOptionsVisible(true);
    }
}

RunPage::~RunPage() = default;

// Adds a framed card to the run tab and returns it with a vertical layout whose first item is the
// title row. buildRunTab relies on that position to put buttons beside the title. The title comes
// in untranslated and is translated here. runLayout_ must already exist. A stretch of 0 keeps the
// card at its natural height, while the log card's 1 takes the space left over.
QFrame* RunPage::addCard(const char* objectName, const char* title, const char* iconPath, int stretch)
{
    auto* card = new QFrame(runTab_);
    card->setObjectName(QLatin1String(objectName));
    card->setProperty("runCard", true);
    auto* box = new QVBoxLayout(card);
    box->setContentsMargins(12, 12, 12, 12);
    box->setSpacing(10);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    auto* icon = new QLabel(card);
    icon->setFixedSize(kCardIconLabelPx, kCardIconLabelPx);
    icon->setPixmap(QIcon(QLatin1String(iconPath)).pixmap(kCardIconPx, kCardIconPx));
    titleRow->addWidget(icon);
    auto* titleLabel = new QLabel(tavelinText(title), card);
    titleLabel->setProperty("cardTitle", true);
    titleRow->addWidget(titleLabel, 1);
    box->addLayout(titleRow);
    runLayout_->addWidget(card, stretch);
    return card;
}

void RunPage::buildRunTab()
{
    runTab_ = new QWidget(tabs_);
    runTab_->setObjectName(QStringLiteral("runtimePage"));
    runTab_->setStyleSheet(runStyleSheet());
    runLayout_ = new QVBoxLayout(runTab_);
    runLayout_->setContentsMargins(10, 12, 10, 10);
    runLayout_->setSpacing(10);

    QFrame* userCard = addCard("userCard", QT_TRANSLATE_NOOP("Tavelin", "用户配置"), ":/app/icons/user.svg", 0);
    auto* userBox = qobject_cast<QVBoxLayout*>(userCard->layout());
    manageUsersButton_ = new QPushButton(Tavelin::tr("管理用户"), userCard);
    manageUsersButton_->setObjectName(QStringLiteral("manageUsers"));
    manageUsersButton_->setCursor(Qt::PointingHandCursor);
    manageUsersButton_->setAutoDefault(false);
    manageUsersButton_->setFixedHeight(kManageUsersHeightPx);
    // Item 0 is the title row made by addCard. The title label in it has the stretch, so a button
    // added after it ends up at the right edge.
    qobject_cast<QHBoxLayout*>(userBox->itemAt(0)->layout())->addWidget(manageUsersButton_);
    auto* userGrid = new QGridLayout;
    userGrid->setHorizontalSpacing(8);
    userGrid->setVerticalSpacing(10);
    userGrid->setColumnMinimumWidth(0, kLabelColumnMinPx);
    userGrid->setColumnStretch(1, 1);
    userGrid->addWidget(new QLabel(Tavelin::tr("用户"), userCard), 0, 0);
    userCombo_ = new QComboBox(userCard);
    userCombo_->setObjectName(QStringLiteral("runUser"));
    userCombo_->setPlaceholderText(Tavelin::tr("请先新增用户"));
    // Sizes the box by the minimum length of 4 characters and not by its entries, so a long user
    // name cannot widen the whole page.
    userCombo_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    userCombo_->setMinimumContentsLength(4);
    userCombo_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    userCombo_->setFixedHeight(kComboHeightPx);
    userGrid->addWidget(userCombo_, 0, 1);
    auto* userStatusRow = new QHBoxLayout;
    userStatusRow->setContentsMargins(0, 0, 0, 0);
    userStatusRow->setSpacing(6);
    userDot_ = new QLabel(userCard);
    userDot_->setFixedSize(kStatusDotPx, kStatusDotPx);
    userStatusRow->addWidget(userDot_, 0, Qt::AlignVCenter);
    userStatus_ = new QLabel(userCard);
    userStatus_->setWordWrap(true);
    userStatusRow->addWidget(userStatus_, 1, Qt::AlignVCenter);
    userGrid->addLayout(userStatusRow, 1, 0, 1, 2);
    userBox->addLayout(userGrid);

    QFrame* deviceCard =
        addCard("deviceConnectionCard", QT_TRANSLATE_NOOP("Tavelin", "设备连接"), ":/app/icons/link.svg", 0);
    auto* deviceBox = qobject_cast<QVBoxLayout*>(deviceCard->layout());
    detectButton_ = new QPushButton(Tavelin::tr("检测并连接设备"), deviceCard);
    detectButton_->setObjectName(QStringLiteral("detectDevicesButton"));
    detectButton_->setMinimumHeight(kDetectMinHeightPx);
    detectButton_->setIcon(QIcon(QLatin1String(kSearchIcon)));
    detectButton_->setIconSize(QSize(kDetectIconPx, kDetectIconPx));
    detectButton_->setEnabled(userReady());
    deviceBox->addWidget(detectButton_);
    auto* connectionRow = new QHBoxLayout;
    connectionRow->setSpacing(6);
    connectionDot_ = new QLabel(deviceCard);
    connectionDot_->setFixedSize(kStatusDotPx, kStatusDotPx);
    connectionRow->addWidget(connectionDot_, 0, Qt::AlignVCenter);
    connectionText_ = new QLabel(Tavelin::tr("未连接设备"), deviceCard);
    connectionText_->setWordWrap(true);
    connectionRow->addWidget(connectionText_, 1);
    portCount_ = new QLabel(deviceCard);
    portCount_->setStyleSheet(QStringLiteral("font-size: 12px; color: #8b9096;"));
    portCount_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    connectionRow->addWidget(portCount_);
    deviceBox->addLayout(connectionRow);
    connectionDetails_ = new QLabel(deviceCard);
    connectionDetails_->setWordWrap(true);
    connectionDetails_->setTextFormat(Qt::RichText);
    connectionDetails_->setStyleSheet(QStringLiteral("font-size: 12px; color: #9a9fa5;"));
    connectionDetails_->hide();
    deviceBox->addWidget(connectionDetails_);
    auto* baudRow = new QHBoxLayout;
    baudRow->setSpacing(8);
    auto* baudLabel = new QLabel(Tavelin::tr("波特率"), deviceCard);
    baudLabel->setMinimumWidth(kLabelColumnMinPx);
    baudRow->addWidget(baudLabel);
    baudCombo_ = new QComboBox(deviceCard);
    baudCombo_->setFixedHeight(kComboHeightPx);
    baudCombo_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    for (const int baud : kBaudRates) {
        // The rate is stored as item data too, so that lookups and the change handler work with
        // the number and not with the text.
        baudCombo_->addItem(QString::number(baud), baud);
    }
    baudCombo_->setCurrentIndex(baudCombo_->findData(kDefaultBaud));
    baudRow->addWidget(baudCombo_, 1);
    deviceBox->addLayout(baudRow);

    QFrame* logCard = addCard("runLogCard", QT_TRANSLATE_NOOP("Tavelin", "运行日志"), ":/app/icons/log.svg", 1);
    auto* logBox = qobject_cast<QVBoxLayout*>(logCard->layout());
    clearLogButton_ = new QPushButton(QIcon(QStringLiteral(":/app/icons/trash.svg")), Tavelin::tr("清空"), logCard);
    clearLogButton_->setObjectName(QStringLiteral("clearRunLog"));
    clearLogButton_->setIconSize(QSize(kClearIconPx, kClearIconPx));
    clearLogButton_->setCursor(Qt::PointingHandCursor);
    qobject_cast<QHBoxLayout*>(logBox->itemAt(0)->layout())->addWidget(clearLogButton_);
    runLog_ = new QPlainTextEdit(logCard);
    runLog_->setObjectName(QStringLiteral("runLog"));
    runLog_->setReadOnly(true);
    // Once the limit is reached the oldest lines are removed as new ones arrive, so a long session
    // does not grow the log without end.
    runLog_->setMaximumBlockCount(kRunLogBlockLimit);
    runLog_->setMinimumHeight(kRunLogMinHeightPx);
    runLog_->setPlaceholderText(Tavelin::tr("运行信息将在这里显示"));
    logBox->addWidget(runLog_, 1);
}

// Wraps a page in a scroll area that takes ownership of it, and adds the area as the last tab. The
// area is returned for callers that need to scroll it.
QScrollArea* RunPage::addTab(QWidget* content, const QString& title, bool thinScrollBar)
{
    auto* area = new QScrollArea(tabs_);
    area->setFrameShape(QFrame::NoFrame);
    // The page follows the width of the area. As the horizontal bar is switched off, content that
    // needs more width than that cannot be reached by scrolling.
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setStyleSheet(scrollAreaStyleSheet(thinScrollBar));
    area->setPalette(scrollAreaPalette());
    content->setAutoFillBackground(false);
    area->setWidget(content);
    area->viewport()->setAutoFillBackground(false);
    tabs_->addTab(area, title);
    return area;
}

void RunPage::setTabIcon(int index, const QString& iconPath, bool active)
{
    if (!tabs_ || index < 0) {
        return;
    }
    auto* label = new QLabel(tabs_->tabBar());
    label->setFixedSize(kTabIconLabelPx, kTabIconLabelPx);
    label->setAlignment(Qt::AlignCenter);
    label->setContentsMargins(0, 0, 0, 0);
    // Lets clicks on the icon pass through to the tab below; otherwise the label would take them
    // and the tab would not be selected there.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // updateTabIcons reads the path back from this property when it has to draw the icon in the
    // other colour.
    label->setProperty(kTabIconProperty, iconPath);
    showTabIcon(label, iconPath, active);
    tabs_->tabBar()->setTabButton(index, QTabBar::RightSide, label);
}

void RunPage::updateTabIcons()
{
    QTabBar* bar = tabs_->tabBar();
    for (int i = 0; i < bar->count(); ++i) {
        auto* label = qobject_cast<QLabel*>(bar->tabButton(i, QTabBar::RightSide));
        const QString path = label ? label->property(kTabIconProperty).toString() : QString();
        // The path is empty when the tab has no label or the label carries no path, so this one
        // test also keeps a null label away from showTabIcon.
        if (!path.isEmpty()) {
            showTabIcon(label, path, i == tabs_->currentIndex());
        }
    }
}

void RunPage::connectRunTab()
{
    connect(clearLogButton_, &QPushButton::clicked, runLog_, &QPlainTextEdit::clear);
    followNewestLine(runLog_);
    connect(manageUsersButton_, &QPushButton::clicked, this, &RunPage::openUserManager);
    connect(baudCombo_, &QComboBox::currentIndexChanged, this, [this] {
        // The combo box also signals when applyRunState sets it. liveController returns null then,
        // so the controller is not handed back its own rate.
        if (AppController* c = liveController()) {
            c->setBaudRate(baudCombo_->currentData().toInt());
        }
    });
    connect(detectButton_, &QPushButton::clicked, this, &RunPage::onDetectClicked);
    connect(userCombo_, &QComboBox::currentIndexChanged, this, &RunPage::onUserChosen);
}

bool RunPage::eventFilter(QObject* watched, QEvent* event)
{
    // Shows the tooltip of a disabled control, which can tell why it is disabled, and returns true
    // so that the event is not handled a second time. Enabled controls and empty tooltips take the
    // normal path.
    if (event->type() == QEvent::ToolTip) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && !widget->isEnabled() && !widget->toolTip().isEmpty()) {
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), widget->toolTip(), widget);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void RunPage::appendLog(const QString& line)
{
    if (!isLoginLogLine(line)) {
        runLog_->appendPlainText(line);
    }
}

void RunPage::onPortsChanged(const QStringList& ports)
{
    portCount_->setText(Tavelin::tr("串口：%1 个").arg(ports.size()));
}

int RunPage::preferredWidth() const
{
    const QMargins margins = layout()->contentsMargins();
    // The tab bar must fit without its scroll buttons: margins of 10 and 4, a bar of 300 and the
    // extra 8 ask for 322. A smaller sum than the minimum is raised to it.
    const int widthPx = margins.left() + margins.right() + tabs_->tabBar()->sizeHint().width() + kPreferredExtraPx;
    return std::max(widthPx, kMinPreferredWidthPx);
}

void RunPage::refreshTabBar()
{
    QTabBar* bar = tabs_->tabBar();
    bar->setUsesScrollButtons(true);
    bar->hide();
    bar->show();
    updateTabIcons();
}

bool RunPage::userReady() const { return controller_ && !controller_->currentUser().isEmpty(); }

// Null while applyState is writing to the widgets, and also when there is no controller. Handlers
// that change the controller should ask here and do nothing on null, or a state update would come
// back as a user's choice.
AppController* RunPage::liveController() const { return applyingState_ ? nullptr : controller_; }

void RunPage::applyControllerState() { applyState(controller_ ? controller_->state() : AppState()); }

// Runs the user dialog modally and signs in the chosen user if it was accepted. The list, the
// state and the calibration editors are refreshed after a cancel as well.
void RunPage::openUserManager()
{
    UserManagerDialog dialog(controller_, controller_ ? controller_->currentUser() : QString(), this);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    const QString chosen = dialog.selectedUserName();
    QString error;
    if (accepted && !chosen.isEmpty() && controller_) {
        controller_->setCurrentUser(chosen, &error);
    }
    refreshUsers();
    applyControllerState();
    // Must come after applyControllerState, because applyState calls updateUserStatus with an
    // empty text and would replace the message.
    if (!error.isEmpty()) {
        updateUserStatus(error);
    }
    refreshCalibEditors();
}

void RunPage::onUserChosen()
{
    AppController* c = liveController();
    // An index below 0 means the combo box has no selection, for instance after it was emptied, so
    // there is no user to sign in.
    if (!c || userCombo_->currentIndex() < 0) {
        return;
    }
    QString error;
    if (c->setCurrentUser(userCombo_->currentData().toString(), &error)) {
        refreshCalibEditors();
    } else {
        applyControllerState();  // puts the signed-in user back into the combo
        // Shown last for the same reason as in openUserManager: applying the state resets the user
        // status.
        updateUserStatus(error);
    }
}

void RunPage::onDetectClicked()
{
    // One button does both jobs. While a session runs the click only stops it, and the return
    // keeps the same click from going on to open the connection dialog.
    if (sessionRunning_) {
        if (controller_) {
            controller_->stopSession();
        }
        return;
    }
    // userReady comes first because it also checks that the controller exists, which the next
    // access depends on. An open playback blocks a new connection.
    if (userReady() && !controller_->state().playbackOpen) {
        // The dialog starts the session itself.
        DeviceConnectionDialog dialog(controller_, window());
        dialog.exec();
    }
}

// Writes a whole controller state into the page. The flag is raised before the first widget
// changes and lowered after the last, which silences handlers that go through liveController. An
// early return added in between would leave it raised, and those handlers would ignore the user
// from then on.
void RunPage::applyState(const AppState& state)
{
    applyingState_ = true;
    sessionRunning_ = state.sessionRunning;
    updateConnectionSummary(state);
    applyRunState(state);
    updateUserStatus(QString());
    applyConfigState(state);
    updateCalibrationGates(state);
    applyingState_ = false;
}

void RunPage::applyRunState(const AppState& state)
{
    const int baudIndex = baudCombo_->findData(state.baudRate);
    // A rate that is not in the list leaves the selection as it is: 921600 is found at index 3,
    // while 9600 gives -1 and is skipped.
    if (baudIndex >= 0) {
        baudCombo_->setCurrentIndex(baudIndex);
    }
    const bool idle = !state.sessionRunning && !state.playbackOpen;
    const bool ready = userReady();
    baudCombo_->setEnabled(idle && ready);
    if (state.sessionRunning) {
        detectButton_->setText(Tavelin::tr("停止"));
        detectButton_->setIcon(QIcon());
    } else {
        detectButton_->setText(Tavelin::tr("检测并连接设备"));
        detectButton_->setIcon(QIcon(QLatin1String(kSearchIcon)));
    }
    // While a session runs the button means stop and stays usable in any case. Otherwise it needs
    // a signed-in user and no open playback.
    detectButton_->setEnabled(state.sessionRunning || (idle && ready));
    // Does not ask for a signed-in user as the other controls do, since choosing an entry here is
    // a way to sign in. A session, a playback or a calibration locks it.
    userCombo_->setEnabled(idle && !state.calibrationBusy);
    const QString user = controller_ ? controller_->currentUser() : QString();
    if (!user.isEmpty() && user != usersListedFor_ && userCombo_->findData(user) < 0) {
        // Signed in as a user made since the list was read; read once per sign-in, since a
        // user the folder does not list stays missing on every state update.
        refreshUsers();
    }
    // Keeps the selection below from signalling a change. A user who is not in the list gives -1,
    // which clears the selection and lets the placeholder text show.
    const QSignalBlocker blocker(userCombo_);
    userCombo_->setCurrentIndex(userCombo_->findData(user));
}

}  // namespace tav
