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
