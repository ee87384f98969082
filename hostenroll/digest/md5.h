// MD5 (RFC 1321), the agent library's own: incremental and one-shot. The configuration record's
// random filler digests its seed text with it.
#pragma once

#include <cstddef>
#include <cstdint>

struct Md5Context {
    uint32_t count[2];   // message length in bits, low word first
    uint32_t state[4];
    uint8_t block[64];   // input not yet digested
};

void Md5Begin(Md5Context* ctx);
void Md5Add(Md5Context* ctx, const void* data, size_t length);
// Writes the 16-byte digest and wipes the context.
void Md5End(Md5Context* ctx, uint8_t digest[16]);

// digest = MD5(data[0..length)).
void MD5Buffer(uint8_t digest[16], const void* data, size_t length);
