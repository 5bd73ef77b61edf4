#include "ParallelRun.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

#include "Processors.h"

void RunInParallel(int count, const std::function<void(int)>& task) {
    std::vector<std::thread> threads;
    int started = 1;
    try {
        threads.reserve(size_t(std::max(count - 1, 0)));
        for (; started < count; started++) threads.emplace_back(task, started);
    } catch (const std::exception&) {
    }
    if (count > 0)
        task(0);
    for (int i = started; i < count; i++) task(i);
    for (std::thread& thread : threads) thread.join();
}

namespace {

constexpr int kMostThreads = 8;

}  // namespace

int ThreadsToUse() {
    return std::min(UsableProcessors(), kMostThreads);
}

int PartsFor(double work, double perPart) {
    const double wanted = std::min(work / perPart, double(ThreadsToUse()));
    return wanted >= 2 ? int(wanted) : 1;
}
