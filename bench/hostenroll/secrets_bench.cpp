// The agent library's own MD5, SHA-1 and stored-secret ciphers beside nettle's.
#include <benchmark/benchmark.h>
#include <nettle/cbc.h>
#include <nettle/des.h>
#include <nettle/md5.h>
#include <nettle/sha1.h>

#include <vector>

#include "hostenroll/ciphers/qv_cipher.h"
#include "hostenroll/digest/md5.h"
#include "hostenroll/digest/sha1.h"

namespace {

// Fills the buffer from its index alone, so both sides of a comparison get the same bytes: 7, 38,
// 69 and so on, modulo 256 (index 9 gives 286, stored as 30). As 31 is odd, 256 different bytes
// pass before the pattern repeats.
std::vector<uint8_t> data(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 31 + 7);
    return v;
}

void BM_Md5(benchmark::State& state) {
    const auto in = data(size_t(state.range(0)));
    uint8_t out[16];
    for (auto _ : state) {
        MD5Buffer(out, in.data(), in.size());
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_NettleMd5(benchmark::State& state) {
    const auto in = data(size_t(state.range(0)));
    uint8_t out[16];
    for (auto _ : state) {
        // The context is set up inside the loop, so that each iteration pays for a whole digest,
        // as the one call to MD5Buffer does.
        md5_ctx c;
        md5_init(&c);
        md5_update(&c, in.size(), in.data());
        md5_digest(&c, 16, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Sha1(benchmark::State& state) {
    const auto in = data(size_t(state.range(0)));
    uint8_t out[20];
    for (auto _ : state) {
        Sha1Digest(in.data(), in.size(), out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_NettleSha1(benchmark::State& state) {
    const auto in = data(size_t(state.range(0)));
    uint8_t out[20];
    for (auto _ : state) {
        sha1_ctx c;
        sha1_init(&c);
        sha1_update(&c, in.size(), in.data());
        sha1_digest(&c, 20, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// Cipher type 0 or 1 over one configuration-record-sized buffer and over a larger one.
void BM_QVEncipher(benchmark::State& state) {
    // range(1) is the buffer's size and range(0) the cipher type: Args({0, 1024}) is type 0 over
    // 1,024 bytes.
    auto buf = data(size_t(state.range(1)));
    const uint8_t key[8] = {1, 35, 69, 103, 137, 171, 205, 239};
    for (auto _ : state) {
        QVEncipher(buf, key, int32_t(state.range(0)));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(1));
}

void BM_NettleDesCbc(benchmark::State& state) {
    auto buf = data(size_t(state.range(0)));
    const uint8_t key[8] = {1, 35, 69, 103, 137, 171, 205, 239};
    for (auto _ : state) {
        des_ctx c;
        // The key schedule is timed too, since QVEncipher is also handed the bare key on each
        // call.
        des_set_key(&c, key);
        uint8_t iv[8] = {};
        // Encrypts in place, so each iteration works on the previous one's output. CBC needs whole
        // 8-byte blocks, which 1,024 and 65,536 are, and leaves the last ciphertext block in iv,
        // hence a new iv per iteration.
        cbc_encrypt(&c, reinterpret_cast<nettle_cipher_func*>(des_encrypt), DES_BLOCK_SIZE, iv, buf.size(),
                    buf.data(), buf.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

}  // namespace

// With padding, 64 bytes take two 64-byte blocks and 65,536 bytes take 1,025, so the small size
// shows the fixed cost and the large one the throughput.
BENCHMARK(BM_Md5)->Arg(64)->Arg(1 << 16);
BENCHMARK(BM_NettleMd5)->Arg(64)->Arg(1 << 16);
BENCHMARK(BM_Sha1)->Arg(64)->Arg(1 << 16);
BENCHMARK(BM_NettleSha1)->Arg(64)->Arg(1 << 16);
BENCHMARK(BM_QVEncipher)->Args({0, 1024})->Args({1, 1024})->Args({1, 1 << 16});
BENCHMARK(BM_NettleDesCbc)->Arg(1024)->Arg(1 << 16);

BENCHMARK_MAIN();
