/*
 * Holds the window's source texts in one table and turns an AdvancedText value into a displayable
 * string. The table keeps plain literals, and the translation is looked up when advancedText is
 * called, which is why the table can be constexpr and needs no application object or loaded
 * translator. The dialog's files ask for texts by enum value, so wording can change here without
 * touching the code that builds the widgets.
 */
#include "dialogs/advanced_config_texts.h"

#include "core/text_table.h"

namespace tav {
namespace {

using T = AdvancedText;

// QT_TRANSLATE_NOOP only marks a literal for Qt's translation tools and leaves it as it is at run
// time. The Chinese text is itself the key for finding a translation, so editing even one
// character separates it from existing translations until they are updated. The context has to
// stay the same as the one used in the lookup. A marker such as the %1 in RawDumpStarted must
// survive in each translation, because the caller fills it with arg().
constexpr TextEntry<AdvancedText> kTexts[] = {
    {T::WindowTitle, QT_TRANSLATE_NOOP("Tavelin", "开发者配置")},
    {T::Close, QT_TRANSLATE_NOOP("Tavelin", "关闭")},
    {T::ModelHandTab, QT_TRANSLATE_NOOP("Tavelin", "模型手")},
    {T::InterferenceTab, QT_TRANSLATE_NOOP("Tavelin", "磁干扰判断选项")},
    {T::Zupt, QT_TRANSLATE_NOOP("Tavelin", "抗磁增强")},
    {T::PureMag, QT_TRANSLATE_NOOP("Tavelin", "纯磁模式")},
    {T::TrackPoints, QT_TRANSLATE_NOOP("Tavelin", "追踪点位置显示（模型/真实线圈）")},
    {T::TactileModule, QT_TRANSLATE_NOOP("Tavelin", "开启触觉模块")},
    {T::TactileModuleTip,
     QT_TRANSLATE_NOOP("Tavelin", "打开后，扩展页会出现触觉手套。关掉只是藏起页面，下次打开软件默认关闭。")},
    {T::TrackballGroup, QT_TRANSLATE_NOOP("Tavelin", "轨迹球")},
    {T::UseTrackball, QT_TRANSLATE_NOOP("Tavelin", "使用轨迹球")},
    {T::TotalTiming, QT_TRANSLATE_NOOP("Tavelin", "显示处理总耗时")},
    {T::ModuleTiming, QT_TRANSLATE_NOOP("Tavelin", "显示分模块耗时")},
    {T::ForearmFilter, QT_TRANSLATE_NOOP("Tavelin", "小臂磁姿态滤波")},
    {T::ForearmFilterTip, QT_TRANSLATE_NOOP("Tavelin", "只让画面里的小臂更顺滑。右边的数字不变。")},
    {T::BodyFilter, QT_TRANSLATE_NOOP("Tavelin", "全身显示滤波")},
    {T::BodyFilterTip, QT_TRANSLATE_NOOP("Tavelin", "只让全身模型更顺滑。发出去和录下来的数据不变。")},
    {T::FilterNone, QT_TRANSLATE_NOOP("Tavelin", "无")},
    {T::FilterWeak, QT_TRANSLATE_NOOP("Tavelin", "弱")},
    {T::FilterMedium, QT_TRANSLATE_NOOP("Tavelin", "中")},
    {T::FilterStrong, QT_TRANSLATE_NOOP("Tavelin", "强")},
    {T::FilterVeryStrong, QT_TRANSLATE_NOOP("Tavelin", "很强")},
    {T::RawDumpGroup, QT_TRANSLATE_NOOP("Tavelin", "原始bin数据保存")},
    {T::StartSaving, QT_TRANSLATE_NOOP("Tavelin", "开始保存")},
    {T::StopSaving, QT_TRANSLATE_NOOP("Tavelin", "停止保存")},
    {T::RawDumpTip, QT_TRANSLATE_NOOP("Tavelin", "把正在采集的手套原始数据存成文件，和录制文件放在同一处。")},
    {T::StartSpatialLocate, QT_TRANSLATE_NOOP("Tavelin", "启动空间定位模式")},
    {T::RawData, QT_TRANSLATE_NOOP("Tavelin", "原始数据")},
    {T::RawDumpStarted, QT_TRANSLATE_NOOP("Tavelin", "已开始写入:\n%1")},
    {T::StartFailed, QT_TRANSLATE_NOOP("Tavelin", "启动失败")},
    {T::CritAttitudeImu, QT_TRANSLATE_NOOP("Tavelin", "姿态IMU")},
    {T::CritAttitudeImuTip, QT_TRANSLATE_NOOP("Tavelin", "手的朝向和惯性传感器对不上。关掉后，这项不参与判断。")},
    {T::CritStillResidual, QT_TRANSLATE_NOOP("Tavelin", "静止残差")},
    {T::CritStillResidualTip, QT_TRANSLATE_NOOP("Tavelin", "手不动时，算出来的位置不太准。关掉后，这项不参与判断。")},
    {T::CritPersistentResidual, QT_TRANSLATE_NOOP("Tavelin", "持续残差")},
    {T::CritPersistentResidualTip, QT_TRANSLATE_NOOP("Tavelin", "算出来的位置一直不太准。关掉后，这项不参与判断。")},
    {T::CritPositionJump, QT_TRANSLATE_NOOP("Tavelin", "位置跳变")},
    {T::CritPositionJumpTip, QT_TRANSLATE_NOOP("Tavelin", "手在动时，位置突然跳一下。关掉后，这项不参与判断。")},
    {T::CritSolveFailure, QT_TRANSLATE_NOOP("Tavelin", "磁解失败")},
    {T::CritSolveFailureTip, QT_TRANSLATE_NOOP("Tavelin", "定位连续失败。关掉后，这项不参与判断。")},
    {T::CritAttitudeVqf, QT_TRANSLATE_NOOP("Tavelin", "姿态VQF")},
    {T::CritAttitudeVqfTip,
     QT_TRANSLATE_NOOP("Tavelin", "磁场算出的朝向和惯性传感器差太多。关掉后，这项不参与判断。")},
    {T::CritMotorGlitch, QT_TRANSLATE_NOOP("Tavelin", "电机毛刺")},
    {T::CritMotorGlitchTip, QT_TRANSLATE_NOOP("Tavelin", "旁边电机让信号不稳。关掉后，这项不参与判断。")},
    {T::HandColumn, QT_TRANSLATE_NOOP("Tavelin", "手")},
    {T::FingerColumn, QT_TRANSLATE_NOOP("Tavelin", "手指")},
    {T::StateColumn, QT_TRANSLATE_NOOP("Tavelin", "状态")},
    {T::ConfidenceColumn, QT_TRANSLATE_NOOP("Tavelin", "置信度")},
    {T::LeftHand, QT_TRANSLATE_NOOP("Tavelin", "左手")},
    {T::RightHand, QT_TRANSLATE_NOOP("Tavelin", "右手")},
    {T::Thumb, QT_TRANSLATE_NOOP("Tavelin", "拇指")},
    {T::IndexFinger, QT_TRANSLATE_NOOP("Tavelin", "食指")},
    {T::MiddleFinger, QT_TRANSLATE_NOOP("Tavelin", "中指")},
    {T::RingFinger, QT_TRANSLATE_NOOP("Tavelin", "无名指")},
    {T::LittleFinger, QT_TRANSLATE_NOOP("Tavelin", "小指")},
    {T::Forearm, QT_TRANSLATE_NOOP("Tavelin", "小臂")},
    {T::Interference, QT_TRANSLATE_NOOP("Tavelin", "干扰")},
    {T::Normal, QT_TRANSLATE_NOOP("Tavelin", "正常")},
    {T::NoData, QT_TRANSLATE_NOOP("Tavelin", "无数据")},
};

}  // namespace

// Returns a finished string, not a live link to the table: a widget keeps the text it was given,
// so one that is already built shows a new language only after its text is set again. Texts with
// markers come back unfilled.
QString advancedText(AdvancedText text) { return translatedText(kTexts, text); }

}  // namespace tav
