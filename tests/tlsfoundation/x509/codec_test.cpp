// Certificate codecs: every fixture decodes and encodes back to its exact bytes, self-signatures made
// by certtool, keytool and pycryptodome verify, hostile input (every prefix, every byte flipped) fails
// cleanly, and the parts behave as their encodings say: versions, unique identifiers, extensions with
// an explicit FALSE, names with multi-valued RDNs and non-DER lengths.
#include <cstring>

#include "common/buffer/buf_mem.h"
#include "common/lib/lib.h"
#include "common/mem/mem.h"
#include "common/stack/ptr_stack.h"
#include "crypto/objects/objects.h"
#include "crypto/pubkey/dsa.h"
#include "crypto/pubkey/evp_pkey.h"
#include "tests/tlsfoundation/x509/x509_test_support.h"

namespace {

using namespace x509_test;

// The tests turn DER bytes, taken from stored fixtures or written as hex, into objects with the
// D2I functions, look at the fields, and in many cases encode the object again to compare the
// bytes. A D2I call moves the cursor it is given past what it read, so a cursor at the end of the
// input shows that nothing was left over. Refusal tests pass a decoder as a callable to shared
// helpers, which check the outcome and the error raised. Calls expected to fail are followed by
// draining or clearing the error queue in several tests, so that stale entries do not reach later
// checks.
class CertificateCodec : public ToolkitTest {};

// Gives decoding() a plain function taking an X509*, to be paired with D2I_X509 as its release
// step.
void release_cert(X509* x) { X509_RELEASE(x); }

TEST_F(CertificateCodec, EveryFixtureDecodesAndEncodesToTheSameBytes) {
    for (const std::string& name : certificate_fixtures()) {
        SCOPED_TRACE(name);
        const Bytes der = fixture(name);
        const uint8_t* p = der.data();
        CertPtr x(D2I_X509(nullptr, &p, static_cast<int32_t>(der.size())));
        ASSERT_TRUE(x);
        // The cursor must stand exactly one past the last byte: a certificate that decodes but
        // leaves trailing bytes unread would fail here.
        EXPECT_EQ(p, der.data() + der.size());
        EXPECT_EQ(encode_cert(x.get()), der);
        // A certificate is an outer SEQUENCE of body, algorithm and signature, so the body's size
        // is the total less the other two and the outer header. That header is 4 octets (30 82 and
        // two length octets) only for contents of 256 to 65535 octets; with 600 octets of contents
        // the file has 604. A fixture outside that range would need another constant.
        EXPECT_EQ(encode(X509_CINF_ENCODE_DER, x->body).size(), der.size() - 4 - encode(X509_ALGOR_ENCODE_DER, x->sig_alg).size() -
                                                               encode(ASN1_BIT_STRING_ENCODE_DER, x->signature).size());
        ASSERT_NE(x->subject_text, nullptr);
        // The decoder stores the subject's text in the certificate, and this copy has to agree
        // with the text made afresh from the subject name.
        EXPECT_EQ(std::string(x->subject_text), oneline(X509_get_subject(x.get())));
        // A successful decode must not leave errors behind from alternatives it tried and dropped
        // on the way.
        EXPECT_TRUE(drain_errors().empty());
    }
}

TEST_F(CertificateCodec, SelfSignaturesOfIndependentToolsVerify) {
    // certtool (RSA with SHA-1 and MD5, DSA with SHA-1), keytool, and pycryptodome (serial20, v1, uids).
    for (const char* name : {"rsa1024_sha1.der", "rsa1024_md5.der", "rsa2048_sha1.der", "rsa2048_md5.der",
                             "dsa1024_sha1.der", "root.der", "gentime2060.der", "multivalued.der", "serial20.der",
                             "v1.der", "uids.der"}) {
        SCOPED_TRACE(name);
        CertPtr x = load_cert(name);
        ASSERT_TRUE(x);
        // The key is not released here because the certificate keeps the holder; a second call
        // returns the same pointer, as the key tests further down check.
        EVP_PKEY* key = X509_get_public_key(x.get());
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(X509_verify_signature(x.get(), key), 1);
    }
    // Issued certificates verify with their issuer's key, not with another.
    CertPtr root = load_cert("root.der"), inter = load_cert("inter.der"), leaf = load_cert("leaf.der");
    EXPECT_EQ(X509_verify_signature(inter.get(), X509_get_public_key(root.get())), 1);
    EXPECT_EQ(X509_verify_signature(leaf.get(), X509_get_public_key(inter.get())), 1);
    // The leaf was signed by the intermediate, so the root's key gives 0, a signature that does
    // not match.
    EXPECT_EQ(X509_verify_signature(leaf.get(), X509_get_public_key(root.get())), 0);
    // The mismatch above may have queued errors, which are dropped here on purpose.
    ERR_clear_queue();
}

TEST_F(CertificateCodec, AChangedSignatureByteFailsVerification) {
    const Bytes der = fixture("rsa1024_sha1.der");
    // Offsets count back from the end of the file. The signature is the last field and a 1024-bit
    // RSA signature has 128 octets, so even offset 100 falls inside it, at octet 28 counted from
    // zero. The DER structure stays intact, which is why decoding must still succeed and only
    // verification fail.
    for (size_t back : {1u, 20u, 100u}) {
        Bytes bad = der;
        bad[bad.size() - back] ^= 0x01;
        CertPtr x = decode_cert(bad);
        ASSERT_TRUE(x);
        EXPECT_EQ(X509_verify_signature(x.get(), X509_get_public_key(x.get())), 0);
    }
    ERR_clear_queue();
}

TEST_F(CertificateCodec, EveryPrefixFailsAndLeavesTheCursor) {
    for (const char* name : {"leaf.der", "dsa1024_sha1.der", "uids.der"}) {
        SCOPED_TRACE(name);
        // decoding() joins a decoder and its release function into one callable over a cursor and
        // a length, the same shape as the lambda written out by hand in the DSA parameter test.
        expect_every_truncation_fails(fixture(name), decoding(D2I_X509, release_cert));
    }
}

TEST_F(CertificateCodec, EveryByteFlipIsHandledCleanly) {
    // A flipped byte either fails to decode or gives a certificate that every accessor can read; the
    // sanitizers watch for anything else.
    for (const char* name : {"leaf.der", "dsa1024_sha1.der"}) {
        const Bytes der = fixture(name);
        for (size_t i = 0; i < der.size(); ++i) {
            // The masks hit different parts of a header. 0x01 turns an INTEGER tag 02 into BIT
            // STRING 03 or shifts a length by one; 0x80 turns a short length such as 0D into 8D, a
            // long form announcing 13 length octets; 0xff changes every bit.
            for (uint8_t mask : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xff}}) {
                Bytes bad = der;
                bad[i] ^= mask;
                CertPtr x = decode_cert(bad);
                // Both outcomes are accepted, so the return values below are ignored; what matters
                // is that the calls come back.
                if (x) {
                    encode_cert(x.get());
                    oneline(X509_get_issuer(x.get()));
                    X509_get_key_bits(x.get());
                    // The key may be null when the changed byte lies in the key bits, so
                    // verification has to cope with a null key as well as with a wrong one.
                    X509_verify_signature(x.get(), X509_get_public_key(x.get()));
                    char serial[128];
                    X509_get_serial_text(x.get(), serial, sizeof serial);
                    X509_version_number(x.get());
                    X509_NAME_md5_hash(X509_get_subject(x.get()));
                }
                // Cleared after each changed byte, so that errors from thousands of failed decodes
                // do not mix or carry over.
                ERR_clear_queue();
            }
        }
    }
}

