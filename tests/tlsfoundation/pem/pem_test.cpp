// PEM and DER streams: base64 against the RFC 4648 vectors and nettle's encoder, PEM blocks with and
// without headers, the names a request accepts, keys encrypted by pycryptodome read with the pass
// phrase, the encryption headers' refusals, and one complete DER element read from a stream that
// delivers its bytes one at a time, never sized by what a header announces.
#include <nettle/base64.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/evp/evp.h"
#include "crypto/objects/objects.h"
#include "crypto/pem/pem.h"
#include "crypto/pubkey/evp_pkey.h"
#include "tests/tlsfoundation/x509/x509_test_support.h"

namespace {

using namespace x509_test;

class PemTest : public ToolkitTest {};

// Decodes text with update and final: the bytes, or nullopt-like failure as a flag.
struct Decoded {
    // The decoder's own return values: 1 means more input may follow, 0 means padding or a dash
    // line ended the data, -1 means bad input.
    int update = 0;
    int final = 0;
    Bytes bytes;
};

// Runs one whole decode over text. When update fails, final is not called and is reported as -1,
// so a test can tell the two stages apart by looking at update first.
Decoded b64(const std::string& text) {
    B64_DECODE_CTX ctx;
    B64_decode_init(&ctx);
    Decoded d;
    // Four characters give at most three bytes, so this is more room than the decoder needs, and
    // data() has storage behind it even for empty text.
    Bytes out(text.size() + 4);
    int n = 0, tail = 0;
    d.update = B64_decode_update(&ctx, out.data(), &n, reinterpret_cast<const uint8_t*>(text.data()), int(text.size()));
    // Final writes behind the n bytes update produced; the two counts are added for the true size
    // afterwards.
    d.final = d.update < 0 ? -1 : B64_decode_final(&ctx, out.data() + n, &tail);
    out.resize(size_t(n + tail));
    d.bytes = out;
    return d;
}

std::string as_text(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST_F(PemTest, Base64Rfc4648Vectors) {
    // "Zg==" shows the arithmetic: Z is 25 and g is 32, so the first byte is 25 * 4 + 32 / 16 =
    // 102, which is 'f'. The last column is 0 for rows where padding or a dash ends the data and 1
    // where more could have followed. Final succeeds either way.
    const struct {
        const char* encoded;
        const char* decoded;
        int update;
    } cases[] = {
        {"", "", 1},           {"Zg==", "f", 0},         {"Zm8=", "fo", 0},         {"Zm9v", "foo", 1},
        {"Zm9vYg==", "foob", 0}, {"Zm9vYmE=", "fooba", 0}, {"Zm9vYmFy", "foobar", 1}, {"Zm9v\nYmFy\n", "foobar", 1},
        {" Zm9v\tYmFy\r\n", "foobar", 1}, {"Zm9vYmFy\n-----END", "foobar", 0}, {"-----END X-----", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoded);
        const Decoded d = b64(c.encoded);
        EXPECT_EQ(d.update, c.update);
        EXPECT_EQ(d.final, 1);
        EXPECT_EQ(as_text(d.bytes), c.decoded);
    }
}

TEST_F(PemTest, Base64Refusals) {
    // In turn: a character outside the alphabet, padding in the middle of a quadruple in two
    // positions, padding at its start, and data after a padded quadruple. Only the last keeps what
    // came before.
    for (const char* text : {"Zm9v!mFy", "Z=g=", "Zm=v", "=Zm9", "Zg==Zm9v\n"}) {
        SCOPED_TRACE(text);
        const Decoded d = b64(text);
        // A padded quadruple ends the data; anything wrong before or in it fails.
        if (std::string(text) == "Zg==Zm9v\n") {
            EXPECT_EQ(d.update, 0);
            EXPECT_EQ(as_text(d.bytes), "f");
        } else {
            EXPECT_EQ(d.update, -1);
        }
    }
    // Characters left that do not make whole quadruples fail at the end.
    Decoded d = b64("Zm9vYm");
    // Six characters are one quadruple and two left over. Update cannot know whether the next call
    // brings the rest, so it accepts them and leaves the refusal to final.
    EXPECT_EQ(d.update, 1);
    EXPECT_EQ(d.final, -1);
    // A line of 80 or more characters fails; 76 are fine.
    EXPECT_EQ(b64(std::string(76, 'A') + "\n").update, 1);
    EXPECT_EQ(b64(std::string(80, 'A') + "\n").update, -1);

    uint8_t out[16];
    // The block decoder takes no context and skips white space around the data: of the 9
    // characters given, only the 4 in the middle count.
    EXPECT_EQ(B64_decode_block(out, reinterpret_cast<const uint8_t*>("  Zm9v \r\n"), 9), 3);
    EXPECT_EQ(std::memcmp(out, "foo", 3), 0);
    // The trailing dashes are dropped, which leaves two quadruples. The result is 6 although
    // "foob" has 4 bytes: the block decoder counts three bytes per quadruple and leaves it to the
    // caller to subtract the padding.
    EXPECT_EQ(B64_decode_block(out, reinterpret_cast<const uint8_t*>("Zm9vYg==--"), 10), 6);
    EXPECT_EQ(B64_decode_block(out, reinterpret_cast<const uint8_t*>("Zm9"), 3), -1);
    EXPECT_EQ(B64_decode_block(out, reinterpret_cast<const uint8_t*>("Zm*v"), 4), -1);
}

// Every line gets line_end, the last one too, and empty data gives an empty string. The line
// length must not be 0, or the loop would never advance.
std::string nettle_base64(const Bytes& data, size_t line, const char* line_end) {
    std::string encoded(BASE64_ENCODE_RAW_LENGTH(data.size()), '\0');
    base64_encode_raw(reinterpret_cast<char*>(encoded.data()), data.size(), data.data());
    std::string wrapped;
    for (size_t i = 0; i < encoded.size(); i += line) wrapped += encoded.substr(i, line) + line_end;
    return wrapped;
}

TEST_F(PemTest, Base64AgainstNettle) {
    // A fixed seed, so a failing size fails again with the same bytes.
    std::mt19937_64 rng(20261216);
    // Each size from 0 to 70 is tried, which covers the three padding cases around the
    // 64-character line (48 bytes) many times; after that steps of 13 go up to 291.
    for (size_t n = 0; n < 300; n += n < 70 ? 1 : 13) {
        const Bytes data = crypto_test::random_bytes(rng, n);
        for (const char* line_end : {"\n", "\r\n"}) {
            // 64 is the line length of PEM and 76 that of MIME; 4 puts a line end after each
            // quadruple.
            for (size_t line : {64u, 76u, 4u}) {
                const Decoded d = b64(nettle_base64(data, line, line_end));
                // Update gives 0 when the size is no multiple of 3, because padding ends the data,
                // and 1 otherwise; both are successes here.
                ASSERT_GE(d.update, 0) << n << " " << line;
                EXPECT_EQ(d.final, 1);
                EXPECT_EQ(d.bytes, data) << n << " " << line;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// PEM blocks

struct Block {
    int result = 0;
    std::string name, header;
    Bytes data;
};

// On success the reader hands over three allocations, which are copied and freed here so that
// tests need not care about ownership. On failure the pointers are not looked at and the Block
// stays empty.
Block read_block(BIO* bio) {
    Block b;
    char* name = nullptr;
    char* header = nullptr;
    uint8_t* data = nullptr;
    int32_t length = 0;
    b.result = PEM_READ_BIO(bio, &name, &header, &data, &length);
    if (b.result) {
        b.name = name;
        b.header = header;
        b.data.assign(data, data + length);
        MEM_free(name);
        MEM_free(header);
        MEM_free(data);
    }
    return b;
}

// The header is passed without its last line end: the two added here finish that line and make the
// blank line that separates headers from the body.
std::string pem_of(const std::string& name, const Bytes& data, const std::string& header = "") {
    std::string text = "-----BEGIN " + name + "-----\n";
    if (!header.empty()) text += header + "\n\n";
    text += nettle_base64(data, 64, "\n");
    return text + "-----END " + name + "-----\n";
}

TEST_F(PemTest, BlocksWithAndWithoutHeaders) {
    BioPtr file = memory_bio(fixture("leaf.pem"));
    Block b = read_block(file.get());
    ASSERT_EQ(b.result, 1);
    EXPECT_EQ(b.name, "CERTIFICATE");
    EXPECT_EQ(b.header, "");
    EXPECT_EQ(b.data, fixture("leaf.der"));

    // No header and a last line of exactly 64 characters; then the same with a header.
    Bytes data(96);
    // 96 bytes encode to 128 characters, two full lines of 64, so no short line announces the end
    // of the body. The values wrap at 256: index 37 gives 259, stored as 3.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
    BioPtr two = memory_bio("text before the block\n" + pem_of("THING", data) +
                            pem_of("OTHER THING", data, "Comment: a header line\r\nMore:  yes"));
    b = read_block(two.get());
    ASSERT_EQ(b.result, 1);
    EXPECT_EQ(b.name, "THING");
    EXPECT_EQ(b.data, data);
    b = read_block(two.get());
    ASSERT_EQ(b.result, 1);
    EXPECT_EQ(b.name, "OTHER THING");
    // The reader turns CR LF into a single LF and keeps the LF of the last header line, while the
    // two spaces inside the line stay.
    EXPECT_EQ(b.header, "Comment: a header line\nMore:  yes\n");
    EXPECT_EQ(b.data, data);
    // Both blocks are used up. Running out of input is reported like any text without a BEGIN
    // line, so a caller that loops over blocks ends on this error.
    b = read_block(two.get());
    EXPECT_EQ(b.result, 0);
    EXPECT_TRUE(has_error(drain_errors(), ERR_LIB_PEM, PEM_F_PEM_READ_BIO, PEM_R_NO_START_LINE));

    // An empty name is a name too.
    BioPtr unnamed = memory_bio(std::string("\xff\xff\n-----BEGIN -----\nZm9v\n-----END -----\n"));
    b = read_block(unnamed.get());
    ASSERT_EQ(b.result, 1);
    EXPECT_EQ(b.name, "");
    EXPECT_EQ(as_text(b.data), "foo");
}

TEST_F(PemTest, BlockRefusals) {
    const std::string body = "Zm9vYmFy\n";
    // The first BEGIN line is one dash short and so is no start line. "trailing" stands where the
    // END line has to follow, since the body line before it was shorter than 64 characters. The
    // row of 65 characters is one past the longest body line.
    const struct {
        std::string text;
        int reason;  // 0: fails without an error
    } cases[] = {
        {"", PEM_R_NO_START_LINE},
        {"-----BEGIN X----\n" + body + "-----END X-----\n", PEM_R_NO_START_LINE},
        {"-----BEGIN X-----\n" + body + "-----END Y-----\n", PEM_R_BAD_END_LINE},
        {"-----BEGIN X-----\n" + body, PEM_R_BAD_END_LINE},
        {"-----BEGIN X-----\n\n" + body + "trailing\n-----END X-----\n", PEM_R_BAD_END_LINE},
        {"-----BEGIN X-----\n\n" + std::string(65, 'A') + "\n-----END X-----\n", PEM_R_BAD_END_LINE},
        {"-----BEGIN X-----\nZm9v!mFy\n-----END X-----\n", PEM_R_BAD_BASE64_DECODE},
        {"-----BEGIN X-----\nZm9vYm\n-----END X-----\n", PEM_R_BAD_BASE64_DECODE},
        {"-----BEGIN X-----\n-----END X-----\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        BioPtr bio = memory_bio(c.text);
        EXPECT_EQ(read_block(bio.get()).result, 0);
        // The queue is emptied for each case, so an error left by one row cannot satisfy the next.
        const auto errors = drain_errors();
        if (c.reason) EXPECT_TRUE(has_error(errors, ERR_LIB_PEM, PEM_F_PEM_READ_BIO, c.reason));
        else EXPECT_TRUE(errors.empty());
    }
}

TEST_F(PemTest, NamesAcceptedForARequest) {
    // Acceptance works in one direction: a block named "X509 CERTIFICATE" serves a request for
    // "CERTIFICATE", but not the other way round. "PRIVATE KEY" likewise takes the RSA and DSA
    // names, while a request for the RSA name refuses the general one.
    const struct {
        const char* block;
        const char* requested;
        bool accepted;
    } cases[] = {
        {"CERTIFICATE", "CERTIFICATE", true},
        {"X509 CERTIFICATE", "CERTIFICATE", true},
        {"CERTIFICATE REQUEST", "CERTIFICATE", false},
        {"NEW CERTIFICATE REQUEST", "CERTIFICATE REQUEST", true},
        {"RSA PRIVATE KEY", "PRIVATE KEY", true},
        {"DSA PRIVATE KEY", "PRIVATE KEY", true},
        {"PRIVATE KEY", "RSA PRIVATE KEY", false},
        {"CERTIFICATE", "X509 CERTIFICATE", false},
    };
    for (const auto& c : cases) EXPECT_EQ(PEM_name_accepted(c.block, c.requested), c.accepted) << c.block;

    // Blocks of other names are skipped until an accepted one.
    const Bytes der = fixture("root.der");
    // The bytes 1, 2, 3 are no certificate, so the read can only succeed if the first block is
    // passed over by its name and never decoded.
    BioPtr bio = memory_bio(pem_of("CERTIFICATE REQUEST", {1, 2, 3}) + pem_of("X509 CERTIFICATE", der));
    CertPtr x(X509_read_pem_bio(bio.get(), nullptr, nullptr));
    ASSERT_TRUE(x);
    EXPECT_EQ(encode_cert(x.get()), der);
}

// ---------------------------------------------------------------------------------------------
// Encrypted keys

std::string g_phrase;
// Size 0 stands for "not asked". Verify starts at -1 because 0 is a value the reader really
// passes.
int g_asked_size = 0, g_asked_verify = -1;

// The returned length, not a terminator, tells the reader where the phrase ends: strncpy writes no
// terminator when the phrase fills the buffer. The phrase must fit into size, since its whole
// length is returned.
int phrase_callback(char* buffer, int size, int verify) {
    g_asked_size = size;
    g_asked_verify = verify;
    std::strncpy(buffer, g_phrase.c_str(), size_t(size));
    return int(g_phrase.size());
}

// Fits the typed key decoder to the general signature with a void slot; type is the key type the
// PEM reader took from the block's name.
void* private_key_decoder(int type, void** slot, const uint8_t** cursor, int32_t length) {
    return D2I_PRIVATEKEY(type, reinterpret_cast<EVP_PKEY**>(slot), cursor, length);
}

TEST_F(PemTest, EncryptedKeysReadWithThePassPhrase) {
    // An empty phrase marks a key stored in the clear. The certificate of each row holds the
    // public half of the same key, which checks the decrypted numbers and not just their
    // structure.
    const struct {
        const char* file;
        const char* phrase;
        const char* certificate;
        int base_type;
    } cases[] = {
        {"rsa1024.enc.pem", "pass phrase 1024", "rsa1024_sha1.der", EVP_PKEY_RSA},
        {"dsa1024.enc.pem", "dsa pass", "dsa1024_sha1.der", EVP_PKEY_DSA},
        {"rsa1024.key.pem", "", "serial20.der", EVP_PKEY_RSA},
        {"dsa1024.key.pem", "", "dsa1024_sha1.der", EVP_PKEY_DSA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        g_phrase = c.phrase;
        g_asked_size = 0;
        BioPtr bio = memory_bio(fixture(c.file));
        auto* key = static_cast<EVP_PKEY*>(PEM_ASN1_READ_BIO(private_key_decoder, "PRIVATE KEY", bio.get(), nullptr,
                                                             phrase_callback));
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(EVP_PKEY_BASE_TYPE(key), c.base_type);
        // For keys in the clear the callback must not run at all, so the 0 set above has to
        // survive.
        EXPECT_EQ(g_asked_size, *c.phrase ? PEM_PASS_PHRASE_MAX : 0);
        // Rows in the clear never set this value and see the one left by the encrypted rows, so
        // those have to come first in the table.
        EXPECT_EQ(g_asked_verify, 0);
        CertPtr x = load_cert(c.certificate);
        EXPECT_EQ(X509_match_private_key(x.get(), key), 1);
        EVP_PKEY_RELEASE(key);
    }

    // A wrong pass phrase fails the padding check, and a callback that gives nothing is refused.
    for (const char* phrase : {"pass phrase 1025", ""}) {
        g_phrase = phrase;
        g_asked_verify = -1;
        BioPtr bio = memory_bio(fixture("rsa1024.enc.pem"));
        EXPECT_EQ(PEM_ASN1_READ_BIO(private_key_decoder, "PRIVATE KEY", bio.get(), nullptr, phrase_callback), nullptr);
        const auto errors = drain_errors();
        EXPECT_TRUE(has_error(errors, ERR_LIB_PEM, PEM_F_PEM_DO_HEADER,
                              *phrase ? PEM_R_BAD_DECRYPT : PEM_R_BAD_PASSWORD_READ))
            << phrase;
    }
    // A key block whose name gives no key type.
    BioPtr bare = memory_bio(pem_of("PRIVATE KEY", fixture("rsa1024.key.der")));
    // The name is accepted for the request, so the failure comes later, from the decoder, which is
    // handed no usable key type. That is why the error names the ASN.1 library and not a missing
    // start line.
    EXPECT_EQ(PEM_ASN1_READ_BIO(private_key_decoder, "PRIVATE KEY", bare.get(), nullptr, phrase_callback), nullptr);
    EXPECT_TRUE(has_error(drain_errors(), ERR_LIB_PEM, PEM_F_PEM_ASN1_READ_BIO, ERR_R_ASN1_LIB));
}

TEST_F(PemTest, EncryptionHeaders) {
    // The rows follow the order in which the header is read: Proc-Type, its version, ENCRYPTED,
    // the line end, DEK-Info, the cipher name, then the IV. DES takes an IV of 8 bytes, 16 hex
    // digits; with 14 digits the line end turns up where the fifteenth should be, and is refused
    // as a bad character.
    const struct {
        const char* header;
        int result;
        int function;
        int reason;  // 0: none queued
    } cases[] = {
        {"", 1, 0, 0},
        {"\n", 1, 0, 0},
        {"Proc-Type: 4,ENCRYPTED\nDEK-Info: DES-EDE3-CBC,0011223344556677\n", 1, 0, 0},
        {"Proc-Type: 4,ENCRYPTED\nDEK-Info: DES-CBC,a0b1c2d3e4f5a6b7\n", 1, 0, 0},
        {"Comment: x\n", 0, PEM_F_PEM_GET_EVP_CIPHER_CTX, PEM_R_NOT_PROC_TYPE},
        {"Proc-Type: 3,ENCRYPTED\n", 0, 0, 0},
        {"Proc-Type: 4,MIC-ONLY\n", 0, PEM_F_PEM_GET_EVP_CIPHER_CTX, PEM_R_NOT_ENCRYPTED},
        {"Proc-Type: 4,ENCRYPTED", 0, PEM_F_PEM_GET_EVP_CIPHER_CTX, PEM_R_SHORT_HEADER},
        {"Proc-Type: 4,ENCRYPTED\nDEK: DES-CBC,00\n", 0, PEM_F_PEM_GET_EVP_CIPHER_CTX, PEM_R_NOT_DEK_INFO},
        {"Proc-Type: 4,ENCRYPTED\nDEK-Info: NOPE-CBC,0011223344556677\n", 0, PEM_F_PEM_GET_EVP_CIPHER_CTX,
         PEM_R_UNSUPPORTED_ENCRYPTION},
        {"Proc-Type: 4,ENCRYPTED\nDEK-Info: DES-EDE3-CBC,00112233445566\n", 0, PEM_F_LOAD_IV, PEM_R_BAD_IV_CHARS},
        {"Proc-Type: 4,ENCRYPTED\nDEK-Info: DES-EDE3-CBC,001122334455667G\n", 0, PEM_F_LOAD_IV, PEM_R_BAD_IV_CHARS},
        {"Proc-Type: 4,ENCRYPTED\nDEK-Info: DES-EDE3-CBC", 0, PEM_F_LOAD_IV, PEM_R_BAD_IV_CHARS},
    };
    // One context serves all rows, so successes and failures follow each other in it without a
    // reset between them.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_NEW();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(PEM_GET_EVP_CIPHER_CTX(c.header, ctx), c.result);
        const auto errors = drain_errors();
        if (c.reason) EXPECT_TRUE(has_error(errors, ERR_LIB_PEM, c.function, c.reason));
        else EXPECT_TRUE(errors.empty());
    }
    // The IV is read most significant nibble first.
    ASSERT_EQ(PEM_GET_EVP_CIPHER_CTX("Proc-Type: 4,ENCRYPTED\nDEK-Info: DES-CBC,a0b1c2d3e4f5a6b7\n", ctx), 1);
    // The digits "a0" must give A0; taken in the other order they would give 0A.
    EXPECT_EQ(to_hex(ctx->initial_iv, 8), "A0 B1 C2 D3 E4 F5 A6 B7");
    EXPECT_EQ(ctx->cipher, EVP_find_cipher_by_name("DES-CBC"));
    // Without a cipher nothing is decrypted and no pass phrase is asked for.
    ASSERT_EQ(PEM_GET_EVP_CIPHER_CTX("", ctx), 1);
    g_asked_size = 0;
    uint8_t data[8] = {1};
    int32_t length = 8;
    EXPECT_EQ(PEM_DO_HEADER(ctx, data, &length, phrase_callback), 1);
    EXPECT_EQ(g_asked_size, 0);
    EXPECT_EQ(length, 8);
    EVP_CIPHER_CTX_RELEASE(ctx);
}

// ---------------------------------------------------------------------------------------------
// DER streams

// An I/O object over a byte string that hands out at most one byte per read.
struct Trickle {
    // The position doubles as the count of bytes taken, which shows whether a reader took more
    // than the element.
    Bytes bytes;
    size_t at = 0;
};

// Returns 1 however much is asked for, so a caller that does not loop over short reads fails. At
// the end of the bytes it returns 0.
int trickle_read(BIO* b, char* out, int len) {
    auto* t = static_cast<Trickle*>(b->ptr);
    if (len <= 0 || t->at >= t->bytes.size()) return 0;
    out[0] = char(t->bytes[t->at++]);
    return 1;
}

// Only the read and create hooks are filled. Create marks the object as ready for use; ptr is set
// by the test afterwards. With no destroy hook, the Trickle stays the test's own and may live on
// the stack.
const BIO_METHOD kTrickle = {0x7f01, "trickle", nullptr, trickle_read, nullptr, nullptr, nullptr,
                             [](BIO* b) {
                                 b->init = 1;
                                 return 1;
                             },
                             nullptr};

// The decoder is given exactly the element: it records the length and returns a marker.
int32_t g_given = -1;
// Only its address matters: getting it back proves that the stream reader returns the decoder's
// result unchanged.
int g_marker = 0;
// Moves the cursor past the element, as a real decoder does on success.
void* length_recorder(void**, const uint8_t** cursor, int32_t length) {
    g_given = length;
    *cursor += length;
    return &g_marker;
}

TEST_F(PemTest, DerElementsFromStreams) {
    const Bytes der = fixture("leaf.der");
    // A certificate from a file, and the same delivered one byte at a time.
    BIO* file = BIO_new(BIO_file_method());
    // The path is a temporary string that lives until the end of this expression, long enough for
    // the open. BIO_CLOSE ties the file to the object, so the release below closes it.
    ASSERT_GT(BIO_ctrl(file, BIO_CTRL_OPEN_FILE, BIO_FP_READ | BIO_CLOSE,
                       const_cast<char*>(fixture_path("leaf.der").c_str())),
              0);
    CertPtr x(X509_read_der_bio(file, nullptr));
    BIO_release(file);
    ASSERT_TRUE(x);
    EXPECT_EQ(encode_cert(x.get()), der);

    BIO* slow = BIO_new(&kTrickle);
    Trickle t{der, 0};
    slow->ptr = &t;
    CertPtr y(X509_read_der_bio(slow, nullptr));
    EXPECT_TRUE(y);
    // The whole file was taken although each read gave one byte.
    EXPECT_EQ(t.at, der.size());

    // Indefinite lengths are read up to their matching end-of-contents octets.
    const struct {
        const char* der;
        int32_t element;
    } cases[] = {
        {"30 80 02 01 05 00 00 FF FF", 7},
        {"30 80 30 80 02 01 01 00 00 31 03 02 01 02 00 00 AA", 16},
        {"04 03 01 02 03 05 00", 5},
        {"00 00", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.der);
        // Assigning keeps the address of t, so the pointer in slow stays good while its bytes and
        // position start afresh.
        t = Trickle{hex(c.der), 0};
        g_given = -1;
        EXPECT_EQ(ASN1_d2i_bio(nullptr, length_recorder, slow, nullptr), &g_marker);
        EXPECT_EQ(g_given, c.element);
    }
    BIO_release(slow);
}

TEST_F(PemTest, DerStreamRefusals) {
    // "30 05 02 01" promises 5 content octets and has 2; "30 80 02 01 05" never reaches its
    // end-of-contents. A length of 7F FF FF FF plus its 6 header octets no longer fits in 32
    // signed bits, and 10 00 01 is 1048577, one more than a mebibyte.
    const struct {
        Bytes bytes;
        int reason;
    } cases[] = {
        {{}, ASN1_R_NOT_ENOUGH_DATA},
        {hex("30 05 02 01"), ASN1_R_NOT_ENOUGH_DATA},
        {hex("30 80 02 01 05"), ASN1_R_NOT_ENOUGH_DATA},
        // Two gigabytes announced, a few bytes there: refused at once, nothing of that size allocated.
        {hex("30 84 7F FF FF FF 02 01 05"), ASN1_R_TOO_LONG},
        {hex("04 83 10 00 01 00"), ASN1_R_TOO_LONG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(to_hex(c.bytes));
        BIO* slow = BIO_new(&kTrickle);
        Trickle t{c.bytes, 0};
        slow->ptr = &t;
        EXPECT_EQ(ASN1_d2i_bio(nullptr, length_recorder, slow, nullptr), nullptr);
        EXPECT_TRUE(has_error(drain_errors(), ERR_LIB_ASN1, ASN1_F_ASN1_D2I_BIO, c.reason));
        BIO_release(slow);
    }
    // Nesting deeper than the reader follows is refused.
    Bytes deep;
    // None of the 40 indefinite elements is ever closed. The expected error is the depth and not
    // missing data, so the bound must stop the reader before the 80 bytes run out.
    for (int i = 0; i < 40; ++i) deep.insert(deep.end(), {0x30, 0x80});
    BioPtr bio = memory_bio(deep);
    EXPECT_EQ(ASN1_d2i_bio(nullptr, length_recorder, bio.get(), nullptr), nullptr);
    EXPECT_TRUE(has_error(drain_errors(), ERR_LIB_ASN1, ASN1_F_ASN1_D2I_BIO, ASN1_R_NESTING_TOO_DEEP));
    // An element the certificate decoder refuses reports its own error.
    BioPtr junk = memory_bio(hex("30 03 02 01 05"));
    EXPECT_EQ(X509_read_der_bio(junk.get(), nullptr), nullptr);
    EXPECT_TRUE(has_error(drain_errors(), ERR_LIB_ASN1, ASN1_F_D2I_X509, ERR_R_NESTED_ASN1_ERROR));
}

}  // namespace
