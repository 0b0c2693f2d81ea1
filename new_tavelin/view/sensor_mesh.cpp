/*
 * Loads a glTF model and its binary buffer into one merged mesh and draws it with OpenGL. loadGltf
 * reads each primitive through readGltfAccessor, which checks ranges and copies the elements out
 * tightly packed, and appends it to shared position, normal, colour and index arrays. upload then
 * interleaves these into GL buffers, and draw does nothing until both steps have succeeded.
 * loadGltf needs no GL context unless an earlier upload has to be released; upload, draw and the
 * deletion in release work on the current one.
 */
#include "view/sensor_mesh.h"

#include "core/json_number.h"
#include "view/file_float.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMatrix4x4>
#include <QOpenGLContext>
#include <QOpenGLShaderProgram>
#include <QOpenGLVersionFunctionsFactory>
#include <QtDebug>

#include <cstring>
#include <limits>
#include <optional>

namespace tav {
namespace {

constexpr int kFloatComponent = 5126;
constexpr int kUnsignedShortComponent = 5123;

// A value that is not a number, or not a whole one, gives the fallback just as a missing key does.
// Callers pass -1 for an index, which the range checks then refuse.
int intValue(const QJsonObject& object, const char* key, int fallback)
{
    const QJsonValue v = object.value(QLatin1String(key));
    return v.isDouble() ? v.toInt(fallback) : fallback;
}

// fallback when the key is absent; nothing when its value is no number or outside qint64.
std::optional<qint64> int64Value(const QJsonObject& object, const char* key, std::optional<qint64> fallback)
{
    const QJsonValue v = object.value(QLatin1String(key));
    return v.isUndefined() ? fallback : jsonInt64(v);
}

// The glTF component types: 5122 and 5123 are 16-bit integers, 5125 is a 32-bit integer and 5126 a
// float. Anything else counts as one byte, so the result is never 0.
int componentBytes(int componentType)
{
    switch (componentType) {
    case 5122:
    case 5123:
        return 2;
    case 5125:
    case 5126:
        return 4;
    default:
        return 1;
    }
}

// Any other name, SCALAR included, counts as one component.
int componentsOf(const QString& type)
{
    if (type == QLatin1String("VEC2")) {
        return 2;
    }
    if (type == QLatin1String("VEC3")) {
        return 3;
    }
    if (type == QLatin1String("VEC4")) {
        return 4;
    }
    return 1;
}

// The buffer's file: a relative name inside the glTF's folder only.
bool insideFolder(const QString& uri)
{
    // The colon test refuses drive letters as well as URI schemes such as data:, so embedded
    // buffers are not read.
    if (uri.isEmpty() || QDir::isAbsolutePath(uri) || uri.startsWith(QLatin1Char('/')) ||
        uri.startsWith(QLatin1Char('\\')) || uri.contains(QLatin1Char(':'))) {
        return false;
    }
    // Backslashes become slashes first, so that a\..\b is split and its ".." found. Only whole
    // parts are compared: a name like a..b passes.
    const QStringList parts = QString(uri).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'));
    return !parts.contains(QStringLiteral(".."));
}

// Null when no context is current or it cannot supply the 3.3 core functions; callers must check.
QOpenGLFunctions_3_3_Core* currentFunctions()
{
    QOpenGLContext* context = QOpenGLContext::currentContext();
    return context ? QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(context) : nullptr;
}

}  // namespace

// Looks beside the executable, then one and two folders up. When none exists the first candidate
// is returned, so the caller always gets a path and finds out on opening it.
QString sensorModelPath(const QString& fileName)
{
    const QDir base(QCoreApplication::applicationDirPath());
    const QString rel = QStringLiteral("web/sensor_models/") + fileName;
    const QString candidates[3] = {base.filePath(rel), base.filePath(QStringLiteral("../") + rel),
                                   base.filePath(QStringLiteral("../../") + rel)};
    for (const QString& candidate : candidates) {
        if (QFileInfo::exists(candidate)) {
            return candidate;
        }
    }
    return candidates[0];
}

// An expected type or component count of 0 accepts whatever the file has. out is written only
// after every check has passed, so a refused accessor leaves it as it was.
bool readGltfAccessor(const QJsonArray& accessors, const QJsonArray& bufferViews, const QByteArray& data,
                      int accessorIndex, int expectedComponentType, int expectedComponents, GltfAccessorData* out)
{
    if (accessorIndex < 0 || accessorIndex >= accessors.size()) {
        return false;
    }
    const QJsonObject accessor = accessors.at(accessorIndex).toObject();
    const int view = intValue(accessor, "bufferView", -1);
    const std::optional<qint64> accessorOffset = int64Value(accessor, "byteOffset", 0);
    const std::optional<qint64> count = int64Value(accessor, "count", std::nullopt);
    const int componentType = intValue(accessor, "componentType", 0);
    const int components = componentsOf(accessor.value(QLatin1String("type")).toString());
    if ((expectedComponentType != 0 && componentType != expectedComponentType) ||
        (expectedComponents != 0 && components != expectedComponents) || view < 0 || view >= bufferViews.size()) {
        return false;
    }
    const QJsonObject bufferView = bufferViews.at(view).toObject();
    const std::optional<qint64> viewOffset = int64Value(bufferView, "byteOffset", 0);
    const std::optional<qint64> stride = int64Value(bufferView, "byteStride", 0);
    // count is required and at least 1; a number outside its range refuses the accessor.
    if (!accessorOffset || !viewOffset || !count || !stride || *accessorOffset < 0 || *viewOffset < 0 ||
        *stride < 0 || *count < 1 || *count > std::numeric_limits<int>::max()) {
        return false;
    }
    const qint64 elementBytes = qint64(componentBytes(componentType)) * components;
    // A stride of 0 or none means tightly packed. elementBytes is at least 1, so step is too and
    // can be divided by below.
    const qint64 step = *stride > 0 ? *stride : elementBytes;
    // Each term is held against what is left of the buffer before it is added or multiplied,
    // so no sum or product of values from the file can wrap.
    const qint64 size = data.size();
    if (*viewOffset > size || *accessorOffset > size - *viewOffset) {
        return false;
    }
    const qint64 start = *viewOffset + *accessorOffset;
    // The last element needs only its own bytes, not a whole step. With 100 bytes, start 12,
    // 12-byte elements and step 24, (100 - 12 - 12) / 24 = 3, so up to 4 elements fit: the fourth
    // ends at byte 96.
    if (elementBytes > size - start || *count - 1 > (size - start - elementBytes) / step) {
        return false;
    }
    const qint64 elements = *count;
    out->count = static_cast<int>(elements);
    out->bytes.assign(std::size_t(elements * elementBytes), 0);
    const char* source = data.constData() + start;
    if (step == elementBytes) {
        std::memcpy(out->bytes.data(), source, std::size_t(elements * elementBytes));
    } else {
        // Interleaved data: the bytes between one element and the next are left out, so out->bytes
        // is packed whatever the stride.
        for (qint64 i = 0; i < elements; ++i) {
            std::memcpy(out->bytes.data() + i * elementBytes, source + i * step, std::size_t(elementBytes));
        }
    }
    return true;
}

std::array<float, 3> gltfMaterialColor(const QJsonArray& materials, int index)
{
    if (index < 0 || index >= materials.size()) {
        return kSensorDefaultColor;
    }
    const QJsonArray factor = materials.at(index)
                                  .toObject()
                                  .value(QLatin1String("pbrMetallicRoughness"))
                                  .toObject()
                                  .value(QLatin1String("baseColorFactor"))
                                  .toArray();
    // Red, green and blue are required; a fourth entry, the alpha, is ignored. An entry that is no
    // number reads as 0.
    if (factor.size() <= 2) {
        return kSensorDefaultColor;
    }
    const double factors[3] = {factor.at(0).toDouble(0.0), factor.at(1).toDouble(0.0), factor.at(2).toDouble(0.0)};
    std::array<float, 3> color;
    return fileFloats(factors, color.size(), color.data()) ? color : kSensorDefaultColor;
}

// The GL objects can be deleted only while a context that owns them is current, so the mesh should
// be destroyed with that context current.
SensorMesh::~SensorMesh() { release(); }

bool SensorMesh::loadGltf(const QString& path)
{
    // Drops the GL copy of the previous model, which also clears uploaded so that upload will send
    // the new one. loaded stays false until the very end, so after a failed load upload and draw
    // do nothing.
    release();
    loaded = false;
    positions.clear();
    normals.clear();
    colors.clear();
    indices.clear();
    vertexCount = 0;

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("[viz] sensor glTF open failed: %s", path.toLocal8Bit().constData());
        return false;
    }
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    // A parse error gives a null document, which is not an object either and ends here.
    if (!document.isObject()) {
        return false;
    }
    const QJsonObject root = document.object();
    const QJsonArray accessors = root.value(QLatin1String("accessors")).toArray();
    const QJsonArray bufferViews = root.value(QLatin1String("bufferViews")).toArray();
    const QJsonArray meshes = root.value(QLatin1String("meshes")).toArray();
    const QJsonArray buffers = root.value(QLatin1String("buffers")).toArray();
    const QJsonArray materials = root.value(QLatin1String("materials")).toArray();
    if (meshes.isEmpty() || buffers.isEmpty()) {
        return false;
    }
    // Only the first buffer is read, and every accessor below is resolved against its bytes.
    const QString uri = buffers.at(0).toObject().value(QLatin1String("uri")).toString();
    const QString binPath = QFileInfo(path).dir().filePath(uri);
    QFile bin(binPath);
    // insideFolder comes first in the condition, so a refused name is never opened. An empty uri
    // is refused too.
    if (!insideFolder(uri) || !bin.open(QIODevice::ReadOnly)) {
        qWarning("[viz] sensor bin open failed: %s", binPath.toLocal8Bit().constData());
        return false;
    }
    const QByteArray data = bin.readAll();

