#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A display of its own that passes each client's connection on to a real server, one client
// at a time, and keeps every byte the clients send. It can also fail each conversation the way
// a server that goes away does.
class DisplayProxy {
public:
    enum class Mode {
        // Forwards everything, the descriptors a client passes included.
        kForward,
        // Forwards the connection setup, then takes no more bytes: the client's next request
        // goes into a connection that refuses it, as when the server dies between the client's
        // last look at the connection and its next write.
        kStopReadingAfterSetup,
        // Forwards everything, but answers the client's XFixes QueryVersion as a server of
        // XFixes 1.0 does, whatever version the real one has.
        kXFixesVersion1,
        // Forwards everything until the client's first GetImage, or its first XFixes
        // GetCursorImage, and from then on passes nothing back, as a server that stops there
        // does; the client's requests still reach the server, so no grab is left held. The
        // connection stays open until the client closes it.
        kFreezeAtGetImage,
        kFreezeAtCursor,
    };

    DisplayProxy(const std::string& serverDisplay, Mode mode);
    ~DisplayProxy();
    DisplayProxy(const DisplayProxy&) = delete;
    DisplayProxy& operator=(const DisplayProxy&) = delete;

    // The display name, ":N".
    const std::string& Display() const { return fDisplay; }
    // Everything clients have sent so far, connections one after another.
    std::string ClientBytes() const;
    int Connections() const { return fConnections; }
    // In kForward, how many times in the last conversation the server sent after the client
    // had: the times the client waited for it, the setup's answer the first.
    int ServerTurns() const { return fTurns; }
    // How many conversations froze as the mode says.
    int Frozen() const { return fFrozen; }
    // How many XFixes version answers the proxy has changed.
    int VersionsRewritten() const { return fVersionsRewritten; }

private:
    void Serve();
    // Reads whatever either side sends, until one of them ends or the proxy stops, and hands
    // each chunk to take with the side it came from (0 the client, 1 the server) and the
    // descriptors passed with it, closed once take returns; take returns false to end the
    // conversation.
    void Pump(int client, int server,
              const std::function<bool(int, const char*, size_t, const std::vector<int>&)>& take);
    void Forward(int client, int server);
    void StopReadingAfterSetup(int client, int server);
    // Forwards whole messages, each looked at on its way: the XFixes version rewritten, or the
    // conversation frozen, as the mode says.
    void ForwardMessages(int client, int server);

    std::string fServerSocket;
    Mode fMode;
    std::string fDisplay;
    int fListener = -1;
    int fStop[2] = {-1, -1};
    std::atomic<int> fConnections{0};
    std::atomic<int> fVersionsRewritten{0};
    std::atomic<int> fFrozen{0};
    std::atomic<int> fTurns{0};
    mutable std::mutex fLock;
    std::string fClientBytes;
    std::thread fThread;
};
