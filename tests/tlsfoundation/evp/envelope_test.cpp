// The digest and cipher envelope: block-buffered update, decryption with a held-back block and
// its padding check, the name registry with aliases, the pass-phrase key derivation, context
// re-use, and the refusals that keep a cipher from running without a key schedule.
#include <gtest/gtest.h>

#include <cstring>

#include "common/cipher/aes.h"
#include "common/evp/descriptors.h"
#include "common/evp/evp.h"
#include "crypto/pubkey/evp_pkey.h"
#include "startup/evp_names.h"
#include "tests/tlsfoundation/evp/crypto_test_support.h"

namespace {

using namespace crypto_test;

// Each test gets its own start-up from ToolkitTest, so names it adds or clears are dealt with by
// the shutdown and start-up between tests.
class Envelope : public ToolkitTest {};

TEST_F(Envelope, UpdateBuffersPartialBlocks) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_NEW();
    const Bytes key = hex("0123456789abcdef"), iv = hex("1234567890abcdef");
    ASSERT_EQ(EVP_ENCRYPTINIT(ctx, EVP_find_cipher_by_name("DES-CBC"), key.data(), iv.data()), 1);
    uint8_t out[32];
    // The 99 shows that the update itself writes the 0 expected below, rather than leaving n
    // alone.
    size_t n = 99;
    // hex skips the space, so this is 10 bytes: one DES block of 8 and 2 more.
    const Bytes text = hex("4e6f772069732074 6865");
    ASSERT_EQ(EVP_CIPHER_UPDATE(ctx, out, &n, text.data(), 5), 1);
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(EVP_CIPHER_UPDATE(ctx, out, &n, text.data() + 5, 5), 1);
    // The first 5 bytes were held, so 5 + 5 = 10 are now at hand: one block of 8 comes out and 2
    // bytes stay buffered.
    EXPECT_EQ(n, 8u);
    EXPECT_EQ(ctx->buffered, 2);
    EXPECT_EQ(to_hex(out, 8), "e5c7cdde872bf27c");
    EVP_CIPHER_CTX_RELEASE(ctx);
}

// Encrypts whole blocks with DES-CBC (no padding is added by the envelope).
Bytes des_cbc(const Bytes& plain, bool encrypt) {
    // The input must be a multiple of 8 bytes. run_cipher calls update only, so a shorter tail
    // would stay buffered and be missing from the result.
    return run_cipher("DES-CBC", hex("0123456789abcdef"), hex("1234567890abcdef"), encrypt, plain);
}

// Outcome of a decryption run to its final call. error is the entry taken from the error queue, 0
// when there was none, and plain collects the output of the updates and the final.
struct DecryptResult {
    int ok;
    Bytes plain;
    uint32_t error;
};

DecryptResult decrypt_with_final(const Bytes& cipher, std::vector<size_t> pieces = {}) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_NEW();
    const Bytes key = hex("0123456789abcdef"), iv = hex("1234567890abcdef");
    EXPECT_EQ(EVP_DECRYPTINIT(ctx, EVP_find_cipher_by_name("DES-CBC"), key.data(), iv.data()), 1);
    Bytes out(cipher.size() + 16);
    size_t produced = 0, at = 0, n = 0;
    // The total length is added as a last piece, and the clamp in the loop turns it into whatever
    // is left. For 16 bytes and pieces {1, 1, 13} the updates get 1, 1, 13 and 1 bytes.
    pieces.push_back(cipher.size());
    for (size_t piece : pieces) {
        piece = std::min(piece, cipher.size() - at);
        EXPECT_EQ(EVP_DECRYPT_UPDATE(ctx, out.data() + produced, &n, cipher.data() + at, piece), 1);
        at += piece;
        produced += n;
    }
    DecryptResult r;
    r.ok = EVP_DECRYPTFINAL(ctx, out.data() + produced, &n);
    produced += n;
    out.resize(produced);
    r.plain = out;
    // Taking the error also removes it, so that the next case starts without it.
    r.error = ERR_take_error();
    EVP_CIPHER_CTX_RELEASE(ctx);
    return r;
}