    int primitivesTaken = 0;
    for (const QJsonValue& mesh : meshes) {
        for (const QJsonValue& primitiveValue : mesh.toObject().value(QLatin1String("primitives")).toArray()) {
            const QJsonObject primitive = primitiveValue.toObject();
            const QJsonObject attributes = primitive.value(QLatin1String("attributes")).toObject();
            GltfAccessorData pos;
            // Positions and 16-bit indices are required, and a primitive without them is skipped.
            // Nothing is appended to the shared arrays until all checks are done, so a skipped
            // primitive leaves no trace.
            if (!readGltfAccessor(accessors, bufferViews, data, intValue(attributes, "POSITION", -1),
                                  kFloatComponent, 3, &pos)) {
                continue;
            }
            const int n = pos.count;
            GltfAccessorData nrm;
            // Normals are optional. If they are missing, or their count differs from the
            // positions', the primitive gets zero normals instead.
            const bool hasNormals = readGltfAccessor(accessors, bufferViews, data, intValue(attributes, "NORMAL", -1),
                                                     kFloatComponent, 3, &nrm) &&
                                    nrm.count == n;
            GltfAccessorData idx;
            if (!readGltfAccessor(accessors, bufferViews, data, intValue(primitive, "indices", -1),
                                  kUnsignedShortComponent, 1, &idx)) {
                continue;
            }
            // Compared by subtraction, because n can be as large as an int holds and adding it to
            // vertexCount could overflow. The break ends this mesh only: primitives already taken
            // stay, and the following meshes are still tried.
            if (n > kSensorMeshMaxVertices - vertexCount) {
                qWarning("[viz] sensor glTF too many verts: %s", path.toLocal8Bit().constData());
                break;
            }
            std::vector<std::uint16_t> local(std::size_t(idx.count));
            std::memcpy(local.data(), idx.bytes.data(), idx.bytes.size());
            // An index past the primitive's own vertices would reach another primitive's.
            if (std::any_of(local.begin(), local.end(), [n](std::uint16_t i) { return int(i) >= n; })) {
                continue;
            }
            const std::size_t before = positions.size();
            // positions, normals and colors each grow by 3 * n floats, so vertex v starts at 3 * v
            // in all three; upload relies on this.
            positions.resize(before + 3 * std::size_t(n));
            std::memcpy(positions.data() + before, pos.bytes.data(), pos.bytes.size());
            normals.resize(before + 3 * std::size_t(n), 0.0f);
            if (hasNormals) {
                std::memcpy(normals.data() + before, nrm.bytes.data(), nrm.bytes.size());
            }
            const std::array<float, 3> color = gltfMaterialColor(materials, intValue(primitive, "material", -1));
            for (int v = 0; v < n; ++v) {
                colors.insert(colors.end(), color.begin(), color.end());
            }
            // The file's indices count from the primitive's own first vertex. After a first
            // primitive of 100 vertices, index 5 of the second becomes 105.
            for (const std::uint16_t i : local) {
                indices.push_back(static_cast<std::uint16_t>(vertexCount + i));
            }
            vertexCount += n;
            ++primitivesTaken;
        }
    }
    if (vertexCount < 1 || indices.empty()) {
        return false;
    }
    std::array<float, 3> low{1e9f, 1e9f, 1e9f};
    std::array<float, 3> high{-1e9f, -1e9f, -1e9f};
    // The floats repeat x, y, z, so i % 3 is the axis. The centre is the middle of the bounding
    // box, not the mean of the vertices: x from -0.02 to 0.04 gives 0.01. The positions themselves
    // are not shifted.
    for (std::size_t i = 0; i < positions.size(); ++i) {
        low[i % 3] = std::min(low[i % 3], positions[i]);
        high[i % 3] = std::max(high[i % 3], positions[i]);
    }
    for (int a = 0; a < 3; ++a) {
        center[std::size_t(a)] = (low[std::size_t(a)] + high[std::size_t(a)]) * 0.5f;
    }
    loaded = true;
    qInfo("[viz] sensor mesh %s prims=%d verts=%d idx=%d center=(%.4f,%.4f,%.4f)",
          QFileInfo(path).fileName().toLocal8Bit().constData(), primitivesTaken, vertexCount, int(indices.size()),
          double(center[0]), double(center[1]), double(center[2]));
    return true;
}

