// Certificates and keys of contexts and connections with certtool-made RSA keys: installing DER
// certificates and keys, the pairing checks, what connections inherit, the masks of what a server can
// serve, the signing key, temporary keys and DH groups, alert mapping and the chain-verification entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "common/err/err.h"
#include "common/stack/ptr_stack.h"
#include "crypto/pubkey/dh.h"
#include "crypto/pubkey/evp_pkey.h"
#include "crypto/pubkey/rsa.h"
#include "ssl/ssl_err.h"
#include "ssl/ssl_local.h"
#include "tests/ssl/support/ssl_test_support.h"

namespace {

// Drives certificate and key handling through a server context that is made anew for each test.
// The helpers read a DER fixture by its base name and install it; tests then look into the
// context's cert set directly, or learn from the error queue why a step failed. SetUp starts the
// engine and empties the queue, and tests clear it again between steps, because a look at the
// oldest entry would otherwise report an earlier failure. Tests that need a connection make it
// from the context and release it themselves, before TearDown releases the context.
class Certificates : public ::testing::Test {
protected:
    void SetUp() override {
        ssl_test::start_engine();
        ERR_clear_queue();
        ctx = SSL_CTX_NEW(SSLV3_SERVER_TABLE());
        ASSERT_NE(ctx, nullptr);
    }
    void TearDown() override {
        SSL_CTX_RELEASE(ctx);
        ERR_clear_queue();
    }
    int use_cert(const char* fixture) {
        const std::vector<uint8_t> der = ssl_test::read_fixture(std::string(fixture) + ".cert.der");
        return SSL_CTX_USE_CERTIFICATE_ASN1(ctx, der.data(), static_cast<int32_t>(der.size()));
    }
    int use_key(const char* fixture) {
        const std::vector<uint8_t> der = ssl_test::read_fixture(std::string(fixture) + ".key.der");
        return SSL_CTX_USE_RSAPRIVATEKEY_ASN1(ctx, der.data(), static_cast<int32_t>(der.size()));
    }
    // Peeks without removing, so the same entry is seen again until the queue is cleared.
    int oldest_reason() { return ERR_GET_REASON(ERR_peek_oldest()); }
    // The newest queued error (the queue is emptied on the way).
    static uint32_t newest_error() {
        uint32_t last = 0;
        // The loop ends when the queue gives 0, which overwrites code; last keeps the final real
        // entry and stays 0 if there was none.
        for (uint32_t code; (code = ERR_take_error()) != 0;) last = code;
        return last;
    }

