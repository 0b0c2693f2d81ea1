// The render pass into an offscreen framebuffer on Mesa: programs, meshes and pixels.
#include "render_pass_fixture.h"

#include "view/hand_renderer.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QSurfaceFormat>

#include <gtest/gtest.h>

#include <memory>

namespace tav {
namespace {

// Columns of the pixels in the debug rig's wrist colour (flat light).
std::vector<int> wristColumns(const QImage& image)
{
    std::vector<int> columns;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // An exact colour works because flat light leaves it unshaded; under the lit style the
            // sphere would show many shades.
            if (near(image.pixel(x, y), 143, 211, 255, 1)) {
                columns.push_back(x);
            }
        }
    }
    // Holds one entry per matching pixel, so a column can occur many times and the size is a pixel
    // count.
    return columns;
}

TEST_F(RenderPassTest, InitialisesEveryProgramOnceAndPaintsNothingWhenAllIsOff)
{
    // Made before the first initialisation, so messages from building the programs are caught.
    test::MessageLog log;
    ASSERT_TRUE(renderer.initializeGl());
    ASSERT_TRUE(renderer.initializeGl());  // already made: nothing built again
    for (const QString& line : log.lines()) {
        EXPECT_FALSE(line.contains("failed to link")) << line.toStdString();
    }
    renderer.setViewOptions("glb", false, false, false, "sensor", "debug", 0.8, "lit", false);
    const QImage image = paint(HandFrameSnapshot(), HandFrameSnapshot());
    int other = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // A tolerance of 0: every pixel must be exactly the background grey.
            other += near(image.pixel(x, y), 48, 48, 48, 0) ? 0 : 1;
        }
    }
    EXPECT_EQ(other, 0);

    // Grid and axes on: something other than the background appears.
    renderer.setViewOptions("glb", true, true, false, "sensor", "debug", 0.8, "lit", false);
    const QImage withGrid = paint(HandFrameSnapshot(), HandFrameSnapshot());
    EXPECT_TRUE(withGrid.save(test::artefactPath("render_grid_axes.png")));
    // The x arrow's head is red, the z arrow's blue.
    auto found = [&](const QVector3D& p, auto test) {
        // Looks at 5 x 5 pixels around the projected point, so a small rounding difference does
        // not matter.
        const QPoint c = project(p);
        for (int dy = -2; dy <= 2; ++dy) {
            for (int dx = -2; dx <= 2; ++dx) {
                if (test(withGrid.pixel(c.x() + dx, c.y() + dy))) {
                    return true;
                }
            }
        }
        return false;
    };
    EXPECT_TRUE(found({0.072f, 0, 0}, [](QRgb p) { return qRed(p) > 200 && qGreen(p) < 100; }));
    EXPECT_TRUE(found({0, 0, 0.072f}, [](QRgb p) { return qBlue(p) > 200 && qRed(p) < 100; }));
}

TEST_F(RenderPassTest, WristSphereSitsAtTheProjectedWristAndTwoHandsSpreadOut)
{
    ASSERT_TRUE(renderer.initializeGl());
    renderer.setViewOptions("glb", false, false, false, "sensor", "debug", 0.8, "flat", false);
    const HandFrameSnapshot right = test::solvedHand(HandId::Right);
    const QImage one = paint(HandFrameSnapshot(), right);
    // A single hand is not shifted, so its wrist is at the origin.
    const QPoint wrist = project({0, 0, 0});
    EXPECT_TRUE(near(one.pixel(wrist), 143, 211, 255)) << std::hex << one.pixel(wrist);
    EXPECT_GT(wristColumns(one).size(), 20u);
    QVector3D target, direction;
    float oneHandDistance = 0.0f;
    // At an aspect of 0.5 the width limits the view, so the distance shows how wide the framing
    // is. It is read again after two hands have been painted.
    renderer.cameraPose(0.5f, &target, &direction, &oneHandDistance);

    HandFrameSnapshot left = test::solvedHand(HandId::Left);
    const QImage two = paint(left, right);
    EXPECT_TRUE(two.save(test::artefactPath("render_two_debug_rigs_flat.png")));
    const std::vector<int> columns = wristColumns(two);
    ASSERT_FALSE(columns.empty());
    // The image's middle column separates the hands, so wrist pixels on both sides mean that both
    // were drawn apart.
    const int leftOfCentre = static_cast<int>(std::count_if(columns.begin(), columns.end(),
                                                            [](int x) { return x < kWidthPx / 2; }));
    EXPECT_GT(leftOfCentre, 0);
    EXPECT_GT(static_cast<int>(columns.size()) - leftOfCentre, 0);
    // With two hands the right one moves by 0.15 m, so its wrist is expected there and no longer
    // at the origin.
    EXPECT_TRUE(near(two.pixel(project({0.15f, 0, 0})), 143, 211, 255));
    // Framing for two hands is wider: on a narrow canvas the camera moves back.
    float twoHandDistance = 0.0f;
    renderer.cameraPose(0.5f, &target, &direction, &twoHandDistance);
    EXPECT_GT(twoHandDistance, oneHandDistance * 1.5f);
    EXPECT_TRUE(renderer.hasSkeleton(HandRenderer::kLeft) && renderer.hasSkeleton(HandRenderer::kRight));
}

