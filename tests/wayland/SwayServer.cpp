#include "SwayServer.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

namespace {

constexpr int kStartTimeoutMs = 10000;
// A sway that ignores SIGTERM for this long is killed.
constexpr int kStopTimeoutMs = 3000;

bool IsSocket(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// The entries of the directory whose names start with prefix and that are sockets.
std::vector<std::string> SocketsIn(const std::string& directory, const std::string& prefix) {
    std::vector<std::string> found;
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr)
        return found;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        std::string path = directory + "/" + name;
        if (name.compare(0, prefix.size(), prefix) == 0 && IsSocket(path))
            found.push_back(path);
    }
    closedir(dir);
    return found;
}

void RemoveTree(const std::string& directory) {
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr)
        return;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            unlink((directory + "/" + name).c_str());
    }
    closedir(dir);
    rmdir(directory.c_str());
}

bool IsExecutable(const std::string& path) {
    return access(path.c_str(), X_OK) == 0;
}

}  // namespace

SwayServer::SwayServer(const std::vector<std::string>& config) {
    if (!IsExecutable("/usr/bin/sway"))
        throw SwayUnavailable("sway is not installed (Debian package sway)");
    fUid = getuid();
    fGid = getgid();
    if (fUid == 0) {
        const passwd* user = getpwnam(kCompositorUser);
        if (user == nullptr)
            throw SwayUnavailable(std::string("sway refuses to run as root and there is no user ") +
                                  kCompositorUser + " to run it as; scripts/test makes it");
        fUid = user->pw_uid;
        fGid = user->pw_gid;
    }

    char pattern[] = "/tmp/glimmerpane-sway.XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        throw std::runtime_error("can not make a runtime directory");
    fRuntime = pattern;
    if (chown(fRuntime.c_str(), fUid, fGid) != 0 || chmod(fRuntime.c_str(), 0700) != 0) {
        RemoveTree(fRuntime);
        throw std::runtime_error("can not hand the runtime directory to sway's user");
    }

    std::string text = "xwayland disable\n";
    for (const auto& line : config) text += line + "\n";
    const std::string configPath = AddFile("config", text);
    const std::string logPath = fRuntime + "/sway.log";

    const std::vector<std::string> environment = {
        "XDG_RUNTIME_DIR=" + fRuntime, "HOME=" + fRuntime,    "PATH=/usr/bin:/bin",
        "WLR_BACKENDS=headless",       "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1"};
    std::vector<std::string> words = {"sway", "-c", configPath};
    std::vector<char*> argv, envp;
    for (auto& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    for (auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    const pid_t parent = getpid();
    fPid = fork();
    if (fPid < 0) {
        RemoveTree(fRuntime);
        throw std::runtime_error("fork failed");
    }
    if (fPid == 0) {
        int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (log < 0 || null < 0 || dup2(null, 0) < 0 || dup2(log, 1) < 0 || dup2(log, 2) < 0)
            _exit(127);
        if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(fGid) != 0 || setuid(fUid) != 0))
            _exit(126);
        // Set after the change of user, which clears it: sway goes with this process even when
        // it dies without running destructors.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        if (chdir(fRuntime.c_str()) != 0)
            _exit(127);
        execve("/usr/bin/sway", argv.data(), envp.data());
        _exit(127);
    }

    try {
        WaitForSockets();
    } catch (...) {
        Stop(true);
        RemoveTree(fRuntime);
        throw;
    }
}

SwayServer::~SwayServer() {
    Stop();
    RemoveTree(fRuntime);
}

void SwayServer::WaitForSockets() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        int status;
        if (waitpid(fPid, &status, WNOHANG) == fPid) {
            fPid = -1;
            std::ifstream log(fRuntime + "/sway.log");
            std::string text((std::istreambuf_iterator<char>(log)),
                             std::istreambuf_iterator<char>());
            throw std::runtime_error("sway ended at start:\n" + text);
        }
        auto wayland = SocketsIn(fRuntime, "wayland-");
        auto ipc = SocketsIn(fRuntime, "sway-ipc.");
        if (wayland.size() == 1 && ipc.size() == 1) {
            fSocket = wayland[0];
            fIpcSocket = ipc[0];
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("sway made no sockets in " + std::to_string(kStartTimeoutMs) + " ms");
}

std::string SwayServer::Command(const std::vector<std::string>& words) const {
    std::vector<std::string> arguments = {"-s", fIpcSocket};
    arguments.insert(arguments.end(), words.begin(), words.end());
    Outcome outcome = RunProgram("/usr/bin/swaymsg", arguments, {});
    if (outcome.status != 0) {
        std::string shown;
        for (const auto& word : words) shown += " " + word;
        throw std::runtime_error("swaymsg" + shown + " failed: " + outcome.out + outcome.err);
    }
    return outcome.out;
}

void SwayServer::Stop(bool hard) {
    if (fPid <= 0)
        return;
    int status;
    if (waitpid(fPid, &status, WNOHANG) == fPid) {
        fPid = -1;
        std::ifstream log(fRuntime + "/sway.log");
        std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        ADD_FAILURE() << "sway ended by itself, "
                      << (WIFSIGNALED(status)
                              ? "by signal " + std::to_string(WTERMSIG(status))
                              : "with status " + std::to_string(WEXITSTATUS(status)))
                      << "; its log:\n"
                      << text.substr(text.size() > 4000 ? text.size() - 4000 : 0);
        return;
    }
    if (hard)
        kill(fPid, SIGKILL);
    // Set going again first, in case a test left it stopped.
    kill(fPid, SIGCONT);
    StopChild(fPid, kStopTimeoutMs);
    fPid = -1;
}

std::string SwayServer::AddFile(const std::string& name, const std::string& bytes) const {
    const std::string path = fRuntime + "/" + name;
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file << bytes;
        if (!file)
            throw std::runtime_error("can not write " + path);
    }
    if (chown(path.c_str(), fUid, fGid) != 0)
        throw std::runtime_error("can not hand " + path + " to sway's user");
    return path;
}
