// Sensor shells from generated .gltf/.bin pairs: the reader's accepted subset and its refusals.
#include "view/sensor_mesh.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <utility>
#include <vector>

namespace tav {
namespace {

// A glTF file under construction: one binary buffer, accessors over it, one mesh.
struct GltfBuilder {
    // The data of every accessor is packed into this one buffer, which write() saves as model.bin.
    QByteArray bin;
    // An entry's place in these arrays is its glTF index, so the add functions return the last
    // place and entries must not be reordered afterwards.
    QJsonArray accessors;
    QJsonArray views;
    QJsonArray primitives;
    QJsonArray materials;
    // Only the JSON uses this name. write() saves the buffer as model.bin whatever it says, so a
    // test can change it to point the reader elsewhere.
    QString uri = QStringLiteral("model.bin");

    int addView(const void* data, int bytes, int stride = 0)
    {
        // Each view starts on a multiple of four, as float data needs. Three 16-bit indices take 6
        // bytes, so a view added after them starts at 8. The padding has to come before byteOffset
        // is taken from the buffer's size.
        while (bin.size() % 4 != 0) {
            bin.append('\0');
        }
        QJsonObject view{{"buffer", 0}, {"byteOffset", int(bin.size())}, {"byteLength", bytes}};
        // Without a byteStride, glTF takes the elements to be tightly packed.
        if (stride > 0) {
            view.insert("byteStride", stride);
        }
        bin.append(static_cast<const char*>(data), bytes);
        views.append(view);
        return int(views.size()) - 1;
    }
    int addAccessor(int view, int count, int componentType, const char* type)
    {
        accessors.append(QJsonObject{{"bufferView", view}, {"count", count}, {"componentType", componentType},
                                     {"type", type}});
        return int(accessors.size()) - 1;
    }
    // The count is in elements, not floats: 30 values with 3 components give a count of 10. The
    // type name and the component number are passed separately and have to agree.
    int floats(const std::vector<float>& values, const char* type = "VEC3", int components = 3)
    {
        return addAccessor(addView(values.data(), int(values.size() * 4)), int(values.size()) / components, 5126,
                           type);
    }
    int shorts(const std::vector<std::uint16_t>& values)
    {
        return addAccessor(addView(values.data(), int(values.size() * 2)), int(values.size()), 5123, "SCALAR");
    }
    // A negative normal, index or material number leaves that field out of the JSON, which is how
    // tests build primitives that lack it.
    void primitive(int position, int normal, int indices, int material = -1)
    {
        QJsonObject attributes{{"POSITION", position}};
        if (normal >= 0) {
            attributes.insert("NORMAL", normal);
        }
        QJsonObject p{{"attributes", attributes}};
        if (indices >= 0) {
            p.insert("indices", indices);
        }
        if (material >= 0) {
            p.insert("material", material);
        }
        primitives.append(p);
    }
    // Both files are closed when their QFile objects go out of scope at the return, so the caller
    // can load the returned path at once. The files last only as long as the caller's temporary
    // folder.
    QString write(const QTemporaryDir& dir, const QString& name = QStringLiteral("model.gltf")) const
    {
        QFile binFile(dir.filePath(QStringLiteral("model.bin")));
        EXPECT_TRUE(binFile.open(QIODevice::WriteOnly));
        binFile.write(bin);
        const QJsonObject root{{"asset", QJsonObject{{"version", "2.0"}}},
                               {"buffers", QJsonArray{QJsonObject{{"uri", uri}, {"byteLength", int(bin.size())}}}},
                               {"bufferViews", views},
                               {"accessors", accessors},
                               {"materials", materials},
                               {"meshes", QJsonArray{QJsonObject{{"primitives", primitives}}}}};
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(root).toJson());
        return path;
    }
};

// Spreads n points evenly in x from x0 to x1, both ends included, with y rising by 0.001 a point.
// It needs n of at least 2, since the step divides by n - 1.
std::vector<float> positionsFrom(int n, float x0, float x1)
{
    std::vector<float> p;
    for (int i = 0; i < n; ++i) {
        p.insert(p.end(), {x0 + (x1 - x0) * float(i) / float(n - 1), 0.001f * float(i), 0.0f});
    }
    return p;
}

// Builds n - 2 triangles that share vertex 0: four vertices give 0,1,2 and 0,2,3. Fewer than three
// vertices give no indices.
std::vector<std::uint16_t> fan(int n)
{
    std::vector<std::uint16_t> idx;
    for (int i = 1; i + 1 < n; ++i) {
        idx.insert(idx.end(), {0, std::uint16_t(i), std::uint16_t(i + 1)});
    }
    return idx;
}

TEST(SensorMeshTest, AppendsPrimitivesWithOffsetIndicesDefaultNormalsAndColours)
{
    QTemporaryDir dir;
    GltfBuilder b;
    b.materials.append(QJsonObject{{"pbrMetallicRoughness", QJsonObject{{"baseColorFactor", QJsonArray{0.1, 0.2, 0.3, 1}}}}});
    b.materials.append(QJsonObject{{"pbrMetallicRoughness", QJsonObject{{"baseColorFactor", QJsonArray{0.9, 0.9}}}}});
    std::vector<float> normals(30, 0.0f);
    for (int i = 0; i < 10; ++i) {
        normals[3 * i + 2] = 1.0f;
    }
    // Each helper call returns the index of its own accessor, so the numbers passed here are right
    // in whatever order the arguments are evaluated.
    b.primitive(b.floats(positionsFrom(10, -0.01f, 0.03f)), b.floats(normals), b.shorts(fan(10)), 0);
    b.primitive(b.floats(positionsFrom(3, 0.0f, 0.01f)), -1, b.shorts({0, 1, 2}), 1);
    SensorMesh mesh;
    ASSERT_TRUE(mesh.loadGltf(b.write(dir)));
    EXPECT_EQ(mesh.vertexCount, 13);
    const std::vector<std::uint16_t> tail(mesh.indices.end() - 3, mesh.indices.end());
    // The second primitive's own indices 0, 1, 2 are shifted by the ten vertices before it.
    EXPECT_EQ(tail, (std::vector<std::uint16_t>{10, 11, 12}));
    EXPECT_EQ(mesh.normals[3 * 9 + 2], 1.0f);
    for (int v = 10; v < 13; ++v) {
        // A primitive without NORMAL gets zero normals, so the arrays stay parallel and vertex 9
        // of the first primitive keeps its own.
        EXPECT_EQ(mesh.normals[3 * v + 2], 0.0f);
        EXPECT_FLOAT_EQ(mesh.colors[3 * v], 0.55f);  // two-element factor: default grey
        EXPECT_FLOAT_EQ(mesh.colors[3 * v + 2], 0.62f);
    }
    EXPECT_FLOAT_EQ(mesh.colors[0], 0.1f);
    // The centre is the middle of the bounds, (-0.01 + 0.03) / 2 = 0.01. The mean of all 13
    // vertices would be about 0.0088, so the tolerance tells the two apart.
    EXPECT_NEAR(mesh.center[0], 0.01f, 1e-6f);
    EXPECT_TRUE(mesh.loaded);
    // Loading fills only the arrays in memory and leaves the uploaded flag unset.
    EXPECT_FALSE(mesh.uploaded);
}

// A float ends near 3.4e38, so 1e39 and -1e300 cannot be stored. One such component discards the
// whole colour, not just itself.
TEST(SensorMeshTest, ColourFactorBeyondFloatRangeGivesTheDefaultGrey)
{
    const struct {
        QJsonArray factor;
        std::array<float, 3> color;
    } cases[] = {
        {{0.1, 0.2, 0.3}, {0.1f, 0.2f, 0.3f}},
        {{0.1, 1e39, 0.3}, kSensorDefaultColor},
        {{-1e300, 0.2, 0.3}, kSensorDefaultColor},
    };
    for (const auto& c : cases) {
        const QJsonArray materials{QJsonObject{{"pbrMetallicRoughness", QJsonObject{{"baseColorFactor", c.factor}}}}};
        EXPECT_EQ(gltfMaterialColor(materials, 0), c.color)
            << c.factor.at(0).toDouble() << ", " << c.factor.at(1).toDouble();
    }
}

TEST(SensorMeshTest, StridedAccessorCopiesEachElementFromItsStep)
{
    // Each 16-byte step holds three floats and a filler of 99. A reader that ignored the stride
    // would return the 99s among the positions.
    const std::vector<float> strided{1, 2, 3, 99, 4, 5, 6, 99, 7, 8, 9, 99};
    GltfBuilder b;
    const int view = b.addView(strided.data(), int(strided.size() * 4), 16);
    const int accessor = b.addAccessor(view, 3, 5126, "VEC3");
    GltfAccessorData out;
    ASSERT_TRUE(readGltfAccessor(b.accessors, b.views, b.bin, accessor, 5126, 3, &out));
    ASSERT_EQ(out.count, 3);
    std::vector<float> values(9);
    std::memcpy(values.data(), out.bytes.data(), out.bytes.size());
    EXPECT_EQ(values, (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// One VEC3 float accessor over a 48-byte buffer (the floats 0 to 11), with fields of the
// accessor and of its view set (Undefined removes one): offsets and strides up to the
// buffer's end, and numbers whose sums and products wrap 64 bits or exceed qint64.
TEST(SensorMeshTest, AccessorNumbersAreHeldToTheirRangeAndTheBuffer)
{
    using Fields = std::vector<std::pair<const char*, QJsonValue>>;
    struct Case {
        const char* name;
        Fields accessorFields;
        Fields viewFields;
        int count;  // elements read; 0: refused
    };
    // Both powers of two are exact in a double, which is how JSON numbers arrive. With a count of
    // 8388609, the last element starts at 2^23 * 2^40 = 2^63, one past the signed 64-bit maximum.
    // Two offsets of 2^62 add up to the same value.
    const double twoTo40 = 1099511627776.0;
    const double twoTo62 = 4611686018427387904.0;
    // An element is 12 bytes, so an offset of 12 with 3 elements ends at 12 + 36 = 48, the
    // buffer's size, and an offset of 13 ends at 49. Likewise two elements 36 bytes apart end at
    // 36 + 12 = 48, and 37 apart at 49.
    const Case cases[] = {
        {"as written", {}, {}, 4},
        {"last element ends at the buffer's end", {{"byteOffset", 12}, {"count", 3}}, {}, 3},
        {"last element one byte past it", {{"byteOffset", 13}, {"count", 3}}, {}, 0},
        {"stride to the buffer's end", {{"count", 2}}, {{"byteStride", 36}}, 2},
        {"stride one byte further", {{"count", 2}}, {{"byteStride", 37}}, 0},
        {"count times stride wraps 64 bits", {{"count", 8388609}}, {{"byteStride", twoTo40}}, 0},
        {"offsets whose sum wraps 64 bits", {{"byteOffset", twoTo62}}, {{"byteOffset", twoTo62}}, 0},
        {"accessor byteOffset 1e30", {{"byteOffset", 1e30}}, {}, 0},
        {"view byteOffset -1e30", {}, {{"byteOffset", -1e30}}, 0},
        {"byteStride 1e30", {}, {{"byteStride", 1e30}}, 0},
        {"count 1e30", {{"count", 1e30}}, {}, 0},
        {"no count", {{"count", QJsonValue::Undefined}}, {}, 0},
        {"count 0", {{"count", 0}}, {}, 0},
    };
    std::vector<float> values(12);
    std::iota(values.begin(), values.end(), 0.0f);
    for (const Case& c : cases) {
        GltfBuilder b;
        b.floats(values);
        QJsonObject accessor = b.accessors.at(0).toObject();
        QJsonObject view = b.views.at(0).toObject();
        for (const auto& [key, value] : c.accessorFields) {
            accessor.insert(QLatin1String(key), value);
        }
        for (const auto& [key, value] : c.viewFields) {
            view.insert(QLatin1String(key), value);
        }
        b.accessors.replace(0, accessor);
        b.views.replace(0, view);
        GltfAccessorData out;
        const bool read = readGltfAccessor(b.accessors, b.views, b.bin, 0, 5126, 3, &out);
        EXPECT_EQ(read, c.count > 0) << c.name;
        if (!read || c.count == 0) {
            continue;
        }
        EXPECT_EQ(out.count, c.count) << c.name;
        // This stops the test before the copy below, which steps back 4 bytes from the end and
        // would leave an empty vector.
        ASSERT_EQ(out.bytes.size(), std::size_t(c.count) * 12) << c.name;
        float last = 0.0f;
        std::memcpy(&last, out.bytes.data() + out.bytes.size() - 4, 4);
        // Each accepted case is laid out to end exactly at the buffer's end, so its last component
        // must be 11. With a stride of 36, the second element is the floats 9, 10 and 11.
        EXPECT_EQ(last, 11.0f) << c.name;
    }
}

// This is global because a Qt message handler is a plain function without a context argument, so
// it has nowhere else to put the text.
QStringList gWarnings;

void collectWarning(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtWarningMsg) {
        gWarnings.append(message);
    }
}

// Every case: one primitive that the reader must refuse, so nothing loads, and no crash.
TEST(SensorMeshTest, RefusedPrimitivesAndUnsafeBuffersLeaveTheMeshEmpty)
{
    struct Case {
        const char* name;
        std::function<void(GltfBuilder&)> make;
        // Null means that the refusal must be silent. Otherwise this is the start of the one
        // expected warning, and the path of the buffer file follows it.
        const char* warning;
    };
    const auto good = [](GltfBuilder& b) { b.primitive(b.floats(positionsFrom(3, 0, 1)), -1, b.shorts({0, 1, 2})); };
    // The good primitive with one field of its POSITION accessor replaced.
    const auto withPositionField = [&](const char* key, double value) {
        // The returned function captures by value because it runs from the case table, after key
        // and value have gone out of scope.
        return [=](GltfBuilder& b) {
            good(b);
            QJsonObject a = b.accessors.at(0).toObject();
            a.insert(QLatin1String(key), value);
            b.accessors.replace(0, a);
        };
    };
    const Case cases[] = {
        {"VEC2 positions",
         [](GltfBuilder& b) { b.primitive(b.floats({0, 0, 1, 0, 0, 1}, "VEC2", 2), -1, b.shorts({0, 1, 2})); }, nullptr},
        {"5123 positions",
         [](GltfBuilder& b) {
             // Nine shorts in 18 bytes form a complete VEC3 accessor, so the component type is the
             // only thing to refuse.
             const std::vector<std::uint16_t> p{0, 0, 0, 1, 0, 0, 0, 1, 0};
             b.primitive(b.addAccessor(b.addView(p.data(), 18), 3, 5123, "VEC3"), -1, b.shorts({0, 1, 2}));
         },
         nullptr},
        {"no indices", [](GltfBuilder& b) { b.primitive(b.floats(positionsFrom(3, 0, 1)), -1, -1); }, nullptr},
        {"index past its vertices",
         [](GltfBuilder& b) { b.primitive(b.floats(positionsFrom(3, 0, 1)), -1, b.shorts({0, 1, 3})); }, nullptr},
        {"negative byteOffset", withPositionField("byteOffset", -64), nullptr},
        {"negative count", withPositionField("count", -5), nullptr},
        {"count past the buffer", withPositionField("count", 2147483647.0), nullptr},
        {"absolute uri",
         [&](GltfBuilder& b) {
             good(b);
             // A usable model.bin still lies in the folder, so only the uri can make this load
             // fail.
             b.uri = QStringLiteral("/etc/passwd");
         },
         "[viz] sensor bin open failed: "},
        {"uri leaving the folder",
         [&](GltfBuilder& b) {
             good(b);
             b.uri = QStringLiteral("sub/../../model.bin");
         },
         "[viz] sensor bin open failed: "},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        GltfBuilder b;
        c.make(b);
        SensorMesh mesh;
        gWarnings.clear();
        const QtMessageHandler previous = qInstallMessageHandler(collectWarning);
        EXPECT_FALSE(mesh.loadGltf(b.write(dir))) << c.name;
        // The old handler goes back before the ASSERT below, which could leave the test early with
        // the collecting handler still installed.
        qInstallMessageHandler(previous);
        if (c.warning) {
            ASSERT_EQ(gWarnings.size(), 1) << c.name;
            // QDir::filePath returns an absolute uri unchanged and joins a relative one without
            // resolving its "..", so the warning is expected to show the uri as the file gave it.
            EXPECT_EQ(gWarnings.front(), QLatin1String(c.warning) + QDir(dir.path()).filePath(b.uri)) << c.name;
        } else {
            EXPECT_TRUE(gWarnings.isEmpty()) << c.name;
        }
        EXPECT_FALSE(mesh.loaded) << c.name;
        EXPECT_EQ(mesh.vertexCount, 0) << c.name;
        EXPECT_TRUE(mesh.indices.empty()) << c.name;
    }
    // The good primitive on its own loads: the cases fail for their own reason.
    QTemporaryDir dir;
    GltfBuilder b;
    good(b);
    SensorMesh mesh;
    EXPECT_TRUE(mesh.loadGltf(b.write(dir)));
}

TEST(SensorMeshTest, ModelPathTriesThreeFoldersAndFallsBackToTheFirst)
{
    const QDir app(QCoreApplication::applicationDirPath());
    // The process id keeps the name unique, so test runs at the same time do not create or remove
    // each other's file.
    const QString name = QStringLiteral("probe_%1.gltf").arg(QCoreApplication::applicationPid());
    EXPECT_EQ(sensorModelPath(name), app.filePath(QStringLiteral("web/sensor_models/") + name));
    const QString third = app.filePath(QStringLiteral("../../web/sensor_models/") + name);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(third).absolutePath()));
    QFile file(third);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file stays empty because the search only needs it to exist.
    file.close();
    EXPECT_EQ(sensorModelPath(name), third);
    QFile::remove(third);
    SensorMesh mesh;
    // With the probe removed, the path is the first folder's again and names no file, so loading
    // has to fail.
    EXPECT_FALSE(mesh.loadGltf(sensorModelPath(name)));
}

}  // namespace
}  // namespace tav
