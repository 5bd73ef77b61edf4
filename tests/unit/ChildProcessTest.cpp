#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>

#include "ChildProcess.h"
#include "Descriptor.h"
#include "Process.h"

namespace {

Outcome Shell(const std::string& script, const std::vector<std::string>& environment = {}) {
    return RunProgram("/bin/sh", {"-c", script}, environment, 10000);
}

// The child's descriptors once it has started: the loader's files are open for a moment while
// it starts, so the set is read again until it is the one expected, or 2 s have gone.
std::set<int> OpenDescriptors(pid_t pid, const std::set<int>& expected) {
    std::set<int> numbers;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        numbers.clear();
        for (const auto& entry :
             std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
            numbers.insert(std::stoi(entry.path().filename().string()));
        if (numbers == expected || std::chrono::steady_clock::now() >= deadline)
            return numbers;
        usleep(10000);
    }
}

std::string Target(pid_t pid, int fd) {
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" +
                                         std::to_string(fd))
        .string();
}

// The exit status or the signal, both output streams, and exactly the environment given, with the
// folder of this process's bounds unless it names one.
TEST(ChildProcessTest, ReportsHowTheChildEndedAndWhatItWrote) {
    const Outcome exited =
        Shell("printf out; printf err >&2; printf \"$NAME\"; exit 3", {"NAME=x"});
    EXPECT_EQ(exited.status, 3);
    EXPECT_EQ(exited.signal, 0);
    EXPECT_EQ(exited.out, "outx");
    EXPECT_EQ(exited.err, "err");

    const Outcome killed = Shell("kill -TERM $$");
    EXPECT_EQ(killed.status, -1);
    EXPECT_EQ(killed.signal, SIGTERM);
    EXPECT_FALSE(killed.timedOut);

    EXPECT_EQ(RunProgram("env", {}, {"ONLY=this"}).out,
              "ONLY=this\nGLIMMERPANE_RUNTIME_DIR=/tmp/glimmerpane-test-slots." +
                  std::to_string(getpid()) + "\n");
    EXPECT_EQ(RunProgram("env", {}, {"GLIMMERPANE_RUNTIME_DIR=/own"}).out,
              "GLIMMERPANE_RUNTIME_DIR=/own\n");
}

// The child has the descriptors it was given under the numbers asked for, and none other of
// this process's, even one left without close-on-exec.
TEST(ChildProcessTest, HoldsOnlyTheDescriptorsGiven) {
    DescriptorPair pipe;
    Descriptor leaked(open("/dev/null", O_RDONLY));
    ASSERT_GE(leaked.Get(), 0);
    ChildOptions options;
    options.program = "sleep";
    options.words = {"30"};
    options.descriptors = {{3, pipe.write.Get()}};
    {
        ChildProcess child(options);
        EXPECT_EQ(OpenDescriptors(child.Pid(), {0, 1, 2, 3}), (std::set<int>{0, 1, 2, 3}));
        EXPECT_EQ(Target(child.Pid(), 3), Target(getpid(), pipe.write.Get()));
        EXPECT_EQ(Target(child.Pid(), 0), "/dev/null");
    }
    options.closed = {0, 2};
    ChildProcess child(options);
    EXPECT_EQ(OpenDescriptors(child.Pid(), {1, 3}), (std::set<int>{1, 3}));
}

// A program that is not there, or a start that fails on the way, throws saying why; nothing
// is left running.
TEST(ChildProcessTest, AFailedStartThrows) {
    EXPECT_THROW(RunProgram("/nonexistent/program", {}, {}), std::runtime_error);
    EXPECT_THROW(RunProgram("no-such-program-anywhere", {}, {}), std::runtime_error);
    ChildOptions options;
    options.program = "/bin/true";
    options.directory = "/nonexistent";
    try {
        ChildProcess child(options);
        ADD_FAILURE() << "started in a directory that is not there";
    } catch (const std::runtime_error& refused) {
        EXPECT_NE(std::string(refused.what()).find("directory: No such file"), std::string::npos)
            << refused.what();
    }
}

// A child that outlives the time it was given is killed, however it treats SIGTERM.
TEST(ChildProcessTest, BoundedWaitsEndInAKill) {
    const auto start = std::chrono::steady_clock::now();
    ChildOptions options;
    options.program = "/bin/sh";
    options.words = {"-c", "trap '' TERM; sleep 30; exit 0"};
    ChildProcess stubborn(options);
    EXPECT_FALSE(stubborn.Wait(100));
    EXPECT_EQ(stubborn.Stop(200).signal, SIGKILL);
    EXPECT_EQ(stubborn.Pid(), -1);

    options.words = {"-c", "printf early; sleep 30"};
    options.output = ChildStream::Pipe();
    ChildProcess silent(options);
    const Collected collected = silent.Collect(300);
    EXPECT_TRUE(collected.timedOut);
    EXPECT_EQ(collected.exit.signal, SIGKILL);
    EXPECT_EQ(collected.out, "early");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
