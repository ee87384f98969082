// Algorithm and key objects for the cipher tests, and a runner that feeds a message through
// init/update/final in given pieces.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "cryptocore/core/cc_catalogue.h"
#include "cryptocore/core/cc_entry.h"
#include "tests/cryptocore/ber_test_support.h"

namespace cctest {

struct key_holder {
    cc_key* key = nullptr;
    key_holder() { cc_key_create(&key); }
    ~key_holder() { cc_key_destroy(&key); }
    // Raw key bytes of any length.
    int set_bytes(const bytes& k) {
        cc_bytes b{const_cast<uint8_t*>(k.data()), uint32_t(k.size())};
        return cc_key_set_info(key, cc_keyinfo_bytes, &b);
    }
};

struct algorithm_holder {
    cc_algorithm* object = nullptr;
    algorithm_holder() { cc_algorithm_create(&object); }
    ~algorithm_holder() { cc_algorithm_destroy(&object); }
};

// RC5-CBC parameters for r rounds and the IV.
inline cc_rc5_cbc_params rc5_params(uint32_t rounds, const bytes& iv) {
    return {0x10, rounds, 32, iv.data()};
}

struct run_result {
    int status = 0;  // the first failing code, or 0
    bytes output;
};

// init, then one update per piece (the piece sizes add up to the input's length), then final.
inline run_result run_cipher(cc_algorithm* object, cc_key* key, cc_chooser chooser, bool encrypt,
                             const bytes& input, const std::vector<uint32_t>& pieces) {
    run_result r;
    r.status = encrypt ? cc_encrypt_init(object, key, chooser, nullptr)
                       : cc_decrypt_init(object, key, chooser, nullptr);
    if (r.status) return r;
    r.output.resize(input.size() + 16);
    uint32_t in = 0, out = 0;
    for (uint32_t piece : pieces) {
        uint32_t produced = 0;
        const uint32_t space = uint32_t(r.output.size()) - out;
        r.status = encrypt ? cc_encrypt_update(object, r.output.data() + out, &produced, space,
                                               input.data() + in, piece, nullptr, nullptr)
                           : cc_decrypt_update(object, r.output.data() + out, &produced, space,
                                               input.data() + in, piece, nullptr, nullptr);
        if (r.status) return r;
        in += piece;
        out += produced;
    }
    uint32_t produced = 0;
    const uint32_t space = uint32_t(r.output.size()) - out;
    r.status = encrypt ? cc_encrypt_final(object, r.output.data() + out, &produced, space, nullptr,
                                          nullptr)
                       : cc_decrypt_final(object, r.output.data() + out, &produced, space, nullptr,
                                          nullptr);
    r.output.resize(out + produced);
    return r;
}

inline run_result run_cipher(cc_algorithm* object, cc_key* key, cc_chooser chooser, bool encrypt,
                             const bytes& input) {
    return run_cipher(object, key, chooser, encrypt, input, {uint32_t(input.size())});
}

// The input's length cut into random pieces, empty ones included.
inline std::vector<uint32_t> random_pieces(std::mt19937& rng, uint32_t length) {
    std::vector<uint32_t> pieces;
    while (length) {
        const uint32_t piece = std::uniform_int_distribution<uint32_t>(0, length)(rng) % 23;
        pieces.push_back(piece < length ? piece : length);
        length -= pieces.back();
    }
    pieces.push_back(0);
    return pieces;
}

inline bytes random_bytes(std::mt19937& rng, size_t n) {
    bytes b(n);
    for (auto& x : b) x = uint8_t(rng());
    return b;
}

}  // namespace cctest
