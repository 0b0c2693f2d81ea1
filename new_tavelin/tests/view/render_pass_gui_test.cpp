// The render pass into an offscreen framebuffer on Mesa: programs, meshes and pixels.
#include "view_gui_support.h"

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

constexpr int kWidthPx = 640;
constexpr int kHeightPx = 400;

// A current 3.3 core context with a 640 x 400 framebuffer bound.
class RenderPassTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsSet("MESA_GL_VERSION_OVERRIDE")) {
            GTEST_SKIP() << "context forced below 3.3";
        }
        surface_.setFormat(QSurfaceFormat::defaultFormat());
        surface_.create();
        context_.setFormat(QSurfaceFormat::defaultFormat());
        ASSERT_TRUE(context_.create());
        ASSERT_TRUE(context_.makeCurrent(&surface_));
        fbo_ = std::make_unique<QOpenGLFramebufferObject>(kWidthPx, kHeightPx,
                                                          QOpenGLFramebufferObject::CombinedDepthStencil);
        ASSERT_TRUE(fbo_->bind());
    }
    void TearDown() override
    {
        if (context_.isValid()) {
            renderer.releaseGlResources();
            fbo_.reset();
            context_.doneCurrent();
        }
    }
    QImage paint(const HandFrameSnapshot& left, const HandFrameSnapshot& right)
    {
        renderer.paint(kWidthPx, kHeightPx, left, right);
        return fbo_->toImage().convertToFormat(QImage::Format_RGB32);
    }
    // Where a view-space point lands, as the pass projects it.
    QPoint project(const QVector3D& p) const
    {
        const float aspect = static_cast<float>(kWidthPx) / kHeightPx;
        QVector3D target, direction;
        float distance = 0.0f;
        renderer.cameraPose(aspect, &target, &direction, &distance);
        QMatrix4x4 projection;
        projection.perspective(45.0f, aspect, 0.001f, 40.0f);
        QMatrix4x4 view;
        view.lookAt(target + direction * distance, target, {0, 0, 1});
        const QVector3D ndc = (projection * view).map(p);
        return {qRound((ndc.x() + 1) * 0.5f * kWidthPx), qRound((1 - ndc.y()) * 0.5f * kHeightPx)};
    }

    HandRenderer renderer;
    QOffscreenSurface surface_;
    QOpenGLContext context_;
    std::unique_ptr<QOpenGLFramebufferObject> fbo_;
};

bool near(QRgb pixel, int r, int g, int b, int tol = 2)
{
    return std::abs(qRed(pixel) - r) <= tol && std::abs(qGreen(pixel) - g) <= tol && std::abs(qBlue(pixel) - b) <= tol;
}

// Columns of the pixels in the debug rig's wrist colour (flat light).
std::vector<int> wristColumns(const QImage& image)
{
    std::vector<int> columns;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (near(image.pixel(x, y), 143, 211, 255, 1)) {
                columns.push_back(x);
            }
        }
    }
    return columns;
}

TEST_F(RenderPassTest, InitialisesEveryProgramOnceAndPaintsNothingWhenAllIsOff)
{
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
    const QPoint wrist = project({0, 0, 0});
    EXPECT_TRUE(near(one.pixel(wrist), 143, 211, 255)) << std::hex << one.pixel(wrist);
    EXPECT_GT(wristColumns(one).size(), 20u);
    QVector3D target, direction;
    float oneHandDistance = 0.0f;
    renderer.cameraPose(0.5f, &target, &direction, &oneHandDistance);

    HandFrameSnapshot left = test::solvedHand(HandId::Left);
    const QImage two = paint(left, right);
    EXPECT_TRUE(two.save(test::artefactPath("render_two_debug_rigs_flat.png")));
    const std::vector<int> columns = wristColumns(two);
    ASSERT_FALSE(columns.empty());
    const int leftOfCentre = static_cast<int>(std::count_if(columns.begin(), columns.end(),
                                                            [](int x) { return x < kWidthPx / 2; }));
    EXPECT_GT(leftOfCentre, 0);
    EXPECT_GT(static_cast<int>(columns.size()) - leftOfCentre, 0);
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
    f.glClearColor(1, 0, 0, 1);
    f.glClear(GL_COLOR_BUFFER_BIT);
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
    renderer.setHandBackOrientation('L', true, true, {0.9659f, 0.2588f, 0, 0});  // 30 deg about x
    const QImage capsules = paint(left, right);
    EXPECT_TRUE(capsules.save(test::artefactPath("render_two_capsule_hands.png")));
    // The thumb's distal capsule of the right hand, in its translucent red over the background.
    int reddish = 0;
    for (int y = 0; y < kHeightPx; ++y) {
        for (int x = kWidthPx / 2; x < kWidthPx; ++x) {
            const QRgb p = capsules.pixel(x, y);
            reddish += qRed(p) > qGreen(p) + 40 && qRed(p) > qBlue(p) + 40 ? 1 : 0;
        }
    }
    EXPECT_GT(reddish, 30);
}

}  // namespace
}  // namespace tav
