#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"

// Xorg with the dummy video driver, on a display number the server picks, ended and reaped with
// the object: a real server whose screen RandR can resize (Xvfb's can not), among the sizes
// given, the first of which it starts at. It takes no input devices, and its configuration and
// log live in a directory of its own.
class XorgDummyServer {
public:
    struct Size {
        int width;
        int height;
    };

    // Whether this machine can run it, and why not when it can not.
    static bool Available(std::string* why);

    explicit XorgDummyServer(const std::vector<Size>& sizes);
    ~XorgDummyServer();
    XorgDummyServer(const XorgDummyServer&) = delete;
    XorgDummyServer& operator=(const XorgDummyServer&) = delete;

    // The display name, ":N".
    const std::string& Display() const { return fDisplay; }

private:
    std::unique_ptr<ChildProcess> fProcess;
    std::string fDirectory;
    std::string fDisplay;
};
