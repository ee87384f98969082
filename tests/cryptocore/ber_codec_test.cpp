// The template codec and its element handlers on small fixtures: lengths, indefinite forms,
// OPTIONAL and missing rows, SET OF sorting, explicit tags, iterators, integers, bit strings,
// UTCTime, the value routines and the error path text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "cryptocore/ber/cc_ber_handlers.h"
#include "cryptocore/ber/cc_ber_templates.h"
#include "tests/cryptocore/ber_test_support.h"

namespace {

using namespace cctest;

// Closes the rows under a SEQUENCE header. The tables below that hold a single primitive, or a SET
// OF header and its element row, go without it.
constexpr cc_ber_template_entry end_row = {cc_ber_end, nullptr, nullptr, 0, nullptr};

TEST(BerLengths, ShortestFormsAreWritten) {
    struct row {
        uint32_t length;
        const char* header;
    };
    // Up to 127 the length is its own octet; from 128 on, the first octet is 0x80 plus the number
    // of length octets. So 255 gives 81 ff and 256 gives 82 01 00. The values sit on both sides of
    // each step.
    for (const row& r : {row{127, "047f"}, row{128, "048180"}, row{255, "0481ff"},
                         row{256, "04820100"}, row{65535, "0482ffff"}, row{65536, "0483010000"},
                         row{0x1000000, "048401000000"}}) {
        uint8_t header[8];
        uint32_t size = 0;
        // With null contents just the header is written and counted, so the buffer need not have
        // room for r.length octets. Even the 0x1000000 row takes six octets here.
        ASSERT_EQ(cc_ber_write_tlv(header, &size, sizeof header, 0x04, nullptr, nullptr, r.length), 0);
        EXPECT_EQ(to_hex(header, size), r.header);
    }
    // A null output with no room asks for the size. For 300 that is 04 82 01 2c, four octets, and
    // the contents are not added because none are passed.
    uint32_t size = 0;
    EXPECT_EQ(cc_ber_write_tlv(nullptr, &size, 0, 0x04, nullptr, nullptr, 300), 0);
    EXPECT_EQ(size, 4u);
    // One octet short: a two-octet header and two octets of contents need four.
    uint8_t small[3];
    const uint8_t contents[2] = {1, 2};
    EXPECT_EQ(cc_ber_write_tlv(small, &size, 3, 0x04, nullptr, contents, 2), cc_ber_err_output_small);
    uint8_t* out = nullptr;
    uint32_t n = 0;
    // The allocating form hands the buffer to the caller, who releases it with cc_mem_free.
    ASSERT_EQ(cc_ber_encode_tlv_alloc(0x04, contents, 2, &out, &n), 0);
    EXPECT_EQ(to_hex(out, n), "04020102");
    cc_mem_free(out);
}

TEST(BerRead, HeadersAndElementLengths) {
    struct row {
        const char* hex;
        int status;
        uint32_t total;     // from cc_ber_element_length
    };
    // Input that ends too early is truncated, while a form the codec refuses is malformed. 04 85
    // holds the length 1 in five octets and is refused for its width, not its value. For an
    // indefinite element the total takes in the end-of-contents octets: 2 + 3 + 3 + 2 = 10, and
    // for the nested pair 4 + 4 = 8.
    const row rows[] = {
        {"", cc_ber_err_truncated, 0},
        {"30", cc_ber_err_truncated, 0},
        {"1f", cc_ber_err_truncated, 0},          // high tag number without its octets
        {"1f81", cc_ber_err_truncated, 0},
        {"1f8101", cc_ber_err_truncated, 0},      // no length octet after the tag
        {"1f810100", 0, 4},
        {"0480", cc_ber_err_malformed, 0},        // indefinite primitive
        {"0485000000000100", cc_ber_err_malformed, 0},
        {"0482ff", cc_ber_err_truncated, 0},
        {"040301", cc_ber_err_truncated, 0},
        {"3080020105020106 0000", 0, 10},
        {"308030800000 0000", 0, 8},
        {"3080020105", cc_ber_err_truncated, 0},  // no end-of-contents octets
    };
    for (const row& r : rows) {
        const bytes in = from_hex(r.hex);
        uint32_t total = 0;
        EXPECT_EQ(cc_ber_element_length(&total, in.data(), uint32_t(in.size())), r.status) << r.hex;
        if (r.status == 0) {
            EXPECT_EQ(total, r.total) << r.hex;
        }
    }
    const bytes seq = from_hex("3003020105");
    uint32_t total = 0, tag = 0, tag_octets = 0;
    cc_bytes contents{};
    // The total counts the header, while contents is just what follows it: five octets in all,
    // three of them contents.
    ASSERT_EQ(cc_ber_read_tlv(&total, &tag, &tag_octets, &contents, seq.data(), 5), 0);
    EXPECT_EQ(total, 5u);
    EXPECT_EQ(tag, 0x30u);
    EXPECT_EQ(to_hex(contents), "020105");
    EXPECT_EQ(cc_ber_expect_tag(0x31, seq.data(), 5, &contents), cc_ber_err_malformed);
    // Six of the seven octets are passed, so the second end octet is out of reach. cc_ber_read_tlv
    // still succeeds, since it looks no further than the header and reports an indefinite length
    // as a total of 0. A caller must test for that 0 before stepping over the element.
    // cc_ber_expect_tag takes definite lengths and refuses the same input although the tag
    // matches.
    const bytes indefinite = from_hex("308002010500 00");
    EXPECT_EQ(cc_ber_read_tlv(&total, &tag, &tag_octets, &contents, indefinite.data(), 6), 0);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(cc_ber_expect_tag(0x30, indefinite.data(), 6, &contents), cc_ber_err_malformed);
}

// SEQUENCE { INTEGER a, OPTIONAL INTEGER b, OPTIONAL OCTET STRING c }
const cc_ber_template_entry three_rows[] = {
    {cc_ber_tag_sequence, nullptr, nullptr, 0, "Three"},
    {cc_ber_tag_integer, cc_ber_get_unsigned, cc_ber_put_unsigned, 1, "a"},
    {cc_ber_tag_integer | cc_ber_optional, cc_ber_get_unsigned, cc_ber_put_unsigned, 2, "b"},
    {cc_ber_tag_octet_string | cc_ber_optional, cc_ber_get_contents, cc_ber_put_contents, 3, "c"},
    end_row,
};

struct three {
    cc_bytes a{}, b{}, c{};
    // Slot i serves the row whose field number is i; slot 0 belongs to the header row and stays
    // null. The slots hold the addresses of this object's own members, so a copy of the struct
    // would still fill the original.
    void* ptr[4] = {nullptr, &a, &b, &c};
    bytes in;  // the fields point into it
    // The input is kept in the object because the decoded fields are views that must outlive the
    // call. A second decode replaces it, so views from an earlier one must be read before that.
    int decode(const std::string& hex, char** path = nullptr) {
        in = from_hex(hex);
        if (path) {
            return cc_ber_decode_with_path(three_rows, nullptr, in.data(), uint32_t(in.size()),
                                           nullptr, ptr, path);
        }
        return cc_ber_decode(three_rows, nullptr, in.data(), uint32_t(in.size()), nullptr, ptr);
    }
};

TEST(BerDecode, OptionalRowsMissingRowsAndLeftovers) {
    three t;
    EXPECT_EQ(t.decode("3003020105"), 0);
    EXPECT_EQ(to_hex(t.a), "05");
    EXPECT_EQ(t.b.data, nullptr);
    three u;
    // Tag 04 does not match the optional INTEGER b, so that row is passed over and the same
    // element is tried against c.
    EXPECT_EQ(u.decode("3006020105040100"), 0);  // b absent, c present
    EXPECT_EQ(u.b.data, nullptr);
    EXPECT_EQ(to_hex(u.c), "00");
    three v;
    // The last octet, 04, matches row c but has no length octet after it.
    EXPECT_EQ(v.decode("3007020105020106 04"), cc_ber_err_truncated);
    // Two zero octets inside a definite length do not end anything; they count as an element that
    // no row takes.
    EXPECT_EQ(v.decode("3008020105020106 0000"), cc_ber_err_leftover);
    EXPECT_EQ(v.decode("3008020105020106 0500"), cc_ber_err_leftover);  // a NULL no row takes
    char* path = nullptr;
    // The path names the row that was waiting for an element, here a, which found tag 04 in place
    // of an INTEGER. The text is allocated and the caller frees it.
    EXPECT_EQ(v.decode("3003040100", &path), cc_ber_err_tag);
    EXPECT_STREQ(path, "Three.a");
    cc_mem_free(path);
    // With no element left at all, a required row is reported as missing, not as a wrong tag.
    EXPECT_EQ(v.decode("3000", &path), cc_ber_err_missing);
    EXPECT_STREQ(path, "Three.a");
    cc_mem_free(path);
    three w;
    // The address of cc_ber_skip is the marker: a slot that points to it takes its row out of the
    // template for this call.
    w.ptr[1] = &cc_ber_skip;
    EXPECT_EQ(w.decode("3000"), 0);  // a row skipped by the caller is not required
    three x;
    EXPECT_EQ(x.decode("3080020105000 0"), 0);
    EXPECT_EQ(to_hex(x.a), "05");
    EXPECT_EQ(x.decode("3080020105"), cc_ber_err_truncated);
    // All three rows are filled when 01 02 00 00 comes up. It reads as one element whose contents
    // are the two zeros, so no end-of-contents octets remain either. The surplus element is what
    // gets reported, not the missing end.
    EXPECT_EQ(x.decode("3080020105020106040100 0102 0000"), cc_ber_err_leftover);
}

TEST(BerDecode, AFailedDecodeLeavesNoHalfFilledFields) {
    // The first two integers decode, the third is truncated.
    const bytes in = from_hex("300b 020105 020106 04050102");
    three t;
    t.in = in;
    EXPECT_EQ(cc_ber_decode(three_rows, nullptr, t.in.data(), uint32_t(t.in.size()), nullptr, t.ptr),
              cc_ber_err_truncated);
    EXPECT_EQ(t.a.data, nullptr);
    EXPECT_EQ(t.b.data, nullptr);
    const bytes sig = from_hex("3008 020300ff01 0202");  // r decodes, s is cut short
    uint8_t r_buf[4] = {}, s_buf[4] = {};
    cc_bytes r{r_buf, 4}, s{s_buf, 4};
    void* g[] = {nullptr, &r, &s};
    EXPECT_EQ(cc_ber_decode(cc_ber_tmpl_dsa_signature, nullptr, sig.data(), uint32_t(sig.size()),
                            nullptr, g),
              cc_ber_err_truncated);
    EXPECT_EQ(to_hex(r_buf, 4), "00000000");
    uint16_t expected_version = 0;
    cc_bytes oid{}, parameters{}, key{};
    void* pki[] = {nullptr, &expected_version, &oid, &parameters, &key};
    // The lengths add up here: 3 + 2 + 11 = 16 = 0x10. The fault therefore shows up when the
    // version and the OID have already been read, and the OID view has to be put back to null on
    // the way out.
    const bytes bad = from_hex("3010 020100 300b 0609 2a864886f70d010101");
    EXPECT_EQ(cc_ber_decode(cc_ber_tmpl_private_key_info, nullptr, bad.data(), uint32_t(bad.size()),
                            nullptr, pki),
              cc_ber_err_missing);  // no privateKey after the algorithm
    EXPECT_EQ(expected_version, 0);
    EXPECT_EQ(oid.data, nullptr);
}

TEST(BerDecode, IndefiniteRsaPublicKeyReadsAsItsDerForm) {
    // SEQUENCE { INTEGER 0x00C5, INTEGER 3 } in indefinite form.
    const bytes ber = from_hex("3080020200c50201030000");
    cc_bytes n{}, e{};
    void* f[] = {nullptr, &n, &e};
    uint32_t used = 0;
    ASSERT_EQ(cc_ber_decode(cc_ber_tmpl_rsa_public_key, nullptr, ber.data(), uint32_t(ber.size()),
                            &used, f),
              0);
    // The count of octets used takes in the two end-of-contents octets, so a caller can go
    // straight on to what follows the element.
    EXPECT_EQ(used, ber.size());
    EXPECT_EQ(to_hex(n), "c5");
    // The same slots serve both directions. Decoding dropped the leading 00 of 00 c5, and encoding
    // puts it back because c5 has its top bit set: 4 + 3 octets of contents under a definite
    // length of 7.
    EXPECT_EQ(encode_hex(cc_ber_tmpl_rsa_public_key, f), "3007020200c5020103");
}

TEST(BerDecode, NestingIsBounded) {
    bytes deep;
    // Each of the 200 openings gets its own end-of-contents pair below, so the input is well
    // formed and depth is the one reason left to refuse it.
    for (int i = 0; i < 200; ++i) {
        deep.push_back(0x30);
        deep.push_back(0x80);
    }
    for (int i = 0; i < 200; ++i) {
        deep.push_back(0);
        deep.push_back(0);
    }
    uint32_t total = 0;
    EXPECT_EQ(cc_ber_element_length(&total, deep.data(), uint32_t(deep.size())), cc_ber_err_malformed);
    cc_bytes whole{};
    // A row for an element of any tag has to find where that element ends, so the nesting limit
    // must hold on this way in as well.
    const cc_ber_template_entry any_row[] = {{cc_ber_any, nullptr, nullptr, 1, "any"}};
    void* f[] = {nullptr, &whole};
    EXPECT_EQ(cc_ber_decode(any_row, nullptr, deep.data(), uint32_t(deep.size()), nullptr, f),
              cc_ber_err_malformed);
}

// SET OF INTEGER through an iterator over a list of values.
struct int_list {
    const char* const* hex;
    size_t count;
    // Index of the value to hand out next. The iterator moves it and does not set it back, so a
    // list serves one encoding.
    size_t next;
    // Owns the octets that value points to. The next call of iterate replaces them, so the encoder
    // has to be done with one element before it asks for another.
    bytes current;
    cc_bytes value;
};

// Called by the encoder before each element of the SET OF. It either loads the next value into the
// object the element row reads from, or ends the list by emitting cc_ber_end; returning 0 without
// emitting means that another element is ready.
int iterate(cc_ber_encoder* e, uint32_t, const uint8_t*, const void* v) {
    auto* list = static_cast<int_list*>(const_cast<void*>(v));
    // Tested before a value is read, so an empty list ends on the first call and gives a header
    // with no contents, 31 00.
    if (list->next == list->count) return cc_ber_emit(e, cc_ber_end, nullptr, nullptr, 0);
    list->current = from_hex(list->hex[list->next++]);
    list->value = {list->current.data(), uint32_t(list->current.size())};
    return 0;
}

// On encoding, the header row's slot carries the list to iterate, and the second row is applied
// again for every element. Decoding needs no iterator, so the header's slot may then be null.
const cc_ber_template_entry set_of_ints[] = {
    {cc_ber_tag_set | cc_ber_of, nullptr, iterate, 1, "Values"},
    {cc_ber_tag_integer, cc_ber_get_unsigned, cc_ber_put_unsigned, 2, "value"},
};

// Encodes the values through set_of_ints, or through a copy of it with another header when
// tag_flags is given. Zero means the table as it stands, so it cannot be passed as a header of its
// own.
std::string encode_list(const std::vector<const char*>& values, uint32_t tag_flags = 0) {
    int_list list{values.data(), values.size(), 0, {}, {}};
    // The element row's slot is fixed at the address of list.value, and iterate changes what lies
    // there between elements.
    void* f[] = {nullptr, &list, &list.value};
    if (!tag_flags) return encode_hex(set_of_ints, f);
    cc_ber_template_entry rows[2] = {set_of_ints[0], set_of_ints[1]};
    rows[0].tag_flags = tag_flags;
    return encode_hex(rows, f);
}

TEST(BerEncode, SetOfMembersAreSortedAndEmptyListsWritten) {
    EXPECT_EQ(encode_list({"05", "03"}), "3106020103020105");
    // Encodings compare as bytes: 02 01 .. sorts before 02 02 ..
    EXPECT_EQ(encode_list({"0100", "05", "03"}), "310a02010302010502020100");
    EXPECT_EQ(encode_list({}), "3100");
    // SEQUENCE OF keeps the order in which the iterator delivers: 05 stays before 03.
    EXPECT_EQ(encode_list({"05", "03"}, cc_ber_tag_sequence | cc_ber_of), "3006020105020103");
    EXPECT_EQ(encode_list({}, cc_ber_tag_sequence | cc_ber_of), "3000");
    // An implicitly tagged SET OF is sorted too.
    EXPECT_EQ(encode_list({"05", "03"}, 0xA0 | cc_ber_implicit | cc_ber_implicit_set | cc_ber_of),
              "a006020103020105");
}

TEST(BerEncode, SetOfDecodesEveryElement) {
    const bytes in = from_hex("3106020103020105");
    cc_bytes value{};
    // Slot 1 is null because the header row has nothing to store when decoding.
    void* f[] = {nullptr, nullptr, &value};
    ASSERT_EQ(cc_ber_decode(set_of_ints, nullptr, in.data(), uint32_t(in.size()), nullptr, f), 0);
    EXPECT_EQ(to_hex(value), "05");  // each element lands in the same field; the last stays
    const bytes bad = from_hex("3106020103040105");
    char* path = nullptr;
    EXPECT_EQ(cc_ber_decode_with_path(set_of_ints, nullptr, bad.data(), uint32_t(bad.size()),
                                      nullptr, f, &path),
              cc_ber_err_tag);
    // The index counts from zero, so [1] is the second element. It follows the header's name, and
    // the element row's own name does not appear.
    EXPECT_STREQ(path, "Values[1]");
    cc_mem_free(path);
}

TEST(BerEncode, ExplicitTagsAndSkippedRows) {
    // The row with tag 0xA0 wraps just the row after it, so y lies outside the tag though no end
    // row stands between them.
    const cc_ber_template_entry tagged[] = {
        {cc_ber_tag_sequence, nullptr, nullptr, 0, "T"},
        {0xA0, nullptr, nullptr, 0, "tag"},
        {cc_ber_tag_integer | cc_ber_optional, cc_ber_get_unsigned, cc_ber_put_unsigned, 1, "x"},
        {cc_ber_tag_integer, cc_ber_get_unsigned, cc_ber_put_unsigned, 2, "y"},
        end_row,
    };
    uint8_t seven = 7;
    cc_bytes y{&seven, 1};
    void* f[] = {nullptr, nullptr, &y};
    // x is optional and has no value, yet its explicit tag is still written, empty: a0 00 and then
    // y, five octets of contents.
    EXPECT_EQ(encode_hex(tagged, f), "3005a000020107");
    cc_bytes x{&seven, 1};
    f[1] = &x;
    // With x present the tag holds its three octets: 2 + 3 + 3 = 8 octets of contents.
    EXPECT_EQ(encode_hex(tagged, f), "3008a003020107020107");
    const bytes in = from_hex("3008a003020107020107");
    cc_bytes dx{}, dy{};
    void* d[] = {nullptr, &dx, &dy};
    ASSERT_EQ(cc_ber_decode(tagged, nullptr, in.data(), uint32_t(in.size()), nullptr, d), 0);
    EXPECT_EQ(to_hex(dx), "07");
    // A row the caller skips contributes nothing.
    cc_ber_template_entry skippable[5];
    std::memcpy(skippable, tagged, sizeof tagged);
    // The tag row gets a slot of its own so that it can be skipped. Skipping the tag takes x along
    // with it although x has a value, and one INTEGER is left.
    skippable[1].field = 3;
    void* s[] = {nullptr, &x, &y, &cc_ber_skip};
    EXPECT_EQ(encode_hex(skippable, s), "3003020107");
    // A required primitive without a value.
    void* missing[] = {nullptr, nullptr, nullptr};
    cc_bytes out{};
    char* path = nullptr;
    EXPECT_EQ(cc_ber_encode_with_path(tagged, nullptr, missing, &out, &path), cc_err_general);
    EXPECT_STREQ(path, "T.y");
    cc_mem_free(path);
}

TEST(BerEncode, FixedBufferAndOutputTooSmall) {
    uint8_t five = 5;
    cc_bytes a{&five, 1};
    void* f[] = {nullptr, &a, nullptr, nullptr};
    uint8_t buffer[5];
    uint32_t length = 0;
    // The encoding takes five octets: a buffer of exactly that size is enough, and one octet less
    // is refused.
    ASSERT_EQ(cc_ber_encode_fixed(three_rows, nullptr, f, buffer, 5, &length), 0);
    EXPECT_EQ(to_hex(buffer, length), "3003020105");
    EXPECT_EQ(cc_ber_encode_fixed(three_rows, nullptr, f, buffer, 4, &length), cc_ber_err_output_small);
}

TEST(BerHandlers, UnsignedAndSignedIntegers) {
    struct row {
        const char* value;
        const char* der;
    };
    // Leading zeros go, and one 00 comes back where the first octet would otherwise read as
    // negative. 00 00 01 7f becomes 01 7f with no padding, while 80 becomes 00 80. An empty value
    // is written as zero.
    for (const row& r : {row{"", "020100"}, row{"00", "020100"}, row{"80", "02020080"},
                         row{"0000017f", "0202017f"}, row{"ff", "020200ff"}}) {
        const bytes v = from_hex(r.value);
        cc_bytes value{const_cast<uint8_t*>(v.data()), uint32_t(v.size())};
        void* f[] = {nullptr, &value};
        EXPECT_EQ(encode_hex(cc_ber_tmpl_dsa_public_value, f), r.der) << r.value;
    }
    struct decode_row {
        const char* der;
        int status;
        const char* value;
    };
    // Zero decodes to an empty value, the counterpart of the empty value encoding as 00. An
    // INTEGER without contents and a negative one, such as 80 with no 00 before it, are refused.
    for (const decode_row& r : {decode_row{"02020080", 0, "80"}, decode_row{"020100", 0, ""},
                                decode_row{"0200", cc_err_malformed, ""},
                                decode_row{"020180", cc_err_malformed, ""}}) {
        const bytes in = from_hex(r.der);
        cc_bytes value{};
        void* f[] = {nullptr, &value};
        EXPECT_EQ(cc_ber_decode(cc_ber_tmpl_dsa_public_value, nullptr, in.data(),
                                uint32_t(in.size()), nullptr, f),
                  r.status)
            << r.der;
        if (!r.status) {
            EXPECT_EQ(to_hex(value), r.value);
        }
    }
    const cc_ber_template_entry signed_row[] = {
        {cc_ber_tag_integer, cc_ber_get_signed, cc_ber_put_signed, 1, "v"}};
    // Signed values lose those leading octets that merely repeat the sign: ff ff 80 shrinks to 80.
    // 00 80 keeps its 00, since without it 128 would read as -128.
    for (const row& r : {row{"00007f", "02017f"}, row{"ffff80", "020180"}, row{"0080", "02020080"},
                         row{"ff", "0201ff"}}) {
        const bytes v = from_hex(r.value);
        cc_bytes value{const_cast<uint8_t*>(v.data()), uint32_t(v.size())};
        void* f[] = {nullptr, &value};
        EXPECT_EQ(encode_hex(signed_row, f), r.der) << r.value;
        const bytes in = from_hex(r.der);
        cc_bytes back{};
        void* g[] = {nullptr, &back};
        ASSERT_EQ(cc_ber_decode(signed_row, nullptr, in.data(), uint32_t(in.size()), nullptr, g), 0);
        // The contents begin after a tag octet and a one-octet length. Unlike an unsigned value,
        // the signed one comes back with its sign octet, so 00 80 stays two octets.
        EXPECT_EQ(to_hex(back), to_hex(in.data() + 2, in[1]));
    }
    // An empty value counts as zero for the unsigned handler but is an error for the signed one.
    cc_bytes empty{};
    void* f[] = {nullptr, &empty};
    int status = 0;
    encode_hex(signed_row, f, &status);
    EXPECT_EQ(status, cc_err_general);  // 2052: no signed value
    // Fixed-size unsigned values are right-aligned.
    const bytes sig = from_hex("3008020300ff01020101");
    uint8_t r_buf[4], s_buf[4];
    // A field that arrives with a buffer and a length is filled in place, and the length says how
    // wide the result must be. 00 ff 01 loses its sign octet and is padded on the left to 00 00 ff
    // 01.
    cc_bytes r{r_buf, 4}, s{s_buf, 4};
    void* g[] = {nullptr, &r, &s};
    ASSERT_EQ(cc_ber_decode(cc_ber_tmpl_dsa_signature, nullptr, sig.data(), uint32_t(sig.size()),
                            nullptr, g),
              0);
    EXPECT_EQ(to_hex(r), "0000ff01");
    EXPECT_EQ(to_hex(s), "00000001");
    // ff 01 needs two octets after the sign octet is gone, so a one-octet buffer is refused and
    // the value is not cut.
    cc_bytes tiny{r_buf, 1};
    void* h[] = {nullptr, &tiny, &s};
    EXPECT_EQ(cc_ber_decode(cc_ber_tmpl_dsa_signature, nullptr, sig.data(), uint32_t(sig.size()),
                            nullptr, h),
              cc_err_malformed);
}

TEST(BerHandlers, SmallIntegers) {
    const cc_ber_template_entry u16[] = {
        {cc_ber_tag_integer, cc_ber_get_uint16, cc_ber_put_uint16, 1, "v"}};
    const cc_ber_template_entry u32[] = {
        {cc_ber_tag_integer, cc_ber_get_uint32, cc_ber_put_uint32, 1, "v"}};
    // The top bit is set, so the two value octets need a 00 in front and the contents grow to
    // three.
    uint16_t a = 0x8000;
    void* f[] = {nullptr, &a};
    EXPECT_EQ(encode_hex(u16, f), "0203008000");
    uint32_t b = 0xFFFFFFFF;
    void* g[] = {nullptr, &b};
    EXPECT_EQ(encode_hex(u32, g), "020500ffffffff");
    // 65536 is one more than a uint16_t can hold but fits in a uint32_t, so the same octets fail
    // with the first table and decode with the second.
    const bytes three_bytes = from_hex("0203010000");
    EXPECT_EQ(cc_ber_decode(u16, nullptr, three_bytes.data(), 5, nullptr, f), cc_err_malformed);
    ASSERT_EQ(cc_ber_decode(u32, nullptr, three_bytes.data(), 5, nullptr, g), 0);
    EXPECT_EQ(b, 0x10000u);
    // This is 2 to the 32nd, the first value beyond 32 bits. The status is a cc_ber_ code here,
    // whereas the 16-bit handler gave the plain cc_err_malformed above.
    const bytes five_bytes = from_hex("02050100000000");
    EXPECT_EQ(cc_ber_decode(u32, nullptr, five_bytes.data(), 7, nullptr, g), cc_ber_err_malformed);
    const bytes version1 = from_hex("020101");
    // cc_ber_check_uint16 reads its slot as the value to expect. The caller must set it before
    // decoding, and any other number in the input fails the decode.
    uint16_t expected = 0;
    void* e[] = {nullptr, &expected};
    const cc_ber_template_entry check[] = {
        {cc_ber_tag_integer, cc_ber_check_uint16, cc_ber_put_uint16, 1, "v"}};
    EXPECT_EQ(cc_ber_decode(check, nullptr, version1.data(), 3, nullptr, e), cc_err_malformed);
    expected = 1;
    EXPECT_EQ(cc_ber_decode(check, nullptr, version1.data(), 3, nullptr, e), 0);
}

TEST(BerHandlers, BitStrings) {
    const cc_ber_template_entry bit_row[] = {
        {cc_ber_tag_bit_string, cc_ber_get_bit_string, cc_ber_put_bit_string, 1, "b"}};
    const cc_ber_template_entry named_row[] = {
        {cc_ber_tag_bit_string, cc_ber_get_bit_string, cc_ber_put_named_bits, 1, "b"}};
    struct row {
        const char* data;
        uint32_t unused;
        const char* plain;
        const char* named;
    };
    // The plain form keeps every octet and just clears the unused bits: ff with 3 unused becomes
    // f8. The named form also drops zero bits at the end: c0 00 becomes c0 with 6 unused, and 00
    // 00 becomes an empty string. 80 01 ends in a one bit, so nothing can go.
    for (const row& r : {row{"c000", 0, "030300c000", "030206c0"}, row{"", 0, "030100", "030100"},
                         row{"ff", 3, "030203f8", "030203f8"}, row{"0000", 0, "0303000000", "030100"},
                         row{"8001", 0, "0303008001", "0303008001"}}) {
        bytes d = from_hex(r.data);
        cc_ber_bits bits{d.data(), uint32_t(d.size()), r.unused};
        void* f[] = {nullptr, &bits};
        EXPECT_EQ(encode_hex(bit_row, f), r.plain) << r.data;
        EXPECT_EQ(encode_hex(named_row, f), r.named) << r.data;
    }
    // With no octets there is no last octet to hold an unused bit, so this cannot be encoded.
    cc_ber_bits bad{nullptr, 0, 1};
    void* f[] = {nullptr, &bad};
    int status = 0;
    encode_hex(bit_row, f, &status);
    EXPECT_EQ(status, cc_err_general);
    // In turn: no octet for the unused count, a count of 8 where 7 is the most, and one unused bit
    // with no data octet to hold it.
    for (const char* hex : {"0300", "030108", "030101"}) {
        const bytes in = from_hex(hex);
        cc_ber_bits out{};
        void* g[] = {nullptr, &out};
        EXPECT_EQ(cc_ber_decode(bit_row, nullptr, in.data(), uint32_t(in.size()), nullptr, g),
                  cc_err_malformed)
            << hex;
    }
    const bytes one = from_hex("03020780");
    cc_ber_bits out{};
    void* g[] = {nullptr, &out};
    ASSERT_EQ(cc_ber_decode(bit_row, nullptr, one.data(), 4, nullptr, g), 0);
    uint32_t value = 0;
    // The first bit of the string becomes the top bit of the given width, and bits past the end of
    // the string count as zero. The single 1 bit is therefore 1 at width 1 and 0x100 at width 9.
    ASSERT_EQ(cc_ber_bits_to_uint32(&value, &out, 1), 0);
    EXPECT_EQ(value, 1u);
    ASSERT_EQ(cc_ber_bits_to_uint32(&value, &out, 9), 0);
    EXPECT_EQ(value, 0x100u);
    uint8_t two[2] = {0xA5, 0x80};
    // A5 80 with 7 unused bits is the nine bits 1010 0101 1, or 0x14B. Width 8 would lose the last
    // one, and 33 is more than a uint32_t holds.
    cc_ber_bits nine{two, 2, 7};
    EXPECT_EQ(cc_ber_bits_to_uint32(&value, &nine, 8), cc_ber_err_malformed);
    ASSERT_EQ(cc_ber_bits_to_uint32(&value, &nine, 9), 0);
    EXPECT_EQ(value, 0x14Bu);
    EXPECT_EQ(cc_ber_bits_to_uint32(&value, &nine, 33), cc_ber_err_malformed);
}

TEST(BerHandlers, UtcTime) {
    struct row {
        const char* text;
        int status;
        uint32_t seconds;
    };
    // Two-digit years from 70 to 99 fall in the 1900s and 00 to 69 in the 2000s, so 50 is 2050.
    // Seconds may be left out. An offset is subtracted: 23:59 at +0100 is 22:59 UTC, 3660 seconds
    // before 946684800, the start of 2000. The range applies to the UTC result, so 23:30 on the
    // last day of 69 at -0100 is refused.
    const row rows[] = {
        {"491231235959Z", 0, 2524607999u},
        {"500101000000Z", 0, 2524608000u},
        {"7001010000Z", 0, 0},
        {"9912312359+0100", 0, 946681140u},
        {"0001010030+0100", 0, 946683000u},   // a day back over the year end
        {"9912312330-0100", 0, 946686600u},   // a day forward into 2000
        {"000229000000Z", 0, 951782400u},
        {"010229000000Z", cc_ber_err_malformed, 0},
        {"991231235960Z", cc_ber_err_malformed, 0},
        {"991231245959Z", cc_ber_err_malformed, 0},
        {"991231235959", cc_ber_err_malformed, 0},
        {"991231235959+2400", cc_ber_err_malformed, 0},
        {"9912312359Z0", cc_ber_err_malformed, 0},
        {"6912312330-0100", cc_ber_err_malformed, 0},  // into 2070
        {"99123123", cc_ber_err_malformed, 0},
    };
    for (const row& r : rows) {
        uint32_t seconds = 0;
        EXPECT_EQ(cc_ber_parse_utc_time(reinterpret_cast<const uint8_t*>(r.text),
                                        uint32_t(std::strlen(r.text)), &seconds),
                  r.status)
            << r.text;
        if (!r.status) {
            EXPECT_EQ(seconds, r.seconds) << r.text;
        }
    }
    uint32_t seconds = 0;
    // The length passed is 14, so the trailing space belongs to the input and is refused even
    // though a complete time comes before it.
    EXPECT_EQ(cc_ber_parse_utc_time(reinterpret_cast<const uint8_t*>("991231235959Z "), 14, &seconds),
              cc_ber_err_malformed);
    // Exactly the 13 characters and no terminating zero, which is why the strings below are built
    // with an explicit length.
    char text[13];
    ASSERT_EQ(cc_ber_format_utc_time(946684799u, text), 0);
    EXPECT_EQ(std::string(text, 13), "991231235959Z");
    ASSERT_EQ(cc_ber_format_utc_time(946684800u, text), 0);
    EXPECT_EQ(std::string(text, 13), "000101000000Z");
    // The first second of 2070 would be written with the year 70, which the parser reads as 1970.
    EXPECT_EQ(cc_ber_format_utc_time(3155760000u, text), cc_ber_err_unencodable);  // 2070
    const cc_ber_template_entry time_row[] = {
        {cc_ber_tag_utc_time, cc_ber_get_time, cc_ber_put_time, 1, "t"}};
    uint32_t t = 951782400u;
    void* f[] = {nullptr, &t};
    EXPECT_EQ(encode_hex(time_row, f), "170d3030303232393030303030305a");
    t = 3155760000u;
    int status = 0;
    encode_hex(time_row, f, &status);
    // The handler turns the formatter's cc_ber_err_unencodable into the general error.
    EXPECT_EQ(status, cc_err_general);
}

TEST(BerValues, PrintableStrings) {
    const char* ok = "Az09 '()+,-./:=?";
    EXPECT_EQ(cc_ber_is_printable(reinterpret_cast<const uint8_t*>(ok), uint32_t(std::strlen(ok))), 1);
    // An empty string passes, and its pointer may be null.
    EXPECT_EQ(cc_ber_is_printable(nullptr, 0), 1);
    for (const char* bad : {"a@b", "x*", "_", "\xc3\xa9"}) {
        EXPECT_EQ(cc_ber_is_printable(reinterpret_cast<const uint8_t*>(bad), uint32_t(std::strlen(bad))), 0)
            << bad;
    }
}

TEST(BerTemplates, RowsAndFieldLookup) {
    uint32_t rows = 0;
    cc_ber_template_rows(&rows, cc_ber_tmpl_subject_public_key_info);
    EXPECT_EQ(rows, 7u);
    cc_ber_template_rows(&rows, cc_ber_tmpl_private_key_info);
    EXPECT_EQ(rows, 10u);
    // This table has no end row, so the count has to stop after the element row of the SET OF by
    // itself.
    cc_ber_template_rows(&rows, set_of_ints);
    EXPECT_EQ(rows, 2u);
    const cc_ber_template_entry* row = nullptr;
    cc_ber_find_entry(cc_ber_tmpl_rsa_private_key, 10, &row);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->name, "otherPrimeInfos");
    // A number that is not found sets the result to null, so the row from the previous lookup does
    // not linger.
    cc_ber_find_entry(cc_ber_tmpl_rsa_private_key, 11, &row);
    EXPECT_EQ(row, nullptr);
}

