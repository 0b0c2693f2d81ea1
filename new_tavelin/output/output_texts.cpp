#include "output/output_texts.h"

#include "core/text_table.h"

namespace tav {
namespace {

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
};

}  // namespace

QString outputText(OutputText text) { return translatedText(kTexts, text); }

}  // namespace tav
