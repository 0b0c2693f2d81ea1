// The Run tab's summaries: the connection line of the device card, the user list and the
// user status line with the tool tips that say why a control is disabled.
#include "mainwindow/run_page.h"

#include "core/controller/app_controller.h"
#include "core/text_table.h"
#include "core/users.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <vector>

namespace tav {
namespace {

// These four colours are shared by the device card and the user status, so a change here reaches
// both.
const char* const kGreen = "#34ccaa";
const char* const kRed = "#e06c75";
const char* const kAmber = "#d8b66a";
const char* const kGrey = "#868d94";

// One device's row in the connection details. At most one of the two flags is set, and neither
// being set means that the link is still coming up.
struct PortEntry {
    QString line;
    bool connected = false;
    bool lost = false;
};

// Turns one hand's link state into a row. A state of 1 means connected and 2 means lost, while any
// other value reads as still connecting. The hand alone picks the slot, 0 for left and 1 for
// right, and the port is only text for display.
PortEntry portEntry(const AppState& state, bool leftHand, const QString& port)
{
    const int link = state.linkState[leftHand ? 0 : 1];
    PortEntry entry;
    entry.connected = link == 1;
    entry.lost = link == 2;
    const char* stateText = entry.connected ? QT_TRANSLATE_NOOP("Tavelin", "已连接") : entry.lost ? QT_TRANSLATE_NOOP("Tavelin", "连接已断开") : QT_TRANSLATE_NOOP("Tavelin", "连接中");
    const char* colour = entry.connected ? kGreen : entry.lost ? kRed : kAmber;
    const QString handName = tavelinText(leftHand ? "左手" : "右手");
    // The two-argument arg() fills both places in one pass, so a port name holding "%1" is not
    // expanded again. The name and port are escaped before the span is added, because the result
    // is HTML and a "<" in them would otherwise be taken for markup.
    entry.line = QStringLiteral("%1 · %2").arg(handName, port).toHtmlEscaped() +
                 QStringLiteral(" <span style=\"color:%1\">%2</span>")
                     .arg(QLatin1String(colour), tavelinText(stateText).toHtmlEscaped());
    return entry;
}

}  // namespace

// Builds the summary from the state alone and touches no widget. Entries exist only while a
// session runs with a detected hand, and the second one needs a topology of 1.
ConnectionSummary summarizeConnection(const AppState& state)
{
    std::vector<PortEntry> entries;
    if (state.sessionRunning && state.handDetected) {
        entries.push_back(portEntry(state, state.firstPortLeft, state.leftPort));
        if (state.handTopology == 1) {
            entries.push_back(portEntry(state, state.secondPortLeft, state.rightPort));
        }
    }
    const auto count = [&entries](bool PortEntry::*flag) {
        return std::count_if(entries.begin(), entries.end(), [flag](const PortEntry& e) { return e.*flag; });
    };
    const auto n = static_cast<std::ptrdiff_t>(entries.size());
    // The n > 0 test matters because with no entries both counts equal n, and an idle card would
    // claim to be lost and connected at once.
    const bool allLost = n > 0 && count(&PortEntry::lost) == n;
    const bool allConnected = n > 0 && count(&PortEntry::connected) == n;
    const bool anyLost = count(&PortEntry::lost) > 0;

    ConnectionSummary summary;
    // The order of the cases decides. With one hand connected and one lost, neither "all" case
    // holds, so the colour is amber, while the text below has a case of its own for a partial
    // loss.
    summary.colour = QLatin1String(allLost             ? kRed
                                   : allConnected      ? kGreen
                                   : state.sessionRunning ? kAmber
                                                          : kGrey);
    summary.text = tavelinText(allLost                 ? QT_TRANSLATE_NOOP("Tavelin", "连接已断开")
                               : anyLost               ? QT_TRANSLATE_NOOP("Tavelin", "部分连接已断开")
                               : allConnected          ? "已连接"
                               : state.sessionRunning  ? "连接中"
                                                       : QT_TRANSLATE_NOOP("Tavelin", "未连接设备"));
    for (const PortEntry& entry : entries) {
        summary.detailLines << entry.line;
    }
    return summary;
}

void RunPage::updateConnectionSummary(const AppState& state)
{
    const ConnectionSummary summary = summarizeConnection(state);
    connectionText_->setText(summary.text);
    connectionText_->setStyleSheet(QStringLiteral("color: %1; font-size: 12px; font-weight: 500;").arg(summary.colour));
    connectionDot_->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;").arg(summary.colour));
    connectionDot_->setToolTip(summary.text);
    // The rows are already HTML, so they are joined with a line break tag. With no rows the label
    // is hidden and takes no room in the card.
    connectionDetails_->setText(summary.detailLines.join(QStringLiteral("<br/>")));
    connectionDetails_->setVisible(!summary.detailLines.isEmpty());
}

void RunPage::refreshUsers()
{
    if (!userCombo_) {
        return;
    }
    // Clearing and refilling the combo moves its current index, which would look like the user
    // picking another name. The earlier blocked state is kept and put back, so a caller that had
    // already blocked the signals still has them blocked afterwards.
    const bool wasBlocked = userCombo_->blockSignals(true);
    userCombo_->clear();
    const QString defaultName = defaultUserName();
    for (const QString& name : listUsers()) {
        // The raw name goes into the item data, since the default user is shown under a translated
        // label. Lookups must therefore use the data and not the text.
        userCombo_->addItem(name == defaultName ? Tavelin::tr("默认用户") : name, name);
    }
    usersListedFor_ = controller_ ? controller_->currentUser() : QString();
    // findData gives -1 for a name that is not listed, which leaves the combo with nothing
    // selected.
    userCombo_->setCurrentIndex(userCombo_->findData(usersListedFor_));
    userCombo_->blockSignals(wasBlocked);
}

// Shows the error if there is one, otherwise whether the user is ready. The tool tips below read
// the current enabled state and the button's text, so a caller has to update those controls first.
void RunPage::updateUserStatus(const QString& error)
{
    const bool good = userReady() && error.isEmpty();
    const QString text = !error.isEmpty() ? error
                         : good          ? Tavelin::tr("标定数据按用户独立保存")
                                         : Tavelin::tr("无法启用用户，请检查用户数据目录权限");
    const char* colour = good ? kGreen : kRed;
    userDot_->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;").arg(QLatin1String(colour)));
    userDot_->setToolTip(text);
    userStatus_->setText(text);
    userStatus_->setStyleSheet(good ? QStringLiteral("color: #aab3bc; font-size: 12px;")
                                    : QStringLiteral("color: #e06c75; font-size: 12px;"));
    // Playback counts as the obstacle only while no session is running. Otherwise the button's
    // tool tip just repeats its own text.
    const bool playbackBlocks = controller_ && controller_->state().playbackOpen && !sessionRunning_;
    detectButton_->setToolTip(playbackBlocks ? Tavelin::tr("请先停止回放，再连接设备") : detectButton_->text());
    baudCombo_->setToolTip(baudCombo_->isEnabled() ? QString() : Tavelin::tr("请先停止运行或回放，再修改配置"));
    userCombo_->setToolTip(userCombo_->isEnabled() ? Tavelin::tr("切换后自动使用该用户，下次启动继续使用")
                                                   : Tavelin::tr("请先停止当前操作，再切换用户"));
}

}  // namespace tav
