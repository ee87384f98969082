// INTEGER, BIT STRING, BOOLEAN and OBJECT IDENTIFIER: decoding, re-encoding, refusals, truncation at
// every byte, slot reuse, and memory running out at every allocation.
#include <cstring>

#include "crypto/asn1/asn1.h"
#include "crypto/objects/objects.h"
#include "tests/tlsfoundation/asn1/asn1_test_support.h"
#include "tests/tlsfoundation/runtime/test_support.h"

namespace {

using namespace asn1_test;

// Runs the decoders and encoders of the primitive types over tables of hex input. Most tables pair
// an encoding with the fields it must decode to and the octets it must encode back to, which
// differ from the input where that was not minimal. Accepted inputs are then cut at each length to
// check that no prefix passes, and refused ones must leave the cursor alone and queue a given
// reason. The last tests cover who owns a decoded value: what happens to an object already in the
// slot, and to the cursor when memory runs out.
class DerPrimitives : public QueueTest {};

// Encodes with a size-only call first, then into a buffer of exactly that size.
template <class T, class Encoder>
Bytes encode(const T* value, Encoder encoder) {
    const int32_t size = encoder(value, nullptr);
    EXPECT_GE(size, 0);
    // EXPECT_GE does not stop the function, so a negative size must become an empty buffer here
    // instead of a huge unsigned one.
    Bytes out(static_cast<size_t>(size > 0 ? size : 0));
    uint8_t* p = out.data();
    EXPECT_EQ(encoder(value, &p), size);
    EXPECT_EQ(p, out.data() + out.size());
    return out;
}

// The sign lives in the type and the magnitude is the absolute value, so -1 is
// ASN1_TYPE_NEG_INTEGER with the octet 01.
struct IntegerCase {
    const char* der;
    int32_t type;
    const char* magnitude;
    const char* encoded;  // the re-encoding
};

TEST_F(DerPrimitives, IntegersKeepTheirMagnitudeAndSignAndEncodeBack) {
    // A negative value is inverted and incremented: FF 7F becomes 00 80, then 00 81, which is held
    // as 81 (129) with the negative type. In "FF 00" the carry reaches the next octet, giving 01
    // 00 (256). Five octets of FF are still -1, so they are written back as the single octet FF.
    const IntegerCase cases[] = {
        {"02 00", ASN1_TAG_INTEGER, "", "02 01 00"},
        {"02 01 00", ASN1_TAG_INTEGER, "00", "02 01 00"},
        {"02 01 7F", ASN1_TAG_INTEGER, "7F", "02 01 7F"},
        {"02 02 00 80", ASN1_TAG_INTEGER, "80", "02 02 00 80"},
        {"02 03 00 FF FF", ASN1_TAG_INTEGER, "FF FF", "02 03 00 FF FF"},
        {"02 02 00 01", ASN1_TAG_INTEGER, "01", "02 01 01"},  // one zero octet dropped
        {"02 01 FF", ASN1_TYPE_NEG_INTEGER, "01", "02 01 FF"},
        {"02 02 FF 7F", ASN1_TYPE_NEG_INTEGER, "81", "02 02 FF 7F"},
        {"02 01 80", ASN1_TYPE_NEG_INTEGER, "80", "02 01 80"},
        {"02 02 FF 00", ASN1_TYPE_NEG_INTEGER, "01 00", "02 02 FF 00"},
        {"02 02 80 00", ASN1_TYPE_NEG_INTEGER, "80 00", "02 02 80 00"},
        {"02 02 80 01", ASN1_TYPE_NEG_INTEGER, "7F FF", "02 02 80 01"},
        {"02 03 FF 00 00", ASN1_TYPE_NEG_INTEGER, "01 00 00", "02 03 FF 00 00"},
        {"02 05 FF FF FF FF FF", ASN1_TYPE_NEG_INTEGER, "01", "02 01 FF"},
    };
    for (const IntegerCase& c : cases) {
        SCOPED_TRACE(c.der);
        const Bytes in = hex(c.der);
        const uint8_t* p = in.data();
        // With no slot given the decoder allocates the string, and the test has to release it.
        ASN1_STRING* value = d2i_ASN1_INTEGER(nullptr, &p, static_cast<int32_t>(in.size()));
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(p, in.data() + in.size());
        EXPECT_EQ(value->type, c.type);
        EXPECT_EQ(to_hex(value->data, static_cast<size_t>(value->length)), to_hex(hex(c.magnitude)));
        // The zero octet after the data is not part of the length. It must be there even for "02
        // 00", whose magnitude is empty.
        EXPECT_EQ(value->data[value->length], 0);  // terminated
        EXPECT_EQ(to_hex(encode(value, ASN1_INTEGER_ENCODE_DER)), to_hex(hex(c.encoded)));
        ASN1_STRING_release(value);
        expect_every_truncation_fails(in, decoding(d2i_ASN1_INTEGER, ASN1_STRING_release));
    }
}

TEST_F(DerPrimitives, IntegerEncoderTakesMagnitudesWithLeadingZeros) {
    ASN1_STRING* value = ASN1_STRING_type_new(ASN1_TYPE_NEG_INTEGER);
    // The length is passed explicitly because the data starts with a zero octet, which would end a
    // C string.
    ASSERT_TRUE(ASN1_STRING_set_bytes(value, "\x00\x81", 2));
    value->type = ASN1_TYPE_NEG_INTEGER;
    // The magnitude 00 81 is 129, and -129 is FF 7F; the leading zero must not lead to a third
    // octet.
    EXPECT_EQ(to_hex(encode(value, ASN1_INTEGER_ENCODE_DER)), "02 02 FF 7F");
    ASN1_STRING_set_bytes(value, "\x00\x00", 2);
    value->type = ASN1_TYPE_NEG_INTEGER;  // minus zero is zero
    EXPECT_EQ(to_hex(encode(value, ASN1_INTEGER_ENCODE_DER)), "02 01 00");
    ASN1_STRING_release(value);
}

TEST_F(DerPrimitives, LongIntegersUseTheLongLengthForm) {
    // The length 0x81 is 129: the zero octet that keeps the value positive, and 128 octets of C3.
    // The decoder drops the zero, so 128 remain, and the encoder has to put it back because C3 has
    // its top bit set.
    Bytes in = hex("02 81 81 00");
    in.insert(in.end(), 128, 0xC3);
    const uint8_t* p = in.data();
    ASN1_STRING* value = d2i_ASN1_INTEGER(nullptr, &p, static_cast<int32_t>(in.size()));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->length, 128);
    EXPECT_EQ(value->type, ASN1_TAG_INTEGER);
    EXPECT_EQ(encode(value, ASN1_INTEGER_ENCODE_DER), in);
    ASN1_STRING_release(value);
}

