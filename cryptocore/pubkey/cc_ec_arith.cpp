// Point multiplication on curves over a prime field: the workspace, Jacobian doubling and addition
// in Montgomery form, the binary NAF method (h = 3k), the fixed-base signed-window method over a
// precomputed table, and the builder of such tables. Every number is reached through the field
// operation table; every number and record that held the scalar or a multiple of the point is
// wiped when it is released.
#include <initializer_list>
#include <utility>

#include "cryptocore/bignum/cc_mp.h"
#include "cryptocore/core/cc_mem.h"
#include "cryptocore/pubkey/cc_ec.h"
#include "cryptocore/pubkey/cc_ec_arith.h"

const cc_ec_field_table cc_ec_field_ops = {
    cc_mp_init,           cc_mp_free,           cc_mp_from_octets,   cc_mp_to_octets,
    cc_mp_copy,           cc_mp_compare,        cc_mp_bit_length,    cc_mp_get_bit,
    cc_mp_shift_right,    cc_mp_add,            cc_mp_add_in_place,  cc_mp_sub,
    cc_mp_sub_in_place,   cc_mp_mont_setup,     cc_mp_to_mont,       cc_mp_from_mont,
    cc_mp_mont_sqr_fixed, cc_mp_mont_mul_fixed, cc_mp_mod_mul,       cc_mp_mod_mul,
    cc_mp_mod_inverse,    cc_mp_mod,            cc_mp_mod_sub,       cc_mp_mod_add,
    cc_ec_workspace_create, cc_ec_workspace_free, cc_ec_workspace_setup, cc_ec_choose_doubling,
    cc_ec_double,         cc_ec_add,            cc_ec_to_affine,
};

namespace {

// The odd multiples (and a few even ones) a table block holds, in order; a block of b points holds
// the first b of them.
constexpr uint32_t table_multiples[21] = {1, 3, 4, 5, 7, 9, 11, 12, 13, 15, 16,
                                          17, 19, 20, 21, 23, 25, 27, 28, 29, 31};

struct window_shape {
    uint32_t w;  // window bits
    uint32_t b;  // points per block
};

bool window_of(uint32_t code, window_shape* out) {
    switch (code) {
        case 4: *out = {2, 2}; return true;
        case 16: *out = {4, 5}; return true;
        case 32: *out = {5, 11}; return true;
        case 64: *out = {6, 21}; return true;
        default: return false;
    }
}

uint32_t default_window_code(uint32_t L) {
    if (L < 32) return 64;
    if (L > 38) return 16;
    return 32;
}

bool is_zero(const cc_mp_number* x) {
    for (int32_t i = 0; i < x->length; ++i) {
        if (x->words[i] != 0) return false;
    }
    return true;
}

bool all_zero(const uint8_t* data, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) {
        if (data[i] != 0) return false;
    }
    return true;
}

// Field arithmetic modulo p in Montgomery form with a sticky status: after the first failure every
// further operation does nothing.
struct field {
    cc_ec_workspace* ws;
    const cc_ec_field_table* f;
    int status = 0;

