#include "ParallelRun.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>

#include "Processors.h"

namespace {

// The bands' work keeps little on the stack (the encoder's and the redraw's loops, a few KiB): a
// smaller stack than the default 8 MiB keeps threads cheap in address space, which a limit on
// it (RLIMIT_AS) counts, and the C library keeps ended threads' stacks for reuse.
constexpr size_t kStackBytes = size_t(256) << 10;

struct Job {
    void (*run)(const void*, int);
    const void* task;
    std::atomic<bool> failed{false};
};

struct Slot {
    Job* job;
    int index;
    pthread_t thread;
};

void RunOne(Job& job, int index) noexcept {
    try {
        job.run(job.task, index);
    } catch (...) {
        job.failed = true;
    }
}

void* RunOnThread(void* slot) {
    auto* s = static_cast<Slot*>(slot);
    RunOne(*s->job, s->index);
    return nullptr;
}

}  // namespace

bool RunTasks(int count, void (*run)(const void*, int), const void* task) noexcept {
    if (count <= 0)
        return true;
    Job job{run, task};
    // The slots of tasks 1 to count - 1; none when there is no memory for them, and the tasks
    // run here one after another.
    std::unique_ptr<Slot[]> slots(count > 1 ? new (std::nothrow) Slot[size_t(count - 1)] : nullptr);
    int started = 0;
    if (slots != nullptr) {
        pthread_attr_t attributes;
        const bool haveAttributes = pthread_attr_init(&attributes) == 0;
        if (haveAttributes)
            pthread_attr_setstacksize(&attributes, kStackBytes);
        const ProcessorSpread spread;
        for (; started < count - 1; started++) {
            slots[started] = {&job, started + 1, {}};
            cpu_set_t processor;
            if (haveAttributes && spread.Choose(started + 1, &processor))
                pthread_attr_setaffinity_np(&attributes, sizeof processor, &processor);
            if (pthread_create(&slots[started].thread, haveAttributes ? &attributes : nullptr,
                               RunOnThread, &slots[started]) != 0)
                break;
        }
        if (haveAttributes)
            pthread_attr_destroy(&attributes);
    }
    RunOne(job, 0);
    for (int i = started + 1; i < count; i++) RunOne(job, i);
    for (int i = 0; i < started; i++) pthread_join(slots[i].thread, nullptr);
    return !job.failed;
}

int ThreadsToUse() {
    return std::min(UsableProcessors(), kMostThreads);
}

int PartsFor(double work, double perPart) {
    const double wanted = std::min(work / perPart, double(ThreadsToUse()));
    return wanted >= 2 ? int(wanted) : 1;
}
