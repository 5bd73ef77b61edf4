#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "RobustnessTest.h"
#include "StreamRun.h"

namespace {

// The bounds' slots live in a runtime directory of the test's own, so that no other test's
// runs count against them.
class AdmissionTest : public RobustnessTest {
protected:
    void SetUp() override {
        RobustnessTest::SetUp();
        char path[] = "/tmp/admission-XXXXXX";
        ASSERT_NE(mkdtemp(path), nullptr) << std::strerror(errno);
        fRuntime = path;
    }
    void TearDown() override {
        std::filesystem::remove_all(fRuntime);
        RobustnessTest::TearDown();
    }

    std::vector<std::string> Environment(const std::string& bound) const {
        return WithTestCookie({"DISPLAY=" + Display(),
                               "GLIMMERPANE_RUNTIME_DIR=" + (fRuntime / "slots").string(), bound});
    }

    std::filesystem::path fRuntime;
};

constexpr char kBusy[] =
    "Status: 503 Service Unavailable\r\n"
    "Content-Type: text/html\r\n"
    "Retry-After: 10\r\n"
    "Cache-Control: no-store\r\n"
    "\r\n"
    "<html><head><title>503 Service Unavailable</title></head><body><h1>too many streams</h1>\n"
    "Every stream this server allows is open; try again in 10 s.\n"
    "</body></html>\n";

// Two streams allowed: a third is refused at once with 503 and when to ask again; once one of
// the two is killed, its slot is free and a new stream runs.
TEST_F(AdmissionTest, StreamsPastTheBoundAreRefusedUntilOneEnds) {
    StartServer(640, 400);
    const StreamEnvironment environment{Environment("GLIMMERPANE_STREAMS=2")};
    StreamRun first(environment, {"320", "200", "5"});
    StreamRun second(environment, {"320", "200", "5"});
    for (StreamRun* run : {&first, &second}) {
        EXPECT_EQ(run->Header(20000).rfind("Status: 200 OK\r\n", 0), 0u);
        ASSERT_TRUE(run->NextPart(20000).has_value());
    }

    StreamRun refused(environment, {"320", "200", "5"});
    EXPECT_EQ(refused.Rest(20000), kBusy);
    std::optional<StreamEnd> end = refused.Wait(20000);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->status, 0);

    // Killed outright: no slot file is left holding a stream.
    ASSERT_EQ(kill(first.Pid(), SIGKILL), 0);
    ASSERT_TRUE(first.Wait(20000).has_value());
    StreamRun third(environment, {"320", "200", "5"});
    EXPECT_EQ(third.Header(20000).rfind("Status: 200 OK\r\n", 0), 0u);
    std::optional<StreamPart> part = third.NextPart(20000);
    ASSERT_TRUE(part.has_value());
    EXPECT_EQ(part->headers["content-type"], "image/jpeg");
}

// A picture too large for the memory bound while another run holds most of it waits for room
// and gets the bitmap's page; a bound that fits it gives the image, and one that can never fit
// it refuses at once.
TEST_F(AdmissionTest, ARedrawWaitsForRoomWithinTheBound) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "two pictures of 256 MiB under AddressSanitizer take more than the machine";
#endif
    // A stream at 8192 x 8192, twice the screen's size, holds bitmaps of 320 MiB for as long
    // as it runs: the capture's 64 and the picture's 256. A snapshot at that size needs as much.
    StartServer(4096, 4096);
    StreamRun holder(StreamEnvironment{Environment("GLIMMERPANE_MEMORY_MIB=400")},
                     {"8192", "8192", "1"});
    ASSERT_EQ(holder.Header(60000).rfind("Status: 200 OK\r\n", 0), 0u);

    ProgramRun waits({"8192", "8192"});
    waits.environment = {"GLIMMERPANE_RUNTIME_DIR=" + (fRuntime / "slots").string(),
                         "GLIMMERPANE_MEMORY_MIB=400"};
    RunReport report = Launch(waits, 60);
    EXPECT_EQ(report.out, ExpectedErrorPage("can not create bbitmap", std::strerror(ENOMEM)));
    EXPECT_NE(report.err.find("GLIMMERPANE_MEMORY_MIB=400 MiB"), std::string::npos) << report.err;
    // It waited for room before it gave up.
    EXPECT_GE(report.seconds, 9.0);

    // Room made while it waits: the holder killed, its share is free, and the picture comes.
    RunReport waited;
    std::thread later([&] { waited = Launch(waits, 60); });
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_EQ(kill(holder.Pid(), SIGKILL), 0);
    later.join();
    EXPECT_TRUE(IsImageResponse(waited.out, 8192, 8192));
    EXPECT_GE(waited.seconds, 1.5);

    ProgramRun fits({"8192", "8192"});
    fits.environment = {"GLIMMERPANE_RUNTIME_DIR=" + (fRuntime / "slots").string(),
                        "GLIMMERPANE_MEMORY_MIB=700"};
    EXPECT_TRUE(IsImageResponse(Launch(fits, 60).out, 8192, 8192));

    ProgramRun never({"8192", "8192"});
    never.environment = {"GLIMMERPANE_RUNTIME_DIR=" + (fRuntime / "slots").string(),
                         "GLIMMERPANE_MEMORY_MIB=100"};
    report = Launch(never, 60);
    EXPECT_EQ(report.out, ExpectedErrorPage("can not create bbitmap", std::strerror(ENOMEM)));
    EXPECT_LT(report.seconds, 9.0);
}

// The slots are this user's alone: a runtime directory others may enter is not used, and the
// run goes on unbounded, saying so.
TEST_F(AdmissionTest, ARuntimeDirectoryOpenToOthersIsNotUsed) {
    StartServer(640, 400);
    std::filesystem::create_directory(fRuntime / "slots");
    std::filesystem::permissions(fRuntime / "slots", std::filesystem::perms::all);
    ProgramRun run({"8192", "8192"});
    run.environment = {"GLIMMERPANE_RUNTIME_DIR=" + (fRuntime / "slots").string(),
                       "GLIMMERPANE_MEMORY_MIB=100"};
    const RunReport report = Launch(run, 60);
    EXPECT_TRUE(IsImageResponse(report.out, 8192, 8192));
    EXPECT_NE(report.err.find("is not this user's alone"), std::string::npos) << report.err;
    EXPECT_FALSE(std::filesystem::exists(fRuntime / "slots" / "memory"));
}

}  // namespace
