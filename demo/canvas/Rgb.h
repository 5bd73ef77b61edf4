#pragma once

#include <cstdint>

struct Rgb {
    uint8_t r, g, b;
};
