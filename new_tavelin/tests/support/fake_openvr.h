#pragma once

// Control surface of the test OpenVR runtime (a shared library exporting the runtime's entry
// points and a system interface that serves the devices set here).
#include <cstdint>

struct FakeVrPose {
    float deviceToAbsolute[3][4];
    float velocity[3];
    float angularVelocity[3];
    int trackingResult;
    bool poseIsValid;
    bool deviceIsConnected;
};
static_assert(sizeof(FakeVrPose) == 80);

struct FakeVrDevice {
    std::uint32_t index;
    int deviceClass;      // 3 generic tracker
    char serial[32];
    int serialError;      // non-zero: the property read fails
    bool connected;
    FakeVrPose pose;
};

extern "C" {
using FakeVrSetDevicesFn = void (*)(const FakeVrDevice* devices, int count);
using FakeVrSetStartFn = void (*)(bool installed, int initError, int interfaceError);
using FakeVrShutdownsFn = int (*)();
}
