/*
 * Runs a TLS server in a background thread for the tests and prepares the contexts, client options
 * and DSA credentials they use. The constructor opens the listener and starts the thread, which
 * serves its clients one after another and appends a result for each; finish() joins the thread
 * before handing the results over, so the two threads need no lock. The context is only borrowed
 * and has to outlive the server. Scratch folder and DSA pair are made on first use and shared from
 * then on.
 */
#include "tests/ssl/server/server_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "common/err/err.h"
#include "ssl/ssl.h"
#include "ssl/ssl_local.h"
#include "tests/hostenroll/support/run_program.h"
#include "tests/ssl/support/ssl_test_support.h"

namespace servertest {

namespace {

std::string oldest_error() {
    // Peeks rather than pops, so the queue stays as it was; run() empties it before each
    // connection, which ties the oldest entry to that connection.
    const uint32_t code = ERR_peek_oldest();
    if (!code) return "";
    const char* reason = ERR_reason_text(code);
    const char* function = ERR_function_text(code);
    // Without a reason text the low twelve bits stand in as a decimal number: a code ending in
    // 0x0c1 gives "193".
    return std::string(function ? function : "?") + ": " + (reason ? reason : std::to_string(code & 0xfff));
}

}  // namespace

SSL_CTX* make_server_context(const SSL_METHOD* method, const char* ciphers, const char* fixture) {
    ssl_test::start_engine();
    SSL_CTX* ctx = SSL_CTX_NEW(method);
    if (!ctx) return nullptr;
    // A null cipher string skips the second step and keeps the default list. On failure the
    // context is released here; on success the caller must release it.
    if (!ssl_test::use_fixture_credentials(ctx, fixture) ||
        (ciphers && SSL_CTX_SET_CIPHER_STRING(ctx, ciphers) != 1)) {
        SSL_CTX_RELEASE(ctx);
        return nullptr;
    }
    SSL_CTX_COMMAND(ctx, SSL_CTRL_SET_SESS_CACHE_MODE, SSL_SESS_CACHE_SERVER, nullptr);
    return ctx;
}

GnutlsOptions with_client_certificate(const std::string& priority) {
    GnutlsOptions options{priority};
    options.cert_pem = ssl_test::fixture_path("server1024.cert.pem");
    options.key_pem = ssl_test::fixture_path("server1024.key.pem");
    return options;
}

const std::string& scratch_dir() {
    static const std::string dir = [] {
        // mkdtemp writes the final name over the X's, so the template must be a writable array and
        // not a literal.
        char tmpl[] = "/tmp/tls-server-test-XXXXXX";
        const char* made = mkdtemp(tmpl);
        return std::string(made ? made : "/tmp");
    }();
    return dir;
}

const DerCredentials& dsa_credentials() {
    static const DerCredentials made = [] {
        const std::string dir = scratch_dir();
        const std::string key_pem = dir + "/dsa-key.pem", key_der = dir + "/dsa-key.der";
        const std::string cert_pem = dir + "/dsa-cert.pem", cert_der = dir + "/dsa-cert.der";
        const std::string tpl = dir + "/dsa.tpl";
        // The temporary stream closes at the end of this statement, so the template is on disk
        // before certtool reads it.
        std::ofstream(tpl) << "cn = \"dss.test\"\nserial = 9\nexpiration_days = 30\ntls_www_server\nsigning_key\n";
        const std::string certtool = "/usr/bin/certtool";
        // The PEM key comes first because both its DER form and the certificate are made from it.
        testrun::run({certtool, "--generate-privkey", "--dsa", "--bits", "1024", "--outfile", key_pem}, "");
        testrun::run({certtool, "-k", "--infile", key_pem, "--outder", "--outfile", key_der}, "");
        testrun::run({certtool, "--generate-self-signed", "--load-privkey", key_pem, "--template", tpl, "--hash", "SHA1",
                      "--outfile", cert_pem},
                     "");
        testrun::run({certtool, "-i", "--infile", cert_pem, "--outder", "--outfile", cert_der}, "");
        // A file that can't be opened reads as an empty vector, which is how a failed certtool
        // step reaches the caller.
        const auto read = [](const std::string& path) {
            std::ifstream in(path, std::ios::binary);
            return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        };
        return DerCredentials{read(cert_der), read(key_der)};
    }();
    return made;
}

Server::Server(SSL_CTX* ctx, int connections, Hook setup, Hook established)
    : ctx_(ctx), connections_(connections), setup_(std::move(setup)), established_(std::move(established)) {
    // Close-on-exec keeps the listener out of programs the tests start.
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so the kernel picks a free one and getsockname reads it back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no loopback listener");
    port_ = ntohs(address.sin_port);
    // Started last, when everything run() reads has been set.
    thread_ = std::thread([this] { run(); });
}

Server::~Server() {
    if (thread_.joinable()) {
        // Wakes a thread blocked in accept4, which could otherwise hold the join for up to 20
        // seconds. A connection already being served still runs to its end.
        shutdown(listener_, SHUT_RDWR);
        thread_.join();
    }
    close(listener_);
}

std::vector<ServerResult> Server::finish() {
    // The check lets a second call return the same results. There are fewer than connections_ if a
    // wait for a client ran out.
    if (thread_.joinable()) thread_.join();
    return results_;
}

void Server::run() {
    for (int i = 0; i < connections_; ++i) {
        // A bounded wait for the next client: a test whose client never comes still ends.
        timeval tv{20, 0};
        setsockopt(listener_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        set_socket_timeouts(fd, 5);
        ERR_clear_queue();
        ServerResult r;
        SSL* ssl = SSL_NEW(ctx_);
        SSL_SET_FD(ssl, fd);
        SSL_BECOME_SERVER(ssl);
        if (setup_) setup_(ssl);
        r.handshake = SSL_DO_HANDSHAKE(ssl);
        if (r.handshake == 1) {
            if (established_) established_(ssl);
            r.reused = ssl->hit != 0;
            r.version = ssl->version;
            // Copied into a string now, since the result outlives the SSL object.
            if (ssl->session && ssl->session->cipher) r.cipher = ssl->session->cipher->name;
            r.peer_certificate = ssl->session && ssl->session->peer;
            char buffer[4096];
            // Bytes after the newline that come in the same read are kept and echoed too; "ping\n"
            // is answered with "pong ping\n".
            while (r.received.find('\n') == std::string::npos) {
                const int n = SSL_READ_DATA(ssl, buffer, sizeof buffer);
                if (n <= 0) break;
                r.received.append(buffer, size_t(n));
            }
            if (r.received.find('\n') != std::string::npos) {
                const std::string reply = "pong " + r.received;
                SSL_WRITE(ssl, reply.data(), int(reply.size()));
                // The close exchange: send close-notify, then wait for the peer's.
                r.close_result = SSL_CLOSE_CONNECTION(ssl);
                if (r.close_result == 0) r.close_result = SSL_CLOSE_CONNECTION(ssl);
            }
        }
        // Taken after successful handshakes as well, so later read, write or close errors also
        // show up.
        r.error = oldest_error();
        SSL_RELEASE(ssl);
        close(fd);
        results_.push_back(r);
    }
}

}  // namespace servertest