TEST_F(CertificateCodec, VersionOneHasNoVersionUniqueIdsOrExtensions) {
    CertPtr v1 = load_cert("v1.der");
    ASSERT_TRUE(v1);
    // An absent version field stays a null pointer and is not filled with a zero INTEGER, yet
    // X509_version_number reports 0 for it. Code that reads the field directly must check for
    // null.
    EXPECT_EQ(v1->body->version, nullptr);
    EXPECT_EQ(X509_version_number(v1.get()), 0);
    EXPECT_EQ(v1->body->extensions, nullptr);
    EXPECT_EQ(X509_get_extension_count(v1.get()), 0);

    CertPtr v2 = load_cert("uids.der");
    ASSERT_TRUE(v2);
    // Version numbers count from zero: 1 stands for version 2, and the 2 expected for leaf.der
    // below stands for version 3.
    EXPECT_EQ(X509_version_number(v2.get()), 1);
    ASSERT_NE(v2->body->issuer_uid, nullptr);
    ASSERT_NE(v2->body->subject_uid, nullptr);
    // The data holds the identifier's bits alone. The octet that opens a BIT STRING's contents and
    // counts the unused bits is not part of it, nor of the length.
    EXPECT_EQ(to_hex(v2->body->issuer_uid->data, size_t(v2->body->issuer_uid->length)), "12 34");
    EXPECT_EQ(to_hex(v2->body->subject_uid->data, size_t(v2->body->subject_uid->length)), "AB CD EF");

    // The same bytes with the version removed are read as version 1, and the identifiers that follow
    // are then not looked for: the body does not end where it should.
    CertPtr v3 = load_cert("leaf.der");
    EXPECT_EQ(X509_version_number(v3.get()), 2);
}

