// The SSE2 exponentiation engine: numbers as L limbs of 29 bits, one in each 64-bit slot, so that one
// packed multiplication forms two limb products and column sums gather in 64-bit slots without
// carrying. A product's columns are split over two accumulators by the parity of the row (column c
// is accumulator 1's slot c plus accumulator 2's slot c - 1), which keeps every 128-bit access
// aligned and at most L products in any slot (a square forms each cross product once, doubled,
// which sums to no more); for L above 64 one carry pass after the product makes room for the
// reduction's products.
#include <emmintrin.h>

#include "base/wipe.h"
#include "cryptocore/bignum/cc_mp.h"
#include "cryptocore/bignum/cc_mp_local.h"
#include "cryptocore/core/cc_mem.h"
#include "cryptocore/cpu/cc_cpu.h"

namespace {

constexpr uint64_t kLimbMask = (uint64_t(1) << 29) - 1;

// 16-octet aligned slots; the block's address and size sit in the 16 octets before the start.
uint64_t* alloc_slots(int32_t slots) {
    uint32_t size = uint32_t(slots) * 8 + 32;
    auto* block = static_cast<uint8_t*>(cc_mem_alloc(size));
    if (!block) return nullptr;
    cc_mem_set(block, 0, size);
    auto start = (reinterpret_cast<uintptr_t>(block) + 16 + 15) & ~uintptr_t(15);
    auto* slots_start = reinterpret_cast<uint64_t*>(start);
    slots_start[-1] = reinterpret_cast<uintptr_t>(block);
    slots_start[-2] = size;
    return slots_start;
}

void free_slots(uint64_t* slots) {
    if (!slots) return;
    auto* block = reinterpret_cast<uint8_t*>(uintptr_t(slots[-1]));
    cc_mem_wipe_free(block, uint32_t(slots[-2]));
}

// Column value plus carry, split exactly: returns the low 29 bits and leaves the rest in carry.
uint64_t column_limb(uint64_t slot1, uint64_t slot2, uint64_t& carry) {
    uint64_t low = (slot1 & kLimbMask) + (slot2 & kLimbMask) + (carry & kLimbMask);
    carry = (slot1 >> 29) + (slot2 >> 29) + (carry >> 29) + (low >> 29);
    return low & kLimbMask;
}

// A limb vector's L / 2 128-bit vectors between three zero vectors on each side, so that a pass over
// several rows reads past either end as zeros.
constexpr int32_t kPad = 3;
constexpr int32_t kPaddedMax = kPad + 72 / 2 + kPad;

void pad_vectors(const uint64_t* v, int32_t L, __m128i* padded) {
    const __m128i zero = _mm_setzero_si128();
    for (int32_t q = 0; q < kPad; ++q) padded[q] = padded[kPad + L / 2 + q] = zero;
    for (int32_t q = 0; q < L / 2; ++q) padded[kPad + q] = _mm_load_si128(reinterpret_cast<const __m128i*>(v) + q);
}

// R rows in one pass over an accumulator: row r adds x[2r] times the padded vectors at slot 2r, so
// vector q receives x[2r] times vector q - r for each row; each accumulator vector is loaded and
// stored once for all R rows.
template <int R>
inline void add_rows(uint64_t* acc, const __m128i* padded, const uint64_t* x, int32_t L) {
    __m128i xx[R];
    for (int r = 0; r < R; ++r) xx[r] = _mm_set1_epi64x(int64_t(x[2 * r]));
    auto* t = reinterpret_cast<__m128i*>(acc);
    for (int32_t q = 0; q < L / 2 + R - 1; ++q) {
        __m128i sum = _mm_load_si128(t + q);
        for (int r = 0; r < R; ++r) sum = _mm_add_epi64(sum, _mm_mul_epu32(xx[r], padded[kPad + q - r]));
        _mm_store_si128(t + q, sum);
    }
}

void product_rows(const uint64_t* a, const uint64_t* b, int32_t L, uint64_t* acc1, uint64_t* acc2) {
    __m128i padded[kPaddedMax];
    pad_vectors(b, L, padded);
    // The even rows into accumulator 1, the odd ones (row i + 1: column c in slot c - 1) into
    // accumulator 2, four rows a pass and two in the last pass when L / 2 is not a multiple of 4.
    int32_t i = 0;
    for (; i + 8 <= L; i += 8) {
        add_rows<4>(acc1 + i, padded, a + i, L);
        add_rows<4>(acc2 + i, padded, a + i + 1, L);
    }
    for (; i < L; i += 4) {
        add_rows<2>(acc1 + i, padded, a + i, L);
        add_rows<2>(acc2 + i, padded, a + i + 1, L);
    }
    base::secure_wipe(padded, sizeof padded);
}

// The square in the same columns: each product a[i] * a[k] of limbs in different vectors once, with
// the multiplier doubled (below 2^59), then each vector's own products a[i]^2, 2 a[i] a[i + 1] and
// a[i + 1]^2. No slot ends with a larger sum than the full product's rows give it.
void square_rows(const uint64_t* a, int32_t L, uint64_t* acc1, uint64_t* acc2) {
    auto* v = reinterpret_cast<const __m128i*>(a);
    auto* diagonal = reinterpret_cast<__m128i*>(acc1);
    for (int32_t i = 0; i < L; i += 2) {
        const __m128i x0 = _mm_set1_epi64x(int64_t(2 * a[i]));
        const __m128i x1 = _mm_set1_epi64x(int64_t(2 * a[i + 1]));
        auto* t1 = reinterpret_cast<__m128i*>(acc1 + i);
        auto* t2 = reinterpret_cast<__m128i*>(acc2 + i);  // row i + 1: column c in slot c - 1
        for (int32_t q = i / 2 + 1; q < L / 2; ++q) {
            const __m128i w = _mm_load_si128(v + q);
            _mm_store_si128(t1 + q, _mm_add_epi64(_mm_load_si128(t1 + q), _mm_mul_epu32(x0, w)));
            _mm_store_si128(t2 + q, _mm_add_epi64(_mm_load_si128(t2 + q), _mm_mul_epu32(x1, w)));
        }
        // Columns 2i and 2i + 1 in accumulator 1's vector i; column 2i + 2 in accumulator 2.
        const __m128i own =
            _mm_mul_epu32(_mm_set1_epi64x(int64_t(a[i])), _mm_set_epi64x(int64_t(2 * a[i + 1]), int64_t(a[i])));
        _mm_store_si128(diagonal + i, _mm_add_epi64(_mm_load_si128(diagonal + i), own));
        acc2[2 * i + 1] += a[i + 1] * a[i + 1];
    }
}

void product_columns(const uint64_t* a, const uint64_t* b, int32_t L, uint64_t* acc1, uint64_t* acc2) {
    cc_mem_set(acc1, 0, uint32_t(2 * L + 2) * 8);
    cc_mem_set(acc2, 0, uint32_t(2 * L) * 8);
    if (a == b) {
        square_rows(a, L, acc1, acc2);
    } else {
        product_rows(a, b, L, acc1, acc2);
    }
    if (L > 64) {
        // Carry pass: every column becomes one limb in accumulator 1.
        uint64_t carry = 0;
        uint64_t previous = 0;
        for (int32_t c = 0; c < 2 * L; ++c) {
            uint64_t second = c > 0 ? previous : 0;
            previous = acc2[c];
            acc1[c] = column_limb(acc1[c], second, carry);
            acc2[c] = 0;
        }
        acc1[2 * L] = carry;
    }
}

void product_out(uint32_t n_prime29, const uint64_t* a, const uint64_t* b, int32_t L, uint64_t* acc1,
                 uint64_t* acc2, const uint64_t* modulus, uint64_t* out) {
    product_columns(a, b, L, acc1, acc2);
    cc_mp_sse2_mont_reduce(n_prime29, acc1, acc2, modulus, L);
    uint64_t carry = acc1[L - 1];
    for (int32_t i = 0; i < L; ++i) out[i] = column_limb(acc1[L + i], acc2[L + i - 1], carry);
    out[L] = carry & kLimbMask;
    out[L + 1] = carry >> 29;
}

// The number's bits as L limbs of 29 bits (least significant first); slots L and L + 1 zero.
void cut_limbs(const cc_mp_number* x, uint64_t* limbs, int32_t L) {
    for (int32_t i = 0; i < L + 2; ++i) {
        int32_t bit = 29 * i;
        int32_t word = bit / 32;
        uint64_t v = 0;
        if (word < x->length) v = x->words[word];
        if (word + 1 < x->length) v |= uint64_t(x->words[word + 1]) << 32;
        limbs[i] = i < L ? (v >> (bit % 32)) & kLimbMask : 0;
    }
}

struct AlignedSlots {
    uint64_t* slots = nullptr;
    ~AlignedSlots() { free_slots(slots); }
};

int append_step(cc_mp_sse2_chain* chain, int32_t* position, int32_t first, int32_t second, int32_t destination) {
    if (*position >= chain->capacity) return cc_mp_err_memory;
    int32_t* step = chain->steps + 3 * *position;
    step[0] = first;
    step[1] = second;
    step[2] = destination;
    ++*position;
    chain->count = *position;
    return cc_mp_ok;
}

int32_t slot_of(int32_t power) { return (power + 1) / 2; }

int emit_pair(cc_mp_sse2_schedule* schedule, int32_t squarings, int32_t entry) {
    if (schedule->length + 2 > schedule->capacity) return cc_mp_err_memory;
    schedule->pairs[schedule->length++] = uint8_t(squarings);
    schedule->pairs[schedule->length++] = uint8_t(entry);
    return cc_mp_ok;
}

}  // namespace

