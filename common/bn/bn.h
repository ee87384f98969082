// The toolkit's multiple-precision integers: 32-bit words, least significant first, with a scratch
// context that lends temporary numbers, the word kernels under them, Montgomery arithmetic,
// exponentiation, inverses and the prime search.
//
// Results: functions returning a pointer give null on failure; int functions give 1 for success
// and 0 for failure unless stated. Nothing here writes to the error queue.
#pragma once

#include <cstddef>
#include <cstdint>

struct PRNG;  // the toolkit's random generator (random bytes come through BN_set_random_source)
struct ERR_STRING_DATA;

// Function codes and reasons of the big-number library (3), with their texts for start-up.
enum BN_FUNCTION : int {
    BN_F_BN_NEW = 100,
    BN_F_BN_CTX_NEW = 101,
    BN_F_BN_EXPAND2 = 102,
    BN_F_BN_NUM_COPY = 103,
    BN_F_BN_NUM_FROM_BYTES = 104,
    BN_F_BN_DIV = 105,
    BN_F_BN_MONT_SET = 106,
    BN_F_BN_MOD_EXP_MONT = 107,
    BN_F_BN_MOD_EXP2_MONT = 108,
    BN_F_BN_MOD_INVERSE = 109,
    BN_F_BN_RAND = 110,
    BN_F_BN_IS_PRIME_ROUNDS = 111,
    BN_F_BN_GENERATE_PRIME_SIEVED = 112,
};
enum BN_REASON : int {
    BN_R_EVEN_MODULUS = 100,
    BN_R_DIVISION_BY_ZERO = 101,
    BN_R_WORDS_NOT_OWNED = 102,
    BN_R_NO_INVERSE = 103,
    BN_R_SCRATCH_EXHAUSTED = 104,
    BN_R_BITS_TOO_SMALL = 105,
    BN_R_INVALID_LENGTH = 106,
    BN_R_STOPPED = 107,
};
extern ERR_STRING_DATA BN_function_texts[];
extern ERR_STRING_DATA BN_reason_texts[];

// ---------------------------------------------------------------------------------------------
// Numbers

struct BN_NUM {
    uint32_t* words;    // magnitude, least significant word first
    int32_t top;        // words in use; words[top-1] != 0 once normalised, zero has top 0
    int32_t allocated;  // words the array can hold
    uint32_t negative;  // non-zero for a negative value (never set for zero)
    uint32_t flags;     // BN_FLAG_*
};

enum : uint32_t {
    BN_FLAG_ALLOCATED = 1,       // record made by BN_new, freed with the number
    BN_FLAG_FOREIGN_WORDS = 2,   // word array not owned: never grown, never freed
    BN_FLAG_FREED = 0x8000,      // set when the number is freed
};

// A progress callback object; a non-zero answer asks the running operation to stop.
struct BN_PROGRESS_CB {
    int (*callback)(BN_PROGRESS_CB* self, int event, int32_t counter);
};

enum {
    BN_EVENT_PRIME_CANDIDATE = 0,
    BN_EVENT_PRIME_ROUND = 1,
    BN_EVENT_SAFE_PRIME_ROUND = 2,      // a pair of rounds on p and (p - 1)/2 passed
    BN_EVENT_ACCEPTED = 3,              // a prime or generator accepted (-1 at the end of key generation)
    BN_EVENT_SUBGROUP_CANDIDATE = 4,
    BN_EVENT_EXP_STEP = 255,
};

// Calls the callback when there is one; 0 when there is none.
int BN_progress(BN_PROGRESS_CB* cb, int event, int32_t counter);

constexpr int BN_CTX_NUMBERS = 13;

// Scratch context: temporary numbers borrowed by position from `in_use` upwards.
struct BN_CTX {
    int32_t in_use;
    BN_NUM numbers[BN_CTX_NUMBERS];
    uint32_t flags;              // BN_CTX_FLAG_*
    BN_PROGRESS_CB* progress;    // consulted by long operations, may be null
};

enum : uint32_t {
    BN_CTX_FLAG_ALLOCATED = 1,
    BN_CTX_FLAG_STOP = 0x4000,   // stop request, honoured by the Montgomery exponentiation
};

BN_NUM* BN_new();
void BN_NUM_init(BN_NUM* a);
void BN_NUM_free(BN_NUM* a);
void BN_NUM_wipe(BN_NUM* a);
void BN_NUM_wipe_free(BN_NUM* a);
BN_NUM* bn_expand2(BN_NUM* a, int32_t n);
BN_NUM* BN_NUM_expand_zero(BN_NUM* a, int32_t n);
BN_NUM* BN_NUM_copy(BN_NUM* dst, const BN_NUM* src);
BN_NUM* BN_NUM_dup(const BN_NUM* a);
void bn_normalise(BN_NUM* a);  // drops leading zero words; zero becomes positive

