// Modular addition, subtraction and multiplication, gcd, the modular inverse (binary method for odd
// moduli, extended Euclid for the rest) and the extended Euclidean algorithm.
#include "cryptocore/bignum/cc_mp.h"
#include "cryptocore/bignum/cc_mp_local.h"

int cc_mp_mod_add(const cc_mp_number* a, const cc_mp_number* b, const cc_mp_number* n, cc_mp_number* r) {
    if (int s = cc_mp_add(a, b, r)) return s;
    if (cc_mp_compare(r, n) < 0) return cc_mp_ok;
    if (int s = cc_mp_sub_in_place(n, r)) return s;
    if (cc_mp_compare(r, n) < 0) return cc_mp_ok;
    return cc_mp_mod(r, n, r);
}

int cc_mp_mod_sub(const cc_mp_number* a, const cc_mp_number* b, const cc_mp_number* n, cc_mp_number* r) {
    if (cc_mp_compare(a, b) >= 0) {
        if (int s = cc_mp_sub(a, b, r)) return s;
        if (cc_mp_compare(r, n) < 0) return cc_mp_ok;
        return cc_mp_mod(r, n, r);
    }
    Temp t;
    if (int s = cc_mp_sub(b, a, &t.n)) return s;
    if (cc_mp_compare(&t.n, n) > 0) {
        if (int s = cc_mp_mod(&t.n, n, &t.n)) return s;
        if (cc_mp_is_zero(&t.n)) return cc_mp_set_word(0, r);
    }
    return cc_mp_sub(n, &t.n, r);
}

int cc_mp_mod_mul(const cc_mp_number* a, const cc_mp_number* b, const cc_mp_number* n, cc_mp_number* r) {
    Temp t;
    if (int s = cc_mp_mul(a, b, &t.n)) return s;
    return cc_mp_mod(&t.n, n, r);
}

int cc_mp_gcd(const cc_mp_number* a, const cc_mp_number* b, cc_mp_number* r) {
    bool a_larger = cc_mp_compare(a, b) >= 0;
    const cc_mp_number* larger = a_larger ? a : b;
    const cc_mp_number* smaller = a_larger ? b : a;
    if (cc_mp_is_zero(smaller)) {
        if (cc_mp_is_zero(larger)) return cc_mp_err_gcd_of_zeros;
        return cc_mp_copy(larger, r);
    }
    // Euclid's remainder sequence over three rotating numbers; the last non-zero one is the gcd.
    Temp x, y, z;
    if (int s = cc_mp_copy(larger, &x.n)) return s;
    if (int s = cc_mp_copy(smaller, &y.n)) return s;
    cc_mp_number* prev = &x.n;
    cc_mp_number* cur = &y.n;
    cc_mp_number* next = &z.n;
    while (!cc_mp_is_zero(cur)) {
        if (int s = cc_mp_mod(prev, cur, next)) return s;
        cc_mp_number* spare = prev;
        prev = cur;
        cur = next;
        next = spare;
    }
    return cc_mp_copy(prev, r);
}

int cc_mp_ext_gcd(const cc_mp_number* a, const cc_mp_number* b, cc_mp_number* x, cc_mp_number* y,
                  cc_mp_number* g) {
    bool a_larger = cc_mp_compare(a, b) >= 0;
    const cc_mp_number* L = a_larger ? a : b;
    const cc_mp_number* S = a_larger ? b : a;
    // x_for_l belongs to L (x_for_l * L = g mod S), y_for_s to S.
    cc_mp_number* x_for_l = a_larger ? x : y;
    cc_mp_number* y_for_s = a_larger ? y : x;
    if (cc_mp_is_zero(S)) {
        if (cc_mp_is_zero(L)) return cc_mp_err_gcd_of_zeros;
        if (int s = cc_mp_copy(L, g)) return s;
        if (int s = cc_mp_set_word(0, x_for_l)) return s;
        return cc_mp_set_word(1, y_for_s);
    }
    Temp r0, r1, r2, q, prev, cur, next, product;
    if (int s = cc_mp_copy(L, &r0.n)) return s;
    if (int s = cc_mp_copy(S, &r1.n)) return s;
    if (int s = cc_mp_divide(&r0.n, &r1.n, &q.n, &r2.n)) return s;
    if (cc_mp_is_zero(&r2.n)) {
        if (int s = cc_mp_copy(S, g)) return s;
        if (int s = cc_mp_set_word(0, x_for_l)) return s;
        return cc_mp_set_word(1, y_for_s);
    }
    // Cofactor of L as magnitude and sign: c_next = c_prev - q * c_cur.
    int prev_sign = 1;
    int cur_sign = 1;
    if (int s = cc_mp_set_word(1, &prev.n)) return s;
    if (int s = cc_mp_set_word(0, &cur.n)) return s;
    for (;;) {
        int next_sign = 1;
        if (int s = cc_mp_mul(&q.n, &cur.n, &product.n)) return s;
        if (int s = cc_mp_signed_sub(&prev.n, prev_sign, &product.n, cur_sign, &next.n, &next_sign)) return s;
        cc_mp_swap(&prev.n, &cur.n);
        cc_mp_swap(&cur.n, &next.n);
        prev_sign = cur_sign;
        cur_sign = next_sign;
        cc_mp_swap(&r0.n, &r1.n);
        cc_mp_swap(&r1.n, &r2.n);
        if (int s = cc_mp_divide(&r0.n, &r1.n, &q.n, &r2.n)) return s;
        if (cc_mp_is_zero(&r2.n)) break;
    }
    // r1 is the gcd and cur (with cur_sign) its cofactor: cur * L = g (mod S).
    if (int s = cc_mp_copy(&r1.n, g)) return s;
    Temp t, quotient, rest;
    if (int s = cc_mp_mul(&cur.n, L, &t.n)) return s;
    if (cur_sign > 0) {
        if (int s = cc_mp_sub_in_place(g, &t.n)) return s;
    } else {
        if (int s = cc_mp_add_in_place(g, &t.n)) return s;
    }
    if (int s = cc_mp_divide(&t.n, S, &quotient.n, &rest.n)) return s;
    if (cur_sign > 0) {
        if (int s = cc_mp_copy(&cur.n, x_for_l)) return s;
        return cc_mp_sub(L, &quotient.n, y_for_s);
    }
    if (int s = cc_mp_sub(S, &cur.n, x_for_l)) return s;
    return cc_mp_copy(&quotient.n, y_for_s);
}

