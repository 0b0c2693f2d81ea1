#include "fake_openvr.h"
#include "output/openvr_runtime.h"
#include "output/tracker_pose_service.h"
#include "platform/registry_reader.h"
#include "tracker_test_support.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <dlfcn.h>

namespace tav {
namespace {

// Answers a single key and name pair with a backslash path; any other query gives an empty string,
// as a missing value would.
class FakeRegistry : public RegistryReader {
public:
    QString value(const QString& key, const QString& name) const override
    {
        return key == QLatin1String("HKEY_LOCAL_MACHINE\\Software\\Valve\\Steam") && name == QLatin1String("InstallPath")
                   ? QStringLiteral("C:\\Steam")
                   : QString();
    }
};

TEST(OpenVrPaths, CandidatesEndWithTheBareNameAndSteamComesFromTheRegistry)
{
    const FakeRegistry registry;
    // The separators come out as forward slashes, so the candidate paths below can be joined on
    // both kinds of system.
    EXPECT_EQ(steamInstallDir(registry), QStringLiteral("C:/Steam"));
    EXPECT_EQ(steamInstallDir(NativeRegistryReader()), QString());
    const QStringList paths = openVrCandidatePaths(QStringLiteral("/opt/app"), QStringLiteral("C:/Steam"));
    // The order is the search order: the program's own folder, then SteamVR, then the bare name. A
    // name without a slash leaves the search to the system loader, so it has to come last or it
    // would win over the others.
    EXPECT_EQ(paths, (QStringList{QStringLiteral("/opt/app/libopenvr_api.so"),
                                  QStringLiteral("C:/Steam/steamapps/common/SteamVR/bin/linux64/libopenvr_api.so"),
                                  QStringLiteral("C:/Steam/steamapps/common/SteamVR/bin/linux32/libopenvr_api.so"),
                                  QStringLiteral("libopenvr_api.so")}));
}

TEST(OpenVrPaths, NoLibraryListsEveryPathTried)
{
    test::ensureCoreApplication();
    QTemporaryDir empty;
    OpenVrRuntime runtime(nullptr, empty.path());
    QString error;
    EXPECT_FALSE(runtime.ensureInitialized(&error));
    // With no Steam folder found the list shrinks to two entries, and the message names both in
    // the order they were tried.
    const QString tried = empty.path() + QStringLiteral("/libopenvr_api.so; libopenvr_api.so");
    EXPECT_EQ(error, QStringLiteral("找不到 openvr_api.dll（已试: %1）").arg(tried));
    EXPECT_EQ(runtime.lastError(), error);
}

TEST(OpenVrAngles, ZyxAnglesAndTheStraightUpCase)
{
    const auto matrix = [](double rollDeg, double pitchDeg, double yawDeg, float m[3][4]) {
        const double r = rollDeg * M_PI / 180, p = pitchDeg * M_PI / 180, y = yawDeg * M_PI / 180;
        const double cr = std::cos(r), sr = std::sin(r), cp = std::cos(p), sp = std::sin(p), cy = std::cos(y),
                     sy = std::sin(y);
        // The product Rz(yaw) * Ry(pitch) * Rx(roll), written out. trackerAnglesDeg() has to undo
        // exactly this order; with another order the mixed cases below would give other angles.
        const double R[3][3] = {{cy * cp, cy * sp * sr - sy * cr, cy * sp * cr + sy * sr},
                                {sy * cp, sy * sp * sr + cy * cr, sy * sp * cr - cy * sr},
                                {-sp, cp * sr, cp * cr}};
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                m[i][j] = float(R[i][j]);
            }
            m[i][3] = 0;
        }
    };
    // At pitch 90 roll and yaw turn about the same axis, and the matrix keeps just their
    // difference. Roll 0 and yaw 25 leave sin(0 - 25) and cos(0 - 25) in the first row, so the
    // expected answer is roll -25 with yaw set to 0.
    struct Case {
        double roll, pitch, yaw;
        double expected[3];
    } const cases[] = {
        {10, 20, 30, {10, 20, 30}},
        {-40, -5, 170, {-40, -5, 170}},
        {0, 90, 0, {0, 90, 0}},
        {0, 90, 25, {-25, 90, 0}},  // straight up: the turn shows as roll
    };
    for (const Case& c : cases) {
        float m[3][4];
        matrix(c.roll, c.pitch, c.yaw, m);
        double angles[3];
        trackerAnglesDeg(m, angles);
        for (int a = 0; a < 3; ++a) {
            EXPECT_NEAR(angles[a], c.expected[a], 1e-3) << c.roll << " " << c.pitch << " " << c.yaw << " axis " << a;
        }
    }
}

