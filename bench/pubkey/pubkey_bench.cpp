// RSA, DSA and DH operations of the toolkit beside nettle and GMP on the same keys, with a closing
// table of the toolkit's speed relative to the other implementation.
#include <benchmark/benchmark.h>
#include <gmp.h>
#include <nettle/dsa.h>
#include <nettle/rsa.h>
#include <sys/random.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/lib/lib.h"
#include "crypto/pubkey/dh.h"
#include "crypto/pubkey/dsa.h"
#include "crypto/pubkey/evp_pkey.h"
#include "crypto/pubkey/rsa.h"
#include "crypto/pubkey/ssl_keys.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Every signature benchmark signs or verifies these same 20 bytes, the length nettle's SHA-1
// functions read.
const uint8_t kDigest[20] = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                             0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};

// The random source in the form nettle calls it; the unused first parameter is the context, passed
// as nullptr below. getrandom may deliver fewer bytes than asked or fail when interrupted, so the
// loop moves on by what arrived and asks again until length is 0.
void random_bytes(void*, size_t length, uint8_t* out) {
    while (length) {
        const ssize_t got = getrandom(out, length, 0);
        if (got > 0) {
            out += got;
            length -= size_t(got);
        }
    }
}

// Copies one component of the key into a vector of its own, so that the result does not depend on
// the storage v.data points to.
Bytes rsa_item(const RSA* rsa, int32_t subtype) {
    KEY_VALUE v{};
    RSA_get_info(rsa, subtype, &v);
    const auto* p = static_cast<const uint8_t*>(v.data);
    return Bytes(p, p + v.length);
}

void set_mpz(mpz_t v, const Bytes& b) {
    // The arguments mean most significant byte first, in units of one byte with no bits skipped:
    // {0x01, 0x00} becomes 256.
    mpz_import(v, b.size(), 1, 1, 1, 0, b.data());
}

// One RSA key in both implementations.
struct RsaPair {
    RSA* ours;
    rsa_public_key pub;
    rsa_private_key priv;
    // The toolkit generates the key and its components are copied to nettle, so both sides compute
    // with the same numbers. 65537 is the public exponent.
    explicit RsaPair(int bits) : ours(RSA_generate_key(bits, 2, 65537, nullptr)) {
        rsa_public_key_init(&pub);
        rsa_private_key_init(&priv);
        set_mpz(pub.n, rsa_item(ours, RSA_ITEM_N));
        set_mpz(pub.e, rsa_item(ours, RSA_ITEM_E));
        set_mpz(priv.d, rsa_item(ours, RSA_ITEM_D));
        // nettle's c is q^-1 mod p: our first prime plays q.
        set_mpz(priv.q, rsa_item(ours, RSA_ITEM_PRIME(0)));
        // The exponents follow the swapped primes: nettle's b belongs to q and its a to p.
        // Exchanging only the primes would make the private operation give wrong signatures.
        set_mpz(priv.b, rsa_item(ours, RSA_ITEM_EXPONENT(0)));
        set_mpz(priv.p, rsa_item(ours, RSA_ITEM_PRIME(1)));
        set_mpz(priv.a, rsa_item(ours, RSA_ITEM_EXPONENT(1)));
        set_mpz(priv.c, rsa_item(ours, RSA_ITEM_COEFFICIENT(1)));
        // The prepare calls derive the key's size in bytes from the numbers, so they come after
        // all of them are set.
        rsa_public_key_prepare(&pub);
        rsa_private_key_prepare(&priv);
    }
    ~RsaPair() {
        RSA_release(ours);
        rsa_public_key_clear(&pub);
        rsa_private_key_clear(&priv);
    }
};

// Makes the key at its first use and keeps it, so all RSA benchmarks of one size share a key and
// its generation stays outside the timed loops. The map holds pointers because a copied RsaPair
// would release the same key twice.
RsaPair& rsa_pair(int bits) {
    static std::map<int, std::unique_ptr<RsaPair>> pairs;
    auto& p = pairs[bits];
    if (!p) p = std::make_unique<RsaPair>(bits);
    return *p;
}

void ours_rsa_private(benchmark::State& state, int bits) {
    RsaPair& k = rsa_pair(bits);
    // A signature is as long as the modulus: 128 bytes for 1024 bits, 256 for 2048.
    Bytes signature(size_t(bits / 8));
    unsigned length = 0;
    for (auto _ : state) {
        if (RSA_digest_sign(64, kDigest, 20, signature.data(), &length, k.ours) <= 0)
            state.SkipWithError("failed");
        benchmark::DoNotOptimize(signature.data());
    }
}

