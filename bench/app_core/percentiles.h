#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

// The median and 99th percentile of single operations timed one by one (p50_ns, p99_ns).
inline void reportPercentiles(benchmark::State& state, std::vector<double>& ns)
{
    if (ns.empty()) {
        return;
    }
    std::sort(ns.begin(), ns.end());
    state.counters["p50_ns"] = ns[ns.size() / 2];
    state.counters["p99_ns"] = ns[std::min(ns.size() - 1, ns.size() * 99 / 100)];
}
