// Helpers of the DSA tests: keys from hex components, DSA-with-SHA-1 signing and verification
// through the algorithm objects, a seeded random object, a random method that hands out scripted
// bytes, and the pycryptodome peer (dsa_peer.py).
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "cryptocore/core/cc_catalogue.h"
#include "cryptocore/core/cc_entry.h"
#include "cryptocore/core/cc_key_formats.h"
#include "tests/cryptocore/ber_test_support.h"

namespace dsatest {

using cctest::bytes;
using cctest::from_hex;
using cctest::to_hex;

inline std::string peer(const std::string& arguments, const std::string& input_file = "") {
    const char* root = std::getenv("PROJECT_SOURCE_DIR");
    return tokencode_test::run_python(
        std::string(root ? root : ".") + "/tests/cryptocore/pubkey/dsa_peer.py", arguments,
        input_file);
}

// Hex of odd length gets its leading zero.
inline bytes number(const std::string& hex) {
    return from_hex(hex.size() % 2 ? "0" + hex : hex);
}

struct dsa_key_hex {
    std::string p, q, g, value;  // value: x for a private key, y for a public one
};

inline int private_parts(const void** d) {
    *d = &cc_keyinfo_dsa_private_parts;
    return cc_class_key;
}
inline int public_parts(const void** d) {
    *d = &cc_keyinfo_dsa_public_parts;
    return cc_class_key;
}
inline int dsa_op(const void** d) {
    *d = &cc_alginfo_dsa_op;
    return cc_class_algorithm;
}

struct key_holder {
    cc_key* key = nullptr;
    int status = 0;
    key_holder(const dsa_key_hex& k, bool is_private) {
        cc_key_create(&key);
        bytes v = number(k.value), p = number(k.p), q = number(k.q), g = number(k.g);
        cc_dsa_key_parts parts{{v.data(), uint32_t(v.size())},
                               {p.data(), uint32_t(p.size())},
                               {q.data(), uint32_t(q.size())},
                               {g.data(), uint32_t(g.size())}};
        status = cc_key_set_info(key, is_private ? private_parts : public_parts, &parts);
    }
    ~key_holder() { cc_key_destroy(&key); }
    key_holder(const key_holder&) = delete;
    key_holder& operator=(const key_holder&) = delete;
};

struct object_holder {
    cc_algorithm* object = nullptr;
    explicit object_holder(cc_info_getter getter = cc_alginfo_dsa_sha1, const void* info = nullptr) {
        cc_algorithm_create(&object);
        EXPECT_EQ(cc_algorithm_set_info(object, getter, info), cc_ok);
    }
    ~object_holder() { cc_algorithm_destroy(&object); }
    object_holder(const object_holder&) = delete;
    object_holder& operator=(const object_holder&) = delete;
};

// The core's MD5 random object, seeded with the given text.
struct random_holder {
    cc_algorithm* object = nullptr;
    explicit random_holder(const std::string& seed = "dsa test seed",
                           cc_info_getter getter = cc_alginfo_md5_random,
                           cc_chooser chooser = cc_chooser_random) {
        cc_algorithm_create(&object);
        EXPECT_EQ(cc_algorithm_set_info(object, getter, nullptr), cc_ok);
        EXPECT_EQ(cc_random_init(object, chooser, nullptr), cc_ok);
        EXPECT_EQ(cc_random_seed(object, reinterpret_cast<const uint8_t*>(seed.data()),
                                 uint32_t(seed.size()), nullptr),
                  cc_ok);
    }
    ~random_holder() { cc_algorithm_destroy(&object); }
    random_holder(const random_holder&) = delete;
    random_holder& operator=(const random_holder&) = delete;
};

// A random method that hands out the scripted blocks in order (each call takes the next one), then
// bytes 0x5A; it counts its calls.
struct scripted_random {
    static inline std::deque<bytes> blocks;
    static inline int calls = 0;
    static int size(uint32_t* out, const void*, const cc_method*, cc_owner_context*) {
        *out = 1;
        return 0;
    }
    static int init(void*, const void*, const cc_method*, cc_owner_context*, cc_caller_context*) {
        return 0;
    }
    static int seed(void*, const uint8_t*, uint32_t, cc_caller_context*) { return 0; }
    static int generate(void*, uint8_t* out, uint32_t length, cc_caller_context*) {
        ++calls;
        bytes block(length, 0x5A);
        if (!blocks.empty()) {
            block = blocks.front();
            blocks.pop_front();
        }
        for (uint32_t i = 0; i < length; ++i) out[i] = i < block.size() ? block[i] : 0x5A;
        return 0;
    }
    static constexpr cc_random_method_ops ops = {size, init, seed, generate, nullptr, nullptr};
};
inline const cc_alginfo_type scripted_random_type = {&cc_simple_random_class, nullptr, nullptr, {},
                                                     nullptr, nullptr};
inline int scripted_random_info(const void** d) {
    *d = &scripted_random_type;
    return cc_class_algorithm;
}
inline const cc_method scripted_random_method = {&scripted_random_type, 0, nullptr,
                                                 &scripted_random::ops};
inline const cc_method* const scripted_random_chooser[] = {&scripted_random_method, nullptr};

// Signs a message with DSA and SHA-1; the DER signature, or empty with the status in *status.
inline bytes sign(const dsa_key_hex& key, const bytes& message, cc_algorithm* random,
                  int* status = nullptr, cc_caller_context* caller = nullptr) {
    key_holder k(key, true);
    object_holder o;
    uint8_t out[64];
    uint32_t length = 0;
    int s = cc_sign_init(o.object, k.key, defaultSignChooser, nullptr);
    if (s == cc_ok) s = cc_sign_update(o.object, message.data(), uint32_t(message.size()), nullptr);
    if (s == cc_ok) s = cc_sign_final(o.object, out, &length, sizeof out, random, caller);
    if (status) *status = s;
    return s == cc_ok ? bytes(out, out + length) : bytes{};
}

// Verifies a DER signature of a message under a key object: 0 when valid.
inline int verify_with(cc_key* key, const bytes& message, const bytes& signature,
                       cc_caller_context* caller = nullptr) {
    object_holder o;
    int s = cc_verify_init(o.object, key, defaultVerifyChooser, nullptr);
    if (s == cc_ok) s = cc_verify_update(o.object, message.data(), uint32_t(message.size()), nullptr);
    if (s == cc_ok) {
        s = cc_verify_final(o.object, signature.data(), uint32_t(signature.size()), nullptr, caller);
    }
    return s;
}

inline int verify(const dsa_key_hex& key, const bytes& message, const bytes& signature,
                  cc_caller_context* caller = nullptr) {
    key_holder k(key, false);
    return verify_with(k.key, message, signature, caller);
}

}  // namespace dsatest
