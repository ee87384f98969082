// The certification-request object: requests that certtool, keytool and pycryptodome make are
// loaded, their fields compared with what asn1crypto reads, written back and their self-signatures
// verified; requests made here are read back by asn1crypto, verified by pycryptodome and by
// certtool; damaged encodings are refused with their codes and leave nothing behind.
#include <gtest/gtest.h>

#include <string>

#include "cryptocore/core/cc_catalogue.h"
#include "cryptocore/core/cc_key_formats.h"
#include "sigilo/toolkit/certreq.h"
#include "tests/cryptocore/alloc_failure.h"
#include "tests/sigilo/toolkit/peer_support.h"

namespace {

using namespace tktest;

const uint8_t commonNameOid[] = {0x55, 0x04, 0x03};

// Borrows the vector's storage and copies nothing, so the vector must outlive the view and not be
// resized meanwhile. The cast is needed because cc_bytes holds a pointer to non-const.
cc_bytes view(const bytes& b) { return {const_cast<uint8_t*>(b.data()), uint32_t(b.size())}; }

// Owns one cc_key loaded from a hex RSA private key and destroys it at the end of the scope. The
// checks are EXPECT because gtest's ASSERT macros return from the function and so cannot be used
// in a constructor.
struct PrivateKey {
    cc_key* key = nullptr;
    explicit PrivateKey(const std::string& hex) {
        EXPECT_EQ(cc_key_create(&key), 0);
        const bytes der = from_hex(hex);
        const cc_bytes b = view(der);
        EXPECT_EQ(cc_key_set_info(key, cc_keyinfo_rsa_private_ber, &b), 0);
    }
    ~PrivateKey() { cc_key_destroy(&key); }
};

struct Request {
    CertReqObj* request = nullptr;
    Request() { EXPECT_EQ(certReqObjCreate(&request), 0); }
    ~Request() { certReqObjDestroy(&request); }
    // The record is returned by value, but its subject and attributes are pointers and its public
    // key is a view. The tests change the subject through the pointer and free none of these, so
    // the Request has to stay alive while the record is in use.
    CertReqFields fields() const {
        CertReqFields f{};
        EXPECT_EQ(certReqObjGetFields(request, &f), 0);
        return f;
    }
    std::string der() const {
        const uint8_t* out = nullptr;
        uint32_t length = 0;
        EXPECT_EQ(certReqObjGetDER(request, &out, &length), 0);
        return out ? to_hex(out, length) : "";
    }
};

// A name without an encoding is given as "3000", an empty SEQUENCE (tag 30, length 00), so that it
// compares equal to what a peer prints for an empty name.
std::string nameHex(NameObj* name) {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(nameObjGetDER(name, &data, &length), 0);
    return data ? to_hex(data, length) : "3000";
}

// The attribute SET's contents as cert_peer.py prints them.
std::string attributesWord(AttributesObj* attributes) {
    uint32_t count = 0;
    EXPECT_EQ(attrsCount(attributes, &count), 0);
    // The count is asked first, so an empty set gives a word of its own instead of an empty
    // string.
    if (count == 0) return "empty";
    cc_bytes contents{};
    EXPECT_EQ(attrsGetContents(attributes, &contents), 0);
    return to_hex(contents);
}

TEST(CertReq, PeerRequestsLoadWithTheirFieldsAndVerify) {
    for (const char* name : {"certtool-req-sha1", "keytool-req-sha1", "py-req-md5", "py-req-multi",
                             "py-req-no-attributes"}) {
        const PeerLine& p = peer("req", name);
        // Guards the test data: the peer must have verified its own request, or a failure further
        // down would say nothing about the toolkit.
        ASSERT_EQ(p.words.at(rVerifies), "1") << name;
        const bytes der = p.der();
        Request r;
        ASSERT_EQ(certReqObjSetBER(r.request, der.data(), uint32_t(der.size())), 0) << name;
        const CertReqFields f = r.fields();
        EXPECT_EQ(f.version, 0) << name;
        EXPECT_EQ(nameHex(f.subject), p.words[rSubject]) << name;
        EXPECT_EQ(to_hex(f.subjectPublicKey), p.words[rSpki]) << name;
        const std::string attributes = p.words[rAttributes];
        // The peer tells an absent attributes field ("-") from an empty one, the object does not:
        // both have a count of 0 and so read as "empty" here.
        EXPECT_EQ(attributesWord(f.attributes), attributes == "-" ? "empty" : attributes) << name;
        EXPECT_EQ(r.der(), to_hex(der)) << name << ": the DER form is kept";
        // Room for the longest digest in use, 20 octets for SHA-1; MD5 fills 16 of them.
        uint8_t digest[20];
        uint32_t digestLength = 0;
        EXPECT_EQ(certReqVerifySignature(r.request, digest, &digestLength, sizeof digest, nullptr), 0)
            << name;
        // The search tells MD5 from SHA-1 in the identifier's hex: md5WithRSA ends in 01 04 05 00
        // and so contains "04050", while sha1WithRSA ends in 01 05 05 00 and does not.
        EXPECT_EQ(digestLength, p.words[rSigAlg].find("04050") != std::string::npos ? 16u : 20u)
            << name;
    }
}

TEST(CertReq, ARequestWithoutAttributesGetsAnEmptySetWhenWrittenAgain) {
    const PeerLine& p = peer("req", "py-req-no-attributes");
    const bytes der = p.der();
    Request r;
    ASSERT_EQ(certReqObjSetBER(r.request, der.data(), uint32_t(der.size())), 0);
    const CertReqFields f = r.fields();
    // Writing a request's own fields back drops the loaded signature, so the signing below has to
    // encode the request info anew instead of returning the loaded bytes.
    ASSERT_EQ(certReqObjSetFields(r.request, &f), 0);
    PrivateKey key(peer("key", "peer").words.at(0));
    // Algorithm 8 is SHA-1 with RSA. The digest outputs are null because this test has no use for
    // them.
    ASSERT_EQ(certReqSign(r.request, key.key, nullptr, 8, nullptr, nullptr, 0, nullptr), 0);
    const PeerCheck check = peerCheck("req", from_hex(r.der()), "");
    EXPECT_EQ(check.fields.words.at(rSubject), p.words[rSubject]);
    EXPECT_EQ(check.fields.words.at(rSpki), p.words[rSpki]);
    EXPECT_EQ(check.fields.words.at(rAttributes), "empty");
    // The last four hex digits are the last two octets, a0 00: the context tag [0] with length 0.
    // The attributes are the last field of the request info, so they stand at its end.
    EXPECT_EQ(check.fields.words.at(rInfo).substr(check.fields.words.at(rInfo).size() - 4), "a000");
    EXPECT_EQ(check.fields.words.at(rVerifies), "1");
}

TEST(CertReq, AttributesOfALoadedRequestAreKeptWhenItIsSignedAgain) {
    const PeerLine& p = peer("req", "certtool-req-sha1");
    // Without attributes in the input the comparison below would hold even if they were lost on
    // the way.
    ASSERT_NE(p.words.at(rAttributes), "empty");
    const bytes der = p.der();
    Request loaded;
    ASSERT_EQ(certReqObjSetBER(loaded.request, der.data(), uint32_t(der.size())), 0);
    // Handed to another request as a fields record: subject and attributes are copied in.
    Request r;
    // The record points into the loaded request, which therefore has to live at least until
    // certReqObjSetFields has copied from it.
    CertReqFields f = loaded.fields();
    ASSERT_EQ(certReqObjSetFields(r.request, &f), 0);
    PrivateKey key(peer("key", "peer").words.at(0));
    ASSERT_EQ(certReqSign(r.request, key.key, nullptr, 8, nullptr, nullptr, 0, nullptr), 0);
    const PeerCheck check = peerCheck("req", from_hex(r.der()), "");
    // Stops the test if the peer gave fewer words, since the indexing below is unchecked.
    ASSERT_EQ(check.fields.words.size(), 8u);
    EXPECT_EQ(check.fields.words[rAttributes], p.words[rAttributes]);
    EXPECT_EQ(check.fields.words[rSubject], p.words[rSubject]);
    // Equal info means that subject, key and attributes were encoded again octet for octet, with
    // string types and order unchanged.
    EXPECT_EQ(check.fields.words[rInfo], p.words[rInfo]) << "the same info, signed again";
    // The key carried over is the loaded one, so this holds only if the "peer" private key belongs
    // to the key in certtool's request.
    EXPECT_TRUE(check.certtoolVerified);
}

TEST(CertReq, RequestsMadeHereAreReadAndVerifiedByThePeers) {
    const PeerLine& k = peer("key", "peer");
    const std::string cn = "agent.example.test";
    // Ids 6 to 9 are RSA with MD2, MD5, SHA-1 and SHA-1 under the OIW identifier. Each round takes
    // a new Request, as the common name is added to the subject and would pile up in a shared one.
    for (uint32_t algorithm : {6u, 7u, 8u, 9u}) {
        Request r;
        CertReqFields f = r.fields();
        // The value type 19 is 0x13, the PrintableString tag, which shows up in the expected
        // subject below.
        ASSERT_EQ(nameObjAddAVA(f.subject, commonNameOid, 3, 19,
                                reinterpret_cast<const uint8_t*>(cn.data()), uint32_t(cn.size()), 1,
                                nullptr),
                  0);
        // A named variable, because the record only holds a view of these octets until
        // certReqObjSetFields is called.
        bytes spki = from_hex(k.words.at(1));
        f.subjectPublicKey = view(spki);
        ASSERT_EQ(certReqObjSetFields(r.request, &f), 0);
        PrivateKey key(k.words.at(0));
        uint8_t digest[20];
        uint32_t digestLength = 0;
        ASSERT_EQ(certReqSign(r.request, key.key, nullptr, algorithm, digest, &digestLength,
                              sizeof digest, nullptr),
                  0);
        const std::string der = r.der();
        const PeerCheck check = peerCheck("req", from_hex(der), "");
        const auto& w = check.fields.words;
        ASSERT_EQ(w.size(), 8u) << algorithm;
        EXPECT_EQ(w[rDER], der);
        EXPECT_EQ(w[rVersion], "0");
        // Worked out from the inside: the 18 characters (0x12) with their header take 20 octets,
        // the OID 5 more, giving 25 (0x19); the SET around that SEQUENCE holds 27 (0x1b) and the
        // name 29 (0x1d).
        EXPECT_EQ(w[rSubject], "301d311b301906035504031312" + to_hex(bytes(cn.begin(), cn.end())));
        EXPECT_EQ(w[rSpki], k.words.at(1));
        EXPECT_EQ(w[rAttributes], "empty");
        EXPECT_EQ(w[rInfo].substr(w[rInfo].size() - 4), "a000") << "the empty attribute set";
        EXPECT_EQ(w[rVerifies], "1") << algorithm << ": pycryptodome verifies the signature";
        EXPECT_TRUE(check.certtoolParsed) << algorithm;
        // certtool checks SHA-1 self-signatures (also under the OIW identifier), not MD5 or MD2.
        if (algorithm == 8 || algorithm == 9) {
            EXPECT_TRUE(check.certtoolVerified) << algorithm;
        }
        // The digest handed out is the digest of the CertificationRequestInfo.
        cc_info_getter digestInfo = nullptr;
        ASSERT_EQ(sigAlgDigestById(algorithm, nullptr, &digestInfo), 0);
        const bytes info = from_hex(w[rInfo]);
        uint8_t expected[20];
        uint32_t expectedLength = 0;
        // Computed from the info as the peer cut it out of the request, not from anything the
        // signing call kept.
        ASSERT_EQ(toolkitDigest(info.data(), uint32_t(info.size()), digestInfo, expected,
                                &expectedLength, sizeof expected, defaultVerifyChooser, nullptr),
                  0);
        // Comparing hex checks the length too: 16 octets for ids 6 and 7, 20 for ids 8 and 9.
        EXPECT_EQ(to_hex(digest, digestLength), to_hex(expected, expectedLength)) << algorithm;
        // Verified here too, with the key the request carries.
        EXPECT_EQ(certReqVerifySignature(r.request, nullptr, nullptr, 0, nullptr), 0) << algorithm;
    }
}

TEST(CertReq, ChangingTheSubjectDropsTheSignatureAndTamperingBreaksIt) {
    const PeerLine& k = peer("key", "peer");
    PrivateKey key(k.words.at(0));
    const bytes der = peer("req", "certtool-req-sha1").der();
    Request r;
    ASSERT_EQ(certReqObjSetBER(r.request, der.data(), uint32_t(der.size())), 0);
    CertReqFields f = r.fields();
    const std::string ou = "more";
    // Adds a second common name with the value "more", which also serves as the mark to search for
    // when tampering.
    ASSERT_EQ(nameObjAddAVA(f.subject, commonNameOid, 3, 19,
                            reinterpret_cast<const uint8_t*>(ou.data()), 4, 1, nullptr),
              0);
    ASSERT_EQ(certReqObjSetFields(r.request, &f), 0);
    const uint8_t* out = nullptr;
    uint32_t length = 0;
    // Setting the fields removed the signature, so there is no complete encoding to hand out until
    // the request is signed again.
    EXPECT_EQ(certReqObjGetDER(r.request, &out, &length), 1818);
    EXPECT_EQ(certReqVerifySignature(r.request, nullptr, nullptr, 0, nullptr), 1836);
    ASSERT_EQ(certReqSign(r.request, key.key, nullptr, 7, nullptr, nullptr, 0, nullptr), 0);
    EXPECT_EQ(certReqVerifySignature(r.request, nullptr, nullptr, 0, nullptr), 0);
    bytes tampered = from_hex(r.der());
    // The position counts hex digits, two to an octet, hence the division by 2 below. The subject
    // comes before the key and the signature, so the first hit is not a chance match in their
    // octets.
    const size_t at = to_hex(tampered).find("6d6f7265");  // "more" in the subject
    ASSERT_NE(at, std::string::npos);
    // Turns 'm' (0x6d) into 'l' (0x6c). Tags and lengths stay as they were, so the request still
    // loads and only the signature check fails, with 1838.
    tampered[at / 2] ^= 0x01;
    Request other;
    ASSERT_EQ(certReqObjSetBER(other.request, tampered.data(), uint32_t(tampered.size())), 0);
    EXPECT_EQ(certReqVerifySignature(other.request, nullptr, nullptr, 0, nullptr), 1838);
}

TEST(CertReq, DamagedEncodingsAreRefusedWithTheirCodesAndLeaveNothingBehind) {
    const PeerLine& good = peer("req", "py-req-md5");
    for (const PeerLine& p : peerLines()) {
        if (p.kind != "badreq") continue;
        const bytes der = from_hex(p.words.at(1));
        Request r;
        // A sound request goes in first, so that the checks below can tell what a refused load
        // removes and what it keeps.
        ASSERT_EQ(certReqObjSetBER(r.request, good.der().data(), uint32_t(good.der().size())), 0);
        // The first word of a "badreq" line is the status expected, the second the damaged
        // encoding.
        EXPECT_EQ(certReqObjSetBER(r.request, der.data(), uint32_t(der.size())),
                  std::stoi(p.words.at(0)))
            << p.name;
        const uint8_t* out = nullptr;
        uint32_t length = 0;
        // The refused load costs the object its earlier encoding, yet the subject and key of the
        // earlier request stay readable. signedCoreLoad differs: it keeps the earlier encoding
        // too.
        EXPECT_EQ(certReqObjGetDER(r.request, &out, &length), 1818) << p.name;
        const CertReqFields f = r.fields();
        EXPECT_EQ(nameHex(f.subject), good.words[rSubject]) << p.name;
        EXPECT_EQ(to_hex(f.subjectPublicKey), good.words[rSpki]) << p.name;
    }
}

TEST(CertReq, WrongObjectsAndArguments) {
    Request r;
    // Another kind of object: its type word is not the request's.
    alignas(CertReqObj) uint8_t other[sizeof(CertReqObj)] = {};
    reinterpret_cast<CertReqObj*>(other)->tag = tkTagCertificate;
    auto* notRequest = reinterpret_cast<CertReqObj*>(other);
    CertReqFields f{};
    const uint8_t* out = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(certReqObjGetFields(notRequest, &f), 1836);
    EXPECT_EQ(certReqObjSetFields(notRequest, &f), 1836);
    EXPECT_EQ(certReqObjGetDER(notRequest, &out, &length), 1836);
    // The data pointer is still null here, which a real request answers with 1797; 1836 shows that
    // the object is checked before the arguments.
    EXPECT_EQ(certReqObjSetBER(notRequest, out, 1), 1836);
    EXPECT_EQ(certReqVerifySignature(nullptr, nullptr, nullptr, 0, nullptr), 1836);
    // Destroying a foreign object reports success but leaves it alone: the pointer is not cleared,
    // and the storage is on the stack and must not be freed.
    EXPECT_EQ(certReqObjDestroy(&notRequest), 0);
    EXPECT_NE(notRequest, nullptr);
    EXPECT_EQ(certReqObjCreate(nullptr), 1836);
    EXPECT_EQ(certReqObjGetFields(r.request, nullptr), 1835);
    EXPECT_EQ(certReqObjSetFields(r.request, nullptr), 1835);
    f = r.fields();
    f.version = 1;
    EXPECT_EQ(certReqObjSetFields(r.request, &f), 1837);
    f.version = 0;
    EXPECT_EQ(certReqObjSetFields(r.request, &f), 1823) << "no public key";
    bytes spki = from_hex(peer("key", "peer").words.at(1));
    f.subjectPublicKey = view(spki);
    // Version and key are valid by now, so the nonzero reserved field is the one thing left to
    // refuse.
    f.reserved = 1;
    EXPECT_EQ(certReqObjSetFields(r.request, &f), 1835);
    // The missing output pointer is reported ahead of the missing signature, which gives 1818 in
    // the next call.
    EXPECT_EQ(certReqObjGetDER(r.request, nullptr, &length), 1799);
    EXPECT_EQ(certReqObjGetDER(r.request, &out, &length), 1818);
    EXPECT_EQ(certReqObjSetBER(r.request, nullptr, 3), 1797);
    EXPECT_EQ(certReqSign(r.request, nullptr, nullptr, 7, nullptr, nullptr, 0, nullptr), 1822);
}

TEST(CertReq, LoadingUnderAllocationFailure) {
    const bytes der = peer("req", "keytool-req-sha1").der();
    // The request's octets are made outside the lambda, so only the toolkit's work is repeated.
    // Destroy runs on every path, even when creation failed and r may still be null; 1792 is the
    // one failure status accepted.
    cctest::for_every_allocation(
        [&] {
            CertReqObj* r = nullptr;
            int status = certReqObjCreate(&r);
            if (!status) status = certReqObjSetBER(r, der.data(), uint32_t(der.size()));
            certReqObjDestroy(&r);
            return status;
        },
        {1792});
}

}  // namespace
