/*
 * Turns a Text id into the string shown to the user. The table holds only the untranslated Chinese
 * source of each id; text() finds the entry and hands its source to translated(), which asks Qt
 * for the version in the installed language. Because that lookup happens on each call, text
 * fetched after a language change is in the new language, while strings already placed in widgets
 * stay as they were.
 */
#include "tactile/tactile_texts.h"

#include <QCoreApplication>

namespace tactile {
namespace {

// The source pointer refers to a string literal, so the table needs no ownership or start-up work,
// and the same literal is the key under which the translation is looked up.
struct TextEntry {
    Text id;
    const char* source;
};

// QT_TRANSLATE_NOOP leaves the literal unchanged and only marks it for Qt's extraction tool.
// Editing a source therefore also changes its key, and an existing translation no longer matches
// until it is updated. Callers fill the placeholders in number order: CannotOpen with ttyUSB0 and
// then 13 gives "无法打开 ttyUSB0（错误 13）".
constexpr TextEntry kTexts[] = {
    {Text::InvalidPort, QT_TRANSLATE_NOOP("Tavelin", "请输入有效串口，例如 ttyUSB0")},
    {Text::CannotOpen, QT_TRANSLATE_NOOP("Tavelin", "无法打开 %1（错误 %2），请检查连接或串口占用")},
    {Text::FiSensorUnsupported, QT_TRANSLATE_NOOP("Tavelin", "串口不支持 1500000 / 8N1（错误 %1）")},
    {Text::HuaweikeUnsupported, QT_TRANSLATE_NOOP("Tavelin", "串口不支持 921600 / 8N1（错误 %1）")},
    {Text::PortDisconnected, QT_TRANSLATE_NOOP("Tavelin", "串口已断开（错误 %1）")},
    {Text::ConnectionLost, QT_TRANSLATE_NOOP("Tavelin", "串口连接已丢失")},
    {Text::Open, QT_TRANSLATE_NOOP("Tavelin", "打开")},
    {Text::Close, QT_TRANSLATE_NOOP("Tavelin", "关闭")},
    {Text::NotConnected, QT_TRANSLATE_NOOP("Tavelin", "未连接")},
    {Text::Connecting, QT_TRANSLATE_NOOP("Tavelin", "正在连接")},
    {Text::ConnectedWaiting, QT_TRANSLATE_NOOP("Tavelin", "已连接 · 等待数据")},
    {Text::RefreshPorts, QT_TRANSLATE_NOOP("Tavelin", "刷新串口")},
    {Text::ShowTactilePage, QT_TRANSLATE_NOOP("Tavelin", "显示触觉页面")},
    {Text::SelectPort, QT_TRANSLATE_NOOP("Tavelin", "请选择串口")},
    {Text::LeftHand, QT_TRANSLATE_NOOP("Tavelin", "左手")},
    {Text::RightHand, QT_TRANSLATE_NOOP("Tavelin", "右手")},
    {Text::FiSensorDescription, QT_TRANSLATE_NOOP("Tavelin", "FiSensor V2.0\n每手 1125 触点 · 1500000 / 8N1")},
    {Text::LeftHandPort, QT_TRANSLATE_NOOP("Tavelin", "左手串口")},
    {Text::RightHandPort, QT_TRANSLATE_NOOP("Tavelin", "右手串口")},
    {Text::DemoMode, QT_TRANSLATE_NOOP("Tavelin", "演示模式（无需设备）")},
    {Text::DemoHint, QT_TRANSLATE_NOOP("Tavelin", "开启演示会关闭触觉串口；打开串口会退出演示。")},
    {Text::TactileDistribution, QT_TRANSLATE_NOOP("Tavelin", "触觉分布")},
    {Text::ViewHandDots, QT_TRANSLATE_NOOP("Tavelin", "双手点阵")},
    {Text::ViewRegionMatrix, QT_TRANSLATE_NOOP("Tavelin", "分区矩阵")},
    {Text::ContactThreshold, QT_TRANSLATE_NOOP("Tavelin", "接触阈值")},
    {Text::Legend,
     QT_TRANSLATE_NOOP("Tavelin",
                       "低强度  ●  青 → 绿 → 黄 → 红  ●  高强度     |     原始值 0–255     |     悬停查看触点")},
    {Text::PortTakenByOtherHand, QT_TRANSLATE_NOOP("Tavelin", "该串口已分配给另一只手")},
    {Text::DemoRunning, QT_TRANSLATE_NOOP("Tavelin", "演示中")},
    {Text::DemoDetail, QT_TRANSLATE_NOOP("Tavelin", "模拟触觉 · 非设备测量")},
    {Text::ConnectInPanel, QT_TRANSLATE_NOOP("Tavelin", "在扩展中连接触觉串口")},
    {Text::LiveData, QT_TRANSLATE_NOOP("Tavelin", "实时数据")},
    {Text::DataInterrupted, QT_TRANSLATE_NOOP("Tavelin", "数据中断")},
    {Text::ConnectionError, QT_TRANSLATE_NOOP("Tavelin", "连接异常")},
    {Text::HandFrames, QT_TRANSLATE_NOOP("Tavelin", "%1 · %2 帧")},
    {Text::FiSensorPortTip, QT_TRANSLATE_NOOP("Tavelin", "接收 %1 字节；帧尾错误 %2；重同步丢弃 %3 字节")},
    {Text::FooterLive, QT_TRANSLATE_NOOP("Tavelin", "峰值 %1    接触 %2 / 1125    %3 帧/秒")},
    {Text::FooterWaiting, QT_TRANSLATE_NOOP("Tavelin", "1125 触点 · 15 区域 · 等待数据")},
    {Text::NoLiveData, QT_TRANSLATE_NOOP("Tavelin", "无实时数据")},
    {Text::TaxelTip, QT_TRANSLATE_NOOP("Tavelin", "%1 · %2\n行 %3 / 列 %4 · 点 %5\n原始值：%6")},
    {Text::Huaweike, QT_TRANSLATE_NOOP("Tavelin", "华威科")},
    {Text::PortN, QT_TRANSLATE_NOOP("Tavelin", "串口 %1")},
    {Text::PortNHand, QT_TRANSLATE_NOOP("Tavelin", "串口 %1 · %2")},
    {Text::PortAlreadyOpen, QT_TRANSLATE_NOOP("Tavelin", "该串口已经打开")},
    {Text::HuaweikeTitle, QT_TRANSLATE_NOOP("Tavelin", "华威科触觉")},
    {Text::HuaweikeLive, QT_TRANSLATE_NOOP("Tavelin", "%1 · 实时数据 · %2 帧")},
    {Text::LeftInterrupted, QT_TRANSLATE_NOOP("Tavelin", "左手 · 数据中断")},
    {Text::RightInterrupted, QT_TRANSLATE_NOOP("Tavelin", "右手 · 数据中断")},
    {Text::HuaweikePortTip,
     QT_TRANSLATE_NOOP("Tavelin", "接收 %1 字节；CRC 错误 %2；帧尾错误 %3；载荷错误 %4；其他流 %5")},
    {Text::ConflictLeft, QT_TRANSLATE_NOOP("Tavelin", "两个串口都在发送左手数据，画面采用较新的一帧")},
    {Text::ConflictRight, QT_TRANSLATE_NOOP("Tavelin", "两个串口都在发送右手数据，画面采用较新的一帧")},
    {Text::PortInterrupted, QT_TRANSLATE_NOOP("Tavelin", "%1 · 数据中断")},
    {Text::SparseNotDecoded, QT_TRANSLATE_NOOP("Tavelin", "稀疏模式暂不解析")},
    {Text::PointForces, QT_TRANSLATE_NOOP("Tavelin", "点%1    Fx %2    Fy %3    Fz %4")},
    {Text::PointValue, QT_TRANSLATE_NOOP("Tavelin", "点%1 %2")},
    {Text::Brand, QT_TRANSLATE_NOOP("Tavelin", "品牌")},
};

}  // namespace

QString text(Text id)
{
    // Entries are matched by id, not by position, so the table order need not follow the enum.
    for (const auto& entry : kTexts) {
        if (entry.id == id) {
            return translated(entry.source);
        }
    }
    // An id without an entry gives an empty string instead of an error, so a new Text value needs
    // its table line too.
    return {};
}

QString translated(const char* source)
{
    // The context must equal the one in the table's macros, or no translation is found. Without a
    // matching translation Qt returns the source itself, so the Chinese text is shown.
    return QCoreApplication::translate("Tavelin", source);
}

}  // namespace tactile
