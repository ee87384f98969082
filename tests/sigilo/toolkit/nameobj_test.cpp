// Names: the X.520 checks on every attribute and string type at and over their bounds, AVAs
// grouped into RDNs, DER out with sorted SETs, DER and BER in; names made by certtool and
// asn1crypto (name_peer.py) read as asn1crypto reads them and written back byte for byte.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cryptocore/core/cc_mem.h"
#include "sigilo/toolkit/nameobj.h"
#include "tests/cryptocore/alloc_failure.h"
#include "tests/cryptocore/ber_test_support.h"

namespace {

using cctest::bytes;
using cctest::from_hex;
using cctest::to_hex;

uint32_t len(const bytes& b) { return uint32_t(b.size()); }

const bytes cn = from_hex("550403"), country = from_hex("550406"), serial = from_hex("550405"),
            state = from_hex("550408"), locality = from_hex("550407"), org = from_hex("55040a"),
            unit = from_hex("55040b"), title = from_hex("55040c"), street = from_hex("550409"),
            postal = from_hex("550411"), email = from_hex("2a864886f70d010901"),
            qualifier = from_hex("55042e"), surname = from_hex("550404"), given = from_hex("55042a"),
            initials = from_hex("55042b"), generation = from_hex("55042c"),
            dc = from_hex("0992268993f22c640119"), nameAttr = from_hex("550429"),
            unknown = from_hex("2b0601040186f41f01");

struct NameHolder {
    NameObj* name = nullptr;
    NameHolder() { EXPECT_EQ(nameObjNew(&name), 0); }
    ~NameHolder() { nameObjRelease(&name); }
    int add(const bytes& oid, uint32_t tag, const std::string& value, uint32_t chars, uint32_t grouping = 1) {
        return nameObjAddAVA(name, oid.data(), len(oid), tag, reinterpret_cast<const uint8_t*>(value.data()),
                             chars, grouping, nullptr);
    }
    int add(const bytes& oid, uint32_t tag, const std::string& value) {
        const uint32_t width = tag == 30 ? 2 : tag == 28 ? 4 : 1;
        return add(oid, tag, value, uint32_t(value.size() / width));
    }
    std::string der(int* status = nullptr) {
        const uint8_t* data = nullptr;
        uint32_t length = 0;
        const int s = nameObjGetDER(name, &data, &length);
        if (status) *status = s;
        return s ? "error" : to_hex(data, length);
    }
    uint32_t count() {
        uint32_t n = 0;
        EXPECT_EQ(nameObjGetAVACount(name, &n), 0);
        return n;
    }
};

TEST(NameCheck, EveryAttributeAndStringTypeAtAndOverItsBound) {
    auto text = [](size_t n) { return std::string(n, 'a'); };
    const struct {
        const bytes* oid;
        uint32_t tag;
        size_t size;
        int code;
    } table[] = {
        {&serial, 19, 64, 0}, {&serial, 19, 65, 1810}, {&serial, 12, 4, 1805},
        {&country, 19, 2, 0}, {&country, 19, 3, 1810}, {&country, 19, 1, 1810}, {&country, 12, 2, 1805},
        {&state, 19, 128, 0}, {&state, 19, 129, 1810}, {&locality, 12, 512, 0}, {&locality, 12, 513, 1810},
        {&org, 19, 64, 0}, {&org, 19, 65, 1810}, {&unit, 20, 128, 0}, {&unit, 20, 129, 1810},
        {&cn, 19, 64, 0}, {&cn, 19, 65, 1810}, {&cn, 12, 256, 0}, {&cn, 12, 257, 1810},
        {&cn, 30, 128, 0}, {&cn, 30, 130, 1810}, {&cn, 28, 256, 0}, {&cn, 28, 260, 1810},
        {&cn, 22, 4, 1805}, {&cn, 4, 4, 1805},
        {&title, 19, 64, 0}, {&title, 19, 65, 1810}, {&street, 20, 256, 0}, {&street, 20, 257, 1810},
        {&postal, 19, 40, 0}, {&postal, 19, 41, 1810},
        {&email, 22, 128, 0}, {&email, 22, 129, 1810}, {&email, 19, 4, 1805},
        {&qualifier, 19, 2000, 0}, {&qualifier, 12, 3, 1805},
        {&surname, 19, 32768, 0}, {&surname, 19, 32769, 1810}, {&given, 12, 131072, 0},
        {&initials, 30, 65536, 0}, {&generation, 20, 65536, 0}, {&generation, 20, 65537, 1810},
        {&dc, 22, 64, 0}, {&dc, 22, 65, 1810}, {&dc, 19, 3, 1805},
        {&nameAttr, 28, 4 * 32768, 0}, {&nameAttr, 28, 4 * 32769, 1810},
        {&unknown, 2, 1, 0}, {&unknown, 19, 100000, 0},
    };
    for (const auto& row : table) {
        NameHolder h;
        const int status = h.add(*row.oid, row.tag, text(row.size));
        EXPECT_EQ(status, row.code) << to_hex(*row.oid) << " tag " << row.tag << " " << row.size;
        EXPECT_EQ(h.count(), status ? 0u : 1u);
        const uint32_t width = row.tag == 30 ? 2 : row.tag == 28 ? 4 : 1;
        const int check = nameCheckAttribute(nullptr, row.oid->data(), len(*row.oid), row.tag,
                                             uint32_t(row.size / width));
        EXPECT_EQ(check, row.oid == &unknown ? 1808 : row.code);
        if (!status) {
            int s = 0;
            h.der(&s);
            EXPECT_EQ(s, 0);
        }
    }
    EXPECT_EQ(directoryStringMaxBytes(20, 8), 16u);
    EXPECT_EQ(directoryStringMaxBytes(20, 16), 32u);
    EXPECT_EQ(directoryStringMaxBytes(22, 64), 0u);

    // The out argument gets the table's copy of the OID.
    const uint8_t* typeOid = nullptr;
    EXPECT_EQ(nameLookupAttribute(&typeOid, cn.data(), len(cn)), 0);
    EXPECT_NE(typeOid, cn.data());
    EXPECT_EQ(to_hex(typeOid, 3), "550403");
    EXPECT_EQ(nameLookupAttribute(&typeOid, unknown.data(), len(unknown)), 1808);
    EXPECT_EQ(nameLookupAttribute(&typeOid, cn.data(), 2), 1808);
}

TEST(NameCheck, RefusedValues) {
    NameHolder h;
    EXPECT_EQ(h.add(cn, 19, "user@example"), 1809);       // '@' is not printable
    EXPECT_EQ(h.add(unknown, 19, "a@b"), 1809);           // also outside the table
    EXPECT_EQ(h.add(cn, 12, "user@example"), 0);
    EXPECT_EQ(h.add(cn, 19, "O'Brien (+1) -,./:=?"), 0);
    const std::string v = "x";
    const auto* p = reinterpret_cast<const uint8_t*>(v.data());
    EXPECT_EQ(nameObjAddAVA(h.name, nullptr, 3, 19, p, 1, 1, nullptr), 1799);
    EXPECT_EQ(nameObjAddAVA(h.name, cn.data(), 0, 19, p, 1, 1, nullptr), 1799);
    EXPECT_EQ(nameObjAddAVA(h.name, cn.data(), 3, 19, nullptr, 1, 1, nullptr), 1799);
    EXPECT_EQ(nameObjAddAVA(h.name, cn.data(), 3, 19, p, 0, 1, nullptr), 1799);
    EXPECT_EQ(nameObjAddAVA(h.name, cn.data(), 3, 28, p, 0x40000000, 1, nullptr), 1810);
    EXPECT_EQ(h.count(), 2u);
}

TEST(NameObject, GroupingWordsMakeRDNsAndSetsAreSorted) {
    NameHolder h;
    uint32_t index = 9;
    EXPECT_EQ(h.der(), "");  // the empty name has no encoding
    ASSERT_EQ(h.add(country, 19, "US"), 0);
    ASSERT_EQ(h.add(org, 19, "Zeta", 4, 1), 0);
    ASSERT_EQ(h.add(cn, 19, "Alpha", 5, 0), 0);  // joins the RDN of "Zeta": sorted before it
    ASSERT_EQ(nameObjAddAVA(h.name, unknown.data(), len(unknown), 2, from_hex("05").data(), 1, 7, &index), 0);
    EXPECT_EQ(index, 3u);
    // DER SET order compares whole encodings: the shorter "Zeta" AVA (30 0b) before "Alpha" (30 0c).
    EXPECT_EQ(h.der(), "303c"
                       "310b" "3009" "0603550406" "13025553"
                       "311b" "300b" "060355040a" "13045a657461" "300c" "0603550403" "1305416c706861"
                       "3110" "300e" "06092b0601040186f41f01" "020105");

    // Read back in list order with the grouping words as given.
    const uint8_t* oid = nullptr;
    const uint8_t* value = nullptr;
    uint32_t oidLen = 0, tag = 0, valueLen = 0, grouping = 0;
    ASSERT_EQ(nameObjGetAVA(h.name, 2, &oid, &oidLen, &tag, &value, &valueLen, &grouping), 0);
    EXPECT_EQ(to_hex(oid, oidLen), "550403");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(value), valueLen), "Alpha");
    EXPECT_EQ(tag, 19u);
    EXPECT_EQ(grouping, 0u);
    ASSERT_EQ(nameObjGetAVA(h.name, 3, &oid, &oidLen, &tag, &value, &valueLen, &grouping), 0);
    EXPECT_EQ(to_hex(oid, oidLen), to_hex(unknown));
    EXPECT_NE(oid, unknown.data());  // the name's own copy
    EXPECT_EQ(grouping, 7u);
    EXPECT_EQ(nameObjGetAVA(h.name, 4, &oid, &oidLen, &tag, &value, &valueLen, &grouping), 1796);
    EXPECT_EQ(nameObjGetAVA(h.name, 0, &oid, &oidLen, &tag, &value, nullptr, &grouping), 1799);
}

