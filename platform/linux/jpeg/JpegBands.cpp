#include "JpegBands.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>

#include "ByteSink.h"
#include "FailureLog.h"
#include "JpegJoin.h"
#include "MappedBytes.h"
#include "ParallelRun.h"

namespace {

// Below about this many pixels a band's encoding takes less time than starting its thread.
constexpr int64 kPixelsPerBand = int64(1) << 18;
constexpr int kLongestRestartInterval = 65535;
// Written on in pieces, so that each piece's pages go back before the next is copied.
constexpr size_t kPiece = size_t(64) << 10;
// Filled in pieces, each piece's pages made resident at once before the encoder writes them: a
// band's last piece is resident beyond what it holds, so they are small.
constexpr size_t kFillPiece = size_t(8) << 10;
constexpr size_t kFirstPiece = 4096;
constexpr int kPixelBytes = 4;

struct Sampling {
    int lumaH, lumaV;
    bool gray;
};

Sampling SamplingOf(JpegChroma chroma) {
    switch (chroma) {
        case JpegChroma::k444:
            return {1, 1, false};
        case JpegChroma::k422:
            return {2, 1, false};
        case JpegChroma::k420:
            return {2, 2, false};
        case JpegChroma::k440:
            return {1, 2, false};
        case JpegChroma::k411:
            return {4, 1, false};
        case JpegChroma::kGray:
            return {1, 1, true};
    }
    return {1, 1, false};
}

bool IsKnown(JpegChroma chroma) {
    return chroma >= JpegChroma::k444 && chroma <= JpegChroma::kGray;
}

// The most bytes a baseline Huffman JPEG of width x height takes: whole MCUs, two bytes a
// pixel for the luma and the chroma's share on top, and the markers.
size_t LargestJpeg(int64 width, int64 height, JpegChroma chroma) {
    const int64 mcuWidth = McuWidth(chroma), mcuHeight = McuHeight(chroma);
    const int64 chromaShare = chroma == JpegChroma::kGray ? 0 : 4 * 64 / (mcuWidth * mcuHeight);
    return size_t((width + mcuWidth - 1) / mcuWidth * mcuWidth) *
               size_t((height + mcuHeight - 1) / mcuHeight * mcuHeight) * size_t(2 + chromaShare) +
           2048;
}

// What a band gives the joined picture, in order: the head of its own output (the first band:
// the markers before its scan header), the restart interval after it (the first band) or a
// restart marker before it (every other), its output from dataFrom to dataTo, and the end of
// the image after it (the last). With one band, its whole output and nothing else.
struct BandLayout {
    size_t headEnd = 0;
    bool interval = false;
    bool restart = false;
    size_t dataFrom = 0, dataTo = 0;
    bool end = false;

    // Where it stands in the joined picture.
    size_t placedAt = 0;

    size_t Length() const {
        return headEnd + (interval ? 6 : 0) + (restart ? 2 : 0) + (dataTo - dataFrom) +
               (end ? sizeof kEndOfImage : 0);
    }
};

// One band's encoder, the libjpeg compressor with its error handler and destination. libjpeg
// reports a failure by calling error_exit, which must not return: it jumps back to the call
// into libjpeg that failed, in the two functions below, which hold nothing that needs
// destroying.
struct Band {
    int firstRow = 0;
    int rows = 0;
    MappedBytes output;
    size_t capacity = 0;
    size_t size = 0;
    // The bytes of output made resident, from its start, and the end of the piece the encoder
    // writes in.
    size_t resident = 0;
    size_t pieceEnd = 0;
    bool started = false;
    bool encoded = false;
    // Where its bytes go, once it is encoded and they are found, and how writing them went.
    BandLayout layout;
    bool laidOut = false;
    status_t written = B_OK;

    jpeg_compress_struct compressor{};
    jpeg_error_mgr errors{};
    jpeg_destination_mgr destination{};
    std::jmp_buf failed;
    char message[JMSG_LENGTH_MAX] = {};
    bool created = false;
    bool outOfMemory = false;

