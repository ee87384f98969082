// The DSA engine and handlers on the FIPS 186-2 example key: the published signature, signatures
// with scripted nonces against the peer's arithmetic, the per-signature value against an
// independent model, the key and domain checks, the retry when r comes out zero, the refusals of
// the raw DSA handler and the cancel callback.
#include <gtest/gtest.h>

#include <array>
#include <sstream>

#include "cryptocore/ber/cc_ber_templates.h"
#include "cryptocore/digest/cc_digest_random.h"
#include "cryptocore/pubkey/cc_dsa.h"
#include "tests/cryptocore/alloc_failure.h"
#include "tests/cryptocore/pubkey/dsa_support.h"

namespace {

using namespace dsatest;

// FIPS 186-2, Appendix 5: the example key, and its signature of "abc".
const std::string fips_p =
    "8df2a494492276aa3d25759bb06869cbeac0d83afb8d0cf7cbb8324f0d7882e5d0762fc5b7210eafc2e9adac32ab7aac"
    "49693dfbf83724c2ec0736ee31c80291";
// The leading digit c sets the top bit, so q has exactly 160 bits. Lengths next to it are refused,
// as DomainAndKeyChecksAtInit shows for 159 and 161.
const std::string fips_q = "c773218c737ec8ee993b4f2ded30f48edace915f";
const std::string fips_g =
    "626d027839ea0a13413163a55b4cb500299d5522956cefcb3bff10f399ce2c2e71cb9de5fa24babf58e5b7952192"
    "5c9cc42e9f6f464b088cc572af53e6d78802";
const std::string fips_x = "2070b3223dba372fde1c0ffc7b2e3b498b260614";
const std::string fips_y =
    "19131871d75b1612a819f29d78d1b0d7346f7aa77bb62a859bfd6c5675da9d212d3a36ef1672ef660b8c7c255cc0"
    "ec74858fba33f44c06699630a76b030ee333";
const std::string fips_r = "8bac1ab66410435cb7181f95b16ab97c92b341c0";
const std::string fips_s = "41e2345f1f56df2458f426d155b4ba2db6dcd8c8";
// The fourth field holds x in a private key and y in a public one. Nothing in the struct tells
// them apart, so the caller must pass each to the matching operation.
const dsa_key_hex fips_private{fips_p, fips_q, fips_g, fips_x};
const dsa_key_hex fips_public{fips_p, fips_q, fips_g, fips_y};
// Spelled out as three bytes, because a string literal would bring its terminating zero into the
// digest.
const bytes abc = {'a', 'b', 'c'};

// Encodes r and s through the library's own signature template, where the values start at index 1
// and slot 0 stays null. The cc_bytes entries point into the local vectors, so both must live
// until the encoding is done.
bytes der(const std::string& r_hex, const std::string& s_hex) {
    bytes r = number(r_hex), s = number(s_hex);
    cc_bytes rb{r.data(), uint32_t(r.size())}, sb{s.data(), uint32_t(s.size())};
    void* values[] = {nullptr, &rb, &sb};
    return from_hex(cctest::encode_hex(cc_ber_tmpl_dsa_signature, values));
}

// Signs with the scripted random object: each sign round takes the next block.
bytes sign_scripted(const dsa_key_hex& key, const bytes& message, std::deque<bytes> blocks,
                    int* status) {
    // The script is static state shared by the whole test program. Replacing the queue and
    // clearing the counter here keeps blocks left by an earlier test out of this signature and
    // makes calls count this signature alone.
    scripted_random::blocks = std::move(blocks);
    scripted_random::calls = 0;
    random_holder random("", scripted_random_info, scripted_random_chooser);
    return sign(key, message, random.object, status);
}

// k of a KKEY for the FIPS q, as hex ("" on failure).
std::string k_of(const bytes& kkey, const std::string& q_hex) {
    const bytes q_bytes = number(q_hex);
    cc_mp_number q, k;
    // Both numbers are initialised before the first call that can fail, so the two frees at the
    // end are valid on every path.
    cc_mp_init(&q);
    cc_mp_init(&k);
    std::string out;
    uint8_t buffer[64];
    uint32_t length = 0;
    // The chain stops at the first failing step and leaves out empty, which a caller comparing
    // with the peer sees as a mismatch.
    if (cc_mp_from_octets(q_bytes.data(), uint32_t(q_bytes.size()), &q) == 0 &&
        cc_fips186_k(cc_fips186_k_t, kkey.data(), uint32_t(kkey.size()), &q, &k) == 0 &&
        cc_mp_to_octets(&k, sizeof buffer, &length, buffer) == 0) {
        // Leading zero digits go, because the result is compared as text with the peer's number:
        // "0a3" becomes "a3". The last digit stays even if it is 0.
        out = to_hex(buffer, length);
        while (out.size() > 1 && out[0] == '0') out.erase(0, 1);
    }
    cc_mp_free(&q);
    cc_mp_free(&k);
    return out;
}

// A linear congruential generator modulo 2^32, so a seed gives the same bytes on every run and
// platform. Seed 1 steps to 1103527590, whose bits 16 to 23 make the first byte 0xC6.
bytes pseudo_random(uint32_t seed, size_t n) {
    bytes out(n);
    for (auto& b : out) {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so the byte is taken from
        // higher up.
        b = uint8_t(seed >> 16);
    }
    return out;
}

TEST(DsaEngine, PublishedSignatureVerifies) {
    EXPECT_EQ(verify(fips_public, abc, der(fips_r, fips_s)), cc_ok);
    // The signature is still well formed with r and s in range, so the refusal comes from the
    // comparison and is cc_err_signature, not cc_err_malformed.
    EXPECT_EQ(verify(fips_public, {'a', 'b', 'd'}, der(fips_r, fips_s)), cc_err_signature);
}

TEST(DsaEngine, PerSignatureValueAgainstTheModel) {
    // This is 2^159 + 1, the smallest odd number of 160 bits. About half of all 160-bit values lie
    // at or above it and need reducing, against about 22 percent for fips_q, so the pair exercises
    // both outcomes of the reduction modulo q.
    const std::string other_q = "8000000000000000000000000000000000000001";
    for (const bytes& kkey : {bytes(20, 0xFF), bytes(20, 0x00), pseudo_random(1, 20),
                              pseudo_random(2, 20), pseudo_random(3, 20)}) {
        for (const std::string& q : {fips_q, other_q}) {
            // The peer gets the start value written out where k_of passes cc_fips186_k_t, so the
            // two must stay equal if either is changed.
            const std::string model = peer("k efcdab8998badcfe10325476c3d2e1f067452301 " +
                                           to_hex(kkey) + " " + q);
            // The peer ends its answer with a newline, which is added to our side instead of being
            // cut from the other.
            EXPECT_EQ(k_of(kkey, q) + "\n", model) << to_hex(kkey);
        }
    }
    // The caller's KKEY is left as it was.
    bytes kkey = pseudo_random(4, 20);
    const bytes before = kkey;
    // k_of takes the KKEY by reference and hands its address on, so a write by the engine would
    // show in kkey but not in the separate copy.
    k_of(kkey, fips_q);
    EXPECT_EQ(kkey, before);
}

TEST(DsaEngine, SignaturesWithScriptedNoncesMatchThePeer) {
    for (uint32_t seed : {10u, 11u, 12u}) {
        const bytes kkey = pseudo_random(seed, 20);
        // The offset of 100 keeps the message from starting with the same bytes as the KKEY. The
        // lengths are 70, 77 and 84 bytes, so SHA-1 has to process more than one block.
        const bytes message = pseudo_random(seed + 100, seed * 7);
        // The starting value is no success code, so a helper that failed to set the status could
        // not pass the assertion.
        int status = -1;
        const bytes signature = sign_scripted(fips_private, message, {kkey}, &status);
        ASSERT_EQ(status, cc_ok);
        std::istringstream model(peer("sign " + fips_p + " " + fips_q + " " + fips_g + " " +
                                      fips_x + " " + to_hex(kkey) + " " + to_hex(message)));
        std::string r, s;
        model >> r >> s;
        EXPECT_EQ(to_hex(signature), to_hex(der(r, s))) << seed;
        // One call means that the first round gave a usable r and s. A second round would have
        // used another nonce than the one given to the peer.
        EXPECT_EQ(scripted_random::calls, 1);
    }
}

// 2^(bits - 1) + add, as hex.
std::string power_of_two(int bits, int add = 1) {
    // The top digit carries (bits - 1) mod 4 and each further digit four bits. For 511 bits, 510 =
    // 4 * 127 + 2 gives "4" and 127 zeros; for 512 bits the top digit becomes "8".
    std::string hex(1, "1248"[(bits - 1) % 4]);
    hex += std::string((bits - 1) / 4, '0');
    // The last digit is overwritten, not added to, so add must be 0 to 9 and bits at least 5, or
    // the leading digit itself would be lost.
    hex.back() = char('0' + add);
    return hex;
}

TEST(DsaEngine, DomainAndKeyChecksAtInit) {
    // One value serves both operations, because x must lie below q while y need only lie below p.
    // That is why the row with the value q is refused for signing and accepted for verifying.
    struct row {
        const char* what;
        dsa_key_hex key;
        int sign_status;    // the key's value taken as x
        int verify_status;  // taken as y
    };
    // 2^159 + 7 has the required length but no relation to the p values used with it. Those rows
    // still expect cc_ok, although 2^511 + 1 is divisible by 3: init checks sizes and ranges, not
    // whether the domain is a real DSA group.
    const std::string q160 = power_of_two(160, 7);
    const row rows[] = {
        {"p of 511 bits", {power_of_two(511), q160, "02", "03"}, cc_err_size_unsupported,
         cc_err_size_unsupported},
        {"p of 512 bits", {power_of_two(512), q160, "02", "03"}, cc_ok, cc_ok},
        {"p of 4096 bits", {power_of_two(4096), q160, "02", "03"}, cc_ok, cc_ok},
        {"p of 4097 bits", {power_of_two(4097), q160, "02", "03"}, cc_err_size_unsupported,
         cc_err_size_unsupported},
        {"q of 159 bits", {fips_p, power_of_two(159), "02", "03"}, cc_err_size_unsupported,
         cc_err_size_unsupported},
        {"q of 161 bits", {fips_p, power_of_two(161), "02", "03"}, cc_err_size_unsupported,
         cc_err_size_unsupported},
        {"g = p", {fips_p, fips_q, fips_p, "03"}, cc_err_no_conversion, cc_err_no_conversion},
        {"value = q", {fips_p, fips_q, fips_g, fips_q}, cc_err_no_conversion, cc_ok},
        {"value = p", {fips_p, fips_q, fips_g, fips_p}, cc_err_no_conversion, cc_err_no_conversion},
        {"value = 0", {fips_p, fips_q, fips_g, "00"}, cc_err_malformed, cc_err_malformed},
        {"g = 0", {fips_p, fips_q, "00", "03"}, cc_err_malformed, cc_err_malformed},
    };
    for (const row& r : rows) {
        for (bool is_private : {true, false}) {
            key_holder k(r.key, is_private);
            // Creating the key succeeds even for the bad rows, so the refusal has to come from the
            // init call below.
            ASSERT_EQ(k.status, cc_ok);
            object_holder o;
            const int status =
                is_private ? cc_sign_init(o.object, k.key, defaultSignChooser, nullptr)
                           : cc_verify_init(o.object, k.key, defaultVerifyChooser, nullptr);
            EXPECT_EQ(status, is_private ? r.sign_status : r.verify_status)
                << r.what << (is_private ? " (sign)" : " (verify)");
        }
    }
}

// A KKEY whose k has the given parity.
bytes kkey_with_parity(int parity, uint32_t start) {
    // The search has no upper limit and relies on k being odd or even about equally often.
    // Different start values let a test ask for several KKEYs of one parity.
    for (uint32_t seed = start;; ++seed) {
        bytes kkey = pseudo_random(seed, 20);
        const std::string k = k_of(kkey, fips_q);
        // Parity is the low bit of the last hex digit: "d" is 13, so k is odd. k_of must have
        // succeeded, since back() needs a digit to read.
        if (((k.back() <= '9' ? k.back() - '0' : k.back() - 'a' + 10) & 1) == parity) return kkey;
    }
}

TEST(DsaEngine, ZeroRDrawsNewRandomBytes) {
    // g = p - 1 has order 2 and q divides p - 1: an odd k gives r = (p - 1) mod q = 0, an even k
    // gives r = 1.
    bytes g = number(fips_p);
    // p is odd, its last byte being 0x91, so the subtraction needs no borrow from the byte before.
    g.back() -= 1;
    const dsa_key_hex private_key{fips_p, fips_q, to_hex(g), fips_x};
    // y is g^x = (-1)^x modulo p, which is 1 for an even x.
    const dsa_key_hex public_key{fips_p, fips_q, to_hex(g), "01"};  // x is even
    int status = -1;
    // The first two blocks give r = 0 and are thrown away, and the third gives r = 1. Signing
    // therefore has to ask for random bytes three times.
    const bytes signature = sign_scripted(
        private_key, abc, {kkey_with_parity(1, 50), kkey_with_parity(1, 80), kkey_with_parity(0, 90)},
        &status);
    ASSERT_EQ(status, cc_ok);
    EXPECT_EQ(scripted_random::calls, 3);
    ASSERT_GE(signature.size(), 5u);
    // Bytes 0 and 1 are the tag and length of the outer SEQUENCE, so r starts at offset 2 as tag
    // 02, length 01, value 01.
    EXPECT_EQ(to_hex(bytes(signature.begin() + 2, signature.begin() + 5)), "020101");  // r = 1
    // With y = 1 the verifier computes g^u1, where u1 = h / s mod q, and gets 1 for an even u1 but
    // 0 for an odd one. Another KKEY with an even k may thus give a signature that does not
    // verify, so the start value 90 cannot be changed freely.
    EXPECT_EQ(verify(public_key, abc, signature), cc_ok);
}

TEST(DsaEngine, AKeyWhoseEverySIsZeroStopsSigning) {
    // g = 1 makes r = 1, and x = q - SHA-1("abc") makes h + x r = q, so s = 0 in every round.
    const std::string x = "1dd9e3562c784783defd29bc74e032223dfdb8c2";  // q - SHA-1("abc")
    const dsa_key_hex key{fips_p, fips_q, "01", x};
    int status = -1;
    // No blocks are scripted because the nonce does not matter: s is the inverse of k times 0,
    // whatever k is.
    sign_scripted(key, abc, {}, &status);
    EXPECT_EQ(status, cc_err_general);
    // The number of rounds is limited to 64. Without a limit, this key would keep signing in an
    // endless loop.
    EXPECT_EQ(scripted_random::calls, 64);
}

// The raw DSA handler over a 20-byte digest.
struct raw_dsa {
    // Members are destroyed in reverse order, so the signer and verifier go before the keys they
    // were initialised with.
    key_holder private_key{fips_private, true};
    key_holder public_key{fips_public, false};
    object_holder signer{dsa_op};
    object_holder verifier{dsa_op};
    // The checks are EXPECT, because the ASSERT macros return from the function and do not compile
    // in a constructor.
    raw_dsa() {
        EXPECT_EQ(cc_sign_init(signer.object, private_key.key, defaultSignChooser, nullptr), cc_ok);
        EXPECT_EQ(cc_verify_init(verifier.object, public_key.key, defaultVerifyChooser, nullptr),
                  cc_ok);
    }
};

TEST(DsaHandler, CollectsTwentyBytesAndRefusesOtherLengths) {
    raw_dsa d;
    random_holder random;
    const bytes digest = pseudo_random(7, 21);
    // The refused update must add nothing, or the two halves of 10 bytes below would no longer fit
    // into the 20 that are collected.
    EXPECT_EQ(cc_sign_update(d.signer.object, digest.data(), 21, nullptr), cc_err_data_length);
    ASSERT_EQ(cc_sign_update(d.signer.object, digest.data(), 10, nullptr), cc_ok);
    ASSERT_EQ(cc_sign_update(d.signer.object, digest.data() + 10, 10, nullptr), cc_ok);
    // Refusing the 21st byte leaves the 20 collected ones in place: the signature made next
    // verifies over exactly those bytes.
    EXPECT_EQ(cc_sign_update(d.signer.object, digest.data(), 1, nullptr), cc_err_data_length);
    uint8_t signature[40];
    uint32_t length = 0;
    ASSERT_EQ(cc_sign_final(d.signer.object, signature, &length, 40, random.object, nullptr), cc_ok);
    // The raw form is r followed by s, 20 bytes each, with no DER around them.
    EXPECT_EQ(length, 40u);
    ASSERT_EQ(cc_verify_update(d.verifier.object, digest.data(), 20, nullptr), cc_ok);
    EXPECT_EQ(cc_verify_final(d.verifier.object, signature, 40, nullptr, nullptr), cc_ok);
    // A 19-byte digest is refused after the per-signature values were prepared; a short signature
    // and a short output too.
    ASSERT_EQ(cc_sign_update(d.signer.object, digest.data(), 19, nullptr), cc_ok);
    EXPECT_EQ(cc_sign_final(d.signer.object, signature, &length, 40, random.object, nullptr),
              cc_err_data_length);
    ASSERT_EQ(cc_sign_update(d.verifier.object, digest.data(), 20, nullptr), cc_ok);
    EXPECT_EQ(cc_verify_final(d.verifier.object, signature, 39, nullptr, nullptr),
              cc_err_data_length);
    // A new object keeps the check of the output room independent of the state the refused final
    // left in d.signer.
    object_holder fresh{dsa_op};
    ASSERT_EQ(cc_sign_init(fresh.object, d.private_key.key, defaultSignChooser, nullptr), cc_ok);
    ASSERT_EQ(cc_sign_update(fresh.object, digest.data(), 20, nullptr), cc_ok);
    EXPECT_EQ(cc_sign_final(fresh.object, signature, &length, 39, random.object, nullptr),
              cc_err_output_small);
}

TEST(DsaHandler, ValuesWithLeadingZeroBytesKeepTwentyBytes) {
    // KKEYs whose r, then s, are below 2^152 (found with the model of dsa_peer.py).
    struct row {
        bytes kkey;
        std::string r, s;
    };
    // The first row has its zero byte in r and the second in s, so padding is checked in both
    // halves. In DER they differ: 0x18 has a clear top bit and needs no zero before it, while 0xaf
    // would read as negative without one.
    const row rows[] = {
        {from_hex("0000000000000000000000000000000000000051"),
         "001860c2872b7cd8020be3f79e6a26d4edf2eeef", "74278c06cd5e4294fd79efcf804a2a15c3d45ef6"},
        {from_hex("0000000000000000000000000000000000000185"),
         "a4db9cf711b71a5633a9911f7fb8ab5ad5eb472e", "00af980c79319b018a751edfe643121d33d2fcc7"},
    };
    const bytes digest = from_hex("a9993e364706816aba3e25717850c26c9cd0d89d");  // SHA-1("abc")
    for (const row& r : rows) {
        raw_dsa d;
        scripted_random::blocks = {r.kkey};
        random_holder random("", scripted_random_info, scripted_random_chooser);
        ASSERT_EQ(cc_sign_update(d.signer.object, digest.data(), 20, nullptr), cc_ok);
        uint8_t signature[40];
        uint32_t length = 0;
        ASSERT_EQ(cc_sign_final(d.signer.object, signature, &length, 40, random.object, nullptr),
                  cc_ok);
        // Dropping the zero byte would give 39 bytes, and in the first row would also move s one
        // place forward.
        EXPECT_EQ(to_hex(signature, length), r.r + r.s);
        // The DER form drops the leading zero byte, and the published key verifies it.
        int status = -1;
        // The raw signature has used up the scripted block, so the helper queues the same KKEY
        // again. Equal nonce and digest must then give equal r and s.
        const bytes encoded = sign_scripted(fips_private, abc, {r.kkey}, &status);
        ASSERT_EQ(status, cc_ok);
        EXPECT_EQ(to_hex(encoded), to_hex(der(r.r, r.s)));
        EXPECT_EQ(verify(fips_public, abc, encoded), cc_ok);
    }
}

TEST(DsaEngine, OperationsOutOfOrderAreRefused) {
    bytes p = number(fips_p), q = number(fips_q), g = number(fips_g), x = number(fips_x);
    const cc_dsa_key_parts key{{x.data(), uint32_t(x.size())},
                               {p.data(), uint32_t(p.size())},
                               {q.data(), uint32_t(q.size())},
                               {g.data(), uint32_t(g.size())}};
    const bytes digest(20, 0x11), random(20, 0x22);
    uint8_t signature[40] = {};
    // The contexts are used directly, without a handler, so they start zeroed and get their hooks
    // by hand. Until an init succeeds they count as not loaded.
    cc_dsa_sign_context signer{};
    cc_dsa_verify_context verify_context{};
    cc_arith_hooks_set(&signer.hooks, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    cc_arith_hooks_set(&verify_context.hooks, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr);
    int valid = -1;
    EXPECT_EQ(cc_dsa_sign_prepare(&signer, random.data(), nullptr), cc_int_state);
    EXPECT_EQ(cc_dsa_verify(&verify_context, &valid, digest.data(), signature, nullptr),
              cc_int_state);
    ASSERT_EQ(cc_dsa_sign_init(&signer, &key), cc_int_ok);
    EXPECT_EQ(cc_dsa_sign_finish(&signer, signature, digest.data()), 14);  // nothing prepared
    ASSERT_EQ(cc_dsa_sign_prepare(&signer, random.data(), nullptr), cc_int_ok);
    // Preparing again is allowed and replaces the earlier values; it does not store a second set,
    // as the two finish calls below show.
    ASSERT_EQ(cc_dsa_sign_prepare(&signer, random.data(), nullptr), cc_int_ok);  // prepared again
    ASSERT_EQ(cc_dsa_sign_finish(&signer, signature, digest.data()), cc_int_ok);
    // Finishing consumes the prepared nonce even for the same digest. Two different digests signed
    // with one k would let x be computed from the signatures.
    EXPECT_EQ(cc_dsa_sign_finish(&signer, signature, digest.data()), 14);  // used up
    EXPECT_EQ(cc_error_to_api(14), cc_err_general);
    // A context loaded before and given a key it refuses is not ready.
    cc_dsa_sign_release(&signer);
    // The copy shares the data and shortens the length alone, so q is read as its first 19 bytes,
    // or 152 bits.
    cc_dsa_key_parts short_q = key;
    short_q.q.length -= 1;
    EXPECT_EQ(cc_dsa_sign_init(&signer, &short_q), cc_int_size);
    EXPECT_EQ(cc_dsa_sign_prepare(&signer, random.data(), nullptr), cc_int_state);
    cc_dsa_sign_release(&signer);
}

TEST(DsaHandler, RandomObjectIsRequired) {
    raw_dsa d;
    const bytes digest = pseudo_random(8, 20);
    ASSERT_EQ(cc_sign_update(d.signer.object, digest.data(), 20, nullptr), cc_ok);
    uint8_t signature[40];
    uint32_t length = 0;
    EXPECT_EQ(cc_sign_final(d.signer.object, signature, &length, 40, nullptr, nullptr),
              cc_err_bad_random);
    // The object has its algorithm set but has had neither cc_random_init nor a seed, which is
    // told apart from a missing object by its own status.
    object_holder uninitialised{cc_alginfo_md5_random};
    EXPECT_EQ(cc_sign_final(d.signer.object, signature, &length, 40, uninitialised.object, nullptr),
              cc_err_random_not_initialised);
}

TEST(DsaSha1, OutputRoomBelowTheDerLengthLeavesTheOutputAlone) {
    key_holder k(fips_private, true);
    object_holder o;
    random_holder random;
    ASSERT_EQ(cc_sign_init(o.object, k.key, defaultSignChooser, nullptr), cc_ok);
    ASSERT_EQ(cc_sign_update(o.object, abc.data(), 3, nullptr), cc_ok);
    // The array is larger than the room of 20 passed below, while the DER form normally needs
    // about 46 bytes. A write past the stated room would land in the array and be seen by the
    // loop.
    std::array<uint8_t, 64> out;
    out.fill(0xEE);
    uint32_t length = 0;
    EXPECT_EQ(cc_sign_final(o.object, out.data(), &length, 20, random.object, nullptr),
              cc_err_output_small);
    for (uint8_t b : out) ASSERT_EQ(b, 0xEE);
}

// A nonzero result asks the running operation to stop.
int cancel_always(void*) { return 1; }

TEST(DsaSha1, CancelStopsSigningAndVerifying) {
    cc_caller_context cancel{cancel_always, nullptr};
    random_holder random;
    int status = -1;
    sign(fips_private, abc, random.object, &status, &cancel);
    EXPECT_EQ(status, cc_err_cancelled);
    // PublishedSignatureVerifies accepts this same input, so the cancel callback alone accounts
    // for the different status.
    EXPECT_EQ(verify(fips_public, abc, der(fips_r, fips_s), &cancel), cc_err_cancelled);
}

TEST(DsaSha1, AlgorithmIdentifierObjectsSignAndVerify) {
    const bytes id_dsa = from_hex("300b 06072a8648ce380403 0500");
    // cc_bytes holds a non-const pointer, hence the cast. The object gets its algorithm from this
    // encoded identifier instead of from a built-in constant as elsewhere.
    cc_bytes info{const_cast<uint8_t*>(id_dsa.data()), uint32_t(id_dsa.size())};
    key_holder k(fips_public, false);
    object_holder o(cc_alginfo_dsa_sha1_ber, &info);
    ASSERT_EQ(cc_verify_init(o.object, k.key, defaultVerifyChooser, nullptr), cc_ok);
    ASSERT_EQ(cc_verify_update(o.object, abc.data(), 3, nullptr), cc_ok);
    const bytes signature = der(fips_r, fips_s);
    EXPECT_EQ(cc_verify_final(o.object, signature.data(), uint32_t(signature.size()), nullptr,
                              nullptr),
              cc_ok);
}

// Signs and verifies "abc" through fresh objects; the first failing status.
int sign_and_verify_once() {
    // All handles start null, so the cleanup can tell which were created when a step in the middle
    // fails.
    cc_key* private_key = nullptr;
    cc_key* public_key = nullptr;
    cc_algorithm* signer = nullptr;
    cc_algorithm* verifier = nullptr;
    cc_algorithm* random = nullptr;
    bytes p = number(fips_p), q = number(fips_q), g = number(fips_g), x = number(fips_x),
          y = number(fips_y);
    cc_dsa_key_parts private_parts_in{{x.data(), uint32_t(x.size())},
                                      {p.data(), uint32_t(p.size())},
                                      {q.data(), uint32_t(q.size())},
                                      {g.data(), uint32_t(g.size())}};
    // Copying the private parts shares p, q and g; the value is the one field that differs.
    cc_dsa_key_parts public_parts_in = private_parts_in;
    public_parts_in.value = {y.data(), uint32_t(y.size())};
    uint8_t signature[64];
    uint32_t length = 0;
    // Each step runs only if those before it succeeded, so s keeps the first failure and control
    // still reaches the cleanup. No test assertions are used, since failures are expected here.
    int s = cc_key_create(&private_key);
    if (s == cc_ok) s = cc_key_set_info(private_key, dsatest::private_parts, &private_parts_in);
    if (s == cc_ok) s = cc_key_create(&public_key);
    if (s == cc_ok) s = cc_key_set_info(public_key, dsatest::public_parts, &public_parts_in);
    if (s == cc_ok) s = cc_algorithm_create(&random);
    if (s == cc_ok) s = cc_algorithm_set_info(random, cc_alginfo_md5_random, nullptr);
    if (s == cc_ok) s = cc_random_init(random, cc_chooser_random, nullptr);
    // A fixed seed makes each run draw the same nonce, so repeated runs follow the same path until
    // an allocation fails.
    if (s == cc_ok) s = cc_random_seed(random, abc.data(), 3, nullptr);
    if (s == cc_ok) s = cc_algorithm_create(&signer);
    if (s == cc_ok) s = cc_algorithm_set_info(signer, cc_alginfo_dsa_sha1, nullptr);
    if (s == cc_ok) s = cc_sign_init(signer, private_key, defaultSignChooser, nullptr);
    if (s == cc_ok) s = cc_sign_update(signer, abc.data(), 3, nullptr);
    if (s == cc_ok) s = cc_sign_final(signer, signature, &length, sizeof signature, random, nullptr);
    if (s == cc_ok) s = cc_algorithm_create(&verifier);
    if (s == cc_ok) s = cc_algorithm_set_info(verifier, cc_alginfo_dsa_sha1, nullptr);
    if (s == cc_ok) s = cc_verify_init(verifier, public_key, defaultVerifyChooser, nullptr);
    if (s == cc_ok) s = cc_verify_update(verifier, abc.data(), 3, nullptr);
    if (s == cc_ok) s = cc_verify_final(verifier, signature, length, nullptr, nullptr);
    for (cc_algorithm** o : {&signer, &verifier, &random}) {
        if (*o) cc_algorithm_destroy(o);
    }
    for (cc_key** k : {&private_key, &public_key}) {
        if (*k) cc_key_destroy(k);
    }
    return s;
}

// cc_err_signature is not among the accepted statuses, so a lost allocation that led to a wrong
// signature would fail the test.
TEST(DsaSha1, EveryAllocationFailureIsReportedAndNothingLeaks) {
    // The modular inverse takes its general method when the binary one runs out of memory, so some
    // failures are recovered from; a run that succeeds has also verified its signature.
    cctest::for_every_allocation(sign_and_verify_once, {cc_err_memory, cc_ok});
}

}  // namespace
