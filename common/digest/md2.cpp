// MD2 (RFC 1319). The state and checksum hold byte values in 32-bit entries.
#include "common/digest/md2.h"

#include <cstring>

#include "base/crypto/md2.h"
#include "base/wipe.h"

namespace {

void md2_block(MD2_STATE* s, const uint8_t* block) {
    base::crypto::md2_compress(s->state, s->checksum, block);
}

}  // namespace

void MD2_init(MD2_STATE* s) { std::memset(s, 0, sizeof *s); }

void MD2_update(MD2_STATE* s, const void* data, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (length) {
        // With 10 bytes buffered and 20 supplied, 6 complete a block and 14 stay behind. A full
        // buffer is compressed at once, so 0 to 15 bytes remain between calls and the final step
        // has room for padding.
        size_t take = MD2_BLOCK_LENGTH - s->buffered;
        if (take > length) take = length;
        std::memcpy(s->buffer + s->buffered, p, take);
        s->buffered += uint32_t(take);
        p += take;
        length -= take;
        if (s->buffered == MD2_BLOCK_LENGTH) {
            md2_block(s, s->buffer);
            s->buffered = 0;
        }
    }
}

void MD2_final(uint8_t out[MD2_DIGEST_LENGTH], MD2_STATE* s) {
    // The pad byte is also the pad length: 13 buffered bytes get three bytes of 3, and an empty
    // buffer gets a whole block of 16s.
    uint8_t pad = uint8_t(MD2_BLOCK_LENGTH - s->buffered);  // 1..16
    std::memset(s->buffer + s->buffered, pad, pad);
    md2_block(s, s->buffer);
    // Taken after the padding block, which counts towards the checksum, and narrowed to bytes
    // because the entries are 32 bits wide.
    uint8_t checksum[16];
    for (int i = 0; i < 16; ++i) checksum[i] = uint8_t(s->checksum[i]);
    md2_block(s, checksum);  // the checksum goes in as the last block
    for (int i = 0; i < 16; ++i) out[i] = uint8_t(s->state[i]);
    s->buffered = 0;
    base::secure_wipe(checksum, sizeof checksum);
}
