// The text form: a golden corpus that parses and writes back byte for byte, the writer's output
// for every field type, random objects that survive a write and a parse, a table of malformed
// texts with their codes, and the framed form with its length prefix.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "eod_test_util.h"

namespace {

using eodtest::describe;
using eodtest::make;
using eodtest::ObjectPtr;
using eodtest::parse;
using eodtest::text_of;

// One text of the corpus. An empty `rewritten` means that the writer must reproduce `text`
// exactly; this cannot clash with a real result, since even an object without name or fields is
// written as "(:)".
struct Golden {
    const char* what;
    std::string text;       // as received
    std::string rewritten;  // as the writer writes the parsed object back
};

// Used as same("") in the table, where it yields the empty string that marks a text as coming back
// unchanged.
std::string same(const char* s) { return s; }

// The character after the colon selects the value's form: a quote for strings, | for bytes, # and
// ! for 16-bit units in the two byte orders, ~ for 8-bit strings, and a digit or minus for
// integers. A framed text starts with its length, which includes a version prefix: "(T:(i:1))" has
// 9 characters, and 11 with "v1" before it.
const Golden kGolden[] = {
    {"empty object", "(T:)", "(T:)"},
    {"empty type name", "(:)", "(:)"},
    {"integers", "(T:(i:42)(n:-7)(z:0)(min:-2147483648)(max:2147483647))", same("")},
    {"strings", R"((T:(s:"hello world")(e:"")(c:"tab	bell")))", same("")},
    {"escapes", R"((T:(s:"say \"hi\" \\ back\\slash")))", same("")},
    {"bytes", "(T:(b:|AAECAw==)(one:|/w==)(two:|AAE=)(three:|AAEC))", same("")},
    {"16-bit units", "(T:(w:#AQACAA==))", same("")},
    {"admin request",
     R"((TOLV_ADM_SRV:(realm_handle:17)(client_name_fld:"agent.example.com")(adm_req_type:46)))",
     same("")},
    {"nested siblings", "(T:(B:(x:1))(C:(y:2)))", same("")},
    {"nested levels", "(T:(B:(x:1)(C:(z:1))(w:2))(k:3))", same("")},
    {"empty nested objects", "(T:(E:)(F:(G:))(x:1))", same("")},
    {"punctuation in names", "(a.b-c_d:(x/y:1)(p(q):2))", same("")},
    {"version prefix", "v1(T:(i:1))", "(T:(i:1))"},
    {"framed", "9(T:(i:1))", "(T:(i:1))"},
    {"framed with version", "11v1(T:(i:1))", "(T:(i:1))"},
    {"spaces", R"(( T:  (i: 1 ) ( s: "x" )  (b: |AA== ) (N: (y:2) ) ))",
     R"((T:(i:1)(s:"x")(b:|AA==)(N:(y:2))))"},
    {"leading zeros", "(T:(i:007)(n:-00))", "(T:(i:7)(n:0))"},
    {"integers beyond 32 bits saturate", "(T:(i:99999999999)(n:-99999999999))",
     "(T:(i:2147483647)(n:-2147483648))"},
    {"units of the other byte order", "(T:(w:!AAEAAg==))", "(T:(w:#AQACAA==))"},
    {"8-bit string gains a zero byte", "(T:(u:~w6kA))", "(T:(u:~w6kAAA==))"},
    {"text after the object", "(T:(i:1))(U:)", "(T:(i:1))"},
};

TEST(EodText, GoldenCorpusParsesAndWritesBack) {
    for (const auto& g : kGolden) {
        int status = -1;
        auto o = parse(g.text, &status);
        ASSERT_EQ(status, kEodOk) << g.what;
        ASSERT_TRUE(o) << g.what;
        // The fallback to the received text is what gives the empty `rewritten` its meaning.
        const std::string expected = g.rewritten.empty() ? g.text : g.rewritten;
        EXPECT_EQ(text_of(o.get()), expected) << g.what;
    }
}

TEST(EodText, ParsedFieldsCarryTheirTypesDepthsAndValues) {
    auto o = parse(R"(v1(T:(i:-2)(s:"a\"b")(b:|AAE=)(u:~w6kA)(w:!AAEAAg==))"
                   R"((N:(x:1)(M:(y:2)))(k:3)))");
    ASSERT_TRUE(o);
    // The second column is the field type: 1 integer, 2 string, 3 marker, 4 bytes, 5 8-bit string,
    // 8 16-bit units. The integer -2 appears low byte first as feffffff, and the string has lost
    // its backslash and gained a zero byte. After M and N close, k is back at depth 0.
    EXPECT_EQ(describe(*o),
              "T\n"
              "0 1 i feffffff\n"
              "0 2 s 61226200\n"
              "0 4 b 0001\n"
              "0 5 u c3a90000\n"  // one zero byte added to the decoded bytes
              "0 8 w 01000200\n"  // pairs swapped into this host's order
              "1 3 N \n"
              "1 1 x 01000000\n"
              "2 3 M \n"
              "2 1 y 02000000\n"
              "0 1 k 03000000\n");
}

