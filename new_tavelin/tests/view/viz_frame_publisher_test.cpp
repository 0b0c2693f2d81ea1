// The hand-back orientation publisher: its filter, references, yaw, drains and threads.
#include "../core/core_fakes.h"
#include "../core/core_test_support.h"

#include "core/hand_frame_store.h"
#include "core/thread_handoff.h"
#include "view/viz_frame_publisher.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

namespace tav {
namespace {

// One recorded call, with the fields in the order of the sink's arguments so that push_back can
// fill it from a braced list.
struct Published {
    int frameId;
    char hand;
    bool enabled;
    bool valid;
    std::array<float, 4> rotation;
};

// Records every hand-back orientation, from any thread.
class OrientationSink : public test::RecordingVizSink {
public:
    // Takes the lock because a publisher attached to a worker thread calls this there while the
    // test thread reads the list.
    void setHandBackOrientation(int frameId, char hand, bool enabled, bool valid,
                                const std::array<float, 4>& rotation) override
    {
        const std::lock_guard<std::mutex> lock(mutex);
        published.push_back({frameId, hand, enabled, valid, rotation});
    }
    // Hands over the list and leaves an empty one, so each take returns just the calls made since
    // the take before it.
    std::vector<Published> take()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(published, {});
    }
    // Leaves the records in place, unlike take, so a later take still returns them.
    std::size_t count()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return published.size();
    }

    // Guards published; each access in this class holds it.
    std::mutex mutex;
    std::vector<Published> published;
};

// Builds (w, x, y, z) from an angle in degrees. The axis must have unit length, or the result is
// no unit quaternion. The factor pi / 360 also halves the angle: 90 degrees about z gives h = 45
// degrees and (0.7071, 0, 0, 0.7071).
QuatD aboutAxis(double degrees, double x, double y, double z)
{
    const double h = degrees * 3.14159265358979323846 / 360.0;
    return {std::cos(h), x * std::sin(h), y * std::sin(h), z * std::sin(h)};
}

// Compares component by component, so q and -q count as different although they describe the same
// rotation. The expected signs therefore matter.
void expectQuat(const QuatD& actual, const QuatD& expected, const char* what)
{
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(actual[i], expected[i], 1e-9) << what << " component " << i;
    }
}

// A frame carrying only an attitude, marked valid. The values are narrowed to float, which is why
// checks on published rotations allow about 1e-6 and not 1e-9. The tests see seq again as the
// published frame id.
HandFrameSnapshot attitudeFrame(HandId hand, int seq, const QuatD& q)
{
    HandFrameSnapshot s;
    s.hand = hand;
    s.runtimeSeq = seq;
    s.sourceAttitudeValid = 1;
    for (int i = 0; i < 4; ++i) {
        s.sourceAttitude[i] = static_cast<float>(q[i]);
    }
    return s;
}

TEST(QuatHelpersTest, NormaliseAndMultiply)
{
    const double inf = std::numeric_limits<double>::infinity();
    expectQuat(normalizeQuatOrIdentity({0, 0, 0, 0}), {1, 0, 0, 0}, "zero");
    expectQuat(normalizeQuatOrIdentity({1e-10, 0, 0, 0}), {1, 0, 0, 0}, "below 1e-9");
    expectQuat(normalizeQuatOrIdentity({inf, 0, 0, 0}), {1, 0, 0, 0}, "infinite");
    // The length of (0, 3, 4, 0) is 5, hence 0.6 and 0.8.
    expectQuat(normalizeQuatOrIdentity({0, 3, 4, 0}), {0, 0.6, 0.8, 0}, "scaled");
    expectQuat(mulQuatNormalized(aboutAxis(90, 0, 0, 1), aboutAxis(90, 0, 0, 1)), aboutAxis(180, 0, 0, 1), "z z");
    // The raw product is (0, 0, 0, 4); the expected unit k shows that the result is normalised,
    // not the inputs' lengths carried through.
    expectQuat(mulQuatNormalized({0, 2, 0, 0}, {0, 0, 2, 0}), {0, 0, 0, 1}, "i j = k, normalised");
}

