// The digest generator. Seeding digests (data, pool, pool, counter) and stirs the digest into the
// pool; output digests (pool, pool, counter), hands that digest out last byte first, then stirs
// the pool with digest (pool, pool, counter, output digest).
#include "common/rand/prng.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

#include "base/bytes.h"
#include "base/wipe.h"
#include "common/cpu/cpu_probe.h"
#include "common/evp/descriptors.h"
#include "common/mem/mem.h"

namespace {

// Sizes the local digest arrays; digest_usable refuses any larger digest, so EVP_DIGESTFINISH
// stays inside them.
constexpr size_t kMaxDigest = 64;
constexpr size_t kSystemSeedBytes = 32;

PRNG_DIGEST_STATE* state_of(PRNG* g) { return static_cast<PRNG_DIGEST_STATE*>(g->state); }

// May return null when a new context cannot be made. give_back releases the context unless it is
// the cached one, which stays with the state.
EVP_MD_CTX* take_context(PRNG_DIGEST_STATE* st) { return st->cached ? st->cached : EVP_MD_CTX_NEW(); }
void give_back(PRNG_DIGEST_STATE* st, EVP_MD_CTX* ctx) {
    if (ctx != st->cached) EVP_MD_CTX_RELEASE(ctx);
}

// At least 2 bytes, so that stir has a half to fold and each output round makes progress; at most
// kMaxDigest, so that the digest fits the local arrays.
bool digest_usable(const PRNG_DIGEST_STATE* st) {
    return st && st->digest && st->digest->md_size >= 2 && size_t(st->digest->md_size) <= kMaxDigest;
}

// As pool_b points at pool_a, the same 24 bytes go in twice, then the counter: 52 bytes in all.
void add_pool_and_counter(EVP_MD_CTX* ctx, const PRNG_DIGEST_STATE* st) {
    uint8_t counter[4];
    base::store_le32(counter, st->counter);
    EVP_DIGESTADD(ctx, st->pool_a, PRNG_POOL_SIZE);
    EVP_DIGESTADD(ctx, st->pool_b, PRNG_POOL_SIZE);
    EVP_DIGESTADD(ctx, counter, sizeof counter);
}

// Folds the two halves of a digest into the pool at an offset that moves with the counter.
void stir(PRNG_DIGEST_STATE* st, const uint8_t* d, unsigned n) {
    // With SHA-1, n is 20 and h is 10. At counter 3, j is 30 % 24 = 6: the first half lands on
    // pool bytes 6 to 15, the second on 16 to 23 and then 0 and 1.
    const uint32_t h = n / 2;
    const uint32_t j = uint32_t(st->counter * h) % PRNG_POOL_SIZE;
    for (uint32_t t = 0; t < h; ++t) {
        st->pool_a[(j + t) % PRNG_POOL_SIZE] ^= d[t];
        st->pool_b[(j + h + t) % PRNG_POOL_SIZE] ^= d[h + t];
    }
}

// Returns 0 when the state, the arguments or the context will not do. A length of 0 also returns
// 0, yet still digests the pool and stirs it.
int digest_seed(PRNG* g, const uint8_t* data, int length) {
    PRNG_DIGEST_STATE* st = state_of(g);
    if (!digest_usable(st) || length < 0 || (!data && length > 0)) return 0;
    EVP_MD_CTX* ctx = take_context(st);
    if (!ctx) return 0;
    if (!EVP_DIGESTINIT(ctx, st->digest)) {
        give_back(st, ctx);
        return 0;
    }
    uint8_t d[kMaxDigest];
    unsigned n = 0;
    EVP_DIGESTADD(ctx, data, size_t(length));
    add_pool_and_counter(ctx, st);
    EVP_DIGESTFINISH(ctx, d, &n);
    // Raised before stir, so the offset follows the new value: the first seeding, at counter 0,
    // stirs at offset 10 with SHA-1.
    ++st->counter;
    stir(st, d, n);
    base::secure_wipe(d, sizeof d);
    give_back(st, ctx);
    return length;
}

// Digest bytes left over in the last round are dropped, not kept for the next call: 25 bytes under
// SHA-1 take all 20 of the first digest and d[19] down to d[15] of the second.
int digest_bytes(PRNG* g, uint8_t* buffer, int length) {
    PRNG_DIGEST_STATE* st = state_of(g);
    if (!digest_usable(st) || length < 0 || (!buffer && length > 0)) return -1;
    EVP_MD_CTX* ctx = take_context(st);
    if (!ctx) return -1;
    // Zeroing first keeps the caller's old buffer contents out of the pool; the seeding then
    // digests length zero bytes and moves the counter on.
    if (length) std::memset(buffer, 0, size_t(length));
    // With a cached context this call works on the same ctx, so it has to come before the first
    // EVP_DIGESTINIT below, never between an init and its finish.
    digest_seed(g, buffer, length);
    uint8_t d[kMaxDigest], stirring[kMaxDigest];
    unsigned n = 0, m = 0;
    int filled = 0;
    int result = length;
    while (filled < length) {
        if (!EVP_DIGESTINIT(ctx, st->digest)) {
            result = -1;
            break;
        }
        add_pool_and_counter(ctx, st);
        EVP_DIGESTFINISH(ctx, d, &n);
        // The stirring digest thus sees a counter one higher than the output digest did, and stir
        // takes its offset from that same value.
        ++st->counter;
        for (unsigned k = n; k > 0 && filled < length; --k) buffer[filled++] = d[k - 1];
        if (!EVP_DIGESTINIT(ctx, st->digest)) {
            result = -1;
            break;
        }
        add_pool_and_counter(ctx, st);
        EVP_DIGESTADD(ctx, d, n);
        EVP_DIGESTFINISH(ctx, stirring, &m);
        stir(st, stirring, m);
    }
    base::secure_wipe(d, sizeof d);
    base::secure_wipe(stirring, sizeof stirring);
    if (result < 0 && ctx == st->cached) st->cached = nullptr;  // a failing context is not kept
    if (result < 0) EVP_MD_CTX_RELEASE(ctx);
    else give_back(st, ctx);
    return result;
}

// Bytes from the kernel's generator; the count obtained (0 when it is not available).
size_t kernel_random(uint8_t* out, size_t n) {
    size_t got = 0;
    // getrandom may give fewer bytes than asked, so the loop asks for the rest. An interrupted
    // call is repeated; another error ends the loop with the count so far.
    while (got < n) {
        ssize_t r = getrandom(out + got, n - got, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        got += size_t(r);
    }
    return got;
}

void seed_from_system(PRNG* g, int mode) {
    PRNG_DIGEST_STATE* st = state_of(g);
    // Mode 1 would add a screen capture; there is no screen to capture here, and the system always
    // asks with mode 2.
    (void)mode;
    uint8_t kernel[kSystemSeedBytes];
    size_t got = kernel_random(kernel, sizeof kernel);
    // A short count still seeds with what was obtained; the entropy estimate does not change for
    // these bytes.
    if (got) digest_seed(g, kernel, int(got));
    base::secure_wipe(kernel, sizeof kernel);

    uint32_t capability = 0;
    uint8_t word[4];
    if (CPU_get_class(&capability, nullptr) == CPU_CLASS_PROBED && (capability & 4)) {
        // Only the low 32 bits of the cycle counter, or of the clock's seconds below, are fed in.
        base::store_le32(word, uint32_t(CPU_read_cycle_counter()));
        digest_seed(g, word, sizeof word);
        st->entropy += 8;
    } else {
        base::store_le32(word, uint32_t(std::time(nullptr)));
        digest_seed(g, word, sizeof word);
        st->entropy += 1;
    }
}

// Returns 1 when there is no state or a new one cannot be made, and 0 otherwise, unknown commands
// included.
int digest_ctrl(PRNG* g, int command, void* argument) {
    PRNG_DIGEST_STATE* st = state_of(g);
    if (!st) return 1;
    switch (command) {
        // The new state starts from a copy of this pool but with its own context, counter 0 and
        // entropy 0. target->state is set only after every allocation has succeeded; what it
        // pointed to before is not freed.
        case PRNG_CTRL_NEW_STATE: {
            auto* target = static_cast<PRNG*>(argument);
            if (!target) return 1;
            auto* fresh = static_cast<PRNG_DIGEST_STATE*>(MEM_alloc(sizeof(PRNG_DIGEST_STATE)));
            if (!fresh) return 1;
            std::memcpy(fresh->pool_a, st->pool_a, PRNG_POOL_SIZE);
            // Each state stirs into its own pool, so generators never feed one another.
            fresh->pool_b = fresh->pool_a;
            fresh->counter = 0;
            fresh->digest = st->digest;
            fresh->entropy = 0;
            fresh->flags = PRNG_STATE_ALLOCATED;
            fresh->cached = EVP_MD_CTX_NEW();
            if (!fresh->cached) {
                MEM_free_clean(fresh, sizeof *fresh);
                return 1;
            }
            target->state = fresh;
            return 0;
        }
        case PRNG_CTRL_FREE_STATE:
            EVP_MD_CTX_RELEASE(st->cached);
            st->cached = nullptr;
            // The static state lacks this flag and stays in place. For an allocated one, the null
            // g->state makes later seed and bytes calls refuse.
            if (st->flags & PRNG_STATE_ALLOCATED) {
                MEM_free_clean(st, sizeof *st);
                g->state = nullptr;
            }
            return 0;
        case PRNG_CTRL_GET_ENTROPY:
            if (argument) *static_cast<int*>(argument) = st->entropy;
            return 0;
        case PRNG_CTRL_SEED_SYSTEM:
            seed_from_system(g, argument ? *static_cast<int*>(argument) : 2);
            return 0;
        default:
            return 0;
    }
}

PRNG_DIGEST_STATE g_static_state;
// Static, like its state: never freed.
PRNG g_digest_method{digest_bytes, digest_seed, digest_ctrl, &g_static_state, 0};
std::once_flag g_method_once;

PRNG g_default;
std::once_flag g_default_once;
bool g_default_set_up = false;

}  // namespace

PRNG* PRNG_digest_method() {
    // The digest has to be set before the seeding, because digest_seed refuses a state without
    // one. The seeding names g_digest_method directly, as calling PRNG_digest_method from here
    // would enter the same call_once again and deadlock.
    std::call_once(g_method_once, [] {
        g_static_state.pool_b = g_static_state.pool_a;
        g_static_state.counter = 0;
        g_static_state.digest = SHA1_DIGEST_plain();
        g_static_state.cached = nullptr;
        g_static_state.flags = PRNG_STATE_SET_UP;
        PRNG_seed_from_system(&g_digest_method, 2);
    });
    return &g_digest_method;
}

PRNG* PRNG_get_default() {
    std::call_once(g_default_once, [] {
        // Copies the record, not the state: both generators point at g_static_state and share its
        // pool and counter.
        g_default = *PRNG_digest_method();
        g_default.flags &= ~PRNG_FLAG_ALLOCATED;
        g_default_set_up = true;
    });
    return &g_default;
}

int PRNG_seed(PRNG* generator, const uint8_t* data, int length) {
    if (!generator || !generator->seed) return -1;
    return generator->seed(generator, data, length);
}

int PRNG_bytes(PRNG* generator, uint8_t* buffer, int length) {
    if (!generator || !generator->bytes) return -1;
    return generator->bytes(generator, buffer, length);
}

int PRNG_seed_from_system(PRNG* generator, int mode) {
    if (!generator || !generator->ctrl) return 0;
    // The mode lives only as long as this call, so a ctrl function must not keep the pointer.
    return generator->ctrl(generator, PRNG_CTRL_SEED_SYSTEM, &mode);
}

void PRNG_free_state(PRNG* generator) {
    if (!generator) return;
    // The state goes first, since ctrl still needs the generator object to find it.
    if (generator->ctrl) generator->ctrl(generator, PRNG_CTRL_FREE_STATE, nullptr);
    if (generator->flags & PRNG_FLAG_ALLOCATED) MEM_free(generator);
}

void PRNG_free_default(const LIB_RESOURCE*, const LIB_RESOURCE*, void**) {
    if (g_default_set_up) PRNG_free_state(&g_default);
}

void* PRNG_default_getter(void*) { return PRNG_get_default(); }
