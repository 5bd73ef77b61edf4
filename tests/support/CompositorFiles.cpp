#include "CompositorFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "SwayServer.h"

bool CompositorAccount(uid_t* uid, gid_t* gid) {
    *uid = getuid();
    *gid = getgid();
    if (*uid != 0)
        return true;
    const passwd* user = getpwnam(kCompositorUser);
    if (user == nullptr)
        return false;
    *uid = user->pw_uid;
    *gid = user->pw_gid;
    return true;
}

std::string MakeRuntimeDirectory(const std::string& prefix, uid_t uid, gid_t gid) {
    std::string pattern = "/tmp/" + prefix + ".XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("can not make a runtime directory");
    if (chown(pattern.c_str(), uid, gid) != 0 || chmod(pattern.c_str(), 0700) != 0) {
        RemoveTree(pattern);
        throw std::runtime_error("can not hand the runtime directory to the compositor's user");
    }
    return pattern;
}

bool IsSocket(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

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
        if (name == "." || name == "..")
            continue;
        const std::string path = directory + "/" + name;
        struct stat info;
        if (lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            RemoveTree(path);
        else
            unlink(path.c_str());
    }
    closedir(dir);
    rmdir(directory.c_str());
}

bool IsExecutable(const std::string& path) {
    return access(path.c_str(), X_OK) == 0;
}

std::string AddFileFor(const std::string& directory, const std::string& name,
                       const std::string& bytes, uid_t uid, gid_t gid) {
    const std::string path = directory + "/" + name;
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file << bytes;
        if (!file)
            throw std::runtime_error("can not write " + path);
    }
    if (chown(path.c_str(), uid, gid) != 0)
        throw std::runtime_error("can not hand " + path + " to the compositor's user");
    return path;
}

pid_t StartCompositor(const std::string& program, const std::vector<std::string>& words,
                      const std::vector<std::string>& environment, const std::string& directory,
                      const std::string& logPath, uid_t uid, gid_t gid) {
    std::vector<char*> argv, envp;
    for (auto& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    for (auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (log < 0 || null < 0 || dup2(null, 0) < 0 || dup2(log, 1) < 0 || dup2(log, 2) < 0)
            _exit(127);
        if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
            _exit(126);
        // Set after the change of user, which clears it: the compositor goes with this process
        // even when it dies without running destructors.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        if (chdir(directory.c_str()) != 0)
            _exit(127);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    return pid;
}

std::string LogTail(const std::string& path) {
    std::ifstream log(path);
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    return text.substr(text.size() > 4000 ? text.size() - 4000 : 0);
}
