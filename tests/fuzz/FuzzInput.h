#pragma once

#include <cstddef>
#include <cstdint>

// A fuzz input read a byte at a time from its start; past its end every byte reads as 0.
// Numbers are little-endian, their bytes taken in order.
class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : fData(data), fSize(size) {}

    uint8_t Byte() {
        if (fSize == 0)
            return 0;
        fSize--;
        return *fData++;
    }
    uint16_t Word() {
        const uint16_t low = Byte();
        return uint16_t(low | Byte() << 8);
    }
    uint32_t Long() {
        const uint32_t low = Word();
        return low | uint32_t(Word()) << 16;
    }
    // Bytes for data, repeated from what is left.
    uint8_t Filler(size_t at) const { return fSize == 0 ? uint8_t(at) : fData[at % fSize]; }

private:
    const uint8_t* fData;
    size_t fSize;
};
