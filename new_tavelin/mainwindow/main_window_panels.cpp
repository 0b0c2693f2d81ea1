// Render tabs, the folding side panels and the battery indicators of the main window.
#include "mainwindow/main_window.h"

#include "core/controller/app_controller.h"
#include "core/text_table.h"
#include "dialogs/settings_dialog.h"
#include "mainwindow/low_battery_overlay.h"
#include "mainwindow/render_tab_bar.h"
#include "mainwindow/run_page.h"
#include "mainwindow/status_display_panel.h"
#include "mainwindow/vibration_widget.h"
#include "mainwindow/wireless_battery_bar.h"
#include "view/hand_gl_view.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDockWidget>
#include <QMouseEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace tav {
namespace {

// Switches the render area between the views and the auxiliary pages, folds the side panels and
// drives the battery bar and the low battery overlay. Tabs are identified by the key in their tab
// data, since their indexes shift as modules add and remove tabs. Where a tab change is made with
// signals blocked, the code itself brings the stack and the controller in line if needed. The
// overlay is tied to the view page: changing to an auxiliary page hides it, and returning
// recomputes it from the battery levels. Panel widths are remembered when folded and used again
// when unfolded.
constexpr int kViewStackPage = 0;
constexpr int kTactileStackPage = 1;
constexpr int kVibrationStackPage = 2;
constexpr int kMinDockWidthPx = 260;
constexpr int kLowBatteryPercent = 20;

QString pageKey(const QTabBar* bar, int index) { return bar->tabData(index).toString(); }

}  // namespace

// Without a previous level, 44 gives 49 / 10 * 10 = 40 and 45 gives 50. With 50 shown before,
// readings from 41 to 59 keep it, while 40 and 60 move it to 40 and 60, so a reading that wavers
// around a rounding limit does not make the display flicker.
int quantizeBatteryPercent(int rawPercent, int previousLevel)
{
    const int v = std::clamp(rawPercent, 0, 100);
    if (previousLevel >= 0 && previousLevel - 10 < v && v < previousLevel + 10) {
        return previousLevel;
    }
    return std::min((v + 5) / 10 * 10, 100);
}

// An auxiliary page is not reported to the controller by onRenderTabChanged(), so the controller
// still knows the view that was open before it. That is the page to go back to when an auxiliary
// tab disappears.
QString MainWindow::fallbackViewPage() const
{
    return controller_ ? controller_->state().viewPage : QStringLiteral("glb");
}

void MainWindow::onRenderTabChanged(int index)
{
    // The index is -1 when the bar has no current tab.
    if (!controller_ || !renderStack_ || index < 0) {
        return;
    }
    const QString key = pageKey(renderTabs_, index);
    renderStack_->setCurrentIndex(key == QLatin1String("vibration") ? kVibrationStackPage
                                  : key == QLatin1String("tactile") ? kTactileStackPage
                                                                     : kViewStackPage);
    if (isAuxiliaryPage(key)) {
        hideLowBatteryOverlay();
        return;
    }
    controller_->setViewPage(key);
    controller_->refreshViewSettings();
    // Must follow the change of the stack page, which decides there whether the overlay may be
    // shown.
    refreshBatteryIndicators();
}

void MainWindow::showTactileTab()
{
    const int index = findTabByPage(renderTabs_, QStringLiteral("tactile"));
    if (index >= 0) {
        renderTabs_->setCurrentIndex(index);
    }
}

void MainWindow::onBodyIkModeChanged(bool active)
{
    if (settingsDialog_ && controller_) {
        settingsDialog_->setPicoAvailable(controller_->trackerService().isPicoReceiving());
        settingsDialog_->loadOutputConfig(controller_->outputConfig());
    }
    if (!renderTabs_) {
        return;
    }
    // The key of the current tab is noted before tabs are added or removed, because that may
    // change the current index.
    const QString noted = pageKey(renderTabs_, renderTabs_->currentIndex());
    const QSignalBlocker blocker(renderTabs_);
    if (active) {
        if (findTabByPage(renderTabs_, QStringLiteral("body")) < 0) {
            renderTabs_->setTabData(renderTabs_->addTab(Tavelin::tr("全身模型")), QStringLiteral("body"));
        }
        // A user who is on an auxiliary page stays there; the body view is selected just for
        // someone who is looking at a view.
        if (!isAuxiliaryPage(noted)) {
            renderTabs_->setCurrentIndex(tabIndexForPage(QStringLiteral("body"), renderTabs_));
        }
        return;
    }
    const int body = findTabByPage(renderTabs_, QStringLiteral("body"));
    if (body >= 0) {
        renderTabs_->removeTab(body);
    }
    if (!isAuxiliaryPage(noted)) {
        renderTabs_->setCurrentIndex(tabIndexForPage(fallbackViewPage(), renderTabs_));
    }
}