    void mul(const cc_mp_number* a, const cc_mp_number* b, cc_mp_number* r) {
        if (status == 0) status = f->mont_mul(a, b, &ws->p, ws->n_prime, r);
    }
    void sqr(const cc_mp_number* a, cc_mp_number* r) {
        if (status == 0) status = f->mont_sqr(a, &ws->p, ws->n_prime, r);
    }
    // The modular add and subtract want a result distinct from the operands.
    void add(const cc_mp_number* a, const cc_mp_number* b, cc_mp_number* r) {
        if (status != 0) return;
        if (r != a && r != b) {
            status = f->mod_add(a, b, &ws->p, r);
            return;
        }
        status = f->mod_add(a, b, &ws->p, &ws->spare);
        std::swap(*r, ws->spare);
    }
    void sub(const cc_mp_number* a, const cc_mp_number* b, cc_mp_number* r) {
        if (status != 0) return;
        if (r != a && r != b) {
            status = f->mod_sub(a, b, &ws->p, r);
            return;
        }
        status = f->mod_sub(a, b, &ws->p, &ws->spare);
        std::swap(*r, ws->spare);
    }
    void copy(const cc_mp_number* a, cc_mp_number* r) {
        if (status == 0 && a != r) status = f->copy(a, r);
    }
    // r = p - a, or 0 for a = 0.
    void negate(const cc_mp_number* a, cc_mp_number* r) {
        if (status != 0) return;
        if (is_zero(a)) {
            copy(a, r);
            return;
        }
        status = f->sub(&ws->p, a, r);
    }
    // a / 2 mod p in place: p is added first when a is odd.
    void halve(cc_mp_number* a) {
        if (status != 0) return;
        int bit = 0;
        status = f->get_bit(0, a, &bit);
        if (status == 0 && bit) status = f->add_in_place(&ws->p, a);
        if (status == 0) status = f->shift_right(1, a);
    }
    // An L-byte big-endian value into r, which must come out below p.
    void load(const uint8_t* data, cc_mp_number* r) {
        if (status != 0) return;
        status = f->from_octets(data, ws->L, r);
        if (status == 0 && f->compare(r, &ws->p) >= 0) status = cc_mp_err_not_below_modulus;
    }
    void to_mont(const cc_mp_number* a, cc_mp_number* r) {
        if (status == 0) status = f->to_mont(a, &ws->p, r);
    }
    // x right-aligned in an L-byte field.
    void store(const cc_mp_number* x, uint8_t* out) {
        if (status != 0) return;
        const uint32_t used = (uint32_t(f->bit_length(x)) + 7) / 8;
        if (used > ws->L) {
            status = cc_mp_err_output_small;
            return;
        }
        cc_mem_set(out, 0, ws->L - used);
        uint32_t written = 0;
        status = f->to_octets(x, used, &written, out + (ws->L - used));
    }
};

template <class Fn>
void for_each_number(cc_ec_workspace* ws, Fn fn) {
    cc_ec_point* points[] = {&ws->P, &ws->minus_P, &ws->Q, &ws->entry};
    for (cc_ec_point* point : points) {
        fn(&point->X);
        fn(&point->Y);
        fn(&point->Z);
    }
    for (cc_mp_number& t : ws->t) fn(&t);
    for (cc_mp_number* n : {&ws->k, &ws->h, &ws->p, &ws->a, &ws->one, &ws->spare}) fn(n);
}

int copy_point(const cc_ec_field_table* ops, const cc_ec_point* from, cc_ec_point* to) {
    if (int s = ops->copy(&from->X, &to->X)) return s;
    if (int s = ops->copy(&from->Y, &to->Y)) return s;
    return ops->copy(&from->Z, &to->Z);
}

// Q = k * P by the binary NAF of ANSI X9.62: the bits of k and of h = 3k decide, from the second
// highest bit of h down to bit 1, whether P or -P is added after each doubling.
int multiply_naf(cc_ec_workspace* ws, const cc_ec_field_table* ops) {
    if (int s = copy_point(ops, &ws->P, &ws->Q)) return s;
    ws->Q_flag = 1;
    if (int s = ops->add(&ws->k, &ws->k, &ws->h)) return s;
    if (int s = ops->add_in_place(&ws->k, &ws->h)) return s;
    for (int32_t i = ops->bit_length(&ws->h) - 2; i >= 1; --i) {
        if (int s = ops->point_double(ws, ops, &ws->Q, &ws->Q_flag)) return s;
        int k_bit = 0;
        int h_bit = 0;
        if (int s = ops->get_bit(i, &ws->k, &k_bit)) return s;
        if (int s = ops->get_bit(i, &ws->h, &h_bit)) return s;
        const cc_ec_point* add = nullptr;
        if (h_bit == 1 && k_bit == 0) add = &ws->P;
        if (h_bit == 0 && k_bit == 1) add = &ws->minus_P;
        if (add) {
            if (int s = ops->point_add(ws, ops, &add->X, &add->Y, &ws->one, 1, 1, &ws->Q, &ws->Q_flag)) return s;
        }
    }
    return 0;
}

// One recoded window of the table method.
struct table_digit {
    uint32_t index;  // point of the block
    int32_t sign;    // +1 or -1
    uint32_t pass;   // 0: no point, 1: added to the pass-1 sum, 2: to the pass-2 sum
};