void ours_rsa_public(benchmark::State& state, int bits) {
    RsaPair& k = rsa_pair(bits);
    Bytes signature(size_t(bits / 8));
    unsigned length = 0;
    // Signed once before the loop, so that only verification is timed.
    RSA_digest_sign(64, kDigest, 20, signature.data(), &length, k.ours);
    for (auto _ : state)
        if (RSA_digest_verify(64, kDigest, 20, signature.data(), length, k.ours) != 1)
            state.SkipWithError("failed");
}

void nettle_rsa_private(benchmark::State& state, int bits) {
    RsaPair& k = rsa_pair(bits);
    mpz_t s;
    // Initialised once outside the loop, so that iterations reuse the number's storage.
    mpz_init(s);
    for (auto _ : state) {
        if (!rsa_sha1_sign_digest(&k.priv, kDigest, s)) state.SkipWithError("failed");
        benchmark::DoNotOptimize(s);
    }
    mpz_clear(s);
}

// The counterpart with protection against timing: nettle blinds the private operation with random
// numbers, for which it needs the public key and random_bytes as well. The toolkit's private
// operation is compared with both nettle variants.
void nettle_rsa_private_blinded(benchmark::State& state, int bits) {
    RsaPair& k = rsa_pair(bits);
    mpz_t s;
    mpz_init(s);
    for (auto _ : state) {
        if (!rsa_sha1_sign_digest_tr(&k.pub, &k.priv, nullptr, random_bytes, kDigest, s))
            state.SkipWithError("failed");
        benchmark::DoNotOptimize(s);
    }
    mpz_clear(s);
}

void nettle_rsa_public(benchmark::State& state, int bits) {
    RsaPair& k = rsa_pair(bits);
    mpz_t s;
    mpz_init(s);
    // The signature to verify comes from nettle's own private key, outside the timed loop.
    rsa_sha1_sign_digest(&k.priv, kDigest, s);
    for (auto _ : state)
        if (!rsa_sha1_verify_digest(&k.pub, kDigest, s)) state.SkipWithError("failed");
    mpz_clear(s);
}

// One DSA key on the committed parameters, in both implementations.
struct DsaPair {
    DSA* ours;
    dsa_params params;
    // x is the private key and y the public one.
    mpz_t x, y;
    // Reads p, q and g as hexadecimal words separated by white space. Here nettle makes the key
    // pair and the toolkit receives it, the other way round from RsaPair.
    explicit DsaPair(int bits) : ours(DSA_new()) {
        std::ifstream in(std::string(PUBKEY_FIXTURES) + "/dsa" + std::to_string(bits) + ".params");
        std::string p, q, g;
        in >> p >> q >> g;
        dsa_params_init(&params);
        mpz_inits(x, y, nullptr);
        mpz_set_str(params.p, p.c_str(), 16);
        mpz_set_str(params.q, q.c_str(), 16);
        mpz_set_str(params.g, g.c_str(), 16);
        // Needs the parameters set first; the public key y comes before the private key x in the
        // argument list.
        dsa_generate_keypair(&params, y, x, nullptr, random_bytes);
        // Converts a GMP number to the toolkit's by way of big-endian bytes. The size is rounded
        // up to whole bytes: 160 bits give 167 / 8 = 20 bytes, 161 bits give 21. n receives the
        // count actually written.
        auto to_bn = [](const mpz_t v) {
            Bytes b((mpz_sizeinbase(v, 2) + 7) / 8);
            size_t n = 0;
            mpz_export(b.data(), &n, 1, 1, 1, 0, v);
            return BN_NUM_from_bytes(b.data(), int32_t(n), nullptr);
        };
        ours->p = to_bn(params.p);
        ours->q = to_bn(params.q);
        ours->g = to_bn(params.g);
        ours->pub_key = to_bn(y);
        ours->priv_key = to_bn(x);
    }
    ~DsaPair() {
        DSA_free(ours);
        dsa_params_clear(&params);
        mpz_clears(x, y, nullptr);
    }
};

// Kept per size like the RSA keys, so that signing and verifying on both sides use one key pair.
DsaPair& dsa_pair(int bits) {
    static std::map<int, std::unique_ptr<DsaPair>> pairs;
    auto& p = pairs[bits];
    if (!p) p = std::make_unique<DsaPair>(bits);
    return *p;
}

void ours_dsa_sign(benchmark::State& state, int bits) {
    DsaPair& k = dsa_pair(bits);
    // DSA_size sets the buffer's size; the length of each signature comes back in length.
    Bytes signature(size_t(DSA_size(k.ours)));
    unsigned length = 0;
    for (auto _ : state)
        if (DSA_sign(0, kDigest, 20, signature.data(), &length, k.ours) != 1)
            state.SkipWithError("failed");
}