// Makes a connected device that gets a row and has an unturned pose, moved xM metres along x. With
// the defaults its status reads as tracking OK; callers change single fields to reach the other
// texts.
FakeVrDevice tracker(std::uint32_t index, const char* serial, float xM, bool valid = true, int result = 200)
{
    FakeVrDevice d{};
    d.index = index;
    d.deviceClass = 3;
    // The struct was zeroed and one byte is left out of the copy, so a serial that is too long is
    // cut and still ends in a null.
    std::strncpy(d.serial, serial, sizeof d.serial - 1);
    d.connected = true;
    d.pose.deviceIsConnected = true;
    d.pose.poseIsValid = valid;
    d.pose.trackingResult = result;
    d.pose.deviceToAbsolute[0][0] = d.pose.deviceToAbsolute[1][1] = d.pose.deviceToAbsolute[2][2] = 1.0f;
    d.pose.deviceToAbsolute[0][3] = xM;
    return d;
}

// The test runtime copied into a fresh folder as the program's own library.
class FakeRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::ensureCoreApplication();
        // Copied anew for each test, into a folder of its own, so devices and start results set by
        // one test do not reach the next.
        install(TAV_FAKE_OPENVR_PATH);
    }
    void TearDown() override
    {
        // The handle stays null when install() stops early at a failed copy or load.
        if (handle) {
            dlclose(handle);
        }
    }

    void install(const char* source)
    {
        // The file takes the name that the runtime looks for first in the program folder, so no
        // installed OpenVR can be picked up instead.
        const QString target = dir.path() + QStringLiteral("/libopenvr_api.so");
        ASSERT_TRUE(QFile::copy(QString::fromUtf8(source), target));
        // The loader keeps one instance per file. When the runtime opens the same path it gets
        // this instance, and the functions looked up below change the state that the runtime
        // reads.
        handle = dlopen(QFile::encodeName(target).constData(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr);
        setDevices = reinterpret_cast<FakeVrSetDevicesFn>(dlsym(handle, "fakevr_set_devices"));
        setStart = reinterpret_cast<FakeVrSetStartFn>(dlsym(handle, "fakevr_set_start"));
    }

    std::unique_ptr<OpenVrRuntime> runtime() { return std::make_unique<OpenVrRuntime>(nullptr, dir.path()); }

    QTemporaryDir dir;
    void* handle = nullptr;
    FakeVrSetDevicesFn setDevices = nullptr;
    FakeVrSetStartFn setStart = nullptr;
};

