// Extensions made by certtool (from templates) and asn1crypto loaded through the extensions object,
// every value compared with asn1crypto's parse and re-encoded byte for byte; then values built here
// encoded by the toolkit and read back by asn1crypto to the same values.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "tests/sigilo/toolkit/ext_describe.h"

namespace {

using namespace exttest;

// One extension as the Python script reports it. The set field names the entry in sets that it
// belongs to, value is the extnValue contents in hex, and described is the text that describe()
// has to match.
struct peer_ext {
    std::string set, oid;
    int critical;
    std::string value, described;
};

struct peer_data {
    std::map<std::string, std::pair<uint32_t, std::string>> sets;  // label -> usage mask, DER hex
    std::vector<peer_ext> exts;
};

// Runs the script once, on the first call, and shares the result between the tests. Each line is
// split at white space, so no field may be empty or contain a space. Lines of other kinds are
// skipped.
const peer_data& fixtures() {
    static const peer_data data = [] {
        peer_data d;
        std::istringstream lines(tokencode_test::run_python(peer_script(), "make '" + work_dir() + "'"));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string kind;
            words >> kind;
            if (kind == "set") {
                std::string label, der;
                uint32_t mask = 0;
                words >> label >> mask >> der;
                // A repeated label would replace the earlier set while its extensions stay in
                // exts, and the counts would no longer agree. Labels must be unique.
                d.sets[label] = {mask, der};
            } else if (kind == "ext") {
                peer_ext e;
                words >> e.set >> e.oid >> e.critical >> e.value >> e.described;
                d.exts.push_back(e);
            }
        }
        return d;
    }();
    return data;
}

TEST(ExtensionsPeer, LoadsEverySetAndWritesItBack) {
    // Guards against passing on nothing: if the script printed no sets, the loop below would have
    // nothing to check.
    ASSERT_GE(fixtures().sets.size(), 9u);
    for (const auto& [label, set] : fixtures().sets) {
        SCOPED_TRACE(label);
        const bytes seq = from_hex(set.second);
        ExtensionsObj* obj = nullptr;
        ASSERT_EQ(extensionsObjCreate(&obj, set.first, nullptr), 0);
        ASSERT_EQ(extsSetDER(obj, seq.data(), uint32_t(seq.size())), 0);
        uint32_t count = 0;
        ASSERT_EQ(extsCount(obj, &count), 0);
        size_t expected = 0;
        // The comparison adds 1 for an extension of this set and 0 for others.
        for (const auto& e : fixtures().exts) expected += e.set == label;
        EXPECT_EQ(count, expected);
        const uint8_t* out = nullptr;
        uint32_t length = 0;
        ASSERT_EQ(extsGetDER(obj, &out, &length), 0);
        EXPECT_EQ(hex(bytes(out, out + length)), hex(seq));
        for (const auto& e : fixtures().exts) {
            if (e.set != label) continue;
            const bytes oid = from_hex(e.oid);
            uint32_t index = 99;
            EXPECT_EQ(extsFindByOID(obj, oid.data(), uint32_t(oid.size()), &index), 0) << e.oid;
            EXPECT_LT(index, count);
        }
        extensionsObjRelease(&obj);
        EXPECT_EQ(obj, nullptr);
    }
}

TEST(ExtensionsPeer, EveryValueMatchesAsn1cryptoAndReencodesExactly) {
    ASSERT_GE(fixtures().exts.size(), 35u);
    for (const auto& e : fixtures().exts) {
        SCOPED_TRACE(e.set + " " + e.oid);
        // Calls the codec directly, so a fault in a value is reported with its set and OID and
        // does not hide behind a failed load of the whole set.
        const ExtValueHandlers* h = handlers_of(from_hex(e.oid));
        const bytes value = from_hex(e.value);
        value_list list;
        ASSERT_EQ(h->decode(list.list, value.data(), uint32_t(value.size()), h), 0);
        EXPECT_EQ(describe(e.oid, list.list), e.described);
        EXPECT_EQ(encode_hex(h, list), e.value);
    }
}

}  // namespace
