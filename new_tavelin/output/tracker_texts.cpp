/*
 * Maps each TrackerText value to its Chinese source text and hands the table to translatedText,
 * which does the lookup for trackerText. The table is constant data, so a call here changes no
 * state. A new text takes two edits, an enumerator in the header and a row here. The rows follow
 * the order of the enumerators, which keeps the two lists easy to compare.
 */
#include "output/tracker_texts.h"

#include "core/text_table.h"

namespace tav {
namespace {

// QT_TRANSLATE_NOOP only marks a literal for Qt's extraction tools and leaves it unchanged. Qt
// finds a translation by context and source text, so editing a literal also cuts it off from its
// existing translations. The durations are plain text: "2s" and "3s" repeat kOpenVrRetryMs (2000)
// and kPicoWaitCapMs (3000) and have to be edited along with them.
constexpr TextEntry<TrackerText> kTexts[] = {
    // %1 the library paths tried, joined by "; ".
    {TrackerText::OpenVrNotFound, QT_TRANSLATE_NOOP("Tavelin", "找不到 openvr_api.dll（已试: %1）")},
    {TrackerText::OpenVrRuntimeMissing, QT_TRANSLATE_NOOP("Tavelin", "未检测到 SteamVR 运行时，请先启动 SteamVR")},
    {TrackerText::OpenVrInitFailed, QT_TRANSLATE_NOOP("Tavelin", "VR_Init 失败 (%1): %2")},
    {TrackerText::OpenVrNoSystem, QT_TRANSLATE_NOOP("Tavelin", "获取 IVRSystem 失败 (%1)")},
    {TrackerText::OpenVrUnavailable, QT_TRANSLATE_NOOP("Tavelin", "[openvr] 暂不可用（将每 2s 重试）: %1")},
    {TrackerText::OpenVrConnected, QT_TRANSLATE_NOOP("Tavelin", "[openvr] connected: %1")},
    {TrackerText::StatusNotConnected, QT_TRANSLATE_NOOP("Tavelin", "未连接")},
    {TrackerText::StatusPoseInvalidPrefix, QT_TRANSLATE_NOOP("Tavelin", "位姿无效|")},
    {TrackerText::StatusUninitialized, QT_TRANSLATE_NOOP("Tavelin", "未初始化")},
    {TrackerText::StatusCalibrating, QT_TRANSLATE_NOOP("Tavelin", "校准中")},
    {TrackerText::StatusCalibratingOutOfRange, QT_TRANSLATE_NOOP("Tavelin", "校准出界")},
    {TrackerText::StatusRunningOk, QT_TRANSLATE_NOOP("Tavelin", "跟踪OK")},
    {TrackerText::StatusRunningOutOfRange, QT_TRANSLATE_NOOP("Tavelin", "出界")},
    {TrackerText::StatusRotationOnly, QT_TRANSLATE_NOOP("Tavelin", "仅旋转")},
    {TrackerText::StatusUnknown, QT_TRANSLATE_NOOP("Tavelin", "未知(%1)")},
    {TrackerText::PicoWaiting, QT_TRANSLATE_NOOP("Tavelin", "等待数据")},
    {TrackerText::PicoNotTracked, QT_TRANSLATE_NOOP("Tavelin", "未跟踪")},
    {TrackerText::PicoTracking, QT_TRANSLATE_NOOP("Tavelin", "跟踪中")},
    {TrackerText::PicoBindFailed, QT_TRANSLATE_NOOP("Tavelin", "UDP bind 失败(%1): %2")},
    {TrackerText::PicoNotPicoSource, QT_TRANSLATE_NOOP("Tavelin", "当前不是 PICO Tracker 源")},
    {TrackerText::PicoConnectFailed, QT_TRANSLATE_NOOP("Tavelin", "[pico] 连接失败: %1")},
    {TrackerText::PicoWaitingForData, QT_TRANSLATE_NOOP("Tavelin", "[pico] 等待数据包（最多 3s）… 端口 %1")},
    {TrackerText::PicoReceived, QT_TRANSLATE_NOOP("Tavelin", "[pico] 已收到数据: 端口 %1")},
    {TrackerText::PicoNoData, QT_TRANSLATE_NOOP("Tavelin", "3s 内未收到合法 Pico 数据包")},
    {TrackerText::PicoStopped, QT_TRANSLATE_NOOP("Tavelin", "[pico] UDP 监听已停止")},
    {TrackerText::PicoStoppedWhileWaiting, QT_TRANSLATE_NOOP("Tavelin", "等待 Pico 数据包时监听已停止")},
    // %1 the rejected sender, %2 the sender accepted since listening started.
    {TrackerText::PicoForeignSender, QT_TRANSLATE_NOOP("Tavelin", "[pico] 忽略来自 %1 的数据包（只接收 %2）")},
    {TrackerText::BodyIkNotConfigured, QT_TRANSLATE_NOOP("Tavelin", "body IK 未配置")},
    {TrackerText::BodyIkNoResult, QT_TRANSLATE_NOOP("Tavelin", "body IK 尚无结果")},
    {TrackerText::BodyIkCreateFailed, QT_TRANSLATE_NOOP("Tavelin", "body IK 创建失败: %1")},
};

}  // namespace

// The array is passed whole, so a row added above needs no count changed here.
QString trackerText(TrackerText text) { return translatedText(kTexts, text); }

}  // namespace tav