int32_t cc_mp_sse2_limb_count(int32_t modulus_bits) {
    int32_t L = (modulus_bits + 1) / 29 + 1;
    return (L + 3) & ~3;
}

int cc_mp_sse2_chain_step(int32_t k, uint32_t* marks, cc_mp_sse2_chain* chain, int32_t* position) {
    if (marks[k - 2]) return append_step(chain, position, 0, slot_of(k - 2), slot_of(k));  // x^2 * x^(k-2)
    int32_t h = k / 2;
    int32_t source = h % 2 ? h : h - 1;
    if (!marks[source]) {
        if (int s = cc_mp_sse2_chain_step(source, marks, chain, position)) return s;
    }
    marks[source] = 1;
    if (int s = append_step(chain, position, slot_of(source), slot_of(source), slot_of(k))) return s;
    // (x^h)^2 * x for odd h; (x^(h-1))^2 * x^3 for even h.
    return append_step(chain, position, slot_of(k), h % 2 ? 1 : 2, slot_of(k));
}

int cc_mp_sse2_recode(const cc_mp_number* exponent, int32_t bits, cc_mp_sse2_schedule* schedule, int* width_out,
                      cc_mp_sse2_chain* chain, int32_t* largest_out) {
    chain->count = 0;
    schedule->length = 0;
    if (bits <= 32 && exponent->words[0] == (uint32_t(1) << (bits - 1)) + 1) {
        // e = 2^(b-1) + 1: b - 1 squarings, one product with x.
        schedule->pairs = static_cast<uint8_t*>(cc_mem_alloc(2));
        if (!schedule->pairs) return cc_mp_err_memory;
        schedule->capacity = 2;
        *width_out = 1;
        *largest_out = 2;
        return emit_pair(schedule, bits - 1, 1);
    }
    int w = cc_mp_window_size(bits);
    schedule->capacity = ((bits + 2 * w) / (w - 1)) * 2 * 4;
    schedule->pairs = static_cast<uint8_t*>(cc_mem_alloc(uint32_t(schedule->capacity)));
    if (!schedule->pairs) return cc_mp_err_memory;
    auto* marks = static_cast<uint32_t*>(cc_mem_alloc(uint32_t(4) << w));
    if (!marks) return cc_mp_err_memory;
    cc_mem_set(marks, 0, uint32_t(4) << w);
    int32_t s = 0;      // squarings pending
    bool open = false;  // a window is open
    int32_t bits_so_far = 0, c = 0, d = 0, left = 0, largest = 1;
    int status = cc_mp_ok;
    auto close_window = [&]() {
        status = status ? status : emit_pair(schedule, d, (c + 1) / 2);
        marks[c] = 1;
        if (c > largest) largest = c;
        s -= d;
        open = false;
    };
    for (int32_t p = bits - 2; p >= 0 && status == cc_mp_ok; --p) {
        int bit = 0;
        cc_mp_get_bit(p, exponent, &bit);
        ++s;
        if (open) {
            bits_so_far = (bits_so_far << 1) | bit;
            if (bit) {
                c = bits_so_far;
                d = s;
            }
            if (--left == 0) close_window();
        } else {
            if (s >= 254 - w) {
                status = emit_pair(schedule, s, 0);
                s = 0;
            }
            if (bit) {
                open = true;
                bits_so_far = 1;
                c = 1;
                d = s;
                left = w - 1;
                if (left == 0) close_window();
            }
        }
    }
    if (open) close_window();
    if (status == cc_mp_ok && s != 0) status = emit_pair(schedule, s, 0);
    marks[0] = marks[1] = marks[3] = 1;
    if (status == cc_mp_ok) {
        chain->capacity = 9 * largest + 9;
        chain->steps = static_cast<int32_t*>(cc_mem_alloc(uint32_t(chain->capacity) * 12));
        if (!chain->steps) status = cc_mp_err_memory;
    }
    int32_t position = 0;
    for (int32_t k = 3; status == cc_mp_ok && k <= largest; k += 2) {
        status = cc_mp_sse2_chain_step(k, marks, chain, &position);
    }
    cc_mem_wipe_free(marks, uint32_t(4) << w);
    *width_out = w;
    *largest_out = largest;
    return status;
}

