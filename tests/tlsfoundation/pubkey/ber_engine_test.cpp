// The BER template engine: the two RSA templates, the parser's refusals, each handler's edges, and
// the call-out never writing where it does not own.
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "common/lib/lib.h"
#include "common/pubkey/ber_engine.h"
#include "common/pubkey/info_list.h"
#include "tests/tlsfoundation/asn1/asn1_test_support.h"

namespace {

using namespace asn1_test;

// One element: tag octet, definite length (short or long form), content.
Bytes tlv(uint8_t tag, const Bytes& content) {
    Bytes out = {tag};
    const size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else if (n < 0x100) {
        out.push_back(0x81);
        out.push_back(static_cast<uint8_t>(n));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<uint8_t>(n >> 8));
        out.push_back(static_cast<uint8_t>(n));
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes integer(uint8_t v) { return tlv(0x02, {v}); }

// Runs a template with the item call-out over its own copy of the input, which the items refer to.
struct Decode {
    INFO_LIST* list = INFO_LIST_new();
    Bytes input;
    int code = -1;
    uint32_t consumed = 0;
    ~Decode() { INFO_LIST_free(list); }
    Decode& go(const BER_TEMPLATE& program, const Bytes& bytes) {
        input = bytes;
        code = BER_decode_with_template(&program, list, input.data(), static_cast<uint32_t>(input.size()), &consumed);
        return *this;
    }
    const INFO_ITEM* item(int32_t type, int32_t subtype) const {
        INFO_ITEM* found = nullptr;
        INFO_LIST_find(list, type, subtype, nullptr, &found, 0);
        return found;
    }
    std::string bytes(int32_t type, int32_t subtype) const {
        const INFO_ITEM* i = item(type, subtype);
        return i && i->data ? to_hex(static_cast<const uint8_t*>(i->data), static_cast<size_t>(i->length)) : "-";
    }
};

// A template from words (the terminating 0 added).
struct Program {
    std::vector<uint32_t> words;
    explicit Program(std::initializer_list<uint32_t> w) : words(w) { words.push_back(0); }
    BER_TEMPLATE get() const { return {words.data(), static_cast<int32_t>(words.size())}; }
};

TEST(BerTemplates, ThePublicKeyTemplateIsTheListedProgram) {
    const uint32_t listed[] = {0x00001060, 0x00010018, 0x00000260, 0x10104240,
                               0x0001001A, 0x00000260, 0x11104240, 0x00000001, 0};
    ASSERT_EQ(BER_RSA_public_key_template.count, 9);
    EXPECT_EQ(std::memcmp(BER_RSA_public_key_template.words, listed, sizeof listed), 0);
}

TEST(BerTemplates, PublicKeyStoresModulusAndExponentAsReferencesIntoTheInput) {
    const Bytes input = hex("30 0A 02 03 01 00 01 02 03 01 00 01");
    Decode run;
    run.go(BER_RSA_public_key_template, input);
    ASSERT_EQ(run.code, 0);
    EXPECT_EQ(run.consumed, input.size());
    const INFO_ITEM* n = run.item(16, 16);
    const INFO_ITEM* e = run.item(16, 17);
    ASSERT_TRUE(n && e);
    EXPECT_EQ(n->length, 3);
    EXPECT_EQ(e->length, 3);
    EXPECT_EQ(n->data, run.input.data() + 4);
    EXPECT_EQ(e->data, run.input.data() + 9);
    EXPECT_EQ(n->value, 2);  // the element's tag
    EXPECT_EQ(n->flags, INFO_ITEM_OWNED_RECORD | INFO_ITEM_BORROWED);
}

TEST(BerTemplates, PublicKeyRefusals) {
    const struct {
        const char* der;
        int code;
    } cases[] = {
        {"30 0A 02 03 01 00 01 02 03 01 00", BER_E_TRUNCATED},  // shorter than its outer header says
        {"31 0A 02 03 01 00 01 02 03 01 00 01", LIB_E_FAILED_EXPECTATION},
        {"30 05 02 03 01 00 01", LIB_E_NOT_FOUND},            // no exponent to move to
        {"30 05 04 03 01 00 01", LIB_E_FAILED_EXPECTATION},
        {"30 00", LIB_E_NOT_FOUND},
        {"30 80 02 01 01 02 01 03", BER_E_TRUNCATED},          // no end-of-contents
        {"", BER_E_TRUNCATED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.der);
        Decode run;
        EXPECT_EQ(run.go(BER_RSA_public_key_template, hex(c.der)).code, c.code);
    }
    // Indefinite lengths and bytes after the key are fine: the key element alone is consumed.
    const Bytes input = hex("30 80 02 01 05 02 01 03 00 00 FF FF");
    Decode run;
    ASSERT_EQ(run.go(BER_RSA_public_key_template, input).code, 0);
    EXPECT_EQ(run.consumed, 10u);
    EXPECT_EQ(run.bytes(16, 16), "05");
}

// SEQUENCE { version, n, e, d, p, q, dP, dQ, qInv [, extra...] } with small stand-in values.
Bytes private_key(uint8_t version, const Bytes& extra = {}) {
    Bytes body = integer(version);
    for (uint8_t v = 0x11; v <= 0x18; ++v) body = cat({body, integer(v)});
    return tlv(0x30, cat({body, extra}));
}

TEST(BerTemplates, PrivateKeyOfVersionZeroStoresEightComponentsAndTwoPrimes) {
    Decode run;
    ASSERT_EQ(run.go(BER_RSA_private_key_template, private_key(0)).code, 0);
    const struct {
        int32_t subtype;
        const char* bytes;
    } expected[] = {{16, "11"}, {17, "12"}, {18, "13"}, {22, "14"}, {19, "15"}, {23, "16"}, {20, "17"}, {24, "18"}};
    for (const auto& x : expected) EXPECT_EQ(run.bytes(16, x.subtype), x.bytes) << x.subtype;
    const INFO_ITEM* count = run.item(16, 1);
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->data, nullptr);
    EXPECT_EQ(count->length, 2);
    EXPECT_EQ(count->value, 2);
    EXPECT_EQ(run.list->count, 9);
    // A tenth element ends with 3.
    Decode longer;
    EXPECT_EQ(longer.go(BER_RSA_private_key_template, private_key(0, integer(0x19))).code, 3);
}

TEST(BerTemplates, PrivateKeyWithFurtherPrimesStoresThemInThrees) {
    const Bytes others = tlv(0x30, cat({tlv(0x30, cat({integer(0x21), integer(0x22), integer(0x23)})),
                                        tlv(0x30, cat({integer(0x31), integer(0x32), integer(0x33)}))}));
    Decode run;
    ASSERT_EQ(run.go(BER_RSA_private_key_template, private_key(1, others)).code, 0);
    const char* expected[] = {"21", "22", "23", "31", "32", "33"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(run.bytes(16, 25 + i), expected[i]) << i;
    EXPECT_EQ(run.item(16, 1)->length, 4);

    // An OtherPrimeInfo with a fourth element ends with 4.
    const Bytes four = tlv(0x30, tlv(0x30, cat({integer(1), integer(2), integer(3), integer(4)})));
    Decode too_long;
    EXPECT_EQ(too_long.go(BER_RSA_private_key_template, private_key(1, four)).code, 4);
    // Version 1 without the further primes, or with something else there, fails its expectation.
    Decode missing;
    EXPECT_EQ(missing.go(BER_RSA_private_key_template, private_key(1)).code, LIB_E_FAILED_EXPECTATION);
    Decode wrong;
    EXPECT_EQ(wrong.go(BER_RSA_private_key_template, private_key(1, integer(7))).code, LIB_E_FAILED_EXPECTATION);
}

TEST(BerTemplates, PrivateKeyRefusalsAndTruncationAtEveryByte) {
    // A version longer than four octets cannot be held in a register.
    Bytes body = tlv(0x02, {0, 0, 0, 0, 1});
    for (uint8_t v = 0x11; v <= 0x18; ++v) body = cat({body, integer(v)});
    Decode run;
    EXPECT_EQ(run.go(BER_RSA_private_key_template, tlv(0x30, body)).code, BER_E_INTEGER_TOO_LONG);
    // A component that is not an INTEGER.
    Bytes odd = integer(0);
    for (uint8_t v = 0x11; v <= 0x18; ++v) odd = cat({odd, v == 0x14 ? tlv(0x04, {v}) : integer(v)});
    Decode run2;
    EXPECT_EQ(run2.go(BER_RSA_private_key_template, tlv(0x30, odd)).code, LIB_E_FAILED_EXPECTATION);
    // Every cut of a valid key fails without touching past the cut.
    const Bytes key = private_key(0);
    for (size_t k = 0; k < key.size(); ++k) {
        Bytes cut(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(k));
        Decode r;
        EXPECT_NE(r.go(BER_RSA_private_key_template, cut).code, 0) << k;
    }
}

TEST(BerTree, ParserRefusesWhatIsNotThere) {
    const struct {
        const char* der;
        int code;
    } cases[] = {
        {"04 80 01 02 00 00", BER_E_INDEFINITE_PRIMITIVE},
        {"30 04 00 00 02 00", BER_E_STRAY_EOC},
        {"00 00", BER_E_STRAY_EOC},
        {"04 85 00 00 00 00 01 00", BER_E_BAD_HEADER},
        {"1F 90 80 80 80 00 00", BER_E_BAD_HEADER},   // a tag past 32 bits
        {"1F 8F FF FF FF 7F 00", 0},                   // a tag of 32 bits
        {"30 03 02 02 01", BER_E_TRUNCATED},          // the inner element runs past the outer one
        {"30 84 FF FF FF FF 00", BER_E_TRUNCATED},
        {"30", BER_E_TRUNCATED},
        {"1F", BER_E_TRUNCATED},
        {"30 80 30 80 00 00", BER_E_TRUNCATED},
        {"30 80 30 80 00 00 00 00", 0},
        {"30 80 04 01 AA 00 00", 0},
        {"24 80 04 01 AA 24 80 04 01 BB 00 00 00 00", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.der);
        const Bytes input = hex(c.der);
        BER_TREE tree{nullptr, 0, 0, BER_TREE_GROWABLE};
        uint32_t consumed = 0;
        EXPECT_EQ(BER_TREE_parse(&tree, input.data(), static_cast<uint32_t>(input.size()), &consumed), c.code);
        if (c.code == 0) EXPECT_EQ(consumed, input.size());
        else EXPECT_EQ(tree.count, 0);  // nothing half-built is left
        BER_TREE_release(&tree);
    }
}

TEST(BerTree, NodesLinkParentsChildrenAndSiblings) {
    const Bytes input = hex("30 80 02 01 01 30 03 04 01 AA 00 00");
    BER_TREE tree{nullptr, 0, 0, BER_TREE_GROWABLE};
    uint32_t consumed = 0;
    ASSERT_EQ(BER_TREE_parse(&tree, input.data(), static_cast<uint32_t>(input.size()), &consumed), 0);
    ASSERT_EQ(tree.count, 4);
    const BER_NODE* n = tree.nodes;
    EXPECT_EQ(n[0].first_child, 1);
    EXPECT_EQ(n[0].content_length, 8u);  // set by its end-of-contents
    EXPECT_EQ(n[0].id_flags, BER_ID_CONSTRUCTED | BER_ID_INDEFINITE);
    EXPECT_EQ(n[1].next_sibling, 2);
    EXPECT_EQ(n[1].parent, 0);
    EXPECT_EQ(n[2].first_child, 3);
    EXPECT_EQ(n[3].parent, 2);
    EXPECT_EQ(n[3].next_sibling, -1);
    EXPECT_EQ(n[3].tag, 4u);
    EXPECT_EQ(to_hex(n[3].header, n[3].header_length), "04 01");
    // A tree that may not grow reports when it is full.
    BER_NODE two[2];
    BER_TREE fixed{two, 0, 2, 0};
    EXPECT_EQ(BER_TREE_parse(&fixed, input.data(), static_cast<uint32_t>(input.size()), &consumed), BER_E_TREE_FULL);
    BER_TREE_release(&fixed);
    BER_TREE_release(&tree);
}

TEST(BerTree, NestingDeeperThanTheBoundIsRefused) {
    auto nest = [](int levels) {
        Bytes element = hex("05 00");
        for (int i = 0; i < levels; ++i) element = tlv(0x30, element);
        return element;
    };
    for (int levels : {BER_MAX_DEPTH, BER_MAX_DEPTH + 1}) {
        const Bytes input = nest(levels);
        BER_TREE tree{nullptr, 0, 0, BER_TREE_GROWABLE};
        uint32_t consumed = 0;
        EXPECT_EQ(BER_TREE_parse(&tree, input.data(), static_cast<uint32_t>(input.size()), &consumed),
                  levels > BER_MAX_DEPTH ? BER_E_TOO_DEEP : 0);
        BER_TREE_release(&tree);
    }
}

TEST(BerEngine, OperationsOutsideTheTablesAndBadOperands) {
    const Bytes input = hex("02 01 05");
    const struct {
        Program program;
        int code;
    } cases[] = {
        {Program{0x31}, LIB_E_BAD_CONTROL},                     // handler 3
        {Program{0xA0}, LIB_E_BAD_CONTROL},                     // handler 10
        {Program{0x00000100}, LIB_E_BAD_CONTROL},               // handler 0, sub 0
        {Program{0x0000001F}, LIB_E_BAD_CONTROL},               // handler 1, sub 15
        {Program{0x00000083}, LIB_E_BAD_OPERAND},               // divide into a literal
        {Program{0x00008083}, LIB_E_BAD_OPERAND},               // divide by zero
        {Program{0x00008084}, LIB_E_BAD_OPERAND},               // remainder by zero
        {Program{0x00050070}, LIB_E_NOT_FOUND},                 // jump to an undefined label
        {Program{0x00006477}, LIB_E_FAILED_EXPECTATION},        // jump to index 100
        {Program{0x00008192, 0xFFFFFFFF, 0x00008177}, LIB_E_FAILED_EXPECTATION},  // to index -1
        {Program{0x00000076}, LIB_E_BAD_OPERAND},               // call without a register
        {Program{0x00000151}, LIB_E_BAD_OPERAND},               // read an INTEGER into a literal
        {Program{0x00000292}, LIB_E_BAD_OPERAND},               // load the next word into a literal
        {Program{0x00008092}, LIB_E_FAILED_EXPECTATION},        // the next word is the end: runs off
        {Program{0x00000018}, 0},                               // zero moves
        {Program{0x00010018}, LIB_E_NOT_FOUND},                 // a primitive has no child
        {Program{0x00010019}, LIB_E_NOT_FOUND},                 // the top has no parent
        {Program{0x0000001A, 0x0003001A}, LIB_E_NOT_FOUND},
        {Program{}, 0},
        {Program{0x00000001}, 0},
        {Program{0x07020001}, 0x0702},                          // end with b2 + 256 b3
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        Decode run;
        EXPECT_EQ(run.go(cases[i].program.get(), input).code, cases[i].code);
    }
    // Running off the end of a template that has no terminating 0.
    const uint32_t unterminated[] = {0x00000260};
    const BER_TEMPLATE t{unterminated, 1};
    Decode run;
    EXPECT_EQ(run.go(t, input).code, LIB_E_FAILED_EXPECTATION);
}

// Runs a program over input with a list and returns the engine's registers after it ended.
struct Machine {
    BER_ENGINE engine{};
    INFO_LIST* list = INFO_LIST_new();
    int code = -1;
    Machine() {
        BER_ENGINE_init(&engine, &BER_decoding_stream, BER_decoding_handlers);
        BER_ENGINE_set_callout(&engine, BER_item_callout);
    }
    ~Machine() {
        BER_ENGINE_release(&engine);
        INFO_LIST_free(list);
    }
    int run(const Program& p, const Bytes& input) {
        const BER_TEMPLATE t = p.get();
        return code = BER_ENGINE_run(&engine, &t, list, input.data(), static_cast<uint32_t>(input.size()), nullptr);
    }
};

TEST(BerEngine, ArithmeticWrapsInsteadOfTrapping) {
    const Bytes input = hex("05 00");
    const struct {
        uint32_t sub;
        int32_t x, y, result;
    } cases[] = {
        {0, INT32_MAX, 1, INT32_MIN},
        {1, INT32_MIN, 1, INT32_MAX},
        {2, 0x10000, 0x10000, 0},
        {2, -3, 7, -21},
        {3, INT32_MIN, -1, INT32_MIN},
        {4, INT32_MIN, -1, 0},
        {3, -7, 2, -3},
        {4, -7, 2, -1},
        {5, 0x0F0, 0x00F, 0x0FF},
        {6, 0x0F0, 0x03C, 0x030},
        {7, 0x0F0, 0x03C, 0x0CC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sub) + ": " + std::to_string(c.x) + ", " + std::to_string(c.y));
        Machine m;
        // r1 = x and r2 = y through the next-word load, r3 = r1 op r2.
        const Program p{0x00008192, static_cast<uint32_t>(c.x), 0x00008292, static_cast<uint32_t>(c.y),
                        0x82818380u | c.sub};
        ASSERT_EQ(m.run(p, input), 0);
        EXPECT_EQ(m.engine.registers[3], c.result);
    }
    Machine loads;
    ASSERT_EQ(loads.run(Program{0x34128190, 0x34128291}, input), 0);
    EXPECT_EQ(loads.engine.registers[1], 0x3412);
    EXPECT_EQ(loads.engine.registers[2], 0x34123412);
}

TEST(BerEngine, JumpsCallsAndMarks) {
    const Bytes input = hex("30 06 02 01 07 02 01 09");
    Machine m;
    const Program p{
        0x00018076,  // call label 1, return index into r0
        0x00000001,  // end 0 (reached by returning through index r0)
        0x00010020,  // label 1
        0x00010018,  // first child
        0x00050010,  // mark 5 = current (the first INTEGER)
        0x0001001A,  // next sibling
        0x00008551,  // r5 = its INTEGER (9)
        0x00000511,  // current = mark 5
        0x00008651,  // r6 = its INTEGER (7)
        0x00008077,  // jump to the index in r0: the end
    };
    ASSERT_EQ(m.run(p, input), 0);
    EXPECT_EQ(m.engine.registers[0], 1);
    EXPECT_EQ(m.engine.registers[5], 9);
    EXPECT_EQ(m.engine.registers[6], 7);
    EXPECT_EQ(m.engine.child_flag, 1);
}

TEST(BerEngine, ALoopingTemplateStopsAtItsBudget) {
    Machine m;
    EXPECT_EQ(m.run(Program{0x00010020, 0x00010070}, hex("05 00")), LIB_E_OUT_OF_RANGE);
}

TEST(BerEngine, InspectionAndSoftExpectations) {
    const Bytes input = hex("A3 03 02 01 FE");  // context class, constructed, tag 3
    Machine m;
    // r1 = class, r2 = tag, r3 = the other identifier flags; then a soft expectation of context tag 8,
    // constructed: only the tag differs, so r0 = 2.
    EXPECT_EQ(m.run(Program{0x83828150, 0x2020086A}, input), 0);
    EXPECT_EQ(m.engine.registers[1], 0x80);
    EXPECT_EQ(m.engine.registers[2], 3);
    EXPECT_EQ(m.engine.registers[3], BER_ID_CONSTRUCTED);
    EXPECT_EQ(m.engine.registers[0], 2);
    Machine hard;
    EXPECT_EQ(hard.run(Program{0x00000860}, input), LIB_E_FAILED_EXPECTATION);
    Machine tagless;  // sub bit 2: the tag is not compared
    EXPECT_EQ(tagless.run(Program{0x20200066}, input), 0);
    Machine primitive_wanted;
    EXPECT_EQ(primitive_wanted.run(Program{0x20000066}, input), LIB_E_FAILED_EXPECTATION);
    Machine integer_value;
    EXPECT_EQ(integer_value.run(Program{0x00010018, 0x00008151}, input), 0);
    EXPECT_EQ(integer_value.engine.registers[1], -2);  // sign-extended
    Machine not_integer;
    EXPECT_EQ(not_integer.run(Program{0x00008151}, hex("04 01 05")), BER_E_WRONG_TAG);
    Machine as_integer;
    EXPECT_EQ(as_integer.run(Program{0x00018151}, hex("04 01 05")), 0);  // b2 nonzero: read regardless
    EXPECT_EQ(as_integer.engine.registers[1], 5);
    Machine empty;
    EXPECT_EQ(empty.run(Program{0x00008151}, hex("02 00")), LIB_E_FAILED_EXPECTATION);
}

TEST(BerEngine, CallOutEdges) {
    // No call-out installed.
    BER_ENGINE engine{};
    BER_ENGINE_init(&engine, &BER_decoding_stream, BER_decoding_handlers);
    const Bytes input = hex("03 02 00 AB");
    const Program store{0x05014240};  // call-out 66: store as item (1,5)
    const BER_TEMPLATE t = store.get();
    INFO_LIST* list = INFO_LIST_new();
    EXPECT_EQ(BER_ENGINE_run(&engine, &t, list, input.data(), 4, nullptr), BER_E_TRUNCATED);
    BER_ENGINE_release(&engine);
    INFO_LIST_free(list);

    // Sub 1 hides a BIT STRING's unused-bits octet; an empty node cannot hide one.
    Decode hidden;
    const Program hide{0x05014241};
    ASSERT_EQ(hidden.go(hide.get(), input).code, 0);
    EXPECT_EQ(hidden.bytes(1, 5), "AB");
    Decode empty;
    EXPECT_EQ(empty.go(hide.get(), hex("03 00")).code, LIB_E_BAD_VALUE);

    // Unknown codes, and items that are missing.
    Decode unknown;
    EXPECT_EQ(unknown.go(Program{0x01014B40}.get(), input).code, LIB_E_BAD_CONTROL);  // code 75
    Decode missing;
    EXPECT_EQ(missing.go(Program{0x01014440}.get(), input).code, LIB_E_NOT_FOUND);    // length of (1,1)
    Decode tag_from_missing;
    EXPECT_EQ(tag_from_missing.go(Program{0x01010440}.get(), input).code, LIB_E_NOT_FOUND);
}

TEST(BerEngine, AppendingNeverWritesIntoTheInputOrTheListsOwnBuffers) {
    // 66 stores the first INTEGER as a reference into the input; 71 then appends the second: the
    // item gets a buffer of its own and the input stays as it was.
    const Bytes input = hex("30 06 02 01 07 02 01 09");
    const Bytes original = input;
    Decode run;
    const Program p{0x00010018, 0x05014240, 0x0001001A, 0x05014740};
    ASSERT_EQ(run.go(p.get(), input).code, 0);
    EXPECT_EQ(run.input, original);
    const INFO_ITEM* item = run.item(1, 5);
    EXPECT_EQ(run.bytes(1, 5), "07 09");
    EXPECT_EQ(item->flags, INFO_ITEM_OWNED_RECORD | INFO_ITEM_OWNED_DATA);

    // The caller's output buffer (1,16) with its capacity (1,17): filled up to the capacity, then
    // "buffer too small" and the instruction is repeated on the next run.
    uint8_t out[3] = {0xEE, 0xEE, 0xEE};
    Machine m;
    INFO_LIST_set(m.list, 1, 16, 0, out, 0, 0);
    INFO_LIST_set(m.list, 1, 17, 0, nullptr, 3, 0);
    const Bytes data = hex("30 07 04 02 A1 A2 04 01 A3");
    EXPECT_EQ(m.run(Program{0x00010018, 0x05014740, 0x0001001A, 0x05014740, 0x05014740}, data),
              LIB_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(to_hex(out, 3), "A1 A2 A3");
    EXPECT_EQ(m.engine.pc, 4);  // back on the refused instruction

    // An output item that points into the input (stored there by the template) is refused.
    Decode sneaky;
    INFO_LIST_set(sneaky.list, 1, 17, 0, nullptr, 64, 0);
    EXPECT_EQ(sneaky.go(Program{0x00010018, 0x10014240, 0x0001001A, 0x05014740}.get(), input).code,
              LIB_E_BAD_OPERAND);
    EXPECT_EQ(sneaky.input, original);
}

TEST(BerEngine, ATemplateCannotClaimTheEngineRecord) {
    // Flag 1 (the record was allocated) is not a template's to set: releasing this stack engine must
    // not free it.
    Machine m;
    EXPECT_EQ(m.run(Program{0x00070002}, hex("05 00")), 0);
    EXPECT_EQ(m.engine.flags, BER_ENGINE_TRACE | BER_ENGINE_BORROW);
}

TEST(BerEngine, TraceCallsTheCallOutBeforeEveryInstruction) {
    static int calls;
    calls = 0;
    auto counting = [](BER_ENGINE*, INFO_LIST*, int32_t*, int code, int, int) {
        if (code == BER_CALL_TRACE) ++calls;
        return 0;
    };
    Machine m;
    BER_ENGINE_set_callout(&m.engine, counting);
    m.engine.flags |= BER_ENGINE_TRACE;
    EXPECT_EQ(m.run(Program{0x00000260, 0x00000260, 0x00000001}, hex("02 01 00")), 0);
    EXPECT_EQ(calls, 3);
}

}  // namespace

TEST(BerEngine, ANumberItemGivesANodeNoContent) {
    // Item (1,5) is the number 5 (no data). A node fed from it must not show 5 bytes at a null
    // address to the handlers and call-outs that read content afterwards.
    const Bytes input = hex("02 01 07");
    const struct {
        const char* name;
        uint32_t setter;
    } setters[] = {
        {"65 node from item", 0x05014140},
        {"69 content from item", 0x05014540},
        {"73 feed from outside", 0x05014940},
        {"74 feed", 0x05014A40},
        {"tag 4 from item", 0x05010440},
    };
    for (const auto& s : setters) {
        SCOPED_TRACE(s.name);
        Decode run;
        // r0 = 5; 67 stores it as (1,5); the setter; 66, 70 and 71 copy the content out.
        const Program p{0x00058090, 0x05014340, s.setter, 0x06014240, 0x07014640, 0x08014740};
        ASSERT_EQ(run.go(p.get(), input).code, 0);
        const INFO_ITEM* stored = run.item(1, 6);
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(stored->length, 0);
        ASSERT_NE(run.item(1, 8), nullptr);
        EXPECT_EQ(run.item(1, 8)->length, 0);
        Decode inspected;
        EXPECT_EQ(inspected.go(Program{0x00058090, 0x05014340, s.setter, 0x00018151}.get(), input).code,
                  LIB_E_FAILED_EXPECTATION);
    }
}

TEST(BerEngine, AnItemANodeShowsIsNotReplacedUnderIt) {
    // 71 gives item (1,5) a buffer of its own, 69 shows that buffer as the node's content. Replacing
    // or growing (1,5) then would free the bytes under the node, and the next call-out (66 into
    // (1,6)) would read freed memory: the replacement is refused instead.
    const Bytes input = hex("02 01 07");
    const struct {
        const char* name;
        uint32_t replacer;
    } replacers[] = {
        {"66 store", 0x05014240},
        {"67 store number", 0x05014340},
        {"70 store element", 0x05014640},
        {"71 append", 0x05014740},
    };
    for (const auto& r : replacers) {
        SCOPED_TRACE(r.name);
        Decode run;
        const Program p{0x05014740, 0x05014540, r.replacer, 0x06014240};
        EXPECT_EQ(run.go(p.get(), input).code, LIB_E_BAD_OPERAND);
        EXPECT_EQ(run.bytes(1, 5), "07");
        EXPECT_EQ(run.item(1, 6), nullptr);
    }
    // The same with type 0, where a look-up of (0,0) enumerates: 69 shows the first item, (0,7).
    Decode enumerated;
    EXPECT_EQ(enumerated.go(Program{0x07004740, 0x00004540, 0x07004240, 0x06014240}.get(), input).code,
              LIB_E_BAD_OPERAND);
    EXPECT_EQ(enumerated.item(1, 6), nullptr);
    // Another item may still be written while the node shows (1,5).
    Decode other;
    ASSERT_EQ(other.go(Program{0x05014740, 0x05014540, 0x06014740, 0x07014240}.get(), input).code, 0);
    EXPECT_EQ(other.bytes(1, 6), "07");
    EXPECT_EQ(other.bytes(1, 7), "07");
}
