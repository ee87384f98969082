// Accessors: fields and time texts, version numbers, serial texts, extension look-up, the name hash
// and certificate digests against nettle, reference counts and method data, and the whole-DER
// comparison that tells a certificate from its twin where the field comparison cannot.
#include <nettle/md5.h>
#include <nettle/sha1.h>

#include <cstring>

#include "common/evp/evp.h"
#include "common/stack/ptr_stack.h"
#include "crypto/objects/objects.h"
#include "tests/tlsfoundation/x509/x509_test_support.h"

namespace {

using namespace x509_test;

// Certificates are loaded from fixture files, read through the accessors and sometimes altered in
// place to reach values the fixtures lack. Several accessors return pointers into the certificate,
// so those results are usable while the owning CertPtr lives. Name hashes and certificate digests
// are computed a second time with nettle over the same DER, which makes the expected values
// independent of the toolkit. The last test sets a field-by-field comparison against a comparison
// of the whole encoding, using two different certificates whose compared fields agree.
class CertificateAccess : public ToolkitTest {};

// The buffer starts full of 'x', so the text ends properly only if the accessor writes a
// terminator. The returned string is a copy, made before the buffer is destroyed.
std::string serial_text(const X509* x, int size = 128) {
    std::vector<char> buffer(static_cast<size_t>(size), 'x');
    EXPECT_EQ(X509_get_serial_text(x, buffer.data(), size), buffer.data());
    return buffer.data();
}

TEST_F(CertificateAccess, FieldsAndTimeTexts) {
    CertPtr root = load_cert("root.der");
    EXPECT_STREQ(X509_get_not_before_text(root.get()), "200101000000Z");
    EXPECT_STREQ(X509_get_not_after_text(root.get()), "450101000000Z");
    EXPECT_EQ(X509_get_not_before(root.get())->type, ASN1_TAG_UTCTIME);
    // The number is the encoded one, where 2 stands for a version 3 certificate.
    EXPECT_EQ(X509_version_number(root.get()), 2);
    EXPECT_EQ(X509_get_extension_count(root.get()), 3);  // basicConstraints, keyUsage, key identifier
    EXPECT_EQ(oneline(X509_get_subject(root.get())), "/C=US/O=Fixture/CN=Fixture Root");
    EXPECT_EQ(X509_compare_subjects(root.get(), root.get()), 0);
    EXPECT_EQ(X509_signature_key_type(root.get()), 0);
    // The same pointer is expected, not an equal copy, so the caller must not release it.
    EXPECT_EQ(X509_get_signature(root.get()), root->signature);

    // The year 2060 lies beyond what a two-digit year can express, so this date is stored with
    // four year digits and the text is handed out in that form.
    CertPtr late = load_cert("gentime2060.der");
    EXPECT_STREQ(X509_get_not_after_text(late.get()), "20600630120000Z");
    EXPECT_EQ(X509_get_not_after(late.get())->type, ASN1_TAG_GENERALIZEDTIME);

    CertPtr dsa = load_cert("dsa1024_sha1.der");
    EXPECT_EQ(X509_signature_key_type(dsa.get()), 116);

    CertPtr inter = load_cert("inter.der");
    EXPECT_EQ(X509_compare_subjects(inter.get(), root.get()), X509_NAME_compare(X509_get_subject(inter.get()),
                                                                               X509_get_subject(root.get())));
    // Without this the line above would also pass if both comparisons wrongly gave 0.
    EXPECT_NE(X509_compare_subjects(inter.get(), root.get()), 0);
    EXPECT_EQ(X509_get_subject(nullptr), nullptr);
    EXPECT_EQ(X509_get_not_after_text(nullptr), nullptr);
    EXPECT_EQ(X509_get_extension_count(nullptr), 0);
}

// Each row replaces the version field of one decoded certificate. Contents without bytes read as
// 0, FE reads as -2 because the INTEGER is signed, and the five-byte value 0x100000000 does not
// fit an int and gives -1.
TEST_F(CertificateAccess, VersionNumbers) {
    const struct {
        const char* der;  // the version INTEGER, or empty for none
        int version;
    } cases[] = {
        {"", 0}, {"02 01 00", 0}, {"02 01 02", 2}, {"02 00", 0}, {"02 04 7F FF FF FF", 0x7fffffff},
        {"02 05 01 00 00 00 00", -1}, {"02 01 FE", -2},
    };
    CertPtr x = load_cert("leaf.der");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.der);
        ASN1_STRING_release(x->body->version);
        // Cleared so that the field does not point at released memory, and so that the decoder
        // allocates a new INTEGER instead of filling an old one.
        x->body->version = nullptr;
        if (*c.der) {
            const Bytes in = hex(c.der);
            // The decoder advances the pointer it is given, so it gets its own copy of the
            // address.
            const uint8_t* p = in.data();
            ASSERT_NE(d2i_ASN1_INTEGER(&x->body->version, &p, int32_t(in.size())), nullptr);
        }
        EXPECT_EQ(X509_version_number(x.get()), c.version);
    }
    // A value that is not an INTEGER counts as absent.
    x->body->version->type = ASN1_TAG_OCTET_STRING;
    // The field still holds -2 from the last row, so a result of 0 can come only from the check of
    // the type.
    EXPECT_EQ(X509_version_number(x.get()), 0);
}

