// Strings by tag (primitive and collated constructed forms), strings by type mask, and times.
#include <string>

#include "crypto/asn1/asn1.h"
#include "tests/tlsfoundation/asn1/asn1_test_support.h"

namespace {

using namespace asn1_test;

// Feeds encodings written as hex to the string and time decoders and compares what comes back with
// tables of expected results. The usual path is bytes in, a cursor on their first byte, one
// decoder call, then checks on the value, on how far the cursor moved and on the error queue;
// several tests also encode the value again and compare octets. The error queue is shared by all
// calls, so tests drain it after a refusal before the next check relies on it. Decoded strings
// belong to the test and are released by it.
class DerStrings : public QueueTest {};

// A constructed OCTET STRING whose one part is nested `levels` constructed levels deep.
Bytes nested_octet_string(int levels) {
    // The core is a three-octet primitive string and each pass adds a two-octet header, so the
    // result has 3 + 2 * levels octets: one level gives 24 03 04 01 AA.
    Bytes element = hex("04 01 AA");
    for (int i = 0; i < levels; ++i) {
        // 0x24 is the OCTET STRING tag 0x04 with the constructed bit 0x20. The length goes into
        // one octet, which is a valid short form up to 127, so `levels` must not exceed 63.
        Bytes outer = {0x24, static_cast<uint8_t>(element.size())};
        outer.insert(outer.end(), element.begin(), element.end());
        element = outer;
    }
    return element;
}

struct OctetCase {
    const char* der;
    const char* content;
    // Octets the cursor must advance; less than the input size when something follows the value.
    size_t consumed;
};

TEST_F(DerStrings, OctetStringsArePrimitiveOrCollatedFromTheirParts) {
    // In the indefinite row the header takes 2 octets, the parts 3 each and the end marker 2, so
    // 10 are consumed and the trailing FF is left alone. The row after it puts an indefinite
    // string inside a definite one, whose length 0A covers 7 nested octets plus a 3-octet part.
    const OctetCase cases[] = {
        {"04 00", "", 2},
        {"04 03 01 02 03", "01 02 03", 5},
        {"24 08 04 02 AB CD 04 02 EF 01", "AB CD EF 01", 10},
        {"24 80 04 01 AA 04 01 BB 00 00 FF", "AA BB", 10},
        {"24 0A 24 80 04 01 AA 00 00 04 01 BB", "AA BB", 12},
        {"24 00", "", 2},
    };
    for (const OctetCase& c : cases) {
        SCOPED_TRACE(c.der);
        const Bytes in = hex(c.der);
        const uint8_t* p = in.data();
        ASN1_STRING* value = d2i_ASN1_OCTET_STRING(nullptr, &p, static_cast<int32_t>(in.size()));
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->type, ASN1_TAG_OCTET_STRING);
        EXPECT_EQ(to_hex(value->data, static_cast<size_t>(value->length)), to_hex(hex(c.content)));
        EXPECT_EQ(static_cast<size_t>(p - in.data()), c.consumed);
        ASN1_STRING_release(value);
        // Cut to the consumed octets first: with the trailing FF kept, the shortest truncation
        // would still hold a complete value and decode.
        expect_every_truncation_fails(Bytes(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(c.consumed)),
                                      decoding(d2i_ASN1_OCTET_STRING, ASN1_STRING_release));
    }
}

