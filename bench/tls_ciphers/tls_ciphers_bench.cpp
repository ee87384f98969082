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
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/evp/descriptors.h"
#include "common/evp/evp.h"
#include "common/lib/lib.h"

namespace {

constexpr size_t kBuffer = 16 * 1024;

std::vector<uint8_t>& buffer() {
    static std::vector<uint8_t> b(kBuffer, 0x5a);
    return b;
}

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
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBuffer));
}

void ours_cipher(benchmark::State& state, const char* name) {
    const EVP_CIPHER* cipher = EVP_find_cipher_by_name(name);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_NEW();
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

template <class Ctx, class Init, class Update, class Digest>
void nettle_digest(benchmark::State& state, Init init, Update update, Digest digest) {
    Ctx ctx;
    uint8_t out[64];
    for (auto _ : state) {
        init(&ctx);
        update(&ctx, kBuffer, buffer().data());
        digest(&ctx, 16, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBuffer));
}

template <class Ctx, class Encrypt>
void nettle_cbc(benchmark::State& state, const Ctx& ctx, size_t block, Encrypt encrypt) {
    std::vector<uint8_t> out(kBuffer), iv(block, 0x24);
    for (auto _ : state) {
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
void rc2_block(const void* c, size_t n, uint8_t* d, const uint8_t* s) {
    arctwo_encrypt(const_cast<arctwo_ctx*>(static_cast<const arctwo_ctx*>(c)), n, d, s);
}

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
        arctwo_set_key_ekb(&c, key.size(), key.data(), 128);
        nettle_cbc(s, c, 8, rc2_block);
    });
}

// Prints the usual console report and keeps each benchmark's throughput for the ratio table: the
// median of the repetitions when there are several, else the single run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            auto it = r.counters.find("bytes_per_second");
            if (r.error_occurred || it == r.counters.end()) continue;
            const std::string name = r.run_name.str();
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (median) medians_.insert(name);
            if (median || (r.run_type == Run::RT_Iteration && !medians_.count(name))) rates_[name] = it->second.value;
        }
    }
    void print_ratios(const char* yardstick) const {
        std::printf("\nours / nettle (%s):\n", yardstick);
        for (const auto& [name, rate] : rates_) {
            const auto slash = name.find("/ours");
            if (slash == std::string::npos) continue;
            const std::string algorithm = name.substr(0, slash);
            auto theirs = rates_.find(algorithm + "/nettle");
            if (theirs == rates_.end() || theirs->second <= 0) continue;
            std::printf("  %-12s %7.1f MB/s vs %7.1f MB/s  ratio %.2f\n", algorithm.c_str(), rate / 1e6,
                        theirs->second / 1e6, rate / theirs->second);
        }
        std::fflush(stdout);
    }

private:
    std::map<std::string, double> rates_;
    std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    const char* override_env = std::getenv("NETTLE_FAT_OVERRIDE");
    const bool portable = override_env && std::string(override_env) == "none";
    // Five repetitions by default, so that the ratios rest on medians.
    std::vector<char*> args(argv, argv + argc);
    static char repetitions[] = "--benchmark_repetitions=5";
    static char aggregates[] = "--benchmark_report_aggregates_only=true";
    bool has_repetitions = false;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0) has_repetitions = true;
    if (!has_repetitions) {
        args.push_back(repetitions);
        args.push_back(aggregates);
    }
    int args_count = int(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&args_count, args.data());
    if (LIB_init() != 1) return 1;
    register_all();
    RatioReporter reporter;
    std::printf("nettle %s\n", portable ? "portable code (NETTLE_FAT_OVERRIDE=none)" : "as loaded (processor-specific code on)");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios(portable ? "portable" : "processor-specific");
    benchmark::Shutdown();
    LIB_cleanup();
    if (override_env) return 0;
    // Measure again against nettle's portable code, which it chooses only when it loads.
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        setenv("NETTLE_FAT_OVERRIDE", "none", 1);
        execv("/proc/self/exe", argv);
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) < 0) return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
