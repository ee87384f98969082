// PKCS#1 v1.5 blocks that must be refused. Each block is built by hand and turned into a signature
// (with the raw private operation) or a ciphertext (with the raw public operation) on a
// pycryptodome key; verification and decryption through the crypto core must give the code of the
// row. Also the limits of the handlers and the random padding bytes.
#include <gtest/gtest.h>

#include "tests/cryptocore/alloc_failure.h"
#include "tests/cryptocore/pubkey/rsa_support.h"

namespace {

using namespace rsatest;

const std::string sha1_abc = "a9993e364706816aba3e25717850c26c9cd0d89d";
const std::string md5_abc = "900150983cd24fb0d6963f7d28e17f72";
const std::string sha1_info = "3021300906052b0e03021a05000414";
const std::string sha1_info_bare = "301f300706052b0e03021a0414";
const std::string md5_info = "3020300c06082a864886f70d020505000410";
const std::string md2_info = "3020300c06082a864886f70d020205000410";

std::string repeat(const std::string& hex, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += hex;
    return out;
}

// 00 <type> <padding> 00 <data>, the padding filling the block to k bytes.
std::string block(size_t k, const std::string& type, const std::string& pad_byte, const std::string& data) {
    return "00" + type + repeat(pad_byte, k - 3 - data.size() / 2) + "00" + data;
}

// The signature (raw private operation) or ciphertext (raw public operation) of a block.
bytes raw(bool private_op, cc_key* key, const std::string& block_hex) {
    raw_rsa op(private_op, true, key);
    EXPECT_EQ(op.status, cc_ok);
    const bytes in = from_hex(block_hex);
    bytes out;
    EXPECT_EQ(op.update(in, out, uint32_t(in.size())), cc_ok) << block_hex;
    return out;
}

struct keys {
    const peer_key& k = peer().keys[0];  // 1023 bits, k = 128
    key_holder priv, pub;
    keys() {
        EXPECT_EQ(set_private(priv.key, k), cc_ok);
        EXPECT_EQ(set_public(pub.key, k.n, k.e), cc_ok);
    }
};

TEST(RsaPkcs1, BadSignaturesAreRefused) {
    keys keys;
    const size_t k = keys.k.n.size();
    ASSERT_EQ(k, 128u);
    const bytes abc = {'a', 'b', 'c'};
    std::string flipped = sha1_abc;
    flipped.back() = '8';
    const std::string di = sha1_info + sha1_abc;
    struct row {
        const char* what;
        const char* digest;  // the verifying handler
        std::string block;
        int status;
    };
    const row rows[] = {
        {"valid", "sha1", block(k, "01", "ff", di), cc_ok},
        {"valid, parameters absent", "sha1", block(k, "01", "ff", sha1_info_bare + sha1_abc), cc_ok},
        {"another digest value", "sha1", block(k, "01", "ff", sha1_info + flipped), cc_err_signature},
        {"MD5 DigestInfo for SHA-1", "sha1", block(k, "01", "ff", md5_info + md5_abc), cc_err_signature},
        {"MD2 identifier on the MD5 digest", "md5", block(k, "01", "ff", md2_info + md5_abc), cc_err_signature},
        {"block type 2", "sha1", block(k, "02", "ff", di), cc_err_malformed},
        {"first byte not zero", "sha1", "01" + block(k, "01", "ff", di).substr(2), cc_err_malformed},
        {"no separator", "sha1", "0001" + repeat("ff", k - 2), cc_err_malformed},
        {"padding byte not FF", "sha1", "0001fe" + block(k, "01", "ff", di).substr(6), cc_err_malformed},
        {"7 padding bytes", "sha1", "0001" + repeat("ff", 7) + "00" + di + repeat("00", k - 10 - di.size() / 2),
         cc_err_malformed},
        // A parse of the DigestInfo stops at its end; the whole-block comparison sees what follows.
        {"bytes after the DigestInfo", "sha1", block(k, "01", "ff", di + "0000"), cc_err_signature},
        {"junk after the DigestInfo", "sha1", "0001" + repeat("ff", 8) + "00" + di + repeat("5a", k - 11 - di.size() / 2),
         cc_err_signature},
        {"parameters other than NULL", "sha1",
         block(k, "01", "ff", "3023300b06052b0e03021a04020000" "0414" + sha1_abc), cc_err_malformed},
        // The decoder reads BER; only the whole-block comparison sees the long-form lengths.
        {"long-form length", "sha1", block(k, "01", "ff", "308121300906052b0e03021a05000414" + sha1_abc),
         cc_err_signature},
        {"long-form digest length", "sha1",
         block(k, "01", "ff", "3022300906052b0e03021a0500048114" + sha1_abc), cc_err_signature},
        // The DigestInfo's first element is read as the AlgorithmIdentifier SEQUENCE: anything
        // else is a malformed block, whatever digest follows it.
        {"identifier an OCTET STRING", "sha1",
         block(k, "01", "ff", "3021040906052b0e03021a05000414" + sha1_abc), cc_err_malformed},
        {"identifier an OCTET STRING, another digest", "sha1",
         block(k, "01", "ff", "3021040906052b0e03021a05000414" + flipped), cc_err_malformed},
        {"identifier a bare OID", "sha1", block(k, "01", "ff", "301d06052b0e03021a0414" + flipped),
         cc_err_malformed},
    };
    for (const row& r : rows) {
        ASSERT_EQ(r.block.size(), 2 * k) << r.what;
        const bytes signature = raw(true, keys.priv.key, r.block);
        EXPECT_EQ(verify(r.digest, keys.pub.key, abc, signature), r.status) << r.what;
    }
    // Values that never reach the padding.
    bytes valid = raw(true, keys.priv.key, rows[0].block);
    EXPECT_EQ(verify("sha1", keys.pub.key, abc, keys.k.n), cc_err_malformed);  // not below n
    EXPECT_EQ(verify("sha1", keys.pub.key, abc, bytes(valid.begin() + 1, valid.end())), cc_err_data_length);
    bytes longer = valid;
    longer.push_back(0);
    EXPECT_EQ(verify("sha1", keys.pub.key, abc, longer), cc_err_data_length);
    // A signature made with MD5 does not verify as SHA-1, nor one over other data.
    bytes md5_signature;
    ASSERT_EQ(sign("md5", keys.priv.key, abc, md5_signature), cc_ok);
    EXPECT_EQ(verify("sha1", keys.pub.key, abc, md5_signature), cc_err_signature);
    EXPECT_EQ(verify("md5", keys.pub.key, bytes{'a', 'b', 'd'}, md5_signature), cc_err_signature);
    EXPECT_EQ(verify("md5", keys.pub.key, abc, md5_signature), cc_ok);
}

TEST(RsaPkcs1, BadCiphertextsAreRefusedAlike) {
    keys keys;
    const size_t k = keys.k.n.size();
    const std::string message = "68656c6c6f";
    struct row {
        const char* what;
        std::string block;
        int status;
        std::string plain;
    };
    const row rows[] = {
        {"valid", block(k, "02", "5a", message), cc_ok, message},
        {"valid, 8 padding bytes", "0002" + repeat("01", 8) + "00" + repeat("ab", k - 11), cc_ok, repeat("ab", k - 11)},
        {"valid, empty message", "0002" + repeat("37", k - 3) + "00", cc_ok, ""},
        {"block type 1", block(k, "01", "ff", message), cc_err_malformed, ""},
        {"first byte not zero", "01" + block(k, "02", "5a", message).substr(2), cc_err_malformed, ""},
        {"no separator", "0002" + repeat("5a", k - 2), cc_err_malformed, ""},
        {"7 padding bytes", "0002" + repeat("5a", 7) + "00" + repeat("ab", k - 10), cc_err_malformed, ""},
        {"no padding bytes", "000200" + repeat("ab", k - 3), cc_err_malformed, ""},
        {"zero block", repeat("00", k), cc_err_malformed, ""},
    };
    for (const row& r : rows) {
        ASSERT_EQ(r.block.size(), 2 * k) << r.what;
        bytes plain;
        EXPECT_EQ(pkcs1_run(true, false, keys.priv.key, raw(false, keys.pub.key, r.block), plain, nullptr), r.status)
            << r.what;
        EXPECT_EQ(to_hex(plain), r.plain) << r.what;
    }
    bytes plain;
    EXPECT_EQ(pkcs1_run(true, false, keys.priv.key, keys.k.n, plain, nullptr), cc_err_malformed);
    const bytes valid = raw(false, keys.pub.key, rows[0].block);
    EXPECT_EQ(pkcs1_run(true, false, keys.priv.key, bytes(valid.begin() + 1, valid.end()), plain, nullptr),
              cc_err_data_length);
    bytes longer = valid;
    longer.push_back(1);
    EXPECT_EQ(pkcs1_run(true, false, keys.priv.key, longer, plain, nullptr), cc_err_data_length);
    // Room for fewer bytes than the message.
    EXPECT_EQ(pkcs1_run(true, false, keys.priv.key, valid, plain, nullptr, 4), cc_err_output_small);
}

// A random generator whose every other byte is zero: 00 01 00 02 ...
struct zeros_random {
    static int size(uint32_t* out, const void*, const cc_method*, cc_owner_context*) {
        *out = 4;
        return 0;
    }
    static int init(void* c, const void*, const cc_method*, cc_owner_context*, cc_caller_context*) {
        *static_cast<uint32_t*>(c) = 0;
        return 0;
    }
    static int seed(void*, const uint8_t*, uint32_t, cc_caller_context*) { return 0; }
    static int generate(void* c, uint8_t* out, uint32_t length, cc_caller_context*) {
        auto* count = static_cast<uint32_t*>(c);
        for (uint32_t i = 0; i < length; ++i, ++*count) out[i] = *count % 2 ? uint8_t(*count / 2 % 255 + 1) : 0;
        return 0;
    }
    static constexpr cc_random_method_ops ops = {size, init, seed, generate, nullptr, nullptr};
};

TEST(RsaPkcs1, EncryptionLimitsAndPadding) {
    keys keys;
    const size_t k = keys.k.n.size();
    const void* md5_random = nullptr;
    cc_alginfo_md5_random(&md5_random);
    const cc_method zeros = {static_cast<const cc_alginfo_type*>(md5_random), cc_direction_decrypt, nullptr,
                             &zeros_random::ops};
    const cc_method* chooser[] = {&zeros, nullptr};
    object_holder random;
    ASSERT_EQ(cc_algorithm_set_info(random.object, cc_alginfo_md5_random, nullptr), cc_ok);
    bytes out;
    EXPECT_EQ(pkcs1_run(false, true, keys.pub.key, bytes(5, 1), out, random.object), cc_err_random_not_initialised);
    EXPECT_EQ(pkcs1_run(false, true, keys.pub.key, bytes(5, 1), out, nullptr), cc_err_bad_random);
    ASSERT_EQ(cc_random_init(random.object, chooser, nullptr), cc_ok);
    // k - 11 bytes: exactly 8 padding bytes, the generator's zero bytes drawn again.
    const bytes message(k - 11, 0xAB);
    ASSERT_EQ(pkcs1_run(false, true, keys.pub.key, message, out, random.object), cc_ok);
    EXPECT_EQ(to_hex(raw(true, keys.priv.key, to_hex(out))), "00020102030405060708" "00" + repeat("ab", k - 11));
    EXPECT_EQ(pkcs1_run(false, true, keys.pub.key, bytes(k - 10, 0xAB), out, random.object), cc_err_data_length);
    // The signing side has the same limit.
    pkcs1_holder signer(true);
    ASSERT_EQ(cc_pkcs1_init_encrypt(signer.head(), keys.priv.key, defaultSignChooser, nullptr), cc_ok);
    uint32_t length = 0;
    const bytes too_long(k - 10, 1);
    EXPECT_EQ(cc_pkcs1_update(signer.head(), nullptr, &length, 0, too_long.data(), uint32_t(too_long.size()),
                              nullptr, nullptr),
              cc_err_data_length);
    uint32_t size = 0;
    EXPECT_EQ(cc_pkcs1_no_size(signer.head(), &size), cc_err_not_available);
    // A modulus of 11 bytes leaves no room for the padding.
    key_holder small;
    ASSERT_EQ(set_public(small.key, bytes(11, 0xC5), {0x03}), cc_ok);
    pkcs1_holder encryptor(false);
    EXPECT_EQ(cc_pkcs1_init_encrypt(encryptor.head(), small.key, defaultSignChooser, nullptr), cc_err_not_available);
}

TEST(RsaPkcs1, IdentifierTypesAndTypeOneRecovery) {
    keys keys;
    const bytes abc = {'a', 'b', 'c'};
    // The *_rsa_ber types, set from an AlgorithmIdentifier, sign as their plain types do.
    struct row {
        cc_info_getter ber;
        const char* digest;
        const char* identifier;
    };
    for (const row& r : {row{cc_alginfo_md2_rsa_ber, "md2", "300d06092a864886f70d0101020500"},
                         row{cc_alginfo_md5_rsa_ber, "md5", "300d06092a864886f70d0101040500"},
                         row{cc_alginfo_sha1_rsa_ber, "sha1", "300d06092a864886f70d0101050500"}}) {
        const bytes der = from_hex(r.identifier);
        cc_bytes info = view(der);
        object_holder o;
        ASSERT_EQ(cc_algorithm_set_info(o.object, r.ber, &info), cc_ok) << r.digest;
        ASSERT_EQ(cc_sign_init(o.object, keys.priv.key, defaultSignChooser, nullptr), cc_ok);
        ASSERT_EQ(cc_sign_update(o.object, abc.data(), 3, nullptr), cc_ok);
        bytes signature(128);
        uint32_t length = 0;
        ASSERT_EQ(cc_sign_final(o.object, signature.data(), &length, 128, nullptr, nullptr), cc_ok);
        bytes plain;
        ASSERT_EQ(sign(r.digest, keys.priv.key, abc, plain), cc_ok);
        EXPECT_EQ(to_hex(signature), to_hex(plain)) << r.digest;
        // Room for less than a block.
        object_holder small;
        ASSERT_EQ(cc_algorithm_set_info(small.object, r.ber, &info), cc_ok);
        ASSERT_EQ(cc_sign_init(small.object, keys.priv.key, defaultSignChooser, nullptr), cc_ok);
        EXPECT_EQ(cc_sign_final(small.object, signature.data(), &length, 127, nullptr, nullptr), cc_err_output_small);
    }
    // Type 1 with the private handler, recovered by the public handler's plain decryption.
    const bytes data = from_hex("0102030405");
    bytes signed_block, recovered;
    ASSERT_EQ(pkcs1_run(true, true, keys.priv.key, data, signed_block, nullptr), cc_ok);
    EXPECT_EQ(to_hex(raw(false, keys.pub.key, to_hex(signed_block))), block(128, "01", "ff", "0102030405"));
    ASSERT_EQ(pkcs1_run(false, false, keys.pub.key, signed_block, recovered, nullptr), cc_ok);
    EXPECT_EQ(to_hex(recovered), "0102030405");
}

// Keys that arrive in their BER forms (PKCS#8 and SubjectPublicKeyInfo), as the certificate toolkit
// hands them over, sign and verify like the component forms.
TEST(RsaPkcs1, KeysFromTheirBerForms) {
    for (const peer_key& k : {peer().keys[0], peer().keys[5]}) {
        key_holder parts;
        ASSERT_EQ(set_private(parts.key, k), cc_ok);
        void* out = nullptr;
        ASSERT_EQ(cc_key_get_info(&out, parts.key, cc_keyinfo_rsa_private_ber), cc_ok);
        const cc_bytes private_der = *static_cast<cc_bytes*>(out);
        ASSERT_EQ(cc_key_get_info(&out, parts.key, cc_keyinfo_rsa_public_ber), cc_ok);
        const cc_bytes public_der = *static_cast<cc_bytes*>(out);
        key_holder priv, pub;
        ASSERT_EQ(cc_key_set_info(priv.key, cc_keyinfo_rsa_private_ber, &private_der), cc_ok);
        ASSERT_EQ(cc_key_set_info(pub.key, cc_keyinfo_rsa_public_ber, &public_der), cc_ok);
        const bytes message = {'t', 'b', 's'};
        bytes from_ber, from_parts;
        ASSERT_EQ(sign("md5", priv.key, message, from_ber), cc_ok);
        ASSERT_EQ(sign("md5", parts.key, message, from_parts), cc_ok);
        EXPECT_EQ(to_hex(from_ber), to_hex(from_parts));
        EXPECT_EQ(verify("md5", pub.key, message, from_ber), cc_ok);
    }
}

// Every allocation of signing, verifying, encrypting and decrypting failed in turn: no crash, no
// leak, and a failure or a correct result.
TEST(RsaPkcs1, EveryAllocationFailureIsReported) {
    keys keys;
    const peer_key& k = keys.k;
    random_holder random(3);
    cctest::for_every_allocation(
        [&] {
            key_holder priv, pub;
            if (!priv.key || !pub.key) return int(cc_err_memory);
            int status = set_private(priv.key, k);
            if (status == cc_ok) status = set_public(pub.key, k.n, k.e);
            const bytes abc = {'a', 'b', 'c'};
            bytes signature, ciphertext, plain;
            if (status == cc_ok) status = sign("sha1", priv.key, abc, signature);
            if (status == cc_ok) status = verify("sha1", pub.key, abc, signature);
            if (status == cc_ok) status = pkcs1_run(false, true, pub.key, abc, ciphertext, random.o.object);
            if (status == cc_ok) status = pkcs1_run(true, false, priv.key, ciphertext, plain, nullptr);
            if (status == cc_ok && plain != abc) status = -1;
            return status;
        },
        // A blinding pair that cannot be derived is 527. Some failures are recovered from (a
        // modular inverse falls back to its second method): the scenario then checks its results
        // end to end, so a success is a correct one.
        {cc_err_memory, cc_err_no_conversion, cc_ok});
}

}  // namespace
