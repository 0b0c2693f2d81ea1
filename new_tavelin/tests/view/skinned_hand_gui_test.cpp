// Skinned hand models in the render pass: loading per style, fallbacks, palm warp, pixels.
#include "render_pass_fixture.h"

#include "core/app_paths.h"
#include "skinned_glb_fixture.h"
#include "view/skinned_gpu_model.h"

#include <QDir>
#include <QFileInfo>

namespace tav {
namespace {

// Hand models written where the application looks for them, removed again afterwards.
class SkinnedHandTest : public RenderPassTest {
protected:
    void TearDown() override
    {
        RenderPassTest::TearDown();
        QDir(applicationDir() + QStringLiteral("/web")).removeRecursively();
    }
    void writeHand(const QString& style, HandId hand, const tinygltf::Model& gltf)
    {
        const QString path = handModelPath(hand, style);
        QDir().mkpath(QFileInfo(path).absolutePath());
        ASSERT_TRUE(fixture::writeGlb(gltf, path.toStdString())) << path.toStdString();
    }
    void writeBothHands(const QString& style, const fixture::HandGlbOptions& options = {})
    {
        fixture::HandGlbOptions left = options;
        left.nameSuffix = "_l";
        fixture::HandGlbOptions right = options;
        right.nameSuffix = "_r";
        writeHand(style, HandId::Left, fixture::makeHandGltf(left));
        writeHand(style, HandId::Right, fixture::makeHandGltf(right));
    }
    QImage paintHands(const QString& style, const QString& light = QStringLiteral("lit"))
    {
        renderer.setViewOptions("glb", false, false, false, "sensor", style, 0.8, light, false);
        return paint(test::solvedHand(HandId::Left), test::solvedHand(HandId::Right));
    }
    const SkinnedGpuModel& slot(int hand) const { return *renderer.handModelSlot(hand); }
};

int foreground(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            count += near(image.pixel(x, y), 48, 48, 48, 0) ? 0 : 1;
        }
    }
    return count;
}

TEST_F(SkinnedHandTest, EachModelStyleBindsItsFilesAndSwitchingReloadsBothHands)
{
    ASSERT_TRUE(renderer.initializeGl());
    for (const char* style : {"mesh", "bone", "real"}) {
        writeBothHands(style);
    }
    test::MessageLog log;
    for (const QString style : {"mesh", "bone", "real", "mesh"}) {
        for (const QString light : {"lit", "flat"}) {
            const QImage image = paintHands(style, light);
            for (int h = 0; h < 2; ++h) {
                EXPECT_TRUE(slot(h).uploaded) << style.toStdString();
                EXPECT_EQ(slot(h).style, style);
                EXPECT_GE(slot(h).primitiveCount, 1);
                EXPECT_TRUE(slot(h).texture);
            }
            EXPECT_GT(foreground(image), 400) << style.toStdString();
            EXPECT_TRUE(image.save(test::artefactPath(QStringLiteral("skinned_hand_%1_%2.png").arg(style, light))));
        }
    }
    EXPECT_TRUE(log.lines().filter("[viz] GLB").isEmpty()) << log.lines().join('\n').toStdString();

    // A lost context releases the slots; the next frame uploads them again.
    renderer.releaseGlResources();
    EXPECT_EQ(renderer.handModelSlot(0), nullptr);
    ASSERT_TRUE(renderer.initializeGl());
    EXPECT_FALSE(slot(0).uploaded);
    paintHands("mesh");
    EXPECT_TRUE(slot(0).uploaded);
    EXPECT_TRUE(slot(1).uploaded);
}

TEST_F(SkinnedHandTest, BrokenOrIncompleteFilesFallBackWithOneWarningPerSlotAndContext)
{
    ASSERT_TRUE(renderer.initializeGl());
    // Left lacks one hand bone, right is not a GLB; "bone" files are missing altogether.
    tinygltf::Model lacking = fixture::makeHandGltf();
    for (tinygltf::Node& node : lacking.nodes) {
        if (node.name == "pasted__Index_Tip_Joint_l") {
            node.name = "Index_End";
        }
    }
    writeHand("mesh", HandId::Left, lacking);
    const QString rightPath = handModelPath(HandId::Right, "mesh");
    QDir().mkpath(QFileInfo(rightPath).absolutePath());
    QFile broken(rightPath);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("glTF not really");
    broken.close();

    struct Case {
        const char* style;
        QString leftWarning;
        QString rightWarning;
    };
    const Case cases[] = {
        {"mesh",
         QStringLiteral("[viz] GLB missing 1 SkHand bones in %1 (Index_Tip_Joint) — fallback debug rig")
             .arg(handModelPath(HandId::Left, "mesh")),
         QStringLiteral("[viz] GLB load failed %1: ").arg(rightPath)},
        {"bone", QStringLiteral("[viz] GLB load failed %1: ").arg(handModelPath(HandId::Left, "bone")),
         QStringLiteral("[viz] GLB load failed %1: ").arg(handModelPath(HandId::Right, "bone"))},
    };
    for (const Case& c : cases) {
        for (int round = 0; round < 2; ++round) {  // a new context warns again
            test::MessageLog log;
            QImage image;
            for (int frame = 0; frame < 3; ++frame) {
                image = paintHands(c.style);
            }
            EXPECT_FALSE(slot(0).uploaded);
            EXPECT_FALSE(slot(1).uploaded);
            EXPECT_GT(foreground(image), 100);  // the debug rig
            for (const QString& start : {c.leftWarning, c.rightWarning}) {
                EXPECT_EQ(log.lines().filter(start).size(), 1) << start.toStdString() << "\n"
                                                               << log.lines().join('\n').toStdString();
            }
            renderer.releaseGlResources();
            ASSERT_TRUE(renderer.initializeGl());
        }
    }
}