int cc_mp_sse2_to_limbs(const cc_mp_number* base, const cc_mp_number* n, uint64_t* limbs, int32_t L) {
    Temp t;
    if (int s = cc_mp_copy(base, &t.n)) return s;
    if (int s = cc_mp_shift_left(29 * L, &t.n)) return s;
    if (int s = cc_mp_mod(&t.n, n, &t.n)) return s;
    cut_limbs(&t.n, limbs, L);
    return cc_mp_ok;
}

namespace {

// Columns j .. j + 2R - 1 of the reduction. Each multiplier needs its column complete, so the
// products of this group's earlier multipliers that land in the group's columns are added to the
// column values here; then the group's rows go into the accumulators in two passes (even rows into
// accumulator 1, odd ones into accumulator 2). Those passes also add into the group's own columns,
// which are not read again.
template <int R>
void reduce_group(uint32_t n_prime29, uint64_t* acc1, uint64_t* acc2, const uint64_t* modulus,
                  const __m128i* padded, int32_t j, int32_t L, uint64_t& carry) {
    uint64_t m[2 * R];
    for (int32_t c = 0; c < 2 * R; ++c) {
        const uint64_t second = j + c > 0 ? acc2[j + c - 1] : 0;
        uint64_t low = (acc1[j + c] & kLimbMask) + (second & kLimbMask) + (carry & kLimbMask);
        uint64_t high = (acc1[j + c] >> 29) + (second >> 29) + (carry >> 29);
        for (int32_t t = 0; t < c; ++t) {
            const uint64_t p = m[t] * modulus[c - t];
            low += p & kLimbMask;
            high += p >> 29;
        }
        m[c] = ((low & kLimbMask) * n_prime29) & kLimbMask;
        // Column j + c plus m * n[0] is a multiple of 2^29; the rest goes to the columns above.
        low += m[c] * modulus[0];
        carry = high + (low >> 29);
    }
    add_rows<R>(acc1 + j, padded, m, L);
    add_rows<R>(acc2 + j, padded, m + 1, L);  // row j + 1: column c in slot c - 1
}

}  // namespace

