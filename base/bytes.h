// Bounded byte reading and writing with explicit sizes and byte order. Every file format and wire
// message of the system is parsed with ByteReader and produced with ByteWriter, never by copying a
// struct, so that no length taken from input can reach past the bytes that are really there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// Fixed-width loads and stores at a raw pointer, for code that already checked its bounds
// (block ciphers, digests, record images).
inline uint16_t load_be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint16_t load_le16(const uint8_t* p) { return uint16_t(p[1] << 8 | p[0]); }
inline uint32_t load_be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint32_t load_le32(const uint8_t* p) {
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}
inline uint64_t load_be64(const uint8_t* p) { return uint64_t(load_be32(p)) << 32 | load_be32(p + 4); }
inline uint64_t load_le64(const uint8_t* p) { return uint64_t(load_le32(p + 4)) << 32 | load_le32(p); }
inline void store_be16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
inline void store_le16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void store_be32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}
inline void store_le32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}
inline void store_be64(uint8_t* p, uint64_t v) { store_be32(p, uint32_t(v >> 32)); store_be32(p + 4, uint32_t(v)); }
inline void store_le64(uint8_t* p, uint64_t v) { store_le32(p, uint32_t(v)); store_le32(p + 4, uint32_t(v >> 32)); }

// Reads forward through a byte range. Every read checks what remains first; a failed read
// returns false and leaves the position and the output untouched.
class ByteReader {
public:
    ByteReader() = default;
    ByteReader(const void* data, size_t size) : p_(static_cast<const uint8_t*>(data)), n_(size) {}
    explicit ByteReader(std::span<const uint8_t> s) : p_(s.data()), n_(s.size()) {}

    size_t size() const { return n_; }
    size_t offset() const { return pos_; }
    size_t remaining() const { return n_ - pos_; }
    bool empty() const { return pos_ == n_; }
    const uint8_t* cursor() const { return p_ + pos_; }
    std::span<const uint8_t> rest() const { return {p_ + pos_, n_ - pos_}; }

    bool skip(size_t k) { return take(k) != nullptr; }
    bool peek_u8(uint8_t& v) const {
        if (remaining() < 1) return false;
        v = p_[pos_];
        return true;
    }
    bool read_u8(uint8_t& v) { return fixed(v, 1, [](const uint8_t* q) { return q[0]; }); }
    bool read_u16be(uint16_t& v) { return fixed(v, 2, load_be16); }
    bool read_u16le(uint16_t& v) { return fixed(v, 2, load_le16); }
    bool read_u32be(uint32_t& v) { return fixed(v, 4, load_be32); }
    bool read_u32le(uint32_t& v) { return fixed(v, 4, load_le32); }
    bool read_u64be(uint64_t& v) { return fixed(v, 8, load_be64); }
    bool read_u64le(uint64_t& v) { return fixed(v, 8, load_le64); }
    // A big-endian unsigned integer of 1 to 4 bytes (TLS length fields of 24 bits and the like).
    bool read_uint_be(size_t width, uint32_t& v) {
        if (width == 0 || width > 4 || remaining() < width) return false;
        uint32_t x = 0;
        for (size_t i = 0; i < width; ++i) x = x << 8 | p_[pos_ + i];
        pos_ += width;
        v = x;
        return true;
    }
    // A view of the next k bytes.
    bool read_span(size_t k, std::span<const uint8_t>& out) {
        const uint8_t* q = take(k);
        if (!q) return false;
        out = {q, k};
        return true;
    }
    bool read_bytes(void* dst, size_t k) {
        const uint8_t* q = take(k);
        if (!q) return false;
        if (k) std::memcpy(dst, q, k);
        return true;
    }
    // A reader over the next k bytes; this reader moves past them.
    bool sub(size_t k, ByteReader& out) {
        const uint8_t* q = take(k);
        if (!q) return false;
        out = ByteReader(q, k);
        return true;
    }

private:
    const uint8_t* take(size_t k) {
        if (k > remaining()) return nullptr;
        const uint8_t* q = p_ + pos_;
        pos_ += k;
        return q;
    }
    template <class T, class F>
    bool fixed(T& v, size_t k, F load) {
        const uint8_t* q = take(k);
        if (!q) return false;
        v = static_cast<T>(load(q));
        return true;
    }

    const uint8_t* p_ = nullptr;
    size_t n_ = 0;
    size_t pos_ = 0;
};

// Writes forward, either appending to a growable vector or into a caller's fixed buffer. A write
// that does not fit a fixed buffer writes nothing and marks the writer failed (ok() == false); later
// writes are refused too, so one check at the end is enough.
class ByteWriter {
public:
    explicit ByteWriter(std::vector<uint8_t>& grow) : vec_(&grow) {}
    ByteWriter(void* buf, size_t capacity) : buf_(static_cast<uint8_t*>(buf)), cap_(capacity) {}

    bool ok() const { return ok_; }
    size_t size() const { return vec_ ? vec_->size() : len_; }

    bool put_u8(uint8_t v) { return put_bytes(&v, 1); }
    bool put_u16be(uint16_t v) { uint8_t b[2]; store_be16(b, v); return put_bytes(b, 2); }
    bool put_u16le(uint16_t v) { uint8_t b[2]; store_le16(b, v); return put_bytes(b, 2); }
    bool put_u32be(uint32_t v) { uint8_t b[4]; store_be32(b, v); return put_bytes(b, 4); }
    bool put_u32le(uint32_t v) { uint8_t b[4]; store_le32(b, v); return put_bytes(b, 4); }
    bool put_u64be(uint64_t v) { uint8_t b[8]; store_be64(b, v); return put_bytes(b, 8); }
    bool put_u64le(uint64_t v) { uint8_t b[8]; store_le64(b, v); return put_bytes(b, 8); }
    bool put_uint_be(size_t width, uint32_t v) {
        if (width == 0 || width > 4 || (width < 4 && (v >> (8 * width)) != 0)) return fail();
        uint8_t b[4];
        for (size_t i = 0; i < width; ++i) b[i] = uint8_t(v >> (8 * (width - 1 - i)));
        return put_bytes(b, width);
    }
    bool put_zeros(size_t k) {
        if (!reserve(k)) return false;
        if (vec_) vec_->insert(vec_->end(), k, 0);
        else { std::memset(buf_ + len_, 0, k); len_ += k; }
        return true;
    }
    bool put_bytes(const void* src, size_t k) {
        if (!reserve(k)) return false;
        const uint8_t* s = static_cast<const uint8_t*>(src);
        if (vec_) vec_->insert(vec_->end(), s, s + k);
        else { if (k) std::memcpy(buf_ + len_, s, k); len_ += k; }
        return true;
    }
    bool put_bytes(std::span<const uint8_t> s) { return put_bytes(s.data(), s.size()); }
    bool put_text(std::string_view s) { return put_bytes(s.data(), s.size()); }

private:
    bool fail() { ok_ = false; return false; }
    bool reserve(size_t k) {
        if (!ok_) return false;
        if (!vec_ && k > cap_ - len_) return fail();
        return true;
    }

    std::vector<uint8_t>* vec_ = nullptr;
    uint8_t* buf_ = nullptr;
    size_t cap_ = 0;
    size_t len_ = 0;
    bool ok_ = true;
};

}  // namespace base
