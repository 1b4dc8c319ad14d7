/*
 * Opens a resource pack from a file or from memory, checks its index, and hands out entries by
 * name. A stored entry is a pointer straight into the pack; a compressed one is expanded into a
 * heap buffer that the reader keeps under an id until release or its own destruction. Pointers
 * from load are therefore good no longer than the reader. The lock guards the buffer map only, as
 * the index, start and size stay fixed between opening and destruction.
 */
#include "pack_reader.h"

#include <stdexcept>
#include <utility>

namespace MyPack {
namespace {

// The lock is taken inside the hooked CloseHandle: a slim lock, which
// creates and closes no kernel object.
class Exclusive {
public:
    // A slim lock cannot be taken twice by one thread, so code running under it must not come back
    // to a method that takes it.
    explicit Exclusive(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
    ~Exclusive() { ReleaseSRWLockExclusive(&lock_); }
    Exclusive(const Exclusive&) = delete;
    Exclusive& operator=(const Exclusive&) = delete;

private:
    SRWLOCK& lock_;
};

[[noreturn]] void fail_init() { throw std::runtime_error("Error initialize pack"); }

}  // namespace

MapViewGuard::~MapViewGuard() {
    if (base_) UnmapViewOfFile(base_);
}

std::unique_ptr<PackReader> PackReader::open_file(const char* path) {
    // Each handle is stored in the object as soon as it exists, so when a later step throws, the
    // destructor closes what was opened.
    std::unique_ptr<PackReader> pack(new PackReader);
    pack->file_ = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_RANDOM_ACCESS | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (pack->file_ == INVALID_HANDLE_VALUE) fail_init();
    LARGE_INTEGER size;
    // Anything under the 12 header bytes is refused before mapping; Windows cannot map an empty
    // file at all.
    if (!GetFileSizeEx(pack->file_, &size) || size.QuadPart < static_cast<LONGLONG>(kPackHeaderSize)) fail_init();
    pack->mapping_ = CreateFileMappingA(pack->file_, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (pack->mapping_ == nullptr) fail_init();
    void* view = MapViewOfFile(pack->mapping_, FILE_MAP_READ, 0, 0, 0);
    if (view == nullptr) fail_init();
    pack->view_.reset(new MapViewGuard(view));
    pack->size_ = size.QuadPart;
    pack->start_ = pack->view_->base();
    pack->parse_or_throw();
    return pack;
}

std::unique_ptr<PackReader> PackReader::open_memory(const void* start, uint64_t size) {
    if (start == nullptr) fail_init();
    std::unique_ptr<PackReader> pack(new PackReader);
    pack->view_.reset(new VirtMapViewGuard(start));
    // A size above the signed 64-bit range turns negative here, and parse_or_throw refuses it. The
    // bytes are not copied, so they must outlive the reader.
    pack->size_ = static_cast<int64_t>(size);
    pack->start_ = pack->view_->base();
    pack->parse_or_throw();
    return pack;
}

void PackReader::parse_or_throw() {
    const char* why = nullptr;
    // The reason for a refusal is dropped: callers get the same exception for every failure to
    // open.
    if (size_ < 0 || !parse_index(start_, static_cast<uint64_t>(size_), &index_, &why)) fail_init();
}

PackReader::~PackReader() {
    std::unordered_map<uint32_t, std::unique_ptr<uint8_t[]>> dropped;
    {
        Exclusive lock(buffer_lock_);
        // The buffers are swapped out under the lock and freed after it. The handles below are
        // also closed without it, since the hooked CloseHandle takes this lock.
        dropped.swap(buffers_);
    }
    dropped.clear();
    index_ = PackIndex{};
    view_.reset();
    // CreateFileMappingA reports failure as null and CreateFileA as INVALID_HANDLE_VALUE, so both
    // values mean nothing to close.
    if (mapping_ != nullptr && mapping_ != INVALID_HANDLE_VALUE) CloseHandle(mapping_);
    if (file_ != nullptr && file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
}

bool PackReader::contains(const char* name) const noexcept {
    try {
        // The lookup builds a std::string from the name, which may throw; that counts as not
        // found.
        return name != nullptr && index_.names.count(name) != 0;
    } catch (...) {
        return false;
    }
}

bool PackReader::load(const char* name, LoadedEntry& out) noexcept {
    out = LoadedEntry{};
    if (name == nullptr) return false;
    try {
        const auto found = index_.names.find(name);
        if (found == index_.names.end()) return false;
        const PackEntry& entry = index_.entries[found->second];
        uint64_t offset = 0, length = 0;
        if (!entry_span(entry, static_cast<uint64_t>(size_), &offset, &length)) return false;
        const uint8_t* data = start_ + offset;
        if (entry.kind == kKindStored) {
            // Id 0 marks an entry without a buffer, so release has nothing to free for it.
            out = LoadedEntry{static_cast<uint32_t>(length), data, 0};
            return true;
        }
        if (entry.kind != kKindLz4 && entry.kind != kKindZstd) return false;
        std::unique_ptr<uint8_t[]> buffer;
        uint32_t raw = 0;
        const char* why = nullptr;
        // Decompression runs outside the lock.
        if (!decode_compressed(entry.kind, data, length, &buffer, &raw, &why)) return false;
        // An entry with raw size 0 succeeds with out still empty: null data and id 0.
        if (raw == 0) return true;
        // Taken before the move below empties the pointer; the move does not change the address of
        // the bytes.
        const uint8_t* bytes = buffer.get();
        uint32_t id = 0;
        {
            Exclusive lock(buffer_lock_);
            id = draw_buffer_id(next_buffer_id_);
            // Once the counter wraps, an id may still belong to a live buffer. After 0xFFFFFFFF
            // comes 1, as 0 is skipped; if 1 is still held, this load fails rather than disturb
            // that buffer, and the next one draws 2.
            if (buffers_.count(id) != 0) id = 0;
            else buffers_.emplace(id, std::move(buffer));
        }
        if (id == 0) return false;  // buffer freed here, outside the lock
        out = LoadedEntry{raw, bytes, id};
        return true;
    } catch (...) {
        out = LoadedEntry{};
        return false;
    }
}

bool PackReader::release(LoadedEntry& entry) noexcept {
    const uint32_t id = entry.buffer_id;
    // The caller's record is emptied first, so releasing it again finds id 0 and does nothing. An
    // id the map does not hold also gives true.
    entry = LoadedEntry{};
    if (id == 0) return true;
    try {
        std::unique_ptr<uint8_t[]> freed;
        {
            Exclusive lock(buffer_lock_);
            const auto found = buffers_.find(id);
            if (found != buffers_.end()) {
                // Moved out so that the memory is freed when freed leaves scope, after the lock is
                // gone.
                freed = std::move(found->second);
                buffers_.erase(found);
            }
        }
        return true;
    } catch (...) {
        return false;
    }
}

size_t PackReader::buffer_count() const noexcept {
    Exclusive lock(buffer_lock_);
    return buffers_.size();
}

}  // namespace MyPack
