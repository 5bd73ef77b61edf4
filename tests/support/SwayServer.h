#pragma once

#include <sys/types.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Process.h"

// The account sway runs as when the tests run as root, which sway refuses to run as.
// scripts/test makes it when it is missing.
constexpr const char* kCompositorUser = "glimmerpane-sway";

// Sway can not be started at all here: no account to run it as, or no sway.
struct SwayUnavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A headless sway of its own, drawing with pixman, without input devices, in a runtime
// directory of its own (mode 0700) that goes with it. Ended and reaped with the object.
class SwayServer {
public:
    // Starts sway with the configuration lines given and returns once its Wayland and IPC
    // sockets are there. Throws SwayUnavailable when sway can not run here, std::runtime_error
    // when it does not come up.
    explicit SwayServer(const std::vector<std::string>& config);
    ~SwayServer();
    SwayServer(const SwayServer&) = delete;
    SwayServer& operator=(const SwayServer&) = delete;

    // The directory files for sway go in; sway's user can read them.
    const std::string& RuntimeDirectory() const { return fRuntime; }
    // The absolute path of the Wayland socket, as WAYLAND_DISPLAY takes it.
    const std::string& Socket() const { return fSocket; }
    pid_t Pid() const { return fProcess != nullptr ? fProcess->Pid() : -1; }

    // Runs swaymsg with the words against this sway; throws when it fails.
    std::string Command(const std::vector<std::string>& words) const;

    // Ends sway with SIGTERM and waits for it, boundedly; with SIGKILL when hard.
    void Stop(bool hard = false);

    // Writes a file into the runtime directory that sway's user can read; gives its path.
    std::string AddFile(const std::string& name, const std::string& bytes) const;

private:
    void WaitForSockets();

    std::unique_ptr<ChildProcess> fProcess;
    uid_t fUid = 0;
    gid_t fGid = 0;
    std::string fRuntime;
    std::string fSocket;
    std::string fIpcSocket;
};
