// The raw page in the render pass: channel markers and trails.
#include "render_pass_fixture.h"

#include <QDateTime>

namespace tav {
namespace {

const int kChannelRgb[6][3] = {{255, 107, 107}, {255, 217, 61}, {107, 203, 119},
                               {77, 150, 255},  {199, 125, 255}, {94, 234, 212}};

HandFrameSnapshot rawFrame(HandId hand, float x)
{
    HandFrameSnapshot s;
    s.hand = hand;
    for (int c = 0; c < kSnapshotChannels; ++c) {
        s.channelPos[c][0] = x;
        s.channelPos[c][1] = 0.025f * static_cast<float>(c) - 0.05f;
        s.channelQuat[c][0] = 1.0f;
        s.channelValid[c] = 1;
    }
    return s;
}

int countColour(const QImage& image, const int rgb[3])
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            n += near(image.pixel(x, y), rgb[0], rgb[1], rgb[2], 1) ? 1 : 0;
        }
    }
    return n;
}

using RawPageGuiTest = RenderPassTest;

TEST_F(RawPageGuiTest, MarkersShowEachChannelInItsColourAtItsPlace)
{
    ASSERT_TRUE(renderer.initializeGl());
    renderer.setViewOptions("raw", false, false, false, "trackball", "mesh", 0.8, "flat", false);
    renderer.ingestRawFrame(rawFrame(HandId::Left, 0.0f));
    renderer.ingestRawFrame(rawFrame(HandId::Right, 0.0f));
    renderer.ingestRawFrame(rawFrame(HandId::Left, 0.0f));  // now both hands have sent frames
    const QImage image = paint(HandFrameSnapshot(), HandFrameSnapshot());
    EXPECT_TRUE(image.save(test::artefactPath("raw_page_markers.png")));
    for (int h = 0; h < 2; ++h) {
        EXPECT_NEAR(renderer.rawChannel(h, 0).positionM.x(), h == 0 ? -0.15f : 0.15f, 1e-6f);
        for (int c = 0; c < kSnapshotChannels; ++c) {
            const QPoint at = project(renderer.rawChannel(h, c).positionM);
            // The marker's axes may cover its centre: look around it.
            bool found = false;
            for (int dy = -3; dy <= 3 && !found; ++dy) {
                for (int dx = -3; dx <= 3 && !found; ++dx) {
                    const QRgb p = image.pixel(at.x() + dx, at.y() + dy);
                    found = near(p, kChannelRgb[c][0], kChannelRgb[c][1], kChannelRgb[c][2], 1);
                }
            }
            EXPECT_TRUE(found) << "hand " << h << " channel " << c;
        }
    }
}

TEST_F(RawPageGuiTest, TrailsDrawFromTwoPointsAndFadeAfterTheirTime)
{
    ASSERT_TRUE(renderer.initializeGl());
    renderer.setViewOptions("raw", false, false, true, "trackball", "mesh", 0.8, "flat", false);
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    renderer.ingestRawFrameAt(now, rawFrame(HandId::Left, 0.06f));
    const int single = countColour(paint(HandFrameSnapshot(), HandFrameSnapshot()), kChannelRgb[0]);
    EXPECT_GT(single, 0);  // the marker only
    renderer.ingestRawFrameAt(now, rawFrame(HandId::Left, -0.06f));
    const QImage withTrail = paint(HandFrameSnapshot(), HandFrameSnapshot());
    EXPECT_TRUE(withTrail.save(test::artefactPath("raw_page_trails.png")));
    EXPECT_GT(countColour(withTrail, kChannelRgb[0]), single + 40);

    // Points older than 3.3 s vanish even without new frames.
    renderer.resetContent();
    renderer.ingestRawFrameAt(now - 4000, rawFrame(HandId::Left, 0.06f));
    renderer.ingestRawFrameAt(now - 4000, rawFrame(HandId::Left, -0.06f));
    EXPECT_EQ(renderer.channelTrail(0, 0).count, 2);
    EXPECT_LE(countColour(paint(HandFrameSnapshot(), HandFrameSnapshot()), kChannelRgb[0]), single + 2);
    EXPECT_EQ(renderer.channelTrail(0, 0).count, 0);
}

}  // namespace
}  // namespace tav
