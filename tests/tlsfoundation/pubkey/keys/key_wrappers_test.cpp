// The TLS layer's key wrappers and temporary-key cache, the DER private-key decoder's slot
// handling, and the shared operations of the operation contexts (item check, progress forwarding).
#include "common/err/err.h"
#include "crypto/pubkey/pubkey_errors.h"
#include "tests/tlsfoundation/pubkey/keys/key_test_support.h"

namespace {

using namespace key_test;

class KeyWrappers : public ToolkitTest {};

bool has_item(const INFO_LIST* list, int32_t type, int32_t subtype) {
    INFO_ITEM* item = nullptr;
    return INFO_LIST_find(list, type, subtype, nullptr, &item, 0) == 0;
}

TEST_F(KeyWrappers, RsaCopiesAndItems) {
    RsaPtr fresh(SSL_RSA_NEW(nullptr, nullptr));
    ASSERT_NE(fresh, nullptr);
    EXPECT_FALSE(has_item(fresh->list, ITEM_TYPE_RSA, KEY_ITEM_METH_DATA));
    EXPECT_EQ(SSL_RSA_SET_ITEM(fresh.get(), RSA_ITEM_N, nullptr), 0);
    EXPECT_EQ(SSL_RSA_SET_ITEM(nullptr, RSA_ITEM_N, nullptr), 0);
    EXPECT_EQ(fresh->list->count, 3);  // generator, progress, lock: nothing added

    RsaPtr source = load_rsa("rsa512");
    int handle = 0;
    RsaPtr bound(SSL_RSA_NEW(source.get(), &handle));
    ASSERT_NE(bound, nullptr);
    KEY_VALUE meth{};
    ASSERT_EQ(RSA_get_info(bound.get(), KEY_ITEM_METH_DATA, &meth), 0);
    EXPECT_EQ(meth.data, &handle);
    EXPECT_FALSE(has_item(source->list, ITEM_TYPE_RSA, KEY_ITEM_METH_DATA));
    // Setting an item twice keeps one: the later value.
    set_number(bound.get(), RSA_ITEM_BLINDING, 0);
    set_number(bound.get(), RSA_ITEM_BLINDING, 3);
    KEY_VALUE mode{};
    ASSERT_EQ(RSA_get_info(bound.get(), RSA_ITEM_BLINDING, &mode), 0);
    EXPECT_EQ(mode.length, 3);
    EXPECT_EQ(key_data(bound.get())->blinding_mode, 3);
    // A key marked as keeping its components in its context takes none through the list.
    const KEY_VALUE marker{0, nullptr};
    ASSERT_EQ(SSL_RSA_SET_ITEM(fresh.get(), KEY_ITEM_IN_CONTEXT, &marker), 1);
    EXPECT_EQ(SSL_RSA_SET_ITEM(fresh.get(), RSA_ITEM_E, &marker), 0);
    // With sizes held as words, the context is made once n, e and d are all there.
    RsaPtr words(RSA_new_default());
    words->flags = RSA_FLAG_SIZES_AS_WORDS;
    for (int32_t subtype : {RSA_ITEM_N, RSA_ITEM_E}) {
        const Bytes b = rsa_item(source.get(), subtype);
        const KEY_VALUE v{int32_t(b.size()), const_cast<uint8_t*>(b.data())};
        ASSERT_EQ(SSL_RSA_SET_ITEM(words.get(), subtype, &v), 1);
        EXPECT_EQ(words->ctx.load(), nullptr);
    }
    const Bytes d = rsa_item(source.get(), RSA_ITEM_D);
    const KEY_VALUE dv{int32_t(d.size()), const_cast<uint8_t*>(d.data())};
    ASSERT_EQ(SSL_RSA_SET_ITEM(words.get(), RSA_ITEM_D, &dv), 1);
    EXPECT_NE(words->ctx.load(), nullptr);
}

TEST_F(KeyWrappers, TemporaryKeyCache) {
    SSL_FREE_TMP_RSA_CACHE();
    EXPECT_EQ(SSL_TMP_RSA_CACHE_GET_512(), nullptr);
    RSA* small = RSA_generate_key(512, 2, 65537, nullptr);
    RSA* large = load_rsa("rsa1024").release();
    SSL_TMP_RSA_CACHE_SET_512(small);
    SSL_TMP_RSA_CACHE_SET_1024(large);
    EXPECT_EQ(SSL_TMP_RSA_CACHE_GET_512(), small);
    EXPECT_EQ(SSL_TMP_RSA_CACHE_GET_1024(), large);
    EXPECT_EQ(RSA_modulus_size(SSL_TMP_RSA_CACHE_GET_1024()), 128);
    // Replacing a cached key frees the one before (the leak checker sees it otherwise).
    SSL_TMP_RSA_CACHE_SET_512(RSA_generate_key(512, 2, 65537, nullptr));
    EXPECT_NE(SSL_TMP_RSA_CACHE_GET_512(), nullptr);
    SSL_FREE_TMP_RSA_CACHE();
    SSL_FREE_TMP_RSA_CACHE();
    EXPECT_EQ(SSL_TMP_RSA_CACHE_GET_512(), nullptr);
    EXPECT_EQ(SSL_TMP_RSA_CACHE_GET_1024(), nullptr);
    // The toolkit's clean-up empties it too.
    SSL_TMP_RSA_CACHE_SET_1024(load_rsa("rsa1024").release());
    LIB_cleanup();
    EXPECT_EQ(SSL_TMP_RSA_CACHE_GET_1024(), nullptr);
    ASSERT_EQ(LIB_init(), 1);
}

TEST_F(KeyWrappers, PrivateKeyDecoderFillsTheGivenKeyOrNone) {
    const Bytes der = read_file(fixture_path("rsa512.der"));
    RSA* existing = RSA_new_default();
    RSA* slot = existing;
    const uint8_t* p = der.data();
    ASSERT_EQ(D2I_RSAPRIVATEKEY(&slot, &p, int32_t(der.size())), existing);
    EXPECT_EQ(p, der.data());  // the pointer is not advanced
    EXPECT_EQ(RSA_modulus_size(existing), 64);
    // Decoding a second key into it replaces the components and the context made from them.
    ALG_CTX* before = RSA_get_alg_ctx(existing);
    ASSERT_NE(before, nullptr);
    const Bytes other = read_file(fixture_path("rsa1024.der"));
    p = other.data();
    ASSERT_EQ(D2I_RSAPRIVATEKEY(&slot, &p, int32_t(other.size())), existing);
    EXPECT_EQ(RSA_modulus_size(existing), 128);
    EXPECT_EQ(key_data(existing)->prime_count, 2);
    EXPECT_EQ(bytes_of(key_data(existing)->n), bytes_of(bn(rsa_item(existing, RSA_ITEM_N)).get()));
    // Broken DER: null, and the key keeps what it had.
    for (size_t cut : {size_t(1), size_t(10), other.size() - 1}) {
        p = other.data();
        EXPECT_EQ(D2I_RSAPRIVATEKEY(&slot, &p, int32_t(cut)), nullptr) << cut;
        EXPECT_EQ(RSA_modulus_size(existing), 128);
    }
    p = other.data();
    EXPECT_EQ(D2I_RSAPRIVATEKEY(nullptr, &p, 0), nullptr);
    RSA_release(existing);
    // A three-prime key reads its further prime and count.
    RsaPtr three = load_rsa("rsa1536p3");
    EXPECT_EQ(key_data(three.get())->prime_count, 3);
}

void record(int event, int32_t counter, void* user) {
    static_cast<std::vector<std::pair<int, int32_t>>*>(user)->push_back({event, counter});
}

TEST_F(KeyWrappers, ItemCheckAndProgressForwarding) {
    INFO_LIST* list = INFO_LIST_new();
    for (int32_t s : {4, 1, 3, 2}) INFO_LIST_set(list, ITEM_TYPE_RSA, s, 0, nullptr, s, 0);
    constexpr int32_t all[] = {3, 1, 2, 4, 0};
    constexpr int32_t missing[] = {1, 5, 0};
    constexpr int32_t none[] = {0};
    EXPECT_EQ(INFO_LIST_get_items(list, ITEM_TYPE_RSA, all), 0);
    EXPECT_EQ(INFO_LIST_get_items(list, ITEM_TYPE_RSA, missing), 1);
    EXPECT_EQ(INFO_LIST_get_items(list, ITEM_TYPE_RSA, none), 0);
    EXPECT_EQ(INFO_LIST_get_items(list, ITEM_TYPE_DH, all), 1);
    INFO_LIST_free(list);

    std::vector<std::pair<int, int32_t>> seen;
    const BN_PROGRESS_TARGET target{record, &seen};
    BN_PROGRESS_FORWARD forward{{BN_PROGRESS_forward}, &target};
    EXPECT_EQ(BN_progress(&forward.base, BN_EVENT_ACCEPTED, 7), 0);
    EXPECT_EQ(BN_progress(&forward.base, BN_EVENT_EXP_STEP, -1), 0);
    EXPECT_EQ(seen, (std::vector<std::pair<int, int32_t>>{{BN_EVENT_ACCEPTED, 7},
                                                          {BN_EVENT_EXP_STEP, -1}}));
    // Generation reports through it and is never stopped by it.
    RsaPtr rsa(RSA_generate_key(512, 2, 65537, &forward.base));
    ASSERT_NE(rsa, nullptr);
    EXPECT_EQ(seen.back(), std::make_pair(int(BN_EVENT_ACCEPTED), int32_t(-1)));
}

TEST_F(KeyWrappers, ErrorTextsAreInstalled) {
    LIB_load_error_texts();
    EXPECT_STREQ(ERR_reason_text(ERR_PACK(ERR_LIB_RSA, 0, RSA_R_BLOCK_TYPE_IS_NOT_01)),
                 "block type is not 01");
    EXPECT_STREQ(ERR_function_text(ERR_PACK(ERR_LIB_RSA, RSA_F_RSA_NEW_METH, 0)), "RSA_new_meth");
    EXPECT_STREQ(ERR_function_text(ERR_PACK(ERR_LIB_DH, DH_F_DH_NEW, 0)), "DH_new");
    EXPECT_STREQ(ERR_reason_text(ERR_PACK(ERR_LIB_DH, 0, DH_R_NO_PRIVATE_VALUE)),
                 "no private value");
    EXPECT_STREQ(ERR_function_text(ERR_PACK(ERR_LIB_DSA, DSA_F_DSA_VERIFY, 0)), "DSA_verify");
    EXPECT_STREQ(ERR_reason_text(ERR_PACK(ERR_LIB_DSA, 0, DSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE)),
                 "data too large for key size");
}

}  // namespace
