#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ApacheServer.h"
#include "DecodedJpeg.h"
#include "Descriptor.h"
#include "ErrorPage.h"
#include "FrameSourceProcess.h"
#include "RootCanvas.h"
#include "SourceMessage.h"
#include "StreamRun.h"
#include "XClient.h"
#include "XvfbServer.h"

namespace {

constexpr int kPartTimeoutMs = 10000;
const Rgb kStill = {40, 120, 200};
const Rgb kChanged = {220, 60, 30};

void Paint(const std::string& display, Rgb colour) {
    XClient client(display);
    RootCanvas canvas(client);
    canvas.Fill(0, 0, canvas.Width(), canvas.Height(), colour);
    canvas.Show();
    client.Sync();
}

Rgb ColourOf(const std::string& jpeg) {
    DecodedJpeg image(jpeg);
    return image.At(image.Width() / 3, image.Height() / 3);
}

bool EndsWithin(pid_t pid, int milliseconds) {
    for (int waited = 0; waited < milliseconds; waited += 20) {
        if (kill(pid, 0) != 0)
            return true;
        usleep(20000);
    }
    return kill(pid, 0) != 0;
}

// Field 6 of /proc/PID/stat: the session.
long SessionOf(pid_t pid) {
    const std::string stat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string state;
    long parent, group, session;
    fields >> state >> parent >> group >> session;
    return session;
}

// A runtime folder of the test's own, so that its sources meet no other test's.
struct RuntimeFolder {
    char path[40] = "/tmp/glimmerpane-runtime-XXXXXX";
    RuntimeFolder() {
        if (mkdtemp(path) == nullptr)
            throw std::runtime_error("mkdtemp failed");
    }
    ~RuntimeFolder() { std::system(("rm -rf " + std::string(path)).c_str()); }
    std::string Sources() const { return std::string(path) + "/glimmerpane-stream"; }
};

StreamEnvironment In(const RuntimeFolder& folder, const std::string& display) {
    return StreamEnvironment{
        WithTestCookie({"DISPLAY=" + display, "GLIMMERPANE_RUNTIME_DIR=" + folder.Sources()})};
}

// The path of the one source's socket in the folder; "" when there is none.
std::string SocketIn(const RuntimeFolder& folder) {
    DIR* sources = opendir(folder.Sources().c_str());
    std::string socketPath;
    while (dirent* entry = readdir(sources))
        if (std::string(entry->d_name).find(".socket") != std::string::npos)
            socketPath = folder.Sources() + "/" + entry->d_name;
    closedir(sources);
    return socketPath;
}

const StreamPart FirstFrame(StreamRun& run) {
    run.Header(kPartTimeoutMs);
    std::optional<StreamPart> part = run.NextPart(kPartTimeoutMs);
    if (!part || part->headers.at("content-type") != "image/jpeg")
        throw std::runtime_error("no first frame");
    return *part;
}

// Reads parts until one shows the colour; its part, or none within timeoutMs.
std::optional<StreamPart> PartShowing(StreamRun& run, Rgb colour, int timeoutMs) {
    const double until = run.Seconds() + timeoutMs / 1000.0;
    while (run.Seconds() < until) {
        std::optional<StreamPart> part = run.NextPart(timeoutMs);
        if (!part || part->headers.at("content-type") != "image/jpeg")
            return std::nullopt;
        if (Near(ColourOf(part->body), colour, 6))
            return part;
    }
    return std::nullopt;
}

// The source of the display that serves words ("320x240 10/s"), or -1.
pid_t SourceServing(const std::string& display, const std::string& words) {
    for (const pid_t pid : SourcesOf(display))
        if (std::string(ReadWholeFile("/proc/" + std::to_string(pid) + "/cmdline").c_str()) ==
            "glimmerpane-stream source " + display + " " + words)
            return pid;
    return -1;
}

// A stream refused for a bound: 503 at once, with when to ask again, and nothing more.
void ExpectRefused(StreamRun& run) {
    const std::string answer = run.Rest(kPartTimeoutMs);
    EXPECT_EQ(answer.rfind("Status: 503 Service Unavailable\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("\r\nRetry-After: 10\r\n"), std::string::npos) << answer;
    const std::optional<StreamEnd> end = run.Wait(kPartTimeoutMs);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->status, 0);
}

// Viewers that arrive at once start one source, its own process in a session of its own and
// named for ps, with one connection to the X server; a change reaches each of them as the same
// capture.
TEST(SharedSourceTest, ViewersArrivingAtOnceShareOneCapture) {
    XvfbServer screen(640, 480, 24);
    Paint(screen.Display(), kStill);
    const int idle = SocketsOf(screen.Pid());
    RuntimeFolder folder;
    std::vector<std::unique_ptr<StreamRun>> viewers;
    for (int i = 0; i < 4; i++)
        viewers.push_back(std::make_unique<StreamRun>(
            In(folder, screen.Display()), std::vector<std::string>{"320", "240", "10"}));
    for (auto& viewer : viewers) {
        const StreamPart part = FirstFrame(*viewer);
        EXPECT_GT(std::stoll(part.headers.at("x-capture-time")), 1700000000000LL);
    }
    const pid_t source = SourceOf(screen.Display());
    EXPECT_EQ(std::string(ReadWholeFile("/proc/" + std::to_string(source) + "/cmdline").c_str()),
              "glimmerpane-stream source " + screen.Display() + " 320x240 10/s")
        << "ps shows the source's command line";
    EXPECT_EQ(SocketsOf(screen.Pid()), idle + 1) << "one X connection for all four viewers";
    for (auto& viewer : viewers) {
        EXPECT_NE(SessionOf(source), SessionOf(viewer->Pid()));
        EXPECT_NE(source, viewer->Pid());
    }
    struct stat status;
    ASSERT_EQ(stat(folder.Sources().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    Paint(screen.Display(), kChanged);
    std::set<std::string> captures;
    for (auto& viewer : viewers) {
        const std::optional<StreamPart> part = PartShowing(*viewer, kChanged, kPartTimeoutMs);
        ASSERT_TRUE(part);
        captures.insert(part->headers.at("x-capture-time"));
    }
    EXPECT_EQ(captures.size(), 1u) << "the change was captured more than once";
}

// The source outlives the viewer that started it, ended as the web server ends a run (SIGTERM),
// and one killed inside a part; it ends a few seconds after its last viewer has gone, and the
// next viewer starts another.
TEST(SharedSourceTest, OutlivesItsFirstViewerAndEndsAfterItsLast) {
    XvfbServer screen(640, 480, 24);
    Paint(screen.Display(), kStill);
    RuntimeFolder folder;
    auto first = std::make_unique<StreamRun>(In(folder, screen.Display()),
                                             std::vector<std::string>{"640", "480", "10"});
    FirstFrame(*first);
    const pid_t source = SourceOf(screen.Display());
    StreamRun second(In(folder, screen.Display()), {"640", "480", "10"});
    FirstFrame(second);
    auto third = std::make_unique<StreamRun>(In(folder, screen.Display()),
                                             std::vector<std::string>{"640", "480", "10"});
    FirstFrame(*third);
    kill(first->Pid(), SIGTERM);
    first.reset();
    // The third stops reading inside a part, and is killed there.
    third->ReadSlowly(1, 60000);
    Paint(screen.Display(), kChanged);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    third.reset();
    EXPECT_TRUE(PartShowing(second, kChanged, 2000)) << "the viewer left stopped with the others";
    Paint(screen.Display(), kStill);
    EXPECT_TRUE(PartShowing(second, kStill, 2000));
    EXPECT_EQ(kill(source, 0), 0);
    EXPECT_EQ(SourcesOf(screen.Display()), std::vector<pid_t>{source});

    second.CloseOutput();
    ASSERT_TRUE(second.Wait(6000));
    const auto gone = std::chrono::steady_clock::now();
    EXPECT_FALSE(EndsWithin(source, 1500)) << "the source ended at once";
    EXPECT_TRUE(EndsWithin(source, 8000)) << "the source outlived its last viewer";
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - gone).count();
    std::printf("the source ended %.1f s after its last viewer\n", seconds);

    StreamRun next(In(folder, screen.Display()), {"640", "480", "10"});
    FirstFrame(next);
    EXPECT_NE(SourceOf(screen.Display()), source);
}

// A source killed outright ends its viewers with the last part, after the parts they had (the
// keep-alive of regions among them); the next viewer starts another. As with whole frames, so
// with regions, whose source is one of its own.
TEST(SharedSourceTest, KilledSourceEndsItsViewersWithTheLastPart) {
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"320", "240", "10"},
          std::vector<std::string>{"320", "240", "10", "regions"}}) {
        SCOPED_TRACE(words.size() == 4 ? "regions" : "whole frames");
        XvfbServer screen(640, 480, 24);
        Paint(screen.Display(), kStill);
        RuntimeFolder folder;
        StreamRun one(In(folder, screen.Display()), words);
        StreamRun two(In(folder, screen.Display()), words);
        FirstFrame(one);
        FirstFrame(two);
        const pid_t source = SourceOf(screen.Display());
        kill(source, SIGKILL);
        for (StreamRun* run : {&one, &two}) {
            std::optional<StreamPart> last = run->NextPart(kPartTimeoutMs);
            while (last && last->headers.at("content-type") != "text/html")
                last = run->NextPart(kPartTimeoutMs);
            ASSERT_TRUE(last);
            EXPECT_NE(last->body.find("can not get sccreen shot: Connection reset by peer"),
                      std::string::npos)
                << last->body;
            EXPECT_EQ(run->Rest(kPartTimeoutMs), "--glimmerpane-frame--\r\n");
            ASSERT_TRUE(run->Wait(kPartTimeoutMs));
        }
        StreamRun next(In(folder, screen.Display()), words);
        FirstFrame(next);
        EXPECT_NE(SourceOf(screen.Display()), source);
    }
}