    Band() = default;
    Band(const Band&) = delete;
    Band& operator=(const Band&) = delete;
    ~Band() {
        if (created)
            jpeg_destroy_compress(&compressor);
    }
};

Band& BandOf(j_common_ptr compressor) {
    return *static_cast<Band*>(compressor->client_data);
}

void Fail(j_common_ptr compressor) {
    Band& band = BandOf(compressor);
    (*compressor->err->format_message)(compressor, band.message);
    band.outOfMemory = compressor->err->msg_code == JERR_OUT_OF_MEMORY;
    std::longjmp(band.failed, 1);
}

// Warnings change nothing in what is written, and standard error is for failures.
void IgnoreMessage(j_common_ptr) {}

// As the compressor starts, on the calling thread: the markers' first page, which they fault in
// themselves; the pieces after it are made resident on the band's thread.
void StartOutput(j_compress_ptr compressor) {
    Band& band = BandOf(reinterpret_cast<j_common_ptr>(compressor));
    band.destination.next_output_byte = band.output.Data();
    band.destination.free_in_buffer = std::min(kFirstPiece, band.capacity);
    band.pieceEnd = band.destination.free_in_buffer;
}

// Gives the encoder the output's next piece from `from` on, its pages made resident first
// where they are not yet.
void OfferPiece(Band& band, size_t from) {
    const size_t end = std::min(from + kFillPiece, band.capacity);
    if (end > band.resident) {
        MappedBytes::Populate(band.output.Data() + band.resident, end - band.resident);
        band.resident = end;
    }
    band.destination.next_output_byte = band.output.Data() + from;
    band.destination.free_in_buffer = end - from;
    band.pieceEnd = end;
}

// The output holds the largest band there can be: it is handed out a piece at a time, and never
// fills. The encoder calls this with the whole piece written, and not always with the
// destination's next byte brought up to date.
boolean OutputFull(j_compress_ptr compressor) {
    Band& band = BandOf(reinterpret_cast<j_common_ptr>(compressor));
    if (band.pieceEnd >= band.capacity)
        ERREXIT(compressor, JERR_BUFFER_SIZE);
    OfferPiece(band, band.pieceEnd);
    return TRUE;
}

void EndOutput(j_compress_ptr compressor) {
    Band& band = BandOf(reinterpret_cast<j_common_ptr>(compressor));
    band.size = band.pieceEnd - compressor->dest->free_in_buffer;
}

// The band's state before its compressor starts again.
void AimOutput(Band* band) {
    band->size = 0;
    band->encoded = band->laidOut = false;
    band->layout = BandLayout();
    band->written = B_OK;
}

// On the calling thread: everything libjpeg allocates for the band, its tables and buffers,
// and the markers before the scan. False with the library's message.
bool StartBand(Band* band, const PixelRows& picture, const JpegSettings& settings) {
    jpeg_compress_struct* c = &band->compressor;
    c->err = jpeg_std_error(&band->errors);
    band->errors.error_exit = Fail;
    band->errors.output_message = IgnoreMessage;
    c->client_data = band;
    if (setjmp(band->failed) != 0)
        return false;
    jpeg_create_compress(c);
    band->created = true;
    band->destination.init_destination = StartOutput;
    band->destination.empty_output_buffer = OutputFull;
    band->destination.term_destination = EndOutput;
    AimOutput(band);
    c->dest = &band->destination;

    c->image_width = JDIMENSION(picture.width);
    c->image_height = JDIMENSION(band->rows);
    c->input_components = kPixelBytes;
    c->in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(c);
    const Sampling sampling = SamplingOf(settings.chroma);
    if (sampling.gray)
        jpeg_set_colorspace(c, JCS_GRAYSCALE);
    jpeg_set_quality(c, settings.quality, TRUE);
    c->comp_info[0].h_samp_factor = sampling.lumaH;
    c->comp_info[0].v_samp_factor = sampling.lumaV;
    c->dct_method = settings.accurateDct ? JDCT_ISLOW : JDCT_IFAST;
    c->optimize_coding = settings.compact && band->rows == picture.height;
    c->write_JFIF_header = !settings.compact;
    jpeg_start_compress(c, TRUE);
    return true;
}

// The same for a band whose compressor finished the last picture: its parameters stay, and
// every table is written again, so the bytes are those a new compressor gives.
bool RestartBand(Band* band) {
    if (setjmp(band->failed) != 0)
        return false;
    AimOutput(band);
    jpeg_start_compress(&band->compressor, TRUE);
    return true;
}

// On the band's thread: the rows, which allocates nothing but, for a compact picture, the
// small tables of its second pass. False with the library's message.
bool EncodeBand(Band* band, const PixelRows& picture) {
    jpeg_compress_struct* c = &band->compressor;
    if (setjmp(band->failed) != 0)
        return false;
    while (c->next_scanline < c->image_height) {
        JSAMPROW rows[16];
        JDIMENSION count = 0;
        for (; count < 16 && c->next_scanline + count < c->image_height; count++)
            rows[count] = picture.bits +
                          (band->firstRow + int64(c->next_scanline + count)) * picture.bytesPerRow;
        jpeg_write_scanlines(c, rows, count);
    }
    jpeg_finish_compress(c);
    return true;
}

// Band `index` of `count`: where its bytes stand in its output, the first band's height field
// set to the whole picture's. False when its output is not a JPEG that can be joined.
bool LayOut(Band& band, int index, int count, int height, BandLayout* layout) {
    if (count == 1) {
        layout->dataTo = band.size;
        return true;
    }
    JpegParts parts;
    if (!FindJpegParts(band.output.Data(), band.size, &parts))
        return false;
    if (index == 0) {
        SetJpegHeight(band.output.Data(), parts, height);
        layout->headEnd = parts.scanHeader;
        layout->interval = true;
        layout->dataFrom = parts.scanHeader;
    } else {
        layout->restart = true;
        layout->dataFrom = parts.scanData;
    }
    layout->dataTo = parts.scanEnd;
    layout->end = index == count - 1;
    return true;
}

// Puts band `index`'s bytes, as its layout has them, through write(bytes, size), and, unless
// the output is kept for the next picture, hands back its pages a piece at a time as they are
// written, so that the picture is held about once, not twice. Stops at the first status that is
// not B_OK.
template <typename Write>
status_t EmitBand(Band& band, int index, const BandLayout& layout, int restartInterval, bool keep,
                  const Write& write) {
    const uint8* output = band.output.Data();
    status_t status = write(output, layout.headEnd);
    if (status == B_OK && layout.interval) {
        uint8 interval[6];
        RestartIntervalMarker(restartInterval, interval);
        status = write(interval, sizeof interval);
    }
    if (status == B_OK && layout.restart) {
        const uint8 restart[] = {0xFF, RestartMarker(index - 1)};
        status = write(restart, sizeof restart);
    }
    for (size_t from = layout.dataFrom; status == B_OK && from < layout.dataTo;) {
        const size_t size = std::min(kPiece, layout.dataTo - from);
        status = write(output + from, size);
        from += size;
        if (!keep)
            band.output.ReleaseBefore(from);
    }
    if (status == B_OK && layout.end)
        status = write(kEndOfImage, sizeof kEndOfImage);
    return status;
}

status_t Failed(const Band& band) {
    errno = band.outOfMemory ? ENOMEM : EIO;
    LogFailure("JPEG encoder: %s", band.message);
    return band.outOfMemory ? B_NO_MEMORY : B_ERROR;
}

}  // namespace

