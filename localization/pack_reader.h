// The module's resource pack: opened from its own resource or from a file,
// its index checked whole (pack_format.h), its entries served in place or
// decompressed into buffers the reader keeps until they are released.
#pragma once
#include <windows.h>

#include <stdint.h>

#include <atomic>
#include <memory>
#include <unordered_map>

#include "pack_format.h"

namespace MyPack {

// Holds the start of the pack's bytes; the kinds below decide what giving
// them up means.
class IMapViewGuard {
public:
    explicit IMapViewGuard(const void* base) : base_(static_cast<const uint8_t*>(base)) {}
    virtual ~IMapViewGuard() = default;
    IMapViewGuard(const IMapViewGuard&) = delete;
    IMapViewGuard& operator=(const IMapViewGuard&) = delete;
    const uint8_t* base() const { return base_; }

protected:
    const uint8_t* base_;
};

// A mapped view of a pack file: unmapped with the guard.
class MapViewGuard : public IMapViewGuard {
public:
    using IMapViewGuard::IMapViewGuard;
    ~MapViewGuard() override;
};

// Memory the reader does not own (the module's resource): nothing to free.
class VirtMapViewGuard : public IMapViewGuard {
public:
    using IMapViewGuard::IMapViewGuard;
};

// One loaded entry. buffer_id 0: the data lie in the pack itself.
struct LoadedEntry {
    uint32_t size;
    const uint8_t* data;
    uint32_t buffer_id;
};

class PackReader {
public:
    // Both throw std::runtime_error("Error initialize pack") on any failure.
    static std::unique_ptr<PackReader> open_file(const char* path);
    static std::unique_ptr<PackReader> open_memory(const void* start, uint64_t size);
    ~PackReader();
    PackReader(const PackReader&) = delete;
    PackReader& operator=(const PackReader&) = delete;

    bool contains(const char* name) const noexcept;
    // Fills out with the entry (decompressed into a buffer of its own for
    // kinds 2 and 3; every load decompresses again). False, with out empty,
    // for an absent name, a damaged entry or an unknown kind.
    bool load(const char* name, LoadedEntry& out) noexcept;
    // Frees what load kept for the entry and empties the record.
    bool release(LoadedEntry& entry) noexcept;

    uint64_t size() const { return size_; }
    // Buffers held for loaded entries (for tests).
    size_t buffer_count() const noexcept;

private:
    PackReader() = default;
    void parse_or_throw();

    HANDLE file_ = INVALID_HANDLE_VALUE;
    HANDLE mapping_ = nullptr;
    std::unique_ptr<IMapViewGuard> view_;
    int64_t size_ = 0;
    const uint8_t* start_ = nullptr;
    PackIndex index_;
    mutable SRWLOCK buffer_lock_ = SRWLOCK_INIT;
    std::unordered_map<uint32_t, std::unique_ptr<uint8_t[]>> buffers_;
    std::atomic<uint32_t> next_buffer_id_{1};
};

}  // namespace MyPack
