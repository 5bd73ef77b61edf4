#include "PhocServer.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "CompositorFiles.h"
#include "Process.h"
#include "SwayServer.h"

namespace {

constexpr int kStartTimeoutMs = 10000;
// A phoc that ignores SIGTERM for this long is killed.
constexpr int kStopTimeoutMs = 3000;

}  // namespace

std::string PhocServer::WhyUnavailable() {
    uid_t uid;
    gid_t gid;
    if (!IsExecutable("/usr/bin/phoc"))
        return "phoc is not installed (Debian package phoc)";
    if (!IsExecutable("/usr/bin/swaybg"))
        return "swaybg, which draws phoc's picture, is not installed (Debian package swaybg)";
    if (!CompositorAccount(&uid, &gid))
        return std::string("the tests run as root and there is no user ") + kCompositorUser +
               " to run phoc as; scripts/test makes it";
    return "";
}

PhocServer::PhocServer(const Output& output) {
    if (const std::string why = WhyUnavailable(); !why.empty())
        throw PhocUnavailable(why);
    CompositorAccount(&fUid, &fGid);
    fRuntime = MakeRuntimeDirectory("glimmerpane-phoc", fUid, fGid);
    try {
        const std::string config = AddFileFor(
            fRuntime, "phoc.ini",
            "[core]\nxwayland=false\n[output:HEADLESS-1]\nmode=" + std::to_string(output.width) +
                "x" + std::to_string(output.height) + "\nrotate=" + output.transform + "\n",
            fUid, fGid);
        std::vector<std::string> words = {"phoc", "-C", config};
        if (!output.picture.empty()) {
            const std::string picture =
                AddFileFor(fRuntime, "picture.png", output.picture, fUid, fGid);
            words.insert(words.end(),
                         {"-E", "/usr/bin/swaybg -o HEADLESS-1 -m stretch -i " + picture});
        }
        const std::vector<std::string> environment = {
            "XDG_RUNTIME_DIR=" + fRuntime, "HOME=" + fRuntime,    "PATH=/usr/bin:/bin",
            "WLR_BACKENDS=headless",       "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1"};
        fProcess = StartCompositor("/usr/bin/phoc", words, environment, fRuntime,
                                   fRuntime + "/phoc.log", fUid, fGid);
        WaitForSocket();
    } catch (...) {
        Stop();
        RemoveTree(fRuntime);
        throw;
    }
}

PhocServer::~PhocServer() {
    Stop();
    RemoveTree(fRuntime);
}

void PhocServer::WaitForSocket() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (fProcess->Wait(0)) {
            fProcess.reset();
            throw std::runtime_error("phoc ended at start:\n" + LogTail(fRuntime + "/phoc.log"));
        }
        auto wayland = SocketsIn(fRuntime, "wayland-");
        if (wayland.size() == 1) {
            fSocket = wayland[0];
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("phoc made no socket in " + std::to_string(kStartTimeoutMs) + " ms");
}

void PhocServer::Stop() {
    if (fProcess == nullptr)
        return;
    if (fProcess->Wait(0)) {
        fProcess.reset();
        ADD_FAILURE() << "phoc ended by itself; its log:\n" << LogTail(fRuntime + "/phoc.log");
        return;
    }
    fProcess->Stop(kStopTimeoutMs);
    fProcess.reset();
}