struct RefusalCase {
    const char* der;
    int reason;
};

TEST_F(DerPrimitives, IntegerRefusalsNameTheirReason) {
    // A wrong tag, class or form gives one reason, while a header that cannot be read and a length
    // beyond the input share the other. "02 05 01" has a well-formed header, but promises five
    // octets where one is left.
    const RefusalCase cases[] = {
        {"04 01 00", ASN1_R_EXPECTING_AN_INTEGER},
        {"22 03 02 01 00", ASN1_R_EXPECTING_AN_INTEGER},  // constructed
        {"82 01 00", ASN1_R_EXPECTING_AN_INTEGER},        // context class
        {"02 05 01", ASN1_R_BAD_OBJECT_HEADER},           // longer than the input
        {"02 84 7F FF FF FF 01", ASN1_R_BAD_OBJECT_HEADER},
        {"02 80 00 00", ASN1_R_BAD_OBJECT_HEADER},        // indefinite primitive
        {"02 85 00 00 00 00 01 01", ASN1_R_BAD_OBJECT_HEADER},
    };
    for (const RefusalCase& c : cases)
        expect_refused(c.der, decoding(d2i_ASN1_INTEGER, ASN1_STRING_release), ASN1_F_D2I_ASN1_INTEGER, c.reason);
}

TEST_F(DerPrimitives, AStringInTheSlotIsReusedAndKeptWhenDecodingFails) {
    ASN1_STRING* value = ASN1_STRING_type_new(ASN1_TAG_INTEGER);
    ASSERT_TRUE(ASN1_STRING_set_bytes(value, "\x01\x02\x03", 3));
    ASN1_STRING* slot = value;
    // The bad input announces two content octets and holds one, so decoding fails after the header
    // has been read.
    const Bytes good = hex("02 01 05"), bad = hex("02 02 05");
    const uint8_t* p = bad.data();
    EXPECT_EQ(d2i_ASN1_INTEGER(&slot, &p, static_cast<int32_t>(bad.size())), nullptr);
    EXPECT_EQ(slot, value);  // not freed
    // The old value survives the failure, not just the pointer.
    EXPECT_EQ(value->length, 3);
    p = good.data();
    // Success returns the string from the slot, so there is still one string to release at the
    // end.
    EXPECT_EQ(d2i_ASN1_INTEGER(&slot, &p, static_cast<int32_t>(good.size())), value);
    EXPECT_EQ(value->length, 1);
    EXPECT_EQ(value->data[0], 5);
    ASN1_STRING_release(value);
}