TEST(EodText, WriterFormsEveryFieldType) {
    auto nested = make("N");
    EodAddInt(nested.get(), "x", 1);
    auto o = make("Golden");
    EodAddInt(o.get(), "i", -42);
    // Both quotes and the backslash in this value need a backslash of their own in the text.
    EodAddString(o.get(), "s", R"(say "hi" \ ok)");
    EodAddBytes(o.get(), "b", "\x00\x01\x02\x03", 4);
    EodAddString(o.get(), "u", "\xc3\xa9");  // stored as type 5 with its zero byte
    EodAddWords(o.get(), "w", "\x01\x00\x02\x00", 4);
    EodAddObject(o.get(), nested.get());
    EodAddField(o.get(), 7, "other", "\xff", 1);  // an unknown type is written like bytes
    // A quoted string is written without its zero byte, but an 8-bit string is encoded with it:
    // w6kA stands for c3 a9 00. N is closed before "other" because that field is back at depth 0.
    EXPECT_EQ(text_of(o.get()),
              R"((Golden:(i:-42)(s:"say \"hi\" \\ ok")(b:|AAECAw==)(u:~w6kA)(w:#AQACAA==))"
              R"((N:(x:1))(other:|/w==)))");
}

TEST(EodText, AnEmptyByteValueIsWrittenButNotAccepted) {
    auto o = make("T");
    EodAddBytes(o.get(), "b", nullptr, 0);
    EXPECT_EQ(text_of(o.get()), "(T:(b:|))");
    int status = 0;
    // Writer and parser disagree on this one value, so an object with an empty byte field does not
    // survive a round trip. The random objects below therefore give byte fields at least one byte.
    EXPECT_FALSE(parse(text_of(o.get()), &status));
    EXPECT_EQ(status, kEodBadValue);
}

// A text and the code it must give. The text is a std::string and not a char pointer because some
// cases contain a zero byte and need an explicit length.
struct Malformed {
    std::string text;
    int status;
};

// Builds an object T with the given number of objects N inside one another and an integer in the
// innermost. nest(2) gives "(T:(N:(N:(x:1))))": the extra parenthesis beyond `levels` closes T
// itself.
std::string nest(int levels) {
    std::string s = "(T:";
    for (int i = 0; i < levels; ++i) s += "(N:";
    s += "(x:1)";
    return s + std::string(levels + 1, ')');
}

