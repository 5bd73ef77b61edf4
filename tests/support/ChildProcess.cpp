#include "ChildProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// What the child reports on its status pipe when it can not start: the step, then errno.
enum Step : int { kSetUp = 1, kAccount, kOrphaned, kDirectory, kExec };

const char* StepName(int step) {
    switch (step) {
        case kSetUp:
            return "setting up its descriptors";
        case kAccount:
            return "changing its user";
        case kOrphaned:
            return "its parent had ended";
        case kDirectory:
            return "changing its directory";
        default:
            return "exec";
    }
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

bool IsExecutableFile(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

// The program's path: as given when it names one, else the first match in PATH.
std::string Resolved(const std::string& program) {
    if (program.find('/') != std::string::npos)
        return program;
    const char* path = std::getenv("PATH");
    std::string directories = path != nullptr ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= directories.size();) {
        size_t end = directories.find(':', start);
        if (end == std::string::npos)
            end = directories.size();
        const std::string directory =
            end > start ? directories.substr(start, end - start) : std::string(".");
        if (IsExecutableFile(directory + "/" + program))
            return directory + "/" + program;
        start = end + 1;
    }
    throw std::runtime_error("can not find " + program + " in PATH");
}

ExitStatus Ended(int status) {
    ExitStatus exit;
    if (WIFEXITED(status))
        exit.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        exit.signal = WTERMSIG(status);
    return exit;
}

// Only calls that are safe between fork and exec. Reports the step that failed on report.
[[noreturn]] void Fail(int report, int step) {
    const int words[2] = {step, errno};
    ssize_t ignored = write(report, words, sizeof words);
    (void)ignored;
    _exit(127);
}

// Where the programs this process starts count their bounds (streams at once, the memory of
// large pictures), unless a run names its own: apart from every other test process's, whose runs
// would otherwise take the slots of this one's. The program makes it, as its run's own; it goes
// when this process ends.
class SlotsFolder {
public:
    SlotsFolder()
        : fOwner(getpid()), fPath("/tmp/glimmerpane-test-slots." + std::to_string(fOwner)) {}
    ~SlotsFolder() {
        if (getpid() != fOwner)
            return;
        std::error_code ignored;
        std::filesystem::remove_all(fPath, ignored);
    }
    SlotsFolder(const SlotsFolder&) = delete;
    SlotsFolder& operator=(const SlotsFolder&) = delete;

    const std::string& Path() const { return fPath; }

private:
    pid_t fOwner;
    std::string fPath;
};

void AddSlotsFolder(std::vector<std::string>* environment) {
    static const SlotsFolder folder;
    const std::string name = "GLIMMERPANE_RUNTIME_DIR=";
    for (const std::string& entry : *environment) {
        if (entry.compare(0, name.size(), name) == 0)
            return;
    }
    environment->push_back(name + folder.Path());
}

}  // namespace

