#include <gtest/gtest.h>

#include <vector>

#include "StreamOptions.h"

namespace {

struct Case {
    std::vector<const char*> words;
    bool scale;
    int32_t right, bottom, framesPerSecond;
    bool regions = false;
};

// The size words read as the snapshot's; the third is the rate, held between 1 and 60; the
// fourth, "regions" exactly, asks for changed regions.
TEST(StreamArgumentsTest, SizeAsTheSnapshotAndARateWithinBounds) {
    const Case cases[] = {
        {{}, false, 0, 0, 10},
        {{"640"}, true, 639, 479, 10},
        {{"640", "400"}, true, 639, 399, 10},
        {{"640", "400", "30"}, true, 639, 399, 30},
        {{"640", "400", "60"}, true, 639, 399, 60},
        {{"640", "400", "61"}, true, 639, 399, 60},
        {{"640", "400", "99999999999"}, true, 639, 399, 60},
        {{"640", "400", "0"}, true, 639, 399, 1},
        {{"640", "400", "-5"}, true, 639, 399, 1},
        {{"640", "400", "abc"}, true, 639, 399, 1},
        {{"640", "400", "debug"}, true, 639, 399, 1},
        {{"640", "400", " +25fps"}, true, 639, 399, 25},
        {{"640", "400", "5", "30"}, true, 639, 399, 5},
        {{"640", "400", "5", "regions"}, true, 639, 399, 5, true},
        {{"640", "400", "5", "regions", "x"}, true, 639, 399, 5, true},
        {{"640", "400", "5", "Regions"}, true, 639, 399, 5},
        {{"640", "400", "5", "regionsx"}, true, 639, 399, 5},
        {{"640", "400", "regions"}, true, 639, 399, 1},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv = {"glimmerpane-stream"};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        SCOPED_TRACE(testing::Message() << c.words.size() << " words, the last "
                                        << (c.words.empty() ? "" : c.words.back()));
        const StreamOptions options = ParseStreamArguments(int(argv.size()), argv.data());
        EXPECT_EQ(options.size.scale, c.scale);
        EXPECT_FALSE(options.size.debug);
        if (c.scale) {
            EXPECT_EQ(options.size.right, c.right);
            EXPECT_EQ(options.size.bottom, c.bottom);
        }
        EXPECT_EQ(options.framesPerSecond, c.framesPerSecond);
        EXPECT_EQ(options.regions, c.regions);
    }
}

}  // namespace
