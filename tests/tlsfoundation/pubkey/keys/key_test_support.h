// Shared helpers of the key tests: fixtures, keys from components, numbers as hex, a Python peer
// run, and access to an RSA key's method record.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "common/bn/bn.h"
#include "common/evp/descriptors.h"
#include "common/rand/prng.h"
#include "crypto/pubkey/dh.h"
#include "crypto/pubkey/dsa.h"
#include "crypto/pubkey/evp_pkey.h"
#include "crypto/pubkey/rsa.h"
#include "crypto/pubkey/ssl_keys.h"
#include "tests/tlsfoundation/evp/crypto_test_support.h"

namespace key_test {

using crypto_test::Bytes;
using crypto_test::hex;
using crypto_test::to_hex;

inline std::string source_path(const std::string& relative) {
    const char* root = std::getenv("PROJECT_SOURCE_DIR");
    return std::string(root ? root : KEY_TEST_SOURCE_DIR) + "/" + relative;
}

inline std::string fixture_path(const std::string& name) {
    return source_path("tests/tlsfoundation/pubkey/keys/fixtures/" + name);
}

inline Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Runs a command with the given text on its standard input; its standard output.
inline std::string run(const std::string& command, const std::string& input = "") {
    char name[] = "/tmp/key_test_input_XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    if (fd < 0) return {};
    EXPECT_EQ(write(fd, input.data(), input.size()), ssize_t(input.size()));
    close(fd);
    std::string output;
    if (FILE* p = popen((command + " < " + name).c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) output.append(buffer, n);
        EXPECT_EQ(pclose(p), 0) << command;
    }
    unlink(name);
    return output;
}

inline std::string python(const std::string& script, const std::string& arguments,
                          const std::string& input = "") {
    return run("/usr/bin/python3 " + source_path("tests/tlsfoundation/pubkey/keys/" + script) +
                   " " + arguments,
               input);
}

inline std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) out.push_back(l);
    return out;
}

// "-" stands for no bytes in the peer's lines.
inline Bytes peer_bytes(const std::string& s) {
    return s == "-" ? Bytes{} : hex(s);
}
inline std::string peer_hex(const Bytes& b) {
    return b.empty() ? "-" : to_hex(b);
}

// Big-endian bytes of a hex number of any length ("0" for zero).
inline Bytes number_bytes(std::string digits) {
    if (digits.size() % 2) digits = "0" + digits;
    return hex(digits);
}

struct BnFree {
    void operator()(BN_NUM* n) const { BN_NUM_free(n); }
};
using BnPtr = std::unique_ptr<BN_NUM, BnFree>;

inline BnPtr bn(const Bytes& b) {
    return BnPtr(BN_NUM_from_bytes(b.data(), int32_t(b.size()), nullptr));
}
inline BnPtr bn_hex(const std::string& digits) {
    return bn(number_bytes(digits));
}
inline Bytes bytes_of(const BN_NUM* n) {
    Bytes b(size_t(BN_NUM_bit_count(n) + 7) / 8);
    if (!b.empty()) BN_NUM_to_bytes(n, b.data());
    return b;
}

struct RsaRelease {
    void operator()(RSA* r) const { RSA_release(r); }
};
using RsaPtr = std::unique_ptr<RSA, RsaRelease>;
struct DhFree {
    void operator()(DH* d) const { DH_free(d); }
};
using DhPtr = std::unique_ptr<DH, DhFree>;
struct DsaFree {
    void operator()(DSA* d) const { DSA_free(d); }
};
using DsaPtr = std::unique_ptr<DSA, DsaFree>;

// An RSA fixture decoded through the DER private-key decoder.
inline RsaPtr load_rsa(const std::string& name) {
    const Bytes der = read_file(fixture_path(name + ".der"));
    EXPECT_FALSE(der.empty()) << name;
    const uint8_t* p = der.data();
    RsaPtr rsa(D2I_RSAPRIVATEKEY(nullptr, &p, int32_t(der.size())));
    EXPECT_NE(rsa, nullptr) << name;
    return rsa;
}

// A key of the default method holding the given (subtype, bytes) items.
inline RsaPtr rsa_with(const std::vector<std::pair<int32_t, Bytes>>& items) {
    RsaPtr rsa(RSA_new_default());
    for (const auto& [subtype, bytes] : items) {
        const KEY_VALUE value{int32_t(bytes.size()), const_cast<uint8_t*>(bytes.data())};
        EXPECT_EQ(SSL_RSA_SET_ITEM(rsa.get(), subtype, &value), 1);
    }
    return rsa;
}

inline void set_number(RSA* rsa, int32_t subtype, int32_t number) {
    const KEY_VALUE value{number, nullptr};
    EXPECT_EQ(SSL_RSA_SET_ITEM(rsa, subtype, &value), 1);
}

inline Bytes rsa_item(const RSA* rsa, int32_t subtype) {
    KEY_VALUE v{};
    if (RSA_get_info(rsa, subtype, &v) != 0 || !v.data) return {};
    const auto* p = static_cast<const uint8_t*>(v.data);
    return Bytes(p, p + v.length);
}

// The key method's record of a key (its context is made on the way).
inline RSA_KEY_DATA* key_data(RSA* rsa) {
    ALG_CTX* ctx = RSA_get_alg_ctx(rsa);
    return ctx ? static_cast<RSA_KEY_DATA*>(ctx->method_data) : nullptr;
}

// x^d mod n through the key's private operation, as k bytes.
inline Bytes raw_private(RSA* rsa, const Bytes& x) {
    RSA_KEY_DATA* key = key_data(rsa);
    BnPtr in = bn(x), out(BN_new());
    if (!key || RSA_private_op(out.get(), in.get(), key) != 0) return {};
    Bytes block(size_t(RSA_modulus_size(rsa)));
    const Bytes b = bytes_of(out.get());
    std::copy(b.begin(), b.end(), block.end() - std::ptrdiff_t(b.size()));
    return block;
}

// Starts the toolkit for each test, like the envelope tests.
using ToolkitTest = crypto_test::ToolkitTest;

}  // namespace key_test
