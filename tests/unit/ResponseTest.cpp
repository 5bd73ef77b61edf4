#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "ErrorPage.h"
#include "Response.h"

namespace {

// Runs write in a child whose standard output and error are one pipe, the way a web server
// sees them, and gives the bytes in the order they reached the reader.
std::string Written(const std::function<void()>& write) {
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        close(fds[1]);
        write();
        std::fflush(stdout);
        _exit(0);
    }
    close(fds[1]);
    std::string bytes;
    char chunk[4096];
    ssize_t got;
    while ((got = read(fds[0], chunk, sizeof chunk)) > 0) bytes.append(chunk, size_t(got));
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return bytes;
}

TEST(ImageResponseTest, HeaderBlockThenBody) {
    const std::string body("\xFF\xD8\x00\x01\xFF\xD9", 6);
    EXPECT_EQ(kImageHeader.size(), 44u);
    EXPECT_EQ(Written([&] { WriteImageResponse(body.data(), body.size(), false); }),
              kImageHeader + body);
    EXPECT_EQ(Written([&] { WriteImageResponse(body.data(), body.size(), true); }), body);
}

TEST(ImageResponseTest, EmptyBodyIsTheHeaderBlockAlone) {
    EXPECT_EQ(Written([] { WriteImageResponse("", 0, false); }), kImageHeader);
    EXPECT_EQ(Written([] { WriteImageResponse("", 0, true); }), "");
}

// The page's failure line leaves through descriptor 2 between the flushed head and the
// buffered tail, and describes whatever errno holds.
TEST(ErrorPageTest, BytesInTheOrderAReaderGetsThem) {
    std::string page = Written([] {
        errno = ERANGE;
        WriteErrorPage("translate failed");
    });
    EXPECT_EQ(page, ExpectedErrorPage("translate failed", std::strerror(ERANGE)));
    EXPECT_EQ(page.find("<h1>operation failed</h1>\n") + 26, 143u);
}

}  // namespace
