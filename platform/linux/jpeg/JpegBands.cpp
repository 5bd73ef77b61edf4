#include "JpegBands.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

#include <turbojpeg.h>

#include <DataIO.h>

#include "JpegJoin.h"
#include "MappedBytes.h"
#include "ParallelRun.h"

namespace {

// Below about this many pixels a band's encoding takes less time than starting its thread.
constexpr int64 kPixelsPerBand = int64(1) << 18;
constexpr int kLongestRestartInterval = 65535;
// Written on in pieces, so that each piece's pages go back before the next is copied.
constexpr size_t kPiece = size_t(64) << 10;

struct Band {
    int firstRow = 0;
    int rows = 0;
    MappedBytes output;
    unsigned long size = 0;
    bool encoded = false;
};

struct CompressorCloser {
    void operator()(void* handle) const { tjDestroy(handle); }
};

void Encode(const PixelRows& picture, const JpegSettings& settings, Band* band) {
    const unsigned long bound = tjBufSize(picture.width, band->rows, settings.subsampling);
    if (bound == static_cast<unsigned long>(-1))
        return;
    band->output = MappedBytes(bound);
    std::unique_ptr<void, CompressorCloser> compressor(tjInitCompress());
    if (band->output.Data() == nullptr || !compressor)
        return;
    unsigned char* encoded = band->output.Data();
    band->size = bound;
    band->encoded =
        tjCompress2(compressor.get(), picture.bits + band->firstRow * picture.bytesPerRow,
                    picture.width, int(picture.bytesPerRow), band->rows, TJPF_BGRX, &encoded,
                    &band->size, settings.subsampling, settings.quality,
                    settings.flags | TJFLAG_NOREALLOC) == 0 &&
        encoded == band->output.Data();
}

status_t WriteAll(BDataIO* destination, const void* bytes, size_t size) {
    const ssize_t written = destination->Write(bytes, size);
    return written == ssize_t(size) ? B_OK : written < 0 ? status_t(written) : B_IO_ERROR;
}

// Writes bytes [from, to) of a band's output, handing back each piece's pages once written.
status_t WriteReleasing(BDataIO* destination, MappedBytes& output, size_t from, size_t to) {
    while (from < to) {
        const size_t size = std::min(kPiece, to - from);
        if (status_t status = WriteAll(destination, output.Data() + from, size); status != B_OK)
            return status;
        from += size;
        output.ReleaseBefore(from);
    }
    return B_OK;
}

// Writes band `index` of `count` in its place in the joined picture.
status_t WriteBand(Band& band, int index, int count, int height, int restartInterval,
                   BDataIO* destination) {
    if (!band.encoded)
        return B_ERROR;
    if (count == 1)
        return WriteReleasing(destination, band.output, 0, band.size);
    JpegParts parts;
    if (!FindJpegParts(band.output.Data(), band.size, &parts))
        return B_ERROR;
    status_t status = B_OK;
    if (index == 0) {
        const std::vector<uint8> header =
            JoinedHeader(band.output.Data(), parts, height, restartInterval);
        status = WriteAll(destination, header.data(), header.size());
    } else {
        const uint8 restart[] = {0xFF, RestartMarker(index - 1)};
        status = WriteAll(destination, restart, sizeof restart);
    }
    if (status == B_OK)
        status = WriteReleasing(destination, band.output, parts.scanData, parts.scanEnd);
    if (status == B_OK && index == count - 1)
        status = WriteAll(destination, kEndOfImage, sizeof kEndOfImage);
    return status;
}

}  // namespace

int BandRows(int width, int height, int subsampling, int workers) {
    if (subsampling < 0 || subsampling >= TJ_NUMSAMP || width < 1 || height < 1)
        return height;
    const int64 mcuWidth = tjMCUWidth[subsampling];
    const int64 mcuHeight = tjMCUHeight[subsampling];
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

status_t EncodeJpegInBands(const PixelRows& picture, const JpegSettings& settings, int bandRows,
                           BDataIO* destination) {
    // TurboJPEG takes the distance between rows as an int.
    if (picture.bits == nullptr || picture.width < 1 || picture.height < 1 ||
        picture.bytesPerRow < int64(picture.width) * 4 || picture.bytesPerRow > INT_MAX ||
        destination == nullptr || settings.subsampling < 0 || settings.subsampling >= TJ_NUMSAMP)
        return B_BAD_VALUE;
    const int64 mcuWidth = tjMCUWidth[settings.subsampling];
    const int64 mcuHeight = tjMCUHeight[settings.subsampling];
    const int64 restartInterval =
        (picture.width + mcuWidth - 1) / mcuWidth * (bandRows / mcuHeight);
    // Progressive files have several scans, which bands cannot share.
    if (bandRows < 1 || bandRows >= picture.height || bandRows % mcuHeight != 0 ||
        restartInterval > kLongestRestartInterval || (settings.flags & TJFLAG_PROGRESSIVE) != 0)
        bandRows = picture.height;
    const int count = (picture.height + bandRows - 1) / bandRows;

    std::vector<Band> bands;
    try {
        bands.resize(size_t(count));
    } catch (const std::bad_alloc&) {
        return B_NO_MEMORY;
    }
    for (int i = 0; i < count; i++) {
        bands[i].firstRow = i * bandRows;
        bands[i].rows = std::min(bandRows, picture.height - bands[i].firstRow);
    }

    RunInParallel(count, [&](int i) { Encode(picture, settings, &bands[size_t(i)]); });
    for (int i = 0; i < count; i++) {
        if (status_t status =
                WriteBand(bands[i], i, count, picture.height, int(restartInterval), destination);
            status != B_OK)
            return status;
        bands[i].output = MappedBytes();
    }
    return B_OK;
}