TEST_F(DerStrings, CollationRefusesForeignPartsAndDeepNesting) {
    const struct {
        const char* der;
        int reason;
    } cases[] = {
        {"24 03 02 01 00", ASN1_R_WRONG_TAG},              // a part of another type
        {"24 80 04 01 AA", ERR_R_ASN1_LIB},                 // no end-of-contents
        {"24 05 04 04 AA BB CC DD", ERR_R_ASN1_LIB},        // part longer than the whole
        {"24 04 04 01 AA 00", ERR_R_ASN1_LIB},              // stray octet left in the whole
    };
    for (const auto& c : cases)
        expect_refused(c.der, decoding(d2i_ASN1_OCTET_STRING, ASN1_STRING_release), ASN1_F_ASN1_COLLATE_PRIMATIVE,
                       c.reason);
    // Nine constructed levels inside the outer string decode; ten are too deep.
    Bytes ok = nested_octet_string(10);
    const uint8_t* p = ok.data();
    ASN1_STRING* value = d2i_ASN1_OCTET_STRING(nullptr, &p, static_cast<int32_t>(ok.size()));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(to_hex(value->data, 1), "AA");
    ASN1_STRING_release(value);
    Bytes deep = nested_octet_string(11);
    p = deep.data();
    EXPECT_EQ(d2i_ASN1_OCTET_STRING(nullptr, &p, static_cast<int32_t>(deep.size())), nullptr);
    EXPECT_TRUE(has_error(drain_errors(), ERR_LIB_ASN1, ASN1_F_ASN1_COLLATE_PRIMATIVE, ASN1_R_NESTING_TOO_DEEP));
}

TEST_F(DerStrings, BytesUnderAGivenTagAndClass) {
    // 0x81 is the context-specific class 0x80 with tag number 1. The value keeps just the number 1
    // as its type, so the class has to be given again when encoding.
    const Bytes in = hex("81 02 AB CD");
    const uint8_t* p = in.data();
    ASN1_STRING* value = d2i_ASN1_bytes(nullptr, &p, 4, 1, ASN1_CLASS_CONTEXT);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->type, 1);
    EXPECT_EQ(to_hex(value->data, 2), "AB CD");
    uint8_t out[4];
    uint8_t* q = out;
    EXPECT_EQ(ASN1_BYTES_ENCODE_DER(value, &q, 1, ASN1_CLASS_CONTEXT), 4);
    EXPECT_EQ(to_hex(out, 4), "81 02 AB CD");
    ASN1_STRING_release(value);
    p = in.data();
    // The tag number still matches here; the class alone makes the decoder refuse.
    EXPECT_EQ(d2i_ASN1_bytes(nullptr, &p, 4, 1, ASN1_CLASS_UNIVERSAL), nullptr);
    EXPECT_TRUE(has_error(drain_errors(), ERR_LIB_ASN1, ASN1_F_D2I_ASN1_BYTES, ASN1_R_WRONG_TAG));
}

TEST_F(DerStrings, StringsByTypeMask) {
    const uint32_t name_mask = 7446;  // the value types a name entry accepts
    // The refused rows vary one thing at a time: 93 is 13 with the context class bit, 33 is 13
    // with the constructed bit, 1F 20 spells tag number 32 in the long form, and 13 05 41 promises
    // five octets but has one.
    const struct {
        const char* der;
        uint32_t mask;
        int32_t type;  // 0: refused
        int reason;
    } cases[] = {
        {"13 03 61 62 63", name_mask, 19, 0},
        {"14 01 41", name_mask, 20, 0},
        {"16 01 41", name_mask, 22, 0},
        {"1C 04 00 00 00 41", name_mask, 28, 0},
        {"1E 02 00 41", name_mask, 30, 0},
        {"0C 01 41", name_mask, 12, 0},  // UTF8String falls in the 7-15 bit
        {"03 02 00 41", name_mask, 3, 0},
        {"13 01 41", ASN1_MASK_IA5STRING, 0, ASN1_R_WRONG_TYPE},
        {"04 01 41", name_mask, 0, ASN1_R_WRONG_TYPE},
        {"04 01 41", ASN1_MASK_OCTET_STRING, 4, 0},
        {"17 01 41", 0xFFFFFFFF, 0, ASN1_R_WRONG_TYPE},  // times are never strings here
        {"02 01 41", 0xFFFFFFFF, 0, ASN1_R_WRONG_TYPE},
        {"93 01 41", name_mask, 0, ASN1_R_WRONG_TYPE},   // not universal
        {"33 03 13 01 41", name_mask, 0, ASN1_R_WRONG_TYPE},
        {"1F 20 01 41", 0xFFFFFFFF, 0, ASN1_R_TAG_VALUE_TOO_HIGH},
        {"13 05 41", name_mask, 0, ASN1_R_BAD_OBJECT_HEADER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.der);
        const Bytes in = hex(c.der);
        const uint8_t* p = in.data();
        ASN1_STRING* value = d2i_ASN1_type_bytes(nullptr, &p, static_cast<int32_t>(in.size()), c.mask);
        // Zero can mark refusal because no row expects a value of type 0. A refused input must
        // also leave the cursor where it was, so a caller can try another decoder on the same
        // bytes.
        if (!c.type) {
            EXPECT_EQ(value, nullptr);
            EXPECT_EQ(p, in.data());
            EXPECT_TRUE(has_error(drain_errors(), ERR_LIB_ASN1, ASN1_F_D2I_ASN1_TYPE_BYTES, c.reason));
            continue;
        }
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->type, c.type);
        EXPECT_EQ(p, in.data() + in.size());
        // A BIT STRING has an octet counting unused bits ahead of its content, so it is kept out
        // of the plain string round trip.
        if (c.type != ASN1_TAG_BIT_STRING) {
            Bytes out(in.size());
            uint8_t* q = out.data();
            EXPECT_EQ(ASN1_STRING_ENCODE_DER(value, &q), static_cast<int32_t>(in.size()));
            EXPECT_EQ(out, in);
        }
        ASN1_STRING_release(value);
    }
}

