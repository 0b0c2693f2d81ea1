/*
 * Pairs text identifiers with their source strings and looks a string up for the user's language
 * on request.
 */
#include "glove/glove_texts.h"

#include "core/text_table.h"

namespace tav {
namespace {

// The macro marks a literal for translation and leaves it unchanged, so the table can be constant
// and the translation happens at lookup. Placeholders are filled by number: NoReply takes the
// seconds as %1 and the command code as %2. A translation that swaps or drops them changes what
// the user reads, though their order in the sentence is free.
constexpr TextEntry<GloveText> kTexts[] = {
    {GloveText::PortClosed, QT_TRANSLATE_NOOP("Tavelin", "设备端口已关闭。请重新插拔设备，刷新端口列表后重试。")},
    {GloveText::SendFailed,
     QT_TRANSLATE_NOOP("Tavelin", "无法向设备发送命令。请检查 USB 连接，重新插拔设备后重试。\n系统信息：%1")},
    {GloveText::ReadFailed,
     QT_TRANSLATE_NOOP("Tavelin", "无法读取设备数据。请检查设备供电和 USB 连接，重新连接后重试。\n系统信息：%1")},
    {GloveText::BadChecksum,
     QT_TRANSLATE_NOOP("Tavelin",
                       "收到的设备数据校验失败（命令 0x%1）。请重新插拔设备；若反复出现，请更换 USB 线或接口后重试。")},
    {GloveText::IncompleteReply,
     QT_TRANSLATE_NOOP("Tavelin",
                       "收到的设备回复不完整或格式无效（命令 0x%1）。请重新连接设备；若仍然失败，请联系技术支持检查固件兼容性。")},
    {GloveText::NoReply,
     QT_TRANSLATE_NOOP("Tavelin",
                       "设备未在 %1 秒内回复（命令 0x%2）。请检查设备供电、USB 连接和波特率；默认波特率为 921600。")},
    {GloveText::SystemErrorCode, QT_TRANSLATE_NOOP("Tavelin", "系统错误代码：%1")},
    {GloveText::BadParameterFormat,
     QT_TRANSLATE_NOOP("Tavelin",
                       "设备返回的参数格式或长度无效。请重新连接；若仍然失败，请联系技术支持检查设备参数和固件版本。")},
    {GloveText::VibrationOutOfRange, QT_TRANSLATE_NOOP("Tavelin", "震动强度超出有效范围。")},
    {GloveText::VibrationSendFailed,
     QT_TRANSLATE_NOOP("Tavelin", "震动指令发送失败，请检查手套连接后重试。\n系统信息：%1")},
    {GloveText::GloveNotReady,
     QT_TRANSLATE_NOOP("Tavelin", "手套尚未连接或设备正忙，请连接手套并等待设备操作完成后重试。")},
    {GloveText::StopVibrationFailed, QT_TRANSLATE_NOOP("Tavelin", "停止震动指令发送失败，请检查设备连接。")},
};

}  // namespace

QString gloveText(GloveText text) { return translatedText(kTexts, text); }

}  // namespace tav
