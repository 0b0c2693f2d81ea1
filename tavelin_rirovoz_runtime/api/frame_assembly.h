#pragma once

// The parts of a Frame that come straight from a decoded packet, and the output axis
// convention every frame leaves the runtime in.

#include "api/packet_decoder.h"
#include "tavelin_magsensor/frame.h"

#include <cstdint>

namespace tavelin_magsensor {

// Battery charge in percent, computed in single precision: 2800 mV is empty, 4200 mV full.
float batteryPercent(std::uint16_t batteryMv);

// Every channel block at its default (identity attitude, not valid, confidence 1), the
// transmitter attitude unavailable, and the packet's counter, raw words and battery.
void startFrame(Frame& frame, const DecodedPacket& packet, std::int32_t frameIndex);

// Inertial blocks in the sensors' own axes, from the scaled inertial set of the packet.
void fillImuBlocks(Frame& frame, const PacketImuSet& imus);

// The same, scaled afresh from the packet's raw words.
void fillImuBlocksFromWords(Frame& frame, const DecodedPacket& packet);

// Channel attitudes turned 180 degrees about their own z axis (Euler angles recomputed),
// receiver acceleration and rate (x, y, z) -> (-y, -x, -z). The transmitter keeps its axes.
void applyAxisConvention(Frame& frame);

} // namespace tavelin_magsensor
