/*
 * Keeps a channel's slot filled: construction and a null assignment create a fusion engine, and
 * copies clone the other slot's engine.
 */
#include "solver/solver_engine.h"

#include "solver/fusion_solver_engine.h"

namespace tavelin_magsensor {

SolverEngineSlot::SolverEngineSlot() : engine_(std::make_unique<FusionSolverEngine>()) {}
// Declaring the copy suppresses the implicit move, so a moved-from slot keeps its engine.
SolverEngineSlot::SolverEngineSlot(const SolverEngineSlot& other) : engine_(other.engine_->clone()) {}
SolverEngineSlot::~SolverEngineSlot() = default;

SolverEngineSlot& SolverEngineSlot::operator=(const SolverEngineSlot& other)
{
    if (this != &other) {
        engine_ = other.engine_->clone();
    }
    return *this;
}

SolverEngineSlot& SolverEngineSlot::operator=(std::unique_ptr<SolverEngine> engine)
{
    engine_ = engine ? std::move(engine) : std::make_unique<FusionSolverEngine>();
    return *this;
}

} // namespace tavelin_magsensor