TEST(EodText, MalformedTextsGiveTheirCodes) {
    // A text that breaks off does not have one code of its own: after a complete base64 value it
    // gives kEodTextEnds, but directly after a closing quote kEodBadValue. Integers differ by
    // length too: the corpus shows 11 digits saturating, whereas a 20th digit is refused as
    // unexpected.
    const Malformed cases[] = {
        // before the object
        {"T:)", kEodUnexpected},
        {"12", kEodUnexpected},
        {"-", kEodUnexpected},
        {"123456789012345678901(T:)", kEodUnexpected},  // a prefix of more than 19 characters
        {"v", kEodUnexpected},
        {"v1", kEodUnexpected},
        {"v-(T:)", kEodUnexpected},
        {"v2(T:)", kEodBadVersion},
        {"v(T:)", kEodBadVersion},  // no number reads as 0
        {"v4294967297(T:)", kEodBadVersion},
        // the type name
        {"(", kEodBadTypeName},
        {"(T", kEodBadTypeName},
        {"(T)", kEodBadTypeName},
        {"( T :)", kEodBadTypeName},
        {"(" + std::string(81, 'n') + ":)", kEodBadTypeName},
        // structure
        {"(T:", kEodTextEnds},
        {"(T:(i:1)", kEodTextEnds},
        {"(T:(N:(i:1))", kEodTextEnds},
        {"(T:(", kEodTextEnds},
        {"(T:(i", kEodTextEnds},
        {"(T:(i:", kEodTextEnds},
        {"(T:(i:1", kEodTextEnds},
        {"(T:(i:1 ", kEodTextEnds},
        {"(T:x)", kEodUnexpected},
        {"(T:(i:1)x)", kEodUnexpected},
        {"(T:(i :1))", kEodUnexpected},  // a space between the name and its colon
        {"(T:(" + std::string(81, 'n') + ":1))", kEodUnexpected},
        {"(T:(i:1]", kEodUnexpected},
        {"(T:(i:?))", kEodUnexpected},
        {"(T:(i:1 2))", kEodUnexpected},
        {"(T:(i:12345678901234567890))", kEodUnexpected},  // a 20th digit
        {std::string("(T:(i:1)\0)", 10), kEodUnexpected},
        {nest(kEodMaxNesting + 1), kEodUnexpected},
        // integers
        {"(T:(i:-))", kEodBadValue},
        {"(T:(i:- 1))", kEodBadValue},
        // strings
        {"(T:(s:\"abc))", kEodBadValue},   // no closing quote
        {"(T:(s:\"abc\"", kEodBadValue},  // the closing quote is the last character
        {"(T:(s:\"a\\", kEodBadValue},   // a backslash with nothing after it
        {"(T:(s:\"a\x80\"))", kEodBadValue},
        {"(T:(s:\"a\\\xff\"))", kEodBadValue},
        {std::string("(T:(s:\"a\0b\"))", 13), kEodBadValue},
        // base64
        {"(T:(b:|))", kEodBadValue},          // empty
        {"(T:(b:| ))", kEodBadValue},
        {"(T:(b:|A))", kEodBadValue},         // a run of 4k + 1
        {"(T:(b:|QUJDR))", kEodBadValue},
        {"(T:(b:|QQ)(x:1))", kEodBadValue},   // padding missing
        {"(T:(b:|Q*==))", kEodBadValue},      // outside the alphabet
        {"(T:(b:|QQ=A))", kEodBadValue},
        {"(T:(w:#QUJD))", kEodBadValue},      // an odd number of bytes for 16-bit units
        {"(T:(w:!QQ==))", kEodBadValue},
        {"(T:(b:|QQ==", kEodTextEnds},        // nothing follows the value
        {"(T:(b:|QUJD", kEodTextEnds},
        {"(T:(b:|QQ==)", kEodTextEnds},
        {"(T:(b:|QQ==QQ==))", kEodUnexpected},
        {"(T:(b:|QUJD==))", kEodUnexpected},
    };
    for (const auto& c : cases) {
        int status = -1;
        auto o = parse(c.text, &status);
        EXPECT_EQ(status, c.status) << c.text;
        // No object may come back with an error, even when the fault lies behind fields that were
        // already parsed.
        EXPECT_FALSE(o) << c.text;
    }
    // These calls bypass the parse helper, which supplies its own place for the object and takes
    // pointer and length from a string, so it cannot pass a null for either. A length of 0 counts
    // as no text even with a valid pointer.
    ExternalObject* o = nullptr;
    EXPECT_EQ(EodParse(&o, nullptr, 5), kEodNoText);
    EXPECT_EQ(EodParse(&o, "(T:)", 0), kEodNoText);
    EXPECT_EQ(EodParse(nullptr, "(T:)", 4), kEodNoOutObject);
}

TEST(EodText, NestingUpToTheLimitIsAccepted) {
    int status = -1;
    // Together with the nest(kEodMaxNesting + 1) case above, this pins the limit exactly. It
    // counts the objects inside T, not T itself.
    auto o = parse(nest(kEodMaxNesting), &status);
    ASSERT_EQ(status, kEodOk);
    EXPECT_EQ(text_of(o.get()), nest(kEodMaxNesting));
}

// ---- random objects ------------------------------------------------------------------------

class RandomObjects {
public:
    // A fixed seed repeats the same objects from run to run with the same standard library, so a
    // failure can be reproduced.
    explicit RandomObjects(uint32_t seed) : rng_(seed) {}

