#include "RobustnessTest.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "DecodedJpeg.h"
#include "ErrorPage.h"

RunReport RobustnessTest::Launch(ProgramRun run, double deadlineSeconds) {
    if (run.display.empty())
        run.display = Display();
    RunReport report = RunMeasured(run, deadlineSeconds);
    std::lock_guard<std::mutex> hold(fLock);
    if (report.pid > 0)
        fPids.insert(report.pid);
    return report;
}

void RobustnessTest::TearDown() {
    EXPECT_EQ(SegmentsLeftBy(fPids, fStart), "");
}

testing::AssertionResult IsImageResponse(const std::string& out, int width, int height) {
    if (out.compare(0, kImageHeader.size(), kImageHeader) != 0)
        return testing::AssertionFailure() << "no image header:\n" << out.substr(0, 400);
    try {
        DecodedJpeg image(out.substr(kImageHeader.size()));
        if (image.Width() != width || image.Height() != height)
            return testing::AssertionFailure() << "a " << image.Width() << " x " << image.Height()
                                               << " image, not " << width << " x " << height;
    } catch (const std::exception& e) {
        return testing::AssertionFailure() << e.what();
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult ExitedCleanly(const RunReport& report) {
    if (report.timedOut)
        return testing::AssertionFailure() << "still running at the deadline";
    if (report.signal != 0)
        return testing::AssertionFailure() << "ended by signal " << report.signal;
    if (report.status != 0)
        return testing::AssertionFailure() << "exit status " << report.status << "; stderr:\n"
                                           << report.err.substr(0, 2000);
    return testing::AssertionSuccess();
}

std::string SegmentsLeftBy(const std::set<pid_t>& pids, time_t since) {
    std::ifstream table("/proc/sysvipc/shm");
    if (!table)
        throw std::runtime_error("can not read /proc/sysvipc/shm");
    std::string line, left;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        // key shmid perms size cpid lpid nattch uid gid cuid cgid atime dtime ctime
        long key, id, permissions, size, creator, last, attached, uid, gid, cuid, cgid;
        long attachedAt, detachedAt, changedAt;
        if (fields >> key >> id >> permissions >> size >> creator >> last >> attached >> uid >>
                gid >> cuid >> cgid >> attachedAt >> detachedAt >> changedAt &&
            pids.count(pid_t(creator)) && changedAt >= long(since))
            left += line + "\n";
    }
    return left;
}
