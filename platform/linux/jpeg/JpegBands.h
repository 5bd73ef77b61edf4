#pragma once

#include <SupportDefs.h>

#include "JpegSettings.h"
#include "PixelRows.h"

class BDataIO;

// The rows in each band when a picture is encoded on up to `workers` threads: whole MCU rows,
// enough pixels in each to be worth a thread, and no more MCUs in a band than a restart
// interval can count. The picture's height when one band is best.
int BandRows(int width, int height, JpegChroma chroma, int workers);

// Encodes the picture (B_RGB32) as one baseline JPEG through libjpeg-turbo's libjpeg
// interface, with the settings given and nothing else, its bands of bandRows rows each on its
// own thread, and writes it to the destination, handing back the encoder's memory as it is
// written. Every band's memory, the encoder's own with it, is taken on the calling thread
// before any band's thread starts: a band's thread only encodes rows, and then, where the
// destination is a memory stream written at its end, writes its band in its place once the
// stream is made as long as the picture; any other destination takes the bands one after
// another. With one band (bandRows at least the height) the bytes are those of one plain
// encoding of the picture. bandRows that are not whole MCU rows, or too many MCUs for one
// restart interval, make one band. B_BAD_VALUE for a picture or settings it does not take,
// B_NO_MEMORY, B_ERROR when the encoder fails (its message on standard error), or what the
// destination gave; errno names the cause.
status_t EncodeJpegInBands(const PixelRows& picture, const JpegSettings& settings, int bandRows,
                           BDataIO* destination);
