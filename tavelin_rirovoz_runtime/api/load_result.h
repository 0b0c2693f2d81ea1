#pragma once

// Outcome of reading something from outside (a file, a bundle, a folder): the value, or
// the reason it could not be read. Readers return it instead of throwing, so callers
// decide how a failure is reported.

#include <string>
#include <utility>

namespace tavelin_magsensor {

template <typename T>
struct LoadResult {
    bool ok = false;
    T value{};
    std::string error; // why it failed; empty on success

    static LoadResult success(T v) { return {true, std::move(v), {}}; }
    static LoadResult failure(std::string why) { return {false, T{}, std::move(why)}; }
};

} // namespace tavelin_magsensor
