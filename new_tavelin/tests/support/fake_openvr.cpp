// A small OpenVR runtime of our own for tests: the entry points the application loads and a
// system interface whose virtual table serves scripted devices.
#include "fake_openvr.h"

#include <cstring>
#include <vector>

namespace {

// Plain globals with no lock: the fakevr_set_ functions write them and the served entry points
// read them.
std::vector<FakeVrDevice> gDevices;
bool gInstalled = true;
int gInitError = 0;
int gInterfaceError = 0;
int gShutdowns = 0;

const FakeVrDevice* find(std::uint32_t index)
{
    for (const FakeVrDevice& d : gDevices) {
        if (d.index == index) {
            return &d;
        }
    }
    return nullptr;
}

// Zeroes the whole array first, so a slot without a device reads as all zeros. A device whose
// index is at or past count is skipped: with count 2, index 3 writes nothing.
void getPoses(void*, int, float, FakeVrPose* poses, std::uint32_t count)
{
    std::memset(poses, 0, sizeof(FakeVrPose) * count);
    for (const FakeVrDevice& d : gDevices) {
        if (d.index < count) {
            poses[d.index] = d.pose;
        }
    }
}

int deviceClass(void*, std::uint32_t index)
{
    const FakeVrDevice* d = find(index);
    return d ? d->deviceClass : 0;
}

bool isConnected(void*, std::uint32_t index)
{
    const FakeVrDevice* d = find(index);
    return d && d->connected;
}

std::uint32_t stringProperty(void*, std::uint32_t index, int property, char* buffer, std::uint32_t size, int* error)
{
    const FakeVrDevice* d = find(index);
    if (!d || property != 1002 || d->serialError != 0) {
        *error = d ? d->serialError : 1;
        return 0;
    }
    std::strncpy(buffer, d->serial, size);
    *error = 0;
    // The returned size counts the terminating zero: the serial "ABC" gives 4.
    return std::uint32_t(std::strlen(d->serial) + 1);
}

// Slots that stay null crash when called; 28 is the highest one filled, hence 29 entries.
void* gTable[29] = {};
// Mimics the layout of an object with virtual functions: its first word points to the table, so
// the caller's virtual calls land in gTable.
struct System {
    void** table;
} gSystem{gTable};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) std::uint32_t VR_InitInternal2(int* error, int, const char*)
{
    *error = gInitError;
    return 1;
}

__attribute__((visibility("default"))) void VR_ShutdownInternal() { ++gShutdowns; }

__attribute__((visibility("default"))) void* VR_GetGenericInterface(const char* version, int* error)
{
    // The slot numbers must match the order of the functions in the interface version accepted
    // below.
    gTable[11] = reinterpret_cast<void*>(&getPoses);
    gTable[20] = reinterpret_cast<void*>(&deviceClass);
    gTable[21] = reinterpret_cast<void*>(&isConnected);
    gTable[28] = reinterpret_cast<void*>(&stringProperty);
    *error = gInterfaceError;
    return std::strcmp(version, "IVRSystem_022") == 0 && gInterfaceError == 0 ? &gSystem : nullptr;
}

#ifndef FAKE_OPENVR_WITHOUT_INSTALLED_CHECK
// Defining the macro drops this symbol from the library, so a lookup of it fails.
__attribute__((visibility("default"))) bool VR_IsRuntimeInstalled() { return gInstalled; }
#endif

__attribute__((visibility("default"))) const char* VR_GetVRInitErrorAsEnglishDescription(int)
{
    return "Hmd Not Found";
}

// Copies the array and replaces the earlier set; a count of 0 leaves no devices.
__attribute__((visibility("default"))) void fakevr_set_devices(const FakeVrDevice* devices, int count)
{
    gDevices.assign(devices, devices + count);
}

__attribute__((visibility("default"))) void fakevr_set_start(bool installed, int initError, int interfaceError)
{
    gInstalled = installed;
    gInitError = initError;
    gInterfaceError = interfaceError;
}

// Counts over the library's lifetime and is never reset, so compare it with an earlier reading.
__attribute__((visibility("default"))) int fakevr_shutdowns() { return gShutdowns; }
}
