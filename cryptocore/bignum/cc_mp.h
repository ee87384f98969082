// The crypto core's multiprecision numbers: non-negative integers in 32-bit words, their storage,
// conversions, linear arithmetic, products and division (cc_mp.cpp), modular operations, gcd and
// inverses (cc_mp_modular.cpp), Montgomery arithmetic, exponentiation and the Chinese remainder
// combination (cc_mp_mont.cpp). Every operation works on caller-owned objects, keeps no state and
// returns a status (0 for success) unless stated otherwise. Every word array is zeroed before it
// is released.
#pragma once

#include <cstdint>

#include "cryptocore/core/cc_objects.h"  // cc_caller_context, the cancel callback

struct cc_mp_number {
    int32_t capacity;  // words allocated
    int32_t length;    // words in use
    uint32_t* words;   // least significant first; null when nothing is allocated
};

// Status codes of the number layer.
enum : int {
    cc_mp_ok = 0,
    cc_mp_cancelled = 1,
    cc_mp_err_memory = 256,
    cc_mp_err_empty_octets = 258,
    cc_mp_err_not_normalised = 260,    // also: an exponent schedule already allocated
    cc_mp_err_output_small = 261,
    cc_mp_err_divide_by_zero = 262,
    cc_mp_err_modulus = 263,           // zero modulus (inverse) or even modulus (Montgomery)
    cc_mp_err_not_below_modulus = 264,
    cc_mp_err_negative = 265,
    cc_mp_err_gcd_of_zeros = 266,
    cc_mp_err_no_inverse = 267,
    cc_mp_err_fixed_length = 268,
};

// Storage and conversion.
void cc_mp_init(cc_mp_number* number);
int cc_mp_free(cc_mp_number* number);
int cc_mp_reserve(int32_t count, cc_mp_number* number);  // value not kept
int cc_mp_grow(int32_t count, cc_mp_number* number);     // value kept
int cc_mp_set_word(uint32_t value, cc_mp_number* number);
int cc_mp_copy(const cc_mp_number* src, cc_mp_number* dst);
int cc_mp_swap(cc_mp_number* a, cc_mp_number* b);
int cc_mp_from_octets(const uint8_t* data, uint32_t length, cc_mp_number* number);
int cc_mp_to_octets(const cc_mp_number* number, uint32_t maximum, uint32_t* length_out, uint8_t* buffer);
int cc_mp_to_octets_fixed(const cc_mp_number* number, uint32_t wanted, uint32_t maximum,
                          uint32_t* length_out, uint8_t* buffer);
int32_t cc_mp_bit_length(const cc_mp_number* number);
int cc_mp_get_bit(int32_t index, const cc_mp_number* number, int* bit_out);
int cc_mp_is_even(const cc_mp_number* number);
int cc_mp_normalize(int32_t index, cc_mp_number* number);

// Comparison and linear arithmetic.
int cc_mp_compare(const cc_mp_number* a, const cc_mp_number* b);  // -1, 0 or 1
int cc_mp_add(const cc_mp_number* a, const cc_mp_number* b, cc_mp_number* r);
int cc_mp_add_in_place(const cc_mp_number* a, cc_mp_number* r);
int cc_mp_sub(const cc_mp_number* a, const cc_mp_number* b, cc_mp_number* r);
int cc_mp_sub_in_place(const cc_mp_number* a, cc_mp_number* r);
int cc_mp_signed_sub(const cc_mp_number* x, int x_sign, const cc_mp_number* y, int y_sign,
                     cc_mp_number* r, int* sign_out);
int cc_mp_abs_diff(const cc_mp_number* a, const cc_mp_number* b, int* sign_out, cc_mp_number* r);
int cc_mp_shift_left_words(int32_t count, cc_mp_number* number);
int cc_mp_shift_left(int32_t bits, cc_mp_number* number);
int cc_mp_shift_right_words(int32_t count, cc_mp_number* number);
int cc_mp_shift_right(int32_t bits, cc_mp_number* number);
int cc_mp_shift_right_one(cc_mp_number* number);

// Multiplication and division.
int cc_mp_mul(const cc_mp_number* a, const cc_mp_number* b, cc_mp_number* r);
void cc_mp_mul_add_row(uint32_t word, const cc_mp_number* b, int32_t start, int32_t count,
                       cc_mp_number* r, int32_t offset);
