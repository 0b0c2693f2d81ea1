// The renderer's setters and their normalisation, the camera, and the content latches.
#include "view/hand_renderer.h"

#include <QVector3D>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tav {
namespace {

// Finger 2 is set to 0.9 before each case, so the outcomes can be told apart. An index outside 0
// to 4 is ignored and leaves 0.9. A zero, negative, NaN or infinite scale overwrites it with 1.0,
// and a finite positive scale is held to 0.7 to 1.3, so 0.5 is stored as 0.7 and 2.0 as 1.3.
TEST(RendererStateTest, FingerScalesAreClampedAndBadValuesBecomeOne)
{
    struct Case {
        const char* name;
        int finger;
        float scale;
        float stored;  // of finger 2
    } const cases[] = {
        {"zero", 2, 0.0f, 1.0f},
        {"negative", 2, -2.0f, 1.0f},
        {"NaN", 2, std::numeric_limits<float>::quiet_NaN(), 1.0f},
        {"infinite", 2, std::numeric_limits<float>::infinity(), 1.0f},
        {"below range", 2, 0.5f, 0.7f},
        {"above range", 2, 2.0f, 1.3f},
        {"in range", 2, 1.1f, 1.1f},
        {"finger 5 ignored", 5, 1.2f, 0.9f},
        {"finger -1 ignored", -1, 1.2f, 0.9f},
    };
    for (const Case& c : cases) {
        HandRenderer renderer;
        renderer.setFingerScale(2, 0.9f);
        renderer.setFingerScale(c.finger, c.scale);
        EXPECT_FLOAT_EQ(renderer.fingerScale(2), c.stored) << c.name;
        // The other four fingers must keep their default of 1.0. This would expose an index of 5
        // or -1 being clamped onto finger 4 or 0 instead of dropped.
        for (int f : {0, 1, 3, 4}) {
            EXPECT_EQ(renderer.fingerScale(f), 1.0f) << c.name;
        }
    }
}

// Matching is case-sensitive and each option has its own fallback: a raw style other than "sensor"
// becomes "trackball", an unknown hand style becomes "debug", and a light such as "FLAT" or an
// empty one becomes "lit". Stretch is held to 0 to 1 (1.7 gives 1, -0.2 gives 0), and NaN gives 0.
TEST(RendererStateTest, ViewOptionsAreNormalised)
{
    struct Case {
        const char* name;
        QString rawStyle, handStyle, light;
        double stretch;
        QString wantRaw, wantHand, wantLight;
        float wantStretch;
    } const cases[] = {
        {"sensor kept", "sensor", "capsule", "flat", 0.5, "sensor", "capsule", "flat", 0.5f},
        {"capitals", "Sensor", "mesh", "FLAT", 1.7, "trackball", "mesh", "lit", 1.0f},
        {"unknown hand style", "trackball", "skeleton", "lit", -0.2, "trackball", "debug", "lit", 0.0f},
        {"NaN stretch", "x", "bone", "", std::nan(""), "trackball", "bone", "lit", 0.0f},
    };
    for (const Case& c : cases) {
        HandRenderer renderer;
        renderer.setViewOptions("raw", false, true, true, c.rawStyle, c.handStyle, c.stretch, c.light, true);
        const ViewOptions& o = renderer.viewOptions();
        EXPECT_EQ(o.rawStyle, c.wantRaw) << c.name;
        EXPECT_EQ(o.handStyle, c.wantHand) << c.name;
        EXPECT_EQ(o.light, c.wantLight) << c.name;
        // Exact comparison works here because 0, 0.5 and 1 survive the narrowing from double to
        // float unchanged.
        EXPECT_EQ(o.stretchWeight, c.wantStretch) << c.name;
        EXPECT_EQ(o.page, "raw");
        EXPECT_FALSE(o.showAxes);
        EXPECT_TRUE(o.showGrid && o.showTrajectory && o.showRealCoilPoints);
    }
}

TEST(RendererStateTest, CameraZoomIsClampedAndNonFiniteZoomKept)
{
    struct Case {
        float zoom;
        float stored;
    } const cases[] = {{0.1f, 0.65f}, {12.0f, 5.0f}, {2.0f, 2.0f},
                       {std::numeric_limits<float>::quiet_NaN(), 1.5f},
                       {std::numeric_limits<float>::infinity(), 1.5f}};
    for (const Case& c : cases) {
        HandRenderer renderer;
        // 1.5 lies inside the accepted range and differs from both limits and from the default of
        // 1.0, so a kept zoom cannot be mistaken for a clamped or a reset one.
        renderer.setCamera(0.0f, 0.0f, 1.5f);
        renderer.setCamera(0.3f, -0.2f, c.zoom);
        EXPECT_EQ(renderer.camera().zoom, c.stored) << c.zoom;
        // Yaw and pitch are taken over even when the zoom in the same call is NaN or infinite.
        EXPECT_EQ(renderer.camera().yaw, 0.3f);
        EXPECT_EQ(renderer.camera().pitch, -0.2f);
    }
}

TEST(RendererStateTest, PanFollowsTheMouseAndResetRestoresTheCamera)
{
    HandRenderer renderer;
    renderer.panCamera(100, 0, 800, 400);
    // Rest view looks along +y: dragging right moves the target to -x.
    EXPECT_LT(renderer.camera().panOffsetM[0], 0.0f);
    EXPECT_NEAR(renderer.camera().panOffsetM[1], 0.0f, 1e-6f);
    renderer.panCamera(0, 100, 800, 400);
    EXPECT_GT(renderer.camera().panOffsetM[2], 0.0f);
    // Yaw, pitch and zoom are moved off their defaults so that the reset has to restore them as
    // well as undo the two pans.
    renderer.setCamera(1.0f, 0.5f, 3.0f);
    renderer.resetCamera();
    const OrbitCamera& c = renderer.camera();
    EXPECT_EQ(c.yaw, 0.0f);
    EXPECT_EQ(c.pitch, 0.0f);
    EXPECT_EQ(c.zoom, 1.0f);
    EXPECT_EQ(c.panOffsetM, (std::array<float, 3>{0.0f, 0.0f, 0.0f}));
}

TEST(RendererStateTest, CameraPoseFramesEachPage)
{
    struct Case {
        const char* page;
        float aspect;
        float targetZ;
        float distance;
    } const cases[] = {
        // max(fitW / (max(aspect, 0.25) k), fitH / k) * 1.55, k = 2 tan 22.5 deg
        {"glb", 1.6f, 0.09f, 0.59872f},   // height bound: 0.32 / 0.828427 * 1.55
        {"raw", 0.5f, 0.06f, 1.12261f},   // width bound: 0.30 / (0.5 k) * 1.55
        {"body", 0.1f, 0.9f, 8.23247f},   // aspect floor 0.25: 1.10 / (0.25 k) * 1.55
    };
    // No camera is set here, so the distances hold for the default zoom of 1. The page picks the
    // target height and the extents to fit, and the aspect decides whether width or height sets
    // the distance.
    for (const Case& c : cases) {
        HandRenderer renderer;
        renderer.setViewOptions(c.page, true, true, false, "sensor", "debug", 0.8, "lit", false);
        QVector3D target, direction;
        float distance = 0.0f;
        renderer.cameraPose(c.aspect, &target, &direction, &distance);
        EXPECT_NEAR(target.z(), c.targetZ, 1e-6f) << c.page;
        EXPECT_NEAR(distance, c.distance, 1e-4f) << c.page;
        EXPECT_NEAR(direction.length(), 1.0f, 1e-6f);
        // The direction has unit length, so the arcsine of its z is the elevation angle. With yaw
        // and pitch at zero it is not level but about 6.8 degrees.
        EXPECT_NEAR(std::asin(direction.z()), 0.11943f, 1e-4f) << "rest pitch";
    }
    HandRenderer tilted;
    // A pitch of 3.0 would carry the view past the vertical at about 1.571. The elevation stops at
    // 1.4, so the direction never becomes parallel to the z axis.
    tilted.setCamera(0.0f, 3.0f, 1.0f);
    QVector3D target, direction;
    float distance = 0.0f;
    tilted.cameraPose(1.0f, &target, &direction, &distance);
    EXPECT_NEAR(std::asin(direction.z()), 1.4f, 1e-5f);
}

TEST(RendererStateTest, HandBackRecordsAndTrackerAnchorsPickTheirHand)
{
    HandRenderer renderer;
    // The quaternion is given as w, x, y, z, so the 1 in second place must come back as x. A
    // lower-case 'l' selects the left hand just as 'L' does.
    renderer.setHandBackOrientation('l', true, true, {0.0f, 1.0f, 0.0f, 0.0f});
    // A letter that is not an L falls to the right hand. The third argument is the valid flag,
    // which is false here.
    renderer.setHandBackOrientation('x', true, false, {0.0f, 0.0f, 1.0f, 0.0f});
    EXPECT_EQ(renderer.handBackOrientation(HandRenderer::kLeft).x, 1.0f);
    EXPECT_TRUE(renderer.handBackOrientation(HandRenderer::kLeft).valid);
    EXPECT_EQ(renderer.handBackOrientation(HandRenderer::kRight).y, 1.0f);
    EXPECT_FALSE(renderer.handBackOrientation(HandRenderer::kRight).valid);

    // Only the left anchor is written, so the right one must still have its spatial flag off. The
    // last triple is the one stored as offsetPos.
    renderer.setTrackerPose('L', true, true, {1, 2, 3}, {0, 0, 0, 1}, {4, 5, 6}, {7, 8, 9}, true);
    EXPECT_TRUE(renderer.trackerAnchor(HandRenderer::kLeft).fallback);
    EXPECT_EQ(renderer.trackerAnchor(HandRenderer::kLeft).offsetPos, (std::array<float, 3>{7, 8, 9}));
    EXPECT_FALSE(renderer.trackerAnchor(HandRenderer::kRight).spatialOn);
}

TEST(RendererStateTest, ResetContentClearsWhatFramesLeftAndKeepsOptions)
{
    HandRenderer renderer;
    renderer.setViewOptions("raw", true, true, false, "trackball", "capsule", 0.8, "lit", false);
    EXPECT_FALSE(renderer.hasContent());
    HandFrameSnapshot left;
    left.hand = HandId::Left;
    renderer.ingestRawFrame(left);
    EXPECT_TRUE(renderer.hasRawData(HandRenderer::kLeft));
    EXPECT_TRUE(renderer.hasContent());
    renderer.setHandBackOrientation('L', true, true, {0, 1, 0, 0});
    renderer.setTrackerPose('R', true, true, {1, 2, 3}, {1, 0, 0, 0}, {}, {}, false);
    renderer.setForearmFilterLevel("strong");
    renderer.setFingerScale(0, 1.2f);
    renderer.setBodyFilterLevel("none");
    renderer.setBodyJoints(true, {{0, 0, 0}}, {-1}, {"hips"}, {});
    // A rotation is run through the left forearm filter so that the check on its initialized flag
    // after the reset follows real use of the filter.
    renderer.filterForearmRotation(HandRenderer::kLeft, true, {1, 0, 0, 0}, 5);

    renderer.resetContent();
    EXPECT_FALSE(renderer.hasContent());
    EXPECT_FALSE(renderer.handBackOrientation(HandRenderer::kLeft).enabled);
    // The cleared orientation returns to the identity quaternion with w = 1, not to four zeros,
    // which would be no rotation at all.
    EXPECT_EQ(renderer.handBackOrientation(HandRenderer::kLeft).w, 1.0f);
    EXPECT_FALSE(renderer.trackerAnchor(HandRenderer::kRight).spatialOn);
    EXPECT_FALSE(renderer.forearmFilterState(HandRenderer::kLeft).initialized);
    EXPECT_FALSE(renderer.bodyJoints().active);
    EXPECT_EQ(renderer.forearmFilterLevel(), "strong");
    EXPECT_FLOAT_EQ(renderer.fingerScale(0), 1.2f);
    EXPECT_EQ(renderer.viewOptions().handStyle, "capsule");

    // Raw frames latch only on the raw page.
    renderer.setViewOptions("glb", true, true, false, "trackball", "capsule", 0.8, "lit", false);
    // The content flag was false just before this call, so the frame that latched on the raw page
    // above can be seen to leave nothing here.
    renderer.ingestRawFrame(left);
    EXPECT_FALSE(renderer.hasContent());
}

}  // namespace
}  // namespace tav
