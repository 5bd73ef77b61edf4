#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "ChildProcess.h"
#include "Descriptor.h"

// Debian's Chromium, or its firefox-esr, driven through playwright-core
// (tests/web/browser/driver.mjs), one page at a time, served with the Content-Security-Policy a
// deployment puts on the page. The browser and its driver end with the object.
class PageBrowser {
public:
    enum Engine { kChromium, kFirefox };
    explicit PageBrowser(Engine engine = kChromium);
    ~PageBrowser();
    PageBrowser(const PageBrowser&) = delete;
    PageBrowser& operator=(const PageBrowser&) = delete;

    enum Motion { kAnyMotion, kReducedMotion };
    // Opens the page in a new window of width x height CSS pixels, scale device pixels each;
    // kReducedMotion as a user who asks for less motion.
    void Open(const std::string& url, int width, int height, double scale = 1,
              Motion motion = kAnyMotion);
    // Opens the page with the headers its server sent, no policy put on it.
    void OpenAsServed(const std::string& url, int width, int height);
    // Serves the HTML at every path of a loopback port of the driver's own; gives the port.
    int ServePage(const std::string& html);
    // The expression's value in the page, as text.
    std::string Evaluate(const std::string& expression);
    // Polls the expression until it is truthy and gives its value as text; throws after
    // timeoutMs, with what the page's status line says.
    std::string WaitFor(const std::string& expression, int timeoutMs);
    void Press(const std::string& key);
    void Click(const std::string& selector);
    void Select(const std::string& selector, const std::string& value);
    void Resize(int width, int height);
    void Screenshot(const std::string& file);
    // What the page's console reported as refused by the policy, and its uncaught errors, one a
    // line; empty when there was nothing.
    std::string Problems();
    // What axe-core finds against the page as it is now, one violation a line; empty when none.
    std::string AccessibilityViolations();
    // The paths the page asked for that answered 404, one a line, since it was opened.
    std::string NotFound();

private:
    // Sends one command (a JSON object) and gives the answer's value; throws with the driver's
    // message when it fails or does not answer within timeoutMs.
    std::string Call(const std::string& command, int timeoutMs);
    std::string ReadLine(int timeoutMs);
    std::string DriverLog() const;

    std::unique_ptr<ChildProcess> fDriver;
    Descriptor fToDriver;
    Descriptor fFromDriver;
    std::string fLog;
    std::string fUnread;
};
