// A stand-in for the platform layer that fails the steps GLIMMERPANE_SCRIPT names, so every
// failure either program reports can be driven on demand, at the first frame or a later one.
// Without a script every step succeeds: the screen is a small fixed picture, the "JPEG" a fixed
// byte string, and every wait for a change sees the pixels changed at once.

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <Application.h>
#include <Bitmap.h>
#include <BitmapStream.h>
#include <DataIO.h>
#include <Region.h>
#include <Screen.h>
#include <TranslatorRoster.h>
#include <View.h>

#include "ScriptedPlatform.h"

namespace {

// One entry of the script: STEP[:memory][@FIRST[-LAST]].
struct Entry {
    std::string step;
    bool memory = false;
    // The times the step is reached that fail, counting from 1.
    long first = 1;
    long last = LONG_MAX;
};

Entry ReadEntry(const std::string& text) {
    Entry entry;
    const size_t at = text.find('@');
    entry.step = text.substr(0, at);
    if (at != std::string::npos) {
        char* end = nullptr;
        entry.first = entry.last = std::strtol(text.c_str() + at + 1, &end, 10);
        if (*end == '-')
            entry.last = std::strtol(end + 1, nullptr, 10);
    }
    const size_t memory = entry.step.find(kOutOfMemory);
    if (memory != std::string::npos && memory + std::strlen(kOutOfMemory) == entry.step.size()) {
        entry.memory = true;
        entry.step.erase(memory);
    }
    return entry;
}

// Whether the script fails the step this time it is reached; a failure for want of memory
// leaves errno ENOMEM, as the real platform's does. Nothing else here touches errno.
bool Scripted(const char* step) {
    const char* script = std::getenv(kScriptVariable);
    if (script == nullptr)
        return false;
    static std::map<std::string, long> reached;
    const long time = ++reached[step];
    const std::string entries = script;
    for (size_t start = 0; start <= entries.size();) {
        size_t comma = entries.find(',', start);
        if (comma == std::string::npos)
            comma = entries.size();
        const Entry entry = ReadEntry(entries.substr(start, comma - start));
        start = comma + 1;
        if (entry.step != step || time < entry.first || time > entry.last)
            continue;
        if (entry.memory)
            errno = ENOMEM;
        return true;
    }
    return false;
}

struct Body {
    const void* bytes = nullptr;
    size_t length = 0;
};

// A body whose second page can not be read: a write of it stops after the first page.
Body TruncatingBody() {
    static const Body body = [] {
        size_t page = size_t(sysconf(_SC_PAGESIZE));
        void* pages =
            mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED)
            return Body{};
        std::memset(pages, kBodyByte, page);
        mprotect(static_cast<char*>(pages) + page, page, PROT_NONE);
        return Body{pages, 2 * page};
    }();
    return body;
}

}  // namespace