void ours_dsa_verify(benchmark::State& state, int bits) {
    DsaPair& k = dsa_pair(bits);
    Bytes signature(size_t(DSA_size(k.ours)));
    unsigned length = 0;
    // Made once before timing; the loop passes the length returned here, not the buffer's size.
    DSA_sign(0, kDigest, 20, signature.data(), &length, k.ours);
    for (auto _ : state)
        if (DSA_verify(0, kDigest, 20, signature.data(), length, k.ours) != 1)
            state.SkipWithError("failed");
}

void nettle_dsa_sign(benchmark::State& state, int bits) {
    DsaPair& k = dsa_pair(bits);
    dsa_signature signature;
    dsa_signature_init(&signature);
    for (auto _ : state)
        if (!dsa_sign(&k.params, k.x, nullptr, random_bytes, 20, kDigest, &signature))
            state.SkipWithError("failed");
    dsa_signature_clear(&signature);
}

void nettle_dsa_verify(benchmark::State& state, int bits) {
    DsaPair& k = dsa_pair(bits);
    dsa_signature signature;
    dsa_signature_init(&signature);
    // Signed once before the loop, with the private key x; the loop verifies with the public key
    // y.
    dsa_sign(&k.params, k.x, nullptr, random_bytes, 20, kDigest, &signature);
    for (auto _ : state)
        if (!dsa_verify(&k.params, k.y, 20, kDigest, &signature)) state.SkipWithError("failed");
    dsa_signature_clear(&signature);
}

// The published groups of RFC 2409 (1024 bits) and RFC 3526 (2048 bits), generator 2.
const char* dh_prime(int bits) {
    // Any size other than 1024 gets the 2048-bit prime, so callers have to keep to these two
    // sizes; DhPair sizes its buffer from bits.
    return bits == 1024 ? "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA6"
                          "3B139B22514A08798E3404DD"
                          "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9"
                          "A637ED6B0BFF5CB6F406B7ED"
                          "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF"
                        : "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA6"
                          "3B139B22514A08798E3404DD"
                          "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9"
                          "A637ED6B0BFF5CB6F406B7ED"
                          "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA4836"
                          "1C55D39A69163FA8FD24CF5F"
                          "83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804F1746C08"
                          "CA18217C32905E462E36CE3B"
                          "E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF6955817183995497C"
                          "EA956AE515D2261898FA0510"
                          "15728E5A8AACAA68FFFFFFFFFFFFFFFF";
}

// One side's private key and the other side's public value, held both as the toolkit takes them
// (ours, peer) and as GMP numbers (x, y), so that both compute y^x mod p on equal input.
struct DhPair {
    DH* ours;
    Bytes peer;
    mpz_t p, x, y;
    explicit DhPair(int bits) : ours(DH_new_default()) {
        mpz_inits(p, x, y, nullptr);
        mpz_set_str(p, dh_prime(bits), 16);
        // The prime's top bit is set, so its export fills exactly bits / 8 bytes: 128 or 256.
        Bytes pb(size_t(bits / 8));
        mpz_export(pb.data(), nullptr, 1, 1, 1, 0, p);
        const uint8_t two = 2;
        // KEY_VALUE holds a plain pointer, hence the cast; the generator is the single byte 2.
        KEY_VALUE pv{int32_t(pb.size()), pb.data()}, gv{1, const_cast<uint8_t*>(&two)};
        DH_set_info(ours, DH_ITEM_P, &pv);
        DH_set_info(ours, DH_ITEM_G, &gv);
        // Prime and generator have to be in place before a key can be generated from them.
        SSL_DH_GENERATE_KEY(ours);
        KEY_VALUE xv{};
        SSL_DH_GET_ITEM(ours, DH_ITEM_PRIVATE, &xv);
        // GMP gets the toolkit's own private exponent, so both sides raise to the same power.
        mpz_import(x, size_t(xv.length), 1, 1, 1, 0, xv.data);
        // The peer's public value: 2^r for a random r.
        DH* other = DH_copy_parameters(ours);
        // A second key on the same group plays the peer; only its public value is kept.
        SSL_DH_GENERATE_KEY(other);
        KEY_VALUE yv{};
        SSL_DH_GET_ITEM(other, DH_ITEM_PUBLIC, &yv);
        // Copied out before other is freed, so that peer does not depend on its storage.
        peer.assign(static_cast<uint8_t*>(yv.data), static_cast<uint8_t*>(yv.data) + yv.length);
        mpz_import(y, peer.size(), 1, 1, 1, 0, peer.data());
        DH_free(other);
    }
    ~DhPair() {
        DH_free(ours);
        mpz_clears(p, x, y, nullptr);
    }
};

// One group, private key and peer value per size, made at first use and shared by ours_dh and
// gmp_dh.
DhPair& dh_pair(int bits) {
    static std::map<int, std::unique_ptr<DhPair>> pairs;
    auto& p = pairs[bits];
    if (!p) p = std::make_unique<DhPair>(bits);
    return *p;
}

