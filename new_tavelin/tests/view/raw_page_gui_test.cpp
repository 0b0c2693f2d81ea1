// The raw page in the render pass: channel markers and trails.
#include "render_pass_fixture.h"

#include "core/app_paths.h"
#include "skinned_glb_fixture.h"
#include "view/sensor_mesh.h"

#include <QDateTime>
#include <QFileInfo>

namespace tav {
namespace {

// The expected marker and trail colour of each channel. The tests index it by channel, so it needs
// a row for each of kSnapshotChannels.
const int kChannelRgb[6][3] = {{255, 107, 107}, {255, 217, 61}, {107, 203, 119},
                               {77, 150, 255},  {199, 125, 255}, {94, 234, 212}};

// Places the channels in a row 25 mm apart along y, from -0.05 m upwards, so their markers can be
// told apart. All share the given x.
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

// The tolerance of 1 per colour part allows for rounding but leaves out blended or shaded pixels.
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
    // The left hand's first frame arrives while it is alone. It sends again after the right hand,
    // so its stored positions include the sideways shift expected for two hands.
    renderer.ingestRawFrame(rawFrame(HandId::Left, 0.0f));
    renderer.ingestRawFrame(rawFrame(HandId::Right, 0.0f));
    renderer.ingestRawFrame(rawFrame(HandId::Left, 0.0f));  // now both hands have sent frames
    // The hand snapshots are empty: what is drawn here comes from the ingested raw frames.
    const QImage image = paint(HandFrameSnapshot(), HandFrameSnapshot());
    EXPECT_TRUE(image.save(test::artefactPath("raw_page_markers.png")));
    for (int h = 0; h < 2; ++h) {
        // The frames have x = 0, so the cached x is the shift itself.
        EXPECT_NEAR(renderer.rawChannel(h, 0).positionM.x(), h == 0 ? -0.15f : 0.15f, 1e-6f);
        for (int c = 0; c < kSnapshotChannels; ++c) {
            const QPoint at = project(renderer.rawChannel(h, c).positionM);
            // The marker's axes may cover its centre: look around it.
            bool found = false;
            // Searches a square of 7 x 7 pixels around the projected position and stops at the
            // first match.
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
    // Painting ages the trails by the clock, so the points need present timestamps to survive
    // until they are drawn.
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    renderer.ingestRawFrameAt(now, rawFrame(HandId::Left, 0.06f));
    // One point makes no line, so this count is the baseline for the marker alone.
    const int single = countColour(paint(HandFrameSnapshot(), HandFrameSnapshot()), kChannelRgb[0]);
    EXPECT_GT(single, 0);  // the marker only
    renderer.ingestRawFrameAt(now, rawFrame(HandId::Left, -0.06f));
    const QImage withTrail = paint(HandFrameSnapshot(), HandFrameSnapshot());
    EXPECT_TRUE(withTrail.save(test::artefactPath("raw_page_trails.png")));
    // The marker shows only the newest position, so the additional pixels belong to the line
    // between the two points, 12 cm apart.
    EXPECT_GT(countColour(withTrail, kChannelRgb[0]), single + 40);

    // Points older than 3.3 s vanish even without new frames.
    renderer.resetContent();
    renderer.ingestRawFrameAt(now - 4000, rawFrame(HandId::Left, 0.06f));
    renderer.ingestRawFrameAt(now - 4000, rawFrame(HandId::Left, -0.06f));
    // Both points carry the same old time, so neither is too old relative to the other and
    // ingesting keeps them. It is the paint below that drops them, as the count of 0 after it
    // shows.
    EXPECT_EQ(renderer.channelTrail(0, 0).count, 2);
    // The marker now sits at the other x than in the baseline and may cover slightly different
    // pixels, hence the margin of 2.
    EXPECT_LE(countColour(paint(HandFrameSnapshot(), HandFrameSnapshot()), kChannelRgb[0]), single + 2);
    EXPECT_EQ(renderer.channelTrail(0, 0).count, 0);
}

}  // namespace
}  // namespace tav

namespace tav {
namespace {

// Counts pixels whose red exceeds both green and blue by more than 40. Unlike an exact colour
// match, this also finds shaded red surfaces.
int reddish(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            n += qRed(p) > qGreen(p) + 40 && qRed(p) > qBlue(p) + 40 ? 1 : 0;
        }
    }
    return n;
}

class SensorShellTest : public RenderPassTest {
protected:
    void TearDown() override
    {
        RenderPassTest::TearDown();
        // Removes the written shells again, since the test's first half expects to find none, also
        // on the next run.
        QDir(applicationDir() + QStringLiteral("/web")).removeRecursively();
    }
};

TEST_F(SensorShellTest, ShellsReplaceTheMarkersOnceLoadedAndFallBackWithoutThem)
{
    ASSERT_TRUE(renderer.initializeGl());
    renderer.setViewOptions("raw", false, false, false, "sensor", "mesh", 0.8, "flat", false);
    // Kept outside the block, because the count is needed after the log has gone out of scope.
    int markerReddish = 0;
    {
        test::MessageLog log;
        renderer.ingestRawFrame(rawFrame(HandId::Left, 0.0f));
        const QImage markers = paint(HandFrameSnapshot(), HandFrameSnapshot());
        EXPECT_GT(countColour(markers, kChannelRgb[1]), 0);  // no shells: markers
        markerReddish = reddish(markers);
        // One message for each of the three shell files. The second paint must add none, so a
        // missing file is not tried again at every frame.
        EXPECT_EQ(log.lines().filter("[viz] sensor glTF open failed: ").size(), 3);
        paint(HandFrameSnapshot(), HandFrameSnapshot());
        EXPECT_EQ(log.lines().filter("[viz] sensor glTF open failed: ").size(), 3);  // tried once per context
    }
    ASSERT_TRUE(fixture::writeSensorShells(QFileInfo(sensorModelPath("hand.gltf")).absolutePath()));
    // The failed attempt is remembered for as long as the context's resources live. Releasing and
    // initialising them again is what makes the renderer look for the new files.
    renderer.releaseGlResources();
    ASSERT_TRUE(renderer.initializeGl());
    renderer.ingestRawFrame(rawFrame(HandId::Left, 0.0f));
    renderer.ingestRawFrame(rawFrame(HandId::Right, 0.0f));
    renderer.ingestRawFrame(rawFrame(HandId::Left, 0.0f));
    const QImage shells = paint(HandFrameSnapshot(), HandFrameSnapshot());
    EXPECT_TRUE(shells.save(test::artefactPath("raw_page_sensor_shells.png")));
    EXPECT_EQ(countColour(shells, kChannelRgb[1]), 0);  // shells instead of markers
    // The thumb's shells are the red ones: far more red than the axes' arrow heads.
    EXPECT_GT(reddish(shells), markerReddish + 100);
}

}  // namespace
}  // namespace tav
