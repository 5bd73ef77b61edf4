#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// An Xvfb of its own with one screen, on a display number the server picks, ended and reaped
// with the object.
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
    pid_t Pid() const { return fPid; }

    // Stops the server where it is (SIGSTOP): clients stay connected and get no answer until
    // Thaw() lets it go on (SIGCONT).
    void Freeze();
    void Thaw();

private:
    void Stop();

    pid_t fPid = -1;
    std::string fDisplay;
};

// Starts the X server the words name (the program first) with -displayfd, as XvfbServer starts
// Xvfb: tied to this process, its output on /dev/null. Returns its pid once it accepts clients,
// its display name ":N" in *display; throws when it does not start.
pid_t StartXServer(std::vector<std::string> words, std::string* display);
