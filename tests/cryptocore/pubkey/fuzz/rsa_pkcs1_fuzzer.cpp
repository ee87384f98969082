// libFuzzer target: PKCS#1 v1.5 blocks of the fuzzer's choosing behind RSA signatures and
// ciphertexts. The first byte picks the road; the rest (zero-filled or cut to 64 bytes) is the block
// that the raw private operation turns into a signature, or the raw public operation into a
// ciphertext, on a 512-bit test key. Verification may accept only the block a SHA-1 signature of
// the fixed message has; decryption must agree with a plain reading of the type-2 block.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cryptocore/core/cc_catalogue.h"
#include "cryptocore/core/cc_entry.h"
#include "cryptocore/core/cc_key_formats.h"
#include "cryptocore/pubkey/cc_pkcs1.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes hex(const char* text) {
    bytes out;
    for (size_t i = 0; text[i] && text[i + 1]; i += 2) {
        auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
        out.push_back(uint8_t(digit(text[i]) << 4 | digit(text[i + 1])));
    }
    return out;
}

constexpr size_t k = 64;

// A test key made for this target only.
struct test_key {
    bytes n = hex("838337d282f28245d52d7c7266e1a04a9c28ceb7faa18d2060ec5a58a9338848e91a145273af2158012b89b42ca5c3c429f9d38044f488cfcd981300f2bcb00f");
    bytes e = hex("010001");
    bytes d = hex("56687ce0ffd0beef8b259bc2befe38074d9b3257878165ec8442470a4201ede49e468f45ccbc5979b4c7439588517f91e8acd5405474402e686f6377efab48c1");
    bytes p = hex("f63454dc047afd91d0982073702e56532427a199542ca2bce381ff7869bda1e9");
    bytes q = hex("88beb6e64063ed0adaef7cf65fd288450cf679123008c4d61a7215ad78c84f37");
    bytes dp = hex("ba527e4a0786007222778e4f6e7d52cd16d67b406b68603c2cbccbd697c77049");
    bytes dq = hex("734dc4f17fe8026fbdce64e3664722ea7e94b1e0192abbb70153a35dc3d3bb9f");
    bytes q_inv = hex("9d4421af14b2755cd4a0dcb911cd9ee34d6bed87ac6a8ec3cfbc0a26069f9b20");
    cc_key* priv = nullptr;
    cc_key* pub = nullptr;

    static cc_bytes view(bytes& b) { return {b.data(), uint32_t(b.size())}; }

    test_key() {
        cc_key_create(&priv);
        cc_key_create(&pub);
        cc_bytes primes[2] = {view(p), view(q)};
        cc_bytes exponents[2] = {view(dp), view(dq)};
        cc_bytes coefficients[1] = {view(q_inv)};
        cc_rsa_private_parts parts{view(n), view(e), view(d), 2, primes, exponents, coefficients};
        cc_key_set_info(priv, [](const void** t) { *t = &cc_keyinfo_rsa_private_parts; return cc_class_key; }, &parts);
        cc_rsa_public_parts public_parts{view(n), view(e)};
        cc_key_set_info(pub, [](const void** t) { *t = &cc_keyinfo_rsa_public_parts; return cc_class_key; },
                        &public_parts);
    }
};

test_key& key() {
    static test_key instance;
    return instance;
}

// Raw RSA of one block (0 and the k-byte result, or the refusal).
int raw(bool private_op, const bytes& block, bytes& out) {
    cc_algorithm* object = nullptr;
    if (cc_algorithm_create(&object) != 0) return -1;
    int status = cc_set_info_core(object, private_op ? &cc_alginfo_rsa_private_op : &cc_alginfo_rsa_public_op, nullptr);
    if (status == 0) status = cc_encrypt_init(object, private_op ? key().priv : key().pub, defaultSignChooser, nullptr);
    out.assign(k, 0);
    uint32_t length = 0;
    if (status == 0) status = cc_encrypt_update(object, out.data(), &length, k, block.data(), k, nullptr, nullptr);
    cc_algorithm_destroy(&object);
    return status;
}

const uint8_t message[4] = {'f', 'u', 'z', 'z'};
// SHA-1("fuzz") behind the SHA-1 DigestInfo prefixes, with NULL parameters and without.
const char* digest = "0492e0df40077c04b1943dc1aadb32c659080fac";

bool is_expected_signature_block(const bytes& block) {
    for (const char* prefix : {"3021300906052b0e03021a05000414", "301f300706052b0e03021a0414"}) {
        bytes info = hex(prefix);
        bytes h = hex(digest);
        info.insert(info.end(), h.begin(), h.end());
        bytes expected(k, 0xFF);
        expected[0] = 0;
        expected[1] = 1;
        expected[k - info.size() - 1] = 0;
        std::memcpy(expected.data() + k - info.size(), info.data(), info.size());
        if (expected == block) return true;
    }
    return false;
}

void verify_road(const bytes& block) {
    bytes signature;
    if (raw(true, block, signature) != 0) return;
    cc_algorithm* object = nullptr;
    if (cc_algorithm_create(&object) != 0) return;
    int status = cc_algorithm_set_info(object, cc_alginfo_sha1_rsa, nullptr);
    if (status == 0) status = cc_verify_init(object, key().pub, defaultVerifyChooser, nullptr);
    if (status == 0) status = cc_verify_update(object, message, sizeof message, nullptr);
    if (status == 0) status = cc_verify_final(object, signature.data(), uint32_t(signature.size()), nullptr, nullptr);
    cc_algorithm_destroy(&object);
    if ((status == 0) != is_expected_signature_block(block)) __builtin_trap();
}

void decrypt_road(const bytes& block) {
    bytes ciphertext;
    if (raw(false, block, ciphertext) != 0) return;
    cc_owner_context owner{};
    cc_pkcs1_handler handler{};
    cc_pkcs1_private_create(&handler, &owner);
    cc_handler* head = &handler.cipher.head;
    int status = cc_pkcs1_init_decrypt(head, key().priv, defaultVerifyChooser, nullptr);
    uint32_t length = 0;
    if (status == 0) status = cc_pkcs1_update(head, nullptr, &length, 0, ciphertext.data(), k, nullptr, nullptr);
    uint8_t plain[k];
    if (status == 0) status = cc_pkcs1_final_decrypt(head, plain, &length, k, nullptr, nullptr);
    cc_handler_release(head);
    // The plain reading: 00 02, at least 8 non-zero bytes, a zero, the data.
    size_t separator = 2;
    while (separator < k && block[separator] != 0) ++separator;
    const bool valid = block[0] == 0 && block[1] == 2 && separator < k && separator >= 10;
    if (valid != (status == 0)) __builtin_trap();
    if (!valid && status != cc_err_malformed) __builtin_trap();  // one answer for every bad block
    if (valid && (length != k - separator - 1 || std::memcmp(plain, block.data() + separator + 1, length) != 0)) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    bytes block(k, 0);
    std::memcpy(block.data(), data + 1, size - 1 < k ? size - 1 : k);
    if (data[0] & 1) decrypt_road(block);
    else verify_road(block);
    return 0;
}
