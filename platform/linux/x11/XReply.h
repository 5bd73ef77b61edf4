#pragma once

#include <cstdlib>
#include <memory>

// Frees what the C library hands out with malloc: replies, errors, events.
struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};

template <typename T>
using XReply = std::unique_ptr<T, FreeDeleter>;
