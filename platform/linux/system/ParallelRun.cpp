#include "ParallelRun.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>

#include "Processors.h"

namespace {

// The bands' work keeps little on the stack (the encoder's and the redraw's loops, a few KiB): a
// smaller stack than the default 8 MiB keeps threads cheap in address space, which a limit on
// it (RLIMIT_AS) counts.
constexpr size_t kStackBytes = size_t(256) << 10;

// A thread waiting within a run looks for this long before it sleeps: the threads of one run
// end close together, and a sleep and its wake cost more than a short look. One waiting for the
// next run sleeps almost at once, to spend nothing between frames. Counted in time, not in
// looks: a pause takes from a few to some forty nanoseconds, by processor.
constexpr int64_t kSpinWithinRunNs = 30000;
constexpr int64_t kSpinForRunNs = 4000;
// Looks between two readings of the clock.
constexpr int kLooksPerReading = 16;

int64_t NowNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void Sleep(std::atomic<uint32_t>& word, uint32_t seen) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, nullptr,
            nullptr, 0);
}

void WakeAll(std::atomic<uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
            nullptr, 0);
}

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Waits until word no longer holds `seen`, and gives what it holds then: it looks until the
// clock reaches spinUntil (ns, NowNs's), then sleeps.
uint32_t AwaitChange(std::atomic<uint32_t>& word, uint32_t seen, int64_t spinUntil) {
    for (;;) {
        for (int i = 0; i < kLooksPerReading; i++) {
            const uint32_t now = word.load(std::memory_order_acquire);
            if (now != seen)
                return now;
            Pause();
        }
        if (NowNs() >= spinUntil)
            break;
    }
    for (;;) {
        const uint32_t now = word.load(std::memory_order_acquire);
        if (now != seen)
            return now;
        Sleep(word, seen);
    }
}

// Threads kept until the process exits, each waiting for its turn, so that a run starts no
// thread once they are there and wakes each through a word of its own. One run uses them at a
// time.
class Pool {
public:
    // Has up to `others` threads waiting and gives how many; -1 while another run holds them.
    int Take(int others) {
        if (fBusy.exchange(true, std::memory_order_acquire))
            return -1;
        while (fStarted < std::min(others, kMostPoolThreads) && Start()) {
        }
        return std::min(others, fStarted);
    }

    // Ends the threads and waits for them, where no run holds them: as the process exits, so
    // that nothing of theirs is left to look lost to a memory checker.
    void Stop() {
        if (fBusy.exchange(true, std::memory_order_acquire))
            return;
        fStopping.store(true, std::memory_order_release);
        for (int i = 0; i < fStarted; i++) {
            fWorkers[i].turn.fetch_add(1, std::memory_order_release);
            WakeAll(fWorkers[i].turn);
        }
        for (int i = 0; i < fStarted; i++) pthread_join(fWorkers[i].thread, nullptr);
        fStarted = 0;
        fStopping.store(false, std::memory_order_relaxed);
        fBusy.store(false, std::memory_order_release);
    }

    // Runs rounds on `others` threads, task index + 1 on thread index, and the rest on
    // the calling thread; then lets the threads go.
    bool Run(int count, int others, const TaskRounds& rounds) noexcept;

private:
    struct Worker {
        // Moves on once for each run it takes part in.
        std::atomic<uint32_t> turn{0};
        // Its value as the thread starts.
        uint32_t startTurn = 0;
        pthread_t thread{};
        Pool* pool = nullptr;
        int index = 0;
        // The processors the thread may run on once it has started, where it started on fewer.
        cpu_set_t allowed;
        bool widen = false;
    };

    bool Start();
    static void* Serve(void* worker);
    void RunOne(void (*run)(const void*, int), int index) noexcept {
        try {
            run(fRounds->task, index);
        } catch (...) {
            fFailed.store(true, std::memory_order_relaxed);
        }
    }
    // Read before the count moves: once it is full, the next run may begin. A wake that comes
    // late finds a word that outlives every run, and wakes nobody or a waiter that looks again.
    void Arrive(std::atomic<uint32_t>& counter) {
        const uint32_t all = uint32_t(fOthers);
        if (counter.fetch_add(1, std::memory_order_acq_rel) + 1 == all)
            WakeAll(counter);
    }
    // One look's time for the whole wait, however many arrive meanwhile.
    void AwaitAll(std::atomic<uint32_t>& counter) {
        const int64_t spinUntil = NowNs() + kSpinWithinRunNs;
        for (uint32_t now = counter.load(std::memory_order_acquire); now != uint32_t(fOthers);)
            now = AwaitChange(counter, now, spinUntil);
    }

