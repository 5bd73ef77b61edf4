#include "CompositorFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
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

std::unique_ptr<ChildProcess> StartCompositor(const std::string& program,
                                              const std::vector<std::string>& words,
                                              const std::vector<std::string>& environment,
                                              const std::string& directory,
                                              const std::string& logPath, uid_t uid, gid_t gid) {
    Descriptor log(open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (log.Get() < 0)
        throw std::runtime_error("can not make " + logPath);
    ChildOptions options;
    options.program = program;
    options.argv0 = words.at(0);
    options.words.assign(words.begin() + 1, words.end());
    options.environment = environment;
    options.output = ChildStream::Given(log.Get());
    options.error = ChildStream::Given(log.Get());
    options.directory = directory;
    options.account = {{uid, gid}};
    // The compositor goes with this process even when it dies without running destructors.
    options.deathSignal = SIGKILL;
    return std::make_unique<ChildProcess>(options);
}

std::string LogTail(const std::string& path) {
    std::ifstream log(path);
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    return text.substr(text.size() > 4000 ? text.size() - 4000 : 0);
}