int McuWidth(JpegChroma chroma) {
    return 8 * SamplingOf(chroma).lumaH;
}

int McuHeight(JpegChroma chroma) {
    return 8 * SamplingOf(chroma).lumaV;
}

int BandRows(int width, int height, JpegChroma chroma, int workers) {
    if (!IsKnown(chroma) || width < 1 || height < 1)
        return height;
    const int64 mcuWidth = McuWidth(chroma);
    const int64 mcuHeight = McuHeight(chroma);
    const int64 mcuColumns = (width + mcuWidth - 1) / mcuWidth;
    const int64 mcuRows = (height + mcuHeight - 1) / mcuHeight;
    const int64 wanted =
        std::min<int64>({int64(width) * height / kPixelsPerBand, int64(workers), mcuRows});
    if (wanted <= 1)
        return height;
    const int64 bandMcuRows =
        std::min((mcuRows + wanted - 1) / wanted, kLongestRestartInterval / mcuColumns);
    return bandMcuRows >= mcuRows ? height : int(bandMcuRows * mcuHeight);
}

// What the encoder keeps of the last picture: its bands, for the next picture of the same size
// and settings in the same bands.
struct JpegEncoder::Kept {
    int width = 0, height = 0, bandRows = 0;
    JpegSettings settings{};
    int count = 0;
    std::unique_ptr<Band[]> bands;

