// ASN.1 in the Distinguished Encoding Rules: the header reader and writer, the value holders, one
// decoder and one encoder per primitive type, SET OF, the generic tagged value and the decoding
// context of every SEQUENCE decoder.
//
// Decoders take (slot or null, cursor, maximum): the maximum is the number of bytes really present
// at the cursor, and nothing past it is read. An object in the slot is reused and filled, else a new
// one is made. On success the cursor moves past the element, the slot receives the object, and the
// object is returned. On failure null (-1 for BOOLEAN) is returned, the cursor stays, an error is
// queued and only what the decoder made itself is freed.
//
// Encoders take (object, cursor or null) and return the size of the complete element; with a cursor
// they write there and advance it. The caller provides a buffer of the size a null-cursor call gave.
// A size that would not fit 31 bits is -1, and nothing is written.
#pragma once

#include <cstdint>
#include <type_traits>

struct PTR_STACK;

// Universal tags, and the type of a negative INTEGER.
enum ASN1_TAG : int32_t {
    ASN1_TAG_EOC = 0,
    ASN1_TAG_BOOLEAN = 1,
    ASN1_TAG_INTEGER = 2,
    ASN1_TAG_BIT_STRING = 3,
    ASN1_TAG_OCTET_STRING = 4,
    ASN1_TAG_NULL = 5,
    ASN1_TAG_OBJECT = 6,
    ASN1_TAG_SEQUENCE = 16,
    ASN1_TAG_SET = 17,
    ASN1_TAG_PRINTABLESTRING = 19,
    ASN1_TAG_T61STRING = 20,
    ASN1_TAG_IA5STRING = 22,
    ASN1_TAG_UTCTIME = 23,
    ASN1_TAG_GENERALIZEDTIME = 24,
    ASN1_TAG_GENERALSTRING = 27,
    ASN1_TAG_UNIVERSALSTRING = 28,
    ASN1_TAG_BMPSTRING = 30,
    ASN1_TYPE_NEG_INTEGER = 256 | ASN1_TAG_INTEGER,
};

// Classes, as the top two bits of the identifier octet.
enum ASN1_CLASS : int32_t {
    ASN1_CLASS_UNIVERSAL = 0x00,
    ASN1_CLASS_APPLICATION = 0x40,
    ASN1_CLASS_CONTEXT = 0x80,
    ASN1_CLASS_PRIVATE = 0xC0,
};

// Flags returned by ASN1_get_object.
enum ASN1_HEADER_FLAGS : int {
    ASN1_HEADER_INDEFINITE = 0x01,
    ASN1_HEADER_CONSTRUCTED = 0x20,
    ASN1_HEADER_ERROR = 0x80,
};

// Type-mask bits of d2i_ASN1_type_bytes, one per universal string tag.
inline constexpr uint32_t ASN1_MASK_NUMERICSTRING = 1;  // 18
inline constexpr uint32_t ASN1_MASK_PRINTABLESTRING = 2;  // 19
inline constexpr uint32_t ASN1_MASK_T61STRING = 4;  // 20
inline constexpr uint32_t ASN1_MASK_VIDEOTEXSTRING = 8;  // 21
inline constexpr uint32_t ASN1_MASK_IA5STRING = 16;  // 22
inline constexpr uint32_t ASN1_MASK_GRAPHICSTRING = 32;  // 25
inline constexpr uint32_t ASN1_MASK_ISO64STRING = 64;  // 26
inline constexpr uint32_t ASN1_MASK_GENERALSTRING = 128;  // 27
inline constexpr uint32_t ASN1_MASK_UNIVERSALSTRING = 256;  // 28
inline constexpr uint32_t ASN1_MASK_OCTET_STRING = 512;  // 4
inline constexpr uint32_t ASN1_MASK_BIT_STRING = 1024;  // 3
inline constexpr uint32_t ASN1_MASK_BMPSTRING = 2048;  // 30
inline constexpr uint32_t ASN1_MASK_UNKNOWN = 4096;  // 7-15, 29, 31
// The bit of a tag below 32, or 0 for a tag that no mask accepts.
uint32_t ASN1_tag_to_mask(int32_t tag);

// Every string, time and INTEGER value. data holds length content bytes followed by a zero, so text
// types and times read as C strings. An INTEGER holds its magnitude; type tells the sign.
struct ASN1_STRING {
    int32_t length;
    int32_t type;
    uint8_t* data;   // owned
    int32_t flags;   // BIT STRING: ASN1_STRING_FLAG_BITS_LEFT | unused-bit count
};
inline constexpr int32_t ASN1_STRING_FLAG_BITS_LEFT = 0x08;