void MainWindow::onTactileModuleEnabled(bool on)
{
    if (on) {
        if (runPage_ && tactilePanel_) {
            runPage_->addExtensionPage(Tavelin::tr("触觉手套"), tactilePanel_);
        }
        if (!renderTabs_ || findTabByPage(renderTabs_, QStringLiteral("tactile")) >= 0) {
            return;
        }
        const QString noted = renderTabs_->currentIndex() >= 0 ? pageKey(renderTabs_, renderTabs_->currentIndex())
                                                               : QString();
        const int body = findTabByPage(renderTabs_, QStringLiteral("body"));
        // The tactile tab goes in front of the body tab if there is one, otherwise at the end.
        const int index = body >= 0 ? body : renderTabs_->count();
        const QSignalBlocker blocker(renderTabs_);
        renderTabs_->setTabData(renderTabs_->insertTab(index, Tavelin::tr("触觉")), QStringLiteral("tactile"));
        // Looked up again by key, because the insertion moves the tabs behind it: a body tab at
        // index 2 is at 3 afterwards.
        const int notedIndex = findTabByPage(renderTabs_, noted);
        if (notedIndex >= 0 && notedIndex != renderTabs_->currentIndex()) {
            renderTabs_->setCurrentIndex(notedIndex);
        }
        return;
    }
    if (runPage_) {
        runPage_->removeExtensionPage(tactilePanel_);
    }
    const int tactile = findTabByPage(renderTabs_, QStringLiteral("tactile"));
    if (tactile < 0) {
        return;
    }
    const bool wasCurrent = tactile == renderTabs_->currentIndex();
    const QString fallback = fallbackViewPage();
    {
        const QSignalBlocker blocker(renderTabs_);
        renderTabs_->removeTab(tactile);
        if (wasCurrent) {
            renderTabs_->setCurrentIndex(tabIndexForPage(fallback, renderTabs_));
        }
    }
    // The removal ran with signals blocked, so the steps of onRenderTabChanged() for a view page
    // are done here by hand.
    if (wasCurrent && controller_ && renderStack_) {
        const int current = renderTabs_->currentIndex();
        const QString key = current >= 0 ? pageKey(renderTabs_, current) : fallback;
        renderStack_->setCurrentIndex(kViewStackPage);
        controller_->setViewPage(key);
        controller_->refreshViewSettings();
        refreshBatteryIndicators();
    }
}

void MainWindow::onVibrationModuleToggled(bool on)
{
    if (controller_) {
        controller_->setVibrationEnabled(on);
    }
    // The levels go back to their start on switching on as well as off, so none carries over from
    // one use to the next.
    if (vibrationPage_) {
        vibrationPage_->resetLevels();
    }
    if (!renderTabs_) {
        return;
    }
    if (on) {
        if (findTabByPage(renderTabs_, QStringLiteral("vibration")) < 0) {
            const int index = renderTabs_->addTab(Tavelin::tr("震动模块"));
            // The key is set before the tab is selected, because onRenderTabChanged() picks the
            // stack page by that key. Signals are not blocked here, so the selection is announced.
            renderTabs_->setTabData(index, QStringLiteral("vibration"));
            renderTabs_->setCurrentIndex(index);
        }
        refreshVibrationHands();
        return;
    }
    const int vibration = findTabByPage(renderTabs_, QStringLiteral("vibration"));
    if (vibration < 0) {
        return;
    }
    const bool wasCurrent = vibration == renderTabs_->currentIndex();
    {
        const QSignalBlocker blocker(renderTabs_);
        renderTabs_->removeTab(vibration);
        if (wasCurrent) {
            renderTabs_->setCurrentIndex(tabIndexForPage(fallbackViewPage(), renderTabs_));
        }
    }
    if (wasCurrent && renderStack_) {
        renderStack_->setCurrentIndex(kViewStackPage);
        if (controller_) {
            controller_->refreshViewSettings();
        }
        refreshBatteryIndicators();
    }
}

void MainWindow::updateLeftToggle()
{
    if (!leftToggle_ || !splitter_) {
        return;
    }
    const QList<int> sizes = splitter_->sizes();
    const bool expanded = !sizes.isEmpty() && sizes[0] > 0;
    leftToggle_->setArrowType(expanded ? Qt::LeftArrow : Qt::RightArrow);
    leftToggle_->setToolTip(expanded ? Tavelin::tr("收起左侧面板") : Tavelin::tr("展开左侧面板"));
}