// A digit d is v_i (pass 2) or 2 v_i (pass 1) for one of the block's b multiples.
bool map_digit(uint32_t digit, uint32_t b, table_digit* out) {
    if (digit == 0) {
        out->pass = 0;
        return true;
    }
    for (uint32_t i = 0; i < b; ++i) {
        if (table_multiples[i] == digit) {
            out->index = i;
            out->pass = 2;
            return true;
        }
    }
    for (uint32_t i = 0; i < b; ++i) {
        if (2 * table_multiples[i] == digit) {
            out->index = i;
            out->pass = 1;
            return true;
        }
    }
    return false;
}

// Signed windows of k from the least significant one up, plus a final record for the last carry.
int recode(cc_ec_workspace* ws, const cc_ec_field_table* ops, window_shape shape, uint32_t windows,
           table_digit* digits) {
    uint32_t carry = 0;
    for (uint32_t j = 0; j < windows; ++j) {
        uint32_t bits = 0;
        for (uint32_t bit = 0; bit < shape.w; ++bit) {
            int v = 0;
            if (int s = ops->get_bit(int32_t(j * shape.w + bit), &ws->k, &v)) return s;
            bits |= uint32_t(v) << bit;
        }
        const uint32_t value = bits + carry;
        uint32_t digit = value;
        digits[j].sign = 1;
        carry = 0;
        if (value > (1u << (shape.w - 1))) {
            digit = (1u << shape.w) - value;
            digits[j].sign = -1;
            carry = 1;
        }
        if (!map_digit(digit, shape.b, &digits[j])) return cc_ec_table_unusable;
    }
    digits[windows] = {0, 1, carry ? 2u : 0u};
    return 0;
}

int multiply_table(cc_ec_workspace* ws, const cc_ec_field_table* ops, const cc_ec_params* params,
                   const uint8_t* table) {
    window_shape shape{};
    if (!window_of(table[0], &shape)) return cc_ec_table_unusable;
    const uint32_t blocks = (params->curve.field_bits + shape.w - 1) / shape.w;
    const uint32_t windows = (uint32_t(ops->bit_length(&ws->k)) + shape.w - 1) / shape.w;
    // The table reaches 2^(w*d) P: a longer scalar would read past it.
    if (windows > blocks) return cc_ec_table_unusable;
    const uint32_t records_size = (windows + 1) * uint32_t(sizeof(table_digit));
    auto* digits = static_cast<table_digit*>(cc_mem_alloc(records_size));
    if (!digits) return cc_ec_memory;
    int status = recode(ws, ops, shape, windows, digits);
    ws->Q_flag = 0;
    field F{ws, ops};
    for (uint32_t pass = 1; status == 0 && pass <= 2; ++pass) {
        for (uint32_t j = 0; j <= windows && status == 0; ++j) {
            if (digits[j].pass != pass) continue;
            const uint8_t* entry = table + 1 + (j * shape.b + digits[j].index) * ws->L2;
            F.load(entry, &ws->entry.X);
            F.load(entry + ws->L, &ws->entry.Y);
            if (digits[j].sign < 0) {
                F.negate(&ws->entry.Y, &ws->entry.Z);
                std::swap(ws->entry.Y, ws->entry.Z);
            }
            status = F.status;
            if (status == 0) {
                status = ops->point_add(ws, ops, &ws->entry.X, &ws->entry.Y, &ws->one, 1, 1, &ws->Q, &ws->Q_flag);
            }
        }
        if (pass == 1 && status == 0) {
            status = copy_point(ops, &ws->Q, &ws->minus_P);
            ws->minus_P_flag = ws->Q_flag;
        }
    }
    // Q = S1 + S2 so far; one more S1 gives 2 S1 + S2.
    if (status == 0) {
        status = ops->point_add(ws, ops, &ws->minus_P.X, &ws->minus_P.Y, &ws->minus_P.Z, ws->minus_P_flag, 0,
                                &ws->Q, &ws->Q_flag);
    }
    cc_mem_wipe_free(digits, records_size);
    return status;
}

// The curve's ops table, or null for a field without arithmetic.
const cc_ec_field_table* ops_of(const cc_ec_params* params) {
    if (params->curve.field_type != cc_ec_field_prime) return nullptr;
    return params->field_ops ? params->field_ops : &cc_ec_field_ops;
}

}  // namespace