TEST_F(Envelope, DecryptHoldsTheLastBlockBackForFinal) {
    const Bytes padded = hex("4e6f772069732074 6865207469030303");  // 13 bytes and 3 bytes of padding
    const Bytes cipher = des_cbc(padded, true);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_NEW();
    const Bytes key = hex("0123456789abcdef"), iv = hex("1234567890abcdef");
    ASSERT_EQ(EVP_DECRYPTINIT(ctx, EVP_find_cipher_by_name("DES-CBC"), key.data(), iv.data()), 1);
    uint8_t out[32];
    size_t n = 0;
    ASSERT_EQ(EVP_DECRYPT_UPDATE(ctx, out, &n, cipher.data(), 16), 1);
    // Both blocks are complete, yet only 8 bytes come out: update cannot know whether more input
    // follows, and the last block must not be released before its padding has been checked.
    EXPECT_EQ(n, 8u);
    size_t m = 0;
    ASSERT_EQ(EVP_DECRYPTFINAL(ctx, out + n, &m), 1);
    // The held block ends in three bytes of 03, so final gives back 8 - 3 = 5 bytes; with the 8
    // from update that makes the 13 of the message.
    EXPECT_EQ(m, 5u);
    EXPECT_EQ(Bytes(out, out + n + m), Bytes(padded.begin(), padded.begin() + 13));
    EVP_CIPHER_CTX_RELEASE(ctx);
}

TEST_F(Envelope, PaddingCheck) {
    const Bytes first = hex("0011223344556677");
    // The last byte p must lie between 1 and 8, and the last p bytes must all equal p; then 8 - p
    // bytes are kept. "...030302" fails because p = 2 and the byte before it is 03, "...020303"
    // because p = 3 and the third byte from the end is 02, and 09 because it exceeds the block.
    const struct {
        const char* last_block;
        int ok;
        size_t kept;  // plaintext bytes of the last block
        uint32_t error;
    } cases[] = {
        {"a1a2a3a4a5a6a701", 1, 7, 0},
        {"a1a2a3a4a5030303", 1, 5, 0},
        {"0808080808080808", 1, 0, 0},
        {"a1a2a3a4a5a6a709", 0, 0, ERR_PACK(ERR_LIB_EVP, EVP_F_EVP_DECRYPTFINAL, EVP_R_BAD_DECRYPT)},
        {"a1a2a3a4a5030302", 0, 0, ERR_PACK(ERR_LIB_EVP, EVP_F_EVP_DECRYPTFINAL, EVP_R_BAD_DECRYPT)},
        {"a1a2a3a4a5020303", 0, 0, ERR_PACK(ERR_LIB_EVP, EVP_F_EVP_DECRYPTFINAL, EVP_R_BAD_DECRYPT)},
        // A padding byte of 0 is no padding at all.
        {"a1a2a3a4a5a6a700", 0, 0, ERR_PACK(ERR_LIB_EVP, EVP_F_EVP_DECRYPTFINAL, EVP_R_BAD_DECRYPT)},
        {"ffffffffffffffff", 0, 0, ERR_PACK(ERR_LIB_EVP, EVP_F_EVP_DECRYPTFINAL, EVP_R_BAD_DECRYPT)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.last_block);
        Bytes plain = first;
        const Bytes last = hex(c.last_block);
        plain.insert(plain.end(), last.begin(), last.end());
        // The pieces give one whole update, a cut inside the first block, a cut on the block edge,
        // and single bytes with a cut just before the end. The held-back block must come out the
        // same for each.
        for (auto pieces : {std::vector<size_t>{}, std::vector<size_t>{3}, std::vector<size_t>{8}, {1, 1, 13}}) {
            // des_cbc adds no padding, so the last block is encrypted exactly as the table has it,
            // malformed padding included.
            const DecryptResult r = decrypt_with_final(des_cbc(plain, true), pieces);
            EXPECT_EQ(r.ok, c.ok);
            EXPECT_EQ(r.error, c.error);
            if (c.ok) {
                // The first block is kept whole, hence the 8, followed by the bytes of the last
                // block that precede the padding.
                EXPECT_EQ(r.plain, Bytes(plain.begin(), plain.begin() + 8 + std::ptrdiff_t(c.kept)));
            }
        }
    }
}

