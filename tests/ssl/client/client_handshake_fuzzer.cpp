// libFuzzer target on the client handshake: the input is what a server sends (its flight and
// anything after it), read through a memory I/O object by a client of the SSLv23, TLSv1 or SSLv3
// method. Whatever arrives, the client reads within its bounds, fails cleanly or waits for more.
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "common/bio/bio.h"
#include "common/err/err.h"
#include "common/lib/lib.h"
#include "common/rand/prng.h"
#include "ssl/ssl.h"
#include "ssl/ssl_local.h"

namespace {

void start_engine() {
    static std::once_flag once;
    std::call_once(once, [] {
        LIB_load_error_texts();
        LIB_init();
        SSL_ENGINE_REGISTER();
        const uint8_t seed[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        PRNG_seed(PRNG_get_default(), seed, sizeof seed);
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    start_engine();
    if (size < 1) return 0;
    const SSL_METHOD* methods[] = {SSLV23_CLIENT_TABLE(), TLSV1_CLIENT_TABLE(), SSLV3_CLIENT_TABLE(),
                                   SSLV23_CLIENT_TABLE()};
    const uint8_t selector = data[0];
    SSL_CTX* ctx = SSL_CTX_NEW(methods[selector & 3]);
    if (!ctx) return 0;
    SSL_CTX_ADD_OPTIONS(ctx, SSL_OP_NO_SSLv2 | ((selector & 4) ? SSL_OP_NO_TLSv1 : 0));
    SSL_CTX_SET_CIPHER_STRING(ctx, (selector & 8) ? "ALL" : "RC4:3DES:AES128-SHA:EDH-RSA-DES-CBC3-SHA:EXP");
    SSL* ssl = SSL_NEW(ctx);
    BIO* in = BIO_new(BIO_memory_method());
    BIO* out = BIO_new(BIO_memory_method());
    if (ssl && in && out) {
        BIO_write(in, data + 1, static_cast<int>(size - 1));
        SSL_attach_bios(ssl, in, out);
        in = out = nullptr;
        SSL_BECOME_CLIENT(ssl);
        for (int i = 0; i < 4; ++i) {
            const int r = SSL_DO_HANDSHAKE(ssl);
            if (r == 1) {
                uint8_t buffer[256];
                SSL_READ_DATA(ssl, buffer, sizeof buffer);
                break;
            }
            if (SSL_CLASSIFY_RESULT(ssl, r) != SSL_ERROR_WANT_READ) break;
        }
    }
    BIO_free_chain(in);
    BIO_free_chain(out);
    SSL_RELEASE(ssl);
    SSL_CTX_RELEASE(ctx);
    ERR_clear_queue();
    return 0;
}