struct BitStringCase {
    const char* der;
    const char* data;
    int32_t flags;
    const char* encoded;
};

TEST_F(DerPrimitives, BitStringsKeepTheirUnusedBitCountAndClearThoseBits) {
    // The first content octet counts the unused bits at the end of the last octet. With a count of
    // 4, FF is masked to F0, and the re-encoding shows the cleared bits. A count of 0F is taken as
    // 0F & 7 = 7, so just the top bit of FF stays.
    const BitStringCase cases[] = {
        {"03 01 00", "", ASN1_STRING_FLAG_BITS_LEFT, "03 01 00"},
        {"03 02 00 A5", "A5", ASN1_STRING_FLAG_BITS_LEFT, "03 02 00 A5"},
        {"03 02 07 80", "80", ASN1_STRING_FLAG_BITS_LEFT | 7, "03 02 07 80"},
        {"03 02 04 FF", "F0", ASN1_STRING_FLAG_BITS_LEFT | 4, "03 02 04 F0"},
        {"03 03 01 AB CD", "AB CC", ASN1_STRING_FLAG_BITS_LEFT | 1, "03 03 01 AB CC"},
        {"03 02 0F FF", "80", ASN1_STRING_FLAG_BITS_LEFT | 7, "03 02 07 80"},  // count from the low three bits
    };
    for (const BitStringCase& c : cases) {
        SCOPED_TRACE(c.der);
        const Bytes in = hex(c.der);
        const uint8_t* p = in.data();
        ASN1_STRING* value = d2i_ASN1_BIT_STRING(nullptr, &p, static_cast<int32_t>(in.size()));
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->type, ASN1_TAG_BIT_STRING);
        EXPECT_EQ(to_hex(value->data, static_cast<size_t>(value->length)), to_hex(hex(c.data)));
        if (value->length == 0) {
            // Unlike an empty INTEGER, an empty BIT STRING has no buffer at all, so code reading
            // the data must check the length first.
            EXPECT_EQ(value->data, nullptr);
        }
        // The flag is set even when the count is 0, which tells a known count of zero from no
        // count.
        EXPECT_EQ(value->flags, c.flags);
        EXPECT_EQ(to_hex(encode(value, ASN1_BIT_STRING_ENCODE_DER)), to_hex(hex(c.encoded)));
        ASN1_STRING_release(value);
        expect_every_truncation_fails(in, decoding(d2i_ASN1_BIT_STRING, ASN1_STRING_release));
    }
    // The count octet is mandatory, so content of length zero is refused although its header is
    // valid.
    expect_refused("03 00", decoding(d2i_ASN1_BIT_STRING, ASN1_STRING_release), ASN1_F_D2I_ASN1_BIT_STRING,
                   ASN1_R_STRING_TOO_SHORT);
}

TEST_F(DerPrimitives, BitStringWithoutValidCountEncodesNoUnusedBits) {
    ASN1_STRING* value = ASN1_STRING_type_new(ASN1_TAG_BIT_STRING);
    ASN1_STRING_set_bytes(value, "\xFF", 1);
    value->flags = 5;  // count without the valid flag
    // The 5 is ignored; had it counted, the result would be 03 02 05 E0.
    EXPECT_EQ(to_hex(encode(value, ASN1_BIT_STRING_ENCODE_DER)), "03 02 00 FF");
    ASN1_STRING_release(value);
}

