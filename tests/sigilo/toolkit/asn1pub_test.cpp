// Single elements, integers, strings, constructed elements, the two time types and the time-text
// conversions; the conversions against time_model.py (Python's calendar arithmetic) on thousands
// of random times and texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cryptocore/core/cc_mem.h"
#include "sigilo/toolkit/asn1pub.h"
#include "sigilo/toolkit/derbuild.h"
#include "tests/cryptocore/alloc_failure.h"
#include "tests/cryptocore/ber_test_support.h"

namespace {

using cctest::bytes;
using cctest::from_hex;
using cctest::to_hex;

// Checks the toolkit's ASN.1 encoders and decoders with tables of hex encodings and status codes,
// where a row that expects a failure usually stops after its status. Encoders that allocate hand
// their buffer to the caller: encoded() and take() turn it into hex and free it, and other tests
// free it themselves. listOf() builds the member lists for constructed elements, which the caller
// releases. The time conversions are checked on hand-picked edges and then against a Python model.
// The last test repeats a chain of calls with allocations failing, so the helpers have to clean up
// and report failure as well.
uint32_t len(const bytes& b) { return uint32_t(b.size()); }
// The pointer is valid while the string lives, so callers keep the string in a named variable and
// pass its size separately.
const uint8_t* text(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Takes an encoder's output as hex and frees it ("" on failure).
std::string take(int status, uint8_t* out, uint32_t outLen) {
    // The hex is made before the buffer is freed below.
    std::string hex = status ? "" : to_hex(out, outLen);
    // An encoder that fails has to leave the output pointer null; otherwise the caller would free
    // a buffer it doesn't own.
    if (status) { EXPECT_EQ(out, nullptr); }
    cc_mem_free(out);
    return hex;
}

// Runs an allocating encoder and returns its output as hex ("" on failure).
template <class F>
std::string encoded(F encoder) {
    // Starting from null lets take() check the pointer after a failure without reading an
    // uninitialised value.
    uint8_t* out = nullptr;
    uint32_t outLen = 0;
    const int status = encoder(&out, &outLen);
    return take(status, out, outLen);
}

// A context whose log sink keeps the messages; the format names the module and argument 0.
struct Log {
    std::vector<std::string> messages;
    // The handler stores this object's address and ctx points to the handler, so a copied or moved
    // Log would still refer to the first one.
    ToolkitLogHandler handler{nullptr, format, sink, this};
    ToolkitCtx ctx{};
    Log() {
        ctx.tag = tkTagToolkitCtx;
        ctx.logHandlers = &handler;
    }
    static void format(ToolkitCtx*, void*, int code, int, const char** f) {
        // Static, because the caller uses the returned pointer after this function has ended.
        static const char* const withCode[] = {"%f %s0"};
        *f = code ? withCode[0] : nullptr;
    }
    static void sink(ToolkitCtx*, void* user, const char* message) {
        // user is the this pointer given to the handler above, which lets a static function reach
        // the object. The message is copied into a string.
        static_cast<Log*>(user)->messages.push_back(message);
    }
};

// Lengths up to 127 take one octet; 128 becomes 81 80 and 256 becomes 82 01 00. Tags from 31 up
// put 31 in the first octet and then 7 bits per octet, with the top bit set on all but the last,
// so 128 is written as 81 00.
TEST(Asn1Element, PutTLVTagsAndLengths) {
    const struct {
        int32_t tag;
        uint32_t cls;
        uint32_t length;
        const char* header;  // expected identifier and length octets, or a code
        int code;
    } table[] = {
        {2, 0, 1, "0201", 0},
        {16, 0, 0, "3000", 0},           // SEQUENCE always constructed
        {17, 0, 127, "317f", 0},
        {8, 0, 128, "288180", 0},
        {29, 0, 256, "3d820100", 0},
        {4, 0x20, 0x10000, "2483010000", 0},
        {30, 0, 0x1000000, "1e8401000000", 0},
        {0, 0x80, 1, "8001", 0},
        {3, 0xA0, 1, "a301", 0},
        {31, 0x80, 0, "9f1f00", 0},      // high tag-number form
        {128, 0x40, 0, "5f810000", 0},
        {0x7fffffff, 0xC0, 0, "df87ffffff7f00", 0},
        {0, 0, 0, "", 1799},             // universal numbers that cannot be written
        {11, 0, 0, "2b00", 0},
        {31, 0, 0, "", 1799},
        {-1, 0x80, 0, "", 1799},
        {2, 0x100, 0, "", 1799},         // a class bit no encoder takes
    };
    for (const auto& row : table) {
        uint32_t size = 0;
        // With no output buffer and a capacity of 0 the call just reports the size needed, which
        // the next call then gets as its capacity. No contents are passed, so the size covers the
        // identifier and length octets.
        const int status = asn1PutTLV(nullptr, row.tag, row.cls, nullptr, row.length, 0, nullptr, &size);
        EXPECT_EQ(status, row.code) << row.tag;
        if (status) continue;
        std::vector<uint8_t> out(size);
        uint32_t written = 0;
        EXPECT_EQ(asn1PutTLV(nullptr, row.tag, row.cls, nullptr, row.length, size, out.data(), &written), 0);
        EXPECT_EQ(to_hex(out.data(), written), row.header) << row.tag;

        // Read back: tag, class and length.
        std::vector<uint8_t> whole(out);
        // Adds as many zero bytes as the header announces, since the reader refuses an element
        // whose value is cut short.
        whole.resize(size + row.length);
        // Tag 0 is a valid answer in this table, so the start value is one that no row expects.
        int32_t tag = -5;
        uint32_t cls = 0, valueLen = 0;
        const uint8_t* value = nullptr;
        EXPECT_EQ(asn1GetTLV(nullptr, whole.data(), len(whole), &tag, &cls, &value, &valueLen), 0);
        EXPECT_EQ(tag, row.tag);
        EXPECT_EQ(valueLen, row.length);
        // The value isn't copied: it points into the input, right behind the header.
        EXPECT_EQ(value, whole.data() + size);
        // The encoder sets the constructed bit by itself for some universal tags, such as 16 and
        // 17, so the class bits alone are compared.
        EXPECT_EQ(cls & 0xC0, row.cls & 0xC0);
    }
    // Contents are written; a buffer one byte short is 1802.
    const uint8_t contents[] = {1, 2, 3};
    // Five bytes hold exactly two header octets and three octets of contents.
    uint8_t buffer[5];
    uint32_t written = 0;
    EXPECT_EQ(asn1PutTLV(nullptr, 4, 0, contents, 3, 5, buffer, &written), 0);
    EXPECT_EQ(to_hex(buffer, written), "0403010203");
    EXPECT_EQ(asn1PutTLV(nullptr, 4, 0, contents, 3, 4, buffer, &written), tkErrOutputSmall);
    EXPECT_EQ(asn1PutTLV(nullptr, 4, 0, contents, 3, 5, buffer, nullptr), tkErrNullArgument);
}

// 1798 stands for input that ends too early, 1797 for a form that isn't accepted and 1793 for
// missing end-of-contents octets. "0402aa" announces two octets and has one; "30800401aa00" ends
// after one of the two closing zeros.
TEST(Asn1Element, GetTLVRefusesWhatDoesNotParse) {
    const struct {
        const char* hex;
        int code;
    } table[] = {
        {"", 1798},
        {"04", 1798},
        {"0402aa", 1798},
        {"0485000000000000", 1797},     // five length octets
        {"0480", 1797},                 // indefinite primitive
        {"3080", 1793},                 // no end-of-contents octets
        {"30800401aa00", 1793},
        {"1f", 1798},
        {"1f8180", 1798},
        {"1f88808080800100", 1797},     // a tag number beyond 31 bits
    };
    for (const auto& row : table) {
        const bytes in = from_hex(row.hex);
        // data() of an empty vector may be null, which would be reported as a null argument (1799)
        // instead of as missing input. The dummy gives a real address with length 0.
        const uint8_t dummy = 0;
        int32_t tag = 0;
        uint32_t cls = 0, valueLen = 0;
        const uint8_t* value = nullptr;
        EXPECT_EQ(asn1GetTLV(nullptr, in.empty() ? &dummy : in.data(), len(in), &tag, &cls, &value,
                             &valueLen),
                  row.code)
            << row.hex;
    }
    // Indefinite lengths: the value runs to the end-of-contents octets and the class says so.
    const bytes in = from_hex("a0800401aa3080000000000500");
    int32_t tag = 0;
    uint32_t cls = 0, valueLen = 0;
    const uint8_t* value = nullptr;
    ASSERT_EQ(asn1GetTLV(nullptr, in.data(), len(in), &tag, &cls, &value, &valueLen), 0);
    EXPECT_EQ(tag, 0);
    // 0x80 is the context class, 0x20 the constructed bit and 0x200 the mark for an indefinite
    // length.
    EXPECT_EQ(cls, 0x80u | 0x20u | 0x200u);
    // The value keeps the inner element 30 80 together with its own 00 00, leaves out the outer 00
    // 00, and ignores the 05 00 that follows the element.
    EXPECT_EQ(to_hex(value, valueLen), "0401aa30800000");
    EXPECT_EQ(asn1GetTag(nullptr, in.data(), len(in), &tag, &cls), 0);
}

TEST(Asn1Element, NullArgumentsAreReportedWithTheirNames) {
    const bytes in = from_hex("020101");
    int32_t tag = 0;
    uint32_t cls = 0, valueLen = 0;
    const uint8_t* value = nullptr;
    // Each call below has one bad argument, and the messages are compared as a whole list in call
    // order, so a call that logged twice or not at all would show up too.
    Log log;
    EXPECT_EQ(asn1GetTLV(&log.ctx, nullptr, 3, &tag, &cls, &value, &valueLen), 1799);
    EXPECT_EQ(asn1GetTLV(&log.ctx, in.data(), 3, nullptr, &cls, &value, &valueLen), 1799);
    EXPECT_EQ(asn1GetTLV(&log.ctx, in.data(), 3, &tag, nullptr, &value, &valueLen), 1799);
    EXPECT_EQ(asn1GetTLV(&log.ctx, in.data(), 3, &tag, &cls, nullptr, &valueLen), 1799);
    EXPECT_EQ(asn1GetTLV(&log.ctx, in.data(), 3, &tag, &cls, &value, nullptr), 1799);
    uint32_t outLen = 0;
    uint8_t* out = nullptr;
    EXPECT_EQ(asn1EncodeInteger(&log.ctx, 2, 0, 1, nullptr, &outLen), 1799);
    EXPECT_EQ(asn1EncodeInteger(&log.ctx, 2, 0, 1, &out, nullptr), 1799);
    // All pointers are given here. An empty element has no contents to construct, so the
    // constructed bit is what gets refused, under the name tagClass.
    EXPECT_EQ(asn1EncodeEmpty(&log.ctx, 5, 0x20, &out, &outLen), 1799);
    EXPECT_EQ(log.messages, (std::vector<std::string>{
                                "asn1pub inputBER", "asn1pub tag", "asn1pub tagClass", "asn1pub value",
                                "asn1pub len", "asn1pub outputDER", "asn1pub outputLen",
                                "asn1pub tagClass"}));
}

// DER uses the shortest two's complement form. 128 needs a leading 00 because 80 alone means -128,
// and -129 needs two octets, ff 7f.
TEST(Asn1Integer, EncodeAndDecode) {
    const struct {
        int32_t value;
        const char* der;
    } table[] = {
        {0, "020100"}, {127, "02017f"}, {128, "02020080"}, {-1, "0201ff"}, {-128, "020180"},
        {-129, "0202ff7f"}, {256, "02020100"}, {INT32_MAX, "02047fffffff"},
        {INT32_MIN, "020480000000"}, {-32768, "02028000"}, {65535, "020300ffff"},
    };
    for (const auto& row : table) {
        EXPECT_EQ(encoded([&](uint8_t** o, uint32_t* n) {
                      return asn1EncodeInteger(nullptr, 2, 0, row.value, o, n);
                  }),
                  row.der);
        const bytes in = from_hex(row.der);
        int32_t tag = 0, value = 0;
        uint32_t cls = 0;
        EXPECT_EQ(asn1DecodeInteger(nullptr, in.data(), len(in), &tag, &cls, &value), 0);
        EXPECT_EQ(value, row.value);
        EXPECT_EQ(tag, 2);
    }
    // Leading octets that merely repeat the sign are skipped before the size is judged: ff ff ff
    // ff 80 shrinks to 80, which is -128. 00 80 00 00 00 can't shrink, since the 00 keeps the
    // number positive, and its value 2^31 doesn't fit an int32_t.
    const struct {
        const char* der;
        int32_t value;
        int code;
    } decodes[] = {
        {"0200", 0, 0},                    // empty contents
        {"0203000001", 1, 0},              // redundant sign bytes skipped
        {"0205ffffffff80", -128, 0},
        {"02050100000000", 0, 1797},       // five significant bytes
        {"0205008000000000", 0, 1797},
        {"8101ff", -1, 0},                 // any tag
    };
    for (const auto& row : decodes) {
        const bytes in = from_hex(row.der);
        // Starts at 99 so that the 0 expected for empty contents must have been written by the
        // decoder.
        int32_t tag = 0, value = 99;
        uint32_t cls = 0;
        EXPECT_EQ(asn1DecodeInteger(nullptr, in.data(), len(in), &tag, &cls, &value), row.code) << row.der;
        if (!row.code) { EXPECT_EQ(value, row.value) << row.der; }
    }
    const bytes in = from_hex("020101");
    int32_t tag = 0;
    uint32_t cls = 0;
    EXPECT_EQ(asn1DecodeInteger(nullptr, in.data(), len(in), &tag, &cls, nullptr), 1799);
}

TEST(Asn1Strings, OctetsAndSegmentedStrings) {
    uint8_t* out = nullptr;
    uint32_t outLen = 0;
    const bytes value = from_hex("aabbcc");
    EXPECT_EQ(encoded([&](uint8_t** o, uint32_t* n) { return asn1EncodeOctets(nullptr, 4, 0, value.data(), 3, o, n); }), "0403aabbcc");
    // A null pointer is accepted when the length is 0; two lines further down, the same null with
    // length 3 is refused.
    EXPECT_EQ(encoded([&](uint8_t** o, uint32_t* n) { return asn1EncodeOctets(nullptr, 4, 0, nullptr, 0, o, n); }), "0400");
    EXPECT_EQ(encoded([&](uint8_t** o, uint32_t* n) { return asn1EncodeOctets(nullptr, 2, 0x80, value.data(), 1, o, n); }), "8201aa");
    EXPECT_EQ(asn1EncodeOctets(nullptr, 4, 0, nullptr, 3, &out, &outLen), 1799);
    // This encoder writes the primitive form, so the constructed bit is refused.
    EXPECT_EQ(asn1EncodeOctets(nullptr, 4, 0x20, value.data(), 3, &out, &outLen), 1799);
    EXPECT_EQ(encoded([&](uint8_t** o, uint32_t* n) { return asn1EncodeEmpty(nullptr, 5, 0, o, n); }), "0500");

    // A constructed string is the concatenation of its segments, however they are nested: aa, then
    // a nested string holding bb, then cc gives aabbcc. The literals are split at element
    // boundaries to make them easier to read.
    const struct {
        const char* der;
        const char* contents;
        int code;
    } table[] = {
        {"0403aabbcc", "aabbcc", 0},
        {"0400", "", 0},
        {"2408" "0402aabb" "0402ccdd", "aabbccdd", 0},
        {"2480" "0401aa" "2480" "0401bb" "0000" "0401cc" "0000", "aabbcc", 0},
        {"2406" "0401aa" "0402bb", "", 1798},   // a segment running past the contents
        {"2403" "0401", "", 1798},
    };
    for (const auto& row : table) {
        const bytes in = from_hex(row.der);
        int32_t tag = 0;
        // Starts at 99, so the length 0 of an empty string has to come from the decoder.
        uint32_t cls = 0, length = 99;
        uint8_t* copy = nullptr;
        EXPECT_EQ(asn1DecodeOctets(nullptr, in.data(), len(in), &tag, &cls, &copy, &length), row.code) << row.der;
        if (row.code) continue;
        EXPECT_EQ(tag, 4);
        EXPECT_EQ(to_hex(copy, length), row.contents);
        // An empty string comes back as a null pointer with length 0, so callers can't take null
        // as a sign of failure.
        if (length == 0) { EXPECT_EQ(copy, nullptr); }
        cc_mem_free(copy);
        // Without a place for the copy the call still succeeds and gives the length, so it can
        // serve as a size query.
        EXPECT_EQ(asn1DecodeOctets(nullptr, in.data(), len(in), &tag, &cls, nullptr, &length), 0);
        EXPECT_EQ(length * 2, std::string(row.contents).size());
    }
    // Nesting is bounded.
    bytes deep;
    // 200 constructed strings of indefinite length around one empty string, each properly closed
    // below. The encoding is well formed, so the refusal must come from its depth.
    for (int i = 0; i < 200; ++i) deep.insert(deep.end(), {0x24, 0x80});
    deep.insert(deep.end(), {0x04, 0x00});
    for (int i = 0; i < 200; ++i) deep.insert(deep.end(), {0x00, 0x00});
    int32_t tag = 0;
    uint32_t cls = 0, length = 0;
    uint8_t* copy = nullptr;
    EXPECT_NE(asn1DecodeOctets(nullptr, deep.data(), len(deep), &tag, &cls, &copy, &length), 0);
    // The pointer has to be null still, so a caller that frees it after a failure does no harm.
    EXPECT_EQ(copy, nullptr);
}

// The first contents octet counts the unused low bits of the last octet, and the encoder clears
// those bits: ff with 3 unused becomes f8, and 0f80 with 7 unused keeps just the top bit of 80.
// The count may run from 0 to 7 and must be 0 when there are no data octets.
TEST(Asn1Strings, BitStrings) {
    const struct {
        const char* data;
        uint32_t unused;
        const char* der;
        int code;
    } encodes[] = {
        {"ff", 3, "030203f8", 0},
        {"0f80", 7, "0303070f80", 0},
        {"", 0, "030100", 0},
        {"", 1, "", 1795},
        {"ff", 8, "", 1795},
    };
    for (const auto& row : encodes) {
        bytes data = from_hex(row.data);
        const cc_ber_bits bits{data.empty() ? nullptr : data.data(), len(data), row.unused};
        uint8_t* out = nullptr;
        uint32_t outLen = 0;
        const int status = asn1EncodeBitString(nullptr, 3, 0, &bits, &out, &outLen);
        EXPECT_EQ(status, row.code) << row.data;
        // take() yields "" on failure, which is also what the failing rows list as their encoding.
        EXPECT_EQ(take(status, out, outLen), row.der);
    }
    uint8_t* out = nullptr;
    uint32_t outLen = 0;
    EXPECT_EQ(asn1EncodeBitString(nullptr, 3, 0, nullptr, &out, &outLen), 1799);

    // In segmented strings the unused bits belong to the last segment: 00 aa followed by 04 b0
    // gives aab0 with 4 unused. "0300" fails because even an empty bit string needs its count
    // octet.
    const struct {
        const char* der;
        const char* data;
        uint32_t unused;
        int code;
    } decodes[] = {
        {"030203f8", "f8", 3, 0},
        {"030100", "", 0, 0},
        {"0300", "", 0, 1797},
        {"030108", "", 0, 1797},
        {"030101", "", 0, 1797},
        {"2380" "030200aa" "030204b0" "0000", "aab0", 4, 0},
        {"2309" "030200aa" "0303000102", "aa0102", 0, 0},
    };
    for (const auto& row : decodes) {
        const bytes in = from_hex(row.der);
        int32_t tag = 0;
        uint32_t cls = 0;
        cc_ber_bits bits{};
        EXPECT_EQ(asn1DecodeBitString(nullptr, in.data(), len(in), &tag, &cls, &bits), row.code) << row.der;
        if (row.code) continue;
        EXPECT_EQ(to_hex(bits.data, bits.length), row.data);
        EXPECT_EQ(bits.unused_bits, row.unused);
        // The decoder allocates the data, and the caller frees it.
        cc_mem_free(bits.data);
    }
}

// A list object holding the encodings.
// A list object holding the encodings; null when memory runs out.
ListObj* listOf(const std::vector<std::string>& hexes) {
    ListObj* list = nullptr;
    if (listObjNew(&list)) return nullptr;
    for (const auto& h : hexes) {
        // b is gone at the end of each pass, so the list has to hold its own copy of the bytes.
        bytes b = from_hex(h);
        cc_bytes v{b.data(), len(b)};
        if (listObjAddBytes(list, &v, nullptr)) {
            // Gives back the half-built list, since the caller receives null and couldn't release
            // it.
            listObjRelease(&list);
            return nullptr;
        }
    }
    return list;
}

// Universal tag 17 sorts its members and tag 16 keeps their order. Other tags keep it too unless
// bit 0x100 is added to the class, as the third and fourth rows show with the same tag 0. Members
// compare byte by byte with a prefix first, so "04" goes before "0401aa".
TEST(Asn1Constructed, EncodeSortsSetsOnly) {
    const struct {
        int32_t tag;
        uint32_t cls;
        std::vector<std::string> members;
        const char* der;
    } table[] = {
        {17, 0, {"3100", "3000"}, "310430003100"},
        {16, 0, {"3100", "3000"}, "300431003000"},
        {0, 0x80 | 0x100, {"0201ff", "020101", "02020100"}, "a00a0201010201ff02020100"},
        {0, 0x80, {"0201ff", "020101"}, "a0060201ff020101"},
        {17, 0, {}, "3100"},
        {17, 0, {"0401aa", "0401aa", "04"}, "3107040401aa0401aa"},
        {17, 0x80, {"0201ff", "020101"}, "b1060201ff020101"},  // a context tag 17 is no SET
    };
    for (const auto& row : table) {
        ListObj* list = listOf(row.members);
        EXPECT_EQ(encoded([&](uint8_t** o, uint32_t* n) {
                      return asn1EncodeConstructed(nullptr, row.tag, row.cls, list, o, n);
                  }),
                  row.der);
        listObjRelease(&list);
    }
    uint8_t* out = nullptr;
    uint32_t outLen = 0;
    // A null list has its own code here, not the 1799 of other null arguments.
    EXPECT_EQ(asn1EncodeConstructed(nullptr, 16, 0, nullptr, &out, &outLen), tkErrNotList);
}

// The toolkit's two SET sorts, derSortMembers (the names and attribute sets it writes) and
// asn1SortSetOf (constructed elements): DER order (bytes compared, the shorter first), members with
// equal encodings kept in the order given, and O(n log n) comparisons on a SET of many members.
TEST(Asn1Constructed, SetSortsAreStableAndTakeLinearithmicComparisons) {
    // The three equal members stand at 0, 2 and 4. Sorted, 0201ff (3) comes first, then the lone
    // 04 (1), then the equal ones in their given order, which makes {3, 1, 0, 2, 4}.
    std::vector<bytes> small;
    for (const char* h : {"0401aa", "04", "0401aa", "0201ff", "0401aa"}) small.push_back(from_hex(h));
    std::vector<bytes> large;  // shorter and longer members, each value three times
    for (uint32_t i = 0; i < 3000; ++i) {
        const uint32_t v = i % 1000;
        // Values below 100 take three bytes and the others four, so both lengths occur. With i
        // running to 3000 and v = i % 1000, each value appears three times, which gives the sort
        // ties to keep in order.
        large.push_back(v < 100 ? bytes{0x02, 0x01, uint8_t(v)} : bytes{0x02, 0x02, uint8_t(v >> 8), uint8_t(v)});
    }
    std::vector<bytes> shuffled = large;
    // The fixed seed gives the same order on each run, so a failure can be repeated.
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(11));
    std::vector<bytes> reversed = large;
    std::ranges::sort(reversed, std::ranges::lexicographical_compare);
    std::ranges::reverse(reversed);
    const struct {
        const char* what;
        // A reference, because members are later recognised by the address of their bytes; the
        // vectors above therefore stay unchanged until the loop is done.
        const std::vector<bytes>& members;
        std::vector<uint32_t> order;  // expected positions of the given members; empty: computed
    } cases[] = {
        {"equal encodings", small, {3, 1, 0, 2, 4}},
        {"reversed", reversed, {}},
        {"shuffled", shuffled, {}},
    };
    for (const auto& c : cases) {
        const uint32_t n = uint32_t(c.members.size());
        std::vector<uint32_t> expected = c.order;
        if (expected.empty()) {  // by encoding, then by position
            expected.resize(n);
            std::iota(expected.begin(), expected.end(), 0u);
            // Breaking ties by position leaves a single possible order, the one a stable sort
            // produces, so this sort needn't be stable itself.
            std::ranges::sort(expected, [&](uint32_t a, uint32_t b) {
                const bytes &x = c.members[a], &y = c.members[b];
                if (x != y) return std::ranges::lexicographical_compare(x, y);
                return a < b;
            });
        }
        std::vector<cc_bytes> views;
        // cc_bytes has a non-const pointer, hence the cast. The sort rearranges these views and
        // not the bytes they point to.
        for (const bytes& m : c.members) views.push_back({const_cast<uint8_t*>(m.data()), len(m)});
        // Arming restarts the comparison counter that is read after the sort, so nothing may be
        // compared through it in between.
        cc_mem_fail_nth(0);
        derSortMembers(views.data(), n);
        const uint32_t derCompares = cc_mem_compares_since_armed();
        std::vector<uint32_t> derOrder;  // the given positions of the members, in sorted order
        for (const cc_bytes& v : views) {
            // Searches by address and not by content, because members with equal bytes would
            // otherwise be indistinguishable and a swap of two of them would go unnoticed.
            uint32_t i = 0;
            while (c.members[i].data() != v.data) ++i;
            derOrder.push_back(i);
        }

        ListObj* list = nullptr;
        ASSERT_EQ(listObjNew(&list), 0);
        for (const bytes& m : c.members) {
            cc_bytes v{const_cast<uint8_t*>(m.data()), len(m)};
            ASSERT_EQ(listObjAddBytes(list, &v, nullptr), 0);
        }
        // Remembers the item pointers before the sort, so each one can be traced to its old
        // position afterwards.
        const std::vector<void*> holders(list->list.items, list->list.items + n);
        cc_mem_fail_nth(0);
        ASSERT_EQ(asn1SortSetOf(list), 0);
        const uint32_t listCompares = cc_mem_compares_since_armed();
        std::vector<uint32_t> listOrder;
        for (uint32_t i = 0; i < n; ++i) {
            // A pointer that isn't found gives position n, which no expected order contains, so a
            // lost member fails the comparison below.
            listOrder.push_back(uint32_t(std::ranges::find(holders, list->list.items[i]) - holders.begin()));
        }
        listObjRelease(&list);

        EXPECT_EQ(derOrder, expected) << c.what;
        EXPECT_EQ(listOrder, expected) << c.what;
        // No sort can confirm an order with fewer than n - 1 comparisons, so this also proves that
        // the counter was running.
        EXPECT_GE(derCompares, n - 1) << c.what;
        // For 3000 members the limit is 48000. Sorting needs roughly n log2 n, about 34700, while
        // a quadratic sort of the reversed input would need about 4.5 million.
        EXPECT_LE(derCompares, 16 * n) << c.what;
        EXPECT_GE(listCompares, n - 1) << c.what;
        EXPECT_LE(listCompares, 16 * n) << c.what;
    }
}

// An inner element of indefinite length is copied with its closing zeros, as 30800000.
// "3005020101020102" announces five octets, so its second element is cut short and the split fails
// with 1798; a primitive element has nothing to split and gives 1797.
TEST(Asn1Constructed, SplitCopiesEachInnerElement) {
    const struct {
        const char* der;
        std::vector<std::string> members;
        int code;
    } table[] = {
        {"3006020101020102", {"020101", "020102"}, 0},
        {"3000", {}, 0},
        {"3080" "020101" "3080" "0000" "0000", {"020101", "30800000"}, 0},
        {"3005020101020102", {}, 1798},
        {"3006020101028102", {}, 1798},
        {"020101", {}, 1797},
    };
    for (const auto& row : table) {
        // The list already holds one member, so the test also sees that new elements are appended
        // behind it. Reading back starts at index 1 for that reason.
        ListObj* list = listOf({"0500"});
        const bytes in = from_hex(row.der);
        int32_t tag = 0;
        uint32_t cls = 0;
        EXPECT_EQ(asn1SplitConstructed(nullptr, in.data(), len(in), &tag, &cls, list), row.code) << row.der;
        uint32_t count = 0;
        listObjCount(list, &count);
        std::vector<std::string> got;
        for (uint32_t i = 1; i < count; ++i) {
            void* v = nullptr;
            listObjGet(list, i, &v);
            got.push_back(to_hex(*static_cast<cc_bytes*>(v)));
        }
        EXPECT_EQ(got, row.members) << row.der;  // on failure nothing is appended
        listObjRelease(&list);
    }
}

// ---- times

TEST(Asn1Time, EdgeCases) {
    // The texts have a fixed length and no terminator, so the strings below are built with an
    // explicit count.
    char utc[13];
    EXPECT_EQ(timeToUTCTimeText(nullptr, 0, utc), 0);
    EXPECT_EQ(std::string(utc, 13), "700101000000Z");
    // The last second of 2049. UTCTime has two year digits, with 50 to 99 meaning 19xx, so the
    // following second, in 2050, can't be written.
    EXPECT_EQ(timeToUTCTimeText(nullptr, 2524607999u, utc), 0);
    EXPECT_EQ(std::string(utc, 13), "491231235959Z");
    EXPECT_EQ(timeToUTCTimeText(nullptr, 2524608000u, utc), 1795);
    char gen[15];
    EXPECT_EQ(timeToGeneralizedTimeText(nullptr, UINT32_MAX, gen), 0);
    EXPECT_EQ(std::string(gen, 15), "21060207062815Z");
    EXPECT_EQ(timeToGeneralizedTimeText(nullptr, 4107542400u, gen), 0);  // 2100 has no 29 February
    EXPECT_EQ(std::string(gen, 15), "21000301000000Z");

    const uint32_t y2000 = 946684800;
    // A zone is subtracted from the local time: midnight at +0100 is 3600 seconds before midnight
    // UTC. The range is judged after that, so 23:00 on 31 December 1969 at -0100 is accepted as 0,
    // while 1970 at +0001 falls before the start. A fraction applies to the last unit given: 00.5
    // is half an hour, 1800 seconds, and 0030,25 is 30.25 minutes, 1815 seconds.
    const struct {
        const char* text;
        bool generalized;
        int64_t seconds;  // or the code
        int code;
    } table[] = {
        {"491231235959Z", false, 2524607999, 0},
        {"500101000000Z", false, 0, 1797},
        {"0001010000Z", false, y2000, 0},
        {"000101000000+0100", false, y2000 - 3600, 0},
        {"000101000000-0130", false, y2000 + 5400, 0},
        {"691231230000-0100", false, 0, 0},  // 1969 local, 1970 in UTC
        {"700101000000+0001", false, 0, 1797},
        {"000101000000+2400", false, 0, 1797},
        {"000101000000+0060", false, 0, 1797},
        {"0001010000005Z", false, 0, 1797},  // a single seconds digit
        {"000101000000", false, 0, 1797},    // no zone
        {"000101000000ZZ", false, 0, 1797},
        {"000229000000Z", false, 951782400, 0},
        {"000230000000Z", false, 0, 1797},
        {"2050010100Z", true, 2524608000, 0},
        {"19700101000000.5Z", true, 0, 0},
        {"1970010100.5Z", true, 1800, 0},
        {"197001010030,25Z", true, 1815, 0},
        {"19700101000000.000Z", true, 0, 1795},
        {"20000101000000+0130", true, y2000 - 5400, 0},
        {"20000101000000", true, y2000, 0},
        {"20991231235959Z", true, 4102444799, 0},
        {"20991231235959-0001", true, 0, 1795},
        {"19700101000000+0001", true, 0, 1795},
        {"19691231235959Z", true, 0, 1795},
        {"21000101000000Z", true, 0, 1795},
        {"20000101000000.1234567Z", true, 0, 1795},
        {"20000101000000.Z", true, 0, 1795},
        {"20000101000000.5+0000x", true, 0, 1795},
        {"20000101000000Z ", true, 0, 1795},
        {"200001010", true, 0, 1795},
        {"2000013100Z", true, 949276800, 0},
        {"2000023000Z", true, 0, 1795},
    };
    for (const auto& row : table) {
        const std::string t = row.text;
        // Starts at 7, so the rows that expect 0 show that the value was written.
        uint32_t seconds = 7;
        // The two parsers report bad text with different codes, 1797 for UTCTime and 1795 for
        // GeneralizedTime.
        const int status = row.generalized
                               ? generalizedTimeTextToTime(nullptr, text(t), uint32_t(t.size()), &seconds)
                               : utcTimeTextToTime(nullptr, text(t), uint32_t(t.size()), &seconds);
        EXPECT_EQ(status, row.code) << t;
        if (!row.code) { EXPECT_EQ(seconds, uint32_t(row.seconds)) << t; }
    }
}

TEST(Asn1Time, CalendarFormAndItsElement) {
    // Fractions are carried down to the smaller units and end in microseconds: .123 of a minute is
    // 7.38 seconds, so second is 7 and fraction 380000. The zone is taken off as well: 12.5 hours
    // is 12:30, and at +0130 that is 11:00 UTC.
    const struct {
        const char* text;
        Asn1Calendar expected;
        int code;
    } table[] = {
        {"00000101000000Z", {0, 1, 1, 0, 0, 0, 0, 0}, 0},
        {"99991231235959.999999Z", {9999, 12, 31, 23, 59, 59, 999999, 0}, 0},
        {"99991231235959-0001", {}, 1795},   // carries out of 9999
        {"00000101000000+0001", {}, 1795},   // borrows below year 0
        {"2000010112.5+0130", {2000, 1, 1, 11, 0, 0, 0, 0}, 0},
        {"200001011230.123Z", {2000, 1, 1, 12, 30, 7, 380000, 0}, 0},
        {"20000101123059.000001Z", {2000, 1, 1, 12, 30, 59, 1, 0}, 0},
        {"19000229000000Z", {}, 1795},       // 1900 is no leap year
        {"20000229000000Z", {2000, 2, 29, 0, 0, 0, 0, 0}, 0},
    };
    for (const auto& row : table) {
        const std::string t = row.text;
        Asn1Calendar c{};
        EXPECT_EQ(generalizedTimeTextToCalendar(nullptr, text(t), uint32_t(t.size()), &c), row.code) << t;
        if (row.code) continue;
        const Asn1Calendar& e = row.expected;
        // Compared as one vector, so a mismatch prints the whole calendar and not a single field.
        EXPECT_EQ(std::vector<uint32_t>({c.year, c.month, c.day, c.hour, c.minute, c.second, c.fraction}),
                  std::vector<uint32_t>({e.year, e.month, e.day, e.hour, e.minute, e.second, e.fraction}))
            << t;
        EXPECT_EQ(c.zoneOffset, 0);
    }

    // The last field of the calendar is the zone in minutes: 00:30 at +60 is 23:30 on the day
    // before. Trailing zeros of the fraction are dropped, so 120 microseconds become .00012. The
    // 9999 row fails because one minute west of UTC carries it into year 10000, and 1000000 is one
    // past the largest fraction.
    const struct {
        Asn1Calendar in;
        const char* text;
        int code;
    } encodes[] = {
        {{2000, 1, 1, 0, 0, 0, 0, 0}, "20000101000000Z", 0},
        {{2000, 1, 1, 0, 30, 0, 500000, 60}, "19991231233000.5Z", 0},  // the zone folded in
        {{2000, 1, 1, 0, 0, 0, 120, 0}, "20000101000000.00012Z", 0},
        {{9999, 12, 31, 23, 59, 0, 0, -1}, "", 1795},
        {{2000, 2, 30, 0, 0, 0, 0, 0}, "", 1795},
        {{2000, 1, 1, 0, 0, 0, 1000000, 0}, "", 1795},
    };
    for (const auto& row : encodes) {
        uint8_t* out = nullptr;
        uint32_t outLen = 0;
        const int status = asn1EncodeGeneralizedTime(nullptr, 24, 0, &row.in, &out, &outLen);
        EXPECT_EQ(status, row.code) << row.text;
        if (row.code) continue;
        const std::string t = row.text;
        // 18 is tag 24 in hex. The texts are shorter than 128 characters, so the length fits in
        // one octet.
        EXPECT_EQ(to_hex(out, outLen), "18" + to_hex(bytes{uint8_t(t.size())}) + to_hex(text(t), uint32_t(t.size())));
        // Decoded again: the normalised calendar.
        Asn1Calendar back{};
        int32_t tag = 0;
        uint32_t cls = 0;
        ASSERT_EQ(asn1DecodeGeneralizedTime(nullptr, out, outLen, &tag, &cls, &back), 0);
        EXPECT_EQ(tag, 24);
        // Zones are whole minutes, so folding one in can't alter the fraction.
        EXPECT_EQ(back.fraction, row.in.fraction);
        EXPECT_EQ(back.zoneOffset, 0);
        cc_mem_free(out);
    }
}

TEST(Asn1Time, AgreesWithPythonsCalendar) {
    // Falls back to the current directory when the variable isn't set, which works when the test
    // is started from the project root.
    const char* root = std::getenv("PROJECT_SOURCE_DIR");
    const std::string script = std::string(root ? root : ".") + "/tests/sigilo/toolkit/time_model.py";
    std::istringstream lines(tokencode_test::run_python(script, "20261216"));
    std::string line;
    int cases = 0;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string kind, input, expected;
        // Fields are split at white space, so a line holds a kind, an input without blanks and the
        // expected text, with ERR standing for a refusal.
        words >> kind >> input >> expected;
        ++cases;
        std::string got;
        if (kind == "U2T" || kind == "G2T") {
            const uint32_t t = uint32_t(std::stoull(input));
            // Room for the longer of the two forms; neither is terminated, so the length is given
            // when the string is built.
            char buffer[15];
            const int status = kind == "U2T" ? timeToUTCTimeText(nullptr, t, buffer)
                                             : timeToGeneralizedTimeText(nullptr, t, buffer);
            got = status ? "ERR" : std::string(buffer, kind == "U2T" ? 13 : 15);
        } else if (kind == "UT" || kind == "GT") {
            uint32_t t = 0;
            const int status = kind == "UT" ? utcTimeTextToTime(nullptr, text(input), uint32_t(input.size()), &t)
                                            : generalizedTimeTextToTime(nullptr, text(input), uint32_t(input.size()), &t);
            // Checks the code on its own, because the comparison below sees just ERR and would
            // accept a failure for an unrelated reason.
            EXPECT_TRUE(status == 0 || status == (kind == "UT" ? 1797 : 1795)) << line;
            got = status ? "ERR" : std::to_string(t);
        } else {
            Asn1Calendar c{};
            const int status = generalizedTimeTextToCalendar(nullptr, text(input), uint32_t(input.size()), &c);
            char buffer[48];
            // Runs after a failure too, which is harmless because c starts zeroed and the text is
            // used just on success.
            snprintf(buffer, sizeof buffer, "%04u%02u%02u%02u%02u%02u.%06u", c.year, c.month, c.day,
                     c.hour, c.minute, c.second, c.fraction);
            got = status ? "ERR" : buffer;
        }
        EXPECT_EQ(got, expected) << line;
    }
    // If the script printed nothing, the loop would check nothing and still pass, so the number of
    // cases is checked as well.
    EXPECT_GT(cases, 10000);
}

