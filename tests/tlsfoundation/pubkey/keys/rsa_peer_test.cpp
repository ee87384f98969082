// RSA against pycryptodome, both ways, over keys of 512 to 4096 bits (1023 and 1025 included) and a
// three-prime key: PKCS#1 v1.5 encryption and decryption, MD5, SHA-1 and MD2 signatures through the
// envelope, and the raw private operation at x = 0, 1, n - 2, n - 1 and at random.
#include <map>
#include <memory>
#include <random>

#include "tests/tlsfoundation/pubkey/keys/key_test_support.h"

namespace {

using namespace key_test;

// Each name serves three ends: the fixture file, the map key and the word the peer uses in its
// lines. The sizes 1023 and 1025 sit on either side of a byte boundary, with moduli of 128 and 129
// bytes.
const std::vector<std::string> kKeys = {"rsa512",  "rsa1023", "rsa1024",  "rsa1025",
                                        "rsa2048", "rsa4096", "rsa1536p3"};

// Lets unique_ptr drop the holder's reference, also when an ASSERT leaves a test early.
struct PkeyRelease {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_RELEASE(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyRelease>;

// Any name other than MD5 or SHA1 falls through to MD2, so a misspelt name is not reported here.
const EVP_MD* signing_digest(const std::string& name) {
    if (name == "MD5") return MD5_DIGEST_signing();
    if (name == "SHA1") return SHA1_DIGEST_signing();
    return MD2_DIGEST_signing();
}

struct MdRelease {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_RELEASE(c); }
};

// Returns a context that has taken the message but is not finished; the sign or verify final does
// that. Each call makes a new one, so no state passes between signatures.
std::unique_ptr<EVP_MD_CTX, MdRelease> digest_of(const std::string& name, const Bytes& message) {
    std::unique_ptr<EVP_MD_CTX, MdRelease> ctx(EVP_MD_CTX_NEW());
    // EXPECT and not ASSERT, because a fatal GoogleTest assertion can't be used in a function that
    // returns a value.
    EXPECT_EQ(EVP_DIGESTINIT(ctx.get(), signing_digest(name)), 1);
    EVP_DIGESTADD(ctx.get(), message.data(), message.size());
    return ctx;
}

// The temporary context lives to the end of the full expression, so get() stays valid during the
// call. The buffer has the key's full output size and is then cut to the length reported.
Bytes sign(const std::string& digest, const Bytes& message, EVP_PKEY* pkey) {
    Bytes signature(size_t(EVP_PKEY_OUTPUT_SIZE(pkey)));
    unsigned length = 0;
    const int result =
        EVP_SIGNFINAL(digest_of(digest, message).get(), signature.data(), &length, pkey);
    EXPECT_EQ(result, EVP_PKEY_OUTPUT_SIZE(pkey));
    signature.resize(length);
    return signature;
}

// Gives back the final's own answer: 1 for a match and 0 for a signature that does not fit.
int verify(const std::string& digest, const Bytes& message, const Bytes& signature,
           EVP_PKEY* pkey) {
    return EVP_VERIFYFINAL(digest_of(digest, message).get(), signature.data(),
                           unsigned(signature.size()), pkey);
}

// Loads every key before each test and keeps the paths in the form the peer's command line needs.
class RsaPeer : public ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        for (const std::string& name : kKeys) {
            RsaPtr rsa = load_rsa(name);
            ASSERT_NE(rsa, nullptr);
            PkeyPtr pkey(EVP_PKEY_NEW());
            // release() gives the RSA key to the holder, which frees it from then on; keeping the
            // RsaPtr as owner too would free it twice.
            ASSERT_EQ(EVP_PKEY_PUT_KEY(pkey.get(), EVP_PKEY_RSA, rsa.release()), 1);
            keys_[name] = std::move(pkey);
            // Each path brings its own leading space, so the list can be added straight after a
            // command word.
            paths_ += " " + fixture_path(name + ".der");
        }
    }
    // The pointer is borrowed from the holder in keys_ and must not be freed. at() throws for a
    // name that was not loaded.
    RSA* rsa(const std::string& name) {
        return static_cast<RSA*>(EVP_PKEY_GET_KEY(keys_.at(name).get()));
    }

    std::map<std::string, PkeyPtr> keys_;
    std::string paths_;
};

