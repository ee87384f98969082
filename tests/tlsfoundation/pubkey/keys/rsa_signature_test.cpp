// RSA signatures with DigestInfo: the encoding, a table of malformed signature blocks (each signed
// with the real private key, so only the block's form can make it fail), the envelope's finals, and
// the key holder.
#include "common/err/err.h"
#include "common/lib/lib.h"
#include "tests/tlsfoundation/pubkey/keys/key_test_support.h"

namespace {

using namespace key_test;

// Adds nothing to ToolkitTest but a suite name of its own.
class RsaSignature : public ToolkitTest {};

// The digests of "abc", 20 and 16 bytes long. The envelope test signs the same text and checks it
// against the SHA-1 value.
const Bytes kSha1Abc = hex("a9993e364706816aba3e25717850c26c9cd0d89d");
const Bytes kMd5Abc = hex("900150983cd24fb0d6963f7d28e17f72");

// Encodes into 128 bytes, ample for the digests used here, and cuts the result to the reported
// length. The encoder answers 0 on success.
Bytes digest_info(int type, const Bytes& digest) {
    int32_t oid_length = 0;
    const uint8_t* oid = DigestInfo_oid(type, &oid_length);
    Bytes out(128);
    int32_t length = 0;
    EXPECT_EQ(DigestInfo_encode(out.data(), &length, 128, oid, oid_length, digest.data(),
                                int32_t(digest.size())),
              0);
    out.resize(size_t(length));
    return out;
}

// 00 01 FF... 00 payload, k bytes.
Bytes type1_block(int32_t k, const Bytes& payload) {
    // The payload must not exceed k - 3 bytes, or the unsigned count of FF bytes wraps round. With
    // k = 128 and a 35-byte payload there are 90 of them.
    Bytes b{0, 1};
    b.insert(b.end(), size_t(k) - payload.size() - 3, 0xFF);
    b.push_back(0);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

TEST_F(RsaSignature, DigestInfoEncodings) {
    const Bytes sha1 = digest_info(64, kSha1Abc);
    // 15 bytes of prefix and 20 of digest. The MD5 and MD2 forms have 18 and 16, 34 in all, and
    // differ from each other in one byte of the prefix.
    EXPECT_EQ(sha1.size(), 35u);
    EXPECT_EQ(to_hex(sha1), "3021300906052b0e03021a05000414" + to_hex(kSha1Abc));
    EXPECT_EQ(to_hex(digest_info(4, kMd5Abc)),
              "3020300c06082a864886f70d020505000410" + to_hex(kMd5Abc));
    EXPECT_EQ(to_hex(digest_info(3, kMd5Abc)),
              "3020300c06082a864886f70d020205000410" + to_hex(kMd5Abc));
    // A type without an identifier gives null, and the length pointer may then be null too.
    EXPECT_EQ(DigestInfo_oid(5, nullptr), nullptr);
    // Too small an output: 1, with the size needed.
    int32_t oid_length = 0;
    const uint8_t* oid = DigestInfo_oid(64, &oid_length);
    // One byte less than the 35 needed, the tightest case that must be refused.
    Bytes out(34);
    int32_t length = 0;
    EXPECT_EQ(DigestInfo_encode(out.data(), &length, 34, oid, oid_length, kSha1Abc.data(), 20), 1);
    EXPECT_EQ(length, 35);
}

TEST_F(RsaSignature, MalformedBlocksAreRefused) {
    // Two keys of the same size, so the same malformed blocks are tried under both.
    for (const char* name : {"rsa1024e3", "rsa1024"}) {
        RsaPtr rsa = load_rsa(name);
        const int32_t k = RSA_modulus_size(rsa.get());
        const Bytes info = digest_info(64, kSha1Abc);
        // The block that every single-fault case starts from. It is itself verified at the end,
        // which shows that the changes are what causes the refusals.
        const Bytes good = type1_block(k, info);
        struct Case {
            const char* name;
            Bytes block;
        };
        // Copies the good block and changes one byte, so each such case has a single fault.
        auto with = [&](size_t at, uint8_t v) {
            Bytes b = good;
            b[at] = v;
            return b;
        };
        Bytes trailing = type1_block(
            k - 8, info);  // a short padding leaves room for garbage after the DigestInfo
        // For k = 128 the inner block of 120 bytes still has 82 FF bytes, well over eight. The
        // eight bytes after the DigestInfo are thus the one fault.
        trailing.insert(trailing.end(), {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03, 0x04});
        // These pieces come to 45 bytes for the 35-byte DigestInfo. The insert at index 2 adds 83
        // zeros, so the padding begins with a zero right after the type byte.
        Bytes short_padding{0, 1};
        short_padding.insert(short_padding.end(), 7, 0xFF);
        short_padding.push_back(0);
        short_padding.insert(short_padding.end(), info.begin(), info.end());
        short_padding.insert(short_padding.begin() + 2, size_t(k) - short_padding.size(),
                             0x00);  // zeros, not FF
        Bytes md5_prefix = type1_block(k, [&] {
            Bytes b = digest_info(4, kMd5Abc);
            // Cuts off the 16-byte MD5 digest, keeps its 18-byte prefix and puts the SHA-1 digest
            // behind it, 38 bytes in all.
            b.resize(b.size() - 16);
            b.insert(b.end(), kSha1Abc.begin(), kSha1Abc.end());
            // Mends the two lengths so that the structure is well formed: 36 bytes follow the
            // first two, and the byte at 38 - 21 = 17, just before the digest, says 20. The
            // identifier is then what must be refused.
            b[1] = uint8_t(b.size() - 2);
            b[b.size() - 21] = 20;
            return b;
        }());
        Bytes shifted = type1_block(k - 1, info);  // the block of k - 1 bytes, as a number
        // Puts the type byte at index 2 and not 1. The block is still k bytes long, so its shape
        // is refused and not its size.
        shifted.insert(shifted.begin(), 0);
        // With k = 128 the missing-separator case changes index 128 - 35 - 1 = 92. The FF run then
        // goes straight into the DigestInfo with no zero between them.
        const std::vector<Case> cases = {
            {"block type 2", with(1, 2)},
            {"block type 0", with(1, 0)},
            {"leading byte 01",
             [&] {
                 Bytes b = good;
                 // The first two bytes become 01 01, still below a full 1024-bit modulus, so the
                 // private operation can take the block.
                 b[0] = 1;
                 b[1] = 1;
                 return b;
             }()},
            {"padding byte FE", with(5, 0xFE)},
            {"padding of zero bytes", short_padding},
            {"missing separator", with(size_t(k) - info.size() - 1, 0xFF)},
            {"trailing garbage after the DigestInfo", trailing},
            {"MD5 identifier around the SHA-1 digest", md5_prefix},
            {"digest off by one bit", with(size_t(k) - 1, good[size_t(k) - 1] ^ 1)},
            {"block of k - 1 bytes", shifted},
        };
        const Bytes e = rsa_item(rsa.get(), RSA_ITEM_E);
        for (const Case& c : cases) {
            ASSERT_EQ(c.block.size(), size_t(k)) << c.name;
            const Bytes signature = raw_private(rsa.get(), c.block);
            // An empty result means the private operation failed. Going on would count that as a
            // refused signature and prove nothing about the block.
            ASSERT_FALSE(signature.empty()) << c.name;
            EXPECT_EQ(RSA_digest_verify(64, kSha1Abc.data(), 20, signature.data(), unsigned(k),
                                        rsa.get()),
                      0)
                << name << ": " << c.name;
        }
        // The good block verifies; as SHA-1 only; and only as exactly k bytes.
        Bytes signature = raw_private(rsa.get(), good);
        EXPECT_EQ(
            RSA_digest_verify(64, kSha1Abc.data(), 20, signature.data(), unsigned(k), rsa.get()), 1)
            << name;
        // The same signature is offered under two other type numbers, with the digest unchanged;
        // the type has to match the identifier in the block.
        EXPECT_EQ(
            RSA_digest_verify(41, kSha1Abc.data(), 20, signature.data(), unsigned(k), rsa.get()), 0)
            << name;
        EXPECT_EQ(
            RSA_digest_verify(99, kSha1Abc.data(), 20, signature.data(), unsigned(k), rsa.get()), 0)
            << name;
        EXPECT_EQ(RSA_digest_verify(64, kSha1Abc.data(), 20, signature.data() + 1, unsigned(k - 1),
                                    rsa.get()),
                  0)
            << name;
        // A zero in front leaves the number the same, so the refusal comes from the length k + 1
        // alone.
        signature.insert(signature.begin(), 0);
        EXPECT_EQ(RSA_digest_verify(64, kSha1Abc.data(), 20, signature.data(), unsigned(k + 1),
                                    rsa.get()),
                  0)
            << name;
    }
}

TEST_F(RsaSignature, SignFinalAndVerifyFinalCheckKeyTypes) {
    EVP_PKEY* rsa_key = EVP_PKEY_NEW();
    ASSERT_EQ(EVP_PKEY_PUT_KEY(rsa_key, EVP_PKEY_RSA, load_rsa("rsa512").release()), 1);
    EVP_PKEY* dsa_key = EVP_PKEY_NEW();
    // A new DSA object without key values will do, because the call is expected to fail on the key
    // type.
    ASSERT_EQ(EVP_PKEY_PUT_KEY(dsa_key, EVP_PKEY_DSA, DSA_new()), 1);
    EVP_MD_CTX* ctx = EVP_MD_CTX_NEW();
    uint8_t signature[64];
    // Starts at 99 so that the first refusal shows the length being set to 0 and not just left
    // alone.
    unsigned length = 99;
    struct Case {
        const EVP_MD* digest;
        EVP_PKEY* key;
        int reason;
    };
    // Three ways to mismatch: an RSA signing digest with a DSA key, a plain digest with an RSA
    // key, and a DSA digest with an RSA key.
    for (const Case& c : {Case{MD5_DIGEST_signing(), dsa_key, EVP_R_WRONG_PUBLIC_KEY_TYPE},
                          Case{MD5_DIGEST_plain(), rsa_key, EVP_R_WRONG_PUBLIC_KEY_TYPE},
                          Case{DSA_SHA1_DIGEST(), rsa_key, EVP_R_WRONG_PUBLIC_KEY_TYPE}}) {
        ASSERT_EQ(EVP_DIGESTINIT(ctx, c.digest), 1);
        // Empties the queue so that the error taken next is the one this final raised.
        ERR_clear_queue();
        EXPECT_EQ(EVP_SIGNFINAL(ctx, signature, &length, c.key), 0);
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(ERR_take_error(), ERR_PACK(ERR_LIB_EVP, EVP_F_EVP_SIGNFINAL, c.reason));
        // Verify answers -1 for a wrong key type, apart from the 0 of a signature that does not
        // match.
        EXPECT_EQ(EVP_VERIFYFINAL(ctx, signature, 64, c.key), -1);
        EXPECT_EQ(ERR_take_error(), ERR_PACK(ERR_LIB_EVP, EVP_F_EVP_VERIFYFINAL, c.reason));
    }
    // The caller's context stays usable: two finals over the same data give the same signature.
    ASSERT_EQ(EVP_DIGESTINIT(ctx, SHA1_DIGEST_signing()), 1);
    EVP_DIGESTADD(ctx, "abc", 3);
    uint8_t again[64];
    unsigned length2 = 0;
    EXPECT_EQ(EVP_SIGNFINAL(ctx, signature, &length, rsa_key), 64);
    EXPECT_EQ(EVP_SIGNFINAL(ctx, again, &length2, rsa_key), 64);
    EXPECT_EQ(Bytes(signature, signature + 64), Bytes(again, again + 64));
    EXPECT_EQ(EVP_VERIFYFINAL(ctx, signature, 64, rsa_key), 1);
    // Checks the envelope's signature below the envelope, against the known digest of "abc". This
    // ties the context's hashing to a fixed value and not just to itself.
    EXPECT_EQ(RSA_digest_verify(64, kSha1Abc.data(), 20, signature, 64,
                                static_cast<RSA*>(EVP_PKEY_GET_KEY(rsa_key))),
              1);
    EVP_MD_CTX_RELEASE(ctx);
    EVP_PKEY_RELEASE(rsa_key);
    EVP_PKEY_RELEASE(dsa_key);
}

TEST_F(RsaSignature, KeyHolder) {
    // Several numbers can stand for one key type; each maps to the base type, and one that is no
    // key type maps to EVP_PKEY_NONE.
    EXPECT_EQ(EVP_PKEY_TYPE_OF_NID(19), EVP_PKEY_RSA);
    EXPECT_EQ(EVP_PKEY_TYPE_OF_NID(70), EVP_PKEY_DSA);
    EXPECT_EQ(EVP_PKEY_TYPE_OF_NID(28), EVP_PKEY_DH);
    EXPECT_EQ(EVP_PKEY_TYPE_OF_NID(5), EVP_PKEY_NONE);
    EVP_PKEY* pkey = EVP_PKEY_NEW();
    // A null key is refused with 0, and the holder can still take a real key afterwards.
    EXPECT_EQ(EVP_PKEY_PUT_KEY(pkey, 19, nullptr), 0);
    ASSERT_EQ(EVP_PKEY_PUT_KEY(pkey, 19, load_rsa("rsa512").release()), 1);
    // The holder keeps the number it was given, 19, while the base type call maps it to
    // EVP_PKEY_RSA.
    EXPECT_EQ(pkey->type, 19);
    EXPECT_EQ(EVP_PKEY_BASE_TYPE(pkey), EVP_PKEY_RSA);
    EXPECT_EQ(EVP_PKEY_RAW_SIZE(pkey), 64);
    EXPECT_EQ(EVP_PKEY_OUTPUT_SIZE(pkey), 64);
    KEY_VALUE n{};
    EXPECT_EQ(EVP_PKEY_GET_INFO(pkey, RSA_ITEM_N, &n), 1);
    // One byte more than the 64-byte modulus size, so this length must not be used as the key
    // size.
    EXPECT_EQ(n.length, 65);
    // The blinding mode travels in the length field with a null data pointer, and it is read back
    // the same way.
    const KEY_VALUE mode{3, nullptr};
    EXPECT_EQ(EVP_PKEY_SET_INFO(pkey, RSA_ITEM_BLINDING, &mode), 1);
    KEY_VALUE held{};
    // The RSA call answers 0 on success, where the EVP calls above answer 1.
    EXPECT_EQ(RSA_get_info(static_cast<RSA*>(EVP_PKEY_GET_KEY(pkey)), RSA_ITEM_BLINDING, &held), 0);
    EXPECT_EQ(held.length, 3);
    EXPECT_EQ(held.data, nullptr);
    // A copy is a new holder with a copy of the key.
    EVP_PKEY* copy = EVP_PKEY_DUP(pkey);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(EVP_PKEY_GET_KEY(copy), EVP_PKEY_GET_KEY(pkey));
    EXPECT_EQ(EVP_PKEY_RAW_SIZE(copy), 64);
    // Two references: the first release frees nothing.
    EXPECT_EQ(EVP_PKEY_REFERENCE_INC(pkey), 2);
    EXPECT_EQ(EVP_PKEY_RELEASE(pkey), 1);
    EXPECT_EQ(EVP_PKEY_RAW_SIZE(pkey), 64);
    EXPECT_EQ(EVP_PKEY_RELEASE(pkey), 0);
    // The copy has a count of its own, so it outlives the original and goes with a single release.
    EXPECT_EQ(EVP_PKEY_RELEASE(copy), 0);
    EXPECT_EQ(EVP_PKEY_RELEASE(nullptr), 0);
    // DH keys are not copied.
    EVP_PKEY* dh = EVP_PKEY_NEW();
    ASSERT_EQ(EVP_PKEY_PUT_KEY(dh, 28, DH_new_default()), 1);
    EXPECT_EQ(EVP_PKEY_DUP(dh), nullptr);
    // A DH holder reports a raw size of 0, unlike the RSA holder with its 64.
    EXPECT_EQ(EVP_PKEY_RAW_SIZE(dh), 0);
    EVP_PKEY_RELEASE(dh);
}

}  // namespace
