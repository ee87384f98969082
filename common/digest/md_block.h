// The block-buffered update and the length-padding final that SHA-1 and MD5 share (Merkle-Damgard
// with 64-byte blocks and a 64-bit bit count). Internal to the digest folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/bytes.h"

namespace digest_detail {

// Adds `length` bytes to the state: tops up a partly filled buffer first, then hands whole blocks
// of word-aligned input to the compression routine in one call and copies misaligned blocks into
// the buffer one at a time; the tail stays in the buffer.
template <class State, class Compress>
void block_update(State* s, const void* data, size_t length, Compress compress) {
    if (length == 0) return;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint64_t bits = (uint64_t(s->count_hi) << 32 | s->count_lo) + uint64_t(length) * 8;
    s->count_lo = uint32_t(bits);
    s->count_hi = uint32_t(bits >> 32);
    constexpr size_t B = sizeof(s->buffer);
    if (s->buffered) {
        size_t take = B - s->buffered;
        if (length < take) {
            std::memcpy(s->buffer + s->buffered, p, length);
            s->buffered += uint32_t(length);
            return;
        }
        std::memcpy(s->buffer + s->buffered, p, take);
        compress(s->h, s->buffer, 1);
        p += take;
        length -= take;
        s->buffered = 0;
    }
    size_t blocks = length / B;
    if (blocks) {
        if ((reinterpret_cast<uintptr_t>(p) & 3) == 0) {
            compress(s->h, p, blocks);
        } else {
            for (size_t i = 0; i < blocks; ++i) {
                std::memcpy(s->buffer, p + i * B, B);
                compress(s->h, s->buffer, 1);
            }
        }
        p += blocks * B;
        length -= blocks * B;
    }
    if (length) std::memcpy(s->buffer, p, length);
    s->buffered = uint32_t(length);
}

// Appends 0x80, zero-fills to 56 bytes (compressing an extra block when needed) and the bit count
// in the digest's byte order, then compresses the last block.
template <bool BigEndian, class State, class Compress>
void block_final(State* s, Compress compress) {
    constexpr size_t B = sizeof(s->buffer);
    size_t n = s->buffered;
    s->buffer[n++] = 0x80;
    if (n > B - 8) {
        std::memset(s->buffer + n, 0, B - n);
        compress(s->h, s->buffer, 1);
        n = 0;
    }
    std::memset(s->buffer + n, 0, B - 8 - n);
    if constexpr (BigEndian) {
        base::store_be32(s->buffer + B - 8, s->count_hi);
        base::store_be32(s->buffer + B - 4, s->count_lo);
    } else {
        base::store_le32(s->buffer + B - 8, s->count_lo);
        base::store_le32(s->buffer + B - 4, s->count_hi);
    }
    compress(s->h, s->buffer, 1);
    s->buffered = 0;
}

}  // namespace digest_detail
