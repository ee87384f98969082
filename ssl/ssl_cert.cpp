// Certificates and keys of contexts and connections: the certificate set (five certificate/key pairs,
// temporary keys and the masks of what a server can serve), installing a certificate or private key
// with the pairing checks, the temporary keys of a server, the certificate a server sends and the key
// it signs with, and the verification of a received chain.
#include <cstring>

#include "common/err/err.h"
#include "common/lib/lib.h"
#include "common/mem/mem.h"
#include "common/os/lock/lock.h"
#include "common/stack/ptr_stack.h"
#include "crypto/pubkey/evp_pkey.h"
#include "crypto/pubkey/ssl_keys.h"
#include "ssl/s3_engine.h"
#include "ssl/ssl_dh_groups.h"
#include "ssl/ssl_err.h"
#include "ssl/ssl_local.h"

namespace {

// Type codes compared with the result of SSLCERT_GET_SIGNATURE_TYPE in SSL_CERT_TYPE and with the
// signature_type argument of SSL_pkey_algorithm_bits, so both sources must use the same numbering.
constexpr int SIGNATURE_RSA = 6;
constexpr int SIGNATURE_DSA = 116;
// Public exponent of the generated temporary RSA keys, 2^16 + 1.
constexpr uint32_t RSA_F4 = 65537;

// Gives SSLCERT_FREE the void pointer signature that PTR_STACK_free_all takes in SSL_CERT_FREE.
void free_certificate_item(void* item) { SSLCERT_FREE(static_cast<X509*>(item)); }

// The key's size in bits (0 when unknown).
int32_t key_bits(const EVP_PKEY* key) {
    // A holder without an inner key also measures 0, and 0 passes the "<= 512" tests made by the
    // callers.
    if (key == nullptr || key->key == nullptr) return 0;
    switch (EVP_PKEY_BASE_TYPE(key)) {
        // The modulus size is in bytes, so the result is rounded up to a multiple of 8: a 1020-bit
        // modulus takes 128 bytes and counts as 1024. The DSA case below counts the exact bits of
        // p instead.
        case EVP_PKEY_RSA: return RSA_modulus_size(static_cast<const RSA*>(key->key)) * 8;
        case EVP_PKEY_DH: return DH_size(static_cast<const DH*>(key->key)) * 8;
        case EVP_PKEY_DSA: return BN_NUM_bit_count(static_cast<const DSA*>(key->key)->p);
        default: return 0;
    }
}

// Half a pair serves nothing: SSL_SET_CERT_MASKS counts a pair only when both the certificate and
// its key are there.
bool complete(const CERT_PKEY& pair) { return pair.x509 != nullptr && pair.privatekey != nullptr; }

// Gives the connection a certificate set of its own in place of the context's shared one.
bool own_cert_set(SSL* ssl) {
    // Sharing is recognised by pointer equality with the context's set. The replacement set starts
    // empty, so the context's certificates and keys are not carried over to a connection that
    // installs its own.
    if (ssl->cert != nullptr && ssl->cert != ssl->ctx->cert) return true;
    SSL_CERT* own = SSL_CERT_NEW();
    if (own == nullptr) return false;
    // Drops only the connection's reference, and the context keeps its own. Because the new set is
    // allocated first, a failure leaves ssl->cert as it was, with the error already raised by
    // SSL_CERT_NEW.
    SSL_CERT_FREE(ssl->cert);
    ssl->cert = own;
    return true;
}

// Creates the context's set on first use; false means that the allocation failed.
bool ctx_cert_set(SSL_CTX* ctx) {
    if (ctx->cert == nullptr) ctx->cert = SSL_CERT_NEW();
    return ctx->cert != nullptr;
}

// The setting travels in the length field of the KEY_VALUE itself, which is why the data pointer
// is null.
void set_blinding(RSA* rsa, int32_t value) {
    const KEY_VALUE item{value, nullptr};
    SSL_RSA_SET_ITEM(rsa, RSA_ITEM_BLINDING, &item);
}

// Returns a new DH object that the caller must free, or null. DH_set_info reports success with 0,
// so anything else discards the half-built object.
DH* make_group(const uint8_t* prime, int32_t length) {
    DH* dh = DH_new_default();
    if (dh == nullptr) return nullptr;
    static const uint8_t generator = 2;
    const KEY_VALUE p{length, const_cast<uint8_t*>(prime)};
    const KEY_VALUE g{1, const_cast<uint8_t*>(&generator)};
    if (DH_set_info(dh, DH_ITEM_P, &p) != 0 || DH_set_info(dh, DH_ITEM_G, &g) != 0) {
        DH_free(dh);
        return nullptr;
    }
    return dh;
}

// Passes 0 as the numeric argument; SSL_CTX_SET_TMP_KEYS takes a result above 0 as success.
int32_t ctx_ctrl(SSL_CTX* ctx, int command, void* pointer) { return SSL_CTX_COMMAND(ctx, command, 0, pointer); }

// Pairs a new certificate (x) or private key (key) with the partner already in pair i, and returns
// the pair the new item goes to. A partner that does not match is dropped; for the two DH pairs the
// other DH pair is tried first, and its partner dropped when it does not match either.
int settle_pairing(SSL_CERT* c, int i, X509* x, EVP_PKEY* key) {
    // Exactly one of x and key is non-null, and x decides which half of the pair is compared with
    // the new item.
    auto matches = [&](const CERT_PKEY& pair) {
        return x != nullptr ? SSLCERT_CHECK_PKEY(x, pair.privatekey) != 0 : SSLCERT_CHECK_PKEY(pair.x509, key) != 0;
    };
    auto partner_present = [&](const CERT_PKEY& pair) { return x != nullptr ? pair.privatekey != nullptr : pair.x509 != nullptr; };
    auto drop_partner = [&](CERT_PKEY& pair) {
        if (x != nullptr) {
            SSLCERT_PKEY_FREE(pair.privatekey);
            pair.privatekey = nullptr;
        } else {
            SSLCERT_FREE(pair.x509);
            pair.x509 = nullptr;
        }
    };
    // Cleared here and again before the later return, so that mismatches which are merely part of
    // the search do not reach the caller as errors. Errors queued earlier are lost too.
    ERR_clear_queue();
    if (matches(c->pkeys[i])) return i;
    if (i == SSL_PKEY_DH_RSA || i == SSL_PKEY_DH_DSA) {
        // Example: a bare DH key is first assigned to SSL_PKEY_DH_DSA. If the certificate there
        // does not match, that pair stays untouched and the key goes to SSL_PKEY_DH_RSA, whose
        // certificate survives only if it matches.
        i = i == SSL_PKEY_DH_RSA ? SSL_PKEY_DH_DSA : SSL_PKEY_DH_RSA;
        if (partner_present(c->pkeys[i]) && !matches(c->pkeys[i])) drop_partner(c->pkeys[i]);
    } else {
        // This is what lets a pair be replaced one half at a time: a new certificate discards the
        // old key, and the new key then finds the new certificate.
        drop_partner(c->pkeys[i]);
    }
    ERR_clear_queue();
    return i;
}

RSA* generate_rsa(int32_t bits, bool three_primes) {
    return RSA_generate_key(bits, three_primes ? 3 : 2, RSA_F4, nullptr);
}

}  // namespace

