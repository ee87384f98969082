// SHA-1 (FIPS 180-1), the agent library's own: it drives the random pool and serves the sealing
// object's key derivation. Incremental (begin, add, end) and one-shot.
#pragma once

#include <cstddef>
#include <cstdint>

struct Sha1Context {
    uint32_t state[5];
    uint32_t count[2];   // message length in bytes, low word first
    uint8_t block[64];   // input not yet digested
};

// Each returns 0, -1 for a null context, -2 for null data (with a non-zero length) or output.
int Sha1Begin(Sha1Context* ctx);
int Sha1Add(Sha1Context* ctx, const void* data, size_t length);
// Writes the 20-byte digest and leaves the context begun afresh.
int Sha1End(Sha1Context* ctx, uint8_t digest[20]);

// digest = SHA-1(data[0..length)).
void Sha1Digest(const void* data, size_t length, uint8_t digest[20]);
