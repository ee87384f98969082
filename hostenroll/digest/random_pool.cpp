/*
 * Produces random bytes in 20-byte blocks by hashing a pool value and stepping that value after
 * each block. Seeding sets X and empties the output, reading drains O and refills it when it runs
 * short, and the process-wide functions apply the same two operations to g_pool, which must be
 * initialised before bytes are drawn.
 */
#include "hostenroll/digest/random_pool.h"

#include <cstring>

#include "hostenroll/digest/sha1.h"

namespace {

RandomPool g_pool{};  // all zeros until RandomPoolInit

// x = x + y as 20-byte big-endian numbers, modulo 2^160.
void add160(uint8_t x[20], const uint8_t y[20]) {
    unsigned carry = 0;
    for (int i = 19; i >= 0; --i) {
        const unsigned sum = unsigned(x[i]) + y[i] + carry;
        x[i] = uint8_t(sum);
        carry = sum >> 8;
    }
}

void refill(RandomPool& pool) {
    // O comes from X before the step; X then becomes X + SHA-1(O), so the next block differs.
    Sha1Digest(pool.X, 20, pool.O);
    pool.bytes_left = 20;
    uint8_t step[20];
    Sha1Digest(pool.O, 20, step);
    add160(pool.X, step);
}

}  // namespace

int RandomPoolSeed(RandomPool* pool, const uint8_t* seed, int32_t seed_length) {
    if (!pool || (seed_length != 0 && seed_length != 20) || (seed_length == 20 && !seed)) return 27;
    // Drops unread output of the old X, so the next read starts with a refill.
    pool->bytes_left = 0;
    if (seed_length == 20) std::memcpy(pool->X, seed, 20);
    else RandomPoolGather(pool->X);
    return 0;
}

int RandomPoolRead(RandomPool* pool, uint8_t* out, int32_t count) {
    if (count <= 0) return -1;
    if (!pool) return -2;
    if (!out) return -3;
    if (pool->bytes_left < 0 || pool->bytes_left > 20) pool->bytes_left = 0;
    // With 5 bytes left and count 30, this copies 5, refills, copies 20, refills; the last copy
    // takes 5 and leaves 15.
    while (pool->bytes_left < count) {
        std::memcpy(out, pool->O + 20 - pool->bytes_left, size_t(pool->bytes_left));
        out += pool->bytes_left;
        count -= pool->bytes_left;
        pool->bytes_left = 0;
        refill(*pool);
    }
    std::memcpy(out, pool->O + 20 - pool->bytes_left, size_t(count));
    pool->bytes_left -= count;
    return 0;
}

int RandomPoolInit() {
    RandomPoolSeed(&g_pool, nullptr, 0);
    return 0;
}

int RandomPoolGetBytes(const RandomPoolRequest* request) {
    if (request && request->output.length <= 0x7fffffff)
        RandomPoolRead(&g_pool, request->output.data, int32_t(request->output.length));
    return 0;
}
