#pragma once

#include <QHostAddress>

#include <cstdint>

namespace tav {

constexpr int kUdpRouteCount = 8;

// One output route resolved for the sender thread.
struct UdpRoute {
    bool enabled = false;
    std::int32_t mode = 0;  // 0 and 4 "MINF", 1 and 3 "SHNF", 2 body frame
    std::int32_t rateHz = 120;
    QHostAddress address{QHostAddress::LocalHost};
    std::uint16_t port = 15001;
};

}  // namespace tav
