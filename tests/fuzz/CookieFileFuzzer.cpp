// The connect path from the cookie file to the server's answer. The input makes the authority
// file (its bytes, and what it is: a regular file, a FIFO with or without a writer, /dev/zero,
// /dev/urandom, /dev/null, a huge sparse file, a directory, a socket, a symbolic link, missing,
// ~/.Xauthority) and picks how a fake server on a socket pair answers the setup request
// (accepts, refuses with a reason, asks to authenticate, closes, stays silent, answers with a
// status or a setup that is none). Whatever they are, the connection must end within its
// deadline; the cookie it sends must be one the file holds, and only a small regular file's;
// a file whose first entry is a cookie for every display must give that cookie; an accepted
// connection must carry a request and its reply over the server's socket; and a refusal's errno
// must name the server's answer.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "Check.h"
#include "FakeXServer.h"
#include "XAuthority.h"
#include "XConnection.h"

namespace {

// Long enough that a file read on a busy machine is never late; a silent server costs its own
// short deadline.
constexpr int64_t kDeadlineMilliseconds = 2000;
constexpr int64_t kSilentDeadlineMilliseconds = 30;
constexpr uint16_t kWidth = 64, kHeight = 48;
const std::string kCookieName = "MIT-MAGIC-COOKIE-1";

enum Kind : uint8_t {
    kRegular,
    kFifo,
    kFifoWithWriter,
    kZero,
    kRandom,
    kNull,
    kHuge,
    kDirectory,
    kSocket,
    kLinkToRegular,
    kLinkToFifo,
    kMissing,
    kHome,
    kKinds
};

enum Answer : uint8_t {
    kAccept,
    kRefuse,
    kAuthenticate,
    kClose,
    kSilence,
    kOtherStatus,
    kShortSetup,
    kCutOff,
    kAnswers
};

// Appends size bytes received on fd to bytes.
bool ReceiveAll(int fd, std::string* bytes, size_t size) {
    const size_t at = bytes->size();
    bytes->resize(at + size);
    return ::ReceiveAll(fd, reinterpret_cast<uint8_t*>(&(*bytes)[at]), size);
}

void Word(std::string& m, uint16_t value) {
    m += char(value & 0xff);
    m += char(value >> 8);
}

void Long(std::string& m, uint32_t value) {
    Word(m, uint16_t(value));
    Word(m, uint16_t(value >> 16));
}

// A whole setup of one 64 x 48 screen, little-endian as the client asks on this machine.
std::string Setup() {
    std::string m;
    m += char(1);
    m += char(0);
    Word(m, 11);
    Word(m, 0);
    Word(m, 0);  // the length, set below
    for (uint32_t value : {0u, 0x200000u, 0x1fffffu, 0u}) Long(m, value);
    Word(m, 4);
    Word(m, 0xffff);
    m += std::string("\x01\x01\x00\x00\x20\x20\x08\xff", 8);
    Long(m, 0);
    m += "fuzz";
    m += std::string("\x18\x20\x20\x00\x00\x00\x00\x00", 8);
    for (uint32_t value : {0x100u, 0x20u, 0xffffffu, 0u, 0u}) Long(m, value);
    for (uint16_t value : {kWidth, kHeight, uint16_t(30), uint16_t(20), uint16_t(1), uint16_t(1)})
        Word(m, value);
    Long(m, 0x21);
    m += std::string("\x00\x00\x18\x01\x18\x00", 6);
    Word(m, 1);
    Long(m, 0);
    Long(m, 0x21);
    m += char(4);  // TrueColor
    m += char(8);
    Word(m, 256);
    for (uint32_t value : {0xff0000u, 0xff00u, 0xffu, 0u}) Long(m, value);
    const uint16_t words = uint16_t((m.size() - 8) / 4);
    m[6] = char(words & 0xff);
    m[7] = char(words >> 8);
    return m;
}

// A refusal or a request to authenticate: the head, then the reason padded.
std::string Refusal(uint8_t status, const std::string& reason) {
    std::string m;
    m += char(status);
    m += char(status == 0 ? reason.size() : 0);
    Word(m, 11);
    Word(m, 0);
    Word(m, uint16_t((reason.size() + 3) / 4));
    m += reason;
    while (m.size() % 4 != 0) m += '\0';
    return m;
}

struct Exchange {
    // What the client sent at the setup: its head, name and data.
    std::string head, name, data;
    bool requestWhole = false;
    bool replied = false;
};

// The fake server: reads the setup request, answers as told, and after an acceptance answers
// every request with an empty reply of its sequence number until the client goes.
void Serve(int fd, Answer answer, const std::string& reason, uint8_t status, Exchange* exchange) {
    if (answer == kClose)
        return;
    if (!ReceiveAll(fd, &exchange->head, 12))
        return;
    uint16_t nameLength, dataLength;
    std::memcpy(&nameLength, &exchange->head[6], 2);
    std::memcpy(&dataLength, &exchange->head[8], 2);
    std::string rest;
    if (!ReceiveAll(fd, &rest, size_t(nameLength + 3) / 4 * 4 + size_t(dataLength + 3) / 4 * 4))
        return;
    exchange->name = rest.substr(0, nameLength);
    exchange->data = rest.substr((nameLength + 3) / 4 * 4, dataLength);
    exchange->requestWhole = true;
    switch (answer) {
        case kAccept:
            break;
        case kRefuse:
            SendAll(fd, Refusal(0, reason));
            return;
        case kAuthenticate:
            SendAll(fd, Refusal(2, reason));
            return;
        case kSilence: {
            char byte;
            while (recv(fd, &byte, 1, 0) > 0) {
            }
            return;
        }
        case kOtherStatus:
            SendAll(fd, Refusal(status, reason));
            return;
        case kShortSetup: {
            std::string setup = Setup();
            const uint16_t words = uint16_t(status % 8);
            setup.resize(8 + size_t(words) * 4);
            setup[6] = char(words);
            setup[7] = 0;
            SendAll(fd, setup);
            return;
        }
        case kCutOff:
            SendAll(fd, Setup().substr(0, status % 40));
            return;
        default:
            return;
    }
    if (!SendAll(fd, Setup()))
        return;
    uint16_t sequence = 0;
    for (;;) {
        std::string request;
        if (!ReceiveAll(fd, &request, 4))
            return;
        const uint16_t units = uint16_t(uint8_t(request[2]) | uint8_t(request[3]) << 8);
        if (units > 1 && !ReceiveAll(fd, &request, size_t(units - 1) * 4))
            return;
        sequence++;
        std::string reply(32, '\0');
        reply[0] = 1;
        reply[2] = char(sequence & 0xff);
        reply[3] = char(sequence >> 8);
        if (!SendAll(fd, reply))
            return;
        exchange->replied = true;
    }
}

char gFolder[] = "/tmp/glimmerpane-cookie-fuzz-XXXXXX";

void RemoveFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(gFolder, ignored);
}

