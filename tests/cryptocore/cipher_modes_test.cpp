// The CBC engine, the cipher handler and the block-mode handler with ECB: DES-CBC and DES-ECB
// against nettle and RC5-CBC against rc5_peer.py (RC5 written from RFC 2040 in Python) on random
// keys, IVs, rounds and lengths fed in random pieces through algorithm objects; RC5-CBC in pieces
// against one piece; partial blocks, short output space and reuse of a context after its final.
#include <gtest/gtest.h>
#include <nettle/cbc.h>
#include <nettle/des.h>

#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cryptocore/core/cc_des.h"
#include "cryptocore/core/cc_mem.h"
#include "cryptocore/core/cc_rc5.h"
#include "tests/cryptocore/alloc_failure.h"
#include "tests/cryptocore/cipher_support.h"

namespace {

using namespace cctest;

// The CBC reference. The IV is copied into chain because nettle overwrites its IV argument with
// the last ciphertext block, and the casts are needed because nettle's DES functions take a
// des_ctx pointer where the CBC functions expect a void pointer. The data must be a whole number
// of 8-byte blocks.
bytes nettle_des_cbc(const bytes& key, const bytes& iv, const bytes& data, bool encrypt) {
    des_ctx ctx;
    des_set_key(&ctx, key.data());  // weak keys are reported but still set
    bytes chain = iv, out(data.size());
    if (encrypt) {
        cbc_encrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(des_encrypt), 8, chain.data(),
                    data.size(), out.data(), data.data());
    } else {
        cbc_decrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(des_decrypt), 8, chain.data(),
                    data.size(), out.data(), data.data());
    }
    return out;
}

// The ECB reference. nettle's DES functions go through all blocks of the data themselves, so no
// loop is needed. As the blocks do not depend on one another, it also serves for the 16-byte test
// cipher, which is two DES blocks side by side.
bytes nettle_des_ecb(const bytes& key, const bytes& data, bool encrypt) {
    des_ctx ctx;
    des_set_key(&ctx, key.data());
    bytes out(data.size());
    (encrypt ? des_encrypt : des_decrypt)(&ctx, data.size(), out.data(), data.data());
    return out;
}

// Random pieces make updates end inside blocks, so the handling of held bytes is checked against
// nettle along with the cipher.
TEST(CbcThroughObjects, DesCbcMatchesNettleInRandomPieces) {
    std::mt19937 rng(2040);
    for (int trial = 0; trial < 300; ++trial) {
        const bytes key = random_bytes(rng, 8), iv = random_bytes(rng, 8);
        // Gives 0 to 19 blocks, so the empty message occurs as well. In the decrypting pass the
        // same random bytes are taken as ciphertext.
        const bytes data = random_bytes(rng, 8 * (rng() % 20));
        for (bool encrypt : {true, false}) {
            algorithm_holder alg;
            key_holder k;
            ASSERT_EQ(cc_algorithm_set_info(alg.object, cc_alginfo_des_cbc, iv.data()), cc_ok);
            ASSERT_EQ(k.set_bytes(key), cc_ok);
            const run_result r = run_cipher(alg.object, k.key, cc_chooser_des, encrypt, data,
                                            random_pieces(rng, uint32_t(data.size())));
            ASSERT_EQ(r.status, cc_ok);
            ASSERT_EQ(to_hex(r.output), to_hex(nettle_des_cbc(key, iv, data, encrypt)));
        }
    }
}

