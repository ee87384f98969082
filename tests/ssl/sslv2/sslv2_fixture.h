// Shared fixtures of the SSLv2 engine tests: engine start-up, the RSA test certificates and keys
// (fixtures/, made by certtool), contexts on the SSLv2 methods, connections over a socket pair or
// over memory I/O objects, and the error queue's reasons.
#pragma once

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/bio/bio.h"
#include "common/err/err.h"
#include "common/lib/lib.h"
#include "ssl/s2_state.h"
#include "ssl/ssl.h"
#include "ssl/ssl_err.h"
#include "ssl/ssl_local.h"

namespace sslv2_test {

inline std::string source_path(const std::string& relative) {
    const char* root = std::getenv("PROJECT_SOURCE_DIR");
    return std::string(root ? root : ".") + "/" + relative;
}

inline std::string fixture_path(const std::string& name) { return source_path("tests/ssl/sslv2/fixtures/" + name); }

inline std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The SSLv2 suites the toolkit can run (IDEA has no cipher object).
inline const std::vector<std::string>& usable_suites() {
    static const std::vector<std::string> names = {"RC4-MD5",     "EXP-RC4-MD5",  "RC2-CBC-MD5",   "EXP-RC2-CBC-MD5",
                                                   "DES-CBC-MD5", "DES-CBC3-MD5", "EXP-RC4-64-MD5"};
    return names;
}

class Engine : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_EQ(LIB_init(), 1);
        SSL_ENGINE_REGISTER();
    }
};

// Registered once by every test program that includes this header.
inline ::testing::Environment* const engine_environment = ::testing::AddGlobalTestEnvironment(new Engine);

inline int accept_any_chain(X509_STORE_CTX*, void*) { return 1; }

struct CtxDeleter {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_RELEASE(ctx); }
};
struct SslDeleter {
    void operator()(SSL* ssl) const { SSL_RELEASE(ssl); }
};
using CtxPtr = std::unique_ptr<SSL_CTX, CtxDeleter>;
using SslPtr = std::unique_ptr<SSL, SslDeleter>;

// A context on an SSLv2 method with the cipher string and, when named, the fixture pair ("server" or
// "client") installed. Chains are accepted by a whole-chain callback so verify modes can be tested.
inline CtxPtr make_ctx(const SSL_METHOD* method, const char* ciphers, const char* pair) {
    CtxPtr ctx(SSL_CTX_NEW(method));
    if (!ctx) return ctx;
    if (ciphers && SSL_CTX_SET_CIPHER_STRING(ctx.get(), ciphers) != 1) return nullptr;
    if (pair) {
        const auto cert = read_file(fixture_path(std::string(pair) + ".cert.der"));
        const auto key = read_file(fixture_path(std::string(pair) + ".key.der"));
        if (SSL_CTX_USE_CERTIFICATE_ASN1(ctx.get(), cert.data(), int32_t(cert.size())) != 1 ||
            SSL_CTX_USE_RSAPRIVATEKEY_ASN1(ctx.get(), key.data(), int32_t(key.size())) != 1)
            return nullptr;
    }
    SSL_CTX_SET_CHAIN_VERIFY_CALLBACK(ctx.get(), accept_any_chain, nullptr);
    return ctx;
}

// The reasons queued on this thread, oldest first; the queue is left empty.
inline std::vector<int> drain_reasons() {
    std::vector<int> reasons;
    while (uint32_t code = ERR_take_error()) reasons.push_back(ERR_GET_REASON(code));
    return reasons;
}

inline bool has_reason(const std::vector<int>& reasons, int reason) {
    for (int r : reasons)
        if (r == reason) return true;
    return false;
}

// Two connected sockets; both ends are closed when it goes.
struct SocketPair {
    int fd[2] = {-1, -1};
    SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
    ~SocketPair() {
        for (int f : fd)
            if (f >= 0) close(f);
    }
    void close_end(int i) {
        if (fd[i] >= 0) close(fd[i]);
        fd[i] = -1;
    }
};

// Runs the server's handshake on a thread of its own while the client's runs here; the results.
struct HandshakeResult {
    int client = 0;
    int server = 0;
    std::vector<int> client_reasons;
    std::vector<int> server_reasons;
};

inline HandshakeResult handshake_pair(SSL* client, SSL* server, SocketPair& sockets) {
    HandshakeResult r;
    std::thread peer([&] {
        r.server = SSL_DO_HANDSHAKE(server);
        r.server_reasons = drain_reasons();
        if (r.server <= 0) sockets.close_end(1);  // let a waiting client see the end
    });
    r.client = SSL_DO_HANDSHAKE(client);
    r.client_reasons = drain_reasons();
    if (r.client <= 0) shutdown(sockets.fd[0], SHUT_RDWR);
    peer.join();
    return r;
}

// A memory I/O object whose empty read asks for a retry.
inline BIO* retrying_memory() {
    BIO* b = BIO_new(BIO_memory_method());
    if (b) BIO_ctrl(b, BIO_CTRL_SET_EMPTY_READ, -1, nullptr);
    return b;
}

inline void feed(BIO* b, const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(BIO_write(b, bytes.data(), int(bytes.size())), int(bytes.size()));
}

inline std::vector<uint8_t> take_all(BIO* b) {
    std::vector<uint8_t> out;
    uint8_t chunk[4096];
    int n;
    while ((n = BIO_read(b, chunk, sizeof chunk)) > 0) out.insert(out.end(), chunk, chunk + n);
    return out;
}

}  // namespace sslv2_test