// The decoder returns the content octet as it stands, 0 to 255, which leaves -1 free to report an
// error. Callers must therefore test for a negative result and not for zero, which is a valid
// FALSE.
TEST_F(DerPrimitives, BooleansReturnTheirOctetOrMinusOne) {
    const struct {
        const char* der;
        int value;
        int reason;
    } cases[] = {
        {"01 01 FF", 255, 0},
        {"01 01 00", 0, 0},
        {"01 01 01", 1, 0},
        {"01 02 00 00", -1, ASN1_R_BOOLEAN_IS_WRONG_LENGTH},
        {"01 00", -1, ASN1_R_BOOLEAN_IS_WRONG_LENGTH},
        {"02 01 00", -1, ASN1_R_EXPECTING_A_BOOLEAN},
        {"01 01", -1, ASN1_R_BAD_OBJECT_HEADER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.der);
        const Bytes in = hex(c.der);
        const uint8_t* p = in.data();
        // No row decodes to 77, so finding it afterwards proves that a failed call did not write
        // to the slot.
        int slot = 77;
        EXPECT_EQ(d2i_ASN1_BOOLEAN(&slot, &p, static_cast<int32_t>(in.size())), c.value);
        if (c.value >= 0) {
            EXPECT_EQ(slot, c.value);
            EXPECT_EQ(p, in.data() + in.size());
        } else {
            EXPECT_EQ(slot, 77);
            EXPECT_EQ(p, in.data());
            EXPECT_TRUE(has_error(drain_errors(), ERR_LIB_ASN1, ASN1_F_D2I_ASN1_BOOLEAN, c.reason));
        }
    }
    uint8_t out[3];
    uint8_t* p = out;
    // With no cursor the encoder only reports the size, which is the same 3 octets for any value.
    // The argument is wider than an octet, yet a single content octet FF must come out.
    EXPECT_EQ(ASN1_BOOLEAN_ENCODE_DER(0x1FF, nullptr), 3);
    EXPECT_EQ(ASN1_BOOLEAN_ENCODE_DER(0x1FF, &p), 3);
    EXPECT_EQ(to_hex(out, 3), "01 01 FF");
}

struct ObjectCase {
    const char* der;
    const char* text;
};

// The object identifier examples of X.690 (8.19.5 in its editions) and others of the table.
TEST_F(DerPrimitives, ObjectIdentifiersDecodeToTheirBodyAndText) {
    // The first number packs two arcs as 40 * first + second, with first at most 2. So 81 34 is 1
    // * 128 + 52 = 180, and 180 - 80 gives 2.100; 27 (39) is 0.39 and 28 (40) is 1.0. The last two
    // rows have arcs of 36 and 64 bits, too large for 32-bit arithmetic. Bodies found in the table
    // print as a name instead of numbers.
    const ObjectCase cases[] = {
        {"06 03 81 34 03", "2.100.3"},
        {"06 03 88 37 03", "2.999.3"},
        {"06 06 2A 86 48 86 F7 0D", "ardenz"},
        {"06 09 2A 86 48 86 F7 0D 01 01 05", "sha1WithRSAEncryption"},
        {"06 05 2B 06 01 04 01", "1.3.6.1.4.1"},
        {"06 01 78", "2.40"},
        {"06 01 27", "0.39"},
        {"06 01 28", "1.0"},
        {"06 02 81 00", "2.48"},
        {"06 0B 2B 06 01 04 01 81 FF FF FF FF 7F", "1.3.6.1.4.1.68719476735"},
        {"06 0C 2B 81 FF FF FF FF FF FF FF FF 7F 01", "1.3.18446744073709551615.1"},
    };
    for (const ObjectCase& c : cases) {
        SCOPED_TRACE(c.der);
        const Bytes in = hex(c.der);
        const uint8_t* p = in.data();
        ASN1_OBJECT* object = d2i_ASN1_OBJECT(nullptr, &p, static_cast<int32_t>(in.size()));
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->short_name, nullptr);
        // The decoder does not look the body up, so even an identifier known to the table has no
        // name or nid of its own.
        EXPECT_EQ(object->nid, 0);
        // The header takes two octets in each row, because no body reaches 128 octets.
        EXPECT_EQ(to_hex(object->data, static_cast<size_t>(object->length)), to_hex(Bytes(in.begin() + 2, in.end())));
        char text[64];
        EXPECT_EQ(OBJ_object_text(text, sizeof text, object), static_cast<int>(std::strlen(c.text)));
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(encode(object, ASN1_OBJECT_ENCODE_DER), in);
        ASN1_OBJECT_release(object);
        expect_every_truncation_fails(in, decoding(d2i_ASN1_OBJECT, ASN1_OBJECT_release));
    }
}

TEST_F(DerPrimitives, EmptyAndTruncatedIdentifiersAreRefused) {
    const auto object = decoding(d2i_ASN1_OBJECT, ASN1_OBJECT_release);
    // The top bit of an octet says that the number continues, so a body ending in 86 or F7 breaks
    // off inside an arc. The lengths in these headers are correct; the fault is in the body alone.
    for (const char* der : {"06 00", "06 01 86", "06 02 2A 86", "06 03 2A 86 F7"})
        expect_refused(der, object, ASN1_F_D2I_ASN1_OBJECT, ASN1_R_INVALID_OBJECT_ENCODING);
    expect_refused("04 01 2A", object, ASN1_F_D2I_ASN1_OBJECT, ASN1_R_EXPECTING_AN_OBJECT);
}

