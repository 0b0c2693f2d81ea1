/*
 * Follows the output settings from an INI file to the UDP routes in use. loadOutputConfig fills a
 * config and drops retired keys from the file; it lets a port of 0 through. resolveUdpRoutes then
 * builds the routes, replaces unusable values and writes the corrected rate and port back into the
 * config. outputConfigLogLine describes config and routes together, so the routes must be resolved
 * again after a change to the config.
 */
#include "core/app_paths.h"
#include "core/output_config.h"
#include "core_test_support.h"

#include <QSettings>

#include <gtest/gtest.h>

namespace tav {
namespace {

// What one route should hold after loading. With no keys stored, the port is 15001 plus the index,
// so route 7 has 15008.
struct StoredRoute {
    int index;
    bool enabled;
    int mode;
    const char* ip;
    int port;
};

TEST(OutputConfig, LoadsStoredOrOlderKeysAndRemovesTheRetiredOnes)
{
    struct Case {
        const char* name;
        // Each doubled backslash is a single one in the file, where QSettings reads it as the
        // group separator: route\0\port is the key output/route/0/port.
        QByteArray ini;
        StoredRoute route0;
        StoredRoute other;  // one further route to check
        bool storedFolder;
        int format;
    } const kCases[] = {
        {"no keys: defaults", "", {0, true, 0, "127.0.0.1", 15001}, {7, false, 0, "127.0.0.1", 15008}, false, 0},
        {"older keys, unknown mode 7",
         "[output]\nudp_target_ip=10.0.0.9\nudp_target_port=16000\nudp_mode=7\nexport_coord_frame=0\n"
         "udp_send_hz=500\n",
         {0, true, 0, "10.0.0.9", 16000},
         {1, false, 0, "127.0.0.1", 15002},
         false,
         0},
        {"older keys, mode 3 kept", "[output]\nudp_mode=3\nrecord_file_format=1\n",
         {0, true, 3, "127.0.0.1", 15001}, {2, false, 0, "127.0.0.1", 15003}, false, 1},
        {"route keys: route 3 mode 9 and format 2 become 0",
         "[output]\nroute\\0\\port=15001\nroute\\0\\enabled=false\nroute\\3\\enabled=true\nroute\\3\\mode=9\n"
         "route\\3\\ip=192.168.1.20\nroute\\3\\port=17000\nudp_target_ip=10.0.0.9\nrecord_file_format=2\n"
         "storage_directory=/tmp/rec\n",
         {0, false, 0, "127.0.0.1", 15001},
         {3, true, 0, "192.168.1.20", 17000},
         true,
         0},
        {"route keys: mode 4 kept, port 0 loaded as stored",
         "[output]\nroute\\0\\port=0\nroute\\0\\mode=4\n", {0, true, 4, "127.0.0.1", 0},
         {5, false, 0, "127.0.0.1", 15006}, false, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        test::TempAppEnv env;
        env.writeIni(c.ini);
        QSettings settings(env.iniPath(), QSettings::IniFormat);
        const OutputConfig config = loadOutputConfig(settings, QStringLiteral("/data/root"));
        for (const StoredRoute& want : {c.route0, c.other}) {
            const OutputRouteConfig& r = config.routes[want.index];
            EXPECT_EQ(r.enabled, want.enabled) << want.index;
            EXPECT_EQ(r.mode, want.mode) << want.index;
            EXPECT_EQ(r.ip, QString::fromLatin1(want.ip)) << want.index;
            EXPECT_EQ(r.port, want.port) << want.index;
            // The second row stores udp_send_hz=500 and still gets 120, so the retired key has no
            // effect on the rate.
            EXPECT_EQ(r.rateHz, 120);
        }
        EXPECT_FALSE(config.udpSendEnabled);
        EXPECT_FALSE(config.recordingEnabled);
        EXPECT_EQ(config.exportCoordFrame, 1);
        EXPECT_EQ(config.storageDirectory, c.storedFolder ? QStringLiteral("/tmp/rec") : QStringLiteral("/data/root"));
        EXPECT_EQ(config.recordFileFormat, c.format);
        // Writes the pending removals to disk before the file is opened a second time.
        settings.sync();
        QSettings reread(env.iniPath(), QSettings::IniFormat);
        EXPECT_FALSE(reread.contains(QStringLiteral("output/export_coord_frame")));
        EXPECT_FALSE(reread.contains(QStringLiteral("output/udp_send_hz")));
        EXPECT_FALSE(reread.contains(QStringLiteral("output/route/1/port")));  // nothing else written
    }
}

TEST(OutputConfig, ResolvedRoutesCorrectRatePortAndAddress)
{
    // Rates are held to 1 to 240, so 500 gives 240 and 0 gives 1. Ports 0 and 70000 both become
    // 15001, and an address that does not parse sends to 127.0.0.1.
    struct Case {
        const char* name;
        int rateHz;
        int port;
        const char* ip;
        int wantRateHz;
        int wantPort;
        const char* wantAddress;
    } const kCases[] = {
        {"as stored", 200, 16000, "10.1.2.3", 200, 16000, "10.1.2.3"},
        {"port 0", 120, 0, "127.0.0.1", 120, 15001, "127.0.0.1"},
        {"port 70000", 120, 70000, "127.0.0.1", 120, 15001, "127.0.0.1"},
        {"rate above 240", 500, 15001, "127.0.0.1", 240, 15001, "127.0.0.1"},
        {"rate 0", 0, 15001, "127.0.0.1", 1, 15001, "127.0.0.1"},
        {"address that does not parse", 120, 15001, "not an address", 120, 15001, "127.0.0.1"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        OutputConfig config;
        config.routes[2].enabled = true;
        config.routes[2].mode = 3;
        config.routes[2].rateHz = c.rateHz;
        config.routes[2].port = c.port;
        config.routes[2].ip = QString::fromLatin1(c.ip);
        UdpRoute routes[kUdpRouteCount];
        resolveUdpRoutes(config, routes);
        EXPECT_TRUE(routes[2].enabled);
        EXPECT_EQ(routes[2].mode, 3);
        EXPECT_EQ(routes[2].rateHz, c.wantRateHz);
        EXPECT_EQ(routes[2].port, c.wantPort);
        EXPECT_EQ(routes[2].address.toString(), QString::fromLatin1(c.wantAddress));
        EXPECT_EQ(config.routes[2].rateHz, c.wantRateHz);  // written back
        EXPECT_EQ(config.routes[2].port, c.wantPort);
        EXPECT_EQ(config.routes[2].ip, QString::fromLatin1(c.ip));  // the text as entered
    }
}

TEST(OutputConfig, LogLineOfTheDefaultsAndOfAFullConfiguration)
{
    test::TempAppEnv env;
    OutputConfig config;
    config.storageDirectory = dataRootDir();
    UdpRoute routes[kUdpRouteCount];
    resolveUdpRoutes(config, routes);
    EXPECT_EQ(outputConfigLogLine(config, routes),
              QStringLiteral("出口设置: UDP=off 路数=1 127.0.0.1:15001 record=off fmt=CSV dir=") + dataRootDir());

    config.udpSendEnabled = true;
    config.recordingEnabled = true;
    config.recordFileFormat = 1;
    config.storageDirectory.clear();
    config.routes[4].enabled = true;
    // This text does not parse as an address, so the log shows 127.0.0.1. Its %1 is also a
    // QString::arg placeholder, which would disturb a line built with arg if the raw text got in.
    config.routes[4].ip = QStringLiteral("10.0.0.%1");
    resolveUdpRoutes(config, routes);
    EXPECT_EQ(outputConfigLogLine(config, routes),
              QStringLiteral("出口设置: UDP=on 路数=2 127.0.0.1:15001 127.0.0.1:15005 record=on fmt=BVH dir=(未设置)"));
}

}  // namespace
}  // namespace tav
