// Throughput of the toolkit's digests and ciphers beside nettle's, over 16 KiB buffers. Ours run
// the way the protocol engine runs them: digests through a digest context, ciphers through the
// descriptor's own bulk routine on a keyed context.
#include <benchmark/benchmark.h>
#include <nettle/aes.h>
#include <nettle/arcfour.h>
#include <nettle/arctwo.h>
#include <nettle/cbc.h>
#include <nettle/des.h>
#include <nettle/md5.h>
#include <nettle/sha1.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/nettle_portable.h"
#include "bench/support/ratio_reporter.h"
#include "common/evp/descriptors.h"
#include "common/evp/evp.h"
#include "common/lib/lib.h"

namespace {

// 16384 bytes is a whole number of blocks for each block cipher measured here (1024 blocks of 16
// bytes, 2048 of 8), so the CBC routines can run on it without padding. A new size must stay a
// multiple of 16.
constexpr size_t kBuffer = 16 * 1024;

// Input shared by both sides of each comparison, built on the first call. The routines write to
// buffers of their own, so the bytes stay the same from one benchmark to the next.
std::vector<uint8_t>& buffer() {
    static std::vector<uint8_t> b(kBuffer, 0x5a);
    return b;
}

// The lookup and the context allocation stay outside the loop. Each iteration times a complete
// digest: init, one 16 KiB add, finish.
void ours_digest(benchmark::State& state, const char* name) {
    const EVP_MD* md = EVP_find_digest_by_name(name);
    EVP_MD_CTX* ctx = EVP_MD_CTX_NEW();
    uint8_t out[64];
    for (auto _ : state) {
        EVP_DIGESTINIT(ctx, md);
        EVP_DIGESTADD(ctx, buffer().data(), kBuffer);
        EVP_DIGESTFINISH(ctx, out, nullptr);
        benchmark::DoNotOptimize(out);
    }
    EVP_MD_CTX_RELEASE(ctx);
    // The byte count is what makes the library compute bytes_per_second, the rate that
    // RatioReporter looks for first. 1000 iterations count as 16,384,000 bytes.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBuffer));
}

// The key is set up once, before the loop, so the rate covers bulk encryption alone and leaves out
// the key schedule.
void ours_cipher(benchmark::State& state, const char* name) {
    const EVP_CIPHER* cipher = EVP_find_cipher_by_name(name);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_NEW();
    // 32 bytes cover the longest key used here (24 bytes for triple DES) and the longest IV (16
    // for AES).
    const std::vector<uint8_t> key(32, 0x42), iv(32, 0x24);
    EVP_ENCRYPTINIT(ctx, cipher, key.data(), iv.data());
    std::vector<uint8_t> out(kBuffer);
    for (auto _ : state) {
        cipher->cipher(ctx, out.data(), buffer().data(), kBuffer);
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_RELEASE(ctx);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBuffer));
}

// Takes nettle's init, update and digest functions as parameters, so one loop serves each hash.
// nettle passes the length before the data, unlike EVP_DIGESTADD above.
template <class Ctx, class Init, class Update, class Digest>
void nettle_digest(benchmark::State& state, Init init, Update update, Digest digest) {
    Ctx ctx;
    uint8_t out[64];
    for (auto _ : state) {
        init(&ctx);
        update(&ctx, kBuffer, buffer().data());
        // 16 bytes is the whole MD5 digest but only the first 16 of SHA-1's 20. nettle still
        // finishes the hash in full and merely writes out less.
        digest(&ctx, 16, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBuffer));
}

// The caller passes a context that already holds its key, so key setup is not timed. `block` must
// be the cipher's block size, since it sizes the IV and steps through the buffer.
template <class Ctx, class Encrypt>
void nettle_cbc(benchmark::State& state, const Ctx& ctx, size_t block, Encrypt encrypt) {
    std::vector<uint8_t> out(kBuffer), iv(block, 0x24);
    for (auto _ : state) {
        // cbc_encrypt leaves the last ciphertext block in iv, so each iteration chains on from the
        // one before, as if the data were one long stream.
        cbc_encrypt(&ctx, encrypt, block, iv.data(), kBuffer, out.data(), buffer().data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBuffer));
}

// nettle's cipher functions through its generic function type, as nettle's own CBC helpers take them.
void aes128_block(const void* c, size_t n, uint8_t* d, const uint8_t* s) {
    aes128_encrypt(static_cast<const aes128_ctx*>(c), n, d, s);
}
void des_block(const void* c, size_t n, uint8_t* d, const uint8_t* s) { des_encrypt(static_cast<const des_ctx*>(c), n, d, s); }
void des3_block(const void* c, size_t n, uint8_t* d, const uint8_t* s) {
    des3_encrypt(static_cast<const des3_ctx*>(c), n, d, s);
}
// arctwo_encrypt takes a non-const context, hence the const_cast. The object behind it is the
// local, non-const `c` of the RC2 benchmark.
void rc2_block(const void* c, size_t n, uint8_t* d, const uint8_t* s) {
    arctwo_encrypt(const_cast<arctwo_ctx*>(static_cast<const arctwo_ctx*>(c)), n, d, s);
}

