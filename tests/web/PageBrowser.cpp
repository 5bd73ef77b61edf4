#include "PageBrowser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "ChildProcess.h"

namespace {

// Starting the browser takes a second or two; a command that takes longer than its own time
// and this has hung.
constexpr int kSlackMs = 30000;
constexpr int kStopTimeoutMs = 10000;

std::string Quoted(const std::string& text) {
    std::string quoted = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += char(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            quoted += escape;
        } else {
            quoted += char(c);
        }
    }
    return quoted + "\"";
}

std::string Unescaped(const std::string& text) {
    std::string plain;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            plain += text[i];
            continue;
        }
        char next = text[++i];
        plain += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return plain;
}

}  // namespace

PageBrowser::PageBrowser(Engine engine) {
    char pattern[] = "/tmp/glimmerpane-browser.XXXXXX";
    Descriptor log(mkstemp(pattern));
    if (log.Get() < 0)
        throw std::runtime_error("can not make a log file for the browser");
    fLog = pattern;
    ChildOptions options;
    options.program = "node";
    options.words = {GLIMMERPANE_BROWSER_DIR "/driver.mjs",
                     engine == kFirefox ? "firefox" : "chromium"};
    options.inheritEnvironment = true;
    options.input = ChildStream::Pipe();
    options.output = ChildStream::Pipe();
    options.error = ChildStream::Given(log.Get());
    // The driver closes the browser on SIGTERM, so both go with this process.
    options.deathSignal = SIGTERM;
    fDriver = std::make_unique<ChildProcess>(options);
    fToDriver = std::move(fDriver->Input());
    fFromDriver = std::move(fDriver->Output());
}

PageBrowser::~PageBrowser() {
    // The driver closes the browser and ends once its input does.
    fToDriver.Reset();
    if (!fDriver->Wait(kStopTimeoutMs))
        fDriver->Stop(kStopTimeoutMs);
    std::remove(fLog.c_str());
}

void PageBrowser::Open(const std::string& url, int width, int height, double scale, Motion motion) {
    Call("{\"op\":\"open\",\"url\":" + Quoted(url) + ",\"width\":" + std::to_string(width) +
             ",\"height\":" + std::to_string(height) + ",\"scale\":" + std::to_string(scale) +
             ",\"reducedMotion\":\"" + (motion == kReducedMotion ? "reduce" : "no-preference") +
             "\"}",
         kSlackMs);
}

void PageBrowser::OpenAsServed(const std::string& url, int width, int height) {
    Call("{\"op\":\"open\",\"url\":" + Quoted(url) + ",\"width\":" + std::to_string(width) +
             ",\"height\":" + std::to_string(height) + ",\"scale\":1,\"asServed\":true}",
         kSlackMs);
}

int PageBrowser::ServePage(const std::string& html) {
    return std::stoi(Call("{\"op\":\"serve\",\"html\":" + Quoted(html) + "}", kSlackMs));
}

std::string PageBrowser::Evaluate(const std::string& expression) {
    return Call("{\"op\":\"evaluate\",\"expression\":" + Quoted(expression) + "}", kSlackMs);
}

std::string PageBrowser::WaitFor(const std::string& expression, int timeoutMs) {
    try {
        return Call("{\"op\":\"waitFor\",\"expression\":" + Quoted(expression) +
                        ",\"timeoutMs\":" + std::to_string(timeoutMs) + "}",
                    timeoutMs);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(
            std::string(error.what()) + "\nwaiting for: " + expression +
            "\nthe page says: " + Evaluate("document.getElementById('state').textContent"));
    }
}

void PageBrowser::Press(const std::string& key) {
    Call("{\"op\":\"press\",\"key\":" + Quoted(key) + "}", kSlackMs);
}

void PageBrowser::Click(const std::string& selector) {
    Call("{\"op\":\"click\",\"selector\":" + Quoted(selector) + "}", kSlackMs);
}

void PageBrowser::Select(const std::string& selector, const std::string& value) {
    Call(
        "{\"op\":\"select\",\"selector\":" + Quoted(selector) + ",\"value\":" + Quoted(value) + "}",
        kSlackMs);
}

void PageBrowser::Resize(int width, int height) {
    Call("{\"op\":\"resize\",\"width\":" + std::to_string(width) +
             ",\"height\":" + std::to_string(height) + "}",
         kSlackMs);
}

void PageBrowser::Screenshot(const std::string& file) {
    Call("{\"op\":\"screenshot\",\"path\":" + Quoted(file) + "}", kSlackMs);
}

std::string PageBrowser::AccessibilityViolations() {
    return Call("{\"op\":\"accessibility\"}", kSlackMs);
}

std::string PageBrowser::NotFound() {
    return Call("{\"op\":\"notFound\"}", kSlackMs);
}

std::string PageBrowser::Problems() {
    return Call("{\"op\":\"problems\"}", kSlackMs);
}

std::string PageBrowser::Call(const std::string& command, int timeoutMs) {
    const std::string line = command + "\n";
    for (size_t sent = 0; sent < line.size();) {
        ssize_t wrote = write(fToDriver.Get(), line.data() + sent, line.size() - sent);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            throw std::runtime_error("the browser's driver is gone:\n" + DriverLog());
        sent += size_t(wrote);
    }
    const std::string answer = ReadLine(timeoutMs + kSlackMs);
    if (answer.compare(0, 3, "ok ") == 0)
        return Unescaped(answer.substr(3));
    throw std::runtime_error("the browser failed: " + Unescaped(answer) + "\n" + DriverLog());
}

std::string PageBrowser::ReadLine(int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        size_t end = fUnread.find('\n');
        if (end != std::string::npos) {
            std::string line = fUnread.substr(0, end);
            fUnread.erase(0, end + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        pollfd wait = {fFromDriver.Get(), POLLIN, 0};
        int ready = left > 0 ? poll(&wait, 1, int(left)) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            throw std::runtime_error("the browser's driver did not answer:\n" + DriverLog());
        char chunk[4096];
        ssize_t got = read(fFromDriver.Get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            throw std::runtime_error("the browser's driver ended:\n" + DriverLog());
        fUnread.append(chunk, size_t(got));
    }
}

std::string PageBrowser::DriverLog() const {
    std::ifstream in(fLog);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