// A display that stops answering ends the source and every viewer within the capture's
// deadline, each with the timed-out page as its last part, for whole frames and for regions.
TEST(SharedSourceTest, StoppedDisplayEndsEveryViewer) {
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"320", "240", "10"},
          std::vector<std::string>{"320", "240", "10", "regions"}}) {
        SCOPED_TRACE(words.size() == 4 ? "regions" : "whole frames");
        XvfbServer screen(640, 480, 24);
        Paint(screen.Display(), kStill);
        RuntimeFolder folder;
        StreamRun one(In(folder, screen.Display()), words);
        StreamRun two(In(folder, screen.Display()), words);
        FirstFrame(one);
        FirstFrame(two);
        const pid_t source = SourceOf(screen.Display());
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        screen.Freeze();
        const double frozenAt = one.Seconds();
        for (StreamRun* run : {&one, &two}) {
            std::optional<StreamPart> last = run->NextPart(30000);
            while (last && last->headers.at("content-type") == "image/jpeg")
                last = run->NextPart(30000);
            ASSERT_TRUE(last);
            // A frozen display gets no keep-alive of regions either.
            EXPECT_EQ(last->headers.at("content-type"), "text/html");
            EXPECT_NE(last->body.find("can not get sccreen shot: Connection timed out"),
                      std::string::npos)
                << last->body;
        }
        EXPECT_LE(one.Seconds() - frozenAt, 12.5);
        screen.Thaw();
        EXPECT_TRUE(EndsWithin(source, 5000));
    }
}

