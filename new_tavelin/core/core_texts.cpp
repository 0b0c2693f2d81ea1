#include "core/core_texts.h"

#include "core/text_table.h"

namespace tav {
namespace {

constexpr TextEntry<CoreText> kTexts[] = {
    {CoreText::UserNameEmpty, QT_TRANSLATE_NOOP("Tavelin", "用户名为空")},
    {CoreText::UserNameTooLong, QT_TRANSLATE_NOOP("Tavelin", "用户名过长")},
    {CoreText::UserNameInvalid, QT_TRANSLATE_NOOP("Tavelin", "非法用户名")},
    {CoreText::UserNameReserved, QT_TRANSLATE_NOOP("Tavelin", "该用户名为系统保留名称")},
};

}  // namespace

QString coreText(CoreText text) { return translatedText(kTexts, text); }

}  // namespace tav
