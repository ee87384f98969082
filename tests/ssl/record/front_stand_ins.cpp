// Weak stand-ins for the few front entry points the record layer calls, so that these tests link
// while the front's own definitions are not built yet; a real definition always wins over these.
#include <cstring>

#include "common/bio/bio.h"
#include "common/evp/evp.h"
#include "ssl/ssl_local.h"

__attribute__((weak)) int SSL_CIPHER_GET_EVP(const SSL_CIPHER* cipher, const EVP_CIPHER** enc, const EVP_MD** md) {
    if (!cipher) return 0;
    const uint32_t a = cipher->algorithms;
    const char* name = (a & SSL_RC4) ? "RC4" : (a & SSL_3DES) ? "DES-EDE3-CBC" : (a & SSL_DES) ? "DES-CBC"
                       : (a & SSL_AES) ? "AES128-CBC" : nullptr;
    *enc = name ? EVP_find_cipher_by_name(name) : nullptr;
    *md = EVP_find_digest_by_name((a & SSL_MD5) ? "ssl3-md5" : "ssl3-sha1");
    return *enc && *md;
}

__attribute__((weak)) SSL_INFO_CB SSL_EFFECTIVE_INFO_CALLBACK(const SSL* ssl) {
    return ssl->info_callback ? ssl->info_callback : ssl->ctx->info_callback;
}

__attribute__((weak)) SSL_MSG_CB SSL_EFFECTIVE_MSG_CALLBACK(const SSL* ssl, void** argument) {
    if (ssl->msg_callback) {
        *argument = ssl->msg_callback_arg;
        return ssl->msg_callback;
    }
    *argument = ssl->ctx->msg_callback_arg;
    return ssl->ctx->msg_callback;
}

__attribute__((weak)) SSL_WRITE_PROGRESS_CB SSL_EFFECTIVE_WRITE_PROGRESS_CALLBACK(const SSL* ssl, void** argument) {
    if (ssl->write_progress_callback) {
        *argument = ssl->write_progress_callback_arg;
        return ssl->write_progress_callback;
    }
    *argument = ssl->ctx->write_progress_callback_arg;
    return ssl->ctx->write_progress_callback;
}

__attribute__((weak)) void SSL_uncache_session(SSL*) {}

__attribute__((weak)) int SSL_DROP_WRITE_BUFFERING(SSL* ssl) { return ssl->bbio ? 1 : 0; }

__attribute__((weak)) void SSL_SET_CERT_MASKS(SSL_CERT*, const SSL_CERT*) {}