// The program makes its view and its bitmap stream with new (std::nothrow), and nothing else
// of either size: the scripted step fails the allocation of its object's size.
static_assert(sizeof(BView) != sizeof(BBitmapStream));

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if ((size == sizeof(BView) && Scripted("view")) ||
        (size == sizeof(BBitmapStream) && Scripted("stream")))
        return nullptr;
    try {
        return ::operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

BApplication* be_app = nullptr;

BApplication::BApplication(const char* signature) : fSignature(signature) {
    be_app = this;
}

BApplication::~BApplication() {
    be_app = nullptr;
}

int32 BytesPerPixel(color_space space) {
    return space == B_RGB32 ? 4 : 0;
}

// How many times the screen has changed its size.
struct BScreen::Backend {
    int32 grown = 0;
};

BScreen::BScreen(screen_id) : fBackend(std::make_unique<Backend>()) {}
BScreen::~BScreen() = default;

bool BScreen::IsValid() const {
    return true;
}

BRect BScreen::Frame() const {
    return BRect(0, 0, float(kScriptedWidth - 1 + fBackend->grown),
                 float(kScriptedHeight - 1 + fBackend->grown));
}

// Pixels in a vector of their own.
class BBitmap::Storage {
public:
    explicit Storage(size_t bytes) : pixels(bytes) {}
    std::vector<uint8> pixels;
};

status_t BScreen::GetBitmap(BBitmap** screenShot, bool, BRect*) {
    if (Scripted("capture"))
        return B_ERROR;
    const BRect frame = Frame();
    const int32 width = int32(frame.Width()) + 1;
    auto storage =
        std::make_unique<BBitmap::Storage>(size_t(width) * size_t(frame.Height() + 1) * 4);
    uint8* bits = storage->pixels.data();
    *screenShot = new BBitmap(frame, B_RGB32, width * 4, std::move(storage), bits);
    return B_OK;
}

// As the real read: into a bitmap of the screen's size only. A scripted size change grows the
// screen under the read: refused as the real one refuses it (B_MISMATCHED_VALUES), as a read
// failed for it (B_ERROR, Frame() another now), or as the second change in a row (B_IO_ERROR).
status_t BScreen::ReadBitmap(BBitmap* bitmap, bool, BRect* bounds) {
    if (bitmap == nullptr || bounds != nullptr || bitmap->Bounds() != Frame() ||
        bitmap->ColorSpace() != B_RGB32)
        return B_BAD_VALUE;
    if (Scripted("read"))
        return B_ERROR;
    const struct {
        const char* step;
        status_t status;
    } changes[] = {
        {"resize", B_MISMATCHED_VALUES}, {"resize-error", B_ERROR}, {"resize-again", B_IO_ERROR}};
    for (const auto& change : changes) {
        if (Scripted(change.step)) {
            fBackend->grown++;
            return change.status;
        }
    }
    return B_OK;
}

// The whole screen read again, with the same script as ReadBitmap.
status_t BScreen::ReadBitmapChanges(BBitmap* bitmap, const BRegion&, BRegion* read) {
    const status_t status = ReadBitmap(bitmap, true, nullptr);
    if (status == B_OK)
        read->Set(Frame());
    return status;
}

// No time passes here: each wait answers at once, the pixels changed unless the script says
// otherwise.
status_t BScreen::WaitForChange(bigtime_t, uint32* changes, BRegion* damaged) {
    *changes = 0;
    if (damaged != nullptr)
        damaged->Set(Frame());
    if (Scripted("wait"))
        return B_IO_ERROR;
    if (Scripted("still"))
        return B_TIMED_OUT;
    *changes = B_SCREEN_PIXELS_CHANGED;
    if (Scripted("new-size")) {
        fBackend->grown++;
        *changes |= B_SCREEN_FRAME_CHANGED;
    }
    return B_OK;
}

// A bitmap that takes views is a redraw's target ("bitmap"); one that takes none, a capture.
BBitmap* BBitmap::Create(BRect bounds, color_space space, bool acceptsViews, bool) noexcept {
    if (Scripted(acceptsViews ? "bitmap" : "capture"))
        return nullptr;
    int64 width = int64(bounds.Width()) + 1;
    int64 height = int64(bounds.Height()) + 1;
    if (width < 1 || height < 1 || width * height > (int64(1) << 24))
        return nullptr;
    auto storage = std::make_unique<Storage>(size_t(width * height) * 4);
    uint8* bits = storage->pixels.data();
    return new BBitmap(bounds, space, int32(width * 4), std::move(storage), bits);
}

BBitmap::BBitmap(BRect bounds, color_space space, int32 bytesPerRow,
                 std::unique_ptr<Storage> storage, uint8* bits)
    : fBounds(bounds),
      fColorSpace(space),
      fBytesPerRow(bytesPerRow),
      fStorage(std::move(storage)),
      fBits(bits) {}

BBitmap::~BBitmap() = default;

int64 BBitmap::BitsLength() const {
    return int64(fBytesPerRow) * Height();
}

int32 BBitmap::Width() const {
    return int32(fBounds.Width()) + 1;
}

int32 BBitmap::Height() const {
    return int32(fBounds.Height()) + 1;
}

bool BBitmap::Lock() {
    fLock.lock();
    return true;
}

void BBitmap::Unlock() {
    fLock.unlock();
}

void BBitmap::AddChild(BView* view) {
    view->fTarget = this;
    fChildren.emplace_back(view);
}

BView::BView(BRect frame, const char* name, uint32, uint32) : fFrame(frame), fName(name) {}

BView::~BView() = default;

BRect BView::Bounds() const {
    return BRect(0, 0, fFrame.Width(), fFrame.Height());
}

void BView::DrawBitmap(const BBitmap*, BRect, BRect) {}

void BView::ConstrainClippingRegion(BRegion*) {}

BDataIO::~BDataIO() = default;

ssize_t BPositionIO::Read(void*, size_t) {
    return B_NOT_ALLOWED;
}

ssize_t BPositionIO::Write(const void* buffer, size_t size) {
    ssize_t count = WriteAt(Position(), buffer, size);
    if (count > 0)
        Seek(count, SEEK_CUR);
    return count;
}

BMallocIO::BMallocIO() = default;

BMallocIO::~BMallocIO() {
    std::free(fData);
}

namespace {

// Whether the last Buffer() gave the body standard output only partly takes, so that
// BufferLength() measures the same body.
bool gTruncating = false;

}  // namespace

const void* BMallocIO::Buffer() const {
    gTruncating = false;
    if (Scripted("buffer"))
        return nullptr;
    gTruncating = Scripted("write");
    return gTruncating ? TruncatingBody().bytes : fData;
}

size_t BMallocIO::BufferLength() const {
    return gTruncating ? TruncatingBody().length : fLength;
}

ssize_t BMallocIO::ReadAt(off_t, void*, size_t) {
    return B_NOT_ALLOWED;
}

ssize_t BMallocIO::WriteAt(off_t position, const void* buffer, size_t size) {
    if (position != off_t(fLength))
        return B_NOT_ALLOWED;
    fData = static_cast<uint8*>(std::realloc(fData, fLength + size));
    std::memcpy(fData + fLength, buffer, size);
    fLength += size;
    return ssize_t(size);
}

off_t BMallocIO::Seek(off_t position, uint32 whence) {
    fPosition = whence == SEEK_CUR ? fPosition + position : position;
    return fPosition;
}

status_t BMallocIO::GetSize(off_t* size) const {
    *size = off_t(fLength);
    return B_OK;
}

// Shorter only: the stream makes its JPEG's memory empty again before each frame.
status_t BMallocIO::SetSize(off_t size) {
    if (size < 0 || size_t(size) > fLength)
        return B_NOT_ALLOWED;
    fLength = size_t(size);
    return B_OK;
}

BBitmapStream::BBitmapStream(BBitmap* bitmap) : fBitmap(bitmap) {}

BBitmapStream::~BBitmapStream() = default;

ssize_t BBitmapStream::ReadAt(off_t, void*, size_t) {
    return B_NOT_ALLOWED;
}

ssize_t BBitmapStream::WriteAt(off_t, const void*, size_t) {
    return B_NOT_ALLOWED;
}

off_t BBitmapStream::Seek(off_t, uint32) {
    return 0;
}

status_t BBitmapStream::GetSize(off_t*) const {
    return B_NOT_ALLOWED;
}

status_t BBitmapStream::SetSize(off_t) {
    return B_NOT_ALLOWED;
}

BTranslator::~BTranslator() = default;
BTranslatorRoster::BTranslatorRoster() = default;
BTranslatorRoster::~BTranslatorRoster() = default;

BTranslatorRoster* BTranslatorRoster::Default() {
    static BTranslatorRoster roster;
    return Scripted("roster") ? nullptr : &roster;
}

void BTranslatorRoster::AddTranslator(std::unique_ptr<BTranslator>) {}

status_t BTranslatorRoster::Translate(BPositionIO*, const translator_info*, BMessage*,
                                      BPositionIO* destination, uint32 wantOutType, uint32,
                                      const char*) {
    if (Scripted("translate") || wantOutType != B_JPEG_FORMAT)
        return B_NO_TRANSLATOR;
    return destination->Write(kScriptedBody, sizeof kScriptedBody - 1) > 0 ? B_OK : B_ERROR;
}