// An object identifier: the body is the DER content (no tag, no length).
struct ASN1_OBJECT {
    const char* short_name;  // null for a decoded object
    const char* long_name;   // null for a decoded object
    int32_t nid;             // row of the object table, 0 when unknown
    int32_t length;
    const uint8_t* data;
    int32_t flags;           // ASN1_OBJECT_FLAG_*; 0 for a row of the built-in table
};
inline constexpr int32_t ASN1_OBJECT_FLAG_DYNAMIC = 0x01;          // the record was allocated
inline constexpr int32_t ASN1_OBJECT_FLAG_DYNAMIC_STRINGS = 0x04;  // both names were allocated
inline constexpr int32_t ASN1_OBJECT_FLAG_DYNAMIC_DATA = 0x08;     // the body was allocated

// A tagged value of any type: an ASN1_STRING for the string, time and INTEGER types and for a whole
// SEQUENCE or SET kept as bytes (16, 17), an ASN1_OBJECT for 6, nothing for NULL (5).
struct ASN1_TYPE {
    int32_t type;  // -1 in a fresh record, 0 after clearing
    union {
        void* ptr;
        ASN1_STRING* string;
        ASN1_OBJECT* object;
    } value;
};

// The decoding context of a SEQUENCE decoder.
struct ASN1_CTX {
    const uint8_t* cursor;          // current input position
    int32_t eos;                    // the end-of-contents octets have been consumed
    int32_t error;                  // reason to report; preset to ERR_R_NESTED_ASN1_ERROR
    int32_t header_flags;           // ASN1_get_object's result for the SEQUENCE
    int32_t tag;
    int32_t xclass;
    int32_t remaining;              // content left (indefinite length: input left)
    const uint8_t* end;             // end of the input
    const uint8_t* element_start;   // where the SEQUENCE began
    const uint8_t** caller_cursor;  // the caller's cursor, advanced by ASN1_finish_sequence
};

// Generic forms of decoders, encoders and release functions, for SET OF and ASN1_dup.
using ASN1_D2I_FN = void* (*)(void** slot, const uint8_t** cursor, int32_t max);
using ASN1_I2D_FN = int32_t (*)(const void* object, uint8_t** cursor);
using ASN1_FREE_FN = void (*)(void* object);

template <class T, T* (*Decoder)(T**, const uint8_t**, int32_t)>
void* ASN1_d2i_adapter(void** slot, const uint8_t** cursor, int32_t max) {
    return Decoder(reinterpret_cast<T**>(slot), cursor, max);
}
template <class T, int32_t (*Encoder)(const T*, uint8_t**)>
int32_t ASN1_i2d_adapter(const void* object, uint8_t** cursor) {
    return Encoder(static_cast<const T*>(object), cursor);
}
template <class T, void (*Release)(T*)>
void ASN1_free_adapter(void* object) {
    Release(static_cast<T*>(object));
}

// Header and size.
int ASN1_get_object(const uint8_t** cursor, int32_t* length, int32_t* tag, int32_t* xclass, int32_t max);
int ASN1_read_length(const uint8_t** cursor, int* indefinite, int32_t* length, int32_t max);
void ASN1_put_header(uint8_t** cursor, int constructed, int32_t length, int32_t tag, int32_t xclass);
void ASN1_put_length(uint8_t** cursor, int32_t length);
int32_t ASN1_header_size(int constructed, int32_t length, int32_t tag);

// Values.
ASN1_STRING* ASN1_STRING_type_new(int32_t type);
void ASN1_STRING_release(ASN1_STRING* string);
ASN1_STRING* ASN1_OCTET_STRING_create();
int ASN1_STRING_set_bytes(ASN1_STRING* string, const void* bytes, int32_t length);
ASN1_OBJECT* ASN1_OBJECT_new();
void ASN1_OBJECT_release(ASN1_OBJECT* object);
ASN1_TYPE* ASN1_TYPE_new();
void ASN1_TYPE_clear(ASN1_TYPE* value);
void ASN1_TYPE_release(ASN1_TYPE* value);

// Decoders.
ASN1_STRING* d2i_ASN1_INTEGER(ASN1_STRING** slot, const uint8_t** cursor, int32_t max);
ASN1_STRING* d2i_ASN1_BIT_STRING(ASN1_STRING** slot, const uint8_t** cursor, int32_t max);
ASN1_STRING* d2i_ASN1_OCTET_STRING(ASN1_STRING** slot, const uint8_t** cursor, int32_t max);
int d2i_ASN1_BOOLEAN(int* slot, const uint8_t** cursor, int32_t max);
ASN1_STRING* d2i_ASN1_UTCTIME(ASN1_STRING** slot, const uint8_t** cursor, int32_t max);
ASN1_OBJECT* d2i_ASN1_OBJECT(ASN1_OBJECT** slot, const uint8_t** cursor, int32_t max);
PTR_STACK* d2i_ASN1_SET(PTR_STACK** slot, const uint8_t** cursor, int32_t max, ASN1_D2I_FN item_decoder,
                        ASN1_FREE_FN item_free, int32_t tag, int32_t xclass);
