// DSA with SHA-1 against pycryptodome (dsa_peer.py) with keys it makes for every size of p the
// engine takes (512 to 4096 bits, q of 160 bits): its signatures verify here, ours verify there,
// and a table of malformed and altered signatures is refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "cryptocore/ber/cc_ber_templates.h"
#include "tests/cryptocore/pubkey/dsa_support.h"

namespace {

using namespace dsatest;

// One key with one message and the peer's signature of it. The two key forms share p, q and g and
// differ in the last field, x or y.
struct peer_case {
    int bits;
    dsa_key_hex private_key, public_key;
    bytes message, signature;
    bytes spki;  // the public key as the peer encodes it
};

// The peer is run once, on the first call, and the static vector is shared by the tests.
// References and pointers into it stay valid until the program ends.
const std::vector<peer_case>& peer_cases() {
    static const std::vector<peer_case> cases = [] {
        std::vector<peer_case> out;
        std::istringstream lines(peer("cases 4"));
        std::string p, q, g, x, y, message, signature, spki;
        int bits = 0;
        // Nine words make one case. Reading stops at the first incomplete one, so a peer that
        // fails or breaks off gives a shorter list and no error here.
        while (lines >> bits >> p >> q >> g >> x >> y >> message >> signature >> spki) {
            // An empty word cannot be read with >>, so a lone "-" stands for the empty message.
            out.push_back({bits, {p, q, g, x}, {p, q, g, y},
                           message == "-" ? bytes{} : from_hex(message), from_hex(signature),
                           from_hex(spki)});
        }
        return out;
    }();
    return cases;
}

TEST(DsaPeer, PeerSignaturesVerifyHere) {
    // Without this count, an empty list would let the loop below pass without checking anything.
    ASSERT_EQ(peer_cases().size(), 20u);
    for (const peer_case& c : peer_cases()) {
        SCOPED_TRACE(c.bits);
        EXPECT_EQ(verify(c.public_key, c.message, c.signature), cc_ok);
        bytes other = c.message;
        // Even a zero byte at the end changes the digest, because SHA-1 also hashes the message
        // length.
        other.push_back(0x00);
        EXPECT_EQ(verify(c.public_key, other, c.signature), cc_err_signature);
        // The same through the public key in the peer's SubjectPublicKeyInfo form.
        cc_key* key = nullptr;
        ASSERT_EQ(cc_key_create(&key), cc_ok);
        cc_bytes spki{const_cast<uint8_t*>(c.spki.data()), uint32_t(c.spki.size())};
        EXPECT_EQ(cc_key_set_info(key, cc_keyinfo_dsa_public_ber, &spki), cc_ok);
        EXPECT_EQ(verify_with(key, c.message, c.signature), cc_ok);
        EXPECT_EQ(verify_with(key, other, c.signature), cc_err_signature);
        cc_key_destroy(&key);
    }
}

TEST(DsaPeer, SignaturesMadeHereVerifyAtThePeer) {
    random_holder random;
    const std::string file = testing::TempDir() + "dsa_signatures.txt";
    std::ofstream out(file);
    std::string expected;
    for (const peer_case& c : peer_cases()) {
        int status = -1;
        const bytes signature = sign(c.private_key, c.message, random.object, &status);
        ASSERT_EQ(status, cc_ok) << c.bits;
        EXPECT_EQ(verify(c.public_key, c.message, signature), cc_ok) << c.bits;
        const dsa_key_hex& k = c.public_key;
        // The signature over the message, then the same signature over an altered message.
        bytes altered = c.message;
        altered.push_back(0x01);
        // The braces need one common pointer type, and altered is not const, so its address is
        // cast to match that of c.message.
        for (const bytes* m : {&c.message, const_cast<const bytes*>(&altered)}) {
            out << k.p << ' ' << k.q << ' ' << k.g << ' ' << k.value << ' '
                << (m->empty() ? "-" : to_hex(*m)) << ' ' << to_hex(signature) << '\n';
        }
        // The peer answers one line per signature in file order: 1 for the message itself, 0 for
        // the altered one.
        expected += "1\n0\n";
    }
    // Closing writes out what is still buffered; the peer would otherwise read an incomplete file.
    out.close();
    EXPECT_EQ(peer("verify", file), expected);
    std::remove(file.c_str());
}

// r and s of a DER signature, 20 bytes each.
std::vector<bytes> values_of(const bytes& signature) {
    std::vector<bytes> out(2, bytes(20));
    // The lengths passed in are the room for each value, 20 bytes, and the decoder writes straight
    // into the two vectors.
    cc_bytes r{out[0].data(), 20}, s{out[1].data(), 20};
    void* fields[] = {nullptr, &r, &s};
    EXPECT_EQ(cc_ber_decode(cc_ber_tmpl_dsa_signature, nullptr, signature.data(),
                            uint32_t(signature.size()), nullptr, fields),
              0);
    return out;
}

// The reverse of values_of, but for values of any length, so it can also build signatures with
// values no signer would produce.
bytes encode(const bytes& r_bytes, const bytes& s_bytes) {
    cc_bytes r{const_cast<uint8_t*>(r_bytes.data()), uint32_t(r_bytes.size())};
    cc_bytes s{const_cast<uint8_t*>(s_bytes.data()), uint32_t(s_bytes.size())};
    void* values[] = {nullptr, &r, &s};
    return from_hex(cctest::encode_hex(cc_ber_tmpl_dsa_signature, values));
}

// The signature with r (which = 0) or s (which = 1) replaced.
bytes with_value(const bytes& signature, int which, const bytes& value) {
    // Decoding and encoding again keeps the DER lengths right, so the replaced value is the one
    // thing wrong with the result.
    std::vector<bytes> v = values_of(signature);
    v[which] = value;
    return encode(v[0], v[1]);
}

TEST(DsaPeer, BadSignaturesAreRefused) {
    const peer_case* c = nullptr;
    for (const peer_case& each : peer_cases()) {
        if (each.bits == 1024) c = &each;
    }
    ASSERT_NE(c, nullptr);
    // The unchanged signature has to pass first, or the refusals below would prove nothing about
    // the changes made to it.
    ASSERT_EQ(verify(c->public_key, c->message, c->signature), cc_ok);
    const bytes q = number(c->public_key.q);
    bytes q_plus_one = q;
    // Adds one to a big-endian number. A byte that wraps to 0 carries into the one before it, so
    // 00 ff becomes 01 00; the first byte that does not wrap ends the loop.
    for (size_t i = q_plus_one.size(); i-- > 0;) {
        if (++q_plus_one[i] != 0) break;
    }
    bytes flipped_s = c->signature;
    // s comes last in the encoding, so this flips its lowest bit and leaves the DER structure
    // intact.
    flipped_s.back() ^= 0x01;
    bytes extra = c->signature;
    extra.push_back(0x00);
    bytes truncated(c->signature.begin(), c->signature.end() - 1);
    bytes longer_length = c->signature;
    // Byte 1 is the length of the SEQUENCE, a single byte because the content is shorter than 128
    // bytes. It now claims one byte more than there is.
    longer_length[1] += 1;
    // A value longer than 20 bytes does not fit r or s.
    const bytes too_long = from_hex("01" + std::string(40, '0'));
    dsa_key_hex other_key = c->public_key;
    // y = 2 lies within the range init accepts, so the mismatch shows up only when the signature
    // is checked.
    other_key.value = "02";
    bytes altered_message = c->message;
    altered_message.insert(altered_message.begin(), 0x42);

    struct row {
        const char* what;
        bytes message;
        bytes signature;
        dsa_key_hex key;
        int status;
    };
    // The status depends on where the refusal happens. An r or s that decodes but is 0 or not
    // below q gives cc_err_malformed. Broken DER, a value that does not fit 20 bytes and a plain
    // mismatch all give cc_err_signature. In the row with a negative r, the content 80 means -128,
    // since +128 would be written 00 80.
    const std::vector<row> rows = {
        {"r = 0", c->message, with_value(c->signature, 0, {0}), c->public_key, cc_err_malformed},
        {"s = 0", c->message, with_value(c->signature, 1, {0}), c->public_key, cc_err_malformed},
        {"r = q", c->message, with_value(c->signature, 0, q), c->public_key, cc_err_malformed},
        {"s = q", c->message, with_value(c->signature, 1, q), c->public_key, cc_err_malformed},
        {"r = q + 1", c->message, with_value(c->signature, 0, q_plus_one), c->public_key,
         cc_err_malformed},
        {"s = 2^160 - 1", c->message, with_value(c->signature, 1, bytes(20, 0xFF)), c->public_key,
         cc_err_malformed},
        {"r of 21 bytes", c->message, with_value(c->signature, 0, too_long), c->public_key,
         cc_err_signature},
        {"one bit of s", c->message, flipped_s, c->public_key, cc_err_signature},
        {"altered message", altered_message, c->signature, c->public_key, cc_err_signature},
        {"other key", c->message, c->signature, other_key, cc_err_signature},
        {"byte after the DER", c->message, extra, c->public_key, cc_err_signature},
        {"truncated DER", c->message, truncated, c->public_key, cc_err_signature},
        {"length beyond the input", c->message, longer_length, c->public_key, cc_err_signature},
        {"negative r", c->message, from_hex("3006 020180 020101"), c->public_key, cc_err_signature},
        {"r and s swapped", c->message,
         encode(values_of(c->signature)[1], values_of(c->signature)[0]), c->public_key,
         cc_err_signature},
        {"empty", c->message, {}, c->public_key, cc_err_signature},
    };
    for (const row& r : rows) {
        EXPECT_EQ(verify(r.key, r.message, r.signature), r.status) << r.what;
    }
}

}  // namespace
