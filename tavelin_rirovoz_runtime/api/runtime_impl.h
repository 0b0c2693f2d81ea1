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
#include "attitude/output_pose.h"
#include "solver/mlp_predictor.h"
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

    // The engine's own interference criteria of one channel.
    struct CriteriaState {
        std::uint8_t motorGlitchActive = 0;
        std::int32_t spikeStreak = 0;
        std::int32_t quietStreak = 0;
        std::uint8_t attitudeVqfActive = 0;
        std::int32_t overStreak = 0;
        std::int32_t underStreak = 0;
        std::int32_t holdOff = 0;
    };
    const CriteriaState& criteria(int channel) const { return criteria_[channel]; }

    // One instant of rigid motion recorded for the blind yaw calibration.
    struct BlindCalibSample {
        rot::Quat txQuat = rot::kIdentity;
        rot::Quat rxQuat = rot::kIdentity;
        Eigen::Vector3d rxRateDps = Eigen::Vector3d::Zero();
        Eigen::Vector3d txRateDps = Eigen::Vector3d::Zero();
        std::int32_t frameNumber = 0;
    };
    static constexpr std::size_t kBlindCalibSamples = 200;
    std::vector<BlindCalibSample>& blindCalibSamples(int channel) { return blindCalibSamples_[channel]; }
    // Decides on the collected samples and may turn the channel's attitude source.
    void solveBlindYawCalibration(int channel);
    // Feeds the finger predictor with the finger's attitude and moves its reference track.
    void blendFingerPosition(int channel, std::uint32_t timeMs, const AttitudeSourceOutput& record);
    const MlpPredictor& mlp() const { return mlp_; }
    // The reference track of a finger: position (mm) and whether it is set.
    Eigen::Vector3d referencePositionMm(int channel) const { return reference_[channel].positionMm; }
    Eigen::Vector3d referenceVelocityMmS(int channel) const { return reference_[channel].velocityMmS; }
    bool referenceValid(int channel) const { return reference_[channel].valid != 0; }
    double yawChangeSumDeg(int channel) const { return yawChangeSumDeg_[channel]; }