TEST_F(Envelope, FinalNeedsAWholeHeldBlock) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_NEW();
    const Bytes key = hex("0123456789abcdef"), iv = hex("1234567890abcdef"), five(5, 1);
    ASSERT_EQ(EVP_DECRYPTINIT(ctx, EVP_find_cipher_by_name("DES-CBC"), key.data(), iv.data()), 1);
    uint8_t out[16];
    size_t n = 0;
    // Five bytes do not fill a DES block, so nothing is decrypted and final has no complete block
    // whose padding it could check.
    ASSERT_EQ(EVP_DECRYPT_UPDATE(ctx, out, &n, five.data(), 5), 1);
    EXPECT_EQ(EVP_DECRYPTFINAL(ctx, out, &n), 0);
    EXPECT_EQ(ERR_take_error(), ERR_PACK(ERR_LIB_EVP, EVP_F_EVP_DECRYPTFINAL, EVP_R_WRONG_FINAL_BLOCK_LENGTH));
    // Stream ciphers and the CFB and OFB modes have nothing to finish.
    ASSERT_EQ(EVP_DECRYPTINIT(ctx, EVP_find_cipher_by_name("DES-CFB"), key.data(), iv.data()), 1);
    // The context has been bound anew without a wipe, and the five bytes left from the CBC run
    // must not make this call fail.
    EXPECT_EQ(EVP_DECRYPTFINAL(ctx, out, &n), 1);
    EXPECT_EQ(n, 0u);
    EVP_CIPHER_CTX_RELEASE(ctx);
}

TEST_F(Envelope, NamesAndAliases) {
    // Descriptors are compared by address: an alias must lead to the very object that the accessor
    // returns, not to an equal one.
    EXPECT_EQ(EVP_find_digest_by_name("ssl3-md5"), MD5_DIGEST_signing());
    EXPECT_EQ(EVP_find_digest_by_name("ssl2-md5"), MD5_DIGEST_signing());
    EXPECT_EQ(EVP_find_digest_by_name("md5WithRSAEncryption"), MD5_DIGEST_signing());
    EXPECT_EQ(EVP_find_digest_by_name("RSA-MD2"), MD2_DIGEST_signing());
    EXPECT_EQ(EVP_find_digest_by_name("RSA-SHA1-2"), SHA1_DIGEST_signing());
    EXPECT_EQ(EVP_find_digest_by_name("sha1WithRSAEncryption"), SHA1_DIGEST_signing());
    // "dss1" -> "DSA-SHA1" -> "DSA": two alias steps.
    EXPECT_EQ(EVP_find_digest_by_name("dss1"), DSA_SHA1_DIGEST());
    // Asking with NAME_ALIAS returns the alias entry itself, whose value is the next name in the
    // chain rather than a descriptor. That is why the result is cast to text.
    EXPECT_STREQ(static_cast<const char*>(NAME_REGISTRY_get("dss1", NAME_KIND_DIGEST | NAME_ALIAS)), "DSA-SHA1");
    // The conditional turns an unexpected hit into the name, so that a failure prints which one
    // was found.
    for (const char* missing : {"blowfish", "bf", "IDEA", "rc5", "CAST", "ripemd", "nonsense"})
        EXPECT_EQ(EVP_find_cipher_by_name(missing) ? missing : nullptr, nullptr);
    EXPECT_EQ(EVP_find_digest_by_name("rmd160"), nullptr);
    EXPECT_EQ(EVP_find_digest_by_name(nullptr), nullptr);
    // Kinds are separate: a cipher name is no digest.
    EXPECT_EQ(EVP_find_digest_by_name("DES-CBC"), nullptr);
    EXPECT_EQ(EVP_find_cipher_by_name("des3"), DES_EDE3_CBC_CIPHER());
    EXPECT_EQ(EVP_find_cipher_by_name("DESX"), DESX_CBC_CIPHER());
}