int cc_ec_workspace_create(cc_ec_workspace** workspace) {
    if (*workspace) return cc_ec_workspace_exists;
    auto* ws = static_cast<cc_ec_workspace*>(cc_mem_alloc(sizeof(cc_ec_workspace)));
    if (!ws) return cc_ec_memory;
    cc_mem_set(ws, 0, sizeof(cc_ec_workspace));
    for_each_number(ws, [](cc_mp_number* n) { cc_mp_init(n); });
    *workspace = ws;
    return 0;
}

void cc_ec_workspace_free(cc_ec_workspace** workspace, const cc_ec_field_table* ops) {
    cc_ec_workspace* ws = *workspace;
    if (!ws) return;
    for_each_number(ws, [ops](cc_mp_number* n) { ops->free(n); });
    cc_mem_wipe_free(ws, sizeof(cc_ec_workspace));
    *workspace = nullptr;
}

int cc_ec_workspace_setup(cc_ec_workspace* ws, const cc_ec_field_table* ops, const cc_ec_params* params,
                          const uint8_t* scalar, uint32_t scalar_length, const uint8_t* point,
                          const uint8_t* table) {
    const cc_ec_curve& curve = params->curve;
    ws->L = (curve.field_bits + 7) / 8;
    ws->L2 = 2 * ws->L;
    if (int s = ops->from_octets(curve.field.data, curve.field.length, &ws->p)) return s;
    if (scalar) {
        if (int s = ops->from_octets(scalar, scalar_length, &ws->k)) return s;
    }
    if (int s = ops->mont_setup(&ws->p, &ws->n_prime)) return s;
    field F{ws, ops};
    const uint8_t one = 1;
    if (int s = ops->from_octets(&one, 1, &ws->t[0])) return s;
    F.to_mont(&ws->t[0], &ws->one);
    F.load(point + 1, &ws->t[0]);
    F.load(point + 1 + ws->L, &ws->t[1]);
    F.to_mont(&ws->t[0], &ws->P.X);
    F.to_mont(&ws->t[1], &ws->P.Y);
    F.copy(&ws->one, &ws->P.Z);
    F.copy(&ws->P.X, &ws->minus_P.X);
    F.negate(&ws->P.Y, &ws->minus_P.Y);
    F.copy(&ws->one, &ws->minus_P.Z);
    ws->minus_P_flag = 1;
    if (F.status) return F.status;
    if (int s = ops->choose_doubling(ws, ops, params)) return s;

    // The point must satisfy y^2 = x^3 + a x + b: a multiple of a point off the curve would be a
    // multiple on another curve, and can give the scalar away.
    if (int s = ops->from_octets(curve.b.data, curve.b.length, &ws->t[0])) return s;
    F.to_mont(&ws->t[0], &ws->t[1]);               // b
    F.sqr(&ws->P.X, &ws->t[2]);
    F.mul(&ws->t[2], &ws->P.X, &ws->t[2]);         // x^3
    F.mul(&ws->a, &ws->P.X, &ws->t[3]);            // a x
    F.add(&ws->t[2], &ws->t[3], &ws->t[2]);
    F.add(&ws->t[2], &ws->t[1], &ws->t[2]);
    F.sqr(&ws->P.Y, &ws->t[3]);                    // y^2
    if (F.status) return F.status;
    if (ops->compare(&ws->t[2], &ws->t[3]) != 0) return cc_ec_not_on_curve;

    if (table) {
        // The table's first point is P itself, in Montgomery form.
        if (ops->from_octets(table + 1, ws->L, &ws->t[0]) != 0 ||
            ops->from_octets(table + 1 + ws->L, ws->L, &ws->t[1]) != 0 ||
            ops->compare(&ws->t[0], &ws->P.X) != 0 || ops->compare(&ws->t[1], &ws->P.Y) != 0) {
            return cc_ec_table_unusable;
        }
    }
    return 0;
}

