#pragma once

#include <sys/types.h>

#include <memory>
#include <ostream>
#include <string>

#include "ChildProcess.h"

// A private Apache serving the page and the built programs at /cgi-bin/glimmerpane and
// /cgi-bin/glimmerpane-stream with DISPLAY set to the display given and XAUTHORITY to a copy of
// the tests' cookie: made from scripts/run's template (the page at /), or from the package's
// snippet in a server set up as Debian's with the modules the snippet needs (the page at
// /glimmerpane/). It listens on a free loopback port and is stopped, reaped and removed with the
// object. Started as root it runs the program as www-data, else as the current user.
class ApacheServer {
public:
    enum Programs { kSnapshotAndStream, kSnapshotOnly };
    enum Configuration { kPrivate, kSystemSnippet };

    // Returns once the server accepts connections.
    explicit ApacheServer(const std::string& display, Programs programs = kSnapshotAndStream,
                          Configuration configuration = kPrivate);
    ~ApacheServer();
    ApacheServer(const ApacheServer&) = delete;
    ApacheServer& operator=(const ApacheServer&) = delete;

    // "Private" or "SystemSnippet", for test names.
    static const char* Name(Configuration configuration) {
        return configuration == kPrivate ? "Private" : "SystemSnippet";
    }

    int Port() const { return fPort; }
    // Where the page is: "/" or "/glimmerpane/".
    std::string PagePath() const;
    // Puts an executable with the text given into /cgi-bin/ under the name.
    void AddProgram(const std::string& name, const std::string& text) const;
    // What the server has logged so far, for messages.
    std::string ErrorLog() const;

private:
    // Starts the server on the port; false when it ended because the port was taken meanwhile.
    bool Start(int port);
    void Stop();

    std::string fRoot;
    // The runtime directory of the bounds its runs count together.
    std::string fSlots;
    Configuration fConfiguration;
    std::unique_ptr<ChildProcess> fProcess;
    int fPort = 0;
};

inline void PrintTo(ApacheServer::Configuration configuration, std::ostream* os) {
    *os << ApacheServer::Name(configuration);
}