// A screen that never rests, read far slower than the source makes frames: the reader skips
// frames and each part it gets is at most about a second old, while another viewer of the same
// source gets every frame.
TEST(SharedSourceTest, SlowReaderSkipsFramesAndStaysCurrent) {
    XvfbServer screen(640, 480, 24);
    RuntimeFolder folder;
    std::atomic<bool> stop{false};
    std::thread busy([&] {
        XClient client(screen.Display());
        RootCanvas canvas(client);
        for (int i = 0; !stop; i++) {
            // Stripes that move: every frame differs, and is far from small.
            for (int x = 0; x < canvas.Width(); x += 16)
                canvas.Fill(x, 0, 8, canvas.Height(),
                            Rgb{uint8_t((x + i * 8) % 256), uint8_t(i * 37 % 256), 90});
            canvas.Show();
            client.Sync();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    StreamRun fast(In(folder, screen.Display()), {"640", "480", "10"});
    StreamRun slow(In(folder, screen.Display()), {"640", "480", "10"});
    const auto wallStart = std::chrono::system_clock::now();
    FirstFrame(fast);
    FirstFrame(slow);
    // About 100 KB a second.
    slow.ReadSlowly(2048, 20);
    double worst = 0;
    size_t bytes = 0;
    int slowParts = 0;
    std::thread reader([&] {
        while (fast.Seconds() < 8 && fast.NextPart(kPartTimeoutMs)) {
        }
    });
    while (slow.Seconds() < 8) {
        const std::optional<StreamPart> part = slow.NextPart(kPartTimeoutMs);
        ASSERT_TRUE(part);
        bytes += part->body.size();
        slowParts++;
        const double received =
            std::chrono::duration<double>(wallStart.time_since_epoch()).count() + part->seconds;
        const double age =
            received - double(std::stoll(part->headers.at("x-capture-time"))) / 1000.0;
        if (part->seconds > 3)
            worst = std::max(worst, age);
    }
    reader.join();
    stop = true;
    busy.join();
    std::printf("%d parts of %zu bytes on average, the oldest %.2f s old\n", slowParts,
                bytes / slowParts, worst);
    EXPECT_LT(slowParts, 60) << "the slow reader got every frame";
    EXPECT_LT(worst, 1.5);
}

// The runtime folder is this user's alone: a folder another may enter, or a link in its place,
// is refused before anything in it is trusted, and the stream gets the 500 page.
TEST(SharedSourceTest, UntrustedRuntimeFolderIsRefused) {
    XvfbServer screen(640, 480, 24);
    struct Case {
        const char* name;
        void (*make)(const std::string& path);
    };
    const Case cases[] = {
        {"open to others", [](const std::string& path) { mkdir(path.c_str(), 0755); }},
        {"a link", [](const std::string& path) { symlink("/tmp", path.c_str()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RuntimeFolder folder;
        c.make(folder.Sources());
        StreamRun run(In(folder, screen.Display()), {"320", "240", "10"});
        EXPECT_EQ(run.Rest(kPartTimeoutMs).rfind("Status: 500 Internal Error\n", 0), 0u);
        EXPECT_TRUE(SourcesOf(screen.Display()).empty());
    }
}

// Another user can not attach: the folder keeps them out, and the source looks at whoever
// connects.
TEST(SharedSourceTest, AnotherUserCanNotAttach) {
    if (geteuid() != 0)
        GTEST_SKIP() << "switching to another user needs root";
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    XvfbServer screen(640, 480, 24);
    Paint(screen.Display(), kStill);
    RuntimeFolder folder;
    StreamRun run(In(folder, screen.Display()), {"320", "240", "10"});
    FirstFrame(run);
    const std::string socketPath = SocketIn(folder);
    ASSERT_FALSE(socketPath.empty());
    const pid_t child = fork();
    if (child == 0) {
        // 1: refused by the source, reached with this user's file access but as the other;
        // 2: refused by the folder, as the other alone.
        int result = 0;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
        if (setresgid(nobody->pw_gid, nobody->pw_gid, 0) != 0 ||
            setresuid(nobody->pw_uid, nobody->pw_uid, 0) != 0)
            _exit(10);
        setfsuid(0);
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            char byte;
            timeval wait = {5, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            if (read(fd, &byte, 1) == 0)
                result |= 1;
        }
        close(fd);
        if (setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) != 0)
            _exit(11);
        fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
            errno == EACCES)
            result |= 2;
        _exit(result);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_TRUE(PartShowing(run, kStill, 5000)) << "the viewer went on";
}

// A viewer of regions says only that it is ready for a frame, once for each: one that says
// anything else, or says it twice at once, is let go, and the run beside it goes on.
TEST(SharedSourceTest, AViewerOfRegionsSayingAnythingElseIsLetGo) {
    XvfbServer screen(640, 480, 24);
    Paint(screen.Display(), kStill);
    RuntimeFolder folder;
    StreamRun run(In(folder, screen.Display()), {"320", "240", "10", "regions"});
    FirstFrame(run);
    const std::string path = SocketIn(folder);
    ASSERT_FALSE(path.empty());
    const struct {
        std::string said;
        bool answered;
    } cases[] = {{"R", true}, {"Q", false}, {"RR", false}, {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE("said \"" + c.said + "\"");
        Descriptor viewer(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        ASSERT_EQ(connect(viewer.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        const timeval wait = {5, 0};
        setsockopt(viewer.Get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        SourceMessageHeader hello;
        ASSERT_EQ(recv(viewer.Get(), &hello, sizeof hello, MSG_WAITALL), ssize_t(sizeof hello));
        ASSERT_EQ(hello.kind, uint32_t(kSourceHello));
        std::string key(hello.length, '\0');
        ASSERT_EQ(recv(viewer.Get(), key.data(), key.size(), MSG_WAITALL), ssize_t(key.size()));
        if (c.said.empty())
            shutdown(viewer.Get(), SHUT_WR);
        else
            ASSERT_EQ(write(viewer.Get(), c.said.data(), c.said.size()), ssize_t(c.said.size()));
        SourceMessageHeader next;
        const ssize_t got = recv(viewer.Get(), &next, sizeof next, MSG_WAITALL);
        if (c.answered) {
            ASSERT_EQ(got, ssize_t(sizeof next));
            EXPECT_EQ(next.kind, uint32_t(kSourceRegions));
            EXPECT_EQ(next.flags, kSourceWhole) << "a viewer that has nothing starts whole";
        } else {
            EXPECT_EQ(got, 0) << "the source kept a viewer that said something else";
        }
    }
    Paint(screen.Display(), kChanged);
    std::optional<StreamPart> part;
    do part = run.NextPart(kPartTimeoutMs);
    while (part &&
           (part->headers.at("content-length") == "0" || !Near(ColourOf(part->body), kChanged, 6)));
    EXPECT_TRUE(part) << "the run beside them stopped";
}

// One message's header from the source, and the descriptor that came with it, within 5 s.
SourceMessageHeader ReadHeader(int socket, Descriptor* descriptor) {
    SourceMessageHeader header;
    size_t got = 0;
    while (got < sizeof header) {
        iovec rest = {reinterpret_cast<char*>(&header) + got, sizeof header - got};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr in{};
        in.msg_iov = &rest;
        in.msg_iovlen = 1;
        in.msg_control = control;
        in.msg_controllen = sizeof control;
        const ssize_t read = recvmsg(socket, &in, MSG_CMSG_CLOEXEC);
        if (read <= 0)
            throw std::runtime_error("the source sent no whole header");
        if (cmsghdr* rights = CMSG_FIRSTHDR(&in)) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(rights), sizeof fd);
            descriptor->Reset(fd);
        }
        got += size_t(read);
    }
    return header;
}

// A viewer that attaches itself and, given the frames' memory, tries every way to write it
// (and reads nothing more) changes nothing another viewer gets, nor how soon.
TEST(SharedSourceTest, AViewerCanNotChangeWhatTheOthersGet) {
    XvfbServer screen(640, 480, 24);
    Paint(screen.Display(), kStill);
    RuntimeFolder folder;
    StreamRun run(In(folder, screen.Display()), {"320", "240", "10"});
    FirstFrame(run);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", SocketIn(folder).c_str());
    Descriptor attached(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(connect(attached.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    timeval wait = {5, 0};
    setsockopt(attached.Get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    Descriptor memory;
    SourceMessageHeader header = ReadHeader(attached.Get(), &memory);
    ASSERT_EQ(header.kind, kSourceHello);
    std::string key(header.length, '\0');
    ASSERT_EQ(recv(attached.Get(), key.data(), key.size(), MSG_WAITALL), ssize_t(key.size()));
    header = ReadHeader(attached.Get(), &memory);
    ASSERT_EQ(header.kind, kSourceMemory);
    ASSERT_GE(memory.Get(), 0);
    const size_t size = size_t(header.length);
    header = ReadHeader(attached.Get(), &memory);
    ASSERT_EQ(header.kind, kSourceFrame);
    ASSERT_LE(header.offset + 64 + header.length, size);

    const std::string junk(size_t(header.length), '\xff');
    EXPECT_EQ(pwrite(memory.Get(), junk.data(), junk.size(), off_t(header.offset + 64)), -1);
    EXPECT_EQ(write(memory.Get(), junk.data(), junk.size()), -1);
    EXPECT_EQ(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, memory.Get(), 0), MAP_FAILED);
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_SHARED, memory.Get(), 0);
    ASSERT_NE(mapped, MAP_FAILED);
    EXPECT_NE(mprotect(mapped, size, PROT_READ | PROT_WRITE), 0);
    EXPECT_NE(ftruncate(memory.Get(), 0), 0);
    EXPECT_NE(fallocate(memory.Get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, off_t(size)),
              0);
    const std::string path = "/proc/self/fd/" + std::to_string(memory.Get());
    Descriptor reopened(open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (reopened.Get() >= 0) {
        EXPECT_EQ(pwrite(reopened.Get(), junk.data(), junk.size(), off_t(header.offset + 64)), -1);
    }

    // The frames copied out of the memory since are whole pictures of the screen, as soon.
    Paint(screen.Display(), kChanged);
    EXPECT_TRUE(PartShowing(run, kChanged, 2000)) << "the other viewer fell behind";
    Paint(screen.Display(), kStill);
    EXPECT_TRUE(PartShowing(run, kStill, 2000)) << "the other viewer fell behind";
    munmap(mapped, size);
}

// Under a file size limit below the frames' memory (three slots of 64 KiB for these frames; a
// web server may set such a limit), the source can not make it, and its viewer gets the capture
// page naming the limit, not a signal's end; the source's line for the operator reaches the
// viewer's.
TEST(SharedSourceTest, MemoryPastTheFileSizeLimitGivesThePage) {
    XvfbServer screen(640, 480, 24);
    Paint(screen.Display(), kStill);
    RuntimeFolder folder;
    const std::string errors = std::string(folder.path) + "/errors";
    StreamRun run(In(folder, screen.Display()), {"320", "240", "10"},
                  {"/usr/bin/prlimit", "--fsize=131072"}, errors);
    const std::string page = run.Rest(kPartTimeoutMs);
    EXPECT_EQ(page, ExpectedErrorPage("can not get sccreen shot", std::strerror(EFBIG)));
    run.Wait(5000);
    EXPECT_NE(ReadWholeFile(errors).find("can not make the frames' shared memory"),
              std::string::npos);
}

// Viewers through the web server, each its own run as the server's user, share one source with
// one X connection, which outlives the request that started it.
TEST(SharedSourceTest, ViewersThroughApacheShareOneSource) {
    XvfbServer screen(640, 480, 24);
    Paint(screen.Display(), kStill);
    const int idle = SocketsOf(screen.Pid());
    ApacheServer apache(screen.Display());
    std::vector<std::unique_ptr<StreamRun>> viewers;
    for (int i = 0; i < 3; i++)
        viewers.push_back(
            StreamRun::OverHttp(apache.Port(), "/cgi-bin/glimmerpane-stream?320+240+10"));
    for (auto& viewer : viewers) {
        const std::string header = viewer->Header(kPartTimeoutMs);
        EXPECT_EQ(header.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << header;
        ASSERT_TRUE(viewer->NextPart(kPartTimeoutMs));
    }
    const pid_t source = SourceOf(screen.Display());
    EXPECT_EQ(SocketsOf(screen.Pid()), idle + 1) << apache.ErrorLog();
    viewers.front().reset();
    Paint(screen.Display(), kChanged);
    for (size_t i = 1; i < viewers.size(); i++)
        EXPECT_TRUE(PartShowing(*viewers[i], kChanged, 3000));
    EXPECT_EQ(SourcesOf(screen.Display()), std::vector<pid_t>{source});
    // Apache ends a run once a write to its gone client fails: at the second keep-alive, 6 s
    // on a still screen; the source ends a few seconds after.
    viewers.clear();
    EXPECT_TRUE(EndsWithin(source, 20000));
}

// Two captures of the display allowed: viewers of a running source still get in, a viewer that
// would start a third capture, a shared source or a stream of regions, is refused with 503 at
// once, and a source that is killed, of whole frames or of regions, frees its slot.
TEST(SharedSourceTest, CapturesPastTheDisplaysBoundAreRefusedUntilOneIsKilled) {
    XvfbServer screen(640, 480, 24);
    Paint(screen.Display(), kStill);
    RuntimeFolder folder;
    StreamEnvironment bounded = In(folder, screen.Display());
    bounded.variables.push_back("GLIMMERPANE_SOURCES=2");
    StreamRun shared(bounded, {"320", "240", "10"});
    FirstFrame(shared);
    auto regions = std::make_unique<StreamRun>(
        bounded, std::vector<std::string>{"160", "120", "10", "regions"});
    FirstFrame(*regions);
    StreamRun again(bounded, {"320", "240", "10"});
    FirstFrame(again);
    {
        StreamRun third(bounded, {"200", "150", "10"});
        ExpectRefused(third);
        StreamRun thirdRegions(bounded, {"320", "240", "10", "regions"});
        ExpectRefused(thirdRegions);
    }
    EXPECT_EQ(SourcesOf(screen.Display()).size(), 2u);

    const pid_t regionsSource = SourceServing(screen.Display(), "160x120 10/s regions");
    ASSERT_GT(regionsSource, 0);
    ASSERT_EQ(kill(regionsSource, SIGKILL), 0);
    ASSERT_TRUE(EndsWithin(regionsSource, kPartTimeoutMs));
    ASSERT_TRUE(regions->Wait(kPartTimeoutMs));
    StreamRun third(bounded, {"200", "150", "10"});
    FirstFrame(third);
    StreamRun fourth(bounded, {"100", "75", "10"});
    ExpectRefused(fourth);

    const pid_t source = SourceServing(screen.Display(), "320x240 10/s");
    ASSERT_GT(source, 0);
    ASSERT_EQ(kill(source, SIGKILL), 0);
    ASSERT_TRUE(EndsWithin(source, kPartTimeoutMs));
    StreamRun fifth(bounded, {"100", "75", "10"});
    FirstFrame(fifth);
    EXPECT_GT(SourceServing(screen.Display(), "100x75 10/s"), 0);
}

// A size past twice the screen's is held to it before the source is looked for: two such asks
// of different sizes get the same picture, from one source, even where the display has room for
// only one capture.
TEST(SharedSourceTest, SizesPastTwiceTheScreenShareOneHeldSource) {
    XvfbServer screen(640, 400, 24);
    Paint(screen.Display(), kStill);
    RuntimeFolder folder;
    StreamEnvironment bounded = In(folder, screen.Display());
    bounded.variables.push_back("GLIMMERPANE_SOURCES=1");
    StreamRun large(bounded, {"8192", "8192", "10"});
    StreamRun larger(bounded, {"4000", "4000", "10"});
    for (StreamRun* run : {&large, &larger}) {
        const StreamPart part = FirstFrame(*run);
        EXPECT_EQ(part.headers.at("x-screen-size"), "640x400");
        DecodedJpeg image(part.body);
        EXPECT_EQ(image.Width(), 800);
        EXPECT_EQ(image.Height(), 800);
    }
    EXPECT_EQ(SourcesOf(screen.Display()), std::vector<pid_t>{SourceOf(screen.Display())});
    EXPECT_GT(SourceServing(screen.Display(), "800x800 10/s"), 0);
}

}  // namespace
