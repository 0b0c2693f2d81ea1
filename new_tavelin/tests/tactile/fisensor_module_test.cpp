/*
 * Drives the whole tactile module through its widgets, as a user would, with pseudo-terminals in
 * place of the glove boards. Tests write encoded frames to a PtyDevice, fire the module's timer by
 * hand and read the outcome from the status labels and the canvas. The list of serial ports and
 * the clock are replaced, so port names are fixed and time passes only as far as a test needs.
 * Most waits poll a status text, since data arrives at its own pace.
 */
#include "glove/serial_port_list.h"
#include "pty_device.h"
#include "tactile/fisensor/serial_session.h"
#include "tactile/fisensor/tactile_canvas.h"
#include "tactile/fisensor/tactile_module.h"
#include "tactile/tactile_texts.h"
#include "tactile_test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QLayout>

#include <gtest/gtest.h>

#include <memory>

namespace fisensor {
namespace {

using tactile::sim::PtyDevice;
using tactile::test::waitUntil;

// All taxels carry the same value, so a single number tells which frame has reached the canvas.
QByteArray wireOf(std::uint8_t value)
{
    TaxelFrame taxels{};
    taxels.fill(value);
    const auto frame = encodeFrame(taxels);
    return QByteArray(reinterpret_cast<const char*>(frame.data()), static_cast<qsizetype>(frame.size()));
}

// The connection panel and the view page are separate widgets served by one module, so a test can
// act on the panel and look at the result on the page.
class FiSensorModuleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { tactile::test::ensureApplication(); }

    void SetUp() override
    {
        // Set before the panel is made, because the port boxes are filled without a refresh. The
        // names are out of order on purpose for the sorting test.
        tav::setSerialPortListerForTesting([] { return QStringList{"ttyUSB10", "ttyUSB2"}; });
        module = std::make_unique<TactileModule>();
        // The clock reads offsetNs at each call, so a test moves time by changing that field, with
        // no need to sleep.
        module->setClockForTesting([this] { return tactile::steadyNowNs() + offsetNs; });
        panel.reset(module->createConnectionPanel(nullptr));
        page.reset(module->createViewPage(nullptr));
    }

    void TearDown() override
    {
        // The widgets go before the module that made them, and the replaced port list is cleared
        // last so it can't leak into another test.
        page.reset();
        panel.reset();
        module.reset();
        tav::setSerialPortListerForTesting({});
    }

