// The command line as a URL's query makes it: the input, split at NUL bytes, is the words after
// the program name. The options ParseArguments reads must be the ones the documented rules
// give, worked out here another way, and the target bitmap they lead to must be made exactly
// when its size is legitimate, with that size.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <Bitmap.h>

#include "Check.h"
#include "ParseArguments.h"

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// White space, one sign, decimal digits up to the first other byte, held at the 32-bit limits.
int64_t Number(const std::string& word) {
    size_t i = 0;
    while (i < word.size() && IsSpace(word[i])) i++;
    bool negative = i < word.size() && word[i] == '-';
    if (i < word.size() && (word[i] == '-' || word[i] == '+'))
        i++;
    int64_t value = 0;
    for (; i < word.size() && word[i] >= '0' && word[i] <= '9'; i++)
        value = std::min<int64_t>(value * 10 + (word[i] - '0'), int64_t(1) << 40);
    return std::clamp<int64_t>(negative ? -value : value, INT32_MIN, INT32_MAX);
}

int32_t LastIndex(int64_t size) {
    return int32_t(std::max<int64_t>(size - 1, INT32_MIN));
}

std::vector<std::string> Words(const uint8_t* data, size_t size) {
    std::vector<std::string> words;
    if (size == 0)
        return words;
    words.emplace_back();
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0)
            words.emplace_back();
        else
            words.back() += char(data[i]);
    }
    return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> words = Words(data, size);
    std::vector<const char*> argv{"glimmerpane"};
    for (const auto& word : words) argv.push_back(word.c_str());
    argv.push_back(nullptr);
    SnapshotOptions options = ParseArguments(int(argv.size() - 1), argv.data());

    if (words.empty()) {
        Check(!options.scale && !options.debug, "no words: the whole screen, with the header");
        return 0;
    }
    int64_t width = Number(words[0]);
    // Three quarters, truncated toward zero as integer division does.
    int64_t height = words.size() == 1 ? width * 3 / 4 : Number(words[1]);
    Check(options.scale, "words: a redraw");
    Check(options.right == LastIndex(width), "right edge: the width less one");
    Check(options.bottom == LastIndex(height), "bottom edge: the height less one");
    Check(options.debug == (words.size() >= 3 && words[2] == "debug"),
          "debug: exactly the third word");

    BRect frame(0, 0, float(options.right), float(options.bottom));
    std::unique_ptr<BBitmap> target(BBitmap::Create(frame, B_RGB32, true, false));
    bool legitimate = width >= 1 && height >= 1 && width <= BBitmap::kMaxSide &&
                      height <= BBitmap::kMaxSide && width * height * 4 <= BBitmap::kMaxBytes;
    Check((target != nullptr) == legitimate, "a target bitmap exactly for a legitimate size");
    if (target != nullptr) {
        Check(target->Width() == width && target->Height() == height, "the size asked for");
        Check(target->BytesPerRow() >= width * 4 &&
                  target->BitsLength() >= int64_t(target->BytesPerRow()) * height,
              "room for every row");
        const uint8_t* bits = static_cast<const uint8_t*>(target->Bits());
        Check(bits[0] == 0 && bits[target->BitsLength() - 1] == 0, "zero-filled");
    }
    return 0;
}
