/*
 * Runs glove discovery against simulated devices on pseudo-terminals and checks which hands it
 * reports. The fixture starts two gloves, a silent one and an echo device, and puts their paths
 * behind the serial port lister, so SerialDiscovery meets them as the machine's ports. Two tests
 * drive the whole asynchronous search and watch its signals, which needs the event loop to keep
 * turning; the others call the probing functions directly, on one device or on made-up port names.
 */
#include "glove/glove_command_protocol.h"
#include "glove/serial_discovery.h"
#include "glove/serial_port_list.h"
#include "simulated_glove_fixture.h"
#include "echo_device.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace tav {
namespace {

// Short waits keep the test quick; the conversation is the same.
constexpr ProbeTimings kQuickTimings{60, 200, 40, 800, 150, 30};

class SerialDiscoveryTest : public test::SimulatedGloveTest {
protected:
    // Replaces the base SetUp and opens no port: the tests here let discovery open the devices, or
    // open one themselves.
    void SetUp() override
    {
        sim::GloveSimulatorOptions streamingLeft;
        streamingLeft.streamingAtStart = true;
        streamingLeft.identity.hand = 0;
        sim::GloveSimulatorOptions quietRight;  // not streaming: woken by the probe
        for (auto* options : {&streamingLeft, &quietRight}) {
            gloves.push_back(std::make_unique<sim::GloveSimulator>(*options));
        }
        mute = std::make_unique<sim::GloveSimulator>();
        std::string error;
        for (auto& g : gloves) {
            ASSERT_TRUE(g->start(&error)) << error;
        }
        ASSERT_TRUE(mute->start(&error)) << error;
        // Silenced only after it has started, so its terminal exists and can be opened like a
        // glove's.
        mute->setSilent(true);
        ASSERT_TRUE(echo.start(&error)) << error;
        ports = {QString::fromStdString(gloves[0]->devicePath()), QString::fromStdString(mute->devicePath()),
                 QString::fromStdString(echo.devicePath()), QString::fromStdString(gloves[1]->devicePath())};
        // The system picks the terminal names, so their order differs from run to run; sorting
        // gives the order the results are compared in.
        sortComPortNames(ports.begin(), ports.end());
        // The lister holds its own copy of the list and so does not depend on the fixture's
        // member.
        const QStringList listed = ports;
        setSerialPortListerForTesting([listed] { return listed; });
    }
    // The lister outlives a single test, so it is reset here; otherwise the next test would be
    // offered terminals that are gone.
    void TearDown() override { setSerialPortListerForTesting({}); }

    // Walks the sorted ports rather than the gloves, so the hands come out in port order whichever
    // glove got the lower name. The silent and the echo port add nothing.
    QList<DiscoveredHand> expected() const
    {
        QList<DiscoveredHand> found;
        for (const QString& port : ports) {
            if (port == QString::fromStdString(gloves[0]->devicePath())) {
                found.append({port, HandId::Left});
            } else if (port == QString::fromStdString(gloves[1]->devicePath())) {
                found.append({port, HandId::Right});
            }
        }
        return found;
    }

    // Index 0 is the streaming left glove, index 1 the quiet right one; the tests rely on this
    // order.
    std::vector<std::unique_ptr<sim::GloveSimulator>> gloves;
    std::unique_ptr<sim::GloveSimulator> mute;
    sim::EchoDevice echo;
    QStringList ports;
};

TEST_F(SerialDiscoveryTest, FindsStreamingAndQuietGlovesInPortOrderAndLeavesThemStopped)
{
    SerialDiscovery discovery(nullptr, kQuickTimings);
    QSignalSpy progress(&discovery, &SerialDiscovery::progress);
    QSignalSpy completed(&discovery, &SerialDiscovery::completed);
    discovery.start(921600);
    discovery.start(921600);  // ignored while running
    ASSERT_TRUE(completed.wait(10000));
    // Had the second start launched another search, its completed signal would have time to arrive
    // here and make the count two.
    QTest::qWait(50);
    ASSERT_EQ(completed.size(), 1);
    EXPECT_EQ(progress.size(), 1);
    const auto found = completed.at(0).at(0).value<QList<DiscoveredHand>>();
    const auto want = expected();
    // Must stop the test on a mismatch, since the loop below indexes both lists by the same i.
    ASSERT_EQ(found.size(), want.size());
    for (qsizetype i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].port, want[i].port);
        EXPECT_EQ(found[i].hand, want[i].hand);
    }
    EXPECT_FALSE(discovery.isRunning());
    // Covers both ways a glove can be left running: the left one streamed from the start, the
    // right one was woken by the probe.
    for (auto& g : gloves) {
        EXPECT_FALSE(g->streaming());
    }
    // The streaming glove was seen streaming, so it was never sent the wake text.
    for (const auto& command : gloves[0]->receivedCommands()) {
        EXPECT_NE(command.text, "AT+PC_STREAM=YES");
    }
}