// The text is the content without its header. Tag 23 is UTCTime and tag 24 GeneralizedTime.
struct TimeCase {
    const char* text;
    int32_t tag;
    bool valid;
};

TEST_F(DerStrings, TimesPassTheirSyntaxCheckOrAreRefused) {
    // Most refused rows step just outside a field's range: month 13, day 00 or 32, hour 24, minute
    // 60, second 60. Offsets are accepted up to 1259, while 1300 and 0160 fail on the hour and on
    // the minute.
    const TimeCase cases[] = {
        {"491231235959Z", 23, true},
        {"500101000000Z", 23, true},
        {"9912312359Z", 23, true},
        {"991231235959", 23, true},
        {"9912312359+0100", 23, true},
        {"991231235959-1259", 23, true},
        {"990231235959Z", 23, true},  // the day is not checked against the month
        {"9912312359", 23, false},    // shorter than 11
        {"991331235959Z", 23, false},
        {"991200235959Z", 23, false},
        {"991232235959Z", 23, false},
        {"991231245959Z", 23, false},
        {"991231236059Z", 23, false},
        {"991231235960Z", 23, false},
        {"991231235959+1300", 23, false},
        {"991231235959+0160", 23, false},
        {"991231235959Zx", 23, false},
        {"991231235959z", 23, false},
        {"99123123595Z", 23, false},
        {"9912312359+01", 23, false},
        {"20000229120000Z", 24, true},
        {"20000229120000", 24, true},
        {"20000229120000.5Z", 24, true},
        {"20000229120000,123456+0100", 24, true},
        {"20000229120000.Z", 24, false},
        {"200002291200Z", 24, false},  // seconds are required
        {"20001329120000Z", 24, false},
        {"20000229120000Y", 24, false},
    };
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = c.text;
        // A single length octet is enough, as the longest text here has 26 characters.
        Bytes in = {static_cast<uint8_t>(c.tag), static_cast<uint8_t>(text.size())};
        in.insert(in.end(), text.begin(), text.end());
        const uint8_t* p = in.data();
        // One decoder takes both tags; the type of the value tells which form was read.
        ASN1_STRING* value = d2i_ASN1_UTCTIME(nullptr, &p, static_cast<int32_t>(in.size()));
        // Drained for valid rows too, so that no entry left by one row can satisfy the check of a
        // later one.
        const std::vector<uint32_t> errors = drain_errors();
        if (!c.valid) {
            EXPECT_EQ(value, nullptr);
            EXPECT_EQ(p, in.data());
            // The reported function follows the tag in the input, not the decoder that was called.
            const int function = c.tag == 23 ? ASN1_F_D2I_ASN1_UTCTIME : ASN1_F_D2I_ASN1_GENERALIZEDTIME;
            EXPECT_TRUE(has_error(errors, ERR_LIB_ASN1, function, ASN1_R_INVALID_TIME_FORMAT));
            continue;
        }
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->type, c.tag);
        // Built without a length, so this also needs the zero that terminates the stored text.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(value->data)), text);
        // The two checks mirror each other: the checker for the value's own type accepts it and
        // the other one rejects it.
        EXPECT_EQ(c.tag == 23 ? ASN1_UTCTIME_syntax_ok(value) : ASN1_GENTIME_syntax_ok(value), 1);
        EXPECT_EQ(c.tag == 23 ? ASN1_GENTIME_syntax_ok(value) : ASN1_UTCTIME_syntax_ok(value), 0);
        Bytes out(in.size());
        uint8_t* q = out.data();
        EXPECT_EQ(ASN1_TIME_ENCODE_DER(value, &q), static_cast<int32_t>(in.size()));
        EXPECT_EQ(out, in);
        ASN1_STRING_release(value);
    }
    // Another tag fails without an error of its own.
    const Bytes octets = hex("04 01 00");
    const uint8_t* p = octets.data();
    EXPECT_EQ(d2i_ASN1_UTCTIME(nullptr, &p, 3), nullptr);
    EXPECT_TRUE(drain_errors().empty());
    // A string of another type encodes as nothing.
    ASN1_STRING* other = ASN1_OCTET_STRING_create();
    // With a null output the encoder would otherwise report a size, so 0 here means that the type
    // was rejected.
    EXPECT_EQ(ASN1_TIME_ENCODE_DER(other, nullptr), 0);
    ASN1_STRING_release(other);
}

