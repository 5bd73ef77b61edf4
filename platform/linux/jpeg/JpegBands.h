#pragma once

#include <memory>

#include <SupportDefs.h>

#include "JpegSettings.h"
#include "ParallelRun.h"
#include "PixelRows.h"

class ByteSink;

// The rows in each band when a picture is encoded on up to `workers` threads: whole MCU rows,
// enough pixels in each to be worth a thread, and no more MCUs in a band than a restart
// interval can count. The picture's height when one band is best.
int BandRows(int width, int height, JpegChroma chroma, int workers);

// Encodes the picture (B_RGB32) as one baseline JPEG through libjpeg-turbo's libjpeg
// interface, with the settings given and nothing else, its bands of bandRows rows each on a
// thread of its own (RunInTwoRounds), and writes it to the destination, handing back the
// encoder's memory as it is written. Every band's memory, the encoder's own with it, is taken
// on the calling thread before any band's thread runs: a band's thread only encodes rows, and
// then, where the destination makes room in place for the whole picture, writes its band in
// its place; any other destination takes the bands one after another. With one band (bandRows
// at least the height) the bytes are those of one plain encoding of the picture, with its own
// Huffman tables when the settings are compact. bandRows that
// are not whole MCU rows, or too many MCUs for one restart interval, make one band.
// B_BAD_VALUE for a picture or settings it does not take, B_NO_MEMORY, B_ERROR when the
// encoder fails (its message on standard error), or what the destination gave; errno names
// the cause.
status_t EncodeJpegInBands(const PixelRows& picture, const JpegSettings& settings, int bandRows,
                           ByteSink* destination);

// EncodeJpegInBands, keeping what it made for the next picture of the same size and settings in
// the same bands, which gives the same bytes as a new encoder: each band's compressor, and from
// the second such picture on, each band's output memory, so that frames after it map nothing
// and make no compressor. The first picture of a size hands its output back as it is written,
// as a single picture does. A failure, or a picture of another size, lets everything go.
class JpegEncoder {
public:
    JpegEncoder();
    ~JpegEncoder();
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;

    status_t Encode(const PixelRows& picture, const JpegSettings& settings, int bandRows,
                    ByteSink* destination);

    // The threads the next picture is worth, of at most `most`: all of them for a picture of
    // another size or settings than the last, and for the next ones alike, pictures of a stream,
    // as many as keep the encoding within a third of the time between pictures (RunPacing, the
    // processor time the last picture's bands took), held from picture to picture (HeldParts)
    // so that the bands, and their compressors, stay as they are.
    int Workers(const PixelRows& picture, const JpegSettings& settings, int most);

private:
    struct Kept;

    status_t EncodeAnew(const PixelRows& picture, const JpegSettings& settings, int bandRows,
                        int restartInterval, ByteSink* destination);
    status_t EncodeAgain(const PixelRows& picture, int restartInterval, ByteSink* destination);
    status_t EncodeBands(const PixelRows& picture, int restartInterval, bool keep,
                         ByteSink* destination);

    std::unique_ptr<Kept> fKept;
    RunPacing fPacing;
    HeldParts fHeld;
};