// Sends the mesh once per load. Without a current context it returns with uploaded still false, so
// it can be called again later.
void SensorMesh::upload()
{
    QOpenGLFunctions_3_3_Core* f = currentFunctions();
    if (!loaded || uploaded || !f) {
        return;
    }
    f->glGenVertexArrays(1, &vertexArray);
    f->glGenBuffers(1, &vertexBuffer);
    f->glGenBuffers(1, &indexBuffer);
    std::vector<float> interleaved;
    interleaved.reserve(std::size_t(vertexCount) * 9);
    // Nine floats per vertex in the order position, normal, colour, which gives the byte offsets
    // 0, 12 and 24 used below.
    for (int v = 0; v < vertexCount; ++v) {
        for (const std::vector<float>* source : {&positions, &normals, &colors}) {
            interleaved.insert(interleaved.end(), source->begin() + 3 * v, source->begin() + 3 * v + 3);
        }
    }
    f->glBindVertexArray(vertexArray);
    f->glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
    f->glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(interleaved.size() * sizeof(float)), interleaved.data(),
                    GL_STATIC_DRAW);
    // Colour goes to attribute location 3, not 2; the shader's inputs must match these numbers.
    const GLuint attributes[3] = {0, 1, 3};
    for (int a = 0; a < 3; ++a) {
        f->glEnableVertexAttribArray(attributes[a]);
        f->glVertexAttribPointer(attributes[a], 3, GL_FLOAT, GL_FALSE, kSensorVertexStrideBytes,
                                 reinterpret_cast<const void*>(std::uintptr_t(12 * a)));
    }
    // The index buffer binding is stored in the vertex array, so it is made while that is bound.
    // Unbinding the index buffer before the vertex array would take it out again and leave draw
    // without indices.
    f->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer);
    f->glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * sizeof(std::uint16_t)), indices.data(),
                    GL_STATIC_DRAW);
    f->glBindVertexArray(0);
    f->glBindBuffer(GL_ARRAY_BUFFER, 0);
    uploaded = true;
}

