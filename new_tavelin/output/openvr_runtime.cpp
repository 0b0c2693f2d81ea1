/*
 * Finds and loads the OpenVR library at run time, starts it as a background application and turns
 * its generic trackers into table rows. ensureInitialized does the whole start-up, from loading
 * through the system interface, and readTrackers returns no rows until that has succeeded. The
 * interface is called through numbered slots of its function table, so the slot numbers and
 * argument types must match the interface version requested. Failures leave their text in error_
 * and, when given, in the caller's string. The entry points and the system pointer belong to the
 * loaded library and are dropped along with it.
 */
#include "output/openvr_runtime.h"

#include "output/tracker_texts.h"
#include "platform/registry_reader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace tav {
namespace {

constexpr double kRadToDeg = 57.29577951308232;
constexpr double kGimbalEpsilon = 1e-6;
constexpr double kQuatNormEpsilon = 1e-12;

// Calls slot `slot` of the interface's virtual function table with the object as first argument.
template <typename R, typename... Args>
R callSlot(void* object, int slot, Args... args)
{
    using Fn = R (*)(void*, Args...);
    // The object's first word points to its function table. Fn is built from the types of the
    // arguments as passed, so each call must use exactly the callee's types: 0.0f rather than 0,
    // for example, for a float parameter.
    void** table = *static_cast<void***>(object);
    return reinterpret_cast<Fn>(table[slot])(object, args...);
}

// Unit quaternion w, x, y, z of a rotation matrix: trace branch or the largest diagonal element.
void matrixToQuat(const float m[3][4], double q[4])
{
    const double m00 = m[0][0], m11 = m[1][1], m22 = m[2][2];
    const double trace = m00 + m11 + m22;
    // Each branch divides by four times the component it computes first, chosen so that it is not
    // near zero. The identity has trace 3, which gives s = 4 and w = 1.
    if (trace > 0.0) {
        const double s = std::sqrt(trace + 1.0) * 2.0;
        q[0] = 0.25 * s;
        q[1] = (m[2][1] - m[1][2]) / s;
        q[2] = (m[0][2] - m[2][0]) / s;
        q[3] = (m[1][0] - m[0][1]) / s;
    } else if (m00 > m11 && m00 > m22) {
        // Here s is 4x. A half turn about x has diagonal (1, -1, -1) and trace -1, so s = 4, x = 1
        // and the other components are 0.
        const double s = std::sqrt(1.0 + m00 - m11 - m22) * 2.0;
        q[0] = (m[2][1] - m[1][2]) / s;
        q[1] = 0.25 * s;
        q[2] = (m[0][1] + m[1][0]) / s;
        q[3] = (m[0][2] + m[2][0]) / s;
    } else if (m11 > m22) {
        const double s = std::sqrt(1.0 + m11 - m00 - m22) * 2.0;
        q[0] = (m[0][2] - m[2][0]) / s;
        q[1] = (m[0][1] + m[1][0]) / s;
        q[2] = 0.25 * s;
        q[3] = (m[1][2] + m[2][1]) / s;
    } else {
        const double s = std::sqrt(1.0 + m22 - m00 - m11) * 2.0;
        q[0] = (m[1][0] - m[0][1]) / s;
        q[1] = (m[0][2] + m[2][0]) / s;
        q[2] = (m[1][2] + m[2][1]) / s;
        q[3] = 0.25 * s;
    }
    const double norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    // The norm check avoids dividing by zero; otherwise this removes the small length error left
    // by a matrix that is not perfectly orthonormal.
    if (norm > kQuatNormEpsilon) {
        for (int i = 0; i < 4; ++i) {
            q[i] /= norm;
        }
    }
}

QString trackingResultText(int result)
{
    switch (result) {
    case 1: return trackerText(TrackerText::StatusUninitialized);
    case 100: return trackerText(TrackerText::StatusCalibrating);
    case 101: return trackerText(TrackerText::StatusCalibratingOutOfRange);
    case 200: return trackerText(TrackerText::StatusRunningOk);
    case 201: return trackerText(TrackerText::StatusRunningOutOfRange);
    case 300: return trackerText(TrackerText::StatusRotationOnly);
    // An unlisted code is put into the text, so the number stays visible to the user.
    default: return trackerText(TrackerText::StatusUnknown).arg(result);
    }
}

}  // namespace

QString steamInstallDir(const RegistryReader& registry)
{
    static const char* const kKeys[] = {"HKEY_CURRENT_USER\\Software\\Valve\\Steam",
                                        "HKEY_LOCAL_MACHINE\\Software\\Valve\\Steam",
                                        "HKEY_LOCAL_MACHINE\\Software\\WOW6432Node\\Valve\\Steam"};
    // The first non-empty value wins: the current user's key goes before the machine-wide ones,
    // and within a key SteamPath goes before InstallPath.
    for (const char* key : kKeys) {
        for (const char* value : {"SteamPath", "InstallPath"}) {
            const QString dir = registry.value(QString::fromLatin1(key), QString::fromLatin1(value));
            if (!dir.isEmpty()) {
                return QString(dir).replace(QLatin1Char('\\'), QLatin1Char('/'));
            }
        }
    }
    return {};
}

