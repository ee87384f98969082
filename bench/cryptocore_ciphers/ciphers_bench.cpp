// Throughput of the crypto core's ciphers and digests through algorithm objects (one update over a
// 16 KiB buffer per message), beside nettle in the same run, ending with the ratios core / nettle:
// AES-ECB with 128-, 192- and 256-bit keys on each AES core (the key setup's processor class is
// forced in turn; also with the engine's block operation called directly), DES-CBC, MD5, SHA-1 and
// MD2 (MD5 and SHA-1 on each of their block routines, also picked by forcing the class). RC5-CBC in
// its written-out 12- and 16-round forms and the general form, without a yardstick (nettle has no
// RC5).
#include <benchmark/benchmark.h>
#include <nettle/aes.h>
#include <nettle/cbc.h>
#include <nettle/des.h>
#include <nettle/md2.h>
#include <nettle/md5.h>
#include <nettle/sha1.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/nettle_portable.h"
#include "bench/support/ratio_reporter.h"
#include "cryptocore/aes/cc_aes.h"
#include "cryptocore/core/cc_catalogue.h"
#include "cryptocore/core/cc_entry.h"
#include "cryptocore/cpu/cc_cpu.h"

namespace {

constexpr uint32_t kBuffer = 16 * 1024;

std::vector<uint8_t>& buffer() {
    static std::vector<uint8_t> b(kBuffer, 0x5a);
    return b;
}

const uint8_t kIv[8] = {1, 2, 3, 4, 5, 6, 7, 8};

// Runs init under the forced processor class (0: the probed one), so that the key setup and the
// digest inits pick the routine of that class.
template <class Init>
int init_under_class(uint32_t class_code, Init init) {
    if (class_code) cc_cpu_force_class(class_code);
    const int status = init();
    cc_cpu_clear_forced_class();
    return status;
}

void core_cipher(benchmark::State& state, cc_info_getter info, const void* value, cc_chooser chooser,
                 uint32_t key_length, uint32_t class_code) {
    cc_algorithm* object = nullptr;
    cc_key* key = nullptr;
    std::vector<uint8_t> key_bytes(key_length, 0x42), out(kBuffer);
    cc_bytes raw{key_bytes.data(), key_length};
    cc_algorithm_create(&object);
    cc_key_create(&key);
    cc_key_set_info(key, cc_keyinfo_bytes, &raw);
    cc_algorithm_set_info(object, info, value);
    if (init_under_class(class_code, [&] { return cc_encrypt_init(object, key, chooser, nullptr); }) != cc_ok)
        state.SkipWithError("init failed");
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

void core_digest(benchmark::State& state, cc_info_getter info, const cc_method* method, uint32_t class_code) {
    cc_algorithm* object = nullptr;
    cc_algorithm_create(&object);
    cc_algorithm_set_info(object, info, nullptr);
    const cc_method* chooser[] = {method, nullptr};
    if (init_under_class(class_code, [&] { return cc_digest_init(object, nullptr, chooser, nullptr); }) != cc_ok)
        state.SkipWithError("init failed");
    uint8_t out[32];
    for (auto _ : state) {
        uint32_t length = 0;
        cc_digest_update(object, buffer().data(), kBuffer, nullptr);
        cc_digest_final(object, out, &length, sizeof out, nullptr);
        benchmark::DoNotOptimize(out);
    }
    cc_algorithm_destroy(&object);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBuffer));
}

// The AES engine's block operation called directly, block after block: the cost of the block core
// without the algorithm object, the block-mode handler and the ECB loop.
void core_aes_engine(benchmark::State& state, uint32_t key_length, uint32_t class_code) {
    cc_aes_key key{};
    const std::vector<uint8_t> key_bytes(key_length, 0x42);
    if (init_under_class(class_code, [&] { return cc_aes_set_key(&key, key_bytes.data(), key_length, cc_aes_encrypt); }))
        state.SkipWithError("key setup failed");
    std::vector<uint8_t> out(kBuffer);
    for (auto _ : state) {
        for (uint32_t at = 0; at < kBuffer; at += cc_aes_block_size) key.encrypt_block(&key, out.data() + at, buffer().data() + at);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBuffer));
}

template <class Ctx, class Init, class Update, class Digest>
void nettle_digest(benchmark::State& state, Init init, Update update, Digest digest, size_t length) {
    Ctx ctx;
    uint8_t out[32];
    for (auto _ : state) {
        init(&ctx);
        update(&ctx, kBuffer, buffer().data());
        digest(&ctx, length, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBuffer));
}

template <class Ctx, class SetKey, class Encrypt>
void nettle_aes_ecb(benchmark::State& state, SetKey set_key, Encrypt encrypt) {
    Ctx ctx;
    const std::vector<uint8_t> key(32, 0x42);
    set_key(&ctx, key.data());
    std::vector<uint8_t> out(kBuffer);
    for (auto _ : state) {
        encrypt(&ctx, kBuffer, out.data(), buffer().data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBuffer));
}

