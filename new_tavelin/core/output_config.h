#pragma once

#include "core/core_texts.h"
#include "core/udp_route.h"

#include <QString>

#include <cstdint>

class QSettings;

namespace tav {

// One UDP route as the settings describe it.
struct OutputRouteConfig {
    bool enabled = false;
    std::int32_t mode = 0;  // 0..4, see kRouteModeLabels
    std::int32_t rateHz = 120;
    QString ip = QStringLiteral("127.0.0.1");
    std::int32_t port = 15001;
};

// The whole output configuration the controller keeps and applies to the output.
struct OutputConfig {
    static constexpr std::int32_t kFirstPort = 15001;

    bool udpSendEnabled = false;  // never stored: sending is off after every start
    OutputRouteConfig routes[kUdpRouteCount];
    std::int32_t exportCoordFrame = 1;
    bool recordingEnabled = false;
    QString storageDirectory;
    std::int32_t recordFileFormat = 0;  // 0 CSV, 1 BVH

    // Route 0 enabled; route i on port 15001 + i.
    OutputConfig();
};

// The route modes in the order the settings dialog offers them.
struct RouteModeLabel {
    std::int32_t mode;
    CoreText label;
};
constexpr RouteModeLabel kRouteModeLabels[] = {
    {0, CoreText::RouteModeCoilPoses},
    {4, CoreText::RouteModeCoilPosesWithImu},
    {1, CoreText::RouteModeJointsToWrist},
    {3, CoreText::RouteModeJointsToForearm},
    {2, CoreText::RouteModeBody},
};

namespace settings_key {
constexpr char kRoutePrefix[] = "output/route/%1/";  // then enabled, mode, ip, port
constexpr char kLegacyRouteIp[] = "output/udp_target_ip";
constexpr char kLegacyRoutePort[] = "output/udp_target_port";
constexpr char kLegacyRouteMode[] = "output/udp_mode";
constexpr char kRetiredExportCoordFrame[] = "output/export_coord_frame";
constexpr char kRetiredUdpSendHz[] = "output/udp_send_hz";
constexpr char kStorageDirectory[] = "output/storage_directory";
constexpr char kRecordFileFormat[] = "output/record_file_format";
}  // namespace settings_key

// Reads the stored routes (per-route keys when route 0's port is stored, else the single older
// route), folder and format; unknown modes and formats become 0. Writes nothing back but the
// removal of the two retired keys. dataRoot is the folder when none is stored.
OutputConfig loadOutputConfig(QSettings& settings, const QString& dataRoot);

// The address a route's text names; the local host, and false, when the text is no IP address.
bool parseRouteAddress(const QString& text, QHostAddress* address);

// The routes for the sender thread: rate clamped to 1..240, a port outside 1..65535 becomes
// 15001 and an address that does not parse the local host. The clamped rate and the corrected
// port are written back into config; the address text is kept as entered.
void resolveUdpRoutes(OutputConfig& config, UdpRoute (&routes)[kUdpRouteCount]);

// The log line that reports an applied configuration with its resolved routes.
QString outputConfigLogLine(const OutputConfig& config, const UdpRoute (&routes)[kUdpRouteCount]);

}  // namespace tav
