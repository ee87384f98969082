// Typed adders, setters and getters over the generic field operations. Integers of every width
// travel as one 32-bit integer field; text becomes a 7-bit string field, or an 8-bit one when any
// byte has its high bit set, so that quoted strings on the wire hold only bytes 1 to 127.
#include <algorithm>

#include "hostenroll/eod/object_access.h"

using namespace eod;

namespace {

// The caller's integer width is not recorded. An int8_t -5 and an int32_t -5 store the same 4
// bytes, so a getter of another width can read either while the value is in its range.
int add_integer(ExternalObject* object, const char* name, int32_t value) {
    return EodAddField(object, kEodInteger, name, &value, sizeof value);
}
int set_integer(ExternalObject* object, const char* name, int32_t value) {
    return EodSetField(object, kEodInteger, name, &value, sizeof value);
}

// The length leaves out the terminator. One byte such as 0xE9 is enough to select kEodString8;
// empty text has no such byte and gets kEodString.
uint32_t string_type(const char* text, size_t length) {
    const bool eight_bit =
        std::any_of(text, text + length, [](char c) { return (uint8_t(c) & 0x80) != 0; });
    return eight_bit ? kEodString8 : kEodString;
}

// Looks the field up for a getter: a name too long to exist is an error of its own here.
int find_for_get(ExternalObject* object, const char* name, FieldIter* found) {
    // The null test must come before the object is dereferenced for the search. Callers take a
    // nonzero status as failure and use the iterator only after kEodOk.
    if (!object) return kEodNoObject;
    if (!name_fits(name)) return kEodFieldNameTooLong;
    *found = find_field(*object, name);
    return *found == object->fields.end() ? kEodNotFound : kEodOk;
}

// Reads an integer field and checks it against [low, high].
int get_integer(ExternalObject* object, const char* name, int32_t low, int32_t high,
                int32_t* value) {
    FieldIter it;
    if (int s = find_for_get(object, name, &it)) return s;
    if (it->field_type != kEodInteger) return kEodWrongType;
    int32_t v;
    std::memcpy(&v, it->value.data(), sizeof v);  // integer fields always hold 4 bytes
    // Both bounds are inclusive, and the caller's value stays untouched on failure.
    if (v < low || v > high) return kEodOutOfRange;
    *value = v;
    return kEodOk;
}

// The bounds must fit T, since they keep the cast from losing bits: 300 read through EodGetUChar
// fails against 0 to 255 with kEodOutOfRange instead of coming back as 44.
template <class T>
int get_narrow(ExternalObject* object, const char* name, int32_t low, int32_t high, T* value) {
    if (!value) return kEodNoLengthPlace;  // no place for the result
    int32_t v = 0;
    if (int s = get_integer(object, name, low, high, &v)) return s;
    *value = static_cast<T>(v);
    return kEodOk;
}

// Copies a byte value of one of the accepted types, cut to the capacity in *length.
int get_value(ExternalObject* object, const char* name, uint32_t type_a, uint32_t type_b,
              void* out, size_t* length, bool as_string) {
    FieldIter it;
    if (int s = find_for_get(object, name, &it)) return s;
    if (it->field_type != type_a && it->field_type != type_b) return kEodWrongType;
    if (!length) return kEodNoLengthPlace;
    // The capacity must be read before *length is overwritten with the full size. A null buffer
    // counts as capacity 0 whatever *length says, which turns the call into a size query.
    const size_t capacity = out ? *length : 0;
    const size_t full = it->value.size();
    *length = full;
    auto* dst = static_cast<uint8_t*>(out);
    if (!as_string) {
        // A cut copy still returns kEodOk, and the caller detects it by comparing sizes. With room
        // for 4 and a value of 10 bytes, 4 are copied and *length becomes 10.
        std::copy_n(it->value.data(), std::min(capacity, full), dst);
        return kEodOk;
    }
    // *length already holds the full size here, so a size query on a string gets its answer
    // together with this error, where bytes and words give kEodOk.
    if (capacity == 0) return kEodBufferTooSmall;  // no room even for the zero byte
    // The terminator is part of the value as EodAddString and EodSetString pass it on, so "abc"
    // counts 4 bytes and just fits a capacity of 4.
    if (full <= capacity) {
        std::copy_n(it->value.data(), full, dst);
    } else {
        // With capacity 4, "hello" (6 bytes with its zero) becomes "hel" and a zero; *length says
        // 6 and the status is still kEodOk.
        std::copy_n(it->value.data(), capacity - 1, dst);
        dst[capacity - 1] = 0;
    }
    return kEodOk;
}

}  // namespace