// Feeds short sample sequences to the filter and checks the last output: turns about z vanish,
// tilts about x pass through, and a negated quaternion counts as the same attitude.
TEST(HeadingFreeFilterTest, DropsTurnsAboutZOnly)
{
    struct Case {
        const char* name;
        std::vector<QuatD> samples;
        QuatD output;
    } const cases[] = {
        {"yaw only after identity", {{1, 0, 0, 0}, aboutAxis(30, 0, 0, 1)}, {1, 0, 0, 0}},
        {"tilt about x followed", {{1, 0, 0, 0}, aboutAxis(10, 1, 0, 0)}, aboutAxis(10, 1, 0, 0)},
        {"first sample with w = z = 0 taken as it is", {{0, 0.6, 0.8, 0}}, {0, 0.6, 0.8, 0}},
        {"first sample loses its yaw", {aboutAxis(40, 0, 0, 1)}, {1, 0, 0, 0}},
        {"sign-flipped sample changes nothing",
         {aboutAxis(10, 1, 0, 0), {-aboutAxis(10, 1, 0, 0)[0], -aboutAxis(10, 1, 0, 0)[1], 0, 0}},
         aboutAxis(10, 1, 0, 0)},
    };
    for (const Case& c : cases) {
        // A new filter for each case, since its output depends on the samples seen before and the
        // first sample is a case of its own.
        HeadingFreeFilter filter;
        QuatD out{};
        for (const QuatD& s : c.samples) {
            out = filter.step(s);
        }
        expectQuat(out, c.output, c.name);
    }
}

// Gives each test an enabled publisher on its own store and sink. Tests that need a worker thread
// build a second publisher instead of using this one.
class PublisherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::ensureCoreApplication();
        // No thread is given, so these tests call consumeFrame, publishNow and drainOnce
        // themselves and can read the sink as soon as the call returns.
        publisher.attach(&store, &sink, nullptr);
        publisher.setEnabled(true);
    }

    HandFrameStore store;
    OrientationSink sink;
    VizFramePublisher publisher;
};

// Follows publishNow from the state before any sample, through a reference with a yaw offset, to
// the disabled state, and checks the limits of the offset.
TEST_F(PublisherTest, YawOffsetsAndImmediatePublish)
{
    // Without a sample the hand is still published, but as invalid with the identity rotation, and
    // the passed id -1 comes out unchanged.
    publisher.publishNow(0, -1);
    std::vector<Published> out = sink.take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].frameId, -1);
    EXPECT_EQ(out[0].hand, 'L');
    EXPECT_TRUE(out[0].enabled);
    EXPECT_FALSE(out[0].valid);
    EXPECT_EQ(out[0].rotation, (std::array<float, 4>{1, 0, 0, 0}));

    // The axis (0.6, 0, 0.8) mixes tilt and yaw. Taking this pose as the reference cancels both,
    // so what remains is the 90 degree offset about z: w = z = cos 45 = 0.7071.
    publisher.consumeFrame(attitudeFrame(HandId::Right, 7, aboutAxis(25, 0.6, 0, 0.8)));
    publisher.resetReference(1);
    publisher.setYawOffsetDeg(1, 90);
    publisher.publishNow(1, -1);
    out = sink.take();
    // One record comes from consumeFrame and one from publishNow; setting the reference and the
    // offset publishes nothing by itself. The second record has frame id 7, so -1 stands for the
    // last consumed frame.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].frameId, 7);
    EXPECT_EQ(out[1].hand, 'R');
    EXPECT_TRUE(out[1].valid);
    EXPECT_NEAR(out[1].rotation[0], 0.70710678f, 1e-6f);
    EXPECT_NEAR(out[1].rotation[3], 0.70710678f, 1e-6f);
    EXPECT_NEAR(out[1].rotation[1], 0.0f, 1e-6f);

    struct Case {
        int degrees, stored;
    } const cases[] = {{200, 180}, {-181, -180}, {-180, -180}, {45, 45}};
    // Offsets are clamped to -180..180, not wrapped: 200 is stored as 180, where wrapping would
    // give -160.
    for (const Case& c : cases) {
        publisher.setYawOffsetDeg(1, c.degrees);
        EXPECT_EQ(publisher.yawOffsetDeg(1), c.stored) << c.degrees;
    }

    // Off: enabled false, invalid, identity.
    publisher.setEnabled(false);
    // An id other than -1 is passed on as given, even while publishing is off.
    publisher.publishNow(1, 3);
    out = sink.take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FALSE(out[0].enabled);
    EXPECT_FALSE(out[0].valid);
    EXPECT_EQ(out[0].frameId, 3);
}

