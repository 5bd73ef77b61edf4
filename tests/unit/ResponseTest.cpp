#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "ErrorPage.h"
#include "Response.h"
#include "ResponseSink.h"
#include "SnapshotFailure.h"
#include "StreamResponse.h"

namespace {

// Keeps what each call hands it; from the call numbered refuseFrom on (counting from 0) it takes
// nothing and fails as a reader that has gone does.
class RecordingSink : public ResponseSink {
public:
    explicit RecordingSink(size_t refuseFrom = size_t(-1)) : fRefuseFrom(refuseFrom) {}

    status_t WriteAll(iovec* pieces, int count) override {
        std::string bytes;
        for (int i = 0; i < count; i++)
            bytes.append(static_cast<const char*>(pieces[i].iov_base), pieces[i].iov_len);
        calls.push_back(bytes);
        if (calls.size() > fRefuseFrom) {
            errno = EPIPE;
            return B_ERROR;
        }
        return B_OK;
    }

    std::string Taken() const {
        std::string taken;
        for (size_t i = 0; i < calls.size() && i < fRefuseFrom; i++) taken += calls[i];
        return taken;
    }

    std::vector<std::string> calls;

private:
    size_t fRefuseFrom;
};

const std::string kPageHeader = "Status: 500 Internal Error\nContent-Type: text/html\n\n";
// After a part: the closing delimiter.
const std::string kStreamEnd = "\r\n--glimmerpane-frame--\r\n";

TEST(ImageResponseTest, HeaderBlockThenBody) {
    const std::string body("\xFF\xD8\x00\x01\xFF\xD9", 6);
    EXPECT_EQ(kImageHeader.size(), 44u);
    for (const std::string& bytes : {body, std::string()}) {
        RecordingSink withHeader;
        WriteImageResponse(withHeader, bytes.data(), bytes.size(), false);
        EXPECT_EQ(withHeader.Taken(), kImageHeader + bytes);
        RecordingSink debug;
        WriteImageResponse(debug, bytes.data(), bytes.size(), true);
        EXPECT_EQ(debug.Taken(), bytes);
    }
}

// The body's write decides: refused, it is "write failed", however the header block went.
TEST(ImageResponseTest, RefusedBodyIsWriteFailed) {
    for (bool debug : {false, true}) {
        RecordingSink gone(0);
        try {
            WriteImageResponse(gone, "\xFF\xD8", 2, debug);
            ADD_FAILURE() << "no failure";
        } catch (const SnapshotFailure& failure) {
            EXPECT_STREQ(failure.Message(), "write failed");
        }
        EXPECT_EQ(gone.calls.size(), debug ? 1u : 2u);
    }
}

// Three writes: the header block with the page's head, the failure line, the tail. The line
// describes errno as the head's write left it.
TEST(ErrorPageTest, ThreeWritesAndTheLineNamesErrnoAfterTheHead) {
    errno = ERANGE;
    RecordingSink sink;
    WriteErrorPage(sink, "translate failed");
    EXPECT_EQ(sink.Taken(), ExpectedErrorPage("translate failed", std::strerror(ERANGE)));
    ASSERT_EQ(sink.calls.size(), 3u);
    EXPECT_EQ(sink.calls[0].size(), 143u);
    EXPECT_EQ(sink.calls[1], "translate failed: " + std::string(std::strerror(ERANGE)) + "\n");
    EXPECT_EQ(sink.calls[2], "</body></html>\n");

    errno = 0;
    RecordingSink gone(0);
    WriteErrorPage(gone, "translate failed");
    ASSERT_EQ(gone.calls.size(), 3u);
    EXPECT_EQ(gone.calls[1], "translate failed: " + std::string(std::strerror(EPIPE)) + "\n");
}

// A line longer than 511 bytes is cut there, keeping its line end, in the page and in the
// stream's last part alike.
TEST(ErrorPageTest, LongLineIsCutWithItsLineEnd) {
    errno = 0;
    const std::string message(600, 'm');
    const std::string line = std::string(510, 'm') + "\n";
    const std::string html =
        "<html><head><title>500 Internal Server Error</title></head><body>"
        "<h1>operation failed</h1>\n" +
        line + "</body></html>\n";
    ASSERT_EQ(html.size(), 91 + 511 + 15u);
    RecordingSink page;
    WriteErrorPage(page, message.c_str());
    EXPECT_EQ(page.Taken(), kPageHeader + html);
    RecordingSink last;
    WriteLastPart(last, message.c_str());
    EXPECT_EQ(last.Taken(),
              "Content-Type: text/html\r\nContent-Length: 617\r\n\r\n" + html + kStreamEnd);
}

// The header block ends with the first delimiter; the end of a body that ends by itself is an
// empty part and the closing delimiter.
TEST(StreamResponseTest, HeaderAndEnd) {
    RecordingSink sink;
    EXPECT_TRUE(WriteStreamHeader(sink));
    WriteStreamEnd(sink);
    EXPECT_EQ(sink.Taken(),
              "Status: 200 OK\r\n"
              "Content-Type: multipart/x-mixed-replace;boundary=glimmerpane-frame\r\n"
              "Cache-Control: no-store\r\n"
              "\r\n"
              "--glimmerpane-frame\r\n" +
                  kStreamEnd);
    RecordingSink gone(0);
    EXPECT_FALSE(WriteStreamHeader(gone));
}

// Each part is handed over whole in one call, the next delimiter right after its body.
TEST(StreamResponseTest, FramePartInOneCall) {
    const std::string jpeg("\xFF\xD8\x00\xFF\xD9", 5);
    RecordingSink sink;
    EXPECT_TRUE(WriteFramePart(sink, jpeg.data(), jpeg.size(), 1920, 1080, 1767000000123));
    ASSERT_EQ(sink.calls.size(), 1u);
    EXPECT_EQ(sink.calls[0],
              "Content-Type: image/jpeg\r\nContent-Length: 5\r\n"
              "X-Screen-Size: 1920x1080\r\nX-Capture-Time: 1767000000123\r\n\r\n" +
                  jpeg + "\r\n--glimmerpane-frame\r\n");
    RecordingSink gone(0);
    EXPECT_FALSE(WriteFramePart(gone, jpeg.data(), jpeg.size(), 1920, 1080, 0));
}

// The last part is the snapshot's page without its header block, measured, then the closing
// delimiter, in one call; its line describes errno as it was before the write.
TEST(StreamResponseTest, LastPartIsThePagesHtmlInOneCall) {
    errno = ETIMEDOUT;
    RecordingSink sink;
    WriteLastPart(sink, "can not get sccreen shot");
    const std::string html =
        ExpectedErrorHtml("can not get sccreen shot", std::strerror(ETIMEDOUT));
    ASSERT_EQ(sink.calls.size(), 1u);
    EXPECT_EQ(sink.calls[0], "Content-Type: text/html\r\nContent-Length: " +
                                 std::to_string(html.size()) + "\r\n\r\n" + html + kStreamEnd);
}

// A region part says where it goes and how many parts of its frame are still to come; the
// keep-alive of a still screen is one with no body.
TEST(StreamResponseTest, RegionPartsInOneCallEach) {
    const std::string jpeg("\xFF\xD8\x00\xFF\xD9", 5);
    RecordingSink sink;
    EXPECT_TRUE(
        WriteRegionPart(sink, jpeg.data(), jpeg.size(), 1920, 1080, 16, 32, 48, 16, 2, 1000));
    EXPECT_TRUE(WriteRegionPart(sink, nullptr, 0, 1920, 1080, 0, 0, 0, 0, 0, 2000));
    ASSERT_EQ(sink.calls.size(), 2u);
    EXPECT_EQ(sink.calls[0],
              "Content-Type: image/jpeg\r\nContent-Length: 5\r\nX-Screen-Size: 1920x1080\r\n"
              "X-Region: 16,32,48,16\r\nX-Regions-Left: 2\r\nX-Capture-Time: 1000\r\n\r\n" +
                  jpeg + "\r\n--glimmerpane-frame\r\n");
    EXPECT_EQ(sink.calls[1],
              "Content-Type: text/plain\r\nContent-Length: 0\r\nX-Screen-Size: 1920x1080\r\n"
              "X-Region: 0,0,0,0\r\nX-Regions-Left: 0\r\nX-Capture-Time: 2000\r\n\r\n"
              "\r\n--glimmerpane-frame\r\n");
    RecordingSink gone(0);
    EXPECT_FALSE(WriteRegionPart(gone, jpeg.data(), jpeg.size(), 1920, 1080, 0, 0, 8, 8, 0, 0));
}

}  // namespace
