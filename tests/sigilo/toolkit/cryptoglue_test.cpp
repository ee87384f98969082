// The toolkit's binding to the crypto core: the signature-algorithm table, the public-key check
// against keys pycryptodome makes, digests against the RFC vectors, element headers, BOOLEAN
// handlers, and the signed-object core on certificates certtool, keytool and pycryptodome make.
#include <gtest/gtest.h>

#include <string>

#include "cryptocore/core/cc_catalogue.h"
#include "cryptocore/core/cc_key_formats.h"
#include "cryptocore/core/cc_mem.h"
#include "sigilo/toolkit/cryptoglue.h"
#include "sigilo/toolkit/derbuild.h"
#include "sigilo/toolkit/extder.h"
#include "sigilo/toolkit/toolkit.h"
#include "tests/cryptocore/alloc_failure.h"
#include "tests/sigilo/toolkit/peer_support.h"

namespace {

using namespace tktest;

// The expected strings follow from their parts: for id 9 the OID takes 2 + 5 octets and the NULL
// 2, so the SEQUENCE length is 9; for id 10 the OID alone takes 2 + 7, also 9, as no NULL follows.
TEST(SigAlgTable, IdsGiveTheirIdentifiersAndUnknownIdsAreRefused) {
    const struct {
        uint32_t id;
        const char* der;
    } cases[] = {
        {6, "300d06092a864886f70d0101020500"},
        {7, "300d06092a864886f70d0101040500"},
        {8, "300d06092a864886f70d0101050500"},
        {9, "300906052b0e03021d0500"},
        {10, "300906072a8648ce380403"},  // the first DSA row: no parameters
    };
    for (const auto& c : cases) {
        cc_algorithm* algorithm = nullptr;
        ASSERT_EQ(cc_algorithm_create(&algorithm), 0);
        cc_bytes der{};
        EXPECT_EQ(sigAlgSetById(algorithm, c.id, &der), 0) << c.id;
        EXPECT_EQ(to_hex(der), c.der) << c.id;
        // The signature info is set: a second set is refused by the crypto core.
        EXPECT_EQ(cc_algorithm_set_info(algorithm, cc_alginfo_md5, nullptr), 512) << c.id;
        cc_algorithm_destroy(&algorithm);
    }
    cc_bytes der{};
    // Covers zero and the ids just outside the table's ends, 6 and 10. The null algorithm is not
    // what gets refused: with a known id the same call succeeds, as the signing test below relies
    // on.
    for (uint32_t id : {0u, 5u, 11u}) EXPECT_EQ(sigAlgSetById(nullptr, id, &der), 1826) << id;
}

// Several encodings may lead to one id, with the legacy flag marking the alternative OIDs. The
// parameters count in the match: DSA is taken with or without a NULL, while MD5 with RSA needs it.
// A trailing octet is refused, unlike in signedCoreLoad.
TEST(SigAlgTable, IdentifiersGiveTheirIdsAndLegacyRows) {
    const struct {
        const char* der;
        int status;
        uint32_t id;
        int32_t legacy;
    } cases[] = {
        {"300d06092a864886f70d0101020500", 0, 6, 0},
        {"300d06092a864886f70d0101040500", 0, 7, 0},
        {"300d06092a864886f70d0101050500", 0, 8, 0},
        {"300906052b0e03021d0500", 0, 9, 0},
        {"300906072a8648ce380403", 0, 10, 0},
        {"300b06072a8648ce3804030500", 0, 10, 0},
        {"300906052b0e03021b0500", 0, 10, 1},
        {"300906052b0e0302030500", 0, 7, 1},
        {"300d06092a864886f70d01010b0500", 1826, 0, 0},   // sha256WithRSAEncryption
        {"300b06092a864886f70d010104", 1826, 0, 0},       // md5WithRSA without its NULL
        {"300d06092a864886f70d01010405", 1826, 0, 0},     // cut short
        {"300d06092a864886f70d010104050000", 1826, 0, 0}, // a byte too many
    };
    for (const auto& c : cases) {
        const bytes der = from_hex(c.der);
        const cc_bytes b{const_cast<uint8_t*>(der.data()), uint32_t(der.size())};
        uint32_t id = 0;
        // Starts at a value that no row expects, so an output left unwritten is noticed.
        int32_t legacy = -1;
        EXPECT_EQ(sigAlgIdByDER(&id, &legacy, &b), c.status) << c.der;
        if (c.status) continue;
        EXPECT_EQ(id, c.id) << c.der;
        EXPECT_EQ(legacy, c.legacy) << c.der;
        cc_algorithm* algorithm = nullptr;
        ASSERT_EQ(cc_algorithm_create(&algorithm), 0);
        EXPECT_EQ(sigAlgSetByDER(algorithm, &b), 0) << c.der;
        // The refusal comes back as 1793 here, whereas the direct call to cc_algorithm_set_info in
        // the test above gives 512.
        EXPECT_EQ(sigAlgSetByDER(algorithm, &b), 1793) << "a second set is refused";
        cc_algorithm_destroy(&algorithm);
    }
    cc_info_getter signature = nullptr, digest = nullptr;
    EXPECT_EQ(sigAlgDigestById(9, &signature, &digest), 0);
    // Id 9 differs from id 8 in its identifier only; the methods behind it are the ordinary SHA-1
    // with RSA and SHA-1.
    EXPECT_EQ(signature, cc_alginfo_sha1_rsa);
    EXPECT_EQ(digest, cc_alginfo_sha1);
    EXPECT_EQ(sigAlgDigestById(11, &signature, &digest), 1826);
}

TEST(PubKeyCheck, LoadsRsaAndDsaKeysAcceptsDhByItsIdentifierAndRefusesTheRest) {
    const bytes rsa = from_hex(peer("key", "peer").words.at(1));
    bytes badRsa = rsa;
    // The key ends with the exponent's tag, its length and three value octets, so the tag is fifth
    // from the end. No length changes, so the outer structure still reads and the fault lies in
    // the key itself.
    badRsa[badRsa.size() - 5] = 0x05;  // the public exponent INTEGER's tag becomes NULL
    // Status and loading are separate columns because they do not always agree: a DH key is
    // accepted with 0 although nothing is loaded into the key object, so a caller cannot take 0 to
    // mean that the key can be used.
    const struct {
        const char* label;
        bytes spki;
        int status;
        bool loaded;
    } cases[] = {
        {"rsa", rsa, 0, true},
        {"dsa", from_hex(peer("spki", "dsa").words.at(0)), 0, true},
        {"dh", from_hex(peer("spki", "dh").words.at(0)), 0, false},
        {"ec", from_hex(peer("spki", "ec").words.at(0)), 1819, false},
        {"rsa with a broken key", badRsa, 1823, false},
        {"not a SubjectPublicKeyInfo", from_hex("300302 0100"), 1823, false},
        {"empty", {}, 1823, false},
    };
    for (const auto& c : cases) {
        cc_key* key = nullptr;
        ASSERT_EQ(cc_key_create(&key), 0);
        const cc_bytes b{const_cast<uint8_t*>(c.spki.data()), uint32_t(c.spki.size())};
        // The empty row stands for a missing key and is passed as a null pointer, not as a view of
        // length 0.
        EXPECT_EQ(pubKeyCheck(key, c.spki.empty() ? nullptr : &b), c.status) << c.label;
        // Looks into the key object itself, since the status does not tell whether key information
        // was set.
        EXPECT_EQ(key->infos.count != 0, c.loaded) << c.label;
        cc_key_destroy(&key);
    }
}

TEST(ToolkitDigest, PublishedVectors) {
    const std::string abc = "abc";
    const struct {
        cc_info_getter info;
        const char* digest;
    } cases[] = {
        {cc_alginfo_md2, "da853b0d3f88d99b30283a69e6ded6bb"},            // RFC 1319
        {cc_alginfo_md5, "900150983cd24fb0d6963f7d28e17f72"},            // RFC 1321
        {cc_alginfo_sha1, "a9993e364706816aba3e25717850c26c9cd0d89d"},   // FIPS 180-1
    };
    for (const auto& c : cases) {
        uint8_t out[20];
        uint32_t length = 0;
        ASSERT_EQ(toolkitDigest(reinterpret_cast<const uint8_t*>(abc.data()), 3, c.info, out, &length,
                                sizeof out, defaultVerifyChooser, nullptr),
                  0);
        EXPECT_EQ(to_hex(out, length), c.digest);
    }
    uint8_t small[8];
    uint32_t length = 0;
    // A null pointer with length 0 is the empty message. The call fails because SHA-1 needs 20
    // octets of output and only 8 are offered.
    EXPECT_EQ(toolkitDigest(nullptr, 0, cc_alginfo_sha1, small, &length, sizeof small,
                            defaultVerifyChooser, nullptr),
              1817);
    // A chooser without the digest's method finds nothing to run.
    const cc_method* const onlyMd5[] = {&cc_method_md5, nullptr};
    EXPECT_EQ(toolkitDigest(nullptr, 0, cc_alginfo_sha1, small, &length, sizeof small, onlyMd5,
                            nullptr),
              1817);
}

// The total counts header, contents and, for an indefinite length, the two end octets: 30 80, 04
// 01 61, 00 00 makes 7, and the eighth octet of that input is left over. Status 1798 means that
// the input ran out, 1797 that the header is not acceptable however much follows.
TEST(BerReadHeader, LengthsAndFaults) {
    const struct {
        const char* input;
        int status;
        uint32_t total;
    } cases[] = {
        {"0403616263", 0, 5},
        {"04820003616263", 0, 7},       // long form where the short one fits: still read
        {"3080040161000000", 0, 7},     // indefinite length, followed to its end
        {"040461626", 1798, 0},         // contents cut short
        {"04", 1798, 0},                // no length
        {"0485000000000161", 1797, 0},  // five length octets
        {"0480", 1797, 0},              // indefinite length on a primitive
        {"308004016100", 1798, 0},      // indefinite length without its end
    };
    for (const auto& c : cases) {
        const bytes in = from_hex(c.input);
        uint32_t total = 0, tag = 0;
        cc_bytes contents{};
        EXPECT_EQ(berReadHeader(in.data(), uint32_t(in.size()), &total, &tag, &contents), c.status)
            << c.input;
        // The total is compared for successful reads only; a refused header promises nothing about
        // the outputs.
        if (c.status == 0) {
            EXPECT_EQ(total, c.total) << c.input;
        }
    }
}

// The one element reader and the views over it give the same codes for the same faults; only
// the BER reading follows indefinite lengths.
TEST(ElementReaders, DerAndBerReadingAgreeExceptOnIndefiniteLengths) {
    // Two rows worked out: in 1f 81 00 01 61 the tag number is 1 * 128 + 0 and one content octet
    // follows, 5 octets in all. In 30 80 30 80 00 00 00 00 05 00 the inner element with its own
    // end octets is the contents, 4 octets, so the total is 2 + 4 + 2 = 8 and the final 05 00 is
    // not part of it.
    const struct {
        const char* input;
        // An indefinite length without its end gives two codes: the DER reading refuses the length
        // octet 80 at once with 1797, while the BER reading goes on to look for the end and runs
        // out of input with 1798.
        int der, ber;          // derRead (and extder::readElement), berRead (and berReadHeader)
        uint32_t total;        // of the successful read
        uint32_t contents;     // contents length
    } cases[] = {
        {"0403616263", 0, 0, 5, 3},
        {"1f81000161", 0, 0, 5, 1},             // tag number 128 in two further octets
        {"04820003616263", 0, 0, 7, 3},
        {"3080040161000000", 1797, 0, 7, 3},    // indefinite: contents up to the end octets
        {"30803080000000000500", 1797, 0, 8, 4},
        {"", 1798, 1798, 0, 0},
        {"04", 1798, 1798, 0, 0},
        {"040461626", 1798, 1798, 0, 0},
        {"1f", 1798, 1798, 0, 0},
        {"0485000000000161", 1797, 1797, 0, 0},
        {"0480", 1797, 1797, 0, 0},             // indefinite length on a primitive
        {"308004016100", 1797, 1798, 0, 0},     // indefinite length without its end
    };
    for (const auto& c : cases) {
        const bytes in = from_hex(c.input);
        // An empty vector may give a null data pointer, and null is answered with 1797 as checked
        // at the end. The string literal supplies a non-null pointer to zero octets, so the row
        // tests for 1798.
        const uint8_t* data = in.empty() ? reinterpret_cast<const uint8_t*>("") : in.data();
        const uint32_t n = uint32_t(in.size());
        DerElement der{}, ber{};
        EXPECT_EQ(derRead(&der, data, n), c.der) << c.input;
        EXPECT_EQ(berRead(&ber, data, n), c.ber) << c.input;
        extder::Element element;
        EXPECT_EQ(extder::readElement(data, n, element), c.der) << c.input;
        uint32_t total = 0, tag = 0;
        cc_bytes contents{};
        EXPECT_EQ(berReadHeader(data, n, &total, &tag, &contents), c.ber) << c.input;
        if (c.ber == 0) {
            EXPECT_EQ(ber.total, c.total) << c.input;
            EXPECT_EQ(ber.contents.length, c.contents) << c.input;
            // Among the rows that BER reading accepts, those that DER reading refuses are the
            // indefinite ones, so the DER column doubles as the expected flag.
            EXPECT_EQ(ber.indefinite, c.der != 0) << c.input;
            EXPECT_EQ(total, c.total) << c.input;
        }
        // The rows accepted as DER are accepted as BER too, with the same sizes, so one pair of
        // size columns serves both readers.
        if (c.der == 0) {
            EXPECT_EQ(der.total, c.total) << c.input;
            EXPECT_EQ(element.total, c.total) << c.input;
            EXPECT_EQ(element.length, c.contents) << c.input;
        }
    }
    DerElement e{};
    // A null pointer with a nonzero length is a bad argument, 1797, and not input that ran short.
    EXPECT_EQ(derRead(&e, nullptr, 4), 1797);
    EXPECT_EQ(berRead(&e, nullptr, 4), 1797);
    extder::Element element;
    EXPECT_EQ(extder::readElement(nullptr, 4, element), 1797);
}

TEST(BooleanHandlers, DecodeAnyNonZeroAsTrueAndWriteOnlyTrue) {
    // The fourth column is the index into the fields array: 1 leads to flag and 2 to number, while
    // slot 0 belongs to the SEQUENCE and stays null. The BOOLEAN is optional, so input may leave
    // it out.
    const cc_ber_template_entry tmpl[] = {
        {cc_ber_tag_sequence, nullptr, nullptr, 0, "s"},
        {0x01 | cc_ber_optional, berGetBoolean, berPutBoolean, 1, "b"},
        {cc_ber_tag_integer, cc_ber_get_uint16, cc_ber_put_uint16, 2, "i"},
        {cc_ber_end, nullptr, nullptr, 0, nullptr},
    };
    // Writing does not have to give the input back. A true value read as 01 is written as ff, and
    // an explicit false is left out, which shortens the SEQUENCE from 6 octets to 3.
    const struct {
        const char* input;
        int status;
        int32_t value;
        const char* written;
    } cases[] = {
        {"30060101ff020101", 0, 1, "30060101ff020101"},
        {"3006010101020101", 0, 1, "30060101ff020101"},
        {"3006010100020101", 0, 0, "3003020101"},
        {"3003020101", 0, 0, "3003020101"},
        {"300501000201 01", 1797, 0, nullptr},  // a BOOLEAN without contents
    };
    for (const auto& c : cases) {
        const bytes in = from_hex(c.input);
        // Starts as false, the value expected when the BOOLEAN is absent from the input.
        int32_t flag = 0;
        uint16_t number = 0;
        void* fields[] = {nullptr, &flag, &number};
        EXPECT_EQ(berDecodeTemplate(nullptr, tmpl, fields, in.data(), uint32_t(in.size())), c.status)
            << c.input;
        if (c.status) continue;
        EXPECT_EQ(flag, c.value) << c.input;
        cc_bytes out{};
        ASSERT_EQ(berEncodeTemplate(&out, tmpl, fields), 0);
        EXPECT_EQ(to_hex(out), c.written) << c.input;
        // The encoder hands over a buffer of its own, which the caller has to free.
        cc_mem_free(out.data);
    }
}

// ---- the signed-object core

cc_bytes view(const bytes& b) { return {const_cast<uint8_t*>(b.data()), uint32_t(b.size())}; }

TEST(SignedCore, LoadKeepsTheEncodingWithoutTrailingBytesAndItsParts) {
    for (const char* name : {"certtool-sha1", "keytool-sha1", "py-v1-md5", "py-dsa-null"}) {
        const PeerLine& p = peer("cert", name);
        const bytes der = p.der();
        bytes input = der;
        // Four octets that do not belong to the certificate. The outer SEQUENCE's length decides
        // where the object ends, so they must neither disturb the load nor show up in the stored
        // encoding.
        input.insert(input.end(), {0x00, 0x00, 0x30, 0x00});
        SignedCore core{};
        ASSERT_EQ(signedCoreLoad(&core, input.data(), uint32_t(input.size())), 0) << name;
        cc_bytes out{};
        ASSERT_EQ(signedCoreGetDER(&core, &out), 0);
        EXPECT_EQ(to_hex(out), to_hex(der)) << name;
        // The core must not point into the caller's buffer, which may be gone before the core is.
        EXPECT_NE(out.data, input.data()) << "a copy is kept";
        ASSERT_EQ(signedCoreGetTBS(&core, &out), 0);
        EXPECT_EQ(to_hex(out), p.words.at(cTbs)) << name;
        // The to-be-signed part is kept as received in a field of its own, which has to agree with
        // what the getter returns after a load.
        EXPECT_EQ(to_hex(core.receivedTBS), p.words.at(cTbs)) << name;
        ASSERT_EQ(signedCoreGetAlgId(&core, &out), 0);
        EXPECT_EQ(to_hex(out), p.words.at(cSigAlg)) << name;
        uint32_t id = 0;
        EXPECT_EQ(signedCoreGetAlgorithm(&core, &id), 0);
        signedCoreClear(&core);
        // A cleared core can still be asked: a missing signature gives 1825 and a missing
        // algorithm identifier 1827.
        EXPECT_EQ(signedCoreGetDER(&core, &out), 1825);
        EXPECT_EQ(signedCoreGetAlgId(&core, &out), 1827);
    }
}

// A load takes effect completely or not at all. The one core stays loaded through all the cases,
// so a case that changed anything would show in the comparison with the good encoding.
TEST(SignedCore, DamagedEncodingsAreRefusedAndLeaveTheCoreAsItWas) {
    const bytes good = peer("cert", "certtool-sha1").der();
    SignedCore core{};
    ASSERT_EQ(signedCoreLoad(&core, good.data(), uint32_t(good.size())), 0);
    // Works on a copy, so that each case differs from the good certificate in a single octet.
    auto damaged = [&](size_t at, uint8_t value) {
        bytes b = good;
        b[at] = value;
        return b;
    };
    // The offsets follow from the layout. The outer header is 30 82 and two length octets, so
    // octet 4 is the to-be-signed tag. The end is 03 81 81 00 and 128 signature octets, 132 in
    // all: the BIT STRING tag is at size - 132 and its unused-bit count at size - 129.
    const struct {
        const char* label;
        bytes input;
    } cases[] = {
        {"cut inside the signature", bytes(good.begin(), good.end() - 1)},
        {"cut inside the header", bytes(good.begin(), good.begin() + 3)},
        {"outer tag", damaged(0, 0x31)},
        {"to-be-signed tag", damaged(4, 0x31)},
        {"signature tag", damaged(good.size() - 132, 0x04)},
        {"unused-bit count above 7", damaged(good.size() - 129, 0x08)},
        {"nothing", {}},
    };
    for (const auto& c : cases) {
        // Truncated input also gives 1797 here, although the element readers report it as 1798.
        EXPECT_EQ(signedCoreLoad(&core, c.input.data(), uint32_t(c.input.size())), 1797) << c.label;
        cc_bytes out{};
        ASSERT_EQ(signedCoreGetDER(&core, &out), 0) << c.label;
        EXPECT_EQ(to_hex(out), to_hex(good)) << c.label;
    }
    signedCoreClear(&core);
}

TEST(SignedCore, ChangedFieldsDropTheSignatureAndATBSIsWhatIsSigned) {
    const bytes good = peer("cert", "py-v1-md5").der();
    SignedCore core{};
    ASSERT_EQ(signedCoreLoad(&core, good.data(), uint32_t(good.size())), 0);
    // Allocated with the crypto core's allocator because the buffer is handed over to the core
    // below; the test does not free it itself.
    auto* tbs = static_cast<uint8_t*>(cc_mem_alloc(2));
    tbs[0] = 0x30;
    tbs[1] = 0x00;
    // An empty to-be-signed part changes nothing, so the loaded signature is still there for the
    // next check.
    signedCoreSetTBS(&core, {nullptr, 0});  // ignored
    cc_bytes out{};
    EXPECT_EQ(signedCoreGetDER(&core, &out), 0);
    // New octets to sign make the old signature meaningless. The core drops it, and the complete
    // encoding is gone with it, while the to-be-signed part can be read at once.
    signedCoreSetTBS(&core, {tbs, 2});
    EXPECT_EQ(signedCoreGetDER(&core, &out), 1825);
    ASSERT_EQ(signedCoreGetTBS(&core, &out), 0);
    EXPECT_EQ(to_hex(out), "3000");
    EXPECT_EQ(signedCoreVerify(&core, nullptr, defaultVerifyChooser, nullptr), 1818);
    signedCoreClear(&core);
}

TEST(SignedCore, ASignatureWithUnusedBitsNeverVerifies) {
    bytes der = peer("cert", "certtool-sha1").der();
    // The count 1 is within the permitted 0 to 7, so the load accepts it, where 8 is refused
    // above. The signature octets are untouched and the key is the right one, so the count alone
    // makes the verification fail with 1829.
    der[der.size() - 129] = 0x01;  // the signature BIT STRING's unused-bit count
    SignedCore core{};
    ASSERT_EQ(signedCoreLoad(&core, der.data(), uint32_t(der.size())), 0);
    cc_key* key = nullptr;
    ASSERT_EQ(cc_key_create(&key), 0);
    const bytes spki = from_hex(peer("cert", "certtool-sha1").words.at(cSpki));
    const cc_bytes s = view(spki);
    // Used here to load the key: for RSA a successful check also sets the key information that
    // signedCoreVerify needs.
    ASSERT_EQ(pubKeyCheck(key, &s), 0);
    EXPECT_EQ(signedCoreVerify(&core, key, defaultVerifyChooser, nullptr), 1829);
    cc_key_destroy(&key);
    signedCoreClear(&core);
}

TEST(SignedCore, LoadingUnderAllocationFailureFailsWithMemoryAndLeaksNothing) {
    const bytes der = peer("cert", "keytool-sha1").der();
    // The core starts zeroed and is cleared whether the load worked or not, so whatever a load cut
    // off halfway has allocated must be released by then. 1792 is the one failure status accepted.
    cctest::for_every_allocation(
        [&] {
            SignedCore core{};
            const int status = signedCoreLoad(&core, der.data(), uint32_t(der.size()));
            signedCoreClear(&core);
            return status;
        },
        {1792});
}

}  // namespace