QStringList openVrCandidatePaths(const QString& appDir, const QString& steamDir)
{
    // A library beside the program takes precedence over the SteamVR folders, and the 64-bit
    // folder over the 32-bit one. An empty directory contributes no path, which keeps a lone
    // leading '/' from pointing at the file system root.
    const QString file = QString::fromLatin1(openvr::kLibraryFile);
    QStringList paths;
    if (!appDir.isEmpty()) {
        paths << appDir + QLatin1Char('/') + file;
    }
    if (!steamDir.isEmpty()) {
        paths << steamDir + QStringLiteral("/steamapps/common/SteamVR/bin/linux64/") + file
              << steamDir + QStringLiteral("/steamapps/common/SteamVR/bin/linux32/") + file;
    }
    paths << file;
    paths.removeDuplicates();
    return paths;
}

void trackerAnglesDeg(const float m[3][4], double outDeg[3])
{
    // For R = Rz(yaw) * Ry(pitch) * Rx(roll) the first column holds yaw and pitch alone. A quarter
    // turn about z has m00 = 0 and m10 = 1, giving yaw 90 and pitch 0.
    const double m00 = m[0][0], m10 = m[1][0], m20 = m[2][0];
    const double horizontal = std::sqrt(m00 * m00 + m10 * m10);
    const double pitch = std::atan2(-m20, horizontal);
    double roll, yaw;
    if (horizontal > kGimbalEpsilon) {
        yaw = std::atan2(m10, m00);
        roll = std::atan2(double(m[2][1]), double(m[2][2]));
    } else {
        // Pointing straight up or down: yaw is folded into roll.
        yaw = 0.0;
        // With yaw fixed at 0 the middle column and row reduce to m11 = cos(roll) and m12 =
        // -sin(roll), whatever the pitch.
        roll = std::atan2(-double(m[1][2]), double(m[1][1]));
    }
    outDeg[0] = roll * kRadToDeg;
    outDeg[1] = pitch * kRadToDeg;
    outDeg[2] = yaw * kRadToDeg;
}

// The registry reader is borrowed and read at each library search, so it must outlive this object;
// null skips the Steam folders.
OpenVrRuntime::OpenVrRuntime(const RegistryReader* registry, QString appDir)
    : registry_(registry), appDir_(std::move(appDir))
{
}

OpenVrRuntime::~OpenVrRuntime() { shutdownRuntime(); }

// These addresses point into the library, so they must not outlive its unloading.
void OpenVrRuntime::clearEntryPoints()
{
    init_ = nullptr;
    shutdown_ = nullptr;
    getInterface_ = nullptr;
    isInstalled_ = nullptr;
    describeError_ = nullptr;
}

// Returns false so that callers can record the text and leave in one statement; error may be null.
bool OpenVrRuntime::fail(const QString& text, QString* error)
{
    error_ = text;
    if (error) {
        *error = text;
    }
    return false;
}

bool OpenVrRuntime::loadLibrary(QString* error)
{
    if (library_.isLoaded()) {
        return true;
    }
    const QString appDir = appDir_.isEmpty() ? QCoreApplication::applicationDirPath() : appDir_;
    const QString steamDir = registry_ ? steamInstallDir(*registry_) : QString();
    QStringList tried;
    for (const QString& path : openVrCandidatePaths(appDir, steamDir)) {
        tried << path;
        // A bare name is searched for by the system loader, so its existence cannot be tested
        // beforehand; paths with a folder are tested and skipped when missing.
        const bool bare = !path.contains(QLatin1Char('/')) && !path.contains(QLatin1Char('\\'));
        if (!bare && !QFileInfo::exists(path)) {
            continue;
        }
        if (!library_.load(bare ? path : QDir::toNativeSeparators(path))) {
            continue;
        }
        init_ = reinterpret_cast<InitFn>(library_.resolve("VR_InitInternal2"));
        shutdown_ = reinterpret_cast<ShutdownFn>(library_.resolve("VR_ShutdownInternal"));
        getInterface_ = reinterpret_cast<GetInterfaceFn>(library_.resolve("VR_GetGenericInterface"));
        isInstalled_ = reinterpret_cast<IsInstalledFn>(library_.resolve("VR_IsRuntimeInstalled"));
        describeError_ = reinterpret_cast<DescribeErrorFn>(library_.resolve("VR_GetVRInitErrorAsEnglishDescription"));
        // Initialising, shutting down and fetching the interface are indispensable. The other two
        // entry points may be null and are tested before use.
        if (init_ && shutdown_ && getInterface_) {
            loadedPath_ = QDir::fromNativeSeparators(path);
            return true;
        }
        // A library lacking a required entry point is released before the next candidate, as
        // library_ holds one at a time and isLoaded() is what a later call takes for success.
        library_.unload();
        clearEntryPoints();
    }
    return fail(trackerText(TrackerText::OpenVrNotFound).arg(tried.join(QStringLiteral("; "))), error);
}

