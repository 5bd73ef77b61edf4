#pragma once

#include <sys/types.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "ChildProcess.h"

// Phoc can not be started at all here: no account to run it as, or no phoc.
struct PhocUnavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A headless phoc (Debian's, wlroots-based) of its own, drawing with pixman, without input
// devices, in a runtime directory of its own (mode 0700) that goes with it, run as the account
// sway runs as. It has no IPC: its one output, HEADLESS-1, is set up when it starts, with
// swaybg, started by phoc, drawing the picture given stretched over it. Ended and reaped with
// the object.
class PhocServer {
public:
    struct Output {
        int width = 640, height = 480;
        // As phoc's configuration names it, as sway does: normal, 90, 180, 270, flipped,
        // flipped-90, flipped-180, flipped-270. Phoc turns the other way: its 90 is
        // wl_output transform 270, its flipped-90 flipped-270.
        std::string transform = "normal";
        // A PNG's bytes; none when empty.
        std::string picture;
    };

    // Why phoc can not run here, or empty when it can.
    static std::string WhyUnavailable();

    // Starts phoc and returns once its Wayland socket is there. Throws PhocUnavailable when
    // phoc can not run here, std::runtime_error when it does not come up.
    explicit PhocServer(const Output& output);
    ~PhocServer();
    PhocServer(const PhocServer&) = delete;
    PhocServer& operator=(const PhocServer&) = delete;

    // The absolute path of the Wayland socket, as WAYLAND_DISPLAY takes it.
    const std::string& Socket() const { return fSocket; }
    pid_t Pid() const { return fProcess != nullptr ? fProcess->Pid() : -1; }

private:
    void WaitForSocket();
    void Stop();

    std::unique_ptr<ChildProcess> fProcess;
    uid_t fUid = 0;
    gid_t fGid = 0;
    std::string fRuntime;
    std::string fSocket;
};