namespace {

// a^-1 mod n through the extended Euclidean algorithm.
int general_inverse(const cc_mp_number* a, const cc_mp_number* n, cc_mp_number* r) {
    if (cc_mp_is_zero(n)) return cc_mp_err_modulus;
    if (cc_mp_compare(a, n) >= 0) return cc_mp_err_not_below_modulus;
    Temp scratch, g;
    if (int s = cc_mp_ext_gcd(a, n, r, &scratch.n, &g.n)) return s;
    if (!cc_mp_is_one(&g.n)) return cc_mp_err_no_inverse;
    return cc_mp_ok;
}

// x = x / 2 mod n for odd n: x + n when x is odd, then halved.
int halve_mod(cc_mp_number* x, const cc_mp_number* n) {
    if (!cc_mp_is_even(x)) {
        if (int s = cc_mp_add_in_place(n, x)) return s;
    }
    return cc_mp_shift_right_one(x);
}

// x = x - y mod n with x, y in [0, n).
int sub_mod(cc_mp_number* x, const cc_mp_number* y, const cc_mp_number* n) {
    if (cc_mp_compare(x, y) < 0) {
        if (int s = cc_mp_add_in_place(n, x)) return s;
    }
    return cc_mp_sub_in_place(y, x);
}

// Binary method for odd n; leaves v = gcd(a, n) so the caller can tell whether an inverse exists.
int binary_inverse(const cc_mp_number* a, const cc_mp_number* n, cc_mp_number* r, cc_mp_number* v) {
    Temp u, x1, x2;
    if (int s = cc_mp_copy(a, &u.n)) return s;
    if (int s = cc_mp_copy(n, v)) return s;
    if (int s = cc_mp_set_word(1, &x1.n)) return s;
    if (int s = cc_mp_set_word(0, &x2.n)) return s;
    while (!cc_mp_is_zero(&u.n)) {
        while (cc_mp_is_even(&u.n)) {
            if (int s = cc_mp_shift_right_one(&u.n)) return s;
            if (int s = halve_mod(&x1.n, n)) return s;
        }
        while (cc_mp_is_even(v)) {
            if (int s = cc_mp_shift_right_one(v)) return s;
            if (int s = halve_mod(&x2.n, n)) return s;
        }
        if (cc_mp_compare(&u.n, v) < 0) {
            if (int s = cc_mp_sub_in_place(&u.n, v)) return s;
            if (int s = sub_mod(&x2.n, &x1.n, n)) return s;
        } else {
            if (int s = cc_mp_sub_in_place(v, &u.n)) return s;
            if (int s = sub_mod(&x1.n, &x2.n, n)) return s;
        }
    }
    return cc_mp_mod(&x2.n, n, r);
}

}  // namespace

int cc_mp_mod_inverse(const cc_mp_number* a, const cc_mp_number* n, cc_mp_number* r) {
    if (cc_mp_is_even(n)) return general_inverse(a, n, r);
    Temp v;
    int s = binary_inverse(a, n, r, &v.n);
    // No inverse found (gcd not 1) or an error inside the loop: the general method decides.
    if (v.n.length == 0 || !cc_mp_is_one(&v.n)) return general_inverse(a, n, r);
    return s;
}
