#pragma once

#include <cstddef>

// Anonymous memory for one buffer whose largest size is known but rarely reached: only the pages
// written ever become resident. Pages already passed on can be handed back at once, so bytes
// copied onward from here are held once, not twice.
class MappedBytes {
public:
    MappedBytes() = default;
    // Data() is null when the system gives no memory.
    explicit MappedBytes(size_t capacity);
    ~MappedBytes();

    MappedBytes(MappedBytes&& other) noexcept;
    MappedBytes& operator=(MappedBytes&& other) noexcept;
    MappedBytes(const MappedBytes&) = delete;
    MappedBytes& operator=(const MappedBytes&) = delete;

    unsigned char* Data() const { return fData; }

    // Hands back every whole page before offset that is not handed back yet; they read as
    // zeros afterwards.
    void ReleaseBefore(size_t offset);

private:
    unsigned char* fData = nullptr;
    size_t fCapacity = 0;
    size_t fReleased = 0;
};