void cc_mp_sse2_mont_reduce(uint32_t n_prime29, uint64_t* acc1, uint64_t* acc2, const uint64_t* modulus,
                            int32_t L) {
    __m128i padded[kPaddedMax];
    pad_vectors(modulus, L, padded);
    uint64_t carry = 0;
    for (int32_t j = 0; j < L; j += 4) reduce_group<2>(n_prime29, acc1, acc2, modulus, padded, j, L, carry);
    base::secure_wipe(padded, sizeof padded);  // the modulus may be a secret prime
    acc1[L - 1] = carry;  // a slot of the cleared low half carries into column L
}

void cc_mp_sse2_mont_mul(uint32_t n_prime29, const uint64_t* a, const uint64_t* b, int32_t L, uint64_t* acc1,
                         uint64_t* acc2, const uint64_t* modulus, uint64_t* out) {
    product_out(n_prime29, a, b, L, acc1, acc2, modulus, out);
}

void cc_mp_sse2_mont_sqr(uint32_t n_prime29, const uint64_t* a, int32_t L, uint64_t* acc1, uint64_t* acc2,
                         const uint64_t* modulus, uint64_t* out) {
    product_out(n_prime29, a, a, L, acc1, acc2, modulus, out);
}

int cc_mp_sse2_table_alloc(cc_mp_sse2_entry** table_out, int32_t largest, int32_t L) {
    int32_t count = largest + 2;
    auto* table = static_cast<cc_mp_sse2_entry*>(cc_mem_alloc(uint32_t(count) * sizeof(cc_mp_sse2_entry)));
    *table_out = table;
    if (!table) return cc_mp_err_memory;
    cc_mem_set(table, 0, uint32_t(count) * sizeof(cc_mp_sse2_entry));
    for (int32_t i = 0; i < count; ++i) {
        table[i].capacity = L + 2;
        table[i].limbs = alloc_slots(L + 4);
        if (!table[i].limbs) return cc_mp_err_memory;
    }
    return cc_mp_ok;
}