// Returns an empty set holding one reference for the caller.
SSL_CERT* SSL_CERT_NEW() {
    auto* c = static_cast<SSL_CERT*>(MEM_alloc(sizeof(SSL_CERT)));
    if (c == nullptr) {
        SSL_error(SSL_F_SSL_CERT_NEW, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    // SSL_CERT_FREE relies on unused pointers being null, and valid being 0 makes the first
    // SSL_SET_CERT_MASKS call compute the masks.
    std::memset(c, 0, sizeof(SSL_CERT));
    c->references = 1;
    // The key field points into this same structure, so a bytewise copy of a set would still refer
    // to the pairs of the original.
    c->key = &c->pkeys[SSL_PKEY_RSA_ENC];
    return c;
}

// Releases one reference. The contents are torn down only when LOCK_drop_ref returns 1; until then
// the other holders go on using the set.
void SSL_CERT_FREE(SSL_CERT* c) {
    if (c == nullptr || LOCK_drop_ref(&c->references, LOCK_SSL_CERT) != 1) return;
    for (RSA* rsa : {c->rsa_tmp, c->rsa_tmp_512, c->rsa_tmp_1024})
        if (rsa != nullptr) RSA_release(rsa);
    for (DH* dh : {c->dh_tmp, c->dh_tmp_512})
        if (dh != nullptr) DH_free(dh);
    for (CERT_PKEY& pair : c->pkeys) {
        if (pair.x509 != nullptr) SSLCERT_FREE(pair.x509);
        if (pair.privatekey != nullptr) SSLCERT_PKEY_FREE(pair.privatekey);
    }
    PTR_STACK_free_all(c->extra_certs, free_certificate_item);
    MEM_free_clean(c, sizeof(SSL_CERT));
}

// Chooses the pair index for a certificate or key, or -1 when none fits. An explicit key takes
// precedence over the certificate's public key.
int SSL_CERT_TYPE(X509* certificate, EVP_PKEY* key) {
    if (key == nullptr && certificate != nullptr) key = SSLCERT_GET_PUBKEY(certificate);
    if (key == nullptr) return -1;
    switch (EVP_PKEY_BASE_TYPE(key)) {
        // RSA maps to the encryption pair whatever the certificate says, so neither SSL_SET_CERT
        // nor SSL_SET_PKEY fills SSL_PKEY_RSA_SIGN.
        case EVP_PKEY_RSA: return SSL_PKEY_RSA_ENC;
        case EVP_PKEY_DSA: return SSL_PKEY_DSA_SIGN;
        case EVP_PKEY_DH: {
            // A key alone has no signature to tell the DH pairs apart. This is a provisional
            // answer that settle_pairing may change to SSL_PKEY_DH_RSA.
            if (certificate == nullptr) return SSL_PKEY_DH_DSA;
            // A signature of any other (or an unknown) type belongs to neither DH pair.
            const int signature = SSLCERT_GET_SIGNATURE_TYPE(certificate);
            if (signature == SIGNATURE_RSA) return SSL_PKEY_DH_RSA;
            return signature == SIGNATURE_DSA ? SSL_PKEY_DH_DSA : -1;
        }
        default: return -1;
    }
}

// Without DSA support nothing is copied and 0 is returned; SSL_SET_CERT and SSL_SET_PKEY ignore
// the result and go on to the comparison.
int SSL_PKEY_COPY_PARAMS(EVP_PKEY* to, const EVP_PKEY* from) {
    if (!LIB_FLAGS_test(LIB_FLAG_DSA_METHODS)) return 0;
    return EVP_PKEY_COPY_PARAMETERS(to, from);
}

// Without DSA support the answer is 0, the same as for a key that lacks nothing.
int SSL_PKEY_MISSING_PARAMS(const EVP_PKEY* key) {
    if (!LIB_FLAGS_test(LIB_FLAG_DSA_METHODS)) return 0;
    return EVP_PKEY_LACKS_PARAMETERS(key);
}

int SSL_PKEY_ASSIGN(EVP_PKEY* holder, int type, void* key) { return EVP_PKEY_PUT_KEY(holder, type, key); }

// Checks the public key, picks the pair, reconciles it with a key already there and then stores
// the certificate. The set takes a reference of its own, so the caller still has to release x; a
// return of 0 leaves the set unchanged.
int SSL_SET_CERT(SSL_CERT* c, X509* x) {
    EVP_PKEY* pub = SSLCERT_GET_PUBKEY(x);
    if (pub == nullptr) {
        SSL_error(SSL_F_SSL_SET_CERT, SSL_R_X509_LIB);
        return 0;
    }
    if (EVP_PKEY_BASE_TYPE(pub) == EVP_PKEY_RSA) {
        KEY_VALUE e{};
        if (RSA_get_info(static_cast<const RSA*>(pub->key), RSA_ITEM_E, &e) != 0 || e.data == nullptr || e.length <= 0) {
            SSL_error(SSL_F_SSL_SET_CERT, SSL_R_BAD_RSA_E_LENGTH);
            return 0;
        }
        // Only one-byte exponents can be below 3, provided there are no leading zeros: 1 is
        // refused and 3 accepted, while 65537 is the three bytes 01 00 01 and skips this test.
        if (e.length == 1 && static_cast<const uint8_t*>(e.data)[0] < 3) {
            SSL_error(SSL_F_SSL_SET_CERT, SSL_R_BAD_RSA_E_VALUE);
            return 0;
        }
    }
    int i = SSL_CERT_TYPE(x, pub);
    if (i < 0) {
        SSL_error(SSL_F_SSL_SET_CERT, SSL_R_UNKNOWN_CERTIFICATE_TYPE);
        return 0;
    }
    if (c->pkeys[i].privatekey != nullptr) {
        // Done before the comparison in settle_pairing, because a public key may come without its
        // parameters while the private key has them.
        SSL_PKEY_COPY_PARAMS(pub, c->pkeys[i].privatekey);
        // The index can change to the other DH pair, so everything below must use the new value.
        i = settle_pairing(c, i, x, nullptr);
    }
    // The old reference goes before the new one is taken. Installing the certificate that is
    // already there therefore depends on the caller holding a reference during the call.
    if (c->pkeys[i].x509 != nullptr) SSLCERT_FREE(c->pkeys[i].x509);
    SSLCERT_REFERENCE_INC(x);
    c->pkeys[i].x509 = x;
    // Makes this the current pair, the one SSL_CTX_CHECK_PRIVATE_KEY examines.
    c->key = &c->pkeys[i];
    // The cached masks describe the previous contents; clearing valid makes SSL_SET_CERT_MASKS
    // compute them again.
    c->valid = 0;
    return 1;
}

// Unlike SSL_SET_CERT, this takes over the caller's reference when it returns 1. On 0 the key
// still belongs to the caller, which is why both callers free it then.
int SSL_SET_PKEY(SSL_CERT* c, EVP_PKEY* key) {
    int i = SSL_CERT_TYPE(nullptr, key);
    if (i < 0) {
        SSL_error(SSL_F_SSL_SET_PKEY, SSL_R_UNKNOWN_CERTIFICATE_TYPE);
        return 0;
    }
    if (c->pkeys[i].x509 != nullptr) {
        // Here the parameters flow the other way, from the new private key into the public key of
        // the certificate already installed.
        SSL_PKEY_COPY_PARAMS(SSLCERT_GET_PUBKEY(c->pkeys[i].x509), key);
        i = settle_pairing(c, i, nullptr, key);
    }
    if (c->pkeys[i].privatekey != nullptr) SSLCERT_PKEY_FREE(c->pkeys[i].privatekey);
    c->pkeys[i].privatekey = key;
    c->key = &c->pkeys[i];
    c->valid = 0;
    return 1;
}

// A certificate object carries a single hardware handle. The first user puts its handle on x
// itself; when x already has one, a duplicate gets the new handle so that the earlier user's stays
// in place. A null result means that the duplication failed.
X509* SSL_PREPARE_CERT(X509* x, void* hw_handle, int* copied) {
    if (SSLCERT_get_meth_data(x) == nullptr) {
        LOCK_apply(LOCK_WRITE_LOCK, LOCK_SSL_CERT);
        // Tested again under the lock, because another thread may have set a handle since the
        // first test and it must not be overwritten.
        if (SSLCERT_get_meth_data(x) == nullptr) SSLCERT_set_meth_data(x, hw_handle);
        LOCK_apply(LOCK_WRITE_UNLOCK, LOCK_SSL_CERT);
        return x;
    }
    X509* copy = SSLCERT_DUP(x);
    if (copy == nullptr) return nullptr;
    SSLCERT_set_meth_data(copy, hw_handle);
    *copied = 1;
    return copy;
}

namespace {

// Installs a certificate in a set through the preparation of its hardware handle.
int install_certificate(SSL_CERT* set, X509* x, void* hw_handle) {
    // Must start at 0: SSL_PREPARE_CERT writes the flag only when it makes a duplicate.
    int copied = 0;
    X509* prepared = SSL_PREPARE_CERT(x, hw_handle, &copied);
    if (prepared == nullptr) return 0;
    const int result = SSL_SET_CERT(set, prepared);
    // The set holds its own reference by now, so the one from the duplication is dropped on
    // success and failure alike. When x was used directly, its reference remains the caller's.
    if (copied) SSLCERT_FREE(prepared);
    return result;
}

}  // namespace

int SSL_CTX_USE_CERTIFICATE(SSL_CTX* ctx, X509* x) {
    if (x == nullptr) {
        SSL_error(SSL_F_SSL_CTX_USE_CERTIFICATE, ERR_R_PASSED_NULL_PARAMETER);
        return 0;
    }
    if (!ctx_cert_set(ctx)) {
        SSL_error(SSL_F_SSL_CTX_USE_CERTIFICATE, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    return install_certificate(ctx->cert, x, ctx->hw_handle);
}

int SSL_CTX_USE_CERTIFICATE_ASN1(SSL_CTX* ctx, const uint8_t* der, int32_t length) {
    // The decoder receives the address of a cursor, which leaves der itself unchanged. A null
    // buffer or a length of 0 or less takes the same error path as undecodable data.
    const uint8_t* cursor = der;
    X509* x = der != nullptr && length > 0 ? SSLCERT_FROM_BINARY(nullptr, &cursor, length) : nullptr;
    if (x == nullptr) {
        SSL_error(SSL_F_SSL_CTX_USE_CERTIFICATE_ASN1, ERR_R_ASN1_LIB);
        return 0;
    }
    const int result = SSL_CTX_USE_CERTIFICATE(ctx, x);
    // Releases the reference from decoding; after a successful install the set has one of its own.
    SSLCERT_FREE(x);
    return result;
}

int SSL_CTX_USE_RSAPRIVATEKEY(SSL_CTX* ctx, RSA* rsa) {
    if (rsa == nullptr) {
        SSL_error(SSL_F_SSL_CTX_USE_RSAPRIVATEKEY, ERR_R_PASSED_NULL_PARAMETER);
        return 0;
    }
    // The context works with a copy tied to its hardware handle, and the caller keeps rsa. Until
    // the copy is placed in a holder, each failure path has to release it.
    RSA* copy = SSL_RSA_NEW(rsa, ctx->hw_handle);
    if (copy == nullptr) {
        SSL_error(SSL_F_SSL_CTX_USE_RSAPRIVATEKEY, ERR_R_RSA_LIB);
        return 0;
    }
    if (!ctx_cert_set(ctx)) {
        RSA_release(copy);
        SSL_error(SSL_F_SSL_CTX_USE_RSAPRIVATEKEY, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    EVP_PKEY* holder = SSLCERT_PKEY_NEW();
    if (holder == nullptr) {
        RSA_release(copy);
        SSL_error(SSL_F_SSL_CTX_USE_RSAPRIVATEKEY, ERR_R_EVP_LIB);
        return 0;
    }
    set_blinding(copy, ctx->pkey_item_value);
    // From here the holder owns the copy, so a failure below frees the holder alone; releasing the
    // copy as well would free it twice.
    SSL_PKEY_ASSIGN(holder, EVP_PKEY_RSA, copy);
    const int result = SSL_SET_PKEY(ctx->cert, holder);
    if (!result) SSLCERT_PKEY_FREE(holder);
    return result;
}

int SSL_CTX_USE_RSAPRIVATEKEY_ASN1(SSL_CTX* ctx, const uint8_t* der, int32_t length) {
    const uint8_t* cursor = der;
    RSA* rsa = der != nullptr && length > 0 ? D2I_RSAPRIVATEKEY(nullptr, &cursor, length) : nullptr;
    if (rsa == nullptr) {
        SSL_error(SSL_F_SSL_CTX_USE_RSAPRIVATEKEY_ASN1, ERR_R_ASN1_LIB);
        return 0;
    }
    const int result = SSL_CTX_USE_RSAPRIVATEKEY(ctx, rsa);
    RSA_release(rsa);
    return result;
}

// Looks only at the current pair, the one last installed into. After a complete RSA pair followed
// by a DSA certificate alone, it reports a missing private key although the RSA pair is whole.
int SSL_CTX_CHECK_PRIVATE_KEY(SSL_CTX* ctx) {
    if (ctx == nullptr || ctx->cert == nullptr || ctx->cert->key == nullptr || ctx->cert->key->x509 == nullptr) {
        SSL_error(SSL_F_SSL_CTX_CHECK_PRIVATE_KEY, SSL_R_NO_CERTIFICATE_ASSIGNED);
        return 0;
    }
    if (ctx->cert->key->privatekey == nullptr) {
        SSL_error(SSL_F_SSL_CTX_CHECK_PRIVATE_KEY, SSL_R_NO_PRIVATE_KEY_ASSIGNED);
        return 0;
    }
    return SSLCERT_CHECK_PKEY(ctx->cert->key->x509, ctx->cert->key->privatekey);
}

int SSL_USE_CERTIFICATE(SSL* ssl, X509* x) {
    if (x == nullptr) {
        SSL_error(SSL_F_SSL_USE_CERTIFICATE, ERR_R_PASSED_NULL_PARAMETER);
        return 0;
    }
    // No error is raised here because SSL_CERT_NEW has already queued one.
    if (!own_cert_set(ssl)) return 0;
    return install_certificate(ssl->cert, x, ssl->hw_handle);
}

int SSL_USE_PRIVATEKEY(SSL* ssl, EVP_PKEY* key) {
    if (key == nullptr) {
        SSL_error(SSL_F_SSL_USE_PRIVATEKEY, ERR_R_PASSED_NULL_PARAMETER);
        return 0;
    }
    if (!own_cert_set(ssl)) return 0;
    // The handle and the blinding setting are written into the key below, so a duplicate is used
    // and the caller's key stays as it was.
    EVP_PKEY* copy = EVP_PKEY_DUP(key);
    if (copy == nullptr) {
        SSL_error(SSL_F_SSL_USE_PRIVATEKEY, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    if (EVP_PKEY_BASE_TYPE(copy) == EVP_PKEY_RSA) {
        RSA* rsa = static_cast<RSA*>(copy->key);
        if (ssl->hw_handle != nullptr) SSL_RSA_SET_METH_DATA(rsa, ssl->hw_handle);
        // Applied to every RSA key, whereas the hardware handle is attached only when the
        // connection has one.
        set_blinding(rsa, ssl->pkey_item_value);
    } else if (EVP_PKEY_BASE_TYPE(copy) == EVP_PKEY_DSA && ssl->hw_handle != nullptr) {
        SSL_DSA_SET_METH_DATA(static_cast<DSA*>(copy->key), ssl->hw_handle);
    }
    const int result = SSL_SET_PKEY(ssl->cert, copy);
    if (!result) SSLCERT_PKEY_FREE(copy);
    return result;
}

// ---------------------------------------------------------------------------------------------
// Temporary keys

DH* SSL_DH_GROUP_512() { return make_group(SSL_DH_PRIME_512, sizeof(SSL_DH_PRIME_512)); }
DH* SSL_DH_GROUP_1024() { return make_group(SSL_DH_PRIME_1024, sizeof(SSL_DH_PRIME_1024)); }
DH* SSL_DH_GROUP_2048() { return make_group(SSL_DH_PRIME_2048, sizeof(SSL_DH_PRIME_2048)); }

// Argument 1 (the 40-bit export suites) gets the cached 512-bit key; 0 (not export) and 2 (the
// 56-bit export suites, whose limit is 1024 bits) get the cached 1024-bit key.
RSA* SSL_TMP_RSA_CALLBACK(SSL* ssl, int is_export, int) {
    if (is_export == 1) {
        // The key is generated on first need and then reused, which spares later handshakes the
        // cost of generation.
        RSA* rsa = SSL_TMP_RSA_CACHE_GET_512();
        if (rsa == nullptr) {
            rsa = generate_rsa(512, false);
            SSL_TMP_RSA_CACHE_SET_512(rsa);
        }
        return rsa;
    }
    RSA* rsa = SSL_TMP_RSA_CACHE_GET_1024();
    if (rsa == nullptr) {
        // The option counts only when the key is generated. The cache is not told which context
        // asked, so a later caller with a different setting gets the key that is already there.
        rsa = generate_rsa(1024, (ssl->ctx->options & SSL_OP_TEMP_RSA_3_PRIMES) != 0);
        SSL_TMP_RSA_CACHE_SET_1024(rsa);
    }
    return rsa;
}

// Installs the temporary keys selected by flags. The result is 1 when something was installed,
// even if a later step fails, so it does not promise that every requested key is present.
int SSL_CTX_SET_TMP_KEYS(SSL_CTX* ctx, int flags, int use_callback) {
    bool installed = false;
    if (flags & SSL_TMP_DH_512) {
        DH* dh = SSL_DH_GROUP_512();
        if (dh == nullptr) return 0;
        // The control call stands left of the "or" on purpose: with installed first, an earlier
        // success would short-circuit the expression and skip the installation.
        installed = ctx_ctrl(ctx, SSL_CTRL_SET_TMP_DH, dh) > 0 || installed;
        DH_free(dh);
    }
    if (flags & (SSL_TMP_DH_1024 | SSL_TMP_DH_2048)) {
        // One large group is installed at most; when both flags are set, 1024 wins over 2048.
        DH* dh = (flags & SSL_TMP_DH_1024) ? SSL_DH_GROUP_1024() : SSL_DH_GROUP_2048();
        if (dh == nullptr) return installed ? 1 : 0;
        installed = ctx_ctrl(ctx, SSL_CTRL_SET_TMP_DH, dh) > 0 || installed;
        DH_free(dh);
    }
    if (!use_callback) {
        if (flags & SSL_TMP_RSA_512) {
            RSA* rsa = generate_rsa(512, false);
            if (rsa == nullptr) return installed ? 1 : 0;
            installed = ctx_ctrl(ctx, SSL_CTRL_SET_TMP_RSA_KEY, rsa) > 0 || installed;
            RSA_release(rsa);
        }
        if (flags & SSL_TMP_RSA_1024) {
            RSA* rsa = generate_rsa(1024, (ctx->options & SSL_OP_TEMP_RSA_3_PRIMES) != 0);
            if (rsa != nullptr) {
                ctx_ctrl(ctx, SSL_CTRL_SET_TMP_RSA_1024, rsa);
                RSA_release(rsa);
                return 1;
            }
        }
    } else if (flags & (SSL_TMP_RSA_512 | SSL_TMP_RSA_1024)) {
        // No RSA key is generated now. One callback covers both sizes and picks between them by
        // its is_export argument when a key is needed.
        ctx_ctrl(ctx, SSL_CTRL_SET_TMP_RSA_CB, reinterpret_cast<void*>(SSL_TMP_RSA_CALLBACK));
        return 1;
    }
    return installed ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// What a server can serve, sends and signs with

void SSL_SET_CERT_MASKS(SSL_CERT* c, const SSL_CERT* x) {
    // The masks are cached: while valid is set, neither c nor x is looked at again.
    if (c == nullptr || c->valid) return;
    // Temporary keys may come from either set, so a connection with its own certificates still
    // benefits from those of its context. The certificate pairs below are taken from c alone.
    auto either = [&](auto member) { return c->*member != nullptr || (x != nullptr && x->*member != nullptr); };
    const bool rsa_tmp = either(&SSL_CERT::rsa_tmp) || either(&SSL_CERT::rsa_tmp_cb);
    const bool dh_tmp = either(&SSL_CERT::dh_tmp) || either(&SSL_CERT::dh_tmp_cb);
    // A callback counts for export too, since it is asked for the size at the time of use.
    const bool dh_tmp_export = either(&SSL_CERT::dh_tmp_512) || either(&SSL_CERT::dh_tmp_cb);

    const CERT_PKEY* p = c->pkeys;
    const bool rsa_enc = complete(p[SSL_PKEY_RSA_ENC]);
    const int32_t rsa_enc_bits = rsa_enc ? key_bits(p[SSL_PKEY_RSA_ENC].privatekey) : 0;
    // A 512-bit key meets both limits, a 1024-bit key only the second, and a 2048-bit key neither.
    const bool rsa_enc_export = rsa_enc && rsa_enc_bits <= 512;
    const bool rsa_enc_1024 = rsa_enc && rsa_enc_bits <= 1024;
    const bool rsa_sign = complete(p[SSL_PKEY_RSA_SIGN]);
    const bool dsa_sign = complete(p[SSL_PKEY_DSA_SIGN]);
    const bool dh_rsa = complete(p[SSL_PKEY_DH_RSA]);
    const bool dh_dsa = complete(p[SSL_PKEY_DH_DSA]);

    uint32_t mask = 0;
    uint32_t emask = 0;
    if (rsa_enc || (rsa_tmp && rsa_sign)) mask |= SSL_kRSA;
    // With a 2048-bit key and no temporary RSA key, SSL_kRSA is set in mask but not here; adding a
    // temporary key or callback sets it in both.
    if (rsa_enc_export || rsa_enc_1024 || (rsa_tmp && (rsa_sign || rsa_enc))) emask |= SSL_kRSA;
    if (rsa_enc || rsa_sign) {
        mask |= SSL_aRSA;
        emask |= SSL_aRSA;
    }
    if (LIB_FLAGS_test(LIB_FLAG_DH_METHODS)) {
        if (dh_tmp) mask |= SSL_kEDH;
        if (dh_tmp_export) emask |= SSL_kEDH;
    }
    if (dh_rsa) {
        mask |= SSL_kDHr;
        // Fixed DH uses the certificate's own key, so no temporary key can stand in for it and
        // export use depends on its size.
        if (key_bits(p[SSL_PKEY_DH_RSA].privatekey) <= 512) emask |= SSL_kDHr;
    }
    if (dh_dsa) {
        mask |= SSL_kDHd;
        if (key_bits(p[SSL_PKEY_DH_DSA].privatekey) <= 512) emask |= SSL_kDHd;
    }
    if (dsa_sign) {
        mask |= SSL_aDSS;
        emask |= SSL_aDSS;
    }
    // Anonymous suites need no certificate, so this bit hangs on a library flag and not on the
    // contents of the set.
    if (LIB_FLAGS_test(LIB_FLAG_8)) {
        mask |= SSL_aNULL;
        emask |= SSL_aNULL;
    }
    c->mask = mask;
    c->export_mask = emask;
    c->valid = 1;
}

X509* SSL_GET_SERVER_SEND_CERT(SSL* ssl) {
    SSL_CERT* c = ssl->cert;
    SSL_SET_CERT_MASKS(c, ssl->ctx->cert);
    const SSL_CIPHER* cipher = SSL3_CHOSEN_CIPHER(ssl);
    const uint32_t alg = cipher != nullptr ? cipher->algorithms : 0;
    int i = -1;
    if (c != nullptr && cipher != nullptr) {
        // The key exchange is tested before the authentication, because a fixed-DH suite needs the
        // certificate that contains the DH key whatever its other bits say.
        if (alg & SSL_kDHr) i = SSL_PKEY_DH_RSA;
        else if (alg & SSL_kDHd) i = SSL_PKEY_DH_DSA;
        else if (alg & SSL_aDSS) i = SSL_PKEY_DSA_SIGN;
        else if (alg & SSL_aRSA) i = c->pkeys[SSL_PKEY_RSA_ENC].x509 != nullptr ? SSL_PKEY_RSA_ENC : SSL_PKEY_RSA_SIGN;
    }
    // Reached with no set, no chosen cipher, or a suite that has none of the four bits, such as an
    // anonymous one.
    if (i < 0) {
        SSL_error(SSL_F_SSL_GET_SERVER_SEND_CERT, ERR_R_INTERNAL_ERROR);
        return nullptr;
    }
    // The certificate is lent without a new reference. It is null, with no error raised, when the
    // selected pair is empty.
    return c->pkeys[i].x509;
}

// Returns a key still owned by the set. A suite with the DSS bit but no DSA key falls through to
// the RSA test, and the error is raised only when that finds nothing either.
EVP_PKEY* SSL_GET_SIGN_PKEY(SSL* ssl, const SSL_CIPHER* cipher) {
    const SSL_CERT* c = ssl->cert;
    const uint32_t alg = cipher != nullptr ? cipher->algorithms : 0;
    if (c != nullptr && (alg & SSL_aDSS) && c->pkeys[SSL_PKEY_DSA_SIGN].privatekey != nullptr)
        return c->pkeys[SSL_PKEY_DSA_SIGN].privatekey;
    if (c != nullptr && (alg & SSL_aRSA)) {
        // The signing pair is preferred, with the encryption pair as the fallback.
        if (c->pkeys[SSL_PKEY_RSA_SIGN].privatekey != nullptr) return c->pkeys[SSL_PKEY_RSA_SIGN].privatekey;
        if (c->pkeys[SSL_PKEY_RSA_ENC].privatekey != nullptr) return c->pkeys[SSL_PKEY_RSA_ENC].privatekey;
    }
    SSL_error(SSL_F_SSL_GET_SIGN_PKEY, ERR_R_INTERNAL_ERROR);
    return nullptr;
}

uint32_t SSL_pkey_algorithm_bits(int signature_type, EVP_PKEY* key) {
    if (key == nullptr) return 0;
    uint32_t bits = 0;
    switch (EVP_PKEY_BASE_TYPE(key)) {
        case EVP_PKEY_RSA: bits = SSL_kRSA | SSL_kEDH | SSL_aRSA; break;
        case EVP_PKEY_DH: bits = SSL_kDHd | SSL_aDSS; break;
        case EVP_PKEY_DSA: bits = SSL_kDHr | SSL_kEDH; break;
        default: break;
    }
    // Added independently of the key type; any other signature type adds no bit.
    if (signature_type == SIGNATURE_RSA) bits |= 0x100;
    if (signature_type == SIGNATURE_DSA) bits |= 0x200;
    if (key_bits(key) <= 512) bits |= 0x1000;
    return bits;
}

// Both stored values must be at or below the connection's bounds, equality included; a null
// argument counts as out of bounds.
int SSL_PKEY_WITHIN_BOUNDS(const SSL* ssl, const EVP_PKEY* key) {
    if (ssl == nullptr || key == nullptr) return 0;
    return key->reserved[1] <= ssl->pkey_bounds[0] && key->reserved[2] <= ssl->pkey_bounds[1] ? 1 : 0;
}

// Turns a verification result into the alert number to send; several results share one alert, for
// example 18 to 22 all give 48. Results without a case, 0 among them, give 46, so it is meant to
// be asked only after a failure.
int SSL_VERIFY_ALERT_TYPE(int code) {
    switch (code) {
        case 2: case 3: case 18: case 19: case 20: case 21: case 22: return 48;
        case 4: case 5: case 6: case 9: case 11: case 13: case 14: case 15: case 16: return 42;
        case 7: case 8: return 51;
        case 10: case 12: return 45;
        case 23: return 44;
        case 17: return 80;
        case 50: return 40;
        default: return 46;
    }
}

int SSL_VERIFY_CERT_CHAIN(SSL* ssl, PTR_STACK* chain) {
    // An empty chain fails without queuing an error, and verify_result keeps its earlier value.
    if (chain == nullptr || PTR_STACK_count(chain) == 0) return 0;
    SSL_CTX* ctx = ssl->ctx;
    int ok;
    // The application's chain check replaces the standard path entirely: neither the certificate
    // store nor app_verify_callback is passed to it.
    if (ctx->app_chain_check != nullptr)
        ok = SSLCERT_DO_APPLICATION_CB(ssl, chain, ctx->app_chain_check, ctx->app_chain_check_arg, &ssl->verify_result);
    else
        ok = SSLCERT_DO_VERIFY_CB(ssl, chain, ctx->cert_store, ctx->app_verify_callback, ctx->app_verify_arg,
                                  &ssl->verify_result);
    if (ssl->verify_result == 50) SSL_error(SSL_F_SSL_VERIFY_CERT_CHAIN, SSL_R_NO_VERIFY_CALLBACK);
    // A successful verification leaves no errors behind, not even one queued just above. On
    // failure the queue is kept for the caller.
    if (ok != 0) ERR_clear_queue();
    return ok;
}
