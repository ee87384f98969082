/*
 * Computes MD5, MD2 and SHA-1 over data arriving in pieces, and can save a digest midway and
 * resume it later. MD5 and SHA-1 share one buffering routine and one saved form, and at init they
 * choose a compression function by processor class. MD2 has 16-byte blocks and its own buffering.
 * Each final step feeds its padding through the normal update before writing the digest. A saved
 * state does not contain the chosen compression function, so an MD5 or SHA-1 context must be
 * initialised before a state is read into it.
 */
#include "cryptocore/digest/cc_digest_engines.h"

#include <cstdint>
#include <cstring>

#include "base/bytes.h"
#include "base/crypto/md2.h"
#include "base/crypto/md5.h"
#include "base/crypto/sha1.h"
#include "base/wipe.h"
#include "cryptocore/cpu/cc_cpu.h"

namespace {

// `last` is the start of the last block, not the end of the data: for 128 bytes it is first + 64,
// giving 64 / 64 + 1 = 2. Equal pointers mean one block, so an empty range cannot be expressed.
size_t blocks_in_range(const uint8_t* first, const uint8_t* last) {
    return size_t(last - first) / 64 + 1;
}

bool word_aligned(const uint8_t* p) { return (reinterpret_cast<uintptr_t>(p) & 3) == 0; }

// The buffering both MD5 and SHA-1 share: completes a partly filled buffer, compresses whole
// word-aligned blocks in place in one call (misaligned ones one at a time through the buffer) and
// keeps the tail. `buffered` is the count before the call.
template <class Routine>
void feed(uint32_t* state, uint8_t buffer[64], uint32_t buffered, const uint8_t* data,
          uint32_t length, Routine routine) {
    // Returns before any memcpy, so a null pointer with length 0 is harmless.
    if (length == 0) return;
    if (buffered) {
        // With 60 bytes buffered and 10 arriving, take is 4: the block is completed and
        // compressed, and the other 6 bytes start the buffer afresh at the end.
        const uint32_t take = 64 - buffered;
        if (length < take) {
            std::memcpy(buffer + buffered, data, length);
            return;
        }
        std::memcpy(buffer + buffered, data, take);
        routine(state, buffer, buffer);
        data += take;
        length -= take;
    }
    if (length >= 64) {
        // Rounds down to whole blocks: 150 bytes give 128, with 22 left for the buffer.
        const uint32_t whole = length & ~63u;
        if (word_aligned(data)) {
            routine(state, data, data + whole - 64);
        } else {
            // The buffer is free as scratch space here, because a partly filled one was completed
            // and compressed above.
            for (uint32_t i = 0; i < whole; i += 64) {
                std::memcpy(buffer, data + i, 64);
                routine(state, buffer, buffer);
            }
        }
        data += whole;
        length -= whole;
    }
    // The tail goes to the start of the buffer. The new count is not stored here; each caller
    // derives it from its own totals.
    if (length) std::memcpy(buffer, data, length);
}

// The state form MD5 and SHA-1 share: version, bit count, the chaining words, the buffered bytes;
// numbers in the digest's own byte order.
template <uint32_t Words, bool Little>
bool write_form(base::ByteWriter& out, uint64_t bits, const uint32_t* words, const uint8_t* buffer) {
    out.put_u8(cc_digest_state_version);
    if (Little) out.put_u64le(bits);
    else out.put_u64be(bits);
    for (uint32_t i = 0; i < Words; ++i) {
        if (Little) out.put_u32le(words[i]);
        else out.put_u32be(words[i]);
    }
    // The number of buffered bytes is not written separately but follows from the bit count: 800
    // bits are 100 bytes, so 36 are buffered.
    out.put_bytes(buffer, bits / 8 % 64);
    return out.ok();
}

// Reads the shared form into bits, words and buffer only when all of it is consistent: the
// version, a whole number of bytes, and exactly the buffered bytes the length calls for after it.
template <uint32_t Words, bool Little>
bool read_form(base::ByteReader& in, uint64_t& bits, uint32_t* words, uint8_t* buffer) {
    uint8_t version = 0;
    uint64_t count = 0;
    // The words are read into a local array first, so a form that turns out bad leaves the
    // caller's state untouched.
    uint32_t read[Words] = {};
    bool good = in.read_u8(version) && version == cc_digest_state_version &&
                (Little ? in.read_u64le(count) : in.read_u64be(count)) && count % 8 == 0;
    for (uint32_t i = 0; good && i < Words; ++i) {
        good = Little ? in.read_u32le(read[i]) : in.read_u32be(read[i]);
    }
    // The rest must match exactly. This rejects both truncated and overlong input, and keeps the
    // copy below 64 bytes, within the buffer.
    good = good && in.remaining() == count / 8 % 64;
    if (good) {
        bits = count;
        std::memcpy(words, read, sizeof read);
        in.read_bytes(buffer, in.remaining());
    }
    base::secure_wipe(read, sizeof read);
    return good;
}

}  // namespace

