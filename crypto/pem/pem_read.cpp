// Reading PEM blocks: the BEGIN line, the header lines, the base64 body and the matching END line;
// the encryption headers and the decryption under a pass phrase; decoding the body.
#include <cstring>

#include "base/wipe.h"
#include "common/bio/bio.h"
#include "common/buffer/buf_mem.h"
#include "common/evp/evp.h"
#include "common/mem/mem.h"
#include "crypto/pem/pem.h"

namespace {

void pem_error(int function, int reason, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    ERR_add_error(ERR_LIB_PEM, function, reason, file, line);
}

constexpr char kBegin[] = "-----BEGIN ";
constexpr char kEnd[] = "-----END ";
constexpr char kDashes[] = "-----";
constexpr int kLineBuffer = 256;
constexpr int kBodyLine = 64;
// The header and the body of one block together; a longer block is refused as it arrives.
constexpr int kMaxBlockText = 1 << 20;

bool starts_with(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Reads one line of at most 254 characters, strips trailing characters with codes up to 32 and puts
// one newline back. The line's length with its newline, or -1 at the end of the input.
int read_line(BIO* bio, char (&line)[kLineBuffer]) {
    const int got = BIO_gets(bio, line, kLineBuffer - 1);
    if (got <= 0) return -1;
    int n = static_cast<int>(strnlen(line, static_cast<size_t>(got)));
    while (n > 0 && static_cast<unsigned char>(line[n - 1]) <= 32) --n;
    line[n++] = '\n';
    line[n] = '\0';
    return n;
}

// Appends text to a buffer, refusing to let a block grow past its limit.
bool append(BUF_MEM* buf, const char* text, int length) {
    if (length == 0) return true;
    const int start = buf->length;
    if (length > kMaxBlockText - start) {
        pem_error(PEM_F_PEM_READ_BIO, PEM_R_BLOCK_TOO_LONG);
        return false;
    }
    if (BUF_MEM_grow(buf, start + length) != start + length) return false;
    std::memcpy(buf->data + start, text, static_cast<size_t>(length));
    return true;
}

// A zero-terminated copy of a buffer's bytes from the memory hooks, or null.
char* take_text(const BUF_MEM* buf) {
    auto* text = static_cast<char*>(MEM_alloc(static_cast<size_t>(buf->length) + 1));
    if (!text) return nullptr;
    if (buf->length) std::memcpy(text, buf->data, static_cast<size_t>(buf->length));
    text[buf->length] = '\0';
    return text;
}

struct BufferOwner {
    BUF_MEM* buf = BUF_MEM_new();
    ~BufferOwner() { BUF_MEM_release(buf); }
};

}  // namespace

int PEM_READ_BIO(BIO* bio, char** name_out, char** header_out, uint8_t** data_out, int32_t* length_out) {
    BufferOwner name, header, body;
    B64_DECODE_CTX* decoder = B64_DECODE_CTX_create();
    struct DecoderOwner {
        B64_DECODE_CTX* ctx;
        ~DecoderOwner() { MEM_free_clean(ctx, sizeof *ctx); }
    } decoder_owner{decoder};
    if (!name.buf || !header.buf || !body.buf || !decoder) {
        pem_error(PEM_F_PEM_READ_BIO, ERR_R_MALLOC_FAILURE);
        return 0;
    }

    char line[kLineBuffer];
    int n;
    // The BEGIN line: "-----BEGIN " name "-----".
    const int begin_length = static_cast<int>(sizeof kBegin) - 1;
    const int dashes_length = static_cast<int>(sizeof kDashes) - 1;
    for (;;) {
        n = read_line(bio, line);
        if (n < 0) {
            pem_error(PEM_F_PEM_READ_BIO, PEM_R_NO_START_LINE);
            return 0;
        }
        if (starts_with(line, kBegin) && n >= begin_length + dashes_length + 1 &&
            std::strncmp(line + n - 1 - dashes_length, kDashes, static_cast<size_t>(dashes_length)) == 0) {
            const int name_length = n - 1 - dashes_length - begin_length;
            if (!append(name.buf, line + begin_length, name_length)) return 0;
            break;
        }
    }

    // Header lines up to an empty line; an END line first means the block has no header, and the
    // lines read so far are its body.
    BUF_MEM* body_text = body.buf;
    bool have_end_line = false;
    for (;;) {
        n = read_line(bio, line);
        if (n < 0) break;
        if (n == 1) break;
        if (starts_with(line, kEnd)) {
            body_text = header.buf;
            have_end_line = true;
            break;
        }
        if (!append(header.buf, line, n)) return 0;
    }

    if (n >= 0 && !have_end_line) {
        // The body: lines of 64 characters, the last one shorter (or also 64), then the END line.
        for (;;) {
            n = read_line(bio, line);
            if (n < 0 || starts_with(line, kEnd)) break;
            const int characters = n - 1;
            if (characters > kBodyLine) break;
            if (!append(body.buf, line, n)) return 0;
            if (characters != kBodyLine) {
                n = read_line(bio, line);
                break;
            }
        }
    }

    // The END line must name the same block.
    const int end_length = static_cast<int>(sizeof kEnd) - 1;
    const bool end_ok = n >= 0 && n == end_length + name.buf->length + dashes_length + 1 && starts_with(line, kEnd) &&
                        (name.buf->length == 0 ||
                         std::memcmp(line + end_length, name.buf->data, static_cast<size_t>(name.buf->length)) == 0) &&
                        std::strncmp(line + end_length + name.buf->length, kDashes, static_cast<size_t>(dashes_length)) == 0;
    if (!end_ok) {
        pem_error(PEM_F_PEM_READ_BIO, PEM_R_BAD_END_LINE);
        return 0;
    }

    // The body is decoded in place.
    B64_decode_init(decoder);
    auto* bytes = reinterpret_cast<uint8_t*>(body_text->data);
    int decoded = 0, tail = 0;
    if (B64_decode_update(decoder, bytes, &decoded, bytes, body_text->length) < 0 ||
        B64_decode_final(decoder, bytes + decoded, &tail) < 0) {
        pem_error(PEM_F_PEM_READ_BIO, PEM_R_BAD_BASE64_DECODE);
        return 0;
    }
    const int total = decoded + tail;
    if (total == 0) return 0;

    char* name_text = take_text(name.buf);
    char* header_text = have_end_line ? take_text(body.buf) : take_text(header.buf);
    auto* data = static_cast<uint8_t*>(MEM_alloc(static_cast<size_t>(total)));
    if (!name_text || !header_text || !data) {
        MEM_free(name_text);
        MEM_free(header_text);
        MEM_free(data);
        pem_error(PEM_F_PEM_READ_BIO, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    std::memcpy(data, bytes, static_cast<size_t>(total));
    *name_out = name_text;
    *header_out = header_text;
    *data_out = data;
    *length_out = total;
    return 1;
}

int LOAD_IV(const char** cursor, uint8_t* iv, int iv_length) {
    const char* p = *cursor;
    std::memset(iv, 0, static_cast<size_t>(iv_length));
    for (int i = 0; i < iv_length * 2; ++i, ++p) {
        int v;
        if (*p >= '0' && *p <= '9') v = *p - '0';
        else if (*p >= 'A' && *p <= 'F') v = *p - 'A' + 10;
        else if (*p >= 'a' && *p <= 'f') v = *p - 'a' + 10;
        else {
            pem_error(PEM_F_LOAD_IV, PEM_R_BAD_IV_CHARS);
            return 0;
        }
        iv[i / 2] |= static_cast<uint8_t>(v << ((i & 1) ? 0 : 4));
    }
    *cursor = p;
    return 1;
}

int PEM_GET_EVP_CIPHER_CTX(const char* header, EVP_CIPHER_CTX* ctx) {
    EVP_CIPHER_CTX_WIPE(ctx);
    ctx->cipher = nullptr;
    if (!header || header[0] == '\0' || header[0] == '\n') return 1;

    const char* p = header;
    if (!starts_with(p, "Proc-Type: ")) {
        pem_error(PEM_F_PEM_GET_EVP_CIPHER_CTX, PEM_R_NOT_PROC_TYPE);
        return 0;
    }
    p += 11;
    if (p[0] != '4' || p[1] != ',') return 0;
    p += 2;
    if (!starts_with(p, "ENCRYPTED")) {
        pem_error(PEM_F_PEM_GET_EVP_CIPHER_CTX, PEM_R_NOT_ENCRYPTED);
        return 0;
    }
    while (*p != '\n' && *p != '\0') ++p;
    if (*p == '\0') {
        pem_error(PEM_F_PEM_GET_EVP_CIPHER_CTX, PEM_R_SHORT_HEADER);
        return 0;
    }
    ++p;
    if (!starts_with(p, "DEK-Info: ")) {
        pem_error(PEM_F_PEM_GET_EVP_CIPHER_CTX, PEM_R_NOT_DEK_INFO);
        return 0;
    }
    p += 10;

    // The cipher's name: a run of A-Z, 0-9 and '-'.
    char cipher_name[64];
    size_t length = 0;
    while ((*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '-') {
        if (length + 1 < sizeof cipher_name) cipher_name[length++] = *p;
        ++p;
    }
    cipher_name[length] = '\0';
    const EVP_CIPHER* cipher = EVP_find_cipher_by_name(cipher_name);
    if (!cipher || cipher->iv_length < 0 || size_t(cipher->iv_length) > EVP_MAX_IV_LENGTH) {
        pem_error(PEM_F_PEM_GET_EVP_CIPHER_CTX, PEM_R_UNSUPPORTED_ENCRYPTION);
        return 0;
    }
    if (*p != '\0') ++p;  // the separator after the name
    uint8_t iv[EVP_MAX_IV_LENGTH];
    if (!LOAD_IV(&p, iv, cipher->iv_length)) return 0;
    return EVP_DECRYPTINIT(ctx, cipher, nullptr, iv);
}

int PEM_DO_HEADER(EVP_CIPHER_CTX* ctx, uint8_t* data, int32_t* length, PEM_PASSWORD_CB callback) {
    if (!ctx->cipher) return 1;
    char pass[PEM_PASS_PHRASE_MAX];
    uint8_t key[32];
    base::WipeOnExit wipe_pass(pass);
    base::WipeOnExit wipe_key(key);

    const int pass_length = callback ? callback(pass, sizeof pass, 0) : DEF_CB(pass, sizeof pass, 0);
    if (pass_length < 1 || pass_length > static_cast<int>(sizeof pass)) {
        pem_error(PEM_F_PEM_DO_HEADER, PEM_R_BAD_PASSWORD_READ);
        return 0;
    }
    const EVP_CIPHER* cipher = ctx->cipher;
    if (cipher->key_length < 0 || size_t(cipher->key_length) > sizeof key ||
        !EVP_PASSPHRASE_TO_KEY(cipher, EVP_find_digest_by_name("MD5"), ctx->initial_iv,
                               reinterpret_cast<const uint8_t*>(pass), static_cast<size_t>(pass_length), 1, key,
                               nullptr) ||
        !EVP_DECRYPTINIT(ctx, nullptr, key, nullptr)) {
        EVP_CIPHER_CTX_WIPE(ctx);
        pem_error(PEM_F_PEM_DO_HEADER, PEM_R_BAD_DECRYPT);
        return 0;
    }
    size_t first = 0, last = 0;
    const bool ok = EVP_DECRYPT_UPDATE(ctx, data, &first, data, static_cast<size_t>(*length)) &&
                    EVP_DECRYPTFINAL(ctx, data + first, &last);
    EVP_CIPHER_CTX_WIPE(ctx);
    if (!ok) {
        pem_error(PEM_F_PEM_DO_HEADER, PEM_R_BAD_DECRYPT);
        return 0;
    }
    *length = static_cast<int32_t>(first + last);
    return 1;
}

bool PEM_name_accepted(const char* block_name, const char* requested) {
    if (std::strcmp(block_name, requested) == 0) return true;
    if (std::strcmp(requested, "PRIVATE KEY") == 0)
        return std::strcmp(block_name, "RSA PRIVATE KEY") == 0 || std::strcmp(block_name, "DSA PRIVATE KEY") == 0;
    if (std::strcmp(requested, "CERTIFICATE") == 0) return std::strcmp(block_name, "X509 CERTIFICATE") == 0;
    if (std::strcmp(requested, "CERTIFICATE REQUEST") == 0)
        return std::strcmp(block_name, "NEW CERTIFICATE REQUEST") == 0;
    return false;
}

namespace {

// One block read for a decoder: its name and its (decrypted) body, released on every way out.
struct PemBlock {
    char* name = nullptr;
    char* header = nullptr;
    uint8_t* data = nullptr;
    int32_t length = 0;
    int32_t allocated = 0;

    ~PemBlock() { clear(); }
    void clear() {
        MEM_free(name);
        MEM_free(header);
        MEM_free_clean(data, static_cast<size_t>(allocated));
        name = header = nullptr;
        data = nullptr;
        length = allocated = 0;
    }
};

// Reads blocks until one is accepted for the requested name, then decrypts it.
bool read_accepted_block(const char* requested, BIO* bio, PEM_PASSWORD_CB callback, PemBlock& block) {
    for (;;) {
        block.clear();
        if (!PEM_READ_BIO(bio, &block.name, &block.header, &block.data, &block.length)) return false;
        block.allocated = block.length;
        if (PEM_name_accepted(block.name, requested)) break;
    }
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_NEW();
    if (!ctx) {
        pem_error(PEM_F_PEM_ASN1_READ_BIO, ERR_R_MALLOC_FAILURE);
        return false;
    }
    const bool ok = PEM_GET_EVP_CIPHER_CTX(block.header, ctx) && PEM_DO_HEADER(ctx, block.data, &block.length, callback);
    EVP_CIPHER_CTX_RELEASE(ctx);
    return ok;
}

template <class Decode>
void* decode_block(const PemBlock& block, Decode decode) {
    const uint8_t* cursor = block.data;
    void* object = decode(&cursor);
    if (!object) pem_error(PEM_F_PEM_ASN1_READ_BIO, ERR_R_ASN1_LIB);
    return object;
}

}  // namespace

void* PEM_ASN1_READ_BIO(PEM_D2I_FN decoder, const char* name, BIO* bio, void** slot, PEM_PASSWORD_CB callback) {
    PemBlock block;
    if (!read_accepted_block(name, bio, callback, block)) return nullptr;
    return decode_block(block, [&](const uint8_t** cursor) { return decoder(slot, cursor, block.length); });
}

void* PEM_ASN1_READ_BIO(PEM_D2I_KEY_FN decoder, const char* name, BIO* bio, void** slot, PEM_PASSWORD_CB callback) {
    PemBlock block;
    if (!read_accepted_block(name, bio, callback, block)) return nullptr;
    int type = 0;
    if (std::strcmp(block.name, "RSA PRIVATE KEY") == 0) type = 6;
    else if (std::strcmp(block.name, "DSA PRIVATE KEY") == 0) type = 116;
    if (type == 0) {
        pem_error(PEM_F_PEM_ASN1_READ_BIO, ERR_R_ASN1_LIB);
        return nullptr;
    }
    return decode_block(block, [&](const uint8_t** cursor) { return decoder(type, slot, cursor, block.length); });
}
