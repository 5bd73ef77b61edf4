#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <turbojpeg.h>

#include <DataIO.h>

#include "DataIOSink.h"
#include "JpegBands.h"
#include "JpegDecoder.h"

namespace {

constexpr JpegSettings kSettings = {90, JpegChroma::k420, false};

int TurboSampling(JpegChroma chroma) {
    switch (chroma) {
        case JpegChroma::k444:
            return TJSAMP_444;
        case JpegChroma::k422:
            return TJSAMP_422;
        case JpegChroma::k420:
            return TJSAMP_420;
        case JpegChroma::k440:
            return TJSAMP_440;
        case JpegChroma::k411:
            return TJSAMP_411;
        case JpegChroma::kGray:
            return TJSAMP_GRAY;
    }
    return -1;
}

// Colour ramps under grain, so every block has detail and the DC values wander across bands.
struct Picture {
    Picture(int width, int height, unsigned seed = 12345)
        : width(width), height(height), pitch(width * 4 + 12) {
        bits.resize(size_t(pitch) * size_t(height));
        for (int y = 0; y < height; y++) {
            for (int x = 0; x < width; x++) {
                seed = seed * 1103515245 + 12345;
                const int grain = int(seed >> 27) - 16;
                uint8* p = &bits[size_t(y) * size_t(pitch) + size_t(x) * 4];
                p[0] = uint8(std::clamp(x * 255 / width + grain, 0, 255));
                p[1] = uint8(std::clamp(y * 255 / height - grain, 0, 255));
                p[2] = uint8(std::clamp((x + y) % 256 + grain, 0, 255));
                p[3] = 0x55;
            }
        }
    }
    // The encoder only reads the rows.
    PixelRows View() const { return {const_cast<uint8*>(bits.data()), pitch, width, height}; }