// ---- MD5

void cc_md5_compress(uint32_t state[4], const uint8_t* first, const uint8_t* last) {
    base::crypto::md5_compress(state, first, blocks_in_range(first, last));
}

void cc_md5_compress_len(uint32_t state[4], const uint8_t* data, uint32_t length) {
    base::crypto::md5_compress(state, data, length / 64);
}

// Converts the range convention to a length. The 64 added accounts for the block at `last`, so
// equal pointers give one block.
void cc_md5_compress_len_adapter(uint32_t state[4], const uint8_t* first, const uint8_t* last) {
    cc_md5_compress_len(state, first, uint32_t(last - first) + 64);
}

// Rounds up to whole words, so a byte_count of 5 writes 8 bytes and the output must have room for
// them.
void cc_md5_encode_le(uint8_t* output, const uint32_t* words, uint32_t byte_count) {
    for (uint32_t i = 0; i < (byte_count + 3) / 4; ++i) base::store_le32(output + 4 * i, words[i]);
}

int cc_md5_init(cc_md5_context* context) {
    // Both choices end in the same md5_compress and differ just in how the block count is passed.
    context->compress = cc_cpu_get_class() == cc_cpu_class_amd_k6 ? cc_md5_compress_len_adapter
                                                                   : cc_md5_compress;
    // The old buffer contents stay, but a count of 0 means they are overwritten before use.
    context->buffered = 0;
    context->state[0] = 0x67452301;
    context->state[1] = 0xEFCDAB89;
    context->state[2] = 0x98BADCFE;
    context->state[3] = 0x10325476;
    context->bits_low = context->bits_high = 0;
    return 0;
}

int cc_md5_update(cc_md5_context* context, const uint8_t* data, uint32_t length) {
    const uint32_t added = length << 3;
    context->bits_low += added;
    // A sum smaller than the number added has wrapped, so one is carried into the high word.
    if (context->bits_low < added) ++context->bits_high;
    // Adds the three bits that the shift by 3 lost: a length of 0x20000001 adds 8 to the low word
    // and 1 to the high word.
    context->bits_high += length >> 29;
    const uint32_t buffered = uint32_t(context->buffered);
    feed(context->state, context->buffer, buffered, data, length, context->compress);
    context->buffered = int32_t((buffered + length) & 63);
    return 0;
}

int cc_md5_final(cc_md5_context* context, uint8_t output[16]) {
    uint8_t padding[72] = {0x80};
    const uint32_t used = uint32_t(context->buffered);
    // Brings the message to 56 bytes modulo 64, with at least one byte for the 0x80 mark. 55
    // buffered bytes need 1 and 56 need 64, so pad + 8 is at most 72, the size of the array.
    const uint32_t pad = used < 56 ? 56 - used : 120 - used;
    // The bit count is copied into the padding before the update below, which adds the padding's
    // own length to it.
    base::store_le32(padding + pad, context->bits_low);
    base::store_le32(padding + pad + 4, context->bits_high);
    cc_md5_update(context, padding, pad + 8);
    cc_md5_encode_le(output, context->state, 16);
    // Leaves the context ready for a new message.
    cc_md5_init(context);
    return 0;
}

bool cc_md5_state_write(const cc_md5_context* context, base::ByteWriter& out) {
    const uint64_t bits = uint64_t(context->bits_high) << 32 | context->bits_low;
    return write_form<4, true>(out, bits, context->state, context->buffer);
}

bool cc_md5_state_read(cc_md5_context* context, base::ByteReader& in) {
    uint64_t bits = 0;
    // On failure the context is unchanged. On success its words and buffer are already filled, and
    // the counters follow from the bit count. The compress pointer is not set here.
    if (!read_form<4, true>(in, bits, context->state, context->buffer)) return false;
    context->bits_low = uint32_t(bits);
    context->bits_high = uint32_t(bits >> 32);
    context->buffered = int32_t(bits / 8 % 64);
    return true;
}

