#include <algorithm>
#include <cstring>

#include "ParseArguments.h"
#include "StreamOptions.h"

namespace {

constexpr int32_t kFewestFrames = 1;
constexpr int32_t kMostFrames = 60;

}  // namespace

StreamOptions ParseStreamArguments(int argc, const char* const argv[]) {
    StreamOptions options;
    // The size words alone: a third word here is the rate, never "debug".
    options.size = ParseArguments(std::min(argc, 3), argv);
    if (argc > 3)
        options.framesPerSecond = std::clamp(ReadNumber(argv[3]), kFewestFrames, kMostFrames);
    // Only after a rate, so that no size or rate word is ever taken for it.
    if (argc > 4)
        options.regions = std::strcmp(argv[4], "regions") == 0;
    return options;
}
