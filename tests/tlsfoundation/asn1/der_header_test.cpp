// Element headers: every length form, tag forms, and what the reader refuses.
#include "crypto/asn1/asn1.h"
#include "tests/tlsfoundation/asn1/asn1_test_support.h"

namespace {

using namespace asn1_test;

// Checks reading and writing of element headers against octets written out by hand. Tables drive
// the reader through headers it must accept and headers it must refuse, comparing the flags, the
// decoded fields, the cursor and the error queue. The writer's output is compared octet by octet,
// measured against the predicted size, and then handed back to the reader, so both directions have
// to agree on one format.
struct HeaderCase {
    const char* input;
    int flags;  // ASN1_HEADER_ERROR for a refused header
    int32_t length, tag, xclass;
    // Octets the cursor must advance on success; the value is not looked at for refused rows.
    size_t header_size;
};

class DerHeader : public QueueTest {};

TEST_F(DerHeader, ReadsEveryLengthFormAndRefusesWhatDoesNotFit) {
    // In "1F 81 48 00" the low five bits of 1F are all set, so the tag follows in base 128: 1 *
    // 128 + 0x48 = 200, and the last octet is the length. The row with length 0x7fffffff holds no
    // content at all, yet is accepted: the reader judges the header alone, and callers must
    // compare the length with what remains.
    const HeaderCase cases[] = {
        {"04 00", 0, 0, 4, 0x00, 2},
        {"04 7F", 0, 127, 4, 0x00, 2},
        {"04 81 80", 0, 128, 4, 0x00, 3},
        {"04 81 05", 0, 5, 4, 0x00, 3},  // long form of a short length: tolerated
        {"04 82 01 00", 0, 256, 4, 0x00, 4},
        {"04 83 01 00 00", 0, 65536, 4, 0x00, 5},
        {"04 84 7F FF FF FF", 0, 0x7fffffff, 4, 0x00, 6},
        {"30 80", ASN1_HEADER_CONSTRUCTED | ASN1_HEADER_INDEFINITE, 0, 16, 0x00, 2},
        {"A0 03", ASN1_HEADER_CONSTRUCTED, 3, 0, 0x80, 2},
        {"5E 01", 0, 1, 30, 0x40, 2},
        {"DF 1F 00", 0, 0, 31, 0xC0, 3},
        {"1F 81 48 00", 0, 0, 200, 0x00, 4},
        {"1F 87 FF FF FF 7F 00", 0, 0, 0x7fffffff, 0x00, 7},
        // Refused: more than four length octets, a length past 31 bits, indefinite length on a
        // primitive, a tag past 31 bits, and input that ends inside the header.
        {"04 85 00 00 00 00 01", ASN1_HEADER_ERROR, 0, 0, 0, 0},
        {"04 84 80 00 00 00", ASN1_HEADER_ERROR, 0, 0, 0, 0},
        {"04 84 FF FF FF FF", ASN1_HEADER_ERROR, 0, 0, 0, 0},
        {"04 80", ASN1_HEADER_ERROR, 0, 0, 0, 0},
        {"1F 88 80 80 80 00 00", ASN1_HEADER_ERROR, 0, 0, 0, 0},
        {"1F FF FF FF FF FF FF 7F 00", ASN1_HEADER_ERROR, 0, 0, 0, 0},
        {"1F", ASN1_HEADER_ERROR, 0, 0, 0, 0},
        {"1F 81", ASN1_HEADER_ERROR, 0, 0, 0, 0},
        {"1F 81 48", ASN1_HEADER_ERROR, 0, 0, 0, 0},
        {"04", ASN1_HEADER_ERROR, 0, 0, 0, 0},
        {"04 82 01", ASN1_HEADER_ERROR, 0, 0, 0, 0},
        {"04 84 00 00 00", ASN1_HEADER_ERROR, 0, 0, 0, 0},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.input);
        const Bytes in = hex(c.input);
        const uint8_t* p = in.data();
        int32_t length = -1, tag = -1, xclass = -1;
        const int flags = ASN1_get_object(&p, &length, &tag, &xclass, static_cast<int32_t>(in.size()));
        EXPECT_EQ(flags, c.flags);
        // Drained before the branch, so that errors of a refused row cannot be taken for errors of
        // the next one.
        const std::vector<uint32_t> errors = drain_errors();
        if (c.flags == ASN1_HEADER_ERROR) {
            // A refused header leaves the cursor at its start, even when the fault shows only
            // after several octets.
            EXPECT_EQ(p, in.data());
            EXPECT_TRUE(has_error(errors, ERR_LIB_ASN1, ASN1_F_ASN1_GET_OBJECT, ASN1_R_HEADER_TOO_LONG));
            continue;
        }
        EXPECT_TRUE(errors.empty());
        EXPECT_EQ(static_cast<size_t>(p - in.data()), c.header_size);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(tag, c.tag);
        EXPECT_EQ(xclass, c.xclass);
    }
}

