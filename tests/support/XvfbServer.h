#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"

// An Xvfb of its own with one screen, on a free display from :10000 up, ended and reaped with the
// object. It lets in only holders of the tests' cookie (TestCookie.h), which the runners give
// the programs they start and this process's own clients find through XAUTHORITY, unless the
// options name an authority file (-auth) of their own.
class XvfbServer {
public:
    // Returns once the server accepts clients. The server keeps what was drawn when its last
    // client leaves, and listens on local sockets only.
    XvfbServer(int width, int height, int depth, const std::vector<std::string>& options = {});
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // The display name, ":N".
    const std::string& Display() const { return fDisplay; }
    // The server's process, for tests that stop it.
    pid_t Pid() const { return fProcess->Pid(); }

    // Stops the server where it is (SIGSTOP): clients stay connected and get no answer until
    // Thaw() lets it go on (SIGCONT).
    void Freeze();
    void Thaw();

private:
    std::unique_ptr<ChildProcess> fProcess;
    std::string fDisplay;
};

// Starts the X server the words name (the program first, then the options) as XvfbServer starts
// Xvfb: tied to this process, on a free display from :10000 up, with the tests' cookie unless
// the options name an authority file, its output on /dev/null. Returns its pid once it accepts
// clients, its display name ":N" in *display; throws when it does not start.
std::unique_ptr<ChildProcess> StartXServer(const std::vector<std::string>& program,
                                           const std::vector<std::string>& options,
                                           std::string* display);
