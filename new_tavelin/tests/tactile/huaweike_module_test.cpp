/*
 * Drives the module's connection panel and view page as a user would and compares the label texts.
 * Each fixture test builds a fresh Module with a fake port list and an adjustable clock, types a
 * pseudo-terminal path into a port box and clicks its button. Frames written to the terminal reach
 * the labels when the module's timer fires, so the tests fire it themselves and poll until a text
 * appears. The one test without the fixture checks how a single slot is turned into text.
 */
#include "glove/serial_port_list.h"
#include "huaweike_packets.h"
#include "pty_device.h"
#include "tactile/huaweike/huaweike_module.h"
#include "tactile/huaweike/serial_session.h"
#include "tactile_test_support.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace huaweike {
namespace {

using tactile::sim::Bytes;
using tactile::sim::HuaweikePayload;
using tactile::sim::huaweikeFrame;
using tactile::sim::toByteArray;
using tactile::sim::PtyDevice;
using tactile::test::waitUntil;

// A palm block of one row and two columns: firstValue 10 gives the values 10 and 11. Side 1 is the
// left hand and 0 the right; the palm uses index 0.
QByteArray palmFrame(int side, int firstValue)
{
    return toByteArray(huaweikeFrame(HuaweikePayload(side, kPartPalm, 0).scalars(1, 2, firstValue).bytes()));
}

TEST(HuaweikeBlockText, ShowsPointsScalarsAndPlaceholders)
{
    BlockSlot scalars;
    scalars.hasData = true;
    // Six values show the line break after the fourth, and 65535 shows that the largest 16-bit
    // value stays positive.
    scalars.values = {1, 2, 3, 4, 5, 65535};
    BlockSlot points;
    points.hasData = true;
    points.threeAxis = true;
    points.points = {{1, 2, 3}, {-4, 5, -6}, {0, 0, 2147483647}};
    BlockSlot sparse;
    sparse.hasData = true;
    sparse.sparse = true;
    // hasData alone is not enough: a slot without values or points still shows the dash.
    BlockSlot emptyValues;
    emptyValues.hasData = true;
    struct Case {
        const char* name;
        // The reference may bind to the BlockSlot{} temporary below, because brace initialisation
        // extends its life to that of the array.
        const BlockSlot& slot;
        QString text;
    } const kCases[] = {
        {"six scalars", scalars, "点1 1    点2 2    点3 3    点4 4\n点5 5    点6 65535"},
        {"three points", points,
         "点1    Fx 1    Fy 2    Fz 3\n点2    Fx -4    Fy 5    Fz -6\n点3    Fx 0    Fy 0    Fz 2147483647"},
        {"sparse", sparse, "稀疏模式暂不解析"},
        {"no data", BlockSlot{}, "—"},
        {"nothing to show", emptyValues, "—"},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(blockText(c.slot), c.text) << c.name;
    }
}

// The members' declaration order matters: the module's clock reads offsetNs, and the widgets come
// from the module, so each is declared after what it depends on.
class HuaweikeModuleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { tactile::test::ensureApplication(); }

    void SetUp() override
    {
        // The fake list must be in place before the module and its panel are built, so that the
        // machine's real ports do not show up in them.
        tav::setSerialPortListerForTesting([] { return QStringList{"ttyUSB0"}; });
        module = std::make_unique<Module>();
        // Real time plus an offset: a test can age the data by raising offsetNs instead of
        // sleeping.
        module->setClockForTesting([this] { return tactile::steadyNowNs() + offsetNs; });
        panel.reset(module->createConnectionPanel(nullptr));
        page.reset(module->createViewPage(nullptr));
    }

    void TearDown() override
    {
        // The widgets go before the module that created them.
        page.reset();
        panel.reset();
        module.reset();
        tav::setSerialPortListerForTesting({});
    }

