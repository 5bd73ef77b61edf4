#include "BitmapStreamHeader.h"

#include <cstring>

#include <TranslatorRoster.h>

namespace {

constexpr size_t kMagicAt = 0;
constexpr size_t kBoundsAt = 4;  // left, top, right, bottom
constexpr size_t kBytesPerRowAt = 20;
constexpr size_t kColorSpaceAt = 24;
constexpr size_t kDataSizeAt = 28;
static_assert(kDataSizeAt + 4 == BBitmapStream::kHeaderSize, "the fields fill the header");

void PutWord(uint8* at, uint32 value) {
    for (int i = 0; i < 4; i++) at[i] = uint8(value >> (8 * i));
}

void PutFloat(uint8* at, float value) {
    uint32 word;
    std::memcpy(&word, &value, sizeof word);
    PutWord(at, word);
}

uint32 Word(const uint8* at) {
    return uint32(at[0]) | uint32(at[1]) << 8 | uint32(at[2]) << 16 | uint32(at[3]) << 24;
}

float Float(const uint8* at) {
    uint32 word = Word(at);
    float value;
    std::memcpy(&value, &word, sizeof value);
    return value;
}

}  // namespace

void WriteBitmapStreamHeader(const BitmapStreamHeader& header,
                             uint8 (&bytes)[BBitmapStream::kHeaderSize]) {
    PutWord(bytes + kMagicAt, header.magic);
    PutFloat(bytes + kBoundsAt, header.bounds.left);
    PutFloat(bytes + kBoundsAt + 4, header.bounds.top);
    PutFloat(bytes + kBoundsAt + 8, header.bounds.right);
    PutFloat(bytes + kBoundsAt + 12, header.bounds.bottom);
    PutWord(bytes + kBytesPerRowAt, header.bytesPerRow);
    PutWord(bytes + kColorSpaceAt, header.colorSpace);
    PutWord(bytes + kDataSizeAt, header.dataSize);
}

bool ReadBitmapStreamHeader(const uint8 (&bytes)[BBitmapStream::kHeaderSize],
                            BitmapStreamHeader* header) {
    if (Word(bytes + kMagicAt) != B_TRANSLATOR_BITMAP)
        return false;
    *header = {B_TRANSLATOR_BITMAP,
               BRect(Float(bytes + kBoundsAt), Float(bytes + kBoundsAt + 4),
                     Float(bytes + kBoundsAt + 8), Float(bytes + kBoundsAt + 12)),
               Word(bytes + kBytesPerRowAt), Word(bytes + kColorSpaceAt),
               Word(bytes + kDataSizeAt)};
    return true;
}