TEST(NameObject, DecodingGivesGroupingWordsAndChecksCharacterWidths) {
    // Second RDN holds two AVAs.
    const std::string der = "3033"
                            "310b" "3009" "0603550406" "13025553"
                            "3124" "300b" "060355040a" "13044f726731" "3015" "0603550403" "1e0e"
                            "0041006c00700068006100200031";
    NameHolder h;
    const bytes in = from_hex(der);
    ASSERT_EQ(nameObjSetDER(h.name, in.data(), len(in)), 0);
    ASSERT_EQ(h.count(), 3u);
    std::vector<uint32_t> groupings, lengths;
    for (uint32_t i = 0; i < 3; ++i) {
        const uint8_t* oid = nullptr;
        const uint8_t* value = nullptr;
        uint32_t oidLen = 0, tag = 0, valueLen = 0, grouping = 0;
        ASSERT_EQ(nameObjGetAVA(h.name, i, &oid, &oidLen, &tag, &value, &valueLen, &grouping), 0);
        groupings.push_back(grouping);
        lengths.push_back(valueLen);
    }
    EXPECT_EQ(groupings, (std::vector<uint32_t>{1, 1, 0}));
    EXPECT_EQ(lengths, (std::vector<uint32_t>{2, 4, 7}));  // BMPString: characters
    EXPECT_EQ(h.der(), der);
    h.name->modified = 1;  // re-encoded from the AVAs: two SETs again
    EXPECT_EQ(h.der(), der);

    const struct {
        const char* hex;
        int code;
    } refused[] = {
        {"300c310a30080603550403130241", 1798},          // a value running past its AVA
        {"300c310a300806035504031e0141", 1809},          // odd BMPString length
        {"300e310c300a06035504031c03414243", 1809},      // UniversalString not whole characters
        {"3100", 1793},                                   // not a SEQUENCE
        {"30023000", 1793},                               // RDN not a SET
        {"300a31083006060355040313", 1798},
        {"300e310c300a06035504031301410500", 1793},      // a third element in the AVA
        {"300a31083006040100130141", 1793},              // the type is not an OID
        {"3000" "00", 1793},                              // a byte after the name
        {"3080310730050603550403" "0000", 1797},          // indefinite length is not DER
    };
    for (const auto& row : refused) {
        const bytes bad = from_hex(row.hex);
        EXPECT_EQ(nameObjSetDER(h.name, bad.data(), len(bad)), row.code) << row.hex;
        EXPECT_EQ(h.count(), 3u);  // unchanged
        EXPECT_EQ(h.der(), der);
    }
    EXPECT_EQ(nameObjSetDER(h.name, nullptr, 3), 1797);
    EXPECT_EQ(nameObjSetDER(h.name, in.data(), 0), 1797);
    EXPECT_EQ(nameObjSetBER(h.name, nullptr, 3), 1795);
    EXPECT_EQ(nameObjSetBER(h.name, in.data(), 0), 1795);
}

