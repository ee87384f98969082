// The object and its fields: creation and argument checks, iteration and look-up, adding,
// replacing, copying and deleting fields, the typed accessors with their range checks, and nested
// objects.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "eod_test_util.h"

namespace {

using eodtest::describe;
using eodtest::make;
using eodtest::ObjectPtr;

// Names of 80 and 81 characters sit on either side of the length limit. The tests expect 80 to be
// accepted, for type names and field names alike, and 81 to be refused.
const std::string kName80(80, 'n');
const std::string kName81(81, 'n');

TEST(EodObject, CreateChecksItsArguments) {
    ExternalObject* o = nullptr;
    EXPECT_EQ(EodCreate(nullptr, "T"), kEodNoOutObject);
    // A refused creation must leave the caller's pointer alone. It starts as null and is still
    // null on the next line.
    EXPECT_EQ(EodCreate(&o, kName81.c_str()), kEodTypeNameTooLong);
    EXPECT_EQ(o, nullptr);
    // This object is held by a raw pointer and freed by hand further down, because the status of
    // EodFree is itself under test and ObjectPtr's deleter drops it.
    ASSERT_EQ(EodCreate(&o, kName80.c_str()), kEodOk);
    char name[kEodMaxName + 1];
    EXPECT_EQ(EodGetTypeName(o, nullptr), kEodNoNameBuffer);
    ASSERT_EQ(EodGetTypeName(o, name), kEodOk);
    EXPECT_EQ(name, kName80);
    EXPECT_EQ(EodFree(o), kEodOk);
    EXPECT_EQ(EodFree(nullptr), kEodNoObject);
    EXPECT_STREQ(EodErrorText(16004), "External object data error number 16004");
}

TEST(EodObject, EveryOperationRefusesAMissingObject) {
    char buf[128];
    size_t n = sizeof buf;
    int32_t i = 0;
    ExternalObject* out = nullptr;
    auto other = make("T");
    // Each call passes null where an object belongs and arguments that other tests use with
    // success elsewhere, so the missing object is what the status must report. EodCopyField and
    // EodAddObject appear twice because either of their two objects can be the missing one;
    // `other` stands in for the one that is present.
    const std::function<int()> calls[] = {
        [&] { return EodGetTypeName(nullptr, buf); },
        [&] { return EodCopy(&out, nullptr); },
        [&] { return EodFirstField(nullptr, buf, &n, nullptr, nullptr); },
        [&] { return EodNextField(nullptr, buf, &n, nullptr, nullptr); },
        [&] { return EodGetFieldInfo(nullptr, "a", nullptr, nullptr); },
        [&] { return EodCopyField(nullptr, "a", other.get()); },
        [&] { return EodCopyField(other.get(), "a", nullptr); },
        [&] { return EodDeleteField(nullptr, "a"); },
        [&] { return EodAddField(nullptr, kEodBytes, "a", "x", 1); },
        [&] { return EodSetField(nullptr, kEodBytes, "a", "x", 1); },
        [&] { return EodAddObject(nullptr, other.get()); },
        [&] { return EodAddObject(other.get(), nullptr); },
        [&] { return EodGetObject(nullptr, "a", &out); },
        [&] { return EodAddInt(nullptr, "a", 1); },
        [&] { return EodGetInt(nullptr, "a", &i); },
        [&] { return EodGetString(nullptr, "a", buf, &n); },
        [&] { return EodWriteText(nullptr, nullptr, &n, kEodMeasure); },
        [&] { return EodGetTextLength(nullptr, &n); },
        [&] { return EodSerialize(nullptr, reinterpret_cast<uint8_t*>(buf), &n); },
    };
    // The lambdas have no names, so a failure prints the index, counted from 0 in the order of the
    // list.
    for (size_t k = 0; k < std::size(calls); ++k) EXPECT_EQ(calls[k](), kEodNoObject) << k;
}

TEST(EodObject, IterationVisitsEveryFieldOnceIncludingNestedOnes) {
    auto inner = make("Inner");
    EodAddInt(inner.get(), "x", 1);
    auto o = make("T");
    char name[kEodMaxName + 1];
    size_t name_length = 0, value_length = 0;
    uint32_t type = 0;
    // An object without fields has no first field, and this is reported with the same code as
    // running off the end.
    EXPECT_EQ(EodFirstField(o.get(), name, &name_length, &type, &value_length), kEodNotFound);

    EodAddString(o.get(), "first", "abc");
    EodAddObject(o.get(), inner.get());
    EodAddBytes(o.get(), "last", "\x01\x02", 2);

    // With no current field, EodNextField starts at the first.
    ASSERT_EQ(EodNextField(o.get(), name, &name_length, &type, &value_length), kEodOk);
    EXPECT_STREQ(name, "first");
    // The lengths are those of the stored values: "abc" counts its zero byte and gives 4, an
    // integer takes 4 bytes, raw bytes get no terminator, and a marker holds no value at all. The
    // nested object appears as its marker followed by its own field x.
    const struct {
        const char* name;
        uint32_t type;
        size_t length;
    } expected[] = {{"first", kEodString, 4}, {"Inner", kEodMarker, 0}, {"x", kEodInteger, 4},
                    {"last", kEodBytes, 2}};
    ASSERT_EQ(EodFirstField(o.get(), name, &name_length, &type, &value_length), kEodOk);
    for (size_t k = 0; k < std::size(expected); ++k) {
        // EodFirstField has already read entry 0, so the loop steps forward only from entry 1 on.
        if (k) {
            ASSERT_EQ(EodNextField(o.get(), name, &name_length, &type, &value_length), kEodOk);
        }
        EXPECT_STREQ(name, expected[k].name);
        EXPECT_EQ(name_length, std::strlen(expected[k].name));
        EXPECT_EQ(type, expected[k].type);
        EXPECT_EQ(value_length, expected[k].length);
    }
    // Once the last field has been visited the next step finds nothing. The places for lengths and
    // type may be null when the caller does not want them.
    EXPECT_EQ(EodNextField(o.get(), name, nullptr, nullptr, nullptr), kEodNotFound);
}

TEST(EodObject, LookUpFindsTheFirstOfAName_AndAnEmptyNameMeansTheCurrentField) {
    auto o = make("T");
    // Adding does not check for duplicates, so two fields named "dup" coexist with the values 1
    // and 2. A look-up by name reaches only the earlier one.
    EodAddInt(o.get(), "dup", 1);
    EodAddInt(o.get(), "other", 5);
    EodAddInt(o.get(), "dup", 2);
    int32_t v = 0;
    ASSERT_EQ(EodGetInt(o.get(), "dup", &v), kEodOk);
    EXPECT_EQ(v, 1);
    // This look-up has to come directly before the reads with an empty and a null name, since each
    // successful look-up moves the current field. After the one for "dup" they would have read 1,
    // not 5.
    ASSERT_EQ(EodGetInt(o.get(), "other", &v), kEodOk);
    ASSERT_EQ(EodGetInt(o.get(), "", &v), kEodOk);  // "other" became current
    EXPECT_EQ(v, 5);
    ASSERT_EQ(EodGetInt(o.get(), nullptr, &v), kEodOk);
    EXPECT_EQ(v, 5);

    // A name too long to exist: not found for the generic look-up, its own error for a getter.
    EXPECT_EQ(EodGetFieldInfo(o.get(), kName81.c_str(), nullptr, nullptr), kEodNotFound);
    EXPECT_EQ(EodGetInt(o.get(), kName81.c_str(), &v), kEodFieldNameTooLong);
    EXPECT_EQ(EodGetInt(o.get(), "missing", &v), kEodNotFound);
    EXPECT_EQ(EodGetInt(o.get(), "Dup", &v), kEodNotFound);  // names are case-sensitive
}

TEST(EodObject, AddRefusesWhatCannotBeStoredAndLeavesTheObjectAsItWas) {
    auto o = make("T");
    EodAddInt(o.get(), "keep", 7);
    // The snapshot is compared after all the refused calls, so a call that returns an error but
    // still changes something is caught.
    const std::string before = describe(*o);
    EXPECT_EQ(EodAddInt(o.get(), kName81.c_str(), 1), kEodFieldNameTooLong);
    EXPECT_EQ(EodAddField(o.get(), kEodInteger, "i", "abc", 3), kEodBadValue);  // not 4 bytes
    EXPECT_EQ(EodAddField(o.get(), kEodMarker, "m", nullptr, 0), kEodWrongType);
    // Null data is refused here because the length is 4. A null pointer with length 0 is a valid
    // empty value, which the text form tests rely on.
    EXPECT_EQ(EodAddField(o.get(), kEodBytes, "b", nullptr, 4), kEodBadValue);
    EXPECT_EQ(EodAddWords(o.get(), "w", "abc", 3), kEodOddLength);
    // The name exists and holds an integer, so a replacement that checked the length too late
    // would show up as a changed "keep" field.
    EXPECT_EQ(EodSetWords(o.get(), "keep", "abc", 3), kEodOddLength);
    EXPECT_EQ(describe(*o), before);
    // This call succeeds and adds a field, so it must stay after the comparison with the snapshot.
    EXPECT_EQ(EodAddInt(o.get(), kName80.c_str(), 1), kEodOk);
}

TEST(EodObject, SetReplacesInPlace_KeepingNameDepthAndPlace) {
    auto inner = make("In");
    // The value starts as two bytes at depth 1 and is then replaced by one byte and by a 20-byte
    // string, so the fields behind it must survive both shrinking and growing.
    EodAddBytes(inner.get(), "v", "ab", 2);
    EodAddInt(inner.get(), "after", 1);
    auto o = make("T");
    EodAddObject(o.get(), inner.get());
    EodAddInt(o.get(), "tail", 9);

    // Shorter and longer values, and a change of type: the nested field stays where it is.
    ASSERT_EQ(EodSetBytes(o.get(), "v", "x", 1), kEodOk);
    ASSERT_EQ(EodSetString(o.get(), "v", "a much longer value"), kEodOk);
    // The type of v has gone from 4 (bytes) to 2 (string), and its value is the 19 characters plus
    // a zero byte. Its depth is still 1, and "after" and "tail" keep their places.
    EXPECT_EQ(describe(*o),
              "T\n1 3 In \n1 2 v 61206d756368206c6f6e6765722076616c756500\n1 1 after 01000000\n"
              "0 1 tail 09000000\n");
    // The replaced field stayed current: iteration goes on after it.
    char name[kEodMaxName + 1];
    ASSERT_EQ(EodNextField(o.get(), name, nullptr, nullptr, nullptr), kEodOk);
    EXPECT_STREQ(name, "after");

    // A missing name is appended at depth 0; markers and the marker type are left alone.
    ASSERT_EQ(EodSetInt(o.get(), "new", 3), kEodOk);
    // Setting a marker reports success yet changes nothing, so the status alone does not tell a
    // caller that the value was stored.
    EXPECT_EQ(EodSetInt(o.get(), "In", 3), kEodOk);
    EXPECT_EQ(EodSetField(o.get(), kEodMarker, "tail", nullptr, 0), kEodOk);
    // An integer value must be exactly 4 bytes. With 5 the call fails and "tail" keeps its 9.
    EXPECT_EQ(EodSetField(o.get(), kEodInteger, "tail", "12345", 5), kEodBadValue);
    EXPECT_EQ(describe(*o),
              "T\n1 3 In \n1 2 v 61206d756368206c6f6e6765722076616c756500\n1 1 after 01000000\n"
              "0 1 tail 09000000\n0 1 new 03000000\n");
}

// One row of the range test. The stored number goes in as a full 32-bit integer, so values that
// the getter's own type could not hold still reach its check.
struct RangeCase {
    const char* getter;
    int32_t stored;
    int expected;
};

// Reads field "f" through the getter chosen by name and widens the result to 32 bits, so that one
// table can cover every width. A name without a branch of its own, such as "Int", ends at
// EodGetInt.
int run_getter(ExternalObject* o, const std::string& getter, int32_t* out) {
    if (getter == "Char") { int8_t v; int s = EodGetChar(o, "f", &v); *out = v; return s; }
    if (getter == "UChar") { uint8_t v; int s = EodGetUChar(o, "f", &v); *out = v; return s; }
    if (getter == "Short") { int16_t v; int s = EodGetShort(o, "f", &v); *out = v; return s; }
    if (getter == "UShort") { uint16_t v; int s = EodGetUShort(o, "f", &v); *out = v; return s; }
    if (getter == "Bool") return EodGetBool(o, "f", out);
    if (getter == "Long") return EodGetLong(o, "f", out);
    return EodGetInt(o, "f", out);
}

TEST(EodTyped, IntegerGettersCheckTheRangeOfTheirWidth) {
    // The accepted ranges are not those of the C types. Signed ones are symmetric, so -128 and
    // -32768 are refused although int8_t and int16_t can hold them, and UShort stops at 65000.
    // Bool takes 0 and 1 and answers anything else with kEodWrongType, not kEodOutOfRange.
    const RangeCase cases[] = {
        {"Char", -128, kEodOutOfRange}, {"Char", -127, kEodOk},   {"Char", 127, kEodOk},
        {"Char", 128, kEodOutOfRange},  {"UChar", -1, kEodOutOfRange}, {"UChar", 0, kEodOk},
        {"UChar", 255, kEodOk},         {"UChar", 256, kEodOutOfRange},
        {"Short", -32768, kEodOutOfRange}, {"Short", -32767, kEodOk}, {"Short", 32767, kEodOk},
        {"Short", 32768, kEodOutOfRange},  {"UShort", -1, kEodOutOfRange},
        {"UShort", 65000, kEodOk},      {"UShort", 65001, kEodOutOfRange},
        {"UShort", 65535, kEodOutOfRange}, {"Bool", 0, kEodOk},  {"Bool", 1, kEodOk},
        {"Bool", 2, kEodWrongType},     {"Bool", -1, kEodWrongType},
        {"Int", INT32_MIN, kEodOk},     {"Long", INT32_MAX, kEodOk},
    };
    for (const auto& c : cases) {
        // Each case needs a fresh object: a look-up finds the first field of a name, so with a
        // shared object every case after the first would read the first stored value.
        auto o = make("T");
        EodAddInt(o.get(), "f", c.stored);
        int32_t got = 0;
        EXPECT_EQ(run_getter(o.get(), c.getter, &got), c.expected) << c.getter << " " << c.stored;
        if (c.expected == kEodOk) {
            EXPECT_EQ(got, c.stored) << c.getter;
        }
    }
}

TEST(EodTyped, NarrowAddersExtendToThirtyTwoBitsAndGettersCheckTheType) {
    auto o = make("T");
    EodAddChar(o.get(), "c", -5);
    EodAddUChar(o.get(), "uc", 200);
    EodAddShort(o.get(), "s", -300);
    // The adders do not apply the getters' limits. 65535 is stored here although EodGetUShort
    // would refuse it, which is why the loop below reads everything back with EodGetInt.
    EodAddUShort(o.get(), "us", 65535);
    EodAddBool(o.get(), "b", 7);  // any value is stored
    EodAddString(o.get(), "str", "x");
    // The negative values show sign extension and the unsigned ones zero extension: the byte 200
    // comes back as 200, not as -56.
    const std::pair<const char*, int32_t> stored[] = {
        {"c", -5}, {"uc", 200}, {"s", -300}, {"us", 65535}, {"b", 7}};
    for (const auto& [name, value] : stored) {
        int32_t v = 0;
        ASSERT_EQ(EodGetInt(o.get(), name, &v), kEodOk);
        EXPECT_EQ(v, value) << name;
    }
    int32_t v = 0;
    char buf[8];
    size_t n = sizeof buf;
    // Nothing is converted between types: each getter is pointed at a field of another type and
    // must refuse it.
    EXPECT_EQ(EodGetInt(o.get(), "str", &v), kEodWrongType);
    EXPECT_EQ(EodGetString(o.get(), "c", buf, &n), kEodWrongType);
    EXPECT_EQ(EodGetBytes(o.get(), "str", buf, &n), kEodWrongType);
    EXPECT_EQ(EodGetWords(o.get(), "str", buf, &n), kEodWrongType);
}

TEST(EodTyped, StringsCutToTheCapacityWithAZeroByte_AndHighBytesMakeType5) {
    auto o = make("T");
    EodAddString(o.get(), "plain", "hello");
    // The two bytes c3 a9 are one UTF-8 character and both lie above 127, which is enough to
    // change the field's type. With the zero byte the value is 6 bytes long, the same as "hello".
    EodAddString(o.get(), "high", "caf\xc3\xa9");
    uint32_t type = 0;
    EodGetFieldInfo(o.get(), "plain", &type, nullptr);
    EXPECT_EQ(type, kEodString);
    EodGetFieldInfo(o.get(), "high", &type, nullptr);
    EXPECT_EQ(type, kEodString8);

    struct {
        const char* name;
        size_t capacity;
        int status;
        std::string got;  // the bytes up to the zero byte
        size_t full;      // the value's length, reported in every case
    } cases[] = {
        {"plain", 6, kEodOk, "hello", 6},  // exact fit with the zero byte
        {"plain", 5, kEodOk, "hell", 6},   // cut: capacity - 1 and a zero byte
        {"plain", 1, kEodOk, "", 6},
        {"plain", 0, kEodBufferTooSmall, "", 6},
        {"high", 64, kEodOk, "caf\xc3\xa9", 6},
    };
    for (const auto& c : cases) {
        char buf[65];
        // The filler makes untouched bytes recognisable. The buffer is 65 bytes so that the byte
        // just past the largest capacity, 64, can still be examined.
        std::memset(buf, 'Z', sizeof buf);
        // The length argument works both ways: it carries the capacity in and the full length of
        // the value out, so it has to be set again before each call.
        size_t n = c.capacity;
        EXPECT_EQ(EodGetString(o.get(), c.name, buf, &n), c.status) << c.name << c.capacity;
        EXPECT_EQ(n, c.full);
        // With capacity 0 not even a zero byte is written, so the buffer is no string and must not
        // be read as one.
        if (c.capacity) {
            EXPECT_EQ(std::string(buf), c.got);
        }
        EXPECT_EQ(buf[c.capacity], 'Z') << "wrote past the capacity";
    }
}

TEST(EodTyped, BytesAndWordsCutToTheCapacityAndReportTheFullLength) {
    auto o = make("T");
    // The value begins with a zero byte, so its length must be given and could not be measured as
    // for a string.
    EodAddBytes(o.get(), "b", "\x00\x01\x02\x03\x04", 5);
    EodAddWords(o.get(), "w", "\x01\x00\x02\x00", 4);
    uint8_t buf[8] = {};
    size_t n = 3;
    // A cut value still gives kEodOk; the caller notices the cut only because the reported length,
    // 5, exceeds the capacity of 3. The fourth byte compared below is still the buffer's initial
    // zero and not the value's 03.
    ASSERT_EQ(EodGetBytes(o.get(), "b", buf, &n), kEodOk);
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(std::memcmp(buf, "\x00\x01\x02\x00", 4), 0);
    n = 0;  // a length query
    ASSERT_EQ(EodGetWords(o.get(), "w", nullptr, &n), kEodOk);
    EXPECT_EQ(n, 4u);
    n = sizeof buf;
    ASSERT_EQ(EodGetWords(o.get(), "w", buf, &n), kEodOk);
    EXPECT_EQ(std::memcmp(buf, "\x01\x00\x02\x00", 4), 0);
    EXPECT_EQ(EodGetBytes(o.get(), "b", buf, nullptr), kEodNoLengthPlace);
}

// Object{a, Inner{x, Deep{z}, w}, Second{y}, tail}
ObjectPtr nested_example() {
    // The objects are filled from the innermost outward, each one complete before it is nested.
    // The inner ones are freed when this function returns, so the result has to hold its own
    // copies of their fields.
    auto deep = make("Deep");
    EodAddInt(deep.get(), "z", 3);
    auto inner = make("Inner");
    EodAddInt(inner.get(), "x", 1);
    EodAddObject(inner.get(), deep.get());
    // This field follows a nested object but belongs to Inner, so it tests that the depth comes
    // back down after Deep.
    EodAddInt(inner.get(), "w", 4);
    auto second = make("Second");
    EodAddInt(second.get(), "y", 2);
    auto o = make("Object");
    EodAddInt(o.get(), "a", 0);
    EodAddObject(o.get(), inner.get());
    EodAddObject(o.get(), second.get());
    EodAddInt(o.get(), "tail", 5);
    return o;
}

TEST(EodNested, MarkersCarryTheLevelOfTheirFields) {
    auto o = nested_example();
    // A marker's depth is that of the fields it introduces, not of the object it stands in. Deep
    // therefore has 2 although it sits among Inner's fields at 1, and Second, at 1 right after w
    // at 1, starts a sibling and not a child of Inner.
    EXPECT_EQ(describe(*o),
              "Object\n0 1 a 00000000\n1 3 Inner \n1 1 x 01000000\n2 3 Deep \n2 1 z 03000000\n"
              "1 1 w 04000000\n1 3 Second \n1 1 y 02000000\n0 1 tail 05000000\n");
}

TEST(EodNested, GetObjectReturnsOnlyTheNestedObjectsOwnFields) {
    auto o = nested_example();
    // The marker's name becomes the type name and the depths move down by the marker's own: x goes
    // from 1 to 0, z from 2 to 1. Inner ends before Second because a marker of the same depth
    // opens the next object.
    const std::pair<const char*, const char*> cases[] = {
        {"Inner", "Inner\n0 1 x 01000000\n1 3 Deep \n1 1 z 03000000\n0 1 w 04000000\n"},
        {"Deep", "Deep\n0 1 z 03000000\n"},
        {"Second", "Second\n0 1 y 02000000\n"},
    };
    for (const auto& [marker, expected] : cases) {
        ExternalObject* got = nullptr;
        ASSERT_EQ(EodGetObject(o.get(), marker, &got), kEodOk) << marker;
        // The returned object belongs to the caller, so it is wrapped at once and freed even if
        // the comparison fails.
        ObjectPtr owned(got);
        EXPECT_EQ(describe(*got), expected);
    }
    // The pointer starts as null, and the refused calls that receive it must leave it so.
    ExternalObject* got = nullptr;
    EXPECT_EQ(EodGetObject(o.get(), "a", &got), kEodWrongType);
    EXPECT_EQ(EodGetObject(o.get(), "nothing", &got), kEodNotFound);
    EXPECT_EQ(EodGetObject(o.get(), "a", nullptr), kEodNoOutObject);
    EXPECT_EQ(got, nullptr);
}

TEST(EodNested, AnObjectCanBeNestedIntoItself) {
    auto o = make("Self");
    EodAddInt(o.get(), "v", 1);
    // Source and target are the same object, so only the fields present before the call may be
    // copied. Otherwise the newly appended marker and field would be copied again in turn.
    ASSERT_EQ(EodAddObject(o.get(), o.get()), kEodOk);
    EXPECT_EQ(describe(*o), "Self\n0 1 v 01000000\n1 3 Self \n1 1 v 01000000\n");
}

TEST(EodFields, CopyFieldAppendsAtDepthZeroButNotMarkers) {
    auto src = nested_example();
    auto dst = make("Dst");
    ASSERT_EQ(EodCopyField(dst.get(), "z", src.get()), kEodOk);  // a field two levels down
    // Copying a marker reports success but adds nothing, as the single field in the description
    // below shows.
    EXPECT_EQ(EodCopyField(dst.get(), "Inner", src.get()), kEodOk);
    EXPECT_EQ(EodCopyField(dst.get(), "missing", src.get()), kEodNotFound);
    EXPECT_EQ(describe(*dst), "Dst\n0 1 z 03000000\n");
}

TEST(EodFields, DeleteClearsTheCurrentFieldAndLeavesMarkers) {
    auto o = nested_example();
    ASSERT_EQ(EodDeleteField(o.get(), "x"), kEodOk);
    // The current field was the deleted one: an empty name now finds nothing.
    EXPECT_EQ(EodGetFieldInfo(o.get(), "", nullptr, nullptr), kEodNotFound);
    char name[kEodMaxName + 1];
    ASSERT_EQ(EodNextField(o.get(), name, nullptr, nullptr, nullptr), kEodOk);
    EXPECT_STREQ(name, "a");  // iteration restarts at the first field
    // Deleting a marker also reports success without effect. Without it z, at depth 2, would have
    // no object to belong to.
    EXPECT_EQ(EodDeleteField(o.get(), "Deep"), kEodOk);
    EXPECT_EQ(EodDeleteField(o.get(), "x"), kEodNotFound);
    EXPECT_EQ(describe(*o),
              "Object\n0 1 a 00000000\n1 3 Inner \n2 3 Deep \n2 1 z 03000000\n"
              "1 1 w 04000000\n1 3 Second \n1 1 y 02000000\n0 1 tail 05000000\n");
}

TEST(EodObject, CopyIsIndependentOfTheOriginal) {
    auto o = nested_example();
    ExternalObject* copy = nullptr;
    ASSERT_EQ(EodCopy(&copy, o.get()), kEodOk);
    ObjectPtr owned(copy);
    EXPECT_EQ(describe(*copy), describe(*o));
    // The copy starts with no current field.
    EXPECT_EQ(EodGetFieldInfo(copy, "", nullptr, nullptr), kEodNotFound);
    // The original is changed after the copy was made; if the two shared their fields, the copy
    // would read 99.
    EodSetInt(o.get(), "a", 99);
    // The start value differs from the expected 0, so a getter that wrote nothing could not pass.
    int32_t v = -1;
    ASSERT_EQ(EodGetInt(copy, "a", &v), kEodOk);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(EodCopy(nullptr, o.get()), kEodNoOutObject);
}

}  // namespace
