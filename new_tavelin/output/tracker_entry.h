#pragma once

#include <QString>

#include <cstdint>

namespace tav {

// One row of a tracker list: an OpenVR device, or a PICO wrist record (20 left, 21 right).
struct TrackerEntry {
    int index = 0;         // OpenVR device index, or the PICO record number
    QString serial;        // for PICO rows the record number as text
    std::uint8_t connected = 0;
    std::uint8_t tracked = 0;  // pose valid and device connected
    QString status;
    double positionMm[3]{};
    double anglesDeg[3]{};  // roll, pitch, yaw
    double orientation[4]{1.0, 0.0, 0.0, 0.0};  // w, x, y, z
};

}  // namespace tav