TEST_F(CertificateCodec, ExplicitFalseCriticalIsWrittenBack) {
    // SEQUENCE { OBJECT 2.5.29.19, BOOLEAN FALSE, OCTET STRING { SEQUENCE {} } }
    const Bytes der = hex("30 0C 06 03 55 1D 13 01 01 00 04 02 30 00");
    const uint8_t* p = der.data();
    X509_EXTENSION* extension = D2I_X509_EXTENSION(nullptr, &p, int32_t(der.size()));
    ASSERT_NE(extension, nullptr);
    EXPECT_EQ(extension->critical, 0);
    // FALSE is the default, which DER leaves out, so critical is 0 both for a missing BOOLEAN and
    // for one that says FALSE. explicit_false tells the two apart, and without it the encoder
    // could not put the three octets 01 01 00 back.
    EXPECT_EQ(extension->explicit_false, 1);
    EXPECT_EQ(encode(X509_EXTENSION_ENCODE_DER, extension), der);
    X509_EXTENSION_RELEASE(extension);

    // Without the BOOLEAN nothing is added; TRUE keeps its octet.
    for (const char* text : {"30 09 06 03 55 1D 13 04 02 30 00", "30 0C 06 03 55 1D 13 01 01 FF 04 02 30 00"}) {
        const Bytes in = hex(text);
        // The cursor was moved by the previous decode and must be set to the new input each time
        // round.
        p = in.data();
        extension = D2I_X509_EXTENSION(nullptr, &p, int32_t(in.size()));
        ASSERT_NE(extension, nullptr) << text;
        EXPECT_EQ(encode(X509_EXTENSION_ENCODE_DER, extension), in);
        // Octets 0 to 6 are the SEQUENCE header and the OBJECT, octet 7 is the next tag and octet
        // 8 its length. That length is 01 for the BOOLEAN in the second text and 02 for the OCTET
        // STRING in the first. A critical extension reports the octet FF itself, not 1.
        EXPECT_EQ(X509_EXT_critical(extension), in[8] == 0x01 ? 0xff : 0);
        X509_EXTENSION_RELEASE(extension);
    }
    // A zero-length BOOLEAN is refused.
    expect_refused("30 0B 06 03 55 1D 13 01 00 04 02 30 00",
                   decoding(D2I_X509_EXTENSION, X509_EXTENSION_RELEASE), ASN1_F_D2I_X509_EXTENSION,
                   ERR_R_NESTED_ASN1_ERROR);
}