// Checks the engine against itself: pieces against one piece, the second block by hand, and
// decryption back to the message. No reference is needed, so rounds and key lengths can vary
// freely.
TEST(CbcThroughObjects, Rc5CbcInPiecesEqualsOnePieceAndRoundTrips) {
    std::mt19937 rng(1995);
    for (int trial = 0; trial < 200; ++trial) {
        // A third of the trials use 12 rounds and a third 16, the counts that have written-out
        // forms; the rest draw 0 to 39.
        const uint32_t rounds = trial % 3 == 0 ? 12 : trial % 3 == 1 ? 16 : rng() % 40;
        const bytes key = random_bytes(rng, rng() % 33), iv = random_bytes(rng, 8);
        const bytes data = random_bytes(rng, 8 * (rng() % 20));
        const cc_rc5_cbc_params params = rc5_params(rounds, iv);
        algorithm_holder alg;
        key_holder k;
        ASSERT_EQ(cc_algorithm_set_info(alg.object, cc_alginfo_rc5_cbc, &params), cc_ok);
        ASSERT_EQ(k.set_bytes(key), cc_ok);
        // The object and key are used again for the next run and for decryption below, so each run
        // also shows that nothing is left over from the one before.
        const run_result whole = run_cipher(alg.object, k.key, cc_chooser_rc5, true, data);
        const run_result pieces = run_cipher(alg.object, k.key, cc_chooser_rc5, true, data,
                                             random_pieces(rng, uint32_t(data.size())));
        ASSERT_EQ(whole.status, cc_ok);
        ASSERT_EQ(pieces.status, cc_ok);
        ASSERT_EQ(to_hex(whole.output), to_hex(pieces.output));
        // Chaining: block i is the encryption of plain i XOR cipher i-1.
        if (data.size() >= 16) {
            // Starts as plaintext block 1; the XOR with ciphertext block 0 gives the value CBC
            // feeds to the cipher. Encrypting that as a single block with a zero IV must give
            // ciphertext block 1, which is bytes 8 to 15 of the output.
            bytes second(data.begin() + 8, data.begin() + 16);
            for (int i = 0; i < 8; ++i) second[i] ^= whole.output[i];
            const bytes zero_iv(8, 0);
            const cc_rc5_cbc_params zero = rc5_params(rounds, zero_iv);
            algorithm_holder one;
            ASSERT_EQ(cc_algorithm_set_info(one.object, cc_alginfo_rc5_cbc, &zero), cc_ok);
            const run_result block = run_cipher(one.object, k.key, cc_chooser_rc5, true, second);
            ASSERT_EQ(to_hex(block.output), to_hex(whole.output.data() + 8, 8));
        }
        const run_result back = run_cipher(alg.object, k.key, cc_chooser_rc5, false, whole.output,
                                           random_pieces(rng, uint32_t(data.size())));
        ASSERT_EQ(back.status, cc_ok);
        ASSERT_EQ(to_hex(back.output), to_hex(data));
    }
}

// Encryption against the Python model, decryption of the model's ciphertext back to the message;
// rounds and key lengths across the written-out forms and the general one.
TEST(CbcThroughObjects, Rc5CbcMatchesTheRfc2040ModelInRandomPieces) {
    std::mt19937 rng(2141);
    // What the comparison needs after the loop: the input, for a useful message on failure, and
    // the ciphertext made here.
    struct trial {
        uint32_t rounds;
        bytes key, iv, data, cipher;
    };
    std::vector<trial> trials;
    std::string requests;
    for (int i = 0; i < 240; ++i) {
        // The two remainders have different periods, so 12 and 16 rounds each meet 8-byte and
        // 16-byte keys: i = 0 gives 12 rounds with 8 bytes, i = 4 gives 12 with 16, i = 9 gives 16
        // with 8, and i = 1 gives 16 with 16.
        const uint32_t rounds = i % 4 == 0 ? 12 : i % 4 == 1 ? 16 : rng() % 33;
        const size_t key_length = i % 3 == 0 ? 8 : i % 3 == 1 ? 16 : rng() % 65;
        // The items of a braced list are evaluated from left to right, so the draws from rng keep
        // a fixed order. In a call with parentheses the order would be left to the compiler and
        // the trials could differ between builds.
        trial t{rounds, random_bytes(rng, key_length), random_bytes(rng, 8), random_bytes(rng, 8 * (rng() % 24)), {}};
        const cc_rc5_cbc_params params = rc5_params(t.rounds, t.iv);
        algorithm_holder alg;
        key_holder k;
        ASSERT_EQ(cc_algorithm_set_info(alg.object, cc_alginfo_rc5_cbc, &params), cc_ok);
        ASSERT_EQ(k.set_bytes(t.key), cc_ok);
        run_result r = run_cipher(alg.object, k.key, cc_chooser_rc5, true, t.data,
                                  random_pieces(rng, uint32_t(t.data.size())));
        ASSERT_EQ(r.status, cc_ok);
        t.cipher = r.output;
        r = run_cipher(alg.object, k.key, cc_chooser_rc5, false, t.cipher,
                       random_pieces(rng, uint32_t(t.cipher.size())));
        ASSERT_EQ(r.status, cc_ok);
        ASSERT_EQ(to_hex(r.output), to_hex(t.data));
        // Fields are separated by blanks, so an empty key or message would vanish from the line
        // and shift the fields after it; a dash keeps its place. The IV has eight bytes in each
        // trial and needs no such mark.
        const auto field = [](const bytes& b) { return b.empty() ? std::string("-") : to_hex(b); };
        requests += std::to_string(t.rounds) + " " + field(t.key) + " " + to_hex(t.iv) + " " + field(t.data) + "\n";
        trials.push_back(std::move(t));
    }
    // Without the variable the script is looked up from the current directory, so the test must
    // then be started in the project's root.
    const char* root = std::getenv("PROJECT_SOURCE_DIR");
    std::istringstream lines(tokencode_test::run_python_with_input(
        std::string(root ? root : ".") + "/tests/cryptocore/rc5_peer.py", "", requests));
    for (const trial& t : trials) {
        std::string line;
        // Too few answers end the test here instead of comparing with an old line. An empty
        // message has an empty ciphertext, so its answer is an empty line and not a dash.
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(to_hex(t.cipher), line) << t.rounds << " rounds, " << t.key.size() << "-byte key";
    }
}