    std::atomic<bool> fBusy{false};
    std::atomic<bool> fStopping{false};
    int fStarted = 0;
    Worker fWorkers[kMostPoolThreads];

    // The run under way: set before the workers' turns move on, read by them after.
    const TaskRounds* fRounds = nullptr;
    int fOthers = 0;
    std::atomic<bool> fFailed{false};
    std::atomic<uint32_t> fArrived{0};  // threads done with the first round
    std::atomic<uint32_t> fDecided{0};  // 1 when the second round runs, 2 when it does not
    std::atomic<uint32_t> fDone{0};     // threads done with the run
};

// A new thread starts where the kernel puts it, which here can be the calling thread's own
// processor while another allowed one is idle: it then waits there for the calling thread's
// time (bench/README.md, "Kept threads started elsewhere"). So it starts on any allowed
// processor but that one, and then widens to all of them: it is placed, not pinned.
bool StartElsewhere(pthread_attr_t* attributes, cpu_set_t* allowed) {
    const int here = sched_getcpu();
    CPU_ZERO(allowed);
    if (here < 0 || here >= CPU_SETSIZE || sched_getaffinity(0, sizeof *allowed, allowed) != 0 ||
        !CPU_ISSET(here, allowed) || CPU_COUNT(allowed) < 2)
        return false;
    cpu_set_t elsewhere = *allowed;
    CPU_CLR(here, &elsewhere);
    return pthread_attr_setaffinity_np(attributes, sizeof elsewhere, &elsewhere) == 0;
}

bool Pool::Start() {
    Worker& worker = fWorkers[fStarted];
    worker.pool = this;
    worker.index = fStarted;
    worker.startTurn = worker.turn.load(std::memory_order_relaxed);
    // Signals are the calling threads' to take, never a worker's: it starts with all blocked.
    sigset_t all, saved;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    bool started = false;
    // Where it can not start elsewhere (a processor taken away meanwhile), anywhere.
    for (const bool elsewhere : {true, false}) {
        pthread_attr_t attributes;
        if (pthread_attr_init(&attributes) != 0)
            break;
        pthread_attr_setstacksize(&attributes, kStackBytes);
        worker.widen = elsewhere && StartElsewhere(&attributes, &worker.allowed);
        started = pthread_create(&worker.thread, &attributes, Serve, &worker) == 0;
        pthread_attr_destroy(&attributes);
        if (started || !worker.widen)
            break;
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    if (started)
        fStarted++;
    return started;
}

void* Pool::Serve(void* argument) {
    Worker& worker = *static_cast<Worker*>(argument);
    if (worker.widen)
        sched_setaffinity(0, sizeof worker.allowed, &worker.allowed);
    Pool& pool = *worker.pool;
    uint32_t seen = worker.startTurn;
    for (;;) {
        seen = AwaitChange(worker.turn, seen, NowNs() + kSpinForRunNs);
        if (pool.fStopping.load(std::memory_order_acquire))
            return nullptr;
        const TaskRounds& rounds = *pool.fRounds;
        const int index = worker.index + 1;
        pool.RunOne(rounds.first, index);
        if (rounds.second != nullptr) {
            pool.Arrive(pool.fArrived);
            if (AwaitChange(pool.fDecided, 0, NowNs() + kSpinWithinRunNs) == 1)
                pool.RunOne(rounds.second, index);
        }
        // The last thing it touches of the run; the pool's words outlive every run.
        pool.Arrive(pool.fDone);
    }
    return nullptr;
}

bool Pool::Run(int count, int others, const TaskRounds& rounds) noexcept {
    fRounds = &rounds;
    fOthers = others;
    fFailed.store(false, std::memory_order_relaxed);
    fArrived.store(0, std::memory_order_relaxed);
    fDecided.store(0, std::memory_order_relaxed);
    fDone.store(0, std::memory_order_relaxed);
    for (int i = 0; i < others; i++) {
        fWorkers[i].turn.fetch_add(1, std::memory_order_release);
        WakeAll(fWorkers[i].turn);
    }
    // The tasks that got no thread run here, after the first, in both rounds.
    for (int i = 0; i < count; i = i == 0 ? others + 1 : i + 1) RunOne(rounds.first, i);
    bool goOn = true;
    if (rounds.second != nullptr) {
        AwaitAll(fArrived);
        try {
            goOn = !fFailed.load(std::memory_order_relaxed) && rounds.between(rounds.task);
        } catch (...) {
            fFailed.store(true, std::memory_order_relaxed);
            goOn = false;
        }
        fDecided.store(goOn ? 1 : 2, std::memory_order_release);
        WakeAll(fDecided);
        for (int i = 0; goOn && i < count; i = i == 0 ? others + 1 : i + 1)
            RunOne(rounds.second, i);
    }
    AwaitAll(fDone);
    const bool succeeded = !fFailed.load(std::memory_order_relaxed) && goOn;
    fBusy.store(false, std::memory_order_release);
    return succeeded;
}

Pool thePool;

struct StopAtExit {
    ~StopAtExit() { thePool.Stop(); }
} stopAtExit;

// Every task on the calling thread: one task, or the pool held by another run (a task's own).
bool RunHere(int count, const TaskRounds& rounds) noexcept {
    bool failed = false;
    const auto runAll = [&](void (*run)(const void*, int)) {
        for (int i = 0; i < count; i++) {
            try {
                run(rounds.task, i);
            } catch (...) {
                failed = true;
            }
        }
    };
    runAll(rounds.first);
    if (rounds.second == nullptr)
        return !failed;
    bool goOn = false;
    try {
        goOn = !failed && rounds.between(rounds.task);
    } catch (...) {
        failed = true;
    }
    if (goOn)
        runAll(rounds.second);
    return !failed && goOn;
}

}  // namespace