    // Searches the panel first and then the page, so callers need not know where a widget lives.
    // The helpers dereference the result directly, so the name must exist in one of the two.
    template <typename T>
    T* find(const QString& name) const
    {
        T* widget = panel->findChild<T*>(name);
        if (widget == nullptr) {
            widget = page->findChild<T*>(name);
        }
        EXPECT_NE(widget, nullptr) << name.toStdString();
        return widget;
    }
    QString text(const QString& label) const { return find<QLabel>(label)->text(); }
    QTimer* timer() const { return module->findChild<QTimer*>(); }
    // Fires the timeout signal by name and synchronously, without waiting for the interval or the
    // event loop.
    void update() { QMetaObject::invokeMethod(timer(), "timeout", Qt::DirectConnection); }
    // Each poll refreshes the labels first, since the session receives data on its own and the
    // text would otherwise stay old.
    bool becomes(const QString& label, const QString& expected)
    {
        return waitUntil([&] {
            update();
            return text(label) == expected;
        });
    }
    // Ports count from 0 here but from 1 in widget names: port 0 uses huaweikePort1 and
    // huaweikeConnect1. A pseudo-terminal path is not in the fake list, so the box has to accept
    // free text.
    void open(int port, const QString& name)
    {
        const QString number = QString::number(port + 1);
        find<QComboBox>(QStringLiteral("huaweikePort") + number)->setCurrentText(name);
        QTest::mouseClick(find<QPushButton>(QStringLiteral("huaweikeConnect") + number), Qt::LeftButton);
    }

    std::int64_t offsetNs = 0;
    std::unique_ptr<Module> module;
    std::unique_ptr<QWidget> panel;
    std::unique_ptr<QWidget> page;
};

TEST_F(HuaweikeModuleTest, RefusesABlankPortAndOneTheOtherPortHolds)
{
    PtyDevice board;
    open(0, QStringLiteral(" "));
    EXPECT_EQ(text("huaweikeStatus1"), QStringLiteral("请选择串口"));

    // Created after the refused attempt, so the count of 1 belongs to the accepted open alone.
    QSignalSpy viewRequests(module.get(), &Module::viewRequested);
    open(0, board.path());
    EXPECT_EQ(viewRequests.count(), 1);
    EXPECT_EQ(find<QPushButton>("huaweikeConnect1")->text(), QStringLiteral("关闭"));
    ASSERT_TRUE(becomes("huaweikeStatus1", QStringLiteral("已连接 · 等待数据")));
    // The added spaces show that the text is trimmed before it is compared with the other port's.
    open(1, QStringLiteral(" ") + board.path() + QStringLiteral(" "));
    EXPECT_EQ(text("huaweikeStatus2"), QStringLiteral("该串口已经打开"));
    EXPECT_EQ(find<QPushButton>("huaweikeConnect2")->text(), QStringLiteral("打开"));
    // The refused port stays editable for another choice, while the box of the open port is
    // locked.
    EXPECT_TRUE(find<QComboBox>("huaweikePort2")->isEnabled());
    EXPECT_FALSE(find<QComboBox>("huaweikePort1")->isEnabled());
}

TEST_F(HuaweikeModuleTest, TwoBoardsOfOneHandShowTheConflictAndTheNewerFrame)
{
    PtyDevice boardA;
    PtyDevice boardB;
    open(0, boardA.path());
    open(1, boardB.path());
    ASSERT_TRUE(becomes("huaweikeStatus1", QStringLiteral("已连接 · 等待数据")));
    ASSERT_TRUE(becomes("huaweikeStatus2", QStringLiteral("已连接 · 等待数据")));

    ASSERT_TRUE(boardA.write(palmFrame(1, 10)));
    ASSERT_TRUE(becomes("huaweikeValueLeft16", QStringLiteral("点1 10    点2 11")));
    QThread::msleep(2);  // a later block time for the second board
    ASSERT_TRUE(boardB.write(palmFrame(1, 20)));
    ASSERT_TRUE(becomes("huaweikeValueLeft16", QStringLiteral("点1 20    点2 21")));
    // The hand status names the port whose frame is on screen and gives that port's own frame
    // count.
    EXPECT_EQ(text("huaweikeHandStatusLeft"), boardB.path() + QStringLiteral(" · 1 帧"));
    EXPECT_EQ(text("huaweikeStatus1"), QStringLiteral("左手 · 实时数据 · 1 帧"));
    auto* hint = find<QLabel>("huaweikeConflictHint");
    EXPECT_FALSE(hint->isHidden());
    EXPECT_EQ(hint->text(), QStringLiteral("两个串口都在发送左手数据，画面采用较新的一帧"));
    EXPECT_EQ(text("huaweikeHandStatusRight"), QStringLiteral("未连接"));
    for (int row = 1; row <= 16; ++row) {
        EXPECT_EQ(text(QStringLiteral("huaweikeValueRight%1").arg(row)), QStringLiteral("—")) << row;
    }
    EXPECT_EQ(text("huaweikeValueLeft1"), QStringLiteral("—"));

    // Again a later block time, this time for board A, so that its frame wins.
    QThread::msleep(2);
    ASSERT_TRUE(boardA.write(palmFrame(1, 30)));
    ASSERT_TRUE(becomes("huaweikeValueLeft16", QStringLiteral("点1 30    点2 31")));
    EXPECT_EQ(text("huaweikeHandStatusLeft"), boardA.path() + QStringLiteral(" · 2 帧"));

    // Board B switches hands: it feeds the right column, and the conflict ends.
    ASSERT_TRUE(boardB.write(palmFrame(0, 40)));
    ASSERT_TRUE(becomes("huaweikeValueRight16", QStringLiteral("点1 40    点2 41")));
    EXPECT_TRUE(hint->isHidden());
    // The count belongs to the port, not the hand: one left frame plus one right frame make 2.
    EXPECT_EQ(text("huaweikeStatus2"), QStringLiteral("右手 · 实时数据 · 2 帧"));
}

