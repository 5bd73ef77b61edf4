#pragma once

#include <cstddef>

#include <SupportDefs.h>

// Baseline JPEGs of horizontal bands of one picture, encoded alike, joined into the JPEG of the
// whole picture. Each band's scan starts with fresh DC predictions and ends padded to a whole
// byte, exactly what a restart marker demands, so the bands' entropy-coded data join unchanged:
// between them a restart marker, before them the first band's header with the whole height and
// a restart interval of one band's MCUs. The decoded picture is the same as that of one JPEG
// of the whole; bands must be whole MCU rows, all of the same height but the last.

// Where a band's parts lie.
struct JpegParts {
    size_t heightField;  // the frame header's 16-bit height
    size_t scanHeader;   // the start-of-scan marker
    size_t scanData;     // the entropy-coded data, just after the scan header
    size_t scanEnd;      // the end-of-image marker just after the data
};

// False unless the bytes are a baseline or extended sequential Huffman JPEG of one scan without
// a restart interval, as libjpeg-turbo writes one.
bool FindJpegParts(const uint8* jpeg, size_t size, JpegParts* parts);

// The joined picture's markers are the first band's up to its scan data, with the whole
// picture's height (set in place) and the restart interval (in MCUs, 1 to 65535) declared just
// before the scan.
void SetJpegHeight(uint8* firstBand, const JpegParts& parts, int height);
void RestartIntervalMarker(int restartInterval, uint8 (&marker)[6]);

// The second byte of the restart marker that follows the data of band `index`.
inline uint8 RestartMarker(int index) {
    return uint8(0xD0 + index % 8);
}

constexpr uint8 kEndOfImage[2] = {0xFF, 0xD9};