    int width, height, pitch;
    std::vector<uint8> bits;
};

std::vector<uint8> Bytes(const BMallocIO& stream) {
    auto* at = static_cast<const uint8*>(stream.Buffer());
    return at == nullptr ? std::vector<uint8>()
                         : std::vector<uint8>(at, at + stream.BufferLength());
}

// TurboJPEG's own encoding at the same settings, for comparison (with none of the TJ_*
// variables that change it set).
std::vector<uint8> OneCall(const Picture& picture, const JpegSettings& settings) {
    tjhandle compressor = tjInitCompress();
    unsigned char* encoded = nullptr;
    unsigned long size = 0;
    std::vector<uint8> bytes;
    if (tjCompress2(compressor, picture.bits.data(), picture.width, picture.pitch, picture.height,
                    TJPF_BGRX, &encoded, &size, TurboSampling(settings.chroma), settings.quality,
                    settings.accurateDct ? TJFLAG_ACCURATEDCT : TJFLAG_FASTDCT) == 0)
        bytes.assign(encoded, encoded + size);
    tjFree(encoded);
    tjDestroy(compressor);
    return bytes;
}

status_t Encode(const Picture& picture, const JpegSettings& settings, int bandRows,
                BDataIO* stream) {
    DataIOSink sink(stream);
    return EncodeJpegInBands(picture.View(), settings, bandRows, &sink);
}

std::vector<uint8> Banded(const Picture& picture, const JpegSettings& settings, int bandRows) {
    BMallocIO jpeg;
    EXPECT_EQ(Encode(picture, settings, bandRows, &jpeg), B_OK);
    return Bytes(jpeg);
}

// The decoded pixels; empty when the decoder fails or even warns (a bad restart marker, a
// short scan, corrupt data), or the header gives another size.
std::vector<uint8> Decode(const std::vector<uint8>& jpeg, int width, int height) {
    try {
        JpegPixels pixels = DecodeJpeg(jpeg.data(), jpeg.size(), true);
        if (pixels.width == width && pixels.height == height)
            return std::move(pixels.rgb);
    } catch (const std::runtime_error& refused) {
        ADD_FAILURE() << refused.what();
    }
    return {};
}

int RestartMarkers(const std::vector<uint8>& jpeg) {
    int count = 0;
    for (size_t i = 0; i + 1 < jpeg.size(); i++)
        count += jpeg[i] == 0xFF && jpeg[i + 1] >= 0xD0 && jpeg[i + 1] <= 0xD7;
    return count;
}

// One band is the plain encoding TurboJPEG makes at the same settings, byte for byte, with
// either DCT.
TEST(JpegBandsTest, OneBandIsExactlyOneCompressCall) {
    const Picture picture(203, 77);
    EXPECT_EQ(Banded(picture, kSettings, 77), OneCall(picture, kSettings));
    // Bands that are not whole MCU rows fall back to one band.
    EXPECT_EQ(Banded(picture, kSettings, 24), OneCall(picture, kSettings));
    const JpegSettings accurate = {75, JpegChroma::k444, true};
    EXPECT_EQ(Banded(picture, accurate, 77), OneCall(picture, accurate));
}

// Compact, one band is TurboJPEG's encoding with tables made for the picture, less its JFIF
// marker: fewer bytes, the same pixels. Bands share the first band's tables, so compact bands
// only leave the marker out, and decode to the plain pixels as well.
TEST(JpegBandsTest, CompactIsThePlainPixelsInFewerBytes) {
    const Picture picture(203, 77);
    for (JpegChroma chroma : {JpegChroma::k420, JpegChroma::k444, JpegChroma::kGray}) {
        SCOPED_TRACE(TurboSampling(chroma));
        const JpegSettings plain = {90, chroma, true};
        JpegSettings compact = plain;
        compact.compact = true;
        // TurboJPEG makes the tables for the picture when the environment asks it to.
        setenv("TJ_OPTIMIZE", "1", 1);
        std::vector<uint8> made = OneCall(picture, plain);
        unsetenv("TJ_OPTIMIZE");
        // SOI, then APP0 with its length.
        ASSERT_TRUE(made.size() > 20 && made[2] == 0xFF && made[3] == 0xE0);
        made.erase(made.begin() + 2, made.begin() + 4 + (made[4] << 8 | made[5]));
        const std::vector<uint8> one = Banded(picture, compact, 77);
        EXPECT_TRUE(one == made);
        EXPECT_LT(one.size(), OneCall(picture, plain).size());
        const std::vector<uint8> pixels = Decode(OneCall(picture, plain), 203, 77);
        ASSERT_FALSE(pixels.empty());
        EXPECT_TRUE(Decode(one, 203, 77) == pixels);
        const std::vector<uint8> bands = Banded(picture, compact, 16);
        EXPECT_EQ(RestartMarkers(bands), 4);
        EXPECT_TRUE(Decode(bands, 203, 77) == pixels);
    }
}

// TurboJPEG's compress call reads TJ_OPTIMIZE, TJ_ARITHMETIC, TJ_PROGRESSIVE and TJ_RESTART,
// which gave each band tables or scans of its own; this encoder reads none of them.
TEST(JpegBandsTest, NoEnvironmentVariableChangesTheBytes) {
    const Picture picture(640, 480);
    const std::vector<uint8> plain = Banded(picture, kSettings, 64);
    const std::vector<uint8> single = Decode(OneCall(picture, kSettings), 640, 480);
    const char* names[] = {"TJ_OPTIMIZE", "TJ_ARITHMETIC", "TJ_PROGRESSIVE", "TJ_RESTART"};
    for (const char* name : names) setenv(name, name == names[3] ? "2" : "1", 1);
    const std::vector<uint8> changed = Banded(picture, kSettings, 64);
    for (const char* name : names) unsetenv(name);
    EXPECT_TRUE(changed == plain);
    EXPECT_TRUE(Decode(changed, 640, 480) == single);
}

// The joined file decodes, without a warning, to exactly the pixels of one JPEG of the whole.
TEST(JpegBandsTest, BandsDecodeToThePicturesOwnPixels) {
    struct Case {
        int width, height;
        JpegChroma chroma;
        int bandRows, bands;
    };
    const Case cases[] = {
        {203, 77, JpegChroma::k420, 16, 5},  // the last band short, the right edge padded
        {203, 77, JpegChroma::k420, 32, 3},
        {64, 64, JpegChroma::k420, 16, 4},  // whole MCUs everywhere
        {17, 33, JpegChroma::k444, 8, 5},
        {640, 120, JpegChroma::k422, 8, 15},  // more than eight bands: the markers count round
        {1, 100, JpegChroma::kGray, 8, 13},   // one column
        {300, 50, JpegChroma::k440, 16, 4},
        {333, 70, JpegChroma::k411, 8, 9},
        {1920, 1080, JpegChroma::k420, 144, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " samp "
                                        << TurboSampling(c.chroma) << " rows " << c.bandRows);
        const Picture picture(c.width, c.height);
        const JpegSettings settings = {90, c.chroma, false};
        const std::vector<uint8> joined = Banded(picture, settings, c.bandRows);
        EXPECT_EQ(RestartMarkers(joined), c.bands - 1);
        const std::vector<uint8> pixels = Decode(joined, c.width, c.height);
        ASSERT_FALSE(pixels.empty());
        EXPECT_TRUE(pixels == Decode(OneCall(picture, settings), c.width, c.height));
    }
}

TEST(JpegBandsTest, BandRowsAreWholeMcuRowsWithinOneRestartInterval) {
    struct Case {
        int width, height;
        JpegChroma chroma;
        int workers;
        int bandRows;  // 0: any that keeps the rules, in 2 to mostBands bands
        int mostBands;
    };
    const Case cases[] = {
        {320, 240, JpegChroma::k420, 15, 240, 1},    // too small for a second thread
        {1920, 1080, JpegChroma::k420, 1, 1080, 1},  // one processor
        {1920, 1080, JpegChroma::k420, 15, 0, 15},
        {3840, 2160, JpegChroma::k420, 64, 0, 32},
        // 4094 MCUs a row: 16 rows of them fill a restart interval, so more bands than workers.
        {65500, 1024, JpegChroma::k420, 2, 0, 4},
        {65500, 1024, JpegChroma::k444, 8, 0, 16},
        {64, 65500, JpegChroma::kGray, 4, 0, 4},
        {65500, 16, JpegChroma::k420, 8, 16, 1},  // one MCU row
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " on " << c.workers);
        const int rows = BandRows(c.width, c.height, c.chroma, c.workers);
        if (c.bandRows != 0) {
            EXPECT_EQ(rows, c.bandRows);
            continue;
        }
        const int mcuWidth = McuWidth(c.chroma), mcuHeight = McuHeight(c.chroma);
        ASSERT_GT(rows, 0);
        EXPECT_EQ(rows % mcuHeight, 0);
        EXPECT_LE((c.width + mcuWidth - 1) / mcuWidth * (rows / mcuHeight), 65535);
        const int bands = (c.height + rows - 1) / rows;
        EXPECT_GE(bands, 2);
        EXPECT_LE(bands, c.mostBands);
    }
}

