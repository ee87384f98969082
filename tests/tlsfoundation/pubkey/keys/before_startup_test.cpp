// Before the toolkit's start-up no key method is installed: the key objects refuse to be made, and
// a DSA holder has no output size until start-up sets the DSA flag. A process of its own, so that
// no earlier test has started the toolkit.
#include <gtest/gtest.h>

#include "common/err/err.h"
#include "common/lib/lib.h"
#include "crypto/pubkey/dh.h"
#include "crypto/pubkey/dsa.h"
#include "crypto/pubkey/evp_pkey.h"
#include "crypto/pubkey/pubkey_errors.h"
#include "crypto/pubkey/rsa.h"

namespace {

TEST(BeforeStartUp, KeyMethodsArriveWithStartUp) {
    ERR_clear_queue();
    EXPECT_EQ(DSA_new(), nullptr);
    EXPECT_EQ(ERR_take_error(), ERR_PACK(ERR_LIB_DSA, DSA_F_DSA_NEW, ERR_R_NOT_SUPPORTED));
    EXPECT_EQ(RSA_new_default(), nullptr);
    EXPECT_EQ(ERR_take_error(), ERR_PACK(ERR_LIB_RSA, RSA_F_RSA_NEW_METH, ERR_R_NOT_SUPPORTED));
    EXPECT_EQ(DH_new_default(), nullptr);
    EXPECT_EQ(ERR_take_error(), ERR_PACK(ERR_LIB_DH, DH_F_DH_NEW, ERR_R_NOT_SUPPORTED));
    EXPECT_EQ(RSA_generate_key(512, 2, 65537, nullptr), nullptr);

    // A DSA key made by the method itself, in a holder.
    DSA* dsa = DSA_default_new();
    ASSERT_NE(dsa, nullptr);
    dsa->q = BN_new();
    BN_NUM_set_word(dsa->q, 0xC773218Cu);
    BN_NUM_shift_left(dsa->q, dsa->q, 128);  // a 160-bit q
    EVP_PKEY* pkey = EVP_PKEY_NEW();
    ASSERT_EQ(EVP_PKEY_PUT_KEY(pkey, 116, dsa), 1);
    EXPECT_EQ(EVP_PKEY_OUTPUT_SIZE(pkey), 0);
    EXPECT_EQ(DSA_size(dsa), -1);

    ASSERT_EQ(LIB_init(), 1);
    EXPECT_EQ(EVP_PKEY_OUTPUT_SIZE(pkey), 48);
    EXPECT_EQ(DSA_size(dsa), 48);
    DSA* made = DSA_new();
    EXPECT_NE(made, nullptr);
    DSA_free(made);
    EVP_PKEY_RELEASE(pkey);
    LIB_cleanup();
    ERR_clear_queue();
}

}  // namespace
