/*
 * Turns a text id into wording in the user's language: the id is searched for in a constant table
 * of source strings, and the string found is translated during the call. Nothing is cached, so a
 * translator installed later takes effect from the next call on, while strings already returned
 * keep their old language. Without a matching translation Qt returns the source string itself.
 */
#include "core/profile_texts.h"

#include "core/text_table.h"

namespace tav {
namespace {

// Entries are found by comparing ids, not by position, so their order is free; of two entries with
// the same id the first wins. An enum value added without an entry still compiles and yields an
// empty string. QT_TRANSLATE_NOOP leaves the literal as it is and only marks it for lupdate, so
// its context must stay "Tavelin", the one the lookup uses. The literal is also the key of its
// translations: rewording one detaches them until the translation files are updated. Place holder
// numbers must keep their meaning, since callers fill them by number.
constexpr TextEntry<ProfileText> kTexts[] = {
    {ProfileText::BaseMissingOutput, QT_TRANSLATE_NOOP("Tavelin", "base 为空")},
    {ProfileText::DegMissingOutput, QT_TRANSLATE_NOOP("Tavelin", "deg 为空")},
    {ProfileText::TextMissing, QT_TRANSLATE_NOOP("Tavelin", "text 为空")},
    {ProfileText::BonesMissing, QT_TRANSLATE_NOOP("Tavelin", "bones 为空")},
    {ProfileText::MissingBaseSection, QT_TRANSLATE_NOOP("Tavelin", "缺少 [base_calibration]")},
    {ProfileText::BadRotRpy, QT_TRANSLATE_NOOP("Tavelin", "缺少或无法解析 base_calibration.rot_rpy")},
    {ProfileText::BadPosXyz, QT_TRANSLATE_NOOP("Tavelin", "缺少或无法解析 base_calibration.pos_xyz")},
    {ProfileText::MissingSection, QT_TRANSLATE_NOOP("Tavelin", "缺少 [%1]")},
    {ProfileText::MissingKey, QT_TRANSLATE_NOOP("Tavelin", "缺少 %1.%2")},
    {ProfileText::MissingAlongBone, QT_TRANSLATE_NOOP("Tavelin", "缺少 [%1].along_bone_mm")},
    {ProfileText::DistalTooShort, QT_TRANSLATE_NOOP("Tavelin", "%1 远节(dip_to_tip)=%2 mm < coil/pad along 下限 %3 mm")},
    {ProfileText::SegmentNotPositive, QT_TRANSLATE_NOOP("Tavelin", "%1 节长必须 > 0")},
    {ProfileText::SegmentOutOfRange, QT_TRANSLATE_NOOP("Tavelin", "%1 节长必须在 %2 mm 到 %3 mm 之间")},
    {ProfileText::NotANumber, QT_TRANSLATE_NOOP("Tavelin", "%1 不是数字")},
    {ProfileText::NotToml, QT_TRANSLATE_NOOP("Tavelin", "标定文档第 %1 行不是有效的 TOML：%2")},
    {ProfileText::NestedTooDeep, QT_TRANSLATE_NOOP("Tavelin", "标定文档第 %1 行嵌套超过 %2 层")},
    {ProfileText::ProximalSegment, QT_TRANSLATE_NOOP("Tavelin", "近节(mcp_to_pip)")},
    {ProfileText::MiddleSegment, QT_TRANSLATE_NOOP("Tavelin", "中节(pip_to_dip)")},
    {ProfileText::DistalSegment, QT_TRANSLATE_NOOP("Tavelin", "远节(dip_to_tip)")},
    {ProfileText::Thumb, QT_TRANSLATE_NOOP("Tavelin", "拇指")},
    {ProfileText::Index, QT_TRANSLATE_NOOP("Tavelin", "食指")},
    {ProfileText::Middle, QT_TRANSLATE_NOOP("Tavelin", "中指")},
    {ProfileText::Ring, QT_TRANSLATE_NOOP("Tavelin", "无名指")},
    {ProfileText::Pinky, QT_TRANSLATE_NOOP("Tavelin", "小指")},
    {ProfileText::CannotRewrite, QT_TRANSLATE_NOOP("Tavelin", "无法改写 %1.%2")},
    {ProfileText::SeedMissingSection, QT_TRANSLATE_NOOP("Tavelin", "种子缺少 [%1]")},
    {ProfileText::NoBaseline, QT_TRANSLATE_NOOP("Tavelin", "启动时未加载到骨长基准，无法应用")},
    {ProfileText::SignInFirst, QT_TRANSLATE_NOOP("Tavelin", "请先登录用户")},
    {ProfileText::CannotCreateUserCalib, QT_TRANSLATE_NOOP("Tavelin", "无法创建用户标定")},
    {ProfileText::BoneApplyBlocked, QT_TRANSLATE_NOOP("Tavelin", "[骨长] 应用已拦截: %1")},
    {ProfileText::BoneWriteFailed, QT_TRANSLATE_NOOP("Tavelin", "[骨长] 写标定档案失败: %1")},
    {ProfileText::BoneWritten, QT_TRANSLATE_NOOP("Tavelin", "[骨长] 已写入 %1")},
    {ProfileText::BoneRecreateFailed,
     QT_TRANSLATE_NOOP("Tavelin", "tv_ik_create 失败，已回滚标定档案并保留旧 IK（远节过短/骨长不被模型接受等）")},
    {ProfileText::BoneRollbackFailed,
     QT_TRANSLATE_NOOP("Tavelin", "tv_ik_create 失败，保留旧 IK；回滚标定档案也失败，档案中已是新骨长: %1")},
    {ProfileText::BoneLogLine, QT_TRANSLATE_NOOP("Tavelin", "[骨长] %1")},
    {ProfileText::BoneRecreated, QT_TRANSLATE_NOOP("Tavelin", "[骨长] recreate IK 成功（%1）")},
    {ProfileText::BoneHandNotRunning, QT_TRANSLATE_NOOP("Tavelin", "[骨长] 该手未在跑，下次开流时会用新档案")},
    {ProfileText::BaselineLoadFailed, QT_TRANSLATE_NOOP("Tavelin", "[骨长] 启动基准加载失败 (%1): %2")},
    {ProfileText::LeftSide, QT_TRANSLATE_NOOP("Tavelin", "左")},
    {ProfileText::RightSide, QT_TRANSLATE_NOOP("Tavelin", "右")},
    {ProfileText::RestoreWriteFailed, QT_TRANSLATE_NOOP("Tavelin", "[标定] 写档案失败: %1")},
    {ProfileText::Restored, QT_TRANSLATE_NOOP("Tavelin", "[标定] 已恢复默认骨长和线圈 %1")},
    {ProfileText::RestoreRecreateFailed, QT_TRANSLATE_NOOP("Tavelin", "tv_ik_create 失败，已回滚标定档案并保留旧 IK")},
    {ProfileText::RestoreRollbackFailed,
     QT_TRANSLATE_NOOP("Tavelin", "tv_ik_create 失败，保留旧 IK；回滚标定档案也失败，档案中已是默认值: %1")},
    {ProfileText::CalibLogLine, QT_TRANSLATE_NOOP("Tavelin", "[标定] %1")},
    {ProfileText::RestoreRecreated, QT_TRANSLATE_NOOP("Tavelin", "[标定] recreate IK 成功（%1）")},
    {ProfileText::TrimSaveFailed, QT_TRANSLATE_NOOP("Tavelin", "[朝向] 写入用户档案失败：%1")},
    {ProfileText::EditRefusedByIk,
     QT_TRANSLATE_NOOP("Tavelin", "改动后的档案不被手部模型接受（数值超出手的合理范围），已保留原档案")},
};

}  // namespace

// The table's length is deduced from the array, so a new entry needs no count changed. Place
// holders come back unfilled: MissingKey gives "缺少 %1.%2", and .arg("base_calibration", "rot_rpy")
// on it makes "缺少 base_calibration.rot_rpy". Passing several strings in one arg call keeps a %
// inside the first from being taken for a later place holder.
QString profileText(ProfileText text) { return translatedText(kTexts, text); }

}  // namespace tav
