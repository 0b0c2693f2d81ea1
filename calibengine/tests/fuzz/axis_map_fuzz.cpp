// Arbitrary bytes as an axis-map JSON document: a refused document says why, an accepted map
// holds only finite numbers, and five coil poses go through it without fault.
#include "frontend/axis_map.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    calibengine::AxisMap map;
    std::string error;
    if (!calibengine::AxisMap::from_json_text(std::string(reinterpret_cast<const char*>(data), size), &map, &error)) {
        if (error.empty()) {
            __builtin_trap();
        }
        return 0;
    }
    if (!map.R_source_hw_to_urdf.allFinite() || !map.R_coil_body_hw_to_urdf.allFinite()) {
        __builtin_trap();
    }
    double pos[3 * calibengine::kCoilCount];
    double quat[4 * calibengine::kCoilCount];
    for (int c = 0; c < calibengine::kCoilCount; ++c) {
        pos[3 * c] = 0.01 * c;
        pos[3 * c + 1] = -0.02;
        pos[3 * c + 2] = 0.05;
        quat[4 * c] = 1.0;
        quat[4 * c + 1] = quat[4 * c + 2] = quat[4 * c + 3] = 0.0;
    }
    double outPos[3 * calibengine::kCoilCount];
    double outQuat[4 * calibengine::kCoilCount];
    map.transform_poses(pos, quat, outPos, outQuat);
    return 0;
}
