// Certificates and requests signed with DSA with SHA-1: those that certtool and pycryptodome make
// verify here with the signer's key and fail with 1838 under another key of the same domain; those
// signed here are verified by pycryptodome and certtool and again here.
#include <gtest/gtest.h>

#include <string>

#include "cryptocore/core/cc_key_formats.h"
#include "sigilo/toolkit/certobj.h"
#include "sigilo/toolkit/certreq.h"
#include "sigilo/toolkit/cryptoglue.h"
#include "tests/cryptocore/pubkey/dsa_support.h"
#include "tests/sigilo/toolkit/peer_support.h"

namespace {

using namespace tktest;

// The view points into b and copies nothing, so the vector must outlive it and must not be resized
// meanwhile. The const is cast away only because cc_bytes holds a non-const pointer.
cc_bytes view(const bytes& b) { return {const_cast<uint8_t*>(b.data()), uint32_t(b.size())}; }

// The peers' DSA key: its domain, private value and SubjectPublicKeyInfo.
struct PeerDsa {
    dsatest::dsa_key_hex privateKey, wrongPublic;
    std::string spki;
    PeerDsa() {
        const PeerLine& l = peer("dsakey", "dsa");
        const auto& w = l.words;
        // at() throws when the peer's line has fewer than the five words used here, which fails
        // the test instead of reading past the end. The fourth slot takes the private value here
        // and a public value in wrongPublic; the flag given to key_holder tells which one it is.
        privateKey = {w.at(0), w.at(1), w.at(2), w.at(3)};
        // Same domain, public value g (private value 1): a well-formed key that did not sign.
        wrongPublic = {w.at(0), w.at(1), w.at(2), w.at(2)};
        spki = w.at(4);
    }
};

struct SpkiKey {
    cc_key* key = nullptr;
    // The initialiser fills der before the body takes a view of it, although key is declared
    // first. The checks are EXPECT because gtest's ASSERT macros return from the function and
    // cannot be used in a constructor.
    explicit SpkiKey(const std::string& hex) : der(from_hex(hex)) {
        EXPECT_EQ(cc_key_create(&key), 0);
        const cc_bytes b = view(der);
        EXPECT_EQ(cc_key_set_info(key, cc_keyinfo_dsa_public_ber, &b), 0);
    }
    ~SpkiKey() { cc_key_destroy(&key); }
    // Released only after the destructor body has destroyed the key, so the encoded bytes last as
    // long as the key does.
    bytes der;
};

const uint8_t commonNameOid[] = {0x55, 0x04, 0x03};
const std::string commonName = "dsa agent";

// A failed ASSERT leaves only this helper, and the calling test runs on with the failure recorded.
void addCommonName(NameObj* name) {
    ASSERT_EQ(nameObjAddAVA(name, commonNameOid, 3, 19,
                            reinterpret_cast<const uint8_t*>(commonName.data()),
                            uint32_t(commonName.size()), 1, nullptr),
              0);
}

// The copy stays usable after the object that handed out the pointer is destroyed.
bytes toBytes(const uint8_t* data, uint32_t length) { return bytes(data, data + length); }

TEST(DsaSigned, PeerCertificatesVerifyWithTheSignersKeyOnly) {
    const PeerDsa dsa;
    // The status check proves that the wrong key loads properly, so the 1838 below comes from the
    // signature and not from a broken key.
    dsatest::key_holder wrong(dsa.wrongPublic, false);
    ASSERT_EQ(wrong.status, 0);
    for (const char* name : {"certtool-dsa", "py-dsa", "py-dsa-null"}) {
        const PeerLine& p = peer("cert", name);
        // The peer's own verdict and key are checked before the toolkit is asked, so a later
        // failure points at the toolkit and not at the test data.
        ASSERT_EQ(p.words.at(cVerifies), "1") << name << ": pycryptodome verifies it";
        ASSERT_EQ(p.words.at(cSpki), dsa.spki) << name;
        const bytes der = p.der();
        CertObj* cert = nullptr;
        ASSERT_EQ(certObjCreate(&cert, nullptr), 0);
        ASSERT_EQ(certObjSetBER(cert, der.data(), uint32_t(der.size())), 0) << name;
        certFields f{};
        ASSERT_EQ(certObjGetFields(cert, &f), 0);
        EXPECT_EQ(f.signatureAlgorithm, sigAlgDsaSha1) << name;
        SpkiKey key(dsa.spki);
        EXPECT_EQ(certVerifySignature(cert, key.key, nullptr), 0) << name;
        EXPECT_EQ(certVerifySignature(cert, wrong.key, nullptr), 1838) << name;
        certObjDestroy(&cert);
    }
}

// No key is passed to certReqVerifySignature, so the request has to be checked with the public key
// it carries itself.
TEST(DsaSigned, PeerRequestsVerifyAndATamperedSignatureDoesNot) {
    for (const char* name : {"certtool-req-dsa", "py-req-dsa"}) {
        const PeerLine& p = peer("req", name);
        ASSERT_EQ(p.words.at(rVerifies), "1") << name;
        bytes der = p.der();
        CertReqObj* request = nullptr;
        ASSERT_EQ(certReqObjCreate(&request), 0);
        ASSERT_EQ(certReqObjSetBER(request, der.data(), uint32_t(der.size())), 0) << name;
        // SHA-1 gives 20 bytes, so the buffer fits exactly; its size is passed as the capacity and
        // the length written is checked below.
        uint8_t digest[20];
        uint32_t digestLength = 0;
        EXPECT_EQ(certReqVerifySignature(request, digest, &digestLength, sizeof digest, nullptr), 0)
            << name;
        EXPECT_EQ(digestLength, 20u) << name;
        // The last byte is the low byte of s: still a well-formed signature, but a wrong one.
        der.back() ^= 0x01;
        // The same object is loaded again, so the second check sees the altered bytes. Flipping
        // the lowest bit changes s by one, as 0x3a to 0x3b, and leaves every DER length as it was,
        // so parsing must still succeed.
        ASSERT_EQ(certReqObjSetBER(request, der.data(), uint32_t(der.size())), 0) << name;
        EXPECT_EQ(certReqVerifySignature(request, nullptr, nullptr, 0, nullptr), 1838) << name;
        certReqObjDestroy(&request);
    }
}

TEST(DsaSigned, CertificatesAndRequestsSignedHereVerifyInThePeers) {
    const PeerDsa dsa;
    dsatest::key_holder privateKey(dsa.privateKey, true);
    ASSERT_EQ(privateKey.status, 0);
    dsatest::random_holder random;
    // Both field records below hold views of this vector, so it has to live until the request is
    // signed as well.
    bytes spki = from_hex(dsa.spki);

    CertObj* cert = nullptr;
    ASSERT_EQ(certObjCreate(&cert, nullptr), 0);
    certFields f{};
    // The issuer and subject objects come from this call, so it must run before addCommonName
    // fills them in; the same record then goes back through certObjSetFields.
    ASSERT_EQ(certObjGetFields(cert, &f), 0);
    // A named vector, because a view of a temporary would dangle by the time the fields are set.
    bytes serial = {0x01, 0x23};
    f.serialNumber = view(serial);
    f.signatureAlgorithm = sigAlgDsaSha1;
    f.notBefore = 1700000000;
    f.notAfter = 1900000000;
    f.subjectPublicKey = view(spki);
    addCommonName(f.issuer);
    addCommonName(f.subject);
    ASSERT_EQ(certObjSetFields(cert, &f), 0);
    ASSERT_EQ(certSign(cert, privateKey.key, random.object, nullptr), 0);
    const uint8_t* out = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(certObjGetDER(cert, &out, &length), 0);
    // The bytes are copied before certObjDestroy, since the peers need them afterwards.
    const bytes certDER = toBytes(out, length);
    SpkiKey key(dsa.spki);
    EXPECT_EQ(certVerifySignature(cert, key.key, nullptr), 0);
    certObjDestroy(&cert);

    const PeerCheck certCheck = peerCheck("cert", certDER, "");
    // An ASSERT, because the lookups below use [] without a range check.
    ASSERT_EQ(certCheck.fields.words.size(), 14u);
    // The outer header 30 09 covers just the OID, two header bytes plus seven of contents, so the
    // algorithm identifier has no parameters, not even a NULL.
    EXPECT_EQ(certCheck.fields.words[cSigAlg], "300906072a8648ce380403");
    EXPECT_EQ(certCheck.fields.words[cVerifies], "1") << "pycryptodome verifies the signature";
    EXPECT_TRUE(certCheck.certtoolParsed);
    EXPECT_TRUE(certCheck.certtoolVerified);

    CertReqObj* request = nullptr;
    ASSERT_EQ(certReqObjCreate(&request), 0);
    CertReqFields r{};
    ASSERT_EQ(certReqObjGetFields(request, &r), 0);
    addCommonName(r.subject);
    r.subjectPublicKey = view(spki);
    ASSERT_EQ(certReqObjSetFields(request, &r), 0);
    ASSERT_EQ(certReqSign(request, privateKey.key, random.object, sigAlgDsaSha1, nullptr, nullptr,
                          0, nullptr),
              0);
    // The old pointer in out went stale with the certificate; this call overwrites it before
    // toBytes reads it.
    ASSERT_EQ(certReqObjGetDER(request, &out, &length), 0);
    const bytes requestDER = toBytes(out, length);
    EXPECT_EQ(certReqVerifySignature(request, nullptr, nullptr, 0, nullptr), 0);
    certReqObjDestroy(&request);

    const PeerCheck requestCheck = peerCheck("req", requestDER, "");
    ASSERT_EQ(requestCheck.fields.words.size(), 8u);
    EXPECT_EQ(requestCheck.fields.words[rVerifies], "1") << "pycryptodome verifies the signature";
    EXPECT_TRUE(requestCheck.certtoolParsed);
    EXPECT_TRUE(requestCheck.certtoolVerified);
}

}  // namespace