TEST_F(SerialDiscoveryTest, CancelledDiscoveryNeverCompletes)
{
    SerialDiscovery discovery(nullptr, kQuickTimings);
    QSignalSpy completed(&discovery, &SerialDiscovery::completed);
    discovery.start(921600);
    // Long enough for the search to be under way, so the cancel meets a running probe.
    QTest::qWait(30);
    discovery.cancel();
    QElapsedTimer clock;
    clock.start();
    // Cancelling does not end the search at once. The wait turns the event loop so that the end
    // can be noticed, and gives up after five seconds instead of hanging.
    while (discovery.isRunning() && clock.elapsed() < 5000) {
        QTest::qWait(10);
    }
    EXPECT_FALSE(discovery.isRunning());
    // A completed signal still queued when the search ended would be delivered during this wait.
    QTest::qWait(50);
    EXPECT_EQ(completed.size(), 0);
}

// Only a glove seen streaming is asked a second time: one whose first reply was lost is still
// found, and a port that never answers costs a single wait.
TEST_F(SerialDiscoveryTest, AStreamingGloveIsAskedAgainAfterALostReplyAndASilentPortOnlyOnce)
{
    sim::BootBehaviour firstReplyLost;
    // The glove swallows one reply and answers the next, so a find takes exactly two queries.
    firstReplyLost.dropVersionReplies = 1;
    gloves[0]->setBootBehaviour(0, firstReplyLost);
    struct Case {
        const char* name;
        sim::GloveSimulator* device;
        bool found;
        std::size_t queries;
    };
    const Case cases[] = {{"streaming glove, first reply lost", gloves[0].get(), true, 2},
                          {"silent port", mute.get(), false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SerialPort probed;
        ASSERT_TRUE(probed.open(QString::fromStdString(c.device->devicePath()), 921600));
        DeviceInfoReply info;
        // The app's own waits: a busy machine may hold the stream back longer than the quick sniff.
        const ProbeTimings timings;
        EXPECT_EQ(probeHandPort(&probed, &info, timings.streamingInfoMs, {}, timings), c.found);
        if (c.found) {
            // Shows that the reply was decoded into info, not merely that something answered: the
            // streaming glove was given hand 0.
            EXPECT_EQ(info.hand, 0);
        }
        // Sent behind the probe's last command: once it arrived, every query had.
        const std::string marker = "AT+END_OF_PROBE";
        ASSERT_TRUE(writeAtCommand(&probed, (marker + "\r\n").c_str()));
        // Commands are recorded in order of arrival, so the marker being last means the count
        // below is complete. Counting straight after the probe could miss a query still in the
        // terminal. A silenced glove records commands too, which lets the same check serve both
        // cases.
        const auto markerArrived = [&] {
            const auto commands = c.device->receivedCommands();
            return !commands.empty() && commands.back().text == marker;
        };
        ASSERT_TRUE(QTest::qWaitFor(markerArrived, 10000));
        std::size_t queries = 0;
        for (const auto& command : c.device->receivedCommands()) {
            // The comparison adds one for a match and zero otherwise.
            queries += command.code == glove_command::kDeviceInfoQuery;
        }
        EXPECT_EQ(queries, c.queries);
    }
}

TEST(ProbeHandPortsTest, ResultsComeInPortOrderAndOnlyValidHands)
{
    const QStringList ports{"a", "b", "c", "d", "e"};
    // Only 0 and 1 are hands: -1 (b) and 2 (d) are dropped, which leaves a, c and e in the order
    // of the list.
    const std::map<QString, int> hands{{"a", 1}, {"b", -1}, {"c", 0}, {"d", 2}, {"e", 1}};
    const auto found =
        probeHandPorts(ports, [&](const QString& port) { return hands.at(port); }, [] { return false; });
    ASSERT_EQ(found.size(), 3);
    EXPECT_EQ(found[0].port, "a");
    EXPECT_EQ(found[1].port, "c");
    EXPECT_EQ(found[1].hand, HandId::Left);
    EXPECT_EQ(found[2].port, "e");
    // With the stop check true from the beginning, even a probe that would report a hand for each
    // port yields nothing.
    EXPECT_TRUE(probeHandPorts(ports, [](const QString&) { return 1; }, [] { return true; }).isEmpty());
}

TEST_F(SerialDiscoveryTest, AGloveWithAnInvalidIdentityIsNotReported)
{
    struct Case {
        const char* name;
        std::uint8_t hand;
        bool zeroSerial;
    };
    // One fault per case: the second has a valid hand, so only the empty serial can be the reason
    // for its refusal.
    const Case cases[] = {{"hand byte 2", 2, false}, {"all-zero main serial", 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::GloveSimulatorOptions options;
        options.streamingAtStart = true;
        options.identity.hand = c.hand;
        if (c.zeroSerial) {
            options.identity.mainSerial = {};
        }
        sim::GloveSimulator odd(options);
        std::string error;
        ASSERT_TRUE(odd.start(&error)) << error;
        // Probes by port name, so the function opens the port itself; -1 is its answer for no
        // usable hand.
        EXPECT_EQ(probeHandOnPort(QString::fromStdString(odd.devicePath()), 921600, {}, kQuickTimings), -1);
    }
}

}  // namespace
}  // namespace tav
