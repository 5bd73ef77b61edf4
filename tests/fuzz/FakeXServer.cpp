#include "FakeXServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

bool SendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

bool ReceiveAll(int fd, uint8_t* bytes, size_t size) {
    while (size > 0) {
        const ssize_t n = recv(fd, bytes, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= size_t(n);
    }
    return true;
}

std::string SetupBytes(const FakeSetup& setup) {
    XMessage m;
    m.Byte(1);
    m.Byte(0);
    m.Word(11);
    m.Word(0);
    m.Word(0);  // the length, set below
    m.Long(0);
    m.Long(0x200000);
    m.Long(0x1fffff);
    m.Long(0);
    m.Word(4);  // vendor
    m.Word(0xffff);
    m.Byte(1 + (setup.lies & 1));       // screens
    m.Byte(1 + (setup.lies >> 1 & 1));  // formats
    m.Byte(setup.msbFirst);             // image byte order
    m.Byte(0);
    m.Byte(32);
    m.Byte(32);
    m.Byte(8);
    m.Byte(255);
    m.Long(0);
    m.Bytes() += "fake";
    m.Byte(setup.depth);
    m.Byte(setup.bitsPerPixel);
    m.Byte(setup.scanlinePad);
    m.Byte(0);
    m.Long(0);
    const uint32_t visual = 0x21;
    m.Long(kFakeRoot);
    m.Long(0x20);
    m.Long(0xffffff);
    m.Long(0);
    m.Long(0);
    m.Word(setup.width);
    m.Word(setup.height);
    m.Word(300);
    m.Word(200);
    m.Word(1);
    m.Word(1);
    m.Long((setup.lies & 4) ? 0x99 : visual);
    m.Byte(0);
    m.Byte(0);
    m.Byte(setup.depth);
    m.Byte(1 + (setup.lies >> 3 & 1));  // depths
    m.Byte(setup.depth);
    m.Byte(0);
    m.Word(1 + (setup.lies >> 4 & 3));  // visuals
    m.Long(0);
    m.Long(visual);
    m.Byte(setup.visualClass);
    m.Byte(8);
    m.Word(256);
    m.Long(setup.masks[0]);
    m.Long(setup.masks[1]);
    m.Long(setup.masks[2]);
    m.Long(0);
    // The length, in words after the first eight bytes: as it is, or short.
    const size_t words = (m.Bytes().size() - 8) / 4;
    m.SetWord(6, uint16_t((setup.lies & 32) ? words - (setup.lies >> 6) : words));
    return m.Bytes();
}

XMessage ReplyHead(uint16_t sequence) {
    XMessage m;
    m.Byte(1);
    m.Byte(0);
    m.Word(sequence);
    m.Long(0);
    for (int i = 0; i < 6; i++) m.Long(0);
    return m;
}

std::string Finish(XMessage reply) {
    reply.SetLong(4, uint32_t((reply.Bytes().size() - 32) / 4));
    return reply.Bytes();
}

std::string ErrorBytes(uint8_t code, uint16_t sequence) {
    XMessage error;
    error.Byte(0);
    error.Byte(code);
    error.Word(sequence);
    for (int i = 0; i < 7; i++) error.Long(0);
    return error.Bytes();
}

void ServeX(int fd, const std::function<std::string()>& setup,
            const std::function<std::string(const XRequest&, bool* stop)>& answer) {
    uint8_t head[12];
    if (!ReceiveAll(fd, head, sizeof head))
        return;
    uint16_t nameLength, dataLength;
    std::memcpy(&nameLength, head + 6, 2);
    std::memcpy(&dataLength, head + 8, 2);
    std::string authority((nameLength + 3) / 4 * 4 + (dataLength + 3) / 4 * 4, '\0');
    if (!ReceiveAll(fd, reinterpret_cast<uint8_t*>(&authority[0]), authority.size()))
        return;
    const std::string setupBytes = setup();
    if (setupBytes.empty() || !SendAll(fd, setupBytes))
        return;
    uint16_t sequence = 0;
    bool stop = false;
    while (!stop) {
        uint8_t request[4];
        if (!ReceiveAll(fd, request, sizeof request))
            return;
        uint32_t units = uint32_t(request[2] | request[3] << 8);
        std::string rest;
        if (units == 0) {
            uint8_t longer[4];
            if (!ReceiveAll(fd, longer, sizeof longer))
                return;
            std::memcpy(&units, longer, 4);
            rest.assign(longer, longer + 4);
            units = units > 0 ? units - 1 : 0;
        }
        std::string body(units > 0 ? size_t(units) * 4 - 4 : 0, '\0');
        if (!body.empty() && !ReceiveAll(fd, reinterpret_cast<uint8_t*>(&body[0]), body.size()))
            return;
        sequence++;
        const XRequest whole{request[0], request[1], sequence,
                             std::string(reinterpret_cast<char*>(request), 4) + rest + body};
        if (whole.opcode == kGrabServer || whole.opcode == kUngrabServer)
            continue;
        if (!SendAll(fd, answer(whole, &stop)))
            return;
    }
    // Silent until the client goes.
    char byte;
    while (recv(fd, &byte, 1, 0) > 0) {
    }
}

FakeXDisplay::FakeXDisplay(Setup setup, Answer answer) {
    char directory[] = "/tmp/glimmerpane-fake-x.XXXXXX";
    if (mkdtemp(directory) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    fDirectory = directory;
    fPath = fDirectory + "/display";
    fListener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", fPath.c_str());
    if (fListener < 0 ||
        bind(fListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fListener, 8) != 0 || pipe2(fWake, O_CLOEXEC) != 0)
        throw std::runtime_error("can not listen at " + fPath);
    fThread = std::thread([this, setup, answer] {
        for (;;) {
            pollfd fds[2] = {{fListener, POLLIN, 0}, {fWake[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno == EINTR)
                continue;
            if (fds[1].revents != 0)
                return;
            const int client = accept4(fListener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            ServeX(client, setup, answer);
            close(client);
        }
    });
}

FakeXDisplay::~FakeXDisplay() {
    if (fThread.joinable()) {
        const char byte = 0;
        while (write(fWake[1], &byte, 1) < 0 && errno == EINTR) {
        }
        fThread.join();
    }
    for (int fd : {fListener, fWake[0], fWake[1]})
        if (fd >= 0)
            close(fd);
    std::filesystem::remove_all(fDirectory);
}
