#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "Descriptor.h"
#include "ErrorPage.h"
#include "Response.h"

namespace {

std::string ReadToTheEnd(int fd) {
    std::string bytes;
    char chunk[4096];
    ssize_t got;
    while ((got = read(fd, chunk, sizeof chunk)) > 0) bytes.append(chunk, size_t(got));
    return bytes;
}

// Runs write in a child and gives the bytes in the order they reached the reader. Its standard
// output and error are one pipe, the way a web server sees them, or, given error, standard
// error is a pipe of its own, whose bytes go there.
std::string Written(const std::function<void()>& write, std::string* error = nullptr) {
    DescriptorPair out, err;
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out.write.Get(), STDOUT_FILENO);
        dup2(error != nullptr ? err.write.Get() : out.write.Get(), STDERR_FILENO);
        write();
        std::fflush(stdout);
        _exit(0);
    }
    out.write.Reset();
    err.write.Reset();
    std::string bytes = ReadToTheEnd(out.read.Get());
    if (error != nullptr)
        *error = ReadToTheEnd(err.read.Get());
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

    // From the page on, standard error is standard output: a later line on descriptor 2 reaches
    // the client after the page, and nothing reaches the old standard error.
    std::string error;
    page = Written(
        [] {
            errno = ERANGE;
            WriteErrorPage("translate failed");
            if (write(STDERR_FILENO, "later\n", 6) != 6)
                _exit(1);
        },
        &error);
    EXPECT_EQ(page, ExpectedErrorPage("translate failed", std::strerror(ERANGE)) + "later\n");
    EXPECT_EQ(error, "");
}

}  // namespace