int cc_mp_divide(const cc_mp_number* a, const cc_mp_number* d, cc_mp_number* q, cc_mp_number* rem);
int cc_mp_mod(const cc_mp_number* a, const cc_mp_number* n, cc_mp_number* r);

// Status functions.
int cc_cancel_check(const cc_caller_context* context);
int cc_bignum_error_to_internal(int code);

// Fixed-size product kernels: the complete 2K-word product into an array distinct from the inputs.
void cc_mp_sqr_4(const uint32_t* a, uint32_t* out);
void cc_mp_mul_4(const uint32_t* a, const uint32_t* b, uint32_t* out);
void cc_mp_sqr_6(const uint32_t* a, uint32_t* out);
void cc_mp_mul_6(const uint32_t* a, const uint32_t* b, uint32_t* out);
void cc_mp_sqr_8(const uint32_t* a, uint32_t* out);
void cc_mp_mul_8(const uint32_t* a, const uint32_t* b, uint32_t* out);
void cc_mp_sqr_11(const uint32_t* a, uint32_t* out);
void cc_mp_mul_11(const uint32_t* a, const uint32_t* b, uint32_t* out);
void cc_mp_sqr_16(const uint32_t* a, uint32_t* out);
void cc_mp_mul_16(const uint32_t* a, const uint32_t* b, uint32_t* out);

// Modular operations. r must differ from the operands except for cc_mp_gcd and cc_mp_mod_mul.
int cc_mp_mod_add(const cc_mp_number* a, const cc_mp_number* b, const cc_mp_number* n, cc_mp_number* r);
int cc_mp_mod_sub(const cc_mp_number* a, const cc_mp_number* b, const cc_mp_number* n, cc_mp_number* r);
int cc_mp_mod_mul(const cc_mp_number* a, const cc_mp_number* b, const cc_mp_number* n, cc_mp_number* r);
int cc_mp_gcd(const cc_mp_number* a, const cc_mp_number* b, cc_mp_number* r);
int cc_mp_mod_inverse(const cc_mp_number* a, const cc_mp_number* n, cc_mp_number* r);
// g = gcd(a, b); a*x = g (mod b) with x in [0, b); b*y = g (mod a) with y in [0, a).
int cc_mp_ext_gcd(const cc_mp_number* a, const cc_mp_number* b, cc_mp_number* x, cc_mp_number* y,
                  cc_mp_number* g);

// Montgomery arithmetic for an odd modulus n of k words, R = 2^(32k); operands below n.
int cc_mp_mont_setup(const cc_mp_number* n, uint32_t* n_prime_out);  // n' = -n^-1 mod 2^32
int cc_mp_to_mont(const cc_mp_number* a, const cc_mp_number* n, cc_mp_number* r);
int cc_mp_from_mont(const cc_mp_number* a, const cc_mp_number* n, uint32_t n_prime, cc_mp_number* r);
int cc_mp_mont_sqr(const cc_mp_number* a, const cc_mp_number* n, uint32_t n_prime, cc_mp_number* r);
int cc_mp_mont_mul(const cc_mp_number* a, const cc_mp_number* b, const cc_mp_number* n, uint32_t n_prime,
                   cc_mp_number* r);
// The same results through the unrolled kernels for k of 4, 6, 8, 11, 16 or 32 words.
int cc_mp_mont_sqr_fixed(const cc_mp_number* a, const cc_mp_number* n, uint32_t n_prime, cc_mp_number* r);
int cc_mp_mont_mul_fixed(const cc_mp_number* a, const cc_mp_number* b, const cc_mp_number* n,
                         uint32_t n_prime, cc_mp_number* r);

