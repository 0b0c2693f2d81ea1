/*
 * Holds the source wording of the application core's messages and hands it out in the user's
 * language. Each row joins a CoreText value to a Chinese literal that is only marked for
 * translation, since the table is a compile-time constant and exists before a language is chosen.
 * coreText fetches the translation at the moment of the call and returns a QString whose numbered
 * markers are still in place. Values go in afterwards, so a translation may move a marker to suit
 * its own word order.
 */
#include "core/core_texts.h"

#include "core/text_table.h"

namespace tav {
namespace {

// QT_TRANSLATE_NOOP yields its literal unchanged and lets lupdate collect it under the context
// Tavelin. The Chinese literal is thus also the lookup key: changing even one character here
// detaches the translations already made for it. Some rows are pieces for other rows: LeftHand put
// into HandFlatCaptured reads 左手已放平，四指朝前, and SwitchOn put into TransportBarRecording reads 运输栏录制:
// 开. A translation must keep the same markers, or the value meant for a missing one is not shown.
constexpr TextEntry<CoreText> kTexts[] = {
    {CoreText::UserNameEmpty, QT_TRANSLATE_NOOP("Tavelin", "用户名为空")},
    {CoreText::UserNameTooLong, QT_TRANSLATE_NOOP("Tavelin", "用户名过长")},
    {CoreText::UserNameInvalid, QT_TRANSLATE_NOOP("Tavelin", "非法用户名")},
    {CoreText::UserNameReserved, QT_TRANSLATE_NOOP("Tavelin", "该用户名为系统保留名称")},
    {CoreText::UserDirCreateFailed, QT_TRANSLATE_NOOP("Tavelin", "无法创建用户目录: %1")},
    {CoreText::UserExists, QT_TRANSLATE_NOOP("Tavelin", "该用户名称已存在")},
    {CoreText::UserDirNotModifiable, QT_TRANSLATE_NOOP("Tavelin", "用户目录不存在或不可修改")},
    {CoreText::UserRenameFailed, QT_TRANSLATE_NOOP("Tavelin", "无法重命名用户，请检查目录权限")},
    {CoreText::UserBackupFailed, QT_TRANSLATE_NOOP("Tavelin", "无法备份用户数据，用户未删除")},
    {CoreText::StopCurrentOperation, QT_TRANSLATE_NOOP("Tavelin", "请先停止当前操作")},
    {CoreText::DefaultUserKept, QT_TRANSLATE_NOOP("Tavelin", "默认用户需要保留")},
    {CoreText::SwitchUserFirst, QT_TRANSLATE_NOOP("Tavelin", "请先切换到其他用户")},
    {CoreText::SwitchUserAndStopFirst, QT_TRANSLATE_NOOP("Tavelin", "请先切换到其他用户并停止当前操作")},
    {CoreText::StopBeforeSwitchingUser, QT_TRANSLATE_NOOP("Tavelin", "请先停止当前操作，再切换用户")},
    {CoreText::NoUsableUser, QT_TRANSLATE_NOOP("Tavelin", "无法启用用户，请检查用户数据目录权限")},
    {CoreText::ShellReady, QT_TRANSLATE_NOOP("Tavelin", "壳已就绪")},
    {CoreText::HandStyleChanged, QT_TRANSLATE_NOOP("Tavelin", "手型 → %1")},
    {CoreText::RawStyleRefusedInBodyMode, QT_TRANSLATE_NOOP("Tavelin", "全身点线模式中，仅点线手可用")},
    {CoreText::RawStyleChanged, QT_TRANSLATE_NOOP("Tavelin", "传感器页面 → %1")},
    {CoreText::SerialPortCount, QT_TRANSLATE_NOOP("Tavelin", "串口: %1 个")},
    {CoreText::StartupTitle, QT_TRANSLATE_NOOP("Tavelin", "启动")},
    {CoreText::LeftHand, QT_TRANSLATE_NOOP("Tavelin", "左手")},
    {CoreText::RightHand, QT_TRANSLATE_NOOP("Tavelin", "右手")},
    {CoreText::HandFlatCaptured, QT_TRANSLATE_NOOP("Tavelin", "%1已放平，四指朝前")},
    {CoreText::HandFlatWaiting, QT_TRANSLATE_NOOP("Tavelin", "%1放平：等待手背姿态")},
    {CoreText::HandBackEnabled, QT_TRANSLATE_NOOP("Tavelin", "手背朝向已启用")},
    {CoreText::HandBackDisabled, QT_TRANSLATE_NOOP("Tavelin", "手背朝向已关闭")},
    {CoreText::HandStatusLine, QT_TRANSLATE_NOOP("Tavelin", "%1 · %2")},
    {CoreText::RouteModeCoilPoses, QT_TRANSLATE_NOOP("Tavelin", "传感器：线圈位姿 + 磁源IMU")},
    {CoreText::RouteModeCoilPosesWithImu, QT_TRANSLATE_NOOP("Tavelin", "传感器：线圈位姿 + 线圈IMU + 磁源IMU")},
    {CoreText::RouteModeJointsToWrist, QT_TRANSLATE_NOOP("Tavelin", "IK关节位姿：相对手腕")},
    {CoreText::RouteModeJointsToForearm, QT_TRANSLATE_NOOP("Tavelin", "IK关节位姿：相对小臂")},
    {CoreText::RouteModeBody, QT_TRANSLATE_NOOP("Tavelin", "Pico：全身位姿(Mocap P3V)")},
    {CoreText::OutputConfigApplied,
     QT_TRANSLATE_NOOP("Tavelin", "出口设置: UDP=%1 路数=%2 %3 record=%4 fmt=%5 dir=%6")},
    {CoreText::StorageNotSet, QT_TRANSLATE_NOOP("Tavelin", "(未设置)")},
    {CoreText::RecordingRefusedInPlayback, QT_TRANSLATE_NOOP("Tavelin", "回放模式中无法录制")},
    {CoreText::TransportBarRecording, QT_TRANSLATE_NOOP("Tavelin", "运输栏录制: %1")},
    {CoreText::SwitchOn, QT_TRANSLATE_NOOP("Tavelin", "开")},
    {CoreText::SwitchOff, QT_TRANSLATE_NOOP("Tavelin", "关")},
    {CoreText::PlaybackEnteredWithSession, QT_TRANSLATE_NOOP("Tavelin", "进入回放：串口保持连接，暂停 live 画面与 UDP")},
    {CoreText::PlaybackExitedToLive, QT_TRANSLATE_NOOP("Tavelin", "已退出回放，恢复 live 画面与 UDP")},
    {CoreText::PlaybackExitedKeepingFrame, QT_TRANSLATE_NOOP("Tavelin", "已退出回放模式（画面保持最后一帧）")},
    {CoreText::ProfileWriteFailed, QT_TRANSLATE_NOOP("Tavelin", "无法写入标定档案: %1")},
    {CoreText::ProfileChecksumFailed, QT_TRANSLATE_NOOP("Tavelin", "标定档案校验失败: %1")},
    {CoreText::ProfileReadFailed, QT_TRANSLATE_NOOP("Tavelin", "标定档案读取失败: %1")},
    {CoreText::CannotOpenFile, QT_TRANSLATE_NOOP("Tavelin", "无法打开 %1")},
    {CoreText::TomlMissingOutput, QT_TRANSLATE_NOOP("Tavelin", "toml 为空")},
    {CoreText::NoDefaultCalib, QT_TRANSLATE_NOOP("Tavelin", "无法加载默认标定")},
};

}  // namespace

// The result is a string of its own, so one kept by a caller stays in the language that was active
// when it was fetched.
QString coreText(CoreText text) { return translatedText(kTexts, text); }

}  // namespace tav