TEST_F(Envelope, EveryBuiltInCipherIsFoundByItsShortAndLongName) {
    const struct {
        const char* short_name;
        const char* long_name;
    } names[] = {
        {"UNDEF", "undefined"},         {"RC2-ECB", "rc2-ecb"},           {"RC2-CFB", "rc2-cfb"},
        {"RC2-OFB", "rc2-ofb"},         {"RC2-CBC", "rc2-cbc"},           {"RC2-40-CBC", "rc2-40-cbc"},
        {"RC4", "rc4"},                 {"RC4-40", "rc4-40"},             {"DES-CBC", "des-cbc"},
        {"DES-ECB", "des-ecb"},         {"DES-CFB", "des-cfb"},           {"DES-OFB", "des-ofb"},
        {"DES-EDE3-CBC", "des-ede3-cbc"}, {"DES-EDE3", "des-ede3"},       {"DES-EDE3-CFB", "des-ede3-cfb"},
        {"DES-EDE3-OFB", "des-ede3-ofb"}, {"DES-EDE-CBC", "des-ede-cbc"}, {"DES-EDE", "des-ede"},
        {"DES-EDE-CFB", "des-ede-cfb"}, {"DES-EDE-OFB", "des-ede-ofb"},   {"DESX-CBC", "desx-cbc"},
        {"AES128-CBC", "aes128-cbc"},   {"AES192-CBC", "aes192-cbc"},     {"AES256-CBC", "aes256-cbc"},
        {"AES128-OFB", "aes128-ofb"},   {"AES192-OFB", "aes192-ofb"},     {"AES256-OFB", "aes256-ofb"},
        {"AES128-CFB", "aes128-cfb"},   {"AES192-CFB", "aes192-cfb"},     {"AES256-CFB", "aes256-cfb"},
        {"AES128-ECB", "aes128-ecb"},   {"AES192-ECB", "aes192-ecb"},     {"AES256-ECB", "aes256-ecb"},
    };
    for (const auto& n : names) {
        const EVP_CIPHER* c = EVP_find_cipher_by_name(n.short_name);
        EXPECT_NE(c, nullptr) << n.short_name;
        // Both spellings have to give the same descriptor, not merely some cipher.
        EXPECT_EQ(EVP_find_cipher_by_name(n.long_name), c) << n.long_name;
    }
    EXPECT_EQ(EVP_find_cipher_by_name("UNDEF"), NULL_CIPHER());
}

TEST_F(Envelope, AliasChainsStopAfterTenSteps) {
    static const char* const chain[] = {"c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9", "c10", "c11"};
    ASSERT_EQ(NAME_REGISTRY_add("c0", NAME_KIND_CIPHER, AES128_CBC_CIPHER()), 1);
    // The existing name comes first and the new alias second, so c1 points to c0, c2 to c1 and so
    // on; cN is N steps away from the descriptor.
    for (int i = 1; i < 12; ++i) ASSERT_EQ(EVP_register_cipher_alias(chain[i - 1], chain[i]), 1);
    EXPECT_EQ(EVP_find_cipher_by_name("c10"), AES128_CBC_CIPHER());  // ten alias steps
    EXPECT_EQ(EVP_find_cipher_by_name("c11"), nullptr);              // the eleventh gives null
    // A later entry of the same kind and name replaces the earlier one; removal forgets it.
    ASSERT_EQ(NAME_REGISTRY_add("c0", NAME_KIND_CIPHER, DES_CBC_CIPHER()), 1);
    // Aliases store names and are followed at each lookup, so c3, three steps from c0, sees the
    // new descriptor without being registered again.
    EXPECT_EQ(EVP_find_cipher_by_name("c3"), DES_CBC_CIPHER());
    EXPECT_EQ(NAME_REGISTRY_remove("c0", NAME_KIND_CIPHER), 1);
    // The aliases are still registered, but the chain now ends at a name that has no entry, which
    // gives null.
    EXPECT_EQ(EVP_find_cipher_by_name("c3"), nullptr);
    // The second removal finds nothing and says so with 0.
    EXPECT_EQ(NAME_REGISTRY_remove("c0", NAME_KIND_CIPHER), 0);
}