    bool Alike(const PixelRows& picture, const JpegSettings& other) const {
        return bands != nullptr && width == picture.width && height == picture.height &&
               settings.quality == other.quality && settings.chroma == other.chroma &&
               settings.accurateDct == other.accurateDct && settings.compact == other.compact;
    }

    bool Fits(const PixelRows& picture, const JpegSettings& other, int rows) const {
        return Alike(picture, other) && bandRows == rows;
    }
};

// A stream's encoding keeps within a third of the time between its pictures: at 1920 x 1080 and
// 30 a second two bands, where each band more costs processor time (bench/source_cpu).
constexpr int64_t kEncodingShare = 3;

JpegEncoder::JpegEncoder() : fPacing(kEncodingShare) {}
JpegEncoder::~JpegEncoder() = default;

int JpegEncoder::Workers(const PixelRows& picture, const JpegSettings& settings, int most) {
    if (fKept == nullptr || !fKept->Alike(picture, settings)) {
        fPacing = RunPacing(kEncodingShare);
        fHeld = HeldParts();
    }
    return fHeld.Next(fPacing.Parts(most));
}

status_t JpegEncoder::Encode(const PixelRows& picture, const JpegSettings& settings, int bandRows,
                             ByteSink* destination) {
    if (picture.bits == nullptr || picture.width < 1 || picture.height < 1 ||
        picture.width > JPEG_MAX_DIMENSION || picture.height > JPEG_MAX_DIMENSION ||
        picture.bytesPerRow < int64(picture.width) * kPixelBytes || destination == nullptr ||
        !IsKnown(settings.chroma) || settings.quality < 1 || settings.quality > 100) {
        errno = EINVAL;
        LogFailure("JPEG encoder: no picture of %d x %d to encode at quality %d", picture.width,
                   picture.height, settings.quality);
        return B_BAD_VALUE;
    }
    const int64 mcuWidth = McuWidth(settings.chroma);
    const int64 mcuHeight = McuHeight(settings.chroma);
    int64 restartInterval = (picture.width + mcuWidth - 1) / mcuWidth * (bandRows / mcuHeight);
    if (bandRows < 1 || bandRows >= picture.height || bandRows % mcuHeight != 0 ||
        restartInterval > kLongestRestartInterval)
        bandRows = picture.height;
    restartInterval = (picture.width + mcuWidth - 1) / mcuWidth * (bandRows / mcuHeight);

    // A second picture alike keeps the bands' compressors and, from then on, their output: the
    // first of a size hands its output back as it is copied, as a single picture's must.
    const bool again = fKept != nullptr && fKept->Fits(picture, settings, bandRows);
    status_t status =
        again ? EncodeAgain(picture, int(restartInterval), destination)
              : EncodeAnew(picture, settings, bandRows, int(restartInterval), destination);
    if (status != B_OK)
        fKept.reset();
    return status;
}

status_t JpegEncoder::EncodeAnew(const PixelRows& picture, const JpegSettings& settings,
                                 int bandRows, int restartInterval, ByteSink* destination) {
    fKept.reset();
    std::unique_ptr<Kept> kept(new (std::nothrow) Kept);
    const int count = (picture.height + bandRows - 1) / bandRows;
    // Every band's memory, before any thread starts.
    if (kept != nullptr)
        kept->bands.reset(new (std::nothrow) Band[size_t(count)]);
    if (kept == nullptr || kept->bands == nullptr) {
        errno = ENOMEM;
        LogFailure("JPEG encoder: no memory for %d bands", count);
        return B_NO_MEMORY;
    }
    kept->width = picture.width;
    kept->height = picture.height;
    kept->bandRows = bandRows;
    kept->settings = settings;
    kept->count = count;
    for (int i = 0; i < count; i++) {
        Band& band = kept->bands[i];
        band.firstRow = i * bandRows;
        band.rows = std::min(bandRows, picture.height - band.firstRow);
        band.capacity = LargestJpeg(picture.width, band.rows, settings.chroma);
        band.output = MappedBytes(band.capacity);
        if (band.output.Data() == nullptr) {
            errno = ENOMEM;
            LogFailure("JPEG encoder: no memory for the output of %d x %d pixels", picture.width,
                       band.rows);
            return B_NO_MEMORY;
        }
        if (!StartBand(&band, picture, settings))
            return Failed(band);
    }
    fKept = std::move(kept);
    return EncodeBands(picture, restartInterval, false, destination);
}

