#include "XorgDummyServer.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "Process.h"
#include "XvfbServer.h"

namespace {

constexpr char kDummyDriver[] = "/usr/lib/xorg/modules/drivers/dummy_drv.so";
constexpr int kStopTimeoutMs = 2000;

std::string ModeName(const XorgDummyServer::Size& size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

}  // namespace

bool XorgDummyServer::Available(std::string* why) {
    if (access("/usr/lib/xorg/Xorg", X_OK) != 0 && access("/usr/bin/Xorg", X_OK) != 0) {
        *why = "no Xorg (xserver-xorg-core)";
        return false;
    }
    if (access(kDummyDriver, R_OK) != 0) {
        *why = "no dummy video driver (xserver-xorg-video-dummy)";
        return false;
    }
    // Only root may start Xorg with a configuration of its own choosing.
    if (geteuid() != 0) {
        *why = "Xorg takes a configuration of its own only from root";
        return false;
    }
    return true;
}

XorgDummyServer::XorgDummyServer(const std::vector<Size>& sizes) {
    char directory[] = "/tmp/glimmerpane-xorg.XXXXXX";
    if (mkdtemp(directory) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    fDirectory = directory;
    std::filesystem::create_directory(fDirectory + "/conf.d");

    // Each size a mode of its own, with a modeline's timings at 60 Hz: the driver takes any.
    std::string modelines, modes;
    int widest = 0, tallest = 0;
    for (const Size& size : sizes) {
        const int htotal = size.width + 160, vtotal = size.height + 30;
        modelines += "    Modeline \"" + ModeName(size) + "\" " +
                     std::to_string(double(htotal) * vtotal * 60 / 1e6) + " " +
                     std::to_string(size.width) + " " + std::to_string(size.width + 40) + " " +
                     std::to_string(size.width + 80) + " " + std::to_string(htotal) + " " +
                     std::to_string(size.height) + " " + std::to_string(size.height + 3) + " " +
                     std::to_string(size.height + 6) + " " + std::to_string(vtotal) + "\n";
        modes += " \"" + ModeName(size) + "\"";
        widest = std::max(widest, size.width);
        tallest = std::max(tallest, size.height);
    }
    const std::string config = fDirectory + "/xorg.conf";
    std::ofstream(config) << "Section \"ServerFlags\"\n"
                             "    Option \"AutoAddDevices\" \"false\"\n"
                             "    Option \"AutoEnableDevices\" \"false\"\n"
                             "EndSection\n"
                             "Section \"Device\"\n"
                             "    Identifier \"dummy\"\n"
                             "    Driver \"dummy\"\n"
                             "    VideoRam "
                          << (widest * tallest * 4 / 1024 + 1024)
                          << "\nEndSection\n"
                             "Section \"Monitor\"\n"
                             "    Identifier \"monitor\"\n"
                             "    HorizSync 5.0 - 1000.0\n"
                             "    VertRefresh 5.0 - 200.0\n"
                          << modelines
                          << "EndSection\n"
                             "Section \"Screen\"\n"
                             "    Identifier \"screen\"\n"
                             "    Device \"dummy\"\n"
                             "    Monitor \"monitor\"\n"
                             "    DefaultDepth 24\n"
                             "    SubSection \"Display\"\n"
                             "        Depth 24\n"
                             "        Modes"
                          << modes << "\n        Virtual " << widest << " " << tallest
                          << "\n    EndSubSection\nEndSection\n";
    try {
        fProcess = StartXServer(
            {"Xorg", "-config", config, "-configdir", fDirectory + "/conf.d", "-logfile",
             fDirectory + "/log", "-noreset", "-nolisten", "tcp", "-novtswitch", "-sharevts"},
            {}, &fDisplay);
    } catch (...) {
        std::filesystem::remove_all(fDirectory);
        throw;
    }
}

XorgDummyServer::~XorgDummyServer() {
    fProcess->Stop(kStopTimeoutMs);
    std::filesystem::remove_all(fDirectory);
}
