#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>
#include <thread>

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

}  // namespace
