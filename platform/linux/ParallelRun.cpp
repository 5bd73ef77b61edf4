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

int PartsFor(double work, double perPart, int most) {
    const double wanted = std::min({work / perPart, double(most), double(UsableProcessors())});
    return wanted >= 2 ? int(wanted) : 1;
}
