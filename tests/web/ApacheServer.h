#pragma once

#include <sys/types.h>

#include <string>

// A private Apache made from the project's configuration template, serving the page at / and
// the built programs at /cgi-bin/glimmerpane and /cgi-bin/glimmerpane-stream with DISPLAY set
// to the display given and XAUTHORITY to a copy of the tests' cookie. It listens
// on a free loopback port and is stopped, reaped and removed with the object. Started as root
// it runs the program as www-data, else as the current user.
class ApacheServer {
public:
    enum Programs { kSnapshotAndStream, kSnapshotOnly };

    // Returns once the server accepts connections.
    explicit ApacheServer(const std::string& display, Programs programs = kSnapshotAndStream);
    ~ApacheServer();
    ApacheServer(const ApacheServer&) = delete;
    ApacheServer& operator=(const ApacheServer&) = delete;

    int Port() const { return fPort; }
    // Puts an executable with the text given into /cgi-bin/ under the name.
    void AddProgram(const std::string& name, const std::string& text) const;
    // What the server has logged so far, for messages.
    std::string ErrorLog() const;

private:
    // Starts the server on the port; false when it ended because the port was taken meanwhile.
    bool Start(int port);
    void Stop();

    std::string fRoot;
    pid_t fPid = -1;
    int fPort = 0;
};