TEST(NameObject, BERIsNormalisedToDER) {
    // Indefinite lengths, a long-form length and an unsorted multi-valued RDN.
    const std::string ber = "3080"
                            "31810b" "3009" "0603550406" "13025553"
                            "3180" "3009" "060355040a" "13024f31" "3009" "0603550403" "13024131" "0000"
                            "0000";
    const std::string der = "3025"
                            "310b" "3009" "0603550406" "13025553"
                            "3116" "3009" "0603550403" "13024131" "3009" "060355040a" "13024f31";
    NameHolder h;
    const bytes in = from_hex(ber);
    ASSERT_EQ(nameObjSetBER(h.name, in.data(), len(in)), 0);
    EXPECT_EQ(h.der(), der);  // the normalised copy is the cache
    ASSERT_EQ(h.count(), 3u);
    const uint8_t* oid = nullptr;
    const uint8_t* value = nullptr;
    uint32_t oidLen = 0, tag = 0, valueLen = 0, grouping = 0;
    ASSERT_EQ(nameObjGetAVA(h.name, 1, &oid, &oidLen, &tag, &value, &valueLen, &grouping), 0);
    EXPECT_EQ(to_hex(oid, oidLen), "550403");  // decoded in DER order
    const bytes bad = from_hex("3080310530030603550403");
    EXPECT_EQ(nameObjSetBER(h.name, bad.data(), len(bad)), 1793);
    EXPECT_EQ(h.der(), der);
}

