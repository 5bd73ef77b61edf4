#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"

// What the tests' real compositors have in common: the account they run as, the runtime
// directory of their own, and the sockets they make in it.

// The user and group a compositor runs as: this process's, or, as root, kCompositorUser's.
// False when the tests run as root and that user is missing.
bool CompositorAccount(uid_t* uid, gid_t* gid);

// A new runtime directory for a compositor of the account given, mode 0700, named from prefix;
// throws std::runtime_error when it can not be made.
std::string MakeRuntimeDirectory(const std::string& prefix, uid_t uid, gid_t gid);

bool IsSocket(const std::string& path);

// The entries of the directory whose names start with prefix and that are sockets.
std::vector<std::string> SocketsIn(const std::string& directory, const std::string& prefix);

// Removes the directory and the files in it.
void RemoveTree(const std::string& directory);

bool IsExecutable(const std::string& path);

// Writes a file into the directory that the account can read; gives its path.
std::string AddFileFor(const std::string& directory, const std::string& name,
                       const std::string& bytes, uid_t uid, gid_t gid);

// Starts the compositor: words[0] its name, standard input from /dev/null, output and error to
// logPath, as the account given, in directory, ended with this process.
std::unique_ptr<ChildProcess> StartCompositor(const std::string& program,
                                              const std::vector<std::string>& words,
                                              const std::vector<std::string>& environment,
                                              const std::string& directory,
                                              const std::string& logPath, uid_t uid, gid_t gid);

// The last bytes of the file, for a failure's message.
std::string LogTail(const std::string& path);