int BN_NUM_compare(const BN_NUM* a, const BN_NUM* b);
int32_t BN_NUM_compare_magnitude(const BN_NUM* a, const BN_NUM* b);
int32_t BN_NUM_bit_count(const BN_NUM* a);
int bn_word_bit_count(uint32_t w);
inline bool BN_NUM_is_zero(const BN_NUM* a) { return a->top == 0; }
inline void BN_NUM_zero(BN_NUM* a) {
    a->top = 0;
    a->negative = 0;
}
inline bool BN_NUM_is_odd(const BN_NUM* a) { return a->top > 0 && (a->words[0] & 1); }
bool BN_NUM_is_word(const BN_NUM* a, uint32_t w);  // non-negative and equal to w

int32_t BN_NUM_to_bytes(const BN_NUM* a, uint8_t* out);
BN_NUM* BN_NUM_from_bytes(const uint8_t* bytes, int32_t length, BN_NUM* a);
int BN_NUM_set_word(BN_NUM* a, uint32_t w);
uint32_t BN_NUM_get_word(const BN_NUM* a);
const BN_NUM* BN_NUM_one();
int BN_NUM_set_bit(BN_NUM* a, int32_t n);
int BN_NUM_test_bit(const BN_NUM* a, int32_t n);
int BN_NUM_keep_low_bits(BN_NUM* a, int32_t n);

int BN_NUM_shift_left(BN_NUM* r, const BN_NUM* a, int32_t n);
int BN_NUM_shift_left1(BN_NUM* r, const BN_NUM* a);
int BN_NUM_shift_right(BN_NUM* r, const BN_NUM* a, int32_t n);
int BN_NUM_shift_right1(BN_NUM* r, const BN_NUM* a);

int BN_NUM_add(BN_NUM* r, const BN_NUM* a, const BN_NUM* b);
int BN_NUM_sub(BN_NUM* r, const BN_NUM* a, const BN_NUM* b);
int BN_NUM_add_magnitudes(BN_NUM* r, const BN_NUM* a, const BN_NUM* b);
int BN_usub(BN_NUM* r, const BN_NUM* a, const BN_NUM* b);
int BN_NUM_add_word(BN_NUM* a, uint32_t w);
int BN_NUM_sub_word(BN_NUM* a, uint32_t w);
int BN_NUM_mul_word(BN_NUM* a, uint32_t w);
uint32_t BN_NUM_mod_word(const BN_NUM* a, uint32_t w);
uint32_t BN_NUM_div_word_rem(BN_NUM* a, uint32_t w);  // a = a / w, returns the remainder

// ---------------------------------------------------------------------------------------------
// Scratch context

BN_CTX* BN_CTX_new();
void BN_CTX_init(BN_CTX* ctx);
void BN_CTX_release(BN_CTX* ctx);

// The scratch number at position in_use + offset, or null when that is past the last one.
BN_NUM* BN_CTX_at(BN_CTX* ctx, int offset);

// Borrows scratch numbers for one operation and gives them back when it leaves scope, so the
// in-use count returns to where it was on every exit. take() refuses to go past the last number.
class BN_CTX_scope {
public:
    explicit BN_CTX_scope(BN_CTX* ctx) : ctx_(ctx), saved_(ctx->in_use) {}
    ~BN_CTX_scope() { ctx_->in_use = saved_; }
    BN_CTX_scope(const BN_CTX_scope&) = delete;
    BN_CTX_scope& operator=(const BN_CTX_scope&) = delete;
    BN_NUM* take() {
        BN_NUM* n = BN_CTX_at(ctx_, 0);
        if (n) ++ctx_->in_use;
        return n;
    }
private:
    BN_CTX* ctx_;
    int32_t saved_;
};

// ---------------------------------------------------------------------------------------------
// Multiplication, division

int BN_NUM_mul(BN_NUM* r, const BN_NUM* a, const BN_NUM* b, BN_CTX* ctx);
int BN_NUM_sqr(BN_NUM* r, const BN_NUM* a, BN_CTX* ctx);
int BN_div(BN_NUM* q, BN_NUM* rem, const BN_NUM* num, const BN_NUM* d, BN_CTX* ctx);
int BN_NUM_mod(BN_NUM* rem, const BN_NUM* num, const BN_NUM* m, BN_CTX* ctx);
int BN_NUM_nonneg_mod(BN_NUM* rem, const BN_NUM* num, const BN_NUM* m, BN_CTX* ctx);  // 0 <= rem < |m|
int BN_NUM_mod_mul(BN_NUM* r, const BN_NUM* a, const BN_NUM* b, const BN_NUM* m, BN_CTX* ctx);