// The caller must have bound program, since setUniformValue acts on the bound one.
void SensorMesh::draw(QOpenGLShaderProgram* program, const QMatrix4x4& mvp, bool flat)
{
    QOpenGLFunctions_3_3_Core* f = currentFunctions();
    if (!loaded || !uploaded || !program || !f) {
        return;
    }
    program->setUniformValue("uMVP", mvp);
    // The switches are all set on every draw, so values left by an earlier user of the program
    // cannot turn on a texture or a solid colour here.
    program->setUniformValue("uHasTex", 0);
    program->setUniformValue("uFlat", flat ? 1 : 0);
    program->setUniformValue("uUseSolid", 0);
    program->setUniformValue("uUseVtxColor", 1);
    f->glBindVertexArray(vertexArray);
    // The null pointer is an offset of 0 into the index buffer held by the vertex array.
    f->glDrawElements(GL_TRIANGLES, GLsizei(indices.size()), GL_UNSIGNED_SHORT, nullptr);
    f->glBindVertexArray(0);
}

// Can be called repeatedly: once uploaded is false it returns at once. The CPU arrays are kept, so
// a loaded mesh can be uploaded again, for instance into a new context.
void SensorMesh::release()
{
    if (!uploaded) {
        return;
    }
    if (QOpenGLFunctions_3_3_Core* f = currentFunctions()) {
        if (vertexArray != 0) {
            f->glDeleteVertexArrays(1, &vertexArray);
        }
        for (GLuint* buffer : {&vertexBuffer, &indexBuffer}) {
            if (*buffer != 0) {
                f->glDeleteBuffers(1, buffer);
            }
        }
    }
    vertexArray = vertexBuffer = indexBuffer = 0;
    uploaded = false;
}

}  // namespace tav