TEST_F(Envelope, ClearingTheRegistryForgetsEveryName) {
    EVP_clear_name_registry();
    EXPECT_EQ(EVP_find_cipher_by_name("DES-CBC"), nullptr);
    EXPECT_EQ(EVP_find_digest_by_name("MD5"), nullptr);
    // Registering one descriptor is enough for the lookup by "md5" below. It is the plain
    // descriptor, where start-up had registered the signing one.
    EXPECT_EQ(EVP_register_digest(MD5_DIGEST_plain()), 1);
    EXPECT_EQ(EVP_find_digest_by_name("md5"), MD5_DIGEST_plain());
    EXPECT_EQ(EVP_find_digest_by_name("RSA-MD5"), nullptr);  // the plain digest has no key type
}

// Reference: round 1 digests (data, salt), later rounds (previous output, data, salt).
Bytes md5_of(const Bytes& a) {
    // The reference uses only the digest calls, so an error in the key derivation cannot hide in
    // it.
    EVP_MD_CTX* c = EVP_MD_CTX_NEW();
    EVP_DIGESTINIT(c, EVP_find_digest_by_name("MD5"));
    EVP_DIGESTADD(c, a.data(), a.size());
    Bytes out(16);
    EVP_DIGESTFINISH(c, out.data(), nullptr);
    EVP_MD_CTX_RELEASE(c);
    return out;
}
// Joins the parts in order to form the message of one derivation round.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST_F(Envelope, PassPhraseToKey) {
    const Bytes pass = text("secret pass phrase"), salt = hex("0102030405060708");
    const EVP_MD* md5 = EVP_find_digest_by_name("MD5");
    // The key takes 24 bytes and the IV 8, so two MD5 outputs of 16 are needed. d1 fills key bytes
    // 0 to 15, the first half of d2 fills 16 to 23, and the second half of d2 becomes the IV.
    const Bytes d1 = md5_of(cat({pass, salt}));
    const Bytes d2 = md5_of(cat({d1, pass, salt}));
    uint8_t key[24], iv[8];
    // The return value is the key length of the cipher, not the number of bytes derived.
    ASSERT_EQ(EVP_PASSPHRASE_TO_KEY(DES_EDE3_CBC_CIPHER(), md5, salt.data(), pass.data(), pass.size(), 1, key, iv), 24);
    EXPECT_EQ(Bytes(key, key + 24), cat({d1, Bytes(d2.begin(), d2.begin() + 8)}));
    EXPECT_EQ(Bytes(iv, iv + 8), Bytes(d2.begin() + 8, d2.end()));

    // Count 3: each round's output is digested twice more; no salt.
    const Bytes r1 = md5_of(md5_of(md5_of(pass)));
    uint8_t key8[8], iv8[8];
    ASSERT_EQ(EVP_PASSPHRASE_TO_KEY(DES_CBC_CIPHER(), md5, nullptr, pass.data(), pass.size(), 3, key8, iv8), 8);
    EXPECT_EQ(Bytes(key8, key8 + 8), Bytes(r1.begin(), r1.begin() + 8));
    EXPECT_EQ(Bytes(iv8, iv8 + 8), Bytes(r1.begin() + 8, r1.end()));

    // Without a pass phrase only the key length comes back.
    EXPECT_EQ(EVP_PASSPHRASE_TO_KEY(AES256_CBC_CIPHER(), md5, nullptr, nullptr, 0, 1, nullptr, nullptr), 32);
}

TEST_F(Envelope, NewIvWithoutKeyKeepsTheSchedule) {
    const Bytes key = hex("0123456789abcdef"), iv = hex("1234567890abcdef"), plain = hex(
        "4e6f772069732074 68652074696d6520");
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_NEW();
    // The key schedule is built here while the IV is left out; the next call passes only the IV,
    // with null for the cipher and the key, so both must survive from this one.
    ASSERT_EQ(EVP_ENCRYPTINIT(ctx, EVP_find_cipher_by_name("DES-CBC"), key.data(), nullptr), 1);
    ASSERT_EQ(EVP_ENCRYPTINIT(ctx, nullptr, nullptr, iv.data()), 1);
    EXPECT_EQ(std::memcmp(EVP_CIPHER_CTX_iv_field(ctx), iv.data(), 8), 0);
    uint8_t out[16];
    size_t n = 0;
    ASSERT_EQ(EVP_CIPHER_UPDATE(ctx, out, &n, plain.data(), 16), 1);
    // Since the output matches the known ciphertext for this key and IV, the second init has set
    // the IV and left the schedule alone. The first 8 bytes are those of
    // UpdateBuffersPartialBlocks.
    EXPECT_EQ(to_hex(out, n), "e5c7cdde872bf27c43e934008c389c0f");
    EVP_CIPHER_CTX_RELEASE(ctx);
}

