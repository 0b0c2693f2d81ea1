#pragma once

// Per-thread workspace of a kin::Model, sized once so that the algorithms never allocate.

#include "kinematics/model.h"
#include "kinematics/transform.h"

#include <vector>

namespace kin {

template <typename T>
struct DataTpl {
    explicit DataTpl(const Model& model)
        : oMi(model.njoints(), TransformT<T>::identity()), oMf(model.frames.size(), TransformT<T>::identity())
    {
    }

    std::vector<TransformT<T>> oMi; // joint placements in the root frame
    std::vector<TransformT<T>> oMf; // frame placements in the root frame
};

using Data = DataTpl<double>;

} // namespace kin