// A name of many RDNs whose attribute types are outside the table, each type used twice: each AVA
// finds its type's record (shared by both uses) with O(log n) comparisons, not by comparing it with
// every type recorded before it.
TEST(NameObject, ManyUnknownTypesAreRecordedOnceThroughAnIndex) {
    constexpr uint32_t n = 2000, distinct = 1000;
    bytes der{0x30, 0x82, uint8_t(n * 16 >> 8), uint8_t(n * 16)};
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t v = i % distinct;  // 1.3.6.1.4.1.<128 + v>: seven bytes for each
        const bytes rdn{0x31, 0x0e, 0x30, 0x0c, 0x06, 0x07, 0x2b, 0x06, 0x01, 0x04, 0x01,
                        uint8_t(0x81 + (v >> 7)), uint8_t(v & 0x7f), 0x13, 0x01, 0x41};
        der.insert(der.end(), rdn.begin(), rdn.end());
    }
    NameHolder h;
    cc_mem_fail_nth(0);
    ASSERT_EQ(nameObjSetDER(h.name, der.data(), len(der)), 0);
    const uint32_t compares = cc_mem_compares_since_armed();
    EXPECT_GE(compares, n);
    EXPECT_LE(compares, 20 * n);
    ASSERT_EQ(h.count(), n);
    EXPECT_EQ(h.name->attrTypes->count, distinct);
    std::vector<const uint8_t*> oids;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t *oid = nullptr, *value = nullptr;
        uint32_t oidLen = 0, tag = 0, valueLen = 0, grouping = 0;
        ASSERT_EQ(nameObjGetAVA(h.name, i, &oid, &oidLen, &tag, &value, &valueLen, &grouping), 0);
        EXPECT_EQ(to_hex(oid, oidLen), to_hex(der.data() + 4 + 16 * i + 6, 7)) << i;
        oids.push_back(oid);
    }
    for (uint32_t i = 0; i < distinct; ++i) {
        EXPECT_EQ(oids[i], oids[i + distinct]) << i;  // one record for both uses
        EXPECT_NE(oids[i], oids[(i + 1) % distinct]) << i;
    }
    h.name->modified = 1;  // written again from the AVAs
    EXPECT_EQ(h.der(), to_hex(der));
}