TEST(BerCodes, Mappings) {
    // The three arrays are read in step, one column per code. The mapping to the API merges 2049,
    // 2053, 2054 and 2055 into 524, while the internal one passes the last three through
    // unchanged. Codes that a mapping does not know, such as 7, come back as they are.
    const int codec[] = {2048, 2049, 2050, 2051, 2052, 2053, 2054, 2055, 2057, 600, 7};
    const int to_api[] = {525, 524, 536, 518, 520, 524, 524, 524, 520, 518, 7};
    const int to_internal[] = {6, 5, 10, 16, 2, 2053, 2054, 2055, 2057, 600, 7};
    for (size_t i = 0; i < std::size(codec); ++i) {
        EXPECT_EQ(cc_ber_error_to_api(codec[i]), to_api[i]) << codec[i];
        EXPECT_EQ(cc_ber_error_to_internal(codec[i]), to_internal[i]) << codec[i];
    }
}

std::string canonical(const cc_ber_template_entry* tmpl, const std::string& hex, int* status,
                      const cc_bytes* const* defaults = nullptr) {
    const bytes in = from_hex(hex);
    cc_bytes out{};
    *status = cc_ber_decode_copy(tmpl, nullptr, defaults, in.data(), uint32_t(in.size()), &out);
    // The text is copied out before the buffer is freed. The free also runs after a failed call,
    // for which the tests expect an empty result.
    const std::string result = to_hex(out);
    cc_mem_free(out.data);
    return result;
}

