// The window's 1 s status tick: battery, PICO datagram rate, and the UDP output state shown
// in the settings dialog.
#include "mainwindow/main_window.h"

#include "core/controller/app_controller.h"
#include "core/text_table.h"
#include "dialogs/settings_dialog.h"
#include "view/hand_gl_view.h"

namespace tav {
namespace {

// The route mode that sends joint poses relative to the forearm.
constexpr int kForearmRelativeRouteMode = 3;

// The counter's growth since the previous tick; previous takes the current count.
quint64 takeDelta(quint64 now, quint64& previous)
{
    // The counter must not go back between two calls: 130 after 100 gives 30, but the type is
    // unsigned, so a smaller count than the previous one would wrap to a huge number.
    const quint64 difference = now - previous;
    previous = now;
    return difference;
}

}  // namespace

void MainWindow::updateStatus()
{
    // Comes before the controller check, so the battery display is refreshed even when there is no
    // controller.
    refreshBatteryIndicators();
    if (!controller_) {
        return;
    }
    // Runs before the dialog check because its text goes to the 3D view, not to the settings
    // dialog.
    updatePicoRate();
    if (!settingsDialog_) {
        return;
    }
    const OutputConfig config = controller_->outputConfig();
    if (!config.udpSendEnabled) {
        return;
    }
    const OutputCoordinator& output = controller_->outputCoordinator();
    // All the counters are read before any text is chosen, so each previous count moves on in the
    // same tick even if the branch taken below does not use its delta.
    const quint64 sentDelta = takeDelta(output.datagramsSent(), prevSentTotal_);
    const quint64 failureDelta = takeDelta(output.sendFailures(), prevSendFailures_);
    const quint64 queuedDelta = takeDelta(output.framesQueued(), prevFramesQueued_);
    const quint64 dropDelta = takeDelta(output.framesDropped(), prevBacklogDrops_);
    const auto routeCounts = output.routePacketCounts();
    int rates[kUdpRouteCount] = {};
    int routeTotal = 0;
    int enabledRoutes = 0;
    bool forearmRoute = false;
    for (int i = 0; i < kUdpRouteCount; ++i) {
        rates[i] = static_cast<int>(takeDelta(routeCounts[i], prevRouteCounts_[i]));
        routeTotal += rates[i];
        enabledRoutes += config.routes[i].enabled ? 1 : 0;
        // A route counts as a forearm route only while it is enabled; a disabled route left in
        // that mode must not bring up the forearm messages.
        forearmRoute = forearmRoute || (config.routes[i].enabled && config.routes[i].mode == kForearmRelativeRouteMode);
    }
    settingsDialog_->setRoutePacketRates(rates);

    if (sentDelta != 0) {
        // The total is the sum of the route deltas: two routes that each grew by 90 show 180
        // pkt/s. sentDelta only decides whether this branch is taken.
        QString text = Tavelin::tr("已配置 %1 路 · 总 %2 pkt/s").arg(enabledRoutes).arg(routeTotal);
        // The frame rate is added only when it says something new: 90 frames queued for 180
        // datagrams adds 90/s, while 90 for 90 adds nothing.
        if (queuedDelta != 0 && queuedDelta != sentDelta) {
            text += Tavelin::tr(" · 出帧 %1/s").arg(queuedDelta);
        }
        if (dropDelta != 0) {
            text += Tavelin::tr(" · 积压丢 %1").arg(dropDelta);
        }
        int level = dropDelta != 0 ? send_level::kWarning : send_level::kNormal;
        if (failureDelta != 0) {
            text += QStringLiteral(" · drops %1").arg(failureDelta);
            level = send_level::kWarning;
        }
        settingsDialog_->setSendStatus(text, level);
    } else if (controller_->playbackFlag()->load(std::memory_order_relaxed)) {
        settingsDialog_->setSendStatus(Tavelin::tr("回放中暂停"), send_level::kIdle);
    } else if (forearmRoute) {
        // Reached only when nothing was sent and playback is off, so missing forearm data is
        // looked at as the cause. With data present for both hands the text just says it is
        // waiting.
        const bool leftMissing = controller_->forearmDataMissing(HandId::Left);
        const bool rightMissing = controller_->forearmDataMissing(HandId::Right);
        if (!leftMissing && !rightMissing) {
            settingsDialog_->setSendStatus(Tavelin::tr("已启用，等待小臂数据…"), send_level::kWarning);
        } else {
            const QString hands = leftMissing && rightMissing ? Tavelin::tr("左右手")
                                  : leftMissing               ? Tavelin::tr("左手")
                                                              : Tavelin::tr("右手");
            settingsDialog_->setSendStatus(Tavelin::tr("已启用，%1缺少小臂数据，无法发送").arg(hands),
                                           send_level::kImpossible);
        }
    } else {
        settingsDialog_->setSendStatus(Tavelin::tr("已启用，等待采集数据…"), send_level::kIdle);
    }
}

void MainWindow::updatePicoRate()
{
    if (!view_) {
        return;
    }
    const TrackerPoseService& trackers = controller_->trackerService();
    const quint64 count = trackers.picoAcceptedCount();
    const bool showRate = trackers.isPicoOpen() && trackers.isPicoReceiving() && trackers.spatialLocate() &&
                          trackers.source() == TrackerSource::Pico;
    // Taken even while the rate is hidden, so that the first rate shown again covers one tick and
    // not the whole hidden time.
    const quint64 rate = takeDelta(count, prevPicoCount_);
    if (!showRate) {
        view_->setExtraRateText(QString());
    } else if (rate == 0) {
        view_->setExtraRateText(Tavelin::tr("Pico 等待"));
    } else {
        view_->setExtraRateText(QStringLiteral("Pico %1 Hz").arg(rate));
    }
}

}  // namespace tav
