// SSLv3 and TLSv1 key derivation and record protection: the two rows of the protocol encryption
// table. SSL 3.0 derives its secrets with the MD5-over-SHA-1 construction and MACs records with the
// nested pad construction; TLS 1.0 derives with its PRF (P_MD5 XOR P_SHA-1) and MACs with HMAC.
// Received CBC padding is checked without a branch on its bytes, and every padding failure is left
// for the record layer to report as the same bad_record_mac as a MAC failure. The MAC of a received
// CBC record is computed over the longest data the record could hold, block by block, with the
// digest of the real data picked out by masks: the digest work depends on the record's length, not
// on its padding.
#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "base/wipe.h"
#include "common/digest/hmac.h"
#include "common/digest/md5.h"
#include "common/digest/sha1.h"
#include "common/err/err.h"
#include "common/evp/evp.h"
#include "common/mem/mem.h"
#include "crypto/objects/objects.h"
#include "ssl/s3_engine.h"
#include "ssl/s3_state.h"
#include "ssl/ssl_err.h"

namespace {

constexpr int kMaxDigest = 64;
constexpr int kMaxKeyMaterial = 64;  // cipher key or IV bytes of any suite
constexpr uint8_t kPad1 = 0x36;
constexpr uint8_t kPad2 = 0x5c;
constexpr int kSsl3MacPadLength = 48;   // at most; 40 for SHA-1
constexpr uint32_t kMaxTlsPadding = 256;  // a padding length byte and up to 255 bytes of padding

// ---- constant-time helpers (all-ones or all-zero masks) ----

uint32_t ct_is_zero(uint32_t x) { return 0u - ((~x & (x - 1)) >> 31); }
uint32_t ct_eq(uint32_t a, uint32_t b) { return ct_is_zero(a ^ b); }
// a < b for values below 2^31.
uint32_t ct_lt(uint32_t a, uint32_t b) { return 0u - ((a - b) >> 31); }
uint32_t ct_le(uint32_t a, uint32_t b) { return ~ct_lt(b, a); }
uint32_t ct_select(uint32_t mask, uint32_t a, uint32_t b) { return (mask & a) | (~mask & b); }

SSL3_CONN_STATE* s3(const SSL* ssl) { return ssl->s3; }

// The release routine of each MAC context kind (the SSL keeps one for both directions).
void release_digest_mac(EVP_MD_CTX* mac) { EVP_MD_CTX_RELEASE(mac); }
void release_hmac_mac(EVP_MD_CTX* mac) { HMAC_CTX_release(reinterpret_cast<HMAC_CTX*>(mac)); }
HMAC_CTX* as_hmac(EVP_MD_CTX* mac) { return reinterpret_cast<HMAC_CTX*>(mac); }

void increment_sequence(uint8_t* seq) {
    for (int i = SSL3_SEQUENCE_SIZE - 1; i >= 0; --i)
        if (++seq[i] != 0) break;
}

// SSL 3.0's expansion: rounds i = 0, 1, ... of MD5(secret, SHA-1(salt_i, secret, r1, r2)), salt_i being
// i + 1 bytes of 'A' + i. Serves the master secret (r1 client random) and the key block (r1 server
// random). 1 or 0.
int ssl3_expand(const SSL* ssl, const uint8_t* secret, int secret_length, const uint8_t* r1, const uint8_t* r2,
                uint8_t* out, int length) {
    const EVP_MD* md5 = ssl->ctx->md5;
    const EVP_MD* sha1 = ssl->ctx->sha1;
    EVP_MD_CTX* m = EVP_MD_CTX_NEW();
    EVP_MD_CTX* s = EVP_MD_CTX_NEW();
    uint8_t salt[26];
    uint8_t inner[kMaxDigest];
    uint8_t block[kMaxDigest];
    int ok = m && s;
    for (int i = 0, done = 0; ok && done < length; ++i) {
        if (i >= int(sizeof salt)) { ok = 0; break; }
        std::memset(salt, 'A' + i, size_t(i) + 1);
        ok = EVP_DIGESTINIT(s, sha1) && EVP_DIGESTINIT(m, md5);
        if (!ok) break;
        EVP_DIGESTADD(s, salt, size_t(i) + 1);
        EVP_DIGESTADD(s, secret, size_t(secret_length));
        EVP_DIGESTADD(s, r1, SSL3_RANDOM_SIZE);
        EVP_DIGESTADD(s, r2, SSL3_RANDOM_SIZE);
        unsigned n = 0;
        ok = EVP_DIGESTFINISH(s, inner, &n);
        if (!ok) break;
        EVP_DIGESTADD(m, secret, size_t(secret_length));
        EVP_DIGESTADD(m, inner, n);
        unsigned got = 0;
        ok = EVP_DIGESTFINISH(m, block, &got);
        if (!ok) break;
        const int take = std::min(int(got), length - done);
        std::memcpy(out + done, block, size_t(take));
        done += take;
    }
    base::secure_wipe(inner, sizeof inner);
    base::secure_wipe(block, sizeof block);
    EVP_MD_CTX_RELEASE(m);
    EVP_MD_CTX_RELEASE(s);
    return ok;
}

// P_hash of TLS 1.0 with one HMAC: A(0) = seed, A(i) = HMAC(secret, A(i-1)); the output is
// HMAC(secret, A(1) + seed) || HMAC(secret, A(2) + seed) || ..., length bytes.
int tls1_p_hash(const EVP_MD* md, const uint8_t* secret, int secret_length, const uint8_t* seed, int seed_length,
                uint8_t* out, int length) {
    HMAC_CTX* h = HMAC_CTX_create();
    if (!h) return 0;
    static const uint8_t kEmpty = 0;
    uint8_t a[kMaxDigest];
    uint8_t block[kMaxDigest];
    unsigned a_length = 0;
    int ok = HMAC_load_key(h, secret_length ? secret : &kEmpty, size_t(secret_length), md);
    if (ok) {
        HMAC_add_data(h, seed, size_t(seed_length));
        ok = HMAC_finish(h, a, &a_length);
    }
    for (int done = 0; ok && done < length;) {
        ok = HMAC_load_key(h, nullptr, 0, nullptr);
        if (!ok) break;
        HMAC_add_data(h, a, a_length);
        HMAC_add_data(h, seed, size_t(seed_length));
        unsigned n = 0;
        ok = HMAC_finish(h, block, &n);
        if (!ok) break;
        const int take = std::min(int(n), length - done);
        std::memcpy(out + done, block, size_t(take));
        done += take;
        if (done < length) {
            ok = HMAC_load_key(h, nullptr, 0, nullptr);
            if (!ok) break;
            HMAC_add_data(h, a, a_length);
            ok = HMAC_finish(h, a, &a_length);
        }
    }
    base::secure_wipe(a, sizeof a);
    base::secure_wipe(block, sizeof block);
    HMAC_CTX_release(h);
    return ok;
}

// PRF(secret, label + seed parts) of length bytes through TLS1_PRF; the parts are joined first.
int tls1_prf_parts(SSL* ssl, const uint8_t* secret, int secret_length, const char* label, const uint8_t* part1,
                   const uint8_t* part2, int part_length, uint8_t* out, int length) {
    uint8_t seed[128];
    const int label_length = int(std::strlen(label));
    if (label_length + 2 * part_length > int(sizeof seed)) return 0;
    std::memcpy(seed, label, size_t(label_length));
    if (part_length) {
        std::memcpy(seed + label_length, part1, size_t(part_length));
        std::memcpy(seed + label_length + part_length, part2, size_t(part_length));
    }
    auto* scratch = static_cast<uint8_t*>(MEM_alloc(size_t(length) + 1));
    int ok = scratch != nullptr;
    if (ok)
        ok = TLS1_PRF(ssl, ssl->ctx->md5, ssl->ctx->sha1, seed, label_length + 2 * part_length, secret, secret_length,
                      out, scratch, length);
    MEM_free_clean(scratch, size_t(length) + 1);
    base::secure_wipe(seed, sizeof seed);
    return ok;
}

// Bytes of cipher key taken from the key block: the suite's export key bytes for SSLv3 export
// suites; for TLSv1 the strength word's key bytes whenever that is set.
int key_material_length(const SSL_CIPHER* suite, const EVP_CIPHER* cipher, bool tls) {
    const int strength_bytes = int(suite->strength & SSL_STRENGTH_KEY_BYTES);
    if (tls) return strength_bytes ? strength_bytes : cipher->key_length;
    return (suite->algorithms & SSL_EXP) ? strength_bytes : cipher->key_length;
}

// Looks up the session suite's cipher and digest, stores them as the key block's and makes a key
// block of 2 x (key length + digest size + IV length) bytes (plus one spare byte).
int prepare_key_block(SSL* ssl, int function, uint8_t** block, int* length) {
    SSL3_CONN_STATE* st = s3(ssl);
    const EVP_CIPHER* cipher = nullptr;
    const EVP_MD* md = nullptr;
    if (!ssl->session || !SSL_CIPHER_GET_EVP(ssl->session->cipher, &cipher, &md) || !cipher || !md) {
        ERR_add_error(ERR_LIB_SSL, function, SSL_R_CIPHER_OR_HASH_UNAVAILABLE);
        return 0;
    }
    st->new_sym_enc = cipher;
    st->new_hash = md;
    const int num = 2 * (cipher->key_length + EVP_MD_DIGEST_SIZE(md) + cipher->iv_length);
    SSL3_CLEANUP_KEY_BLOCK(ssl);
    auto* p = static_cast<uint8_t*>(MEM_alloc(size_t(num) + 1));
    if (!p) {
        ERR_add_error(ERR_LIB_SSL, function, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    std::memset(p, 0, size_t(num) + 1);
    *block = p;
    *length = num;
    return 1;
}

// The key block of either version: nothing when one exists; else SSL 3.0's expansion of the master
// secret over (server random, client random), or TLS 1.0's PRF with "key expansion".
int setup_key_block(SSL* ssl, bool tls) {
    SSL3_CONN_STATE* st = s3(ssl);
    if (st->key_block_length != 0) return 1;
    const int function = tls ? SSL_F_TLS1_SETUP_KEY_BLOCK : SSL_F_SSL3_SETUP_KEY_BLOCK;
    uint8_t* block = nullptr;
    int length = 0;
    if (!prepare_key_block(ssl, function, &block, &length)) return 0;
    st->key_block = block;
    st->key_block_length = length;
    const SSL_SESSION* session = ssl->session;
    const int ok = tls ? tls1_prf_parts(ssl, session->master_key, session->master_key_length, "key expansion",
                                        st->server_random, st->client_random, SSL3_RANDOM_SIZE, block, length)
                       : ssl3_expand(ssl, session->master_key, session->master_key_length, st->server_random,
                                     st->client_random, block, length);
    if (!ok) {
        SSL3_CLEANUP_KEY_BLOCK(ssl);
        ERR_add_error(ERR_LIB_SSL, function, ERR_R_MALLOC_FAILURE);
    }
    return ok;
}

// Switches one direction to the new keys of the key block; shared by both versions, which differ in
// the MAC context kind and in how an export suite's key and IV are expanded.
int change_cipher_state(SSL* ssl, int which, bool tls) {
    const int function = tls ? SSL_F_TLS1_CHANGE_CIPHER_STATE : SSL_F_SSL3_CHANGE_CIPHER_STATE;
    SSL3_CONN_STATE* st = s3(ssl);
    const EVP_CIPHER* cipher = st->new_sym_enc;
    const EVP_MD* md = st->new_hash;
    const SSL_CIPHER* suite = st->new_cipher;
    if (!cipher || !md || !suite || !st->key_block) {
        ERR_add_error(ERR_LIB_SSL, function, SSL_R_INTERNAL_ERROR);
        return 0;
    }
    const bool reading = (which & SSL3_CC_READ) != 0;
    SSL_CIPHER_STATE& dir = reading ? ssl->read_state : ssl->write_state;
    uint8_t* sequence = reading ? st->read_sequence : st->write_sequence;
    uint8_t* mac_secret = reading ? st->read_mac_secret : st->write_mac_secret;
    std::memset(sequence, 0, SSL3_SEQUENCE_SIZE);

    const SSL_MAC_FREE_FN release = tls ? release_hmac_mac : release_digest_mac;
    if (ssl->mac_free && ssl->mac_free != release) {
        // A context of the other kind, from before a version switch. One release routine serves
        // both directions, so the other direction must not still hold one of that kind.
        const SSL_CIPHER_STATE& other = reading ? ssl->write_state : ssl->read_state;
        if (other.mac) {
            ERR_add_error(ERR_LIB_SSL, function, SSL_R_INTERNAL_ERROR);
            return 0;
        }
        if (dir.mac) ssl->mac_free(dir.mac);
        dir.mac = nullptr;
    }
    if (!dir.cipher) dir.cipher = EVP_CIPHER_CTX_NEW();
    if (!dir.mac) dir.mac = tls ? reinterpret_cast<EVP_MD_CTX*>(HMAC_CTX_create()) : EVP_MD_CTX_NEW();
    if (!dir.cipher || !dir.mac) {
        ERR_add_error(ERR_LIB_SSL, function, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    ssl->mac_free = release;
    const int bound = tls ? HMAC_load_key(as_hmac(dir.mac), nullptr, 0, md) : EVP_DIGESTINIT(dir.mac, md);
    if (!bound && !tls) {
        ERR_add_error(ERR_LIB_SSL, function, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    const int n = EVP_MD_DIGEST_SIZE(md);
    dir.mac_size = n;
    EVP_CIPHER_CTX_WIPE(dir.cipher);

    const bool is_export = (suite->algorithms & SSL_EXP) != 0;
    const int k = key_material_length(suite, cipher, tls);
    const int cl = cipher->key_length;
    const int v = cipher->iv_length;
    if (2 * n + 2 * k + 2 * v > st->key_block_length || k > kMaxKeyMaterial || cl > kMaxKeyMaterial ||
        v > kMaxKeyMaterial) {
        ERR_add_error(ERR_LIB_SSL, function, SSL_R_INTERNAL_ERROR);
        return 0;
    }
    const bool client_keys = which == SSL3_CHANGE_CIPHER_CLIENT_WRITE || which == SSL3_CHANGE_CIPHER_SERVER_READ;
    const uint8_t* p = st->key_block;
    const uint8_t* ms = p + (client_keys ? 0 : n);
    const uint8_t* key_bytes = p + 2 * n + (client_keys ? 0 : k);
    const uint8_t* iv_bytes = p + 2 * n + 2 * k + (client_keys ? 0 : v);
    std::memcpy(mac_secret, ms, size_t(n));

    uint8_t key[kMaxKeyMaterial] = {};
    uint8_t iv[kMaxKeyMaterial] = {};
    uint8_t expanded[2 * kMaxKeyMaterial] = {};
    int ok = 1;
    const uint8_t* cr = st->client_random;
    const uint8_t* sr = st->server_random;
    if (!is_export) {
        std::memcpy(key, key_bytes, size_t(k));
        std::memcpy(iv, iv_bytes, size_t(v));
    } else if (!tls) {
        // MD5(key bytes, own random, other random); IV MD5(own random, other random).
        const uint8_t* first = client_keys ? cr : sr;
        const uint8_t* second = client_keys ? sr : cr;
        EVP_MD_CTX* m = EVP_MD_CTX_NEW();
        unsigned got = 0;
        ok = m && EVP_DIGESTINIT(m, ssl->ctx->md5);
        if (ok) {
            EVP_DIGESTADD(m, key_bytes, size_t(k));
            EVP_DIGESTADD(m, first, SSL3_RANDOM_SIZE);
            EVP_DIGESTADD(m, second, SSL3_RANDOM_SIZE);
            ok = EVP_DIGESTFINISH(m, expanded, &got);
            std::memcpy(key, expanded, size_t(std::min(cl, int(got))));
        }
        if (ok && v > 0) {
            ok = EVP_DIGESTINIT(m, ssl->ctx->md5);
            if (ok) {
                EVP_DIGESTADD(m, first, SSL3_RANDOM_SIZE);
                EVP_DIGESTADD(m, second, SSL3_RANDOM_SIZE);
                ok = EVP_DIGESTFINISH(m, expanded, &got);
                std::memcpy(iv, expanded, size_t(std::min(v, int(got))));
            }
        }
        EVP_MD_CTX_RELEASE(m);
    } else {
        // PRF(key bytes, "client/server write key" + client random + server random); IV block
        // PRF("", "IV block" + client random + server random), the client's IV first.
        ok = tls1_prf_parts(ssl, key_bytes, k, client_keys ? "client write key" : "server write key", cr, sr,
                            SSL3_RANDOM_SIZE, key, cl);
        if (ok && v > 0) {
            ok = tls1_prf_parts(ssl, nullptr, 0, "IV block", cr, sr, SSL3_RANDOM_SIZE, expanded, 2 * v);
            std::memcpy(iv, expanded + (client_keys ? 0 : v), size_t(v));
        }
    }
    if (ok) {
        if (ssl->session) ssl->session->key_arg_length = 0;
        ok = EVP_CIPHERSETUP(dir.cipher, cipher, key, v > 0 ? iv : nullptr, (which & SSL3_CC_WRITE) ? 1 : 0);
    }
    base::secure_wipe(key, sizeof key);
    base::secure_wipe(iv, sizeof iv);
    base::secure_wipe(expanded, sizeof expanded);
    if (!ok) ERR_add_error(ERR_LIB_SSL, function, SSL_R_INTERNAL_ERROR);
    return ok;
}

// Record encryption of both versions. The clear case copies input to data. Sending with a block
// cipher pads (SSLv3: only the last byte is set; TLSv1: every padding byte). Receiving checks the
// padding in constant time and shrinks the length only when it is good; a bad record returns 0 and
// the record layer reports it as a MAC failure after computing the MAC all the same.
int record_cipher(SSL* ssl, int send, bool tls) {
    SSL3_CONN_STATE* st = s3(ssl);
    SSL3_RECORD* rec = send ? &st->wrec : &st->rrec;
    EVP_CIPHER_CTX* ds = send ? ssl->write_state.cipher : ssl->read_state.cipher;
    if (!ssl->session || !ds || !ds->cipher) {
        if (rec->length > 0 && rec->data != rec->input) std::memmove(rec->data, rec->input, size_t(rec->length));
        rec->input = rec->data;
        return 1;
    }
    const int bs = ds->cipher->block_size;
    int l = rec->length;
    const bool bug_pad = tls && (ssl->options & SSL_OP_TLS_BLOCK_PADDING_VARIANT) && (st->flags & TLS1_FLAGS_TLS_PADDING_BUG);
    if (send) {
        if (bs > 1) {
            const int p = bs - l % bs;
            const uint8_t fill = uint8_t(bug_pad ? p : p - 1);
            if (tls) std::memset(rec->input + l, fill, size_t(p));
            else rec->input[l + p - 1] = uint8_t(p - 1);
            l += p;
            rec->length = l;
        }
    } else if (bs > 1 && (l == 0 || l % bs != 0)) {
        return 0;  // not whole blocks: nothing is decrypted, the record fails like a bad MAC
    }
    if (l > 0 && !ds->cipher->cipher(ds, rec->data, rec->input, size_t(l))) return 0;
    rec->input = rec->data;
    if (send || bs == 1) return 1;

    // Receiving with a block cipher: the padding decides nothing by a branch.
    const uint8_t* d = rec->data;
    const uint32_t last = d[l - 1];
    const uint32_t mac_size = uint32_t(std::max(0, ssl->read_state.mac_size));
    uint32_t count = last + 1;
    if (tls && (ssl->options & SSL_OP_TLS_BLOCK_PADDING_VARIANT)) {
        bool fresh_keys = true;
        for (uint8_t b : st->read_sequence) fresh_keys = fresh_keys && b == 0;
        if (fresh_keys && (last & 1) == 0) st->flags |= TLS1_FLAGS_TLS_PADDING_BUG;
        if (st->flags & TLS1_FLAGS_TLS_PADDING_BUG) count = last;
    }
    uint32_t good = ct_le(count + mac_size, uint32_t(l));
    if (!tls) {
        good &= ct_le(count, uint32_t(bs));
    } else {
        const int scan = std::min(l, 256);
        for (int i = 0; i < scan; ++i) {
            const uint32_t inside = ct_lt(uint32_t(i), count);
            good &= ~(inside & ~ct_eq(d[l - 1 - i], last));
        }
    }
    rec->length = int(ct_select(good, uint32_t(l) - count, uint32_t(l)));
    return int(good & 1);
}

// ---- the MAC of a received CBC record in constant time ----

// MD5 and SHA-1 driven block by block, with their chaining value read after each block. No other
// digest serves a record MAC.
enum class BlockDigest { kMd5, kSha1 };

bool block_digest(const EVP_MD* md, BlockDigest* d) {
    if (!md || md->block_size != 64) return false;
    if (md->type == OBJ_ID_MD5 && md->md_size == 16 && md->state_size == int(sizeof(MD5_STATE))) {
        *d = BlockDigest::kMd5;
        return true;
    }
    if (md->type == OBJ_ID_SHA1 && md->md_size == 20 && md->state_size == int(sizeof(SHA1_STATE))) {
        *d = BlockDigest::kSha1;
        return true;
    }
    return false;
}

// The chaining value of a context between blocks, in the digest's output form (SHA-1 writes its
// words big-endian, MD5 little-endian); its size.
int read_chaining_value(const EVP_MD_CTX* ctx, BlockDigest d, uint8_t* out) {
    if (d == BlockDigest::kSha1) {
        const auto* s = static_cast<const SHA1_STATE*>(ctx->state);
        for (int i = 0; i < 5; ++i) base::store_be32(out + 4 * i, s->h[i]);
        return 20;
    }
    const auto* s = static_cast<const MD5_STATE*>(ctx->state);
    for (int i = 0; i < 4; ++i) base::store_le32(out + 4 * i, s->h[i]);
    return 16;
}

// Where the data of the current read record may end, from what is public: the length it arrived
// with, the MAC size and the most padding the version allows. The real end (the record's length
// once padding and MAC are off, or the whole length less the MAC when the padding was bad) lies in
// [min, max]. False when the read side has no block cipher (the end is then known).
struct DataWindow {
    uint32_t min;
    uint32_t max;
};

bool cbc_data_window(const SSL* ssl, const SSL3_RECORD* rec, int mac_size, bool tls, DataWindow* w) {
    const EVP_CIPHER_CTX* ds = ssl->read_state.cipher;
    if (!ds || !ds->cipher || ds->cipher->block_size <= 1) return false;
    if (mac_size <= 0 || rec->received < mac_size || rec->length < 0 || rec->length > rec->received - mac_size)
        return false;
    const uint32_t padding = tls ? kMaxTlsPadding : uint32_t(ds->cipher->block_size);
    w->max = uint32_t(rec->received - mac_size);
    w->min = w->max - std::min(w->max, padding);
    return true;
}

// Hashes header || data[0, length) into ctx, which already holds `prefix` bytes (whole blocks), and
// writes the digest (the chaining value after the block that holds the bit count) to out. `length`
// is secret and lies in the public window; data is readable up to its max. Blocks that are message
// whatever the length go through the ordinary update; every block from the first that may hold the
// end of the message to the last that may hold its bit count is then built with masks and
// compressed, so the number of compressions depends on the header length and the window only.
void digest_in_constant_time(EVP_MD_CTX* ctx, BlockDigest d, uint32_t prefix, const uint8_t* header,
                             uint32_t header_length, const uint8_t* data, uint32_t length, const DataWindow& w,
                             uint8_t* out) {
    constexpr uint32_t B = 64;
    constexpr uint32_t kCountBytes = 8;
    const uint32_t end = header_length + length;            // secret
    const uint32_t count_block = (end + kCountBytes) / B;   // secret: the block that ends the message
    const uint32_t first_open = (header_length + w.min) / B;
    const uint32_t last_open = (header_length + w.max + kCountBytes) / B;
    const uint32_t readable = header_length + w.max;

    const uint32_t fixed = first_open * B;
    const uint32_t from_header = std::min(header_length, fixed);
    EVP_DIGESTADD(ctx, header, from_header);
    if (fixed > from_header) EVP_DIGESTADD(ctx, data, fixed - from_header);

    uint8_t count[kCountBytes];
    const uint64_t bits = 8 * (uint64_t(prefix) + end);
    if (d == BlockDigest::kSha1) base::store_be64(count, bits);
    else base::store_le64(count, bits);

    alignas(8) uint8_t block[B];
    uint8_t value[kMaxDigest];
    std::memset(out, 0, d == BlockDigest::kSha1 ? 20 : 16);
    for (uint32_t j = first_open; j <= last_open; ++j) {
        // The bytes of header and data at this block (by public positions), then the end of the
        // message masked in: message bytes before it, 0x80 at it, zeros after.
        const uint32_t at = j * B;
        std::memset(block, 0, B);
        for (uint32_t i = at; i < std::min(at + B, header_length); ++i) block[i - at] = header[i];
        for (uint32_t i = std::max(at, header_length); i < std::min(at + B, readable); ++i)
            block[i - at] = data[i - header_length];
        for (uint32_t k = 0; k < B; ++k)
            block[k] = uint8_t((block[k] & ct_lt(at + k, end)) | (0x80 & ct_eq(at + k, end)));
        // The count block has nothing but zeros where the bit count goes.
        const uint32_t is_count_block = ct_eq(j, count_block);
        for (uint32_t k = 0; k < kCountBytes; ++k) block[B - kCountBytes + k] |= uint8_t(count[k] & is_count_block);
        EVP_DIGESTADD(ctx, block, B);
        const int n = read_chaining_value(ctx, d, value);
        for (int k = 0; k < n; ++k) out[k] |= uint8_t(value[k] & is_count_block);
    }
    base::secure_wipe(block, sizeof block);
    base::secure_wipe(value, sizeof value);
}

// SSL 3.0's record MAC: H(secret, pad2, H(secret, pad1, sequence, type, length, data)).
int ssl3_record_mac(SSL* ssl, uint8_t* out, int send) {
    SSL3_CONN_STATE* st = s3(ssl);
    const SSL3_RECORD* rec = send ? &st->wrec : &st->rrec;
    EVP_MD_CTX* md = send ? ssl->write_state.mac : ssl->read_state.mac;
    uint8_t* sequence = send ? st->write_sequence : st->read_sequence;
    const uint8_t* secret = send ? st->write_mac_secret : st->read_mac_secret;
    if (!md || !md->digest) return -1;
    const int n = md->digest->md_size;
    const int npad = (48 / n) * n;
    uint8_t pad[48];
    uint8_t inner[kMaxDigest];
    uint8_t head[SSL3_SEQUENCE_SIZE + 3];
    std::memcpy(head, sequence, SSL3_SEQUENCE_SIZE);
    head[8] = uint8_t(rec->type);
    base::store_be16(head + 9, uint16_t(rec->length));
    unsigned got = 0;
    std::memset(pad, kPad1, sizeof pad);
    int ok = EVP_DIGESTINIT(md, nullptr);
    DataWindow window;
    BlockDigest bd;
    if (ok && !send && cbc_data_window(ssl, rec, n, false, &window) && block_digest(md->digest, &bd)) {
        uint8_t header[kMaxDigest + kSsl3MacPadLength + sizeof head];
        const uint32_t header_length = uint32_t(n + npad) + uint32_t(sizeof head);
        std::memcpy(header, secret, size_t(n));
        std::memcpy(header + n, pad, size_t(npad));
        std::memcpy(header + n + npad, head, sizeof head);
        digest_in_constant_time(md, bd, 0, header, header_length, rec->input, uint32_t(rec->length), window, inner);
        got = unsigned(n);
        base::secure_wipe(header, sizeof header);
    } else if (ok) {
        EVP_DIGESTADD(md, secret, size_t(n));
        EVP_DIGESTADD(md, pad, size_t(npad));
        EVP_DIGESTADD(md, head, sizeof head);
        EVP_DIGESTADD(md, rec->input, size_t(rec->length));
        ok = EVP_DIGESTFINISH(md, inner, &got);
    }
    std::memset(pad, kPad2, sizeof pad);
    if (ok) ok = EVP_DIGESTINIT(md, nullptr);
    if (ok) {
        EVP_DIGESTADD(md, secret, size_t(n));
        EVP_DIGESTADD(md, pad, size_t(npad));
        EVP_DIGESTADD(md, inner, got);
        ok = EVP_DIGESTFINISH(md, out, &got);
    }
    base::secure_wipe(inner, sizeof inner);
    increment_sequence(sequence);
    return ok ? n : -1;
}

// TLS 1.0's record MAC: HMAC(secret, sequence, type, 3, 1, length, data).
int tls1_record_mac(SSL* ssl, uint8_t* out, int send) {
    SSL3_CONN_STATE* st = s3(ssl);
    const SSL3_RECORD* rec = send ? &st->wrec : &st->rrec;
    HMAC_CTX* h = as_hmac(send ? ssl->write_state.mac : ssl->read_state.mac);
    uint8_t* sequence = send ? st->write_sequence : st->read_sequence;
    const uint8_t* secret = send ? st->write_mac_secret : st->read_mac_secret;
    if (!h || !h->digest) return -1;
    const int n = h->digest->md_size;
    uint8_t head[SSL3_SEQUENCE_SIZE + 5];
    std::memcpy(head, sequence, SSL3_SEQUENCE_SIZE);
    head[8] = uint8_t(rec->type);
    head[9] = 3;
    head[10] = 1;
    base::store_be16(head + 11, uint16_t(rec->length));
    unsigned got = 0;
    int ok = HMAC_load_key(h, secret, size_t(n), nullptr);
    DataWindow window;
    BlockDigest bd;
    if (ok && !send && cbc_data_window(ssl, rec, n, true, &window) && block_digest(h->digest, &bd)) {
        // The inner hash goes on from the keyed inner context (one block, the key xor 0x36); the
        // outer one is of fixed length.
        uint8_t inner[kMaxDigest];
        digest_in_constant_time(h->work, bd, uint32_t(h->digest->block_size), head, uint32_t(sizeof head),
                                rec->input, uint32_t(rec->length), window, inner);
        ok = EVP_MD_CTX_CLONE(h->work, h->outer);
        if (ok) {
            EVP_DIGESTADD(h->work, inner, size_t(n));
            ok = EVP_DIGESTFINISH(h->work, out, &got);
        }
        base::secure_wipe(inner, sizeof inner);
    } else if (ok) {
        HMAC_add_data(h, head, sizeof head);
        HMAC_add_data(h, rec->input, size_t(rec->length));
        ok = HMAC_finish(h, out, &got);
    }
    increment_sequence(sequence);
    return ok ? n : -1;
}

// SSL 3.0's handshake MAC over a copy of a running digest: the finished half (with the sender
// label) and the certificate-verify hash (without).
int ssl3_handshake_mac(SSL* ssl, const EVP_MD_CTX* running, const char* sender, int sender_length, uint8_t* out) {
    EVP_MD_CTX* ctx = ssl->handshake_digest;
    const SSL_SESSION* session = ssl->session;
    if (!ctx || !running || !running->digest || !session) return 0;
    const int n = running->digest->md_size;
    const int npad = (48 / n) * n;
    uint8_t pad[48];
    uint8_t inner[kMaxDigest];
    unsigned got = 0;
    if (!EVP_MD_CTX_CLONE(ctx, running)) return 0;
    if (sender) EVP_DIGESTADD(ctx, sender, size_t(sender_length));
    EVP_DIGESTADD(ctx, session->master_key, size_t(session->master_key_length));
    std::memset(pad, kPad1, sizeof pad);
    EVP_DIGESTADD(ctx, pad, size_t(npad));
    int ok = EVP_DIGESTFINISH(ctx, inner, &got);
    if (ok) ok = EVP_DIGESTINIT(ctx, running->digest);
    if (ok) {
        EVP_DIGESTADD(ctx, session->master_key, size_t(session->master_key_length));
        std::memset(pad, kPad2, sizeof pad);
        EVP_DIGESTADD(ctx, pad, size_t(npad));
        EVP_DIGESTADD(ctx, inner, got);
        ok = EVP_DIGESTFINISH(ctx, out, &got);
    }
    base::secure_wipe(inner, sizeof inner);
    return ok ? n : 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Shared by both rows

int SSL3_INIT_FINISHED_MAC(SSL* ssl) {
    SSL3_CONN_STATE* st = s3(ssl);
    if (!st || !ssl->ctx) return 0;
    return EVP_DIGESTINIT(st->finish_dgst1, ssl->ctx->md5) && EVP_DIGESTINIT(st->finish_dgst2, ssl->ctx->sha1) ? 1
                                                                                                                : 0;
}

void SSL3_UPDATE_HANDSHAKE_DIGESTS(SSL* ssl, const uint8_t* bytes, int n) {
    SSL3_CONN_STATE* st = s3(ssl);
    if (!st || n <= 0) return;
    EVP_DIGESTADD(st->finish_dgst1, bytes, size_t(n));
    EVP_DIGESTADD(st->finish_dgst2, bytes, size_t(n));
}

void SSL3_CLEANUP_KEY_BLOCK(SSL* ssl) {
    SSL3_CONN_STATE* st = s3(ssl);
    if (!st) return;
    if (st->key_block) MEM_free_clean(st->key_block, size_t(st->key_block_length) + 1);
    st->key_block = nullptr;
    st->key_block_length = 0;
}

void SSL3_RECEIVED_MAC(SSL* ssl, uint8_t* out) {
    const SSL3_RECORD* rec = &s3(ssl)->rrec;
    const int mac_size = ssl->read_state.mac_size;
    if (mac_size <= 0 || mac_size > kMaxDigest) return;
    DataWindow w;
    if (!cbc_data_window(ssl, rec, mac_size, ssl->mac_free == release_hmac_mac, &w)) {
        std::memcpy(out, rec->data + rec->length, size_t(mac_size));
        return;
    }
    // Every byte from the earliest start of the MAC to the record's end goes into a buffer that
    // rotates with the MAC size; the MAC then sits in it rotated by where it started, which a
    // masked pass over every rotation undoes.
    const uint32_t m = uint32_t(mac_size);
    const uint32_t start = uint32_t(rec->length);  // secret
    uint8_t rotated[kMaxDigest] = {};
    uint32_t in_mac = 0;
    uint32_t rotation = 0;
    for (uint32_t i = w.min, j = 0; i < w.max + m; ++i) {
        const uint32_t started = ct_eq(i, start);
        in_mac = (in_mac | started) & ~ct_eq(i, start + m);
        rotation |= j & started;
        rotated[j] |= uint8_t(rec->data[i] & in_mac);
        j = j + 1 == m ? 0 : j + 1;
    }
    for (uint32_t k = 0; k < m; ++k) {
        uint32_t from = rotation + k;
        from -= m & ct_le(m, from);
        uint32_t b = 0;
        for (uint32_t t = 0; t < m; ++t) b |= rotated[t] & ct_eq(t, from);
        out[k] = uint8_t(b);
    }
    base::secure_wipe(rotated, sizeof rotated);
}

int TLS1_PRF(SSL* ssl, const EVP_MD* md5, const EVP_MD* sha1, const uint8_t* seed, int seed_length,
             const uint8_t* secret, int secret_length, uint8_t* out, uint8_t* scratch, int length) {
    (void)ssl;  // the hardware handle it would carry is always null
    if (!md5 || !sha1 || length < 0 || secret_length < 0) return 0;
    const int half = (secret_length + 1) / 2;
    const uint8_t* s1 = secret;
    const uint8_t* s2 = secret ? secret + secret_length / 2 : nullptr;
    if (!tls1_p_hash(md5, s1, half, seed, seed_length, out, length)) return 0;
    if (!tls1_p_hash(sha1, s2, half, seed, seed_length, scratch, length)) return 0;
    for (int i = 0; i < length; ++i) out[i] ^= scratch[i];
    base::secure_wipe(scratch, size_t(length));
    return 1;
}

// ---------------------------------------------------------------------------------------------
// SSLv3 row

int SSL3_ENC(SSL* ssl, int send) { return record_cipher(ssl, send, false); }
int SSL3_MAC(SSL* ssl, uint8_t* out, int send) { return ssl3_record_mac(ssl, out, send); }

int SSL3_SETUP_KEY_BLOCK(SSL* ssl) { return setup_key_block(ssl, false); }

int SSL3_GENERATE_MASTER_SECRET(SSL* ssl, uint8_t* out, const uint8_t* pre_master, int length) {
    SSL3_CONN_STATE* st = s3(ssl);
    return ssl3_expand(ssl, pre_master, length, st->client_random, st->server_random, out, SSL3_MASTER_SECRET_SIZE)
               ? SSL3_MASTER_SECRET_SIZE
               : 0;
}

int SSL3_CHANGE_CIPHER_STATE(SSL* ssl, int which) { return change_cipher_state(ssl, which, false); }

int SSL3_FINAL_FINISH_MAC(SSL* ssl, EVP_MD_CTX* md5, EVP_MD_CTX* sha1, const char* label, int label_length,
                          uint8_t* out) {
    const int a = ssl3_handshake_mac(ssl, md5, label, label_length, out);
    if (a <= 0) return 0;
    const int b = ssl3_handshake_mac(ssl, sha1, label, label_length, out + a);
    if (b <= 0) return 0;
    return a + b;
}

int SSL3_CERT_VERIFY_MAC(SSL* ssl, EVP_MD_CTX* digest, uint8_t* out) {
    return ssl3_handshake_mac(ssl, digest, nullptr, 0, out);
}

int SSL3_ALERT_CODE(int description) {
    switch (description) {
    case SSL3_AD_CLOSE_NOTIFY: return 0;
    case SSL3_AD_UNEXPECTED_MESSAGE: return 10;
    case SSL3_AD_BAD_RECORD_MAC:
    case SSL3_AD_DECRYPTION_FAILED:
    case SSL3_AD_RECORD_OVERFLOW: return 20;
    case SSL3_AD_DECOMPRESSION_FAILURE: return 30;
    case SSL3_AD_HANDSHAKE_FAILURE:
    case SSL3_AD_ACCESS_DENIED:
    case SSL3_AD_DECODE_ERROR:
    case SSL3_AD_DECRYPT_ERROR:
    case SSL3_AD_EXPORT_RESTRICTION:
    case SSL3_AD_PROTOCOL_VERSION:
    case SSL3_AD_INSUFFICIENT_SECURITY:
    case SSL3_AD_INTERNAL_ERROR:
    case SSL3_AD_USER_CANCELLED: return 40;
    case SSL3_AD_NO_CERTIFICATE: return 41;
    case SSL3_AD_BAD_CERTIFICATE:
    case SSL3_AD_UNKNOWN_CA: return 42;
    case SSL3_AD_UNSUPPORTED_CERTIFICATE:
    case SSL3_AD_CERTIFICATE_REVOKED:
    case SSL3_AD_CERTIFICATE_EXPIRED:
    case SSL3_AD_CERTIFICATE_UNKNOWN:
    case SSL3_AD_ILLEGAL_PARAMETER: return description;
    default: return -1;
    }
}

// ---------------------------------------------------------------------------------------------
// TLSv1 row

int TLS1_ENC(SSL* ssl, int send) { return record_cipher(ssl, send, true); }
int TLS1_MAC(SSL* ssl, uint8_t* out, int send) { return tls1_record_mac(ssl, out, send); }

int TLS1_SETUP_KEY_BLOCK(SSL* ssl) { return setup_key_block(ssl, true); }

int TLS1_GENERATE_MASTER_SECRET(SSL* ssl, uint8_t* out, const uint8_t* pre_master, int length) {
    (void)out;  // the master secret goes straight into the session
    SSL3_CONN_STATE* st = s3(ssl);
    if (!ssl->session) return 0;
    return tls1_prf_parts(ssl, pre_master, length, "master secret", st->client_random, st->server_random,
                          SSL3_RANDOM_SIZE, ssl->session->master_key, SSL3_MASTER_SECRET_SIZE)
               ? SSL3_MASTER_SECRET_SIZE
               : 0;
}

int TLS1_CHANGE_CIPHER_STATE(SSL* ssl, int which) { return change_cipher_state(ssl, which, true); }

int TLS1_FINAL_FINISH_MAC(SSL* ssl, EVP_MD_CTX* md5, EVP_MD_CTX* sha1, const char* label, int label_length,
                          uint8_t* out) {
    EVP_MD_CTX* ctx = ssl->handshake_digest;
    const SSL_SESSION* session = ssl->session;
    if (!ctx || !session || label_length < 0 || label_length > 20) return 0;
    uint8_t seed[20 + 16 + 20];
    uint8_t scratch[12];
    std::memcpy(seed, label, size_t(label_length));
    unsigned a = 0, b = 0;
    if (!EVP_MD_CTX_CLONE(ctx, md5) || !EVP_DIGESTFINISH(ctx, seed + label_length, &a)) return 0;
    if (!EVP_MD_CTX_CLONE(ctx, sha1) || !EVP_DIGESTFINISH(ctx, seed + label_length + a, &b)) return 0;
    const int ok = TLS1_PRF(ssl, ssl->ctx->md5, ssl->ctx->sha1, seed, label_length + int(a + b), session->master_key,
                            session->master_key_length, out, scratch, 12);
    base::secure_wipe(seed, sizeof seed);
    return ok ? 12 : 0;
}

int TLS1_CERT_VERIFY_MAC(SSL* ssl, EVP_MD_CTX* digest, uint8_t* out) {
    EVP_MD_CTX* ctx = ssl->handshake_digest;
    unsigned n = 0;
    if (!ctx || !EVP_MD_CTX_CLONE(ctx, digest) || !EVP_DIGESTFINISH(ctx, out, &n)) return 0;
    return int(n);
}

int TLS1_ALERT_CODE(int description) {
    switch (description) {
    case 0: case 10: case 20: case 21: case 22: case 30: case 40:
    case 42: case 43: case 44: case 45: case 46: case 47: case 48: case 49: case 50: case 51:
    case 60: case 70: case 71: case 80: case 90: case 100:
        return description;
    default:
        return -1;
    }
}

// ---------------------------------------------------------------------------------------------
// The two rows of the protocol encryption table

const SSL_ENC_TABLE SSLV3_ENC_DATA = {
    SSL3_ENC, SSL3_MAC, SSL3_SETUP_KEY_BLOCK, SSL3_GENERATE_MASTER_SECRET, SSL3_CHANGE_CIPHER_STATE,
    SSL3_FINAL_FINISH_MAC, 36, SSL3_CERT_VERIFY_MAC, "CLNT", 4, "SRVR", 4, SSL3_ALERT_CODE,
};

const SSL_ENC_TABLE TLSV1_ENC_DATA = {
    TLS1_ENC, TLS1_MAC, TLS1_SETUP_KEY_BLOCK, TLS1_GENERATE_MASTER_SECRET, TLS1_CHANGE_CIPHER_STATE,
    TLS1_FINAL_FINISH_MAC, 12, TLS1_CERT_VERIFY_MAC, "client finished", 15, "server finished", 15,
    TLS1_ALERT_CODE,
};
