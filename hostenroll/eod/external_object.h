// Named-field objects: every message between the agent and the admin service, and the admin session
// itself, is an ExternalObject, a type name and an ordered list of named, typed fields. This header
// holds the object, its field operations, the typed adders, setters and getters, and the
// parenthesised text form in which objects travel:
//
//   (TypeName:(count:42)(name:"a \"quoted\" \\ text")(blob:|AAEC)(Nested:(inner:-1)))
//
// Every operation returns 0 or a 16xxx status (EodStatus) and hands results back through its
// out-parameters. Whoever creates an object frees it with EodFree. Field values may carry secrets
// (keys, seeds, passwords of admin requests): they are wiped when released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

#include "base/wipe.h"

enum EodStatus : int {
    kEodOk = 0,
    kEodTypeNameTooLong = 16002,   // type name longer than kEodMaxName (EodCreate)
    kEodNoMemory = 16003,          // no memory for an object, a field or a value
    kEodNotFound = 16004,          // no field of that name, or no (further) field to iterate
    kEodNoOutObject = 16005,       // no place to return the new object
    kEodWrongType = 16006,         // another field type, a flag not 0 or 1, or not a marker
    kEodNoNameBuffer = 16007,      // no buffer for the type name
    kEodNoLengthPlace = 16008,     // no place for a length
    kEodBufferTooSmall = 16009,    // the buffer is too small for the text (or a string)
    kEodNoText = 16010,            // no text given to the parser
    kEodBadTypeName = 16011,       // the type name at the start of the text is malformed
    kEodBadValue = 16013,          // a malformed string, base64, integer or 16-bit-unit value
    kEodTextEnds = 16014,          // the text ends before the object is complete
    kEodUnexpected = 16015,        // an unexpected character
    kEodNoOutBuffer = 16016,       // no output buffer (EodSerialize)
    kEodFieldNameTooLong = 16017,  // field name longer than kEodMaxName
    kEodOutOfRange = 16018,        // an integer outside the range of the requested width
    kEodOddLength = 16019,         // an odd length for a value of 16-bit units
    kEodNoObject = 16020,          // no object given
    kEodBadVersion = 16021,        // a version prefix other than 1
};

// Field type codes, as they are stored and compared.
enum EodFieldType : uint32_t {
    kEodInteger = 1,  // 4 bytes, signed 32-bit, host order; text: decimal
    kEodString = 2,   // 7-bit characters and a terminating zero byte; text: "quoted"
    kEodMarker = 3,   // opens a nested object; no value
    kEodBytes = 4,    // any bytes; text: |base64 (also any unknown type code)
    kEodString8 = 5,  // characters with the high bit set somewhere, and a zero byte; text: ~base64
    kEodWords = 8,    // 16-bit units in host order; text: #base64 (little-endian), !base64 (big)
};

// Longest type name and field name, in characters; name buffers hold kEodMaxName + 1 bytes.
inline constexpr size_t kEodMaxName = 80;
// Deepest nesting of objects that the parser accepts; the system's messages nest a level or two.
inline constexpr int32_t kEodMaxNesting = 64;

struct ExternalObjectField {
    uint32_t field_type = 0;
    // 0 for a field of the object itself; the fields of a nested object and the marker that opens
    // it carry that object's level (1 for an object nested once, and so on).
    int32_t depth = 0;
    std::string name;
    base::SecretBytes value;
};

struct ExternalObject {
    using Fields = std::list<ExternalObjectField>;

    ExternalObject() = default;
    ExternalObject(const ExternalObject&) = delete;  // the current field points into the list
    ExternalObject& operator=(const ExternalObject&) = delete;

    std::string type_name;
    Fields fields;  // in insertion order
    // Set by every successful look-up by name and by iteration; fields.end() when there is none.
    Fields::iterator current = fields.end();
};

// Objects. An absent or empty field name in the field operations means the current field.
int EodCreate(ExternalObject** out, const char* type_name);
int EodFree(ExternalObject* object);
int EodGetTypeName(const ExternalObject* object, char* out /* kEodMaxName + 1 bytes */);
int EodCopy(ExternalObject** out, const ExternalObject* object);
// Formats "External object data error number <code>" into a per-thread buffer that every call
// overwrites.
const char* EodErrorText(int status);

// Fields. The name buffers of EodFirstField and EodNextField hold kEodMaxName + 1 bytes; every out
// pointer may be null when that result is not wanted.
int EodFirstField(ExternalObject* object, char* name, size_t* name_length, uint32_t* field_type,
                  size_t* value_length);
int EodNextField(ExternalObject* object, char* name, size_t* name_length, uint32_t* field_type,
                 size_t* value_length);
int EodGetFieldInfo(ExternalObject* object, const char* name, uint32_t* field_type,
                    size_t* value_length);