void cc_mp_sse2_table_free(cc_mp_sse2_entry* table, int32_t largest, int32_t) {
    if (!table) return;
    for (int32_t i = 0; i < largest + 2; ++i) free_slots(table[i].limbs);
    cc_mem_free(table);
}

int cc_mp_mod_exp_sse2(const cc_mp_number* base, const cc_mp_number* exponent, const cc_mp_number* n,
                       cc_mp_number* r) {
    uint32_t n_prime = 0;
    if (int s = cc_mp_mont_setup(n, &n_prime)) return s;
    uint32_t n29 = n_prime & uint32_t(kLimbMask);
    int32_t L = cc_mp_sse2_limb_count(cc_mp_bit_length(n));
    cc_mp_sse2_schedule schedule{nullptr, 0, 0};
    cc_mp_sse2_chain chain{nullptr, 0, 0};
    int width = 0;
    int32_t largest = 0;
    cc_mp_sse2_entry* table = nullptr;
    AlignedSlots acc1, acc2, running, modulus;
    int s = cc_mp_sse2_recode(exponent, cc_mp_bit_length(exponent), &schedule, &width, &chain, &largest);
    if (s == cc_mp_ok) {
        acc1.slots = alloc_slots(2 * L + 2);
        acc2.slots = alloc_slots(2 * L);
        running.slots = alloc_slots(L + 2);
        modulus.slots = alloc_slots(L + 2);
        if (!acc1.slots || !acc2.slots || !running.slots || !modulus.slots) s = cc_mp_err_memory;
    }
    if (s == cc_mp_ok) s = cc_mp_sse2_table_alloc(&table, largest, L);
    if (s == cc_mp_ok) {
        cut_limbs(n, modulus.slots, L);
    }
    uint64_t* a1 = acc1.slots;
    uint64_t* a2 = acc2.slots;
    const uint64_t* N = modulus.slots;
    if (s == cc_mp_ok) s = cc_mp_sse2_to_limbs(base, n, table[0].limbs, L);
    if (s == cc_mp_ok) {
        cc_mem_copy(table[1].limbs, table[0].limbs, uint32_t(L + 2) * 8);
        if (chain.count > 0) cc_mp_sse2_mont_sqr(n29, table[1].limbs, L, a1, a2, N, table[0].limbs);
        for (int32_t i = 0; i < chain.count; ++i) {
            const int32_t* step = chain.steps + 3 * i;
            cc_mp_sse2_mont_mul(n29, table[step[0]].limbs, table[step[1]].limbs, L, a1, a2, N, table[step[2]].limbs);
        }
        uint64_t* x = running.slots;
        cc_mem_copy(x, table[1].limbs, uint32_t(L + 2) * 8);
        for (int32_t i = 0; i + 1 < schedule.length; i += 2) {
            for (int32_t q = 0; q < schedule.pairs[i]; ++q) cc_mp_sse2_mont_sqr(n29, x, L, a1, a2, N, x);
            if (schedule.pairs[i + 1] != 0) cc_mp_sse2_mont_mul(n29, x, table[schedule.pairs[i + 1]].limbs, L, a1, a2, N, x);
        }
        // Out of Montgomery form: a product with 1.
        cc_mem_set(table[0].limbs, 0, uint32_t(L + 2) * 8);
        table[0].limbs[0] = 1;
        cc_mp_sse2_mont_mul(n29, x, table[0].limbs, L, a1, a2, N, x);
        // Limbs back to words.
        s = cc_mp_reserve(n->length + 3, r);
        if (s == cc_mp_ok) {
            int32_t words = (29 * L + 31) / 32;
            if (words > r->capacity) words = r->capacity;
            cc_mem_set(r->words, 0, uint32_t(r->capacity) * 4);
            for (int32_t i = 0; i < L; ++i) {
                int32_t bit = 29 * i;
                int32_t word = bit / 32;
                uint64_t v = x[i] << (bit % 32);
                if (word < r->capacity) r->words[word] |= uint32_t(v);
                if (word + 1 < r->capacity) r->words[word + 1] |= uint32_t(v >> 32);
            }
            r->length = words;
            cc_mp_normalize(words - 1, r);
            // A value congruent to 0 can leave the product equal to n.
            if (cc_mp_compare(r, n) >= 0) s = cc_mp_sub_in_place(n, r);
        }
    }
    cc_mp_sse2_table_free(table, largest, L);
    if (schedule.pairs) cc_mem_wipe_free(schedule.pairs, uint32_t(schedule.capacity));
    if (chain.steps) cc_mem_wipe_free(chain.steps, uint32_t(chain.capacity) * 12);
    return s;
}

int cc_mp_fast_exp_select(cc_mp_fast_exp_fn* selected, const cc_mp_number*, const cc_mp_number* n) {
    const cc_mp_exp_engine forced = cc_mp_forced_exp_engine();
    if (forced == cc_mp_exp_engine::generic || forced == cc_mp_exp_engine::fixed) return 0;
    if (cc_mp_bit_length(n) > 2048) return 0;
    // SSE2 and the low three bits of the class code (an AMD family-6 class has them all).
    constexpr uint32_t features = 0x407;
    if (forced != cc_mp_exp_engine::sse2 && !cc_cpu_has(features)) return 0;
    *selected = cc_mp_mod_exp_sse2;
    return 1;
}
