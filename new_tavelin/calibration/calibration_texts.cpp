/*
 * Gives calibration messages in the user's language, along two routes. The application's own
 * messages are looked up by enum value in kTexts, while a message the calibration library has
 * already written in Chinese is recognised by its wording in kLibraryTexts, then in
 * kLibraryFieldTexts. In both cases the Chinese source text is the translation key, so the tables
 * hold sources and no finished translations. The tables are constant and neither function keeps
 * state, so calls need no particular order. A library message that no table holds is passed on as
 * it came, so the reason for a failure is not lost.
 */
#include "calibration/calibration_texts.h"

#include "core/text_table.h"

namespace tav {
namespace {

// QT_TRANSLATE_NOOP only marks a literal for Qt's extraction tool and leaves it as it is, which
// lets the table be constexpr and puts off translation until a text is asked for. Because the
// source is also the key, changing even its punctuation detaches the existing translations until
// the catalogue is updated. A new enum value needs its own row here. Placeholders must survive
// translation: StageFailed, filled with StageThumb as %1 and UnknownError as %2, reads
// "拇指标定失败：未知错误" in the source language.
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
    {CalibrationText::ResultRefusedByIk,
     QT_TRANSLATE_NOOP("Tavelin", "标定结果不被手部模型接受（数值超出手的合理范围），已保留原档案")},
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
    {CalibrationText::StreamHandFirst, QT_TRANSLATE_NOOP("Tavelin", "请先开流该手，再开始标定")},
    {CalibrationText::NoStepTable, QT_TRANSLATE_NOOP("Tavelin", "内部错误：未设置采集动作")},
    {CalibrationText::PrepStarting, QT_TRANSLATE_NOOP("Tavelin", "准备：%1 — %2 秒后开始")},
    {CalibrationText::PrepLeft, QT_TRANSLATE_NOOP("Tavelin", "准备：%1 — 还剩 %2 秒")},
    {CalibrationText::CapturingHold, QT_TRANSLATE_NOOP("Tavelin", "采集中：%1 — 请保持不动")},
    {CalibrationText::CapturingTimed, QT_TRANSLATE_NOOP("Tavelin", "采集中：%1 — 还剩 %2 秒")},
    {CalibrationText::RepeatedFistPrepInstruction, QT_TRANSLATE_NOOP("Tavelin", "继续保持握拳，四指并拢\n倒计时结束后开始反复张开与握拳\n倒计时结束前不要张开手掌或甩动手臂")},
    {CalibrationText::GuideTitle, QT_TRANSLATE_NOOP("Tavelin", "[ 步骤 %1/%2 ] %3标定")},
    {CalibrationText::HandStopped, QT_TRANSLATE_NOOP("Tavelin", "标定中断：该手已停流。请重新开流后再点标定。")},
    {CalibrationText::CannotStartCapture, QT_TRANSLATE_NOOP("Tavelin", "标定中断：无法开始采集，请重试。")},
    {CalibrationText::FingertipFailed, QT_TRANSLATE_NOOP("Tavelin", "标定中断：模块到指尖标定失败（%1）。平放静止时请贴紧桌面、完全停住。")},
    {CalibrationText::FingertipNoReason, QT_TRANSLATE_NOOP("Tavelin", "未静止或无磁数据")},
    {CalibrationText::CaptureStartFingertip, QT_TRANSLATE_NOOP("Tavelin", "开始采集：%1（保持不动。手型认最后 60 帧，模块到指尖要采满 %2 帧）")},
    {CalibrationText::CaptureStartHold, QT_TRANSLATE_NOOP("Tavelin", "开始采集：%1（保持不动，凑够 60 帧即结束）")},
    {CalibrationText::CaptureStartTimed, QT_TRANSLATE_NOOP("Tavelin", "开始采集：%1（共 %2 秒）")},
    {CalibrationText::RetakePrep, QT_TRANSLATE_NOOP("Tavelin", "这一段没保持住，重新采集：%1 — %2 秒后开始")},
    {CalibrationText::RetakeLog, QT_TRANSLATE_NOOP("Tavelin", "重录：%1")},
    {CalibrationText::HoldTimeout, QT_TRANSLATE_NOOP("Tavelin", "标定中断：【%1】8 秒内没有稳定下来。请保持姿势后重新点标定。")},
    {CalibrationText::CaptureOverflow, QT_TRANSLATE_NOOP("Tavelin", "标定中断：采集数据过多溢出。请保持姿势后重新点标定。")},
    {CalibrationText::TooFewFrames, QT_TRANSLATE_NOOP("Tavelin", "标定中断：【%1】有效数据太少。手套信号不稳，或采集结束前动作就停了。请信号稳定后重新点标定，按图把这一步做满。")},
    {CalibrationText::SavingTake, QT_TRANSLATE_NOOP("Tavelin", "正在保存：%1…")},
    {CalibrationText::TakeSaveFailed, QT_TRANSLATE_NOOP("Tavelin", "标定中断：保存采集数据失败。")},
    {CalibrationText::StepDone, QT_TRANSLATE_NOOP("Tavelin", "已完成：%1")},
    {CalibrationText::BasicCapturesDone, QT_TRANSLATE_NOOP("Tavelin", "采集完成，正在收尾计算…")},
    {CalibrationText::BasicCapturesDoneLog, QT_TRANSLATE_NOOP("Tavelin", "采集完成，计算收尾中")},
    {CalibrationText::PinchCapturesDone, QT_TRANSLATE_NOOP("Tavelin", "四段对指采集完成，开始计算…")},
    {CalibrationText::PinchCapturesDoneLog, QT_TRANSLATE_NOOP("Tavelin", "对指采集完成，开始计算")},
    {CalibrationText::NoSteps, QT_TRANSLATE_NOOP("Tavelin", "内部错误：无采集步骤")},
    {CalibrationText::CalibrationRunning, QT_TRANSLATE_NOOP("Tavelin", "标定进行中，请等待完成或先取消")},
    {CalibrationText::SignInFirst, QT_TRANSLATE_NOOP("Tavelin", "请先登录用户")},
    {CalibrationText::CannotCreateSlotDir, QT_TRANSLATE_NOOP("Tavelin", "无法创建标定数据目录")},
    {CalibrationText::BasicStartLog, QT_TRANSLATE_NOOP("Tavelin", "开始%1基础标定：边采集边计算")},
    {CalibrationText::CannotStartCompute, QT_TRANSLATE_NOOP("Tavelin", "无法启动计算，请重试")},
    {CalibrationText::PinchStartLog, QT_TRANSLATE_NOOP("Tavelin", "开始%1对指标定：先采齐四段对指，再按当前用户档案计算")},
    {CalibrationText::PinchTakesIncomplete, QT_TRANSLATE_NOOP("Tavelin", "对指四段不齐，无法开始计算")},
    {CalibrationText::CannotStartPinchCompute, QT_TRANSLATE_NOOP("Tavelin", "无法启动对指计算，请重试")},
    {CalibrationText::IkRefreshFailed, QT_TRANSLATE_NOOP("Tavelin", "参数已保存，但实时手模型未刷新成功，请重新开流该手")},
    {CalibrationText::IkRefreshed, QT_TRANSLATE_NOOP("Tavelin", "手模型已按新参数刷新")},
    {CalibrationText::AppliedOnNextStream, QT_TRANSLATE_NOOP("Tavelin", "参数已保存；下次开流将自动使用")},
    {CalibrationText::CancelRequestedLog, QT_TRANSLATE_NOOP("Tavelin", "已请求取消标定")},
    {CalibrationText::PinchCancelledLog, QT_TRANSLATE_NOOP("Tavelin", "对指标定已取消")},
    {CalibrationText::GloveDisconnected, QT_TRANSLATE_NOOP("Tavelin", "标定已中断：手套断开。请重新插好后，再做一次标定。")},
    {CalibrationText::LeftHand, QT_TRANSLATE_NOOP("Tavelin", "左手")},
    {CalibrationText::RightHand, QT_TRANSLATE_NOOP("Tavelin", "右手")},
};

// The calibration library's user texts (its failure table and fallbacks). The library keeps them
// in Chinese for all its callers; they are listed here to be translated like the texts above.
constexpr const char* kLibraryTexts[] = {
    QT_TRANSLATE_NOOP("Tavelin", "已取消。"),
    QT_TRANSLATE_NOOP("Tavelin", "手晃动太大，没采到稳定数据，请保持姿势后重录。"),
    QT_TRANSLATE_NOOP("Tavelin", "录制太短或一直在动，没采到稳定数据，请重来。"),
    QT_TRANSLATE_NOOP("Tavelin", "没采到稳定数据，请保持姿势后重录。"),
    QT_TRANSLATE_NOOP("Tavelin", "反复握拳动作不够充分，没采到有效数据，请重来。"),
    QT_TRANSLATE_NOOP("Tavelin", "手套信号不完整（线圈或姿态丢失），请检查佩戴后重录。"),
    QT_TRANSLATE_NOOP("Tavelin", "请按顺序做完前面的动作再继续。"),
    QT_TRANSLATE_NOOP("Tavelin", "结果文件写失败，请检查磁盘后重试。"),
    QT_TRANSLATE_NOOP("Tavelin", "标定配置异常，请检查安装后重试。"),
    QT_TRANSLATE_NOOP("Tavelin", "录制文件读失败，请重录这一段。"),
    QT_TRANSLATE_NOOP("Tavelin",
                      "对指姿态参考缺少基础录制，请先完成基础标定，或保留同目录的开掌、握拳、重复握拳和拇指录制后重试。"),
    QT_TRANSLATE_NOOP("Tavelin", "标定失败，请重录这一段再试。"),
    QT_TRANSLATE_NOOP("Tavelin", "这次没算出来，请重录这一段再试。"),
    QT_TRANSLATE_NOOP("Tavelin", "内部错误：标定未创建。"),
    QT_TRANSLATE_NOOP("Tavelin", "输入的手部标定档案无法读取，请检查档案格式。"),
    QT_TRANSLATE_NOOP("Tavelin", "标定结果超出手的合理范围，未写出。"),
};

// The library's texts for a document fault: one of these, then the field's dotted name.
constexpr const char* kLibraryFieldTexts[] = {
    QT_TRANSLATE_NOOP("Tavelin", "输入的手部标定档案有误，字段："),
    QT_TRANSLATE_NOOP("Tavelin", "标定结果超出手的合理范围，未写出，字段："),
};

}  // namespace

