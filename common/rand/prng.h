// The toolkit's random generator: a digest-based generator whose 24-byte pool is stirred by SHA-1.
// It seeds itself from the system (the kernel's getrandom, then the processor's cycle counter or
// the clock) on first use and whenever asked, and callers add their own seed bytes.
#pragma once

#include <cstdint>

#include "common/evp/evp.h"

struct LIB_RESOURCE;
struct PRNG;

using PRNG_BYTES_FN = int (*)(PRNG* generator, uint8_t* buffer, int length);       // length, or -1
using PRNG_SEED_FN = int (*)(PRNG* generator, const uint8_t* data, int length);    // length, or 0
using PRNG_CTRL_FN = int (*)(PRNG* generator, int command, void* argument);        // 0

inline constexpr uint32_t PRNG_FLAG_ALLOCATED = 1;  // the object is freed with its state

struct PRNG {
    PRNG_BYTES_FN bytes;
    PRNG_SEED_FN seed;
    PRNG_CTRL_FN ctrl;
    void* state;
    uint32_t flags;
};

inline constexpr int PRNG_POOL_SIZE = 24;
inline constexpr uint32_t PRNG_STATE_ALLOCATED = 1;  // freed with the generator
inline constexpr uint32_t PRNG_STATE_SET_UP = 2;     // the default generator's state is set up

struct PRNG_DIGEST_STATE {
    uint8_t pool_a[PRNG_POOL_SIZE];
    uint8_t* pool_b;   // points at pool_a: both stirring streams go into the one pool
    uint32_t counter;  // fed to the digest as 4 bytes, least significant first
    const EVP_MD* digest;
    EVP_MD_CTX* cached;  // null: each call makes and frees its own context
    int entropy;         // estimate, raised by seeding from the system
    uint32_t flags;
};

// Control commands of the digest generator.
inline constexpr int PRNG_CTRL_NEW_STATE = 1;    // argument: the PRNG whose state field gets a new state
inline constexpr int PRNG_CTRL_FREE_STATE = 2;
inline constexpr int PRNG_CTRL_GET_ENTROPY = 3;  // argument: int*
inline constexpr int PRNG_CTRL_SEED_SYSTEM = 16; // argument: int* mode

PRNG* PRNG_get_default();
PRNG* PRNG_digest_method();
int PRNG_seed(PRNG* generator, const uint8_t* data, int length);
int PRNG_bytes(PRNG* generator, uint8_t* buffer, int length);
int PRNG_seed_from_system(PRNG* generator, int mode);
void PRNG_free_state(PRNG* generator);
// Clean-up of the default generator's resource row.
void PRNG_free_default(const LIB_RESOURCE* list, const LIB_RESOURCE* row, void** data);
// Getter of the default generator's resource row.
void* PRNG_default_getter(void* data);