// Reduction kernels: out[0..k) = product[0..2k) * 2^(-32k) mod n, at most n (a result equal to n is
// left as it is). out must not overlap the product.
void cc_mp_mont_reduce_4(const uint32_t* product, uint32_t* out, const uint32_t* n, int count, uint32_t n_prime);
void cc_mp_mont_reduce_6(const uint32_t* product, uint32_t* out, const uint32_t* n, int count, uint32_t n_prime);
void cc_mp_mont_reduce_8(const uint32_t* product, uint32_t* out, const uint32_t* n, int count, uint32_t n_prime);
void cc_mp_mont_reduce_11(const uint32_t* product, uint32_t* out, const uint32_t* n, int count, uint32_t n_prime);
void cc_mp_mont_reduce_16(const uint32_t* product, uint32_t* out, const uint32_t* n, int count, uint32_t n_prime);
void cc_mp_mont_reduce_32(const uint32_t* product, uint32_t* out, const uint32_t* n, int count, uint32_t n_prime);
// out = a + b over count words; returns the carry out. out may be a or b.
uint32_t cc_mp_add_words(const uint32_t* a, const uint32_t* b, int count, uint32_t* out);

// Exponentiation. The schedule is pairs (squarings, odd window value or 0) of signed 32-bit words.
int cc_mp_mod_exp(const cc_mp_number* base, const cc_mp_number* exponent, const cc_mp_number* n,
                  cc_mp_number* r, const cc_caller_context* context);
int cc_mp_window_size(int32_t bits);
int cc_mp_exp_schedule(const cc_mp_number* exponent, int* width_out, int32_t** schedule_out,
                       int32_t* schedule_words_out, int32_t* largest_out);
int cc_mp_next_window(const cc_mp_number* exponent, int32_t bit_position, int width, int32_t* length_out,
                      int32_t* value_out);
int cc_mp_mod_exp_window(const cc_mp_number* base, const int32_t* schedule, int32_t schedule_words, int width,
                         int32_t largest, const cc_mp_number* n, uint32_t n_prime, cc_mp_number* r,
                         const cc_caller_context* context);
// Exponentiation modulo a product of primes (Garner). primes, exponents: count entries in the usual
// order (p, q, r3, ...); coefficients: count - 1 entries (q^-1 mod p, then for each further prime the
// inverse of the product of the earlier ones). The arrays are the caller's and come back unchanged.
int cc_mp_crt_exp(const cc_mp_number* input, int count, cc_mp_number* primes, cc_mp_number* exponents,
                  const cc_mp_number* coefficients, cc_mp_number* r, const cc_caller_context* context);
int cc_mp_crt2_exp(const cc_mp_number* input, const cc_mp_number* p, const cc_mp_number* q,
                   const cc_mp_number* dP, const cc_mp_number* dQ, const cc_mp_number* q_inv, cc_mp_number* r,
                   const cc_caller_context* context);

// The arithmetic table of the RSA and DSA method contexts: seven routines, each with its default.
using cc_arith_mod_exp_fn = int (*)(const cc_mp_number* base, const cc_mp_number* exponent, const cc_mp_number* n,
                                    cc_mp_number* r, const cc_caller_context* context);
using cc_arith_crt2_fn = int (*)(const cc_mp_number* input, const cc_mp_number* p, const cc_mp_number* q,
                                 const cc_mp_number* dP, const cc_mp_number* dQ, const cc_mp_number* q_inv,
                                 cc_mp_number* r, const cc_caller_context* context);
using cc_arith_crt_fn = int (*)(const cc_mp_number* input, int count, cc_mp_number* primes,
                                cc_mp_number* exponents, const cc_mp_number* coefficients, cc_mp_number* r,
                                const cc_caller_context* context);
using cc_arith_binary_fn = int (*)(const cc_mp_number* a, const cc_mp_number* b, cc_mp_number* r);
using cc_arith_mod_mul_fn = int (*)(const cc_mp_number* a, const cc_mp_number* b, const cc_mp_number* n,
                                    cc_mp_number* r);

struct cc_arith_hooks {
    cc_arith_mod_exp_fn mod_exp;        // cc_mp_mod_exp
    cc_arith_crt2_fn crt2_exp;          // cc_mp_crt2_exp
    cc_arith_crt_fn crt_exp;            // cc_mp_crt_exp
    cc_arith_binary_fn mod_inverse;     // cc_mp_mod_inverse (a, n, r)
    cc_arith_binary_fn mod;             // cc_mp_mod (a, n, r)
    cc_arith_binary_fn gcd;             // cc_mp_gcd (a, b, r)
    cc_arith_mod_mul_fn mod_mul;        // cc_mp_mod_mul
};

