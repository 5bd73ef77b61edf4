#include "SwayServer.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "CompositorFiles.h"

namespace {

constexpr int kStartTimeoutMs = 10000;
// A sway that ignores SIGTERM for this long is killed.
constexpr int kStopTimeoutMs = 3000;

}  // namespace

SwayServer::SwayServer(const std::vector<std::string>& config) {
    if (!IsExecutable("/usr/bin/sway"))
        throw SwayUnavailable("sway is not installed (Debian package sway)");
    if (!CompositorAccount(&fUid, &fGid))
        throw SwayUnavailable(std::string("sway refuses to run as root and there is no user ") +
                              kCompositorUser + " to run it as; scripts/test makes it");
    fRuntime = MakeRuntimeDirectory("glimmerpane-sway", fUid, fGid);

    std::string text = "xwayland disable\n";
    for (const auto& line : config) text += line + "\n";
    const std::string configPath = AddFile("config", text);
    const std::vector<std::string> environment = {
        "XDG_RUNTIME_DIR=" + fRuntime, "HOME=" + fRuntime,    "PATH=/usr/bin:/bin",
        "WLR_BACKENDS=headless",       "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1"};
    try {
        fProcess = StartCompositor("/usr/bin/sway", {"sway", "-c", configPath}, environment,
                                   fRuntime, fRuntime + "/sway.log", fUid, fGid);
        WaitForSockets();
    } catch (...) {
        Stop(true);
        RemoveTree(fRuntime);
        throw;
    }
}

SwayServer::~SwayServer() {
    Stop();
    RemoveTree(fRuntime);
}

void SwayServer::WaitForSockets() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (fProcess->Wait(0)) {
            fProcess.reset();
            throw std::runtime_error("sway ended at start:\n" + LogTail(fRuntime + "/sway.log"));
        }
        auto wayland = SocketsIn(fRuntime, "wayland-");
        auto ipc = SocketsIn(fRuntime, "sway-ipc.");
        if (wayland.size() == 1 && ipc.size() == 1) {
            fSocket = wayland[0];
            fIpcSocket = ipc[0];
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("sway made no sockets in " + std::to_string(kStartTimeoutMs) + " ms");
}

std::string SwayServer::Command(const std::vector<std::string>& words) const {
    std::vector<std::string> arguments = {"-s", fIpcSocket};
    arguments.insert(arguments.end(), words.begin(), words.end());
    Outcome outcome = RunProgram("/usr/bin/swaymsg", arguments, {});
    if (outcome.status != 0) {
        std::string shown;
        for (const auto& word : words) shown += " " + word;
        throw std::runtime_error("swaymsg" + shown + " failed: " + outcome.out + outcome.err);
    }
    return outcome.out;
}

void SwayServer::Stop(bool hard) {
    if (fProcess == nullptr)
        return;
    if (const auto end = fProcess->Wait(0)) {
        fProcess.reset();
        ADD_FAILURE() << "sway ended by itself, "
                      << (end->signal != 0 ? "by signal " + std::to_string(end->signal)
                                           : "with status " + std::to_string(end->status))
                      << "; its log:\n"
                      << LogTail(fRuntime + "/sway.log");
        return;
    }
    if (hard)
        fProcess->Kill();
    else
        fProcess->Stop(kStopTimeoutMs);
    fProcess.reset();
}

std::string SwayServer::AddFile(const std::string& name, const std::string& bytes) const {
    return AddFileFor(fRuntime, name, bytes, fUid, fGid);
}
