// Random numbers of a given size, the small-prime table and sieve, Miller-Rabin, prime search.
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/wipe.h"
#include "common/bn/bn.h"
#include "common/bn/bn_local.h"

namespace {

// Returns len once the buffer is full, or -1, the one value BN_rand takes as failure. getrandom
// may deliver fewer bytes than asked for, so the loop goes on from done, and a call interrupted by
// a signal is simply repeated.
int system_random(PRNG*, uint8_t* out, int32_t len) {
    int32_t done = 0;
    while (done < len) {
        ssize_t got = getrandom(out + done, size_t(len - done), 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        done += int32_t(got);
    }
    return len;
}

// Atomic, so that the source can be swapped while other threads draw numbers; BN_rand loads it
// once per call.
std::atomic<BN_RANDOM_SOURCE> random_source{system_random};

struct CtxRelease {
    void operator()(BN_CTX* c) const { BN_CTX_release(c); }
};

}  // namespace

void BN_set_random_source(BN_RANDOM_SOURCE source) {
    random_source.store(source ? source : system_random);
}

// The result has exactly the requested number of bits. A zero top forces only the highest bit;
// otherwise the two highest are set, so that the product of two such n-bit numbers has the full 2n
// bits. A nonzero bottom makes the number odd.
int BN_rand(BN_NUM* r, PRNG* generator, int32_t bits, int top, int bottom) {
    if (bits < 1 || bits > (1 << 24)) return 0;
    // k is the byte count and t the position of the highest wanted bit in the leading byte. For 12
    // bits, k = 2 and t = 3, so the two-bit pattern is 0x0C and the mask 0x0F.
    int32_t k = (bits + 7) / 8, t = (bits - 1) % 8;
    // The spare byte keeps the write to buf[1] inside the block when bits is 1 and k is therefore
    // 1.
    auto* buf = static_cast<uint8_t*>(bn_detail::alloc(size_t(k) + 1));
    if (!buf) return 0;
    std::memset(buf, 0, size_t(k) + 1);
    int ok = 0;
    if (random_source.load()(generator, buf, k + 1) != -1) {
        if (top == 0) {
            buf[0] |= uint8_t(1u << t);
        } else if (t == 0) {
            // Here the two top bits straddle a byte boundary: for 9 bits they are bit 0 of buf[0]
            // and bit 7 of buf[1].
            buf[0] = 1;
            buf[1] |= 0x80;
        } else {
            buf[0] |= uint8_t(3u << (t - 1));
        }
        buf[0] &= uint8_t(0xFFu >> (7 - t));
        if (bottom) buf[k - 1] |= 1;
        ok = BN_NUM_from_bytes(buf, k, r) != nullptr;
        if (ok) r->negative = 0;
    }
    base::secure_wipe(buf, size_t(k) + 1);
    bn_detail::release(buf);
    return ok;
}

BN_PRIME_TABLE* BN_PRIME_TABLE_new() {
    auto* t = static_cast<BN_PRIME_TABLE*>(bn_detail::alloc(sizeof(BN_PRIME_TABLE)));
    if (!t) return nullptr;
    std::memset(t, 0, sizeof(*t));
    // Bit 0 marks a record that came from the heap; BN_PRIME_TABLE_free releases the record only
    // if it is set, and otherwise just empties it.
    t->flags = 1;
    return t;
}

void BN_PRIME_TABLE_free(BN_PRIME_TABLE* t) {
    if (!t) return;
    bn_detail::release(t->primes);
    bn_detail::release(t->residues);
    t->primes = t->residues = nullptr;
    t->count = 0;
    if (t->flags & 1) bn_detail::release(t);
}

// Rebuilds the table with the first count primes. Returns 0, or 2 with the table emptied when
// allocation fails. A null progress or generator keeps the one already set.
int BN_PRIME_TABLE_fill(BN_PRIME_TABLE* t, BN_PROGRESS_CB* progress, PRNG* generator, int32_t count) {
    if (count > BN_PRIME_TABLE_MAX) count = BN_PRIME_TABLE_MAX;
    if (count < 4) count = 256;
    if (progress) t->progress = progress;
    if (generator) t->generator = generator;
    bn_detail::release(t->primes);
    bn_detail::release(t->residues);
    t->primes = static_cast<uint16_t*>(bn_detail::alloc(size_t(count) * sizeof(uint16_t)));
    t->residues = static_cast<uint16_t*>(bn_detail::alloc(size_t(count) * sizeof(uint16_t)));
    if (!t->primes || !t->residues) {
        bn_detail::release(t->primes);
        bn_detail::release(t->residues);
        t->primes = t->residues = nullptr;
        t->count = 0;
        return 2;
    }
    t->rounds = 5;
    const uint16_t first[] = {2, 3, 5, 7};
    std::memcpy(t->primes, first, sizeof first);
    int32_t n = 4;
    for (uint32_t c = 9; n < count; c += 2) {
        bool prime = true;
        // Candidates are odd, so 2 is skipped, and divisors stop at the square root: 11 is tried
        // against 3 only, because 5 * 5 exceeds it.
        for (int32_t i = 1; i < n && uint32_t(t->primes[i]) * t->primes[i] <= c; ++i) {
            if (c % t->primes[i] == 0) {
                prime = false;
                break;
            }
        }
        if (prime) t->primes[n++] = uint16_t(c);
    }
    t->count = count;
    return 0;
}

int bn_sieved_candidate(BN_PRIME_TABLE* t, BN_NUM* r, int32_t bits) {
    if (!t->primes || t->count < 2) return 0;
    for (;;) {
        if (!BN_rand(r, t->generator, bits, 1, 1)) return 0;
        // The big-number divisions are done once per random start; the search below then needs
        // only word arithmetic on these residues and delta.
        for (int32_t i = 1; i < t->count; ++i) t->residues[i] = uint16_t(BN_NUM_mod_word(r, t->primes[i]));
        uint32_t delta = 0;
        bool wrapped = false;
        for (int32_t i = 1; i < t->count;) {
            uint32_t p = t->primes[i];
            // candidate + delta divisible by p, or one above a multiple of p: move on by two
            if ((uint64_t(t->residues[i]) + delta) % p < 2) {
                if (delta > 0xFFFFFFFFu - 2) {
                    wrapped = true;
                    break;
                }
                delta += 2;
                // A new delta changes the remainder for the primes already passed, so the check
                // starts over from 3.
                i = 1;
                continue;
            }
            ++i;
        }
        if (wrapped) continue;
        return BN_NUM_add_word(r, delta);
    }
}

// One Miller-Rabin round: 1 means proven composite, 0 means the candidate passed, -1 means an
// error. For candidate 15 and witness 4, the second squaring gives 16 mod 15 = 1 from a d that is
// neither 1 nor 14, so it returns 1.
int bn_mr_witness(BN_PRIME_TABLE*, const BN_NUM* witness, const BN_NUM* candidate, BN_CTX* ctx,
                  BN_CTX* ctx2, BN_MONT_STATE* mont) {
    BN_CTX_scope scope(ctx), scope2(ctx2);
    BN_NUM* one = scope.take();
    BN_NUM* m = scope.take();
    BN_NUM* a = scope.take();
    BN_NUM* d = scope2.take();
    BN_NUM* dd = scope2.take();
    BN_NUM* plain_m = scope2.take();
    if (!one || !m || !a || !d || !dd || !plain_m) return -1;
    // m = candidate - 1; one, m and the witness in Montgomery form.
    if (!BN_NUM_copy(plain_m, candidate) || !BN_NUM_sub_word(plain_m, 1)) return -1;
    if (!BN_MONT_mul(one, BN_NUM_one(), &mont->RR, mont, ctx) ||
        !BN_MONT_mul(m, plain_m, &mont->RR, mont, ctx) ||
        !BN_NUM_nonneg_mod(dd, witness, candidate, ctx) || !BN_MONT_mul(a, dd, &mont->RR, mont, ctx))
        return -1;
    if (!BN_NUM_copy(d, one)) return -1;
    // Left-to-right powering to m; any square root of one other than +-1 proves compositeness.
    for (int32_t i = BN_NUM_bit_count(plain_m) - 1; i >= 0; --i) {
        bool good = BN_NUM_compare(d, one) != 0 && BN_NUM_compare(d, m) != 0;
        if (!BN_MONT_mul(dd, d, d, mont, ctx)) return -1;
        if (good && BN_NUM_compare(dd, one) == 0) return 1;
        if (BN_NUM_test_bit(plain_m, i)) {
            if (!BN_MONT_mul(d, dd, a, mont, ctx)) return -1;
        } else if (!BN_NUM_copy(d, dd)) {
            return -1;
        }
    }
    // By Fermat's little theorem a prime leaves one here. For candidate 7 and witness 3, d runs
    // through 3, 6 and 1, so the round passes.
    return BN_NUM_compare(d, one) != 0 ? 1 : 0;
}

int BN_is_prime_rounds(BN_PRIME_TABLE* t, const BN_NUM* candidate, int rounds, BN_CTX* ctx) {
    if (!t->generator) return -1;
    if (candidate->top == 0 || candidate->negative || !BN_NUM_is_odd(candidate)) return 0;
    if (BN_NUM_is_word(candidate, 1)) return 0;
    if (BN_NUM_is_word(candidate, 3)) return 1;
    std::unique_ptr<BN_CTX, CtxRelease> own(ctx ? nullptr : BN_CTX_new());
    // bn_mr_witness takes temporaries from two contexts, so a second one is created even when the
    // caller supplies the first.
    std::unique_ptr<BN_CTX, CtxRelease> ctx2(BN_CTX_new());
    if (!ctx) ctx = own.get();
    BN_MONT_STATE* mont = BN_MONT_new();
    int result = -1;
    if (ctx && ctx2 && mont && BN_MONT_set(mont, candidate, ctx)) {
        BN_CTX_scope scope(ctx);
        BN_NUM* witness = scope.take();
        // One bit fewer than the candidate keeps the witness nonzero and below it: for 13,
        // witnesses are 4 to 7.
        int32_t bits = BN_NUM_bit_count(candidate) - 1;
        result = witness ? 1 : -1;
        for (int round = 0; result == 1 && round < rounds; ++round) {
            if (!BN_rand(witness, t->generator, bits, 0, 0)) {
                result = -1;
                break;
            }
            int w = bn_mr_witness(t, witness, candidate, ctx, ctx2.get(), mont);
            if (w != 0) {
                result = w == 1 ? 0 : -1;
                break;
            }
            // A nonzero answer from the progress callback stops the test, reported as -1 like an
            // error and not as composite.
            if (BN_progress(t->progress, BN_EVENT_PRIME_ROUND, round) != 0) result = -1;
        }
    }
    BN_MONT_free(mont);
    return result;
}

BN_NUM* BN_generate_prime_sieved(BN_PRIME_TABLE* t, BN_NUM* r, int32_t bits) {
    if (bits < 2) return nullptr;
    std::unique_ptr<BN_CTX, CtxRelease> ctx(BN_CTX_new());
    // made is set only when the number is allocated here, so a failure never frees a number the
    // caller passed in.
    BN_NUM* made = nullptr;
    if (!r) r = made = BN_new();
    if (ctx && r) {
        for (int32_t candidates = 0;; ++candidates) {
            if (!bn_sieved_candidate(t, r, bits)) break;
            if (BN_progress(t->progress, BN_EVENT_PRIME_CANDIDATE, candidates) != 0) break;
            int prime = BN_is_prime_rounds(t, r, int(t->rounds), ctx.get());
            if (prime < 0) break;
            if (prime == 1) {
                r->negative = 0;
                return r;
            }
        }
    }
    BN_NUM_free(made);
    return nullptr;
}
