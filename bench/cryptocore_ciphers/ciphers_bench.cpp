// Throughput of the crypto core's DES-CBC and RC5-CBC through algorithm objects (one update over a
// 16 KiB buffer per message), beside nettle's DES-CBC in the same run; RC5 in its written-out
// 12- and 16-round forms and the general form (nettle has no RC5).
#include <benchmark/benchmark.h>
#include <nettle/cbc.h>
#include <nettle/des.h>

#include <vector>

#include "cryptocore/core/cc_catalogue.h"
#include "cryptocore/core/cc_entry.h"

namespace {

constexpr uint32_t kBuffer = 16 * 1024;

std::vector<uint8_t>& buffer() {
    static std::vector<uint8_t> b(kBuffer, 0x5a);
    return b;
}

const uint8_t kIv[8] = {1, 2, 3, 4, 5, 6, 7, 8};

void core_cipher(benchmark::State& state, cc_info_getter info, const void* value, cc_chooser chooser,
                 uint32_t key_length) {
    cc_algorithm* object = nullptr;
    cc_key* key = nullptr;
    std::vector<uint8_t> key_bytes(key_length, 0x42), out(kBuffer);
    cc_bytes raw{key_bytes.data(), key_length};
    cc_algorithm_create(&object);
    cc_key_create(&key);
    cc_key_set_info(key, cc_keyinfo_bytes, &raw);
    cc_algorithm_set_info(object, info, value);
    if (cc_encrypt_init(object, key, chooser, nullptr) != cc_ok) state.SkipWithError("init failed");
    for (auto _ : state) {
        uint32_t produced = 0, last = 0;
        cc_encrypt_update(object, out.data(), &produced, kBuffer, buffer().data(), kBuffer, nullptr,
                          nullptr);
        cc_encrypt_final(object, out.data() + produced, &last, kBuffer - produced, nullptr, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    cc_algorithm_destroy(&object);
    cc_key_destroy(&key);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBuffer));
}

void BM_core_des_cbc(benchmark::State& state) {
    core_cipher(state, cc_alginfo_des_cbc, kIv, cc_chooser_des, 8);
}

void BM_nettle_des_cbc(benchmark::State& state) {
    des_ctx ctx;
    const std::vector<uint8_t> key(8, 0x42);
    des_set_key(&ctx, key.data());
    std::vector<uint8_t> out(kBuffer);
    for (auto _ : state) {
        uint8_t iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        cbc_encrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(des_encrypt), 8, iv, kBuffer,
                    out.data(), buffer().data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBuffer));
}

void BM_core_rc5_cbc(benchmark::State& state) {
    const cc_rc5_cbc_params params{0x10, uint32_t(state.range(0)), 32, kIv};
    core_cipher(state, cc_alginfo_rc5_cbc, &params, cc_chooser_rc5, uint32_t(state.range(1)));
}

}  // namespace

BENCHMARK(BM_core_des_cbc);
BENCHMARK(BM_nettle_des_cbc);
// Rounds and key bytes: the written-out forms (12 and 16 rounds) and the general one (20 rounds).
BENCHMARK(BM_core_rc5_cbc)->Args({12, 8})->Args({12, 16})->Args({16, 16})->Args({20, 16});

BENCHMARK_MAIN();