    SSL_CTX* ctx = nullptr;
};

// Walks the pair from empty to complete. The certificate is looked for before the key, so an empty
// context reports the missing certificate and not the missing key.
TEST_F(Certificates, InstallAndCheckAPair) {
    EXPECT_EQ(SSL_CTX_CHECK_PRIVATE_KEY(ctx), 0);
    EXPECT_EQ(oldest_reason(), SSL_R_NO_CERTIFICATE_ASSIGNED);
    ERR_clear_queue();
    ASSERT_EQ(use_cert("server2048"), 1);
    EXPECT_EQ(SSL_CTX_CHECK_PRIVATE_KEY(ctx), 0);
    EXPECT_EQ(oldest_reason(), SSL_R_NO_PRIVATE_KEY_ASSIGNED);
    ERR_clear_queue();
    // Set before the key goes in; the blinding item read from the installed key at the end has to
    // show this 2.
    ASSERT_EQ(SSL_CTX_COMMAND(ctx, SSL_CTRL_SET_PKEY_ITEM_VALUE, 2, nullptr), 1);
    ASSERT_EQ(use_key("server2048"), 1);
    EXPECT_EQ(SSL_CTX_CHECK_PRIVATE_KEY(ctx), 1);
    const CERT_PKEY& pair = ctx->cert->pkeys[SSL_PKEY_RSA_ENC];
    // The current key is a pointer into the set's own pkeys array, not a separate object.
    EXPECT_EQ(ctx->cert->key, &pair);
    ASSERT_NE(pair.privatekey, nullptr);
    KEY_VALUE blinding{};
    // RSA_get_info reports success with 0, unlike the SSL_CTX calls here, which return 1.
    ASSERT_EQ(RSA_get_info(static_cast<const RSA*>(pair.privatekey->key), RSA_ITEM_BLINDING, &blinding), 0);
    EXPECT_EQ(blinding.length, 2);  // the context's private-key item value
}

TEST_F(Certificates, GarbageIsRefusedAsAsn1) {
    // Well-formed DER, a SEQUENCE of three bytes holding the INTEGER 0, so the refusal comes from
    // the missing certificate or key fields and not from broken lengths.
    const uint8_t junk[5] = {0x30, 0x03, 0x02, 0x01, 0x00};
    EXPECT_EQ(SSL_CTX_USE_CERTIFICATE_ASN1(ctx, junk, 5), 0);
    // The newest entry is wanted because the decoder may queue its own errors first; the entry
    // point adds its function and ERR_R_ASN1_LIB last.
    uint32_t code = newest_error();
    EXPECT_EQ(ERR_GET_FUNC(code), SSL_F_SSL_CTX_USE_CERTIFICATE_ASN1);
    EXPECT_EQ(ERR_GET_REASON(code), ERR_R_ASN1_LIB);
    EXPECT_EQ(SSL_CTX_USE_RSAPRIVATEKEY_ASN1(ctx, junk, 5), 0);
    code = newest_error();
    EXPECT_EQ(ERR_GET_FUNC(code), SSL_F_SSL_CTX_USE_RSAPRIVATEKEY_ASN1);
    EXPECT_EQ(ERR_GET_REASON(code), ERR_R_ASN1_LIB);
    std::vector<uint8_t> cut = ssl_test::read_fixture("server1024.cert.der");
    // Half a certificate: its outer length promises more bytes than are left.
    cut.resize(cut.size() / 2);
    EXPECT_EQ(SSL_CTX_USE_CERTIFICATE_ASN1(ctx, cut.data(), static_cast<int32_t>(cut.size())), 0);
    EXPECT_EQ(SSL_CTX_USE_CERTIFICATE_ASN1(ctx, nullptr, 0), 0);
    EXPECT_EQ(SSL_CTX_USE_CERTIFICATE(ctx, nullptr), 0);
    EXPECT_EQ(SSL_CTX_USE_RSAPRIVATEKEY(ctx, nullptr), 0);
}

TEST_F(Certificates, PublicExponentsBelowThreeAreRefused) {
    // Exponent 3 is the lowest accepted value. It is installed first so that the last check can
    // show that the two refusals leave it in place.
    EXPECT_EQ(use_cert("rsa_e3"), 1);
    for (const char* fixture : {"rsa_e1", "rsa_e2"}) {
        SCOPED_TRACE(fixture);
        EXPECT_EQ(use_cert(fixture), 0);
        const uint32_t code = newest_error();
        // The error names the installing step, not the ASN.1 entry point: the fixture decoded well
        // and was turned down afterwards.
        EXPECT_EQ(ERR_GET_FUNC(code), SSL_F_SSL_SET_CERT);
        EXPECT_EQ(ERR_GET_REASON(code), SSL_R_BAD_RSA_E_VALUE);
    }
    EXPECT_NE(ctx->cert->pkeys[SSL_PKEY_RSA_ENC].x509, nullptr);  // the accepted one stays
}

TEST_F(Certificates, AMismatchingPartnerIsReleased) {
    ASSERT_EQ(use_cert("server2048"), 1);
    // Installing a key that does not match still succeeds. The newcomer wins and the certificate
    // already in the pair is dropped, so a return of 1 does not mean that the pair is complete.
    ASSERT_EQ(use_key("server1024"), 1);  // does not belong to the certificate
    EXPECT_EQ(ctx->cert->pkeys[SSL_PKEY_RSA_ENC].x509, nullptr);
    EXPECT_EQ(SSL_CTX_CHECK_PRIVATE_KEY(ctx), 0);
    EXPECT_EQ(oldest_reason(), SSL_R_NO_CERTIFICATE_ASSIGNED);
    ERR_clear_queue();
    // The server1024 key is still installed at this point, so now the certificate is the newcomer
    // and the key is dropped.
    ASSERT_EQ(use_cert("server2048"), 1);  // and the other way round
    EXPECT_EQ(ctx->cert->pkeys[SSL_PKEY_RSA_ENC].privatekey, nullptr);
    EXPECT_EQ(SSL_CTX_CHECK_PRIVATE_KEY(ctx), 0);
    EXPECT_EQ(oldest_reason(), SSL_R_NO_PRIVATE_KEY_ASSIGNED);
}

// Certificates are shared by reference while private keys are duplicated, so a connection's key is
// a different object from the context's.
TEST_F(Certificates, ConnectionsGetTheirOwnCopyOfThePairs) {
    ASSERT_TRUE(ssl_test::use_fixture_credentials(ctx, "server1024"));
    SSL* ssl = SSL_NEW(ctx);
    ASSERT_NE(ssl, nullptr);
    ASSERT_NE(ssl->cert, nullptr);
    EXPECT_NE(ssl->cert, ctx->cert);
    const CERT_PKEY& own = ssl->cert->pkeys[SSL_PKEY_RSA_ENC];
    EXPECT_EQ(own.x509, ctx->cert->pkeys[SSL_PKEY_RSA_ENC].x509);  // the same certificate, one more reference
    ASSERT_NE(own.privatekey, nullptr);
    EXPECT_NE(own.privatekey, ctx->cert->pkeys[SSL_PKEY_RSA_ENC].privatekey);  // a copy of the key
    // The copied set has to point at its own pair; a pointer carried over unchanged would still
    // lead into the context's set.
    EXPECT_EQ(ssl->cert->key, &own);
    EXPECT_EQ(SSLCERT_CHECK_PKEY(own.x509, own.privatekey), 1);
    SSL_RELEASE(ssl);

    // Without credentials the connection shares the context's set.
    SSL_CTX* bare = SSL_CTX_NEW(SSLV3_CLIENT_TABLE());
    ASSERT_NE(bare, nullptr);
    SSL* client = SSL_NEW(bare);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->cert, bare->cert);
    // One reference is the context's, the other the connection's.
    EXPECT_EQ(bare->cert->references, 2);
    SSL_RELEASE(client);
    SSL_CTX_RELEASE(bare);
}

