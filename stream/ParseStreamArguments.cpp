#include <algorithm>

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
    return options;
}