TEST_F(DerHeader, NothingToReadIsAnError) {
    const uint8_t byte = 0x04;
    const uint8_t* p = &byte;
    int32_t length, tag, xclass;
    EXPECT_EQ(ASN1_get_object(&p, &length, &tag, &xclass, 0), ASN1_HEADER_ERROR);
    // A negative size counts as no input, and must not be turned into a large unsigned one.
    EXPECT_EQ(ASN1_get_object(&p, &length, &tag, &xclass, -5), ASN1_HEADER_ERROR);
    EXPECT_EQ(p, &byte);
}

struct PutCase {
    // 0 is primitive, 1 constructed with a definite length, 2 constructed with an indefinite
    // length.
    int constructed;
    int32_t length, tag, xclass;
    const char* header;
};

TEST_F(DerHeader, WritesHeadersOfTheSizeItPredictsAndReadsThemBack) {
    const PutCase cases[] = {
        {0, 0, 2, 0x00, "02 00"},
        {1, 3, 16, 0x00, "30 03"},
        {0, 127, 4, 0x00, "04 7F"},
        {0, 128, 4, 0x00, "04 81 80"},
        {0, 255, 4, 0x00, "04 81 FF"},
        {0, 256, 4, 0x00, "04 82 01 00"},
        {0, 0xFFFFFF, 4, 0x00, "04 83 FF FF FF"},
        {0, 0x1000000, 4, 0x00, "04 84 01 00 00 00"},
        {0, 0, 200, 0x00, "1F 81 48 00"},
        {1, 5, 31, 0x40, "7F 1F 05"},
        {0, 1, 30, 0x80, "9E 01"},
        {1, 2, 0x7fffffff, 0xC0, "FF 87 FF FF FF 7F 02"},
        {2, 0, 16, 0x00, "30 80"},
    };
    for (const PutCase& c : cases) {
        SCOPED_TRACE(c.header);
        const Bytes expected = hex(c.header);
        // The longest header in the table takes 7 octets, so 16 leave room.
        uint8_t buffer[16] = {};
        uint8_t* p = buffer;
        ASN1_put_header(&p, c.constructed, c.length, c.tag, c.xclass);
        EXPECT_EQ(to_hex(buffer, static_cast<size_t>(p - buffer)), to_hex(expected));
        // The predicted size covers the whole element, not just its header. An indefinite length
        // adds the two end-of-contents octets: "30 80" gives 2 + 0 + 2 = 4, while 128 octets of
        // content give 3 + 128 = 131.
        const int32_t eoc = (c.constructed == 2 && c.length == 0) ? 2 : 0;
        EXPECT_EQ(ASN1_header_size(c.constructed, c.length, c.tag),
                  static_cast<int32_t>(expected.size()) + c.length + eoc);
        const uint8_t* q = buffer;
        int32_t length, tag, xclass;
        // The size passed is that of the header alone, so the reader has to succeed without the
        // content.
        const int flags = ASN1_get_object(&q, &length, &tag, &xclass, static_cast<int32_t>(p - buffer));
        ASSERT_NE(flags, ASN1_HEADER_ERROR);
        EXPECT_EQ(tag, c.tag);
        EXPECT_EQ(xclass, c.xclass);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ((flags & ASN1_HEADER_CONSTRUCTED) != 0, c.constructed != 0);
    }
    EXPECT_EQ(ASN1_header_size(0, 0x7fffffff, 4), -1);  // would not fit 31 bits
}

}  // namespace
