// Feeds arbitrary bytes as the peer's records into a connection in the established state. The first
// byte chooses the version, the suite, whether keys are in use, read-ahead, large records and
// whether the bytes are read as application data or as one handshake message; the rest arrives
// through the read BIO in pieces whose sizes the input also chooses.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/bio/bio.h"
#include "common/buffer/buf_mem.h"
#include "common/err/err.h"
#include "common/evp/evp.h"
#include "common/lib/lib.h"
#include "ssl/s3_engine.h"
#include "ssl/s3_state.h"
#include "tests/ssl/record/established_conn.h"

namespace {

const char* const kSuites[] = {"RC4-MD5", "RC4-SHA", "DES-CBC3-SHA", "AES128-SHA"};

SSL_CTX* context() {
    static SSL_CTX ctx = [] {
        LIB_init();
        SSL_CTX c{};
        c.md5 = EVP_find_digest_by_name("ssl3-md5");
        c.sha1 = EVP_find_digest_by_name("ssl3-sha1");
        return c;
    }();
    return &ctx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t mode = data[0];
    const uint8_t pieces = data[1];
    data += 2;
    size -= 2;

    uint8_t master[48], client_random[32], server_random[32];
    std::memset(master, 0x4b, sizeof master);
    std::memset(client_random, 1, sizeof client_random);
    std::memset(server_random, 2, sizeof server_random);
    const bool keyed = (mode & 0x40) != 0;  // keys in use, as a server
    record_test::EstablishedConn conn(context(), (mode & 1) ? 0x300 : 0x301,
                                      record_test::suite_by_name(kSuites[(mode >> 1) & 3]), keyed, master,
                                      client_random, server_random);
    if (!conn.ok()) return 0;
    SSL& ssl = *conn.ssl();
    ssl.read_ahead = (mode >> 4) & 1;
    if (mode & 0x20) ssl.options |= SSL_OP_LARGE_RECORDS;
    SSL3_INIT_FINISHED_MAC(&ssl);
    if (keyed) conn.activate();
    const bool handshake = (mode & 0x80) != 0;
    if (handshake) {
        ssl.state = SSL3_ST_SR_CLNT_HELLO_A;
        ssl.in_handshake = 1;
        ssl.init_buf = BUF_MEM_new();
        BUF_MEM_grow(ssl.init_buf, SSL3_HANDSHAKE_BUFFER_START);
        ssl.s3->flags |= SSL3_FLAGS_CCS_OK;
    }

    // Deliver the bytes in up to `pieces` parts, reading after each.
    const size_t parts = size_t(pieces % 8) + 1;
    const size_t step = size / parts + 1;
    uint8_t buf[20000];
    for (size_t at = 0; at < size; at += step) {
        const size_t n = size - at < step ? size - at : step;
        BIO_write(ssl.rbio, data + at, int(n));
        for (int rounds = 0; rounds < 64; ++rounds) {
            int r;
            if (handshake) {
                int ok = 0;
                r = SSL3_GET_MESSAGE(&ssl, SSL3_ST_SR_CLNT_HELLO_A, SSL3_ST_SR_CLNT_HELLO_B, -1, 16384, &ok);
                if (ok) {
                    ssl.state = SSL3_ST_SR_CLNT_HELLO_A;
                    ssl.init_num = 0;
                    continue;
                }
            } else {
                r = (rounds & 1) ? SSL3_PEEK_DATA(&ssl, buf, int(sizeof buf)) : SSL3_READ_DATA(&ssl, buf, int(sizeof buf));
            }
            if (r <= 0) break;
        }
        uint8_t sink[4096];
        while (BIO_read(ssl.wbio, sink, sizeof sink) > 0) {
        }
    }

    ERR_clear_queue();
    return 0;
}
