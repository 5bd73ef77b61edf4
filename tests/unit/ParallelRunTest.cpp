#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ParallelRun.h"

namespace {

// Tasks that throw, on the calling thread and on threads of their own, are counted failed and
// stopped there; no exception leaves, and every other task still runs.
TEST(ParallelRunTest, ATaskThatThrowsFailsTheRunAndNothingEscapes) {
    for (int thrower : {0, 3, 7}) {
        SCOPED_TRACE(thrower);
        std::atomic<int> ran{0};
        const bool succeeded = RunInParallel(8, [&](int task) {
            if (task == thrower)
                throw std::bad_alloc();
            if (task == 5)
                throw std::runtime_error("a task's own failure");
            ran++;
        });
        EXPECT_FALSE(succeeded);
        EXPECT_EQ(ran, 6);
    }
    std::atomic<int> ran{0};
    EXPECT_TRUE(RunInParallel(40, [&](int) { ran++; }));
    EXPECT_EQ(ran, 40);
    EXPECT_TRUE(RunInParallel(0, [&](int) { ran++; }));
    EXPECT_EQ(ran, 40);
}

// Each task but the first runs on a thread of its own where one starts: all four meet.
TEST(ParallelRunTest, TasksRunAtOnce) {
    std::atomic<int> arrived{0}, met{0};
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    EXPECT_TRUE(RunInParallel(4, [&](int) {
        arrived++;
        while (arrived < 4 && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
        met += arrived == 4;
    }));
    EXPECT_EQ(met, 4);
}

// The second round runs only after every first task, each index on the thread that ran its
// first, and not at all when the step between says no or a first task threw.
TEST(ParallelRunTest, TwoRoundsMeetBetweenAndKeepTheirThreads) {
    struct Case {
        bool goOn;
        int thrower;  // -1: none
        bool succeeds;
    };
    for (const Case c : {Case{true, -1, true}, Case{false, -1, false}, Case{true, 2, false}}) {
        SCOPED_TRACE(testing::Message() << c.goOn << " " << c.thrower);
        constexpr int kTasks = 6;
        std::vector<std::thread::id> firstOn(kTasks), secondOn(kTasks);
        std::atomic<int> firsts{0}, seconds{0}, betweens{0};
        std::atomic<bool> secondBeforeBetween{false};
        const bool succeeded = RunInTwoRounds(
            kTasks,
            [&](int i) {
                firstOn[size_t(i)] = std::this_thread::get_id();
                // Late firsts: a second that ran without waiting would show here.
                std::this_thread::sleep_for(std::chrono::milliseconds(i == kTasks - 1 ? 30 : 0));
                firsts++;
                if (i == c.thrower)
                    throw std::bad_alloc();
            },
            [&] {
                betweens++;
                EXPECT_EQ(firsts, kTasks);
                return c.goOn;
            },
            [&](int i) {
                secondBeforeBetween = secondBeforeBetween || betweens == 0;
                secondOn[size_t(i)] = std::this_thread::get_id();
                seconds++;
            });
        EXPECT_EQ(succeeded, c.succeeds);
        EXPECT_EQ(firsts, kTasks);
        EXPECT_FALSE(secondBeforeBetween);
        if (c.thrower >= 0) {
            EXPECT_EQ(seconds, 0);
            continue;
        }
        EXPECT_EQ(betweens, 1);
        EXPECT_EQ(seconds, c.goOn ? kTasks : 0);
        if (c.goOn) {
            EXPECT_TRUE(secondOn == firstOn);
        }
    }
}

// The kept threads run every task of every run exactly once, run after run, with more tasks than
// there are threads, and while another thread's runs (which then run on their own thread) and a
// task's own runs want them too.
TEST(ParallelRunTest, KeptThreadsRunEveryTaskOnce) {
    constexpr int kMost = 40;
    const auto runMany = [](int runs, int seed) {
        int wrong = 0;
        for (int run = 0; run < runs; run++) {
            const int count = 1 + (run * 7 + seed) % kMost;
            std::atomic<int> times[kMost] = {};
            std::atomic<int> inner{0};
            const bool succeeded = RunInParallel(count, [&](int task) {
                times[task]++;
                if (task == 1)
                    RunInParallel(3, [&](int) { inner++; });
            });
            wrong += !succeeded || (count > 1 && inner != 3);
            for (int i = 0; i < kMost; i++) wrong += times[i] != (i < count ? 1 : 0);
        }
        return wrong;
    };
    int otherWrong = 0;
    std::thread other([&] { otherWrong = runMany(300, 3); });
    EXPECT_EQ(runMany(300, 0), 0);
    other.join();
    EXPECT_EQ(otherWrong, 0);
}

// A run repeated at a pace takes the threads that keep its work within an eighth of the time
// between runs: all of them when nothing is known, one when it has time to spare, never fewer
// than one nor more than it is offered.
TEST(RunPacingTest, ThreadsFromTheIntervalAndTheWork) {
    constexpr int64_t kMs = 1000000;
    struct Case {
        int most;
        int64_t interval, work;
        int parts;
    } cases[] = {
        {8, 100 * kMs, 4 * kMs, 1},  {8, 33 * kMs, 4 * kMs, 1},  {8, 33 * kMs, 5 * kMs, 2},
        {8, 33 * kMs, 20 * kMs, 5},  {8, 10 * kMs, 20 * kMs, 8}, {3, 10 * kMs, 20 * kMs, 3},
        {8, 0, 4 * kMs, 8},          {8, 100 * kMs, 0, 8},       {1, 100 * kMs, 50 * kMs, 1},
        {0, 100 * kMs, 50 * kMs, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.most) + " at most, " + std::to_string(c.interval) +
                     " ns apart, " + std::to_string(c.work) + " ns of work");
        EXPECT_EQ(PacedParts(c.most, c.interval, c.work), c.parts);
    }

    RunPacing pacing;
    EXPECT_EQ(pacing.Parts(8), 8);
    // A second of work just now: as many as offered.
    pacing.Took(1000 * kMs);
    EXPECT_EQ(pacing.Parts(8), 8);
    // A microsecond of work, 20 ms later at the least: one.
    pacing.Took(kMs / 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(pacing.Parts(8), 1);
}

// A held count follows what runs ask only once they have asked the same way long enough: more
// after four runs in a row, fewer after sixteen, each time to what every one of those runs
// would take; a run between two counts, asking now for one and now the other, stays put.
TEST(HeldPartsTest, FollowsOnlyWhatRunsKeepAskingFor) {
    const auto runs = [](std::vector<std::pair<int, int>> asked) {
        std::vector<int> held;
        for (auto [wanted, times] : asked)
            while (times-- > 0) held.push_back(wanted);
        return held;
    };
    struct Case {
        const char* what;
        std::vector<int> asked;
        std::vector<int> held;
    } cases[] = {
        {"the first run takes what it asks", {8, 8, 8}, {8, 8, 8}},
        {"fewer after sixteen runs", runs({{8, 1}, {2, 16}, {2, 1}}), runs({{8, 16}, {2, 2}})},
        {"down to the most of them", runs({{8, 1}, {2, 8}, {3, 8}}), runs({{8, 16}, {3, 1}})},
        {"a run asking the held count starts over", runs({{8, 1}, {2, 15}, {8, 1}, {2, 15}}),
         runs({{8, 32}})},
        {"more after four runs, the least of them", {1, 6, 5, 7, 8, 8}, {1, 1, 1, 1, 5, 5}},
        {"between two counts", {2, 3, 2, 3, 3, 3, 2, 3, 1, 3}, {2, 2, 2, 2, 2, 2, 2, 2, 2, 2}},
        {"never less than one", {0, -3, 4, 4, 4, 4}, {1, 1, 1, 1, 1, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HeldParts held;
        std::vector<int> got;
        for (int wanted : c.asked) got.push_back(held.Next(wanted));
        EXPECT_EQ(got, c.held);
    }
}

// In a process held to processors a and b: exits 0 when a run's kept thread started on the other
// processor than its calling thread and may run on both.
[[noreturn]] void RunHeldToTwo(int a, int b) {
    cpu_set_t held;
    CPU_ZERO(&held);
    CPU_SET(a, &held);
    CPU_SET(b, &held);
    if (sched_setaffinity(0, sizeof held, &held) != 0)
        _exit(2);
    int callerCpu = -1;
    int workerCpu = -1;
    cpu_set_t workerAllowed;
    CPU_ZERO(&workerAllowed);
    const bool ran = RunInParallel(2, [&](int task) {
        if (task == 0) {
            callerCpu = sched_getcpu();
            return;
        }
        workerCpu = sched_getcpu();
        sched_getaffinity(0, sizeof workerAllowed, &workerAllowed);
    });
    if (!ran)
        _exit(3);
    if (!CPU_EQUAL(&workerAllowed, &held))
        _exit(4);
    _exit(workerCpu == callerCpu ? 5 : 0);
}

// A kept thread starts away from the processor of the thread that starts it, and is then free
// to run on every processor the process may use: it is placed, never pinned. In a fresh process
// of the test's own, where no thread has been kept yet.
TEST(ParallelRunTest, KeptThreadsStartElsewhereAndMayRunAnywhere) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> two;
    for (int cpu = 0; cpu < CPU_SETSIZE && two.size() < 2; cpu++)
        if (CPU_ISSET(cpu, &allowed))
            two.push_back(cpu);
    if (two.size() < 2)
        GTEST_SKIP() << "one processor only";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunHeldToTwo(two[0], two[1]), testing::ExitedWithCode(0), "");
}

}  // namespace
