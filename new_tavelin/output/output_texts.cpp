/*
 * Holds the user-visible messages of the output and recording code in one constant table and looks
 * them up by enum value. Callers pass an OutputText to outputText(), which hands the table to
 * translatedText() and returns the result. Placeholders such as %1 are still in the returned text,
 * so the caller fills them with QString::arg().
 */
#include "output/output_texts.h"

#include "core/text_table.h"

namespace tav {
namespace {

// QT_TRANSLATE_NOOP leaves the literal unchanged and only marks it for Qt's translation tools, so
// the table can be constant data and the translation happens at lookup. The Chinese literal is
// also the source text that translations are matched by: rewording one here orphans its existing
// translations until they are updated. Each OutputText value has one entry, in the order of the
// enum; add a new value in both places.
constexpr TextEntry<OutputText> kTexts[] = {
    {OutputText::CsvNoStorageRoot, QT_TRANSLATE_NOOP("Tavelin", "录制失败：存储目录未设置")},
    {OutputText::CsvStarted, QT_TRANSLATE_NOOP("Tavelin", "CSV 录制已开始: %1")},
    {OutputText::CsvFinished, QT_TRANSLATE_NOOP("Tavelin", "CSV 录制结束 rows=%1 drops=%2 dir=%3")},
    // %1 the file, %2 the system's reason.
    {OutputText::CsvWriteFailed, QT_TRANSLATE_NOOP("Tavelin", "CSV 写入失败，录制已停止: %1 (%2)")},
    {OutputText::BvhNoStorageRoot, QT_TRANSLATE_NOOP("Tavelin", "BVH 录制失败：存储目录未设置")},
    {OutputText::BvhStarted, QT_TRANSLATE_NOOP("Tavelin", "BVH 录制已开始: %1")},
    {OutputText::BvhFailed, QT_TRANSLATE_NOOP("Tavelin", "BVH 录制失败: %1")},
    {OutputText::BvhNoSkeletonFrames, QT_TRANSLATE_NOOP("Tavelin", "没有可用骨架帧")},
    {OutputText::BvhCannotWrite, QT_TRANSLATE_NOOP("Tavelin", "无法写入 BVH: %1")},
    {OutputText::BvhFinished, QT_TRANSLATE_NOOP("Tavelin", "BVH 录制结束 frames=%1 drops=%2 dir=%3")},
    {OutputText::PlaybackNoFolder, QT_TRANSLATE_NOOP("Tavelin", "会话目录不存在: %1")},
    {OutputText::PlaybackBvhSession, QT_TRANSLATE_NOOP("Tavelin", "当前仅支持 CSV 回放，该目录是 BVH 会话:\n%1")},
    {OutputText::PlaybackBvhWithoutPositions,
     QT_TRANSLATE_NOOP("Tavelin", "当前仅支持 CSV 回放，该目录是 BVH 会话（缺少 joints_position.csv）:\n%1")},
    {OutputText::PlaybackNoPositions, QT_TRANSLATE_NOOP("Tavelin", "缺少必要文件 joints_position.csv:\n%1")},
    {OutputText::PlaybackCannotOpen, QT_TRANSLATE_NOOP("Tavelin", "无法打开 joints_position.csv:\n%1")},
    {OutputText::PlaybackNoHeader, QT_TRANSLATE_NOOP("Tavelin", "joints_position.csv 缺少表头或为空:\n%1")},
    {OutputText::PlaybackCannotIndex, QT_TRANSLATE_NOOP("Tavelin", "无法索引回放数据行（文件格式异常）:\n%1")},
    {OutputText::PlaybackEmpty, QT_TRANSLATE_NOOP("Tavelin", "回放数据为空（0 帧）:\n%1")},
    {OutputText::PlaybackUnknownCoordFrame,
     QT_TRANSLATE_NOOP("Tavelin", "session.json 的 coord_frame 无法识别，无法回放该会话:\n%1")},
    {OutputText::PlaybackOpened, QT_TRANSLATE_NOOP("Tavelin", "[playback] 已打开: %1 (%2 Hz, %3 帧)")},
    {OutputText::PlaybackAtEnd, QT_TRANSLATE_NOOP("Tavelin", "[playback] 到达末尾")},
    {OutputText::PlaybackNoSession, QT_TRANSLATE_NOOP("Tavelin", "[playback] 无会话")},
    {OutputText::PlaybackCannotRewind, QT_TRANSLATE_NOOP("Tavelin", "[playback] 无法重绕")},
    {OutputText::PlaybackPlaying, QT_TRANSLATE_NOOP("Tavelin", "[playback] 播放")},
    {OutputText::PlaybackStopped, QT_TRANSLATE_NOOP("Tavelin", "[playback] 停止")},
    {OutputText::PlaybackSeekFailed, QT_TRANSLATE_NOOP("Tavelin", "[playback] 定位失败 index=%1")},
    {OutputText::UdpSendingRoutes, QT_TRANSLATE_NOOP("Tavelin", "UDP 发送: %1 路")},
    // %1 the socket's error text.
    {OutputText::UdpBindFailed, QT_TRANSLATE_NOOP("Tavelin", "UDP 绑定失败: %1")},
    {OutputText::UdpSenderStopTimeout, QT_TRANSLATE_NOOP("Tavelin", "[warn] UDP 发送线程退出超时")},
    {OutputText::RecordingOff, QT_TRANSLATE_NOOP("Tavelin", "录制: 关")},
};

}  // namespace

// The lookup runs on each call and no result is kept here. Fill placeholders in the returned
// string, as in outputText(OutputText::UdpSendingRoutes).arg(2).
QString outputText(OutputText text) { return translatedText(kTexts, text); }

}  // namespace tav