TEST_F(RenderPassTest, EmptyPaintChangesNothingAndStylesDraw)
{
    ASSERT_TRUE(renderer.initializeGl());
    auto& f = *context_.functions();
    // Red is far from the renderer's grey background, so even a bare clear by the empty paint
    // would be noticed.
    f.glClearColor(1, 0, 0, 1);
    f.glClear(GL_COLOR_BUFFER_BIT);
    // Real hands are passed with a size of 0 x 0. The call has to return before it draws and
    // before it stores a skeleton, which the check below asks for.
    renderer.paint(0, 0, test::solvedHand(HandId::Left), test::solvedHand(HandId::Right));
    const QImage untouched = fbo_->toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(untouched.pixel(kWidthPx / 2, kHeightPx / 2), qRgb(255, 0, 0));
    EXPECT_FALSE(renderer.hasSkeleton(HandRenderer::kLeft));

    HandFrameSnapshot left = test::solvedHand(HandId::Left);
    HandFrameSnapshot right = test::solvedHand(HandId::Right);
    for (HandFrameSnapshot* s : {&left, &right}) {
        s->trackPointsValid = 1;
        s->coilRootValid = 1;
        for (int d = 0; d < 5; ++d) {
            // Places the five points at x from -0.04 to 0.04 m in steps of 2 cm. Each target lies
            // 4 mm to the side and 5 mm further along z, so the pairs do not coincide.
            s->modelCoilPos[d][0] = (d - 2) * 0.02f;
            s->modelCoilPos[d][2] = 0.12f;
            s->coilTargetPos[d][0] = (d - 2) * 0.02f + 0.004f;
            s->coilTargetPos[d][2] = 0.125f;
            s->coilTargetValid[d] = 1;
        }
        s->coilRootPos[2] = 0.03f;
    }
    renderer.setShowTxAxes(true);
    renderer.setViewOptions("glb", true, true, false, "sensor", "debug", 0.8, "lit", true);
    EXPECT_TRUE(paint(left, right).save(test::artefactPath("render_two_debug_rigs.png")));
    renderer.setViewOptions("glb", true, true, false, "sensor", "capsule", 0.8, "lit", false);
    // A quaternion holds the half angle: cos 15 = 0.9659 and sin 15 = 0.2588 make the 30 degrees.
    renderer.setHandBackOrientation('L', true, true, {0.9659f, 0.2588f, 0, 0});  // 30 deg about x
    const QImage capsules = paint(left, right);
    EXPECT_TRUE(capsules.save(test::artefactPath("render_two_capsule_hands.png")));
    // The thumb's distal capsule of the right hand, in its translucent red over the background.
    int reddish = 0;
    for (int y = 0; y < kHeightPx; ++y) {
        // Starts at the middle column, since the right hand is drawn in the right half.
        for (int x = kWidthPx / 2; x < kWidthPx; ++x) {
            const QRgb p = capsules.pixel(x, y);
            // A margin instead of an exact colour, because the translucent capsule mixes with what
            // lies behind it and is shaded by the light.
            reddish += qRed(p) > qGreen(p) + 40 && qRed(p) > qBlue(p) + 40 ? 1 : 0;
        }
    }
    EXPECT_GT(reddish, 30);
}

}  // namespace
}  // namespace tav
