#pragma once

// The inertial fusion engine of one fused channel, as the runtime core drives it.
// The engine itself lives with the coil pose solver; tests substitute a double.

#include <array>
#include <cstdint>

namespace tavelin_magsensor {

// Which interference criteria the engine's gate counts, one byte each (1 on, 0 off).
struct SolverInterferenceCriteria {
    // attitude IMU, still residual, persistent residual, position jump
    std::array<std::uint8_t, 4> criteria{1, 1, 1, 1};
    std::uint8_t solveFailure = 1;
};

class SolverEngine {
public:
    virtual ~SolverEngine() = default;

    // Zero-velocity updates on or off for the following steps.
    virtual void setEnableZupt(bool enable) = 0;
    virtual void setMagInterfOptions(const SolverInterferenceCriteria& criteria) = 0;
};

} // namespace tavelin_magsensor
