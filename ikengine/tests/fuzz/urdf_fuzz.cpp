// Arbitrary bytes as a URDF hand model: a refused document throws a standard exception, and
// an accepted model is a tree whose joints each come after their parent, with a unit axis per
// revolute joint, that poses at the zero configuration without fault.
#include "kinematics/algorithms.h"
#include "kinematics/data.h"
#include "kinematics/urdf_builder.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

namespace {

void check(bool condition)
{
    if (!condition) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kin::Model model;
    try {
        model = kin::buildModelFromUrdfString(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const std::exception&) {
        return 0;
    }
    check(model.nq >= 0 && std::size_t(model.nq) + 1 == model.njoints());
    check(model.parents.size() == model.njoints() && model.jointAxes.size() == model.njoints());
    for (std::size_t j = 1; j < model.njoints(); ++j) {
        check(std::size_t(model.parents[j]) < j);
        check(std::abs(model.jointAxes[j].norm() - 1.0) < 1e-6);
    }
    kin::Data workspace(model);
    kin::forwardKinematics(model, workspace, Eigen::VectorXd::Zero(model.nq));
    kin::updateFramePlacements(model, workspace);
    return 0;
}