int EodAddChar(ExternalObject* o, const char* n, int8_t v) { return add_integer(o, n, v); }
int EodAddUChar(ExternalObject* o, const char* n, uint8_t v) { return add_integer(o, n, v); }
int EodAddShort(ExternalObject* o, const char* n, int16_t v) { return add_integer(o, n, v); }
int EodAddUShort(ExternalObject* o, const char* n, uint16_t v) { return add_integer(o, n, v); }
int EodAddInt(ExternalObject* o, const char* n, int32_t v) { return add_integer(o, n, v); }
int EodAddLong(ExternalObject* o, const char* n, int32_t v) { return add_integer(o, n, v); }
// The value is passed on as given; it is EodGetBool that insists on 0 or 1.
int EodAddBool(ExternalObject* o, const char* n, int32_t v) { return add_integer(o, n, v); }

int EodSetChar(ExternalObject* o, const char* n, int8_t v) { return set_integer(o, n, v); }
int EodSetUChar(ExternalObject* o, const char* n, uint8_t v) { return set_integer(o, n, v); }
int EodSetShort(ExternalObject* o, const char* n, int16_t v) { return set_integer(o, n, v); }
int EodSetUShort(ExternalObject* o, const char* n, uint16_t v) { return set_integer(o, n, v); }
int EodSetInt(ExternalObject* o, const char* n, int32_t v) { return set_integer(o, n, v); }
int EodSetLong(ExternalObject* o, const char* n, int32_t v) { return set_integer(o, n, v); }
int EodSetBool(ExternalObject* o, const char* n, int32_t v) { return set_integer(o, n, v); }

int EodAddBytes(ExternalObject* o, const char* name, const void* value, size_t length) {
    return EodAddField(o, kEodBytes, name, value, length);
}
int EodSetBytes(ExternalObject* o, const char* name, const void* value, size_t length) {
    return EodSetField(o, kEodBytes, name, value, length);
}
int EodAddWords(ExternalObject* o, const char* name, const void* value, size_t length) {
    // The length counts bytes, not words: 6 is three words, 5 is refused before the field
    // operation runs, and 0 passes.
    if (length % 2) return kEodOddLength;
    return EodAddField(o, kEodWords, name, value, length);
}
int EodSetWords(ExternalObject* o, const char* name, const void* value, size_t length) {
    if (length % 2) return kEodOddLength;
    return EodSetField(o, kEodWords, name, value, length);
}
int EodAddString(ExternalObject* o, const char* name, const char* text) {
    if (!text) text = "";
    const size_t n = std::strlen(text);
    // The type is judged on the n characters, but n + 1 bytes are handed over so that the
    // terminator is included; null or empty text is one zero byte.
    return EodAddField(o, string_type(text, n), name, text, n + 1);
}
int EodSetString(ExternalObject* o, const char* name, const char* text) {
    if (!text) text = "";
    const size_t n = std::strlen(text);
    return EodSetField(o, string_type(text, n), name, text, n + 1);
}

int EodGetChar(ExternalObject* o, const char* name, int8_t* v) {
    return get_narrow(o, name, -127, 127, v);
}
int EodGetUChar(ExternalObject* o, const char* name, uint8_t* v) {
    return get_narrow(o, name, 0, 255, v);
}
int EodGetShort(ExternalObject* o, const char* name, int16_t* v) {
    return get_narrow(o, name, -32767, 32767, v);
}
int EodGetUShort(ExternalObject* o, const char* name, uint16_t* v) {
    return get_narrow(o, name, 0, 65000, v);
}
int EodGetInt(ExternalObject* o, const char* name, int32_t* v) {
    // These bounds cover the whole type, so the range check cannot fail here.
    return get_narrow(o, name, INT32_MIN, INT32_MAX, v);
}
int EodGetLong(ExternalObject* o, const char* name, int32_t* v) {
    return get_narrow(o, name, INT32_MIN, INT32_MAX, v);
}
int EodGetBool(ExternalObject* o, const char* name, int32_t* v) {
    const int s = get_narrow(o, name, 0, 1, v);
    return s == kEodOutOfRange ? kEodWrongType : s;  // a flag other than 0 or 1
}

int EodGetBytes(ExternalObject* o, const char* name, void* out, size_t* length) {
    return get_value(o, name, kEodBytes, kEodBytes, out, length, false);
}
int EodGetWords(ExternalObject* o, const char* name, void* out, size_t* length) {
    return get_value(o, name, kEodWords, kEodWords, out, length, false);
}
int EodGetString(ExternalObject* o, const char* name, char* out, size_t* length) {
    // Either string type is accepted and the caller is not told which one it was.
    return get_value(o, name, kEodString, kEodString8, out, length, true);
}
