#pragma once

// The most threads worth running at once. Beyond eight, starting threads one after another cost
// more than the last ones saved (measured on the JPEG bands at 3840 x 2160: 38.5 ms a process
// with 8, 44.4 ms with 15).
constexpr int kMostThreads = 8;

// Runs task(0) to task(count - 1) and returns when all have run: the first on the calling
// thread, each other on a thread of its own where one can be started, else on the calling
// thread after the first. It allocates nothing but the threads themselves, and never throws: a
// task that throws is stopped there and counted as failed, on whatever thread it ran. True
// when every task returned.
template <typename Task>
bool RunInParallel(int count, const Task& task);

// The threads worth running at once: the usable processors, up to kMostThreads.
int ThreadsToUse();

// How many parts to split work into so each is worth a thread: one per `perPart` units of work,
// at least 1, at most ThreadsToUse().
int PartsFor(double work, double perPart);

// What RunInParallel runs: run(task, index) for each index.
bool RunTasks(int count, void (*run)(const void* task, int index), const void* task) noexcept;

template <typename Task>
bool RunInParallel(int count, const Task& task) {
    return RunTasks(
        count, [](const void* context, int index) { (*static_cast<const Task*>(context))(index); },
        &task);
}
