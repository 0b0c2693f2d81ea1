#pragma once

// A static sensor housing read from a small glTF file (JSON plus one binary buffer) and
// drawn with 16-bit indices: at most 65535 vertices.

#include <QJsonArray>
#include <QString>

#include <QOpenGLFunctions_3_3_Core>

#include <array>
#include <cstdint>
#include <vector>

class QOpenGLShaderProgram;
class QMatrix4x4;

namespace tav {

inline constexpr int kSensorMeshMaxVertices = 0xFFFF;
inline constexpr int kSensorVertexStrideBytes = 36;  // position, normal, colour
inline constexpr std::array<float, 3> kSensorDefaultColor{0.55f, 0.58f, 0.62f};

// "web/sensor_models/<fileName>" beside the application, one or two folders up; the first
// candidate when none exists.
QString sensorModelPath(const QString& fileName);

struct GltfAccessorData {
    std::vector<std::uint8_t> bytes;  // count × element size, tightly packed
    int count = 0;
};

// An accessor's elements; expected type or components 0 accept any. False when the
// accessor does not exist, does not match, has no count, holds a number outside its range
// or reaches outside data.
bool readGltfAccessor(const QJsonArray& accessors, const QJsonArray& bufferViews, const QByteArray& data,
                      int accessorIndex, int expectedComponentType, int expectedComponents, GltfAccessorData* out);

// The material's base colour factor, or the default grey (also for a factor beyond float's range).
std::array<float, 3> gltfMaterialColor(const QJsonArray& materials, int index);

class SensorMesh {
public:
    SensorMesh() = default;
    ~SensorMesh();
    SensorMesh(const SensorMesh&) = delete;
    SensorMesh& operator=(const SensorMesh&) = delete;

    bool loadGltf(const QString& path);
    // Context current.
    void upload();
    void draw(QOpenGLShaderProgram* program, const QMatrix4x4& mvp, bool flat);
    void release();

    bool loaded = false;
    bool uploaded = false;
    std::int32_t vertexCount = 0;
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<float> colors;
    std::vector<std::uint16_t> indices;
    GLuint vertexArray = 0;
    GLuint vertexBuffer = 0;
    GLuint indexBuffer = 0;
    std::array<float, 3> center{};
};

}  // namespace tav