    // Looks in the connection panel unless another widget is given. A missing name is reported as
    // a failure and yields null, so callers that use the result directly rely on the name being
    // there.
    template <typename T>
    T* find(const char* name, QWidget* in = nullptr) const
    {
        T* widget = (in ? in : panel.get())->findChild<T*>(QLatin1String(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QTimer* timer() const { return module->findChild<QTimer*>(); }
    // The direct call runs the timer's work before it returns, whether or not the timer is active,
    // so a test knows the tick is done.
    void tick() { QMetaObject::invokeMethod(timer(), "timeout", Qt::DirectConnection); }
    TactileCanvas* canvas() const { return find<TactileCanvas>("tactileCanvas", page.get()); }

    // Chooses a port for a hand and presses its open button.
    void open(int hand, const QString& port)
    {
        // The port boxes accept text that isn't in their list, which lets a test enter a
        // pseudo-terminal's path.
        find<QComboBox>(hand == 0 ? "tactileLeftPort" : "tactileRightPort")->setCurrentText(port);
        // The same button closes a port that is already open, so this helper is meant for a hand
        // whose port is closed.
        QTest::mouseClick(find<QPushButton>(hand == 0 ? "tactileLeftConnect" : "tactileRightConnect"),
                          Qt::LeftButton);
    }
    QString status(int hand) const
    {
        return find<QLabel>(hand == 0 ? "tactileLeftStatus" : "tactileRightStatus")->text();
    }
    bool statusBecomes(int hand, const QString& text)
    {
        // Each poll fires a tick first, because the labels take up new data on a tick.
        return waitUntil([&] {
            tick();
            return status(hand) == text;
        });
    }

    std::int64_t offsetNs = 0;
    std::unique_ptr<TactileModule> module;
    std::unique_ptr<QWidget> panel;
    std::unique_ptr<QWidget> page;
};

TEST_F(FiSensorModuleTest, PortBoxesListPortsAndKeepATypedName)
{
    auto* combo = find<QComboBox>("tactileLeftPort");
    ASSERT_EQ(combo->count(), 2);
    // Ports are sorted by number and not by character, so ttyUSB2 comes before ttyUSB10 although
    // the list was given the other way round.
    EXPECT_EQ(combo->itemText(0), QStringLiteral("ttyUSB2"));
    EXPECT_EQ(combo->itemText(1), QStringLiteral("ttyUSB10"));
    combo->setCurrentText(QStringLiteral("/dev/pts/99"));
    // The new list lacks the typed name, so the refresh shows that the entries are replaced while
    // the text in the box stays.
    tav::setSerialPortListerForTesting([] { return QStringList{"ttyACM0"}; });
    QPushButton* refresh = nullptr;
    // The refresh button is found by its label.
    for (QPushButton* button : panel->findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("刷新串口")) {
            refresh = button;
        }
    }
    ASSERT_NE(refresh, nullptr);
    QTest::mouseClick(refresh, Qt::LeftButton);
    ASSERT_EQ(combo->count(), 1);
    EXPECT_EQ(combo->itemText(0), QStringLiteral("ttyACM0"));
    EXPECT_EQ(combo->currentText(), QStringLiteral("/dev/pts/99"));
}

TEST_F(FiSensorModuleTest, BlankAndDoublyAssignedPortsAreRefused)
{
    PtyDevice device;
    // Spaces alone count as no port at all.
    open(1, QStringLiteral("   "));
    EXPECT_EQ(status(1), QStringLiteral("请选择串口"));

    // Created after the refused attempt, so the count of one belongs to the left hand's opening
    // alone.
    QSignalSpy viewRequests(module.get(), &TactileModule::viewRequested);
    open(0, device.path());
    EXPECT_EQ(viewRequests.count(), 1);
    EXPECT_EQ(find<QPushButton>("tactileLeftConnect")->text(), QStringLiteral("关闭"));
    EXPECT_FALSE(find<QComboBox>("tactileLeftPort")->isEnabled());
    ASSERT_TRUE(statusBecomes(0, QStringLiteral("已连接 · 等待数据 · 0 帧")));

    // The spaces around the path must not hide that it is the port the left hand already holds.
    open(1, QStringLiteral("  ") + device.path() + QStringLiteral(" "));
    EXPECT_EQ(status(1), QStringLiteral("该串口已分配给另一只手"));
    EXPECT_EQ(find<QPushButton>("tactileRightConnect")->text(), QStringLiteral("打开"));

    // The open button closes a running port; then the other hand may take it.
    QTest::mouseClick(find<QPushButton>("tactileLeftConnect"), Qt::LeftButton);
    EXPECT_EQ(status(0), QStringLiteral("未连接 · 0 帧"));
    open(1, device.path());
    EXPECT_TRUE(statusBecomes(1, QStringLiteral("已连接 · 等待数据 · 0 帧")));
}

// A glove pair: each hand's board on a port of its own, each hand showing its own board's frames;
// the port that one hand holds is refused to the other, and the holder keeps streaming.
TEST_F(FiSensorModuleTest, EachHandStreamsFromItsOwnPortAndTheOtherHandsPortIsRefused)
{
    PtyDevice leftBoard;
    PtyDevice rightBoard;
    offsetNs = -60'000'000'000;  // frames stay fresh however slowly a loaded machine polls
    // Both texts have to be right after the same tick. The result carries the texts last seen, so
    // a timeout tells what the hands showed instead.
    const auto bothShow = [&](const QString& left, const QString& right) {
        if (waitUntil([&] {
                tick();
                return status(0) == left && status(1) == right;
            })) {
            return testing::AssertionSuccess();
        }
        return testing::AssertionFailure() << "the hands show \"" << status(0).toStdString() << "\" and \""
                                           << status(1).toStdString() << "\"";
    };
    open(0, leftBoard.path());
    ASSERT_TRUE(statusBecomes(0, QStringLiteral("已连接 · 等待数据 · 0 帧")));
    ASSERT_TRUE(leftBoard.write(wireOf(40)));
    ASSERT_TRUE(statusBecomes(0, QStringLiteral("实时数据 · 1 帧")));

    open(1, leftBoard.path());
    EXPECT_EQ(status(1), QStringLiteral("该串口已分配给另一只手"));
    EXPECT_EQ(find<QPushButton>("tactileRightConnect")->text(), QStringLiteral("打开"));
    // Sent after the refusal: the left count going from 1 to 2 shows that the refused attempt did
    // not disturb the running port.
    ASSERT_TRUE(leftBoard.write(wireOf(41)));
    ASSERT_TRUE(bothShow(QStringLiteral("实时数据 · 2 帧"), QStringLiteral("未连接 · 0 帧")));

    open(1, rightBoard.path());
    ASSERT_TRUE(statusBecomes(1, QStringLiteral("已连接 · 等待数据 · 0 帧")));
    ASSERT_TRUE(rightBoard.write(wireOf(90)));
    ASSERT_TRUE(leftBoard.write(wireOf(42)));
    ASSERT_TRUE(bothShow(QStringLiteral("实时数据 · 3 帧"), QStringLiteral("实时数据 · 1 帧")));
    // The canvas holds the latest frame of each hand, 42 on the left and 90 on the right, so a
    // mix-up of the two streams would show here.
    TaxelFrame left{};
    left.fill(42);
    TaxelFrame right{};
    right.fill(90);
    EXPECT_EQ(canvas()->hand(0).frame, left);
    EXPECT_EQ(canvas()->hand(1).frame, right);
    EXPECT_EQ(canvas()->hand(1).detailText, rightBoard.path() + QStringLiteral(" · 1500000 / 8N1"));

    // The same the other way round: the left hand, closed, may not take the right hand's port.
    QTest::mouseClick(find<QPushButton>("tactileLeftConnect"), Qt::LeftButton);
    // The left hand was closed first, so the refusal can only come from the right hand holding the
    // port.
    open(0, rightBoard.path());
    EXPECT_EQ(status(0), QStringLiteral("该串口已分配给另一只手"));
    EXPECT_EQ(find<QPushButton>("tactileLeftConnect")->text(), QStringLiteral("打开"));
    ASSERT_TRUE(rightBoard.write(wireOf(91)));
    EXPECT_TRUE(bothShow(QStringLiteral("未连接 · 0 帧"), QStringLiteral("实时数据 · 2 帧")));
}

TEST_F(FiSensorModuleTest, StreamThatStopsIsShownInterruptedAndItsRateFalls)
{
    PtyDevice device;
    open(0, device.path());
    ASSERT_TRUE(statusBecomes(0, QStringLiteral("已连接 · 等待数据 · 0 帧")));
    // Five frames with values 40 to 44; the last one is what the canvas must hold.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(device.write(wireOf(static_cast<std::uint8_t>(40 + i))));
    }
    ASSERT_TRUE(statusBecomes(0, QStringLiteral("实时数据 · 5 帧")));
    EXPECT_TRUE(canvas()->hand(0).live);
    EXPECT_EQ(canvas()->hand(0).frame[100], 44);
    EXPECT_EQ(canvas()->hand(0).detailText, device.path() + QStringLiteral(" · 1500000 / 8N1"));

    offsetNs += 1'200'000'000;  // a rate window passes with the frames in it
    tick();
    EXPECT_GT(canvas()->hand(0).framesPerSecond, 0.0);
    EXPECT_EQ(status(0), QStringLiteral("实时数据 · 5 帧"));

    // Together with the step before, the clock is now 2.8 s ahead. The first 1.2 s left the stream
    // live; this step takes it past the limit.
    offsetNs += 1'600'000'000;  // 1.5 s without a frame
    tick();
    EXPECT_EQ(status(0), QStringLiteral("数据中断 · 5 帧"));
    EXPECT_FALSE(canvas()->hand(0).live);
    // An interrupted hand shows an empty frame, not the last one received, so old pressure can't
    // be taken for current.
    EXPECT_EQ(canvas()->hand(0).frame, TaxelFrame{});
    EXPECT_EQ(canvas()->hand(0).framesPerSecond, 0.0);
    // The port is still open, so the timer has to keep running to notice data that comes back.
    EXPECT_TRUE(timer()->isActive());
    // Five frames of 1129 bytes make 5645, with nothing lost on the way.
    EXPECT_EQ(find<QLabel>("tactileLeftStatus")->toolTip(),
              QStringLiteral("接收 5645 字节；帧尾错误 0；重同步丢弃 0 字节"));

    module->disconnectAll();
    // With no port open and no demo there is nothing left to poll.
    EXPECT_FALSE(timer()->isActive());
    EXPECT_EQ(status(0), QStringLiteral("未连接 · 0 帧"));
}

TEST_F(FiSensorModuleTest, PortThatFailsShowsItsErrorAndLetsTheTimerStop)
{
    open(0, QStringLiteral("/dev/tav-no-such-port"));
    // Error 2 is the system's code for a file that does not exist.
    const QString error = QStringLiteral("无法打开 /dev/tav-no-such-port（错误 2），请检查连接或串口占用");
    ASSERT_TRUE(statusBecomes(0, error));
    // The panel gives the full reason, while the canvas shows just the short state.
    EXPECT_EQ(canvas()->hand(0).statusText, QStringLiteral("连接异常"));
    EXPECT_EQ(find<QPushButton>("tactileLeftConnect")->text(), QStringLiteral("打开"));
    EXPECT_FALSE(timer()->isActive());
}

TEST_F(FiSensorModuleTest, DemoClosesPortsAddsAFramePerTickAndAllCheckBoxesFollow)
{
    PtyDevice device;
    open(0, device.path());
    ASSERT_TRUE(statusBecomes(0, QStringLiteral("已连接 · 等待数据 · 0 帧")));
    // A second panel takes over the port boxes; the demo check box of the first still works.
    std::unique_ptr<QWidget> firstPanel(module->createConnectionPanel(nullptr));
    // After the swap the fixture's panel is the second one, which find searches by default; the
    // first is reached by passing it explicitly.
    std::swap(firstPanel, panel);
    auto* secondDemo = find<QCheckBox>("tactileDemo");

    QSignalSpy viewRequests(module.get(), &TactileModule::viewRequested);
    auto* firstDemo = find<QCheckBox>("tactileDemo", firstPanel.get());
    firstDemo->click();
    ASSERT_TRUE(firstDemo->isChecked());
    EXPECT_TRUE(secondDemo->isChecked());
    EXPECT_EQ(viewRequests.count(), 1);
    // Switching on draws a first frame at once, before any tick, and closes the open port, whose
    // button is back to its closed label.
    EXPECT_EQ(status(0), QStringLiteral("演示中 · 1 帧"));
    EXPECT_EQ(status(1), QStringLiteral("演示中 · 1 帧"));
    EXPECT_EQ(find<QPushButton>("tactileLeftConnect")->text(), QStringLiteral("打开"));
    // One frame per tick: the first plus these three make 4.
    for (int i = 0; i < 3; ++i) {
        tick();
    }
    EXPECT_EQ(status(0), QStringLiteral("演示中 · 4 帧"));
    EXPECT_TRUE(canvas()->hand(1).live);
    EXPECT_EQ(canvas()->hand(1).detailText, QStringLiteral("模拟触觉 · 非设备测量"));
    EXPECT_GT(contactStats(canvas()->hand(1), 5).peak, 100);

    // Opening a port leaves the demo.
    open(1, device.path());
    // The second panel's box follows although the demo was started from the first.
    EXPECT_FALSE(secondDemo->isChecked());
    ASSERT_TRUE(statusBecomes(1, QStringLiteral("已连接 · 等待数据 · 0 帧")));
    EXPECT_EQ(status(0), QStringLiteral("未连接 · 0 帧"));

    // Closed panels are skipped: the demo still reaches the canvas.
    firstPanel.reset();
    // From here on find must not be used without a widget, as it would search the panel that is
    // gone. The canvas helper passes the page and still works.
    panel.reset();
    module->setDemoMode(true);
    EXPECT_TRUE(canvas()->hand(0).live);
    module->disconnectAll();
    module->setDemoMode(false);
    EXPECT_FALSE(timer()->isActive());
}

TEST_F(FiSensorModuleTest, ThresholdSliderReachesTheCanvas)
{
    auto* slider = page->findChild<QSlider*>();
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(canvas()->threshold(), 5);
    slider->setValue(254);
    EXPECT_EQ(canvas()->threshold(), 254);
    // The slider holds values to its range, so 400 ends at 254. The threshold is exclusive, so
    // even there a taxel at 255 counts as a contact.
    slider->setValue(400);
    EXPECT_EQ(canvas()->threshold(), 254);
}

TEST_F(FiSensorModuleTest, LegendKeepsItsMarginsUnderAStyleSheet)
{
    // The window lays out its hidden pages while they are still small, then styles them: a label
    // restyled while smaller than its own contents margins drops them.
    QWidget window;
    // The window owns this page and deletes it, so it isn't put in a smart pointer.
    QWidget* styled = module->createViewPage(&window);
    // The order matters: the page is laid out while small, then the style sheet is set, and only
    // then is it given its real size.
    styled->layout()->activate();
    window.setStyleSheet(QStringLiteral("QSplitter::handle { background: #222426; }"));
    window.resize(558, 600);
    styled->resize(window.size());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QLabel* legend = nullptr;
    for (QLabel* label : styled->findChildren<QLabel*>()) {
        legend = label->text() == tactile::text(tactile::Text::Legend) ? label : legend;
    }
    ASSERT_NE(legend, nullptr);
    // The contents rectangle is in the label's own coordinates; moving it by the label's position
    // makes it comparable with the canvas geometry.
    const QRect text = legend->contentsRect().translated(legend->pos());
    const QRect canvasBox = styled->findChild<TactileCanvas*>()->geometry();
    EXPECT_GE(text.left(), 6);
    // QRect's right edge is the last column inside, so one more is subtracted to count free
    // pixels: in a width of 558, a right edge at 551 leaves 6.
    EXPECT_GE(styled->width() - 1 - text.right(), 6);
    // The same holds for rows: a canvas that ends at 499 and text that starts at 510 have 10 rows
    // between them.
    EXPECT_GE(text.top() - canvasBox.bottom() - 1, 10);
    EXPECT_GE(styled->height() - 1 - text.bottom(), 10);
}

TEST_F(FiSensorModuleTest, DemoScreenshotsInHandAndMatrixMode)
{
    page->resize(960, 680);
    page->show();
    module->setDemoMode(true);
    // Time moves on before the two ticks, so the picture shows a demo under way and not its first
    // frame.
    offsetNs += 700'000'000;
    tick();
    tick();
    // Only the existence of a picture is checked; its content is left for a person to look at.
    EXPECT_FALSE(tactile::test::saveScreenshot(*page, QStringLiteral("fisensor_demo_hand.png")).isNull());
    // The second entry of the view mode box is the matrix.
    find<QComboBox>("tactileViewMode", page.get())->setCurrentIndex(1);
    EXPECT_TRUE(canvas()->matrixMode());
    tick();
    EXPECT_FALSE(tactile::test::saveScreenshot(*page, QStringLiteral("fisensor_demo_matrix.png")).isNull());
    panel->resize(300, 640);
    EXPECT_FALSE(tactile::test::saveScreenshot(*panel, QStringLiteral("fisensor_panel.png")).isNull());
    module->setDemoMode(false);
    EXPECT_FALSE(timer()->isActive());
}

}  // namespace
}  // namespace fisensor