int cc_ec_choose_doubling(cc_ec_workspace* ws, const cc_ec_field_table* ops, const cc_ec_params* params) {
    cc_mp_number* a = &ws->t[4];
    cc_mp_number* special = &ws->t[5];
    if (int s = ops->from_octets(params->curve.a.data, params->curve.a.length, a)) return s;
    const uint8_t three = 3;
    if (int s = ops->from_octets(&three, 1, special)) return s;
    int p_minus_three = 0;
    if (ops->compare(&ws->p, special) > 0) {
        if (int s = ops->sub(&ws->p, special, &ws->t[3])) return s;
        p_minus_three = ops->compare(a, &ws->t[3]) == 0;
    }
    const int one = ops->bit_length(a) == 1 && !is_zero(a);
    if (is_zero(a)) {
        ws->doubling = cc_ec_doubling::a_zero;
    } else if (one) {
        ws->doubling = cc_ec_doubling::a_one;
    } else if (p_minus_three) {
        ws->doubling = cc_ec_doubling::a_minus_three;
    } else {
        ws->doubling = cc_ec_doubling::general;
    }
    // a in Montgomery form serves the general formula and the check that a point is on the curve.
    return ops->to_mont(a, &ws->p, &ws->a);
}

int cc_ec_double(cc_ec_workspace* ws, const cc_ec_field_table* ops, cc_ec_point* q, int* q_flag) {
    if (!*q_flag) return 0;
    field F{ws, ops};
    cc_mp_number* t = ws->t;
    F.sqr(&q->X, &t[0]);  // X^2
    // M into t1.
    switch (ws->doubling) {
        case cc_ec_doubling::a_minus_three:  // 3 (X - Z^2)(X + Z^2)
            F.sqr(&q->Z, &t[1]);
            F.sub(&q->X, &t[1], &t[2]);
            F.add(&q->X, &t[1], &t[3]);
            F.mul(&t[2], &t[3], &t[2]);
            F.add(&t[2], &t[2], &t[1]);
            F.add(&t[1], &t[2], &t[1]);
            break;
        case cc_ec_doubling::a_zero:  // 3 X^2
            F.add(&t[0], &t[0], &t[1]);
            F.add(&t[1], &t[0], &t[1]);
            break;
        case cc_ec_doubling::a_one:  // 3 X^2 + Z^4
        case cc_ec_doubling::general:  // 3 X^2 + a Z^4
            F.sqr(&q->Z, &t[1]);
            F.sqr(&t[1], &t[1]);
            if (ws->doubling == cc_ec_doubling::general) F.mul(&ws->a, &t[1], &t[1]);
            F.add(&t[0], &t[0], &t[2]);
            F.add(&t[2], &t[0], &t[2]);
            F.add(&t[2], &t[1], &t[1]);
            break;
    }
    F.sqr(&q->Y, &t[2]);                 // Y^2
    F.mul(&q->X, &t[2], &t[3]);
    F.add(&t[3], &t[3], &t[3]);
    F.add(&t[3], &t[3], &t[3]);          // S = 4 X Y^2
    F.mul(&q->Y, &q->Z, &t[4]);
    F.add(&t[4], &t[4], &q->Z);          // Z' = 2 Y Z
    F.sqr(&t[1], &t[5]);
    F.sub(&t[5], &t[3], &t[5]);
    F.sub(&t[5], &t[3], &q->X);          // X' = M^2 - 2 S
    F.sqr(&t[2], &t[2]);
    F.add(&t[2], &t[2], &t[2]);
    F.add(&t[2], &t[2], &t[2]);
    F.add(&t[2], &t[2], &t[2]);          // 8 Y^4
    F.sub(&t[3], &q->X, &t[3]);
    F.mul(&t[1], &t[3], &t[3]);
    F.sub(&t[3], &t[2], &q->Y);          // Y' = M (S - X') - 8 Y^4
    // A point of order two doubles to the point at infinity.
    if (F.status == 0 && is_zero(&q->Z)) *q_flag = 0;
    return F.status;
}