ASN1_TYPE* d2i_ASN1_TYPE(ASN1_TYPE** slot, const uint8_t** cursor, int32_t max);
ASN1_STRING* d2i_ASN1_bytes(ASN1_STRING** slot, const uint8_t** cursor, int32_t max, int32_t tag,
                            int32_t xclass);
ASN1_STRING* d2i_ASN1_type_bytes(ASN1_STRING** slot, const uint8_t** cursor, int32_t max, uint32_t type_mask);

// Encoders.
int32_t ASN1_INTEGER_ENCODE_DER(const ASN1_STRING* value, uint8_t** cursor);
int32_t ASN1_BIT_STRING_ENCODE_DER(const ASN1_STRING* value, uint8_t** cursor);
int32_t ASN1_OCTET_STRING_ENCODE_DER(const ASN1_STRING* value, uint8_t** cursor);
int32_t ASN1_BOOLEAN_ENCODE_DER(int value, uint8_t** cursor);
int32_t ASN1_TIME_ENCODE_DER(const ASN1_STRING* value, uint8_t** cursor);
int32_t ASN1_OBJECT_ENCODE_DER(const ASN1_OBJECT* object, uint8_t** cursor);
int32_t ASN1_SET_ENCODE_DER(const PTR_STACK* items, uint8_t** cursor, ASN1_I2D_FN item_encoder, int32_t tag,
                            int32_t xclass);
int32_t ASN1_TYPE_ENCODE_DER(const ASN1_TYPE* value, uint8_t** cursor);
int32_t ASN1_BYTES_ENCODE_DER(const ASN1_STRING* value, uint8_t** cursor, int32_t tag, int32_t xclass);
int32_t ASN1_STRING_ENCODE_DER(const ASN1_STRING* value, uint8_t** cursor);

// Time syntax checks applied by d2i_ASN1_UTCTIME: 1 when the string has the type and valid syntax.
int ASN1_UTCTIME_syntax_ok(const ASN1_STRING* value);
int ASN1_GENTIME_syntax_ok(const ASN1_STRING* value);

// Sequence decoding. A structure decoder sets the context up with ASN1_CTX_start, opens its SEQUENCE
// with ASN1_begin_sequence, decodes each member from ctx.cursor with ctx.remaining as its maximum
// (ASN1_CTX_member does both and accounts for what the member used), and ends with
// ASN1_finish_sequence. On failure it reports ctx.error under its own function code and calls
// ASN1_add_error_position(ctx.element_start, ctx.cursor - ctx.element_start).
void ASN1_CTX_start(ASN1_CTX* ctx, const uint8_t** caller_cursor, int32_t max);
int ASN1_begin_sequence(ASN1_CTX* ctx, int32_t* max);
int ASN1_check_eoc(ASN1_CTX* ctx, int32_t remaining);
int ASN1_finish_sequence(ASN1_CTX* ctx);
void ASN1_add_error_position(const uint8_t* input_start, int64_t consumed);
// True when the SEQUENCE has no more members: nothing left (definite), or end-of-contents next,
// which is then consumed (indefinite).
bool ASN1_CTX_at_end(ASN1_CTX* ctx);

// Decodes one member with a typed decoder (an object decoder, or the BOOLEAN decoder with an int
// slot); false (ctx.error left as it is) when it fails.
template <class Slot, class Decoder>
bool ASN1_CTX_member(ASN1_CTX* ctx, Slot* slot, Decoder decoder) {
    const uint8_t* before = ctx->cursor;
    const auto result = decoder(slot, &ctx->cursor, ctx->remaining);
    if constexpr (std::is_pointer_v<decltype(result)>) {
        if (!result) return false;
    } else if (result < 0) {
        return false;
    }
    ctx->remaining -= static_cast<int32_t>(ctx->cursor - before);
    return true;
}

// A copy made by encoding and decoding; null for a null object or on failure.
void* ASN1_dup(ASN1_I2D_FN encoder, ASN1_D2I_FN decoder, const void* object);

