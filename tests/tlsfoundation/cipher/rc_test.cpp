// RC4 and RC2: the RFC 6229 key streams with each of the three RC4 routines (directly and through
// the descriptor the processor class picks), the RFC 2268 vectors with their effective key bits,
// and the streaming and effective-bits rules of the descriptors.
#include <gtest/gtest.h>

#include <cstring>

#include "common/cipher/rc2.h"
#include "common/cipher/rc4.h"
#include "common/evp/descriptors.h"
#include "common/evp/evp.h"
#include "tests/tlsfoundation/evp/crypto_test_support.h"

namespace {

using namespace crypto_test;

// One sample of a key stream: 16 bytes in lower-case hex, starting offset bytes from the beginning
// of the stream.
struct StreamRow {
    size_t offset;
    const char* bytes;
};

// RFC 6229: key streams of the 40-bit key 0102030405 and the 128-bit key 0102...10.
const StreamRow kKey40[] = {
    {0, "b2396305f03dc027ccc3524a0a1118a8"},    {16, "6982944f18fc82d589c403a47a0d0919"},
    {240, "28cb1132c96ce286421dcaadb8b69eae"},  {256, "1cfcf62b03eddb641d77dfcf7f8d8c93"},
    {496, "42b7d0cdd918a8a33dd51781c81f4041"},  {512, "6459844432a7da923cfb3eb4980661f6"},
    {752, "ec10327bde2beefd18f9277680457e22"},  {768, "eb62638d4f0ba1fe9fca20e05bf8ff2b"},
    {1008, "45129048e6a0ed0b56b490338f078da5"}, {1024, "30abbcc7c20b01609f23ee2d5f6bb7df"},
    {1520, "3294f744d8f9790507e70f62e5bbceea"}, {1536, "d8729db41882259bee4f825325f5a130"},
    {2032, "1eb14a0c13b3bf47fa2a0ba93ad45b8b"}, {2048, "cc582f8ba9f265e2b1be9112e975d2d7"},
    {3056, "f2e30f9bd102ecbf75aaade9bc35c43c"}, {3072, "ec0e11c479dc329dc8da7968fe965681"},
    {4080, "068326a2118416d21f9d04b2cd1ca050"}, {4096, "ff25b58995996707e51fbdf08b34d875"},
};
// Has the same offsets as the table above. The last row covers bytes 4096 to 4111, so 4112 bytes
// of key stream are enough for both tables.
const StreamRow kKey128[] = {
    {0, "9ac7cc9a609d1ef7b2932899cde41b97"},    {16, "5248c4959014126a6e8a84f11d1a9e1c"},
    {240, "065902e4b620f6cc36c8589f66432f2b"},  {256, "d39d566bc6bce3010768151549f3873f"},
    {496, "b6d1e6c4a5e4771cad79538df295fb11"},  {512, "c68c1d5c559a974123df1dbc52a43b89"},
    {752, "c5ecf88de897fd57fed301701b82a259"},  {768, "eccbe13de1fcc91c11a0b26c0bc8fa4d"},
    {1008, "e7a72574f8782ae26aabcf9ebcd66065"}, {1024, "bdf0324e6083dcc6d3cedd3ca8c53c16"},
    {1520, "b40110c4190b5622a96116b0017ed297"}, {1536, "ffa0b514647ec04f6306b892ae661181"},
    {2032, "d03d1bc03cd33d70dff9fa5d71963ebd"}, {2048, "8a44126411eaa78bd51e8d87a8879bf5"},
    {3056, "fabeb76028ade2d0e48722e46c4615a3"}, {3072, "c05d88abd50357f935a63c59ee537623"},
    {4080, "ff38265c1642c1abe8d3c2fe5e572bf8"}, {4096, "a36a4c301ae8ac13610ccbc12256cacc"},
};

// Checks a key stream against the sampled rows. A mismatch is reported with its offset and the
// remaining rows are still compared.
void expect_rfc6229(const Bytes& stream, const StreamRow* rows, size_t count) {
    // 4096 + 16 bytes, the end of the last row. When the stream is shorter, ASSERT leaves this
    // helper before the loop could read past its end; it also needs the helper to return void.
    ASSERT_GE(stream.size(), 4112u);
    for (size_t i = 0; i < count; ++i)
        EXPECT_EQ(to_hex(stream.data() + rows[i].offset, 16), rows[i].bytes) << "offset " << rows[i].offset;
}

// The key stream of one routine, produced in pieces of the given sizes (cycled).
enum class Routine { Generic, WordsAlt, Bytes_ };
// RC4 XORs its key stream onto the input, so feeding zeros yields the key stream itself. The list
// of pieces must hold at least one size that is not zero, or the loop would make no progress.
Bytes key_stream(Routine r, const Bytes& key, size_t n, std::initializer_list<size_t> pieces) {
    // Just one of the two states is keyed and used: the byte layout for Bytes_, the word layout
    // for the other two routines.
    RC4_WORD_STATE ws;
    RC4_BYTE_STATE bs;
    EXPECT_EQ(r == Routine::Bytes_ ? RC4_SET_KEY_BYTES(&bs, int(key.size()), key.data())
                                   : RC4_SET_KEY_WORDS(&ws, int(key.size()), key.data()),
              1);
    // The output starts as 0xee, so bytes that a routine failed to write would not pass for key
    // stream.
    Bytes zeros(n, 0), out(n, 0xee);
    size_t at = 0;
    for (auto it = pieces.begin(); at < n; ++it) {
        // Starts the list over when it runs out, before the iterator is read.
        if (it == pieces.end()) it = pieces.begin();
        // Cuts the last piece to what is left. With pieces 3, 13, 64 and n = 4112, 51 rounds of 80
        // bytes reach 4080; then 3 and 13 follow, and the 64 shrinks to 16.
        size_t k = std::min(*it, n - at);
        switch (r) {
            case Routine::Generic: RC4_STREAM_GENERIC(&ws, k, zeros.data() + at, out.data() + at); break;
            case Routine::WordsAlt: RC4_STREAM_WORDS_ALT(&ws, k, zeros.data() + at, out.data() + at); break;
            case Routine::Bytes_: RC4_STREAM_BYTES(&bs, k, zeros.data() + at, out.data() + at); break;
        }
        at += k;
    }
    return out;
}

TEST(Rc4, Rfc6229WithEveryRoutineInAnyPieces) {
    for (Routine r : {Routine::Generic, Routine::WordsAlt, Routine::Bytes_}) {
        // One list takes the whole stream in a single call. The others make calls start and stop
        // at odd positions, so the indices and the permutation must carry over exactly in the
        // state.
        for (auto pieces : {std::initializer_list<size_t>{4112}, {1, 7, 8, 9, 100}, {3, 13, 64}}) {
            SCOPED_TRACE(int(r));
            expect_rfc6229(key_stream(r, hex("0102030405"), 4112, pieces), kKey40, std::size(kKey40));
            expect_rfc6229(key_stream(r, hex("0102030405060708090a0b0c0d0e0f10"), 4112, pieces), kKey128,
                           std::size(kKey128));
        }
    }
}

TEST(Rc4, InPlaceAndKeyLengthLimits) {
    const Bytes key = hex("0102030405");
    RC4_BYTE_STATE bs;
    ASSERT_EQ(RC4_SET_KEY_BYTES(&bs, 5, key.data()), 1);
    Bytes buffer(32, 0);
    // Input and output are the same buffer, so each input byte must be read before its place is
    // overwritten. The buffer is zero, so it ends up holding the key stream.
    RC4_STREAM_BYTES(&bs, buffer.size(), buffer.data(), buffer.data());
    EXPECT_EQ(to_hex(buffer.data(), 16), kKey40[0].bytes);

    RC4_WORD_STATE ws;
    const Bytes long_key(257, 1);
    // Key lengths run from 1 to 256. Outside that range the set-up returns 0; the calls below
    // probe both sides of the upper limit with the same buffer.
    EXPECT_EQ(RC4_SET_KEY_WORDS(&ws, 0, key.data()), 0);
    EXPECT_EQ(RC4_SET_KEY_BYTES(&bs, 0, key.data()), 0);
    EXPECT_EQ(RC4_SET_KEY_WORDS(&ws, 257, long_key.data()), 0);
    EXPECT_EQ(RC4_SET_KEY_WORDS(&ws, 256, long_key.data()), 1);
}

// Runs the descriptor test once for each processor capability value given as the parameter.
class Rc4Descriptors : public ToolkitTest, public ::testing::WithParamInterface<uint32_t> {
protected:
    void SetUp() override {
        // The capability is overridden before the base set-up runs, and so before the test looks
        // up any cipher, because the lookup result depends on it.
        CPU_override_capability(GetParam());
        ToolkitTest::SetUp();
    }
};

TEST_P(Rc4Descriptors, TheProcessorClassPicksTheRoutineAndAllAgree) {
    const EVP_CIPHER* rc4 = EVP_find_cipher_by_name("RC4");
    const EVP_CIPHER* rc4_40 = EVP_find_cipher_by_name("RC4-40");
    // The lookup must return the very descriptor of the chosen routine, so pointers are compared:
    // the byte layout for the P4 class, the alternative word routine for PPRO and the generic one
    // otherwise. RC4-40 has to follow the same choice as RC4.
    switch (CPU_variant_for(GetParam())) {
        case CPU_VARIANT_P4:
            EXPECT_EQ(rc4, RC4_DESC_BYTES());
            EXPECT_EQ(rc4_40, RC4_40_DESC_BYTES());
            break;
        case CPU_VARIANT_PPRO:
            EXPECT_EQ(rc4, RC4_DESC_WORDS_ALT());
            EXPECT_EQ(rc4_40, RC4_40_DESC_WORDS_ALT());
            break;
        default:
            EXPECT_EQ(rc4, RC4_DESC_GENERIC());
            EXPECT_EQ(rc4_40, RC4_40_DESC_GENERIC());
    }
    const Bytes zeros(4112, 0);
    // The listed pieces add up to 1255 bytes of the 4112, so the rest of the stream has to follow
    // on from them correctly. Whichever descriptor was picked, the published key stream stays the
    // same.
    expect_rfc6229(run_cipher(rc4_40, hex("0102030405"), {}, true, zeros, {5, 250, 1000}), kKey40,
                   std::size(kKey40));
    expect_rfc6229(run_cipher(rc4, hex("0102030405060708090a0b0c0d0e0f10"), {}, true, zeros), kKey128,
                   std::size(kKey128));
    // Streaming 10 bytes in one call equals calls of 3 and 7.
    const Bytes ten = text("Plaintext!");
    // The list names just the first piece; the remaining 7 bytes follow it.
    EXPECT_EQ(run_cipher(rc4, text("Key456789abcdefg"), {}, true, ten, {3}),
              run_cipher(rc4, text("Key456789abcdefg"), {}, true, ten));
}

INSTANTIATE_TEST_SUITE_P(ProcessorClasses, Rc4Descriptors, ::testing::ValuesIn(kCpuClasses));

// RFC 2268 section 5.
struct Rc2Vector {
    const char* key;
    // Set independently of the key's length: the one-byte key 88 is used with 64 bits, and a
    // 16-byte key appears with both 64 and 128 bits and gives two different ciphertexts.
    int effective_bits;
    const char* plain;
    const char* cipher;
};
// The values 63 and 129 are not multiples of 8, so they also exercise the masking of a partly used
// key byte. The keys range from 1 to 33 bytes.
const Rc2Vector kRfc2268[] = {
    {"0000000000000000", 63, "0000000000000000", "ebb773f993278eff"},
    {"ffffffffffffffff", 64, "ffffffffffffffff", "278b27e42e2f0d49"},
    {"3000000000000000", 64, "1000000000000001", "30649edf9be7d2c2"},
    {"88", 64, "0000000000000000", "61a8a244adacccf0"},
    {"88bca90e90875a", 64, "0000000000000000", "6ccf4308974c267f"},
    {"88bca90e90875a7f0f79c384627bafb2", 64, "0000000000000000", "1a807d272bbe5db1"},
    {"88bca90e90875a7f0f79c384627bafb2", 128, "0000000000000000", "2269552ab0f85ca6"},
    {"88bca90e90875a7f0f79c384627bafb216f80a6f85920584c42fceb0be255daf1e", 129, "0000000000000000",
     "5b78d3a43dfff1f1"},
};

TEST(Rc2, Rfc2268Vectors) {
    for (const Rc2Vector& v : kRfc2268) {
        SCOPED_TRACE(v.key);
        const Bytes key = hex(v.key), plain = hex(v.plain);
        RC2_KEY_SCHEDULE ks;
        ASSERT_EQ(RC2_SET_KEY(&ks, int(key.size()), key.data(), v.effective_bits), 1);
        uint8_t out[8], back[8];
        RC2_ECB_ENCRYPT(plain.data(), out, &ks, 1);
        EXPECT_EQ(to_hex(out, 8), v.cipher);
        // Decrypts with the schedule that encrypted, as RC2 uses one schedule for both directions.
        RC2_ECB_ENCRYPT(out, back, &ks, 0);
        EXPECT_EQ(Bytes(back, back + 8), plain);
    }
}

// Effective key bits above 1016 (the last key byte partly masked): vectors from pycryptodome, an
// independent implementation that follows RFC 2268 here (nettle does not), keys i * 37 + 11.
TEST(Rc2, EffectiveBitsAbove1016) {
    // The four rows leave 2, 1, 7 and 4 bits of the 128th key byte in use; 1018 bits, for example,
    // are 127 full bytes and 2 bits.
    const struct {
        int key_length, bits;
        const char* cipher;
    } cases[] = {{125, 1018, "b5350b5e5b52ed1a"}, {128, 1017, "2690db0ae017bf9c"},
                 {100, 1023, "e73d64f5616e1f2c"}, {16, 1020, "0e039cb5fae33b62"}};
    const Bytes plain = hex("0011223344556677");
    for (const auto& c : cases) {
        Bytes key(size_t(c.key_length));
        // The sum is cut to 8 bits: byte 0 is 11, and byte 7 is 7 * 37 + 11 = 270, which becomes
        // 14.
        for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(i * 37 + 11);
        RC2_KEY_SCHEDULE ks;
        ASSERT_EQ(RC2_SET_KEY(&ks, c.key_length, key.data(), c.bits), 1);
        uint8_t out[8];
        RC2_ECB_ENCRYPT(plain.data(), out, &ks, 1);
        EXPECT_EQ(to_hex(out, 8), c.cipher) << c.key_length << " bytes, " << c.bits << " bits";
    }
}

TEST(Rc2, KeyRules) {
    const Bytes key = hex("88bca90e90875a7f");
    RC2_KEY_SCHEDULE a, b;
    // Effective bits 0 mean 1024.
    ASSERT_EQ(RC2_SET_KEY(&a, 8, key.data(), 0), 1);
    ASSERT_EQ(RC2_SET_KEY(&b, 8, key.data(), 1024), 1);
    // Equal schedules show more than equal ciphertexts would: the two calls must agree in every
    // byte of the key expansion.
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    // A key longer than 128 bytes is cut to its first 128.
    Bytes long_key(200);
    // Of these 200 bytes the last 72 must have no influence on the schedule.
    for (size_t i = 0; i < long_key.size(); ++i) long_key[i] = uint8_t(i * 7);
    ASSERT_EQ(RC2_SET_KEY(&a, 200, long_key.data(), 1024), 1);
    ASSERT_EQ(RC2_SET_KEY(&b, 128, long_key.data(), 1024), 1);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    // No key at all is refused.
    EXPECT_EQ(RC2_SET_KEY(&a, 0, key.data(), 64), 0);
    // The length is a signed int, so a negative value has to be refused like zero. The key pointer
    // is valid in both calls, which leaves the length as the reason for the refusal.
    EXPECT_EQ(RC2_SET_KEY(&a, -1, key.data(), 64), 0);
}

// Fixture for the RC2 tests that go through the envelope and its name lookup.
class Rc2Descriptors : public ToolkitTest {};

// Through the envelope: the context's key length and effective key bits set between two inits.
TEST_F(Rc2Descriptors, Rfc2268VectorsThroughTheEnvelope) {
    for (const Rc2Vector& v : kRfc2268) {
        SCOPED_TRACE(v.key);
        const Bytes key = hex(v.key), plain = hex(v.plain);
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_NEW();
        // The first init names the cipher but gives no key, which binds the cipher to the context
        // so that its key parameters can be changed before a schedule is built.
        ASSERT_EQ(EVP_ENCRYPTINIT(ctx, EVP_find_cipher_by_name("RC2-ECB"), nullptr, nullptr), 1);
        // Both fields must be set before the init that brings the key, because that init reads
        // key_length bytes and expands them with the given effective bits. A later change would
        // not reach a schedule already built.
        ctx->key_length = int(key.size());
        ctx->effective_key_bits = v.effective_bits;
        // A null cipher keeps the one bound above together with the two adjusted fields; this call
        // is the one that builds the schedule.
        ASSERT_EQ(EVP_ENCRYPTINIT(ctx, nullptr, key.data(), nullptr), 1);
        EXPECT_EQ(EVP_CIPHER_CTX_rc2_bits(ctx), v.effective_bits);
        uint8_t out[8];
        size_t n = 0;
        // One full block is encrypted and returned at once, so n comes back as 8 and no final call
        // is needed to compare the result.
        ASSERT_EQ(EVP_CIPHER_UPDATE(ctx, out, &n, plain.data(), 8), 1);
        EXPECT_EQ(to_hex(out, n), v.cipher);
        EVP_CIPHER_CTX_RELEASE(ctx);
    }
}

TEST_F(Rc2Descriptors, FortyBitCbcFindsTheEightByteKeyDescriptor) {
    const EVP_CIPHER* c = EVP_find_cipher_by_name("RC2-40-CBC");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c, RC2_40_CBC_CIPHER());
    // The name leads to the variant with an 8-byte key, while the one with a 5-byte key has to be
    // fetched through its own function. Code that picks by name must therefore supply 8 key bytes.
    EXPECT_EQ(c->key_length, 8);
    EXPECT_EQ(RC2_40_CBC_CIPHER_5()->key_length, 5);
    // The short name rc2 stands for the CBC mode.
    EXPECT_EQ(EVP_find_cipher_by_name("rc2"), RC2_CBC_CIPHER());
}