TEST(NameObject, ClearKindChecksAndRelease) {
    NameHolder h;
    ASSERT_EQ(h.add(unknown, 12, "v"), 0);
    EXPECT_NE(h.der(), "");
    EXPECT_EQ(nameObjClear(h.name), 0);
    EXPECT_EQ(h.count(), 0u);
    EXPECT_EQ(h.name->attrTypes->count, 0u);
    EXPECT_EQ(h.der(), "");

    ListObj* list = nullptr;
    ASSERT_EQ(listObjNew(&list), 0);
    auto* foreign = reinterpret_cast<NameObj*>(list);
    for (NameObj* n : {static_cast<NameObj*>(nullptr), foreign}) {
        uint32_t count = 0, u = 0;
        const uint8_t* p = nullptr;
        EXPECT_EQ(nameObjClear(n), 1814);
        EXPECT_EQ(nameObjGetAVACount(n, &count), 1814);
        EXPECT_EQ(nameObjGetAVA(n, 0, &p, &u, &u, &p, &u, &u), 1814);
        EXPECT_EQ(nameObjGetDER(n, &p, &u), 1814);
        EXPECT_EQ(nameObjAddAVA(n, cn.data(), 3, 19, cn.data(), 1, 1, nullptr), 1814);
        EXPECT_EQ(nameObjSetDER(n, cn.data(), 3), 1814);
        EXPECT_EQ(nameObjSetBER(n, cn.data(), 3), 1814);
    }
    EXPECT_EQ(nameObjRelease(&foreign), 0);  // not a name: left alone
    EXPECT_NE(foreign, nullptr);
    listObjRelease(&list);
    EXPECT_EQ(nameObjNew(nullptr), 0);
    const uint8_t* p = nullptr;
    EXPECT_EQ(nameObjGetDER(h.name, &p, nullptr), 0);

    // A name built in a record of the caller's.
    auto* record = static_cast<NameObj*>(toolkitAllocZeroed(sizeof(NameObj)));
    NameObj* made = nameObjCreate(record);
    EXPECT_EQ(made, record);
    EXPECT_EQ(made->tag, 1998u);
    nameObjRelease(&made);
}

// ---- independent peers

struct PeerAVA {
    std::string oid, value;
    uint32_t tag, grouping;
};

struct PeerName {
    std::string label, der;
    std::vector<PeerAVA> avas;
};

// The lines a peer script of this folder prints: a first word, the name's DER and its AVAs.
std::vector<PeerName> readPeerNames(const std::string& scriptName) {
    const char* root = std::getenv("PROJECT_SOURCE_DIR");
    const std::string script = std::string(root ? root : ".") + "/tests/sigilo/toolkit/" + scriptName;
    std::istringstream lines(tokencode_test::run_python(script, ""));
    std::vector<PeerName> out;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        PeerName n;
        words >> n.label >> n.der;
        for (std::string w; words >> w;) {
            PeerAVA a;
            std::istringstream parts(w);
            std::string tag, grouping;
            std::getline(parts, a.oid, ':');
            std::getline(parts, tag, ':');
            std::getline(parts, a.value, ':');
            std::getline(parts, grouping, ':');
            a.tag = uint32_t(std::stoul(tag));
            a.grouping = uint32_t(std::stoul(grouping));
            n.avas.push_back(a);
        }
        out.push_back(n);
    }
    return out;
}

const std::vector<PeerName>& peerNames() {
    static const std::vector<PeerName> names = readPeerNames("name_peer.py");
    return names;
}

// The DER of a name built from the peer's AVAs added one by one in the peer's order.
std::string builtDER(const PeerName& n) {
    NameHolder built;
    for (const PeerAVA& a : n.avas) {
        const bytes oid = from_hex(a.oid), value = from_hex(a.value);
        const uint32_t width = a.tag == 30 ? 2 : a.tag == 28 ? 4 : 1;
        const int status = nameObjAddAVA(built.name, oid.data(), len(oid), a.tag, value.data(),
                                         len(value) / width, a.grouping, nullptr);
        if (status) return "error " + std::to_string(status);
    }
    return built.der();
}