// Takes `room` bytes, then refuses.
class FillingStream : public BDataIO {
public:
    explicit FillingStream(size_t room) : fRoom(room) {}
    ssize_t Read(void*, size_t) override { return B_ERROR; }
    ssize_t Write(const void*, size_t size) override {
        if (size > fRoom)
            return B_IO_ERROR;
        fRoom -= size;
        return ssize_t(size);
    }

private:
    size_t fRoom;
};

// A failed write ends the encoding at once, with every band's thread waited for.
TEST(JpegBandsTest, AWriteFailureIsReported) {
    const Picture picture(640, 480);
    const size_t length = Banded(picture, kSettings, 64).size();
    for (size_t room : {size_t(0), size_t(100), length / 2, length - 1}) {
        SCOPED_TRACE(room);
        FillingStream stream(room);
        EXPECT_EQ(Encode(picture, kSettings, 64, &stream), B_IO_ERROR);
    }
    FillingStream whole(length);
    EXPECT_EQ(Encode(picture, kSettings, 64, &whole), B_OK);
}

// Keeps every byte written, in order.
class CollectingStream : public BDataIO {
public:
    ssize_t Read(void*, size_t) override { return B_ERROR; }
    ssize_t Write(const void* bytes, size_t size) override {
        const auto* at = static_cast<const uint8*>(bytes);
        fBytes.insert(fBytes.end(), at, at + size);
        return ssize_t(size);
    }
    const std::vector<uint8>& Bytes() const { return fBytes; }

private:
    std::vector<uint8> fBytes;
};