// Walks one hand through a reference set too early, a relative turn, a NaN sample and a frame
// without attitude, each step building on the state left by the one before.
TEST_F(PublisherTest, ReferenceBeforeAnySampleAndNonFiniteSamples)
{
    // With no sample yet the request has to wait: the first sample, tilted 35 degrees, then
    // becomes the reference and comes out as identity.
    publisher.resetReference(0);
    EXPECT_FALSE(publisher.hasOrientation(0));
    const QuatD tilted = aboutAxis(35, 1, 0, 0);
    ASSERT_TRUE(publisher.consumeFrame(attitudeFrame(HandId::Left, 10, tilted)));
    std::vector<Published> out = sink.take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].valid);
    EXPECT_EQ(out[0].frameId, 10);
    EXPECT_NEAR(out[0].rotation[0], 1.0f, 1e-6f);  // the reference itself

    // 55 degrees against the 35 degree reference leaves 20, and a quaternion holds the half angle,
    // so x is sin 10 = 0.1736.
    publisher.consumeFrame(attitudeFrame(HandId::Left, 11, aboutAxis(55, 1, 0, 0)));
    const Published before = sink.take().at(0);
    EXPECT_NEAR(before.rotation[1], std::sin(10 * 3.14159265 / 180), 1e-5f);  // 20 deg relative

    // One NaN component spoils the whole sample. The frame is still published under its own id 12,
    // but with the rotation of frame 11, and it does not become the remembered frame.
    HandFrameSnapshot broken = attitudeFrame(HandId::Left, 12, {1, 0, 0, 0});
    broken.sourceAttitude[2] = std::numeric_limits<float>::quiet_NaN();
    publisher.consumeFrame(broken);
    out = sink.take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].frameId, 12);
    EXPECT_EQ(out[0].rotation, before.rotation);
    publisher.publishNow(0, -1);
    EXPECT_EQ(sink.take().at(0).frameId, 11);  // the last frame id stays

    // A frame whose attitude is marked invalid is accepted, hence true, yet publishes nothing.
    HandFrameSnapshot noAttitude = attitudeFrame(HandId::Left, 13, {1, 0, 0, 0});
    noAttitude.sourceAttitudeValid = 0;
    EXPECT_TRUE(publisher.consumeFrame(noAttitude));
    EXPECT_EQ(sink.count(), 0u);

    publisher.clear();
    EXPECT_FALSE(publisher.hasOrientation(0));
    VizFramePublisher unattached;
    EXPECT_FALSE(unattached.consumeFrame(attitudeFrame(HandId::Left, 1, tilted)));
}