TEST_F(HuaweikeModuleTest, StreamThatStopsIsShownInterruptedAndKeepsItsValues)
{
    PtyDevice board;
    open(0, board.path());
    ASSERT_TRUE(becomes("huaweikeStatus1", QStringLiteral("已连接 · 等待数据")));
    HuaweikePayload tips(1, kPartAllFingertips, 0);
    for (int i = 0; i < 5; ++i) {
        // The blocks start at -150, -50, 50, 150 and 250. Finger 2 therefore holds -50 to -45,
        // three axes for each of two points, which is the text expected in row 2.
        tips.threeAxis(1, 2, 100 * i - 150);
    }
    ASSERT_TRUE(board.write(toByteArray(huaweikeFrame(tips.bytes())) + palmFrame(1, 5)));
    ASSERT_TRUE(becomes("huaweikeStatus1", QStringLiteral("左手 · 实时数据 · 2 帧")));
    EXPECT_EQ(text("huaweikeValueLeft2"),
              QStringLiteral("点1    Fx -50    Fy -49    Fz -48\n点2    Fx -47    Fy -46    Fz -45"));
    page->resize(900, 760);
    EXPECT_FALSE(tactile::test::saveScreenshot(*page, QStringLiteral("huaweike_page.png")).isNull());

    // Makes the last frame at least 1.5 s old without waiting, which is enough to count as
    // interrupted.
    offsetNs += 1'500'000'000;
    update();
    EXPECT_EQ(text("huaweikeStatus1"), QStringLiteral("左手 · 数据中断"));
    EXPECT_EQ(text("huaweikeHandStatusLeft"), board.path() + QStringLiteral(" · 数据中断"));
    EXPECT_EQ(text("huaweikeValueLeft16"), QStringLiteral("点1 5    点2 6"));
    // The 27 bytes are the whole palm frame plus the framing around the fingertip payload.
    EXPECT_EQ(find<QLabel>("huaweikeStatus1")->toolTip(),
              QStringLiteral("接收 %1 字节；CRC 错误 0；帧尾错误 0；载荷错误 0；其他流 0").arg(tips.bytes().size() + 27));

    // The label's direct parent must be the port's group box, whose title carries the hand while
    // it is known.
    auto* group = qobject_cast<QGroupBox*>(find<QLabel>("huaweikeStatus1")->parentWidget());
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->title(), QStringLiteral("串口 1 · 左手"));

    // After the last port stops, the timer stops and the page keeps the final texts.
    module->disconnectAll();
    EXPECT_FALSE(timer()->isActive());
    EXPECT_EQ(group->title(), QStringLiteral("串口 1"));
    EXPECT_EQ(text("huaweikeStatus1"), QStringLiteral("未连接"));
    EXPECT_EQ(text("huaweikeValueLeft16"), QStringLiteral("—"));
}

TEST_F(HuaweikeModuleTest, PortThatFailsShowsItsErrorAndOffersOpenAgain)
{
    open(1, QStringLiteral("/dev/tav-no-such-port"));
    ASSERT_TRUE(becomes("huaweikeStatus2", QStringLiteral("无法打开 /dev/tav-no-such-port（错误 2），请检查连接或串口占用")));
    EXPECT_EQ(find<QPushButton>("huaweikeConnect2")->text(), QStringLiteral("打开"));
    // No other port is open, so the refresh that reports the failure also leaves the timer
    // stopped.
    EXPECT_FALSE(timer()->isActive());
}

}  // namespace
}  // namespace huaweike