// The cipher's own bulk routine refuses to run over a key schedule that no init has built.
TEST_F(Envelope, NoOutputWithoutAKeySchedule) {
    uint8_t in[32] = {}, out[32];
    size_t n = 0;
    const struct {
        const char* name;
        int key_length;  // forced into the context before the keyed init; 0 keeps the cipher's
    } cases[] = {
        {"AES128-CBC", 20}, {"AES128-ECB", 8}, {"AES256-CFB", 17}, {"DES-CBC", 5}, {"DES-EDE3-CBC", 16},
        {"DESX-CBC", 8},   {"RC4", 300},      {"RC2-CBC", -3},    {"AES128-OFB", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_NEW();
        const EVP_CIPHER* cipher = EVP_find_cipher_by_name(c.name);
        // Bound but never keyed.
        ASSERT_EQ(EVP_ENCRYPTINIT(ctx, cipher, nullptr, nullptr), 1);
        EXPECT_EQ(EVP_CIPHER_UPDATE(ctx, out, &n, in, 32), 0);
        // This calls the descriptor's function directly and so bypasses the checks of
        // EVP_CIPHER_UPDATE; the routine has to notice the missing schedule by itself.
        EXPECT_EQ(cipher->cipher(ctx, out, in, 16), 0);
        // A key length the cipher cannot take: init fails and nothing runs.
        ctx->key_length = c.key_length;
        // 300 bytes match the largest length in the table, so that even a cipher that did read the
        // key would stay inside the buffer.
        Bytes long_key(300, 7);
        EXPECT_EQ(EVP_ENCRYPTINIT(ctx, nullptr, long_key.data(), nullptr), 0);
        EXPECT_EQ(EVP_CIPHER_UPDATE(ctx, out, &n, in, 32), 0);
        EXPECT_EQ(n, 0u);
        // The failed init must not leave a schedule that counts as usable, so the direct call is
        // refused as before.
        EXPECT_EQ(cipher->cipher(ctx, out, in, 16), 0);
        EVP_CIPHER_CTX_RELEASE(ctx);
    }
}

TEST_F(Envelope, RefusedRc4KeyLengthIsMarked) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_NEW();
    ASSERT_EQ(EVP_ENCRYPTINIT(ctx, EVP_find_cipher_by_name("RC4"), nullptr, nullptr), 1);
    // RC4 takes keys of up to 256 bytes, so 257 is the first length that is too long.
    ctx->key_length = 257;
    const Bytes key(257, 1);
    EXPECT_EQ(EVP_ENCRYPTINIT(ctx, nullptr, key.data(), nullptr), 0);
    // The refusal overwrites the length with -1, so a caller must set a valid length again before
    // another keyed init.
    EXPECT_EQ(ctx->key_length, -1);
    EVP_CIPHER_CTX_RELEASE(ctx);
}

TEST_F(Envelope, EcbRunsWholeBlocksOnly) {
    const Bytes key(16, 0x2b);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_NEW();
    const EVP_CIPHER* ecb = EVP_find_cipher_by_name("AES128-ECB");
    ASSERT_EQ(EVP_ENCRYPTINIT(ctx, ecb, key.data(), nullptr), 1);
    Bytes in(20, 0x11), out(20, 0xee);
    // Calling the cipher's routine directly skips the envelope's buffering. Of the 20 bytes one
    // block of 16 is encrypted; the last 4 are ignored, and the call still reports success.
    ASSERT_EQ(ecb->cipher(ctx, out.data(), in.data(), 20), 1);
    // The 0xee filling shows that the routine wrote nothing past the whole block.
    EXPECT_EQ(Bytes(out.begin() + 16, out.end()), Bytes(4, 0xee));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), run_cipher(ecb, key, {}, true, Bytes(16, 0x11)));
    EVP_CIPHER_CTX_RELEASE(ctx);
}