// Word kernels: plain arrays, no allocation. r may equal a where the loop reads before it writes.
uint32_t bn_words_mul_add(uint32_t* r, const uint32_t* a, int n, uint32_t w);
uint32_t bn_words_mul(uint32_t* r, const uint32_t* a, int n, uint32_t w);
void bn_words_sqr(uint32_t* r, const uint32_t* a, int n);
void bn_words_sqr_add(uint32_t* r, const uint32_t* a, int n);
uint32_t bn_words_div(uint32_t h, uint32_t l, uint32_t d);
uint32_t bn_words_add(uint32_t* r, const uint32_t* a, const uint32_t* b, int n);
uint32_t bn_words_sub(uint32_t* r, const uint32_t* a, const uint32_t* b, int n);
void bn_words_mul_normal(uint32_t* r, const uint32_t* a, int na, const uint32_t* b, int nb);
void bn_words_sqr_normal(uint32_t* r, const uint32_t* a, int n, uint32_t* tmp);
void bn_words_mont_reduce(uint32_t* r, uint32_t* t, const uint32_t* N, int n, uint32_t minv);
void BN_words_negate(uint32_t* out, const uint32_t* in, int n);  // two's complement

// Fixed-size column kernels for 4, 6, 8, 11 and 16 words (r must not overlap the operands).
using bn_mul_kernel = void (*)(uint32_t* r, const uint32_t* a, const uint32_t* b);
using bn_sqr_kernel = void (*)(uint32_t* r, const uint32_t* a);
using bn_reduce_kernel = void (*)(uint32_t* r, const uint32_t* t, const uint32_t* N, int n,
                                  uint32_t minv);
void bn_words_mul_comba4(uint32_t* r, const uint32_t* a, const uint32_t* b);
void bn_words_mul_comba6(uint32_t* r, const uint32_t* a, const uint32_t* b);
void bn_words_mul_comba8(uint32_t* r, const uint32_t* a, const uint32_t* b);
void bn_words_mul_comba11(uint32_t* r, const uint32_t* a, const uint32_t* b);
void bn_words_mul_comba16(uint32_t* r, const uint32_t* a, const uint32_t* b);
void bn_words_sqr_comba4(uint32_t* r, const uint32_t* a);
void bn_words_sqr_comba6(uint32_t* r, const uint32_t* a);
void bn_words_sqr_comba8(uint32_t* r, const uint32_t* a);
void bn_words_sqr_comba11(uint32_t* r, const uint32_t* a);
void bn_words_sqr_comba16(uint32_t* r, const uint32_t* a);
void bn_words_mont_reduce4(uint32_t* r, const uint32_t* t, const uint32_t* N, int n, uint32_t minv);
void bn_words_mont_reduce6(uint32_t* r, const uint32_t* t, const uint32_t* N, int n, uint32_t minv);
void bn_words_mont_reduce8(uint32_t* r, const uint32_t* t, const uint32_t* N, int n, uint32_t minv);
void bn_words_mont_reduce11(uint32_t* r, const uint32_t* t, const uint32_t* N, int n, uint32_t minv);
void bn_words_mont_reduce16(uint32_t* r, const uint32_t* t, const uint32_t* N, int n, uint32_t minv);

// The column kernels of one size; null for a size that has none.
struct BN_FIXED_KERNELS {
    int32_t words;
    bn_mul_kernel mul;
    bn_sqr_kernel sqr;
    bn_reduce_kernel reduce;
};
const BN_FIXED_KERNELS* bn_fixed_kernels(int32_t words);

// Control record of the recursive (Karatsuba) kernels.
struct BN_KARATSUBA_CTL {
    int32_t depth;  // halvings still allowed below this level
    int32_t size;   // word count of each operand at this level
    union {
        bn_mul_kernel mul;
        bn_sqr_kernel sqr;
    } base;
};
// r[0..2n) = a*b with n = ctl->size; t holds 4n scratch words.
void bn_words_mul_recursive(uint32_t* r, const uint32_t* a, const uint32_t* b, uint32_t* t,
                            BN_KARATSUBA_CTL* ctl);
void bn_words_sqr_recursive(uint32_t* r, const uint32_t* a, uint32_t* t, BN_KARATSUBA_CTL* ctl);

// ---------------------------------------------------------------------------------------------
// Montgomery arithmetic, exponentiation, inverse, gcd