TEST_F(CertificateAccess, SerialTexts) {
    CertPtr x = load_cert("leaf.der");
    EXPECT_EQ(serial_text(x.get()), "03");
    CertPtr long_serial = load_cert("serial20.der");
    EXPECT_EQ(serial_text(long_serial.get()), "8F0102030405060708090A0B0C0D0E0F10111213");

    // Bytes are converted one at a time because to_hex puts spaces between the bytes of a longer
    // run, and serial texts have none.
    auto pairs = [](const Bytes& b) {
        std::string s;
        for (uint8_t v : b) s += to_hex(&v, 1);
        return s;
    };
    // A serial without bytes still gives two digits, and a leading zero digit is kept, as in 0100.
    // The text covers one line of at most 35 bytes: for the 36-byte serial the digits of the last
    // byte are not in it, so such a text does not identify the whole number.
    const struct {
        Bytes magnitude;
        std::string text;
    } cases[] = {
        {{0x01, 0x00}, "0100"},
        {{}, "00"},
        {Bytes(35, 0xAB), pairs(Bytes(35, 0xAB))},
        // 36 bytes: the line ends after 70 digits with the backslash and newline.
        {Bytes(36, 0x5C), pairs(Bytes(35, 0x5C)) + "\\\n"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(ASN1_STRING_set_bytes(x->body->serial, c.magnitude.data(), int32_t(c.magnitude.size())), 1);
        EXPECT_EQ(serial_text(x.get()), c.text);
    }
    // A small buffer holds what fits.
    ASSERT_EQ(ASN1_STRING_set_bytes(x->body->serial, "\x12\x34\x56", 3), 1);
    // Five bytes hold two digit pairs and the terminator; the pair 56 is left out.
    EXPECT_EQ(serial_text(x.get(), 5), "1234");
    EXPECT_EQ(X509_get_serial_text(x.get(), nullptr, 10), nullptr);
}

TEST_F(CertificateAccess, HexPrintBreaksLinesEvery35Bytes) {
    BioPtr bio = memory_bio(std::string());
    ASN1_STRING* s = ASN1_STRING_type_new(ASN1_TAG_INTEGER);
    Bytes bytes(71);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i);
    ASN1_STRING_set_bytes(s, bytes.data(), int32_t(bytes.size()));
    // 71 bytes make 142 digits, and the two line breaks, after bytes 35 and 70, add a backslash
    // and a newline apiece: 142 + 4 = 146. The return value counts these breaks.
    EXPECT_EQ(ASN1_STRING_print_hex(bio.get(), s), 142 + 4);
    char out[200] = {};
    // One byte is left unread so that the zero-filled array stays terminated for the string built
    // from it.
    EXPECT_EQ(BIO_read(bio.get(), out, sizeof out - 1), 146);
    const std::string text(out);
    EXPECT_EQ(text.substr(0, 6), "000102");
    // The byte at index 34 is 0x22 and takes characters 68 and 69, so the first break sits at 70
    // and 71.
    EXPECT_EQ(text.substr(68, 4), "22\\\n");
    // The second line starts at character 72, so index 69, which is 0x45, lands at 140 and 141.
    // The break follows, then the single byte 46 of the third line.
    EXPECT_EQ(text.substr(140, 6), "45\\\n46");
    ASN1_STRING_release(s);
}