    // Makes an object with 0 to 6 attempts at a field. `depth` counts the objects around this one;
    // add_field calls back here with depth + 1 and stops nesting at 4, which bounds the recursion.
    ObjectPtr object(int depth) {
        auto o = make(name().c_str());
        const int fields = pick(0, 6);
        for (int i = 0; i < fields; ++i) add_field(o.get(), depth);
        return o;
    }

private:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    // Names have 0 to 12 characters, so empty ones and duplicates can occur. They are drawn from
    // printable ASCII without the space and the colon: a colon ends a name in the text, and a
    // space before the colon is refused. Parentheses and quotes are left in on purpose, as the
    // parser must cope with them.
    std::string name() {
        std::string s;
        const int n = pick(0, 12);
        for (int i = 0; i < n; ++i) {
            char c;
            do c = char(pick(0x21, 0x7e)); while (c == ':');
            s += c;
        }
        return s;
    }
    // Both the length and the byte values include their upper bounds. Callers that pass the result
    // on as a C string use a minimum byte of 1, since a zero byte would cut the string short.
    std::string bytes(int lo, int hi, int min_byte, int max_byte) {
        std::string s(pick(lo, hi), '\0');
        for (auto& c : s) c = char(pick(min_byte, max_byte));
        return s;
    }

    void add_field(ExternalObject* o, int depth) {
        const std::string n = name();
        // The draws 6 and 7 both fall to the default branch, which makes nested objects twice as
        // likely as any other kind. At depth 4 they add nothing, so an object can end up with
        // fewer fields than were drawn.
        switch (pick(0, 7)) {
            case 0: EodAddInt(o, n.c_str(), int32_t(rng_())); break;
            // With no byte above 127 the field keeps the plain string type.
            case 1: EodAddString(o, n.c_str(), bytes(0, 40, 1, 127).c_str()); break;
            // The appended byte e9 guarantees a high byte even when the random part is empty or
            // plain, so this case always exercises the 8-bit string type.
            case 2: EodAddString(o, n.c_str(), (bytes(0, 10, 1, 255) + "\xe9").c_str()); break;
            case 3: {
                // At least one byte, because the parser refuses an empty byte value.
                auto b = bytes(1, 70, 0, 255);
                EodAddBytes(o, n.c_str(), b.data(), b.size());
                break;
            }
            case 4: {
                auto w = bytes(1, 20, 0, 255);
                w += w;  // an even length
                EodAddWords(o, n.c_str(), w.data(), w.size());
                break;
            }
            case 5: {  // a type code the writer does not know
                auto b = bytes(1, 9, 0, 255);
                // The draw gives 6 to 96, clear of the codes 1 to 5. The one other known code in
                // that span, for 16-bit units, is replaced by 100, since it has its own written
                // form and would demand an even length.
                uint32_t type = 6 + pick(0, 90);
                if (type == kEodWords) type = 100;
                EodAddField(o, type, n.c_str(), b.data(), b.size());
                break;
            }
            default:
                // The temporary object lives until the end of this statement, so it is freed only
                // after EodAddObject has returned.
                if (depth < 4) EodAddObject(o, object(depth + 1).get());
                break;
        }
    }

    // All draws come from this one generator, so adding, removing or reordering a draw changes
    // every object made after it.
    std::mt19937 rng_;
};

// What a parse of the written object must give: unknown types come back as bytes, and 8-bit
// strings with one more zero byte.
std::string expected_after_parse(const ExternalObject& o) {
    ExternalObject* copy = nullptr;
    EodCopy(&copy, &o);
    ObjectPtr owned(copy);
    // The fields are one flat list with the nested ones included, so a single loop reaches every
    // level. Only the copy is edited; the caller still needs the original.
    for (auto& f : copy->fields) {
        if (f.field_type == kEodString8) f.value.push_back(0);
        const bool known = f.field_type == kEodInteger || f.field_type == kEodString ||
                           f.field_type == kEodMarker || f.field_type == kEodString8 ||
                           f.field_type == kEodWords;
        // A field of type 7, for instance, is written with | like bytes, and the text keeps no
        // trace of its code, so it can only return as type 4.
        if (!known) f.field_type = kEodBytes;
    }
    return describe(*copy);
}

TEST(EodText, RandomObjectsSurviveWriteAndParse) {
    RandomObjects gen(20240611);
    for (int i = 0; i < 400; ++i) {
        auto o = gen.object(0);
        const std::string text = text_of(o.get());
        int status = -1;
        auto back = parse(text, &status);
        ASSERT_EQ(status, kEodOk) << text;
        EXPECT_EQ(describe(*back), expected_after_parse(*o)) << text;
        bool has_string8 = false;
        for (const auto& f : o->fields) has_string8 |= f.field_type == kEodString8;
        // Each parse adds a zero byte to an 8-bit string, so its base64 differs on the second
        // write. Without such fields the texts must match, even for unknown types, because those
        // are written like bytes both times.
        if (!has_string8) {
            EXPECT_EQ(text_of(back.get()), text);
        }
    }
}

// ---- the framed form -------------------------------------------------------------------------

