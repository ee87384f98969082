// SHA-1 over the shared compression kernel, its variant chosen by processor class.
#include "common/digest/sha1.h"

#include "base/bytes.h"
#include "base/crypto/sha1.h"
#include "common/cpu/cpu_probe.h"
#include "common/digest/block_count.h"
#include "common/digest/md_block.h"

// Each variant counts its blocks in the same way, so the thread's count does not depend on the
// processor.
void SHA1_compress_generic(uint32_t h[5], const uint8_t* data, size_t blocks) {
    digest_detail::count_compressed(blocks);
    base::crypto::sha1_compress_generic(h, data, blocks);
}
void SHA1_compress_ppro(uint32_t h[5], const uint8_t* data, size_t blocks) {
    digest_detail::count_compressed(blocks);
    base::crypto::sha1_compress_ppro(h, data, blocks);
}
void SHA1_compress_p4(uint32_t h[5], const uint8_t* data, size_t blocks) {
    digest_detail::count_compressed(blocks);
    base::crypto::sha1_compress_p4(h, data, blocks);
}

SHA1_COMPRESS_FN SHA1_compress_for_cpu() {
    switch (CPU_variant_choice()) {
        case CPU_VARIANT_P4: return SHA1_compress_p4;
        case CPU_VARIANT_PPRO: return SHA1_compress_ppro;
        default: return SHA1_compress_generic;
    }
}

// Binding null makes the next SHA1_init choose by processor.
void SHA1_bind(SHA1_STATE* s, SHA1_COMPRESS_FN compress) { s->compress = compress; }

void SHA1_init(SHA1_STATE* s) {
    s->h[0] = 0x67452301;
    s->h[1] = 0xefcdab89;
    s->h[2] = 0x98badcfe;
    s->h[3] = 0x10325476;
    s->h[4] = 0xc3d2e1f0;
    s->count_lo = s->count_hi = 0;
    s->buffered = 0;
    // The field is read before init has set it, so a new state must be zeroed or bound first;
    // otherwise stray memory would be called as a function. A reused state keeps its earlier
    // routine.
    if (!s->compress) s->compress = SHA1_compress_for_cpu();
}

void SHA1_update(SHA1_STATE* s, const void* data, size_t length) {
    digest_detail::block_update(s, data, length, s->compress);
}

void SHA1_final(uint8_t out[SHA1_DIGEST_LENGTH], SHA1_STATE* s) {
    // True stores the bit count big-endian, high word first. For a 3-byte message, 0x80 goes to
    // index 3, zeros fill up to index 55, and the 8 count bytes end in 0x18, which is 24 bits.
    digest_detail::block_final<true>(s, s->compress);
    for (int i = 0; i < 5; ++i) base::store_be32(out + 4 * i, s->h[i]);
}