void nettle_des_cbc(benchmark::State& state) {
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

const cc_method* const aes_chooser[] = {&cc_method_aes_encrypt, &cc_method_ecb_encrypt, nullptr};

// A processor class that picks a routine, and the name of the routine.
struct routine {
    uint32_t class_code;
    const char* name;
};

// The AES key setup picks the wide-table core for classes 0x17 and 0x28, the table-driven one for
// the others.
const routine aes_cores[] = {{6, "tables"}, {0x17, "wide"}};
// MD5: the range routine, or the length routine behind an adapter for class 0x17.
const routine md5_routines[] = {{6, "range"}, {0x17, "length"}};
// SHA-1: without the byte swap (class 3), plain (4), the family-6 form (6), the length routine
// behind an adapter (0x17).
const routine sha1_routines[] = {{3, "noswap"}, {4, "plain"}, {6, "family6"}, {0x17, "length"}};

void register_all() {
    const struct {
        const char* name;
        uint32_t key_length;
        void (*nettle)(benchmark::State&);
    } aes_sizes[] = {
        {"AES-128-ECB", 16, [](benchmark::State& s) { nettle_aes_ecb<aes128_ctx>(s, aes128_set_encrypt_key, aes128_encrypt); }},
        {"AES-192-ECB", 24, [](benchmark::State& s) { nettle_aes_ecb<aes192_ctx>(s, aes192_set_encrypt_key, aes192_encrypt); }},
        {"AES-256-ECB", 32, [](benchmark::State& s) { nettle_aes_ecb<aes256_ctx>(s, aes256_set_encrypt_key, aes256_encrypt); }},
    };
    for (const auto& size : aes_sizes) {
        for (const routine& core : aes_cores) {
            benchmark::RegisterBenchmark((std::string(size.name) + "/core-" + core.name).c_str(), core_cipher,
                                         cc_alginfo_aes, nullptr, cc_chooser(aes_chooser), size.key_length, core.class_code);
            benchmark::RegisterBenchmark((std::string(size.name) + "/engine-" + core.name).c_str(), core_aes_engine,
                                         size.key_length, core.class_code);
        }
        benchmark::RegisterBenchmark((std::string(size.name) + "/nettle").c_str(), size.nettle);
    }
    benchmark::RegisterBenchmark("DES-CBC/core", core_cipher, cc_alginfo_des_cbc, kIv, cc_chooser(cc_chooser_des), 8u, 0u);
    benchmark::RegisterBenchmark("DES-CBC/nettle", nettle_des_cbc);
    // Rounds and key bytes: the written-out forms (12 and 16 rounds) and the general one (20 rounds).
    static const cc_rc5_cbc_params rc5[] = {{0x10, 12, 32, kIv}, {0x10, 16, 32, kIv}, {0x10, 20, 32, kIv}};
    const struct {
        const char* name;
        const cc_rc5_cbc_params* params;
        uint32_t key_length;
    } rc5_cases[] = {{"RC5-CBC-12r-8b/core", &rc5[0], 8},
                     {"RC5-CBC-12r-16b/core", &rc5[0], 16},
                     {"RC5-CBC-16r-16b/core", &rc5[1], 16},
                     {"RC5-CBC-20r-16b/core", &rc5[2], 16}};
    for (const auto& c : rc5_cases)
        benchmark::RegisterBenchmark(c.name, core_cipher, cc_alginfo_rc5_cbc, c.params, cc_chooser(cc_chooser_rc5), c.key_length, 0u);

    for (const routine& r : md5_routines)
        benchmark::RegisterBenchmark((std::string("MD5/core-") + r.name).c_str(), core_digest, cc_alginfo_md5, &cc_method_md5,
                                     r.class_code);
    benchmark::RegisterBenchmark("MD5/nettle", [](benchmark::State& s) {
        nettle_digest<md5_ctx>(s, md5_init, md5_update, md5_digest, MD5_DIGEST_SIZE);
    });
    for (const routine& r : sha1_routines)
        benchmark::RegisterBenchmark((std::string("SHA-1/core-") + r.name).c_str(), core_digest, cc_alginfo_sha1,
                                     &cc_method_sha1, r.class_code);
    benchmark::RegisterBenchmark("SHA-1/nettle", [](benchmark::State& s) {
        nettle_digest<sha1_ctx>(s, sha1_init, sha1_update, sha1_digest, SHA1_DIGEST_SIZE);
    });
    benchmark::RegisterBenchmark("MD2/core", core_digest, cc_alginfo_md2, &cc_method_md2, 0u);
    benchmark::RegisterBenchmark("MD2/nettle", [](benchmark::State& s) {
        nettle_digest<md2_ctx>(s, md2_init, md2_update, md2_digest, MD2_DIGEST_SIZE);
    });
}

}  // namespace

int main(int argc, char** argv) {
    const bool portable = bench_support::nettle_portable();
    bench_support::initialize_with_repetitions(argc, argv);
    register_all();
    std::printf("processor class as probed: 0x%x; nettle %s\n", cc_cpu_get_class(),
                portable ? "portable code (NETTLE_FAT_OVERRIDE=none)" : "as loaded (processor-specific code on)");
    bench_support::RatioReporter reporter("nettle");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios(portable ? "crypto core / nettle, portable (above 1: faster)"
                                   : "crypto core / nettle, processor-specific (above 1: faster)");
    benchmark::Shutdown();
    return bench_support::rerun_with_portable_nettle(argv);
}