TEST_F(CertificateCodec, AlgorithmParametersAndValidity) {
    const struct {
        const char* der;
        bool has_parameter;
    } cases[] = {
        {"30 0D 06 09 2A 86 48 86 F7 0D 01 01 05 05 00", true},   // sha1WithRSAEncryption, NULL
        {"30 0B 06 09 2A 86 48 86 F7 0D 01 01 05", false},        // no parameter
        {"30 80 06 09 2A 86 48 86 F7 0D 01 01 05 00 00", false},  // indefinite, no parameter
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.der);
        const Bytes in = hex(c.der);
        const uint8_t* p = in.data();
        X509_ALGOR* algor = D2I_X509_ALGOR(nullptr, &p, int32_t(in.size()));
        ASSERT_NE(algor, nullptr);
        // In the indefinite case the cursor must also pass the closing 00 00, and those two octets
        // must be taken as the end of the contents and not as a parameter.
        EXPECT_EQ(p, in.data() + in.size());
        EXPECT_EQ(algor->parameter != nullptr, c.has_parameter);
        EXPECT_EQ(OBJ_obj2nid(algor->algorithm), OBJ_ID_SHA1_WITH_RSA);
        X509_ALGOR_RELEASE(algor);
    }
    // The contents are well formed, but the outer tag is 31, a SET, where a SEQUENCE is required.
    expect_refused("31 0B 06 09 2A 86 48 86 F7 0D 01 01 05", decoding(D2I_X509_ALGOR, X509_ALGOR_RELEASE),
                   ASN1_F_D2I_X509_ALGOR, ERR_R_EXPECTING_AN_ASN1_SEQUENCE);

    // Validity holds UTCTime and GeneralizedTime; any other type fails.
    const Bytes validity = hex("30 20 17 0D 32 30 30 31 30 31 30 30 30 30 30 30 5A"
                               "18 0F 32 30 36 30 30 36 33 30 31 32 30 30 30 30 5A");
    const uint8_t* p = validity.data();
    X509_VAL* val = D2I_X509_VAL(nullptr, &p, int32_t(validity.size()));
    ASSERT_NE(val, nullptr);
    EXPECT_EQ(val->not_before->type, ASN1_TAG_UTCTIME);
    EXPECT_EQ(val->not_after->type, ASN1_TAG_GENERALIZEDTIME);
    EXPECT_EQ(encode(X509_VAL_ENCODE_DER, val), validity);
    X509_VAL_RELEASE(val);
    // The SEQUENCE ends after 15 octets, right behind its first time, so there is no second time
    // to read.
    expect_refused("30 0F 17 0D 32 30 30 31 30 31 30 30 30 30 30 30 5A", decoding(D2I_X509_VAL, X509_VAL_RELEASE),
                   ASN1_F_D2I_X509_VAL, ERR_R_NESTED_ASN1_ERROR);
}

// In the first input A0 84 7F FF FF FF declares 2147483647 octets, the largest int32_t, so adding
// it to an offset before checking it against the remaining length would overflow. In the second
// the wrapper has 5 octets and its INTEGER takes 3 of them, leaving 05 00 over.
TEST_F(CertificateCodec, ContextTagsWithBadHeadersAreRefused) {
    // A version wrapper whose length runs past the body.
    expect_refused("30 06 A0 84 7F FF FF FF", decoding(D2I_X509_CINF, X509_CINF_RELEASE), ASN1_F_D2I_X509_CINF,
                   ERR_R_BAD_ASN1_OBJECT_HEADER);
    // A version wrapper holding more than its INTEGER.
    expect_refused("30 07 A0 05 02 01 02 05 00", decoding(D2I_X509_CINF, X509_CINF_RELEASE), ASN1_F_D2I_X509_CINF,
                   ERR_R_ASN1_LENGTH_MISMATCH);
}

TEST_F(CertificateCodec, ReusedSlotsAreFilledAndKeepTheirObject) {
    CertPtr x = load_cert("root.der");
    // Passing the address of a filled pointer asks the decoder to reuse that object. The CertPtr
    // still owns it, so the decoder must neither free it nor put another in its place, or x would
    // be left dangling.
    X509* same = x.get();
    const Bytes other = fixture("leaf.der");
    const uint8_t* p = other.data();
    EXPECT_EQ(D2I_X509(&same, &p, int32_t(other.size())), x.get());
    EXPECT_EQ(same, x.get());
    EXPECT_EQ(encode_cert(x.get()), other);
    // The stored subject text has to follow the new contents; keeping the root's text would make
    // it disagree with the subject name.
    EXPECT_EQ(std::string(x->subject_text), "/C=US/O=Fixture/CN=server.example");
}

// ---------------------------------------------------------------------------------------------
// Names

NamePtr decode_name(const Bytes& der) {
    // Returns an empty NamePtr when decoding fails. The cursor is local, so callers cannot tell
    // from the result whether bytes were left behind the name.
    const uint8_t* p = der.data();
    return NamePtr(D2I_X509_NAME(nullptr, &p, int32_t(der.size())));
}