// ---- the CBC engine directly, on a DES context

struct des_cbc : ::testing::Test {
    // The context holds the CBC state and the DES schedule side by side. The engine calls take
    // them separately, along with the block function, so the tests can read held and chain
    // directly.
    cc_des_cbc_context ctx{};
    const bytes key = from_hex("0123456789abcdef");
    const bytes iv = from_hex("1234567890abcdef");
    uint8_t out[64] = {};
    // Starts at a value no test expects, so a check for 0 shows that the engine has written it.
    uint32_t produced = 99;

    // Sets the schedule for one direction and loads the IV. It must run before encrypt() or
    // decrypt(), and must be called again to change direction.
    void start(bool encrypt) {
        (encrypt ? cc_des_encrypt_init : cc_des_decrypt_init)(&ctx, key.data(), iv.data());
    }
    // The same block function serves here and in decrypt(), because the direction lies in the
    // schedule. Output goes to the start of out on every call, so a test must copy earlier output
    // before it calls again.
    int encrypt(const bytes& in, uint32_t space = 64) {
        return cc_cbc_encrypt_update(&ctx.cbc, &ctx.schedule, cc_des_block, out, &produced, space,
                                     in.data(), uint32_t(in.size()));
    }
    // Takes the output address as an argument so that a test can decrypt into a buffer of its own.
    int decrypt(const bytes& in, uint8_t* where, uint32_t space = 64) {
        return cc_cbc_decrypt_update(&ctx.cbc, &ctx.schedule, cc_des_block, where, &produced,
                                     space, in.data(), uint32_t(in.size()));
    }
};

// Seven bytes make no block, so nothing comes out and they wait in the context. The final refuses
// them, but still drops the held bytes and puts the chain back to the IV, so the context can take
// a new message after the error.
TEST_F(des_cbc, PartialBlockIsHeldAndRefusedAtTheEnd) {
    start(true);
    ASSERT_EQ(encrypt(bytes(7, 1)), cc_int_ok);
    EXPECT_EQ(produced, 0u);
    EXPECT_EQ(ctx.cbc.held, 7u);
    EXPECT_EQ(cc_cbc_encrypt_final(&ctx.cbc), cc_int_length);
    EXPECT_EQ(cc_error_to_api(cc_int_length), cc_err_data_length);
    EXPECT_EQ(ctx.cbc.held, 0u);
    EXPECT_EQ(to_hex(ctx.cbc.chain, 8), to_hex(iv));
}

// After a final the next message needs no new init. The first message is sent as two single blocks
// and the second in one call, and both must give the same 16 bytes; had the chain stayed at the
// last ciphertext block, the second would differ.
TEST_F(des_cbc, MessagesRestartFromTheIv) {
    start(true);
    // random_bytes takes the generator by reference, so a temporary will not do directly;
    // dereferencing the pointer gives it an object that lives to the end of the statement. The
    // seed is fixed.
    const bytes data = random_bytes(*std::make_unique<std::mt19937>(3), 16);
    ASSERT_EQ(encrypt(bytes(data.begin(), data.begin() + 8)), cc_int_ok);
    // Saved now because the next call writes to the start of out again.
    const std::string first = to_hex(out, 8);
    ASSERT_EQ(encrypt(bytes(data.begin() + 8, data.end())), cc_int_ok);
    const std::string whole = first + to_hex(out, 8);
    ASSERT_EQ(cc_cbc_encrypt_final(&ctx.cbc), cc_int_ok);
    ASSERT_EQ(encrypt(data), cc_int_ok);
    EXPECT_EQ(to_hex(out, 16), whole);
    EXPECT_EQ(whole, to_hex(nettle_des_cbc(key, iv, data, true)));
}

