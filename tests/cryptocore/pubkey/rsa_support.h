// What the RSA tests share: keys from rsa_peer.py (pycryptodome) loaded into key objects, and the
// algorithm-object roads of raw RSA, PKCS#1 v1.5 and the RSA signatures.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cryptocore/core/cc_catalogue.h"
#include "cryptocore/core/cc_entry.h"
#include "cryptocore/core/cc_key_formats.h"
#include "cryptocore/pubkey/cc_pkcs1.h"
#include "tests/cryptocore/ber_test_support.h"

namespace rsatest {

using cctest::bytes;
using cctest::from_hex;
using cctest::to_hex;

// Hex of a number with an odd digit count made whole; "-" is the empty string.
inline bytes number(const std::string& hex) {
    // A lone "-" stands for an empty field, because the peer's words are split at white space and
    // an empty one would vanish.
    if (hex == "-") return {};
    // "10001" has five digits, so it becomes "010001" and gives the bytes 01 00 01.
    return from_hex(hex.size() % 2 ? "0" + hex : hex);
}

// A key has one exponent per prime and one coefficient fewer than primes. The hex strings keep the
// peer's text as it was printed, without the leading zero that number() may add. The two blinding
// values stay empty until a "blind" line for this key is parsed.
struct peer_key {
    bytes n, e, d;
    std::vector<bytes> primes, exponents, coefficients;
    std::string hex_n, hex_e, hex_d;
    std::vector<std::string> hex_primes;
    bytes blinding, blinding_inverse;  // as the model derives them
};

// The digest stays empty unless the kind is "sig", since only those lines carry that word.
struct peer_line {
    std::string kind;  // sig or enc
    int key;
    std::string digest;
    bytes message;
    bytes value;       // signature or ciphertext
};

// Keys stand in the order their lines arrived, and the id printed on a key line is not stored, so
// the position in the vector is the only handle on a key.
struct peer_data {
    std::vector<peer_key> keys;
    std::vector<peer_line> lines;
};

// Without the environment variable the path is relative, so the program must then be started from
// the project root.
inline std::string peer_script() {
    const char* root = std::getenv("PROJECT_SOURCE_DIR");
    return std::string(root ? root : ".") + "/tests/cryptocore/pubkey/rsa_peer.py";
}

// The keys, signatures and ciphertexts pycryptodome makes (once per test program).
inline const peer_data& peer() {
    // The lambda runs during the initialisation of a function-local static, so Python starts at
    // the first call of peer() and later calls return the same object.
    static const peer_data data = [] {
        peer_data out;
        std::istringstream lines(tokencode_test::run_python(peer_script(), "make 20261216"));
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream w(line);
            std::string kind;
            w >> kind;
            if (kind == "key") {
                peer_key k;
                int id = 0;
                uint32_t count = 0;
                // The words are read strictly in the order the script prints them: id, n, e, d,
                // the prime count, then the primes, the exponents and the coefficients. A change
                // of that order must be made on both sides.
                w >> id >> k.hex_n >> k.hex_e >> k.hex_d >> count;
                k.n = number(k.hex_n);
                k.e = number(k.hex_e);
                k.d = number(k.hex_d);
                std::string x;
                for (uint32_t i = 0; i < count; ++i) {
                    w >> x;
                    k.hex_primes.push_back(x);
                    k.primes.push_back(number(x));
                }
                for (uint32_t i = 0; i < count; ++i) {
                    w >> x;
                    k.exponents.push_back(number(x));
                }
                // Writing i + 1 < count rather than i < count - 1 keeps a count of 0 from wrapping
                // round to a huge unsigned bound. Two primes give one coefficient, three give two.
                for (uint32_t i = 0; i + 1 < count; ++i) {
                    w >> x;
                    k.coefficients.push_back(number(x));
                }
                out.keys.push_back(k);
            } else if (kind == "blind") {
                // The id is used directly as an index, so the key lines must come before their
                // blind lines and be numbered 0, 1, 2 and so on in the order they are printed.
                int id = 0;
                std::string a, a_inverse;
                w >> id >> a >> a_inverse;
                out.keys[size_t(id)].blinding = number(a);
                out.keys[size_t(id)].blinding_inverse = number(a_inverse);
            } else {
                // Any kind other than "key" and "blind" lands here and is stored under the name it
                // came with.
                peer_line l;
                l.kind = kind;
                std::string message, value;
                w >> l.key;
                // This word exists on "sig" lines only; reading it for another kind would take the
                // message as the digest and shift the rest.
                if (kind == "sig") w >> l.digest;
                w >> message >> value;
                l.message = number(message);
                l.value = number(value);
                out.lines.push_back(l);
            }
        }
        return out;
    }();
    return data;
}

