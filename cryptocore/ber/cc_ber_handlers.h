// The element handlers the crypto core's and the certificate toolkit's templates name: contents,
// unsigned and signed integers of any size, 16- and 32-bit integers, bit strings, named-bit strings
// and UTCTime; two value routines; and the DER canonicaliser. Decode handlers take (element, field);
// encode handlers take (encoder, tag, null, value) and emit the contents under the row's tag.
// The signed-integer and 32-bit handlers and cc_ber_bits_to_uint32 return codec codes; the other
// handlers return API codes.
#pragma once

#include "cryptocore/ber/cc_ber.h"

// A bit string: data, length in bytes, and the count (0-7) of unused bits in the last byte.
struct cc_ber_bits {
    uint8_t* data;
    uint32_t length;
    uint32_t unused_bits;
};

int cc_ber_get_contents(cc_ber_element* element, void* field);            // cc_bytes
int cc_ber_put_contents(cc_ber_encoder* e, uint32_t tag, const uint8_t*, const void* value);
int cc_ber_get_unsigned(cc_ber_element* element, void* field);            // cc_bytes
int cc_ber_put_unsigned(cc_ber_encoder* e, uint32_t tag, const uint8_t*, const void* value);
// The value right-aligned in the field's buffer (data, length), zero-filled in front.
int cc_ber_get_unsigned_fixed(cc_ber_element* element, void* field);
int cc_ber_get_uint16(cc_ber_element* element, void* field);              // uint16_t
int cc_ber_check_uint16(cc_ber_element* element, void* field);            // expected uint16_t
int cc_ber_put_uint16(cc_ber_encoder* e, uint32_t tag, const uint8_t*, const void* value);
int cc_ber_get_uint32(cc_ber_element* element, void* field);              // uint32_t
int cc_ber_put_uint32(cc_ber_encoder* e, uint32_t tag, const uint8_t*, const void* value);
int cc_ber_get_signed(cc_ber_element* element, void* field);              // cc_bytes
int cc_ber_put_signed(cc_ber_encoder* e, uint32_t tag, const uint8_t*, const void* value);
int cc_ber_get_bit_string(cc_ber_element* element, void* field);          // cc_ber_bits
int cc_ber_put_bit_string(cc_ber_encoder* e, uint32_t tag, const uint8_t*, const void* value);
int cc_ber_put_named_bits(cc_ber_encoder* e, uint32_t tag, const uint8_t*, const void* value);
int cc_ber_get_time(cc_ber_element* element, void* field);                // uint32_t seconds
int cc_ber_put_time(cc_ber_encoder* e, uint32_t tag, const uint8_t*, const void* value);

// UTCTime contents to seconds since 1970 and back (codec codes).
int cc_ber_parse_utc_time(const uint8_t* text, uint32_t length, uint32_t* seconds);
int cc_ber_format_utc_time(uint32_t seconds, char text[13]);

// 1 when every byte is a letter, digit, space or one of ' ( ) + , - . / : = ? (1 for length 0).
int cc_ber_is_printable(const uint8_t* data, uint32_t length);
// The first n (at most 32) bits of a bit string as a number.
int cc_ber_bits_to_uint32(uint32_t* out, const cc_ber_bits* bits, uint32_t n);

// Checks one element against the template and returns its DER form in a new buffer (freed with
// cc_mem_free): a copy when it already is DER, else a re-encoding. defaults, when not null, is
// indexed by field index: an OPTIONAL element equal to its entry is left out. Codec codes.
int cc_ber_decode_copy(const cc_ber_template_entry* tmpl, const void* ignored,
                       const cc_bytes* const* defaults, const uint8_t* data, uint32_t length,
                       cc_bytes* out);