void ours_dh(benchmark::State& state, int bits) {
    DhPair& k = dh_pair(bits);
    // The shared value is smaller than the prime, so the prime's length is enough room.
    Bytes z(size_t(bits / 8));
    uint32_t length = 0;
    for (auto _ : state)
        if (SSL_DH_COMPUTE_KEY(z.data(), &length, uint32_t(z.size()), k.peer.data(),
                               uint32_t(k.peer.size()), k.ours) == 0)
            state.SkipWithError("failed");
}

void gmp_dh(benchmark::State& state, int bits) {
    DhPair& k = dh_pair(bits);
    mpz_t z;
    mpz_init(z);
    for (auto _ : state) {
        // The variant of powm whose running time does not depend on the values, meant for secret
        // exponents. It requires an odd modulus and an exponent above 0.
        mpz_powm_sec(z, k.y, k.x, k.p);
        benchmark::DoNotOptimize(z);
    }
    mpz_clear(z);
}

// Each toolkit benchmark and the one it is measured against.
struct Pairing {
    const char* ours;
    const char* theirs;
    // Both functions take the key size in bits as their second argument, which main supplies at
    // registration.
    void (*ours_fn)(benchmark::State&, int);
    void (*theirs_fn)(benchmark::State&, int);
    std::vector<int> sizes;
};

// The one table behind both registration and the closing ratios. toolkit/rsa_private stands in it
// twice, once for each nettle variant, so main has to skip names it has already registered.
const std::vector<Pairing>& pairings() {
    static const std::vector<Pairing> all = {
        {"toolkit/rsa_private",
         "nettle/rsa_sha1_sign_digest",
         ours_rsa_private,
         nettle_rsa_private,
         {1024, 2048}},
        {"toolkit/rsa_private",
         "nettle/rsa_sha1_sign_digest_tr",
         ours_rsa_private,
         nettle_rsa_private_blinded,
         {1024, 2048}},
        {"toolkit/rsa_public",
         "nettle/rsa_sha1_verify_digest",
         ours_rsa_public,
         nettle_rsa_public,
         {1024, 2048}},
        {"toolkit/dsa_sign", "nettle/dsa_sign", ours_dsa_sign, nettle_dsa_sign, {1024, 2048}},
        {"toolkit/dsa_verify",
         "nettle/dsa_verify",
         ours_dsa_verify,
         nettle_dsa_verify,
         {1024, 2048}},
        {"toolkit/dh_compute", "gmp/powm_sec", ours_dh, gmp_dh, {1024, 2048}},
    };
    return all;
}

// Gives, for example, "toolkit/dsa_sign/1024". Registration and the lookup of times both build the
// name here; if they differed, the row would be missing from the closing table.
std::string name_of(const char* base, int bits) {
    return std::string(base) + "/" + std::to_string(bits);
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // Keeps the times by name for print_ratios; a later run under the same name replaces the
        // earlier one.
        for (const Run& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void print_ratios() const {
        std::printf(
            "\nToolkit speed relative to the other implementation (its time / toolkit time):\n");
        for (const Pairing& p : pairings()) {
            for (int bits : p.sizes) {
                const auto ours = times_.find(name_of(p.ours, bits)),
                           theirs = times_.find(name_of(p.theirs, bits));
                // A benchmark left out by a filter has no time, and its row is skipped; the last
                // test prevents a division by zero.
                if (ours == times_.end() || theirs == times_.end() || ours->second <= 0) continue;
                // Above 1 the toolkit is faster: 300 µs for the other side against 200 µs for the
                // toolkit prints 1.50.
                std::printf("  %-24s vs %-32s %6.2f\n", name_of(p.ours, bits).c_str(), p.theirs,
                            theirs->second / ours->second);
            }
        }
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    // The toolkit is initialised before any key is made; on failure nothing is run.
    if (LIB_init() != 1) return 1;
    std::map<std::string, bool> registered;
    for (const Pairing& p : pairings()) {
        for (int bits : p.sizes) {
            for (const auto& [base, fn] :
                 {std::pair{p.ours, p.ours_fn}, std::pair{p.theirs, p.theirs_fn}}) {
                const std::string name = name_of(base, bits);
                // The table's 6 rows, 2 sides and 2 sizes give 24 names; the repeated
                // toolkit/rsa_private takes away 2, leaving 22 benchmarks.
                if (registered[name]) continue;
                registered[name] = true;
                // bits is bound here and passed to fn at each run. Keys are made only when a
                // benchmark runs, so one that is filtered out costs no key generation.
                benchmark::RegisterBenchmark(name.c_str(), fn, bits)->Unit(benchmark::kMicrosecond);
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Comes after all benchmarks have run, since a row needs the times of both sides.
    reporter.print_ratios();
    benchmark::Shutdown();
    LIB_cleanup();
    return 0;
}