private:
    // One packet of a chunk in batch mode, with the attitude sources it left behind.
    struct BatchItem {
        DecodedPacket packet;
        std::array<AttitudeSourceOutput, kChannelCount> attitudeSources;
    };

    // A finger's position reference: the predicted position while its magnetic solution
    // is unusable.
    struct FingerReference {
        Eigen::Vector3d measuredMm = Eigen::Vector3d::Zero(); // last good measured output position
        Eigen::Vector3d positionMm = Eigen::Vector3d::Zero();
        Eigen::Vector3d velocityMmS = Eigen::Vector3d::Zero();
        std::uint32_t timeMs = 0;
        std::uint8_t valid = 0;
    };

    // The channel's last three coupling matrices, for the motor-glitch criterion.
    struct CouplingHistory {
        std::array<CouplingMatrix, 3> matrices{CouplingMatrix::Zero(), CouplingMatrix::Zero(), CouplingMatrix::Zero()};
        std::int32_t count = 0;
        std::int32_t next = 0;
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
    void clearEngineState();
    void clearInertialState();
    void resetMod2FtCalib();
    void sampleMod2FtCalib();
    void finishMod2FtCalib();
    void failMod2FtCalib(const std::string& reason);
    rot::Quat applyFingertipCorrection(int channel, const rot::Quat& q) const;
    void applyForearmCorrection(FrameChannel& block) const;

    bool batchModeWanted() const;
    void ingestPacketImu(const DecodedPacket& packet);
    void updateAutoGyroBias();
    void postGyroBiasMessage(const char* sensorName, const Eigen::Vector3d& biasDps);
    void emitFrame(const DecodedPacket& packet, std::vector<Frame>& frames);
    void emitQueuedFrame(const BatchItem& item, std::vector<Frame>& frames);
    void updateQueuedChannel(int channel, std::uint32_t timeMs, FrameChannel& block);
    // What compares consecutive packets takes in the packets batch mode does not solve too:
    // the motor-glitch criterion of a started fused channel, the start-up window of one not
    // started yet. imus is decoded from the packet when first needed.
    void feedQueuedPacket(int channel, const DecodedPacket& packet, PacketImuSet& imus, bool& imusDecoded);
    void setTransmitterAttitude(Frame& frame) const;
    bool runMagneticOnlyPath(const DecodedPacket& packet, int channel, ChannelState& state, FrameChannel& block);
    void fillInvalidChannel(int channel, std::uint32_t timeMs, FrameChannel& block);
    bool outputReferencePose(int channel, bool requested, std::uint32_t timeMs, FrameChannel& block);
    void storeMagneticAttitude(int channel, const rot::Quat& quat);
    void applyGyroBiasesToSolvers();
    void initialiseEngine(ChannelState& state);
    void completeAttitudeSamples(const Frame& frame);

    // Attitude engine of a fused channel.
    bool runAttitudeEngine(const DecodedPacket& packet, int slot, int channel, ChannelState& state,
                           FrameChannel& block);
    bool engineStep(const DecodedPacket& packet, int slot, int channel, ChannelState& state, FrameChannel& block,
                    StepResult& r, bool& gateRan);
    void collectBootstrapSample(ChannelState& state, const ImuSample& imu, const CouplingMatrix& coupling,
                                std::uint32_t timeMs);
    bool bootstrap(const DecodedPacket& packet, const ImuSample& imu, const CouplingMatrix& coupling,
                   ChannelState& state);
    void interferenceGate(int channel, StepResult& r);
    bool outputMagneticPose(int channel, ChannelState& state, const StepResult& r, bool flipped, std::uint32_t timeMs,
                            FrameChannel& block);
    bool noSolutionBranch(int channel, ChannelState& state, const StepResult& r, std::uint32_t timeMs,
                          FrameChannel& block);
    bool noFusedPoseBranch(int channel, ChannelState& state, const StepResult& r, std::uint32_t timeMs,
                           FrameChannel& block);
    bool hemisphereRejected(int channel, ChannelState& state, const StepResult& r, std::uint32_t timeMs,
                            FrameChannel& block);
    bool runEngineMode(const DecodedPacket& packet, int channel, ChannelState& state, const StepResult& r,
                       const OutputPose& chosen, FrameChannel& block);
    bool stationaryHoldMode(int channel, ChannelState& state, const StepResult& r, const OutputPose& chosen,
                            bool jumpLimited, std::uint32_t timeMs, FrameChannel& block);
    bool disturbedMovingMode(const DecodedPacket& packet, int channel, ChannelState& state, const StepResult& r,
                             FrameChannel& block);
    bool liveMode(const DecodedPacket& packet, int channel, ChannelState& state, const StepResult& r,
                  const OutputPose& chosen, FrameChannel& block);
    void updateReferenceTrack(int channel, const FrameChannel& block, std::uint32_t timeMs);
    bool referenceUsable(int channel) const;
    void storeCouplingMatrix(int channel, const CouplingMatrix& coupling);
    // The orientation of a substituted pose: the rigid hold or its release, else the source.
    void orientSubstitute(int channel, ChannelState& state, FrameChannel& block, bool disturbed);

    // Interference criteria.
    void checkMotorGlitch(int channel, StepResult& r);
    void checkAttitudeVqf(int channel, StepResult& r);

    // Heading correction driver.
    void updateAttitudeSource(int channel, ChannelState& state, const StepResult& r);
    void endRigidSegment(int channel, ChannelState& state);
    void reportHeadingEvent(int channel, std::int32_t event, double yawChangeDeg);
    void reportHeadingState(int channel, const StepResult& r);

    // Attitude protection, rigid hold and samples.
    const AttitudeSourceOutput& sourceRecord(int channel) const;
    void updateAttitudeProtection(int channel, ChannelState& state, const rot::Quat& magQuat, bool magValid,
                                  const rot::Quat& sourceQuat, bool sourceValid, bool disturbed, double rho);
    // Blind rigid-body yaw calibration; it also opens and releases the rigid-coupling hold.
    void sampleBlindCalibration(int channel, ChannelState& state, const AttitudeSourceOutput& record, bool disturbed);
    void pruneBlindCalibSamples(int channel);
    bool applyHeldAttitude(int channel, ChannelState& state, FrameChannel& block, bool disturbed);
    bool applyRigidHold(int channel, ChannelState& state, FrameChannel& block, bool disturbed);
    bool applyHoldRelease(int channel, ChannelState& state, FrameChannel& block);
    bool applySourceAttitude(int channel, FrameChannel& block);
    void recordAttitudeSourceSample(int channel, const DecodedPacket& packet, const ChannelState& state,
                                    const StepResult& r, const rot::Quat& sourceQuat, bool sourceValid,
                                    std::uint8_t sourceCode, std::uint8_t transition, const FrameChannel& block);
    std::int32_t nextFrameIndex();

    // Finger predictor: the directory set by the host, the one last loaded from, and the last
    // load message.
    MlpPredictor mlp_;
    std::string mlpModelDir_;
    std::string mlpResolvedDir_;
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

    // Module-to-fingertip calibration: the running collection and the stored corrections.
    struct Mod2FtCalib {
        std::uint8_t running = 0;
        std::int32_t state = 0; // a Mod2FtCalibState
        std::int32_t targetFrames = 0;
        std::int32_t collectedFrames = 0;
        std::array<std::uint8_t, kChannelCount> selected{};
        std::array<rot::Quat, kChannelCount> accumulator{};
        std::array<rot::Quat, kChannelCount> correction{};
        std::array<std::uint8_t, kChannelCount> calibrated{};
        std::string statusText;
    };
    Mod2FtCalib mod2Ft_;
    std::array<FingerReference, kChannelCount> reference_{};
    std::array<CouplingHistory, kChannelCount> couplingHistory_{};
    std::array<CriteriaState, kChannelCount> criteria_{};
    std::array<double, kChannelCount> yawChangeSumDeg_{};
    std::array<std::vector<BlindCalibSample>, kChannelCount> blindCalibSamples_;
    std::array<std::uint8_t, kChannelCount> previousSourceCode_{};
    // Per full frame: one first acquisition and one re-acquisition across all channels.
    std::int32_t bootstrapBudget_ = 0;
    bool reacquireToken_ = true;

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
