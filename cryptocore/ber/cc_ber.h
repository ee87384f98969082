// The crypto core's BER/DER template codec: decodes BER and writes DER under the control of static
// templates, arrays of rows that describe an ASN.1 type (SEQUENCE, SET, SEQUENCE OF, SET OF, explicit
// and implicit tags, OPTIONAL, ANY) with per-row handlers that turn contents into the caller's values
// and back. The caller hands in an array of field pointers indexed by the rows' field indices (slot
// 0 unused). Also single-element routines: read one header, write one element.
//
// Codec status codes are 2048-2057 and 600; cc_ber_encode and cc_ber_encode_with_path translate
// theirs to API codes, every other routine returns codec codes. Every length read is checked against
// what remains of the input, and nesting is bounded.
#pragma once

#include <cstdint>

#include "cryptocore/core/cc_objects.h"

enum : int {
    cc_ber_err_truncated = 2048,      // the input ends inside an element
    cc_ber_err_malformed = 2049,      // length form, sizes, bit counts, digits, expected value
    cc_ber_err_output_small = 2050,   // output buffer too small, or a length overflows
    cc_ber_err_memory = 2051,
    cc_ber_err_unencodable = 2052,    // a value cannot be encoded
    cc_ber_err_missing = 2053,        // a required element is missing
    cc_ber_err_leftover = 2054,       // the components do not fill the contents exactly
    cc_ber_err_tag = 2055,            // unexpected tag
    cc_ber_err_missing_value = 2057,  // a required value is missing when encoding
    cc_ber_err_pool_memory = 600,     // memory ran out in the encoder's pool
};

// Tag-and-flags word of a row: the identifier octet in bits 0-7, and:
inline constexpr uint32_t cc_ber_pseudo = 0x100;    // with the low byte: a pseudo row
inline constexpr uint32_t cc_ber_any = 0x102;       // any single element
inline constexpr uint32_t cc_ber_end = 0x103;       // closes a SEQUENCE, SET or implicit type
inline constexpr uint32_t cc_ber_optional = 0x200;
inline constexpr uint32_t cc_ber_of = 0x400;        // SEQUENCE OF / SET OF the next row subtree
inline constexpr uint32_t cc_ber_continues = 0x800; // encoder pieces: contents go on in the next
inline constexpr uint32_t cc_ber_implicit = 0x1000; // implicit tag on a constructed type
inline constexpr uint32_t cc_ber_implicit_set = 0x2000;

inline constexpr uint32_t cc_ber_tag_integer = 0x02;
inline constexpr uint32_t cc_ber_tag_bit_string = 0x03;
inline constexpr uint32_t cc_ber_tag_octet_string = 0x04;
inline constexpr uint32_t cc_ber_tag_null = 0x05;
inline constexpr uint32_t cc_ber_tag_oid = 0x06;
inline constexpr uint32_t cc_ber_tag_utc_time = 0x17;
inline constexpr uint32_t cc_ber_tag_sequence = 0x30;
inline constexpr uint32_t cc_ber_tag_set = 0x31;
inline constexpr uint32_t cc_ber_constructed = 0x20;
inline constexpr uint32_t cc_ber_context = 0x80;

// Deepest nesting of elements the codec follows.
inline constexpr uint32_t cc_ber_max_depth = 64;

// What a decode handler receives.
struct cc_ber_element {
    uint32_t tag;
    const uint8_t* after_tag;
    void* context;            // the caller's context value given to cc_ber_decode
    const uint8_t* contents;
    uint32_t contents_length;
    const uint8_t* start;     // the whole encoding
    uint32_t total_length;
    char* path;               // a heap path text the handler may set; the codec takes it over
};

struct cc_ber_encoder;

using cc_ber_decode_handler = int (*)(cc_ber_element* element, void* field);
// Called with the row's tag octet (and its 0x100 part), null, and the row's value.
using cc_ber_encode_handler = int (*)(cc_ber_encoder* encoder, uint32_t tag,
                                      const uint8_t* tag_octets, const void* value);

struct cc_ber_template_entry {
    uint32_t tag_flags;
    cc_ber_decode_handler decode;
    cc_ber_encode_handler encode;
    uint32_t field;      // index into the field pointers; 0: no field
    const char* name;    // for error path text
};

// One pending piece of output.
struct cc_ber_piece {
    const uint8_t* data;
    uint32_t length;
    uint32_t tag_flags;  // identifier octet; 0x100 complete encoding; 0x103 end; | 0x800 continues
    const uint8_t* tag_octets;
};

struct cc_ber_sink {
    int (*write)(cc_ber_sink* sink, const uint8_t* data, uint32_t length);
};