TEST_F(CertificateCodec, NamesKeepTheirEncodingAndTheirSetNumbers) {
    // C=US, O=Acme, { OU=Unit + CN=Multi } as keytool wrote it.
    CertPtr x = load_cert("multivalued.der");
    const X509_NAME* subject = X509_get_subject(x.get());
    ASSERT_EQ(X509_NAME_count_entries(subject), 4);
    // Entries of one RDN carry the same set number, and the number rises by one with the next RDN.
    // OU and CN share 2 because they stand in one SET.
    const int sets[] = {0, 1, 2, 2};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(X509_NAME_entry_at(subject, i)->set, sets[i]) << i;
    EXPECT_EQ(X509_NAME_entry_at(subject, 4), nullptr);
    EXPECT_EQ(X509_NAME_entry_at(subject, -1), nullptr);
    EXPECT_EQ(oneline(subject), "/C=US/O=Acme/OU=Unit/CN=Multi");

    // Re-encoded from its entries, the name builds one SET for the two-entry RDN: the same bytes.
    const Bytes kept = encode(X509_NAME_ENCODE_DER, subject);
    NamePtr copy(X509_NAME_clone(subject));
    ASSERT_TRUE(copy);
    // A name that was read keeps its original bytes and encodes from them. Raising modified makes
    // the encoder build the bytes from the entries instead, which is what this step is meant to
    // exercise.
    copy->modified = 1;
    EXPECT_EQ(encode(X509_NAME_ENCODE_DER, copy.get()), kept);
    EXPECT_EQ(X509_NAME_compare(copy.get(), subject), 0);

    // Moving the last entry into its own RDN changes the encoding and the order.
    X509_NAME_entry_at(copy.get(), 3)->set = 3;
    // The set number was written straight into the entry, which does not tell the name about the
    // change. Without the flag the old bytes could be written out again.
    copy->modified = 1;
    const Bytes split = encode(X509_NAME_ENCODE_DER, copy.get());
    EXPECT_NE(split, kept);
    // The last entry gets a SET header of its own, tag 31 and one length octet. The other lengths
    // still fit in one octet, so the total grows by exactly 2.
    EXPECT_EQ(split.size(), kept.size() + 2);
    // The names now differ in the last entry's set number alone, 3 against 2, and the larger
    // number sorts later.
    EXPECT_GT(X509_NAME_compare(copy.get(), subject), 0);
    NamePtr reread = decode_name(split);
    ASSERT_TRUE(reread);
    EXPECT_EQ(X509_NAME_entry_at(reread.get(), 3)->set, 3);
}

TEST_F(CertificateCodec, ANonDerNameEncodesBackAsItWasRead) {
    // An indefinite-length SEQUENCE and SET: C=US, O=Acme.
    const Bytes der = hex("30 80 31 80 30 09 06 03 55 04 06 13 02 55 53 00 00"
                          "31 0D 30 0B 06 03 55 04 0A 0C 04 41 63 6D 65 00 00");
    NamePtr name = decode_name(der);
    ASSERT_TRUE(name);
    EXPECT_EQ(encode(X509_NAME_ENCODE_DER, name.get()), der);
    EXPECT_EQ(oneline(name.get()), "/C=US/O=Acme");
    // Once rebuilt from its entries the name takes definite lengths: SETs of 13 and 15 octets give
    // 28, the 0x1C in the expected header, and the 00 00 endings are gone.
    name->modified = 1;
    EXPECT_EQ(to_hex(encode(X509_NAME_ENCODE_DER, name.get())),
              "30 1C 31 0B 30 09 06 03 55 04 06 13 02 55 53 31 0D 30 0B 06 03 55 04 0A 0C 04 41 63 6D 65");
    // An empty name is 30 00.
    NamePtr empty(X509_NAME_NEW());
    EXPECT_EQ(to_hex(encode(X509_NAME_ENCODE_DER, empty.get())), "30 00");
    EXPECT_EQ(oneline(empty.get()), "");
}

