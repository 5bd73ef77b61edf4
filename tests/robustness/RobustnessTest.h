#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <mutex>
#include <set>
#include <string>

#include "ErrorPage.h"
#include "ProgramRun.h"
#include "ScreenTest.h"

// A screen test whose runs are measured, and which checks when it ends that no run left a
// shared memory segment behind.
class RobustnessTest : public ScreenTest {
protected:
    // Runs the program; on the test's server unless the run names a display. Safe to call from
    // several threads at once.
    RunReport Launch(ProgramRun run, double deadlineSeconds = 30);

    void TearDown() override;

private:
    std::mutex fLock;
    std::set<pid_t> fPids;
};

// Whether out is the whole success response: the header block, then a JPEG of the size.
testing::AssertionResult IsImageResponse(const std::string& out, int width, int height);

// Whether the run ended by itself with exit status 0.
testing::AssertionResult ExitedCleanly(const RunReport& report);

// The shared memory segments that any of the processes made and left, one line of
// /proc/sysvipc/shm (what ipcs -m lists) each.
std::string SegmentsLeftBy(const std::set<pid_t>& pids);
