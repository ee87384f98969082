// Elliptic-curve domain parameters on an algorithm object (a named curve or explicit parameters) and
// point multiplication on curves over a prime field: binary NAF, or a fixed-base signed window
// over a precomputed table of the point. Curves over fields of characteristic two are stored but
// get no arithmetic. The point multiplication is reached through the routine pointer of the
// parameter record; the parameter info type has no getter and its handler offers no operation.
#pragma once

#include <cstdint>

struct cc_algorithm;
struct cc_alginfo_type;
struct cc_handler;
struct cc_ec_field_table;  // cc_ec_arith.h

// A byte string of a curve description, big-endian.
struct cc_ec_octets {
    const uint8_t* data;
    uint32_t length;
};

inline constexpr uint32_t cc_ec_field_prime = 0;
inline constexpr uint32_t cc_ec_field_normal_basis = 1;
inline constexpr uint32_t cc_ec_field_polynomial_basis = 2;

inline constexpr uint32_t cc_ec_first_named_id = 4096;
inline constexpr uint32_t cc_ec_last_named_id = 4125;
inline constexpr uint32_t cc_ec_explicit_id = 12203;

// A curve description: named curves and explicit parameters have this shape.
struct cc_ec_curve {
    uint32_t version;     // 1
    uint32_t field_type;  // cc_ec_field_*
    cc_ec_octets field;   // p; or m as 4 bytes (normal basis); or the reduction polynomial
    cc_ec_octets a;
    cc_ec_octets b;
    cc_ec_octets g;       // point encoding of 1 + 2L bytes
    cc_ec_octets n;       // order of g
    cc_ec_octets h;       // cofactor, 1 or 2 bytes
    uint32_t flag;        // 1 for the X9.62 curves, 0 for P-224, P-384 and P-521
    uint32_t field_bits;
};

// The info that selects a named curve: its second word is the curve id. Any info whose second
// word is not a named id is taken as an explicit cc_ec_curve (whose second word is its field type).
struct cc_ec_curve_name {
    uint32_t reserved;
    uint32_t id;
};

struct cc_ec_params;

// output = scalar * point as 0x04 || X || Y (2L + 1 bytes). Internal codes: 0; 1 cancelled; 2, 5
// (point length), 9 (no arithmetic for the field), 10 (output space), 16 (memory), 17 (point not on
// the curve); number-layer codes.
using cc_ec_multiply_fn = int (*)(const uint8_t* scalar, uint32_t scalar_length, const uint8_t* point,
                                  uint32_t point_length, const uint8_t* table, uint8_t* output,
                                  uint32_t* output_length, uint32_t output_maximum,
                                  const cc_ec_params* params);

// The curve parameter info kept in the algorithm object's owned memory.
struct cc_ec_params {
    cc_ec_curve curve;                   // the byte strings point into owned memory
    void* data;                          // filled by the info type that uses these parameters
    cc_ec_multiply_fn multiply;          // cc_ec_multiply for prime fields, null otherwise
    const cc_ec_field_table* field_ops;  // &cc_ec_field_ops for prime fields, null otherwise
    uint32_t reserved1;
    uint32_t reserved2;
    void* data2;
    uint32_t reserved3;
    uint32_t curve_id;                   // the named id, or cc_ec_explicit_id
    uint32_t reserved4;
};

// The point-multiplication status codes beyond those of the number layer.
enum : int {
    cc_ec_table_unusable = 1,
    cc_ec_workspace_exists = 2,
    cc_ec_bad_point_length = 5,
    cc_ec_no_arithmetic = 9,         // a field of characteristic two
    cc_ec_output_small = 10,
    cc_ec_bad_table_request = 13,    // unknown window code; a multiple at infinity
    cc_ec_memory = 16,
    cc_ec_not_on_curve = 17,
};

// Ids 4096 to 4125 copy the named curve into *curve and return 0; any other id returns 1. The
// curve's byte strings point into the constant table. The normal-basis curves (4103, 4104, 4109,
// 4110) are not held: their ids return 1.
int cc_ec_named_curve_get(uint32_t id, cc_ec_curve* curve);

// The curve parameter info type (no getter) and its class operations.
extern const cc_alginfo_type cc_alginfo_ec_params;
int cc_ec_params_add(const cc_alginfo_type* type, cc_algorithm* object, const void* info);
cc_handler* cc_ec_make_handler(const cc_alginfo_type* type, cc_algorithm* object);

// The point multiplication over a prime field and its field operation table (cc_ec_arith.h).
extern const cc_ec_field_table cc_ec_field_ops;
int cc_ec_multiply(const uint8_t* scalar, uint32_t scalar_length, const uint8_t* point, uint32_t point_length,
                   const uint8_t* table, uint8_t* output, uint32_t* output_length, uint32_t output_maximum,
                   const cc_ec_params* params);

// Precomputed tables of a fixed point. Window codes: 4 (w = 2), 16 (w = 4), 32 (w = 5), 64 (w = 6);
// 0 asks for the curve's default window (6 below 32-byte coordinates, 4 above 38 bytes, else 5).
// The size is 1 + 2L + b * 2L * ceil(field bits / w) bytes; 0 for an unknown window code.
uint32_t cc_ec_table_size(uint32_t window_code, const cc_ec_params* params);
// Builds the table of the point (an uncompressed or hybrid encoding of 1 + 2L bytes) into table,
// which holds maximum bytes; returns the multiplication's codes, 13 for an unknown window code or a
// multiple at infinity (a point of small order).
int cc_ec_table_build(const uint8_t* point, uint32_t point_length, uint32_t window_code, uint8_t* table,
                      uint32_t maximum, uint32_t* length_out, const cc_ec_params* params);
