#include "calibration/calibration_texts.h"

#include "core/text_table.h"

namespace tav {
namespace {

constexpr TextEntry<CalibrationText> kTexts[] = {
    {CalibrationText::NoValidFrames, QT_TRANSLATE_NOOP("Tavelin", "无有效帧，不写 npz")},
    {CalibrationText::CannotWriteArchive, QT_TRANSLATE_NOOP("Tavelin", "无法写入 %1")},
    {CalibrationText::IncompleteArchive, QT_TRANSLATE_NOOP("Tavelin", "写入不完整 %1")},
    {CalibrationText::ArchiveCommitFailed, QT_TRANSLATE_NOOP("Tavelin", "commit 失败 %1")},
};

}  // namespace

QString calibrationText(CalibrationText text) { return translatedText(kTexts, text); }

}  // namespace tav