// The two directions report a lack of space differently: encryption sets produced to the 16 bytes
// it needs, decryption sets it to 0. The refused encryption leaves nothing held, so its input was
// not taken.
TEST_F(des_cbc, ShortOutputSpace) {
    start(true);
    EXPECT_EQ(encrypt(bytes(16, 0), 8), cc_int_output_small);
    EXPECT_EQ(produced, 16u);  // the size needed
    EXPECT_EQ(ctx.cbc.held, 0u);
    start(false);
    EXPECT_EQ(decrypt(bytes(16, 0), out, 8), cc_int_output_small);
    EXPECT_EQ(produced, 0u);
    // A decrypt final with more held bytes than space.
    ASSERT_EQ(decrypt(bytes(5, 0), out), cc_int_ok);
    // Five bytes are held and the space is four, so the lack of space is reported. With enough
    // space a held partial block gives cc_int_length, as the next test shows, so space is checked
    // before length. The held bytes are dropped in this case too.
    EXPECT_EQ(cc_cbc_decrypt_final(&ctx.cbc, &ctx.schedule, cc_des_block, out, &produced, 4),
              cc_int_output_small);
    EXPECT_EQ(ctx.cbc.held, 0u);
}

TEST_F(des_cbc, DecryptionHoldsAndCompletesBlocks) {
    const bytes plain = random_bytes(*std::make_unique<std::mt19937>(4), 16);
    const bytes cipher = nettle_des_cbc(key, iv, plain, true);
    start(false);
    // Of the 12 bytes the first 8 are decrypted and 4 are held, and those make the final below
    // fail.
    ASSERT_EQ(decrypt(bytes(cipher.begin(), cipher.begin() + 12), out), cc_int_ok);
    EXPECT_EQ(produced, 8u);
    EXPECT_EQ(cc_cbc_decrypt_final(&ctx.cbc, &ctx.schedule, cc_des_block, out, &produced, 64),
              cc_int_length);
    EXPECT_EQ(ctx.cbc.held, 0u);
    // Starts the message over after the failed final. The plaintext can come out right only if
    // that final put the chain back to the IV and dropped the four held bytes.
    ASSERT_EQ(decrypt(bytes(cipher.begin(), cipher.begin() + 5), out), cc_int_ok);
    EXPECT_EQ(produced, 0u);
    // The 5 held bytes and these 11 make 16, so both blocks come out of this one call, more than
    // its own input.
    ASSERT_EQ(decrypt(bytes(cipher.begin() + 5, cipher.end()), out), cc_int_ok);
    EXPECT_EQ(produced, 16u);
    EXPECT_EQ(to_hex(out, 16), to_hex(plain));
    EXPECT_EQ(cc_cbc_decrypt_final(&ctx.cbc, &ctx.schedule, cc_des_block, out, &produced, 64),
              cc_int_ok);
    EXPECT_EQ(produced, 0u);
    // In place, no bytes held.
    bytes in_place = cipher;
    ASSERT_EQ(decrypt(cipher, in_place.data()), cc_int_ok);
    EXPECT_EQ(to_hex(in_place), to_hex(plain));
}