TEST_F(DerStrings, SetBytesReusesRoomAndMeasuresTerminatedText) {
    // The steps below work on one string in sequence, and each depends on the buffer left by the
    // one before.
    ASN1_STRING* s = ASN1_STRING_type_new(ASN1_TAG_IA5STRING);
    ASSERT_TRUE(ASN1_STRING_set_bytes(s, "hello", -1));
    EXPECT_EQ(s->length, 5);
    uint8_t* buffer = s->data;
    ASSERT_TRUE(ASN1_STRING_set_bytes(s, "hi", 2));
    EXPECT_EQ(s->data, buffer);  // enough room: reused
    EXPECT_STREQ(reinterpret_cast<char*>(s->data), "hi");
    // Source and destination overlap: the second octet of "hi" moves to the front of the same
    // buffer, so the copy must tolerate overlap.
    ASSERT_TRUE(ASN1_STRING_set_bytes(s, s->data + 1, 1));  // from its own bytes
    EXPECT_STREQ(reinterpret_cast<char*>(s->data), "i");
    ASSERT_TRUE(ASN1_STRING_set_bytes(s, "a longer text", -1));
    // Thirteen octets do not fit the room made for "hello", so `buffer` may be stale from here on
    // and is not used again.
    EXPECT_EQ(s->length, 13);
    // A nonzero value is planted to show that setting the bytes resets the flags.
    s->flags = 9;
    ASSERT_TRUE(ASN1_STRING_set_bytes(s, nullptr, 3));
    EXPECT_EQ(s->flags, 0);
    // A null source with an explicit length sets the size without supplying content, so no octets
    // are compared.
    EXPECT_EQ(s->length, 3);
    // A length of -1 asks for the text to be measured, which is impossible without a source.
    EXPECT_EQ(ASN1_STRING_set_bytes(s, nullptr, -1), 0);
    ASN1_STRING_release(s);
}

}  // namespace
