/*
 * Maps each DialogText value to its Chinese source text and hands out the translated form through
 * one function. The table holds only untranslated literals; translation happens at the moment of
 * the call, so a text fetched earlier does not change by itself when the language does.
 */
#include "dialogs/dialog_texts.h"

#include "core/text_table.h"

namespace tav {
namespace {

// QT_TRANSLATE_NOOP only marks a literal for Qt's extraction tools and leaves it unchanged. Qt
// finds translations by context and source text, so editing a literal here detaches its existing
// translations until they are updated too. Rows follow the order of the enum, one per value; add a
// new value in both places. Placeholders must survive every edit and translation:
// DeleteUserQuestion needs %1 and %2, FoundCount needs %1. The leading space of CurrentUserSuffix
// is part of the text, as it separates the suffix from what precedes it.
constexpr TextEntry<DialogText> kTexts[] = {
    {DialogText::UserManagerTitle, QT_TRANSLATE_NOOP("Tavelin", "用户管理")},
    {DialogText::UserManagerDescription, QT_TRANSLATE_NOOP("Tavelin", "每位用户独立保存左右手标定。重命名保留已有标定。")},
    {DialogText::AddUser, QT_TRANSLATE_NOOP("Tavelin", "新增用户")},
    {DialogText::RenameUser, QT_TRANSLATE_NOOP("Tavelin", "重命名")},
    {DialogText::DeleteUser, QT_TRANSLATE_NOOP("Tavelin", "删除用户")},
    {DialogText::Done, QT_TRANSLATE_NOOP("Tavelin", "完成")},
    {DialogText::DefaultUserLabel, QT_TRANSLATE_NOOP("Tavelin", "默认用户")},
    {DialogText::CurrentUserSuffix, QT_TRANSLATE_NOOP("Tavelin", " · 当前用户")},
    {DialogText::UserHintStopFirst, QT_TRANSLATE_NOOP("Tavelin", "请先停止设备、标定或回放，再管理用户。")},
    {DialogText::UserHintCurrentUser,
     QT_TRANSLATE_NOOP("Tavelin", "当前用户正在使用，切换到其他用户后可重命名或删除。")},
    {DialogText::UserHintNoUsers, QT_TRANSLATE_NOOP("Tavelin", "还没有用户，点击“新增用户”开始。")},
    {DialogText::RenameUserTitle, QT_TRANSLATE_NOOP("Tavelin", "重命名用户")},
    {DialogText::UserNamePrompt,
     QT_TRANSLATE_NOOP("Tavelin", "用户名（1～64 个字符，支持中文、字母、数字、下划线和短横线）")},
    {DialogText::DeleteUserQuestion,
     QT_TRANSLATE_NOOP("Tavelin", "删除用户「%1」？\n\n该用户将从列表移除，已有标定数据会备份到：\n%2")},
    {DialogText::Cancel, QT_TRANSLATE_NOOP("Tavelin", "取消")},
    {DialogText::Delete, QT_TRANSLATE_NOOP("Tavelin", "删除")},
    {DialogText::ConnectDevicesTitle, QT_TRANSLATE_NOOP("Tavelin", "连接设备")},
    {DialogText::Searching, QT_TRANSLATE_NOOP("Tavelin", "设备检测中…")},
    {DialogText::SearchHint, QT_TRANSLATE_NOOP("Tavelin", "请连接接收器，并确认手套已开机")},
    {DialogText::ConnectSelected, QT_TRANSLATE_NOOP("Tavelin", "连接所选设备")},
    {DialogText::Retry, QT_TRANSLATE_NOOP("Tavelin", "重新检测")},
    {DialogText::Close, QT_TRANSLATE_NOOP("Tavelin", "关闭")},
    {DialogText::AwaitingDetection, QT_TRANSLATE_NOOP("Tavelin", "待检测")},
    {DialogText::CannotSearch, QT_TRANSLATE_NOOP("Tavelin", "暂时无法搜索设备")},
    {DialogText::FoundCount, QT_TRANSLATE_NOOP("Tavelin", "已发现 %1 台")},
    {DialogText::NoneFound, QT_TRANSLATE_NOOP("Tavelin", "未发现")},
    {DialogText::NoDevice, QT_TRANSLATE_NOOP("Tavelin", "无可用设备")},
    {DialogText::NoDeviceHint, QT_TRANSLATE_NOOP("Tavelin", "连接设备并开机后，点击“重新检测”")},
    {DialogText::CardToolTip, QT_TRANSLATE_NOOP("Tavelin", "点击选择，再次点击取消选择")},
    {DialogText::Selected, QT_TRANSLATE_NOOP("Tavelin", "✓ 已选中")},
    {DialogText::ClickToSelect, QT_TRANSLATE_NOOP("Tavelin", "点击选择")},
    {DialogText::SelectDevice, QT_TRANSLATE_NOOP("Tavelin", "请选择要连接的设备")},
    {DialogText::RightSelected, QT_TRANSLATE_NOOP("Tavelin", "已选择右手设备")},
    {DialogText::LeftSelected, QT_TRANSLATE_NOOP("Tavelin", "已选择左手设备")},
    {DialogText::BothSelected, QT_TRANSLATE_NOOP("Tavelin", "已选择双手设备")},
    {DialogText::SelectionHint, QT_TRANSLATE_NOOP("Tavelin", "点击设备可选择或取消，每只手最多选择一台")},
    {DialogText::Connecting, QT_TRANSLATE_NOOP("Tavelin", "设备连接中…")},
    {DialogText::ConnectingHint, QT_TRANSLATE_NOOP("Tavelin", "正在准备手套，请保持连接")},
    {DialogText::HandConnecting, QT_TRANSLATE_NOOP("Tavelin", "连接中")},
    {DialogText::HandNotUsed, QT_TRANSLATE_NOOP("Tavelin", "未选用")},
    {DialogText::HandConnected, QT_TRANSLATE_NOOP("Tavelin", "已连接")},
    {DialogText::ConnectSucceeded, QT_TRANSLATE_NOOP("Tavelin", "设备连接成功")},
    {DialogText::ReadyHint, QT_TRANSLATE_NOOP("Tavelin", "手套已就绪，可以开始使用")},
    {DialogText::ConnectFailed, QT_TRANSLATE_NOOP("Tavelin", "设备连接失败")},
    {DialogText::ConnectTimedOut, QT_TRANSLATE_NOOP("Tavelin", "设备连接超时")},
    {DialogText::FailureHint, QT_TRANSLATE_NOOP("Tavelin", "请检查设备供电和连接，然后重新检测")},
    {DialogText::HandNotConnected, QT_TRANSLATE_NOOP("Tavelin", "未连接")},
};

}  // namespace

// Placeholders come back unfilled: for FoundCount the caller applies arg(2) to turn "已发现 %1 台"
// into "已发现 2 台". With two placeholders, a single arg(user, folder) call replaces both at once, so
// a "%2" inside the first value is left alone.
QString dialogText(DialogText text) { return translatedText(kTexts, text); }

}  // namespace tav
