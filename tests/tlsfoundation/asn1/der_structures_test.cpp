// SET OF, ASN1_TYPE, the SEQUENCE decoding context and copies by re-encoding.
#include <cstring>
#include <string>

#include "common/mem/mem.h"
#include "common/stack/ptr_stack.h"
#include "crypto/asn1/asn1.h"
#include "tests/tlsfoundation/asn1/asn1_test_support.h"

namespace {

using namespace asn1_test;

// Checks the decoders that build on single values: lists of items, values of a type found from
// their tag, and a SEQUENCE read member by member through a context. Each takes a cursor that
// moves on success, and the tests compare the position, the decoded parts, the reported reason
// and, where the form allows it, the octets written back. Generic routines receive the element
// codecs as function pointers, so the constants below are shared by the list and copy tests.
// Ownership after a failure is a main concern: a list or record supplied by the caller survives,
// while one made by the decoder does not reach the caller.
class DerStructures : public QueueTest {};

// The list and copy routines take functions without element types. The adapters wrap the typed
// integer and string functions in that shape at compile time.
constexpr ASN1_D2I_FN kIntegerDecoder = ASN1_d2i_adapter<ASN1_STRING, d2i_ASN1_INTEGER>;
constexpr ASN1_I2D_FN kIntegerEncoder = ASN1_i2d_adapter<ASN1_STRING, ASN1_INTEGER_ENCODE_DER>;
constexpr ASN1_FREE_FN kStringFree = ASN1_free_adapter<ASN1_STRING, ASN1_STRING_release>;

// Writes all content octets of each item, not just the first, and ends each item with a semicolon.
// Items 7 and 3 give "07;03;", and an empty list gives "".
std::string first_bytes(const PTR_STACK* items) {
    std::string s;
    for (int i = 0; i < PTR_STACK_count(items); ++i) {
        const auto* v = static_cast<const ASN1_STRING*>(PTR_STACK_value(items, i));
        s += to_hex(v->data, static_cast<size_t>(v->length)) + ";";
    }
    return s;
}

TEST_F(DerStructures, SetOfDecodesItemsInOrderAndEncodesThemBack) {
    // The indefinite rows are not compared after encoding because the encoder writes definite
    // lengths. In the third row the list ends after 2 + 3 + 2 = 7 octets, so the integer 9 behind
    // it must not become an item. The first row keeps 7 before 3, which shows that these encoding
    // calls do not sort.
    const struct {
        const char* der;
        const char* items;
        size_t consumed;
        bool reencodes;
    } cases[] = {
        {"31 06 02 01 07 02 01 03", "07;03;", 8, true},
        {"31 00", "", 2, true},
        {"31 80 02 01 01 00 00 02 01 09", "01;", 7, false},
        {"31 80 00 00", "", 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.der);
        const Bytes in = hex(c.der);
        const uint8_t* p = in.data();
        PTR_STACK* items = d2i_ASN1_SET(nullptr, &p, static_cast<int32_t>(in.size()), kIntegerDecoder,
                                        kStringFree, ASN1_TAG_SET, ASN1_CLASS_UNIVERSAL);
        ASSERT_NE(items, nullptr);
        EXPECT_EQ(first_bytes(items), c.items);
        EXPECT_EQ(static_cast<size_t>(p - in.data()), c.consumed);
        if (c.reencodes) {
            Bytes out(c.consumed);
            uint8_t* q = out.data();
            // A null output measures without writing; the second call must produce the same count
            // while filling the buffer.
            EXPECT_EQ(ASN1_SET_ENCODE_DER(items, nullptr, kIntegerEncoder, ASN1_TAG_SET, 0),
                      static_cast<int32_t>(c.consumed));
            EXPECT_EQ(ASN1_SET_ENCODE_DER(items, &q, kIntegerEncoder, ASN1_TAG_SET, 0),
                      static_cast<int32_t>(c.consumed));
            // Comparing with the whole input works because the rows that encode back have no
            // trailing octets.
            EXPECT_EQ(out, in);
        }
        PTR_STACK_free_all(items, kStringFree);
    }
}

TEST_F(DerStructures, SetOfRefusalsFreeWhatTheyMadeAndTellWhere) {
    // B1 is the SET octet 31 with its class bits changed, so the tag number passes and the class
    // fails. 31 05 announces five octets with three present. In the fourth row the first integer
    // is already decoded when the OCTET STRING stops the list.
    const struct {
        const char* der;
        int reason;
    } cases[] = {
        {"30 03 02 01 01", ASN1_R_BAD_TAG},
        {"B1 03 02 01 01", ASN1_R_BAD_CLASS},
        {"31 05 02 01 01", ASN1_R_LENGTH_ERROR},
        {"31 06 02 01 07 04 01 03", ASN1_R_ERROR_PARSING_SET_ELEMENT},
        {"31 80 02 01 07", ASN1_R_ERROR_PARSING_SET_ELEMENT},  // no end-of-contents
        {"31", ASN1_R_BAD_OBJECT_HEADER},
    };
    // Gives the list decoder the yes-or-no form that the refusal helper calls. The list is freed
    // inside, so an unexpected success does not leak.
    auto set_of_integers = [](const uint8_t** cursor, int32_t max) {
        PTR_STACK* items = d2i_ASN1_SET(nullptr, cursor, max, kIntegerDecoder, kStringFree, ASN1_TAG_SET, 0);
        PTR_STACK_free_all(items, kStringFree);
        return items != nullptr;
    };
    for (const auto& c : cases) expect_refused(c.der, set_of_integers, ASN1_F_D2I_ASN1_SET, c.reason);
    // The error position: the failing item starts 5 bytes into the SET.
    const Bytes in = hex("31 06 02 01 07 04 01 03");
    const uint8_t* p = in.data();
    ASSERT_EQ(d2i_ASN1_SET(nullptr, &p, 8, kIntegerDecoder, kStringFree, ASN1_TAG_SET, 0), nullptr);
    const char* data = nullptr;
    int flags = 0;
    uint32_t code = 0;
    // The loop stops at the wanted entry because `data` is overwritten by each fetch; reading on
    // would pair the code with another entry's text.
    while (const uint32_t c = ERR_fetch_error(true, nullptr, nullptr, &data, &flags)) {
        if (ERR_GET_REASON(c) == ASN1_R_ERROR_PARSING_SET_ELEMENT) {
            code = c;
            break;
        }
    }
    // Must stop the test when nothing matched, since building a string from a null `data` below
    // would be undefined.
    ASSERT_NE(code, 0u);
    // The address is that of the SET's first octet, not of the failing item. The offset is the
    // 2-octet header plus the 3-octet first integer.
    const std::string expected =
        "address=" + std::to_string(reinterpret_cast<uintptr_t>(in.data())) + " offset=5";
    EXPECT_EQ(std::string(data), expected);
}

TEST_F(DerStructures, SetOfIntoTheCallersStackKeepsTheStackOnFailure) {
    PTR_STACK* items = PTR_STACK_new(nullptr);
    // Kept apart from `items` so that a decoder which replaced or cleared the slot would be
    // noticed.
    PTR_STACK* slot = items;
    const Bytes good = hex("31 03 02 01 01"), bad = hex("31 06 02 01 02 04 01 03");
    const uint8_t* p = good.data();
    ASSERT_EQ(d2i_ASN1_SET(&slot, &p, 5, kIntegerDecoder, kStringFree, ASN1_TAG_SET, 0), items);
    p = bad.data();
    // The integer 2 is appended before the OCTET STRING fails. Since the stack came from the
    // caller, it is neither freed nor rolled back, and the caller still has to release both items.
    EXPECT_EQ(d2i_ASN1_SET(&slot, &p, 8, kIntegerDecoder, kStringFree, ASN1_TAG_SET, 0), nullptr);
    EXPECT_EQ(slot, items);
    EXPECT_EQ(first_bytes(items), "01;02;");  // appended in input order, not removed
    PTR_STACK_free_all(items, kStringFree);
}

struct TypeCase {
    const char* der;
    // Not always the tag in the input: 02 01 FB is -5 and gets the separate type for negative
    // integers.
    int32_t type;
};

TEST_F(DerStructures, TaggedValuesDecodeByTheirTagAndEncodeBackIdentically) {
    // The indefinite SEQUENCE must also come back octet for octet, so its inner structure is kept
    // as encoded and not rewritten with definite lengths. Its last four octets are two end
    // markers, one for each level.
    const TypeCase cases[] = {
        {"02 01 05", ASN1_TAG_INTEGER},
        {"02 01 FB", ASN1_TYPE_NEG_INTEGER},
        {"03 02 00 01", ASN1_TAG_BIT_STRING},
        {"04 02 01 02", ASN1_TAG_OCTET_STRING},
        {"05 00", ASN1_TAG_NULL},
        {"06 03 2B 0E 03", ASN1_TAG_OBJECT},
        {"30 06 02 01 01 02 01 02", ASN1_TAG_SEQUENCE},
        {"31 03 02 01 01", ASN1_TAG_SET},
        {"30 80 02 01 01 30 80 00 00 00 00", ASN1_TAG_SEQUENCE},
        {"13 02 41 42", ASN1_TAG_PRINTABLESTRING},
        {"14 01 41", ASN1_TAG_T61STRING},
        {"16 01 41", ASN1_TAG_IA5STRING},
        {"1B 01 41", ASN1_TAG_GENERALSTRING},
        {"1C 04 00 00 00 41", ASN1_TAG_UNIVERSALSTRING},
        {"1E 02 00 41", ASN1_TAG_BMPSTRING},
        {"17 0D 34 39 31 32 33 31 32 33 35 39 35 39 5A", ASN1_TAG_UTCTIME},
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.der);
        const Bytes in = hex(c.der);
        const uint8_t* p = in.data();
        ASN1_TYPE* value = d2i_ASN1_TYPE(nullptr, &p, static_cast<int32_t>(in.size()));
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->type, c.type);
        EXPECT_EQ(p, in.data() + in.size());
        // An equality of two conditions: the pointer is null for NULL and non-null for the other
        // types.
        EXPECT_EQ(c.type == ASN1_TAG_NULL, value->value.ptr == nullptr);
        Bytes out(in.size());
        uint8_t* q = out.data();
        EXPECT_EQ(ASN1_TYPE_ENCODE_DER(value, nullptr), static_cast<int32_t>(in.size()));
        EXPECT_EQ(ASN1_TYPE_ENCODE_DER(value, &q), static_cast<int32_t>(in.size()));
        EXPECT_EQ(out, in);
        ASN1_TYPE_release(value);
        expect_every_truncation_fails(in, decoding(d2i_ASN1_TYPE, ASN1_TYPE_release));
    }
}

