#pragma once

// The benchmarks' timing: the median of several runs, so that one run slowed
// by the machine does not count.

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

inline double median_seconds(int runs, const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}
