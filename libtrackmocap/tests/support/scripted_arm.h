#pragma once

// An arm solve whose outputs the test sets; it records what it was given.
#include <memory>
#include <vector>

#include "arm_solve.h"
#include "mocap_pico_impl.h"

namespace kst::mocap::testing {

class ScriptedArm : public pico::ArmSolve {
 public:
  struct Call {
    pico::TrackerJoint left, right;
    std::uint32_t timeMs;
  };
  void update(const pico::TrackerJoint& l, const pico::TrackerJoint& r, std::uint32_t t) override {
    calls.push_back({l, r, t});
    if (l.valid && r.valid) result = true;
  }
  void reset() override {
    ++resets;
    result = false;
  }
  bool hasResult() const override { return result; }
  const pico::ArmOutput& leftOutput() const override { return left; }
  const pico::ArmOutput& rightOutput() const override { return right; }

  pico::ArmOutput left{}, right{};
  std::vector<Call> calls;
  int resets = 0;
  bool result = false;
};

// Clocks the test moves by hand and a scripted arm it can reach.
struct ScriptedEnvironment {
  std::int64_t wallTicks = 17'000'000'000'000'000;  // 2023-11
  std::int64_t steadyNs = 5'000'000'000;
  ScriptedArm* arm = nullptr;

  MocapEnvironment make() {
    MocapEnvironment env;
    env.wallTicks100ns = [this] { return wallTicks; };
    env.steadyNs = [this] { return steadyNs; };
    env.makeArmSolve = [this] {
      auto a = std::make_unique<ScriptedArm>();
      arm = a.get();
      return a;
    };
    return env;
  }
};

}  // namespace kst::mocap::testing
