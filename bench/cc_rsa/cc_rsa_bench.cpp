// The crypto core's RSA-2048 private (blinded CRT) and public operations through algorithm objects,
// each exponentiation engine forced in turn (generic, fixed kernels, SSE2), beside nettle's RSA on
// the same key.
#include <benchmark/benchmark.h>
#include <gmp.h>
#include <nettle/rsa.h>

#include <vector>

#include "cryptocore/bignum/cc_mp.h"
#include "cryptocore/core/cc_catalogue.h"
#include "cryptocore/core/cc_entry.h"
#include "cryptocore/core/cc_key_formats.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Big-endian without leading zeros: 65537 has 17 bits, so (17 + 7) / 8 = 3 bytes, 01 00 01. For
// zero one byte is reserved, but mpz_export reports a count of 0 and the result is empty.
Bytes bytes_of(mpz_srcptr v) {
    Bytes out((mpz_sizeinbase(v, 2) + 7) / 8);
    size_t count = 0;
    mpz_export(out.data(), &count, 1, 1, 1, 0, v);
    out.resize(count);
    return out;
}

void from_bytes(mpz_ptr v, const Bytes& b) { mpz_import(v, b.size(), 1, 1, 1, 0, b.data()); }

// Borrows the vector's storage, so the vector must outlive the view and not be resized meanwhile.
cc_bytes view(Bytes& b) { return {b.data(), uint32_t(b.size())}; }

// One RSA key made with GMP from a fixed seed, in the crypto core's key objects and in nettle's.
struct RsaKey {
    Bytes n, e, d, p, q, dp, dq, q_inv;
    cc_key* private_key = nullptr;
    cc_key* public_key = nullptr;
    rsa_public_key pub;
    rsa_private_key priv;

    // The fixed seed gives the same key on every run, which keeps timings comparable.
    explicit RsaKey(int bits) {
        gmp_randstate_t random;
        gmp_randinit_default(random);
        gmp_randseed_ui(random, 20261216u + unsigned(bits));
        mpz_t mp, mq, mn, me, md, phi, t;
        mpz_inits(mp, mq, mn, me, md, phi, t, nullptr);
        mpz_set_ui(me, 65537);
        for (;;) {
            for (mpz_ptr prime : {mp, mq}) {
                mpz_urandomb(prime, random, mp_bitcnt_t(bits / 2));
                // With the two top bits set each prime is at least 0.75 * 2^(bits/2), so the
                // product is at least 0.5625 * 2^bits and has the full bit length.
                mpz_setbit(prime, mp_bitcnt_t(bits / 2 - 1));
                mpz_setbit(prime, mp_bitcnt_t(bits / 2 - 2));
                mpz_nextprime(prime, prime);
            }
            mpz_mul(mn, mp, mq);
            mpz_sub_ui(t, mp, 1);
            mpz_sub_ui(phi, mq, 1);
            mpz_mul(phi, phi, t);
            // Tries again if the primes are equal, n has the wrong length or e has no inverse
            // modulo phi. mpz_invert comes last and leaves d in md when the loop ends.
            if (mpz_cmp(mp, mq) != 0 && mpz_sizeinbase(mn, 2) == size_t(bits) && mpz_invert(md, me, phi)) break;
        }
        // Makes p the larger prime. n and d are symmetric in p and q and stay valid, but dp, dq
        // and q_inv depend on the order and so are derived after the swap.
        if (mpz_cmp(mp, mq) < 0) mpz_swap(mp, mq);
        n = bytes_of(mn);
        e = bytes_of(me);
        d = bytes_of(md);
        p = bytes_of(mp);
        q = bytes_of(mq);
        mpz_sub_ui(t, mp, 1);
        mpz_mod(t, md, t);
        dp = bytes_of(t);
        mpz_sub_ui(t, mq, 1);
        mpz_mod(t, md, t);
        dq = bytes_of(t);
        mpz_invert(t, mq, mp);
        q_inv = bytes_of(t);

        cc_key_create(&private_key);
        cc_key_create(&public_key);
        // Primes and exponents go in the same order, p then q, and the single coefficient is q^-1
        // mod p.
        cc_bytes primes[2] = {view(p), view(q)};
        cc_bytes exponents[2] = {view(dp), view(dq)};
        cc_bytes coefficients[1] = {view(q_inv)};
        cc_rsa_private_parts parts{view(n), view(e), view(d), 2, primes, exponents, coefficients};
        cc_key_set_info(private_key, [](const void** t) { *t = &cc_keyinfo_rsa_private_parts; return cc_class_key; },
                        &parts);
        cc_rsa_public_parts public_parts{view(n), view(e)};
        cc_key_set_info(public_key, [](const void** t) { *t = &cc_keyinfo_rsa_public_parts; return cc_class_key; },
                        &public_parts);

        // nettle's c is q^-1 mod p with its p and q: our q plays its q.
        rsa_public_key_init(&pub);
        rsa_private_key_init(&priv);
        mpz_set(pub.n, mn);
        mpz_set(pub.e, me);
        mpz_set(priv.d, md);
        mpz_set(priv.p, mp);
        mpz_set(priv.q, mq);
        // a is d mod (p - 1) and b is d mod (q - 1), so they must follow the order of p and q
        // above.
        from_bytes(priv.a, dp);
        from_bytes(priv.b, dq);
        from_bytes(priv.c, q_inv);
        // Prepare derives the key's size from the numbers, so it has to follow the assignments and
        // precede any use.
        rsa_public_key_prepare(&pub);
        rsa_private_key_prepare(&priv);
        mpz_clears(mp, mq, mn, me, md, phi, t, nullptr);
        gmp_randclear(random);
    }
    ~RsaKey() {
        cc_key_destroy(&private_key);
        cc_key_destroy(&public_key);
        rsa_public_key_clear(&pub);
        rsa_private_key_clear(&priv);
    }
};

