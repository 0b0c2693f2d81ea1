#include "calibration/calibration_texts.h"

#include "core/text_table.h"

namespace tav {
namespace {

constexpr TextEntry<CalibrationText> kTexts[] = {
    {CalibrationText::NoValidFrames, QT_TRANSLATE_NOOP("Tavelin", "无有效帧，不写 npz")},
    {CalibrationText::CannotWriteArchive, QT_TRANSLATE_NOOP("Tavelin", "无法写入 %1")},
    {CalibrationText::IncompleteArchive, QT_TRANSLATE_NOOP("Tavelin", "写入不完整 %1")},
    {CalibrationText::ArchiveCommitFailed, QT_TRANSLATE_NOOP("Tavelin", "commit 失败 %1")},
    {CalibrationText::Cancelled, QT_TRANSLATE_NOOP("Tavelin", "已取消")},
    {CalibrationText::StageFailed, QT_TRANSLATE_NOOP("Tavelin", "%1失败：%2")},
    {CalibrationText::UnknownError, QT_TRANSLATE_NOOP("Tavelin", "未知错误")},
    {CalibrationText::LibraryException, QT_TRANSLATE_NOOP("Tavelin", "标定库内部异常")},
    {CalibrationText::StagePalmFist, QT_TRANSLATE_NOOP("Tavelin", "手掌/握拳标定")},
    {CalibrationText::StageCoilRotation, QT_TRANSLATE_NOOP("Tavelin", "线圈朝向标定")},
    {CalibrationText::StageFourFingers, QT_TRANSLATE_NOOP("Tavelin", "四指标定")},
    {CalibrationText::StageThumb, QT_TRANSLATE_NOOP("Tavelin", "拇指标定")},
    {CalibrationText::StagePinch, QT_TRANSLATE_NOOP("Tavelin", "对指标定")},
    {CalibrationText::StageUserProfile, QT_TRANSLATE_NOOP("Tavelin", "读取用户标定")},
    {CalibrationText::InitFailed, QT_TRANSLATE_NOOP("Tavelin", "标定初始化失败，请重装本软件")},
    {CalibrationText::CannotStartSolve, QT_TRANSLATE_NOOP("Tavelin", "无法启动标定计算")},
    {CalibrationText::MissingArchives, QT_TRANSLATE_NOOP("Tavelin", "缺少标定所需文件，请先完成基础标定或检查安装包")},
    {CalibrationText::PinchIncomplete, QT_TRANSLATE_NOOP("Tavelin", "对指数据不完整，请重新采集四段对指")},
    {CalibrationText::NeedBasicCalibration, QT_TRANSLATE_NOOP("Tavelin", "请先完成该手「左手/右手标定」，再做对指标定")},
    {CalibrationText::CannotReadProfile, QT_TRANSLATE_NOOP("Tavelin", "无法读取用户标定档案")},
    {CalibrationText::SaveFailedWithReason, QT_TRANSLATE_NOOP("Tavelin", "保存标定结果失败：%1")},
    {CalibrationText::SaveFailed, QT_TRANSLATE_NOOP("Tavelin", "保存标定结果失败")},
    {CalibrationText::EmptyResult, QT_TRANSLATE_NOOP("Tavelin", "标定结果为空")},
    {CalibrationText::ProfileSaveFailed, QT_TRANSLATE_NOOP("Tavelin", "保存标定档案失败")},
    {CalibrationText::Done, QT_TRANSLATE_NOOP("Tavelin", "标定完成，参数已更新")},
    {CalibrationText::PinchDone, QT_TRANSLATE_NOOP("Tavelin", "对指标定完成，参数已更新")},
    {CalibrationText::WaitingOpenFist, QT_TRANSLATE_NOOP("Tavelin", "等待平放、握拳采集完成…")},
    {CalibrationText::SolvingPalmFist, QT_TRANSLATE_NOOP("Tavelin", "正在计算手掌与握拳参数…")},
    {CalibrationText::PalmDoneWaitingRepeated, QT_TRANSLATE_NOOP("Tavelin", "手掌参数完成，等待重复握拳采集…")},
    {CalibrationText::SolvingCoilRotation, QT_TRANSLATE_NOOP("Tavelin", "正在计算线圈朝向…")},
    {CalibrationText::CoilDoneFingersAndThumb, QT_TRANSLATE_NOOP("Tavelin", "线圈朝向完成；正在算四指，并等待拇指采集…")},
    {CalibrationText::SolvingFingerLengths, QT_TRANSLATE_NOOP("Tavelin", "正在计算四指长度…")},
    {CalibrationText::FingersDoneSaving, QT_TRANSLATE_NOOP("Tavelin", "手指参数完成，正在保存…")},
    {CalibrationText::Preparing, QT_TRANSLATE_NOOP("Tavelin", "正在准备计算…")},
    {CalibrationText::SolvingFingersAndThumb, QT_TRANSLATE_NOOP("Tavelin", "正在计算手指长度与拇指…")},
    {CalibrationText::SolvingPinch, QT_TRANSLATE_NOOP("Tavelin", "正在计算对指微调…")},
    {CalibrationText::SavingResult, QT_TRANSLATE_NOOP("Tavelin", "正在保存标定结果…")},
    {CalibrationText::SolvingPinchFromProfile, QT_TRANSLATE_NOOP("Tavelin", "正在按当前手参数计算对指微调…")},
    {CalibrationText::SavingPinch, QT_TRANSLATE_NOOP("Tavelin", "正在保存对指参数…")},
};

}  // namespace

QString calibrationText(CalibrationText text) { return translatedText(kTexts, text); }

}  // namespace tav
