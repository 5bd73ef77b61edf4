#pragma once

#include <SupportDefs.h>

#include "JpegSettings.h"
#include "PixelRows.h"

class BDataIO;

// The rows in each band when a picture is encoded on up to `workers` threads: whole MCU rows,
// enough pixels in each to be worth a thread, and no more MCUs in a band than a restart
// interval can count. The picture's height when one band is best.
int BandRows(int width, int height, int subsampling, int workers);

// Encodes the picture (B_RGB32, as TurboJPEG's TJPF_BGRX takes it) as one baseline JPEG, its bands
// of bandRows rows each on its own thread, and writes it to the destination, handing back the
// encoder's memory as it is written. With one band (bandRows at least the height) the bytes are
// exactly those of one tjCompress2 call. bandRows that are not whole MCU rows, or too many MCUs for
// one restart interval, make one band.
status_t EncodeJpegInBands(const PixelRows& picture, const JpegSettings& settings, int bandRows,
                           BDataIO* destination);