// ---- MD2

void cc_md2_compress(cc_md2_context* context, uint8_t checksum[16], const uint8_t block[16]) {
    base::crypto::md2_compress(context->state, checksum, block);
}

int cc_md2_init(cc_md2_context* context) {
    // MD2 starts from an all-zero state and checksum, so clearing the context is the whole setup.
    std::memset(context, 0, sizeof *context);
    return 0;
}

int cc_md2_update(cc_md2_context* context, const uint8_t* data, uint32_t length) {
    const uint32_t buffered = context->buffered;
    context->buffered = (buffered + length) & 15;
    if (buffered + length < 16) {
        std::memcpy(context->buffer + buffered, data, length);
        return 0;
    }
    // With 5 bytes buffered and 40 arriving, i is 11: one block is completed, a second is taken
    // straight from the data, and 13 bytes remain, matching (5 + 40) & 15. With nothing buffered,
    // the first block still passes through the buffer.
    uint32_t i = 16 - buffered;
    std::memcpy(context->buffer + buffered, data, i);
    cc_md2_compress(context, context->checksum, context->buffer);
    for (; i + 16 <= length; i += 16) cc_md2_compress(context, context->checksum, data + i);
    std::memcpy(context->buffer, data + i, length - i);
    return 0;
}

int cc_md2_final(cc_md2_context* context, uint8_t output[16]) {
    uint8_t padding[16];
    // Between 1 and 16 bytes are added, each holding that number: 13 buffered bytes get three
    // bytes of 3, and an empty buffer gets a full block of 16s.
    const uint32_t pad = 16 - context->buffered;
    std::memset(padding, int(pad), pad);
    cc_md2_update(context, padding, pad);
    uint8_t checksum[16];
    // The padding has completed the last message block, so the checksum is now final and goes in
    // as one more block. A copy is used because compressing a block changes context->checksum.
    std::memcpy(checksum, context->checksum, 16);
    cc_md2_update(context, checksum, 16);
    std::memcpy(output, context->state, 16);
    base::secure_wipe(checksum, sizeof checksum);
    // The MD5 and SHA-1 finals set the context up again, but this one wipes it, so call
    // cc_md2_init before reuse.
    base::secure_wipe(context, sizeof *context);
    return 0;
}

bool cc_md2_state_write(const cc_md2_context* context, base::ByteWriter& out) {
    out.put_u8(cc_digest_state_version);
    // MD2 keeps no message length from which the buffered count could be derived, so the count is
    // stored. The form takes 34 bytes plus the buffered ones.
    out.put_u8(uint8_t(context->buffered));
    out.put_bytes(context->state, 16);
    out.put_bytes(context->checksum, 16);
    out.put_bytes(context->buffer, context->buffered);
    return out.ok();
}

bool cc_md2_state_read(cc_md2_context* context, base::ByteReader& in) {
    uint8_t version = 0;
    uint8_t buffered = 0;
    cc_md2_context read{};
    // The count is checked to be below 16 before it is used as a length for the 16-byte buffer.
    // Everything goes into a local context, which replaces the caller's once the whole form has
    // proved good.
    const bool good = in.read_u8(version) && version == cc_digest_state_version &&
                      in.read_u8(buffered) && buffered < 16 && in.read_bytes(read.state, 16) &&
                      in.read_bytes(read.checksum, 16) && in.remaining() == buffered &&
                      in.read_bytes(read.buffer, buffered);
    if (good) {
        read.buffered = buffered;
        *context = read;
    }
    base::secure_wipe(&read, sizeof read);
    return good;
}

// ---- SHA-1

void cc_sha1_compress(uint32_t state[5], const uint8_t* first, const uint8_t* last) {
    base::crypto::sha1_compress_generic(state, first, blocks_in_range(first, last));
}

void cc_sha1_compress_fam6(uint32_t state[5], const uint8_t* first, const uint8_t* last) {
    base::crypto::sha1_compress_ppro(state, first, blocks_in_range(first, last));
}

void cc_sha1_compress_noswap(uint32_t state[5], const uint8_t* first, const uint8_t* last) {
    base::crypto::sha1_compress_p4(state, first, blocks_in_range(first, last));
}

