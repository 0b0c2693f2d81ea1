#pragma once

// A SolverEngine that records what the runtime asks of it.

#include "solver/solver_engine.h"

#include <vector>

namespace tavelin_magsensor::test_support {

class FakeSolverEngine : public SolverEngine {
public:
    void setEnableZupt(bool enable) override { zuptCalls.push_back(enable); }
    void setMagInterfOptions(const SolverInterferenceCriteria& criteria) override
    {
        criteriaCalls.push_back(criteria);
    }

    std::vector<bool> zuptCalls;
    std::vector<SolverInterferenceCriteria> criteriaCalls;
};

} // namespace tavelin_magsensor::test_support
