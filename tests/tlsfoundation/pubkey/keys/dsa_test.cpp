// DSA: the FIPS 186-2 Appendix 5 example, pycryptodome both ways, a table of malformed and
// out-of-range signatures, digest limits, sizes, references and the key holder's DSA side.
#include <map>

#include "common/err/err.h"
#include "crypto/asn1/asn1.h"
#include "crypto/pubkey/pubkey_errors.h"
#include "tests/tlsfoundation/pubkey/keys/key_test_support.h"

namespace {

using namespace key_test;

class Dsa : public ToolkitTest {};

// The example of FIPS 186-2 Appendix 5.
const char* kP =
    "8df2a494492276aa3d25759bb06869cbeac0d83afb8d0cf7cbb8324f0d7882e5d0762fc5b7210eafc2e9adac32ab7a"
    "ac4"
    "9693dfbf83724c2ec0736ee31c80291";
const char* kQ = "c773218c737ec8ee993b4f2ded30f48edace915f";
const char* kG =
    "626d027839ea0a13413163a55b4cb500299d5522956cefcb3bff10f399ce2c2e71cb9de5fa24babf58e5b79521925c"
    "9c"
    "c42e9f6f464b088cc572af53e6d78802";
const char* kX = "2070b3223dba372fde1c0ffc7b2e3b498b260614";
const char* kY =
    "19131871d75b1612a819f29d78d1b0d7346f7aa77bb62a859bfd6c5675da9d212d3a36ef1672ef660b8c7c255cc0ec"
    "74"
    "858fba33f44c06699630a76b030ee333";
const char* kK = "358dad571462710f50e254cf1a376b2bdeaadfbf";
const char* kR = "8bac1ab66410435cb7181f95b16ab97c92b341c0";
const char* kS = "41e2345f1f56df2458f426d155b4ba2db6dcd8c8";
const Bytes kSha1Abc = hex("a9993e364706816aba3e25717850c26c9cd0d89d");

// Fills the fields of a new key directly; each release() hands the number over to the key. With x
// left empty the private value isn't set, which gives a key that can verify but not sign.
DsaPtr dsa_with(const std::string& p, const std::string& q, const std::string& g,
                const std::string& y, const std::string& x = "") {
    DsaPtr dsa(DSA_new());
    EXPECT_NE(dsa, nullptr);
    dsa->p = bn_hex(p).release();
    dsa->q = bn_hex(q).release();
    dsa->g = bn_hex(g).release();
    dsa->pub_key = bn_hex(y).release();
    if (!x.empty()) dsa->priv_key = bn_hex(x).release();
    return dsa;
}

DsaPtr example() {
    return dsa_with(kP, kQ, kG, kY, kX);
}

// DSA_size is an upper bound, so the buffer is cut to the length actually written. A failed
// signature comes back empty.
Bytes sign(DSA* dsa, const Bytes& digest) {
    Bytes signature(size_t(DSA_size(dsa)));
    unsigned length = 0;
    if (DSA_sign(0, digest.data(), unsigned(digest.size()), signature.data(), &length, dsa) != 1)
        return {};
    signature.resize(length);
    return signature;
}

// Passes the result on unchanged: 1 for a valid signature, 0 for a refused one.
int verify(DSA* dsa, const Bytes& digest, const Bytes& signature) {
    return DSA_verify(0, digest.data(), unsigned(digest.size()), signature.data(),
                      unsigned(signature.size()), dsa);
}

// DER INTEGER content of a hex number with its sign byte as written (no minimising).
Bytes integer(const Bytes& content) {
    // The length is a single byte, which is right for contents of up to 127 bytes; the numbers
    // here take 21 at most.
    Bytes out{0x02, uint8_t(content.size())};
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes sequence(const Bytes& content, bool indefinite = false) {
    Bytes out{0x30};
    // In the indefinite form 0x80 stands in place of the length and two zero bytes mark the end.
    // It is legal in BER but not in DER.
    if (indefinite) {
        out.push_back(0x80);
        out.insert(out.end(), content.begin(), content.end());
        out.insert(out.end(), {0, 0});
        return out;
    }
    out.push_back(uint8_t(content.size()));
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The positive DER content of a number (leading zero when the top bit is set).
Bytes positive(const Bytes& magnitude) {
    Bytes b = magnitude;
    // DER integers are signed, so a set top bit would read as negative. kR starts with 0x8b and
    // grows to 21 bytes; kS starts with 0x41 and stays at 20. An empty magnitude becomes the
    // single byte 0.
    if (b.empty() || b[0] & 0x80) b.insert(b.begin(), 0);
    return b;
}

TEST_F(Dsa, Fips186Example) {
    DsaPtr dsa = example();
    // The precomputed pair of the example's nonce serves the next signature.
    BnPtr k = bn_hex(kK), kinv(BN_new()), gk(BN_new()), r(BN_new());
    BN_CTX* scratch = BN_CTX_new();
    // Signing needs two values from the nonce: its inverse modulo q, and r = (g^k mod p) mod q.
    // They are worked out here by hand, so that the otherwise random signature can be compared
    // with the published one.
    ASSERT_NE(BN_mod_inverse(kinv.get(), k.get(), dsa->q, scratch), nullptr);
    ASSERT_EQ(BN_mod_exp_mont(gk.get(), dsa->g, k.get(), dsa->p, scratch, nullptr), 1);
    ASSERT_EQ(BN_NUM_nonneg_mod(r.get(), gk.get(), dsa->q, scratch), 1);
    EXPECT_EQ(to_hex(bytes_of(r.get())), kR);
    BN_CTX_release(scratch);
    // The key takes over both numbers. With them set, the next signature uses this nonce instead
    // of drawing one.
    dsa->kinv = kinv.release();
    dsa->r = r.release();
    const Bytes expected =
        sequence(concat({integer(positive(hex(kR))), integer(positive(hex(kS)))}));
    EXPECT_EQ(to_hex(sign(dsa.get(), kSha1Abc)), to_hex(expected));
    EXPECT_EQ(dsa->kinv, nullptr);  // used once
    EXPECT_EQ(verify(dsa.get(), kSha1Abc, expected), 1);
    // The next signature draws its own nonce: different, and valid.
    const Bytes fresh = sign(dsa.get(), kSha1Abc);
    EXPECT_NE(fresh, expected);
    EXPECT_EQ(verify(dsa.get(), kSha1Abc, fresh), 1);
    // Changing a single bit of the digest must be enough to make the signature fail.
    Bytes wrong = kSha1Abc;
    wrong[0] ^= 1;
    EXPECT_EQ(verify(dsa.get(), wrong, expected), 0);
}

TEST_F(Dsa, PycryptodomeBothWays) {
    std::map<std::string, DsaPtr> keys;
    std::string requests;
    int theirs = 0, expected = 0;
    // The peer prints two kinds of line: a key with its name and numbers, and a signature with key
    // name, message and value. A key's line has to come before the signatures that name it, or
    // keys.at throws.
    for (const std::string& line : lines(python("dsa_peer.py", "make 77"))) {
        const std::vector<std::string> f = words(line);
        if (f[0] == "key") {
            keys[f[1]] = dsa_with(f[2], f[3], f[4], f[5], f[6]);
            // The private value f[6] is left out of the request, so the peer checks with the
            // public part alone.
            requests += "key " + f[1] + " " + f[2] + " " + f[3] + " " + f[4] + " " + f[5] + "\n";
            continue;
        }
        DSA* dsa = keys.at(f[1]).get();
        const Bytes message = peer_bytes(f[2]), signature = hex(f[3]);
        EVP_MD_CTX* ctx = EVP_MD_CTX_NEW();
        ASSERT_EQ(EVP_DIGESTINIT(ctx, SHA1_DIGEST_plain()), 1);
        EVP_DIGESTADD(ctx, message.data(), message.size());
        Bytes digest(20);
        ASSERT_EQ(EVP_DIGESTFINISH(ctx, digest.data(), nullptr), 1);
        EVP_MD_CTX_RELEASE(ctx);
        EXPECT_EQ(verify(dsa, digest, signature), 1) << line;
        ++theirs;
        // Two signatures are made for each message the peer sent. If signing failed, the request
        // would carry an empty value, and the peer's final count is there to catch it.
        for (int i = 0; i < 2; ++i) {
            requests += "sig " + f[1] + " " + f[2] + " " + to_hex(sign(dsa, digest)) + "\n";
            ++expected;
        }
    }
    // Guards against an empty or shortened peer output, with which the loop would pass without
    // checking anything. Eight signatures received means sixteen sent back.
    EXPECT_EQ(theirs, 8);
    const std::vector<std::string> reply = lines(python("dsa_peer.py", "check", requests));
    ASSERT_EQ(reply.size(), 1u) << (reply.empty() ? "" : reply.front());
    EXPECT_EQ(reply[0], "checked " + std::to_string(expected));
}

TEST_F(Dsa, MalformedAndOutOfRangeSignaturesAreRefused) {
    DsaPtr dsa = example();
    const Bytes r = positive(hex(kR)), s = positive(hex(kS)), q = positive(hex(kQ));
    const Bytes good = sequence(concat({integer(r), integer(s)}));
    // The unchanged signature is accepted first, so each refusal below comes from the one thing
    // that case alters.
    ASSERT_EQ(verify(dsa.get(), kSha1Abc, good), 1);
    BnPtr qn = bn_hex(kQ);
    // q and q + 1 are the first values past the allowed range of 1 to q - 1 for r and s.
    BN_NUM_add_word(qn.get(), 1);
    const Bytes q_plus_1 = positive(bytes_of(qn.get()));
    Bytes negative_r = hex(kR);  // its top bit set and no sign byte: a negative INTEGER
    struct Case {
        const char* name;
        Bytes signature;
    };
    const std::vector<Case> cases = {
        {"r = 0", sequence(concat({integer({0}), integer(s)}))},
        {"s = 0", sequence(concat({integer(r), integer({0})}))},
        {"r = q", sequence(concat({integer(q), integer(s)}))},
        {"s = q", sequence(concat({integer(r), integer(q)}))},
        {"s = q + 1", sequence(concat({integer(r), integer(q_plus_1)}))},
        {"negative r", sequence(concat({integer(negative_r), integer(s)}))},
        {"a third INTEGER", sequence(concat({integer(r), integer(s), integer({1})}))},
        {"bytes after the SEQUENCE", concat({good, {0}})},
        {"indefinite length", sequence(concat({integer(r), integer(s)}), true)},
        {"SET instead of SEQUENCE",
         [&] {
             Bytes b = good;
             b[0] = 0x31;
             return b;
         }()},
        {"OCTET STRING for s", sequence(concat({integer(r),
                                                [&] {
                                                    Bytes b = integer(s);
                                                    b[0] = 4;
                                                    return b;
                                                }()}))},
        {"truncated", Bytes(good.begin(), good.end() - 1)},
        {"length beyond the input",
         [&] {
             Bytes b = good;
             // The SEQUENCE now claims one byte more than the input holds.
             b[1] += 1;
             return b;
         }()},
        {"empty", {}},
        {"r and s swapped", sequence(concat({integer(s), integer(r)}))},
    };
    // Broken encodings and well-formed but wrong values get the same answer, 0. The swapped pair
    // is the one case where encoding and ranges are both right and only the signature equation
    // fails.
    for (const Case& c : cases) EXPECT_EQ(verify(dsa.get(), kSha1Abc, c.signature), 0) << c.name;
}

TEST_F(Dsa, DigestLimitsSizesAndReferences) {
    DsaPtr dsa = example();
    // q has 20 bytes. An INTEGER may need a sign byte in front and has 2 bytes of header, so 23;
    // two of them make 46, and the SEQUENCE header brings it to 48.
    EXPECT_EQ(DSA_size(dsa.get()), 48);
    ERR_clear_queue();
    // One byte more than the 20 bytes of q.
    EXPECT_TRUE(sign(dsa.get(), Bytes(21, 1)).empty());
    EXPECT_EQ(ERR_take_error(),
              ERR_PACK(ERR_LIB_DSA, DSA_F_DSA_SIGN, DSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE));
    // 53 bytes are refused whatever q is.
    DsaPtr big = dsa_with(kP, std::string(2 * 60, 'f'), kG, kY, kX);
    // This q is 60 bytes long, so 53 bytes would fit it; the refusal must come from a limit that
    // doesn't depend on q.
    EXPECT_TRUE(sign(big.get(), Bytes(53, 1)).empty());
    EXPECT_EQ(ERR_take_error(),
              ERR_PACK(ERR_LIB_DSA, DSA_F_DSA_SIGN, DSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE));
    // Shorter digests sign and verify.
    for (size_t length : {size_t(0), size_t(1), size_t(19), size_t(20)}) {
        const Bytes digest(length, 0xA5);
        EXPECT_EQ(verify(dsa.get(), digest, sign(dsa.get(), digest)), 1) << length;
    }
    // No private value: no signature.
    DsaPtr public_only = dsa_with(kP, kQ, kG, kY);
    EXPECT_TRUE(sign(public_only.get(), kSha1Abc).empty());
    // References: freeing a key held twice only lowers the count.
    DSA* shared = dsa.get();
    // The count is raised by hand, so DSA_free gives back only that extra reference. The smart
    // pointer still owns the last one and frees the key at the end of the test.
    shared->references = 2;
    EXPECT_EQ(DSA_free(shared), 1);
    EXPECT_EQ(shared->references, 1);
    // Copies and parameters.
    DsaPtr copy(DSA_duplicate(dsa.get()));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->words[2], 1);
    EXPECT_EQ(BN_NUM_compare(copy->priv_key, dsa->priv_key), 0);
    EXPECT_EQ(verify(copy.get(), kSha1Abc, sign(dsa.get(), kSha1Abc)), 1);
    DsaPtr params(DSA_PARAMS_DUP(dsa.get()));
    ASSERT_NE(params, nullptr);
    EXPECT_EQ(BN_NUM_compare(params->g, dsa->g), 0);
    EXPECT_EQ(params->pub_key, nullptr);
    // Items of type 20.
    const KEY_VALUE value{3, const_cast<char*>("abc")};
    // The two calls differ in their success codes: setting answers 1, getting answers 0.
    EXPECT_EQ(DSA_set_info(dsa.get(), 7, &value), 1);
    KEY_VALUE out{};
    EXPECT_EQ(DSA_get_info(dsa.get(), 7, &out), 0);
    EXPECT_EQ(Bytes(static_cast<uint8_t*>(out.data), static_cast<uint8_t*>(out.data) + out.length),
              hex("616263"));
    // An item that was never set is no error: the call still answers 0 and leaves a null pointer.
    // Only the missing key below gives 1.
    EXPECT_EQ(DSA_get_info(dsa.get(), 8, &out), 0);
    EXPECT_EQ(out.data, nullptr);
    EXPECT_EQ(DSA_get_info(nullptr, 8, &out), 1);
    // Only the address is used, so the variable needs no value.
    int handle;
    DsaPtr bound(SSL_DSA_NEW(dsa.get(), &handle));
    ASSERT_EQ(DSA_get_info(bound.get(), KEY_ITEM_METH_DATA, &out), 0);
    EXPECT_EQ(out.data, &handle);
}

TEST_F(Dsa, KeyHolderAndEnvelope) {
    EVP_PKEY* leaf = EVP_PKEY_NEW();
    DSA* leaf_key = DSA_new();
    leaf_key->pub_key = bn_hex(kY).release();  // a key that inherits its parameters from its issuer
    // The holder owns the key from here on. leaf_key stays usable for the direct check near the
    // end, but only until leaf is released.
    ASSERT_EQ(EVP_PKEY_PUT_KEY(leaf, 113, leaf_key), 1);
    EXPECT_EQ(EVP_PKEY_LACKS_PARAMETERS(leaf), 1);
    EVP_PKEY* issuer = EVP_PKEY_NEW();
    ASSERT_EQ(EVP_PKEY_PUT_KEY(issuer, 116, example().release()), 1);
    EVP_PKEY* rsa = EVP_PKEY_NEW();
    ASSERT_EQ(EVP_PKEY_PUT_KEY(rsa, 6, load_rsa("rsa512").release()), 1);
    ERR_clear_queue();
    // The first argument receives the parameters and the second supplies them. This call fails on
    // the key types, the next one because its source, the leaf, has no parameters itself yet.
    EXPECT_EQ(EVP_PKEY_COPY_PARAMETERS(leaf, rsa), 0);
    EXPECT_EQ(ERR_take_error(),
              ERR_PACK(ERR_LIB_EVP, EVP_F_EVP_PKEY_COPY_PARAMETERS, EVP_R_DIFFERENT_KEY_TYPES));
    EXPECT_EQ(EVP_PKEY_COPY_PARAMETERS(issuer, leaf), 0);
    EXPECT_EQ(ERR_take_error(),
              ERR_PACK(ERR_LIB_EVP, EVP_F_EVP_PKEY_COPY_PARAMETERS, EVP_R_MISSING_PARAMETERS));
    ASSERT_EQ(EVP_PKEY_COPY_PARAMETERS(leaf, issuer), 1);
    EXPECT_EQ(EVP_PKEY_LACKS_PARAMETERS(leaf), 0);
    EXPECT_EQ(EVP_PKEY_OUTPUT_SIZE(leaf), 48);
    // The leaf now verifies what the issuer's private key signs, through the envelope's DSA digest.
    EVP_MD_CTX* ctx = EVP_MD_CTX_NEW();
    ASSERT_EQ(EVP_DIGESTINIT(ctx, DSA_SHA1_DIGEST()), 1);
    EVP_DIGESTADD(ctx, "abc", 3);
    Bytes signature(48);
    unsigned length = 0;
    ASSERT_EQ(EVP_SIGNFINAL(ctx, signature.data(), &length, issuer), 1);
    signature.resize(length);
    // The context is verified with straight after signing, without adding "abc" again: finishing a
    // signature leaves the running digest usable, which the next two verifications rely on as
    // well.
    EXPECT_EQ(EVP_VERIFYFINAL(ctx, signature.data(), length, leaf), 1);
    // The same signature passes against the bare SHA-1 value of "abc", so the DSA digest hashes
    // exactly as plain SHA-1 does.
    EXPECT_EQ(verify(leaf_key, kSha1Abc, signature), 1);
    // An RSA key can't be used with the DSA digest, and that is reported as -1, apart from the 0
    // of a signature that doesn't match.
    EXPECT_EQ(EVP_VERIFYFINAL(ctx, signature.data(), length, rsa), -1);
    EXPECT_EQ(EVP_PKEY_COPY_PARAMETERS(rsa, rsa), 1);  // other key types: nothing to copy
    EVP_MD_CTX_RELEASE(ctx);
    EVP_PKEY* copy = EVP_PKEY_DUP(issuer);
    ASSERT_NE(copy, nullptr);
    // The issuer's key was put in as type 116, yet the copy's type reads as EVP_PKEY_DSA.
    EXPECT_EQ(EVP_PKEY_GET_TYPE(copy), EVP_PKEY_DSA);
    EXPECT_EQ(EVP_PKEY_RAW_SIZE(copy), 48);
    // Each holder takes its key with it, so none of the keys put in above is freed separately.
    for (EVP_PKEY* p : {leaf, issuer, rsa, copy}) EVP_PKEY_RELEASE(p);
}

}  // namespace
