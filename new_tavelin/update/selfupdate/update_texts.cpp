/*
 * Turns an update text id into a string for the user: a constant table pairs ids with Chinese
 * source texts, and a lookup passes the matching one through Qt's translation. Placeholders such
 * as %1 come back unfilled.
 */
#include "update/selfupdate/update_texts.h"

#include <QCoreApplication>

namespace tav {
namespace {

struct TextEntry {
    UpdateText id;
    // Doubles as the key for the translation lookup, so editing it drops an existing translation
    // until the catalogue follows.
    const char* source;
};

// QT_TRANSLATE_NOOP marks a literal for lupdate and yields it unchanged, which lets the table be
// constexpr. Rows are matched by id, so their order need not follow the enum.
constexpr TextEntry kTexts[] = {
    {UpdateText::InvalidBaseUrl, QT_TRANSLATE_NOOP("Tavelin", "更新服务器地址无效，请检查更新配置。")},
    {UpdateText::LoginRedirect,
     QT_TRANSLATE_NOOP("Tavelin", "更新地址跳转到登录页面，服务器尚未开放免登录更新下载。")},
    {UpdateText::ManifestNotFound, QT_TRANSLATE_NOOP("Tavelin", "云端尚未提供当前平台的更新清单（HTTP 404）。")},
    {UpdateText::AccessDenied, QT_TRANSLATE_NOOP("Tavelin", "服务器拒绝访问更新清单（HTTP %1），请联系维护人员。")},
    {UpdateText::CannotConnect, QT_TRANSLATE_NOOP("Tavelin", "无法连接更新服务器，请检查网络后重试（%1）。")},
    {UpdateText::ConnectTimeout, QT_TRANSLATE_NOOP("Tavelin", "连接更新服务器超时，请稍后重试。")},
    {UpdateText::ConnectionFailed, QT_TRANSLATE_NOOP("Tavelin", "更新服务器连接失败：%1")},
    {UpdateText::UnexpectedResponse, QT_TRANSLATE_NOOP("Tavelin", "更新服务器响应异常（HTTP %1）。")},
    {UpdateText::WebPageReturned, QT_TRANSLATE_NOOP("Tavelin", "服务器返回了网页，未提供有效的更新清单。")},
    {UpdateText::BadManifestFormat, QT_TRANSLATE_NOOP("Tavelin", "更新清单格式错误：%1")},
    {UpdateText::ManifestTooLarge, QT_TRANSLATE_NOOP("Tavelin", "更新清单超过 %1 字节。")},
    {UpdateText::MissingFields, QT_TRANSLATE_NOOP("Tavelin", "更新清单缺少有效的版本、安装包名称或 SHA256 校验值。")},
    {UpdateText::PlatformMismatch, QT_TRANSLATE_NOOP("Tavelin", "云端更新包的平台不匹配（%1）。")},
    {UpdateText::NoWindowsInstaller, QT_TRANSLATE_NOOP("Tavelin", "云端更新清单未指定有效的 Windows 安装包。")},
    {UpdateText::PromptTitle, QT_TRANSLATE_NOOP("Tavelin", "Tavelin 更新")},
    {UpdateText::LaunchFailed, QT_TRANSLATE_NOOP("Tavelin", "无法启动更新程序，请稍后重试。")},
    {UpdateText::PromptReady,
     QT_TRANSLATE_NOOP("Tavelin", "检测到新版本 %1（当前 %2），安装包已下载完成。\n可在 帮助 → 关于 → 上位机版本 页点击“立即更新”进行安装。")},
    {UpdateText::PromptAvailable,
     QT_TRANSLATE_NOOP("Tavelin", "检测到新版本 %1（当前 %2）。\n是否下载？下载在后台进行，不影响使用；进度可在 关于 → 上位机版本 页查看，下载完成后在该页点击“立即更新”。")},
    {UpdateText::PromptAcknowledge, QT_TRANSLATE_NOOP("Tavelin", "知道了")},
    {UpdateText::PromptDownload, QT_TRANSLATE_NOOP("Tavelin", "下载")},
    {UpdateText::PromptNotNow, QT_TRANSLATE_NOOP("Tavelin", "暂不")},
};

}  // namespace

QString updateText(UpdateText text)
{
    for (const auto& entry : kTexts) {
        if (entry.id == text) {
            // The context must equal the one in the table's markers; without a matching
            // translation Qt returns the source text itself.
            return QCoreApplication::translate("Tavelin", entry.source);
        }
    }
    // Reached for an id that has no table row; nothing at compile time demands a row for a new
    // enum value.
    return {};
}

}  // namespace tav
