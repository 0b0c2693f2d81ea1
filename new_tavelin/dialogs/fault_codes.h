#pragma once

#include "glove/device_info.h"

#include <QString>
#include <QStringList>

#include <cstdint>

namespace tav {

// One defined bit of a fault word and its explanation (a translation source text).
struct FaultBitText {
    std::uint32_t mask;
    const char* text;
};

extern const FaultBitText gloveControllerFaultBits[20];
extern const FaultBitText fingertipNodeFaultBits[10];

// One "· " line per set bit in table order, then one line for the bits no entry defines;
// "no fault" when the word is 0.
QStringList decodeGloveControllerFaults(std::uint32_t word);
QStringList decodeFingertipNodeFaults(std::uint32_t word);

// "0x" and eight upper-case hexadecimal digits.
QString faultWordText(std::uint32_t word);

// The three serial words as "XXXXXXXX-XXXXXXXX-XXXXXXXX"; all zero reads "not connected" or
// "not fetched".
QString serialNumberText(const DeviceSerial& serial, bool notConnected);

// Node 0..5: thumb, index, middle, ring, little finger, forearm.
QString nodeDisplayName(int node);

// States of a fault-code label.
constexpr int kFaultNotFetched = 0;
constexpr int kFaultNodeAbsent = 1;
constexpr int kFaultValid = 2;

// The body of a fault word's detail dialog.
QString faultDetailsText(int state, std::uint32_t word, bool mainController);

}  // namespace tav