TEST_F(Certificates, MasksSendCertificateAndSigningKey) {
    ASSERT_TRUE(ssl_test::use_fixture_credentials(ctx, "server1024"));
    SSL_SET_CERT_MASKS(ctx->cert, nullptr);
    // The bits match the low bits of the suites' algorithms: plain RSA suites carry 0x21, EDH-RSA
    // suites 0x30. So 0x20 is RSA authentication, 0x01 RSA key exchange, and this key serves both.
    EXPECT_EQ(ctx->cert->mask, 0x21u);
    EXPECT_EQ(ctx->cert->export_mask, 0x21u);
    EXPECT_EQ(ctx->cert->valid, 1);

    SSL_CTX* big = SSL_CTX_NEW(SSLV3_SERVER_TABLE());
    ASSERT_NE(big, nullptr);
    ASSERT_TRUE(ssl_test::use_fixture_credentials(big, "server2048"));
    SSL_SET_CERT_MASKS(big->cert, nullptr);
    EXPECT_EQ(big->cert->mask, 0x21u);
    EXPECT_EQ(big->cert->export_mask, 0x20u);  // a 2048-bit key serves no export key exchange
    big->cert->rsa_tmp_cb = SSL_TMP_RSA_CALLBACK;
    // valid marks the masks as computed, so it is reset to have them worked out again. With a
    // temporary RSA key on offer, the export mask regains 0x01 and goes from 0x20 to 0x21.
    big->cert->valid = 0;
    SSL_SET_CERT_MASKS(big->cert, nullptr);
    EXPECT_EQ(big->cert->export_mask, 0x21u);
    big->cert->rsa_tmp_cb = nullptr;
    SSL_CTX_RELEASE(big);

    SSL* ssl = SSL_NEW(ctx);
    ASSERT_NE(ssl, nullptr);
    // Index 8 is RC4-MD5, an RSA suite, so the connection's own RSA key signs; index 3 below is
    // ADH-RC4-MD5.
    EXPECT_EQ(SSL_GET_SIGN_PKEY(ssl, &SSL3_CIPHERS[8]), ssl->cert->pkeys[SSL_PKEY_RSA_ENC].privatekey);
    ERR_clear_queue();
    EXPECT_EQ(SSL_GET_SIGN_PKEY(ssl, &SSL3_CIPHERS[3]), nullptr);  // anonymous: nothing signs
    EXPECT_EQ(oldest_reason(), ERR_R_INTERNAL_ERROR);
    ERR_clear_queue();
    EXPECT_EQ(SSL_GET_SERVER_SEND_CERT(ssl), nullptr);  // no suite chosen yet
    EXPECT_EQ(oldest_reason(), ERR_R_INTERNAL_ERROR);

    EVP_PKEY* key = ssl->cert->pkeys[SSL_PKEY_RSA_ENC].privatekey;
    // The low part 0x31 is the same for both calls and comes from the key; the first argument, a
    // signature type, decides the digit above it: 1 for 6 and 2 for 116. Without a key the result
    // is 0.
    EXPECT_EQ(SSL_pkey_algorithm_bits(6, key), 0x131u);
    EXPECT_EQ(SSL_pkey_algorithm_bits(116, key), 0x231u);
    EXPECT_EQ(SSL_pkey_algorithm_bits(6, nullptr), 0u);
    EXPECT_EQ(SSL_PKEY_WITHIN_BOUNDS(ssl, key), 1);
    EXPECT_EQ(SSL_PKEY_WITHIN_BOUNDS(ssl, nullptr), 0);
    SSL_RELEASE(ssl);
}

