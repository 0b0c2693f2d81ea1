/*
 * Holds the wording of the upgrade pages in one table, keyed by UpgradePageText, and looks it up
 * on request. QT_TRANSLATE_NOOP only marks a string for the translation tools and leaves the
 * Chinese source text in the table; the translation is left to the lookup in upgradePageText.
 * Texts already set on a widget therefore stay as they are until the page asks for them again.
 */
#include "update/upgrade/upgrade_page_texts.h"

#include "core/text_table.h"
#include "update/firmware/firmware_settings.h"

namespace tav {
namespace {

using T = UpgradePageText;

// A new UpgradePageText value needs a row here. Entries with %1 are completed by the caller
// through arg(), so a translation must keep the marker. FirmwareFilter must keep its pattern in
// parentheses, since QFileDialog takes the filter from there. Some texts quote others: HintSingle
// repeats AllOnlineNodes, and HintAll and VersionSeeNodes repeat NodeStatus, so a change to one of
// those labels has to be made in the texts that quote it, and in their translations.
constexpr TextEntry<UpgradePageText> kTexts[] = {
    {T::Standby, QT_TRANSLATE_NOOP("Tavelin", "待命")},
    {T::UpgradePort, QT_TRANSLATE_NOOP("Tavelin", "升级串口")},
    {T::ChoosePort, QT_TRANSLATE_NOOP("Tavelin", "请选择串口")},
    {T::ConnectPort, QT_TRANSLATE_NOOP("Tavelin", "连接串口")},
    {T::DisconnectPort, QT_TRANSLATE_NOOP("Tavelin", "断开串口")},
    {T::PortConnected, QT_TRANSLATE_NOOP("Tavelin", "升级串口已连接（%1）")},
    {T::UpgradeConfig, QT_TRANSLATE_NOOP("Tavelin", "升级配置")},
    {T::FirmwareFile, QT_TRANSLATE_NOOP("Tavelin", "固件文件")},
    {T::Browse, QT_TRANSLATE_NOOP("Tavelin", "浏览...")},
    {T::QueryVersion, QT_TRANSLATE_NOOP("Tavelin", "查询版本")},
    {T::NotRead, QT_TRANSLATE_NOOP("Tavelin", "未获取")},
    {T::UpgradeProgress, QT_TRANSLATE_NOOP("Tavelin", "升级进度")},
    {T::Stop, QT_TRANSLATE_NOOP("Tavelin", "停止")},
    {T::StartUpgrade, QT_TRANSLATE_NOOP("Tavelin", "开始升级")},
    {T::UpgradingEllipsis, QT_TRANSLATE_NOOP("Tavelin", "升级中...")},
    {T::Upgrading, QT_TRANSLATE_NOOP("Tavelin", "升级中")},
    {T::Done, QT_TRANSLATE_NOOP("Tavelin", "完成")},
    {T::Failed, QT_TRANSLATE_NOOP("Tavelin", "失败")},
    {T::FirmwareFilter, QT_TRANSLATE_NOOP("Tavelin", "固件文件 (*.firmware)")},
    {T::GloveTitle, QT_TRANSLATE_NOOP("Tavelin", "手套升级")},
    {T::GloveDescription,
     QT_TRANSLATE_NOOP("Tavelin", "通过已连接的串口升级手套主控固件：停止数据 → 进入升级模式 → 擦除 → 写入固件 → 校验 → 重启 → 读回版本。")},
    {T::GlovePathPlaceholder, QT_TRANSLATE_NOOP("Tavelin", "请选择 .firmware 固件")},
    {T::ControllerVersion, QT_TRANSLATE_NOOP("Tavelin", "主控版本")},
    {T::GloveHint, QT_TRANSLATE_NOOP("Tavelin", "固件来源：本地 .firmware 固件文件。升级期间请勿拔线或断电。")},
    {T::GloveFileCaption, QT_TRANSLATE_NOOP("Tavelin", "选择手套主控固件")},
    {T::FingertipTitle, QT_TRANSLATE_NOOP("Tavelin", "指尖升级")},
    {T::FingertipDescription,
     QT_TRANSLATE_NOOP("Tavelin", "经主控转发升级各指尖/小臂节点：先停止数据流，再探测在线节点、依次升级并读回版本。")},
    {T::FingertipPathPlaceholder, QT_TRANSLATE_NOOP("Tavelin", "请选择指尖 .firmware 固件文件")},
    {T::UpgradeTarget, QT_TRANSLATE_NOOP("Tavelin", "升级目标")},
    {T::VersionValue, QT_TRANSLATE_NOOP("Tavelin", "版本：%1")},
    {T::AllOnlineNodes, QT_TRANSLATE_NOOP("Tavelin", "全部升级（在线节点）")},
    {T::NodeStatus, QT_TRANSLATE_NOOP("Tavelin", "节点状态")},
    {T::VersionNone, QT_TRANSLATE_NOOP("Tavelin", "—")},
    {T::VersionSeeNodes, QT_TRANSLATE_NOOP("Tavelin", "版本：见节点状态")},
    {T::UpgradeAll, QT_TRANSLATE_NOOP("Tavelin", "全部升级")},
    {T::HintAll,
     QT_TRANSLATE_NOOP("Tavelin", "全部升级：自动探测在线节点后依次升级，各节点进度与结果见“节点状态”。")},
    {T::HintSingle,
     QT_TRANSLATE_NOOP("Tavelin", "单个升级：只升级所选目标；下拉框选择“全部升级（在线节点）”可依次升级全部在线节点。")},
    {T::QueryAllTooltip, QT_TRANSLATE_NOOP("Tavelin", "全部升级完成后会自动读回各节点版本；单独查询请选择具体节点。")},
    {T::FingertipFileCaption, QT_TRANSLATE_NOOP("Tavelin", "选择指尖固件")},
    {T::NodeOnline, QT_TRANSLATE_NOOP("Tavelin", "在线")},
    {T::NodeOffline, QT_TRANSLATE_NOOP("Tavelin", "离线")},
    {T::NodeSucceeded, QT_TRANSLATE_NOOP("Tavelin", "成功")},
    {T::NodePending, QT_TRANSLATE_NOOP("Tavelin", "待定")},
    {T::FirmwareSettingsMissing, QT_TRANSLATE_NOOP("Tavelin", "未配置固件升级参数，无法升级。")},
    {T::FirmwareSettingsWhere, QT_TRANSLATE_NOOP("Tavelin", "这些参数随固件提供，请在本软件的设置中填写 %1 后重启。")},
};

}  // namespace

QString upgradePageText(UpgradePageText text) { return translatedText(kTexts, text); }

// Gives an empty string when no setting is missing, so the result serves both as the test and as
// the message.
QString firmwareSettingsNotice()
{
    const QStringList missing = fw::missingFirmwareSettings();
    if (missing.isEmpty()) {
        return {};
    }
    // Two lines: the first says that upgrading is not possible, the second names the settings to
    // fill in. With A and B missing, %1 becomes "A, B".
    return upgradePageText(UpgradePageText::FirmwareSettingsMissing) + QLatin1Char('\n') +
           upgradePageText(UpgradePageText::FirmwareSettingsWhere).arg(missing.join(QStringLiteral(", ")));
}

}  // namespace tav