TEST_F(Envelope, WipeClearsTheKeyScheduleAndRebindingReusesIt) {
    // The same 24 bytes serve as triple DES key, as DES key and as IV; DES and its IV use just the
    // first 8.
    const Bytes key(24, 0x5a);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_NEW();
    ASSERT_EQ(EVP_ENCRYPTINIT(ctx, EVP_find_cipher_by_name("DES-EDE3-CBC"), key.data(), key.data()), 1);
    // The size is taken before the wipe, so the comparison below covers the schedule as it was
    // when the key was loaded.
    const Bytes zeros(size_t(ctx->schedule_size), 0);
    EXPECT_NE(std::memcmp(ctx->schedule, zeros.data(), zeros.size()), 0);
    void* schedule = ctx->schedule;
    ASSERT_EQ(EVP_CIPHER_CTX_WIPE(ctx), 1);
    // The wipe clears the schedule but keeps its buffer, so the pointer can still be read here and
    // the next init can use it again.
    EXPECT_EQ(std::memcmp(ctx->schedule, zeros.data(), zeros.size()), 0);
    // A cipher with a smaller schedule keeps the buffer.
    ASSERT_EQ(EVP_ENCRYPTINIT(ctx, EVP_find_cipher_by_name("DES-CBC"), key.data(), key.data()), 1);
    EXPECT_EQ(ctx->schedule, schedule);
    // The null cipher holds no schedule and copies.
    ASSERT_EQ(EVP_ENCRYPTINIT(ctx, EVP_find_cipher_by_name("UNDEF"), nullptr, nullptr), 1);
    // Binding a cipher without a schedule drops the buffer, so a schedule pointer saved earlier
    // must not be used after this.
    EXPECT_EQ(ctx->schedule, nullptr);
    uint8_t out[5];
    size_t n = 0;
    // The null cipher holds nothing back, so all five bytes come out of this update although they
    // would not fill a DES block.
    ASSERT_EQ(EVP_CIPHER_UPDATE(ctx, out, &n, reinterpret_cast<const uint8_t*>("hello"), 5), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), "hello");
    EVP_CIPHER_CTX_RELEASE(ctx);
}

TEST_F(Envelope, AccessorsAndDirection) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_NEW();
    // A new context is set to encrypt until an init says otherwise.
    EXPECT_EQ(ctx->encrypt, 1);
    const EVP_CIPHER* aes = EVP_find_cipher_by_name("AES192-CBC");
    const Bytes key(24, 1), iv(16, 2);
    ASSERT_EQ(EVP_CIPHERSETUP(ctx, aes, key.data(), iv.data(), 0), 1);
    EXPECT_EQ(ctx->encrypt, 0);
    // A direction of -1 leaves the current one in place, and the null cipher and key leave those
    // as they are, so only the IV is set.
    ASSERT_EQ(EVP_CIPHERSETUP(ctx, nullptr, nullptr, iv.data(), -1), 1);  // keeps decrypting
    EXPECT_EQ(ctx->encrypt, 0);
    // The first word of a context has to be its cipher pointer, so the order of the context's
    // members matters to this accessor.
    EXPECT_EQ(STRUCT_first_word(ctx), aes);
    EXPECT_EQ(STRUCT_fourth_word(aes), 16);
    EXPECT_EQ(EVP_CIPHER_CTX_key_len(ctx), 24);
    EXPECT_EQ(EVP_CIPHER_CTX_block_len(ctx), 16);
    EXPECT_EQ(EVP_CIPHER_CTX_iv_length(ctx), 16);
    EXPECT_EQ(EVP_CIPHER_CTX_key_len_used(ctx), 24);
    EVP_CIPHER_CTX_RELEASE(ctx);
    EXPECT_EQ(EVP_MD_DIGEST_SIZE(EVP_find_digest_by_name("SHA1")), 20);
    // No cipher at all: nothing to initialise.
    ctx = EVP_CIPHER_CTX_NEW();
    // Null for the cipher means the one already bound, as in the call with -1 above. A new context
    // has none, so the init fails even though a key and an IV are given.
    EXPECT_EQ(EVP_ENCRYPTINIT(ctx, nullptr, key.data(), iv.data()), 0);
    EVP_CIPHER_CTX_RELEASE(ctx);
}

}  // namespace