int cc_ec_add(cc_ec_workspace* ws, const cc_ec_field_table* ops, const cc_mp_number* x2, const cc_mp_number* y2,
              const cc_mp_number* z2, int flag2, int affine, cc_ec_point* q, int* q_flag) {
    if (!flag2) return 0;
    field F{ws, ops};
    if (!*q_flag) {
        F.copy(x2, &q->X);
        F.copy(y2, &q->Y);
        F.copy(affine ? &ws->one : z2, &q->Z);
        if (F.status == 0) *q_flag = 1;
        return F.status;
    }
    cc_mp_number* t = ws->t;
    F.sqr(&q->Z, &t[0]);
    F.mul(x2, &t[0], &t[1]);             // U2 = X2 Z1^2
    F.mul(&t[0], &q->Z, &t[0]);
    F.mul(y2, &t[0], &t[2]);             // S2 = Y2 Z1^3
    if (affine) {
        F.copy(&q->X, &t[3]);            // U1
        F.copy(&q->Y, &t[4]);            // S1
    } else {
        F.sqr(z2, &t[0]);
        F.mul(&q->X, &t[0], &t[3]);      // U1 = X1 Z2^2
        F.mul(&t[0], z2, &t[0]);
        F.mul(&q->Y, &t[0], &t[4]);      // S1 = Y1 Z2^3
    }
    F.sub(&t[3], &t[1], &t[5]);          // W = U1 - U2
    F.sub(&t[4], &t[2], &t[0]);          // R = S1 - S2
    if (F.status) return F.status;
    if (is_zero(&t[5])) {
        // Equal points double; opposite points sum to the point at infinity.
        if (is_zero(&t[0])) return ops->point_double(ws, ops, q, q_flag);
        *q_flag = 0;
        return 0;
    }
    F.add(&t[3], &t[1], &t[1]);          // T = U1 + U2
    F.add(&t[4], &t[2], &t[2]);          // M = S1 + S2
    if (!affine) F.mul(&q->Z, z2, &q->Z);
    F.mul(&q->Z, &t[5], &q->Z);          // Z3 = Z1 Z2 W
    F.sqr(&t[5], &t[3]);                 // W^2
    F.mul(&t[1], &t[3], &t[4]);          // T W^2
    F.mul(&t[3], &t[5], &t[3]);
    F.mul(&t[3], &t[2], &t[3]);          // M W^3
    F.sqr(&t[0], &t[1]);
    F.sub(&t[1], &t[4], &q->X);          // X3 = R^2 - T W^2
    F.sub(&t[4], &q->X, &t[4]);
    F.sub(&t[4], &q->X, &t[4]);          // V = T W^2 - 2 X3
    F.mul(&t[4], &t[0], &t[4]);
    F.sub(&t[4], &t[3], &q->Y);
    F.halve(&q->Y);                      // Y3 = (V R - M W^3) / 2
    return F.status;
}

int cc_ec_to_affine(cc_ec_workspace* ws, const cc_ec_field_table* ops, const cc_ec_point* q, cc_mp_number* x,
                    cc_mp_number* y) {
    cc_mp_number* t = ws->t;
    if (int s = ops->from_mont(&q->Z, &ws->p, ws->n_prime, &t[0])) return s;
    if (int s = ops->mod_inverse(&t[0], &ws->p, &t[1])) return s;
    if (int s = ops->mod_mul(&t[1], &t[1], &ws->p, &t[2])) return s;
    if (int s = ops->mod_mul2(&t[2], &t[1], &ws->p, &t[3])) return s;
    // One Montgomery product of a Montgomery-form coordinate and a plain factor is plain.
    if (int s = ops->mont_mul(&q->X, &t[2], &ws->p, ws->n_prime, x)) return s;
    return ops->mont_mul(&q->Y, &t[3], &ws->p, ws->n_prime, y);
}

int cc_ec_multiply(const uint8_t* scalar, uint32_t scalar_length, const uint8_t* point, uint32_t point_length,
                   const uint8_t* table, uint8_t* output, uint32_t* output_length, uint32_t output_maximum,
                   const cc_ec_params* params) {
    const uint32_t L = (params->curve.field_bits + 7) / 8;
    if (point_length != 2 * L + 1) return cc_ec_bad_point_length;
    if (output_maximum < 2 * L + 1) return cc_ec_output_small;
    *output_length = 2 * L + 1;
    output[0] = 0x04;
    cc_mem_set(output + 1, 0, 2 * L);
    if (all_zero(point + 1, 2 * L)) return 0;
    if (all_zero(scalar, scalar_length)) return 0;
    const cc_ec_field_table* ops = ops_of(params);
    if (!ops) return cc_ec_no_arithmetic;

    cc_ec_workspace* ws = nullptr;
    int status = ops->workspace_create(&ws);
    if (status != 0) return status;
    status = cc_ec_table_unusable;
    if (table) {
        status = ops->workspace_setup(ws, ops, params, scalar, scalar_length, point, table);
        if (status == 0) status = multiply_table(ws, ops, params, table);
    }
    if (status == cc_ec_table_unusable) {
        status = ops->workspace_setup(ws, ops, params, scalar, scalar_length, point, nullptr);
        if (status == 0) status = multiply_naf(ws, ops);
    }
    if (status == 0 && ws->Q_flag) {
        field F{ws, ops};
        F.status = ops->to_affine(ws, ops, &ws->Q, &ws->entry.X, &ws->entry.Y);
        F.store(&ws->entry.X, output + 1);
        F.store(&ws->entry.Y, output + 1 + L);
        status = F.status;
    }
    ops->workspace_free(&ws, ops);
    return status;
}

