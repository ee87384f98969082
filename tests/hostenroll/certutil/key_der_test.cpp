// QVKeyFromDer and QVKeyToDer: RSA keys made by pycryptodome and certtool go into key objects and
// come back byte for byte, the private key also gives the maker's own public key; the codes of bad
// types, bad data and short buffers.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cryptocore/core/cc_catalogue.h"
#include "cryptocore/core/cc_entry.h"
#include "cryptocore/core/cc_mem.h"
#include "cryptocore/core/cc_objects.h"
#include "hostenroll/certutil/cert_util.h"
#include "tests/hostenroll/certutil/cert_test_support.h"
#include "tests/hostenroll/support/hex.h"
#include "tests/tokencode/run_python.h"

namespace {

using certtest::Key;
using certtest::peer_keys;

// Calls QVKeyToDer twice: first to learn the size, then to fill a buffer of just that size. Any
// failure gives an empty string, which equals no key's hex, and leaves the code in status for
// tests that expect a refusal.
std::string to_der_hex(cc_key* key, int32_t type, int* status) {
    // A capacity of 0 with no buffer turns the first call into a size query. Its expected answer
    // is kQVKeyBufferTooSmall, with the needed size written back to length.
    int32_t length = 0;
    *status = QVKeyToDer(nullptr, &length, key, type);
    // Any other code means there is no size to allocate for, and that code is what the caller gets
    // to see.
    if (*status != kQVKeyBufferTooSmall) return "";
    std::vector<uint8_t> out(static_cast<size_t>(length));
    *status = QVKeyToDer(out.data(), &length, key, type);
    // The second call reports the bytes written, which must equal the size promised by the first.
    return *status == 0 && size_t(length) == out.size() ? testhex::hex(out) : "";
}

TEST(QVKeyDer, PeerKeysRoundTrip) {
    // An empty key list would let the loop below pass without checking a single key.
    ASSERT_GE(peer_keys().size(), 3u);
    for (const auto& k : peer_keys()) {
        SCOPED_TRACE(k.maker);
        Key priv(k.pkcs8, kQVKeyRsaPrivate);
        ASSERT_EQ(priv.status, 0);
        int status = -1;
        // The status needs no check of its own here, because a failed export returns an empty
        // string and the comparison fails.
        EXPECT_EQ(to_der_hex(priv.key, kQVKeyRsaPrivate, &status), testhex::hex(k.pkcs8));
        EXPECT_EQ(to_der_hex(priv.key, kQVKeyRsaPublic, &status), testhex::hex(k.spki));

        Key pub(k.spki, kQVKeyRsaPublic);
        ASSERT_EQ(pub.status, 0);
        EXPECT_EQ(to_der_hex(pub.key, kQVKeyRsaPublic, &status), testhex::hex(k.spki));
        // The returned text is of no interest. The status comes from whichever of the two calls
        // inside the helper was refused.
        to_der_hex(pub.key, kQVKeyRsaPrivate, &status);
        EXPECT_EQ(status, kQVKeyInternal);  // a public key has no private form
    }
}

TEST(QVKeyDer, FromDerRefusals) {
    const auto& k = peer_keys().front();
    // With the last byte gone, the outer DER length promises one byte more than the buffer holds.
    std::vector<uint8_t> cut(k.pkcs8.begin(), k.pkcs8.end() - 1);
    std::vector<uint8_t> garbage{0x30, 0x03, 0x02, 0x01, 0x00};
    const struct {
        const char* what;
        const std::vector<uint8_t>* der;
        // The length is kept apart from the vector so that a row can pass one that disagrees with
        // its data, such as 0, -1, or 10 with no data at all.
        int32_t length;
        int32_t type;
        int expected;
    } cases[] = {
        {"type 100", &k.pkcs8, int32_t(k.pkcs8.size()), 100, kQVKeyBadType},
        {"type 103", &k.spki, int32_t(k.spki.size()), 103, kQVKeyBadType},
        {"private as public", &k.pkcs8, int32_t(k.pkcs8.size()), kQVKeyRsaPublic, kQVKeyInvalidData},
        {"public as private", &k.spki, int32_t(k.spki.size()), kQVKeyRsaPrivate, kQVKeyInvalidData},
        {"truncated", &cut, int32_t(cut.size()), kQVKeyRsaPrivate, kQVKeyInvalidData},
        {"not a key", &garbage, int32_t(garbage.size()), kQVKeyRsaPublic, kQVKeyInvalidData},
        {"length 0", &k.spki, 0, kQVKeyRsaPublic, kQVKeyInvalidData},
        {"negative length", &k.spki, -1, kQVKeyRsaPublic, kQVKeyInvalidData},
        {"no data", nullptr, 10, kQVKeyRsaPublic, kQVKeyInvalidData},
    };
    for (const auto& c : cases) {
        cc_key* key = nullptr;
        EXPECT_EQ(QVKeyFromDer(c.der ? c.der->data() : nullptr, c.length, &key, c.type), c.expected)
            << c.what;
        // A refusal still leaves an empty key object behind, so callers have to release the key on
        // failure as well as on success.
        EXPECT_NE(key, nullptr) << c.what;  // made, and the caller's to release
        // The checks above do not end the test on a mismatch, so this release is reached in each
        // round.
        cc_key_destroy(&key);
    }
}

TEST(QVKeyDer, ToDerCapacityAndType) {
    const auto& k = peer_keys().front();
    Key pub(k.spki, kQVKeyRsaPublic);
    ASSERT_EQ(pub.status, 0);
    const int32_t size = int32_t(k.spki.size());
    // Eight bytes more than the key needs, all holding a marker value, make a write beyond the
    // reported length visible.
    std::vector<uint8_t> out(k.spki.size() + 8, 0xEE);
    // The largest capacity that must still be refused is size - 1. The length is both input and
    // output, so it is set again in each round, after the call before has replaced it with the
    // needed size.
    for (int32_t capacity : {0, 1, size - 1}) {
        int32_t length = capacity;
        EXPECT_EQ(QVKeyToDer(out.data(), &length, pub.key, kQVKeyRsaPublic), kQVKeyBufferTooSmall);
        EXPECT_EQ(length, size);
        EXPECT_EQ(out[0], 0xEE);  // nothing written
    }
    // With more room than needed the length must come back reduced, from size + 8 to size.
    int32_t length = size + 8;
    ASSERT_EQ(QVKeyToDer(out.data(), &length, pub.key, kQVKeyRsaPublic), 0);
    EXPECT_EQ(length, size);
    EXPECT_EQ(testhex::hex(out.data(), size_t(size)), testhex::hex(k.spki));
    // This is the first byte after the key, and it must still hold the marker.
    EXPECT_EQ(out[size_t(size)], 0xEE);
    // The capacity is exactly sufficient again, so a short buffer cannot be the reason for the
    // refusal that follows.
    length = size;
    EXPECT_EQ(QVKeyToDer(out.data(), &length, pub.key, 7), kQVKeyBadType);
    // A key object that was created but never loaded has nothing to export, although the requested
    // type is a valid one.
    cc_key* empty = nullptr;
    ASSERT_EQ(cc_key_create(&empty), 0);
    EXPECT_EQ(QVKeyToDer(out.data(), &length, empty, kQVKeyRsaPublic), kQVKeyInternal);
    cc_key_destroy(&empty);
}

// The key objects work: a private key read from a peer's DER signs (RSA over MD5, with a random
// object of the module) what pycryptodome then verifies with the peer's public key, and the public
// key read from DER verifies the signature through the crypto core.
TEST(QVKeyDer, KeysSignAndVerifyThroughTheCore) {
    const std::string message = "agent certificate utilities";
    const auto* data = reinterpret_cast<const uint8_t*>(message.data());
    for (const auto& k : peer_keys()) {
        SCOPED_TRACE(k.maker);
        // The two objects are read from separate DER inputs, so the verification below does not
        // depend on a public key derived from the private one.
        Key priv(k.pkcs8, kQVKeyRsaPrivate), pub(k.spki, kQVKeyRsaPublic);
        ASSERT_EQ(priv.status, 0);
        ASSERT_EQ(pub.status, 0);
        cc_algorithm* random = nullptr;
        ASSERT_EQ(QVRandomObjectCreate(&random), 0);
        cc_algorithm* signer = nullptr;
        ASSERT_EQ(cc_algorithm_create(&signer), 0);
        // An RSA signature is as long as the modulus, so 512 bytes hold one from a key of up to
        // 4096 bits.
        uint8_t signature[512];
        uint32_t length = 0;
        ASSERT_EQ(cc_algorithm_set_info(signer, cc_alginfo_md5_rsa, nullptr), 0);
        ASSERT_EQ(cc_sign_init(signer, priv.key, defaultSignChooser, nullptr), 0);
        ASSERT_EQ(cc_sign_update(signer, data, uint32_t(message.size()), nullptr), 0);
        // The signature length is set here and used by both verifications. The random object is
        // handed over in this call and has to live until it returns.
        ASSERT_EQ(cc_sign_final(signer, signature, &length, sizeof signature, random, nullptr), 0);
        cc_algorithm_destroy(&signer);
        cc_algorithm_destroy(&random);
        // The peer script gets the public key, the message and the signature as hex words on one
        // line, and prints 1 if the signature holds.
        EXPECT_EQ(tokencode_test::run_python(
                      certtest::peer_script(),
                      "signature " + testhex::hex(k.spki) + " " + testhex::hex(data, message.size()) +
                          " " + testhex::hex(signature, length)),
                  "1\n");
        cc_algorithm* verifier = nullptr;
        ASSERT_EQ(cc_algorithm_create(&verifier), 0);
        ASSERT_EQ(cc_algorithm_set_info(verifier, cc_alginfo_md5_rsa, nullptr), 0);
        ASSERT_EQ(cc_verify_init(verifier, pub.key, defaultVerifyChooser, nullptr), 0);
        ASSERT_EQ(cc_verify_update(verifier, data, uint32_t(message.size()), nullptr), 0);
        EXPECT_EQ(cc_verify_final(verifier, signature, length, nullptr, nullptr), 0);
        cc_algorithm_destroy(&verifier);
    }
}

// Each allocation failing in turn: 19503 while the key object cannot be made, 19502 while the key
// cannot be loaded, and a loaded key only when every step got its memory.
TEST(QVKeyDer, FailingAllocations) {
    const auto& k = peer_keys().front();
    // Round n makes the n-th allocation fail. If the call needed 12 allocations, rounds 1 to 12
    // would fail and round 13 would succeed, because its failure point is never reached.
    for (uint32_t n = 1;; ++n) {
        cc_key* key = nullptr;
        cc_mem_fail_nth(n);
        const int result = QVKeyFromDer(k.pkcs8.data(), int32_t(k.pkcs8.size()), &key, kQVKeyRsaPrivate);
        // The count is taken directly after the call under test, before the release below, so it
        // covers that call alone.
        const uint32_t made = cc_mem_allocations_since_armed();
        // The injected failure is switched off before the key is released and before the test
        // framework needs memory itself.
        cc_mem_fail_nth(0);
        cc_key_destroy(&key);
        // Fewer than n allocations took place, so none was refused and the key must have loaded.
        if (made < n) {
            EXPECT_EQ(result, 0);
            break;
        }
        // The first allocation is the key object itself. From the second on the object exists and
        // it is the loading that fails.
        EXPECT_TRUE(result == (n == 1 ? kQVKeyNoMemory : kQVKeyInvalidData)) << n << ": " << result;
        // This ends the test if the call never gets through, since the loop has no bound of its
        // own.
        ASSERT_LT(n, 200u);
    }
}

TEST(QVCertReservedEntry, StoresZeroAndReturnsZero) {
    // A nonzero start value makes the stored zero visible.
    int32_t result = 0x5a5a5a5a;
    const uint8_t data[] = {1, 2, 3};
    EXPECT_EQ(QVCertReservedEntry(data, data, &result), 0);
    EXPECT_EQ(result, 0);
    // A null result pointer must be accepted, with nothing stored.
    EXPECT_EQ(QVCertReservedEntry(nullptr, nullptr, nullptr), 0);
}

}  // namespace
