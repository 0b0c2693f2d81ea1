/*
 * Builds a four-page window with a navigation list on the left and keeps pointers to the labels
 * and buttons whose contents change later. Update data is pulled: each signal from the update
 * service leads to refreshUpdateStatus(), which reads the whole service state again and redraws
 * the box. Hardware data is pushed: the query button only emits a signal, and the setters fill or
 * reset one hand's panel. Fault labels carry their raw state and value as dynamic properties,
 * which the click filter's dialog reads back when it opens. The page builders must run before the
 * connections and setters, because these use the widgets without null checks.
 */
#include "dialogs/about_dialog.h"

#include "core/core_texts.h"
#include "core/text_table.h"
#include "dialogs/fault_codes.h"
#include "dialogs/status_tone.h"
#include "dialogs/update_box.h"
#include "update/selfupdate/update_prompts.h"
#include "update/selfupdate/update_service.h"
#include "update/upgrade/fingertip_upgrade_page.h"
#include "update/upgrade/glove_upgrade_page.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>

namespace tav {
namespace {

constexpr int kDialogWidthPx = 1080;
constexpr int kDialogHeightPx = 760;
constexpr int kNavigationWidthPx = 220;
constexpr int kActionButtonMinHeightPx = 38;
constexpr int kCheckButtonHeightPx = 28;
constexpr int kFaultDialogMinWidthPx = 420;
constexpr int kNodeColumns = 3;

constexpr char kNavigationSheet[] =
    "QListWidget { background: #2d2d30; border: 1px solid #444; border-radius: 10px; padding: 16px 12px; outline: "
    "none; }QListWidget::item { padding: 8px 14px; border-radius: 8px; margin: 1px 0px; min-height: 0px; }"
    "QListWidget::item:selected { background: #3f6db5; color: white; }";
constexpr char kBlueButtonSheet[] =
    "QPushButton { color: white; font-weight: 600; min-width: 112px; padding: 8px 18px; border: 1px solid #5dade2; "
    "border-radius: 10px; background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #2e86de, stop:1 #5b6ee1); }"
    "QPushButton:hover:enabled { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #3498db, stop:1 "
    "#6c7ae0); }QPushButton:pressed:enabled { background: #2d6cdf; }"
    "QPushButton:disabled { color: #d6e8ff; background: #6888c9; border-color: #7c9bd4; }";
constexpr char kAmberButtonSheet[] =
    "QPushButton { color: white; font-weight: 600; min-width: 112px; padding: 8px 18px; border: 1px solid #ffb347; "
    "border-radius: 10px; background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #f39c12, stop:1 #e67e22); }"
    "QPushButton:disabled { color: #fff4df; background: #b9770e; border-color: #d68910; }";
constexpr char kPendingImportSheet[] = "QLabel { color: #E0B878; font-weight: 600; }";
// The %1 is filled through arg() with the header colour from faultColour(), so another percent
// sign followed by a digit in this sheet would be taken as a placeholder too.
constexpr char kFaultDialogSheet[] =
    "QDialog { background: #2d2d30; }QLabel { color: #E6E6E6; font-size: 14px; }QLabel#faultHeader { color: %1; "
    "font-size: 15px; font-weight: 700; }QPushButton { color: white; background: #3f6db5; border: 1px solid #5b86c9; "
    "border-radius: 8px; padding: 6px 22px; }QPushButton:hover { background: #4a7bc8; }";
constexpr char kFaultGrey[] = "#9AA4AE";
constexpr char kFaultAmber[] = "#E0B878";
constexpr char kFaultTeal[] = "#6FC2B4";

QString notFetched() { return Tavelin::tr("未获取"); }
QString notConnected() { return Tavelin::tr("未连接"); }

// Text made only of spaces counts as missing, so a value row shows the placeholder instead of
// looking blank.
QString trimmedOrNotFetched(const QString& text)
{
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? notFetched() : trimmed;
}

// Shared by the fault label and the header of its dialog, so both show the same colour. Without a
// valid word the value is ignored and the result is grey; a valid word is amber when a bit is set
// and teal when it is 0.
QString faultColour(int state, std::uint32_t value)
{
    if (state != kFaultValid) {
        return QLatin1String(kFaultGrey);
    }
    return QLatin1String(value != 0 ? kFaultAmber : kFaultTeal);
}

// Safe to call again on the same button: setHardwareQueryBusy() uses it to switch between the
// amber busy look and the blue normal one.
void styleInfoButton(QPushButton* button, bool busy)
{
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(kActionButtonMinHeightPx);
    button->setStyleSheet(QLatin1String(busy ? kAmberButtonSheet : kBlueButtonSheet));
}

// Left press and release run the action once, after the click is done; other events pass.
class ClickToActivateFilter : public QObject {
public:
    // The parent owns the filter. makeFaultLabelClickable() passes the watched label, so the
    // filter is destroyed together with it.
    ClickToActivateFilter(QObject* parent, std::function<void()> action) : QObject(parent), action_(std::move(action))
    {
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonPress &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            // Returning true ends the press here, so neither the label nor a widget behind it
            // handles it.
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            if (action_) {
                // The zero delay lets the release event finish before the action runs, which
                // matters because the action opens a modal dialog with its own event loop. With
                // the filter as context object, a pending call is dropped if the label and its
                // filter are destroyed first.
                QTimer::singleShot(0, this, action_);
            }
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> action_;
};

}  // namespace

QLabel* makeValueLabel(QWidget* parent)
{
    auto* label = new QLabel(notFetched(), parent);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// Depends on the properties faultState and faultValue written by setFaultLabel(), and faultMain
// and faultTitle written by makeFaultLabelClickable(). The names must match in all three places: a
// property that was not set reads as 0, false or an empty string without an error.
void showFaultDetailsDialog(QWidget* parent, QObject* faultLabel)
{
    const int state = faultLabel->property("faultState").toInt();
    const std::uint32_t value = faultLabel->property("faultValue").toUInt();
    const bool main = faultLabel->property("faultMain").toBool();
    const QString title = faultLabel->property("faultTitle").toString();

    // Lives on the stack and is the parent of the widgets below, so they are destroyed with it
    // when the function returns.
    QDialog dialog(parent);
    dialog.setWindowTitle(title.isEmpty() ? Tavelin::tr("故障说明") : title);
    dialog.setModal(true);
    dialog.setMinimumWidth(kFaultDialogMinWidthPx);
    dialog.setStyleSheet(QString::fromLatin1(kFaultDialogSheet).arg(faultColour(state, value)));
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(20, 18, 20, 14);
    layout->setSpacing(12);
    auto* header = new QLabel(dialog.windowTitle(), &dialog);
    // The style sheet selects this label by its object name, so the name and the selector must
    // change together.
    header->setObjectName(QStringLiteral("faultHeader"));
    auto* body = new QLabel(faultDetailsText(state, value, main), &dialog);
    body->setObjectName(QStringLiteral("faultBody"));
    body->setWordWrap(true);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(Tavelin::tr("知道了"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    layout->addWidget(header);
    layout->addWidget(body);
    layout->addWidget(buttons);
    // Blocks in a nested event loop until the dialog is closed. The state and value were copied
    // above, so a label update in the meantime does not change the open text.
    dialog.exec();
}

// Creates the pages first, then connects the buttons they contain, and last fills in the starting
// texts. Moving a connection or a refresh ahead of the page builders would use null widget
// pointers.
AboutDialog::AboutDialog(AppController* controller, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(Tavelin::tr("关于"));
    resize(kDialogWidthPx, kDialogHeightPx);
    auto* main = new QHBoxLayout(this);
    main->setContentsMargins(10, 10, 10, 10);
    main->setSpacing(10);

    navigation_ = new QListWidget(this);
    navigation_->setFixedWidth(kNavigationWidthPx);
    // The row number is used directly as the page index, so these entries must stay in the same
    // order as the pages added below. A new page needs an entry at the same position.
    navigation_->addItems({Tavelin::tr("上位机版本"), Tavelin::tr("硬件版本"), Tavelin::tr("手套升级"),
                           Tavelin::tr("指尖升级")});
    navigation_->setSpacing(8);
    navigation_->setStyleSheet(QLatin1String(kNavigationSheet));
    pages_ = new QStackedWidget(this);
    main->addWidget(navigation_);
    main->addWidget(pages_, 1);
    connect(navigation_, &QListWidget::currentRowChanged, pages_, &QStackedWidget::setCurrentIndex);

    pages_->addWidget(buildSoftwarePage());
    pages_->addWidget(buildHardwarePage());
    // The upgrade pages start without a parent because addScrollablePage() puts them into a scroll
    // area, which takes ownership.
    addScrollablePage(new GloveUpgradePage(controller, nullptr));
    addScrollablePage(new FingertipUpgradePage(controller, nullptr));
    navigation_->setCurrentRow(0);

    connect(queryButton_, &QPushButton::clicked, this, &AboutDialog::hardwareRefreshRequested);
    // Without a service the three update buttons stay unconnected, and refreshUpdateStatus()
    // passes that fact on to the view.
    if (UpdateService* service = UpdateService::instance()) {
        connect(service, &UpdateService::stateChanged, this, &AboutDialog::refreshUpdateStatus);
        connect(service, &UpdateService::downloadProgress, this, &AboutDialog::refreshUpdateStatus);
        connect(service, &UpdateService::failed, this, &AboutDialog::refreshUpdateStatus);
        connect(checkButton_, &QPushButton::clicked, service, &UpdateService::checkForUpdates);
        connect(downloadButton_, &QPushButton::clicked, service, &UpdateService::startDownload);
        // The click may come long after this constructor. The guarded pointer turns null if the
        // service is destroyed by then, where a raw pointer would dangle.
        QPointer<UpdateService> guarded(service);
        connect(installButton_, &QPushButton::clicked, this, [this, guarded] {
            // Disabled first: a second click must not start a second installer.
            installButton_->setEnabled(false);
            // When the call returns false, the refresh recomputes the button from the service
            // state, which enables it again if an install is still on offer.
            if (!installUpdateAndQuit(guarded.data(), this)) {
                refreshUpdateStatus();
            }
        });
    }

    // These calls give the window its starting contents, so it shows defined texts before the
    // first signal or query result arrives.
    refreshUpdateStatus();
    resetHandInfo(HandId::Left, Tavelin::tr("左手未运行"));
    resetHandInfo(HandId::Right, Tavelin::tr("右手未运行"));
}

// Creates the version labels that setVersionInfo() fills and the update widgets that
// refreshUpdateStatus() drives. The page itself is added to the stack by the constructor.
QWidget* AboutDialog::buildSoftwarePage()
{
    auto* page = new QWidget(pages_);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto* versions = new QGroupBox(Tavelin::tr("上位机版本"), page);
    auto* form = new QFormLayout(versions);
    appVersion_ = makeValueLabel(versions);
    libraryVersions_ = makeValueLabel(versions);
    buildTime_ = makeValueLabel(versions);
    commitId_ = makeValueLabel(versions);
    form->addRow(Tavelin::tr("应用版本"), appVersion_);
    form->addRow(Tavelin::tr("运行库版本"), libraryVersions_);
    form->addRow(Tavelin::tr("编译时间"), buildTime_);
    form->addRow(QStringLiteral("Git Hash"), commitId_);
    layout->addWidget(versions);

    auto* updateBox = new QGroupBox(page);
    auto* box = new QVBoxLayout(updateBox);
    auto* header = new QHBoxLayout;
    auto* title = new QLabel(Tavelin::tr("在线更新"), updateBox);
    title->setStyleSheet(QStringLiteral("QLabel { color: #8a8f98; }"));
    checkButton_ = new QPushButton(Tavelin::tr("检查更新"), updateBox);
    checkButton_->setObjectName(QStringLiteral("checkUpdateButton"));
    checkButton_->setCursor(Qt::PointingHandCursor);
    checkButton_->setFixedHeight(kCheckButtonHeightPx);
    checkButton_->setStyleSheet(QStringLiteral("QPushButton { padding: 2px 10px; font-size: 13px; }"));
    header->addWidget(title);
    header->addWidget(checkButton_);
    header->addStretch();
    box->addLayout(header);
    updateStatus_ = new QLabel(Tavelin::tr("尚未检查更新"), updateBox);
    updateStatus_->setObjectName(QStringLiteral("updateStatus"));
    updateStatus_->setWordWrap(true);
    // The status comes from updateBoxView(), and plain text mode shows any markup characters in it
    // literally instead of letting the label detect rich text.
    updateStatus_->setTextFormat(Qt::PlainText);
    box->addWidget(updateStatus_);
    updateProgress_ = new QProgressBar(updateBox);
    updateProgress_->setObjectName(QStringLiteral("updateProgress"));
    // The bar works in percent, matching the percent field that refreshUpdateStatus() passes to
    // it.
    updateProgress_->setRange(0, 100);
    updateProgress_->setValue(0);
    updateProgress_->setTextVisible(true);
    updateProgress_->hide();
    box->addWidget(updateProgress_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    downloadButton_ = new QPushButton(Tavelin::tr("下载更新"), updateBox);
    downloadButton_->setObjectName(QStringLiteral("downloadUpdateButton"));
    installButton_ = new QPushButton(Tavelin::tr("立即更新"), updateBox);
    installButton_->setObjectName(QStringLiteral("installUpdateButton"));
    // Both buttons start hidden; refreshUpdateStatus() shows them when the computed view asks for
    // it.
    for (QPushButton* button : {downloadButton_, installButton_}) {
        styleInfoButton(button, false);
        button->hide();
        buttons->addWidget(button);
    }
    box->addLayout(buttons);
    layout->addWidget(updateBox);
    layout->addStretch();
    return page;
}

// Places the query row and status line above the scroll area, so they stay in view while the two
// hand panels scroll.
QWidget* AboutDialog::buildHardwarePage()
{
    auto* page = new QWidget(pages_);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto* row = new QHBoxLayout;
    auto* hint = new QLabel(
        Tavelin::tr("点击“获取信息”后，将复用当前已打开串口，暂停数据流、查询主控与各节点版本信息，再恢复数据流。"), page);
    hint->setWordWrap(true);
    queryButton_ = new QPushButton(Tavelin::tr("获取信息"), page);
    queryButton_->setObjectName(QStringLiteral("hardwareQueryButton"));
    styleInfoButton(queryButton_, false);
    row->addWidget(hint, 1);
    row->addWidget(queryButton_);
    layout->addLayout(row);

    hardwareStatus_ = new QLabel(Tavelin::tr("点击“获取信息”开始查询。"), page);
    hardwareStatus_->setObjectName(QStringLiteral("hardwareStatus"));
    hardwareStatus_->setWordWrap(true);
    applyStatusStyle(hardwareStatus_, kToneNeutral);
    layout->addWidget(hardwareStatus_);

    auto* area = new QScrollArea(page);
    // Lets the content follow the width of the area, so the wrapped labels reflow when the window
    // is resized.
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    auto* panels = new QVBoxLayout(content);
    panels->setContentsMargins(0, 0, 0, 0);
    panels->setSpacing(12);
    // Index 0 is the left hand and index 1 the right; handWidgets() relies on this order.
    createHandPanel(content, &hands_[0], Tavelin::tr("左手硬件"));
    createHandPanel(content, &hands_[1], Tavelin::tr("右手硬件"));
    panels->addWidget(hands_[0].panel);
    panels->addWidget(hands_[1].panel);
    panels->addStretch();
    area->setWidget(content);
    // Has to follow setWidget(), which switches the widget's background filling on.
    content->setAutoFillBackground(false);  // the dark window shows through
    layout->addWidget(area, 1);
    return page;
}

// Adds the page at the next free stack index, so the order of calls decides which navigation row
// opens it. The scroll area owns the page from setWidget() on.
void AboutDialog::addScrollablePage(QWidget* page)
{
    auto* area = new QScrollArea(pages_);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    // Without a horizontal bar, a page wider than the area is cut off at the right, so the upgrade
    // pages have to fit the width.
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    page->setContentsMargins(0, 0, 8, 0);  // room for the vertical scroll bar
    area->setWidget(page);
    // Comes after setWidget() for the same reason as on the hardware page: that call turns
    // background filling on.
    page->setAutoFillBackground(false);
    pages_->addWidget(area);
}

void AboutDialog::setVersionInfo(const QString& appVersion, const QString& libraryVersions, const QString& buildTime,
                                 const QString& commitId)
{
    appVersion_->setText(trimmedOrNotFetched(appVersion));
    libraryVersions_->setText(trimmedOrNotFetched(libraryVersions));
    buildTime_->setText(trimmedOrNotFetched(buildTime));
    commitId_->setText(trimmedOrNotFetched(commitId));
}

// Disabling the button keeps a second click from requesting another query while one is running.
// Going busy recolours the status line but leaves its text alone, and ending the busy state does
// not touch that line at all, so the caller sets the outcome through setHardwareStatus().
void AboutDialog::setHardwareQueryBusy(bool busy)
{
    queryButton_->setEnabled(!busy);
    queryButton_->setText(busy ? Tavelin::tr("获取中...") : Tavelin::tr("获取信息"));
    styleInfoButton(queryButton_, busy);
    if (busy) {
        applyStatusStyle(hardwareStatus_, kToneWarning);
    }
}

void AboutDialog::setHardwareStatus(const QString& text, bool ok)
{
    hardwareStatus_->setText(trimmedOrNotFetched(text));
    applyStatusStyle(hardwareStatus_, ok ? kToneSuccess : kToneError);
}

// Rebuilds the whole box from the current service state rather than from signal arguments, so one
// slot serves all three signals and repeated calls do no harm. The constructor and a failed
// install call it as well.
void AboutDialog::refreshUpdateStatus()
{
    UpdateBoxInput input;
    UpdateService* service = UpdateService::instance();
    input.hasService = service != nullptr;
    input.runningVersion = QCoreApplication::applicationVersion();
    // Without a service the remaining input fields keep their defaults, and hasService tells the
    // view why.
    if (service) {
        input.state = service->state();
        input.latestVersion = service->latestVersion();
        input.bytesReceived = service->bytesReceived();
        input.bytesTotal = service->bytesTotal();
        input.lastError = service->lastError();
    }
    // The decisions about texts, visibility and percent are made in updateBoxView(); the lines
    // below only copy its answer into the widgets.
    const UpdateBoxView view = updateBoxView(input);
    updateProgress_->setValue(view.percent);
    updateStatus_->setText(view.status);
    updateProgress_->setVisible(view.progressVisible);
    downloadButton_->setVisible(view.downloadVisible);
    downloadButton_->setText(view.downloadText);
    checkButton_->setEnabled(view.checkEnabled);
    checkButton_->setText(view.checkText);
    installButton_->setVisible(view.installVisible);
    // Also undoes the disabling done by the install click, which would otherwise outlast a failed
    // attempt.
    installButton_->setEnabled(view.installVisible);
}

// Mapping every value other than 1 to index 0 keeps the access inside the two-element array.
AboutDialog::HandWidgets& AboutDialog::handWidgets(HandId hand)
{
    return hands_[static_cast<std::int32_t>(hand) == 1 ? 1 : 0];
}

// Stores the part of the fault details that stays fixed for a label, its title and whether it
// belongs to the main controller. The part that changes, state and value, is written by
// setFaultLabel() on each update.
void AboutDialog::makeFaultLabelClickable(QLabel* label, const QString& title, bool mainController)
{
    label->setProperty("faultTitle", title);
    label->setProperty("faultMain", mainController);
    label->installEventFilter(
        new ClickToActivateFilter(label, [this, label] { showFaultDetailsDialog(this, label); }));
}

// Fills the given struct with the widgets of one hand. The panel is not placed in a layout here;
// buildHardwarePage() does that afterwards. The fault labels get their first state from
// resetHandInfo() at the end of the constructor.
void AboutDialog::createHandPanel(QWidget* parent, HandWidgets* w, const QString& title)
{
    w->panel = new QGroupBox(title, parent);
    auto* layout = new QVBoxLayout(w->panel);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);
    w->status = new QLabel(notFetched(), w->panel);
    w->status->setWordWrap(true);
    layout->addWidget(w->status);

    auto* controllerBox = new QGroupBox(Tavelin::tr("主控板"), w->panel);
    auto* form = new QFormLayout(controllerBox);
    // Takes the address of the struct field to fill, so the same helper serves the controller rows
    // and the node rows.
    const auto addRow = [](QFormLayout* f, const QString& label, QLabel** slot, QWidget* parentBox) {
        *slot = makeValueLabel(parentBox);
        f->addRow(label, *slot);
    };
    addRow(form, Tavelin::tr("软件版本"), &w->softwareVersion, controllerBox);
    addRow(form, Tavelin::tr("硬件版本"), &w->hardwareVersion, controllerBox);
    addRow(form, Tavelin::tr("底板版本"), &w->boardVersion, controllerBox);
    addRow(form, Tavelin::tr("手型"), &w->hand, controllerBox);
    addRow(form, QStringLiteral("SN"), &w->serial, controllerBox);
    addRow(form, Tavelin::tr("故障码"), &w->fault, controllerBox);
    addRow(form, Tavelin::tr("需重新导入标定"), &w->pendingImport, controllerBox);
    w->pendingImport->setStyleSheet(QLatin1String(kPendingImportSheet));
    // The row starts hidden, and showPendingImport() reveals it once there are node names to show.
    form->setRowVisible(w->pendingImport, false);
    // The title names the hand as well, since both panels have the same set of fault labels. The
    // last argument marks the word as the main controller's, which faultDetailsText() receives.
    makeFaultLabelClickable(w->fault, Tavelin::tr("%1 · 主控板故障说明").arg(title), true);

    auto* grid = new QWidget(w->panel);
    auto* gridLayout = new QGridLayout(grid);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    gridLayout->setHorizontalSpacing(10);
    gridLayout->setVerticalSpacing(10);
    for (int i = 0; i < kGloveNodeCount; ++i) {
        NodeWidgets& node = w->nodes[static_cast<std::size_t>(i)];
        node.box = new QGroupBox(nodeDisplayName(i), grid);
        auto* nodeForm = new QFormLayout(node.box);
        // Three columns stay readable in the dialog's width: a row too wide puts its value
        // under its name rather than pushing the third column out of sight.
        nodeForm->setRowWrapPolicy(QFormLayout::WrapLongRows);
        addRow(nodeForm, Tavelin::tr("状态"), &node.status, node.box);
        addRow(nodeForm, Tavelin::tr("软件版本"), &node.softwareVersion, node.box);
        addRow(nodeForm, Tavelin::tr("硬件版本"), &node.hardwareVersion, node.box);
        addRow(nodeForm, Tavelin::tr("底板版本"), &node.boardVersion, node.box);
        addRow(nodeForm, QStringLiteral("SN"), &node.serial, node.box);
        addRow(nodeForm, Tavelin::tr("故障码"), &node.fault, node.box);
        makeFaultLabelClickable(node.fault, Tavelin::tr("%1 · %2故障说明").arg(title, nodeDisplayName(i)), false);
        // Fills the grid row by row: with three columns, index 2 ends row 0 and index 4 lands in
        // row 1, column 1.
        gridLayout->addWidget(node.box, i / kNodeColumns, i % kNodeColumns);
    }
    layout->addWidget(controllerBox);
    layout->addWidget(grid);
}

// Updates what the label shows and what its dialog will explain in one step. Setting the label's
// text directly would leave the old state and value in the properties.
void AboutDialog::setFaultLabel(QLabel* label, int state, std::uint32_t value)
{
    label->setProperty("faultState", state);
    label->setProperty("faultValue", value);
    label->setTextFormat(Qt::RichText);
    // Replaces the selectable flag set by makeValueLabel(), because a click on this label opens
    // the details instead of selecting text.
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setOpenExternalLinks(false);
    label->setCursor(Qt::PointingHandCursor);
    label->setToolTip(Tavelin::tr("点击查看故障位说明"));
    // A state other than the two placeholder ones shows the fault word itself, so callers may pass
    // 0 as the value when no word was read.
    const QString text = state == kFaultNotFetched ? notFetched()
                         : state == kFaultNodeAbsent ? notConnected()
                                                     : faultWordText(value);
    // The label renders rich text, so the inserted text is escaped first. Both placeholders are
    // filled by one arg() call, which keeps a percent sequence inside the text from being replaced
    // in turn. The second span adds a circled i as a hint that the label can be clicked.
    label->setText(QStringLiteral("<span style=\"color:%1; font-weight:600;\">%2</span>"
                                  "<span style=\"color:#7F8C99;\">&nbsp;&nbsp;\u24D8</span>")
                       .arg(faultColour(state, value), text.toHtmlEscaped()));
}

// Works in two passes: the first decides which nodes are connected, because the panel status needs
// the count, and the second fills the node boxes from that result. The hand argument alone selects
// the panel; the hand reported by the device is only displayed.
void AboutDialog::setHardwareInfo(HandId hand, const HardwareDeviceInfo& info)
{
    HandWidgets& w = handWidgets(hand);
    int connectedNodes = 0;
    std::array<bool, kGloveNodeCount> connected{};
    for (int i = 0; i < kGloveNodeCount; ++i) {
        const auto n = static_cast<std::size_t>(i);
        // Presence is inferred from the data: a software version other than 0 or a non-empty
        // serial is enough. A node with version 0 and a serial therefore counts as connected, and
        // its software version row reads as not fetched.
        connected[n] = info.nodeSoftwareVersion[n] != 0 || !info.nodeSerial[n].isEmpty();
        connectedNodes += connected[n] ? 1 : 0;
    }
    w.status->setText(Tavelin::tr("查询完成：已连接 %1/6 个节点").arg(connectedNodes));
    applyStatusStyle(w.status, kToneSuccess);

    // A version of 0 means no value, and the flag picks the placeholder: 12 gives "12", 0 gives
    // "not connected" for an absent node and "not fetched" otherwise. The main controller passes
    // false because its data is being shown here.
    const auto versionText = [](std::uint32_t v, bool absent) {
        return v != 0 ? QString::number(v) : (absent ? notConnected() : notFetched());
    };
    w.softwareVersion->setText(versionText(info.mainSoftwareVersion, false));
    w.hardwareVersion->setText(versionText(info.mainHardwareVersion, false));
    // The length search stops at the array size, so a board text that fills the array without a
    // terminating zero is not read past its end.
    const QString board = QString::fromLatin1(info.mainBaseBoardVersion.data(),
                                              static_cast<qsizetype>(qstrnlen(info.mainBaseBoardVersion.data(),
                                                                              info.mainBaseBoardVersion.size())));
    w.boardVersion->setText(info.mainBaseBoardVersion[0] == 0 ? notFetched() : board.trimmed());
    // Only 0 and 1 are known hands; another value shows the placeholder rather than a guess.
    w.hand->setText(info.hand == 0   ? coreText(CoreText::LeftHand)
                    : info.hand == 1 ? coreText(CoreText::RightHand)
                                     : notFetched());
    w.serial->setText(serialNumberText(info.mainSerial, false));
    setFaultLabel(w.fault, kFaultValid, info.mainFaultCode);

    // Bit i of the mask stands for node i, so a mask of 5 (binary 101) lists nodes 0 and 2.
    const std::uint8_t pending = info.pendingCalibImportMask();
    QStringList names;
    for (int i = 0; i < kGloveNodeCount; ++i) {
        if (pending & (1U << i)) {
            names << nodeDisplayName(i);
        }
    }
    w.pendingImport->setToolTip(Tavelin::tr(
        "对应460当前SN与4A0本地保存的历史SN不一致，且该460自身已有标定参数，需按维护流程把460标定重新导入到4A0本地。"));
    // With no bit set the joined text is empty, which hides a row left over from an earlier query.
    showPendingImport(w, names.join(Tavelin::tr("、")));

    for (int i = 0; i < kGloveNodeCount; ++i) {
        const auto n = static_cast<std::size_t>(i);
        NodeWidgets& node = w.nodes[n];
        const bool absent = !connected[n];
        node.status->setText(absent ? notConnected() : Tavelin::tr("在线"));
        applyBadgeStyle(node.status, absent ? kToneError : kToneSuccess);
        node.softwareVersion->setText(versionText(info.nodeSoftwareVersion[n], absent));
        node.hardwareVersion->setText(versionText(info.nodeHardwareVersion[n], absent));
        node.boardVersion->setText(versionText(info.nodeBaseBoardVersion[n], absent));
        node.serial->setText(serialNumberText(info.nodeSerial[n], absent));
        // An absent node stores 0, so no fault word from an earlier query stays in the label's
        // properties.
        setFaultLabel(node.fault, absent ? kFaultNodeAbsent : kFaultValid, absent ? 0 : info.nodeFaultCode[n]);
    }
}

void AboutDialog::resetHandInfo(HandId hand, const QString& status) { resetHandPanel(handWidgets(hand), status); }

// Returns the panel to its state before a query, with only the status line chosen by the caller.
// It does not change whether the panel is visible.
void AboutDialog::resetHandPanel(HandWidgets& w, const QString& status)
{
    w.status->setText(trimmedOrNotFetched(status));
    applyStatusStyle(w.status, kToneNeutral);
    for (QLabel* label : {w.softwareVersion, w.hardwareVersion, w.boardVersion, w.hand, w.serial}) {
        label->setText(notFetched());
    }
    setFaultLabel(w.fault, kFaultNotFetched, 0);
    showPendingImport(w, {});
    for (NodeWidgets& node : w.nodes) {
        resetNodeGroup(node, notFetched());
    }
}

// The tone follows from comparing the shown text with the "not connected" text, so a caller that
// wants the error look must pass exactly that translated string. The one call above passes "not
// fetched" and gets the neutral tone.
void AboutDialog::resetNodeGroup(NodeWidgets& node, const QString& text)
{
    const QString shown = trimmedOrNotFetched(text);
    const bool absent = shown == notConnected();
    node.status->setText(shown);
    applyBadgeStyle(node.status, absent ? kToneError : kToneNeutral);
    for (QLabel* label : {node.softwareVersion, node.hardwareVersion, node.boardVersion, node.serial}) {
        label->setText(notFetched());
    }
    setFaultLabel(node.fault, absent ? kFaultNodeAbsent : kFaultNotFetched, 0);
}

// Hides only the re-import row and leaves the other values of the hand as they are. The next
// setHardwareInfo() call shows the row again if the mask still has bits set.
void AboutDialog::clearCalibImportNotice(HandId hand) { showPendingImport(handWidgets(hand), {}); }

void AboutDialog::showPendingImport(HandWidgets& w, const QString& nodeNames)
{
    w.pendingImport->setText(nodeNames);
    // The cast relies on createHandPanel() having made this label a child of the controller box,
    // whose layout is a form layout. Working on the whole row hides the caption along with the
    // value; hiding only the label would leave the caption behind.
    static_cast<QFormLayout*>(w.pendingImport->parentWidget()->layout())
        ->setRowVisible(w.pendingImport, !nodeNames.isEmpty());
}

// A hidden panel keeps its widgets, so the setters can go on updating it and it shows current
// values once made visible.
void AboutDialog::setHandPanelVisible(HandId hand, bool visible) { handWidgets(hand).panel->setVisible(visible); }

}  // namespace tav