// UTCTime and GeneralizedTime fields of a template.
TEST(Asn1Time, TemplateHandlers) {
    // The number in each entry is an index into the fields array: 1 leads to notBefore and 2 to
    // notAfter. 0x17 and 0x18 are the tags of UTCTime and GeneralizedTime.
    const cc_ber_template_entry validity[] = {
        {cc_ber_tag_sequence, nullptr, nullptr, 0, "Validity"},
        {0x17, asn1UTCTimeDecodeHandler, asn1UTCTimeEncodeHandler, 1, "notBefore"},
        {0x18 | cc_ber_optional, asn1GeneralizedTimeDecodeHandler, asn1GeneralizedTimeEncodeHandler, 2,
         "notAfter"},
        {cc_ber_end, nullptr, nullptr, 0, nullptr},
    };
    uint32_t notBefore = 0, notAfter = 0;
    const bytes in = from_hex("3020170d3030303130313030303030305a180f32313030303130313030303030305a");
    void* fields[] = {nullptr, &notBefore, &notAfter};
    // The second time is the first second of 2100, past what the conversion to seconds takes, and
    // the handler's code comes back through the template decoder unchanged.
    EXPECT_EQ(cc_ber_decode(validity, nullptr, in.data(), len(in), nullptr, fields), 1795);  // 2100
    const bytes ok = from_hex("3020170d3030303130313030303030305a180f32303939313233313233353935395a");
    ASSERT_EQ(cc_ber_decode(validity, nullptr, ok.data(), len(ok), nullptr, fields), 0);
    EXPECT_EQ(notBefore, 946684800u);
    EXPECT_EQ(notAfter, 4102444799u);
    EXPECT_EQ(cctest::encode_hex(validity, fields), to_hex(ok));
    // A null pointer stands for an absent value. The entry is optional, so it is left out and the
    // sequence shrinks to 2 + 13 = 15 octets, 0f.
    void* onlyFirst[] = {nullptr, &notBefore, nullptr};
    EXPECT_EQ(cctest::encode_hex(validity, onlyFirst), "300f170d3030303130313030303030305a");
    // The first second of 2050 has no UTCTime form, so the handler must fail and take the whole
    // encoding with it.
    notBefore = 2524608000u;
    int status = 0;
    EXPECT_EQ(cctest::encode_hex(validity, fields, &status), "");
    EXPECT_NE(status, 0);
}

