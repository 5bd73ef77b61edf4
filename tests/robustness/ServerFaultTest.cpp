#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DecodedJpeg.h"
#include "DisplayProxy.h"
#include "HugePagePool.h"
#include "QuadrantPicture.h"
#include "RobustnessTest.h"
#include "RootCursor.h"
#include "XClient.h"

namespace {

// An authority file with one cookie for every display, named by XAUTHORITY for the life of the
// object: this process gets in, the program, whose environment holds DISPLAY alone, does not.
class CookieFile {
public:
    CookieFile() {
        char path[] = "/tmp/glimmerpane-cookie-XXXXXX";
        int fd = mkstemp(path);
        if (fd < 0)
            throw std::runtime_error("mkstemp failed");
        close(fd);
        fPath = path;
        std::string entry;
        auto field = [&entry](const std::string& bytes) {
            entry += char(bytes.size() >> 8);
            entry += char(bytes.size() & 0xff);
            entry += bytes;
        };
        entry += "\xff\xff";  // FamilyWild: any address
        field("");
        field("");  // any display number
        field("MIT-MAGIC-COOKIE-1");
        std::random_device random;
        std::string cookie;
        for (int i = 0; i < 16; i++) cookie += char(random());
        field(cookie);
        std::ofstream(fPath, std::ios::binary) << entry;
        setenv("XAUTHORITY", fPath.c_str(), 1);
    }
    ~CookieFile() {
        unsetenv("XAUTHORITY");
        unlink(fPath.c_str());
    }
    const std::string& Path() const { return fPath; }

private:
    std::string fPath;
};

// The Xvfb this process started: its one child of that name.
pid_t ServerChild() {
    pid_t found = 0;
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return 0;
    while (dirent* entry = readdir(proc)) {
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // pid (name) state ppid ...: the name may hold spaces, but not the ") " before state.
        size_t close = line.rfind(") ");
        if (close == std::string::npos || line.find("(Xvfb)") == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        if (rest >> state >> parent && parent == getpid())
            found = pid_t(std::atoi(entry->d_name));
    }
    closedir(proc);
    return found;
}

using ServerFaultTest = RobustnessTest;

// Without a cookie the server refuses the handshake; with the authority file named, the
// program finds its cookie there, as xcb would.
TEST_F(ServerFaultTest, ServerThatRefusesTheConnection) {
    CookieFile cookies;
    StartServer(640, 480, 24, {"-auth", cookies.Path()});
    for (const auto& words : std::vector<std::vector<std::string>>{{}, {"320", "240"}}) {
        ProgramRun refused(words);
        refused.environment = {"XAUTHORITY="};
        RunReport report = Launch(refused);
        ASSERT_TRUE(ExitedCleanly(report));
        EXPECT_EQ(report.out, ExpectedErrorPage("can not get sccreen shot", std::strerror(EACCES)));
        EXPECT_EQ(report.err, "glimmerpane: X server " + Display() +
                                  " refused the connection: Authorization required, but no "
                                  "authorization protocol specified\n");
    }
    ProgramRun allowed({"320", "240"});
    allowed.environment = {"XAUTHORITY=" + cookies.Path()};
    RunReport report = Launch(allowed);
    ASSERT_TRUE(ExitedCleanly(report));
    EXPECT_TRUE(IsImageResponse(report.out, 320, 240));
}

TEST_F(ServerFaultTest, ServerWithoutSharedMemory) {
    StartServer(640, 480, 24, {"-extension", "MIT-SHM"});
    RunReport whole = Launch(ProgramRun());
    ASSERT_TRUE(ExitedCleanly(whole));
    EXPECT_TRUE(IsImageResponse(whole.out, 640, 480));
    RunReport redrawn = Launch(ProgramRun({"320", "240"}));
    ASSERT_TRUE(ExitedCleanly(redrawn));
    EXPECT_TRUE(IsImageResponse(redrawn.out, 320, 240));
}

// The server answers the handshake and takes no request after it: the first one goes into a
// connection that refuses it, which raises SIGPIPE unless the program guards against it.
TEST_F(ServerFaultTest, ServerGoneAfterTheHandshake) {
    StartServer(640, 480);
    DisplayProxy proxy(Display(), DisplayProxy::Mode::kStopReadingAfterSetup);
    for (const auto& words : std::vector<std::vector<std::string>>{{}, {"320", "240"}}) {
        RunReport report = Launch(ProgramRun(words, proxy.Display()));
        ASSERT_TRUE(ExitedCleanly(report));
        EXPECT_TRUE(IsErrorPage(report.out, "can not get sccreen shot"));
    }
    EXPECT_EQ(proxy.Connections(), 2);
}

// What a run against a server that stops answering must end with: the timed-out page at the
// deadline, within a second of it, and the cause for the operator on standard error.
void ExpectTimedOut(const RunReport& report, const std::string& display) {
    ASSERT_TRUE(ExitedCleanly(report));
    EXPECT_EQ(report.out, ExpectedErrorPage("can not get sccreen shot", std::strerror(ETIMEDOUT)));
    EXPECT_EQ(report.err, "glimmerpane: X server " + display + " did not answer within 10 s\n");
    EXPECT_GE(report.seconds, 9.9);
    EXPECT_LT(report.seconds, 11);
}

// Runs each request at once on a thread of its own, so that their deadlines pass together.
template <typename Launch>
std::vector<RunReport> RunTogether(const std::vector<ProgramRun>& runs, Launch launch) {
    std::vector<RunReport> reports(runs.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < runs.size(); i++)
        threads.emplace_back([&, i] { reports[i] = launch(runs[i]); });
    for (auto& thread : threads) thread.join();
    return reports;
}

// A stopped server takes the connection into its queue and never answers the handshake.
TEST_F(ServerFaultTest, StoppedServerTimesOutAtTheDeadline) {
    StartServer(640, 480);
    const pid_t server = ServerChild();
    ASSERT_GT(server, 0);
    ASSERT_EQ(kill(server, SIGSTOP), 0);
    const std::vector<ProgramRun> runs = {ProgramRun(), ProgramRun({"320", "240"})};
    const std::vector<RunReport> reports =
        RunTogether(runs, [this](const ProgramRun& run) { return Launch(run); });
    kill(server, SIGCONT);
    for (const RunReport& report : reports) ExpectTimedOut(report, Display());
}

// A server that stops in the middle of a capture: at the first strip of the screen, or at the
// cursor, which is asked just before the strips.
TEST_F(ServerFaultTest, ServerThatStopsMidCaptureTimesOutAtTheDeadline) {
    StartServer(640, 480);
    // A proxy serves one client at a time: one each.
    DisplayProxy atImage(Display(), DisplayProxy::Mode::kFreezeAtGetImage);
    DisplayProxy atImageRedrawn(Display(), DisplayProxy::Mode::kFreezeAtGetImage);
    DisplayProxy atCursor(Display(), DisplayProxy::Mode::kFreezeAtCursor);
    const std::vector<ProgramRun> runs = {ProgramRun({}, atImage.Display()),
                                          ProgramRun({"320", "240"}, atImageRedrawn.Display()),
                                          ProgramRun({}, atCursor.Display())};
    const std::vector<RunReport> reports =
        RunTogether(runs, [this](const ProgramRun& run) { return Launch(run); });
    for (size_t i = 0; i < runs.size(); i++) {
        SCOPED_TRACE(runs[i].display);
        ExpectTimedOut(reports[i], runs[i].display);
    }
    EXPECT_EQ(atImage.Frozen(), 1);
    EXPECT_EQ(atImageRedrawn.Frozen(), 1);
    EXPECT_EQ(atCursor.Frozen(), 1);
}

// GetCursorImage came with XFixes 1.0: a server that offers no later version still has its
// cursor drawn.
TEST_F(ServerFaultTest, CursorFromAServerOfXFixesOne) {
    StartWithQuadrants(640, 480);
    const SquareCursor cursor{16, 5, 7, {255, 0, 255}};
    {
        XClient client(Display());
        SetRootCursor(client, cursor);
        WarpPointer(client, 480, 120);
    }
    DisplayProxy proxy(Display(), DisplayProxy::Mode::kXFixesVersion1);
    RunReport report = Launch(ProgramRun({}, proxy.Display()));
    ASSERT_TRUE(ExitedCleanly(report));
    ASSERT_TRUE(IsImageResponse(report.out, 640, 480));
    EXPECT_EQ(proxy.VersionsRewritten(), 1);
    const DecodedJpeg image(report.out.substr(report.out.find("\r\n\r\n") + 4));
    const int centreX = 480 - cursor.hotX + cursor.size / 2;
    const int centreY = 120 - cursor.hotY + cursor.size / 2;
    EXPECT_TRUE(Near(image.At(centreX, centreY), cursor.colour, 24))
        << Describe(image.At(centreX, centreY));
}

// The opcode of each request a client sent, in order, after its connection setup (12 bytes,
// then the authorization's name and data, each padded to 4). Little-endian, as clients here are.
std::vector<uint8_t> RequestOpcodes(const std::string& sent) {
    auto word = [&](size_t at) { return size_t(uint8_t(sent[at]) | uint8_t(sent[at + 1]) << 8); };
    std::vector<uint8_t> opcodes;
    if (sent.size() < 12)
        return opcodes;
    size_t at = 12 + (word(6) + 3) / 4 * 4 + (word(8) + 3) / 4 * 4;
    while (at + 4 <= sent.size()) {
        size_t units = word(at + 2);
        // BIG-REQUESTS: a length of 0, and the real one in the next four bytes.
        if (units == 0 && at + 8 <= sent.size())
            units = word(at + 4) | word(at + 6) << 16;
        if (units == 0)
            break;
        opcodes.push_back(uint8_t(sent[at]));
        at += units * 4;
    }
    return opcodes;
}

// Each extension's version is asked with the requests after it and the cursor with the
// picture, so a run waits for the server, after the setup, once for the answers on which
// extensions it has, then once for the picture in shared memory and the cursor, or once for
// each strip read; counted at a proxy between them, which sees every turn of the conversation.
TEST_F(ServerFaultTest, RoundTripsAfterTheSetup) {
    constexpr uint8_t kGetImage = 73;
    StartWithQuadrants(640, 480);
    const SquareCursor cursor{16, 5, 7, {255, 0, 255}};
    {
        XClient client(Display());
        SetRootCursor(client, cursor);
        WarpPointer(client, 480, 120);
    }
    DisplayProxy proxy(Display(), DisplayProxy::Mode::kForward);
    for (const bool hugePages : {true, false}) {
        SCOPED_TRACE(hugePages ? "shared memory in huge pages" : "strips");
        std::unique_ptr<HugePagePool> pool;
        ProgramRun run({}, proxy.Display());
        if (hugePages) {
            pool = std::make_unique<HugePagePool>(2);
            if (!pool->Reserved()) {
                std::printf("huge pages: skipped, only root can reserve them\n");
                continue;
            }
        } else {
            // No memory file can grow: the run reads strips, whatever huge pages are free.
            run.wrapper = {PRLIMIT_PROGRAM, "--fsize=1"};
        }
        // The pool is the machine's: tests running beside this one may hold its free pages
        // for a moment, and a run then reads strips. A few tries for one that reads shared.
        long strips = 0;
        int waits = 0;
        for (int attempt = 0; attempt < 5; attempt++) {
            const size_t before = proxy.ClientBytes().size();
            RunReport report = Launch(run);
            ASSERT_TRUE(ExitedCleanly(report));
            ASSERT_TRUE(IsImageResponse(report.out, 640, 480));
            const DecodedJpeg image(report.out.substr(report.out.find("\r\n\r\n") + 4));
            const int centreX = 480 - cursor.hotX + cursor.size / 2;
            const int centreY = 120 - cursor.hotY + cursor.size / 2;
            EXPECT_TRUE(Near(image.At(centreX, centreY), cursor.colour, 24))
                << Describe(image.At(centreX, centreY));

            const std::vector<uint8_t> opcodes = RequestOpcodes(proxy.ClientBytes().substr(before));
            strips = std::count(opcodes.begin(), opcodes.end(), kGetImage);
            waits = proxy.ServerTurns() - 1;
            std::printf("%s: %d waits for the server after the setup, %ld GetImage\n",
                        hugePages ? "huge pages" : "strips", waits, strips);
            if (!hugePages || strips == 0)
                break;
        }
        if (hugePages) {
            EXPECT_EQ(strips, 0);
            EXPECT_LE(waits, 2);
        } else {
            EXPECT_GT(strips, 0);
            EXPECT_LE(waits, 1 + strips);
        }
    }
}

// Requests run back to back on several workers while the server is killed: each run, before,
// during or after, still ends with a whole response. The server has a display number far above
// the ones other tests' servers pick, so none can take the number over once it is dead.
TEST_F(ServerFaultTest, ServerKilledWhileRequestsRun) {
    constexpr int kWidth = 1920, kHeight = 1080;
    constexpr int kWorkers = 8, kRunsAfterKill = 3, kMaxRunsPerWorker = 40;
    bool started = false;
    for (int n = 6000 + getpid() % 1000, tries = 0; tries < 20 && !started; n++, tries++) {
        try {
            StartServer(kWidth, kHeight, 24, {":" + std::to_string(n)});
            started = true;
        } catch (const std::runtime_error&) {
            // Taken: the next number.
        }
    }
    ASSERT_TRUE(started);
    const pid_t server = ServerChild();
    ASSERT_GT(server, 0);

    using Clock = std::chrono::steady_clock;
    struct Run {
        RunReport report;
        Clock::time_point start, end;
    };
    std::mutex lockRuns;
    std::vector<Run> runs;
    std::atomic<int> images{0};
    std::atomic<bool> killed{false};
    Clock::time_point killedAt;
    auto worker = [&] {
        int afterKill = 0;
        for (int i = 0; i < kMaxRunsPerWorker && afterKill < kRunsAfterKill; i++) {
            bool late = killed;
            Run run{{}, Clock::now(), {}};
            run.report = Launch(ProgramRun());
            run.end = Clock::now();
            if (run.report.out.compare(0, kImageHeader.size(), kImageHeader) == 0)
                images++;
            afterKill += late;
            std::lock_guard<std::mutex> hold(lockRuns);
            runs.push_back(std::move(run));
        }
    };
    std::vector<std::thread> workers;
    for (int i = 0; i < kWorkers; i++) workers.emplace_back(worker);
    auto giveUp = Clock::now() + std::chrono::seconds(20);
    while (images < kWorkers && Clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    killedAt = Clock::now();
    kill(server, SIGKILL);
    killed = true;
    for (auto& thread : workers) thread.join();
    // The killed server leaves its socket file; no other server uses the number.
    unlink(("/tmp/.X11-unix/X" + Display().substr(1)).c_str());

    int pages = 0, during = 0;
    for (const Run& run : runs) {
        ASSERT_TRUE(ExitedCleanly(run.report));
        const std::string& out = run.report.out;
        if (out.compare(0, kImageHeader.size(), kImageHeader) == 0) {
            EXPECT_TRUE(IsImageResponse(out, kWidth, kHeight));
        } else {
            EXPECT_TRUE(IsErrorPage(out, "can not get sccreen shot"));
            pages++;
        }
        during += run.start < killedAt && run.end > killedAt;
    }
    std::printf("%zu runs: %d images, %d pages, %d under way when the server was killed\n",
                runs.size(), int(images), pages, during);
    EXPECT_GE(images, kWorkers);
    EXPECT_GE(pages, kWorkers * kRunsAfterKill);
}

}  // namespace
