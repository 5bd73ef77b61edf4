#include "SharedFrames.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "ErrnoKeeper.h"
#include "FileSizeSignalBlock.h"
#include "SourceMessage.h"

namespace {

// Slots in turn: a viewer copies a frame at once as its notice comes, and a slot is written
// again only two frames later.
constexpr uint64_t kSlots = 3;
// Slots grow in steps of this, and hold half as much again as the frame that made them: the
// memory stays small beside the file size limit a web server may set.
constexpr uint64_t kSlotStep = uint64_t(64) << 10;
// What a viewer maps at most: three slots of the longest payload, half as much again, and their
// guards.
constexpr uint64_t kLongestMemory = uint64_t(8) << 30;

constexpr unsigned int kSeals = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_FUTURE_WRITE;

uint64_t* Guard(char* slot) {
    return reinterpret_cast<uint64_t*>(slot);
}

const uint64_t* Guard(const char* slot) {
    return reinterpret_cast<const uint64_t*>(slot);
}

int MakeMemoryFile() {
#ifdef MFD_NOEXEC_SEAL
    const int fd =
        memfd_create("glimmerpane-frames", MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_NOEXEC_SEAL);
    if (fd >= 0 || errno != EINVAL)
        return fd;
#endif
    return memfd_create("glimmerpane-frames", MFD_CLOEXEC | MFD_ALLOW_SEALING);
}

}  // namespace

FrameRing::Memory::~Memory() {
    if (bytes != nullptr) {
        const ErrnoKeeper keep;
        munmap(bytes, size);
    }
}

bool FrameRing::Remake(size_t length) {
    const uint64_t wanted = uint64_t(length) + uint64_t(length) / 2 + kSharedGuardBytes;
    const uint64_t slotBytes = (wanted + kSlotStep - 1) / kSlotStep * kSlotStep;
    auto memory = std::make_shared<Memory>();
    memory->size = slotBytes * kSlots;
    memory->generation = fMemory != nullptr ? fMemory->generation + 1 : 1;
    memory->file.Reset(MakeMemoryFile());
    if (memory->file.Get() < 0)
        return false;
    {
        // Past the file size limit the process may run under, EFBIG rather than SIGXFSZ.
        FileSizeSignalBlock quiet;
        if (ftruncate(memory->file.Get(), off_t(memory->size)) != 0)
            return false;
    }
    void* bytes =
        mmap(nullptr, memory->size, PROT_READ | PROT_WRITE, MAP_SHARED, memory->file.Get(), 0);
    if (bytes == MAP_FAILED)
        return false;
    memory->bytes = static_cast<char*>(bytes);
    // This mapping stays writable; no later one, nor a write through any descriptor, can be.
    if (fcntl(memory->file.Get(), F_ADD_SEALS, kSeals) != 0)
        return false;
    fMemory = std::move(memory);
    fSlotBytes = slotBytes;
    fNextSlot = 0;
    return true;
}

bool FrameRing::Put(const void* bytes, size_t length, SharedFrameRef* where) {
    if (fMemory == nullptr || length > fSlotBytes - kSharedGuardBytes) {
        if (length > kSourceLongestPayload) {
            errno = EFBIG;
            return false;
        }
        if (!Remake(length))
            return false;
    }
    char* slot = fMemory->bytes + fNextSlot * fSlotBytes;
    const uint64_t stamp = ++fStamp;
    // Stamps go up across memories too: a notice of an earlier memory matches no slot of this.
    __atomic_store_n(&Guard(slot)[0], stamp, __ATOMIC_RELAXED);
    std::atomic_thread_fence(std::memory_order_release);
    std::memcpy(slot + kSharedGuardBytes, bytes, length);
    __atomic_store_n(&Guard(slot)[1], stamp, __ATOMIC_RELEASE);
    where->offset = fNextSlot * fSlotBytes;
    where->length = length;
    where->stamp = stamp;
    fNextSlot = (fNextSlot + 1) % kSlots;
    return true;
}

SharedFrames::~SharedFrames() {
    Unmap();
}

void SharedFrames::Unmap() {
    if (fBytes != nullptr) {
        const ErrnoKeeper keep;
        munmap(const_cast<char*>(fBytes), fSize);
    }
    fBytes = nullptr;
    fSize = 0;
}

bool SharedFrames::Map(FileDescriptor file, uint64_t size) {
    Unmap();
    struct stat status;
    if (fstat(file.Get(), &status) != 0)
        return false;
    // Sealed against shrinking, it can not be cut under the mapping (which would fault); sealed
    // against writes, no viewer changes what the others are sent.
    const int seals = fcntl(file.Get(), F_GET_SEALS);
    if (!S_ISREG(status.st_mode) || seals < 0 || (unsigned(seals) & kSeals) != kSeals ||
        size == 0 || size > kLongestMemory || uint64_t(status.st_size) != size) {
        errno = EPROTO;
        return false;
    }
    void* bytes = mmap(nullptr, size, PROT_READ, MAP_SHARED, file.Get(), 0);
    if (bytes == MAP_FAILED)
        return false;
    fBytes = static_cast<const char*>(bytes);
    fSize = size;
    return true;
}

bool SharedFrames::Holds(const SharedFrameRef& where) const {
    return fBytes != nullptr && where.offset % kSharedGuardBytes == 0 && where.offset < fSize &&
           fSize - where.offset >= kSharedGuardBytes &&
           where.length <= fSize - where.offset - kSharedGuardBytes;
}

bool SharedFrames::CopyOut(const SharedFrameRef& where, char* out) const {
    const char* slot = fBytes + where.offset;
    if (__atomic_load_n(&Guard(slot)[1], __ATOMIC_ACQUIRE) != where.stamp)
        return false;
    std::memcpy(out, slot + kSharedGuardBytes, where.length);
    std::atomic_thread_fence(std::memory_order_acquire);
    return __atomic_load_n(&Guard(slot)[0], __ATOMIC_RELAXED) == where.stamp;
}
