#pragma once

#include "SupportDefs.h"

enum color_space : uint32 {
    B_NO_COLOR_SPACE = 0,
    // Four bytes a pixel, in memory order blue, green, red, unused.
    B_RGB32 = 0x0008,
};

// Bytes a pixel of the color space takes, 0 for one the platform does not know.
int32 BytesPerPixel(color_space space);

struct screen_id {
    int32 id;
};

constexpr screen_id B_MAIN_SCREEN_ID = {0};