TEST(BerCanonicaliser, RebuildsWhatIsNotDer) {
    const cc_ber_template_entry bit_row[] = {
        {cc_ber_tag_bit_string, cc_ber_get_bit_string, cc_ber_put_bit_string, 1, "b"}};
    // These rows have no handlers: the canonicaliser works on the encoded elements and does not
    // need their values.
    const cc_ber_template_entry with_default[] = {
        {cc_ber_tag_sequence, nullptr, nullptr, 0, "D"},
        {cc_ber_tag_integer, nullptr, nullptr, 1, "a"},
        {cc_ber_tag_integer | cc_ber_optional, nullptr, nullptr, 2, "b"},
        end_row,
    };
    const cc_ber_template_entry default_first[] = {
        {cc_ber_tag_sequence, nullptr, nullptr, 0, "D"},
        {cc_ber_tag_integer | cc_ber_optional, nullptr, nullptr, 1, "a"},
        {cc_ber_tag_integer, nullptr, nullptr, 2, "b"},
        end_row,
    };
    // The optional row takes any tag, so a whole SEQUENCE can serve as its default.
    const cc_ber_template_entry any_default[] = {
        {cc_ber_tag_sequence, nullptr, nullptr, 0, "D"},
        {cc_ber_tag_integer, nullptr, nullptr, 1, "a"},
        {cc_ber_any | cc_ber_optional, nullptr, nullptr, 2, "b"},
        end_row,
    };
    const bytes zero = from_hex("020100");
    const cc_bytes zero_default{const_cast<uint8_t*>(zero.data()), 3};
    // Defaults are found by field number, like the slots of a decode, and each is a complete DER
    // element with tag and length. Null means that the row has no default.
    const cc_bytes* defaults[] = {nullptr, nullptr, &zero_default};
    const cc_bytes* defaults_first[] = {nullptr, &zero_default, nullptr};
    const bytes sequence_zero = from_hex("3003020100");
    const cc_bytes sequence_default{const_cast<uint8_t*>(sequence_zero.data()), 5};
    const cc_bytes* sequence_defaults[] = {nullptr, nullptr, &sequence_default};
    struct row {
        const char* what;
        const cc_ber_template_entry* tmpl;
        const char* in;
        int status;
        const char* out;
        const cc_bytes* const* defaults;
    };
    // Inner changes carry through to the outer length: in 30 07 02 81 01 00 02 01 05 the first
    // element shrinks to 02 01 00, equals the default and is dropped, which leaves 30 03 02 01 05.
    // Rows that fail expect no output at all.
    const row rows[] = {
        {"already DER", three_rows, "3006020105040100", 0, "3006020105040100", nullptr},
        {"long-form length", three_rows, "3081030201 05", 0, "3003020105", nullptr},
        {"long-form inner length", three_rows, "3008 02820001 05 040100", 0, "3006020105040100",
         nullptr},
        {"indefinite length", three_rows, "3080 020105 0000", 0, "3003020105", nullptr},
        {"unsorted SET OF", set_of_ints, "3106 020105 020103", 0, "3106020103020105", nullptr},
        {"sorted SET OF", set_of_ints, "3106 020103 020105", 0, "3106020103020105", nullptr},
        {"bit string unused bits set", bit_row, "03020781", 0, "03020780", nullptr},
        {"element equal to its default", with_default, "3006 020105 020100", 0, "3003020105",
         defaults},
        {"element not its default", with_default, "3006 020105 020101", 0, "3006020105020101",
         defaults},
        // The default is compared with the element's DER form, however the input encodes it.
        {"default in a long-form length", default_first, "3007 02810100 020105", 0, "3003020105",
         defaults_first},
        {"last element its default in BER", with_default, "3007 020105 02810100", 0, "3003020105",
         defaults},
        {"constructed default, indefinite length", any_default, "300a 020105 3080020100 0000", 0,
         "3003020105", sequence_defaults},
        {"BER element not its default", with_default, "3007 020105 02810101", 0,
         "3006020105020101", defaults},
        {"AlgorithmIdentifier, long-form NULL", cc_ber_tmpl_algorithm_identifier,
         "300d 0608 2a864886f70d0205 058100", 0, "300c06082a864886f70d02050500", nullptr},
        {"truncated", three_rows, "30030201", cc_ber_err_truncated, "", nullptr},
        {"wrong tag", three_rows, "3103020105", cc_ber_err_tag, "", nullptr},
        {"left over", three_rows, "3005020105 0500", cc_ber_err_leftover, "", nullptr},
        {"missing", three_rows, "3000", cc_ber_err_missing, "", nullptr},
    };
    for (const row& r : rows) {
        int status = -1;
        EXPECT_EQ(canonical(r.tmpl, r.in, &status, r.defaults), r.out) << r.what;
        EXPECT_EQ(status, r.status) << r.what;
    }
}