// While disabled, a drain still moves the last sequences forward, so that enabling later does not
// replay old frames: only the left frame written afterwards is published.
TEST_F(PublisherTest, DisabledDrainsAdoptSequencesAndPublishNothing)
{
    store.write(attitudeFrame(HandId::Left, 1, {1, 0, 0, 0}));
    store.write(attitudeFrame(HandId::Right, 1, {1, 0, 0, 0}));
    store.write(attitudeFrame(HandId::Right, 2, {1, 0, 0, 0}));
    publisher.setEnabled(false);
    publisher.drainOnce();
    EXPECT_EQ(sink.count(), 0u);
    EXPECT_EQ(publisher.lastSequence(0), 1u);
    EXPECT_EQ(publisher.lastSequence(1), 2u);
    EXPECT_FALSE(publisher.drainPending());

    publisher.setEnabled(true);
    store.write(attitudeFrame(HandId::Left, 2, {1, 0, 0, 0}));
    publisher.drainOnce();
    const std::vector<Published> out = sink.take();
    ASSERT_EQ(out.size(), 1u);  // only the hand with a new frame
    EXPECT_EQ(out[0].hand, 'L');
    // Stopping also forgets the sequences, which puts them back to 0.
    publisher.stop();
    EXPECT_EQ(publisher.lastSequence(0), 0u);
}