TEST_F(RsaPeer, WhatPycryptodomeMakesWeDecryptVerifyAndReproduce) {
    int decrypted = 0, verified = 0, raw = 0;
    // The first word of a line is its kind and the second the key. An enc line goes on with
    // message and ciphertext, a sig line with digest, message and signature, and the last kind
    // with x and the expected result.
    for (const std::string& line : lines(python("rsa_peer.py", "make 20240611" + paths_))) {
        const std::vector<std::string> f = words(line);
        RSA* key = rsa(f[1]);
        EVP_PKEY* pkey = keys_.at(f[1]).get();
        const int32_t k = RSA_modulus_size(key);
        if (f[0] == "enc") {
            const Bytes message = peer_bytes(f[2]), ciphertext = hex(f[3]);
            Bytes out(static_cast<size_t>(k));
            // The return value is the message length, while the buffer has room for a full block;
            // it is cut down before the comparison.
            EXPECT_EQ(RSA_PRIVATE_DECIPHER(int(ciphertext.size()), ciphertext.data(), out.data(),
                                           key, RSA_PADDING_PKCS1),
                      int(message.size()))
                << line;
            out.resize(message.size());
            EXPECT_EQ(out, message) << line;
            ++decrypted;
        } else if (f[0] == "sig") {
            const Bytes message = peer_bytes(f[3]), signature = hex(f[4]);
            EXPECT_EQ(verify(f[2], message, signature, pkey), 1) << line;
            // PKCS#1 v1.5 signatures are deterministic: ours must be the same bytes.
            EXPECT_EQ(sign(f[2], message, pkey), signature) << line;
            // One flipped bit must give 0, a plain mismatch, and not an error code.
            Bytes changed = signature;
            changed[changed.size() / 2] ^= 0x10;
            EXPECT_EQ(verify(f[2], message, changed, pkey), 0) << line;
            ++verified;
        } else {
            const Bytes y = number_bytes(f[3]);
            // The peer's result is a number and may be shorter than the modulus, while the raw
            // operation gives k bytes. Zeros go in front: a one-byte y with k = 128 gets 127 of
            // them.
            Bytes block(size_t(k) - y.size());
            block.insert(block.end(), y.begin(), y.end());
            EXPECT_EQ(raw_private(key, number_bytes(f[2])), block) << line;
            ++raw;
        }
    }
    // Without these counts the test would pass if the peer printed nothing. With seven keys they
    // are 35, 63 and 35.
    EXPECT_EQ(decrypted, 5 * int(kKeys.size()));
    EXPECT_EQ(verified, 9 * int(kKeys.size()));
    EXPECT_EQ(raw, 5 * int(kKeys.size()));
}

TEST_F(RsaPeer, WhatWeMakePycryptodomeDecryptsAndVerifies) {
    std::mt19937_64 rng(99);
    std::string requests;
    int expected = 0;
    for (const std::string& name : kKeys) {
        RSA* key = rsa(name);
        const int32_t k = RSA_modulus_size(key);
        // The ends of the range are the empty message and k - 11, the longest that fits; for the
        // 512-bit key that is 53 bytes.
        for (int32_t length : {0, 1, 20, k - 11}) {
            const Bytes message = crypto_test::random_bytes(rng, size_t(length));
            Bytes ciphertext(static_cast<size_t>(k));
            ASSERT_EQ(SSL_RSA_KEY_ENCRYPT(length, message.data(), ciphertext.data(), key,
                                          RSA_PADDING_PKCS1),
                      k);
            requests += "dec " + name + " " + to_hex(ciphertext) + " " + peer_hex(message) + "\n";
            ++expected;
        }
        for (const char* digest : {"MD5", "SHA1", "MD2"}) {
            // One to 200 bytes, so the hex word is never empty; an empty one would shift the words
            // after it.
            const Bytes message = crypto_test::random_bytes(rng, 1 + rng() % 200);
            const Bytes signature = sign(digest, message, keys_.at(name).get());
            ASSERT_EQ(signature.size(), size_t(k));
            requests += "sig " + name + " " + digest + " " + to_hex(message) + " " +
                        to_hex(signature) + "\n";
            ++expected;
        }
    }
    // One planted wrong line shows that the peer really checks.
    const Bytes message = hex("616263");
    Bytes signature = sign("SHA1", message, keys_.at("rsa1024").get());
    // Changes the last byte of a signature that was good, so the peer's refusal can't be put down
    // to the key or the message.
    signature.back() ^= 1;
    requests += "sig rsa1024 SHA1 616263 " + to_hex(signature) + "\n";
    const std::vector<std::string> reply = lines(python("rsa_peer.py", "check" + paths_, requests));
    // Two lines mean one failure and the total. The total is 7 keys times (4 + 3) requests plus
    // the planted one, 50, so a request the peer skipped shows as well.
    ASSERT_EQ(reply.size(), 2u);
    EXPECT_EQ(reply[0], "FAIL sig rsa1024 SHA1 616263 " + to_hex(signature));
    EXPECT_EQ(reply[1], "checked " + std::to_string(expected + 1));
}

TEST_F(RsaPeer, InputsNotBelowTheModulusAreRefused) {
    for (const std::string& name : kKeys) {
        RSA* key = rsa(name);
        // Uses n itself, the smallest value that must be refused, and n + 1 beside it.
        const Bytes n = bytes_of(bn(rsa_item(key, RSA_ITEM_N)).get());
        const int32_t k = RSA_modulus_size(key);
        BnPtr n_plus_1 = bn(n);
        BN_NUM_add_word(n_plus_1.get(), 1);
        Bytes out(static_cast<size_t>(k));
        for (const Bytes& x : {n, bytes_of(n_plus_1.get())}) {
            // Both calls answer just 0 here; the lower-level call that follows shows the reason
            // for the refusal.
            EXPECT_EQ(
                RSA_PRIVATE_DECIPHER(int(x.size()), x.data(), out.data(), key, RSA_PADDING_PKCS1),
                0)
                << name;
            EXPECT_EQ(
                RSA_PUBLIC_RECOVER(int(x.size()), x.data(), out.data(), key, RSA_PADDING_PKCS1), 0)
                << name;
            // An input longer than the modulus gives a different code from one of equal length but
            // too large a value. n + 1 would need an extra byte only if every byte of n were FF.
            uint32_t written = 0;
            EXPECT_EQ(ALG_CTX_private_decrypt(RSA_get_alg_ctx(key), out.data(), &written,
                                              uint32_t(k), x.data(), uint32_t(x.size()), 0),
                      x.size() > size_t(k) ? ALG_E_KEY_STATE : ALG_E_BAD_INPUT)
                << name;
        }
    }
}

}  // namespace