// SETs of many members, in reversed and shuffled order with repeated members and two lengths: the
// canonicaliser and the encoder keep their pending pieces in an array that grows geometrically and
// sort the members with O(n log n) comparisons, into DER order (bytes compared, the shorter first).
TEST(BerCanonicaliser, LargeSetsAreBuiltAndSortedInLinearithmicWork) {
    constexpr uint32_t n = 2000;
    std::vector<bytes> members;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t v = i % 1500;  // the last 500 repeat earlier ones
        // Both forms are already minimal. The first octet of the longer one runs from 1 to 6, so
        // it needs no padding and loses no zeros, and the encoder must give back these same octets
        // from the bare values.
        members.push_back(v < 100 ? bytes{0x02, 0x01, uint8_t(v)}
                                  : bytes{0x02, 0x02, uint8_t(1 + v / 256), uint8_t(v)});
    }
    std::vector<bytes> sorted = members;
    std::ranges::sort(sorted, std::ranges::lexicographical_compare);
    // Two length octets are enough: 200 members of three octets and 1800 of four make 7800, or
    // 0x1e78. The length is filled in once the members are appended.
    bytes expected{0x31, 0x82, 0, 0};
    for (const bytes& m : sorted) expected.insert(expected.end(), m.begin(), m.end());
    expected[2] = uint8_t((expected.size() - 4) >> 8);
    expected[3] = uint8_t(expected.size() - 4);

    std::vector<bytes> shuffled = members;
    // The fixed seed makes every run shuffle the same way, so the counts checked below do not vary
    // from run to run.
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    std::vector<bytes> reversed = sorted;
    std::ranges::reverse(reversed);
    for (const auto* order : {&reversed, &shuffled}) {
        // The header can be taken from the expected result because reordering the members does not
        // change their total length.
        bytes in(expected.begin(), expected.begin() + 4);
        for (const bytes& m : *order) in.insert(in.end(), m.begin(), m.end());
        cc_bytes out{};
        // Arming restarts the counts that are read below. It is done again before the encoder
        // runs, so the two are measured apart.
        cc_mem_fail_nth(0);
        ASSERT_EQ(cc_ber_decode_copy(set_of_ints, nullptr, nullptr, in.data(), uint32_t(in.size()), &out), 0);
        const uint32_t compares = cc_mem_compares_since_armed();
        const uint32_t allocations = cc_mem_allocations_since_armed();
        EXPECT_EQ(to_hex(out), to_hex(expected));
        cc_mem_free(out.data);
        EXPECT_GE(compares, n);  // at least the order check of each member
        // Sorting 2000 members takes about 11 comparisons each, so 16 leaves some room, while a
        // quadratic sort would need on the order of a million in total.
        EXPECT_LE(compares, 16 * n);
        // One allocation for each member would already come to 2000; an array that grows
        // geometrically stays far below 40.
        EXPECT_LE(allocations, 40u);

        std::vector<std::string> hex;
        // Strips the tag and the one-octet length, leaving the bare value that encode_list
        // expects.
        for (const bytes& m : *order) hex.push_back(to_hex(m.data() + 2, m[1]));
        std::vector<const char*> values;
        // Taken in a second pass, once hex has stopped growing: a reallocation may move short
        // strings together with their characters and leave earlier pointers dangling.
        for (const std::string& h : hex) values.push_back(h.c_str());
        cc_mem_fail_nth(0);
        EXPECT_EQ(encode_list(values), to_hex(expected));
        EXPECT_LE(cc_mem_compares_since_armed(), 16 * n);
        EXPECT_LE(cc_mem_allocations_since_armed(), n + 40);  // one copy of each value
    }
}

}  // namespace