ChildProcess::ChildProcess(const ChildOptions& options) : fOwnGroup(options.ownGroup) {
    const std::string program = Resolved(options.program);
    std::vector<std::string> argv{options.argv0.empty() ? options.program : options.argv0};
    argv.insert(argv.end(), options.words.begin(), options.words.end());
    std::vector<std::string> envp = options.environment;
    if (options.inheritEnvironment) {
        envp.clear();
        for (char** entry = environ; *entry != nullptr; entry++) envp.push_back(*entry);
    }
    AddSlotsFolder(&envp);
    std::vector<char*> argvPointers = Pointers(argv);
    std::vector<char*> envpPointers = Pointers(envp);

    // Every descriptor the child gets, by the number it gets it as.
    std::vector<std::pair<int, int>> wanted;
    std::vector<Descriptor> opened;
    Descriptor devNull;
    auto source = [&](const ChildStream& stream, int number, Descriptor* parentsEnd) {
        switch (stream.kind) {
            case ChildStream::kNull:
                if (devNull.Get() < 0)
                    devNull.Reset(open("/dev/null", O_RDWR | O_CLOEXEC));
                if (devNull.Get() < 0)
                    throw std::runtime_error("can not open /dev/null");
                return devNull.Get();
            case ChildStream::kPipe: {
                DescriptorPair pipe;
                const bool reads = number == 0;
                *parentsEnd = std::move(reads ? pipe.write : pipe.read);
                opened.push_back(std::move(reads ? pipe.read : pipe.write));
                return opened.back().Get();
            }
            case ChildStream::kFile: {
                const int flags = number == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC;
                opened.emplace_back(open(stream.path.c_str(), flags | O_CLOEXEC, 0644));
                if (opened.back().Get() < 0)
                    throw std::runtime_error("can not open " + stream.path);
                return opened.back().Get();
            }
            case ChildStream::kDescriptor:
                return stream.fd;
            case ChildStream::kInherited:
                return number;
        }
        return -1;
    };
    wanted.push_back({0, source(options.input, 0, &fInput)});
    wanted.push_back({1, source(options.output, 1, &fOutput)});
    wanted.push_back({2, source(options.error, 2, &fError)});
    wanted.insert(wanted.end(), options.descriptors.begin(), options.descriptors.end());

    // Each source above every number the child gets, so that no dup2 overwrites a source that
    // another still needs, and each dup2 makes a copy without close-on-exec.
    int highest = 2;
    for (const auto& [number, fd] : wanted) highest = std::max(highest, number);
    std::vector<std::pair<int, int>> moves;
    std::vector<Descriptor> copies;
    for (const auto& [number, fd] : wanted) {
        copies.emplace_back(fcntl(fd, F_DUPFD_CLOEXEC, highest + 1));
        // A descriptor this process has closed stays closed in the child.
        if (copies.back().Get() < 0 && errno != EBADF)
            throw std::runtime_error("can not copy a descriptor for " + program);
        moves.push_back({number, copies.back().Get()});
    }
    DescriptorPair status;
    Descriptor report(fcntl(status.write.Get(), F_DUPFD_CLOEXEC, highest + 1));
    status.write.Reset();
    if (report.Get() < 0)
        throw std::runtime_error("can not make the status pipe for " + program);
    const int reportFd = report.Get();
    const pid_t parent = getpid();

    fPid = fork();
    if (fPid < 0)
        throw std::runtime_error("fork failed");
    if (fPid == 0) {
        if (options.ownGroup)
            setpgid(0, 0);
        for (int signal = 1; signal < NSIG; signal++) ::signal(signal, SIG_DFL);
        if (options.pipeSignalIgnored)
            ::signal(SIGPIPE, SIG_IGN);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int number = 0; number <= highest; number++) {
            int from = -1;
            for (const auto& [to, fd] : moves) from = to == number ? fd : from;
            if (from >= 0 ? dup2(from, number) < 0 : (close(number), false))
                Fail(reportFd, kSetUp);
        }
        // Nothing else this process holds goes along; the status pipe closes at exec.
        if (reportFd > highest + 1)
            close_range(unsigned(highest + 1), unsigned(reportFd - 1), 0);
        close_range(unsigned(reportFd + 1), ~0U, 0);
        for (int fd : options.closed) close(fd);
        if (options.account && getuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(options.account->second) != 0 ||
             setuid(options.account->first) != 0))
            Fail(reportFd, kAccount);
        // After the change of user, which clears it.
        if (options.deathSignal != 0) {
            prctl(PR_SET_PDEATHSIG, options.deathSignal);
            if (getppid() != parent)
                Fail(reportFd, kOrphaned);
        }
        if (!options.directory.empty() && chdir(options.directory.c_str()) != 0)
            Fail(reportFd, kDirectory);
        execve(program.c_str(), argvPointers.data(), envpPointers.data());
        Fail(reportFd, kExec);
    }
    if (options.ownGroup)
        setpgid(fPid, fPid);
    report.Reset();
    copies.clear();
    opened.clear();

    int failure[2];
    ssize_t got;
    while ((got = read(status.read.Get(), failure, sizeof failure)) < 0 && errno == EINTR) {
    }
    if (got == ssize_t(sizeof failure)) {
        Wait(-1);
        throw std::runtime_error("can not start " + program + ": " + StepName(failure[0]) + ": " +
                                 std::strerror(failure[1]));
    }
}

ChildProcess::~ChildProcess() {
    if (fPid > 0)
        Kill();
}

std::optional<ExitStatus> ChildProcess::Wait(int timeoutMs) {
    if (fPid <= 0)
        return fExit;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(fPid, &status, timeoutMs < 0 ? 0 : WNOHANG);
        if (done == fPid) {
            fPid = -1;
            fExit = Ended(status);
            return fExit;
        }
        if (done < 0 && errno != EINTR)
            throw std::runtime_error("waitpid failed: " + std::string(std::strerror(errno)));
        if (timeoutMs >= 0 && Clock::now() >= deadline)
            return std::nullopt;
        if (done == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void ChildProcess::Signal(int signal) const {
    if (fPid > 0)
        kill(fOwnGroup ? -fPid : fPid, signal);
}

ExitStatus ChildProcess::Stop(int graceMs) {
    // A stopped child would take SIGTERM only once it goes on.
    Signal(SIGCONT);
    Signal(SIGTERM);
    if (const auto exit = Wait(graceMs))
        return *exit;
    return Kill();
}

ExitStatus ChildProcess::Kill() {
    Signal(SIGKILL);
    return *Wait(-1);
}

Collected ChildProcess::Collect(int timeoutMs) {
    Collected collected;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    auto left = [&] {
        return int(std::max<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count(),
            0));
    };
    Descriptor* sources[2] = {&fOutput, &fError};
    std::string* sinks[2] = {&collected.out, &collected.err};
    while (fOutput.Get() >= 0 || fError.Get() >= 0) {
        if (left() == 0) {
            collected.timedOut = true;
            break;
        }
        pollfd fds[2];
        for (int i = 0; i < 2; i++) fds[i] = {sources[i]->Get(), POLLIN, 0};
        if (poll(fds, 2, left()) < 0 && errno != EINTR)
            throw std::runtime_error("poll failed");
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char chunk[65536];
            const ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
            if (got > 0)
                sinks[i]->append(chunk, size_t(got));
            else if (got == 0 || errno != EINTR)
                sources[i]->Reset();
        }
    }
    if (!collected.timedOut) {
        if (const auto exit = Wait(left())) {
            collected.exit = *exit;
            return collected;
        }
        collected.timedOut = true;
    }
    collected.exit = Kill();
    return collected;
}