// A memory stream written at its end takes each band in its place from the band's own thread;
// any other stream takes them one after another. The bytes are the same either way, after
// whatever the memory stream held before.
TEST(JpegBandsTest, AMemoryStreamTakesTheSameBytesInPlace) {
    struct Case {
        int width, height, bandRows;
    };
    for (const Case c : {Case{640, 480, 64}, Case{1920, 1080, 144}, Case{203, 77, 77}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " rows " << c.bandRows);
        const Picture picture(c.width, c.height);
        CollectingStream sequential;
        ASSERT_EQ(Encode(picture, kSettings, c.bandRows, &sequential), B_OK);
        const std::vector<uint8>& expected = sequential.Bytes();
        ASSERT_FALSE(Decode(expected, c.width, c.height).empty());

        EXPECT_TRUE(Banded(picture, kSettings, c.bandRows) == expected);

        BMallocIO appended;
        ASSERT_EQ(appended.Write("head", 4), 4);
        ASSERT_EQ(Encode(picture, kSettings, c.bandRows, &appended), B_OK);
        std::vector<uint8> withHead = {'h', 'e', 'a', 'd'};
        withHead.insert(withHead.end(), expected.begin(), expected.end());
        EXPECT_TRUE(Bytes(appended) == withHead);
        EXPECT_EQ(appended.Position(), off_t(withHead.size()));

        // Written from the middle, over what was there.
        BMallocIO overwritten;
        ASSERT_EQ(overwritten.Write("head", 4), 4);
        ASSERT_EQ(overwritten.Seek(2, SEEK_SET), 2);
        ASSERT_EQ(Encode(picture, kSettings, c.bandRows, &overwritten), B_OK);
        std::vector<uint8> overHead = {'h', 'e'};
        overHead.insert(overHead.end(), expected.begin(), expected.end());
        EXPECT_TRUE(Bytes(overwritten) == overHead);
    }
}

size_t AddressSpaceInUse() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    char line[256];
    size_t kib = 0;
    while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr)
        if (std::sscanf(line, "VmSize: %zu kB", &kib) == 1)
            break;
    if (status != nullptr)
        std::fclose(status);
    return kib * 1024;
}

// Where the system starts no more threads (here: room for the stacks of a few more), the bands
// left are encoded on the calling thread, into the same bytes. Threads once started are kept, so
// the capped run comes first (ctest runs each test in a process of its own) and asks for 29.
TEST(JpegBandsTest, EncodesEveryBandWhenNoThreadStarts) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an address-space cap does not work under the address and thread sanitizers";
#endif
    const Picture picture(640, 480);
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
    rlimit capped = saved;
    capped.rlim_cur = rlim_t(AddressSpaceInUse() + (size_t(3) << 20));
    ASSERT_EQ(setrlimit(RLIMIT_AS, &capped), 0);
    BMallocIO jpeg;
    const status_t status = Encode(picture, kSettings, 16, &jpeg);
    setrlimit(RLIMIT_AS, &saved);
    ASSERT_EQ(status, B_OK);
    EXPECT_TRUE(Bytes(jpeg) == Banded(picture, kSettings, 16));
}

// More bands than the eight threads the encoder once stopped at, at the size that needs them:
// the markers count round twice, and the pixels are those of one encoding.
TEST(JpegBandsTest, FifteenBandsOfA4kPicture) {
    const Picture picture(3840, 2160);
    const JpegSettings settings = {90, JpegChroma::k420, true};
    const int bandRows = BandRows(3840, 2160, JpegChroma::k420, 15);
    EXPECT_EQ(bandRows, 144);
    const std::vector<uint8> joined = Banded(picture, settings, bandRows);
    EXPECT_EQ(RestartMarkers(joined), 14);
    const std::vector<uint8> pixels = Decode(joined, 3840, 2160);
    ASSERT_FALSE(pixels.empty());
    EXPECT_TRUE(pixels == Decode(OneCall(picture, settings), 3840, 2160));
}

// An encoder kept across pictures gives every picture the bytes a new encoder gives it: the
// same size again (compressors kept, then outputs kept too), another size, other settings,
// other bands, one band, and a picture that changed under the same size.
TEST(JpegBandsTest, AKeptEncoderGivesTheBytesOfANewOne) {
    const Picture small(640, 480), other(640, 480, 99), large(1920, 1080), odd(203, 77);
    struct Step {
        const Picture* picture;
        JpegSettings settings;
        int bandRows;
    };
    const JpegSettings accurate = {75, JpegChroma::k444, true};
    JpegSettings compact = kSettings;
    compact.compact = true;
    const Step steps[] = {
        {&small, kSettings, 64}, {&small, kSettings, 64},  {&small, kSettings, 64},
        {&other, kSettings, 64}, {&large, kSettings, 144}, {&large, kSettings, 144},
        {&large, accurate, 144}, {&large, accurate, 144},  {&large, accurate, 72},
        {&odd, kSettings, 77},   {&odd, kSettings, 77},    {&odd, compact, 77},
        {&odd, compact, 77},     {&odd, kSettings, 77},    {&small, kSettings, 64},
    };
    JpegEncoder encoder;
    BMallocIO jpeg;
    for (size_t i = 0; i < std::size(steps); i++) {
        const Step& step = steps[i];
        SCOPED_TRACE(i);
        // As the stream does: the same memory stream, emptied, every frame.
        jpeg.Seek(0, SEEK_SET);
        jpeg.SetSize(0);
        DataIOSink sink(&jpeg);
        ASSERT_EQ(encoder.Encode(step.picture->View(), step.settings, step.bandRows, &sink), B_OK);
        EXPECT_TRUE(Bytes(jpeg) == Banded(*step.picture, step.settings, step.bandRows));
        // And through a sink that only appends.
        CollectingStream appended;
        DataIOSink appendOnly(&appended);
        ASSERT_EQ(encoder.Encode(step.picture->View(), step.settings, step.bandRows, &appendOnly),
                  B_OK);
        EXPECT_TRUE(appended.Bytes() == Bytes(jpeg));
    }
    // A failed write lets the kept bands go; the next picture is right again.
    FillingStream full(100);
    DataIOSink refusing(&full);
    EXPECT_EQ(encoder.Encode(small.View(), kSettings, 64, &refusing), B_IO_ERROR);
    jpeg.Seek(0, SEEK_SET);
    jpeg.SetSize(0);
    DataIOSink sink(&jpeg);
    ASSERT_EQ(encoder.Encode(small.View(), kSettings, 64, &sink), B_OK);
    EXPECT_TRUE(Bytes(jpeg) == Banded(small, kSettings, 64));
}