void MainWindow::updateRightToggle()
{
    if (!rightToggle_) {
        return;
    }
    // The status panel has its toggle only while frames flow; toggleRightPanel() refuses under the
    // same condition.
    if (!controller_ || !controller_->state().framesFlowing) {
        rightToggle_->hide();
        return;
    }
    const QList<int> sizes = splitter_ ? splitter_->sizes() : QList<int>();
    const bool expanded = sizes.size() >= 3 && sizes[2] > 0;
    rightToggle_->setArrowType(expanded ? Qt::RightArrow : Qt::LeftArrow);
    rightToggle_->setToolTip(expanded ? Tavelin::tr("收起右侧状态") : Tavelin::tr("展开右侧状态"));
    rightToggle_->show();
}

void MainWindow::toggleLeftPanel()
{
    if (!splitter_ || !runPage_) {
        return;
    }
    QList<int> sizes = splitter_->sizes();
    if (sizes.size() < 2) {
        return;
    }
    if (sizes[0] <= 0) {
        // Unfolds to the width before folding, but no narrower than the page prefers. With a
        // remembered 320, a preferred 280 and a middle of 700, the panel gets 320 and the middle
        // keeps 380. If the middle is too narrow to give the width, its entry stays and the
        // splitter shares out the space.
        const int width = std::max(runPage_->preferredWidth(), lastLeftWidth_);
        runPage_->setMinimumWidth(runPage_->preferredWidth());
        if (width < sizes[1]) {
            sizes[1] -= width;
        }
        sizes[0] = width;
    } else {
        lastLeftWidth_ = sizes[0];
        // The minimum width is lifted so that it does not stand against a width of zero; unfolding
        // sets it again.
        runPage_->setMinimumWidth(0);
        sizes[1] += sizes[0];
        sizes[0] = 0;
    }
    splitter_->setSizes(sizes);
    updateLeftToggle();
    if (splitter_->sizes().value(0) > 0) {
        // Put off until control returns to the event loop, so the tab bar is refreshed after this
        // call has finished. With runPage_ as the receiver, the call is dropped if the page is
        // destroyed first.
        QTimer::singleShot(0, runPage_, &RunPage::refreshTabBar);
    }
}

void MainWindow::toggleRightPanel()
{
    if (!splitter_ || !controller_ || !controller_->state().framesFlowing) {
        return;
    }
    QList<int> sizes = splitter_->sizes();
    if (sizes.size() < 3) {
        return;
    }
    if (sizes[2] <= 0) {
        // A remembered 300 is used as it is, while 180 is raised to 260, so the panel does not
        // come back too narrow to use.
        const int width = std::max(lastRightWidth_, kMinDockWidthPx);
        if (width < sizes[1]) {
            sizes[1] -= width;
        }
        sizes[2] = width;
    } else {
        lastRightWidth_ = sizes[2];
        sizes[1] += sizes[2];
        sizes[2] = 0;
    }
    splitter_->setSizes(sizes);
    updateRightToggle();
    if (statusPanel_ && splitter_->sizes().value(2) > 0) {
        statusPanel_->refreshNow();
    }
}

void MainWindow::setStatusDockVisible(bool visible)
{
    if (!splitter_ || !statusDock_) {
        updateRightToggle();
        return;
    }
    // Read before the dock is shown or hidden. A splitter reports 0 for a hidden widget, so on
    // showing the remembered width is restored, and on hiding the current width can still be
    // saved.
    QList<int> sizes = splitter_->sizes();
    if (visible) {
        statusDock_->show();
        if (sizes.size() >= 3 && sizes[2] <= 0) {
            const int width = std::max(lastRightWidth_, kMinDockWidthPx);
            if (sizes[1] > width) {
                sizes[1] -= width;
            }
            sizes[2] = width;
            splitter_->setSizes(sizes);
        }
        if (statusPanel_) {
            statusPanel_->refreshNow();
        }
    } else {
        // A dock that is already folded has width 0; saving that would lose the width to return
        // to.
        if (sizes.size() >= 3 && sizes[2] > 0) {
            lastRightWidth_ = sizes[2];
        }
        statusDock_->hide();
    }
    updateRightToggle();
}

void MainWindow::onSplitterMoved()
{
    updateLeftToggle();
    updateRightToggle();
    placeOverlay();
}

void MainWindow::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    placeOverlay();
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    updateLeftToggle();
    updateRightToggle();
    placeOverlay();
}

void MainWindow::placeOverlay()
{
    if (lowBatteryOverlay_ && lowBatteryOverlay_->isVisible()) {
        lowBatteryOverlay_->placeOver(view_);
    }
}

