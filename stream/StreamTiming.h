#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

#include <SupportDefs.h>

// The times both loops that read the screen for a stream keep: the frame source's of whole
// frames and that of regions.
namespace stream_timing {

using Clock = std::chrono::steady_clock;

// With nothing new on screen a part goes this often, so a viewer can tell a live stream from a
// dead one.
constexpr auto kKeepAlive = std::chrono::seconds(3);
// A stream ends by itself after this long; the page asks again.
constexpr auto kLongest = std::chrono::hours(1);
// A screen that changes its size under this many captures in a row, none of them sent, ends
// the stream.
constexpr int kSizeChangesInARow = 16;

// The wait until moment, for BScreen::WaitForChange; 0 once it has passed.
inline bigtime_t MicrosecondsUntil(Clock::time_point moment) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(moment - Clock::now());
    return std::max<bigtime_t>(0, left.count());
}

// Now, in milliseconds since the Unix epoch, as the parts' X-Capture-Time tells it.
inline int64_t NowMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace stream_timing
