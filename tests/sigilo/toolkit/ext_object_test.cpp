// The extensions object: creation arguments, loading rules (registry, criticality, usage, single
// values, duplicates), what a failed load leaves, and the DER it writes back.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "tests/cryptocore/alloc_failure.h"
#include "tests/sigilo/toolkit/ext_describe.h"

namespace {

using namespace exttest;

// Gives a DER length as hex text: one byte below 128, 81 and one byte up to 255, 82 and two bytes
// above that. So 15 gives 0f, 200 gives 81c8 and 24000 gives 825dc0. The last form holds lengths
// up to 65535; a larger one would print more digits than 82 announces.
std::string length_hex(size_t n) {
    char buf[24];
    if (n < 128) {
        snprintf(buf, sizeof buf, "%02zx", n);
    } else if (n < 256) {
        snprintf(buf, sizeof buf, "81%02zx", n);
    } else {
        snprintf(buf, sizeof buf, "82%04zx", n);
    }
    return buf;
}

// Tag and contents are hex text with two digits a byte, so the length is half the number of
// digits: tag 06 with 551d13 gives 0603551d13. Empty contents give the length 00.
std::string tlv(const std::string& tag, const std::string& contents_hex) {
    return tag + length_hex(contents_hex.size() / 2) + contents_hex;
}

// One Extension: OID contents, criticality (-1 leaves the BOOLEAN out), extnValue contents.
std::string ext(const std::string& oid, int critical, const std::string& value) {
    std::string body = tlv("06", oid);
    // Zero writes an explicit FALSE, 010100, which strict DER leaves out because it is the
    // default. The tests need that form to see that it is accepted and comes back unchanged.
    if (critical >= 0) body += tlv("01", critical ? "ff" : "00");
    return tlv("30", body + tlv("04", value));
}

std::string extensions(const std::string& body) { return tlv("30", body); }

// Comes to 300f 0603551d13 0101ff 0405 30030101ff: 5 + 3 + 7 = 15 bytes of contents, 17 in all.
// Tests that cut or join these constants depend on their being whole elements.
const std::string kBasic = ext("551d13", 1, "30030101ff");
const std::string kKeyUsage = ext("551d0f", 1, "030205a0");
// The value 04020102 is itself an OCTET STRING, so the finished extension holds one OCTET STRING
// inside another.
const std::string kSki = ext("551d0e", -1, "04020102");

// Owns one extensions object for the length of a test. It must not be copied, since the copy would
// release the same handle again. Creation is checked without stopping the test, and the release in
// the destructor also accepts a handle that stayed null.
struct object {
    ExtensionsObj* obj = nullptr;
    explicit object(uint32_t mask = kExtUsageCertificate) {
        EXPECT_EQ(extensionsObjCreate(&obj, mask, nullptr), 0);
    }
    ~object() { extensionsObjRelease(&obj); }
    // The decoded bytes die when this returns, so whatever der() and count() show afterwards
    // cannot lean on the caller's buffer.
    int set(const std::string& der_hex) {
        const bytes der = from_hex(der_hex);
        return extsSetDER(obj, der.data(), uint32_t(der.size()));
    }
    std::string der() {
        const uint8_t* data = nullptr;
        uint32_t length = 0;
        EXPECT_EQ(extsGetDER(obj, &data, &length), 0);
        // A null pointer becomes the word null, which keeps an object with nothing to write apart
        // from one that writes 3000. The bytes are turned into text at once and not freed, as they
        // belong to the object.
        return data ? hex(bytes(data, data + length)) : "null";
    }
    uint32_t count() {
        uint32_t n = 0;
        EXPECT_EQ(extsCount(obj, &n), 0);
        return n;
    }
};

TEST(ExtensionsObject, CreateChecksItsArguments) {
    ExtensionsObj* obj = nullptr;
    EXPECT_EQ(extensionsObjCreate(nullptr, 1, nullptr), 1849);
    // The usage mask must be nonzero and stay within 0x1F. A valid bit does not excuse an invalid
    // one: 0x21 is refused like 0x20.
    EXPECT_EQ(extensionsObjCreate(&obj, 0, nullptr), 1856);
    EXPECT_EQ(extensionsObjCreate(&obj, 0x20, nullptr), 1856);
    EXPECT_EQ(extensionsObjCreate(&obj, 0x21, nullptr), 1856);
    // A context is recognised by its tag. The array gives the call readable memory whose first
    // word, 1234, matches neither accepted kind of context.
    uint32_t not_a_context[8] = {1234};
    EXPECT_EQ(extensionsObjCreate(&obj, 1, not_a_context), 1854);
    // None of the refusals above may have stored a handle, otherwise the successful creation below
    // would overwrite and leak it.
    EXPECT_EQ(obj, nullptr);
    ASSERT_EQ(extensionsObjCreate(&obj, 0x1F, nullptr), 0);
    EXPECT_EQ(extensionsObjRelease(&obj), 0);
    EXPECT_EQ(obj, nullptr);
    // Releasing a handle that is already null succeeds, which lets cleanup code run without a
    // check.
    EXPECT_EQ(extensionsObjRelease(&obj), 0);
}

TEST(ExtensionsObject, CallsOnOtherObjectsOrWithoutOutputsAreRefused) {
    // Stands for an object of another kind: readable memory with a different tag in front. The
    // calls below must tell it apart and answer 1849, the same code as for a null object.
    uint32_t wrong[8] = {2000};
    auto* other = reinterpret_cast<ExtensionsObj*>(wrong);
    uint32_t n = 0;
    const uint8_t* der = nullptr;
    const uint8_t oid[] = {0x55, 0x1D, 0x13};
    EXPECT_EQ(extsCount(nullptr, &n), 1849);
    EXPECT_EQ(extsCount(other, &n), 1849);
    EXPECT_EQ(extsGetDER(other, &der, &n), 1849);
    // The OID bytes are no valid extensions encoding, yet the code is 1849, so the object is
    // checked before its input is.
    EXPECT_EQ(extsSetDER(other, oid, 3), 1849);
    EXPECT_EQ(extsFindByOID(other, oid, 3, &n), 1849);
    EXPECT_EQ(extsFindUnknownCritical(other, &n, &n), 1849);
    // No status is looked at here; the unchanged first word shows that the foreign memory was left
    // alone.
    extsClear(other);
    EXPECT_EQ(wrong[0], 2000u);

    object o;
    // With a real object, a missing output or a missing OID gives 1799, and an OID of length 0
    // counts as missing. Input for loading has its own code, 1797, for a null pointer as well as
    // for length 0.
    EXPECT_EQ(extsCount(o.obj, nullptr), 1799);
    EXPECT_EQ(extsGetDER(o.obj, nullptr, &n), 1799);
    EXPECT_EQ(extsFindByOID(o.obj, nullptr, 3, &n), 1799);
    EXPECT_EQ(extsFindByOID(o.obj, oid, 0, &n), 1799);
    EXPECT_EQ(extsFindByOID(o.obj, oid, 3, nullptr), 1799);
    EXPECT_EQ(extsSetDER(o.obj, nullptr, 4), 1797);
    EXPECT_EQ(extsSetDER(o.obj, oid, 0), 1797);
}

TEST(ExtensionsObject, NewObjectWritesNothingAndEmptySequenceWritesBack) {
    object o;
    EXPECT_EQ(o.der(), "null");
    // Both states count zero entries, so the written form is what tells them apart: an object
    // never loaded writes nothing, one loaded with an empty SEQUENCE writes 3000.
    ASSERT_EQ(o.set("3000"), 0);
    EXPECT_EQ(o.count(), 0u);
    EXPECT_EQ(o.der(), "3000");
}

TEST(ExtensionsObject, LoadingAnEmptySequenceOverEntriesDropsThem) {
    object o;
    ASSERT_EQ(o.set(extensions(kBasic + kKeyUsage)), 0);
    // A load replaces the entries instead of adding to them, even when the new list is empty.
    ASSERT_EQ(o.set("3000"), 0);
    EXPECT_EQ(o.count(), 0u);
    EXPECT_EQ(o.der(), "3000");
}

// A cleared object writes nothing, whatever it held and whether or not it was written before.
TEST(ExtensionsObject, ClearLeavesNothingToWrite) {
    for (const std::string& loaded : {std::string("3000"), extensions(kBasic + kKeyUsage)}) {
        // Reading the DER before the clear covers the case where the object still holds an
        // encoding from that call. With the two inputs this makes four runs, each on a fresh
        // object.
        for (const bool writtenFirst : {false, true}) {
            object o;
            ASSERT_EQ(o.set(loaded), 0);
            if (writtenFirst) {
                EXPECT_EQ(o.der(), loaded);
            }
            extsClear(o.obj);
            EXPECT_EQ(o.count(), 0u) << loaded;
            EXPECT_EQ(o.der(), "null") << loaded << " " << writtenFirst;
            ASSERT_EQ(o.set(loaded), 0);  // and it loads again as before
            EXPECT_EQ(o.der(), loaded);
        }
    }
}

TEST(ExtensionsObject, LoadsInOrderFindsByOidAndWritesBackExactly) {
    object o;
    // The OIDs end in 0e, 13, 0f, so they are not sorted; reading back the same bytes shows that
    // the order of the encoding is kept.
    const std::string der = extensions(kSki + kBasic + kKeyUsage);
    ASSERT_EQ(o.set(der + "0500"), 0);  // what follows the SEQUENCE is not kept
    EXPECT_EQ(o.count(), 3u);
    EXPECT_EQ(o.der(), der);
    const uint8_t oid[] = {0x55, 0x1D, 0x0F};
    // Starts at a value that is no index among three entries, so the 2 below must have come from
    // the call. keyUsage stands third, hence index 2.
    uint32_t index = 9;
    EXPECT_EQ(extsFindByOID(o.obj, oid, 3, &index), 0);
    EXPECT_EQ(index, 2u);
    // The two bytes 551d begin all three stored OIDs, but the whole OID has to match, so nothing
    // is found.
    EXPECT_EQ(extsFindByOID(o.obj, oid, 2, &index), 1800);
    const uint8_t absent[] = {0x55, 0x1D, 0x25};
    EXPECT_EQ(extsFindByOID(o.obj, absent, 3, &index), 1800);
    extsClear(o.obj);
    EXPECT_EQ(o.count(), 0u);
    EXPECT_EQ(o.der(), "null");
}

TEST(ExtensionsObject, UnknownExtensionsFollowTheirCriticality) {
    const std::string unknown = "2a0304";  // 1.2.3.4
    object o;
    // One critical extension of an unknown type is enough to refuse the whole load, although
    // kBasic before it is fine.
    EXPECT_EQ(o.set(extensions(kBasic + ext(unknown, 1, "0403aabbcc"))), 1852);
    // Non-critical: kept under the catch-all and written back unchanged, whatever its value holds.
    for (const std::string value : {"0403aabbcc", "04020500", "05000500", "020100"}) {
        // The four values are one OCTET STRING, one that holds an encoded NULL, two elements in a
        // row, and an INTEGER. None may be interpreted or normalised on the way through.
        const std::string der = extensions(kBasic + ext(unknown, 0, value));
        ASSERT_EQ(o.set(der), 0) << value;
        EXPECT_EQ(o.der(), der);
        // Both start at 7, so the zeros expected below show that the call writes its outputs even
        // when it finds nothing.
        uint32_t index = 7, found = 7;
        EXPECT_EQ(extsFindUnknownCritical(o.obj, &index, &found), 0);
        EXPECT_EQ(found, 0u);
        EXPECT_EQ(index, 0u);
        // Runs the codec by itself, without the object, to show that the decoded value alone is
        // enough to rebuild the bytes.
        const ExtValueHandlers* h = handlers_of(from_hex(unknown));
        const bytes v = from_hex(value);
        value_list list;
        ASSERT_EQ(h->decode(list.list, v.data(), uint32_t(v.size()), h), 0);
        EXPECT_EQ(encode_hex(h, list), value);
    }
    EXPECT_EQ(o.set(extensions(ext(unknown, 0, "ff"))), 1793);  // not even an element header
}

struct refusal {
    const char* name;
    std::string der;
    int status;
};

TEST(ExtensionsObject, RefusedLoadsLeaveTheObjectAsItWas) {
    // The codes group by cause: 1793 for broken structure or a repeated OID, 1848 for a type not
    // meant for this usage, 1851 for too many values, 1797 and 1795 from the value decoder and
    // encoder. In the truncated case the SEQUENCE announces five bytes and has three. In the last
    // one an extKeyUsage without purposes can be read but not written, so the load fails at the
    // encoder.
    const refusal cases[] = {
        {"not a sequence", "3100", 1793},
        {"truncated outer", "3005" + kBasic.substr(0, 6), 1793},
        {"duplicate", extensions(kBasic + kKeyUsage + kBasic), 1793},
        {"empty extnValue", extensions(ext("551d0e", 0, "")), 1793},
        {"empty OID", extensions(tlv("30", "0600" + tlv("04", "04020102"))), 1793},
        {"item not a sequence", extensions(tlv("31", "0603551d0e0404" "04020102")), 1793},
        {"extnValue not an OCTET STRING", extensions(tlv("30", "0603551d0e" + tlv("03", "04020102"))), 1793},
        {"trailing element in an Extension", extensions(tlv("30", "0603551d0e0404040201020500")), 1793},
        {"empty BOOLEAN", extensions(tlv("30", "0603551d0e0100" + tlv("04", "04020102"))), 1793},
        {"CRL extension in a certificate", extensions(ext("551d14", 0, "020105")), 1848},
        {"OCSP nonce in a certificate", extensions(ext("2b0601050507300102", 0, "0401aa")), 1848},
        {"two values of a single-valued type", extensions(ext("551d22", 1, "300a3003810101" "3003820102")), 1851},
        {"value decoder refuses", extensions(ext("551d13", 1, "3003020101")), 1797},
        {"value encoder refuses", extensions(ext("551d25", 0, "3000")), 1795},
    };
    // One object serves all the cases without being reloaded, so a trace left by one refusal would
    // also show in the cases after it.
    object o;
    const std::string good = extensions(kSki + kBasic);
    ASSERT_EQ(o.set(good), 0);
    for (const auto& c : cases) {
        EXPECT_EQ(o.set(c.der), c.status) << c.name;
        EXPECT_EQ(o.count(), 2u) << c.name;
        EXPECT_EQ(o.der(), good) << c.name;
    }
}

// Each extension's OID is looked up among those read before it in O(log n) comparisons: a
// repeated OID is 1793 however far from its twin, an OID that only begins like another is no
// repeat, and the first refusal in encoding order is the one reported.
TEST(ExtensionsObject, RepeatedOidsAreFoundWhereverTheyStand) {
    constexpr uint32_t n = 1500;
    std::string many;  // non-critical extensions of distinct unknown seven-byte OIDs
    for (uint32_t i = 0; i < n; ++i) {
        char oid[16];
        // The last two bytes form one base-128 number: the first has its high bit set, the second
        // has not. For i = 0 they are 81 00, for i = 1499 they are 8c 5b, because 1499 = 11 * 128
        // + 91. That keeps the OIDs distinct and of equal length.
        snprintf(oid, sizeof oid, "2b06010401%02x%02x", 0x81 + (i >> 7), i & 0x7f);
        many += ext(oid, -1, "0401aa");
    }
    const std::string first = many.substr(0, 32), last = many.substr(many.size() - 32);  // 16 bytes each
    // It has the OID of kBasic. In the last case below it is therefore both a repeat and
    // undecodable, and 1797 is expected, which means the value is decoded before the repeat is
    // noticed.
    const std::string bad = ext("551d13", 1, "3003020101");  // refused by its decoder: 1797
    const struct {
        const char* name;
        std::string der;
        int status;
        // Entries expected afterwards. A refused load into a fresh object leaves 0.
        uint32_t count;
    } cases[] = {
        {"distinct", extensions(many), 0, n},
        {"the first repeated last", extensions(many + first), 1793, 0},
        {"the last repeated first", extensions(last + many), 1793, 0},
        {"an OID and its prefix", extensions(ext("2a0304", 0, "0401aa") + ext("2a030405", 0, "0401aa") +
                                             ext("2a03", 0, "0401aa")), 0, 3},
        {"a repeat before a refused extension", extensions(kBasic + kSki + kBasic + bad), 1793, 0},
        {"a refused extension before a repeat", extensions(kBasic + bad + kSki + kBasic), 1797, 0},
    };
    for (const auto& c : cases) {
        object o;
        // With 0 no allocation is made to fail; the call is used to start the comparison count
        // from here.
        cc_mem_fail_nth(0);
        EXPECT_EQ(o.set(c.der), c.status) << c.name;
        // Read straight after the load, so comparisons made by the calls below are not counted.
        const uint32_t compares = cc_mem_compares_since_armed();
        EXPECT_EQ(o.count(), c.count) << c.name;
        // Sizes here are hex digits: 1500 extensions of 16 bytes give 48000, which picks the three
        // long cases. The lower limit shows that comparisons are being counted at all. The upper
        // one is 30000: a lookup by halving needs about 11 comparisons per OID, while comparing
        // all pairs would need over a million.
        if (c.der.size() > 20000) {
            EXPECT_GE(compares, n) << c.name;
            EXPECT_LE(compares, 20 * n) << c.name;
        }
    }
}

TEST(ExtensionsObject, MemoryRunningOutLeavesTheObjectAsItWas) {
    // Every kind of value that allocates: names (with a directory name), an attribute set, times,
    // policies with qualifiers, distribution points, and an unknown extension.
    const std::string rich = extensions(
        kBasic + ext("551d11", 0, "301d820161a4183016311430120603550403130b41204469726563746f7279") +
        ext("551d09", 0, "30163014" "06082b06010505070904" "3108" "13024445" "13024752") +
        ext("551d10", 0, "3011800f32303234303130313030303030305a") +
        ext("551d20", 0, "3011300f06012a300a300806015a1603687474") +
        ext("551d1f", 0, "300d300ba009a0078605687474703a") + ext("2a0304", 0, "0403aabbcc"));
    // Loads the input once with nothing failing, so a refusal in the loop below can be put down to
    // memory and not to the encoding.
    object probe;
    ASSERT_EQ(probe.set(rich), 0);
    ASSERT_EQ(probe.count(), 7u);

    object o;
    // Has two entries where rich has seven, so a load that stopped halfway would show in the count
    // as well as in the bytes.
    const std::string good = extensions(kSki + kKeyUsage);
    ASSERT_EQ(o.set(good), 0);
    // Repeats the load with allocations failing in turn, 1792 being the status allowed for a
    // failure. The check against good relies on success ending the loop: after a successful run
    // the object holds rich.
    cctest::for_every_allocation(
        [&] {
            const int status = o.set(rich);
            if (status) {
                EXPECT_EQ(o.count(), 2u);
                EXPECT_EQ(o.der(), good);
            }
            return status;
        },
        {1792});
    EXPECT_EQ(o.der(), rich);

    cctest::for_every_allocation(
        [] {
            ExtensionsObj* obj = nullptr;
            const int status = extensionsObjCreate(&obj, 1, nullptr);
            // The handle is null exactly when creation failed, so a caller never gets a half-built
            // object. The release after it is right in both cases.
            EXPECT_EQ(obj == nullptr, status != 0);
            extensionsObjRelease(&obj);
            return status;
        },
        {1792});
}

TEST(ExtensionsObject, CriticalityMayDifferFromTheDefaultAndUsageFollowsTheMask) {
    object certificate;
    // The registry lists keyUsage as critical by default. That default is not enforced on loaded
    // data, so a non-critical one is accepted.
    const std::string non_critical_usage = extensions(ext("551d0f", 0, "030205a0"));
    EXPECT_EQ(certificate.set(non_critical_usage), 0);
    // The explicit FALSE has to be written back as read; dropping it as a default would change the
    // bytes.
    const std::string explicit_false = extensions(ext("551d0e", 0, "04020102"));
    EXPECT_EQ(certificate.set(explicit_false), 0);
    EXPECT_EQ(certificate.der(), explicit_false);

    // The same extension can be right for one mask and refused for another: cRLNumber loads here
    // but gives 1848 in a certificate, and basicConstraints does the reverse.
    object crl(kExtUsageCrl);
    EXPECT_EQ(crl.set(extensions(ext("551d14", 0, "020105") + ext("551d1b", 1, "020104"))), 0);
    EXPECT_EQ(crl.set(extensions(kBasic)), 1848);
    object entry(kExtUsageCrlEntry);
    EXPECT_EQ(entry.set(extensions(ext("551d15", 0, "0a0101") + ext("551d1d", 1, "30048202612e"))), 0);
}

TEST(ExtensionsObject, RegistryRowsAreThoseOfTheTypes) {
    uint32_t rows = 0;
    const ExtTypeRecord* table = extBuiltinRegistry(&rows);
    ASSERT_EQ(rows, 30u);
    // Row 0 is the catch-all. Its OID field holds readable text instead of encoded OID bytes, and
    // the stated length is used to build the string.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(table[0].oid), table[0].oidLength), "UNKNOWN_TYPE");
    struct row {
        const char* oid;
        uint32_t critical, usage, single;
    };
    // The order is part of the test: entry i must be row i + 1, since row 0 is the catch-all. The
    // test of a context's own types depends on it when it uses row 3 for basicConstraints and row
    // 9 for keyUsage.
    const row expected[] = {
        {"551d12", 0, 3, 0}, {"551d23", 0, 3, 1}, {"551d13", 1, 1, 1}, {"551d11", 0, 1, 0},
        {"551d20", 0, 1, 0}, {"551d22", 1, 1, 1}, {"551d09", 0, 1, 0}, {"551d0e", 0, 1, 1},
        {"551d0f", 1, 1, 1}, {"551d10", 0, 1, 1}, {"551d14", 0, 2, 1}, {"551d1b", 1, 2, 1},
        {"551d17", 0, 0x14, 1}, {"551d18", 0, 0x14, 1}, {"551d15", 0, 0x14, 1}, {"551d24", 0, 1, 1},
        {"551d25", 0, 1, 0}, {"551d36", 1, 1, 1}, {"551d1e", 1, 1, 1}, {"551d21", 0, 1, 0},
        {"551d1d", 1, 0x14, 0}, {"551d1c", 1, 2, 1}, {"551d1f", 0, 1, 0}, {"2b06010505070101", 0, 1, 0},
        {"2b0601050507300102", 0, 8, 1}, {"2b0601050507300103", 0, 0x10, 1},
        {"2b0601050507300104", 0, 8, 1}, {"2b0601050507300106", 0, 0x10, 1},
        {"2b0601050507300105", 0, 1, 1},
    };
    for (uint32_t i = 0; i < 29; ++i) {
        const bytes oid = from_hex(expected[i].oid);
        // Both start at values that no lookup here can return, so each has to be written by the
        // call.
        uint32_t position = 99, from_context = 9;
        const ExtTypeRecord* r = extTypeLookup(nullptr, oid.data(), uint32_t(oid.size()), &position, &from_context);
        ASSERT_NE(r, nullptr) << expected[i].oid;
        EXPECT_EQ(position, i + 1);
        EXPECT_EQ(from_context, 0u);
        EXPECT_EQ(r->defaultCritical, expected[i].critical) << expected[i].oid;
        EXPECT_EQ(r->usageMask, expected[i].usage) << expected[i].oid;
        EXPECT_EQ(r->singleValued, expected[i].single) << expected[i].oid;
        EXPECT_EQ(r->criticalityMayDiffer, 1u);
    }
    const bytes unknown = from_hex("2a0304");
    // An OID without a row gives null and not the catch-all row. The two outputs may be left out.
    EXPECT_EQ(extTypeLookup(nullptr, unknown.data(), 3, nullptr, nullptr), nullptr);
}

// A context's own extension types: searched before the built-in ones (a private critical
// extension is accepted, a row can take the place of a built-in one), and refused when the row
// lacks handlers or does not allow caller-supplied ones.
TEST(ExtensionsObject, AContextsOwnTypesAreSearchedFirst) {
    static const uint8_t kPrivateOid[] = {0x2b, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x01};
    static const uint8_t kBasicOid[] = {0x55, 0x1d, 0x13};
    uint32_t builtinCount = 0;
    const ExtTypeRecord* builtin = extBuiltinRegistry(&builtinCount);
    const ExtValueHandlers* raw = builtin[0].handlers;  // the catch-all: the value kept as bytes
    // The numbers are positional. The third after the length permits handlers supplied by the
    // caller, as the refused row below shows by setting it to 0, and the fourth is the usage mask.
    const ExtTypeRecord privateRow{kPrivateOid, sizeof kPrivateOid, 1, 1, 1, 1, 1, raw, "private"};
    const ExtTypeRecord crlBasic{kBasicOid, sizeof kBasicOid, 1, 1, 1, kExtUsageCrl, 1,
                                 builtin[3].handlers, "crlBasic"};
    ToolkitList* types = listNew();
    ASSERT_NE(types, nullptr);
    // The result is the position in the list, 0 and then 1. The list keeps the pointer itself, as
    // the lookups below return the very same addresses, so the rows must outlive it.
    ASSERT_EQ(listAppend(types, const_cast<ExtTypeRecord*>(&privateRow)), 0);
    ASSERT_EQ(listAppend(types, const_cast<ExtTypeRecord*>(&crlBasic)), 1);

    uint32_t position = 9, fromContext = 9;
    EXPECT_EQ(extTypeLookup(types, kPrivateOid, sizeof kPrivateOid, &position, &fromContext),
              &privateRow);
    // The position counts within the table where the row was found: 0 here is the first row of the
    // context's list, while the 9 below is a row of the built-in table. The flag tells which one
    // it is.
    EXPECT_EQ(position, 0u);
    EXPECT_EQ(fromContext, 1u);
    EXPECT_EQ(extTypeLookup(types, kBasicOid, 3, &position, &fromContext), &crlBasic);
    const uint8_t keyUsageOid[] = {0x55, 0x1d, 0x0f};
    EXPECT_EQ(extTypeLookup(types, keyUsageOid, 3, &position, &fromContext), &builtin[9]);
    EXPECT_EQ(position, 9u);
    EXPECT_EQ(fromContext, 0u);
    EXPECT_EQ(extTypeLookup(nullptr, kPrivateOid, sizeof kPrivateOid, nullptr, nullptr), nullptr);

    ToolkitServiceCtx serviceCtx{};
    // Without the right tag, creation would refuse the context with 1854. The types are reached
    // directly in this kind of context and through its services member in the other, so both are
    // tried.
    serviceCtx.tag = tkTagServiceCtx;
    serviceCtx.extTypes = types;
    ToolkitCtx fullCtx{};
    fullCtx.tag = tkTagToolkitCtx;
    fullCtx.services.extTypes = types;
    const std::string privateExt = ext(hex(bytes(kPrivateOid, kPrivateOid + 8)), 1, "0403616263");
    for (void* ctx : {static_cast<void*>(&serviceCtx), static_cast<void*>(&fullCtx)}) {
        ExtensionsObj* bound = nullptr;
        ASSERT_EQ(extensionsObjCreate(&bound, kExtUsageCertificate, ctx), 0);
        const bytes der = from_hex(extensions(kKeyUsage + privateExt));
        EXPECT_EQ(extsSetDER(bound, der.data(), uint32_t(der.size())), 0);
        uint32_t index = 9, found = 9;
        // The private extension is critical, but it has a row of its own and so does not count as
        // unknown.
        EXPECT_EQ(extsFindUnknownCritical(bound, &index, &found), 0);
        EXPECT_EQ(found, 0u);
        // The context's basicConstraints row is for CRLs only.
        const bytes basic = from_hex(extensions(kBasic));
        // The search stops at the context's row. It does not go on to the built-in one, which
        // would have accepted a certificate.
        EXPECT_EQ(extsSetDER(bound, basic.data(), uint32_t(basic.size())), 1848);
        extensionsObjRelease(&bound);
    }
    // The same bytes without a context turn both results round: the private extension is unknown
    // and critical, and basicConstraints is accepted.
    object plain;
    EXPECT_EQ(plain.set(extensions(kKeyUsage + privateExt)), 1852);
    EXPECT_EQ(plain.set(extensions(kBasic)), 0);

    // Rows that cannot be used: no handlers (1857), caller handlers not allowed (1858).
    const ExtTypeRecord noHandlers{kPrivateOid, sizeof kPrivateOid, 1, 1, 1, 1, 1, nullptr, "none"};
    const ExtTypeRecord refused{kPrivateOid, sizeof kPrivateOid, 1, 1, 0, 1, 1, raw, "refused"};
    for (const auto& [row, code] : {std::pair{&noHandlers, 1857}, std::pair{&refused, 1858}}) {
        // The context holds a pointer to this list, so changing the rows here is enough for the
        // next object to see them. Emptying first puts the new row at position 0.
        listEmpty(types, 0);
        ASSERT_EQ(listAppend(types, const_cast<ExtTypeRecord*>(row)), 0);
        ExtensionsObj* bound = nullptr;
        // Creation succeeds even with an unusable row; the row is judged when a load needs it.
        ASSERT_EQ(extensionsObjCreate(&bound, kExtUsageCertificate, &serviceCtx), 0);
        const bytes der = from_hex(extensions(privateExt));
        EXPECT_EQ(extsSetDER(bound, der.data(), uint32_t(der.size())), code) << row->name;
        extensionsObjRelease(&bound);
    }
    listEmpty(types, 0);  // the rows are not toolkit objects: nothing to release
    toolkitObjRelease(&types);
}

}  // namespace
