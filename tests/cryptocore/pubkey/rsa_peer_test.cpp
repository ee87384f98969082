// RSA signatures and PKCS#1 v1.5 encryption through the crypto core against pycryptodome: keys of
// 512, 1023, 1536, 2048 and 3072 bits with two primes and of 1024 and 2048 bits with three, MD2, MD5
// and SHA-1 (at 512 bits a block holds at most 53 data bytes: the 35 of a SHA-1 DigestInfo fit).
// The peer's signatures verify here and ours equal them byte for byte (PKCS#1 v1.5 signatures are
// deterministic); the peer's ciphertexts decrypt here; our ciphertexts and our three-prime
// signatures go back to the peer to be decrypted and verified.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "tests/cryptocore/pubkey/rsa_support.h"

namespace {

using namespace rsatest;

std::string hex_or_dash(const bytes& b) { return b.empty() ? "-" : to_hex(b); }

TEST(RsaPeer, SignaturesAndEncryptionBothWays) {
    const peer_data& data = peer();
    ASSERT_EQ(data.keys.size(), 7u);
    std::vector<key_holder> privates(data.keys.size());
    std::vector<key_holder> publics(data.keys.size());
    for (size_t i = 0; i < data.keys.size(); ++i) {
        ASSERT_EQ(set_private(privates[i].key, data.keys[i]), cc_ok);
        ASSERT_EQ(set_public(publics[i].key, data.keys[i].n, data.keys[i].e), cc_ok);
    }
    random_holder random(5);
    std::ostringstream back;  // for the peer to check
    int signatures = 0, ciphertexts = 0;
    for (const peer_line& l : data.lines) {
        const peer_key& k = data.keys[size_t(l.key)];
        SCOPED_TRACE(l.kind + " key " + std::to_string(l.key) + " " + l.digest + " " + hex_or_dash(l.message));
        if (l.kind == "sig") {
            ++signatures;
            EXPECT_EQ(verify(l.digest, publics[size_t(l.key)].key, l.message, l.value), cc_ok);
            // A key holding the private components verifies too (public parts derived from them).
            EXPECT_EQ(verify(l.digest, privates[size_t(l.key)].key, l.message, l.value), cc_ok);
            bytes ours;
            ASSERT_EQ(sign(l.digest, privates[size_t(l.key)].key, l.message, ours), cc_ok);
            EXPECT_EQ(to_hex(ours), to_hex(l.value));
        } else {
            ++ciphertexts;
            bytes plain;
            ASSERT_EQ(pkcs1_run(true, false, privates[size_t(l.key)].key, l.value, plain, nullptr), cc_ok);
            EXPECT_EQ(to_hex(plain), to_hex(l.message));
            bytes ours;
            ASSERT_EQ(pkcs1_run(false, true, publics[size_t(l.key)].key, l.message, ours, random.o.object), cc_ok);
            ASSERT_EQ(ours.size(), k.n.size());
            EXPECT_NE(to_hex(ours), to_hex(l.value));  // fresh random padding
            bytes again;
            ASSERT_EQ(pkcs1_run(true, false, privates[size_t(l.key)].key, ours, again, nullptr), cc_ok);
            EXPECT_EQ(to_hex(again), to_hex(l.message));
            if (k.primes.size() == 2) {
                back << "enc " << k.hex_n << " " << k.hex_e << " " << k.hex_d << " " << k.hex_primes[0] << " "
                     << k.hex_primes[1] << " " << hex_or_dash(l.message) << " " << to_hex(ours) << "\n";
            }
            // Signatures by the multi-prime keys, which the peer only verifies.
            if (k.primes.size() > 2) {
                for (const char* digest : {"md2", "md5", "sha1"}) {
                    bytes signature;
                    ASSERT_EQ(sign(digest, privates[size_t(l.key)].key, l.message, signature), cc_ok);
                    EXPECT_EQ(verify(digest, publics[size_t(l.key)].key, l.message, signature), cc_ok);
                    back << "sig " << k.hex_n << " " << k.hex_e << " " << digest << " " << hex_or_dash(l.message)
                         << " " << to_hex(signature) << "\n";
                }
            }
        }
    }
    EXPECT_EQ(signatures, 5 * 9);
    EXPECT_EQ(ciphertexts, 7 * 4);
    const std::string path = testing::TempDir() + "rsa_peer_check.txt";
    std::ofstream(path) << back.str();
    const std::string verdicts = tokencode_test::run_python(peer_script(), "check", path);
    std::remove(path.c_str());
    int ok = 0;
    std::istringstream lines(verdicts);
    for (std::string v; lines >> v;) {
        EXPECT_EQ(v, "ok");
        ok += v == "ok";
    }
    EXPECT_EQ(ok, 5 * 4 + 2 * 4 * 3);
}

}  // namespace