TEST_F(DerStructures, TaggedValueRefusals) {
    // The 18 row holds a well-formed time, so it is refused for its type and not its text. NULL
    // must have length zero, and an indefinite SEQUENCE that runs out of input is reported as too
    // long, unlike a definite one, which fails on its header.
    const struct {
        const char* der;
        int reason;
    } cases[] = {
        {"01 01 FF", ASN1_R_BAD_TYPE},
        {"18 0F 32 30 30 30 30 32 32 39 31 32 30 30 30 30 5A", ASN1_R_BAD_TYPE},
        {"A0 03 02 01 01", ASN1_R_BAD_TYPE},
        {"05 01 00", ASN1_R_BAD_OBJECT_HEADER},
        {"30 05 02 01 01", ASN1_R_BAD_OBJECT_HEADER},
        {"30 80 02 01 01", ASN1_R_TOO_LONG},
    };
    for (const auto& c : cases)
        expect_refused(c.der, decoding(d2i_ASN1_TYPE, ASN1_TYPE_release), ASN1_F_D2I_ASN1_TYPE, c.reason);
}

TEST_F(DerStructures, ARecordInTheSlotIsRefilledOnlyOnSuccess) {
    ASN1_TYPE* record = ASN1_TYPE_new();
    EXPECT_EQ(record->type, -1);
    ASN1_TYPE* slot = record;
    // The second input claims two content octets but has one, so it fails after the record already
    // holds a value.
    const Bytes integer = hex("02 01 05"), bad = hex("02 02 05"), null = hex("05 00");
    const uint8_t* p = integer.data();
    ASSERT_EQ(d2i_ASN1_TYPE(&slot, &p, 3), record);
    EXPECT_EQ(record->type, ASN1_TAG_INTEGER);
    p = bad.data();
    EXPECT_EQ(d2i_ASN1_TYPE(&slot, &p, 3), nullptr);
    EXPECT_EQ(record->type, ASN1_TAG_INTEGER);  // the old value stays
    p = null.data();
    ASSERT_EQ(d2i_ASN1_TYPE(&slot, &p, 2), record);
    EXPECT_EQ(record->type, ASN1_TAG_NULL);
    ASN1_TYPE_clear(record);
    // A cleared record has type 0, while a new one starts at -1.
    EXPECT_EQ(record->type, 0);
    ASN1_TYPE_release(record);
}