void cc_sha1_compress_len(uint32_t state[5], const uint8_t* data, uint32_t length) {
    base::crypto::sha1_compress_generic(state, data, length / 64);
}

void cc_sha1_compress_len_adapter(uint32_t state[5], const uint8_t* first, const uint8_t* last) {
    cc_sha1_compress_len(state, first, uint32_t(last - first) + 64);
}

// Counts words, whereas cc_md5_encode_le counts bytes.
void cc_sha1_encode_be(uint8_t* output, const uint32_t* words, uint32_t word_count) {
    for (uint32_t i = 0; i < word_count; ++i) base::store_be32(output + 4 * i, words[i]);
}

void cc_sha1_reset(cc_sha1_context* context) {
    context->state[0] = 0x67452301;
    context->state[1] = 0xEFCDAB89;
    context->state[2] = 0x98BADCFE;
    context->state[3] = 0x10325476;
    context->state[4] = 0xC3D2E1F0;
    context->bytes_high = context->bytes_low = 0;
    // The routine is chosen at each reset, so a class forced later takes effect at the next init
    // or final. Class 3 also stands for processor families the probe does not list.
    switch (cc_cpu_get_class()) {
        case 3: context->compress = cc_sha1_compress_noswap; break;
        case 6:
        case 7: context->compress = cc_sha1_compress_fam6; break;
        case 0x17:
        case 0x28: context->compress = cc_sha1_compress_len_adapter; break;
        default: context->compress = cc_sha1_compress; break;
    }
}

int cc_sha1_init(cc_sha1_context* context) {
    cc_sha1_reset(context);
    return 0;
}

void cc_sha1_update_with(cc_sha1_context* context, const uint8_t* data, uint32_t length,
                         cc_sha1_block_fn routine) {
    // SHA-1 has no separate buffered count; the low six bits of the byte total serve as one. They
    // must be read before the length is added.
    const uint32_t buffered = context->bytes_low & 63;
    context->bytes_low += length;
    if (context->bytes_low < length) ++context->bytes_high;
    feed(context->state, context->buffer, buffered, data, length, routine);
}

int cc_sha1_update(cc_sha1_context* context, const uint8_t* data, uint32_t length) {
    cc_sha1_update_with(context, data, length, context->compress);
    return 0;
}

void cc_sha1_final_with(cc_sha1_context* context, uint8_t output[20], cc_sha1_block_fn routine) {
    alignas(8) uint8_t padding[72] = {0x80};
    const uint32_t used = context->bytes_low & 63;
    // The padding includes the 8-byte length and needs a byte for the 0x80 mark, so 8 free bytes
    // are too few. 55 buffered bytes get 9, while 56 get 72, which fills the array.
    const uint32_t pad = 64 - used <= 8 ? 128 - used : 64 - used;
    // Turns the byte total into bits across both words: 0x20000000 bytes give a high word of 1 and
    // a low word of 0. This happens before the update below counts the padding as well.
    const uint32_t bits_high = context->bytes_high << 3 | context->bytes_low >> 29;
    base::store_be32(padding + pad - 8, bits_high);
    base::store_be32(padding + pad - 4, context->bytes_low << 3);
    cc_sha1_update_with(context, padding, pad, routine);
    cc_sha1_encode_be(output, context->state, 5);
    cc_sha1_reset(context);
}

int cc_sha1_final(cc_sha1_context* context, uint8_t output[20]) {
    cc_sha1_final_with(context, output, context->compress);
    return 0;
}

bool cc_sha1_state_write(const cc_sha1_context* context, base::ByteWriter& out) {
    const uint64_t bytes = uint64_t(context->bytes_high) << 32 | context->bytes_low;
    // The context counts bytes but the shared form holds bits, hence the shift by 3.
    return write_form<5, false>(out, bytes << 3, context->state, context->buffer);
}

bool cc_sha1_state_read(cc_sha1_context* context, base::ByteReader& in) {
    uint64_t bits = 0;
    if (!read_form<5, false>(in, bits, context->state, context->buffer)) return false;
    context->bytes_low = uint32_t(bits >> 3);
    // The shift of 35 is 3 to get from bits to bytes plus 32 to reach the high word. As with MD5,
    // the compress pointer stays as init set it.
    context->bytes_high = uint32_t(bits >> 35);
    return true;
}