struct cc_ber_encoder {
    cc_reslist pool;       // copies of emitted contents
    uint32_t count;
    uint32_t allocated;
    cc_ber_piece* pieces;
    uint32_t der_size;
    uint8_t* der;
    char* path;
    cc_ber_sink* sink;
};

// As a field pointer in a decode the row is skipped; as a value in an encode it contributes nothing.
extern cc_bytes cc_ber_skip;

// ---- single elements
int cc_ber_read_tlv(uint32_t* total_length, uint32_t* tag, uint32_t* tag_number_octets,
                    cc_bytes* contents, const uint8_t* data, uint32_t length);
int cc_ber_element_length(uint32_t* total, const uint8_t* data, uint32_t length);
int cc_ber_expect_tag(uint32_t tag, const uint8_t* data, uint32_t length, cc_bytes* contents);
int cc_ber_write_tlv(uint8_t* buffer, uint32_t* size, uint32_t capacity, uint32_t tag,
                     const uint8_t* tag_octets, const uint8_t* contents, uint32_t length);
int cc_ber_encode_tlv_alloc(uint32_t tag, const uint8_t* contents, uint32_t length, uint8_t** out,
                            uint32_t* out_length);

// ---- templates
// On failure the byte-string, bit-string and fixed-buffer fields of the template are emptied.
int cc_ber_decode(const cc_ber_template_entry* tmpl, void* context, const uint8_t* data,
                  uint32_t length, uint32_t* consumed, void* const* fields);
// As cc_ber_decode, handing the path text of a failure to the caller (who frees it).
int cc_ber_decode_with_path(const cc_ber_template_entry* tmpl, void* context, const uint8_t* data,
                            uint32_t length, uint32_t* consumed, void* const* fields, char** path);
int cc_ber_encode(const cc_ber_template_entry* tmpl, const void* ignored, void* const* values,
                  cc_bytes* out);
int cc_ber_encode_with_path(const cc_ber_template_entry* tmpl, const void* ignored,
                            void* const* values, cc_bytes* out, char** path);
int cc_ber_encode_fixed(const cc_ber_template_entry* tmpl, const void* ignored, void* const* values,
                        uint8_t* buffer, uint32_t capacity, uint32_t* length);
int cc_ber_emit(cc_ber_encoder* encoder, uint32_t tag_flags, const uint8_t* tag_octets,
                const uint8_t* data, uint32_t length);
int cc_ber_emit_ref(cc_ber_encoder* encoder, uint32_t tag_flags, const uint8_t* tag_octets,
                    const uint8_t* data, uint32_t length);
int cc_ber_template_rows(uint32_t* count, const cc_ber_template_entry* row);
int cc_ber_find_entry(const cc_ber_template_entry* tmpl, uint32_t field,
                      const cc_ber_template_entry** row);

int cc_ber_error_to_api(int codec_code);
int cc_ber_error_to_internal(int codec_code);

// ---- the codec's own helpers, shared by its files
namespace cc_ber_detail {
enum class row_kind { skip_end, any, leaf, structure, of, explicit_tag };
row_kind kind_of(const cc_ber_template_entry* row);
uint32_t extent(const cc_ber_template_entry* row);
// Puts "name" (with "[index]" when index >= 0) in front of a heap path text, joined by '.', or in
// place of its first component when replace_first is set.
// When the text cannot be allocated it is marked lost and stays so.
void path_add(char** path, const char* name, int64_t index = -1, bool replace_first = false);
// Frees a path text (lost or not) / hands it out (null when lost); both leave *path null.
void path_release(char** path);
char* path_take(char** path);

// One element header as read from the input.
struct header {
    uint32_t tag;
    uint32_t tag_octets;     // high tag-number octets after the first
    uint32_t header_length;
    uint32_t contents_length;
    bool indefinite;
};
int read_header(header& h, const uint8_t* data, uint32_t length);
bool at_end_of_contents(const uint8_t* data, uint32_t length);

// The encoder's life and its structural pieces (the canonicaliser builds with them too).
void encoder_init(cc_ber_encoder* e, cc_ber_sink* sink);
void encoder_destroy(cc_ber_encoder* e);
int emit_begin(cc_ber_encoder* e, uint32_t tag, const uint8_t* tag_octets);
int emit_end(cc_ber_encoder* e, bool sorted_set);
// Writes the pending pieces as DER into a new buffer (an empty result when nothing is pending).
int flush_to_new_buffer(cc_ber_encoder* e, cc_bytes* out);
// Sets *equal when the element whose pieces start at piece `first` is, written as DER, exactly
// the bytes of `expected`.
int element_equals(const cc_ber_encoder* e, uint32_t first, const cc_bytes& expected, bool* equal);
// True for a SET row or an implicitly tagged SET / SET OF row.
bool set_type(uint32_t tag_flags);
}  // namespace cc_ber_detail
