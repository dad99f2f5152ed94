#pragma once

// Shared timing helper of the benchmarks.

#include <QElapsedTimer>

#include <algorithm>
#include <functional>
#include <vector>

namespace tavi::bench {

// Median wall time of `runs` calls of `work`, in microseconds.
inline double medianMicros(int runs, const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        times.push_back(double(t.nsecsElapsed()) / 1000.0);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace tavi::bench