TEST_F(FakeRuntimeTest, RowsSortBySerialThenIndexWithStatusTexts)
{
    FakeVrDevice devices[] = {
        tracker(4, "TRK-B", 0.1f), tracker(9, "TRK-A", 0.2f), tracker(1, "trk-a", 0.3f),
        tracker(7, "TRK-C", 0.4f), tracker(2, "TRK-C", 0.5f), tracker(5, "TRK-D", 0.6f, false, 200),
        tracker(6, "TRK-E", 0.7f, true, 300),
    };
    // An HMD is no tracker row, and it is missing from the expected order below. The device with a
    // serial error does get a row, shown as "--".
    FakeVrDevice hmd = tracker(0, "HMD", 0.0f);
    hmd.deviceClass = 1;
    FakeVrDevice noSerial = tracker(3, "", 0.8f);
    noSerial.serialError = 2;
    FakeVrDevice gone = tracker(8, "TRK-F", 0.9f);
    gone.pose.deviceIsConnected = false;
    std::vector<FakeVrDevice> all(std::begin(devices), std::end(devices));
    all.push_back(hmd);
    all.push_back(noSerial);
    all.push_back(gone);
    setDevices(all.data(), int(all.size()));

    TrackerPoseService service(runtime());
    service.startVivePolling();
    ASSERT_TRUE(service.isViveConnected());
    QStringList order;
    for (const TrackerEntry& row : service.viveEntries()) {
        order << QStringLiteral("%1@%2").arg(row.serial).arg(row.index);
    }
    // Serials compare by character code: "-" sorts before the capitals and "trk-a" after them.
    // Equal serials fall back to the index, so TRK-C@2 precedes TRK-C@7 although it was added
    // later.
    EXPECT_EQ(order.join(QLatin1Char(' ')),
              QStringLiteral("--@3 TRK-A@9 TRK-B@4 TRK-C@2 TRK-C@7 TRK-D@5 TRK-E@6 TRK-F@8 trk-a@1"));
    // Returns the first row with that serial, or a default entry when there is none, whose empty
    // status then fails the comparison.
    const auto row = [&](const char* serial) {
        for (const TrackerEntry& r : service.viveEntries()) {
            if (r.serial == QLatin1String(serial)) {
                return r;
            }
        }
        return TrackerEntry{};
    };
    EXPECT_EQ(row("TRK-A").status, QStringLiteral("跟踪OK"));
    // The position is a float in metres, widened before the scaling. 0.2f becomes about 200.000003
    // mm, so a plain 200.0 would not match exactly.
    EXPECT_DOUBLE_EQ(row("TRK-A").positionMm[0], double(0.2f) * 1000.0);
    EXPECT_EQ(row("TRK-D").status, QStringLiteral("位姿无效|跟踪OK"));
    EXPECT_EQ(row("TRK-D").tracked, 0);
    // The matrix holds 0.6 m, but an invalid pose must not give out its position.
    EXPECT_DOUBLE_EQ(row("TRK-D").positionMm[0], 0.0);
    EXPECT_EQ(row("TRK-E").status, QStringLiteral("仅旋转"));
    EXPECT_EQ(row("TRK-F").status, QStringLiteral("未连接"));
}

TEST_F(FakeRuntimeTest, OriginSubtractsAndSurvivesASourceSwitch)
{
    FakeVrDevice devices[] = {tracker(1, "A", 0.5f), tracker(2, "B", 1.5f), tracker(3, "C", 2.0f, false)};
    setDevices(devices, 3);
    TrackerPoseService service(runtime());
    service.startVivePolling();
    // Device C has an invalid pose and Z does not exist. A refused call must leave the origin
    // unset.
    EXPECT_FALSE(service.setOriginTracker(QStringLiteral("C")));  // not tracked
    EXPECT_FALSE(service.setOriginTracker(QStringLiteral("Z")));
    EXPECT_FALSE(service.originSet());
    ASSERT_TRUE(service.setOriginTracker(QStringLiteral("A")));
    // Entry 1 is B: 1.5 m less the origin's 0.5 m gives 1000 mm.
    EXPECT_NEAR(service.viveEntries().at(1).positionMm[0], 1000.0, 1e-3);

    // The switch drops the connection and the rows but keeps the origin, which is checked after
    // the way back.
    service.setSource(TrackerSource::Pico);
    EXPECT_FALSE(service.isViveConnected());
    EXPECT_TRUE(service.viveEntries().isEmpty());
    service.setSource(TrackerSource::Vive);
    // The reconnection comes from polling, so it needs running events and time.
    ASSERT_TRUE(test::waitUntil([&] { return service.isViveConnected(); }, 3000));
    EXPECT_TRUE(service.originSet());
    EXPECT_NEAR(service.viveEntries().at(1).positionMm[0], 1000.0, 1e-3);
    service.clearOrigin();
    EXPECT_FALSE(service.originSet());
    EXPECT_NEAR(service.viveEntries().at(1).positionMm[0], 1500.0, 1e-3);
}