// Placeholders are still in the returned text. For CannotWriteArchive the caller must put the path
// in place of %1 with arg(), or the user sees the bare marker.
QString calibrationText(CalibrationText text) { return translatedText(kTexts, text); }

// Tries whole sentences first, then known openings followed by a field name. It expects the
// library's message exactly as reported, so translate before building it into a longer text: once
// a stage name stands in front, neither the equality nor the prefix test can match. An empty text
// matches no entry and comes back empty.
QString calibLibraryText(const QString& text)
{
    // Equality covers the whole sentence, including the final full stop. "已取消。" is found here,
    // while "已取消", the application's own wording in kTexts, is not and would go through unchanged.
    for (const char* source : kLibraryTexts) {
        // The table holds UTF-8 bytes and QString holds UTF-16, so the entry is decoded before the
        // two are compared. If the library changes a wording, its entry here must follow or the
        // match silently stops.
        if (text == QString::fromUtf8(source)) {
            // The lookup takes the table's literal, the same string that was marked for
            // extraction, and not the reported text.
            return tavelinText(source);
        }
    }
    // These entries are compared as prefixes because the field name after them varies and cannot
    // be listed. They cannot be mistaken for the similar whole sentences above: "标定结果超出手的合理范围，未写出"
    // goes on with "。" there and with "，字段：" here.
    for (const char* source : kLibraryFieldTexts) {
        // Decoded once and kept, since both the test and the cut below need the same QString, and
        // its length must be counted in QString characters.
        const QString lead = QString::fromUtf8(source);
        if (text.startsWith(lead)) {
            // Only the opening is translated; the rest, a dotted field name, is appended as
            // reported. The second entry is 20 characters long but 60 bytes in UTF-8, so cutting
            // by the byte length would drop a short field name altogether. If nothing follows the
            // opening, mid() gives an empty string and the translated opening stands alone.
            return tavelinText(source) + text.mid(lead.size());
        }
    }
    // Texts from elsewhere, such as an exception's what(), end here and are shown in the language
    // they were written in.
    return text;
}

}  // namespace tav