status_t JpegEncoder::EncodeAgain(const PixelRows& picture, int restartInterval,
                                  ByteSink* destination) {
    for (int i = 0; i < fKept->count; i++) {
        Band& band = fKept->bands[i];
        if (band.output.Data() == nullptr) {
            band.output = MappedBytes(band.capacity);
            band.resident = 0;
            if (band.output.Data() == nullptr) {
                errno = ENOMEM;
                LogFailure("JPEG encoder: no memory for the output of %d x %d pixels",
                           picture.width, band.rows);
                return B_NO_MEMORY;
            }
        }
        if (!RestartBand(&band))
            return Failed(band);
    }
    return EncodeBands(picture, restartInterval, true, destination);
}

status_t JpegEncoder::EncodeBands(const PixelRows& picture, int restartInterval, bool keep,
                                  ByteSink* destination) {
    const int count = fKept->count;
    Band* bands = fKept->bands.get();
    uint8* room = nullptr;
    status_t prepared = B_NOT_ALLOWED;
    // The processor time of every band's encoding together, for the pace of the next picture.
    std::atomic<int64_t> spent{0};
    RunInTwoRounds(
        count,
        [&](int i) {
            Band& band = bands[i];
            const int64_t start = ThreadCpuNs();
            band.encoded = EncodeBand(&band, picture);
            band.laidOut = band.encoded && LayOut(band, i, count, picture.height, &band.layout);
            spent.fetch_add(ThreadCpuNs() - start, std::memory_order_relaxed);
        },
        [&] {
            for (int i = 0; i < count; i++) {
                if (!bands[i].laidOut)
                    return false;
            }
            // Each band's place, after those before it.
            size_t length = 0;
            for (int i = 0; i < count; i++) {
                bands[i].layout.placedAt = length;
                length += bands[i].layout.Length();
            }
            prepared = destination->MakeRoom(length, &room);
            return prepared == B_OK;
        },
        [&](int i) {
            Band& band = bands[i];
            uint8* at = room + band.layout.placedAt;
            band.written = EmitBand(band, i, band.layout, restartInterval, keep,
                                    [&](const void* bytes, size_t size) -> status_t {
                                        // A piece at a time, as the band's own pages go back.
                                        if (size >= kFirstPiece)
                                            MappedBytes::Populate(at, size);
                                        if (size > 0)
                                            std::memcpy(at, bytes, size);
                                        at += size;
                                        return B_OK;
                                    });
            if (!keep)
                band.output = MappedBytes();
        });
    fPacing.Took(spent.load());
    for (int i = 0; i < count; i++) {
        if (!bands[i].encoded)
            return Failed(bands[i]);
    }
    for (int i = 0; i < count; i++) {
        if (!bands[i].laidOut) {
            errno = EIO;
            LogFailure("JPEG encoder: band %d is not a JPEG that can be joined", i);
            return B_ERROR;
        }
    }
    if (prepared == B_OK) {
        for (int i = 0; i < count; i++) {
            if (bands[i].written != B_OK)
                return bands[i].written;
        }
        return B_OK;
    }
    if (prepared != B_NOT_ALLOWED) {
        errno = ENOMEM;
        LogFailure("JPEG encoder: no memory for the joined picture");
        return prepared;
    }
    for (int i = 0; i < count; i++) {
        const status_t status = EmitBand(
            bands[i], i, bands[i].layout, restartInterval, keep,
            [&](const void* bytes, size_t size) { return destination->Append(bytes, size); });
        if (status != B_OK)
            return status;
        if (!keep)
            bands[i].output = MappedBytes();
    }
    return B_OK;
}

status_t EncodeJpegInBands(const PixelRows& picture, const JpegSettings& settings, int bandRows,
                           ByteSink* destination) {
    JpegEncoder encoder;
    return encoder.Encode(picture, settings, bandRows, destination);
}
