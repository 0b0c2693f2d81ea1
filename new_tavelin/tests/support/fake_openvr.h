#pragma once

// Control surface of the test OpenVR runtime (a shared library exporting the runtime's entry
// points and a system interface that serves the devices set here).
#include "output/openvr_tracked_pose.h"

#include <cstdint>

// The application's own type, so the system interface's functions have the types it calls.
using FakeVrPose = tav::OpenVrTrackedPose;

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