namespace {

// Owns a key loaded from hex in the format that the type argument names. The encoding is a member,
// so it lives as long as the key; the destructor body runs before members are destroyed, so the
// key goes first.
struct LoadedKey {
    cc_key* key = nullptr;
    LoadedKey(const std::string& hex, cc_info_getter type) {
        EXPECT_EQ(cc_key_create(&key), 0);
        der = from_hex(hex);
        const cc_bytes b = view(der);
        EXPECT_EQ(cc_key_set_info(key, type, &b), 0);
    }
    ~LoadedKey() { cc_key_destroy(&key); }
    bytes der;
};

TEST(SignedCore, SigningWritesTheRowsIdentifierAndVerifiesWithTheMatchingKeyOnly) {
    const PeerLine& k = peer("key", "peer");
    LoadedKey privateKey(k.words.at(0), cc_keyinfo_rsa_private_ber);
    LoadedKey publicKey(k.words.at(1), cc_keyinfo_rsa_public_ber);
    LoadedKey otherKey(peer("cert", "keytool-sha1").words.at(cSpki), cc_keyinfo_rsa_public_ber);
    LoadedKey dsaKey(peer("spki", "dsa").words.at(0), cc_keyinfo_dsa_public_ber);
    // A SEQUENCE holding the INTEGER 7, five octets. The core signs whatever octets it is given,
    // so no certificate is needed.
    const bytes tbs = from_hex("3003020107");
    for (uint32_t id : {6u, 7u, 8u, 9u}) {
        SignedCore core{};
        // A new copy for each round, since the core takes the buffer over and clearing it must not
        // touch the vector.
        signedCoreSetTBS(&core, {static_cast<uint8_t*>(toolkitAllocCopy(tbs.data(), 5)), 5});
        ASSERT_EQ(signedCoreSign(&core, id, privateKey.key, nullptr, defaultSignChooser, nullptr), 0);
        cc_bytes algId{}, expected{};
        ASSERT_EQ(signedCoreGetAlgId(&core, &algId), 0);
        // With a null algorithm the call only looks up the encoded identifier of the id.
        ASSERT_EQ(sigAlgSetById(nullptr, id, &expected), 0);
        EXPECT_EQ(to_hex(algId), to_hex(expected)) << id;
        // SEQUENCE { the to-be-signed bytes as they are, the identifier, the signature }.
        cc_bytes der{};
        ASSERT_EQ(signedCoreGetDER(&core, &der), 0);
        // 03 81 81 00 is the start of the BIT STRING: 129 octets, made up of the unused-bit count
        // 0 and a 128-octet signature. Searching for the three parts side by side proves their
        // order without spelling out the outer header.
        EXPECT_NE(to_hex(der).find("3003020107" + to_hex(expected) + "03818100"), std::string::npos)
            << id;
        EXPECT_EQ(signedCoreVerify(&core, publicKey.key, defaultVerifyChooser, nullptr), 0) << id;
        // The three codes tell the causes apart: an RSA key that does not match gives 1829, a key
        // of another kind 1823 when verifying and 1822 when signing.
        EXPECT_EQ(signedCoreVerify(&core, otherKey.key, defaultVerifyChooser, nullptr), 1829) << id;
        EXPECT_EQ(signedCoreVerify(&core, dsaKey.key, defaultVerifyChooser, nullptr), 1823) << id;
        EXPECT_EQ(signedCoreSign(&core, id, dsaKey.key, nullptr, defaultSignChooser, nullptr), 1822)
            << id;
        signedCoreClear(&core);
    }
    SignedCore core{};
    signedCoreSetTBS(&core, {static_cast<uint8_t*>(toolkitAllocCopy(tbs.data(), 5)), 5});
    // Id 11 is one past the table's last row. The key is good, so the id is what gets refused.
    EXPECT_EQ(signedCoreSign(&core, 11, privateKey.key, nullptr, defaultSignChooser, nullptr), 1826);
    cc_bytes der{};
    EXPECT_EQ(signedCoreGetDER(&core, &der), 1825) << "a failed signing leaves no signature";
    signedCoreClear(&core);
}

}  // namespace
