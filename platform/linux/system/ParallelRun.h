#pragma once

#include <cstdint>

// The most threads the redraw and the translator's encoder run at once. More bands of a
// 3840 x 2160 JPEG each hold a compressor's buffers of a few hundred KiB at once, which took a
// run past its memory (bench/README.md).
constexpr int kMostThreads = 8;
// The most threads kept, and so the most tasks of one run at once, for a run asked for more
// parts than kMostThreads.
constexpr int kMostPoolThreads = 32;

// Runs task(0) to task(count - 1) and returns when all have run: the first on the calling
// thread, each other on a thread the process keeps for this (started by the first run that
// needs it, then waiting for the next), else on the calling thread after the first. While one
// run holds the kept threads, another (a task's own, or another thread's) runs all its tasks
// on its calling thread. It allocates nothing but the threads themselves, which are placed
// where the scheduler puts them, and never throws: a task that throws is stopped there and
// counted as failed, on whatever thread it ran. True when every task returned.
template <typename Task>
bool RunInParallel(int count, const Task& task);

// The threads worth running at once: the usable processors, up to kMostThreads.
int ThreadsToUse();

// How many parts to split work into so each is worth a thread: one per `perPart` units of work,
// at least 1, at most ThreadsToUse().
int PartsFor(double work, double perPart);

// The parts a run repeated at a pace is worth: as many as keep its work, were it on one thread,
// within a `share`th of the time since the run before (an eighth unless said), and at least one,
// at most `most`. A run with time to spare spends less processor time on fewer threads: their
// wakes and waits cost more than they save it. All `most` when nothing is known (no interval,
// no work).
int PacedParts(int most, int64_t intervalNs, int64_t workNs, int64_t share = 8);

// What one repeated run (a redraw into the same target, frame after frame) knows of its last
// time: when it started and the processor time its parts took together.
class RunPacing {
public:
    explicit RunPacing(int64_t share = 8) : fShare(share) {}

    // The parts the run starting now takes, of at most `most`: all of them the first time.
    int Parts(int most);
    // The processor time the run's parts took together, ns (ThreadCpuNs around each part).
    void Took(int64_t workNs) { fLastWork = workNs; }

private:
    int64_t fShare;
    int64_t fLastStart = -1;
    int64_t fLastWork = 0;
};

// A count of parts that changes seldom, for parts that cost something to make again when their
// count changes (the encoder's bands, each with its compressor and output). It follows what runs
// ask for only once they have asked for more kRisingRuns times in a row, or for fewer
// kSteadyRuns times in a row: a run whose pace lies between two counts, asking now for one and
// now for the other, stays on one.
class HeldParts {
public:
    static constexpr int kRisingRuns = 4;
    static constexpr int kSteadyRuns = 16;

    // The count the run asking for `wanted` takes; the first run takes what it asks.
    int Next(int wanted);

private:
    int fHeld = 0;
    int fDirection = 0;
    int fRuns = 0;
    int fAsked = 0;
};

// The processor time the calling thread has taken, ns.
int64_t ThreadCpuNs();

// Runs first(0) to first(count - 1) as RunInParallel does, then, once all of them have
// returned, between() on the calling thread, and when that gives true, second(index) for each
// index on the thread that ran first(index), which is still running. True when every task of
// both rounds returned and between() gave true.
template <typename First, typename Between, typename Second>
bool RunInTwoRounds(int count, const First& first, const Between& between, const Second& second);

// What RunInParallel and RunInTwoRounds run: first(task, index) for each index, and when
// between(task) gives true, second(task, index).
struct TaskRounds {
    void (*first)(const void* task, int index);
    bool (*between)(const void* task);
    void (*second)(const void* task, int index);
    const void* task;
};
bool RunTasks(int count, const TaskRounds& rounds) noexcept;

template <typename Task>
bool RunInParallel(int count, const Task& task) {
    return RunTasks(
        count, {[](const void* context, int index) { (*static_cast<const Task*>(context))(index); },
                nullptr, nullptr, &task});
}

template <typename First, typename Between, typename Second>
bool RunInTwoRounds(int count, const First& first, const Between& between, const Second& second) {
    struct Parts {
        const First& first;
        const Between& between;
        const Second& second;
    } parts{first, between, second};
    return RunTasks(
        count,
        {[](const void* context, int index) { static_cast<const Parts*>(context)->first(index); },
         [](const void* context) -> bool { return static_cast<const Parts*>(context)->between(); },
         [](const void* context, int index) { static_cast<const Parts*>(context)->second(index); },
         &parts});
}