// Built on the first call and then shared, so key generation runs once. Callers fetch it before
// their timed loop.
RsaKey& rsa_2048() {
    static RsaKey key(2048);
    return key;
}

// A block below the modulus.
Bytes block_for(const RsaKey& key) {
    Bytes x(key.n.size(), 0x5A);
    // n has its top bit set, so its first byte is at least 0x80 and a block starting with 0x01 is
    // smaller.
    x[0] = 0x01;
    return x;
}

// Raw RSA through an algorithm object: one block per iteration.
void run_raw(benchmark::State& state, bool private_op) {
    RsaKey& key = rsa_2048();
    cc_algorithm* object = nullptr;
    cc_algorithm_create(&object);
    cc_set_info_core(object, private_op ? &cc_alginfo_rsa_private_op : &cc_alginfo_rsa_public_op, nullptr);
    if (cc_encrypt_init(object, private_op ? key.private_key : key.public_key, defaultSignChooser, nullptr) != 0) {
        // SkipWithError does not leave the function: the timed loop then runs no iterations and
        // the object is still destroyed below.
        state.SkipWithError("init failed");
    }
    Bytes x = block_for(key), out(x.size());
    for (auto _ : state) {
        uint32_t length = 0;
        if (cc_encrypt_update(object, out.data(), &length, uint32_t(out.size()), x.data(), uint32_t(x.size()),
                              nullptr, nullptr) != 0) {
            state.SkipWithError("update failed");
        }
        benchmark::DoNotOptimize(out.data());
    }
    cc_algorithm_destroy(&object);
}

void BM_rsa2048_private(benchmark::State& state) {
    // Forced before run_raw so that both the init and the updates see the engine, and set back to
    // automatic afterwards so that later benchmarks do not inherit it.
    cc_mp_force_exp_engine(cc_mp_exp_engine(state.range(0)));
    run_raw(state, true);
    cc_mp_force_exp_engine(cc_mp_exp_engine::automatic);
}

void BM_rsa2048_public(benchmark::State& state) {
    cc_mp_force_exp_engine(cc_mp_exp_engine(state.range(0)));
    run_raw(state, false);
    cc_mp_force_exp_engine(cc_mp_exp_engine::automatic);
}

void BM_nettle_rsa2048_private(benchmark::State& state) {
    RsaKey& key = rsa_2048();
    mpz_t x, s;
    mpz_inits(x, s, nullptr);
    from_bytes(x, block_for(key));
    for (auto _ : state) {
        // Computes the root by CRT from p, q, a, b and c, without the blinding that the core's
        // private operation includes.
        rsa_compute_root(&key.priv, s, x);
        benchmark::DoNotOptimize(s);
    }
    mpz_clears(x, s, nullptr);
}

void BM_nettle_rsa2048_public(benchmark::State& state) {
    RsaKey& key = rsa_2048();
    static const uint8_t digest[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    mpz_t s;
    mpz_init(s);
    // Signed once outside the loop. Each verification raises s to e and compares the result with
    // the padded digest, so it covers slightly more than the core's raw public operation.
    rsa_sha1_sign_digest(&key.priv, digest, s);
    for (auto _ : state) {
        if (!rsa_sha1_verify_digest(&key.pub, digest, s)) state.SkipWithError("failed");
    }
    mpz_clear(s);
}

constexpr int generic = int(cc_mp_exp_engine::generic);
constexpr int fixed = int(cc_mp_exp_engine::fixed);
constexpr int sse2 = int(cc_mp_exp_engine::sse2);

}  // namespace

BENCHMARK(BM_rsa2048_private)->ArgName("engine")->Arg(generic)->Arg(fixed)->Arg(sse2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_nettle_rsa2048_private)->Unit(benchmark::kMillisecond);
// Microseconds, since e = 65537 = 2^16 + 1 needs only about 17 multiplications, against a
// full-length exponent split in two halves for the private operation.
BENCHMARK(BM_rsa2048_public)->ArgName("engine")->Arg(generic)->Arg(fixed)->Arg(sse2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_nettle_rsa2048_public)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
