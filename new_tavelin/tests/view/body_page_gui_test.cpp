// The whole-body page: the robot avatar posed on a 62-row frame, the sticks fallback.
#include "render_pass_fixture.h"

#include "core/app_paths.h"
#include "skinned_glb_fixture.h"
#include "view/skinned_gpu_model.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <functional>

namespace tav {
namespace {

// Drives the renderer through a body frame and reads the painted pixels and the log to tell which
// drawing was used. Each test writes a robot GLB to the model path, derives a 62-row joint set
// from it with posedFrame, and paints that set through paintBody in a given style. writeRobot has
// to come before posedFrame, because the pose is read back from the file on disk. Colour counts
// over the image separate the avatar from the sticks, and drawnAt gives the pixel where a joint
// should appear. Failed loads are checked to end in sticks and a single warning.
class BodyPageTest : public RenderPassTest {
protected:
    void TearDown() override
    {
        // The base fixture finishes first, then the whole web folder under the application
        // directory goes, so nothing a test put there reaches the next one.
        RenderPassTest::TearDown();
        QDir(applicationDir() + QStringLiteral("/web")).removeRecursively();
    }
    void writeRobot(const tinygltf::Model& gltf = fixture::makeBodyGltf())
    {
        // A second call replaces the earlier robot at the same path. A failed ASSERT here leaves
        // only this helper, and the calling test runs on.
        const QString path = robotModelPath();
        QDir().mkpath(QFileInfo(path).absolutePath());
        ASSERT_TRUE(fixture::writeGlb(gltf, path.toStdString()));
    }
    // The robot's rest pose as 62 rows, the left arm raised and the right forearm bent forward.
    static BodyJointSet posedFrame()
    {
        BodyAvatar rest;
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(rest.load(robotModelPath()));
        BodyJointSet set = fixture::bodyJointsFromAvatar(rest);
        auto rowOf = [&set](const char* name) {
            // A name that is not in the set gives names.size(), one past the last row, so callers
            // must pass names that exist.
            return int(std::find(set.names.begin(), set.names.end(), QString::fromLatin1(name)) - set.names.begin());
        };
        // Turns the joints of one arm below a pivot by a right-handed angle about a coordinate
        // axis. Only positions change; the rotations stay as the rest pose gave them.
        auto turnBelow = [&](const char* side, const char* pivotName, float degrees, int axis) {
            const std::array<float, 3> pivot = set.positions[std::size_t(rowOf(pivotName))];
            const float c = std::cos(degrees * 3.14159265f / 180.0f);
            const float s = std::sin(degrees * 3.14159265f / 180.0f);
            // The two axes of the turning plane, in cyclic order so the sign of the angle holds
            // for each axis. Axis 0 gives a = 1 and b = 2, so at 50 degrees an offset of (0, 1, 0)
            // becomes about (0, 0.64, 0.77).
            const int a = (axis + 1) % 3;
            const int b = (axis + 2) % 3;
            for (std::size_t r = 0; r < set.names.size(); ++r) {
                const QString& n = set.names[r];
                const bool below = n.startsWith(QLatin1String(side)) &&
                                   (n.endsWith(QLatin1String("Elbow")) || n.endsWith(QLatin1String("Wrist")) ||
                                    n.endsWith(QLatin1String("Near")) || n.endsWith(QLatin1String("Mid")) ||
                                    n.endsWith(QLatin1String("Far")) || n.endsWith(QLatin1String("End")));
                // The suffixes leave out the shoulder but include the elbow, which must stay put
                // when it is the pivot itself.
                if (!below || n == QLatin1String(pivotName)) {
                    continue;
                }
                std::array<float, 3>& p = set.positions[r];
                const float u = p[std::size_t(a)] - pivot[std::size_t(a)];
                const float v = p[std::size_t(b)] - pivot[std::size_t(b)];
                p[std::size_t(a)] = pivot[std::size_t(a)] + c * u - s * v;
                p[std::size_t(b)] = pivot[std::size_t(b)] + s * u + c * v;
            }
        };
        turnBelow("Left", "LeftShoulder", 50.0f, 0);    // about forward: the arm goes up
        turnBelow("Right", "RightShoulder", 60.0f, 0);  // the right arm down
        // This has to follow the right shoulder's turn: the elbow's position is read at the call,
        // so the forearm turns about where the elbow has already moved to.
        turnBelow("Right", "RightElbow", -70.0f, 2);    // about up: the forearm forward
        return set;
    }
    QImage paintBody(const BodyJointSet& set, const QString& style)
    {
        renderer.setViewOptions("body", true, true, false, "sensor", style, 0.8, "lit", false);
        renderer.storeBodyJoints(set.active, set.positions, set.parents, set.names, set.rotations);
        // Both hand snapshots are empty, so the hands add nothing to the colours counted in the
        // image.
        return paint(HandFrameSnapshot{}, HandFrameSnapshot{});
    }
    // A body-frame joint as the body pass draws it: (x, y, z) at (y, −x, z) in view space.
    QPoint drawnAt(const std::array<float, 3>& p) const { return project(QVector3D(p[1], -p[0], p[2])); }
};

int countNear(const QImage& image, int r, int g, int b, int tol)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            count += near(image.pixel(x, y), r, g, b, tol) ? 1 : 0;
        }
    }
    return count;
}

