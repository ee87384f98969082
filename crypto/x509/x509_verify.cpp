// One verification run: the store context, building the chain from the peer's certificate through
// the certificates it sent and the store, and checking every link from the top down.
//
// Beyond the link checks (signature, validity window), an issuer must be a CA: basicConstraints with
// cA set and a path length that allows the certificates below it (a version 3 certificate without the
// extension is not a CA; a version 1 or 2 certificate is one only as the trust anchor itself, the
// self-signed top from the store), and a keyUsage, when present, that allows signing certificates. A
// critical extension that this code does not understand fails the certificate. Results are never kept
// in the certificates: every run checks every link again.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "common/stack/ptr_stack.h"
#include "common/time/time_hooks.h"
#include "common/time/time_service.h"
#include "crypto/pubkey/evp_pkey.h"
#include "crypto/sslcert/sslcert.h"
#include "crypto/x509/x509_local.h"
#include "crypto/x509/x509_store.h"

namespace {

// The extra-data slots of the store-context class; registration and release are serialised.
std::mutex g_ctx_ex_mutex;
PTR_STACK* g_ctx_ex_slots = nullptr;
int g_ctx_next_index = 0;

// Extension bodies this code understands.
constexpr uint8_t kBasicConstraints[] = {0x55, 0x1d, 0x13};
constexpr uint8_t kKeyUsage[] = {0x55, 0x1d, 0x0f};
constexpr uint8_t kSubjectAltName[] = {0x55, 0x1d, 0x11};
constexpr uint8_t kKeyCertSignBit = 0x04;  // bit 5 of the first octet of the keyUsage bits

X509* chain_at(const PTR_STACK* chain, int index) { return static_cast<X509*>(PTR_STACK_value(chain, index)); }

bool self_signed(const X509* x) { return X509_NAME_compare(X509_get_subject(x), X509_get_issuer(x)) == 0; }

bool body_is(const ASN1_OBJECT* object, const uint8_t* body, size_t length) {
    return object && object->length == static_cast<int32_t>(length) &&
           std::memcmp(object->data, body, length) == 0;
}

// A certificate whose subject is already in the chain would lead round in a circle.
bool subject_in_chain(const PTR_STACK* chain, const X509* candidate) {
    for (int i = 0; i < PTR_STACK_count(chain); ++i) {
        const X509* x = chain_at(chain, i);
        if (x == candidate || X509_compare_subjects(x, candidate) == 0) return true;
    }
    return false;
}

int effective_depth(const X509_STORE_CTX* ctx) { return std::min(ctx->depth, X509_VERIFY_MAX_DEPTH); }

X509_VERIFY_CB callback_of(const X509_STORE_CTX* ctx) {
    return ctx->store && ctx->store->verify_cb ? ctx->store->verify_cb : X509_verify_default_cb;
}

const X509_EXTENSION* find_extension(const X509* x, const uint8_t* body, size_t length) {
    const PTR_STACK* extensions = x->body ? x->body->extensions : nullptr;
    for (int i = 0; i < PTR_STACK_count(extensions); ++i) {
        const X509_EXTENSION* extension = X509_EXT_at(extensions, i);
        if (body_is(extension->object, body, length)) return extension;
    }
    return nullptr;
}

// True when a keyUsage extension is absent or asserts keyCertSign.
bool may_sign_certificates(const X509* x) {
    const X509_EXTENSION* usage = find_extension(x, kKeyUsage, sizeof kKeyUsage);
    if (!usage) return true;
    const uint8_t* p = usage->value ? usage->value->data : nullptr;
    if (!p) return false;
    ASN1_STRING* bits = d2i_ASN1_BIT_STRING(nullptr, &p, usage->value->length);
    const bool allowed = bits && bits->length > 0 && (bits->data[0] & kKeyCertSignBit);
    ASN1_STRING_release(bits);
    if (!bits) ERR_clear_queue();
    return allowed;
}

// The first critical extension that this code does not understand, or null.
const X509_EXTENSION* unhandled_critical_extension(const X509* x) {
    const PTR_STACK* extensions = x->body ? x->body->extensions : nullptr;
    for (int i = 0; i < PTR_STACK_count(extensions); ++i) {
        const X509_EXTENSION* extension = X509_EXT_at(extensions, i);
        if (!extension->critical) continue;
        if (body_is(extension->object, kBasicConstraints, sizeof kBasicConstraints) ||
            body_is(extension->object, kKeyUsage, sizeof kKeyUsage) ||
            body_is(extension->object, kSubjectAltName, sizeof kSubjectAltName))
            continue;
        return extension;
    }
    return nullptr;
}

// Reports an error about a certificate; the callback's answer.
int report(X509_STORE_CTX* ctx, X509_VERIFY_CB cb, int code, X509* concerned) {
    ctx->error = code;
    ctx->current_cert = concerned;
    return cb(0, ctx);
}

// The CA check of xs, which issues the certificates below it (n > 0 of them on the chain's way down
// to the leaf). Returns the error code to report, or 0. path_length carries the constraint down.
// trust_anchor: xs is the self-signed top that came from the store.
int issuer_error(const X509* xs, int n, int64_t& path_length, bool trust_anchor) {
    // A version 1 or 2 certificate cannot carry basicConstraints: only a trust anchor of that kind
    // may issue. Otherwise the holder of any such end-entity certificate below a trusted root could
    // issue certificates that pass.
    if (X509_version_number(xs) < 2 && !trust_anchor) return X509_V_ERR_CA_CONSTRAINT_CRITICAL;
    int critical = 0, ca = 0;
    uint32_t limit = static_cast<uint32_t>(path_length);
    if (find_extension(xs, kBasicConstraints, sizeof kBasicConstraints)) {
        const bool parsed = SSLCERT_get_basic_constraints(xs, &critical, &limit, &ca) == 1;
        if (parsed) path_length = limit;
        if (!parsed || !ca || path_length + 1 < n)
            return critical ? X509_V_ERR_CA_CONSTRAINT_CRITICAL : X509_V_ERR_CA_CONSTRAINT;
    } else if (X509_version_number(xs) >= 2) {
        return X509_V_ERR_CA_CONSTRAINT_CRITICAL;
    }
    if (!may_sign_certificates(xs)) return X509_V_ERR_KEYUSAGE_NO_CERTSIGN;
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Store context

X509_STORE_CTX* X509_STORE_CTX_NEW() {
    auto* ctx = static_cast<X509_STORE_CTX*>(MEM_alloc(sizeof(X509_STORE_CTX)));
    if (!ctx) {
        x509_error(X509_F_X509_STORE_CTX_NEW, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    *ctx = X509_STORE_CTX{};
    return ctx;
}

void X509_STORE_CTX_prepare(X509_STORE_CTX* ctx, X509_STORE* store, X509* x, PTR_STACK* untrusted) {
    if (!ctx) return;
    *ctx = X509_STORE_CTX{};
    ctx->store = store;
    ctx->cert = x;
    ctx->untrusted = untrusted;
    ctx->depth = X509_VERIFY_DEFAULT_DEPTH;
    EX_DATA_new(g_ctx_ex_slots, ctx, &ctx->ex_data);
}

void X509_STORE_CTX_limit_depth(X509_STORE_CTX* ctx, int depth) {
    if (ctx) ctx->depth = depth;
}

void X509_STORE_CTX_reset(X509_STORE_CTX* ctx) {
    if (!ctx) return;
    if (ctx->chain) {
        for (int i = 0; i < PTR_STACK_count(ctx->chain); ++i) X509_RELEASE(chain_at(ctx->chain, i));
        PTR_STACK_free(ctx->chain);
        ctx->chain = nullptr;
    }
    EX_DATA_free(g_ctx_ex_slots, ctx, &ctx->ex_data);
    ctx->ex_data = nullptr;
}

void X509_STORE_CTX_release(X509_STORE_CTX* ctx) {
    if (!ctx) return;
    if (ctx->chain || ctx->ex_data) X509_STORE_CTX_reset(ctx);
    MEM_free(ctx);
}

X509* X509_STORE_CTX_current_cert(const X509_STORE_CTX* ctx) { return ctx ? ctx->current_cert : nullptr; }
int X509_STORE_CTX_error_code(const X509_STORE_CTX* ctx) { return ctx ? ctx->error : 0; }
int X509_STORE_CTX_error_depth(const X509_STORE_CTX* ctx) { return ctx ? ctx->error_depth : 0; }
void X509_STORE_CTX_store_error(X509_STORE_CTX* ctx, int code) {
    if (ctx) ctx->error = code;
}

int X509_STORE_CTX_new_ex_slot(int32_t argl, void* argp, EX_DATA_NEW_FN new_fn, EX_DATA_DUP_FN dup_fn,
                               EX_DATA_FREE_FN free_fn) {
    std::lock_guard<std::mutex> lock(g_ctx_ex_mutex);
    const int index = EX_DATA_new_index(g_ctx_next_index, &g_ctx_ex_slots, argl, argp, new_fn, dup_fn, free_fn);
    if (index >= 0) ++g_ctx_next_index;
    return index;
}

void X509_STORE_CTX_free_ex_indexes() {
    std::lock_guard<std::mutex> lock(g_ctx_ex_mutex);
    EX_DATA_free_class(&g_ctx_ex_slots);
    g_ctx_next_index = 0;
}

int X509_STORE_CTX_put_ex_value(X509_STORE_CTX* ctx, int index, void* value) {
    return ctx ? EX_DATA_set(&ctx->ex_data, index, value) : 0;
}

void* X509_STORE_CTX_ex_value(const X509_STORE_CTX* ctx, int index) {
    return ctx ? EX_DATA_get(&ctx->ex_data, index) : nullptr;
}

int X509_verify_default_cb(int ok, X509_STORE_CTX*) { return ok; }

void* X509_verify_ctx_owner_data(X509_STORE_CTX* ctx) {
    if (!ctx) return nullptr;
    const int index = SSL_VERIFY_CALLBACK_EX_INDEX();
    auto* ssl = index >= 0 ? static_cast<SSL*>(X509_STORE_CTX_ex_value(ctx, index)) : nullptr;
    if (ssl) {
        void* handle = nullptr;
        SSL_get_handle_info(ssl, 4, &handle);
        return handle;
    }
    return X509_STORE_get_meth_data(ctx->store);
}

int CERT_STACK_find_subject(const PTR_STACK* certificates, const X509_NAME* name) {
    for (int i = 0; i < PTR_STACK_count(certificates); ++i)
        if (X509_NAME_compare(X509_get_subject(chain_at(certificates, i)), name) == 0) return i;
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Time and key parameters

int X509_time_check(const ASN1_STRING* time) {
    if (!time || !time->data) return 0;
    int format;
    if (time->type == ASN1_TAG_UTCTIME) format = TIME_FORMAT_UTC_TEXT;
    else if (time->type == ASN1_TAG_GENERALIZEDTIME) format = TIME_FORMAT_GENERALIZED_TEXT;
    else return 0;
    TIME_OBJ* now = TIME_new();
    if (!now) return 0;
    TIME_OBJ when{};
    int result = 0;
    if (TIME_from_text(reinterpret_cast<const char*>(time->data), static_cast<size_t>(time->length), format, &when) == 0)
        result = TIME_cmp(&when, now);
    TIME_free(now);
    return result;
}

int X509_CHAIN_fill_key_parameters(EVP_PKEY* key, PTR_STACK* chain) {
    if (key && !EVP_PKEY_LACKS_PARAMETERS(key)) return 1;
    const int count = PTR_STACK_count(chain);
    int source_index = -1;
    EVP_PKEY* source = nullptr;
    for (int i = 0; i < count; ++i) {
        EVP_PKEY* k = X509_get_public_key(chain_at(chain, i));
        if (!k) {
            x509_error(X509_F_X509_CHAIN_FILL_KEY_PARAMETERS, X509_R_UNABLE_TO_GET_CERTS_PUBLIC_KEY);
            return 0;
        }
        if (!EVP_PKEY_LACKS_PARAMETERS(k)) {
            source = k;
            source_index = i;
            break;
        }
    }
    if (!source) {
        x509_error(X509_F_X509_CHAIN_FILL_KEY_PARAMETERS, X509_R_UNABLE_TO_FIND_PARAMETERS_IN_CHAIN);
        return 0;
    }
    for (int i = source_index - 1; i >= 0; --i) EVP_PKEY_COPY_PARAMETERS(X509_get_public_key(chain_at(chain, i)), source);
    if (key) EVP_PKEY_COPY_PARAMETERS(key, source);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Building the chain

int X509_verify_cert(X509_STORE_CTX* ctx) {
    if (!ctx || !ctx->cert) {
        x509_error(X509_F_X509_VERIFY_CERT, X509_R_NO_CERT_SET_FOR_US_TO_VERIFY);
        return -1;
    }
    const X509_VERIFY_CB cb = callback_of(ctx);
    void* const owner_data = X509_verify_ctx_owner_data(ctx);
    const int depth = effective_depth(ctx);

    if (!ctx->chain) {
        ctx->chain = PTR_STACK_new(nullptr);
        if (!ctx->chain || !PTR_STACK_push(ctx->chain, ctx->cert)) {
            PTR_STACK_free(ctx->chain);
            ctx->chain = nullptr;
            x509_error(X509_F_X509_VERIFY_CERT, ERR_R_MALLOC_FAILURE);
            return 0;
        }
        X509_reference_inc(ctx->cert);
        ctx->last_untrusted = 1;
    }
    PTR_STACK* candidates = nullptr;
    if (ctx->untrusted && !(candidates = PTR_STACK_dup(ctx->untrusted))) {
        x509_error(X509_F_X509_VERIFY_CERT, ERR_R_MALLOC_FAILURE);
        X509_CHAIN_fill_key_parameters(nullptr, ctx->chain);
        return 0;
    }
    X509* chain_ss = nullptr;  // a self-signed top sent by the peer, held aside
    auto finish = [&](int result) {
        X509_CHAIN_fill_key_parameters(nullptr, ctx->chain);
        PTR_STACK_free(candidates);
        X509_RELEASE(chain_ss);
        return result;
    };
    PTR_STACK* chain = ctx->chain;
    X509* x = chain_at(chain, PTR_STACK_count(chain) - 1);

    // Issuers from the certificates the peer sent.
    while (candidates && PTR_STACK_count(chain) < depth && !self_signed(x)) {
        const int index = CERT_STACK_find_subject(candidates, X509_get_issuer(x));
        if (index < 0) break;
        X509* issuer = chain_at(candidates, index);
        if (subject_in_chain(chain, issuer)) break;
        if (!PTR_STACK_push(chain, issuer)) {
            x509_error(X509_F_X509_VERIFY_CERT, ERR_R_MALLOC_FAILURE);
            return finish(0);
        }
        X509_reference_inc(issuer);
        PTR_STACK_remove_at(candidates, index);
        ++ctx->last_untrusted;
        x = issuer;
    }

    // A self-signed top from the peer is trusted only through the store: set it aside.
    if (self_signed(x)) {
        if (PTR_STACK_count(chain) == 1) {
            ctx->error_depth = 0;
            if (!report(ctx, cb, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, x)) return finish(0);
        } else {
            chain_ss = static_cast<X509*>(PTR_STACK_pop(chain));
            --ctx->last_untrusted;
            x = chain_at(chain, PTR_STACK_count(chain) - 1);
        }
    }

    // Issuers from the store.
    while (PTR_STACK_count(chain) < depth && !self_signed(x)) {
        STORE_OBJECT found{0, nullptr};
        const int answer = X509_STORE_find_by_subject(ctx, X509_LU_X509, X509_get_issuer(x), &found);
        if (answer < 0) {
            x509_error(X509_F_X509_VERIFY_CERT, X509_R_SHOULD_RETRY);
            return finish(-1);
        }
        if (answer == 0) break;
        if (answer != X509_LU_X509) return finish(0);
        X509* issuer = found.x509;
        if (subject_in_chain(chain, issuer)) {
            X509_RELEASE(issuer);
            break;
        }
        if (owner_data) SSLCERT_set_meth_data(issuer, owner_data);
        if (!PTR_STACK_push(chain, issuer)) {
            X509_RELEASE(issuer);
            x509_error(X509_F_X509_VERIFY_CERT, ERR_R_MALLOC_FAILURE);
            return finish(0);
        }
        x = issuer;
    }

    if (!self_signed(x)) {
        if (chain_ss && X509_NAME_compare(X509_get_subject(chain_ss), X509_get_issuer(x)) == 0) {
            if (!PTR_STACK_push(chain, chain_ss)) {
                x509_error(X509_F_X509_VERIFY_CERT, ERR_R_MALLOC_FAILURE);
                return finish(0);
            }
            ctx->last_untrusted = PTR_STACK_count(chain);
            ctx->error = X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN;
            ctx->current_cert = chain_ss;
            chain_ss = nullptr;
        } else {
            ctx->error = ctx->last_untrusted >= PTR_STACK_count(chain) ? X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY
                                                                        : X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT;
            ctx->current_cert = x;
        }
        ctx->error_depth = PTR_STACK_count(chain) - 1;
        if (!cb(0, ctx)) return finish(0);
    }

    X509_CHAIN_fill_key_parameters(nullptr, chain);
    const int result = ctx->store && ctx->store->verify ? ctx->store->verify(ctx) : X509_verify_chain(ctx);
    PTR_STACK_free(candidates);
    X509_RELEASE(chain_ss);
    return result;
}

// ---------------------------------------------------------------------------------------------
// Checking the chain

int X509_verify_chain(X509_STORE_CTX* ctx) {
    if (!ctx || PTR_STACK_count(ctx->chain) == 0) return 0;
    const X509_VERIFY_CB cb = callback_of(ctx);
    const PTR_STACK* chain = ctx->chain;
    const int top = PTR_STACK_count(chain) - 1;
    const bool anchored = self_signed(chain_at(chain, top)) && top >= ctx->last_untrusted;
    int n = top;
    ctx->error_depth = n;
    X509* xi = chain_at(chain, n);
    X509* xs = xi;
    if (!self_signed(xi)) {
        if (n == 0) return report(ctx, cb, X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE, xi);
        --n;
        ctx->error_depth = n;
        xs = chain_at(chain, n);
    }
    int64_t path_length = X509_VERIFY_DEFAULT_DEPTH;
    while (n >= 0) {
        ctx->error_depth = n;
        EVP_PKEY* issuer_key = X509_get_public_key(xi);
        if (!issuer_key) {
            ctx->error = X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY;
            ctx->current_cert = xi;
            return 0;
        }
        if (X509_verify_signature(xs, issuer_key) <= 0 && !report(ctx, cb, X509_V_ERR_CERT_SIGNATURE_FAILURE, xs)) return 0;
        const int starts = X509_time_check(X509_get_not_before(xs));
        if (starts == 0 && !report(ctx, cb, X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD, xs)) return 0;
        if (starts > 0 && !report(ctx, cb, X509_V_ERR_CERT_NOT_YET_VALID, xs)) return 0;
        const int ends = X509_time_check(X509_get_not_after(xs));
        if (ends == 0 && !report(ctx, cb, X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD, xs)) return 0;
        if (ends < 0 && !report(ctx, cb, X509_V_ERR_CERT_HAS_EXPIRED, xs)) return 0;
        if (n > 0) {
            const int code = issuer_error(xs, n, path_length, anchored && n == top);
            // A basicConstraints failure names the certificate above, as callers of this code expect.
            X509* concerned = code == X509_V_ERR_KEYUSAGE_NO_CERTSIGN ? xs : xi;
            if (code && !report(ctx, cb, code, concerned)) return 0;
        }
        if (unhandled_critical_extension(xs) && !report(ctx, cb, X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION, xs))
            return 0;
        ctx->current_cert = xs;
        if (!cb(1, ctx)) return 0;
        xi = xs;
        if (--n >= 0) xs = chain_at(chain, n);
    }
    return 1;
}