// Function codes of the ASN1 library (error texts in asn1_errors.cpp). The structure decoders and
// constructors of the certificate code report under the codes from 200 up.
enum ASN1_FUNCTION : int {
    ASN1_F_ASN1_COLLATE_PRIMATIVE = 100,
    ASN1_F_ASN1_DUP = 101,
    ASN1_F_ASN1_GET_OBJECT = 102,
    ASN1_F_ASN1_OBJECT_NEW = 103,
    ASN1_F_ASN1_STRING_SET_BYTES = 104,
    ASN1_F_ASN1_STRING_TYPE_NEW = 105,
    ASN1_F_ASN1_TYPE_NEW = 106,
    ASN1_F_D2I_ASN1_BIT_STRING = 107,
    ASN1_F_D2I_ASN1_BOOLEAN = 108,
    ASN1_F_D2I_ASN1_BYTES = 109,
    ASN1_F_D2I_ASN1_INTEGER = 110,
    ASN1_F_D2I_ASN1_OBJECT = 111,
    ASN1_F_D2I_ASN1_OCTET_STRING = 112,
    ASN1_F_D2I_ASN1_SET = 113,
    ASN1_F_D2I_ASN1_TYPE = 114,
    ASN1_F_D2I_ASN1_TYPE_BYTES = 115,
    ASN1_F_D2I_ASN1_UTCTIME = 116,
    ASN1_F_D2I_X509 = 200,
    ASN1_F_D2I_X509_CINF = 201,
    ASN1_F_D2I_X509_ALGOR = 202,
    ASN1_F_D2I_X509_VAL = 203,
    ASN1_F_D2I_X509_NAME = 204,
    ASN1_F_D2I_X509_NAME_ENTRY = 205,
    ASN1_F_D2I_X509_PUBKEY = 206,
    ASN1_F_D2I_X509_EXTENSION = 207,
    ASN1_F_D2I_DSAPARAMS = 208,
    ASN1_F_D2I_DSAPUBLICKEY = 209,
    ASN1_F_D2I_DSAPRIVATEKEY = 210,
    ASN1_F_D2I_PUBLICKEY = 211,
    ASN1_F_D2I_PRIVATEKEY = 212,
    ASN1_F_I2D_DSAPARAMS = 213,
    ASN1_F_ASN1_VERIFY = 214,
    ASN1_F_X509_NEW = 215,
    ASN1_F_X509_CINF_NEW = 216,
    ASN1_F_X509_ALGOR_NEW = 217,
    ASN1_F_X509_VAL_NEW = 218,
    ASN1_F_X509_NAME_NEW = 219,
    ASN1_F_X509_NAME_ENTRY_NEW = 220,
    ASN1_F_X509_PUBKEY_NEW = 221,
    // 222: the GeneralizedTime branch of d2i_ASN1_UTCTIME; it has no name in the table.
    ASN1_F_D2I_ASN1_GENERALIZEDTIME = 222,
    ASN1_F_X509_EXTENSION_NEW = 223,
    ASN1_F_X509_PUBKEY_GET = 224,
};

// Reasons of the ASN1 library.
enum ASN1_REASON : int {
    ASN1_R_BAD_CLASS = 100,
    ASN1_R_BAD_OBJECT_HEADER = 101,
    ASN1_R_BAD_TAG = 105,
    ASN1_R_BAD_TYPE = 106,
    ASN1_R_ERR_ASN1_LIB = 107,  // a nested decoder failed (the public key of a certificate)
    ASN1_R_BOOLEAN_IS_WRONG_LENGTH = 108,
    ASN1_R_ERROR_PARSING_SET_ELEMENT = 112,
    ASN1_R_EXPECTING_AN_INTEGER = 113,
    ASN1_R_EXPECTING_AN_OBJECT = 114,
    ASN1_R_EXPECTING_A_BIT_STRING = 116,
    ASN1_R_EXPECTING_A_BOOLEAN = 117,
    ASN1_R_HEADER_TOO_LONG = 120,
    ASN1_R_INVALID_TIME_FORMAT = 123,
    ASN1_R_LENGTH_ERROR = 125,
    ASN1_R_STRING_TOO_SHORT = 134,
    ASN1_R_TAG_VALUE_TOO_HIGH = 135,
    ASN1_R_TOO_LONG = 137,
    ASN1_R_WRONG_TAG = 149,
    ASN1_R_WRONG_TYPE = 150,
    ASN1_R_NESTING_TOO_DEEP = 151,
    ASN1_R_INVALID_OBJECT_ENCODING = 152,
    ASN1_R_UNKNOWN_PUBLIC_KEY_TYPE = 153,
    ASN1_R_UNKNOWN_MESSAGE_DIGEST_ALGORITHM = 154,
};

struct ERR_STRING_DATA;
extern ERR_STRING_DATA ASN1_function_texts[];
extern ERR_STRING_DATA ASN1_reason_texts[];