// The bytes of a vector; an empty one still gives a valid pointer, as a caller's buffer would.
inline const uint8_t* data_of(const bytes& b) {
    // The byte is static so that the returned pointer stays valid after the call. The size passed
    // along is still 0, so its value is not meant to be read.
    static const uint8_t none = 0;
    return b.empty() ? &none : b.data();
}

// The view borrows the vector's memory and copies nothing: the vector must outlive the view and
// must not be resized meanwhile. The const_cast is there because cc_bytes holds a pointer to
// non-const bytes.
inline cc_bytes view(const bytes& b) { return {const_cast<uint8_t*>(data_of(b)), uint32_t(b.size())}; }

// A key object that frees itself.
struct key_holder {
    cc_key* key = nullptr;
    key_holder() { cc_key_create(&key); }
    ~key_holder() { cc_key_destroy(&key); }
    // A copy would hold the same pointer, and both destructors would then destroy one key.
    key_holder(const key_holder&) = delete;
    key_holder& operator=(const key_holder&) = delete;
};

// The captureless lambda converts to the plain function pointer that names the kind of key data.
// The parts and the vectors they point into live at least until the call returns.
inline int set_public(cc_key* key, const bytes& n, const bytes& e) {
    cc_rsa_public_parts parts{view(n), view(e)};
    return cc_key_set_info(key, [](const void** d) {
        *d = &cc_keyinfo_rsa_public_parts;
        return cc_class_key;
    }, &parts);
}

// The three view vectors must be complete before their data() pointers go into the parts, because
// a later push_back could move the elements. Only the prime count is passed, so the exponent and
// coefficient lists have to match it in length: as many exponents, one coefficient fewer.
inline int set_private(cc_key* key, const peer_key& k) {
    std::vector<cc_bytes> primes, exponents, coefficients;
    for (const bytes& b : k.primes) primes.push_back(view(b));
    for (const bytes& b : k.exponents) exponents.push_back(view(b));
    for (const bytes& b : k.coefficients) coefficients.push_back(view(b));
    cc_rsa_private_parts parts{view(k.n), view(k.e), view(k.d), uint32_t(k.primes.size()),
                               primes.data(), exponents.data(), coefficients.data()};
    return cc_key_set_info(key, [](const void** d) {
        *d = &cc_keyinfo_rsa_private_parts;
        return cc_class_key;
    }, &parts);
}

// An algorithm object that frees itself.
struct object_holder {
    cc_algorithm* object = nullptr;
    object_holder() { cc_algorithm_create(&object); }
    ~object_holder() { cc_algorithm_destroy(&object); }
    object_holder(const object_holder&) = delete;
    object_holder& operator=(const object_holder&) = delete;
};

// Raw RSA through an object made with the public or private operation type; encrypt direction
// (the sign chooser) or decrypt direction (the verify chooser). The input is fed in the pieces given.
struct raw_rsa {
    object_holder o;
    // Holds the first failure of the two setup steps, or cc_ok. A test should look at it before it
    // calls update.
    int status;
    // The operation type and the direction are separate choices, so either kind of key operation
    // can be set up in either direction. Init is skipped if the algorithm info was refused.
    raw_rsa(bool private_op, bool encrypt, cc_key* key) {
        status = cc_set_info_core(o.object, private_op ? &cc_alginfo_rsa_private_op : &cc_alginfo_rsa_public_op,
                                  nullptr);
        if (status == cc_ok) {
            status = encrypt ? cc_encrypt_init(o.object, key, defaultSignChooser, nullptr)
                             : cc_decrypt_init(o.object, key, defaultVerifyChooser, nullptr);
        }
    }
    // The encrypt flag must repeat the one given to the constructor. It defaults to true, so an
    // object made for decrypting has to pass false here.
    int update(const bytes& in, bytes& out, uint32_t capacity, bool encrypt = true) {
        // One guard byte lies behind the capacity the call is told about. With capacity 64 the
        // buffer has 65 bytes, and out[64] must still be 0xEE afterwards. The check has to come
        // before the resize, which cuts the guard off.
        out.assign(capacity + 1, 0xEE);
        uint32_t length = 0;
        const int s = encrypt ? cc_encrypt_update(o.object, out.data(), &length, capacity, data_of(in),
                                                  uint32_t(in.size()), nullptr, nullptr)
                              : cc_decrypt_update(o.object, out.data(), &length, capacity, data_of(in),
                                                  uint32_t(in.size()), nullptr, nullptr);
        EXPECT_EQ(out[capacity], 0xEE) << "written beyond the capacity";
        out.resize(length);
        return s;
    }
    int final() {
        uint8_t none[1];
        // Starting from 7 proves that the call itself sets the length to 0; a variable that began
        // at 0 would pass even if it were left untouched.
        uint32_t length = 7;
        const int s = cc_encrypt_final(o.object, none, &length, 0, nullptr, nullptr);
        EXPECT_EQ(length, 0u);
        return s;
    }
};