// Without effective key bits every RC2 mode builds its schedule with key length x 8.
TEST_F(Rc2Descriptors, ModesDefaultToKeyLengthTimesEightBits) {
    std::mt19937_64 rng(21);
    const Bytes key = random_bytes(rng, 16), iv = random_bytes(rng, 8), plain = random_bytes(rng, 8);
    RC2_KEY_SCHEDULE ks;
    // The reference schedule, with the expected default written out: 16 bytes times 8 is 128 bits.
    // A different default in the descriptors would change the results below.
    ASSERT_EQ(RC2_SET_KEY(&ks, 16, key.data(), 128), 1);
    uint8_t pad[8];
    // The first key-stream block of both OFB and CFB is the encrypted IV, so a single ECB call is
    // enough to predict their first 8 bytes.
    RC2_ECB_ENCRYPT(iv.data(), pad, &ks, 1);
    Bytes expected(8);
    for (int i = 0; i < 8; ++i) expected[size_t(i)] = plain[size_t(i)] ^ pad[i];
    EXPECT_EQ(run_cipher("RC2-OFB", key, iv, true, plain), expected);
    EXPECT_EQ(run_cipher("RC2-CFB", key, iv, true, plain), expected);  // the first block agrees
    Bytes chained(8);
    // CBC XORs the IV onto the plaintext before encrypting, whereas the stream modes encrypt the
    // IV and XOR afterwards, so it needs an expected value of its own.
    for (int i = 0; i < 8; ++i) chained[size_t(i)] = plain[size_t(i)] ^ iv[size_t(i)];
    uint8_t cbc[8];
    RC2_ECB_ENCRYPT(chained.data(), cbc, &ks, 1);
    EXPECT_EQ(run_cipher("RC2-CBC", key, iv, true, plain), Bytes(cbc, cbc + 8));
}

}  // namespace
