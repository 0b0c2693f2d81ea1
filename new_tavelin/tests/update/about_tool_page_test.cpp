// The tool page frame over the real controller: port poll, connect, hand-over.
#include "update/upgrade/about_tool_page.h"

#include "tool_page_fixture.h"

#include <QTimer>

namespace tav {
namespace {

using fw::test::waitUntil;

using test::FrameWidgets;

// The page has one button for both actions; its label tells which one the next click performs.
const QString kConnect = QStringLiteral("连接串口");
const QString kDisconnect = QStringLiteral("断开串口");

// Counts the derived page's hook, which the base constructor must not reach.
class CountingPage : public AboutToolPage {
public:
    explicit CountingPage(AppController* controller) : AboutToolPage(controller, "标题", "说明") {}
    int hookCalls = 0;

protected:
    void onConnectionStateChanged() override { ++hookCalls; }
};

using AboutToolPageTest = test::ToolPageTest;

// Tone 0 is pinned as a complete sheet and the other tones as differences from it, so a change to
// the shared layout is edited in one place.
TEST(AboutToolStyle, ToneSheets)
{
    EXPECT_EQ(toolBadgeStyleSheet(0), "QLabel { color: #566573; background: #f8f9f9; border: 1px solid #d7dbdd; "
                                      "border-radius: 9px; padding: 3px 10px; font-weight: 600; }");
    EXPECT_EQ(messageStyleSheet(0), "QLabel { color: #5d6d7e; background: #f4f6f7; border: 1px solid #d5dbdb; "
                                    "border-radius: 10px; padding: 8px 12px; font-weight: 600; }");
    struct Case {
        int tone;
        const char* badge;    // text, background, border
        const char* message;
    } const cases[] = {
        {1, "color: #9a7d0a; background: #fcf3cf; border: 1px solid #f7dc6f;",
         "color: #af601a; background: #fef5e7; border: 1px solid #f8c471;"},
        {2, "color: #117a65; background: #e8f8f5; border: 1px solid #76d7c4;",
         "color: #1e8449; background: #eafaf1; border: 1px solid #82e0aa;"},
        {3, "color: #922b21; background: #fdecea; border: 1px solid #f1948a;",
         "color: #7b241c; background: #fdedec; border: 1px solid #f5b7b1;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tone);
        // Swapping only the colour run in the tone 0 sheet also checks that radius, padding and
        // font weight are the same for each tone.
        EXPECT_EQ(toolBadgeStyleSheet(c.tone), toolBadgeStyleSheet(0).replace(
                                                   "color: #566573; background: #f8f9f9; border: 1px solid #d7dbdd;",
                                                   c.badge));
        EXPECT_EQ(messageStyleSheet(c.tone), messageStyleSheet(0).replace(
                                                 "color: #5d6d7e; background: #f4f6f7; border: 1px solid #d5dbdb;",
                                                 c.message));
    }
    // Tones run from 0 to 3. One below, one just above and one further out must fall back to the
    // neutral tone 0.
    for (const int outside : {-1, 4, 7}) {
        EXPECT_EQ(toolBadgeStyleSheet(outside), toolBadgeStyleSheet(0));
        EXPECT_EQ(messageStyleSheet(outside), messageStyleSheet(0));
    }
}

TEST_F(AboutToolPageTest, NoPortsAndThePollOnlyWhileVisible)
{
    CountingPage page(controller.get());
    EXPECT_EQ(page.hookCalls, 0);  // the base constructor runs before the override exists
    FrameWidgets w(page);
    // The timer is looked up by type alone, so a second QTimer under the page could be returned in
    // its place.
    auto* poll = page.findChild<QTimer*>();
    ASSERT_NE(poll, nullptr);
    EXPECT_FALSE(poll->isActive());

    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    EXPECT_TRUE(poll->isActive());
    // The interval is in milliseconds; the vanished glove test below relies on it for its own time
    // limit.
    EXPECT_EQ(poll->interval(), 1000);
    EXPECT_EQ(w.portBox->count(), 0);
    EXPECT_EQ(w.portBox->currentIndex(), -1);
    EXPECT_EQ(w.portBox->placeholderText(), "请选择串口");
    EXPECT_EQ(w.connect->text(), kConnect);
    EXPECT_FALSE(w.connect->isEnabled());
    // With no port chosen the message already has the error tone 3, while the badge stays at the
    // neutral tone 0.
    EXPECT_EQ(w.message->text(), fw::selectPortMessage());
    EXPECT_EQ(w.messageTone(), 3);
    EXPECT_EQ(w.badge->text(), "待命");
    EXPECT_EQ(w.badgeTone(), 0);

    // Showing the page may already have called the hook, so the call is checked as a difference
    // and not as an absolute count.
    const int calls = page.hookCalls;
    page.updateConnectionState();
    EXPECT_EQ(page.hookCalls, calls + 1);

    page.hide();
    EXPECT_FALSE(poll->isActive());
}

TEST_F(AboutToolPageTest, PortListChangesKeepOnlyAnExactSelection)
{
    CountingPage page(controller.get());
    FrameWidgets w(page);
    // The page is not shown in this test, so its poll is idle and the list changes only at the
    // explicit refreshPorts calls.
    ports = {"ttyUSB2", "ttyUSB10"};
    page.refreshPorts();
    EXPECT_EQ(w.portBox->count(), 2);
    EXPECT_EQ(w.portBox->currentIndex(), -1);  // the first listing selects nothing
    EXPECT_FALSE(w.connect->isEnabled());

    selectPort(page, "ttyUSB10");
    EXPECT_TRUE(w.connect->isEnabled());

    // One port leaves and another arrives while the selected name stays listed, so the selection
    // must survive the rebuilt list.
    ports = {"ttyUSB0", "ttyUSB10"};
    page.refreshPorts();
    EXPECT_EQ(w.portBox->currentText(), "ttyUSB10");

    // Names compare case-sensitively: another spelling is another port.
    ports = {"ttyUSB0", "TTYUSB10"};
    page.refreshPorts();
    EXPECT_EQ(w.portBox->currentIndex(), -1);
    EXPECT_FALSE(w.connect->isEnabled());
    EXPECT_EQ(w.message->text(), fw::selectPortMessage());
}

TEST_F(AboutToolPageTest, AFailedConnectShowsItsErrorUntilTheBoxOrTheListChanges)
{
    CountingPage page(controller.get());
    FrameWidgets w(page);
    // These paths do not exist, so opening them really fails and the error branch needs no device.
    ports = {"/nonexistent/ttyA", "/nonexistent/ttyB"};
    page.refreshPorts();

    connectPage(page, "/nonexistent/ttyA");
    const QString error = w.message->text();
    EXPECT_TRUE(error.startsWith("无法打开串口")) << error.toStdString();
    EXPECT_EQ(w.messageTone(), 3);
    EXPECT_EQ(w.connect->text(), kConnect);
    // A failed open must not leave the page as holder of the session.
    EXPECT_TRUE(session().portName(&page).isEmpty());

    page.refreshPorts();  // the same list changes nothing
    EXPECT_EQ(w.message->text(), error);

    // Choosing another port drops the old error even though the list is unchanged.
    selectPort(page, "/nonexistent/ttyB");
    EXPECT_EQ(w.message->text(), fw::selectPortMessage());

    connectPage(page, "/nonexistent/ttyB");
    EXPECT_TRUE(w.message->text().startsWith("无法打开串口"));
    // Here the list shrinks but the selected port remains: the error goes and the selection is
    // kept, so the two are handled separately.
    ports = {"/nonexistent/ttyB"};
    page.refreshPorts();
    EXPECT_EQ(w.message->text(), fw::selectPortMessage());
    EXPECT_EQ(w.portBox->currentText(), "/nonexistent/ttyB");
}

TEST_F(AboutToolPageTest, ConnectHandOverAndAVanishedGlove)
{
    // Plugging the glove also lists its port, which is why ports.front() can be read straight
    // after it.
    plugGlove();
    const QString port = ports.front();
    // Both pages use one controller and so one session. portName is asked per page and is empty
    // for a page that does not hold the session.
    CountingPage first(controller.get());
    CountingPage second(controller.get());
    FrameWidgets a(first);
    FrameWidgets b(second);
    first.refreshPorts();
    second.refreshPorts();

    connectPage(first, port);
    EXPECT_EQ(session().portName(&first), port);
    EXPECT_EQ(a.message->text(), QStringLiteral("升级串口已连接（%1）").arg(port));
    EXPECT_EQ(a.messageTone(), 2);
    EXPECT_EQ(a.connect->text(), kDisconnect);
    EXPECT_TRUE(a.connect->isEnabled());
    // The holder's port box is locked while connected, so the shown port stays the one in use.
    EXPECT_FALSE(a.portBox->isEnabled());
    EXPECT_TRUE(first.isPortReady());
    // The other page may take the session over at any time.
    EXPECT_TRUE(b.portBox->isEnabled());
    EXPECT_FALSE(second.isPortReady());

    // The second page connects to the port the first still holds. The first page gets no click,
    // yet it must return to its unconnected look.
    connectPage(second, port);
    EXPECT_EQ(session().portName(&second), port);
    EXPECT_EQ(b.messageTone(), 2);
    EXPECT_EQ(a.connect->text(), kConnect);
    EXPECT_EQ(a.message->text(), fw::selectPortMessage());
    EXPECT_EQ(a.messageTone(), 3);
    EXPECT_TRUE(a.portBox->isEnabled());

    // The button now reads as disconnect, so the same click that connected releases the session.
    QTest::mouseClick(b.connect, Qt::LeftButton);  // disconnect
    EXPECT_TRUE(session().portName(&second).isEmpty());
    EXPECT_EQ(b.connect->text(), kConnect);

    connectPage(first, port);
    ASSERT_EQ(session().portName(&first), port);
    // The poll runs only on a visible page, so without show() nothing would notice the missing
    // port.
    first.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&first));
    // The device and its list entry both go, as when a glove is unplugged.
    glove.stop();
    ports.clear();
    // The next poll finds the held port gone and closes the idle session.
    EXPECT_TRUE(waitUntil([&] { return session().portName(&first).isEmpty(); }, 3000));
    EXPECT_EQ(a.message->text(), fw::selectPortMessage());
    EXPECT_EQ(a.connect->text(), kConnect);
    // The list is empty now, so there is nothing left to connect to.
    EXPECT_FALSE(a.connect->isEnabled());
}

}  // namespace
}  // namespace tav
