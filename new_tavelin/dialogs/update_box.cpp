/*
 * Maps a snapshot of the update service to the texts, flags and percentage of the update box,
 * without touching a widget or the service. The percentage and button texts are worked out first,
 * then the switch over the state adds the status line and shows what fits that state. Flags a case
 * does not set keep their false defaults.
 */
#include "dialogs/update_box.h"

#include "core/text_table.h"

#include <algorithm>

namespace tav {
namespace {

constexpr double kBytesPerMegabyte = 1048576.0;

}  // namespace

// Counts 1024 * 1024 bytes to the megabyte, so 1572864 gives "1.5 MB".
QString megabytesText(qint64 bytes)
{
    return QString::number(static_cast<double>(bytes) / kBytesPerMegabyte, 'f', 1) + QStringLiteral(" MB");
}

UpdateBoxView updateBoxView(const UpdateBoxInput& in)
{
    UpdateBoxView view;
    if (in.bytesTotal > 0) {
        // Multiplying before the integer division keeps the fraction: 1 of 3 bytes gives 100 / 3 =
        // 33, where dividing first would give 0. The clamp holds the value at 100 if more arrives
        // than was announced. An unknown total skips this and leaves 0.
        view.percent = static_cast<int>(std::clamp<qint64>(in.bytesReceived * 100 / in.bytesTotal, 0, 100));
    }
    const UpdateService::State state = in.state;
    view.checkEnabled = in.hasService && state != UpdateService::Checking && state != UpdateService::Downloading;
    view.checkText = in.hasService && state == UpdateService::Checking ? Tavelin::tr("检查中…") : Tavelin::tr("检查更新");
    view.downloadText = in.hasService && state == UpdateService::Failed ? Tavelin::tr("重新下载") : Tavelin::tr("下载更新");
    if (!in.hasService) {
        view.status = Tavelin::tr("在线更新不可用");
        // Without a service the state means nothing, so the buttons stay hidden or disabled.
        return view;
    }
    switch (state) {
    case UpdateService::Idle:
        view.status = Tavelin::tr("尚未检查更新");
        break;
    case UpdateService::Checking:
        view.status = Tavelin::tr("正在检查更新...");
        break;
    case UpdateService::UpToDate:
        view.status = Tavelin::tr("已是最新版本（当前 %1）").arg(in.runningVersion);
        break;
    case UpdateService::Available:
        view.status = Tavelin::tr("发现新版本 %1，点击“下载更新”在后台下载").arg(in.latestVersion);
        view.downloadVisible = true;
        break;
    case UpdateService::Downloading:
        view.status = Tavelin::tr("正在下载新版本 %1：%2%（%3 / %4）")
                          .arg(in.latestVersion, QString::number(view.percent), megabytesText(in.bytesReceived),
                               in.bytesTotal < 1 ? QStringLiteral("?") : megabytesText(in.bytesTotal));
        view.progressVisible = true;
        break;
    case UpdateService::Ready:
        view.status = Tavelin::tr("新版本 %1 已下载并校验通过，点击“立即更新”静默安装并重启").arg(in.latestVersion);
        view.progressVisible = true;
        // Ready counts as complete whatever the byte counters say.
        view.percent = 100;
        view.installVisible = true;
        break;
    case UpdateService::Failed:
        // An empty latest version means the check itself failed, so there is nothing to download.
        // With a version known it was the download that failed: the download button returns as a
        // retry, and the bar stays if some bytes had arrived.
        if (in.latestVersion.isEmpty()) {
            view.status = Tavelin::tr("检查更新失败：%1").arg(in.lastError);
        } else {
            view.status = Tavelin::tr("新版本 %1 下载失败，可重试（%2）").arg(in.latestVersion, in.lastError);
            view.progressVisible = in.bytesReceived > 0;
            view.downloadVisible = true;
        }
        break;
    case UpdateService::Disabled:
        view.status = Tavelin::tr("在线更新已在配置中禁用");
        break;
    }
    return view;
}

}  // namespace tav
