#pragma once

#include "output/openvr_tracked_pose.h"
#include "output/tracker_entry.h"

#include "platform/shared_library.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace tav {

class RegistryReader;

namespace openvr {
constexpr const char* kLibraryFile = "libopenvr_api.so";
constexpr const char* kSystemInterface = "IVRSystem_022";
constexpr int kApplicationBackground = 3;
constexpr int kUniverseStanding = 1;
constexpr std::uint32_t kMaxDevices = 64;
constexpr int kClassGenericTracker = 3;
constexpr int kPropSerialNumber = 1002;
constexpr std::uint32_t kSerialBufferBytes = 128;
// Slots of the system interface's virtual function table that are called here.
constexpr int kSlotGetDeviceToAbsoluteTrackingPose = 11;
constexpr int kSlotGetTrackedDeviceClass = 20;
constexpr int kSlotIsTrackedDeviceConnected = 21;
constexpr int kSlotGetStringTrackedDeviceProperty = 28;
}  // namespace openvr

// The Steam installation folder from the registry (empty when none), with '/' separators.
QString steamInstallDir(const RegistryReader& registry);
// Library paths to try, in order, without duplicates; the bare file name last.
QStringList openVrCandidatePaths(const QString& appDir, const QString& steamDir);
// Roll, pitch, yaw (degrees) of a 3 x 4 device matrix, z-y-x order.
void trackerAnglesDeg(const float m[3][4], double outDeg[3]);

// The OpenVR runtime, loaded at run time from the program's folder, Steam's SteamVR folder or
// the loader's search path (never the working directory).
class OpenVrRuntime {
public:
    // appDir empty: the program's folder.
    explicit OpenVrRuntime(const RegistryReader* registry = nullptr, QString appDir = {});
    ~OpenVrRuntime();
    OpenVrRuntime(const OpenVrRuntime&) = delete;
    OpenVrRuntime& operator=(const OpenVrRuntime&) = delete;

    bool loadLibrary(QString* error);
    bool ensureInitialized(QString* error);
    void shutdownRuntime();
    // The generic trackers, sorted by serial then device index; originMm subtracted from the
    // position of tracked rows when given.
    QList<TrackerEntry> readTrackers(const double* originMm) const;

    bool isInitialized() const { return initialized_; }
    QString libraryPath() const { return loadedPath_; }
    QString lastError() const { return error_; }

private:
    using InitFn = std::uint32_t (*)(int* error, int applicationType, const char* startupInfo);
    using ShutdownFn = void (*)();
    using GetInterfaceFn = void* (*)(const char* version, int* error);
    using IsInstalledFn = bool (*)();
    using DescribeErrorFn = const char* (*)(int error);

    void clearEntryPoints();
    bool fail(const QString& text, QString* error);

    const RegistryReader* registry_;
    QString appDir_;
    SharedLibrary library_;
    QString loadedPath_;
    InitFn init_ = nullptr;
    ShutdownFn shutdown_ = nullptr;
    GetInterfaceFn getInterface_ = nullptr;
    IsInstalledFn isInstalled_ = nullptr;
    DescribeErrorFn describeError_ = nullptr;
    void* system_ = nullptr;
    bool initialized_ = false;
    QString error_;
};

}  // namespace tav