// The pair a key goes to. A DH key's pair follows the signature of its certificate: RSA (3), DSA
// or no certificate (4); a signature of any other type places it nowhere (-1).
TEST_F(Certificates, PairOfAKey) {
    EVP_PKEY* dh = EVP_PKEY_NEW();
    ASSERT_NE(dh, nullptr);
    // Assigning hands the group over to the key, which is why the test releases the key at the end
    // and has no DH_free.
    ASSERT_EQ(SSL_PKEY_ASSIGN(dh, EVP_PKEY_DH, SSL_DH_GROUP_512()), 1);
    EXPECT_EQ(EVP_PKEY_BASE_TYPE(dh), EVP_PKEY_DH);

    // The fixture is signed with sha256WithRSAEncryption, a signature of no key type the toolkit
    // knows; the same certificate with rsaEncryption as its signature algorithm counts as RSA-signed.
    const std::vector<uint8_t> der = ssl_test::read_fixture("server1024.cert.der");
    const uint8_t sha256_rsa[] = {0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0b};
    std::vector<uint8_t> rsa_signed = der;
    int patched = 0;
    // Each round finds the next copy of the 11 bytes, steps 10 further to the last one and turns
    // 0x0b into 0x01. The length stays the same, so the certificate still decodes. The next search
    // starts at the patched byte, which cannot begin a match.
    for (auto at = rsa_signed.begin();
         (at = std::search(at, rsa_signed.end(), std::begin(sha256_rsa), std::end(sha256_rsa))) != rsa_signed.end();
         ++patched)
        *(at += sizeof sha256_rsa - 1) = 0x01;
    // An X.509 certificate names its signature algorithm twice, inside the signed part and after
    // it; both must be changed alike.
    ASSERT_EQ(patched, 2);
    auto decode = [](const std::vector<uint8_t>& bytes) {
        // The decoder takes the cursor's address and may advance it, so it gets a local pointer.
        const uint8_t* cursor = bytes.data();
        return SSLCERT_FROM_BINARY(nullptr, &cursor, static_cast<int32_t>(bytes.size()));
    };
    X509* unknown = decode(der);
    X509* rsa = decode(rsa_signed);
    ASSERT_NE(unknown, nullptr);
    ASSERT_NE(rsa, nullptr);
    // Both types are asserted first, since the expected pairs below rest on them: 0 is unknown, 6
    // is RSA.
    ASSERT_EQ(SSLCERT_GET_SIGNATURE_TYPE(unknown), 0);
    ASSERT_EQ(SSLCERT_GET_SIGNATURE_TYPE(rsa), 6);

    EXPECT_EQ(SSL_CERT_TYPE(rsa, dh), SSL_PKEY_DH_RSA);
    EXPECT_EQ(SSL_CERT_TYPE(nullptr, dh), SSL_PKEY_DH_DSA);
    EXPECT_EQ(SSL_CERT_TYPE(unknown, dh), -1);
    // With no key given, the one inside the certificate decides, and the unknown signature type
    // does not matter for an RSA key.
    EXPECT_EQ(SSL_CERT_TYPE(unknown, nullptr), SSL_PKEY_RSA_ENC);  // the certificate's own RSA key
    EXPECT_EQ(SSL_CERT_TYPE(nullptr, nullptr), -1);
    SSLCERT_FREE(unknown);
    SSLCERT_FREE(rsa);
    EVP_PKEY_RELEASE(dh);
}