bool OpenVrRuntime::ensureInitialized(QString* error)
{
    if (initialized_) {
        return true;
    }
    if (!loadLibrary(error)) {
        return false;
    }
    // Asking first gives a clearer message than a failed initialisation; without this entry point
    // the question is skipped.
    if (isInstalled_ && !isInstalled_()) {
        return fail(trackerText(TrackerText::OpenVrRuntimeMissing), error);
    }
    int code = 0;
    init_(&code, openvr::kApplicationBackground, nullptr);
    if (code != 0) {
        const char* description = describeError_ ? describeError_(code) : nullptr;
        return fail(trackerText(TrackerText::OpenVrInitFailed)
                        .arg(code)
                        .arg(description ? QString::fromUtf8(description) : QStringLiteral("unknown")),
                    error);
    }
    // The same variable is reused, so it is reset to keep an old value from being read as this
    // call's error.
    code = 0;
    void* system = getInterface_(openvr::kSystemInterface, &code);
    if (!system || code != 0) {
        // The runtime has started but initialized_ is still false, so shutdownRuntime would not
        // stop it; it has to be stopped here. The library stays loaded for another attempt.
        shutdown_();
        return fail(trackerText(TrackerText::OpenVrNoSystem).arg(code), error);
    }
    system_ = system;
    initialized_ = true;
    error_.clear();
    return true;
}

// The runtime's own shutdown is code inside the library, so it must run before the unload. A
// second call finds initialized_ false and does not stop the runtime again.
void OpenVrRuntime::shutdownRuntime()
{
    if (initialized_ && shutdown_) {
        shutdown_();
    }
    system_ = nullptr;
    initialized_ = false;
    library_.unload();
    clearEntryPoints();
    loadedPath_.clear();
}

QList<TrackerEntry> OpenVrRuntime::readTrackers(const double* originMm) const
{
    QList<TrackerEntry> rows;
    if (!initialized_ || !system_) {
        return rows;
    }
    OpenVrTrackedPose poses[openvr::kMaxDevices]{};
    // One call fills the poses of all device slots, indexed by device number; the 0.0f asks for
    // poses without prediction.
    callSlot<void>(system_, openvr::kSlotGetDeviceToAbsoluteTrackingPose, openvr::kUniverseStanding, 0.0f, poses,
                   openvr::kMaxDevices);
    for (std::uint32_t i = 0; i < openvr::kMaxDevices; ++i) {
        if (callSlot<int>(system_, openvr::kSlotGetTrackedDeviceClass, i) != openvr::kClassGenericTracker) {
            continue;
        }
        const OpenVrTrackedPose& pose = poses[i];
        TrackerEntry row;
        row.index = int(i);
        char serial[openvr::kSerialBufferBytes]{};
        int propertyError = 0;
        callSlot<std::uint32_t>(system_, openvr::kSlotGetStringTrackedDeviceProperty, i, openvr::kPropSerialNumber,
                                serial, openvr::kSerialBufferBytes, &propertyError);
        // Guarantees a terminator even if the serial filled the whole buffer.
        serial[openvr::kSerialBufferBytes - 1] = '\0';
        row.serial = propertyError == 0 ? QString::fromUtf8(serial) : QStringLiteral("--");
        row.connected = callSlot<bool>(system_, openvr::kSlotIsTrackedDeviceConnected, i) ? 1 : 0;
        // Position, angles and orientation are filled in only for tracked rows, so readers should
        // look at this flag first.
        row.tracked = pose.poseIsValid && pose.deviceIsConnected ? 1 : 0;
        if (!pose.deviceIsConnected) {
            row.status = trackerText(TrackerText::StatusNotConnected);
        } else {
            row.status = trackingResultText(pose.trackingResult);
            if (!pose.poseIsValid) {
                row.status.prepend(trackerText(TrackerText::StatusPoseInvalidPrefix));
            }
        }
        if (row.tracked) {
            for (int a = 0; a < 3; ++a) {
                // The fourth column is the translation in metres: 0.25 becomes 250 mm.
                row.positionMm[a] = double(pose.deviceToAbsolute[a][3]) * 1000.0;
            }
            trackerAnglesDeg(pose.deviceToAbsolute, row.anglesDeg);
            matrixToQuat(pose.deviceToAbsolute, row.orientation);
        }
        rows << row;
    }
    // The index decides between equal serials, such as several rows showing "--", which keeps the
    // row order the same from one reading to the next.
    std::stable_sort(rows.begin(), rows.end(), [](const TrackerEntry& a, const TrackerEntry& b) {
        const int order = QString::compare(a.serial, b.serial, Qt::CaseSensitive);
        return order != 0 ? order < 0 : a.index < b.index;
    });
    // Untracked rows hold no measured position, so the origin is not subtracted from them.
    if (originMm) {
        for (TrackerEntry& row : rows) {
            if (row.tracked) {
                for (int a = 0; a < 3; ++a) {
                    row.positionMm[a] -= originMm[a];
                }
            }
        }
    }
    return rows;
}

}  // namespace tav
