// A bounded cursor over bytes from outside: files, packs, saves, resources.
//
// Every read checks the bytes that remain. The first failure sticks: it keeps
// its reason, later reads return zeros and move nothing, so a reader makes
// all its reads, checks ok() once at the end and only then fills its output.
// Offsets and lengths are worked in 64 bits, so no u32 sum can wrap past a
// check. Little-endian unless the name says be (TrueType and the like).
//
//     ByteReader r(data, size);
//     uint32_t count = r.u32();
//     const uint8_t* rows = r.take(uint64_t(count) * 12);
//     if (!r.ok()) return refuse(r.error());
//
// Platform-free: no windows.h, nothing allocated, nothing thrown.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace kestrav {

// offset + length lies within size (all 64-bit, no wrap).
constexpr bool span_fits(uint64_t offset, uint64_t length, uint64_t size) {
    return offset <= size && length <= size - offset;
}

inline uint16_t load_u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t load_u32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t load_u16be(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t load_u32be(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline void store_u32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

class ByteReader {
public:
    ByteReader() = default;
    ByteReader(const void* data, uint64_t size) : data_(static_cast<const uint8_t*>(data)), size_(data ? size : 0) {}

    bool ok() const { return error_ == nullptr; }
    // The first failure's reason, or null.
    const char* error() const { return error_; }
    uint64_t size() const { return size_; }
    uint64_t offset() const { return pos_; }
    uint64_t remaining() const { return size_ - pos_; }
    const uint8_t* data() const { return data_; }

    // Marks the reader failed (the first reason stays); returns false.
    bool fail(const char* reason) {
        if (error_ == nullptr) error_ = reason ? reason : "failed";
        return false;
    }
    // fail(reason) unless cond holds; returns cond (false once failed).
    bool check(bool cond, const char* reason) {
        if (!cond) fail(reason);
        return ok();
    }

    // The next n bytes in place, or null (and failed) when fewer remain.
    const uint8_t* take(uint64_t n, const char* reason = "truncated") {
        if (!ok()) return nullptr;
        if (n > remaining()) {
            fail(reason);
            return nullptr;
        }
        const uint8_t* p = data_ + pos_;
        pos_ += n;
        return p;
    }
    bool skip(uint64_t n, const char* reason = "truncated") {
        take(n, reason);
        return ok();
    }
    // Moves to an absolute offset (size itself allowed).
    bool seek(uint64_t offset, const char* reason = "offset past the end") {
        if (!ok()) return false;
        if (offset > size_) return fail(reason);
        pos_ = offset;
        return true;
    }

    uint8_t u8() {
        const uint8_t* p = take(1);
        return p ? p[0] : 0;
    }
    uint16_t u16() {
        const uint8_t* p = take(2);
        return p ? load_u16(p) : 0;
    }
    uint32_t u32() {
        const uint8_t* p = take(4);
        return p ? load_u32(p) : 0;
    }
    int32_t i32() { return int32_t(u32()); }
    uint64_t u64() {
        uint64_t lo = u32();
        return lo | uint64_t(u32()) << 32;
    }
    uint16_t u16be() {
        const uint8_t* p = take(2);
        return p ? load_u16be(p) : 0;
    }
    uint32_t u32be() {
        const uint8_t* p = take(4);
        return p ? load_u32be(p) : 0;
    }

    // Copies n bytes; on failure out is left as it was.
    bool bytes(void* out, uint64_t n) {
        const uint8_t* p = take(n);
        if (p && n) memcpy(out, p, size_t(n));
        return ok();
    }

    // A fixed field of `field` bytes, copied into out[out_size] up to its
    // first NUL, cut to out_size - 1, always terminated. The cursor moves by
    // the whole field. A field without a NUL is accepted unless
    // need_terminator is set.
    bool field_string(char* out, size_t out_size, uint64_t field, bool need_terminator = false) {
        const uint8_t* p = take(field);
        if (p == nullptr) return false;
        const void* nul = field ? memchr(p, 0, size_t(field)) : nullptr;
        if (need_terminator && nul == nullptr) return fail("field without terminator");
        if (out_size == 0) return true;
        size_t n = nul ? size_t(static_cast<const uint8_t*>(nul) - p) : size_t(field);
        if (n > out_size - 1) n = out_size - 1;
        memcpy(out, p, n);
        out[n] = 0;
        return true;
    }
    // A NUL-terminated string in place, the NUL within the bytes that
    // remain; the cursor moves past the NUL. Null (and failed) without one.
    const char* c_string(const char* reason = "string without terminator") {
        if (!ok()) return nullptr;
        const uint8_t* p = data_ + pos_;
        const void* nul = memchr(p, 0, size_t(remaining()));
        if (nul == nullptr) {
            fail(reason);
            return nullptr;
        }
        pos_ += uint64_t(static_cast<const uint8_t*>(nul) - p) + 1;
        return reinterpret_cast<const char*>(p);
    }

    // A reader over [offset, offset + length) of these bytes, or a failed
    // one (this reader fails too) when the span does not fit.
    ByteReader sub(uint64_t offset, uint64_t length, const char* reason = "span past the end") {
        if (ok() && span_fits(offset, length, size_)) return ByteReader(data_ + offset, length);
        fail(reason);
        ByteReader failed;
        failed.fail(error_);
        return failed;
    }

private:
    const uint8_t* data_ = nullptr;
    uint64_t size_ = 0;
    uint64_t pos_ = 0;
    const char* error_ = nullptr;
};

}  // namespace kestrav
