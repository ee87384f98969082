// The process-wide random pool of the agent library: a 20-byte SHA-1 state X gathered once from the
// machine, stepped forward by SHA-1 to hand out bytes. The TLS layer seeds the toolkit's generator
// from it and the sealing object takes its IVs from it.
//
// The pool is unguarded: one thread at a time may use it (the agent uses it from its only thread).
#pragma once

#include <cstdint>

struct RandomPool {
    uint8_t X[20];        // pool value
    uint8_t O[20];        // current output block
    int32_t bytes_left;   // 0-20; the unread bytes are the last bytes_left bytes of O
};

// A {data, length} pair of a byte request.
struct RandomPoolItem {
    uint8_t* data;
    uint32_t length;
};

// The argument of RandomPoolGetBytes: only `output` is read; it names the buffer and the count.
struct RandomPoolRequest {
    RandomPoolItem unused;
    RandomPoolItem output;
};

// Gathers the process-wide pool from the machine. Always 0.
int RandomPoolInit();
// Reads request->output.length bytes from the process-wide pool into request->output.data. Always 0.
int RandomPoolGetBytes(const RandomPoolRequest* request);
// Restarts a pool: with a 20-byte seed X is the seed, with none (null, length 0) X is gathered from
// the machine. 0; 27 for a null pool or another length.
int RandomPoolSeed(RandomPool* pool, const uint8_t* seed, int32_t seed_length);
// 0; -1 for a count of 0 or less, -2 for a null pool, -3 for a null output.
int RandomPoolRead(RandomPool* pool, uint8_t* out, int32_t count);

// X = SHA-1 of six SHA-1 digests over the machine's entropy sources (random_sources.cpp).
void RandomPoolGather(uint8_t x[20]);