TEST(NamePeers, DecodedAsAsn1cryptoReadsThemAndWrittenBackByteForByte) {
    const auto& names = peerNames();
    ASSERT_GE(names.size(), 6u);
    size_t multi = 0;
    for (const PeerName& n : names) {
        NameHolder h;
        const bytes in = from_hex(n.der);
        ASSERT_EQ(nameObjSetDER(h.name, in.data(), len(in)), 0) << n.label;
        ASSERT_EQ(h.count(), n.avas.size()) << n.label;
        for (uint32_t i = 0; i < n.avas.size(); ++i) {
            const uint8_t* oid = nullptr;
            const uint8_t* value = nullptr;
            uint32_t oidLen = 0, tag = 0, valueLen = 0, grouping = 0;
            ASSERT_EQ(nameObjGetAVA(h.name, i, &oid, &oidLen, &tag, &value, &valueLen, &grouping), 0);
            const PeerAVA& a = n.avas[i];
            EXPECT_EQ(to_hex(oid, oidLen), a.oid) << n.label << " " << i;
            EXPECT_EQ(tag, a.tag) << n.label << " " << i;
            const uint32_t width = tag == 30 ? 2 : tag == 28 ? 4 : 1;
            EXPECT_EQ(to_hex(value, valueLen * width), a.value) << n.label << " " << i;
            EXPECT_EQ(grouping, a.grouping) << n.label << " " << i;
            multi += a.grouping == 0;
        }
        EXPECT_EQ(h.der(), n.der) << n.label;
        h.name->modified = 1;
        EXPECT_EQ(h.der(), n.der) << n.label << " re-encoded";

        // The same AVAs added one by one encode to the same bytes.
        EXPECT_EQ(builtDER(n), n.der) << n.label << " built";
    }
    EXPECT_GE(multi, 3u);  // the peers gave multi-valued RDNs
}

// Names whose RDNs hold their AVAs in random, reversed and sorted order, some repeated, from
// set_order_peer.py (the first word of a line is the name's BER from pyasn1): read as BER (through
// the crypto core's canonicaliser), and built from the AVAs in the order given, they give the DER
// that pyasn1 writes.
TEST(NamePeers, SetMembersComeOutInTheDerOrderOfPyasn1) {
    const std::vector<PeerName> names = readPeerNames("set_order_peer.py");
    ASSERT_EQ(names.size(), 44u);
    for (size_t i = 0; i < names.size(); ++i) {
        const PeerName& n = names[i];
        NameHolder h;
        const bytes ber = from_hex(n.label);
        ASSERT_EQ(nameObjSetBER(h.name, ber.data(), len(ber)), 0) << i;
        EXPECT_EQ(h.der(), n.der) << i;
        EXPECT_EQ(builtDER(n), n.der) << i;
    }
}

TEST(NameObject, EveryAllocationFailureIsReportedAndLeavesTheNameWhole) {
    const bytes in = from_hex("3080" "3180" "3009060355040a13024f31" "3009060355040313024131" "0000" "0000");
    cctest::for_every_allocation(
        [&] {
            NameObj* name = nullptr;
            int status = nameObjNew(&name);
            if (!status) status = nameObjAddAVA(name, unknown.data(), len(unknown), 12, cn.data(), 3, 1, nullptr);
            if (!status) status = nameObjAddAVA(name, cn.data(), len(cn), 19, cn.data(), 1, 0, nullptr);
            const uint8_t* data = nullptr;
            uint32_t length = 0;
            if (!status) status = nameObjGetDER(name, &data, &length);
            if (!status) status = nameObjSetBER(name, in.data(), len(in));
            if (status && name) {
                // Whatever failed, the name still encodes.
                uint32_t count = 0;
                nameObjGetAVACount(name, &count);
                const int again = nameObjGetDER(name, &data, &length);
                if (again && again != tkErrMemory) status = -1;
            }
            nameObjRelease(&name);
            return status;
        },
        {tkErrMemory});
}

}  // namespace
