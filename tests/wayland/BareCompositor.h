#pragma once

#include <atomic>
#include <string>
#include <thread>

struct wl_display;

// A Wayland compositor of the tests' own, in a thread of the test process, that offers what
// GNOME and KDE offer an ordinary client and no more: shared memory and an output, no
// screencopy. Or, made hostile, one that ends every client's connection with a protocol error
// as soon as it binds the output.
class BareCompositor {
public:
    enum class Kind { kWithoutScreencopy, kProtocolError };

    explicit BareCompositor(Kind kind);
    ~BareCompositor();
    BareCompositor(const BareCompositor&) = delete;
    BareCompositor& operator=(const BareCompositor&) = delete;

    // The absolute path of its socket.
    const std::string& Socket() const { return fSocket; }

private:
    wl_display* fDisplay = nullptr;
    std::string fDirectory;
    std::string fSocket;
    std::atomic<bool> fStopping{false};
    std::thread fThread;
};