struct BN_MONT_STATE {
    uint32_t word_mode;   // 1 once set up
    uint32_t reserved;
    int32_t words;        // n: word count of the modulus, R = 2^(32n)
    BN_NUM RR;            // R^2 mod N, widened to n words
    BN_NUM N;             // the modulus
    BN_NUM reserved_num;
    uint32_t minv;        // -N^-1 mod 2^32 (mod 2^b for the digit engines)
    uint32_t flags;       // bit 0: allocated by BN_MONT_new
};

BN_MONT_STATE* BN_MONT_new();
void BN_MONT_init(BN_MONT_STATE* mont);
void BN_MONT_free(BN_MONT_STATE* mont);  // wipes: the modulus may be a secret prime
int BN_MONT_set(BN_MONT_STATE* mont, const BN_NUM* modulus, BN_CTX* ctx);
int BN_MONT_mul(BN_NUM* r, const BN_NUM* a, const BN_NUM* b, BN_MONT_STATE* mont, BN_CTX* ctx);
int BN_MONT_from(BN_NUM* r, const BN_NUM* a, BN_MONT_STATE* mont, BN_CTX* ctx);
uint32_t bn_word_inverse(uint32_t a);
uint32_t bn_word_neg_inverse(uint32_t n0);  // -n0^-1 mod 2^32 for odd n0

// Recoded exponent (BN_EXP_CODE): 2 bytes length-2 (big-endian), width, odd-power count, then
// (digit, count) pairs most significant first, ended by (0, 0).
constexpr int BN_EXP_CODE_HEADER = 4;
int32_t bn_exp_recode(const BN_NUM* e, const uint8_t** code, void* reserved, BN_CTX* ctx);
int32_t bn_exp_recode_windows(uint8_t* out, const BN_NUM* e, int w);
int32_t bn_exp_code_bound(int32_t exponent_words, int w);  // bytes a code can need, header included

// Reads the pairs of a code, joining runs of (0, 255) into one count.
struct BN_EXP_READER {
    const uint8_t* p;
    const uint8_t* end;
    // Next pair; false at the terminator or the end of the code.
    bool next(uint32_t& digit, uint32_t& count);
};

int BN_mod_exp_mont(BN_NUM* r, const BN_NUM* x, const BN_NUM* e, const BN_NUM* m, BN_CTX* ctx,
                    BN_MONT_STATE* mont);
int BN_MOD_EXP2_MONT(BN_NUM* r, const BN_NUM* a1, const BN_NUM* p1, const BN_NUM* a2,
                     const BN_NUM* p2, const BN_NUM* m, BN_CTX* ctx, BN_MONT_STATE* mont);
BN_NUM* BN_mod_inverse(BN_NUM* r, const BN_NUM* a, const BN_NUM* n, BN_CTX* ctx);
int BN_NUM_gcd(BN_NUM* r, const BN_NUM* a, const BN_NUM* b, BN_CTX* ctx);

// ---------------------------------------------------------------------------------------------
// Random numbers and primes

// Where random bytes come from: fills out[0..len) from the generator; -1 on failure. The default
// source reads the operating system's generator and ignores the generator argument.
using BN_RANDOM_SOURCE = int (*)(PRNG* generator, uint8_t* out, int32_t len);
void BN_set_random_source(BN_RANDOM_SOURCE source);  // null restores the default

struct BN_PRIME_TABLE {
    uint16_t* primes;
    uint16_t* residues;
    int32_t count;
    uint32_t rounds;
    BN_PROGRESS_CB* progress;
    PRNG* generator;
    uint32_t flags;  // bit 0: allocated by BN_PRIME_TABLE_new
};

constexpr int32_t BN_PRIME_TABLE_MAX = 6144;

BN_PRIME_TABLE* BN_PRIME_TABLE_new();
int BN_PRIME_TABLE_fill(BN_PRIME_TABLE* t, BN_PROGRESS_CB* progress, PRNG* generator, int32_t count);
void BN_PRIME_TABLE_free(BN_PRIME_TABLE* t);
int BN_rand(BN_NUM* r, PRNG* generator, int32_t bits, int top, int bottom);
int bn_sieved_candidate(BN_PRIME_TABLE* t, BN_NUM* r, int32_t bits);
int BN_is_prime_rounds(BN_PRIME_TABLE* t, const BN_NUM* candidate, int rounds, BN_CTX* ctx);
int bn_mr_witness(BN_PRIME_TABLE* t, const BN_NUM* witness, const BN_NUM* candidate, BN_CTX* ctx,
                  BN_CTX* ctx2, BN_MONT_STATE* mont);
BN_NUM* BN_generate_prime_sieved(BN_PRIME_TABLE* t, BN_NUM* r, int32_t bits);
