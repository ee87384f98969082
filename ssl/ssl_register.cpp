// Start-up of the engine: its error texts (library 20) and the view of a connection that the
// certificate-slot layer needs during chain verification.
#include "crypto/sslcert/sslcert.h"
#include "ssl/ssl_err.h"
#include "ssl/ssl_local.h"

namespace {

int connection_verify_depth(const SSL* ssl) { return ssl->verify_depth; }

void* connection_handle_word(const SSL* ssl, int code) {
    switch (code) {
        case 1: return ssl->ctx_word;
        case 4: return ssl->hw_handle;
        default: return nullptr;
    }
}

constexpr SSLCERT_CONNECTION_VIEW CONNECTION_VIEW = {connection_verify_depth, connection_handle_word};

}  // namespace

int SSL_ENGINE_REGISTER() {
    ERR_install_texts(ERR_LIB_SSL, SSL_function_texts);
    ERR_install_texts(ERR_LIB_SSL, SSL_reason_texts);
    SSLCERT_set_connection_view(&CONNECTION_VIEW);
    return 1;
}
