// MD5 (RFC 1321) over the shared compression kernel.
#include "common/digest/md5.h"

#include "base/bytes.h"
#include "base/crypto/md5.h"
#include "common/digest/block_count.h"
#include "common/digest/md_block.h"

// Update and final both compress through this wrapper, so padding blocks are counted as well as
// message blocks.
void MD5_compress(uint32_t h[4], const uint8_t* data, size_t blocks) {
    digest_detail::count_compressed(blocks);
    base::crypto::md5_compress(h, data, blocks);
}

// The buffer is left as it is, because bytes beyond buffered are written before they are read.
void MD5_init(MD5_STATE* s) {
    s->h[0] = 0x67452301;
    s->h[1] = 0xefcdab89;
    s->h[2] = 0x98badcfe;
    s->h[3] = 0x10325476;
    s->count_lo = s->count_hi = 0;
    s->buffered = 0;
}

void MD5_update(MD5_STATE* s, const void* data, size_t length) {
    digest_detail::block_update(s, data, length, MD5_compress);
}

void MD5_final(uint8_t out[MD5_DIGEST_LENGTH], MD5_STATE* s) {
    // False stores the bit count little-endian, low word first. The chaining words are not reset,
    // so MD5_init must precede the next message.
    digest_detail::block_final<false>(s, MD5_compress);
    for (int i = 0; i < 4; ++i) base::store_le32(out + 4 * i, s->h[i]);
}