bool nearPoint(const QImage& image, QPoint at, const std::function<bool(QRgb)>& test)
{
    for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) {
            // A window of 5 by 5 pixels allows for rounding in the projection. Pixels outside the
            // image are skipped, so a joint projected far off the page yields false.
            const QPoint p = at + QPoint(dx, dy);
            if (image.rect().contains(p) && test(image.pixel(p))) {
                return true;
            }
        }
    }
    return false;
}

TEST_F(BodyPageTest, ModelStylesDrawTheAvatarAndDebugDrawsSticks)
{
    ASSERT_TRUE(renderer.initializeGl());
    writeRobot();
    const BodyJointSet set = posedFrame();
    ASSERT_EQ(set.names.size(), 62u);
    // Started after posedFrame, which loads an avatar of its own, so the log covers only what the
    // renderer does.
    test::MessageLog log;

    const QImage mesh = paintBody(set, "mesh");
    EXPECT_TRUE(mesh.save(test::artefactPath(QStringLiteral("body_page_mesh.png"))));
    ASSERT_TRUE(renderer.bodyAvatar().isLoaded());
    EXPECT_TRUE(renderer.bodyModelSlot()->uploaded);
    EXPECT_EQ(log.count(QStringLiteral("[viz] body GLB SK_robot_4.glb verts=%1 bones=65 hips=1")
                            .arg(renderer.bodyAvatar().model().primitives[0].positions.size() / 3)),
              1)
        << log.lines().join('\n').toStdString();
    // The posed avatar covers its joints: the raised left hand and the head; no sticks.
    const auto lit = [](QRgb p) { return !near(p, 48, 48, 48, 6) && qBlue(p) > qRed(p); };
    for (const char* joint : {"LeftWrist", "Head", "Waist", "RightElbow"}) {
        const auto it = std::find(set.names.begin(), set.names.end(), QString::fromLatin1(joint));
        EXPECT_TRUE(nearPoint(mesh, drawnAt(set.positions[std::size_t(it - set.names.begin())]), lit)) << joint;
    }
    EXPECT_EQ(countNear(mesh, 240, 192, 64, 3), 0);

    const QImage sticks = paintBody(set, "debug");
    EXPECT_TRUE(sticks.save(test::artefactPath(QStringLiteral("body_page_debug.png"))));
    // 62 rows at ten pixels each make 620, so the joint markers must average more than ten visible
    // pixels.
    EXPECT_GT(countNear(sticks, 240, 192, 64, 3), 62 * 10);
    EXPECT_GT(countNear(sticks, 176, 184, 192, 3), 300);
    const std::array<float, 3> head = set.positions[std::size_t(
        std::find(set.names.begin(), set.names.end(), QStringLiteral("Head")) - set.names.begin())];
    EXPECT_TRUE(nearPoint(sticks, drawnAt(head), [](QRgb p) { return near(p, 240, 192, 64, 3); }));

    // Inactive joints draw nothing on the page.
    BodyJointSet inactive = set;
    // Only the flag changes; the positions are still handed over, so the empty page is due to the
    // flag alone.
    inactive.active = false;
    const QImage empty = paintBody(inactive, "debug");
    EXPECT_EQ(countNear(empty, 240, 192, 64, 3), 0);

    // A new context uploads the avatar again without reading the file.
    renderer.releaseGlResources();
    // With the file gone, another read would fail and log it, which the last check of this test
    // looks for.
    QFile::remove(robotModelPath());
    ASSERT_TRUE(renderer.initializeGl());
    paintBody(set, "real");
    EXPECT_TRUE(renderer.bodyModelSlot()->uploaded);
    EXPECT_TRUE(log.lines().filter(QStringLiteral("body GLB load failed")).isEmpty());
}