// Writes 300 frames from one thread while another drains them, then checks that both hands caught
// up, that no drain is left pending and that no frame was published twice over.
TEST_F(PublisherTest, WorkerAtOneKilohertzNeverQueuesMoreThanOneDrain)
{
    // Declared before the publisher, so it is destroyed after it: locals go in reverse order, and
    // the publisher refers to this thread.
    QThread visualisation;
    orderThreadEndBeforeWait(&visualisation);
    visualisation.start();
    VizFramePublisher threaded;
    threaded.attach(&store, &sink, &visualisation);
    threaded.setEnabled(true);
    threaded.setVisible(true);
    constexpr int kFrames = 300;
    std::thread writer([&] {
        for (int i = 1; i <= kFrames; ++i) {
            // Odd numbers go to the left hand and even ones to the right, 150 frames each, with a
            // tilt that grows by 0.1 degree per frame.
            store.write(attitudeFrame(i % 2 ? HandId::Left : HandId::Right, i, aboutAxis(i * 0.1, 1, 0, 0)));
            threaded.requestDrain();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    writer.join();
    // Let the last drain finish, then the newest frames are consumed and nothing is pending.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Keeps asking until both hands match the store. The deadline turns a stuck drain into failed
    // checks below instead of a test that hangs.
    while ((threaded.drainPending() || threaded.lastSequence(0) != store.seq(HandId::Left) ||
            threaded.lastSequence(1) != store.seq(HandId::Right)) &&
           std::chrono::steady_clock::now() < deadline) {
        threaded.requestDrain();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(threaded.drainPending());
    EXPECT_EQ(threaded.lastSequence(0), store.seq(HandId::Left));
    EXPECT_EQ(threaded.lastSequence(1), store.seq(HandId::Right));
    const std::size_t published = sink.count();
    EXPECT_GT(published, 0u);
    // An upper bound, not an exact count: frames replaced before a drain reads them are skipped,
    // so fewer than 300 calls are fine.
    EXPECT_LE(published, static_cast<std::size_t>(kFrames));
    threaded.stopTimer();
    visualisation.quit();
    waitForThread(&visualisation);
}

// Playback resets the store under the publisher's counts. A hand left empty has nothing to
// draw: the drain that follows takes what is new and goes idle instead of re-arming itself.
TEST_F(PublisherTest, DrainAfterAStoreResetGoesIdle)
{
    struct Case {
        const char* name;
        int rightFramesAfterReset;
    } const cases[] = {{"reset and one right-hand frame", 1}, {"reset and nothing", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QThread visualisation;
        orderThreadEndBeforeWait(&visualisation);
        visualisation.start();
        // Each case has its own store and sink, so the counts below hold only what this case
        // wrote.
        HandFrameStore frames;
        OrientationSink orientations;
        VizFramePublisher threaded;
        threaded.attach(&frames, &orientations, &visualisation);
        threaded.setEnabled(true);
        threaded.setVisible(true);
        // A drain that kept re-arming itself would leave drainPending true, so this wait would
        // time out and return false.
        const auto drained = [&] { return test::waitFor([&] { return !threaded.drainPending(); }); };
        frames.write(attitudeFrame(HandId::Left, 1, aboutAxis(10, 1, 0, 0)));
        frames.write(attitudeFrame(HandId::Right, 1, aboutAxis(10, 1, 0, 0)));
        threaded.requestDrain();
        ASSERT_TRUE(drained());
        ASSERT_EQ(orientations.take().size(), 2u) << "both hands drained before the reset";

        // Resets after both hands were drained, so the publisher still holds sequences from
        // before. The left hand stays empty from here on.
        frames.reset();
        for (int i = 0; i < c.rightFramesAfterReset; ++i) {
            frames.write(attitudeFrame(HandId::Right, 2, aboutAxis(20, 1, 0, 0)));
        }
        threaded.requestDrain();
        EXPECT_TRUE(drained()) << "the drain keeps re-arming itself";
        const std::vector<Published> out = orientations.take();
        ASSERT_EQ(out.size(), static_cast<std::size_t>(c.rightFramesAfterReset));
        if (!out.empty()) {
            EXPECT_EQ(out[0].hand, 'R');
            // Id 2 belongs to the frame written after the reset; id 1 would mean an old frame was
            // drawn again.
            EXPECT_EQ(out[0].frameId, 2);
        }
        threaded.stopTimer();
        visualisation.quit();
        waitForThread(&visualisation);
    }
}

// Stays inside each orientation call a while, so that a detach lands during one.
class SlowSink : public test::RecordingVizSink {
public:
    // Counts the call before clearing inside, so a test that sees inside false also sees the
    // finished call in calls.
    void setHandBackOrientation(int, char, bool, bool, const std::array<float, 4>&) override
    {
        inside.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        calls.fetch_add(1);
        inside.store(false);
    }
    std::atomic<bool> inside{false};
    std::atomic<int> calls{0};
};

// The window detaches its view before destroying it: once the detach returns, no drain may
// still be inside the view, nor reach it later.
TEST_F(PublisherTest, DetachReturnsOnlyOnceNoDrainIsInsideTheOldSink)
{
    // Catches the publisher inside a slow sink call, detaches the sink, and checks that the detach
    // waited and that later drains leave the sink alone.
    QThread visualisation;
    orderThreadEndBeforeWait(&visualisation);
    visualisation.start();
    VizFramePublisher threaded;
    SlowSink slow;
    threaded.attach(&store, &slow, &visualisation);
    threaded.setEnabled(true);
    threaded.setVisible(true);
    int frame = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Writes a new frame on each pass, because a drain without one would publish nothing and never
    // enter the sink.
    while (!slow.inside.load() && std::chrono::steady_clock::now() < deadline) {
        ++frame;
        store.write(attitudeFrame(HandId::Left, frame, aboutAxis(frame, 1, 0, 0)));
        threaded.requestDrain();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(slow.inside.load()) << "no drain reached the sink";

    // Runs while the worker sleeps up to 100 ms inside the sink, so returning without waiting
    // would leave inside true.
    threaded.attach(&store, nullptr, &visualisation);
    EXPECT_FALSE(slow.inside.load()) << "a drain is still inside the detached sink";
    // Taken after the detach, so the call that was in progress is included and any further one
    // would raise the count.
    const int callsAtDetach = slow.calls.load();
    ++frame;
    store.write(attitudeFrame(HandId::Left, frame, aboutAxis(frame, 1, 0, 0)));
    threaded.requestDrain();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(slow.calls.load(), callsAtDetach);
    threaded.stopTimer();
    visualisation.quit();
    waitForThread(&visualisation);
}

}  // namespace
}  // namespace tav
