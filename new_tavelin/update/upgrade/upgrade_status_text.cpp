/*
 * Turns an engine or service message into the short status text of a page, or into an empty string
 * when the status should stay as it is. The prefix table, the version line and the suppressed
 * notice are tried in that order, and the first match decides. Other text passes unchanged under
 * an English locale; elsewhere it must be free of English words, apart from a few allowed terms,
 * either as a whole or up to its full-width colon. Rewording the start of an engine message
 * therefore breaks its row without a compile error.
 */
#include "update/upgrade/upgrade_status_text.h"

#include <QCoreApplication>
#include <QLocale>
#include <QRegularExpression>

namespace tav {
namespace {

struct StatusRow {
    const char* prefix;
    // QT_TRANSLATE_NOOP only marks the text for extraction, so this stays the untranslated key
    // until tavelinText gets it.
    const char* source;
};

// Searched in order: a prefix that starts another comes after it.
constexpr StatusRow kStatusRows[] = {
    {"Serial upgrade cancelled", QT_TRANSLATE_NOOP("Tavelin", "升级已取消")},
    {"Serial upgrade completed", QT_TRANSLATE_NOOP("Tavelin", "升级完成")},
    {"BootLoader sync failed: no bytes",
     QT_TRANSLATE_NOOP("Tavelin", "进入升级模式失败：设备无响应，请检查连接与供电后重试")},
    {"BootLoader sync failed", QT_TRANSLATE_NOOP("Tavelin", "进入升级模式失败")},
    {"BootLoader sync succeeded", QT_TRANSLATE_NOOP("Tavelin", "已进入升级模式")},
    {"BootLoader sync not ready", QT_TRANSLATE_NOOP("Tavelin", "设备未就绪，正在重试...")},
    {"BootLoader sync round", QT_TRANSLATE_NOOP("Tavelin", "正在进入升级模式...")},
    {"GetSync has no OK ACK", QT_TRANSLATE_NOOP("Tavelin", "正在等待设备响应...")},
    {"Open firmware file failed", QT_TRANSLATE_NOOP("Tavelin", "打开固件文件失败")},
    {"Preparing 240K", QT_TRANSLATE_NOOP("Tavelin", "正在擦除...")},
    {"Erase failed", QT_TRANSLATE_NOOP("Tavelin", "擦除失败，正在重试...")},
    {"Uploading firmware", QT_TRANSLATE_NOOP("Tavelin", "正在写入固件...")},
    {"Firmware file ended early", QT_TRANSLATE_NOOP("Tavelin", "固件文件不完整")},
    {"Firmware chunk size", QT_TRANSLATE_NOOP("Tavelin", "固件格式错误")},
    {"Program ACK timeout", QT_TRANSLATE_NOOP("Tavelin", "写入超时，升级失败")},
    {"Offset ", QT_TRANSLATE_NOOP("Tavelin", "正在重发数据...")},
    {"Resend chunk", QT_TRANSLATE_NOOP("Tavelin", "正在重发数据...")},
    {"Verifying firmware CRC", QT_TRANSLATE_NOOP("Tavelin", "正在校验固件...")},
    {"CRC verify failed", QT_TRANSLATE_NOOP("Tavelin", "固件校验失败")},
    {"CRC passed", QT_TRANSLATE_NOOP("Tavelin", "校验通过，正在保存固件并重启设备...")},
    {"APP flash commit failed", QT_TRANSLATE_NOOP("Tavelin", "固件保存失败")},
    {"Reopen serial port for APP version query failed", QT_TRANSLATE_NOOP("Tavelin", "设备重启后重新连接失败")},
    {"APP version query failed after reboot", QT_TRANSLATE_NOOP("Tavelin", "设备重启后读取版本失败")},
    {"Waiting for APP version", QT_TRANSLATE_NOOP("Tavelin", "设备重启中，正在读取版本...")},
    {"Retry APP version query", QT_TRANSLATE_NOOP("Tavelin", "正在重新读取版本...")},
    {"Stop F4A0 data stream", QT_TRANSLATE_NOOP("Tavelin", "正在停止数据流...")},
    {"Firmware file does not exist", QT_TRANSLATE_NOOP("Tavelin", "固件文件不存在")},
    {"Firmware file must use .firmware suffix", QT_TRANSLATE_NOOP("Tavelin", "请选择 .firmware 固件文件")},
    {"Encrypted firmware size", QT_TRANSLATE_NOOP("Tavelin", "固件文件无效或已损坏")},
    {"Firmware APP vector was not found", QT_TRANSLATE_NOOP("Tavelin", "固件文件无效或已损坏")},
    {"Detected APP image", QT_TRANSLATE_NOOP("Tavelin", "固件文件无效或已损坏")},
    {"Cannot open firmware file", QT_TRANSLATE_NOOP("Tavelin", "无法读取固件文件")},
    {"Read firmware file failed", QT_TRANSLATE_NOOP("Tavelin", "无法读取固件文件")},
    {"Firmware file is empty", QT_TRANSLATE_NOOP("Tavelin", "固件文件为空")},
    {"Firmware file is too large", QT_TRANSLATE_NOOP("Tavelin", "固件文件无效或已损坏")},
};

constexpr char kVersionPrefix[] = "APP version detected:";

// True when text still holds an English word (three letters or more).
bool hasEnglishWord(const QString& text)
{
    // Three letters in a row count, so "COM3" is a word while "OK" and "V2" are not.
    static const QRegularExpression word(QStringLiteral("[A-Za-z]{3,}"));
    return word.match(text).hasMatch();
}

QString withoutUsb(QString text)
{
    return text.remove(QStringLiteral("USB"));
}

}  // namespace

QString upgradeStatusText(const QString& message)
{
    const QString t = message.trimmed();
    if (t.isEmpty()) {
        return {};
    }
    for (const StatusRow& row : kStatusRows) {
        // Case-sensitive. "BootLoader sync failed: no bytes" also starts with the shorter
        // "BootLoader sync failed", which is why the longer row stands first.
        if (t.startsWith(QLatin1String(row.prefix))) {
            return tavelinText(row.source);
        }
    }
    if (t.startsWith(QLatin1String(kVersionPrefix))) {
        // sizeof counts the closing null, hence the minus 1: 21 characters are skipped, and "APP
        // version detected: 1.2.3" leaves "1.2.3".
        return Tavelin::tr("已读取版本：%1").arg(t.mid(static_cast<qsizetype>(sizeof kVersionPrefix - 1)).trimmed());
    }
    if (t.startsWith(Tavelin::tr("停流提示"))) {
        return {};
    }
    if (QLocale().language() == QLocale::English) {
        return t;
    }
    QString q = t;
    // q is the text that may be shown, c a copy for the word test only, so USB and .firmware are
    // ignored by the test but stay visible in the status.
    q.replace(QStringLiteral("BootLoader"), Tavelin::tr("升级模式"));
    QString c = withoutUsb(q);
    c.remove(QStringLiteral(".firmware"));
    if (!hasEnglishWord(c)) {
        return q;
    }
    const qsizetype colon = q.indexOf(QChar(0xFF1A));
    // "打开失败：Access denied" gives "打开失败". A colon at position 0 has no head to show and falls
    // through to the empty result.
    if (colon > 0) {
        const QString head = q.left(colon);
        if (!hasEnglishWord(withoutUsb(head))) {
            return head;
        }
    }
    return {};
}

}  // namespace tav
