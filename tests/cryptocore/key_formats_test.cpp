// Key representations: RSA and DSA keys set from the BER forms that pycryptodome and certtool make
// and read back byte for byte (DSA in the OIW form), conversions between representations, and the
// refusals a caller relies on (wrong algorithm 542, malformed 524, truncated 525).
#include <gtest/gtest.h>

#include <string>

#include "cryptocore/ber/cc_ber_handlers.h"
#include "cryptocore/ber/cc_ber_templates.h"
#include "cryptocore/core/cc_catalogue.h"
#include "cryptocore/core/cc_key_formats.h"
#include "tests/cryptocore/ber_test_support.h"

namespace {

using namespace cctest;

// Puts peer-made key encodings into key objects and compares what comes back, either as whole
// encodings or as decoded parts. key_holder owns one key for its scope: set imports an encoding
// through a getter, and get asks for a representation, which the key converts to when it holds
// another. A key takes its info only once, so each import uses a new holder.
struct key_holder {
    cc_key* key = nullptr;
    key_holder() { cc_key_create(&key); }
    ~key_holder() { cc_key_destroy(&key); }
    int set(cc_info_getter getter, const bytes& der) {
        cc_bytes in{const_cast<uint8_t*>(der.data()), uint32_t(der.size())};
        return cc_key_set_info(key, getter, &in);
    }
    // A failure returns an empty string, so a comparison with real hex fails by itself. Tests that
    // expect a refusal pass status to see the code.
    std::string get(cc_info_getter getter, int* status = nullptr) {
        void* out = nullptr;
        const int s = cc_key_get_info(&out, key, getter);
        if (status) *status = s;
        return s == cc_ok ? to_hex(*static_cast<cc_bytes*>(out)) : "";
    }
};

// Gives null when no case has the kind, so callers assert before they dereference. The pointer
// leads into the list that peer_cases() returns.
const peer_case* first(const std::string& kind) {
    for (const peer_case& c : peer_cases()) {
        if (c.kind == kind) return &c;
    }
    return nullptr;
}

TEST(KeyFormats, RsaKeysReadBackByteExact) {
    int rsa_private = 0;
    for (const peer_case& c : peer_cases()) {
        if (c.kind != "rsa_spki" && c.kind != "rsa_pkcs8") continue;
        SCOPED_TRACE(c.kind);
        key_holder k;
        const bool is_private = c.kind == "rsa_pkcs8";
        ASSERT_EQ(k.set(is_private ? cc_keyinfo_rsa_private_ber : cc_keyinfo_rsa_public_ber, c.der), 0);
        EXPECT_EQ(k.get(is_private ? cc_keyinfo_rsa_private_ber : cc_keyinfo_rsa_public_ber), to_hex(c.der));
        // The public parts can be had from either form, so this check runs for private keys as
        // well.
        void* parts = nullptr;
        ASSERT_EQ(cc_key_info_get_core(k.key, &parts, &cc_keyinfo_rsa_public_parts), 0);
        EXPECT_EQ(number_hex(static_cast<cc_rsa_public_parts*>(parts)->exponent), "010001");
        if (is_private) {
            ++rsa_private;
            // The public form from the private key: the peer's own SubjectPublicKeyInfo follows
            // the private key in the list.
            const peer_case* spki = &c + 1;
            ASSERT_EQ(spki->kind, "rsa_spki");
            EXPECT_EQ(k.get(cc_keyinfo_rsa_public_ber), to_hex(spki->der));
            void* priv = nullptr;
            ASSERT_EQ(cc_key_info_get_core(k.key, &priv, &cc_keyinfo_rsa_private_parts), 0);
            EXPECT_EQ(static_cast<cc_rsa_private_parts*>(priv)->prime_count, 2u);
        } else {
            // A public key holds nothing to build the private form from, so the request must fail
            // with the conversion error.
            int status = 0;
            k.get(cc_keyinfo_rsa_private_ber, &status);
            EXPECT_EQ(status, cc_err_no_conversion);
        }
    }
    // Without this count an empty case list would pass, since the loop would check nothing.
    EXPECT_EQ(rsa_private, 3);
}

// Beyond the usual two primes, the key carries two more. The first prime has no coefficient, so
// four primes have three of them and coefficients[2] goes with primes[3]. The final comparison
// also shows that the exponent held without bytes is written back as the zero it was read from.
TEST(KeyFormats, RsaKeyWithFurtherPrimes) {
    const peer_case* c = first("rsa_multi");
    ASSERT_NE(c, nullptr);
    key_holder k;
    ASSERT_EQ(k.set(cc_keyinfo_rsa_private_ber, c->der), 0);
    void* priv = nullptr;
    ASSERT_EQ(cc_key_info_get_core(k.key, &priv, &cc_keyinfo_rsa_private_parts), 0);
    const auto* parts = static_cast<cc_rsa_private_parts*>(priv);
    ASSERT_EQ(parts->prime_count, 4u);
    EXPECT_EQ(number_hex(parts->primes[3]), "010001");
    EXPECT_EQ(number_hex(parts->coefficients[2]), "05");
    EXPECT_EQ(parts->exponents[1].length, 0u);  // a zero exponent is held without bytes
    EXPECT_EQ(k.get(cc_keyinfo_rsa_private_ber), to_hex(c->der));
}

// The output differs in form from the peer's input, so the test unpacks it in three decodes (the
// outer structure, its parameters, the bit string's content) and compares the numbers with the
// peer's.
TEST(KeyFormats, DsaKeysAreWrittenInTheOiwForm) {
    int seen = 0;
    for (const peer_case& c : peer_cases()) {
        if (c.kind != "dsa_spki") continue;
        ++seen;
        key_holder k;
        ASSERT_EQ(k.set(cc_keyinfo_dsa_public_ber, c.der), 0);
        // A failed get yields an empty string and so empty bytes, which the next assertion
        // catches.
        const bytes oiw = from_hex(k.get(cc_keyinfo_dsa_public_ber));
        ASSERT_FALSE(oiw.empty());
        // OIW dsa with SEQUENCE { bits, p, q, g }, y unchanged.
        cc_bytes oid{}, parameters{};
        cc_ber_bits y_bits{};
        // Slot n receives template field n, and slot 0 is unused.
        void* f[] = {nullptr, &oid, &parameters, &y_bits};
        ASSERT_EQ(cc_ber_decode(cc_ber_tmpl_subject_public_key_info, nullptr, oiw.data(),
                                uint32_t(oiw.size()), nullptr, f),
                  0);
        EXPECT_EQ(to_hex(oid), "2b0e03020c");
        uint16_t bits = 0;
        cc_bytes p{}, q{}, g{}, y{};
        void* pf[] = {nullptr, &bits, &p, &q, &g};
        ASSERT_EQ(cc_ber_decode(cc_ber_tmpl_oiw_dsa_parms, nullptr, parameters.data,
                                parameters.length, nullptr, pf),
                  0);
        EXPECT_EQ(bits, 1024);
        // The content of the bit string is itself an encoded INTEGER, so y needs a decode of its
        // own.
        void* yf[] = {nullptr, &y};
        ASSERT_EQ(cc_ber_decode(cc_ber_tmpl_dsa_public_value, nullptr, y_bits.data, y_bits.length,
                                nullptr, yf),
                  0);
        EXPECT_EQ((std::vector<std::string>{number_hex(y), number_hex(p), number_hex(q), number_hex(g)}),
                  c.parts);
        // The OIW form reads back into the same key, byte for byte.
        key_holder again;
        ASSERT_EQ(again.set(cc_keyinfo_dsa_public_ber, oiw), 0);
        EXPECT_EQ(again.get(cc_keyinfo_dsa_public_ber), to_hex(oiw));
        // A bit count that is not p's.
        bytes wrong_bits = oiw;
        const std::string hex = to_hex(oiw);
        // 02 02 04 00 is the INTEGER 1024. The position counts hex digits, two to a byte, so at /
        // 2 + 3 is the low byte of the value; setting it to 01 claims 1025 bits for a p of 1024.
        const size_t at = hex.find("02020400");
        ASSERT_NE(at, std::string::npos);
        wrong_bits[at / 2 + 3] = 0x01;
        key_holder bad;
        EXPECT_EQ(bad.set(cc_keyinfo_dsa_public_ber, wrong_bits), cc_err_malformed);
    }
    EXPECT_EQ(seen, 2);
}

// The edited encodings change single bytes and keep every length intact, so their refusals come
// from the values. Only the truncated row alters the size, and it gets the separate length error.
TEST(KeyFormats, RefusalsCallersRelyOn) {
    const peer_case* rsa = first("rsa_spki");
    const peer_case* dsa = first("dsa_spki");
    const peer_case* pkcs8 = first("rsa_pkcs8");
    ASSERT_TRUE(rsa && dsa && pkcs8);
    struct row {
        const char* what;
        cc_info_getter getter;
        bytes der;
        int status;
    };
    bytes unused_bits = rsa->der;
    // 03 81 8d 00 opens a BIT STRING of 141 bytes, whose first byte counts the unused bits.
    const size_t bit_string = to_hex(unused_bits).find("03818d00");
    bytes outer_version = pkcs8->der;
    outer_version[6] = 0x01;  // 30 82 xx xx 02 01 [00]
    bytes inner_version = pkcs8->der;
    // The search starts at digit 20, which is byte 10, past the outer version in bytes 4 to 6. The
    // match is then the version inside the private key, with its value two bytes further on.
    const size_t inner = to_hex(inner_version).find("020100", 20) / 2;
    inner_version[inner + 2] = 0x01;
    bytes bad_inner_version = pkcs8->der;
    bad_inner_version[inner + 2] = 0x02;
    std::vector<row> rows = {
        {"DSA key as RSA", cc_keyinfo_rsa_public_ber, dsa->der, cc_err_key_material},
        {"RSA key as DSA", cc_keyinfo_dsa_public_ber, rsa->der, cc_err_key_material},
        {"private key as public", cc_keyinfo_rsa_public_ber, pkcs8->der, cc_err_malformed},
        {"outer version 1", cc_keyinfo_rsa_private_ber, outer_version, cc_err_malformed},
        {"inner version 1, two primes", cc_keyinfo_rsa_private_ber, inner_version, cc_ok},
        {"inner version 2", cc_keyinfo_rsa_private_ber, bad_inner_version, cc_err_malformed},
        {"truncated", cc_keyinfo_rsa_public_ber, bytes(rsa->der.begin(), rsa->der.end() - 1),
         cc_err_data_length},
        {"no data", cc_keyinfo_rsa_private_ber, bytes{}, cc_err_info_data},
    };
    // The header fits one key size only, so the row is added just when it was found; byte 3 of the
    // match is the unused-bit count.
    if (bit_string != std::string::npos) {
        unused_bits[bit_string / 2 + 3] = 0x01;
        rows.push_back({"unused bits", cc_keyinfo_rsa_public_ber, unused_bits, cc_err_malformed});
    }
    for (const row& r : rows) {
        key_holder k;
        EXPECT_EQ(k.set(r.getter, r.der), r.status) << r.what;
    }
    key_holder k;
    // Here there is no cc_bytes at all, while the "no data" row passes one of length zero; both
    // give the same error.
    EXPECT_EQ(cc_key_set_info(k.key, cc_keyinfo_rsa_public_ber, nullptr), cc_err_info_data);
}

}  // namespace
