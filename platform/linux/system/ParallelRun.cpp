#include "ParallelRun.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>

#include "Processors.h"

namespace {

// The bands' work keeps little on the stack (the encoder's and the redraw's loops, a few KiB): a
// smaller stack than the default 8 MiB keeps threads cheap in address space, which a limit on
// it (RLIMIT_AS) counts, and the C library keeps ended threads' stacks for reuse.
constexpr size_t kStackBytes = size_t(256) << 10;

struct Job {
    explicit Job(const TaskRounds& rounds) : rounds(rounds) {}

    const TaskRounds& rounds;
    std::atomic<bool> failed{false};
    // Between the rounds: the threads that have finished the first, and whether the second
    // runs, once decided.
    std::mutex lock;
    std::condition_variable changed;
    int arrived = 0;
    bool decided = false;
    bool goOn = false;
};

struct Slot {
    Job* job;
    int index;
    pthread_t thread;
};

void RunOne(Job& job, void (*run)(const void*, int), int index) noexcept {
    try {
        run(job.rounds.task, index);
    } catch (...) {
        job.failed = true;
    }
}

// A thread's wait between the rounds; whether its second task is to run.
bool AwaitSecondRound(Job& job) noexcept {
    std::unique_lock<std::mutex> hold(job.lock);
    job.arrived++;
    job.changed.notify_all();
    job.changed.wait(hold, [&] { return job.decided; });
    return job.goOn;
}

void* RunOnThread(void* slot) {
    auto* s = static_cast<Slot*>(slot);
    Job& job = *s->job;
    RunOne(job, job.rounds.first, s->index);
    if (job.rounds.second != nullptr && AwaitSecondRound(job))
        RunOne(job, job.rounds.second, s->index);
    return nullptr;
}

// On the calling thread, once the first round has run on it: waits for the threads' first
// tasks, decides, and lets them go on.
bool DecideSecondRound(Job& job, int threads) noexcept {
    std::unique_lock<std::mutex> hold(job.lock);
    job.changed.wait(hold, [&] { return job.arrived == threads; });
    try {
        job.goOn = !job.failed && job.rounds.between(job.rounds.task);
    } catch (...) {
        job.failed = true;
    }
    job.decided = true;
    job.changed.notify_all();
    return job.goOn;
}

}  // namespace

bool RunTasks(int count, const TaskRounds& rounds) noexcept {
    if (count <= 0)
        return true;
    Job job(rounds);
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
    // The tasks that got no thread run here, after the first, in both rounds.
    for (int i = 0; i < count; i = i == 0 ? started + 1 : i + 1) RunOne(job, rounds.first, i);
    bool goOn = true;
    if (rounds.second != nullptr) {
        goOn = DecideSecondRound(job, started);
        for (int i = 0; goOn && i < count; i = i == 0 ? started + 1 : i + 1)
            RunOne(job, rounds.second, i);
    }
    for (int i = 0; i < started; i++) pthread_join(slots[i].thread, nullptr);
    return !job.failed && goOn;
}

int ThreadsToUse() {
    return std::min(UsableProcessors(), kMostThreads);
}

int PartsFor(double work, double perPart) {
    const double wanted = std::min(work / perPart, double(ThreadsToUse()));
    return wanted >= 2 ? int(wanted) : 1;
}
