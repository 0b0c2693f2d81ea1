#include "dialogs/dialog_texts.h"

#include "core/text_table.h"

namespace tav {
namespace {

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
};

}  // namespace

QString dialogText(DialogText text) { return translatedText(kTexts, text); }

}  // namespace tav