uint32_t cc_ec_table_size(uint32_t window_code, const cc_ec_params* params) {
    const uint32_t L = (params->curve.field_bits + 7) / 8;
    if (window_code == 0) window_code = default_window_code(L);
    window_shape shape{};
    if (!window_of(window_code, &shape)) return 0;
    const uint32_t blocks = (params->curve.field_bits + shape.w - 1) / shape.w;
    return 1 + 2 * L + shape.b * 2 * L * blocks;
}

int cc_ec_table_build(const uint8_t* point, uint32_t point_length, uint32_t window_code, uint8_t* table,
                      uint32_t maximum, uint32_t* length_out, const cc_ec_params* params) {
    const uint32_t L = (params->curve.field_bits + 7) / 8;
    const cc_ec_field_table* ops = ops_of(params);
    if (!ops) return cc_ec_no_arithmetic;
    if (point_length != 2 * L + 1) return cc_ec_bad_point_length;
    if (window_code == 0) window_code = default_window_code(L);
    window_shape shape{};
    if (!window_of(window_code, &shape)) return cc_ec_bad_table_request;
    const uint32_t size = cc_ec_table_size(window_code, params);
    if (maximum < size) return cc_ec_output_small;
    const uint32_t blocks = (params->curve.field_bits + shape.w - 1) / shape.w;

    cc_ec_workspace* ws = nullptr;
    int status = ops->workspace_create(&ws);
    if (status != 0) return status;
    status = ops->workspace_setup(ws, ops, params, nullptr, 0, point, nullptr);
    // B = 2^(w j) P, kept in minus_P; Q runs through its multiples 1 B, 2 B, ... .
    cc_ec_point* B = &ws->minus_P;
    int B_flag = 1;
    if (status == 0) status = copy_point(ops, &ws->P, B);
    field F{ws, ops};
    // Writes Q, affine and in Montgomery form, at the given offset.
    auto write_point = [&](const cc_ec_point* q, int q_flag, uint32_t offset) {
        if (status != 0) return;
        if (!q_flag) {
            status = cc_ec_bad_table_request;
            return;
        }
        status = ops->to_affine(ws, ops, q, &ws->entry.X, &ws->entry.Y);
        F.status = status;
        F.to_mont(&ws->entry.X, &ws->entry.Z);
        F.store(&ws->entry.Z, table + offset);
        F.to_mont(&ws->entry.Y, &ws->entry.Z);
        F.store(&ws->entry.Z, table + offset + L);
        status = F.status;
    };
    if (status == 0) table[0] = uint8_t(window_code);
    for (uint32_t j = 0; j < blocks && status == 0; ++j) {
        status = copy_point(ops, B, &ws->Q);
        ws->Q_flag = B_flag;
        uint32_t next = 0;  // the next multiple of the block to write
        for (uint32_t v = 1; status == 0 && next < shape.b; ++v) {
            if (table_multiples[next] == v) {
                write_point(&ws->Q, ws->Q_flag, 1 + (j * shape.b + next) * 2 * L);
                ++next;
            }
            if (status == 0 && next < shape.b) {
                status = ops->point_add(ws, ops, &B->X, &B->Y, &B->Z, B_flag, 0, &ws->Q, &ws->Q_flag);
            }
        }
        for (uint32_t d = 0; d < shape.w && status == 0; ++d) status = ops->point_double(ws, ops, B, &B_flag);
    }
    // The carry of the top window: 2^(w d) P.
    write_point(B, B_flag, 1 + blocks * shape.b * 2 * L);
    if (status == 0) *length_out = size;
    ops->workspace_free(&ws, ops);
    return status;
}
