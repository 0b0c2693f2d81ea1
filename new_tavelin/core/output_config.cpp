/*
 * Turns stored settings into an output configuration, that configuration into routes with usable
 * addresses and ports, and both into one log line. Loading replaces unknown modes and formats but
 * takes ports and addresses as stored; resolveUdpRoutes corrects those, so it has to run before
 * outputConfigLogLine, which prints the resolved routes beside the configuration's switches and
 * folder.
 */
#include "core/output_config.h"

#include <QSettings>

#include <algorithm>

namespace tav {
namespace {

constexpr std::int32_t kMinRateHz = 1;
constexpr std::int32_t kMaxRateHz = 240;
constexpr std::int32_t kStoredRateHz = 120;  // rates are not stored

// Mode 0 fails this test too, but the callers turn every failure into 0, so the outcome is right:
// 4 stays 4, 0 stays 0 and 7 becomes 0.
bool knownMode(int mode) { return mode >= 1 && mode <= 4; }

QString routeKey(int route, const char* field)
{
    // Route 2 with field "port" gives "output/route/2/port".
    return QString::fromLatin1(settings_key::kRoutePrefix).arg(route) + QLatin1String(field);
}

}  // namespace

OutputConfig::OutputConfig()
{
    for (int i = 0; i < kUdpRouteCount; ++i) {
        routes[i].enabled = i == 0;
        routes[i].port = kFirstPort + i;
    }
}

OutputConfig loadOutputConfig(QSettings& settings, const QString& dataRoot)
{
    OutputConfig config;
    // Route 0's port marks the per-route layout. Without it only route 0 is filled, from the older
    // keys, and the others keep the constructor's values: disabled, on ports from 15002 up.
    if (settings.contains(routeKey(0, "port"))) {
        for (int i = 0; i < kUdpRouteCount; ++i) {
            OutputRouteConfig& r = config.routes[i];
            r.enabled = settings.value(routeKey(i, "enabled"), i == 0).toBool();
            const int mode = settings.value(routeKey(i, "mode"), 0).toInt();
            r.mode = knownMode(mode) ? mode : 0;
            r.ip = settings.value(routeKey(i, "ip"), QStringLiteral("127.0.0.1")).toString();
            // Text that is no number reads as 0 here, which resolveUdpRoutes later turns into
            // 15001.
            r.port = settings.value(routeKey(i, "port"), OutputConfig::kFirstPort + i).toInt();
            r.rateHz = kStoredRateHz;
        }
    } else {
        OutputRouteConfig& r = config.routes[0];
        r.enabled = true;
        r.ip = settings.value(settings_key::kLegacyRouteIp, QStringLiteral("127.0.0.1")).toString();
        r.port = settings.value(settings_key::kLegacyRoutePort, OutputConfig::kFirstPort).toInt();
        const int mode = settings.value(settings_key::kLegacyRouteMode, 0).toInt();
        r.mode = knownMode(mode) ? mode : 0;
        r.rateHz = kStoredRateHz;
    }
    settings.remove(settings_key::kRetiredExportCoordFrame);
    config.exportCoordFrame = 1;
    settings.remove(settings_key::kRetiredUdpSendHz);
    config.storageDirectory = settings.value(settings_key::kStorageDirectory, dataRoot).toString();
    const int format = settings.value(settings_key::kRecordFileFormat, 0).toInt();
    config.recordFileFormat = format == 1 ? 1 : 0;
    return config;
}

bool parseRouteAddress(const QString& text, QHostAddress* address)
{
    const QHostAddress parsed(text);
    *address = parsed.isNull() ? QHostAddress(QHostAddress::LocalHost) : parsed;
    return !parsed.isNull();
}

void resolveUdpRoutes(OutputConfig& config, UdpRoute (&routes)[kUdpRouteCount])
{
    for (int i = 0; i < kUdpRouteCount; ++i) {
        OutputRouteConfig& stored = config.routes[i];
        stored.rateHz = std::clamp(stored.rateHz, kMinRateHz, kMaxRateHz);
        // Checked before the cast to 16 bits below, which would wrap 65537 to port 1.
        if (stored.port < 1 || stored.port > 65535) {
            stored.port = OutputConfig::kFirstPort;
        }
        UdpRoute& r = routes[i];
        r.enabled = stored.enabled;
        r.mode = stored.mode;
        r.rateHz = stored.rateHz;
        // The result can be ignored because the address is set on failure as well.
        parseRouteAddress(stored.ip, &r.address);
        r.port = std::uint16_t(stored.port);
    }
}

QString outputConfigLogLine(const OutputConfig& config, const UdpRoute (&routes)[kUdpRouteCount])
{
    QString list;
    int count = 0;
    for (const UdpRoute& r : routes) {
        if (r.enabled) {
            list += QStringLiteral("%1:%2 ").arg(r.address.toString()).arg(r.port);
            ++count;
        }
    }
    // Drops the space after the last route; with no route enabled the list is empty and stays so.
    list.chop(1);
    const QString on = QStringLiteral("on");
    const QString off = QStringLiteral("off");
    // One pass, so that a % in an address or a folder is never taken for a place holder.
    return coreText(CoreText::OutputConfigApplied)
        .arg(config.udpSendEnabled ? on : off, QString::number(count), list, config.recordingEnabled ? on : off,
             config.recordFileFormat == 1 ? QStringLiteral("BVH") : QStringLiteral("CSV"),
             config.storageDirectory.isEmpty() ? coreText(CoreText::StorageNotSet) : config.storageDirectory);
}

}  // namespace tav