// A stream's pictures take every thread at the first of a size, then what their pace needs:
// pictures of well under a millisecond each, 30 ms apart, come down to one thread once sixteen
// of them in a row have asked for fewer. Another size takes them all again, and every picture
// still decodes to its pixels.
TEST(JpegBandsTest, AStreamsPicturesTakeTheThreadsTheirPaceNeeds) {
    const Picture picture(160, 120), other(203, 77);
    JpegEncoder encoder;
    BMallocIO jpeg;
    const auto encode = [&](const Picture& p) {
        const int workers = encoder.Workers(p.View(), kSettings, 8);
        jpeg.Seek(0, SEEK_SET);
        jpeg.SetSize(0);
        DataIOSink sink(&jpeg);
        EXPECT_EQ(encoder.Encode(p.View(), kSettings,
                                 BandRows(p.width, p.height, kSettings.chroma, workers), &sink),
                  B_OK);
        EXPECT_TRUE(Decode(Bytes(jpeg), p.width, p.height) ==
                    Decode(OneCall(p, kSettings), p.width, p.height));
        return workers;
    };
    EXPECT_EQ(encode(picture), 8);
    std::vector<int> workers;
    for (int i = 0; i < HeldParts::kSteadyRuns; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        workers.push_back(encode(picture));
    }
    std::vector<int> held(HeldParts::kSteadyRuns - 1, 8);
    held.push_back(1);
    EXPECT_EQ(workers, held);
    EXPECT_EQ(encode(other), 8);
}

// The adapter: a memory stream at its end makes room in place and stands after it; one read
// from the middle, or any other stream, only appends.
TEST(DataIOSinkTest, AMemoryStreamAtItsEndMakesRoomInPlace) {
    BMallocIO memory;
    ASSERT_EQ(memory.Write("ab", 2), 2);
    DataIOSink sink(&memory);
    uint8* room = nullptr;
    ASSERT_EQ(sink.MakeRoom(3, &room), B_OK);
    ASSERT_NE(room, nullptr);
    std::memcpy(room, "cde", 3);
    EXPECT_EQ(sink.Append("f", 1), B_OK);
    EXPECT_EQ(memory.Position(), 6);
    ASSERT_EQ(memory.BufferLength(), 6u);
    EXPECT_EQ(std::memcmp(memory.Buffer(), "abcdef", 6), 0);

    ASSERT_EQ(memory.Seek(1, SEEK_SET), 1);
    DataIOSink middle(&memory);
    room = reinterpret_cast<uint8*>(&memory);
    EXPECT_EQ(middle.MakeRoom(3, &room), B_NOT_ALLOWED);
    EXPECT_EQ(room, nullptr);
    EXPECT_EQ(middle.Append("X", 1), B_OK);
    EXPECT_EQ(std::memcmp(memory.Buffer(), "aXcdef", 6), 0);

    CollectingStream other;
    DataIOSink appendOnly(&other);
    EXPECT_EQ(appendOnly.MakeRoom(3, &room), B_NOT_ALLOWED);
    EXPECT_EQ(appendOnly.Append("xy", 2), B_OK);
    FillingStream full(1);
    DataIOSink refusing(&full);
    EXPECT_EQ(refusing.Append("xy", 2), B_IO_ERROR);
}

}  // namespace