// Follows one object through its errors in order: update before init, too little space, a partial
// block at the end, and choosers without a fitting method.
TEST(CipherHandler, ObjectLevelErrors) {
    const bytes iv(8, 0), key(8, 0x13);
    algorithm_holder alg;
    key_holder k;
    ASSERT_EQ(cc_algorithm_set_info(alg.object, cc_alginfo_des_cbc, iv.data()), cc_ok);
    ASSERT_EQ(k.set_bytes(key), cc_ok);
    uint8_t out[32];
    uint32_t produced = 0;
    const uint8_t in[16] = {};
    EXPECT_EQ(cc_encrypt_update(alg.object, out, &produced, 32, in, 8, nullptr, nullptr),
              cc_err_not_initialised);
    ASSERT_EQ(cc_encrypt_init(alg.object, k.key, cc_chooser_des, nullptr), cc_ok);
    // Too little space is not fatal: the next update on the same object succeeds without a new
    // init. Its three bytes are then what the final refuses.
    EXPECT_EQ(cc_encrypt_update(alg.object, out, &produced, 8, in, 16, nullptr, nullptr),
              cc_err_output_small);
    ASSERT_EQ(cc_encrypt_update(alg.object, out, &produced, 32, in, 3, nullptr, nullptr), cc_ok);
    EXPECT_EQ(cc_encrypt_final(alg.object, out, &produced, 32, nullptr, nullptr),
              cc_err_data_length);
    // A chooser without a DES method for the direction.
    const cc_method* const rc5_only[] = {&cc_method_rc5_cbc_encrypt, nullptr};
    // The method in this chooser has the right direction but belongs to another info type, so the
    // walk passes over it.
    EXPECT_EQ(cc_encrypt_init(alg.object, k.key, rc5_only, nullptr), cc_err_no_method);
    EXPECT_EQ(cc_encrypt_update(alg.object, out, &produced, 32, in, 8, nullptr, nullptr),
              cc_err_not_initialised);
    // Here the info type fits and the direction does not, which must give the same status as a
    // foreign type.
    const cc_method* const encrypt_only[] = {&cc_method_des_cbc_encrypt, nullptr};
    EXPECT_EQ(cc_decrypt_init(alg.object, k.key, encrypt_only, nullptr), cc_err_no_method);
}

// ---- block-mode handler and ECB, over a test block cipher made of DES on each 8-byte half

template <uint32_t Size>
struct des_blocks {
    // The context is one DES schedule whatever the block size, since both halves of a 16-byte
    // block use the same key.
    static int size(uint32_t* out, const void*, const void*, const cc_method*, cc_owner_context*) {
        *out = sizeof(cc_des_schedule);
        return 0;
    }
    // Picks the schedule by the method's direction, 1 for encryption and 0 for decryption. That is
    // why a single ops table is enough for both methods of a size.
    static int init(void* c, const void* key, const void*, const void*, const cc_method* method,
                    cc_owner_context*, cc_caller_context*) {
        auto* s = static_cast<cc_des_schedule*>(c);
        const auto* k = static_cast<const uint8_t*>(key);
        return method->direction ? cc_des_encrypt_schedule(s, k) : cc_des_decrypt_schedule(s, k);
    }
    // Enciphers each 8 bytes on their own, with no link between the halves. A 16-byte block thus
    // equals two blocks of DES-ECB, which makes nettle_des_ecb a valid reference for both sizes.
    static int block(void* c, uint8_t* out, const uint8_t* in) {
        for (uint32_t i = 0; i < Size; i += 8) cc_des_block(c, out + i, in + i);
        return 0;
    }
    static int block_size(void*, uint32_t* out) {
        *out = Size;
        return 0;
    }
    // The block function stands in both the encrypt and the decrypt slot, because the schedule
    // built by init already carries the direction.
    static constexpr cc_block_cipher_method_ops ops = {size, init, block, block, block_size,
                                                       nullptr, 0};
};

// An info type that keeps the mode's block size and makes the block-mode handler.
int keep_block_size(const cc_alginfo_type* type, cc_algorithm* object, const void* info) {
    void* word = nullptr;
    const int status = cc_reslist_alloc_copy(&object->blocks, &word, info, 4);
    return status == cc_ok ? cc_info_push(object, type, word) : status;
}
// Reading the info back is not needed by these tests, so it is refused with a status instead of
// leaving the slot empty.
int get_nothing(const cc_alginfo_type*, void**, cc_algorithm*) { return cc_err_unsupported; }
const cc_alginfo_class_ops blockmode_class = {keep_block_size, cc_blockmode_handler_make,
                                              get_nothing};
const cc_alginfo_type block_test_type = {&blockmode_class, nullptr, nullptr, {}, nullptr, nullptr};
// The getter that the tests pass to cc_algorithm_set_info. It hands out the descriptor's address
// and says by its return value that the info belongs to algorithm objects and not to keys.
int block_test_info(const void** descriptor) {
    *descriptor = &block_test_type;
    return cc_class_algorithm;
}