TEST_F(DerPrimitives, TheDecoderNeverWritesIntoATableRowOrABorrowedBody) {
    const Bytes in = hex("06 03 2A 03 04");
    // A row of the table in the slot: a new object is made, the row is untouched.
    ASN1_OBJECT* row = OBJ_NID2OBJ(OBJ_ID_SHA1_WITH_RSA);
    const Bytes row_body(row->data, row->data + row->length);
    // The slot is a copy of the pointer, so replacing it leaves the row variable usable for
    // comparison.
    ASN1_OBJECT* slot = row;
    const uint8_t* p = in.data();
    ASN1_OBJECT* decoded = d2i_ASN1_OBJECT(&slot, &p, static_cast<int32_t>(in.size()));
    ASSERT_NE(decoded, nullptr);
    EXPECT_NE(decoded, row);
    EXPECT_EQ(slot, decoded);
    EXPECT_EQ(Bytes(row->data, row->data + row->length), row_body);
    EXPECT_EQ(row->nid, OBJ_ID_SHA1_WITH_RSA);
    // Only the new object is released; the row belongs to the table.
    ASN1_OBJECT_release(decoded);

    // An allocated record that borrows a row's body: reused, but its body is replaced, not written.
    ASN1_OBJECT* borrower = ASN1_OBJECT_new();
    borrower->data = row->data;
    borrower->length = row->length;
    borrower->nid = OBJ_ID_SHA1_WITH_RSA;
    slot = borrower;
    p = in.data();
    EXPECT_EQ(d2i_ASN1_OBJECT(&slot, &p, static_cast<int32_t>(in.size())), borrower);
    // From here on the record owns its body, which the next step relies on.
    EXPECT_NE(borrower->data, row->data);
    EXPECT_EQ(Bytes(row->data, row->data + row->length), row_body);
    EXPECT_EQ(to_hex(borrower->data, 3), "2A 03 04");
    EXPECT_EQ(borrower->nid, 0);  // the old identifier no longer holds
    EXPECT_EQ(OBJ_obj2nid(borrower), 0);

    // Its own body buffer, when long enough, is reused in place.
    const uint8_t* own = borrower->data;
    const Bytes shorter = hex("06 02 2A 03");
    p = shorter.data();
    EXPECT_EQ(d2i_ASN1_OBJECT(&slot, &p, static_cast<int32_t>(shorter.size())), borrower);
    EXPECT_EQ(borrower->data, own);
    EXPECT_EQ(borrower->length, 2);
    ASN1_OBJECT_release(borrower);
}

TEST_F(DerPrimitives, RunningOutOfMemoryAtAnyAllocationLeaksNothingAndMovesNothing) {
    runtime_test::AllocationFaults faults;
    // Each input is five octets long, hence the literal 5 as size and as final cursor offset
    // below.
    const Bytes integer = hex("02 03 FF 00 00"), bits = hex("03 03 01 AB CD"), object = hex("06 03 2A 03 04");
    for (int n = 0; n < 4; ++n) {
        faults.fail_from(n);
        const uint8_t* p = integer.data();
        ASN1_STRING* v = d2i_ASN1_INTEGER(nullptr, &p, 5);
        // A round may end either way, depending on which allocation fails. What must hold is that
        // the result and the cursor agree: a value with the cursor at the end, or null with the
        // cursor at the start.
        EXPECT_TRUE(v ? p == integer.data() + 5 : p == integer.data());
        // Also reached with a null result, so the release functions have to accept null here.
        ASN1_STRING_release(v);
        p = bits.data();
        v = d2i_ASN1_BIT_STRING(nullptr, &p, 5);
        EXPECT_TRUE(v ? p == bits.data() + 5 : p == bits.data());
        ASN1_STRING_release(v);
        p = object.data();
        ASN1_OBJECT* o = d2i_ASN1_OBJECT(nullptr, &p, 5);
        EXPECT_TRUE(o ? p == object.data() + 5 : p == object.data());
        ASN1_OBJECT_release(o);
    }
    // Allocation has to work again before the fixture clears the queue and later tests run.
    faults.fail_none();
}

}  // namespace