// Stores each given routine, or the default of its slot when null.
void cc_arith_hooks_set(cc_arith_hooks* hooks, cc_arith_mod_exp_fn mod_exp, cc_arith_crt2_fn crt2_exp,
                        cc_arith_crt_fn crt_exp, cc_arith_binary_fn mod_inverse, cc_arith_binary_fn mod,
                        cc_arith_binary_fn gcd, cc_arith_mod_mul_fn mod_mul);

// Second exponentiation engine for moduli up to 2048 bits: limbs of 29 bits in 64-bit slots, two limb
// products per SSE2 multiplication, Montgomery reduction with R = 2^(29L). The caller guarantees
// base < n and an exponent of at least 2 bits.
int cc_mp_mod_exp_sse2(const cc_mp_number* base, const cc_mp_number* exponent, const cc_mp_number* n,
                       cc_mp_number* r);
using cc_mp_fast_exp_fn = int (*)(const cc_mp_number* base, const cc_mp_number* exponent,
                                  const cc_mp_number* n, cc_mp_number* r);
// Returns 1 and stores cc_mp_mod_exp_sse2 when the processor reports every feature bit of 0x407 and
// n has at most 2048 bits; otherwise 0 (selected untouched).
int cc_mp_fast_exp_select(cc_mp_fast_exp_fn* selected, const cc_mp_number* exponent, const cc_mp_number* n);

// Test and benchmark hook: which engine cc_mp_mod_exp runs. automatic: the SSE2 engine when the
// selector picks it, else the sliding window with the unrolled kernels where the modulus size has
// them; generic: the sliding window with the word-serial forms only; fixed: the sliding window with
// the unrolled kernels where they exist, never SSE2; sse2: the SSE2 engine for every modulus of up to
// 2048 bits whatever the processor reports.
enum class cc_mp_exp_engine : int { automatic, generic, fixed, sse2 };
void cc_mp_force_exp_engine(cc_mp_exp_engine engine);
cc_mp_exp_engine cc_mp_forced_exp_engine();
int32_t cc_mp_sse2_limb_count(int32_t modulus_bits);

// Schedule: octet pairs (squarings, table entry or 0). Chain: steps (first, second, destination) with
// destination = first * second over table entries; entry 0 holds x^2, entry s >= 1 holds x^(2s-1).
struct cc_mp_sse2_schedule {
    uint8_t* pairs;
    int32_t length;    // octets used
    int32_t capacity;  // octets allocated
};
struct cc_mp_sse2_chain {
    int32_t* steps;    // three integers per step
    int32_t count;     // steps used
    int32_t capacity;  // steps allocated
};
struct cc_mp_sse2_entry {
    int32_t capacity;  // L + 2 slots
    int32_t unused;
    uint64_t* limbs;   // 16-octet aligned
};

int cc_mp_sse2_recode(const cc_mp_number* exponent, int32_t bits, cc_mp_sse2_schedule* schedule, int* width_out,
                      cc_mp_sse2_chain* chain, int32_t* largest_out);
int cc_mp_sse2_chain_step(int32_t k, uint32_t* marks, cc_mp_sse2_chain* chain, int32_t* position);
int cc_mp_sse2_to_limbs(const cc_mp_number* base, const cc_mp_number* n, uint64_t* limbs, int32_t L);
void cc_mp_sse2_mont_sqr(uint32_t n_prime29, const uint64_t* a, int32_t L, uint64_t* accumulator1,
                         uint64_t* accumulator2, const uint64_t* modulus, uint64_t* out);
void cc_mp_sse2_mont_mul(uint32_t n_prime29, const uint64_t* a, const uint64_t* b, int32_t L,
                         uint64_t* accumulator1, uint64_t* accumulator2, const uint64_t* modulus, uint64_t* out);
void cc_mp_sse2_mont_reduce(uint32_t n_prime29, uint64_t* accumulator1, uint64_t* accumulator2,
                            const uint64_t* modulus, int32_t L);
int cc_mp_sse2_table_alloc(cc_mp_sse2_entry** table_out, int32_t largest, int32_t L);
void cc_mp_sse2_table_free(cc_mp_sse2_entry* table, int32_t largest, int32_t L);
