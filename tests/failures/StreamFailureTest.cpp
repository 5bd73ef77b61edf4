#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "ErrorPage.h"
#include "ParamName.h"
#include "Process.h"
#include "ScriptedPlatform.h"

namespace {

const std::string kBody(kScriptedBody, sizeof kScriptedBody - 1);
const std::string kStreamHeader =
    "Status: 200 OK\r\n"
    "Content-Type: multipart/x-mixed-replace;boundary=glimmerpane-frame\r\n"
    "Cache-Control: no-store\r\n"
    "\r\n"
    "--glimmerpane-frame\r\n";
const std::string kScreenShot = "can not get sccreen shot";
// A redraw at the most frames a second, so that a run of a few frames is short.
const std::vector<std::string> kRedraw = {"4", "3", "60"};

// A fresh frame that nothing follows within a frame's time goes once more, for browsers: the
// same bytes, its capture time too. A slow run (under the sanitizers) sees such repeats where a
// fast one does not, and a keep-alive of the same millisecond is the same bytes as one: with the
// capture times as "T", each run of the same part counts as one, in the output and in what the
// test expects alike.
std::string WithoutRepeats(const std::string& out) {
    const std::string delimiter = "\r\n--glimmerpane-frame\r\n";
    std::string kept, previous;
    for (size_t at = 0;;) {
        const size_t next = out.find(delimiter, at);
        const std::string piece = out.substr(
            at, next == std::string::npos ? std::string::npos : next + delimiter.size() - at);
        if (piece != previous || piece.find("X-Capture-Time: ") == std::string::npos)
            kept += piece;
        previous = piece;
        if (next == std::string::npos)
            return kept;
        at = next + delimiter.size();
    }
}

// The script, and a wait that fails at the hundredth frame: a stream that goes on where the
// script should have ended it still ends, with parts the test does not expect. Each part's
// capture time, which no test can know, as "T", and repeats as one.
Outcome RunStream(const std::string& script, const std::vector<std::string>& words) {
    Outcome outcome = RunProgram(SCRIPTED_STREAM_PROGRAM, words,
                                 {std::string(kScriptVariable) + "=" + script + ",wait@100"});
    outcome.out = WithoutRepeats(std::regex_replace(
        outcome.out, std::regex("X-Capture-Time: [0-9]+\r\n"), "X-Capture-Time: T\r\n"));
    return outcome;
}

// The part headers of a JPEG of length bytes, on a screen that has changed its size that many
// times.
std::string PartHeaders(size_t length, int sizeChanges) {
    return "Content-Type: image/jpeg\r\nContent-Length: " + std::to_string(length) +
           "\r\nX-Screen-Size: " + std::to_string(kScriptedWidth + sizeChanges) + "x" +
           std::to_string(kScriptedHeight + sizeChanges) + "\r\nX-Capture-Time: T\r\n\r\n";
}

std::string FramePart(int sizeChanges) {
    return PartHeaders(kBody.size(), sizeChanges) + kBody + "\r\n--glimmerpane-frame\r\n";
}

std::string LastPart(const std::string& message, int error) {
    const std::string html = ExpectedErrorHtml(message, std::strerror(error));
    return "Content-Type: text/html\r\nContent-Length: " + std::to_string(html.size()) +
           "\r\n\r\n" + html + "\r\n--glimmerpane-frame--\r\n";
}

struct FirstFrameCase {
    const char* script;
    const char* message;
    int error;
};

void PrintTo(const FirstFrameCase& c, std::ostream* os) {
    *os << c.script;
}

class StreamFirstFrameTest : public testing::TestWithParam<FirstFrameCase> {};

// A failure before the first part is the snapshot's 500 page, byte for byte, and nothing else.
TEST_P(StreamFirstFrameTest, PageIsTheWholeOutput) {
    const FirstFrameCase& c = GetParam();
    const Outcome outcome = RunStream(c.script, kRedraw);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, WithoutRepeats(ExpectedErrorPage(c.message, std::strerror(c.error))));
    EXPECT_EQ(outcome.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    EachStep, StreamFirstFrameTest,
    testing::Values(FirstFrameCase{"wait", kScreenShot.c_str(), 0},
                    FirstFrameCase{"wait:memory", kScreenShot.c_str(), ENOMEM},
                    FirstFrameCase{"capture", kScreenShot.c_str(), 0},
                    FirstFrameCase{"read", kScreenShot.c_str(), 0},
                    FirstFrameCase{"resize-again", kScreenShot.c_str(), 0},
                    // The sixteenth size change in a row; fifteen get a part (below).
                    FirstFrameCase{"resize@1-16", kScreenShot.c_str(), 0},
                    FirstFrameCase{"bitmap", "can not create bbitmap", 0},
                    FirstFrameCase{"bitmap:memory", "can not create bbitmap", ENOMEM},
                    FirstFrameCase{"view", "can not create bview", 0},
                    FirstFrameCase{"stream", "can not create bbitmapstream", 0},
                    FirstFrameCase{"roster", "can not get default roster", 0},
                    FirstFrameCase{"translate", "translate failed", 0},
                    FirstFrameCase{"translate:memory", "translate failed", ENOMEM},
                    FirstFrameCase{"buffer", "can not get io buffer", 0}),
    PrintedParamName());

struct LaterCase {
    const char* script;
    // The parts before the last one, each by how many times the screen had changed its size.
    std::vector<int> parts;
    std::string message;
    int error;
};

void PrintTo(const LaterCase& c, std::ostream* os) {
    *os << c.script;
}

class StreamLaterFrameTest : public testing::TestWithParam<LaterCase> {};

// Once parts went out, a failure is the page's HTML as the last part, then the body's end.
TEST_P(StreamLaterFrameTest, PartsThenTheLastPart) {
    const LaterCase& c = GetParam();
    const Outcome outcome = RunStream(c.script, kRedraw);
    std::string expected = kStreamHeader;
    for (int sizeChanges : c.parts) expected += FramePart(sizeChanges);
    expected += LastPart(c.message, c.error);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, WithoutRepeats(expected));
    EXPECT_EQ(outcome.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    EachStep, StreamLaterFrameTest,
    testing::Values(LaterCase{"wait@2", {0}, kScreenShot, 0},
                    LaterCase{"read@3", {0, 0}, kScreenShot, 0},
                    LaterCase{"resize-again@2", {0}, kScreenShot, 0},
                    LaterCase{"translate@2", {0}, "translate failed", 0},
                    LaterCase{"translate:memory@3", {0, 0}, "translate failed", ENOMEM},
                    LaterCase{"buffer@2", {0}, "can not get io buffer", 0},
                    // A new size at a wait: everything made once is made again, and may fail.
                    LaterCase{"new-size@2,capture@2", {0}, kScreenShot, 0},
                    LaterCase{"new-size@2,bitmap@2", {0}, "can not create bbitmap", 0},
                    LaterCase{"new-size@2,view@2", {0}, "can not create bview", 0},
                    LaterCase{"new-size@2,stream@2", {0}, "can not create bbitmapstream", 0},
                    LaterCase{"new-size@2,roster@2", {0}, "can not get default roster", 0},
                    LaterCase{"resize@2-17", {0}, kScreenShot, 0}),
    PrintedParamName());

// A size change, at a wait or under a read, is a frame at the new size, not a failure; the
// run ends at the wait that fails.
INSTANTIATE_TEST_SUITE_P(
    SizeChanges, StreamLaterFrameTest,
    testing::Values(LaterCase{"new-size@2,wait@3", {0, 1}, kScreenShot, 0},
                    LaterCase{"resize@2,wait@3", {0, 1}, kScreenShot, 0},
                    LaterCase{"resize-error@2,wait@3", {0, 1}, kScreenShot, 0},
                    LaterCase{"resize@1-15,wait@2", {15}, kScreenShot, 0},
                    LaterCase{"resize@2-16,resize@18,wait@4", {0, 15, 16}, kScreenShot, 0}),
    PrintedParamName());

// With nothing changed the last frame goes again, not encoded anew: the second translation,
// which would fail, comes only with the third wait, which fails first.
INSTANTIATE_TEST_SUITE_P(KeepAlive, StreamLaterFrameTest,
                         testing::Values(LaterCase{
                             "still@2,translate@2,wait@3", {0, 0}, kScreenShot, 0}),
                         PrintedParamName());

// The part of a stream of regions at each new shape: the whole picture, 4 x 3. The scripted
// screen's pixels never change, so a frame at the same shape sends nothing.
std::string WholeRegion(int sizeChanges) {
    return "Content-Type: image/jpeg\r\nContent-Length: " + std::to_string(kBody.size()) +
           "\r\nX-Screen-Size: " + std::to_string(kScriptedWidth + sizeChanges) + "x" +
           std::to_string(kScriptedHeight + sizeChanges) +
           "\r\nX-Region: 0,0,4,3\r\nX-Regions-Left: 0\r\nX-Capture-Time: T\r\n\r\n" + kBody +
           "\r\n--glimmerpane-frame\r\n";
}

// With regions, failures are as without: the 500 page before the first part, the last part
// after it, each step's own message; a new shape sends the whole picture again.
TEST(StreamFailureTest, RegionsFailAsWholeFrames) {
    const struct {
        const char* script;
        std::string expected;
    } cases[] = {
        {"translate", ExpectedErrorPage("translate failed", std::strerror(0))},
        {"bitmap:memory", ExpectedErrorPage("can not create bbitmap", std::strerror(ENOMEM))},
        {"roster", ExpectedErrorPage("can not get default roster", std::strerror(0))},
        {"wait@3", kStreamHeader + WholeRegion(0) + LastPart(kScreenShot, 0)},
        // A still wait before the keep-alive's time sends nothing and encodes nothing: the
        // translation that would fail is never asked for.
        {"still@2,translate@2,wait@3", kStreamHeader + WholeRegion(0) + LastPart(kScreenShot, 0)},
        {"new-size@2,wait@3",
         kStreamHeader + WholeRegion(0) + WholeRegion(1) + LastPart(kScreenShot, 0)},
        {"resize@2,wait@3",
         kStreamHeader + WholeRegion(0) + WholeRegion(1) + LastPart(kScreenShot, 0)},
        {"new-size@2,translate@2",
         kStreamHeader + WholeRegion(0) + LastPart("translate failed", 0)},
        {"new-size@2,bitmap@2",
         kStreamHeader + WholeRegion(0) + LastPart("can not create bbitmap", 0)},
        {"read@3", kStreamHeader + WholeRegion(0) + LastPart(kScreenShot, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const Outcome outcome = RunStream(c.script, {"4", "3", "60", "regions"});
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.out, WithoutRepeats(c.expected));
        EXPECT_EQ(outcome.err, "");
    }
}

// At the screen's own size, or without words, the capture is encoded as it is: no target, no
// view, so their failures change nothing.
TEST(StreamFailureTest, TheScreensOwnSizeNeedsNoRedraw) {
    const std::string expected = kStreamHeader + FramePart(0) + LastPart(kScreenShot, 0);
    for (const auto& words : std::vector<std::vector<std::string>>{{"8", "6", "60"}, {}}) {
        SCOPED_TRACE(std::to_string(words.size()) + " words");
        const Outcome outcome = RunStream("bitmap,view,wait@2", words);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.out, WithoutRepeats(expected));
    }
}

// A frame the source can not hand over (a body whose second page can not be read, so its write
// to the viewer stops short) ends that viewer's stream as a source gone: the page before the
// first part, the last part after the parts it had.
TEST(StreamFailureTest, AFrameTheSourceCanNotSendEndsTheStream) {
    const struct {
        const char* script;
        std::string expected;
    } cases[] = {
        {"write@1", ExpectedErrorPage(kScreenShot, std::strerror(ECONNRESET))},
        {"write@3",
         kStreamHeader + FramePart(0) + FramePart(0) + LastPart(kScreenShot, ECONNRESET)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const Outcome outcome = RunStream(c.script, kRedraw);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.out, WithoutRepeats(c.expected));
    }
}

}  // namespace