TEST_F(CertificateAccess, ExtensionLookUp) {
    CertPtr root = load_cert("root.der");
    // Neither -7 nor a null value is a result the look-up gives on success, so untouched outputs
    // can be told from written ones.
    int critical = -7;
    const uint8_t* value = nullptr;
    int32_t length = -7;
    // The extension is named by the encoded bytes of its identifier, not by dotted digits.
    ASSERT_EQ(X509_get_ext_by_text(root.get(), "\x55\x1d\x13", &critical, &value, &length), 1);
    // The flag is the DER byte for TRUE, so code that compares it with 1 would take a critical
    // extension for a non-critical one.
    EXPECT_EQ(critical, 0xff);
    EXPECT_EQ(to_hex(value, size_t(length)), "30 06 01 01 FF 02 01 02");  // cA TRUE, path length 2
    // Without the value pointers only the critical flag is given.
    critical = -7;
    EXPECT_EQ(X509_get_ext_by_text(root.get(), "\x55\x1d\x0f", &critical, nullptr, nullptr), 1);
    EXPECT_EQ(critical, 0xff);

    // Not found, and a certificate without extensions: outputs untouched.
    critical = -7;
    value = nullptr;
    length = -7;
    EXPECT_EQ(X509_get_ext_by_text(root.get(), "\x55\x1d\x11", &critical, &value, &length), 0);
    CertPtr v1 = load_cert("v1.der");
    EXPECT_EQ(X509_get_ext_by_text(v1.get(), "\x55\x1d\x13", &critical, &value, &length), 0);
    // These checks cover both failed look-ups at once, since the outputs were not reset in
    // between.
    EXPECT_EQ(critical, -7);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(length, -7);

    // Positions: search starts after the last position, never before 0.
    const PTR_STACK* extensions = root->body->extensions;
    const ASN1_OBJECT* basic = X509_EXT_at(extensions, 0)->object;
    // The position passed in is the last one already looked at, so -1 begins at the first entry
    // and a lower number is treated the same way. Passing 0 skips the entry just found and gives
    // -1, as no second one follows.
    EXPECT_EQ(X509_EXT_find_by_object(extensions, basic, -1), 0);
    EXPECT_EQ(X509_EXT_find_by_object(extensions, basic, -5), 0);
    EXPECT_EQ(X509_EXT_find_by_object(extensions, basic, 0), -1);
    EXPECT_EQ(X509_EXT_find_by_object(nullptr, basic, -1), -1);
    // The root has three extensions, so position 3 is the first one past the end.
    EXPECT_EQ(X509_EXT_at(extensions, 3), nullptr);
    EXPECT_EQ(X509_EXT_value(nullptr), nullptr);
    EXPECT_EQ(X509_EXT_critical(nullptr), 0);
    EXPECT_EQ(X509_EXT_value(X509_EXT_at(extensions, 0)), X509_EXT_at(extensions, 0)->value);
}

// The first four digest bytes are joined with the lowest first: 01 02 03 04 would give 0x04030201.
// The casts come before the shifts because a byte promoted to int could overflow into the sign bit
// when shifted by 24.
uint32_t nettle_name_hash(const Bytes& der) {
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, der.size(), der.data());
    uint8_t digest[MD5_DIGEST_SIZE];
    md5_digest(&ctx, sizeof digest, digest);
    return uint32_t(digest[0]) | uint32_t(digest[1]) << 8 | uint32_t(digest[2]) << 16 | uint32_t(digest[3]) << 24;
}

