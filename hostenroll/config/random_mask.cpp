// The filler written after the record: bytes without meaning, so that the unused tail of the file
// does not repeat the same enciphered pattern in every installation.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "hostenroll/config/qvconf_record.h"
#include "hostenroll/digest/md5.h"

namespace {
bool g_seeded = false;  // the process's first call seeds the standard generator
}

void FillRandomMask(std::span<uint8_t> buffer) {
    const uint32_t now = uint32_t(std::time(nullptr));
    if (!g_seeded) {
        std::srand(now);
        g_seeded = true;
    }
    const uint32_t r1 = uint32_t(std::rand());
    const uint32_t r2 = uint32_t(std::rand());
    char seed[32] = {};
    std::snprintf(seed, sizeof seed, "%08x%08x%08x", now, r2, r1);
    uint8_t mask[16];
    MD5Buffer(mask, seed, sizeof seed);
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] ^= mask[i % 16];
}