TEST_F(FakeRuntimeTest, StartFailuresGiveTheirTextsAndAreLoggedOncePerStreak)
{
    struct Case {
        bool installed;
        int initError, interfaceError;
        QString expected;
    } const cases[] = {
        {false, 0, 0, QStringLiteral("未检测到 SteamVR 运行时，请先启动 SteamVR")},
        {true, 108, 0, QStringLiteral("VR_Init 失败 (108): Hmd Not Found")},
        {true, 0, 105, QStringLiteral("获取 IVRSystem 失败 (105)")},
    };
    // Each case fails one step later than the one before: the installed check, the init call, then
    // the interface request. A fresh runtime per case keeps an earlier error out of the next.
    for (const Case& c : cases) {
        setStart(c.installed, c.initError, c.interfaceError);
        auto rt = runtime();
        QString error;
        EXPECT_FALSE(rt->ensureInitialized(&error));
        EXPECT_EQ(error, c.expected);
    }
    setStart(false, 0, 0);
    // Declared before the service, because the clock lambda holds a reference to it and the
    // service is destroyed first.
    qint64 nowMs = 10'000;
    TrackerPoseService service(runtime());
    service.setWallClock([&nowMs] { return nowMs; });
    QSignalSpy log(&service, &TrackerPoseService::logMessage);
    service.startVivePolling();
    ASSERT_TRUE(test::waitUntil([&] { return log.size() == 1; }));
    EXPECT_EQ(log.at(0).at(0).toString(),
              QStringLiteral("[openvr] 暂不可用（将每 2s 重试）: 未检测到 SteamVR 运行时，请先启动 SteamVR"));
    // The injected clock moves on by the 2 s that the log line names as the retry interval, and
    // the 3 s limit below covers that span in real time as well.
    nowMs += 2000;
    setStart(true, 0, 0);
    ASSERT_TRUE(test::waitUntil([&] { return service.isViveConnected(); }, 3000));
    EXPECT_TRUE(log.last().at(0).toString().startsWith(QStringLiteral("[openvr] connected: ")));
    EXPECT_TRUE(service.lastOpenVrError().isEmpty());
    EXPECT_EQ(service.openVrLibraryPath(), dir.path() + QStringLiteral("/libopenvr_api.so"));
}

class NoInstalledCheckTest : public FakeRuntimeTest {
protected:
    // Does not call the base SetUp, which would install the full library first; QFile::copy
    // refuses to overwrite, so the second install would then fail.
    void SetUp() override
    {
        test::ensureCoreApplication();
        install(TAV_FAKE_OPENVR_LEAN_PATH);
    }
};

TEST_F(NoInstalledCheckTest, ALibraryWithoutTheInstalledCheckStillStarts)
{
    // Confirms the premise: if the symbol were there, the start below would prove nothing about
    // its absence.
    ASSERT_EQ(dlsym(handle, "VR_IsRuntimeInstalled"), nullptr);
    auto rt = runtime();
    QString error;
    EXPECT_TRUE(rt->ensureInitialized(&error)) << error.toStdString();
}

TEST(TrackerAssignment, HandSerialsAreTrimmedAndExclusive)
{
    test::ensureCoreApplication();
    TrackerPoseService service;
    QSignalSpy updated(&service, &TrackerPoseService::updated);
    service.setTrackerSerialForHand(1, QStringLiteral("  LHR-1 "));
    EXPECT_EQ(service.trackerSerialForHand(1), QStringLiteral("LHR-1"));
    // A tracker can serve one hand at a time, so giving it to hand 0 has to take it from hand 1.
    service.setTrackerSerialForHand(0, QStringLiteral("LHR-1"));
    EXPECT_EQ(service.trackerSerialForHand(0), QStringLiteral("LHR-1"));
    EXPECT_TRUE(service.trackerSerialForHand(1).isEmpty());
    const int before = updated.size();
    // Trimmed, the serial equals the stored one, so nothing changes and no update signal may go
    // out.
    service.setTrackerSerialForHand(0, QStringLiteral("LHR-1 "));
    EXPECT_EQ(updated.size(), before);
}

}  // namespace
}  // namespace tav
