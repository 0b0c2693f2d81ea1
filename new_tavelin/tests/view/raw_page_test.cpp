// The raw page's channel cache and trails, without a display.
#include "view/hand_renderer.h"

#include <gtest/gtest.h>

namespace tav {
namespace {

// The three coordinates differ for channel 1, (0.01, 0.02, 0.03), so swapped axes or a wrong sign
// would show in the quarter turn.
HandFrameSnapshot rawFrame(HandId hand, float x = 0.01f)
{
    HandFrameSnapshot s;
    s.hand = hand;
    for (int c = 0; c < kSnapshotChannels; ++c) {
        s.channelPos[c][0] = x;
        s.channelPos[c][1] = 0.02f * static_cast<float>(c);
        s.channelPos[c][2] = 0.03f;
        s.channelQuat[c][0] = 1.0f;
        s.channelValid[c] = 1;
    }
    return s;
}

class RawPageTest : public ::testing::Test {
protected:
    void SetUp() override { setPage("raw"); }
    // Changes the page and keeps the other options, so a test can switch pages without other
    // effects.
    void setPage(const char* page)
    {
        renderer.setViewOptions(page, true, true, true, "trackball", "mesh", 0.8, "lit", false);
    }
    HandRenderer renderer;
};

TEST_F(RawPageTest, HandsSpreadApartOnceBothSentFramesAndTurnAQuarterAboutX)
{
    renderer.ingestRawFrameAt(1000, rawFrame(HandId::Left));
    // Only the left hand so far: no shift; (x, y, z) -> (x, -z, y).
    EXPECT_NEAR(renderer.rawChannel(0, 1).positionM.x(), 0.01f, 1e-6f);
    EXPECT_NEAR(renderer.rawChannel(0, 1).positionM.y(), -0.03f, 1e-6f);
    EXPECT_NEAR(renderer.rawChannel(0, 1).positionM.z(), 0.02f, 1e-6f);
    renderer.ingestRawFrameAt(1001, rawFrame(HandId::Right));
    renderer.ingestRawFrameAt(1002, rawFrame(HandId::Left));
    // The shift is 0.15 m to each side: the left hand goes towards -x and the right hand towards
    // +x.
    EXPECT_NEAR(renderer.rawChannel(0, 1).positionM.x(), 0.01f - 0.15f, 1e-6f);
    EXPECT_NEAR(renderer.rawChannel(1, 1).positionM.x(), 0.01f + 0.15f, 1e-6f);
    EXPECT_NEAR(renderer.rawChannel(1, 1).positionM.y(), -0.03f, 1e-6f);
    EXPECT_TRUE(renderer.hasRawData(0));
    EXPECT_TRUE(renderer.hasRawData(1));

    // An invalid channel loses its cache entry and its trail at once.
    HandFrameSnapshot s = rawFrame(HandId::Left);
    s.channelValid[2] = 0;
    renderer.ingestRawFrameAt(1003, s);
    EXPECT_FALSE(renderer.rawChannel(0, 2).valid);
    EXPECT_EQ(renderer.channelTrail(0, 2).count, 0);
    // Channel 3 was valid in all three left frames, at 1000, 1002 and 1003 ms, so losing channel 2
    // does not affect its neighbour.
    EXPECT_EQ(renderer.channelTrail(0, 3).count, 3);

    renderer.resetContent();
    EXPECT_FALSE(renderer.hasRawData(0));
    EXPECT_FALSE(renderer.rawChannel(1, 1).valid);
    EXPECT_EQ(renderer.channelTrail(0, 3).count, 0);
}

TEST_F(RawPageTest, OtherPagesLeaveTheCacheAndTrailsAlone)
{
    renderer.ingestRawFrameAt(1000, rawFrame(HandId::Left));
    for (const char* page : {"body", "glb"}) {
        setPage(page);
        // The x of 0.5 differs from the cached 0.01, so a frame taken in by mistake would change
        // the position as well as the trail's count.
        renderer.ingestRawFrameAt(2000, rawFrame(HandId::Right, 0.5f));
        renderer.ingestRawFrameAt(2000, rawFrame(HandId::Left, 0.5f));
        EXPECT_FALSE(renderer.hasRawData(1)) << page;
        EXPECT_NEAR(renderer.rawChannel(0, 0).positionM.x(), 0.01f, 1e-6f) << page;
        EXPECT_EQ(renderer.channelTrail(0, 0).count, 1) << page;
    }
}

TEST(ChannelTrailTest, HoldsTheNewest256PointsAndAgesOutFromTheTail)
{
    ChannelTrail trail;
    for (int i = 0; i < 300; ++i) {
        // Point i has x = i and time 10 * i. Of the 300 pushed, the first 44 are overwritten,
        // which leaves 44 to 299.
        trail.push(QVector3D(static_cast<float>(i), 0, 0), 10 * i);
    }
    EXPECT_EQ(trail.count, ChannelTrail::kCapacity);
    EXPECT_EQ(trail.at(0).x(), 44.0f);  // oldest kept
    EXPECT_EQ(trail.at(255).x(), 299.0f);

    struct Case {
        std::int64_t nowMs;
        int count;
    };
    // Points at 440 .. 2990 ms; older than 3300 ms goes.
    for (const Case& c : {Case{3740, 256}, Case{3741, 255}, Case{6000, 30}, Case{6290, 1}, Case{6291, 0}}) {
        // The same trail is aged step by step, so the times must rise. At 3740 the oldest point is
        // exactly 3300 ms old and stays; at 3741 it goes. At 6000 the points from 2700 to 2990
        // remain, which makes 30.
        trail.ageOut(c.nowMs);
        EXPECT_EQ(trail.count, c.count) << c.nowMs;
    }
}

}  // namespace
}  // namespace tav
