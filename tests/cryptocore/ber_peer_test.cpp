// The key and algorithm-identifier templates against encodings that pycryptodome and certtool make,
// with the components asn1crypto reads from them: decoded, compared, re-encoded byte for byte; then
// every truncation, a wrong tag and a wrong length of each encoding refused with its status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cryptocore/ber/cc_ber_handlers.h"
#include "cryptocore/ber/cc_ber_templates.h"
#include "tests/cryptocore/ber_test_support.h"

namespace {

using namespace cctest;

// Decodes one case with its template and checks the components and the re-encoding; returns the
// template so the malformed-input test can reuse it.
const cc_ber_template_entry* template_of(const std::string& kind) {
    if (kind == "rsa_pkcs1") return cc_ber_tmpl_rsa_private_key;
    if (kind == "rsa_pkcs8" || kind == "rsa_multi" || kind == "dsa_pkcs8") {
        return cc_ber_tmpl_private_key_info;
    }
    if (kind == "rsa_spki" || kind == "dsa_spki") return cc_ber_tmpl_subject_public_key_info;
    if (kind == "rsa_public") return cc_ber_tmpl_rsa_public_key;
    if (kind == "dsa_params") return cc_ber_tmpl_dss_parms;
    if (kind == "dsa_y") return cc_ber_tmpl_dsa_public_value;
    return cc_ber_tmpl_algorithm_identifier;
}

// Field values big enough for every template here.
struct fields {
    uint16_t version = 0;
    cc_bytes b[11] = {};
    cc_ber_bits bits = {};
    void* ptr[11] = {};
    explicit fields(const std::string& kind) {
        for (int i = 1; i < 11; ++i) ptr[i] = &b[i];
        if (kind == "rsa_pkcs1" || kind.ends_with("pkcs8") || kind == "rsa_multi") {
            ptr[1] = &version;
        }
        if (kind.ends_with("spki")) ptr[3] = &bits;
    }
};

int decode(const cc_ber_template_entry* tmpl, const bytes& der, fields& f, uint32_t* used = nullptr) {
    return cc_ber_decode(tmpl, nullptr, der.data(), uint32_t(der.size()), used, f.ptr);
}

bytes contents_of(const cc_bytes& b) { return bytes(b.data, b.data + b.length); }
bytes contents_of(const cc_ber_bits& b) { return bytes(b.data, b.data + b.length); }

// The numbers a key case carries, decoded from the inner structure where there is one.
std::vector<std::string> numbers_of(const peer_case& c, fields& outer) {
    std::vector<std::string> out;
    auto inner = [&](const cc_ber_template_entry* tmpl, const std::string& kind, const bytes& der,
                     int first, int last) {
        fields f(kind);
        EXPECT_EQ(decode(tmpl, der, f), 0) << kind;
        for (int i = first; i <= last; ++i) out.push_back(number_hex(f.b[i]));
        EXPECT_EQ(encode_hex(tmpl, f.ptr), to_hex(der)) << "inner " << kind;
    };
    if (c.kind == "rsa_pkcs1" || c.kind == "rsa_pkcs8") {
        if (c.kind == "rsa_pkcs8") {
            EXPECT_EQ(to_hex(outer.b[2]), "2a864886f70d010101");
            inner(cc_ber_tmpl_rsa_private_key, "rsa_pkcs1", contents_of(outer.b[4]), 2, 9);
        } else {
            for (int i = 2; i <= 9; ++i) out.push_back(number_hex(outer.b[i]));
        }
    } else if (c.kind == "rsa_spki") {
        EXPECT_EQ(outer.bits.unused_bits, 0u);
        inner(cc_ber_tmpl_rsa_public_key, "rsa_public", contents_of(outer.bits), 1, 2);
    } else if (c.kind == "dsa_spki") {
        inner(cc_ber_tmpl_dsa_public_value, "dsa_y", contents_of(outer.bits), 1, 1);
        // The parameters are an ANY row: its field holds the whole Dss-Parms encoding.
        inner(cc_ber_tmpl_dss_parms, "dsa_params", contents_of(outer.b[2]), 1, 3);
    } else if (c.kind == "dsa_pkcs8") {
        EXPECT_EQ(to_hex(outer.b[2]), "2a8648ce380401");
        inner(cc_ber_tmpl_dsa_public_value, "dsa_y", contents_of(outer.b[4]), 1, 1);
        inner(cc_ber_tmpl_dss_parms, "dsa_params", contents_of(outer.b[3]), 1, 3);
    } else if (c.kind == "rsa_multi") {
        out.push_back(std::to_string(outer.b[4].length > 0 ? 4 : 0));
    } else if (c.kind == "algid") {
        out.push_back(to_hex(outer.b[1]));
        out.push_back(outer.b[2].data ? to_hex(outer.b[2]) : "-");
    } else {
        const int n = c.kind == "dsa_y" ? 1 : c.kind == "dsa_params" ? 3 : 2;
        for (int i = 1; i <= n; ++i) out.push_back(number_hex(outer.b[i]));
    }
    return out;
}

TEST(BerPeers, DecodeCompareAndReencodeByteExact) {
    ASSERT_GE(peer_cases().size(), 20u);
    for (const peer_case& c : peer_cases()) {
        SCOPED_TRACE(c.kind);
        const cc_ber_template_entry* tmpl = template_of(c.kind);
        fields f(c.kind);
        uint32_t used = 0;
        ASSERT_EQ(decode(tmpl, c.der, f, &used), 0);
        EXPECT_EQ(used, c.der.size());
        EXPECT_EQ(numbers_of(c, f), c.parts);
        // Re-encoding: for the absent parameters the field stays empty and the row is left out.
        if (c.kind == "algid" && !f.b[2].data) f.ptr[2] = nullptr;
        EXPECT_EQ(encode_hex(tmpl, f.ptr), to_hex(c.der));
        // The canonicaliser hands DER back as a copy.
        cc_bytes copy{};
        ASSERT_EQ(cc_ber_decode_copy(tmpl, nullptr, nullptr, c.der.data(), uint32_t(c.der.size()), &copy), 0);
        EXPECT_EQ(to_hex(copy), to_hex(c.der));
        EXPECT_NE(copy.data, c.der.data());
        cc_mem_free(copy.data);
    }
}

TEST(BerPeers, MalformedEncodingsAreRefused) {
    for (const peer_case& c : peer_cases()) {
        SCOPED_TRACE(c.kind);
        const cc_ber_template_entry* tmpl = template_of(c.kind);
        for (size_t n = 0; n < c.der.size(); ++n) {
            fields f(c.kind);
            const bytes cut(c.der.begin(), c.der.begin() + std::ptrdiff_t(n));
            ASSERT_EQ(decode(tmpl, cut, f), cc_ber_err_truncated) << "truncated to " << n;
        }
        bytes wrong_tag = c.der;
        wrong_tag[0] ^= 0x01;
        fields f(c.kind);
        EXPECT_EQ(decode(tmpl, wrong_tag, f), cc_ber_err_tag);
        // A primitive outer element with an indefinite length.
        bytes indefinite = c.der;
        indefinite[0] &= uint8_t(~cc_ber_constructed);
        indefinite[1] = 0x80;
        EXPECT_EQ(decode(tmpl, indefinite, f), cc_ber_err_malformed);
        // A longer outer length than the bytes that follow; then a NULL inside the outer element
        // that no row takes.
        bytes too_long = c.der;
        too_long.push_back(0x05);
        too_long.push_back(0x00);
        uint8_t& last_length_octet = too_long[too_long[1] & 0x80 ? 1 + (too_long[1] & 0x7F) : 1];
        if (last_length_octet >= 0x7E && last_length_octet <= 0x7F) continue;
        if (last_length_octet >= 0xFE) continue;
        last_length_octet = uint8_t(last_length_octet + 2);
        EXPECT_EQ(decode(tmpl, bytes(too_long.begin(), too_long.end() - 1), f), cc_ber_err_truncated);
        if (c.kind != "dsa_y" && c.kind != "algid") {
            EXPECT_EQ(decode(tmpl, too_long, f), cc_ber_err_leftover);
        }
        bytes five = {c.der[0], 0x85, 0, 0, 0, 0, 1, 0};
        EXPECT_EQ(decode(tmpl, five, f), cc_ber_err_malformed);
    }
}

}  // namespace
