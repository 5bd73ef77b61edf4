#include "StreamRun.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "TestCookie.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kDelimiter[] = "--glimmerpane-frame";

Clock::time_point After(int milliseconds) {
    return Clock::now() + std::chrono::milliseconds(milliseconds);
}

std::string Lower(std::string text) {
    for (char& c : text) c = char(tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

StreamRun::StreamRun(const StreamEnvironment& environment, const std::vector<std::string>& words,
                     const std::vector<std::string>& wrapper, const std::string& errorFile,
                     bool nonBlocking)
    : fStart(Clock::now()) {
    DescriptorPair out;
    if (nonBlocking && fcntl(out.write.Get(), F_SETFL, O_NONBLOCK) != 0)
        throw std::runtime_error("can not make the pipe non-blocking");
    std::vector<std::string> argv = wrapper;
    argv.push_back(GLIMMERPANE_STREAM_PROGRAM);
    argv.insert(argv.end(), words.begin(), words.end());
    ChildOptions options;
    options.program = argv[0];
    options.words.assign(argv.begin() + 1, argv.end());
    options.environment = environment.variables;
    options.output = ChildStream::Given(out.write.Get());
    if (!errorFile.empty())
        options.error = ChildStream::File(errorFile);
    fChild = std::make_unique<ChildProcess>(options);
    fOutput = std::move(out.read);
}

std::unique_ptr<StreamRun> StreamRun::OverHttp(int port, const std::string& target) {
    std::unique_ptr<StreamRun> run(new StreamRun());
    run->fStart = Clock::now();
    run->fOutput.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const Descriptor& socket = run->fOutput;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (socket.Get() < 0 ||
        connect(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("can not connect to the web server");
    const std::string request =
        "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    if (write(socket.Get(), request.data(), request.size()) != ssize_t(request.size()))
        throw std::runtime_error("can not send the request");
    return run;
}

StreamRun::~StreamRun() = default;

double StreamRun::Seconds() const {
    return std::chrono::duration<double>(Clock::now() - fStart).count();
}

bool StreamRun::Read(Clock::time_point deadline) {
    if (fEnded || fOutput.Get() < 0)
        return false;
    for (;;) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            throw std::runtime_error("the stream sent nothing in time; so far:\n" +
                                     fUnread.substr(0, 300));
        if (fPauseMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(fPauseMs));
        pollfd ready = {fOutput.Get(), POLLIN, 0};
        int waited = poll(&ready, 1, int(left));
        if (waited < 0 && errno == EINTR)
            continue;
        if (waited <= 0)
            continue;
        char chunk[65536];
        ssize_t got = read(fOutput.Get(), chunk, std::min(sizeof chunk, fReadBytes));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            fEnded = true;
            return false;
        }
        fUnread.append(chunk, size_t(got));
        return true;
    }
}

std::string StreamRun::Header(int timeoutMs) {
    const Clock::time_point deadline = After(timeoutMs);
    size_t end;
    while ((end = fUnread.find("\r\n\r\n")) == std::string::npos) {
        if (!Read(deadline))
            throw std::runtime_error("the output ended before its header block:\n" + fUnread);
    }
    std::string header = fUnread.substr(0, end + 4);
    fUnread.erase(0, end + 4);
    return header;
}

std::optional<StreamPart> StreamRun::NextPart(int timeoutMs) {
    const Clock::time_point deadline = After(timeoutMs);
    const std::string delimiter = kDelimiter;
    size_t headersEnd;
    for (;;) {
        if (fUnread.size() >= delimiter.size() + 2) {
            if (fUnread.compare(0, delimiter.size(), delimiter) != 0)
                throw std::runtime_error("no delimiter where a part should start:\n" +
                                         fUnread.substr(0, 200));
            if (fUnread.compare(delimiter.size(), 2, "--") == 0)
                return std::nullopt;
            // An empty part closes the body after the delimiter that followed the last frame.
            const std::string closing = "\r\n\r\n" + delimiter + "--\r\n";
            if (fUnread.compare(delimiter.size(), closing.size(), closing) == 0) {
                fUnread.erase(0, delimiter.size() + 4);
                return std::nullopt;
            }
            if (fUnread.compare(delimiter.size(), 4, "\r\n\r\n") == 0 &&
                fUnread.size() < delimiter.size() + closing.size()) {
                if (!Read(deadline))
                    throw std::runtime_error("the output ended inside a part");
                continue;
            }
            if ((headersEnd = fUnread.find("\r\n\r\n")) != std::string::npos)
                break;
        }
        if (!Read(deadline)) {
            if (fUnread.empty())
                return std::nullopt;
            throw std::runtime_error("the output ended inside a part:\n" + fUnread.substr(0, 200));
        }
    }
    StreamPart part;
    size_t line = fUnread.find("\r\n") + 2;
    while (line < headersEnd) {
        size_t next = fUnread.find("\r\n", line);
        const std::string field = fUnread.substr(line, next - line);
        size_t colon = field.find(':');
        if (colon == std::string::npos)
            throw std::runtime_error("a part header without a colon: " + field);
        size_t value = field.find_first_not_of(' ', colon + 1);
        part.headers[Lower(field.substr(0, colon))] =
            value == std::string::npos ? "" : field.substr(value);
        line = next + 2;
    }
    const size_t length = std::stoul(part.headers.at("content-length"));
    const size_t bodyStart = headersEnd + 4;
    // The body, then the line end before the next delimiter.
    while (fUnread.size() < bodyStart + length + 2) {
        if (!Read(deadline))
            throw std::runtime_error("the output ended inside a part's body");
    }
    part.seconds = Seconds();
    part.body = fUnread.substr(bodyStart, length);
    if (fUnread.compare(bodyStart + length, 2, "\r\n") != 0)
        throw std::runtime_error("a part's body is longer than its Content-Length");
    fUnread.erase(0, bodyStart + length + 2);
    return part;
}

std::string StreamRun::Rest(int timeoutMs) {
    const Clock::time_point deadline = After(timeoutMs);
    while (Read(deadline)) {
    }
    std::string rest;
    rest.swap(fUnread);
    return rest;
}

void StreamRun::CloseOutput() {
    fOutput.Reset();
}

void StreamRun::ReadSlowly(size_t bytes, int pauseMs) {
    fReadBytes = bytes;
    fPauseMs = pauseMs;
}

int StreamRun::OutputFlags() const {
    std::ifstream info("/proc/" + std::to_string(Pid()) + "/fdinfo/1");
    for (std::string line; std::getline(info, line);) {
        if (line.rfind("flags:", 0) == 0)
            return int(std::stol(line.substr(6), nullptr, 8));
    }
    throw std::runtime_error("no flags for the program's standard output");
}

std::optional<StreamEnd> StreamRun::Wait(int timeoutMs) {
    const Clock::time_point deadline = After(timeoutMs);
    for (;;) {
        if (fChild == nullptr)
            return std::nullopt;
        if (const auto end = fChild->Wait(0))
            return end;
        if (Clock::now() >= deadline)
            return std::nullopt;
        // The program may block writing: keep its pipe drained while it ends.
        if (fOutput.Get() >= 0 && !fEnded) {
            pollfd ready = {fOutput.Get(), POLLIN, 0};
            if (poll(&ready, 1, 10) > 0) {
                char chunk[65536];
                ssize_t got = read(fOutput.Get(), chunk, sizeof chunk);
                if (got > 0)
                    fUnread.append(chunk, size_t(got));
                else if (got == 0)
                    fEnded = true;
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}
