// Start-up registers every descriptor, the error texts of the envelope and the default random
// generator's row; shut-down forgets the names, and a second start-up brings them back.
#include <gtest/gtest.h>

#include "common/bn/bn.h"
#include "common/evp/descriptors.h"
#include "common/evp/evp.h"
#include "crypto/pubkey/evp_pkey.h"
#include "common/lib/lib.h"
#include "common/rand/prng.h"
#include "tests/tlsfoundation/evp/crypto_test_support.h"

namespace {

using namespace crypto_test;

TEST(Startup, NamesLiveFromInitToCleanup) {
    // Earlier tests in the same process may have left names registered, so this cleanup gives an
    // empty starting point, which the failed lookup confirms.
    ASSERT_EQ(LIB_cleanup(), 1);
    EXPECT_EQ(EVP_find_cipher_by_name("DES-EDE3-CBC"), nullptr);
    // The second round shows that a cleanup leaves nothing behind that keeps the next LIB_init
    // from registering the names again.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(LIB_init(), 1);
        EXPECT_EQ(EVP_find_cipher_by_name("DES-EDE3-CBC"), DES_EDE3_CBC_CIPHER());
        EXPECT_EQ(EVP_find_cipher_by_name("rc4"), RC4_CIPHER());
        EXPECT_EQ(EVP_find_digest_by_name("MD5"), MD5_DIGEST_signing());
        EXPECT_EQ(EVP_find_digest_by_name("DSA-SHA1"), DSA_SHA1_DIGEST());
        // DSA-SHA1 and DSS1 are two names for one descriptor, so both lookups must return the same
        // pointer.
        EXPECT_EQ(EVP_find_digest_by_name("DSS1"), DSA_SHA1_DIGEST());
        ASSERT_EQ(LIB_cleanup(), 1);
        EXPECT_EQ(EVP_find_digest_by_name("MD5"), nullptr);
        // A cleanup with nothing left to undo must still report 1.
        EXPECT_EQ(LIB_cleanup(), 1);
    }
}

TEST(Startup, DefaultGeneratorRow) {
    ASSERT_EQ(LIB_init(), 1);
    void* generator = nullptr;
    // Success is 0 for this query, unlike LIB_init and LIB_cleanup, which return 1.
    ASSERT_EQ(LIB_CTX_query(LIB_get_default_ctx(), 23, -1, -1, -1, LIB_OP_CALL_GETTER_A, &generator), 0);
    EXPECT_EQ(generator, PRNG_get_default());
    uint8_t bytes[16];
    EXPECT_EQ(PRNG_bytes(static_cast<PRNG*>(generator), bytes, 16), 16);
    ASSERT_EQ(LIB_cleanup(), 1);
    // The default generator outlives the context.
    EXPECT_EQ(PRNG_bytes(PRNG_get_default(), bytes, 16), 16);
}

TEST(Startup, EnvelopeErrorTexts) {
    LIB_load_error_texts();
    EXPECT_STREQ(ERR_library_text(ERR_PACK(ERR_LIB_EVP, 0, 0)), "digital envelope routines");
    EXPECT_STREQ(ERR_function_text(ERR_PACK(ERR_LIB_EVP, EVP_F_EVP_DECRYPTFINAL, 0)), "EVP_DECRYPTFINAL");
    EXPECT_STREQ(ERR_reason_text(ERR_PACK(ERR_LIB_EVP, 0, EVP_R_BAD_DECRYPT)), "bad decrypt");
    EXPECT_STREQ(ERR_reason_text(ERR_PACK(ERR_LIB_EVP, 0, EVP_R_WRONG_FINAL_BLOCK_LENGTH)), "wrong final block length");
    EXPECT_STREQ(ERR_reason_text(ERR_PACK(ERR_LIB_EVP, 0, EVP_R_NO_DIGEST_SPECIFIED)), "no digest specified");
    ASSERT_EQ(LIB_cleanup(), 1);
}

TEST(Startup, BigNumberErrorTexts) {
    LIB_load_error_texts();
    EXPECT_STREQ(ERR_library_text(ERR_PACK(ERR_LIB_BN, 0, 0)), "bignum routines");
    int functions = 0, reasons = 0;
    // A row with code 0 ends the table. EXPECT_EQ on two char pointers compares addresses, so the
    // lookup must hand back the table's own string, not an equal copy.
    for (const ERR_STRING_DATA* row = BN_function_texts; row->code; ++row, ++functions)
        EXPECT_EQ(ERR_function_text(ERR_PACK(ERR_LIB_BN, ERR_GET_FUNC(row->code), 0)), row->text) << row->text;
    for (const ERR_STRING_DATA* row = BN_reason_texts; row->code; ++row, ++reasons)
        EXPECT_EQ(ERR_reason_text(ERR_PACK(ERR_LIB_BN, 0, ERR_GET_REASON(row->code))), row->text) << row->text;
    // The counts keep the loops from passing on an emptied or shortened table; a row added or
    // removed must be matched here.
    EXPECT_EQ(functions, 13);
    EXPECT_EQ(reasons, 8);
    // The loops check the lookup against the table itself, so literals are needed to pin the
    // wording.
    EXPECT_STREQ(ERR_function_text(ERR_PACK(ERR_LIB_BN, BN_F_BN_MOD_INVERSE, 0)), "BN_mod_inverse");
    EXPECT_STREQ(ERR_reason_text(ERR_PACK(ERR_LIB_BN, 0, BN_R_EVEN_MODULUS)), "called with even modulus");
    ASSERT_EQ(LIB_cleanup(), 1);
}

}  // namespace