// Appends a copy of source's field of that name at depth 0; a marker is not copied.
int EodCopyField(ExternalObject* object, const char* name, ExternalObject* source);
// Unlinks and frees the field; a marker is not deleted.
int EodDeleteField(ExternalObject* object, const char* name);
// Appends a field at depth 0, also when one of that name exists (look-ups find the earlier one).
// An integer value is 4 bytes; markers come only from EodAddObject and the parser.
int EodAddField(ExternalObject* object, uint32_t field_type, const char* name, const void* value,
                size_t value_length);
// Replaces the type and value of the named field in its place, or appends a new field at depth 0.
// A marker, or a field type of kEodMarker, is left alone (result 0).
int EodSetField(ExternalObject* object, uint32_t field_type, const char* name, const void* value,
                size_t value_length);
// Appends a marker named after nested's type name, then copies of nested's fields one level down.
int EodAddObject(ExternalObject* object, const ExternalObject* nested);
// A new object named after the marker, holding copies of the nested object's fields.
int EodGetObject(ExternalObject* object, const char* marker_name, ExternalObject** out);

// Typed fields. Integers of every width are stored as one 32-bit integer field; the getters check
// the field type (kEodWrongType) and the range of the width (kEodOutOfRange).
int EodAddChar(ExternalObject* object, const char* name, int8_t value);
int EodAddUChar(ExternalObject* object, const char* name, uint8_t value);
int EodAddShort(ExternalObject* object, const char* name, int16_t value);
int EodAddUShort(ExternalObject* object, const char* name, uint16_t value);
int EodAddInt(ExternalObject* object, const char* name, int32_t value);
int EodAddLong(ExternalObject* object, const char* name, int32_t value);
int EodAddBool(ExternalObject* object, const char* name, int32_t value);
int EodAddBytes(ExternalObject* object, const char* name, const void* value, size_t length);
int EodAddWords(ExternalObject* object, const char* name, const void* value, size_t length);
int EodAddString(ExternalObject* object, const char* name, const char* text);

int EodSetChar(ExternalObject* object, const char* name, int8_t value);
int EodSetUChar(ExternalObject* object, const char* name, uint8_t value);
int EodSetShort(ExternalObject* object, const char* name, int16_t value);
int EodSetUShort(ExternalObject* object, const char* name, uint16_t value);
int EodSetInt(ExternalObject* object, const char* name, int32_t value);
int EodSetLong(ExternalObject* object, const char* name, int32_t value);
int EodSetBool(ExternalObject* object, const char* name, int32_t value);
int EodSetBytes(ExternalObject* object, const char* name, const void* value, size_t length);
int EodSetWords(ExternalObject* object, const char* name, const void* value, size_t length);
int EodSetString(ExternalObject* object, const char* name, const char* text);

int EodGetChar(ExternalObject* object, const char* name, int8_t* value);        // -127..127
int EodGetUChar(ExternalObject* object, const char* name, uint8_t* value);      // 0..255
int EodGetShort(ExternalObject* object, const char* name, int16_t* value);      // -32767..32767
int EodGetUShort(ExternalObject* object, const char* name, uint16_t* value);    // 0..65000
int EodGetInt(ExternalObject* object, const char* name, int32_t* value);
int EodGetLong(ExternalObject* object, const char* name, int32_t* value);
int EodGetBool(ExternalObject* object, const char* name, int32_t* value);       // 0 or 1
// In: *length is the buffer's capacity. Out: the field's full value length; a longer value is cut
// to the capacity (a string to capacity - 1 bytes and a zero byte) without an error, so the
// caller detects a cut by comparing. A string getter with no room for the zero byte gives
// kEodBufferTooSmall.
int EodGetBytes(ExternalObject* object, const char* name, void* out, size_t* length);
int EodGetWords(ExternalObject* object, const char* name, void* out, size_t* length);
int EodGetString(ExternalObject* object, const char* name, char* out, size_t* length);

// The text form.
enum EodTextMode : int { kEodMeasure = 1, kEodWrite = 2 };
// kEodMeasure: *position becomes the length of the text (out may be null). kEodWrite: writes the
// text into out; in, *position is the capacity; out, the length of the text (also when the result
// is kEodBufferTooSmall, in which case the buffer is partly written).
int EodWriteText(const ExternalObject* object, uint8_t* out, size_t* position, int mode);
// Length of the framed text: the decimal length of the text followed by the text.
int EodGetTextLength(const ExternalObject* object, size_t* length);
// Writes the framed text, with no terminating zero byte. In, *length is the capacity; out, the
// size of the framed text, also when the result is kEodBufferTooSmall (nothing useful written).
int EodSerialize(const ExternalObject* object, uint8_t* out, size_t* length);
// Reads one object from a text (bare, framed with its decimal length, or with the version prefix
// "v1"). On failure no object is returned.
int EodParse(ExternalObject** out, const void* text, size_t length);
