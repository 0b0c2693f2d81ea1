#pragma once

#include "glove/device_info.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

namespace tav {

class SerialPort;

namespace factory_params {
constexpr int kTxHeaderTimeoutMs = 8000;
constexpr int kTxBlockTimeoutMs = 5000;
constexpr int kRxTimeoutMs = 12000;
constexpr std::uint32_t kTxBlockBytes = 1024;
constexpr std::uint32_t kTxDefaultLimitBytes = 32504;
// The glove may raise the TX limit; a larger set than this is never taken, so a
// corrupt or hostile header cannot make the host allocate gigabytes.
constexpr std::uint32_t kTxMaxLimitBytes = 1u << 20;
constexpr std::uint32_t kRxMaxBytes = 16384;
constexpr int kTxHeaderMinFrameBytes = 22;
constexpr int kTxLimitFieldFrameBytes = 26;
constexpr int kTxBlockOverheadBytes = 26;  // frame header, block header, checksum
constexpr int kTxBlockDataOffset = 22;
constexpr int kRxMinFrameBytes = 82;
constexpr int kRxMinPayloadBytes = 72;
constexpr int kRxDataOffset = 78;  // 6 frame header bytes + 72 payload bytes
constexpr int kRxNameBytes = 50;
constexpr int kStopSettleMs = 300;
constexpr int kDrainQuietMs = 120;
constexpr int kDrainMaxMs = 600;
constexpr int kDrainPollMs = 20;
constexpr int kInfoAttempts = 3;
constexpr int kInfoTimeoutMs = 1500;
constexpr int kInfoRetryPauseMs = 200;
}  // namespace factory_params

// One factory parameter set as downloaded.
struct FactoryParamBlock {
    std::uint16_t status = 0;
    std::uint16_t headerWord = 0;
    std::uint8_t headerByte = 0;
    std::uint32_t size = 0;
    std::uint32_t checksum = 0;
    std::array<char, 51> name{};  // zero-terminated; empty for a TX set
    QByteArray data;

    bool delivered() const { return status == 0 && !data.isEmpty(); }
};

// The glove's factory parameter files and identity.
struct DecouplingParamSet {
    DeviceInfoReply deviceInfo;
    QString txPath;
    std::array<QString, kGloveNodeCount> rxPath;
    int activeChannels = 0;
    bool isLeft = false;

    // TX, then the finger channels up to the last one present (gaps as empty
    // entries), then the forearm as element 6 when it has a file.
    QStringList runtimePaths() const;
};

using ParamLogCallback = std::function<void(const QString&)>;

// Stops the stream, reads the device information, takes each set from the cache
// or downloads and caches it. The result is written only on success; the cancel
// flag (may be null) is read between steps.
bool prepareDecouplingParams(SerialPort* port, DecouplingParamSet* result, QString* error,
                             const ParamLogCallback& log, const std::atomic<std::uint8_t>* cancel);

bool downloadTxParams(SerialPort* port, FactoryParamBlock* block, int headerTimeoutMs, QString* error);
// The TX header reply: status, then (when 0) total size and checksum within the glove's limit.
bool parseTxParamHeader(const QByteArray& frame, FactoryParamBlock* header, QString* error);
// Appends one TX block reply's data; false when it is empty or would pass totalBytes.
bool appendTxParamBlock(const QByteArray& frame, std::uint32_t totalBytes, QByteArray* data, QString* error);
bool downloadRxParams(SerialPort* port, int channel, FactoryParamBlock* block, int timeoutMs, QString* error);
bool parseRxParamReply(const QByteArray& frame, FactoryParamBlock* block, QString* error);

// The newest non-empty "<kind>_<serial>_*.param" file of the directory, or empty.
QString findCachedParamFile(const QString& directory, const QString& kind, const QString& serial);
QString defaultParamFileName(const QString& kind, const QString& serial);
// The glove's suggested name when it is a plain ".param" file name that findCachedParamFile
// finds for this kind and serial, else defaultName. Serials are fixed-length, so a name that
// fits one set fits no other: no set is saved over another's.
QString paramFileName(const FactoryParamBlock& block, const QString& kind, const QString& serial,
                      const QString& defaultName);
// Atomic save: nothing half-written is ever left under the name.
bool saveParamFile(const QString& directory, const QString& fileName, const FactoryParamBlock& block,
                   QString* savedPath, QString* error);

// The cache folder of one glove under the parameter root.
QString paramCacheDir(const QString& root, const QString& mainSerial);

}  // namespace tav