TEST_F(Certificates, TemporaryKeysAndGroups) {
    // The second argument selects what to set up; with nothing selected the call returns 0.
    EXPECT_EQ(SSL_CTX_SET_TMP_KEYS(ctx, 0, 1), 0);
    EXPECT_EQ(SSL_CTX_SET_TMP_KEYS(ctx, 17, 1), 1);
    struct Group {
        // Each call makes a group that the caller has to free; bytes is the prime's size, so 512
        // bits give 64.
        DH* (*make)();
        int32_t bytes;
    };
    for (const Group& g : {Group{SSL_DH_GROUP_512, 64}, Group{SSL_DH_GROUP_1024, 128}, Group{SSL_DH_GROUP_2048, 256}}) {
        DH* dh = g.make();
        ASSERT_NE(dh, nullptr);
        EXPECT_EQ(DH_size(dh), g.bytes);
        DH_free(dh);
    }
}

// The SSLv3/TLSv1 protocol library's context control stores the temporary keys.
TEST_F(Certificates, TemporaryKeysReachTheContextsSet) {
    SSL_CTX* v23 = SSL_CTX_NEW(SSLV23_SERVER_TABLE());
    ASSERT_NE(v23, nullptr);
    // Both groups are kept side by side: the 512-bit one in dh_tmp_512, the 1024-bit one in
    // dh_tmp.
    ASSERT_EQ(SSL_CTX_SET_TMP_KEYS(v23, 7, 1), 1);  // 512-bit group, then 1024-bit group, then the callback
    ASSERT_NE(v23->cert->dh_tmp, nullptr);
    ASSERT_NE(v23->cert->dh_tmp_512, nullptr);
    EXPECT_EQ(DH_size(v23->cert->dh_tmp), 128);
    EXPECT_EQ(DH_size(v23->cert->dh_tmp_512), 64);
    EXPECT_EQ(v23->cert->rsa_tmp_cb, SSL_TMP_RSA_CALLBACK);
    SSL_CTX_RELEASE(v23);

    EXPECT_EQ(SSL_CTX_SET_TMP_KEYS(ctx, 17, 1), 1);  // the callback alone
    EXPECT_EQ(ctx->cert->rsa_tmp_cb, SSL_TMP_RSA_CALLBACK);
    EXPECT_EQ(ctx->cert->dh_tmp, nullptr);
    // The same selection as 17 above, but a last argument of 0 stores real keys in the set where 1
    // installed the callback.
    EXPECT_EQ(SSL_CTX_SET_TMP_KEYS(ctx, 0x11, 0), 1);  // generated keys of 512 and 1024 bits
    ASSERT_NE(ctx->cert->rsa_tmp_512, nullptr);
    ASSERT_NE(ctx->cert->rsa_tmp_1024, nullptr);
    EXPECT_EQ(RSA_modulus_size(ctx->cert->rsa_tmp_512), 64);
    EXPECT_EQ(RSA_modulus_size(ctx->cert->rsa_tmp_1024), 128);
    SSL* ssl = SSL_NEW(ctx);
    ASSERT_NE(ssl, nullptr);
    // The arguments after the connection are the export kind and the key length in bits. The
    // returned key stays with the engine: a second call gives the same pointer, and the test does
    // not free it.
    RSA* export_key = SSL_TMP_RSA_CALLBACK(ssl, 1, 512);
    ASSERT_NE(export_key, nullptr);
    EXPECT_EQ(RSA_modulus_size(export_key), 64);
    EXPECT_EQ(SSL_TMP_RSA_CALLBACK(ssl, 1, 512), export_key);  // cached
    // The 56-bit export suites (argument 2) may use 1024 bits: they share the non-export key.
    RSA* key_1024 = SSL_TMP_RSA_CALLBACK(ssl, 2, 1024);
    ASSERT_NE(key_1024, nullptr);
    EXPECT_EQ(RSA_modulus_size(key_1024), 128);
    EXPECT_EQ(SSL_TMP_RSA_CALLBACK(ssl, 0, 1024), key_1024);
    SSL_RELEASE(ssl);
}

