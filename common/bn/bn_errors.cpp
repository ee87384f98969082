// The texts of the big-number library (3, "bignum routines"). Its operations report failures by
// their results alone; the texts name them for callers that record a failure under this library.
#include "common/bn/bn.h"
#include "common/err/err.h"

#define BN_TEXT(code, text) {ERR_PACK(0, code, 0), text}

ERR_STRING_DATA BN_function_texts[] = {
    BN_TEXT(BN_F_BN_NEW, "BN_new"),
    BN_TEXT(BN_F_BN_CTX_NEW, "BN_CTX_new"),
    BN_TEXT(BN_F_BN_EXPAND2, "bn_expand2"),
    BN_TEXT(BN_F_BN_NUM_COPY, "BN_NUM_copy"),
    BN_TEXT(BN_F_BN_NUM_FROM_BYTES, "BN_NUM_from_bytes"),
    BN_TEXT(BN_F_BN_DIV, "BN_div"),
    BN_TEXT(BN_F_BN_MONT_SET, "BN_MONT_set"),
    BN_TEXT(BN_F_BN_MOD_EXP_MONT, "BN_mod_exp_mont"),
    BN_TEXT(BN_F_BN_MOD_EXP2_MONT, "BN_MOD_EXP2_MONT"),
    BN_TEXT(BN_F_BN_MOD_INVERSE, "BN_mod_inverse"),
    BN_TEXT(BN_F_BN_RAND, "BN_rand"),
    BN_TEXT(BN_F_BN_IS_PRIME_ROUNDS, "BN_is_prime_rounds"),
    BN_TEXT(BN_F_BN_GENERATE_PRIME_SIEVED, "BN_generate_prime_sieved"),
    {0, nullptr},
};

ERR_STRING_DATA BN_reason_texts[] = {
    {BN_R_EVEN_MODULUS, "called with even modulus"},
    {BN_R_DIVISION_BY_ZERO, "division by zero"},
    {BN_R_WORDS_NOT_OWNED, "grow of a number whose words are not owned"},
    {BN_R_NO_INVERSE, "no inverse"},
    {BN_R_SCRATCH_EXHAUSTED, "scratch context exhausted"},
    {BN_R_BITS_TOO_SMALL, "bits too small"},
    {BN_R_INVALID_LENGTH, "invalid length"},
    {BN_R_STOPPED, "stopped by request"},
    {0, nullptr},
};
