/*
 * Turns raw fault words, serial numbers and node indexes into text for the user. Two bit tables,
 * one for the glove controller and one for the fingertip nodes, feed the same decoder, and
 * faultDetailsText picks the table and adds the heading and hints. The functions keep no state, so
 * they can be called in any order.
 */
#include "dialogs/fault_codes.h"

#include "core/text_table.h"
#include "update/firmware/fingertip_calib_reimport.h"

#include <algorithm>
#include <iterator>

namespace tav {
namespace {

constexpr std::uint32_t kNodeSerialMismatchBits = 0x3F0000;  // controller bits 16..21

// Lines come out in table order, and the list is never empty: a word of 0 yields the single "no
// fault" line.
template <std::size_t N>
QStringList decodeFaults(const FaultBitText (&table)[N], std::uint32_t word)
{
    QStringList lines;
    std::uint32_t known = 0;
    for (const FaultBitText& entry : table) {
        if (word & entry.mask) {
            lines << QStringLiteral("· ") + tavelinText(entry.text);
        }
        // Collected for every row, set or not, so that what remains of the word is exactly the
        // bits without a row. Controller word 0x4001 gives the line for 0x1 and reports 0x00004000
        // as unknown.
        known |= entry.mask;
    }
    if (const std::uint32_t unknown = word & ~known) {
        lines << Tavelin::tr("· 存在未识别故障位：%1，请按固件协议进一步确认。").arg(faultWordText(unknown));
    }
    if (lines.isEmpty()) {
        lines << Tavelin::tr("当前未检测到故障。");
    }
    return lines;
}

}  // namespace

// Each mask is one distinct bit. Bits 14 and 15 have no row and therefore show up as unknown.
const FaultBitText gloveControllerFaultBits[20] = {
    {0x1, QT_TRANSLATE_NOOP("Tavelin", "大拇指460未连接，或上电时没有读到该节点参数记录。")},
    {0x2, QT_TRANSLATE_NOOP("Tavelin", "食指460未连接，或上电时没有读到该节点参数记录。")},
    {0x4, QT_TRANSLATE_NOOP("Tavelin", "中指460未连接，或上电时没有读到该节点参数记录。")},
    {0x8, QT_TRANSLATE_NOOP("Tavelin", "无名指460未连接，或上电时没有读到该节点参数记录。")},
    {0x10, QT_TRANSLATE_NOOP("Tavelin", "小拇指460未连接，或上电时没有读到该节点参数记录。")},
    {0x20, QT_TRANSLATE_NOOP("Tavelin", "手腕（小臂）位保留：五指版本默认不接手腕，一般不作为必处理故障。")},
    {0x40, QT_TRANSLATE_NOOP("Tavelin", "4A0主控板本地IMU ID异常。")},
    {0x80, QT_TRANSLATE_NOOP("Tavelin", "4A0主控板普通参数p[] CRC异常。")},
    {0x100, QT_TRANSLATE_NOOP("Tavelin", "4A0主控板自身本地标定参数不存在。")},
    {0x200, QT_TRANSLATE_NOOP("Tavelin", "4A0主控板本地标定记录头CRC错误。")},
    {0x400, QT_TRANSLATE_NOOP("Tavelin", "4A0主控板本地标定正文CRC错误。")},
    {0x800, QT_TRANSLATE_NOOP("Tavelin", "4A0主控板本地标定长度异常。")},
    {0x1000, QT_TRANSLATE_NOOP("Tavelin", "4A0主控板本地标定记录头格式异常。")},
    {0x2000, QT_TRANSLATE_NOOP("Tavelin", "4A0主控板本地标定Flash读写异常。")},
    {0x10000, QT_TRANSLATE_NOOP("Tavelin", "大拇指460当前SN与4A0本地保存的历史SN不一致。")},
    {0x20000, QT_TRANSLATE_NOOP("Tavelin", "食指460当前SN与4A0本地保存的历史SN不一致。")},
    {0x40000, QT_TRANSLATE_NOOP("Tavelin", "中指460当前SN与4A0本地保存的历史SN不一致。")},
    {0x80000, QT_TRANSLATE_NOOP("Tavelin", "无名指460当前SN与4A0本地保存的历史SN不一致。")},
    {0x100000, QT_TRANSLATE_NOOP("Tavelin", "小拇指460当前SN与4A0本地保存的历史SN不一致。")},
    {0x200000, QT_TRANSLATE_NOOP("Tavelin", "手腕（小臂）位保留：五指版本默认不接手腕，一般不作为SN不一致故障处理。")},
};

// The same bit means something else here than in the controller table: 0x1 is an IMU ID fault, not
// a missing thumb node. A word must be decoded with the table of its own source.
const FaultBitText fingertipNodeFaultBits[10] = {
    {0x1, QT_TRANSLATE_NOOP("Tavelin", "460模块IMU ID异常。")},
    {0x2, QT_TRANSLATE_NOOP("Tavelin", "460标定记录头CRC错误。")},
    {0x4, QT_TRANSLATE_NOOP("Tavelin", "460用户参数p[]异常。")},
    {0x8, QT_TRANSLATE_NOOP("Tavelin", "460标定正文CRC错误。")},
    {0x10, QT_TRANSLATE_NOOP("Tavelin", "460标定长度异常。")},
    {0x20, QT_TRANSLATE_NOOP("Tavelin", "460模块没有标定参数。")},
    {0x40, QT_TRANSLATE_NOOP("Tavelin", "460标定记录格式异常。")},
    {0x80, QT_TRANSLATE_NOOP("Tavelin", "460标定Flash读写异常。")},
    {0x100, QT_TRANSLATE_NOOP("Tavelin", "460当前使用备份区标定参数。")},
    {0x200, QT_TRANSLATE_NOOP("Tavelin", "460标定备份区写入告警。")},
};

QStringList decodeGloveControllerFaults(std::uint32_t word) { return decodeFaults(gloveControllerFaultBits, word); }

QStringList decodeFingertipNodeFaults(std::uint32_t word) { return decodeFaults(fingertipNodeFaultBits, word); }

QString faultWordText(std::uint32_t word)
{
    // Upper-casing happens before the prefix is added, so the x stays small: 0x3f becomes
    // 0x0000003F.
    return QStringLiteral("0x%1").arg(QString::number(word, 16).toUpper().rightJustified(8, QLatin1Char('0')));
}

QString serialNumberText(const DeviceSerial& serial, bool notConnected)
{
    // notConnected matters only for an empty serial; one that is present is shown either way.
    if (serial.isEmpty()) {
        return notConnected ? Tavelin::tr("未连接") : Tavelin::tr("未获取");
    }
    const QString text = QString::fromLatin1(formatDeviceSn(serial).c_str());
    // Only 24 characters split evenly into three groups of eight; other lengths are shown whole.
    if (text.size() != 24) {
        return text;
    }
    return QStringLiteral("%1-%2-%3").arg(text.mid(0, 8), text.mid(8, 8), text.mid(16, 8));
}

QString nodeDisplayName(int node)
{
    if (const char* name = fw::fingertipNodeNameSource(node)) {
        return tavelinText(name);
    }
    // Nodes count from 0 in code and from 1 for the user, so an unnamed node 7 is shown as 8.
    return Tavelin::tr("节点%1").arg(node + 1);
}

QString faultDetailsText(int state, std::uint32_t word, bool mainController)
{
    // Both special states must be handled before decoding, as a word of 0 would otherwise read as
    // "no fault" although none was obtained.
    if (state == kFaultNotFetched) {
        return Tavelin::tr("请先获取信息：当前还没有获取到故障码，请先点击获取硬件信息。");
    }
    if (state == kFaultNodeAbsent) {
        return Tavelin::tr("该节点未连接（软件版本与SN均为0），无有效故障码。");
    }
    const QStringList lines = mainController ? decodeGloveControllerFaults(word) : decodeFingertipNodeFaults(word);
    QString text = Tavelin::tr("故障码：%1\n\n%2").arg(faultWordText(word), lines.join(QLatin1Char('\n')));
    // Bits 16 to 21 stand for serial mismatches in controller words only, so node words do not get
    // this hint.
    if (mainController && (word & kNodeSerialMismatchBits)) {
        text += Tavelin::tr("\n\n提示：SN不一致时，应确认对应460模块本地有标定参数，再按维护流程导入到4A0本地。");
    }
    return text;
}

}  // namespace tav