TEST_F(Certificates, AlertOfAVerificationError) {
    // Each row is a verification error and the TLS alert sent for it: an expired certificate (10)
    // gives certificate_expired (45), a revoked one (23) certificate_revoked (44). The last three
    // rows all give certificate_unknown (46).
    const std::pair<int, int> rows[] = {{2, 48}, {3, 48},  {18, 48}, {22, 48}, {4, 42},  {6, 42},  {9, 42},
                                        {16, 42}, {7, 51}, {8, 51},  {10, 45}, {12, 45}, {23, 44}, {17, 80},
                                        {50, 40}, {24, 46}, {0, 46}, {1, 46}};
    for (auto [code, alert] : rows) EXPECT_EQ(SSL_VERIFY_ALERT_TYPE(code), alert) << code;
}

// The callback is a plain function pointer, so it reports its calls and takes its answer through
// these globals.
int g_chain_calls = 0;
void* g_chain_argument = nullptr;
int g_chain_answer = 1;
int chain_callback(X509_STORE_CTX* store, void* argument) {
    ++g_chain_calls;
    g_chain_argument = argument;
    return store != nullptr ? g_chain_answer : 0;
}

TEST_F(Certificates, ChainVerificationEntry) {
    SSL* ssl = SSL_NEW(ctx);
    ASSERT_NE(ssl, nullptr);
    int argument = 0;
    // Installed after the connection was made and still used by it, so verification consults the
    // context at the time of the call.
    SSL_CTX_SET_CHAIN_VERIFY_CALLBACK(ctx, chain_callback, &argument);
    g_chain_calls = 0;
    PTR_STACK* chain = PTR_STACK_new(nullptr);
    // A missing chain and an empty one are both refused before the callback is asked, as the count
    // of 0 confirms.
    EXPECT_EQ(SSL_VERIFY_CERT_CHAIN(ssl, nullptr), 0);
    EXPECT_EQ(SSL_VERIFY_CERT_CHAIN(ssl, chain), 0);
    EXPECT_EQ(g_chain_calls, 0);

    const std::vector<uint8_t> der = ssl_test::read_fixture("server1024.cert.der");
    const uint8_t* cursor = der.data();
    X509* x = SSLCERT_FROM_BINARY(nullptr, &cursor, static_cast<int32_t>(der.size()));
    ASSERT_NE(x, nullptr);
    PTR_STACK_push(chain, x);
    // A stray entry planted on purpose, to show that accepting the chain empties the queue.
    ERR_add_error(ERR_LIB_SSL, 1, 1);
    g_chain_answer = 1;
    EXPECT_EQ(SSL_VERIFY_CERT_CHAIN(ssl, chain), 1);
    EXPECT_EQ(g_chain_calls, 1);
    EXPECT_EQ(g_chain_argument, &argument);
    EXPECT_EQ(ERR_peek_oldest(), 0u);  // an accepted chain leaves no entries behind
    g_chain_answer = 0;
    EXPECT_EQ(SSL_VERIFY_CERT_CHAIN(ssl, chain), 0);
    EXPECT_EQ(g_chain_calls, 2);

    // Without a callback the toolkit's own verification runs against the (empty) store, and asks the
    // per-certificate callback that the context gave its store.
    SSL_CTX_SET_CHAIN_VERIFY_CALLBACK(ctx, nullptr, nullptr);
    // Static, because a lambda without captures is needed to convert to a function pointer. It is
    // reset by hand in case the test is repeated in one process.
    static int per_certificate_calls = 0;
    per_certificate_calls = 0;
    // Passes the toolkit's own verdict through, so the failure to find a trusted issuer stands.
    SSL_CTX_SET_VERIFY_CALLBACK(ctx, [](int ok, X509_STORE_CTX*) {
        ++per_certificate_calls;
        return ok;
    });
    EXPECT_EQ(SSL_VERIFY_CERT_CHAIN(ssl, chain), 0);
    EXPECT_NE(ssl->verify_result, 0);
    EXPECT_GE(per_certificate_calls, 1);
    // Answering 1 overrides each reported problem, so the chain that just failed against the same
    // empty store is now accepted.
    SSL_CTX_SET_VERIFY_CALLBACK(ctx, [](int, X509_STORE_CTX*) { return 1; });  // accepts whatever it is shown
    EXPECT_EQ(SSL_VERIFY_CERT_CHAIN(ssl, chain), 1);
    // Frees the stack but not its elements, so the certificate is released separately.
    PTR_STACK_free(chain);
    SSLCERT_FREE(x);
    SSL_RELEASE(ssl);
}

}  // namespace
