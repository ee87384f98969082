// The field operation table and the workspace of one point multiplication over a prime field.
// Points are Jacobian (x = X/Z^2, y = Y/Z^3) with every coordinate in Montgomery form.
#pragma once

#include <cstdint>

#include "cryptocore/bignum/cc_mp.h"
#include "cryptocore/pubkey/cc_ec.h"

struct cc_ec_point {
    cc_mp_number X;
    cc_mp_number Y;
    cc_mp_number Z;
};

// How a point doubling computes M from the curve's a.
enum class cc_ec_doubling : uint32_t { general = 0, a_zero, a_one, a_minus_three };

struct cc_ec_workspace {
    uint32_t L;             // coordinate bytes
    uint32_t L2;            // 2L
    cc_mp_number k;         // the scalar
    cc_mp_number h;         // 3k; scratch of the table method
    cc_mp_number p;
    cc_ec_point P;          // the input point, Z = one
    cc_ec_point minus_P;    // (X, p - Y, one); the saved pass-1 sum of the table method
    int minus_P_flag;
    cc_ec_point Q;          // the accumulator
    int Q_flag;             // 0 while Q is the point at infinity
    uint32_t n_prime;
    cc_mp_number a;         // Montgomery form (also used to check that the point is on the curve)
    cc_ec_doubling doubling;
    cc_mp_number t[6];
    cc_mp_number one;       // Montgomery form of 1
    cc_ec_point entry;      // a table entry (Z unused)
    cc_mp_number spare;     // the result of an operation whose destination is an operand
};

struct cc_ec_field_table {
    void (*init)(cc_mp_number* number);
    int (*free)(cc_mp_number* number);
    int (*from_octets)(const uint8_t* data, uint32_t length, cc_mp_number* number);
    int (*to_octets)(const cc_mp_number* number, uint32_t maximum, uint32_t* length_out, uint8_t* buffer);
    int (*copy)(const cc_mp_number* src, cc_mp_number* dst);
    int (*compare)(const cc_mp_number* a, const cc_mp_number* b);
    int32_t (*bit_length)(const cc_mp_number* number);
    int (*get_bit)(int32_t index, const cc_mp_number* number, int* bit_out);
    int (*shift_right)(int32_t bits, cc_mp_number* number);
    int (*add)(const cc_mp_number* a, const cc_mp_number* b, cc_mp_number* r);
    int (*add_in_place)(const cc_mp_number* a, cc_mp_number* r);
    int (*sub)(const cc_mp_number* a, const cc_mp_number* b, cc_mp_number* r);
    int (*sub_in_place)(const cc_mp_number* a, cc_mp_number* r);
    int (*mont_setup)(const cc_mp_number* n, uint32_t* n_prime_out);
    int (*to_mont)(const cc_mp_number* a, const cc_mp_number* n, cc_mp_number* r);
    int (*from_mont)(const cc_mp_number* a, const cc_mp_number* n, uint32_t n_prime, cc_mp_number* r);
    int (*mont_sqr)(const cc_mp_number* a, const cc_mp_number* n, uint32_t n_prime, cc_mp_number* r);
    int (*mont_mul)(const cc_mp_number* a, const cc_mp_number* b, const cc_mp_number* n, uint32_t n_prime,
                    cc_mp_number* r);
    int (*mod_mul)(const cc_mp_number* a, const cc_mp_number* b, const cc_mp_number* n, cc_mp_number* r);
    int (*mod_mul2)(const cc_mp_number* a, const cc_mp_number* b, const cc_mp_number* n, cc_mp_number* r);
    int (*mod_inverse)(const cc_mp_number* a, const cc_mp_number* n, cc_mp_number* r);
    int (*mod)(const cc_mp_number* a, const cc_mp_number* n, cc_mp_number* r);
    int (*mod_sub)(const cc_mp_number* a, const cc_mp_number* b, const cc_mp_number* n, cc_mp_number* r);
    int (*mod_add)(const cc_mp_number* a, const cc_mp_number* b, const cc_mp_number* n, cc_mp_number* r);
    int (*workspace_create)(cc_ec_workspace** workspace);
    void (*workspace_free)(cc_ec_workspace** workspace, const cc_ec_field_table* ops);
    int (*workspace_setup)(cc_ec_workspace* ws, const cc_ec_field_table* ops, const cc_ec_params* params,
                           const uint8_t* scalar, uint32_t scalar_length, const uint8_t* point,
                           const uint8_t* table);
    int (*choose_doubling)(cc_ec_workspace* ws, const cc_ec_field_table* ops, const cc_ec_params* params);
    int (*point_double)(cc_ec_workspace* ws, const cc_ec_field_table* ops, cc_ec_point* q, int* q_flag);
    int (*point_add)(cc_ec_workspace* ws, const cc_ec_field_table* ops, const cc_mp_number* x2,
                     const cc_mp_number* y2, const cc_mp_number* z2, int flag2, int affine, cc_ec_point* q,
                     int* q_flag);
    int (*to_affine)(cc_ec_workspace* ws, const cc_ec_field_table* ops, const cc_ec_point* q, cc_mp_number* x,
                     cc_mp_number* y);
};

// 2 when *workspace is already set, 16 when memory runs out.
int cc_ec_workspace_create(cc_ec_workspace** workspace);
// Frees (and so wipes) every number, wipes and releases the record, clears the pointer.
void cc_ec_workspace_free(cc_ec_workspace** workspace, const cc_ec_field_table* ops);
// L, p, n', one, P, -P, k (when scalar is given), the doubling formula. The point must lie on the
// curve (17 otherwise). With a table whose first point is not P: 1.
int cc_ec_workspace_setup(cc_ec_workspace* ws, const cc_ec_field_table* ops, const cc_ec_params* params,
                          const uint8_t* scalar, uint32_t scalar_length, const uint8_t* point,
                          const uint8_t* table);
int cc_ec_choose_doubling(cc_ec_workspace* ws, const cc_ec_field_table* ops, const cc_ec_params* params);
int cc_ec_double(cc_ec_workspace* ws, const cc_ec_field_table* ops, cc_ec_point* q, int* q_flag);
int cc_ec_add(cc_ec_workspace* ws, const cc_ec_field_table* ops, const cc_mp_number* x2, const cc_mp_number* y2,
              const cc_mp_number* z2, int flag2, int affine, cc_ec_point* q, int* q_flag);
// x and y of q (not at infinity) in normal form.
int cc_ec_to_affine(cc_ec_workspace* ws, const cc_ec_field_table* ops, const cc_ec_point* q, cc_mp_number* x,
                    cc_mp_number* y);