TEST_F(CertificateAccess, NameHashIsTheLowWordOfMd5OverTheDer) {
    for (const char* name : {"root.der", "multivalued.der", "leaf.der"}) {
        CertPtr x = load_cert(name);
        const X509_NAME* subject = X509_get_subject(x.get());
        EXPECT_EQ(X509_NAME_md5_hash(subject), nettle_name_hash(encode(X509_NAME_ENCODE_DER, subject))) << name;
    }
    // A name of 300 DER bytes is hashed from an allocated buffer with the same result.
    Bytes der = hex("30 82 01 28 31 82 01 24 30 82 01 20 06 03 55 04 03 0C 82 01 17");
    // The headers take 21 bytes and the value 279, which makes 300. The lengths inside the headers
    // depend on this: 0x117 is 279 and 0x128 is 296, the total without the outer four bytes.
    der.insert(der.end(), 279, 'n');
    ASSERT_EQ(der.size(), 300u);
    const uint8_t* p = der.data();
    NamePtr big(D2I_X509_NAME(nullptr, &p, int32_t(der.size())));
    ASSERT_TRUE(big);
    EXPECT_EQ(X509_NAME_md5_hash(big.get()), nettle_name_hash(der));
    // A changed name is hashed in its new encoding.
    X509_NAME_entry_at(big.get(), 0)->value->data[0] = 'm';
    // The character was written straight into the entry, so the name has to be marked as changed
    // by hand before its new encoding is used.
    big->modified = 1;
    // Index 21 is the first character after the headers, the same one that was changed in the
    // decoded name.
    der[21] = 'm';
    EXPECT_EQ(X509_NAME_md5_hash(big.get()), nettle_name_hash(der));
}

// Cleaning up the library takes the digest away while the certificate stays readable. A hash of 0
// therefore also means that no hash could be made.
TEST_F(CertificateAccess, NameHashWithoutTheDigestIsZero) {
    CertPtr x = load_cert("root.der");
    LIB_cleanup();
    EXPECT_EQ(X509_NAME_md5_hash(X509_get_subject(x.get())), 0u);
    // Puts the library back in its initialised state, so that the cleanup does not carry over into
    // what runs next.
    ASSERT_EQ(LIB_init(), 1);
}

TEST_F(CertificateAccess, CertificateDigestsMatchNettle) {
    const Bytes der = fixture("leaf.der");
    CertPtr x = decode_cert(der);
    uint8_t ours[64];
    unsigned length = 0;
    // The digest covers the full certificate encoding, so it can be compared with nettle's digest
    // of the file bytes.
    ASSERT_EQ(X509_der_digest(x.get(), EVP_find_digest_by_name("SHA1"), ours, &length), 1);
    // Stops the test before the comparison below reads digest bytes that may not have been
    // written.
    ASSERT_EQ(length, unsigned(SHA1_DIGEST_SIZE));
    sha1_ctx ctx;
    sha1_init(&ctx);
    sha1_update(&ctx, der.size(), der.data());
    uint8_t theirs[SHA1_DIGEST_SIZE];
    sha1_digest(&ctx, sizeof theirs, theirs);
    EXPECT_EQ(std::memcmp(ours, theirs, sizeof theirs), 0);
    EXPECT_EQ(X509_der_digest(x.get(), nullptr, ours, &length), 0);
    EXPECT_EQ(X509_der_digest(nullptr, EVP_find_digest_by_name("MD5"), ours, &length), 0);
}

TEST_F(CertificateAccess, ReferencesAndMethodData) {
    // Ownership leaves the CertPtr here, so the references are counted by hand and the test must
    // release the last one itself.
    X509* x = decode_cert(fixture("leaf.der")).release();
    EXPECT_EQ(X509_reference_inc(x), 2);
    EXPECT_EQ(X509_reference_inc(x), 3);
    // Both calls return the number of references after the change, so a release that gives 0 has
    // dropped the last one and the pointer must not be used again.
    EXPECT_EQ(X509_RELEASE(x), 2);
    EXPECT_EQ(X509_RELEASE(x), 1);
    int word = 0;
    X509_set_meth_data(x, &word);
    EXPECT_EQ(X509_get_meth_data(x), &word);
    // Setting the pointer on the certificate also sets it on both names. It is the address of a
    // local variable, which outlives the certificate here.
    EXPECT_EQ(X509_get_subject(x)->meth_data, &word);
    EXPECT_EQ(X509_get_issuer(x)->meth_data, &word);
    EXPECT_EQ(X509_RELEASE(x), 0);
    EXPECT_EQ(X509_RELEASE(nullptr), 0);
}