void MainWindow::refreshBatteryIndicators()
{
    if (!batteryBar_ || !controller_) {
        return;
    }
    std::array<bool, 2> on{};
    for (const HandId hand : {HandId::Left, HandId::Right}) {
        const int h = handSlot(hand);
        const int raw = std::clamp(static_cast<int>(std::lround(batteryPercent_[h])), 0, 100);
        // A hand counts when it streams over a link that is not lost and has sent a reading that
        // rounds above zero. A reading of 0.4 rounds to 0 and is treated like no reading.
        on[h] = controller_->isHandStreaming(hand) && controller_->state().linkState[h] != 2 && hasBattery_[h] &&
                raw > 0;
        // Falling back to -1 drops the held level, so the first reading after an interruption is
        // rounded afresh instead of being held near the old one.
        batteryLevel_[h] = on[h] ? quantizeBatteryPercent(raw, batteryLevel_[h]) : -1;
    }
    // Once shown, the bar stays, even when both hands go away again; this keeps the layout from
    // jumping with each lost link.
    batteryBarShown_ = batteryBarShown_ || on[0] || on[1];
    batteryBar_->setVisible(batteryBarShown_);
    batteryBar_->setLevels(on[0], on[0] ? batteryLevel_[0] : 0, on[1], on[1] ? batteryLevel_[1] : 0);

    const bool leftLow = on[0] && batteryLevel_[0] <= kLowBatteryPercent;
    const bool rightLow = on[1] && batteryLevel_[1] <= kLowBatteryPercent;
    // Bit 0 stands for the left hand and bit 1 for the right, so 3 means both. The comparison uses
    // the shown level: a first reading of 24 is shown as 20 and warns, 25 is shown as 30 and does
    // not.
    lowBatteryAlert_ = leftLow && rightLow ? 3 : leftLow ? 1 : rightLow ? 2 : 0;
    if (lowBatteryAlert_ == 0) {
        // When no hand is low any more the dismissal is forgotten, so the next low battery warns
        // again.
        acknowledgedAlert_ = 0;
    }
    if (!lowBatteryOverlay_ || !view_) {
        return;
    }
    const bool viewShown = !renderStack_ || renderStack_->currentIndex() == kViewStackPage;
    // A dismissal covers the same alert, and one for both hands also covers either hand alone.
    // After dismissing 1 (left), the right hand running low as well makes the alert 3 and the
    // overlay returns.
    const bool acknowledged =
        acknowledgedAlert_ != 0 && (acknowledgedAlert_ == lowBatteryAlert_ || acknowledgedAlert_ == 3);
    if (!viewShown || lowBatteryAlert_ == 0 || acknowledged) {
        hideLowBatteryOverlay();
        return;
    }
    const int percent = lowBatteryAlert_ == 1   ? batteryLevel_[0]
                        : lowBatteryAlert_ == 2 ? batteryLevel_[1]
                                                : std::min(batteryLevel_[0], batteryLevel_[1]);
    lowBatteryOverlay_->setWarning(lowBatteryAlert_, percent);
    if (!lowBatteryOverlay_->isVisible()) {
        if (!overlayFilterInstalled_) {
            // The filter sees the events of the whole application, so it is installed only while
            // the overlay is up. The flag keeps installation and removal paired.
            qApp->installEventFilter(this);
            overlayFilterInstalled_ = true;
        }
        lowBatteryOverlay_->show();
    }
    lowBatteryOverlay_->raise();
    lowBatteryOverlay_->placeOver(view_);
}

// Records which alert the user has seen before hiding. hideLowBatteryOverlay() alone records
// nothing, so an overlay hidden by a change of tab comes back with the view.
void MainWindow::dismissLowBatteryOverlay()
{
    if (lowBatteryAlert_ != 0) {
        acknowledgedAlert_ = lowBatteryAlert_;
    }
    hideLowBatteryOverlay();
}

void MainWindow::hideLowBatteryOverlay()
{
    if (overlayFilterInstalled_) {
        qApp->removeEventFilter(this);
        overlayFilterInstalled_ = false;
    }
    if (lowBatteryOverlay_ && lowBatteryOverlay_->isVisible()) {
        lowBatteryOverlay_->hide();
    }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress && lowBatteryOverlay_ && lowBatteryOverlay_->isVisible()) {
        // An application-wide filter also receives events of objects that are not widgets; the
        // cast drops those. A press on the overlay or one of its children does not dismiss it
        // here.
        const auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget != lowBatteryOverlay_ && !lowBatteryOverlay_->isAncestorOf(widget)) {
            dismissLowBatteryOverlay();
        }
    }
    // The press is passed on to the base class and not swallowed on account of the overlay, so the
    // click that dismisses it also works on what was clicked.
    return QMainWindow::eventFilter(watched, event);
}

}  // namespace tav
