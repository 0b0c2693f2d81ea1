/*
 * Holds the guide's source strings in one table keyed by GuideText and returns the translated one
 * on request. QT_TRANSLATE_NOOP only marks a string for extraction, so the table keeps the
 * untranslated text and guideText() asks for the translation again on each call.
 */
#include "calibration/calib_guide_texts.h"

#include "core/text_table.h"

namespace tav {
namespace {

// SecondsPattern goes through translation like the other entries, so a translated pattern must
// keep the digits in group 1. As written it matches both "3秒" and "3 秒", with 3 in the group.
constexpr TextEntry<GuideText> kTexts[] = {
    {GuideText::WindowTitle, QT_TRANSLATE_NOOP("Tavelin", "标定引导")},
    {GuideText::MissingMedia, QT_TRANSLATE_NOOP("Tavelin", "缺少示意资源")},
    {GuideText::Badge, QT_TRANSLATE_NOOP("Tavelin", "示例姿势")},
    {GuideText::Detail, QT_TRANSLATE_NOOP("Tavelin", "有效帧采集")},
    {GuideText::TipsTitle, QT_TRANSLATE_NOOP("Tavelin", "操作要点")},
    {GuideText::Close, QT_TRANSLATE_NOOP("Tavelin", "×")},
    {GuideText::Interrupted, QT_TRANSLATE_NOOP("Tavelin", "中断")},
    {GuideText::Capturing, QT_TRANSLATE_NOOP("Tavelin", "采集中...")},
    {GuideText::Preparing, QT_TRANSLATE_NOOP("Tavelin", "准备中...")},
    {GuideText::SecondsUnit, QT_TRANSLATE_NOOP("Tavelin", "秒")},
    {GuideText::CapturePrefix, QT_TRANSLATE_NOOP("Tavelin", "采集中：")},
    {GuideText::SavingPrefix, QT_TRANSLATE_NOOP("Tavelin", "正在保存：")},
    {GuideText::StartSolving, QT_TRANSLATE_NOOP("Tavelin", "开始计算")},
    {GuideText::Solving, QT_TRANSLATE_NOOP("Tavelin", "正在计算")},
    {GuideText::PinchFineTuning, QT_TRANSLATE_NOOP("Tavelin", "正在按当前手参数计算对指微调…")},
    {GuideText::SecondsPattern, QT_TRANSLATE_NOOP("Tavelin", "(\\d+)\\s*秒")},
    {GuideText::Remaining, QT_TRANSLATE_NOOP("Tavelin", "还剩")},
    {GuideText::StartsIn, QT_TRANSLATE_NOOP("Tavelin", "秒后开始")},
};

}  // namespace

QString guideText(GuideText text) { return translatedText(kTexts, text); }

}  // namespace tav