// The registration utility's field comparison of a peer certificate with the trusted one.
bool fields_match(X509* a, X509* b) {
    // Two buffers, because both texts must exist at the same time for the comparison.
    char serial_a[128], serial_b[128];
    // The time texts are tested for null before strcmp, which must not receive one, and the order
    // of the conditions guarantees that. Of the key just the size is compared, and of the
    // extensions just their number, so differing contents go unnoticed.
    return X509_version_number(a) == X509_version_number(b) && X509_get_not_before_text(a) &&
           X509_get_not_before_text(b) && std::strcmp(X509_get_not_before_text(a), X509_get_not_before_text(b)) == 0 &&
           X509_get_not_after_text(a) && X509_get_not_after_text(b) &&
           std::strcmp(X509_get_not_after_text(a), X509_get_not_after_text(b)) == 0 &&
           X509_NAME_compare(X509_get_issuer(a), X509_get_issuer(b)) == 0 &&
           X509_NAME_compare(X509_get_subject(a), X509_get_subject(b)) == 0 &&
           std::strcmp(X509_get_serial_text(a, serial_a, sizeof serial_a),
                       X509_get_serial_text(b, serial_b, sizeof serial_b)) == 0 &&
           X509_get_key_bits(a) == X509_get_key_bits(b) &&
           X509_get_extension_count(a) == X509_get_extension_count(b);
}

TEST_F(CertificateAccess, WholeDerComparisonTellsATwinApart) {
    const Bytes stored = fixture("leaf.der");
    CertPtr peer = load_cert("leaf.der");
    CertPtr twin = load_cert("twin.der");
    // Same names, serial, dates, key size and extension count: the field list cannot tell them apart.
    EXPECT_TRUE(fields_match(twin.get(), peer.get()));
    EXPECT_EQ(X509_matches_der(peer.get(), stored.data(), int32_t(stored.size())), 1);
    EXPECT_EQ(X509_matches_der(twin.get(), stored.data(), int32_t(stored.size())), 0);

    // Any single changed byte of the stored certificate stops the match.
    for (size_t i = 0; i < stored.size(); i += 7) {
        // A fresh copy each round keeps the difference to one flipped bit. The step of 7 samples
        // offsets 0, 7, 14 and so on through the whole encoding.
        Bytes changed = stored;
        changed[i] ^= 0x20;
        EXPECT_EQ(X509_matches_der(peer.get(), changed.data(), int32_t(changed.size())), 0) << i;
        // Errors queued by a failed comparison would otherwise pile up from round to round.
        ERR_clear_queue();
    }
    // Only the exact bytes match: not the same certificate followed by junk, not a prefix, not another
    // encoding of it (indefinite outer length).
    Bytes trailing = stored;
    trailing.insert(trailing.end(), {0x00, 0x41, 0x42});
    EXPECT_EQ(X509_matches_der(peer.get(), trailing.data(), int32_t(trailing.size())), 0);
    EXPECT_EQ(X509_matches_der(peer.get(), stored.data(), int32_t(stored.size() - 1)), 0);
    // The four-byte outer header is replaced by 30 80, the content is kept and two zero bytes
    // close it. It carries the same certificate content, yet must not match, because the
    // comparison is of bytes and not of meaning.
    Bytes indefinite = {0x30, 0x80};
    indefinite.insert(indefinite.end(), stored.begin() + 4, stored.end());
    indefinite.insert(indefinite.end(), {0x00, 0x00});
    EXPECT_EQ(X509_matches_der(peer.get(), indefinite.data(), int32_t(indefinite.size())), 0);
    EXPECT_EQ(X509_matches_der(peer.get(), nullptr, 10), 0);
    EXPECT_EQ(X509_matches_der(nullptr, stored.data(), int32_t(stored.size())), 0);
}

}  // namespace
