// Where a run meets the X server before the first request: the cookie file it reads and the
// server's answer to the connection's setup.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "RobustnessTest.h"
#include "XvfbServer.h"

namespace {

namespace fs = std::filesystem;

const std::string kCookieName = "MIT-MAGIC-COOKIE-1";
const std::string kSkipped = ": connecting without a cookie\n";

// One entry of an authority file: family, address, display number, name and data.
std::string Entry(uint16_t family, const std::string& address, const std::string& number,
                  const std::string& name, const std::string& data) {
    std::string entry;
    auto field = [&entry](const std::string& bytes) {
        entry += char(bytes.size() >> 8);
        entry += char(bytes.size() & 0xff);
        entry += bytes;
    };
    entry += char(family >> 8);
    entry += char(family & 0xff);
    field(address);
    field(number);
    field(name);
    field(data);
    return entry;
}

// A cookie for every display (FamilyWild, any number).
std::string WildEntry(const std::string& cookie) {
    return Entry(0xffff, "", "", kCookieName, cookie);
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A folder of its own for the files of a test, removed with it.
class Scratch {
public:
    Scratch() {
        char path[] = "/tmp/glimmerpane-xauth-XXXXXX";
        if (mkdtemp(path) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        fPath = path;
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(fPath, ignored);
    }
    std::string operator/(const std::string& name) const { return fPath + "/" + name; }
    const std::string& Path() const { return fPath; }

private:
    std::string fPath;
};

// An Xvfb that lets in only holders of its cookie, which this process holds through XAUTHORITY
// while the object lives.
class GuardedServer {
public:
    GuardedServer(const Scratch& scratch, const std::string& cookie)
        : fCookies(scratch / "server-cookies") {
        WriteFile(fCookies, WildEntry(cookie));
        setenv("XAUTHORITY", fCookies.c_str(), 1);
        fServer =
            std::make_unique<XvfbServer>(320, 240, 24, std::vector<std::string>{"-auth", fCookies});
    }
    ~GuardedServer() { unsetenv("XAUTHORITY"); }
    const std::string& Display() const { return fServer->Display(); }

private:
    std::string fCookies;
    std::unique_ptr<XvfbServer> fServer;
};

struct CookieCase {
    const char* name;
    // Makes the file in the folder and gives the run's environment.
    std::function<std::vector<std::string>(const Scratch&)> make;
    // The operator's line about the file, with PATH for its path; empty when none.
    std::string line;
    // The file named, for the line.
    std::string file;
    // The server refuses runs without its cookie.
    bool guarded = false;
    // Whether the run gets in: else the refused page.
    bool image = true;
};

using CookieFileTest = RobustnessTest;

// Whatever XAUTHORITY or ~/.Xauthority is, the run reads a cookie only from a regular file of
// at most 64 KiB, says why it skipped any other, and goes on without a cookie: an open server
// gives the image, and a guarded one its refusal, at once.
TEST_F(CookieFileTest, OnlyASmallRegularFileIsRead) {
    const std::string cookie = "0123456789abcdef";
    const std::string wrong = "fedcba9876543210";
    auto named = [](const std::string& path) {
        return std::vector<std::string>{"XAUTHORITY=" + path};
    };
    auto fifo = [](const std::string& path) {
        if (mkfifo(path.c_str(), 0600) != 0)
            throw std::runtime_error("mkfifo failed");
    };
    // An entry for another host first, so the one that fits is not the first read.
    const std::string other = Entry(0, std::string("\x0a\0\0\x09", 4), "0", kCookieName, wrong);
    // Entries that fit no server, then the one that does: `size` bytes in all.
    auto paddedTo = [&](size_t size) {
        const std::string last = WildEntry(cookie);
        auto filler = [](size_t data) {
            return Entry(0, std::string("\x0a\0\0\x09", 4), "0", kCookieName,
                         std::string(data, 'x'));
        };
        const size_t fixed = filler(0).size();
        std::string bytes;
        while (size - last.size() - bytes.size() > fixed + 60000) bytes += filler(60000);
        return bytes + filler(size - last.size() - bytes.size() - fixed) + last;
    };
    const std::vector<CookieCase> cases = {
        {"XAUTHORITY a FIFO",
         [&](const Scratch& s) {
             fifo(s / "fifo");
             return named(s / "fifo");
         },
         "authority file PATH is a FIFO", "fifo"},
        {"~/.Xauthority a FIFO",
         [&](const Scratch& s) {
             fifo(s / ".Xauthority");
             return std::vector<std::string>{"HOME=" + s.Path()};
         },
         "authority file PATH is a FIFO", ".Xauthority"},
        {"/dev/zero", [&](const Scratch&) { return named("/dev/zero"); },
         "authority file /dev/zero is a character device", ""},
        {"/dev/urandom", [&](const Scratch&) { return named("/dev/urandom"); },
         "authority file /dev/urandom is a character device", ""},
        {"/dev/null, the usual way to say none", [&](const Scratch&) { return named("/dev/null"); },
         "", ""},
        {"a sparse file of 1 GiB",
         [&](const Scratch& s) {
             WriteFile(s / "huge", "");
             fs::resize_file(s / "huge", uintmax_t(1) << 30);
             return named(s / "huge");
         },
         "authority file PATH holds 1073741824 bytes, over the 65536 read", "huge"},
        {"a directory",
         [&](const Scratch& s) {
             fs::create_directory(s / "folder");
             return named(s / "folder");
         },
         "authority file PATH is a directory", "folder"},
        {"a missing file", [&](const Scratch& s) { return named(s / "missing"); }, "", ""},
        {"a valid cookie file",
         [&](const Scratch& s) {
             WriteFile(s / "cookies", other + WildEntry(cookie));
             return named(s / "cookies");
         },
         "", "", true},
        {"a valid ~/.Xauthority",
         [&](const Scratch& s) {
             WriteFile(s / ".Xauthority", other + WildEntry(cookie));
             return std::vector<std::string>{"HOME=" + s.Path()};
         },
         "", "", true},
        {"a wrong cookie before the right one for this display",
         [&](const Scratch& s) {
             WriteFile(s / "cookies", Entry(0xffff, "", "999", kCookieName, wrong) +
                                          Entry(0xffff, "", "", "XDM-AUTHORIZATION-1", wrong) +
                                          WildEntry(cookie) + WildEntry(wrong));
             return named(s / "cookies");
         },
         "", "", true},
        {"64 KiB, the cookie last",
         [&](const Scratch& s) {
             WriteFile(s / "cookies", paddedTo(65536));
             return named(s / "cookies");
         },
         "", "", true},
        {"a byte over 64 KiB, the cookie last",
         [&](const Scratch& s) {
             WriteFile(s / "cookies", paddedTo(65537));
             return named(s / "cookies");
         },
         "authority file PATH holds 65537 bytes, over the 65536 read", "cookies", true, false},
    };

    // This server lets in every client (-ac), so a run that skips its cookie file still gets in;
    // the guarded one asks for the cookie.
    StartServer(320, 240, 24, {"-ac"});
    Scratch serverFiles;
    GuardedServer guarded(serverFiles, cookie);
    for (const CookieCase& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        ProgramRun run({"160", "120"}, c.guarded ? guarded.Display() : Display());
        run.environment = c.make(scratch);
        const RunReport report = Launch(run);
        ASSERT_TRUE(ExitedCleanly(report));
        EXPECT_LT(report.seconds, 11);
        if (c.image) {
            EXPECT_TRUE(IsImageResponse(report.out, 160, 120));
        } else {
            EXPECT_EQ(report.out,
                      ExpectedErrorPage("can not get sccreen shot", std::strerror(EACCES)));
        }
        std::string line;
        if (!c.line.empty()) {
            line = "glimmerpane: " + c.line + kSkipped;
            const size_t at = line.find("PATH");
            if (at != std::string::npos)
                line.replace(at, 4, scratch / c.file);
        }
        if (!c.image)
            line += "glimmerpane: X server " + guarded.Display() +
                    " refused the connection: Authorization required, but no authorization "
                    "protocol specified\n";
        EXPECT_EQ(report.err, line);
    }
}

// A home on a file system whose server does not answer: a FUSE mount whose daemon never reads
// a request, so looking up ~/.Xauthority waits in the kernel until the mount goes. The run
// waits for the file half its deadline, says so, and captures without a cookie. The mount lives
// in a mount namespace of this test's process alone, and goes with it.
TEST_F(CookieFileTest, HomeThatDoesNotAnswer) {
    // Lets in every client (-ac): the run goes on without a cookie.
    StartServer(320, 240, 24, {"-ac"});
    Scratch scratch;
    const std::string home = scratch / "home";
    fs::create_directory(home);
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no mount namespace of its own: " << std::strerror(errno);
    const int fuse = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0)
        GTEST_SKIP() << "no /dev/fuse: " << std::strerror(errno);
    const std::string options = "fd=" + std::to_string(fuse) +
                                ",rootmode=40000,user_id=" + std::to_string(getuid()) +
                                ",group_id=" + std::to_string(getgid());
    if (mount("glimmerpane-test", home.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) !=
        0) {
        const int cause = errno;
        close(fuse);
        GTEST_SKIP() << "can not mount a FUSE file system: " << std::strerror(cause);
    }
    ProgramRun run({"160", "120"});
    run.environment = {"HOME=" + home};
    // LeakSanitizer stops every thread to look for leaks at exit, and waits for ever for one
    // that waits in the kernel on a file system; the process's end itself takes it along.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    run.environment.push_back("ASAN_OPTIONS=" + std::string(sanitizer != nullptr ? sanitizer : "") +
                              ":detect_leaks=0");
    const RunReport report = Launch(run);
    // Closing the daemon's end aborts the mount: everything waiting on it ends.
    close(fuse);
    umount2(home.c_str(), MNT_DETACH);
    ASSERT_TRUE(ExitedCleanly(report));
    EXPECT_TRUE(IsImageResponse(report.out, 160, 120));
    EXPECT_EQ(report.err, "glimmerpane: authority file " + home +
                              "/.Xauthority was not read within 5 s" + kSkipped);
    EXPECT_GE(report.seconds, 4.9);
    EXPECT_LT(report.seconds, 11);
}

// A peer that takes the connection and closes it without a word, as a server that dies before
// the handshake does.
class SilentPeer {
public:
    explicit SilentPeer(const std::string& path) : fPath(path) {
        fListener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        if (fListener < 0 ||
            bind(fListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(fListener, 8) != 0)
            throw std::runtime_error("can not listen on " + path);
        fThread = std::thread([this] {
            for (;;) {
                const int client = accept4(fListener, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0)
                    return;
                fTaken++;
                close(client);
            }
        });
    }
    ~SilentPeer() {
        shutdown(fListener, SHUT_RDWR);
        fThread.join();
        close(fListener);
        unlink(fPath.c_str());
    }
    int Taken() const { return fTaken; }

private:
    std::string fPath;
    int fListener = -1;
    std::atomic<int> fTaken{0};
    std::thread fThread;
};

// Connections held open until the server refuses one: it is at its limit of clients.
std::vector<xcb_connection_t*> FillClientSlots(const std::string& display) {
    std::vector<xcb_connection_t*> held;
    for (int i = 0; i < 2100; i++) {
        xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(connection) != 0) {
            xcb_disconnect(connection);
            return held;
        }
        held.push_back(connection);
    }
    throw std::runtime_error("the server took 2100 clients");
}

using HandshakeRefusalTest = RobustnessTest;

// The server's answer to the setup names the cause: errno for the page, and its own words on
// the operator's line.
TEST_F(HandshakeRefusalTest, ErrnoAndLineNameTheCause) {
    Scratch scratch;
    {
        SCOPED_TRACE("the server's limit of clients reached");
        StartServer(320, 240, 24, {"-maxclients", "64"});
        std::vector<xcb_connection_t*> held = FillClientSlots(Display());
        EXPECT_GE(held.size(), 60u);
        const RunReport report = Launch(ProgramRun({"160", "120"}));
        for (xcb_connection_t* connection : held) xcb_disconnect(connection);
        ASSERT_TRUE(ExitedCleanly(report));
        EXPECT_EQ(report.out, ExpectedErrorPage("can not get sccreen shot", std::strerror(EUSERS)));
        EXPECT_EQ(report.err, "glimmerpane: X server " + Display() +
                                  " refused the connection: Maximum number of clients reached\n");
        // Once a slot is free, the run gets in.
        EXPECT_TRUE(IsImageResponse(Launch(ProgramRun({"160", "120"})).out, 160, 120));
    }
    {
        SCOPED_TRACE("a refused cookie");
        GuardedServer guarded(scratch, "0123456789abcdef");
        WriteFile(scratch / "wrong", WildEntry("fedcba9876543210"));
        ProgramRun run({"160", "120"}, guarded.Display());
        run.environment = {"XAUTHORITY=" + (scratch / "wrong")};
        const RunReport report = Launch(run);
        ASSERT_TRUE(ExitedCleanly(report));
        EXPECT_EQ(report.out, ExpectedErrorPage("can not get sccreen shot", std::strerror(EACCES)));
        EXPECT_EQ(report.err, "glimmerpane: X server " + guarded.Display() +
                                  " refused the connection: Invalid MIT-MAGIC-COOKIE-1 key\n");
    }
    {
        SCOPED_TRACE("a server that closes before it answers");
        const std::string path = scratch / "closes";
        SilentPeer peer(path);
        const RunReport report = Launch(ProgramRun({"160", "120"}, path));
        ASSERT_TRUE(ExitedCleanly(report));
        EXPECT_EQ(report.out,
                  ExpectedErrorPage("can not get sccreen shot", std::strerror(ECONNRESET)));
        EXPECT_EQ(report.err, "glimmerpane: X server " + path +
                                  " closed the connection before answering its setup\n");
        EXPECT_EQ(peer.Taken(), 1);
    }
}

}  // namespace