// A small structure decoder written the way the certificate codecs are: SEQUENCE { INTEGER,
// OCTET STRING, [optional] BOOLEAN }.
struct Pair {
    // Both pointers start null so that the caller can release them whether or not decoding got
    // that far.
    ASN1_STRING* number = nullptr;
    ASN1_STRING* octets = nullptr;
    // Stays -1 when the optional member is absent; a decoded BOOLEAN gives 0 or 255 in the cases
    // below.
    int flag = -1;
};

bool decode_pair(Pair& out, const uint8_t** cursor, int32_t max, int& error) {
    ASN1_CTX ctx;
    ASN1_CTX_start(&ctx, cursor, max);
    // The calls follow the order of the members in the input, and && stops at the first failure,
    // so `ctx.error` still describes that step. The end test comes before the optional member,
    // otherwise a two-member sequence would fail on the missing BOOLEAN. Members decoded before a
    // failure stay in `out` for the caller to release.
    const bool ok = ASN1_begin_sequence(&ctx, &max) && ASN1_CTX_member(&ctx, &out.number, d2i_ASN1_INTEGER) &&
                    ASN1_CTX_member(&ctx, &out.octets, d2i_ASN1_OCTET_STRING) &&
                    (ASN1_CTX_at_end(&ctx) || ASN1_CTX_member(&ctx, &out.flag, d2i_ASN1_BOOLEAN)) &&
                    ASN1_finish_sequence(&ctx);
    error = ok ? 0 : ctx.error;
    return ok;
}