// Names must come in pairs that differ only after the last slash: for "MD5/ours" the reporter
// looks up "MD5/nettle". A case without its nettle half still runs but gets no ratio line.
void register_all() {
    benchmark::RegisterBenchmark("MD5/ours", ours_digest, "MD5");
    benchmark::RegisterBenchmark("MD5/nettle", [](benchmark::State& s) {
        nettle_digest<md5_ctx>(s, md5_init, md5_update, md5_digest);
    });
    benchmark::RegisterBenchmark("SHA-1/ours", ours_digest, "SHA1");
    benchmark::RegisterBenchmark("SHA-1/nettle", [](benchmark::State& s) {
        nettle_digest<sha1_ctx>(s, sha1_init, sha1_update, sha1_digest);
    });
    benchmark::RegisterBenchmark("AES-128-CBC/ours", ours_cipher, "AES128-CBC");
    benchmark::RegisterBenchmark("AES-128-CBC/nettle", [](benchmark::State& s) {
        aes128_ctx c;
        const std::vector<uint8_t> key(16, 0x42);
        aes128_set_encrypt_key(&c, key.data());
        nettle_cbc(s, c, 16, aes128_block);
    });
    benchmark::RegisterBenchmark("DES-CBC/ours", ours_cipher, "DES-CBC");
    benchmark::RegisterBenchmark("DES-CBC/nettle", [](benchmark::State& s) {
        des_ctx c;
        const std::vector<uint8_t> key(8, 0x42);
        des_set_key(&c, key.data());
        nettle_cbc(s, c, 8, des_block);
    });
    benchmark::RegisterBenchmark("3DES-CBC/ours", ours_cipher, "DES-EDE3-CBC");
    benchmark::RegisterBenchmark("3DES-CBC/nettle", [](benchmark::State& s) {
        des3_ctx c;
        std::vector<uint8_t> key(24);
        // Gives the three 8-byte DES keys different bytes: they start with 3, 139 and 19 (16 * 17
        // + 3 = 275, cut to 8 bits).
        for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(i * 17 + 3);
        des3_set_key(&c, key.data());
        nettle_cbc(s, c, 8, des3_block);
    });
    benchmark::RegisterBenchmark("RC4/ours", ours_cipher, "RC4");
    benchmark::RegisterBenchmark("RC4/nettle", [](benchmark::State& s) {
        arcfour_ctx c;
        const std::vector<uint8_t> key(16, 0x42);
        arcfour_set_key(&c, key.size(), key.data());
        std::vector<uint8_t> out(kBuffer);
        // A stream cipher has neither IV nor block size, so it can't go through nettle_cbc and has
        // a loop of its own.
        for (auto _ : s) {
            arcfour_crypt(&c, kBuffer, out.data(), buffer().data());
            benchmark::DoNotOptimize(out.data());
        }
        s.SetBytesProcessed(int64_t(s.iterations()) * int64_t(kBuffer));
    });
    benchmark::RegisterBenchmark("RC2-CBC/ours", ours_cipher, "RC2-CBC");
    benchmark::RegisterBenchmark("RC2-CBC/nettle", [](benchmark::State& s) {
        arctwo_ctx c;
        const std::vector<uint8_t> key(16, 0x42);
        // The last argument is RC2's effective key size in bits; 128 uses the full strength of the
        // 16-byte key.
        arctwo_set_key_ekb(&c, key.size(), key.data(), 128);
        nettle_cbc(s, c, 8, rc2_block);
    });
}

}  // namespace

int main(int argc, char** argv) {
    const bool portable = bench_support::nettle_portable();
    // Works on a copy of the argument list, so argv is still complete for the second run at the
    // end.
    bench_support::initialize_with_repetitions(argc, argv);
    if (LIB_init() != 1) return 1;
    register_all();
    bench_support::RatioReporter reporter("nettle");
    std::printf("nettle %s\n", portable ? "portable code (NETTLE_FAT_OVERRIDE=none)" : "as loaded (processor-specific code on)");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios(portable ? "ours / nettle (portable)" : "ours / nettle (processor-specific)");
    benchmark::Shutdown();
    LIB_cleanup();
    // Comes last so that the first run's ratios are printed before the child's. The child finds
    // the variable set and gets 0 here, which ends the chain after one rerun.
    return bench_support::rerun_with_portable_nettle(argv);
}