TEST(EodText, SerializeWritesTheLengthThenTheText) {
    auto o = make("TOLV_ADM_SRV");
    EodAddInt(o.get(), "adm_req_type", 1);
    const std::string text = text_of(o.get());
    ASSERT_EQ(text, "(TOLV_ADM_SRV:(adm_req_type:1))");
    // The prefix counts the text alone and not its own digits: the text has 31 characters, so the
    // framed form is "31" plus the text, 33 in all.
    const std::string framed = std::to_string(text.size()) + text;

    size_t length = 0;
    ASSERT_EQ(EodGetTextLength(o.get(), &length), kEodOk);
    EXPECT_EQ(length, framed.size());

    // The four extra characters lie beyond the needed length and must still be there at the end,
    // which shows both an overrun and a stray terminator.
    std::string buf(framed.size() + 4, '#');
    size_t n = framed.size() - 1;  // one byte too small
    auto* out = reinterpret_cast<uint8_t*>(buf.data());
    EXPECT_EQ(EodSerialize(o.get(), out, &n), kEodBufferTooSmall);
    EXPECT_EQ(n, framed.size());
    // The failed call has replaced the capacity in n with the needed length, so the second call
    // can use n as it is.
    ASSERT_EQ(EodSerialize(o.get(), out, &n), kEodOk);
    EXPECT_EQ(n, framed.size());
    EXPECT_EQ(buf, framed + "####");  // no terminating zero byte

    // The framed text parses like the bare one.
    int status = -1;
    auto back = parse(framed, &status);
    ASSERT_EQ(status, kEodOk);
    EXPECT_EQ(describe(*back), describe(*o));

    EXPECT_EQ(EodSerialize(o.get(), nullptr, &n), kEodNoOutBuffer);
    EXPECT_EQ(EodSerialize(o.get(), out, nullptr), kEodNoLengthPlace);
    EXPECT_EQ(EodGetTextLength(o.get(), nullptr), kEodNoLengthPlace);
}

TEST(EodText, WriteTextMeasuresEscapesAndStopsAtTheCapacity) {
    auto o = make("T");
    // The value is four characters, a backslash and a quote twice over, and each of them needs
    // escaping. They become 8, and with the 7 characters before and 3 after them the text is 18
    // long.
    EodAddString(o.get(), "s", R"(\"\")");
    size_t n = 0;
    ASSERT_EQ(EodWriteText(o.get(), nullptr, &n, kEodMeasure), kEodOk);
    const std::string expected = R"((T:(s:"\\\"\\\"")))";
    EXPECT_EQ(n, expected.size());
    // The capacities cover no room at all, an end inside the opening part, and one byte too few.
    // In each case the full length is reported and everything from the capacity on keeps its
    // filler; what stands before it is not checked.
    for (size_t capacity : {size_t(0), size_t(5), expected.size() - 1}) {
        std::string buf(expected.size() + 1, '#');
        n = capacity;
        EXPECT_EQ(EodWriteText(o.get(), reinterpret_cast<uint8_t*>(buf.data()), &n, kEodWrite),
                  kEodBufferTooSmall);
        EXPECT_EQ(n, expected.size());
        EXPECT_EQ(buf.substr(capacity), std::string(buf.size() - capacity, '#'))
            << "wrote past capacity " << capacity;
    }
    // A buffer of exactly the measured size is enough, since no zero byte is added.
    std::string buf(expected.size(), '#');
    n = buf.size();
    ASSERT_EQ(EodWriteText(o.get(), reinterpret_cast<uint8_t*>(buf.data()), &n, kEodWrite), kEodOk);
    EXPECT_EQ(buf, expected);
    // A null buffer is accepted only when measuring, not when writing.
    EXPECT_EQ(EodWriteText(o.get(), nullptr, &n, kEodWrite), kEodNoOutBuffer);
}

TEST(EodText, LargeObjectsFrameWithTheirFullLength) {
    auto o = make("Big");
    // 30000 is divisible by 3, so the base64 is exactly 40000 characters without padding.
    const std::string blob(30000, '\x5a');
    EodAddBytes(o.get(), "blob", blob.data(), blob.size());
    const size_t text = text_of(o.get()).size();
    ASSERT_EQ(text, 5 + 7 + 40000 + 2u);  // "(Big:" "(blob:|" base64 "))"
    size_t length = 0;
    EodGetTextLength(o.get(), &length);
    // The text is 40014 characters long, and the 5 is the number of digits in that length prefix.
    EXPECT_EQ(length, 5 + text);
}

}  // namespace
