#pragma once

// Everything one glove's runtime holds, behind tavelin_magsensor::Runtime.

#include "api/attitude_sample_ring.h"
#include "api/channel_state.h"
#include "api/packet_decoder.h"
#include "api/packet_parser.h"
#include "api/status_queue.h"
#include "attitude/attitude_source_bank.h"
#include "attitude/gyro_bias_estimator.h"
#include "attitude/output_filter.h"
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
    // Sets channel 0..5 up from its calibration: magnetic-only, or fused when the
    // calibration carries a usable receiver mounting.
    void setupChannel(int channel, const CalibParams& params);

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
    OutputFilterLevel outputFilterLevel() const { return static_cast<OutputFilterLevel>(outputFilter_.level()); }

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
    const AttitudeSourceBank& attitudeBank() const { return attitudeBank_; }
    const GyroBiasEstimator& gyroBias() const { return gyroBias_; }
    const OutputFilter& outputFilter() const { return outputFilter_; }
    bool txFastRotation() const { return txFastRotation_ != 0; }
    bool rxFastRotation(int channel) const { return rxFastRotation_[channel] != 0; }

private:
    // One packet of a chunk in batch mode, with the attitude sources it left behind.
    struct BatchItem {
        DecodedPacket packet;
        std::array<AttitudeSourceOutput, kChannelCount> attitudeSources;
    };

    // A finger's position reference: the predicted position while its magnetic solution
    // is unusable.
    struct FingerReference {
        Eigen::Vector3d positionMm = Eigen::Vector3d::Zero();
        Eigen::Vector3d velocityMmS = Eigen::Vector3d::Zero();
        std::uint8_t valid = 0;
    };

    struct MagneticAttitude {
        rot::Quat quat = rot::kIdentity;
        std::uint8_t valid = 0;
    };

    using InitRoute = bool (RuntimeImpl::*)(const std::vector<std::string>&, double, std::int32_t);
    bool runGuarded(const std::vector<std::string>& paths, double sampleRateHz, std::int32_t handSide,
                    std::vector<std::string>* warnings, std::vector<std::string>* errors, InitRoute route);
    bool initializeSinglePath(const std::vector<std::string>& paths, double sampleRateHz, std::int32_t handSide);
    bool chooseListRoute(const std::vector<std::string>& paths, double sampleRateHz, std::int32_t handSide);
    bool initializeFromJointBundle(const std::string& path, double sampleRateHz, std::int32_t handSide);
    bool initializeDecoupled(const std::vector<std::string>& paths, double sampleRateHz, std::int32_t handSide);
    void finishMlpSetup();
    // One loading attempt of the finger predictor per initialisation or model directory.
    bool ensureMlpLoaded(std::vector<std::string>* warnings, std::vector<std::string>* errors);
    void resetRunState();
    void clearInertialState();
    void resetMod2FtCalib();

    bool batchModeWanted() const;
    void ingestPacketImu(const DecodedPacket& packet);
    void updateAutoGyroBias();
    void postGyroBiasMessage(const char* sensorName, const Eigen::Vector3d& biasDps);
    void emitFrame(const DecodedPacket& packet, std::vector<Frame>& frames);
    void emitQueuedFrame(const BatchItem& item, std::vector<Frame>& frames);
    void updateQueuedChannel(int channel, std::uint32_t timeMs, FrameChannel& block);
    void setTransmitterAttitude(Frame& frame) const;
    bool runMagneticOnlyPath(const DecodedPacket& packet, int channel, ChannelState& state, FrameChannel& block);
    void fillInvalidChannel(int channel, std::uint32_t timeMs, FrameChannel& block);
    bool outputReferencePose(int channel, bool requested, std::uint32_t timeMs, FrameChannel& block);
    void storeMagneticAttitude(int channel, const rot::Quat& quat);
    std::int32_t nextFrameIndex();

    // Finger predictor: the directory set by the host and the last load message.
    std::string mlpModelDir_;
    std::string mlpLoadStatus_;
    bool mlpLoadTried_ = false;

    PacketParser parser_;
    DecodedPacket currentPacket_;
    PacketImuSet currentImus_;
    std::array<ChannelState, kChannelCount> channels_;
    AttitudeSampleRing sampleRing_;
    StatusQueue statusQueue_;
    std::vector<std::string>* initWarnings_ = nullptr;
    std::vector<std::string>* initErrors_ = nullptr;

    AttitudeSourceBank attitudeBank_{AttitudeSourceBank::kDefaultSamplePeriodS};
    std::array<AttitudeSourceOutput, kChannelCount> attitudeSourceRecords_{};
    // Set only while a queued frame of a batch is built: that packet's own attitude sources.
    const std::array<AttitudeSourceOutput, kChannelCount>* queuedAttitudeSources_ = nullptr;
    GyroBiasEstimator gyroBias_;
    OutputFilter outputFilter_;
    // Corrected rates of the previous packet, for the fast-rotation flags.
    std::array<Eigen::Vector3d, kChannelCount> prevRxGyroDps_{};
    std::array<std::uint8_t, kChannelCount> prevRxGyroValid_{};
    Eigen::Vector3d prevTxGyroDps_ = Eigen::Vector3d::Zero();
    std::uint8_t prevTxGyroValid_ = 0;
    std::array<std::uint8_t, kChannelCount> rxFastRotation_{};
    std::uint8_t txFastRotation_ = 0;
    std::array<MagneticAttitude, kChannelCount> magneticAttitude_{};
    std::array<FingerReference, kChannelCount> reference_{};

    double sampleRateHz_ = 100.0;
    std::uint32_t frameCounter_ = 0; // frames since the last initialisation or reset
    bool leftHand_ = true;
    std::int32_t handSide_ = Left;
    bool initialised_ = false;
    bool zuptEnabled_ = true;
    bool pureMagEnabled_ = false;
    MagInterfOptions magInterfOptions_;

    std::vector<BatchItem> batch_;
};

} // namespace tavelin_magsensor
