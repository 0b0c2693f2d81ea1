#pragma once

// The pose runtime: one Runtime per glove turns the glove's raw serial bytes into frames.
// All calls on one instance come from one thread at a time; no exception leaves a call.

#include "tavelin_magsensor/export.h"
#include "tavelin_magsensor/frame.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavelin_magsensor {

// Any value other than Right is treated as a left hand.
enum Handedness : std::int32_t {
    Left = 0,
    Right = 1,
};

enum OutputFilterLevel : std::int32_t {
    Off = 0,
    Light = 1,
    Medium = 2,
    Strong = 3,
};

enum Mod2FtCalibState : std::int32_t {
    Idle = 0,
    Collecting = 1,
    Finished = 2,
    Failed = 3,
};

// Which magnetic-interference criteria count; a criterion that is off takes no part.
struct MagInterfOptions {
    bool attitudeImu = true;        // orientation disagrees with the inertial sensor
    bool stillResidual = true;      // bad field fit while the hand is still
    bool persistentResidual = true; // bad field fit that persists
    bool positionJump = true;       // position jumps while the hand moves
    bool solveFailure = true;       // the magnetic solve fails repeatedly
    bool attitudeVqf = true;        // magnetic orientation far from the inertial attitude source
    bool motorGlitch = true;        // a vibration motor spikes the coupling signal
};

class RuntimeImpl;

class TAVELIN_MAGSENSOR_API Runtime {
public:
    Runtime();
    ~Runtime();
    Runtime(Runtime&& other) noexcept;
    Runtime& operator=(Runtime&& other) noexcept;
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    bool initialize(const std::string& calibPath, double sampleRateHz, Handedness hand);
    bool initialize(const std::string& calibPath, double sampleRateHz, Handedness hand,
                    std::vector<std::string>* warnings, std::vector<std::string>* errors);
    bool initialize(const std::string& calibPath, double sampleRateHz, bool leftHand);
    bool initialize(const std::string& calibPath, double sampleRateHz, bool leftHand,
                    std::vector<std::string>* warnings, std::vector<std::string>* errors);
    bool initialize(const std::string& calibPath, double sampleRateHz, std::vector<std::string>* warnings,
                    std::vector<std::string>* errors);
    bool initialize(const std::vector<std::string>& paramPaths, double sampleRateHz, Handedness hand);
    bool initialize(const std::vector<std::string>& paramPaths, double sampleRateHz, Handedness hand,
                    std::vector<std::string>* warnings, std::vector<std::string>* errors);

    Handedness handedness() const;

    bool setMlpModelDirectory(const std::string& directory, std::vector<std::string>* warnings,
                              std::vector<std::string>* errors);
    bool mlpEnabled() const;
    std::string mlpStatusMessage() const;

    void setEnableZupt(bool enable);
    bool enableZupt() const;
    void setEnablePureMag(bool enable);
    bool enablePureMag() const;
    void setMagInterfOptions(const MagInterfOptions& options);
    MagInterfOptions magInterfOptions() const;
    void setOutputFilterLevel(OutputFilterLevel level);
    OutputFilterLevel outputFilterLevel() const;

    std::string autoGyroBiasStatusMessage() const;

    bool startMod2FtCalib();
    Mod2FtCalibState mod2FtCalibState() const;
    bool mod2FtCalibrated() const;
    std::string mod2FtCalibStatusMessage() const;

    std::vector<std::string> pollStatusMessages();
    std::vector<AttitudeSourceSample> pollAttitudeSourceSamples();

    // Empties *frames, then appends one frame per sample decoded from the bytes.
    int processBytes(const unsigned char* bytes, std::size_t count, std::vector<Frame>* frames);
    // The same, with the device sample time in microseconds of each frame's packet.
    int processBytesWithSampleTimes(const unsigned char* bytes, std::size_t count, std::vector<Frame>* frames,
                                    std::vector<std::uint64_t>* sampleTimesUs);

    // Back to the just-initialised state; calibration and configuration stay.
    void reset();

private:
    RuntimeImpl* impl_;
};

// Five-character version text, valid while the library is loaded.
TAVELIN_MAGSENSOR_API const char* runtimeVersion();

} // namespace tavelin_magsensor