bool RunTasks(int count, const TaskRounds& rounds) noexcept {
    if (count <= 0)
        return true;
    const int others = count > 1 ? thePool.Take(count - 1) : -1;
    return others < 0 ? RunHere(count, rounds) : thePool.Run(count, others, rounds);
}

int ThreadsToUse() {
    return std::min(UsableProcessors(), kMostThreads);
}

int PartsFor(double work, double perPart) {
    const double wanted = std::min(work / perPart, double(ThreadsToUse()));
    return wanted >= 2 ? int(wanted) : 1;
}

int PacedParts(int most, int64_t intervalNs, int64_t workNs, int64_t share) {
    if (most <= 1 || intervalNs <= 0 || workNs <= 0 || share <= 0)
        return std::max(most, 1);
    const int64_t wanted = (workNs * share + intervalNs - 1) / intervalNs;
    return int(std::clamp<int64_t>(wanted, 1, most));
}

int RunPacing::Parts(int most) {
    const int64_t now = NowNs();
    const int parts =
        fLastStart < 0 ? std::max(most, 1) : PacedParts(most, now - fLastStart, fLastWork, fShare);
    fLastStart = now;
    return parts;
}

int HeldParts::Next(int wanted) {
    wanted = std::max(wanted, 1);
    if (fHeld == 0) {
        fHeld = wanted;
        return fHeld;
    }
    const int direction = wanted > fHeld ? 1 : wanted < fHeld ? -1 : 0;
    if (direction == 0 || direction != fDirection) {
        fDirection = direction;
        fRuns = 0;
        fAsked = wanted;
    }
    if (direction == 0)
        return fHeld;
    // Up to the least of the runs that asked for more, down to the most of those that asked
    // for fewer: what every one of them would have taken.
    fAsked = direction > 0 ? std::min(fAsked, wanted) : std::max(fAsked, wanted);
    if (++fRuns >= (direction > 0 ? kRisingRuns : kSteadyRuns)) {
        fHeld = fAsked;
        fDirection = 0;
        fRuns = 0;
    }
    return fHeld;
}

int64_t ThreadCpuNs() {
    timespec now;
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0)
        return 0;
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}