// The second field is the direction that des_blocks::init reads, and the key info asks for raw DES
// key bytes, which is why a 5-byte key is refused further down.
const cc_method des8_encrypt = {&block_test_type, 1, &cc_keyinfo_des_raw, &des_blocks<8>::ops};
const cc_method des8_decrypt = {&block_test_type, 0, &cc_keyinfo_des_raw, &des_blocks<8>::ops};
const cc_method des16_encrypt = {&block_test_type, 1, &cc_keyinfo_des_raw, &des_blocks<16>::ops};
const cc_method des16_decrypt = {&block_test_type, 0, &cc_keyinfo_des_raw, &des_blocks<16>::ops};
// Holds the block cipher and the mode together, for both directions. An encryption needs one
// method of each kind from the list: the cipher for the blocks and ECB for the way they are strung
// together.
const cc_method* const chooser8[] = {&des8_encrypt, &des8_decrypt, &cc_method_ecb_encrypt,
                                     &cc_method_ecb_decrypt, nullptr};
const cc_method* const chooser16[] = {&des16_encrypt, &des16_decrypt, &cc_method_ecb_encrypt,
                                      &cc_method_ecb_decrypt, nullptr};

// Messages have 0 to 11 blocks of either size. With 16-byte blocks a message may be handed over in
// pieces that end on a DES block but inside a cipher block, which an 8-byte size alone would not
// reach.
TEST(BlockModeHandler, EcbMatchesNettleInRandomPieces) {
    std::mt19937 rng(197);
    for (uint32_t block_size : {8u, 16u}) {
        for (int trial = 0; trial < 150; ++trial) {
            const bytes key = random_bytes(rng, 8);
            const bytes data = random_bytes(rng, block_size * (rng() % 12));
            for (bool encrypt : {true, false}) {
                algorithm_holder alg;
                key_holder k;
                ASSERT_EQ(cc_algorithm_set_info(alg.object, block_test_info, &block_size), cc_ok);
                ASSERT_EQ(k.set_bytes(key), cc_ok);
                const run_result r = run_cipher(alg.object, k.key,
                                                block_size == 8 ? chooser8 : chooser16, encrypt,
                                                data, random_pieces(rng, uint32_t(data.size())));
                ASSERT_EQ(r.status, cc_ok);
                ASSERT_EQ(to_hex(r.output), to_hex(nettle_des_ecb(key, data, encrypt)));
            }
        }
    }
}

// The calls build on one another: 10 bytes give nothing, 6 more complete a block of 16, and 5
// further bytes are a partial block that the final refuses.
TEST(BlockModeHandler, HeldBytesSizesAndRefusals) {
    const uint32_t sixteen = 16;
    algorithm_holder alg;
    key_holder k;
    ASSERT_EQ(cc_algorithm_set_info(alg.object, block_test_info, &sixteen), cc_ok);
    ASSERT_EQ(k.set_bytes(bytes(8, 0x31)), cc_ok);
    ASSERT_EQ(cc_encrypt_init(alg.object, k.key, chooser16, nullptr), cc_ok);
    uint8_t out[64];
    uint32_t produced = 9;
    const bytes in(32, 0x5a);
    ASSERT_EQ(cc_encrypt_update(alg.object, out, &produced, 64, in.data(), 10, nullptr, nullptr), cc_ok);
    EXPECT_EQ(produced, 0u);
    ASSERT_EQ(cc_encrypt_update(alg.object, out, &produced, 64, in.data(), 6, nullptr, nullptr), cc_ok);
    EXPECT_EQ(produced, 16u);
    ASSERT_EQ(cc_encrypt_update(alg.object, out, &produced, 64, in.data(), 5, nullptr, nullptr), cc_ok);
    EXPECT_EQ(cc_encrypt_final(alg.object, out, &produced, 64, nullptr, nullptr), cc_err_data_length);
    // The 5 bytes held before the failed final still count here: 5 + 11 = 16, one more than the 15
    // offered. Eleven bytes alone would complete no block and need no space, so unlike the CBC
    // engine this handler keeps held bytes when the final fails.
    EXPECT_EQ(cc_encrypt_update(alg.object, out, &produced, 15, in.data(), 11, nullptr, nullptr),
              cc_err_output_small);

    // The mode's block size (16) differs from the cipher's (8).
    EXPECT_EQ(cc_encrypt_init(alg.object, k.key, chooser8, nullptr), cc_err_malformed);
    // The object had a working cipher before the refused init. It must not go on with it, so the
    // update is refused until a later init succeeds.
    EXPECT_EQ(cc_encrypt_update(alg.object, out, &produced, 64, in.data(), 16, nullptr, nullptr),
              cc_err_not_initialised);
    // No key of the right size for the block cipher.
    key_holder short_key;
    ASSERT_EQ(short_key.set_bytes(bytes(5, 1)), cc_ok);
    EXPECT_EQ(cc_encrypt_init(alg.object, short_key.key, chooser16, nullptr), cc_err_key_material);
}