TEST_F(CertificateCodec, OnelineTexts) {
    // Escaping works octet by octet, whatever the string type says: E9 in a UTF8String becomes
    // \xE9 and the z after it is printed as it is. In the unknown object, 2A is 42 = 1 * 40 + 2,
    // which yields 1.2, followed by 3 and 4.
    const struct {
        const char* der;
        const char* text;
    } cases[] = {
        // C=US, O=Acme
        {"30 1C 31 0B 30 09 06 03 55 04 06 13 02 55 53 31 0D 30 0B 06 03 55 04 0A 0C 04 41 63 6D 65", "/C=US/O=Acme"},
        // CN with a byte 07 and a byte E9.
        {"30 0F 31 0D 30 0B 06 03 55 04 03 0C 04 61 07 E9 7A", "/CN=a\\x07\\xE9z"},
        // An object the table does not know: its dotted form.
        {"30 0F 31 0D 30 0B 06 03 2A 03 04 13 04 74 65 73 74", "/1.2.3.4=test"},
        // A UniversalString prints every byte.
        {"30 13 31 11 30 0F 06 03 55 04 03 1C 08 00 00 00 41 00 00 00 42",
         "/CN=\\x00\\x00\\x00A\\x00\\x00\\x00B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.der);
        NamePtr name = decode_name(hex(c.der));
        ASSERT_TRUE(name);
        EXPECT_EQ(oneline(name.get()), c.text);
    }
    // A GeneralString (which names do not decode, but callers can build) of 32-bit characters whose
    // top three bytes are zero prints only their low bytes.
    NamePtr wide = decode_name(hex("30 13 31 11 30 0F 06 03 55 04 03 1C 08 00 00 00 41 00 00 00 42"));
    X509_NAME_entry_at(wide.get(), 0)->value->type = ASN1_TAG_GENERALSTRING;
    EXPECT_EQ(oneline(wide.get()), "/CN=AB");
    // One non-zero octet among the upper three of any character rules out the short form for the
    // whole value, so the second character is also printed with its zeros although it did not
    // change.
    X509_NAME_entry_at(wide.get(), 0)->value->data[1] = 1;
    EXPECT_EQ(oneline(wide.get()), "/CN=\\x00\\x01\\x00A\\x00\\x00\\x00B");

    // A caller's buffer holds complete entries only.
    NamePtr name = decode_name(hex(cases[0].der));
    // The full text needs 12 characters and a terminator. "/C=US" takes 5, and "/O=Acme" would
    // need 7 more where 4 are left, so the second entry is dropped whole and not cut to "/O=A".
    char buffer[10];
    EXPECT_STREQ(X509_NAME_oneline(name.get(), buffer, sizeof buffer), "/C=US");
    char tiny[3];
    // Not even the first entry fits into two characters, and the result is still a terminated,
    // empty string.
    EXPECT_STREQ(X509_NAME_oneline(name.get(), tiny, sizeof tiny), "");
    EXPECT_EQ(oneline(nullptr), "NO X509_NAME");
    char room[40];
    EXPECT_STREQ(X509_NAME_oneline(nullptr, room, sizeof room), "NO X509_NAME");
}

TEST_F(CertificateCodec, NameOrdering) {
    auto name = [](const char* der) { return decode_name(hex(der)); };
    NamePtr us_acme = name("30 1C 31 0B 30 09 06 03 55 04 06 13 02 55 53 31 0D 30 0B 06 03 55 04 0A 0C 04 41 63 6D 65");
    NamePtr us_acmf = name("30 1C 31 0B 30 09 06 03 55 04 06 13 02 55 53 31 0D 30 0B 06 03 55 04 0A 0C 04 41 63 6D 66");
    NamePtr us_acm = name("30 1B 31 0B 30 09 06 03 55 04 06 13 02 55 53 31 0C 30 0A 06 03 55 04 0A 0C 03 41 63 6D");
    NamePtr us = name("30 0D 31 0B 30 09 06 03 55 04 06 13 02 55 53");
    // Same value under another attribute (CN instead of O), and the same bytes as another string type.
    NamePtr us_cn = name("30 1C 31 0B 30 09 06 03 55 04 06 13 02 55 53 31 0D 30 0B 06 03 55 04 03 0C 04 41 63 6D 65");
    NamePtr printable = name("30 1C 31 0B 30 09 06 03 55 04 06 13 02 55 53 31 0D 30 0B 06 03 55 04 0A 13 04 41 63 6D 65");
    // Both entries in one RDN: only the set number differs.
    NamePtr one_set = name("30 1A 31 18 30 09 06 03 55 04 06 13 02 55 53 30 0B 06 03 55 04 0A 0C 04 41 63 6D 65");

    EXPECT_EQ(X509_NAME_compare(us_acme.get(), us_acme.get()), 0);
    EXPECT_EQ(X509_NAME_compare(us_acme.get(), printable.get()), 0);  // the string type does not count
    EXPECT_EQ(X509_NAME_compare(us_acme.get(), us.get()), 1);          // entry counts
    EXPECT_EQ(X509_NAME_compare(us_acme.get(), us_acm.get()), 1);      // value lengths
    EXPECT_EQ(X509_NAME_compare(us_acme.get(), us_acmf.get()), -1);    // value bytes
    EXPECT_EQ(X509_NAME_compare(us_acmf.get(), us_acme.get()), 1);
    // Separate RDNs give the entries set numbers 0 and 1, a single RDN gives 0 and 0, so the
    // second entry decides with 1 against 0.
    EXPECT_EQ(X509_NAME_compare(us_acme.get(), one_set.get()), 1);     // set numbers
    // Which of the two objects sorts first is left open. The test asks that they differ and that
    // swapping the arguments flips the sign, which sorting and searching by name depend on.
    EXPECT_NE(X509_NAME_compare(us_acme.get(), us_cn.get()), 0);       // objects
    EXPECT_EQ(X509_NAME_compare(us_acme.get(), us_cn.get()), -X509_NAME_compare(us_cn.get(), us_acme.get()));
}

TEST_F(CertificateCodec, NameRefusalsFreeWhatTheyMade) {
    // The second input holds an entry whose single octet 00 is no OBJECT. In the last one the
    // outer header promises 15 octets but the SET behind it takes up only 13.
    const struct {
        const char* der;
        int function;
        int reason;
    } cases[] = {
        {"31 00", ASN1_F_D2I_X509_NAME, ERR_R_EXPECTING_AN_ASN1_SEQUENCE},
        {"30 05 31 03 30 01 00", ASN1_F_D2I_X509_NAME, ERR_R_NESTED_ASN1_ERROR},
        {"30 0D 31 0B 30 09 06 03 55 04 06 05 02 55 53", ASN1_F_D2I_X509_NAME, ERR_R_NESTED_ASN1_ERROR},  // NULL value
        {"30 0F 31 0B 30 09 06 03 55 04 06 13 02 55 53", ASN1_F_D2I_X509_NAME, ERR_R_ASN1_LENGTH_MISMATCH},
    };
    for (const auto& c : cases) expect_refused(c.der, decoding(D2I_X509_NAME, X509_NAME_RELEASE), c.function, c.reason);
}

// ---------------------------------------------------------------------------------------------
// Keys

TEST_F(CertificateCodec, PublicKeysOfRsaAndDsaCertificates) {
    const struct {
        const char* name;
        int base_type;
        int bits;
    } cases[] = {
        {"rsa1024_sha1.der", EVP_PKEY_RSA, 1024},
        {"rsa2048_md5.der", EVP_PKEY_RSA, 2048},
        {"dsa1024_sha1.der", EVP_PKEY_DSA, 1024},
        {"multivalued.der", EVP_PKEY_RSA, 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CertPtr x = load_cert(c.name);
        EVP_PKEY* key = X509_get_public_key(x.get());
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(EVP_PKEY_BASE_TYPE(key), c.base_type);
        EXPECT_EQ(X509_get_key_bits(x.get()), c.bits);
        EXPECT_EQ(X509_get_public_key(x.get()), key);  // cached, the same holder
        // For the DSA certificate this means that the parameters were picked up from the algorithm
        // field, since they are stored there, apart from the key bits.
        EXPECT_EQ(EVP_PKEY_LACKS_PARAMETERS(key), 0);
    }
}

TEST_F(CertificateCodec, DsaParametersRoundTrip) {
    CertPtr x = load_cert("dsa1024_sha1.der");
    const ASN1_TYPE* parameter = x->body->key->algorithm->parameter;
    ASSERT_NE(parameter, nullptr);
    ASSERT_EQ(parameter->type, ASN1_TAG_SEQUENCE);
    // The string holds the complete SEQUENCE, header included, so it can be handed to
    // D2I_DSAPARAMS as it stands.
    const Bytes params(parameter->value.string->data, parameter->value.string->data + parameter->value.string->length);
    const uint8_t* p = params.data();
    DSA* dsa = D2I_DSAPARAMS(nullptr, &p, int32_t(params.size()));
    ASSERT_NE(dsa, nullptr);
    EXPECT_EQ(p, params.data() + params.size());
    EXPECT_EQ(encode(I2D_DSAPARAMS, static_cast<const DSA*>(dsa)), params);
    DSA_free(dsa);
    // The callable reports whether an object came back and frees it at once, so a prefix that
    // wrongly decodes is reported without a leak.
    expect_every_truncation_fails(params, [](const uint8_t** cursor, int32_t max) {
        DSA* d = D2I_DSAPARAMS(nullptr, cursor, max);
        if (d) DSA_free(d);
        return d != nullptr;
    });
}

TEST_F(CertificateCodec, DsaPublicKeysBareOrWithParameters) {
    // A key is either a bare INTEGER or a SEQUENCE of four. In the long form the public value 7
    // comes first and p, here 11, second.
    const struct {
        const char* der;
        int write_parameters;
        uint32_t p;  // 0: not read
    } cases[] = {
        {"02 01 07", 0, 0},
        {"30 0C 02 01 07 02 01 0B 02 01 05 02 01 02", 1, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.der);
        const Bytes in = hex(c.der);
        const uint8_t* p = in.data();
        DSA* dsa = D2I_DSAPUBLICKEY(nullptr, &p, int32_t(in.size()));
        ASSERT_NE(dsa, nullptr);
        EXPECT_EQ(p, in.data() + in.size());
        EXPECT_EQ(BN_NUM_get_word(dsa->pub_key), 7u);
        // words[2] records which form was read: 0 after the bare INTEGER, 1 after the SEQUENCE
        // with parameters.
        EXPECT_EQ(dsa->words[2], c.write_parameters);
        if (c.p) {
            EXPECT_EQ(BN_NUM_get_word(dsa->p), c.p);
        }
        DSA_free(dsa);
    }
    // Three INTEGERs of 3 octets fill the 9 declared, so the SEQUENCE ends where the fourth is
    // due.
    expect_refused("30 09 02 01 07 02 01 0B 02 01 05", [](const uint8_t** cursor, int32_t max) {
        DSA* d = D2I_DSAPUBLICKEY(nullptr, cursor, max);
        if (d) DSA_free(d);
        return d != nullptr;
    }, ASN1_F_D2I_DSAPUBLICKEY, ERR_R_NESTED_ASN1_ERROR);
}

TEST_F(CertificateCodec, PrivateKeysMatchTheirCertificates) {
    const Bytes der = fixture("rsa1024.key.der");
    const uint8_t* p = der.data();
    EVP_PKEY* key = D2I_PRIVATEKEY(OBJ_ID_RSA_ENCRYPTION, nullptr, &p, int32_t(der.size()));
    ASSERT_NE(key, nullptr);
    for (const char* name : {"rsa1024_sha1.der", "rsa1024_md5.der", "serial20.der", "gentime2060.der"}) {
        CertPtr x = load_cert(name);
        EXPECT_EQ(X509_match_private_key(x.get(), key), 1) << name;
    }
    // These differ from the key in more than one way: other RSA keys, and a DSA key that is not
    // even of the same type. Each must give a plain 0.
    for (const char* name : {"rsa2048_sha1.der", "leaf.der", "dsa1024_sha1.der"}) {
        CertPtr x = load_cert(name);
        EXPECT_EQ(X509_match_private_key(x.get(), key), 0) << name;
    }
    EVP_PKEY_RELEASE(key);
    // An unknown key type is refused.
    p = der.data();
    // The cursor was set back to the start of a valid RSA key, so the refusal comes from the type,
    // a digest's id, and not from the bytes.
    EXPECT_EQ(D2I_PRIVATEKEY(OBJ_ID_MD5, nullptr, &p, int32_t(der.size())), nullptr);
    EXPECT_TRUE(has_error(drain_errors(), ERR_LIB_ASN1, ASN1_F_D2I_PRIVATEKEY, ASN1_R_UNKNOWN_PUBLIC_KEY_TYPE));
}

TEST_F(CertificateCodec, KeyBitsThatDoNotDecodeGiveNoKey) {
    CertPtr x = load_cert("leaf.der");
    // An RSA key whose bits are a truncated SEQUENCE.
    ASSERT_EQ(ASN1_STRING_set_bytes(x->body->key->key_bits, "\x30\x05\x02\x01", 4), 1);
    EXPECT_EQ(X509_get_public_key(x.get()), nullptr);
    // With no key to measure, the size is 0, so callers must not take 0 for a real key length.
    EXPECT_EQ(X509_get_key_bits(x.get()), 0);
    EXPECT_TRUE(has_error(drain_errors(), ERR_LIB_ASN1, ASN1_F_X509_PUBKEY_GET, ASN1_R_ERR_ASN1_LIB));
    // The reason texts are loaded before the look-up below, which packs function 0 because the
    // text is asked for by library and reason.
    LIB_load_error_texts();
    EXPECT_STREQ(ERR_reason_text(ERR_PACK(ERR_LIB_ASN1, 0, ASN1_R_ERR_ASN1_LIB)), "err asn1 lib");
}

}  // namespace
