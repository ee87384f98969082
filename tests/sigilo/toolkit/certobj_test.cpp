// The certificate object: certificates that certtool, keytool and pycryptodome make are loaded,
// their fields compared with what asn1crypto reads, re-encoded byte for byte and verified;
// certificates made here are read back by asn1crypto, verified by pycryptodome and parsed and
// verified by certtool; damaged encodings are refused with their codes and leave nothing behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cryptocore/core/cc_key_formats.h"
#include "cryptocore/core/cc_mem.h"
#include "sigilo/toolkit/certobj.h"
#include "sigilo/toolkit/extobj.h"
#include "tests/cryptocore/alloc_failure.h"
#include "tests/sigilo/toolkit/peer_support.h"

namespace {

using namespace tktest;

const uint8_t commonNameOid[] = {0x55, 0x04, 0x03};

// Borrows the bytes and does not copy them, so the vector must outlive each use of the view. The
// cast only satisfies the non-const pointer in cc_bytes.
cc_bytes view(const bytes& b) { return {const_cast<uint8_t*>(b.data()), uint32_t(b.size())}; }

// A key object holding a public key (SubjectPublicKeyInfo) or a private key (PKCS #8).
struct Key {
    cc_key* key = nullptr;
    // The decoded DER lives only until the constructor returns, while the tests use the key long
    // after, so they rely on cc_key_set_info keeping no pointer into it. EXPECT is used because
    // gtest's ASSERT macros cannot be used in a constructor.
    Key(const std::string& hex, bool privateKey) {
        EXPECT_EQ(cc_key_create(&key), 0);
        const bytes der = from_hex(hex);
        const cc_bytes b = view(der);
        EXPECT_EQ(cc_key_set_info(key, privateKey ? cc_keyinfo_rsa_private_ber
                                                  : cc_keyinfo_rsa_public_ber,
                                  &b),
                  0);
    }
    ~Key() { cc_key_destroy(&key); }
};

// Owns one certificate object for a scope, so it is also destroyed when an ASSERT leaves the test
// early. Pass it by reference: a copy would hold the same pointer and destroy it a second time.
struct Cert {
    CertObj* cert = nullptr;
    Cert() { EXPECT_EQ(certObjCreate(&cert, nullptr), 0); }
    ~Cert() { certObjDestroy(&cert); }
    // The names and extensions in the result are pointers that no caller here releases, and the
    // tests use them only while this Cert is alive.
    certFields fields() const {
        certFields f{};
        EXPECT_EQ(certObjGetFields(cert, &f), 0);
        return f;
    }
};

// A name without encoded data counts as the empty SEQUENCE, tag 30 and length 00, so it compares
// equal to what a peer prints for an empty name.
std::string nameHex(NameObj* name) {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(nameObjGetDER(name, &data, &length), 0);
    return data ? to_hex(data, length) : "3000";
}

// Writes the unused-bit count as the first byte, as the contents of a BIT STRING do: the bytes A5
// A8 with 3 unused bits give "03a5a8". An absent value gives "-", which keeps it distinct from a
// present one.
std::string bitsHex(const cc_ber_bits& b) {
    if (!b.data) return "-";
    const uint8_t unused = uint8_t(b.unused_bits);
    return to_hex(&unused, 1) + to_hex(b.data, b.length);
}

// Tells absent extensions, "-", from a present but empty Extensions element, "3000". The test that
// loads two certificates into one object depends on that difference.
std::string extensionsHex(ExtensionsObj* extensions) {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(extsGetDER(extensions, &data, &length), 0);
    return data ? to_hex(data, length) : "-";
}

// Turns the peer's DER AlgorithmIdentifier into the numeric id that certFields uses, so both sides
// can be compared as numbers. The hex is printed on failure to show which identifier was not
// recognised.
uint32_t sigAlgId(const std::string& der) {
    const bytes b = from_hex(der);
    const cc_bytes v = view(b);
    uint32_t id = 0;
    EXPECT_EQ(sigAlgIdByDER(&id, nullptr, &v), 0) << der;
    return id;
}

// The object's fields against the words of a peer's cert line.
void expectFields(const certFields& f, const PeerLine& p, const std::string& label) {
    // Versions are compared as encoded, one less than the usual name: 0 is version 1 and 2 is
    // version 3.
    EXPECT_EQ(f.version, std::stoul(p.words[cVersion])) << label;
    EXPECT_EQ(to_hex(f.serialNumber), p.words[cSerial]) << label;
    EXPECT_EQ(f.signatureAlgorithm, sigAlgId(p.words[cSigAlg])) << label;
    EXPECT_EQ(nameHex(f.issuer), p.words[cIssuer]) << label;
    // Times are seconds since 1970 as unsigned 32-bit values, which reach past 2050: 2524608000 is
    // 2050-01-01 00:00:00 UTC.
    EXPECT_EQ(f.notBefore, std::stoul(p.words[cNotBefore])) << label;
    EXPECT_EQ(f.notAfter, std::stoul(p.words[cNotAfter])) << label;
    EXPECT_EQ(nameHex(f.subject), p.words[cSubject]) << label;
    EXPECT_EQ(to_hex(f.subjectPublicKey), p.words[cSpki]) << label;
    EXPECT_EQ(bitsHex(f.issuerUniqueID), p.words[cIssuerUid]) << label;
    EXPECT_EQ(bitsHex(f.subjectUniqueID), p.words[cSubjectUid]) << label;
    EXPECT_EQ(extensionsHex(f.extensions), p.words[cExtensions]) << label;
}

// What loading each peer certificate gives: the code of certObjGetDER (0: the encoding comes back
// byte for byte) and whether its RSA signature is checked here.
TEST(CertObj, PeerCertificatesLoadWithTheirFieldsReEncodeAndVerify) {
    const struct {
        const char* name;
        int getDER;
        bool rsa;
    } cases[] = {
        {"certtool-sha1", 0, true},      {"certtool-md5", 0, true},
        {"keytool-sha1", 0, true},       {"py-v1-md5", 0, true},
        {"py-v3-sha1-gentime", 0, true}, {"py-v2-uids-md2", 0, true},
        {"py-v3-oiw-sha1", 0, true},     {"py-v3-empty-issuer", 0, true},
        {"py-equal-times", 0, true},     {"py-dsa-null", 0, false},
        {"py-dsa", 0, false},
        {"py-legacy-md5", 1793, true},   // verified, but a legacy identifier fails the check
        {"py-ber-tbs", 1818, true},      // verified over the bytes received, but not DER
    };
    for (const auto& c : cases) {
        const PeerLine& p = peer("cert", c.name);
        // The peer must have verified its own certificate first; otherwise a failed verification
        // below would say nothing about the code under test.
        ASSERT_EQ(p.words.at(cVerifies), "1") << c.name;
        const bytes der = p.der();
        Cert cert;
        ASSERT_EQ(certObjSetBER(cert.cert, der.data(), uint32_t(der.size())), 0) << c.name;
        expectFields(cert.fields(), p, c.name);
        if (c.rsa) {
            Key key(p.words[cSpki], false);
            EXPECT_EQ(certVerifySignature(cert.cert, key.key, nullptr), 0) << c.name;
            // The wrong key is normally the one from the keytool certificate. For that certificate
            // itself it would be the right key, so the separate peer key takes its place.
            const bool keytool = p.name == "keytool-sha1";
            Key other(keytool ? peer("key", "peer").words.at(1)
                              : peer("cert", "keytool-sha1").words.at(cSpki),
                      false);
            // 1838 is the answer when the signature does not match the key; the tampering test
            // below gets the same code from changed content.
            EXPECT_EQ(certVerifySignature(cert.cert, other.key, nullptr), 1838) << c.name;
        }
        const uint8_t* out = nullptr;
        uint32_t length = 0;
        EXPECT_EQ(certObjGetDER(cert.cert, &out, &length), c.getDER) << c.name;
        // The output is compared only after success, since a refused call gives no encoding to
        // look at.
        if (c.getDER == 0) {
            EXPECT_EQ(to_hex(out, length), to_hex(der)) << c.name;
        }
        // A failed check stays pending and gives the same answer again.
        if (c.getDER != 0) {
            EXPECT_EQ(certObjGetDER(cert.cert, &out, &length), c.getDER) << c.name;
        }
    }
}

TEST(CertObj, DamagedEncodingsAreRefusedWithTheirCodesAndLeaveTheObjectAsItWas) {
    const bytes good = peer("cert", "py-v1-md5").der();
    // The damaged encodings come from the peer lines of kind "badcert": word 0 is the expected
    // status in decimal and word 1 the encoding in hex.
    for (const PeerLine& p : peerLines()) {
        if (p.kind != "badcert") continue;
        const bytes der = from_hex(p.words.at(1));
        Cert fresh;
        EXPECT_EQ(certObjSetBER(fresh.cert, der.data(), uint32_t(der.size())),
                  std::stoi(p.words.at(0)))
            << p.name;
        const uint8_t* out = nullptr;
        uint32_t length = 0;
        // 1825 means that the object holds no finished encoding. A fresh object gives it, and so
        // does one whose fields were set but not yet signed.
        EXPECT_EQ(certObjGetDER(fresh.cert, &out, &length), 1825) << p.name;
        const certFields f = fresh.fields();
        // These are the defaults of a new object: encoded version 2, no serial number and an empty
        // issuer. Seeing them here shows that nothing parsed before the failure was stored.
        EXPECT_EQ(f.version, 2) << p.name;
        EXPECT_EQ(f.serialNumber.data, nullptr) << p.name;
        EXPECT_EQ(nameHex(f.issuer), "3000") << p.name;
        // A loaded certificate keeps its fields when a damaged one is refused.
        Cert loaded;
        ASSERT_EQ(certObjSetBER(loaded.cert, good.data(), uint32_t(good.size())), 0);
        EXPECT_NE(certObjSetBER(loaded.cert, der.data(), uint32_t(der.size())), 0) << p.name;
        // The fields survive a refused load but the encoding does not: the object held a complete
        // certificate before the call, and now has to be signed or loaded again before it can give
        // DER.
        EXPECT_EQ(certObjGetDER(loaded.cert, &out, &length), 1825) << p.name;
        expectFields(loaded.fields(), peer("cert", "py-v1-md5"), p.name);
    }
    Cert cert;
    // A null pointer with a length and a valid pointer with length 0 are both refused with the
    // code that unparsable input gets.
    EXPECT_EQ(certObjSetBER(cert.cert, nullptr, 5), 1797);
    EXPECT_EQ(certObjSetBER(cert.cert, good.data(), 0), 1797);
}

// A certificate built here: fields set, signed with the peer key, then read by the peers.
struct Built {
    // The test tables fill this struct by position, so the order of the members matters: version,
    // algorithm, notBefore, notAfter, uniqueIds. Trailing members left out keep the defaults given
    // here.
    uint16_t version = 2;
    // As the table of certificates made here shows, 6 is MD2, 7 MD5, 8 SHA-1 and 9 the OIW SHA-1
    // identifier.
    uint32_t algorithm = 7;
    uint32_t notBefore = 1700000000;
    // Adds 20 * 365 days, 7300 * 86400 = 630720000 seconds. The sum 2330720000 exceeds a signed
    // 32-bit int, hence the unsigned suffixes, and stays below 2050, so the default is written as
    // UTCTime.
    uint32_t notAfter = 1700000000u + 630720000u;
    bool uniqueIds = false;
};

// Sets fields, signs and fetches the DER, each step only if the one before succeeded, so the
// result carries the code of the first failure. With a null status the helper itself expects
// success; with a status pointer the caller judges the code. A failure returns empty bytes.
bytes buildAndSign(const Built& b, int* status = nullptr) {
    const PeerLine& k = peer("key", "peer");
    Key privateKey(k.words.at(0), true);
    Cert cert;
    // Starting from the fresh object's fields supplies the name objects that are filled in below;
    // a zeroed certFields would have none.
    certFields f = cert.fields();
    const std::string serial = "0123456789ABCDEF";
    const std::string cn = "Agent Host 7";
    f.version = b.version;
    // The serial number is the ASCII text itself, not the number it spells: "01" becomes the bytes
    // 30 31. Like spki below, the buffer is a named local because f only points to it until the
    // fields are set.
    bytes serialBytes(serial.begin(), serial.end());
    f.serialNumber = view(serialBytes);
    f.signatureAlgorithm = b.algorithm;
    f.notBefore = b.notBefore;
    f.notAfter = b.notAfter;
    bytes spki = from_hex(k.words.at(1));
    f.subjectPublicKey = view(spki);
    // Issuer and subject get the same single common name, which is why the tests expect them to be
    // equal. The 19 is the string type and appears in the DER as tag 0x13, PrintableString.
    for (NameObj* name : {f.issuer, f.subject}) {
        EXPECT_EQ(nameObjAddAVA(name, commonNameOid, 3, 19,
                                reinterpret_cast<const uint8_t*>(cn.data()), uint32_t(cn.size()), 1,
                                nullptr),
                  0);
    }
    // Declared outside the if because f points to it until certObjSetFields runs. 0xA8 is binary
    // 10101000, so its three lowest bits are zero, as DER demands of unused bits.
    uint8_t uid[] = {0xA5, 0xA8};
    if (b.uniqueIds) {
        f.issuerUniqueID = {uid, 2, 3};
        f.subjectUniqueID = {uid, 1, 0};
    }
    int s = certObjSetFields(cert.cert, &f);
    // Signing has to follow certObjSetFields, because setting fields discards an existing
    // signature.
    if (!s) s = certSign(cert.cert, privateKey.key, nullptr, nullptr);
    const uint8_t* out = nullptr;
    uint32_t length = 0;
    if (!s) s = certObjGetDER(cert.cert, &out, &length);
    if (status) *status = s;
    EXPECT_TRUE(status || s == 0) << s;
    // The bytes are copied out while cert is still alive; its destructor runs only after the
    // return value has been built.
    return s ? bytes{} : toBytes(out, length);
}

TEST(CertObj, CertificatesMadeHereAreReadAndVerifiedByThePeers) {
    const struct {
        const char* label;
        Built b;
        // False only skips the check of certtool's verdict; the certificate must still be parsed
        // by certtool and verified by pycryptodome.
        bool certtoolVerifies;
    } cases[] = {
        {"md5", {}, true},
        {"md2", {2, 6}, false},  // certtool does not verify MD2 at all
        {"sha1", {2, 8}, true},
        {"oiw sha1", {2, 9}, false},
        {"version 1", {0, 7}, true},
        {"version 2 with unique ids", {1, 8, 1700000000, 1800000000, true}, true},
        {"generalized notAfter", {2, 8, 1700000000, 2524608000u + 86400}, true},
    };
    const std::string spki = peer("key", "peer").words.at(1);
    for (const auto& c : cases) {
        const bytes der = buildAndSign(c.b);
        ASSERT_FALSE(der.empty()) << c.label;
        const PeerCheck check = peerCheck("cert", der, "");
        const auto& w = check.fields.words;
        // Stops the test if the peer's line is not complete, as the words are indexed without
        // bounds checks from here on.
        ASSERT_EQ(w.size(), 14u) << c.label;
        EXPECT_EQ(w[cDER], to_hex(der)) << c.label;
        EXPECT_EQ(w[cVersion], std::to_string(c.b.version)) << c.label;
        EXPECT_EQ(w[cSerial], "30313233343536373839414243444546") << c.label;
        EXPECT_EQ(sigAlgId(w[cSigAlg]), c.b.algorithm) << c.label;
        // Read from outside in: SEQUENCE of 0x17 bytes, SET of 0x15, SEQUENCE of 0x13, the OID 55
        // 04 03, then tag 13 with length 0c for the 12 characters of "Agent Host 7".
        EXPECT_EQ(w[cIssuer], "3017311530130603550403130c4167656e7420486f73742037") << c.label;
        EXPECT_EQ(w[cSubject], w[cIssuer]) << c.label;
        EXPECT_EQ(w[cNotBefore], std::to_string(c.b.notBefore)) << c.label;
        EXPECT_EQ(w[cNotAfter], std::to_string(c.b.notAfter)) << c.label;
        EXPECT_EQ(w[cSpki], spki) << c.label;
        EXPECT_EQ(w[cIssuerUid], c.b.uniqueIds ? "03a5a8" : "-") << c.label;
        EXPECT_EQ(w[cSubjectUid], c.b.uniqueIds ? "00a5" : "-") << c.label;
        EXPECT_EQ(w[cVerifies], "1") << c.label << ": pycryptodome verifies the signature";
        EXPECT_TRUE(check.certtoolParsed) << c.label;
        if (c.certtoolVerifies) {
            EXPECT_TRUE(check.certtoolVerified) << c.label;
        }
        // And back here: loaded, the same DER again, the signature verified.
        Cert again;
        ASSERT_EQ(certObjSetBER(again.cert, der.data(), uint32_t(der.size())), 0) << c.label;
        Key key(spki, false);
        EXPECT_EQ(certVerifySignature(again.cert, key.key, nullptr), 0) << c.label;
        const uint8_t* out = nullptr;
        uint32_t length = 0;
        ASSERT_EQ(certObjGetDER(again.cert, &out, &length), 0) << c.label;
        EXPECT_EQ(to_hex(out, length), to_hex(der)) << c.label;
    }
}

// X.509 writes dates through 2049 as UTCTime with a two-digit year and later ones as
// GeneralizedTime with four digits. The two cases lie one second apart on either side of that
// boundary, and both must read back to the same number.
TEST(CertObj, TimesFrom2050OnAreGeneralizedTimeAndEmptyIssuersNeedVersion3) {
    const struct {
        uint32_t notAfter;
        const char* element;
    } cases[] = {
        {2524607999u, "170d3439313233313233353935395a"},      // 491231235959Z
        {2524608000u, "180f32303530303130313030303030305a"},  // 20500101000000Z
    };
    for (const auto& c : cases) {
        const bytes der = buildAndSign({2, 8, 1700000000, c.notAfter});
        EXPECT_NE(to_hex(der).find(c.element), std::string::npos) << c.notAfter;
        Cert again;
        ASSERT_EQ(certObjSetBER(again.cert, der.data(), uint32_t(der.size())), 0);
        EXPECT_EQ(again.fields().notAfter, c.notAfter);
    }
    const bytes v1 = peer("cert", "py-v1-empty-issuer").der();
    Cert cert;
    // Loading applies the same rule, with the same code, as certObjSetFields does for empty names
    // below version 3.
    EXPECT_EQ(certObjSetBER(cert.cert, v1.data(), uint32_t(v1.size())), 1821);
}

// The times must be strictly increasing when fields are set. Loading is more lenient: the peer
// certificate "py-equal-times" is accepted above, while equal times are refused here with 1804.
TEST(CertObj, FieldsThatContradictEachOtherAreRefused) {
    const struct {
        const char* label;
        Built b;
        int status;
    } cases[] = {
        {"notBefore equal to notAfter", {2, 7, 1700000000, 1700000000}, 1804},
        {"notAfter before notBefore", {2, 7, 1700000001, 1700000000}, 1804},
        {"version 1 with unique ids", {0, 7, 1700000000, 1800000000, true}, 1833},
        {"version 4", {3, 7}, 1833},
        {"unknown algorithm", {2, 11}, 1826},
    };
    for (const auto& c : cases) {
        int status = 0;
        buildAndSign(c.b, &status);
        EXPECT_EQ(status, c.status) << c.label;
    }
}

TEST(CertObj, ChangingFieldsDropsTheSignatureAndTheWrongKeyDoesNotVerify) {
    const PeerLine& k = peer("key", "peer");
    Key privateKey(k.words.at(0), true);
    const bytes der = peer("cert", "certtool-sha1").der();
    Cert cert;
    ASSERT_EQ(certObjSetBER(cert.cert, der.data(), uint32_t(der.size())), 0);
    certFields f = cert.fields();
    f.notAfter += 1;
    ASSERT_EQ(certObjSetFields(cert.cert, &f), 0);
    const uint8_t* out = nullptr;
    uint32_t length = 0;
    // The encoding that was loaded no longer matches the fields, so it is not given out, even
    // though only one second of notAfter changed.
    EXPECT_EQ(certObjGetDER(cert.cert, &out, &length), 1825);
    Key publicKey(k.words.at(1), false);
    // Without a signature the answer is 1831, not the mismatch code 1838. This object is valid, so
    // 1831 does not always mean a wrong type of object.
    EXPECT_EQ(certVerifySignature(cert.cert, publicKey.key, nullptr), 1831);
    ASSERT_EQ(certSign(cert.cert, privateKey.key, nullptr, nullptr), 0);
    EXPECT_EQ(certVerifySignature(cert.cert, publicKey.key, nullptr), 0);
    ASSERT_EQ(certObjGetDER(cert.cert, &out, &length), 0);
    // Tampering with one byte of the subject breaks the signature.
    bytes tampered = toBytes(out, length);
    const std::string hex = to_hex(tampered);
    const size_t at = hex.find("6365727474");  // "certt" of the common name
    ASSERT_NE(at, std::string::npos);
    // Two hex digits make one byte, so the text position is halved. Flipping 0x20 turns 'c' (0x63)
    // into 'C' (0x43), which leaves lengths and string type valid: the certificate still loads and
    // only the signature check can fail.
    tampered[at / 2] ^= 0x20;
    Cert other;
    ASSERT_EQ(certObjSetBER(other.cert, tampered.data(), uint32_t(tampered.size())), 0);
    EXPECT_EQ(certVerifySignature(other.cert, publicKey.key, nullptr), 1838);
}

TEST(CertObj, WrongObjectsAndNullArguments) {
    Cert cert;
    // Another kind of object: its type word is not the certificate's.
    alignas(CertObj) uint8_t other[sizeof(CertObj)] = {};
    reinterpret_cast<CertObj*>(other)->tag = tkTagName;
    auto* notCert = reinterpret_cast<CertObj*>(other);
    certFields f{};
    const uint8_t* out = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(certObjGetFields(notCert, &f), 1831);
    EXPECT_EQ(certObjSetFields(notCert, &f), 1831);
    EXPECT_EQ(certObjGetDER(notCert, &out, &length), 1831);
    EXPECT_EQ(certObjSetBER(notCert, out, 1), 1831);
    // The null key would give 1822 on a real certificate; 1831 here shows that the object is
    // checked before the other arguments.
    EXPECT_EQ(certSign(notCert, nullptr, nullptr, nullptr), 1831);
    EXPECT_EQ(certVerifySignature(nullptr, nullptr, nullptr), 1831);
    EXPECT_EQ(certObjDestroy(&notCert), 0);  // not a certificate: left alone
    // The caller's pointer is not cleared either. The object is a stack buffer, so an attempt to
    // free it would be an error.
    EXPECT_NE(notCert, nullptr);
    EXPECT_EQ(certObjGetFields(cert.cert, nullptr), 1799);
    // A null input structure has its own code, 1830, while a missing place for output gives 1799.
    EXPECT_EQ(certObjSetFields(cert.cert, nullptr), 1830);
    EXPECT_EQ(certObjGetDER(cert.cert, nullptr, &length), 1799);
    EXPECT_EQ(certObjGetDER(cert.cert, &out, nullptr), 1799);
    EXPECT_EQ(certObjGetDER(cert.cert, &out, &length), 1825);
    EXPECT_EQ(certSign(cert.cert, nullptr, nullptr, nullptr), 1822);
    // This certificate has no signature either, yet the answer is 1823 and not 1831, so a missing
    // key is noticed before a missing signature.
    EXPECT_EQ(certVerifySignature(cert.cert, nullptr, nullptr), 1823);
    EXPECT_EQ(certObjCreate(nullptr, nullptr), 1831);
    // Long enough for a type word to be read from it, with values that are not a context's tag;
    // the call must refuse it and leave the output pointer null.
    uint32_t notAContext[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    CertObj* none = nullptr;
    EXPECT_EQ(certObjCreate(&none, notAContext), 1854);
    EXPECT_EQ(none, nullptr);
}

TEST(CertObj, ExtensionsTravelWithARebuiltCertificateAndNeedVersion3) {
    const PeerLine& p = peer("cert", "certtool-sha1");
    const PeerLine& k = peer("key", "peer");
    const bytes der = p.der();
    Cert cert;
    ASSERT_EQ(certObjSetBER(cert.cert, der.data(), uint32_t(der.size())), 0);
    certFields f = cert.fields();
    // The leading 00 keeps the INTEGER positive, since ff has its top bit set. The bytes are given
    // as content octets and must come back unchanged, with that zero.
    bytes serial = from_hex("00ff01");
    f.serialNumber = view(serial);
    ASSERT_EQ(certObjSetFields(cert.cert, &f), 0);
    Key privateKey(k.words.at(0), true);
    ASSERT_EQ(certSign(cert.cert, privateKey.key, nullptr, nullptr), 0);
    const uint8_t* out = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(certObjGetDER(cert.cert, &out, &length), 0);
    const PeerCheck check = peerCheck("cert", toBytes(out, length), "");
    ASSERT_EQ(check.fields.words.size(), 14u);
    EXPECT_EQ(check.fields.words[cExtensions], p.words[cExtensions]);
    EXPECT_EQ(check.fields.words[cSerial], "00ff01");
    EXPECT_EQ(check.fields.words[cVerifies], "1");
    EXPECT_TRUE(check.certtoolParsed);  // (its basicConstraints say it is no CA: no chain check)
    // Extensions need version 3; so do empty names.
    for (uint16_t version : {0, 1}) {
        // The fields are read anew each time so that only the version differs from a valid set;
        // the refused call must have left the object usable.
        f = cert.fields();
        f.version = version;
        EXPECT_EQ(certObjSetFields(cert.cert, &f), 1833) << version;
    }
    Cert empty;
    f = empty.fields();
    bytes spki = from_hex(k.words.at(1));
    f.subjectPublicKey = view(spki);
    f.signatureAlgorithm = 7;
    // The smallest pair of non-zero times that satisfies notBefore < notAfter. No serial number is
    // set, and the call still succeeds.
    f.notBefore = 1;
    f.notAfter = 2;
    EXPECT_EQ(certObjSetFields(empty.cert, &f), 0) << "version 3 writes empty names as 30 00";
    // Only the version changes after a call that succeeded, and there are no extensions to object
    // to, so 1821 is down to the empty names alone.
    f.version = 0;
    EXPECT_EQ(certObjSetFields(empty.cert, &f), 1821);
}

// A certificate with an empty Extensions element, then one without extensions, loaded into the same
// object: re-signing the second writes it back exactly, without the first one's empty extensions.
TEST(CertObj, ExtensionsOfAnEarlierLoadAreNotWrittenIntoTheNext) {
    const PeerLine& k = peer("key", "peer");
    Key privateKey(k.words.at(0), true);
    bytes withEmpty;
    {
        // The inner scope ends this object before the real check starts, so only the copied bytes
        // are carried over.
        Cert made;
        bytes built = buildAndSign({});
        ASSERT_EQ(certObjSetBER(made.cert, built.data(), uint32_t(built.size())), 0);
        ExtensionsObj* empty = nullptr;
        ASSERT_EQ(extensionsObjCreate(&empty, kExtUsageCertificate, nullptr), 0);
        const uint8_t emptySequence[] = {0x30, 0x00};
        ASSERT_EQ(extsSetDER(empty, emptySequence, 2), 0);
        certFields f = made.fields();
        f.extensions = empty;
        EXPECT_EQ(certObjSetFields(made.cert, &f), 0);
        // The test gives up its own reference before signing, so the certificate must not depend
        // on the caller keeping the extensions object.
        extensionsObjRelease(&empty);
        ASSERT_EQ(certSign(made.cert, privateKey.key, nullptr, nullptr), 0);
        const uint8_t* out = nullptr;
        uint32_t length = 0;
        ASSERT_EQ(certObjGetDER(made.cert, &out, &length), 0);
        withEmpty = toBytes(out, length);
    }
    const bytes without = buildAndSign({});
    // First proves that the two inputs differ as intended, each in a fresh object; without that
    // the check below could pass for the wrong reason.
    for (const auto& [der, extensions] : {std::pair{withEmpty, "3000"}, std::pair{without, "-"}}) {
        Cert fresh;
        ASSERT_EQ(certObjSetBER(fresh.cert, der.data(), uint32_t(der.size())), 0);
        ASSERT_EQ(extensionsHex(fresh.fields().extensions), extensions);
    }

    Cert cert;
    ASSERT_EQ(certObjSetBER(cert.cert, withEmpty.data(), uint32_t(withEmpty.size())), 0);
    // The order matters: the certificate with the empty element goes first, so that there is
    // something that could be left over.
    ASSERT_EQ(certObjSetBER(cert.cert, without.data(), uint32_t(without.size())), 0);
    EXPECT_EQ(extensionsHex(cert.fields().extensions), "-");
    certFields f = cert.fields();
    // Setting unchanged fields drops the loaded encoding and forces a rebuild from the object's
    // state, where a leftover extensions element would appear as additional bytes.
    ASSERT_EQ(certObjSetFields(cert.cert, &f), 0);
    ASSERT_EQ(certSign(cert.cert, privateKey.key, nullptr, nullptr), 0);
    const uint8_t* out = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(certObjGetDER(cert.cert, &out, &length), 0);
    // Whole certificates can be compared, signature included, because this kind of RSA signature
    // is deterministic: the same key over the same bytes gives the same result.
    EXPECT_EQ(to_hex(out, length), to_hex(without));
}

// Failures are reported through a context's log handlers with the module that failed.
TEST(CertObj, FailuresAreReportedThroughTheContext) {
    struct Log {
        std::vector<std::string> messages;
    } log;
    ToolkitLogHandler handler{
        nullptr,
        [](ToolkitCtx*, void*, int, int, const char** format) { *format = "%f %s0"; },
        [](ToolkitCtx*, void* user, const char* message) {
            static_cast<Log*>(user)->messages.push_back(message);
        },
        &log};
    ToolkitCtx ctx{};
    // The tag has to be set by hand on a zeroed context, as certObjCreate refuses a context it
    // does not recognise with 1854.
    ctx.tag = tkTagToolkitCtx;
    ctx.logHandlers = &handler;
    CertObj* cert = nullptr;
    ASSERT_EQ(certObjCreate(&cert, &ctx), 0);
    // Well-formed BER, a SEQUENCE holding just the INTEGER 0, so the refusal comes from its not
    // being a certificate and not from broken lengths.
    const uint8_t junk[] = {0x30, 0x03, 0x02, 0x01, 0x00};
    EXPECT_EQ(certObjSetBER(cert, junk, sizeof junk), 1797);
    EXPECT_EQ(certObjGetDER(cert, nullptr, nullptr), 1799);
    EXPECT_EQ(certSign(cert, nullptr, nullptr, nullptr), 1822);
    EXPECT_EQ(certVerifySignature(cert, nullptr, nullptr), 1823);
    // Four failing calls must give exactly one message each; the ASSERT also guards the indexing
    // that follows.
    ASSERT_EQ(log.messages.size(), 4u);
    EXPECT_EQ(log.messages[0].rfind("certobj ", 0), 0u) << log.messages[0];
    EXPECT_EQ(log.messages[1], "certobj certDER");
    EXPECT_EQ(log.messages[2].rfind("signcert ", 0), 0u) << log.messages[2];
    EXPECT_EQ(log.messages[3].rfind("vericert ", 0), 0u) << log.messages[3];
    certObjDestroy(&cert);
}

TEST(CertObj, LoadingAndCheckingUnderAllocationFailure) {
    const bytes der = peer("cert", "keytool-sha1").der();
    cctest::for_every_allocation(
        [&] {
            // A plain pointer is used because Cert's constructor expects creation to succeed and
            // would record a test failure when the allocation is made to fail.
            CertObj* cert = nullptr;
            int status = certObjCreate(&cert, nullptr);
            if (!status) status = certObjSetBER(cert, der.data(), uint32_t(der.size()));
            const uint8_t* out = nullptr;
            uint32_t length = 0;
            if (!status) status = certObjGetDER(cert, &out, &length);
            // A call that reports success with wrong bytes is turned into -1, which is not the
            // 1792 named below, so damage that went unreported is not taken for an ordinary
            // allocation failure.
            if (!status && to_hex(out, length) != to_hex(der)) status = -1;
            // Runs on each path, also after a failed load, so that a run cut short does not leak
            // the object.
            certObjDestroy(&cert);
            return status;
        },
        {1792});
}

}  // namespace
