#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <ctime>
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
    // When the test began, in the seconds of the segments' times.
    time_t fStart = time(nullptr);
};

// Whether out is the whole success response: the header block, then a JPEG of the size.
testing::AssertionResult IsImageResponse(const std::string& out, int width, int height);

// Whether the run ended by itself with exit status 0.
testing::AssertionResult ExitedCleanly(const RunReport& report);

// The shared memory segments that any of the processes made and left since the moment given,
// one line of /proc/sysvipc/shm (what ipcs -m lists) each. Process numbers are used again (up to
// pid_max, 32768 here): a segment left before the moment, by another process of the same number,
// is not theirs.
std::string SegmentsLeftBy(const std::set<pid_t>& pids, time_t since);
