#pragma once

#include <cstdint>

// The request as the command line gives it.
struct SnapshotOptions {
    // Redraw the capture at the target size; false only when there are no words.
    bool scale = false;
    // Write the bare JPEG data, without the CGI header block.
    bool debug = false;
    // The target's inclusive right and bottom edges: width - 1 and height - 1.
    int32_t right = 0;
    int32_t bottom = 0;
};
