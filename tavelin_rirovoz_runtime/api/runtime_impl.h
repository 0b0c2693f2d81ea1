#pragma once

// Everything one glove's runtime holds, behind tavelin_magsensor::Runtime.

#include "api/attitude_sample_ring.h"
#include "api/channel_state.h"
#include "api/packet_decoder.h"
#include "api/packet_parser.h"
#include "api/status_queue.h"
#include "tavelin_magsensor/runtime.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavelin_magsensor {

class RuntimeImpl {
public:
    RuntimeImpl();

    // Initialisation from calibration files. Both lists may be null; they are used only
    // during the call.
    bool initialize(const std::string& calibPath, double sampleRateHz, std::int32_t handSide,
                    std::vector<std::string>* warnings, std::vector<std::string>* errors);
    bool initializeFromPaths(const std::vector<std::string>& paramPaths, double sampleRateHz,
                             std::int32_t handSide, std::vector<std::string>* warnings,
                             std::vector<std::string>* errors);

    // The steps every initialisation route shares: store the run settings and bring the
    // per-run state back to its start (not initialised until completeInitialisation).
    void beginInitialisation(double sampleRateHz, std::int32_t handSide);
    void completeInitialisation();

    std::int32_t handedness() const { return handSide_; }
    bool leftHand() const { return leftHand_; }
    double sampleRateHz() const { return sampleRateHz_; }
    bool initialised() const { return initialised_; }

    bool setMlpModelDirectory(const std::string& directory, std::vector<std::string>* warnings,
                              std::vector<std::string>* errors);
    bool mlpEnabled() const;
    std::string mlpStatusMessage() const;

    void setEnableZupt(bool enable);
    bool enableZupt() const { return zuptEnabled_; }
    void setEnablePureMag(bool enable) { pureMagEnabled_ = enable; }
    bool enablePureMag() const { return pureMagEnabled_; }
    void setMagInterfOptions(const MagInterfOptions& options);
    MagInterfOptions magInterfOptions() const { return magInterfOptions_; }
    void setOutputFilterLevel(OutputFilterLevel level);
    OutputFilterLevel outputFilterLevel() const { return outputFilterLevel_; }

    std::string autoGyroBiasStatusMessage() const;
    bool startMod2FtCalib();
    Mod2FtCalibState mod2FtCalibState() const;
    bool mod2FtCalibrated() const;
    std::string mod2FtCalibStatusMessage() const;

    std::vector<std::string> pollStatusMessages() { return statusQueue_.takeAll(); }
    std::vector<AttitudeSourceSample> pollAttitudeSourceSamples() { return sampleRing_.drain(); }

    // Appends the frames decoded from the bytes; returns how many. Bytes given while the
    // runtime is not initialised (or with no frame vector) are discarded, not buffered.
    int processBytes(const std::uint8_t* bytes, std::size_t count, std::vector<Frame>* frames,
                     std::vector<std::uint64_t>* sampleTimesUs);

    void reset();

    void postStatusMessage(const std::string& text, bool throttled);

    ChannelState& channel(int index) { return channels_[index]; }
    const ChannelState& channel(int index) const { return channels_[index]; }

private:
    // One packet of a chunk in batch mode.
    struct BatchItem {
        DecodedPacket packet;
    };

    void resetRunState();
    bool batchModeWanted() const;
    void ingestPacketImu(const DecodedPacket& packet);
    void emitFrame(const DecodedPacket& packet, std::vector<Frame>& frames);
    void emitQueuedFrame(const BatchItem& item, std::vector<Frame>& frames);
    std::int32_t nextFrameIndex();

    // Finger predictor: the directory set by the host and the last load message.
    std::string mlpModelDir_;
    std::string mlpLoadStatus_;

    PacketParser parser_;
    DecodedPacket currentPacket_;
    PacketImuSet currentImus_;
    std::array<ChannelState, kChannelCount> channels_;
    AttitudeSampleRing sampleRing_;
    StatusQueue statusQueue_;
    std::vector<std::string>* initWarnings_ = nullptr;
    std::vector<std::string>* initErrors_ = nullptr;

    double sampleRateHz_ = 100.0;
    std::uint32_t frameCounter_ = 0; // frames since the last initialisation or reset
    bool leftHand_ = true;
    std::int32_t handSide_ = Left;
    bool initialised_ = false;
    bool zuptEnabled_ = true;
    bool pureMagEnabled_ = false;
    OutputFilterLevel outputFilterLevel_ = Off;
    MagInterfOptions magInterfOptions_;

    std::vector<BatchItem> batch_;
};

} // namespace tavelin_magsensor