TEST(Asn1Encoders, EveryAllocationFailureIsReported) {
    // Steps that do work run just while status is 0, so the value returned is that of the first
    // failure, while the frees and the list release are reached whatever the status.
    cctest::for_every_allocation(
        [] {
            uint8_t* out = nullptr;
            uint32_t outLen = 0;
            int status = asn1EncodeInteger(nullptr, 2, 0, -129, &out, &outLen);
            // The same out pointer is reused and freed after each encoder, even when later ones
            // are skipped. That works because a failing encoder leaves it null; a stale address
            // would be freed twice.
            cc_mem_free(out);
            const Asn1Calendar c{2000, 1, 1, 0, 0, 0, 5, 0};
            if (!status) status = asn1EncodeGeneralizedTime(nullptr, 24, 0, &c, &out, &outLen);
            cc_mem_free(out);
            ListObj* list = listOf({"3100", "3000"});
            // A null list means that building it ran out of memory. An earlier failure is still
            // the one reported, and there is no list to release on this path.
            if (!list) return status ? status : int(tkErrMemory);
            if (!status) status = asn1EncodeConstructed(nullptr, 17, 0, list, &out, &outLen);
            cc_mem_free(out);
            const bytes seq = from_hex("3080020101020102" "0000");
            int32_t tag = 0;
            uint32_t cls = 0;
            // The list still holds its two members from before, and the split elements are added
            // to them, so one release at the end covers both.
            if (!status) status = asn1SplitConstructed(nullptr, seq.data(), len(seq), &tag, &cls, list);
            const bytes str = from_hex("2408" "0402aabb" "0402ccdd");
            uint8_t* copy = nullptr;
            uint32_t copyLen = 0;
            if (!status) status = asn1DecodeOctets(nullptr, str.data(), len(str), &tag, &cls, &copy, &copyLen);
            cc_mem_free(copy);
            listObjRelease(&list);
            return status;
        },
        {tkErrMemory});
}

}  // namespace