// The folder the files are made in, once a run, and removed at its end.
const std::string& Folder() {
    static const std::string folder = [] {
        Check(mkdtemp(gFolder) != nullptr, "a folder for the files");
        std::atexit(RemoveFolder);
        return std::string(gFolder);
    }();
    return folder;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Check(fd >= 0, "a file to write");
    Check(write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()), "the file written");
    close(fd);
}

void Clear(const std::string& path) {
    if (unlink(path.c_str()) != 0)
        rmdir(path.c_str());
}

// Whether the bytes hold an entry whose name is MIT-MAGIC-COOKIE-1 and whose data is the cookie.
bool HoldsCookie(const std::string& file, const std::string& cookie) {
    std::string entry;
    entry += char(0);
    entry += char(kCookieName.size());
    entry += kCookieName;
    entry += char(cookie.size() >> 8);
    entry += char(cookie.size() & 0xff);
    entry += cookie;
    return file.find(entry) != std::string::npos;
}

// The data of the file's first entry when it is a cookie for every display (FamilyWild, no
// address, no number or 0, the name), whole; else false.
bool FirstIsWild(const std::string& file, std::string* cookie) {
    std::string start = "\xff\xff";
    start += std::string(2, '\0');
    for (const std::string& number : {std::string(), std::string("0")}) {
        std::string head = start;
        head += char(0);
        head += char(number.size());
        head += number;
        head += char(0);
        head += char(kCookieName.size());
        head += kCookieName;
        if (file.compare(0, head.size(), head) != 0 || file.size() < head.size() + 2)
            continue;
        const size_t length =
            size_t(uint8_t(file[head.size()])) << 8 | uint8_t(file[head.size() + 1]);
        if (file.size() < head.size() + 2 + length)
            return false;
        *cookie = file.substr(head.size() + 2, length);
        return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4)
        return 0;
    const Kind kind = Kind(data[0] % kKinds);
    const Answer answer = Answer(data[1] % kAnswers);
    // Statuses 0 to 2 have answers of their own.
    const uint8_t status = answer == kOtherStatus && data[2] < 3 ? uint8_t(data[2] + 3) : data[2];
    const uint8_t parameter = data[3];
    std::string file(reinterpret_cast<const char*>(data + 4), size - 4);
    // A refusal's reason: one of the server's own, or the input's bytes.
    static const char* const kReasons[] = {"Maximum number of clients reached",
                                           "Invalid MIT-MAGIC-COOKIE-1 key",
                                           "Protocol version mismatch", "Bad length", ""};
    const std::string reason = parameter < 5 ? std::string(kReasons[parameter])
                                             : file.substr(0, std::min<size_t>(file.size(), 255));

    const std::string& folder = Folder();
    const std::string path = folder + "/cookies", target = folder + "/target";
    const std::string home = folder + "/home", homeFile = home + "/.Xauthority";
    for (const std::string& old : {path, target, homeFile}) Clear(old);
    mkdir(home.c_str(), 0700);
    int writer = -1, listener = -1;
    // Whether the file is one the connection may read, with these bytes.
    bool readable = false;
    switch (kind) {
        case kRegular:
        case kHome:
            WriteFile(kind == kHome ? homeFile : path, file);
            readable = true;
            break;
        case kLinkToRegular:
            WriteFile(target, file);
            Check(symlink(target.c_str(), path.c_str()) == 0, "a link");
            readable = true;
            break;
        case kFifo:
        case kFifoWithWriter:
        case kLinkToFifo: {
            const std::string& fifo = kind == kLinkToFifo ? target : path;
            Check(mkfifo(fifo.c_str(), 0600) == 0, "a FIFO");
            if (kind == kLinkToFifo)
                Check(symlink(target.c_str(), path.c_str()) == 0, "a link");
            if (kind == kFifoWithWriter) {
                // Read and write, so the open does not wait for a reader.
                writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
                Check(writer >= 0, "the FIFO's writer");
                const ssize_t written = write(writer, file.data(), file.size());
                (void)written;
            }
            break;
        }
        case kZero:
        case kRandom:
        case kNull:
            Check(symlink(kind == kZero     ? "/dev/zero"
                          : kind == kRandom ? "/dev/urandom"
                                            : "/dev/null",
                          path.c_str()) == 0,
                  "a link to a device");
            break;
        case kHuge: {
            // Around the 64 KiB read, or far beyond it.
            const off_t length = parameter < 128 ? off_t(AuthorityFile::kMaxBytes) - 64 + parameter
                                                 : off_t(parameter - 127) << 23;
            WriteFile(path, file);
            Check(truncate(path.c_str(), length) == 0, "a sparse file");
            if (size_t(length) <= AuthorityFile::kMaxBytes) {
                file.resize(size_t(length), '\0');
                readable = true;
            }
            break;
        }
        case kDirectory:
            Check(mkdir(path.c_str(), 0700) == 0, "a directory");
            break;
        case kSocket: {
            listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address = {};
            address.sun_family = AF_UNIX;
            std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
            Check(listener >= 0 &&
                      bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0,
                  "a socket file");
            break;
        }
        case kMissing:
        case kKinds:
            break;
    }
    readable = readable && file.size() <= AuthorityFile::kMaxBytes;
    if (kind == kHome) {
        unsetenv("XAUTHORITY");
        setenv("HOME", home.c_str(), 1);
    } else {
        setenv("XAUTHORITY", path.c_str(), 1);
    }

    int ends[2];
    Check(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0, "a socket pair");
    Exchange exchange;
    std::thread server([&] {
        Serve(ends[1], answer, reason, status, &exchange);
        shutdown(ends[1], SHUT_RDWR);
    });

    const int64_t deadline =
        answer == kSilence ? kSilentDeadlineMilliseconds : kDeadlineMilliseconds;
    const auto start = std::chrono::steady_clock::now();
    status_t outcome;
    int error;
    {
        XConnection connection(ends[0], 0, deadline);
        outcome = connection.InitCheck();
        error = errno;
        if (outcome == B_OK) {
            Check(connection.Width() == kWidth && connection.Height() == kHeight,
                  "the screen of the setup");
            XReply<xcb_get_input_focus_reply_t> reply;
            Check(connection.Await(xcb_get_input_focus(connection.Get()), &reply) == B_OK,
                  "a request and its reply over the server's socket");
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    server.join();
    close(ends[1]);
    if (writer >= 0)
        close(writer);
    if (listener >= 0)
        close(listener);

    Check(seconds < double(deadline) / 1000 + 1.0, "the connection ends within its deadline");
    if (exchange.requestWhole) {
        Check(exchange.head[0] == 'l' && exchange.head[2] == 11 && exchange.head[4] == 0,
              "a setup request of protocol 11.0 in this machine's byte order");
        Check(exchange.name.empty() || exchange.name == kCookieName, "only MIT-MAGIC-COOKIE-1");
        if (!exchange.name.empty()) {
            Check(readable, "a cookie only from a small regular file");
            Check(HoldsCookie(file, exchange.data), "a cookie the file holds");
        }
        // A silent server's short deadline may leave the file unread.
        std::string first;
        if (readable && answer != kSilence && FirstIsWild(file, &first))
            Check(exchange.name == kCookieName && exchange.data == first,
                  "the first entry's cookie when it is for every display");
    }
    switch (answer) {
        case kAccept:
            Check(outcome == B_OK && exchange.replied, "an accepted connection works");
            break;
        case kRefuse:
            Check(outcome != B_OK, "a refusal fails the connection");
            Check(error == (reason == kReasons[0]                            ? EUSERS
                            : reason == kReasons[2] || reason == kReasons[3] ? EPROTO
                                                                             : EACCES) ||
                      // Reasons the input made may differ only in bytes made printable.
                      (parameter >= 5 && (error == EUSERS || error == EPROTO)),
                  "a refusal's errno names its reason");
            break;
        case kAuthenticate:
            Check(outcome != B_OK && error == EACCES, "a request to authenticate is EACCES");
            break;
        case kClose:
            Check(outcome != B_OK && error == ECONNRESET,
                  "a close before the answer is ECONNRESET");
            break;
        case kSilence:
            Check(outcome == B_TIMED_OUT && error == ETIMEDOUT, "silence is ETIMEDOUT");
            break;
        case kOtherStatus:
            Check(outcome != B_OK && error == EPROTO, "an answer of another status is EPROTO");
            break;
        case kShortSetup:
            Check(outcome != B_OK && error == EPROTO, "a setup too short is EPROTO");
            break;
        case kCutOff:
            Check(outcome != B_OK && error == ECONNRESET, "an answer cut off is ECONNRESET");
            break;
        default:
            break;
    }
    return 0;
}
