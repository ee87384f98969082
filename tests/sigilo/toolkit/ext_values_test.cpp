// The value codecs of the registered extensions: published encodings, refused encodings and values
// with their codes, and values built here encoded by the toolkit and read back by asn1crypto.
#include <gtest/gtest.h>

#include <functional>

#include "tests/sigilo/toolkit/ext_describe.h"

namespace {

using namespace exttest;

// One encoding with the result expected of it. For a refusal the described text is never looked at
// and is left empty.
struct decode_case {
    const char* name;
    const char* oid;
    const char* value;
    int status;
    const char* described;  // when decoding succeeds
    // Null means that the value must encode to exactly the bytes it was read from. It is set for
    // input that is accepted in a looser form than the one written.
    const char* reencoded = nullptr;  // when the value is written in another form than it was read
};

// Decodes, and when that succeeds checks the value and that it encodes back to the same bytes.
void check_decode(const decode_case& c) {
    SCOPED_TRACE(c.name);
    const ExtValueHandlers* h = handlers_of(from_hex(c.oid));
    const bytes value = from_hex(c.value);
    value_list list;
    // Leaves just this function on a mismatch, so the other rows of the table still run.
    ASSERT_EQ(h->decode(list.list, value.data(), uint32_t(value.size()), h), c.status);
    if (c.status) return;
    EXPECT_EQ(describe(c.oid, list.list), c.described);
    EXPECT_EQ(encode_hex(h, list), c.reencoded ? c.reencoded : c.value);
}

// Besides the status, each accepted row pins down how the value looks after decoding and what it
// encodes to. As a rule 1793 means a broken structure and 1797 a well-formed value that is not
// allowed, but some types answer 1805 or 1795 instead, so the codes have to be kept per type.
TEST(ExtensionValues, DecodeTable) {
    // In keyUsage the first bit weighs 256 and the ninth 1: a0 with five unused bits is 101, so
    // 256 + 64 = 320. In basicConstraints a path of -1 is a CA without limit, and -2 goes with an
    // empty value. The privateKeyUsagePeriod row with a zone reads 01:00 at +0100 and writes 00:00
    // in UTC. For CRL references given in two forms, the last one read is the one kept.
    const decode_case cases[] = {
        {"keyUsage digitalSignature keyEncipherment", "551d0f", "030205a0", 0, "320"},
        {"keyUsage decipherOnly", "551d0f", "0303070080", 0, "1"},
        {"keyUsage none", "551d0f", "030100", 0, "0"},
        {"keyUsage tenth bit", "551d0f", "0303060040", 1797, ""},
        {"keyUsage bad unused count", "551d0f", "030208ff", 1797, ""},
        {"keyUsage not a BIT STRING", "551d0f", "0402a000", 1793, ""},
        {"basicConstraints cA without limit", "551d13", "30030101ff", 0, "ca=1;path=-1"},
        {"basicConstraints empty", "551d13", "3000", 0, "ca=0;path=-2"},
        {"basicConstraints limit 0", "551d13", "30060101ff020100", 0, "ca=1;path=0"},
        {"basicConstraints limit only", "551d13", "3003020101", 1797, ""},
        {"basicConstraints limit with cA FALSE", "551d13", "3006010100020101", 1797, ""},
        {"basicConstraints negative limit", "551d13", "30060101ff0201ff", 1797, ""},
        {"basicConstraints limit of 17 bits", "551d13", "30080101ff0203010000", 1797, ""},
        {"basicConstraints trailing bytes", "551d13", "30030101ff0500", 1793, ""},
        {"issuingDistributionPoint both only-flags", "551d1c", "30068101ff8201ff", 1793, ""},
        {"issuingDistributionPoint BOOLEAN 01", "551d1c", "3003810101", 1793, ""},
        {"issuingDistributionPoint tag 5", "551d1c", "30038501ff", 1793, ""},
        {"issuingDistributionPoint out of order", "551d1c", "30068401ff8101ff", 1793, ""},
        {"issuingDistributionPoint indirect", "551d1c", "30038401ff", 0, "dp=-;u=0;c=0;r=-;i=1"},
        {"certificatePolicies one policy twice", "551d20", "300a300306012a300306012a", 1797, ""},
        {"certificatePolicies empty", "551d20", "3000", 1793, ""},
        {"certificatePolicies empty qualifiers", "551d20", "3007300506012a3000", 1793, ""},
        {"certificatePolicies qualifier twice", "551d20", "3015301306012a300e" "30050601520500" "30050601520500", 1797, ""},
        {"certificatePolicies qualifier without value", "551d20", "300c300a06012a3005300306015a", 0, "2a{5a=}"},
        {"reasonCode 7", "551d15", "0a0107", 1797, ""},
        {"reasonCode 8", "551d15", "0a0108", 0, "8"},
        {"reasonCode 9", "551d15", "0a0109", 1797, ""},
        {"reasonCode as INTEGER", "551d15", "020101", 1793, ""},
        {"authorityKeyIdentifier key id only", "551d23", "3003800101", 0, "kid=01;iss=-;sn=-"},
        {"authorityKeyIdentifier serial only", "551d23", "3003820101", 1793, ""},
        {"authorityKeyIdentifier issuer only", "551d23", "3006a1048202612e", 1793, ""},
        {"authorityKeyIdentifier nothing", "551d23", "3000", 1793, ""},
        {"authorityKeyIdentifier issuer and serial", "551d23", "3009a1048202612e820101", 0, "kid=-;iss=k2:612e;sn=01"},
        {"extKeyUsage item not an OID", "551d25", "3003020101", 1805, ""},
        {"extKeyUsage in a SET", "551d25", "310306012a", 1805, ""},
        {"inhibitAnyPolicy not an INTEGER", "551d36", "0a0101", 1797, ""},
        {"inhibitAnyPolicy negative", "551d36", "0201fe", 0, "-2"},
        {"inhibitAnyPolicy of 5 bytes", "551d36", "02050100000000", 1797, ""},
        {"nameConstraints empty permitted list", "551d1e", "3002a000", 1793, ""},
        {"nameConstraints trailing element", "551d1e", "3008a0063004820261" "2e0500", 1793, ""},
        {"nameConstraints minimum and maximum", "551d1e", "300da10b3009820161800101810102", 0, "p=-;e=k2:61/1/2"},
        {"subjectKeyIdentifier empty", "551d0e", "0400", 1797, ""},
        {"holdInstructionCode empty", "551d17", "0600", 1797, ""},
        {"subjectAltName empty", "551d11", "3000", 1793, ""},
        {"subjectAltName tag 9", "551d11", "3003890161", 1797, ""},
        {"subjectAltName application-class dNSName", "551d11", "3003420161", 0, "k2:61", "3003820161"},
        {"cRLDistributionPoints neither point nor issuer", "551d1f", "30023000", 1793, ""},
        {"cRLDistributionPoints item tag 3", "551d1f", "30053003830100", 1793, ""},
        {"privateKeyUsagePeriod neither time", "551d10", "3000", 1793, ""},
        {"privateKeyUsagePeriod bad text", "551d10", "30058003323032", 1797, ""},
        {"privateKeyUsagePeriod zone", "551d10", "30158013" "32303234303130313031303030302b30313030", 0,
         "nb=20240101000000.000000;na=-", "3011800f32303234303130313030303030305a"},
        {"invalidityDate empty", "551d18", "1800", 1793, ""},
        {"policyConstraints old empty policy set", "551d22", "30043002a000", 1797, ""},
        {"policyConstraints old empty OID", "551d22", "30063004a0020600", 1793, ""},
        {"policyConstraints neither", "551d24", "3000", 0, "-2,-2"},
        {"policyConstraints trailing element", "551d24", "30068001008201ff", 1793, ""},
        {"OCSP CRL references tag 3", "2b0601050507300103", "3004a3020500", 1795, ""},
        {"OCSP CRL references last kind stays", "2b0601050507300103", "300ca0031601" "61a1050203010001", 0,
         "k2=010001", "3007a1050203010001"},
        {"OCSP no check takes any element", "2b0601050507300105", "0101ff", 0, "none", "0500"},
    };
    // A refused row and an accepted one go through the same check, so a new encoding needs just a
    // new line in the table.
    for (const auto& c : cases) check_decode(c);
}

// copy-in: the checks each type makes of a value given to it.
template <class V>
int copy_in(const char* oid, const V& value) {
    // The value travels as an untyped pointer, so the compiler cannot tell whether V is the type
    // these handlers expect. Each row has to pair the OID with its own value type.
    const ExtValueHandlers* h = handlers_of(from_hex(oid));
    // Starts as null, so after a refusal that made no copy there is nothing to free. A copy that
    // was made goes back through the same handlers.
    void* copy = nullptr;
    const int status = h->value.copyIn(&copy, &value);
    if (copy) h->value.freeValue(copy);
    return status;
}

Asn1Calendar calendar(uint16_t year, uint16_t month, uint16_t day, uint16_t hour = 0, uint16_t minute = 0,
                      uint16_t second = 0) {
    // The last two fields stay zero; the tests that use this helper need whole seconds only.
    return Asn1Calendar{year, month, day, hour, minute, second, 0, 0};
}

TEST(ExtensionValues, CopyInChecks) {
    // Each check is kept as a function and runs in the loop at the end, where the result can be
    // reported with the row's name.
    struct row {
        const char* name;
        std::function<int()> run;
        int status;
    };
    // Most rows sit on a limit. A path limit may go down to -2 and must stay below 65536, and it
    // must not be given when cA is 0. keyUsage has nine bits, so 511 is the highest value and 512
    // is refused. A usage period needs its start strictly before its end: equal times are refused
    // and one second apart is enough. Months are checked when both times are present; a single
    // time is taken as it is.
    const row rows[] = {
        {"basic cA 2", [] { return copy_in("551d13", BasicConstraintsValue{2, -2}); }, 1795},
        {"basic cA 1 limit -3", [] { return copy_in("551d13", BasicConstraintsValue{1, -3}); }, 1795},
        {"basic cA 1 limit -2", [] { return copy_in("551d13", BasicConstraintsValue{1, -2}); }, 0},
        {"basic cA 0 limit 5", [] { return copy_in("551d13", BasicConstraintsValue{0, 5}); }, 1795},
        {"basic cA 1 limit 65536", [] { return copy_in("551d13", BasicConstraintsValue{1, 65536}); }, 1795},
        {"keyUsage 511", [] { return copy_in("551d0f", ExtNumberValue{511}); }, 0},
        {"keyUsage 512", [] { return copy_in("551d0f", ExtNumberValue{512}); }, 1795},
        {"reasonCode 7", [] { return copy_in("551d15", ExtNumberValue{7}); }, 1795},
        {"reasonCode 8", [] { return copy_in("551d15", ExtNumberValue{8}); }, 0},
        {"cRLNumber 65536", [] { return copy_in("551d14", ExtNumberValue{65536}); }, 1795},
        {"AKI nothing", [] { return copy_in("551d23", AuthorityKeyIdValue{}); }, 1795},
        {"AKI serial without issuer",
         [] { return copy_in("551d23", AuthorityKeyIdValue{bytes{1}, std::nullopt, bytes{1}}); }, 1795},
        {"AKI issuer and serial",
         [] {
             // Issuer and serial belong together. This row has both and passes without a key
             // identifier, while the row above has a serial but no issuer and is refused.
             return copy_in("551d23", AuthorityKeyIdValue{std::nullopt, std::vector{text_name(2, "a.example")},
                                                          bytes{1}});
         },
         0},
        {"IDP both only-flags",
         [] {
             // Either flag alone is allowed; the two together would leave no certificate in scope.
             // The code is 1799 here, not the 1795 of most other rows.
             IssuingDistributionPointValue v;
             v.onlyContainsUserCerts = v.onlyContainsCACerts = true;
             return copy_in("551d1c", v);
         },
         1799},
        {"CRL DP neither", [] { return copy_in("551d1f", DistributionPointValue{}); }, 1799},
        {"name constraints both empty", [] { return copy_in("551d1e", NameConstraintsValue{}); }, 1795},
        {"name constraints maximum -3",
         [] {
             // The maximum uses -2 for absent, as the encoding test below does, so -3 is the first
             // value out of range.
             NameConstraintsValue v;
             v.permittedSubtrees.push_back({text_name(2, "a"), 0, -3});
             return copy_in("551d1e", v);
         },
         1795},
        {"period both absent", [] { return copy_in("551d10", PrivateKeyUsagePeriodValue{}); }, 1795},
        {"period equal times",
         [] { return copy_in("551d10", PrivateKeyUsagePeriodValue{calendar(2024, 1, 1), calendar(2024, 1, 1)}); },
         1795},
        {"period reversed",
         [] { return copy_in("551d10", PrivateKeyUsagePeriodValue{calendar(2025, 1, 1), calendar(2024, 1, 1)}); },
         1795},
        {"period one second apart",
         [] {
             return copy_in("551d10",
                            PrivateKeyUsagePeriodValue{calendar(2024, 1, 1), calendar(2024, 1, 1, 0, 0, 1)});
         },
         0},
        {"period month 13 in a pair",
         [] { return copy_in("551d10", PrivateKeyUsagePeriodValue{calendar(2024, 13, 1), calendar(2025, 1, 1)}); },
         1795},
        {"period single time taken as it is",
         [] { return copy_in("551d10", PrivateKeyUsagePeriodValue{calendar(2024, 13, 1), Asn1Calendar{}}); }, 0},
        {"invalidity hour 24", [] { return copy_in("551d18", ExtTimeValue{calendar(2024, 1, 1, 24)}); }, 1795},
        {"policy without OID", [] { return copy_in("551d20", PolicyInformationValue{}); }, 1795},
        {"policy qualifier twice",
         [] {
             // The two qualifiers have the same identifier and no value at all; the identifier
             // alone makes the repeat.
             PolicyInformationValue v{bytes{0x2a}, {{bytes{1}, std::nullopt}, {bytes{1}, std::nullopt}}};
             return copy_in("551d20", v);
         },
         1795},
        {"policyConstraints -3", [] { return copy_in("551d24", PolicyConstraintsValue{-3, -2}); }, 1795},
        {"CRL references kind 4",
         [] {
             // A later test uses kind 3 for a time, so 4 is the first kind past it.
             CrlReferencesValue v;
             v.kind = 4;
             return copy_in("2b0601050507300103", v);
         },
         1799},
        {"acceptable responses null",
         [] {
             // Calls the handler directly, because copy_in passes the address of a value and so
             // cannot pass null.
             const ExtValueHandlers* h = handlers_of(from_hex("2b0601050507300104"));
             void* out = nullptr;
             return h->value.copyIn(&out, nullptr);
         },
         1795},
        {"GeneralName kind 9", [] { return copy_in("551d11", text_name(9, "a")); }, 1795},
        {"rfc822Name with 0x80", [] { return copy_in("551d11", text_name(1, "a\x80" "b")); }, 1795},
        {"dNSName ASCII", [] { return copy_in("551d11", text_name(2, "a.example")); }, 0},
        {"directoryName not a Name", [] {
             // The bytes are an empty SET. A Name is a SEQUENCE, so kind 4 cannot accept them
             // although they are one complete element.
             GeneralNameValue g;
             g.kind = 4;
             g.name_der = {0x31, 0x00};
             return copy_in("551d11", g);
         }, 1795},
    };
    for (const auto& r : rows) EXPECT_EQ(r.run(), r.status) << r.name;
}

// Encoding refusals of values that copy-in cannot see.
TEST(ExtensionValues, EncodeRefusals) {
    struct row {
        const char* name;
        const char* oid;
        int status;
    };
    // An empty list reaches the encoder without any copy-in, as that runs once for each value
    // added. These types need at least one value, so the refusal has to come from the encoder.
    for (const row& r : {row{"no names", "551d11", 1795}, row{"no policies", "551d20", 1795},
                         row{"no purposes", "551d25", 1795}, row{"no mappings", "551d21", 1795},
                         row{"no basicConstraints value", "551d13", 1795}}) {
        value_list empty;
        int status = 0;
        // Passing a status pointer hands the refusal back to the test, which expects it here.
        encode_hex(handlers_of(from_hex(r.oid)), empty, &status);
        EXPECT_EQ(status, r.status) << r.name;
    }
    // Two policies with one OID, and a qualifier that is not one element.
    const ExtValueHandlers* policies = handlers_of(from_hex("551d20"));
    value_list twice;
    const PolicyInformationValue policy{bytes{0x2a}, {}};
    // Both additions succeed, because copy-in sees one policy at a time. The repeat can be noticed
    // only when the whole list is encoded.
    ASSERT_EQ(listObjAddValue(twice.list, &policy, nullptr, &policies->value), 0);
    ASSERT_EQ(listObjAddValue(twice.list, &policy, nullptr, &policies->value), 0);
    int status = 0;
    encode_hex(policies, twice, &status);
    EXPECT_EQ(status, 1795);
    value_list loose;
    // The qualifier value is two NULL elements, 0500 0500. Copy-in takes it as plain bytes; the
    // encoder finds that it is not a single element and answers 1793.
    const PolicyInformationValue two_elements{bytes{0x2a}, {{bytes{1}, bytes{0x05, 0x00, 0x05, 0x00}}}};
    ASSERT_EQ(listObjAddValue(loose.list, &two_elements, nullptr, &policies->value), 0);
    encode_hex(policies, loose, &status);
    EXPECT_EQ(status, 1793);
}

// certificatePolicies of many policies, and a policy of many qualifiers: each identifier is looked
// up among those before it in O(log n) comparisons, so a repeat is refused however far from its
// twin (1797 read, 1795 written), and identifiers of which one begins the other are no repeat.
TEST(ExtensionValues, RepeatedPolicyIdentifiersAreFoundWhereverTheyStand) {
    using extder::Bytes;
    using extder::tlv;
    constexpr uint32_t n = 1500;
    std::vector<Bytes> ids;  // distinct seven-byte OIDs
    for (uint32_t i = 0; i < n; ++i) {
        // The last two bytes hold i in base 128: 81 00 for 0 and 8c 5b for 1499. The high bit of
        // the first marks it as continued, so both belong to one arc of the OID.
        const Bytes oid{0x2b, 0x06, 0x01, 0x04, 0x01, uint8_t(0x81 + (i >> 7)), uint8_t(i & 0x7f)};
        // A SEQUENCE with nothing but an OID is a policy without qualifiers and equally a
        // qualifier without a value. The same items can therefore be used at both levels below.
        // Each takes 11 bytes: 30 09 06 07 and the seven of the OID.
        ids.push_back(tlv(extder::kSequence, tlv(extder::kOid, oid)));
    }
    // Puts encoded items end to end without a wrapper; the callers add the SEQUENCE around them.
    auto joined = [](std::vector<Bytes> items) {
        Bytes out;
        for (const Bytes& b : items) extder::append(out, b);
        return out;
    };
    auto policies = [&](std::vector<Bytes> items) { return hex(tlv(extder::kSequence, joined(items))); };
    // Builds a list with a single policy, so a repeat among its qualifiers cannot be confused with
    // a repeated policy.
    auto qualified = [&](std::vector<Bytes> qualifiers) {  // policy 1.2 with these qualifiers
        Bytes policy = tlv(extder::kOid, {0x2a});
        extder::append(policy, tlv(extder::kSequence, joined(qualifiers)));
        return policies({tlv(extder::kSequence, policy)});
    };
    // Two copies of the list, one with its first item added at the end and one with its last item
    // put in front. The twins are then 1500 places apart in either direction.
    std::vector<Bytes> repeatLast = ids, repeatFirst = ids;
    repeatLast.push_back(ids.front());
    repeatFirst.insert(repeatFirst.begin(), ids.back());
    auto one = [](const char* oid) { return tlv(extder::kSequence, tlv(extder::kOid, from_hex(oid))); };
    // The repeated items must be refused with 1797, while 2a0304, 2a030405 and 2a03 may stand
    // together, since identifiers are compared as a whole and not by how they begin.
    const struct {
        const char* name;
        std::string value;
        int status;
    } cases[] = {
        {"distinct policies", policies(ids), 0},
        {"the first policy repeated last", policies(repeatLast), 1797},
        {"the last policy repeated first", policies(repeatFirst), 1797},
        {"a policy and its prefix", policies({one("2a0304"), one("2a030405"), one("2a03")}), 0},
        {"distinct qualifiers", qualified(ids), 0},
        {"the first qualifier repeated last", qualified(repeatLast), 1797},
        {"a qualifier and its prefix", qualified({one("2a0304"), one("2a03")}), 0},
    };
    const ExtValueHandlers* h = handlers_of(from_hex("551d20"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bytes value = from_hex(c.value);
        value_list list;
        // Starts the comparison count and makes no allocation fail, so what is read after decoding
        // belongs to the decoder alone.
        cc_mem_fail_nth(0);
        EXPECT_EQ(h->decode(list.list, value.data(), uint32_t(value.size()), h), c.status);
        const uint32_t decodeCompares = cc_mem_compares_since_armed();
        // 1500 items of 11 bytes come to 16500, so this picks the long cases and passes over those
        // with two or three items. The limits are 1500 and 30000; comparing all pairs would take
        // over a million.
        if (value.size() > 10000) {
            EXPECT_GE(decodeCompares, n);
            EXPECT_LE(decodeCompares, 20 * n);
        }
        // A refused input has no complete value to encode.
        if (c.status) continue;
        // Counting starts again here, since the encoder has its own check for repeats and has to
        // stay within the same order of work.
        cc_mem_fail_nth(0);
        EXPECT_EQ(encode_hex(h, list), c.value);
        EXPECT_LE(cc_mem_compares_since_armed(), 20 * n + 16);
    }
    // Written: the policies given with the first one again at the end.
    value_list written;
    // Runs to n inclusive, so 1501 policies are added; the last index, 1500 % 1500 = 0, brings
    // back the first one.
    for (uint32_t i = 0; i <= n; ++i) {
        // Skips the four header bytes 30 09 06 07 and leaves the seven OID bytes, which is what
        // the value type holds.
        const PolicyInformationValue p{Bytes(ids[i % n].begin() + 4, ids[i % n].end()), {}};
        ASSERT_EQ(listObjAddValue(written.list, &p, nullptr, &h->value), 0);
    }
    int status = 0;
    // Armed after the additions, so that only the encoding is measured.
    cc_mem_fail_nth(0);
    encode_hex(h, written, &status);
    // The same repeat that gives 1797 when read gives 1795 when written.
    EXPECT_EQ(status, 1795);
    EXPECT_LE(cc_mem_compares_since_armed(), 20 * n);
}

// Values built here, encoded by the toolkit, read by asn1crypto to the same values.
TEST(ExtensionValues, ToolkitEncodingsReadByAsn1crypto) {
    // Half a second past 23:59:58, to carry a fraction through the encoders that write times.
    const Asn1Calendar when{2031, 12, 31, 23, 59, 58, 500000, 0};
    GeneralNameValue directory;
    directory.kind = 4;
    // A complete Name: a SEQUENCE with one SET, which holds one attribute. For kind 4 the encoding
    // is given whole, and not as text.
    directory.name_der = from_hex("3011310f300d0603550403130641204e616d65");  // CN=A Name
    GeneralNameValue registered = text_name(8, "\x2a\x03\x04");
    // The length is given because the address contains zero bytes; without it the string would end
    // after 0a.
    GeneralNameValue ip = text_name(7, std::string("\x0a\x00\x00\x01", 4));
    GeneralNameValue other;
    other.kind = 0;
    // For kind 0 the bytes are the type's OID, and other_value is one complete element, here the
    // UTF8String a.
    other.bytes = from_hex("2a0304");
    other.other_value = from_hex("0c0161");
    // Used both for a CRL distribution point and for the issuing distribution point below, so the
    // relative form of the name is checked in both places.
    DistributionPointNameValue relative;
    relative.kind = 1;
    relative.name_der = directory.name_der;

    // Each entry gets the list and the handlers for its OID, so it can add several values, one, or
    // none, as its type allows.
    struct built {
        const char* oid;
        std::function<void(ListObj*, const ExtValueHandlers*)> add;
    };
    // The argument's own type decides what the handlers are given, so each entry must pass the
    // value type that belongs to its OID. A failed addition leaves this helper but not the test.
    auto add = [](ListObj* list, const ExtValueHandlers* h, const auto& value) {
        ASSERT_EQ(listObjAddValue(list, &value, nullptr, &h->value), 0);
    };
    // The entries capture the locals above by reference and run in the loop below, so those locals
    // must stay alive until then.
    const std::vector<built> table = {
        {"551d11", [&](ListObj* l, const ExtValueHandlers* h) {
             // Covers the kinds 1, 2, 6, 7, 8, 4 and 0 in one list, each as a value of its own.
             for (const auto& g : {text_name(1, "a@b.example"), text_name(2, "b.example"), text_name(6, "http://b/"),
                                   ip, registered, directory, other}) {
                 add(l, h, g);
             }
         }},
        {"551d13", [&](ListObj* l, const ExtValueHandlers* h) { add(l, h, BasicConstraintsValue{1, 7}); }},
        {"551d0f", [&](ListObj* l, const ExtValueHandlers* h) { add(l, h, ExtNumberValue{0x1FF}); }},
        {"551d23", [&](ListObj* l, const ExtValueHandlers* h) {
             // The serial has one more zero byte than it needs: 129 is 00 81 as a positive
             // INTEGER. This tries a number that is not in its shortest form.
             const AuthorityKeyIdValue v{bytes{9, 8, 7}, std::vector{directory}, bytes{0x00, 0x00, 0x81}};
             add(l, h, v);
         }},
        {"551d20", [&](ListObj* l, const ExtValueHandlers* h) {
             // The first policy has a qualifier whose value is a complete IA5String, http; the
             // second has none, so both shapes of a policy are written.
             const PolicyInformationValue a{from_hex("2b0601040101"), {{from_hex("2b06010505070201"),
                                                                         from_hex("160468747470")}}};
             const PolicyInformationValue b{from_hex("551d2000"), {}};
             add(l, h, a);
             add(l, h, b);
         }},
        {"551d1f", [&](ListObj* l, const ExtValueHandlers* h) {
             DistributionPointValue a;
             a.distributionPoint = relative;
             // One byte with no unused bits, 01000001, sets the second and the eighth flag.
             a.reasons = ReasonFlagsValue{{0x41}, 0};
             DistributionPointValue b;
             b.distributionPoint = DistributionPointNameValue{0, {text_name(6, "http://c/")}, {}};
             b.cRLIssuer = std::vector{text_name(2, "c.example")};
             add(l, h, a);
             add(l, h, b);
         }},
        {"2b06010505070101", [&](ListObj* l, const ExtValueHandlers* h) {
             const AccessDescriptionValue a{from_hex("2b06010505073001"), text_name(6, "http://o/")};
             add(l, h, a);
         }},
        {"551d1e", [&](ListObj* l, const ExtValueHandlers* h) {
             NameConstraintsValue v;
             // In the first subtree the maximum is -2, which stands for absent. The second has
             // both a minimum and a maximum, and the excluded one below has an explicit maximum of
             // 0.
             v.permittedSubtrees = {{text_name(2, "p.example"), 0, -2}, {directory, 2, 5}};
             v.excludedSubtrees = {{ip, 0, 0}};
             add(l, h, v);
         }},
        {"551d21", [&](ListObj* l, const ExtValueHandlers* h) {
             const PolicyMappingValue m{from_hex("2a0301"), from_hex("2a0302")};
             add(l, h, m);
         }},
        {"551d24", [&](ListObj* l, const ExtValueHandlers* h) { add(l, h, PolicyConstraintsValue{-2, 3}); }},
        {"551d36", [&](ListObj* l, const ExtValueHandlers* h) { add(l, h, ExtNumberValue{-5}); }},
        {"551d25", [&](ListObj* l, const ExtValueHandlers* h) {
             add(l, h, ExtBytesValue{from_hex("2b06010505070301")});
             add(l, h, ExtBytesValue{from_hex("2b06010505070304")});
         }},
        {"551d10", [&](ListObj* l, const ExtValueHandlers* h) {
             // An all-zero calendar stands for a time that is absent, so just the end of the
             // period is written.
             const PrivateKeyUsagePeriodValue v{Asn1Calendar{}, when};
             add(l, h, v);
         }},
        {"551d14", [&](ListObj* l, const ExtValueHandlers* h) { add(l, h, ExtNumberValue{65535}); }},
        {"551d15", [&](ListObj* l, const ExtValueHandlers* h) { add(l, h, ExtNumberValue{6}); }},
        {"551d18", [&](ListObj* l, const ExtValueHandlers* h) { add(l, h, ExtTimeValue{when}); }},
        {"551d1c", [&](ListObj* l, const ExtValueHandlers* h) {
             IssuingDistributionPointValue v;
             v.distributionPoint = relative;
             v.onlyContainsUserCerts = true;
             // Nine flags in two bytes: the second byte has seven unused bits, so its 80 is the
             // ninth flag.
             v.onlySomeReasons = ReasonFlagsValue{{0x80, 0x80}, 7};
             add(l, h, v);
         }},
        {"2b0601050507300103", [&](ListObj* l, const ExtValueHandlers* h) {
             CrlReferencesValue v;
             v.kind = 3;
             v.time = when;
             add(l, h, v);
         }},
        {"2b0601050507300104", [&](ListObj* l, const ExtValueHandlers* h) {
             // The first identifier is given twice on purpose; the comparison at the end of this
             // test allows for it being written once.
             const AcceptableResponsesValue v{{from_hex("2b0601050507300101"), from_hex("2b0601050507300101"),
                                               from_hex("2a03")}};
             add(l, h, v);
         }},
        {"2b0601050507300106", [&](ListObj* l, const ExtValueHandlers* h) { add(l, h, ExtTimeValue{when}); }},
        {"551d22", [&](ListObj* l, const ExtValueHandlers* h) {
             // The lists of the old form hold bare policy OIDs. The -2 leaves its number out and
             // the 4 is written.
             add(l, h, PolicyConstraintsOldValue{{from_hex("2a0309")}, 4, -2});
         }},
        {"551d0e", [&](ListObj* l, const ExtValueHandlers* h) { add(l, h, ExtBytesValue{from_hex("0a0b0c")}); }},
        {"551d17", [&](ListObj* l, const ExtValueHandlers* h) { add(l, h, ExtBytesValue{from_hex("2a8648ce380202")}); }},
        {"551d1b", [&](ListObj* l, const ExtValueHandlers* h) { add(l, h, ExtNumberValue{128}); }},
        {"2b0601050507300102", [&](ListObj* l, const ExtValueHandlers* h) { add(l, h, ExtBytesValue{from_hex("0403010203")}); }},
        {"2b0601050507300105", [&](ListObj*, const ExtValueHandlers*) {}},
        {"551d09", [&](ListObj* l, const ExtValueHandlers* h) {
             AttributesObj* attrs = nullptr;
             ASSERT_EQ(attrsNew(&attrs), 0);
             // The two values stand as GR before DE, which is not the sorted order that DER asks
             // of a SET. The object is loaded as BER and takes them.
             const bytes set = from_hex("3116" "3014" "06082b06010505070904" "3108" "13024752" "13024445");
             ASSERT_EQ(attrsSetBER(attrs, set.data(), uint32_t(set.size())), 0);
             ASSERT_EQ(listObjAddValue(l, attrs, nullptr, &h->value), 0);
             // Released before the list is encoded, so the list must hold on to the attributes by
             // itself.
             attrsRelease(&attrs);
         }},
    };
    // The encodings are collected first and parsed in one go, so the Python side is called once
    // and not per extension.
    std::vector<std::pair<std::string, std::string>> encoded;
    std::vector<std::string> expected;
    for (const auto& b : table) {
        const ExtValueHandlers* h = handlers_of(from_hex(b.oid));
        value_list list;
        b.add(list.list, h);
        // Starts at -1 so that the 0 checked below has to come from the encoder.
        int status = -1;
        encoded.emplace_back(b.oid, encode_hex(h, list, &status));
        EXPECT_EQ(status, 0) << b.oid;
        // The expected text comes from the list that was built, not from decoding the bytes again.
        // A mistake shared by the toolkit's encoder and decoder would therefore still show against
        // asn1crypto.
        expected.push_back(describe(b.oid, list.list));
    }
    const auto parsed = peer_parse(encoded);
    // Stops here on a mismatch, because the loop below uses one index for all three lists.
    ASSERT_EQ(parsed.size(), expected.size());
    for (size_t i = 0; i < parsed.size(); ++i) {
        // asn1crypto writes repeated acceptable responses once, as the toolkit does.
        const std::string want = encoded[i].first == "2b0601050507300104"
                                     ? "2b0601050507300101,2a03"
                                     : expected[i];
        EXPECT_EQ(parsed[i], want) << encoded[i].first << " " << encoded[i].second;
    }
}

}  // namespace
