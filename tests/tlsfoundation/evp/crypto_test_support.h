// Shared helpers of the envelope, digest, cipher and generator tests: hex text, a fixture that
// starts the toolkit (so names resolve), and a deterministic source of random test inputs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/cpu/cpu_probe.h"
#include "common/err/err.h"
#include "common/lib/lib.h"

namespace crypto_test {

using Bytes = std::vector<uint8_t>;

inline Bytes hex(std::string_view text) {
    Bytes out;
    int high = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else continue;  // spaces and separators
        if (high < 0) {
            high = v;
        } else {
            out.push_back(uint8_t(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

inline std::string to_hex(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}
inline std::string to_hex(const Bytes& b) { return to_hex(b.data(), b.size()); }

inline Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline Bytes repeat(uint8_t v, size_t n) { return Bytes(n, v); }

inline Bytes random_bytes(std::mt19937_64& rng, size_t n) {
    Bytes b(n);
    for (auto& x : b) x = uint8_t(rng());
    return b;
}

// Runs the toolkit's start-up once per test so that every descriptor is found by name, and shuts
// it down afterwards; the processor choice is left as probed.
class ToolkitTest : public ::testing::Test {
protected:
    void SetUp() override {
        ERR_clear_queue();
        ASSERT_EQ(LIB_init(), 1);
    }
    void TearDown() override {
        CPU_clear_capability_override();
        LIB_cleanup();
    }
};

// Forces the processor class for the life of the object.
class ForcedCpu {
public:
    explicit ForcedCpu(uint32_t capability) { CPU_override_capability(capability); }
    ~ForcedCpu() { CPU_clear_capability_override(); }
    ForcedCpu(const ForcedCpu&) = delete;
    ForcedCpu& operator=(const ForcedCpu&) = delete;
};

// The three processor classes a variant choice distinguishes.
inline constexpr uint32_t kCpuGeneric = CPU_FAMILY_I586;
inline constexpr uint32_t kCpuPpro = CPU_FAMILY_PPRO | CPU_FEATURE_MMX;
inline constexpr uint32_t kCpuPentium4 = CPU_FAMILY_PENTIUM4 | CPU_FEATURE_MMX | CPU_FEATURE_SSE | CPU_FEATURE_SSE2;
inline constexpr uint32_t kCpuClasses[] = {kCpuGeneric, kCpuPpro, kCpuPentium4};

}  // namespace crypto_test

#include "common/evp/evp.h"

namespace crypto_test {

// Runs a cipher found by name over the input through EVP_CIPHER_UPDATE, fed in the given pieces
// (their lengths; the rest of the input goes last). Whole blocks only for block modes: no padding.
inline Bytes run_cipher(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& iv, bool encrypt, const Bytes& in,
                        const std::vector<size_t>& pieces = {}) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_NEW();
    EXPECT_NE(ctx, nullptr);
    EXPECT_EQ(EVP_CIPHERSETUP(ctx, cipher, key.data(), iv.empty() ? nullptr : iv.data(), encrypt ? 1 : 0), 1);
    Bytes out(in.size() + 32);
    size_t at = 0, produced = 0;
    auto feed = [&](size_t n) {
        size_t got = 0;
        EXPECT_EQ(EVP_CIPHER_UPDATE(ctx, out.data() + produced, &got, in.data() + at, n), 1);
        at += n;
        produced += got;
    };
    for (size_t n : pieces) feed(std::min(n, in.size() - at));
    feed(in.size() - at);
    EVP_CIPHER_CTX_RELEASE(ctx);
    out.resize(produced);
    return out;
}

inline Bytes run_cipher(const char* name, const Bytes& key, const Bytes& iv, bool encrypt, const Bytes& in,
                        const std::vector<size_t>& pieces = {}) {
    const EVP_CIPHER* cipher = EVP_find_cipher_by_name(name);
    EXPECT_NE(cipher, nullptr) << name;
    if (!cipher) return {};
    return run_cipher(cipher, key, iv, encrypt, in, pieces);
}

// Every split of the input into two pieces, and a few into three.
inline std::vector<std::vector<size_t>> splits_of(size_t n) {
    std::vector<std::vector<size_t>> all;
    for (size_t i = 0; i <= n; ++i) all.push_back({i});
    for (size_t i = 1; i + 2 <= n; i += 5) all.push_back({i, (n - i) / 2});
    return all;
}

}  // namespace crypto_test