TEST_F(DerStructures, SequenceContextFollowsDefiniteAndIndefiniteLengths) {
    // Octet 10 lacks the constructed bit of 30 and is refused like a SET. An extra NULL gives a
    // nested error where the optional BOOLEAN could stand, but a missing end marker once the
    // BOOLEAN has been read. In the fourth row 2 + 3 + 3 + 3 + 2 = 13 octets are consumed and the
    // final 05 remains.
    const struct {
        const char* der;
        int error;  // 0: decodes
        size_t consumed;
        int flag;
    } cases[] = {
        {"30 06 02 01 07 04 01 AA", 0, 8, -1},
        {"30 09 02 01 07 04 01 AA 01 01 FF", 0, 11, 255},
        {"30 80 02 01 07 04 01 AA 00 00", 0, 10, -1},
        {"30 80 02 01 07 04 01 AA 01 01 00 00 00 05", 0, 13, 0},
        {"31 06 02 01 07 04 01 AA", ERR_R_EXPECTING_AN_ASN1_SEQUENCE, 0, -1},
        {"10 06 02 01 07 04 01 AA", ERR_R_EXPECTING_AN_ASN1_SEQUENCE, 0, -1},
        {"30", ERR_R_BAD_GET_ASN1_OBJECT_CALL, 0, -1},
        {"30 07 02 01 07 04 01 AA", ERR_R_ASN1_LENGTH_MISMATCH, 0, -1},
        {"30 08 02 01 07 04 01 AA 05 00", ERR_R_NESTED_ASN1_ERROR, 0, -1},
        {"30 80 02 01 07 04 01 AA", ERR_R_MISSING_ASN1_EOS, 0, -1},
        {"30 80 02 01 07 04 01 AA 01 01 00 05 00", ERR_R_MISSING_ASN1_EOS, 0, -1},
        {"30 06 02 01 07 02 01 AA", ERR_R_NESTED_ASN1_ERROR, 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.der);
        const Bytes in = hex(c.der);
        const uint8_t* p = in.data();
        Pair pair;
        // Starts at a value no row expects, so a call that failed to set it would show.
        int error = -1;
        const bool ok = decode_pair(pair, &p, static_cast<int32_t>(in.size()), error);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(ok, c.error == 0);
        if (ok) {
            EXPECT_EQ(static_cast<size_t>(p - in.data()), c.consumed);
            EXPECT_EQ(pair.number->data[0], 7);
            EXPECT_EQ(pair.octets->data[0], 0xAA);
            EXPECT_EQ(pair.flag, c.flag);
        } else {
            // The caller's cursor must not move even when some members were read before the
            // failure.
            EXPECT_EQ(p, in.data());
        }
        ASN1_STRING_release(pair.number);
        ASN1_STRING_release(pair.octets);
        // Refused rows may leave entries queued; they must not reach the next row.
        ERR_clear_queue();
    }
}