TEST_F(SkinnedHandTest, OnlyTheFirstFourPrimitivesAreUploadedAndTheLogSaysSo)
{
    ASSERT_TRUE(renderer.initializeGl());
    fixture::HandGlbOptions options;
    options.extraPrimitives = 4;
    options.texture = fixture::GlbTexture::None;
    writeBothHands("mesh", options);
    test::MessageLog log;
    paintHands("mesh");
    ASSERT_TRUE(slot(0).uploaded);
    EXPECT_EQ(slot(0).model.primitives.size(), 5u);
    EXPECT_EQ(slot(0).primitiveCount, 4);
    EXPECT_FALSE(slot(0).texture);
    for (const HandId hand : {HandId::Left, HandId::Right}) {
        const QString line = QStringLiteral("[viz] GLB %1 has 5 primitives; only the first 4 are drawn")
                                 .arg(handModelPath(hand, "mesh"));
        EXPECT_EQ(log.count(line), 1) << line.toStdString() << "\n" << log.lines().join('\n').toStdString();
    }
}

TEST_F(SkinnedHandTest, HandThatCannotBePosedFallsBackToTheDebugRigWithAWarning)
{
    ASSERT_TRUE(renderer.initializeGl());
    const struct {
        const char* what;
        int helperBones;
        bool helperSkinsVertex;
        bool uploaded;
    } cases[] = {
        {"30 helper bones that skin nothing", 30, false, true},
        {"49 joints to pose", 27, true, false},
    };
    for (const auto& c : cases) {
        fixture::HandGlbOptions options;
        options.helperBones = c.helperBones;
        options.helperSkinsVertex = c.helperSkinsVertex;
        writeBothHands("mesh", options);
        test::MessageLog log;
        QImage image;
        for (int frame = 0; frame < 2; ++frame) {
            image = paintHands("mesh");
        }
        EXPECT_EQ(slot(0).uploaded, c.uploaded) << c.what;
        EXPECT_EQ(slot(1).uploaded, c.uploaded) << c.what;
        EXPECT_GT(foreground(image), 100) << c.what;
        const QString refused = QStringLiteral("[viz] GLB %1 needs 49 joints posed, more than 48 — fallback debug rig")
                                    .arg(handModelPath(HandId::Left, "mesh"));
        EXPECT_EQ(log.count(refused), c.uploaded ? 0 : 1) << c.what << "\n" << log.lines().join('\n').toStdString();
        renderer.releaseGlResources();
        ASSERT_TRUE(renderer.initializeGl());
    }
}

TEST_F(SkinnedHandTest, PalmIsRewarpedOnlyAfterAFingerBaseMovedAMillimetre)
{
    ASSERT_TRUE(renderer.initializeGl());
    writeBothHands("mesh");
    writeBothHands("real");
    HandFrameSnapshot left = test::solvedHand(HandId::Left);
    const HandFrameSnapshot right;
    renderer.setViewOptions("glb", false, false, false, "sensor", "real", 0.8, "lit", false);
    paint(left, right);
    ASSERT_TRUE(slot(0).uploaded);
    EXPECT_EQ(slot(0).palmUploads, 0);  // "real" keeps its authored palm

    renderer.setViewOptions("glb", false, false, false, "sensor", "mesh", 0.8, "lit", false);
    paint(left, right);
    ASSERT_TRUE(slot(0).uploaded);
    ASSERT_TRUE(slot(0).model.palmValid);
    const int first = slot(0).palmUploads;
    EXPECT_GE(first, 1);
    EXPECT_TRUE(slot(0).palmSignatureValid);

    struct Step {
        float ringBaseMoveM;
        bool uploads;
    };
    const Step steps[] = {{0.0f, false}, {0.0005f, false}, {0.002f, true}, {0.0025f, false}, {0.004f, true}};
    const float ringBaseX = left.skeletonPos[13][0];
    int uploads = first;
    for (const Step& step : steps) {
        left.skeletonPos[13][0] = ringBaseX + step.ringBaseMoveM;
        paint(left, right);
        EXPECT_EQ(slot(0).palmUploads > uploads, step.uploads) << step.ringBaseMoveM;
        uploads = slot(0).palmUploads;
    }

    // A finger base within 5 mm of the wrist skips the frame.
    left.skeletonPos[13][0] = 0.001f;
    left.skeletonPos[13][1] = 0.0f;
    left.skeletonPos[13][2] = 0.002f;
    paint(left, right);
    EXPECT_EQ(slot(0).palmUploads, uploads);
}

}  // namespace
}  // namespace tav
