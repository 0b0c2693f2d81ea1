// Arbitrary bytes as a sensor shell found beside the application: the input split at its
// first zero byte gives the .gltf text and the buffer file "shell.bin" (the seeds are the
// shipped shells with their buffer's uri renamed so). A loaded shell holds what drawing
// relies on: 1 to 65535 vertices, a position, normal and colour for each, and indices that
// each name one of them.
#include "fuzz_temp_folder.h"
#include "view/sensor_mesh.h"

#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

struct Files {
    tav_fuzz::TempFolder folder{"tav_sensor_mesh_fuzz"};
    std::string shell = folder.path() + "/shell.gltf";
    std::string buffer = folder.path() + "/shell.bin";

    // The reader's warning for every refused file would fill the log.
    Files() { qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {}); }
};

const Files& files()
{
    static const Files f;
    return f;
}

void check(bool condition)
{
    if (!condition) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    const std::size_t split = std::min<std::size_t>(std::find(bytes, bytes + size, '\0') - bytes, size);
    const std::size_t bufferFrom = std::min(split + 1, size);
    // Written as new files: ext4 writes a file truncated and written again back to disk on
    // close, and every input waited for the disk.
    std::remove(files().shell.c_str());
    std::remove(files().buffer.c_str());
    if (!tav_fuzz::writeWholeFile(files().shell, bytes, split) ||
        !tav_fuzz::writeWholeFile(files().buffer, bytes + bufferFrom, size - bufferFrom)) {
        return 0;
    }
    tav::SensorMesh mesh;
    const bool loaded = mesh.loadGltf(QString::fromStdString(files().shell));
    check(loaded == mesh.loaded);
    if (!loaded) {
        return 0;
    }
    const std::size_t vertices = std::size_t(mesh.vertexCount);
    check(mesh.vertexCount >= 1 && mesh.vertexCount <= tav::kSensorMeshMaxVertices);
    check(mesh.positions.size() == 3 * vertices && mesh.normals.size() == 3 * vertices &&
          mesh.colors.size() == 3 * vertices);
    check(!mesh.indices.empty());
    for (const std::uint16_t index : mesh.indices) {
        check(index < vertices);
    }
    return 0;
}