TEST_F(DerStructures, CheckEndOfContents) {
    const Bytes in = hex("00 00 01");
    const uint8_t* p = in.data();
    ASN1_CTX ctx;
    ASN1_CTX_start(&ctx, &p, 3);
    // Set by hand because no sequence was begun, which would otherwise fill it in.
    ctx.remaining = 3;
    // The two zero octets are consumed through the context's cursor and recorded in `eos`. One
    // remaining octet cannot be a marker and gives 0, while no remaining octets count as the end.
    EXPECT_EQ(ASN1_check_eoc(&ctx, 3), 1);
    EXPECT_EQ(ctx.cursor, in.data() + 2);
    EXPECT_EQ(ctx.eos, 1);
    EXPECT_EQ(ASN1_check_eoc(&ctx, 1), 0);
    EXPECT_EQ(ASN1_check_eoc(&ctx, 0), 1);
}

TEST_F(DerStructures, DuplicateByReencoding) {
    // FF 7F is -129. The value stores the magnitude 129, which is 81, and keeps the sign in its
    // type, so the copy shows that both survive encoding and decoding.
    const Bytes in = hex("02 02 FF 7F");
    const uint8_t* p = in.data();
    ASN1_STRING* value = d2i_ASN1_INTEGER(nullptr, &p, 4);
    auto* copy = static_cast<ASN1_STRING*>(ASN1_dup(kIntegerEncoder, kIntegerDecoder, value));
    ASSERT_NE(copy, nullptr);
    // The copy is a separate string, so both are released at the end.
    EXPECT_NE(copy, value);
    EXPECT_EQ(copy->type, ASN1_TYPE_NEG_INTEGER);
    EXPECT_EQ(to_hex(copy->data, static_cast<size_t>(copy->length)), "81");
    EXPECT_EQ(ASN1_dup(kIntegerEncoder, kIntegerDecoder, nullptr), nullptr);
    ASN1_STRING_release(copy);
    ASN1_STRING_release(value);
}

}  // namespace