TEST_F(BodyPageTest, UnloadableAvatarFallsBackToSticksWithOneWarning)
{
    ASSERT_TRUE(renderer.initializeGl());
    writeRobot();
    // Taken while the good robot is on disk; the broken models below replace that file.
    const BodyJointSet set = posedFrame();
    fixture::BodyGlbOptions tooManyJoints;
    tooManyJoints.jointCount = 97;
    // Node 6 is the head top: scaled so, its inverse under the avatar's root passes float's range.
    tinygltf::Model tinyHeadTop = fixture::makeBodyGltf();
    // The inverse scale is 1 / 1e-39 = 1e39, which fits a double but exceeds float's largest value
    // of about 3.4e38.
    tinyHeadTop.nodes[6].scale = {1e-39, 1e-39, 1e-39};
    const struct {
        const char* what;
        tinygltf::Model gltf;
        const char* error;
    } cases[] = {
        {"97 joints", fixture::makeBodyGltf(tooManyJoints), "body skin_joints exceed palette"},
        {"head top scaled 1e-39", tinyHeadTop,
         "joint 6 \"mixamorig:HeadTop_End\": inverse bind matrix not finite in single precision"},
    };
    for (const auto& c : cases) {
        writeRobot(c.gltf);
        test::MessageLog log;
        QImage image;
        // Three frames against an expected count of one: the warning must not repeat with every
        // paint.
        for (int frame = 0; frame < 3; ++frame) {
            image = paintBody(set, "mesh");
        }
        EXPECT_FALSE(renderer.bodyAvatar().isLoaded()) << c.what;
        EXPECT_GT(countNear(image, 240, 192, 64, 3), 62 * 10) << c.what;
        EXPECT_TRUE(image.save(
            test::artefactPath(QStringLiteral("body_page_fallback_%1.png").arg(QString(c.what).replace(' ', '_')))));
        const QString expected =
            QStringLiteral("[viz] body GLB load failed %1: %2 — fallback sticks").arg(robotModelPath(), c.error);
        EXPECT_EQ(log.count(expected), 1) << c.what << "\n" << log.lines().join('\n').toStdString();
        // The next case expects its own error text, so the failed load must not outlive the
        // context. An avatar that did load is kept across the same two calls, as the first test
        // checks.
        renderer.releaseGlResources();
        ASSERT_TRUE(renderer.initializeGl());
    }
}

TEST_F(BodyPageTest, AvatarPrimitivesPastFourAreNamedInTheLog)
{
    ASSERT_TRUE(renderer.initializeGl());
    writeRobot();
    const BodyJointSet set = posedFrame();
    tinygltf::Model gltf = fixture::makeBodyGltf();
    // Primitives two to six are copies of the first, so the model stays valid and only their
    // number is unusual.
    gltf.meshes[0].primitives.resize(6, gltf.meshes[0].primitives[0]);
    ASSERT_TRUE(fixture::writeGlb(gltf, robotModelPath().toStdString()));
    test::MessageLog log;
    paintBody(set, "mesh");
    // Too many primitives are no load failure, unlike too many joints: the avatar is used and the
    // log names the limit.
    ASSERT_TRUE(renderer.bodyAvatar().isLoaded());
    const QString line =
        QStringLiteral("[viz] GLB %1 has 6 primitives; only the first 4 are drawn").arg(robotModelPath());
    EXPECT_EQ(log.count(line), 1) << log.lines().join('\n').toStdString();
}

}  // namespace
}  // namespace tav