// Calls the ECB loop directly, without the handler that normally holds back partial blocks. Of 20
// bytes one block of 16 is done; the last 4 are neither processed nor counted, and the zeros in
// out show that nothing was written there.
TEST(BlockModeHandler, EcbLoopLeavesTheTail) {
    cc_ecb_ctx ecb{};
    const uint32_t sixteen = 16;
    // Sets the block size and the scratch buffer that the loop works with; the size is passed as
    // the mode's info.
    ASSERT_EQ(cc_ecb_encrypt_ops.init(&ecb, nullptr, &sixteen, nullptr, nullptr, nullptr, nullptr), 0);
    cc_des_schedule s;
    const bytes key(8, 0x44);
    cc_des_encrypt_schedule(&s, key.data());
    const bytes in(20, 7);
    uint8_t out[20] = {};
    uint32_t produced = 0;
    EXPECT_EQ(cc_ecb_encrypt_blocks(&ecb, &des_blocks<16>::ops, &s, out, &produced, in.data(), 20), 0);
    EXPECT_EQ(produced, 16u);
    EXPECT_EQ(to_hex(out, 16), to_hex(nettle_des_ecb(key, bytes(16, 7), true)));
    EXPECT_EQ(to_hex(out + 16, 4), "00000000");
    EXPECT_EQ(cc_ecb_encrypt_ops.parameter(&ecb), cc_int_not_supported);
    // The context was set up by hand and not by an object, so the test itself has to release the
    // scratch buffer, with the size it was made for.
    cc_mem_wipe_free(ecb.scratch, ecb.block_size);
    // A zero-filled context stands for one whose init has not run; asking for its block size must
    // give a state error and not the size 0.
    cc_ecb_ctx empty{};
    uint32_t size = 0;
    EXPECT_EQ(cc_ecb_encrypt_ops.block_size(&empty, &size), cc_int_state);
}

// Every allocation of a cipher run failing in turn: 518 or success, nothing leaked or reused.
TEST(AllocationFailure, CipherRuns) {
    // The 48 bytes are whole blocks for both block sizes, six of 8 or three of 16, so no run can
    // fail for its length. The 16-byte key serves all roads, and each takes as many bytes of it as
    // it needs.
    const bytes key(16, 0x21), iv(8, 3), data(48, 0x77);
    const uint32_t sixteen = 16;
    const cc_rc5_cbc_params params = rc5_params(12, iv);
    struct road {
        cc_info_getter info;
        const void* value;
        cc_chooser chooser;
        uint32_t key_length;
    };
    for (const road& r : {road{cc_alginfo_rc5_cbc, &params, cc_chooser_rc5, 16},
                          road{cc_alginfo_des_cbc, iv.data(), cc_chooser_des, 8},
                          road{block_test_info, &sixteen, chooser16, 8}}) {
        for (bool encrypt : {true, false}) {
            for_every_allocation(
                [&] {
                    // Both pointers start as null because the two destroy calls below run on every
                    // path, even when a create failed.
                    cc_algorithm* object = nullptr;
                    cc_key* k = nullptr;
                    // Failures are passed on through status and not by ASSERT or an early return.
                    // The objects must be released whichever step failed, and the status has to
                    // reach for_every_allocation, which checks it against the list given below.
                    int status = cc_algorithm_create(&object);
                    if (status == cc_ok) status = cc_key_create(&k);
                    // The cast is needed because cc_bytes holds a pointer to non-const bytes while
                    // the key here is const.
                    cc_bytes raw{const_cast<uint8_t*>(key.data()), r.key_length};
                    if (status == cc_ok) status = cc_key_set_info(k, cc_keyinfo_bytes, &raw);
                    if (status == cc_ok) status = cc_algorithm_set_info(object, r.info, r.value);
                    if (status == cc_ok) {
                        // Twice through one object: the second init replaces the first's state.
                        for (int round = 0; round < 2 && status == cc_ok; ++round) {
                            status = run_cipher(object, k, r.chooser, encrypt, data).status;
                        }
                    }
                    cc_key_destroy(&k);
                    cc_algorithm_destroy(&object);
                    return status;
                },
                {cc_err_memory});
        }
    }
}

}  // namespace
