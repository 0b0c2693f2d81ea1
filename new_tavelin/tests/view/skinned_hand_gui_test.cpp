// Skinned hand models in the render pass: loading per style, fallbacks, palm warp, pixels.
#include "render_pass_fixture.h"

#include "core/app_paths.h"
#include "skinned_glb_fixture.h"
#include "view/skinned_gpu_model.h"

#include <QDir>
#include <QFileInfo>

#include <functional>

namespace tav {
namespace {

// Hand models written where the application looks for them, removed again afterwards.
class SkinnedHandTest : public RenderPassTest {
protected:
    // Deleting the folder keeps tests independent: one test writes "bone" files, while another
    // relies on them being absent.
    void TearDown() override
    {
        RenderPassTest::TearDown();
        QDir(applicationDir() + QStringLiteral("/web")).removeRecursively();
    }
    // The folder is created first because writing a file does not create it. A failed ASSERT here
    // returns only from this helper, and the calling test runs on.
    void writeHand(const QString& style, HandId hand, const tinygltf::Model& gltf)
    {
        const QString path = handModelPath(hand, style);
        QDir().mkpath(QFileInfo(path).absolutePath());
        ASSERT_TRUE(fixture::writeGlb(gltf, path.toStdString())) << path.toStdString();
    }
    // edit, when given, changes each hand's model before it is written.
    void writeBothHands(const QString& style, const fixture::HandGlbOptions& options = {},
                        const std::function<void(tinygltf::Model&)>& edit = {})
    {
        for (const HandId hand : {HandId::Left, HandId::Right}) {
            fixture::HandGlbOptions sided = options;
            // The suffix follows the hand, so a nameSuffix passed in the options is overwritten.
            sided.nameSuffix = hand == HandId::Left ? "_l" : "_r";
            tinygltf::Model gltf = fixture::makeHandGltf(sided);
            if (edit) {
                edit(gltf);
            }
            writeHand(style, hand, gltf);
        }
    }
    // Style and light are set before each paint, since the paint is what loads a hand's file into
    // its slot.
    QImage paintHands(const QString& style, const QString& light = QStringLiteral("lit"))
    {
        renderer.setViewOptions("glb", false, false, false, "sensor", style, 0.8, light, false);
        return paint(test::solvedHand(HandId::Left), test::solvedHand(HandId::Right));
    }
    // Slot 0 is the left hand and slot 1 the right. Call this only between initializeGl and
    // releaseGlResources: after a release handModelSlot returns null, which must not be
    // dereferenced.
    const SkinnedGpuModel& slot(int hand) const { return *renderer.handModelSlot(hand); }
};

// Counts the pixels that are not the background grey 48, 48, 48, with a last argument of 0 so that
// a slight difference already counts. Tests use it to tell that something was drawn.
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

// The files of the three styles exist before the first paint, so a style change alone has to
// trigger the reload. "mesh" comes round a second time to cover returning to an earlier style; its
// images then replace those of the first round.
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
    // Initialising creates empty slots only; the upload waits for a paint.
    EXPECT_FALSE(slot(0).uploaded);
    paintHands("mesh");
    EXPECT_TRUE(slot(0).uploaded);
    EXPECT_TRUE(slot(1).uploaded);
}

// Covers three ways to fail: a missing bone, an unreadable file and an absent file. In each the
// slot stays empty, the debug rig is drawn instead, and repeated frames do not repeat the warning.
TEST_F(SkinnedHandTest, BrokenOrIncompleteFilesFallBackWithOneWarningPerSlotAndContext)
{
    ASSERT_TRUE(renderer.initializeGl());
    // Left lacks one hand bone, right is not a GLB; "bone" files are missing altogether.
    tinygltf::Model lacking = fixture::makeHandGltf();
    for (tinygltf::Node& node : lacking.nodes) {
        // Renaming the node makes the bone impossible to find while the file stays a readable GLB.
        // The warning names the bone without its "pasted__" prefix and "_l" suffix.
        if (node.name == "pasted__Index_Tip_Joint_l") {
            node.name = "Index_End";
        }
    }
    writeHand("mesh", HandId::Left, lacking);
    const QString rightPath = handModelPath(HandId::Right, "mesh");
    QDir().mkpath(QFileInfo(rightPath).absolutePath());
    QFile broken(rightPath);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // The text starts with the GLB magic "glTF", but its 15 bytes are fewer than the 12-byte
    // header plus the 8-byte header of a first chunk.
    broken.write("glTF not really");
    broken.close();

    struct Case {
        const char* style;
        QString leftWarning;
        QString rightWarning;
    };
    // The "load failed" texts stop after the path, because filter matches parts of a line and the
    // loader's own reason is left open.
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
            // A new log per round starts the count at zero, so the single warning expected below
            // belongs to this context alone, over three frames.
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

// One primitive of the hand plus 4 extra gives 5. The parsed model keeps the five, while
// primitiveCount reports the 4 that were uploaded.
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

// Each case writes both hands, paints two frames and expects either a posed hand without a refusal
// or the debug rig with one.
TEST_F(SkinnedHandTest, HandThatCannotBePosedFallsBackToTheDebugRigWithAWarning)
{
    ASSERT_TRUE(renderer.initializeGl());
    const QString leftPath = handModelPath(HandId::Left, "mesh");
    const QString tooManyJoints =
        QStringLiteral("[viz] GLB %1 needs 49 joints posed, more than 48 — fallback debug rig").arg(leftPath);
    // Node 7 is the index finger's middle joint; its y translation is entry 13 of a matrix.
    const QString overflow =
        QStringLiteral("[viz] GLB load failed %1: joint 7 \"pasted__Index_PIP_Joint_l\": rest transform not finite "
                       "in single precision — fallback debug rig")
            .arg(leftPath);
    const struct {
        const char* what;
        // Helpers count towards the limit of 48 only when they are needed for skinning: 30 idle
        // ones still load, while 27 with a skinned vertex bring the total to 49, one too many.
        int helperBones;
        bool helperSkinsVertex;
        bool matrixNodes;
        // Receives node 7 of each hand. The values 1e39 and 1e300 fit a double but exceed the
        // largest float, about 3.4e38, so they stop being finite in single precision. The two
        // cases reach this through a separate translation and through a full matrix.
        std::function<void(tinygltf::Node&)> editIndexMiddle;
        QString refusal;  // empty when the hand is posed
    } cases[] = {
        {"30 helper bones that skin nothing", 30, false, false, [](tinygltf::Node&) {}, {}},
        {"49 joints to pose", 27, true, false, [](tinygltf::Node&) {}, tooManyJoints},
        {"translation 1e39", 0, false, false, [](tinygltf::Node& n) { n.translation[1] = 1e39; }, overflow},
        {"matrix entry 1e300", 0, false, true, [](tinygltf::Node& n) { n.matrix[13] = 1e300; }, overflow},
    };
    for (const auto& c : cases) {
        fixture::HandGlbOptions options;
        options.helperBones = c.helperBones;
        options.helperSkinsVertex = c.helperSkinsVertex;
        options.matrixNodes = c.matrixNodes;
        // The edit runs before writeBothHands returns, so capturing the case by reference is fine.
        writeBothHands("mesh", options, [&c](tinygltf::Model& gltf) { c.editIndexMiddle(gltf.nodes[7]); });
        test::MessageLog log;
        QImage image;
        for (int frame = 0; frame < 2; ++frame) {
            image = paintHands("mesh");
        }
        const bool posed = c.refusal.isEmpty();
        EXPECT_EQ(slot(0).uploaded, posed) << c.what;
        EXPECT_EQ(slot(1).uploaded, posed) << c.what;
        EXPECT_GT(foreground(image), 100) << c.what;
        const QString shot = QStringLiteral("skinned_hand_fallback_%1.png").arg(QString(c.what).replace(' ', '_'));
        EXPECT_TRUE(image.save(test::artefactPath(shot)));
        // Both refusals are counted in each case, so a wrong reason fails as well as a missing
        // one. A posed hand has an empty refusal, which equals neither text, and so expects zero
        // of both. The texts name the left file only.
        for (const QString& refusal : {tooManyJoints, overflow}) {
            EXPECT_EQ(log.count(refusal), refusal == c.refusal ? 1 : 0)
                << c.what << "\n" << log.lines().join('\n').toStdString();
        }
        // The next case writes to the same paths, so the slots are dropped to make it load the new
        // files and warn afresh.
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
    // The right hand stays a default snapshot; the checks below look at the left slot only.
    const HandFrameSnapshot right;
    renderer.setViewOptions("glb", false, false, false, "sensor", "real", 0.8, "lit", false);
    paint(left, right);
    ASSERT_TRUE(slot(0).uploaded);
    EXPECT_EQ(slot(0).palmUploads, 0);  // "real" keeps its authored palm

    renderer.setViewOptions("glb", false, false, false, "sensor", "mesh", 0.8, "lit", false);
    paint(left, right);
    ASSERT_TRUE(slot(0).uploaded);
    ASSERT_TRUE(slot(0).model.palmValid);
    // The count after the first warp is the baseline. Later checks compare against it, so the
    // exact number of uploads per warp is left open.
    const int first = slot(0).palmUploads;
    EXPECT_GE(first, 1);
    EXPECT_TRUE(slot(0).palmSignatureValid);

    struct Step {
        float ringBaseMoveM;
        bool uploads;
    };
    // Offsets are in metres from the original position, not from the previous step. Measured from
    // the last warp, 0.5 mm is too little and 2 mm warps; 2.5 mm is then only 0.5 mm further, and
    // 4 mm is 2 mm further and warps again. A reference fixed at the first pose would wrongly warp
    // at 2.5 mm.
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