// Every name other than "md2" and "md5" selects SHA-1, a misspelt one included.
inline cc_info_getter signature_getter(const std::string& digest) {
    if (digest == "md2") return cc_alginfo_md2_rsa;
    if (digest == "md5") return cc_alginfo_md5_rsa;
    return cc_alginfo_sha1_rsa;
}

// Signs through an algorithm object and the default sign chooser; the status, and the signature.
inline int sign(const std::string& digest, cc_key* key, const bytes& message, bytes& signature) {
    object_holder o;
    if (!o.object) return cc_err_memory;
    int status = cc_algorithm_set_info(o.object, signature_getter(digest), nullptr);
    if (status == cc_ok) status = cc_sign_init(o.object, key, defaultSignChooser, nullptr);
    if (status == cc_ok) status = cc_sign_update(o.object, data_of(message), uint32_t(message.size()), nullptr);
    // The buffer has room for a signature of 600 bytes, that is a 4800-bit modulus.
    signature.assign(600, 0);
    uint32_t length = 0;
    if (status == cc_ok) {
        status = cc_sign_final(o.object, signature.data(), &length, uint32_t(signature.size()), nullptr, nullptr);
    }
    // The length is still 0 if a step before the final call failed, so the caller then gets an
    // empty signature.
    signature.resize(length);
    return status;
}

// Each step runs only if the one before it succeeded, so the result is the first failure. The
// signature is handed over in the final call, after the whole message.
inline int verify(const std::string& digest, cc_key* key, const bytes& message, const bytes& signature) {
    object_holder o;
    if (!o.object) return cc_err_memory;
    int status = cc_algorithm_set_info(o.object, signature_getter(digest), nullptr);
    if (status == cc_ok) status = cc_verify_init(o.object, key, defaultVerifyChooser, nullptr);
    if (status == cc_ok) status = cc_verify_update(o.object, data_of(message), uint32_t(message.size()), nullptr);
    if (status == cc_ok) {
        status = cc_verify_final(o.object, signature.data(), uint32_t(signature.size()), nullptr, nullptr);
    }
    return status;
}

// A seeded MD5 random object for type-2 padding.
struct random_holder {
    object_holder o;
    explicit random_holder(uint32_t seed) {
        cc_algorithm_set_info(o.object, cc_alginfo_md5_random, nullptr);
        cc_random_init(o.object, cc_chooser_random, nullptr);
        // The four seed bytes go in as they lie in memory, so the byte order of the machine
        // decides what is fed.
        cc_random_seed(o.object, reinterpret_cast<const uint8_t*>(&seed), sizeof seed, nullptr);
    }
};

// A PKCS#1 handler of its own (public or private kind) with the owner context it needs.
struct pkcs1_holder {
    // The handler is created with the address of this context, so the two are kept together, and
    // the destructor releases the handler while the context still exists.
    cc_owner_context owner{};
    cc_pkcs1_handler handler{};
    explicit pkcs1_holder(bool private_kind) {
        if (private_kind) cc_pkcs1_private_create(&handler, &owner);
        else cc_pkcs1_public_create(&handler, &owner);
    }
    ~pkcs1_holder() { cc_handler_release(&handler.cipher.head); }
    cc_handler* head() { return &handler.cipher.head; }
};

// Encrypts (type 2, public kind) or decrypts (private kind) one message through a PKCS#1 handler.
inline int pkcs1_run(bool private_kind, bool encrypt, cc_key* key, const bytes& input, bytes& output,
                     cc_algorithm* random, uint32_t capacity = 600) {
    pkcs1_holder h(private_kind);
    const cc_chooser chooser = encrypt ? defaultSignChooser : defaultVerifyChooser;
    int status = encrypt ? cc_pkcs1_init_encrypt(h.head(), key, chooser, nullptr)
                         : cc_pkcs1_init_decrypt(h.head(), key, chooser, nullptr);
    uint32_t length = 0;
    if (status == cc_ok) {
        // The update gets no output buffer and a capacity of 0; the result is collected from the
        // final call alone.
        status = cc_pkcs1_update(h.head(), nullptr, &length, 0, data_of(input), uint32_t(input.size()), random, nullptr);
    }
    output.assign(capacity, 0);
    // The update was given the same variable, so it is cleared before the final call reports into
    // it.
    length = 0;
    if (status == cc_ok) {
        status = encrypt ? cc_pkcs1_final_encrypt(h.head(), output.data(), &length, capacity, random, nullptr)
                         : cc_pkcs1_final_decrypt(h.head(), output.data(), &length, capacity, random, nullptr);
    }
    // After a failure the output is empty, whatever length the final call reported.
    output.resize(status == cc_ok ? length : 0);
    return status;
}

}  // namespace rsatest
