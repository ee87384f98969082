/*
 * Connects engine sides to each other in one process, or to GnuTLS programs run as children. The
 * in-process pair uses non-blocking sockets, so a single thread can take both handshakes forward
 * in turn. The external tools run under the timeout program, which bounds their life even if a
 * test stops early. A server child counts as running only after a loopback connection to it has
 * succeeded. Constructors report failure through the state they leave behind, so callers check
 * ok() or running() before using the object.
 */
#include "tests/ssl/support/ssl_test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "common/err/err.h"
#include "common/lib/lib.h"
#include "tests/hostenroll/support/run_program.h"

extern char** environ;

namespace ssl_test {

namespace {

// These are absolute paths because posix_spawn does not search PATH and the availability check
// calls stat on the same strings.
constexpr const char* TIMEOUT_TOOL = "/usr/bin/timeout";
constexpr const char* GNUTLS_SERV = "/usr/bin/gnutls-serv";
constexpr const char* GNUTLS_CLI = "/usr/bin/gnutls-cli";

// The returned pointers refer to the strings' own storage, so the vector must stay alive and
// unchanged until the spawn call is over. The closing null is the end mark that an argv array
// needs.
std::vector<char*> argv_of(std::vector<std::string>& strings) {
    std::vector<char*> v;
    for (auto& s : strings) v.push_back(s.data());
    v.push_back(nullptr);
    return v;
}

// The current flags are read first so that setting O_NONBLOCK keeps the others.
void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

void start_engine() {
    // Tests may call this repeatedly: call_once runs the body a single time and makes concurrent
    // callers wait until it is done.
    static std::once_flag once;
    std::call_once(once, [] {
        LIB_init();
        LIB_load_error_texts();
        SSL_ENGINE_REGISTER();
    });
}

std::string fixture_path(const std::string& name) {
    const char* root = std::getenv("PROJECT_SOURCE_DIR");
    return std::string(root != nullptr ? root : ".") + "/tests/ssl/support/fixtures/" + name;
}

std::vector<uint8_t> read_fixture(const std::string& name) {
    std::ifstream in(fixture_path(name), std::ios::binary);
    EXPECT_TRUE(in.good()) << "missing fixture " << fixture_path(name);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool use_fixture_credentials(SSL_CTX* ctx, const std::string& fixture) {
    const std::vector<uint8_t> cert = read_fixture(fixture + ".cert.der");
    const std::vector<uint8_t> key = read_fixture(fixture + ".key.der");
    // The private key check comes last because it needs both the certificate and the key in place;
    // && stops at the first step that fails.
    return SSL_CTX_USE_CERTIFICATE_ASN1(ctx, cert.data(), static_cast<int32_t>(cert.size())) == 1 &&
           SSL_CTX_USE_RSAPRIVATEKEY_ASN1(ctx, key.data(), static_cast<int32_t>(key.size())) == 1 &&
           SSL_CTX_CHECK_PRIVATE_KEY(ctx) == 1;
}

// ---------------------------------------------------------------------------------------------

ConnectedPair::ConnectedPair(const SSL_METHOD* client_method, const SSL_METHOD* server_method,
                             const std::string& server_fixture) {
    // Each early return below leaves client and server null, which is what ok() tests. Descriptors
    // and contexts are stored in members as soon as they exist, so the destructor can release a
    // half-built pair.
    start_engine();
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
    client_fd = fds[0];
    server_fd = fds[1];
    set_nonblocking(client_fd);
    set_nonblocking(server_fd);
    client_ctx = SSL_CTX_NEW(client_method);
    server_ctx = SSL_CTX_NEW(server_method);
    if (client_ctx == nullptr || server_ctx == nullptr) return;
    if (!server_fixture.empty() && !use_fixture_credentials(server_ctx, server_fixture)) return;
    // The connections stay in locals until every step has succeeded, so the members never expose a
    // connection without its descriptor or role.
    SSL* c = SSL_NEW(client_ctx);
    SSL* s = SSL_NEW(server_ctx);
    if (c == nullptr || s == nullptr || !SSL_SET_FD(c, client_fd) || !SSL_SET_FD(s, server_fd) ||
        !SSL_BECOME_CLIENT(c) || !SSL_BECOME_SERVER(s)) {
        SSL_RELEASE(c);
        SSL_RELEASE(s);
        return;
    }
    client = c;
    server = s;
}

ConnectedPair::~ConnectedPair() {
    // Connections go before the contexts they were made from, and the descriptors close last, once
    // no connection uses them. A descriptor still at -1 was never opened.
    SSL_RELEASE(client);
    SSL_RELEASE(server);
    SSL_CTX_RELEASE(client_ctx);
    SSL_CTX_RELEASE(server_ctx);
    if (client_fd >= 0) close(client_fd);
    if (server_fd >= 0) close(server_fd);
}

bool ConnectedPair::pump_handshakes(int max_rounds) {
    if (!ok()) return false;
    bool client_done = false;
    bool server_done = false;
    for (int round = 0; round < max_rounds && !(client_done && server_done); ++round) {
        for (SSL* side : {client, server}) {
            // The reference picks this side's flag, so a side that has finished is skipped while
            // the other catches up.
            bool& done = side == client ? client_done : server_done;
            if (done) continue;
            const int r = SSL_DO_HANDSHAKE(side);
            if (r == 1) {
                done = true;
                continue;
            }
            // Wanting to read or write only means that the peer has to move first, so the loop
            // goes on to the other side. Any other reason ends the pump at once.
            const int why = SSL_CLASSIFY_RESULT(side, r);
            if (why != SSL_ERROR_WANT_READ && why != SSL_ERROR_WANT_WRITE) return false;
        }
    }
    return client_done && server_done;
}

// ---------------------------------------------------------------------------------------------

int free_loopback_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    // The zeroed address leaves the port at 0, which asks the kernel to pick a free one;
    // getsockname then tells which. A result of 0 means failure.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), length) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

int connect_loopback(int port) {
    // SOCK_CLOEXEC keeps the descriptor from leaking into programs the tests start later.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool gnutls_tools_available() {
    // The timeout program is checked as well, because both GnuTLS tools are started through it.
    struct stat st {};
    return stat(GNUTLS_SERV, &st) == 0 && stat(GNUTLS_CLI, &st) == 0 && stat(TIMEOUT_TOOL, &st) == 0;
}

GnutlsServer::GnutlsServer(const std::vector<std::string>& arguments, int life_seconds) {
    if (!gnutls_tools_available()) return;
    // The free port is released before the server binds it, so another process may take it in
    // between. Each of the up to five attempts therefore asks for a new port, and a nonzero port_
    // ends the loop.
    for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
        const int port = free_loopback_port();
        if (port == 0) continue;
        // With life_seconds 30 the command starts as "timeout -s KILL 30 gnutls-serv --port N",
        // followed by the caller's arguments.
        std::vector<std::string> args = {TIMEOUT_TOOL, "-s", "KILL", std::to_string(life_seconds), GNUTLS_SERV,
                                         "--port", std::to_string(port)};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv = argv_of(args);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard input, output and error all go to /dev/null, so the server cannot wait on the
        // test's input or mix its messages into the test output.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, TIMEOUT_TOOL, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // A failed spawn is not retried; a port clash shows up later, as a child that exits.
        if (rc != 0) return;
        // Up to ten seconds for the server to listen.
        for (int wait = 0; wait < 100; ++wait) {
            int status = 0;
            // WNOHANG makes this a poll. A match means the child has already exited and been
            // reaped, so pid is reset to keep the clean-up below from signalling a number that may
            // be reused.
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                break;
            }
            // An accepted connection is the sign of readiness. Only then are pid_ and port_ set,
            // both together.
            const int fd = connect_loopback(port);
            if (fd >= 0) {
                close(fd);
                pid_ = pid;
                port_ = port;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (port_ == 0 && pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
}

GnutlsServer::~GnutlsServer() {
    testrun::stop_process(pid_, std::chrono::seconds(5));  // timeout passes SIGTERM on to the server
}

RunResult run_gnutls_cli(const std::vector<std::string>& arguments, const std::string& input, int limit_seconds) {
    // GNU timeout reports 137, that is 128 plus signal 9, when the limit cuts a run short.
    std::vector<std::string> args = {TIMEOUT_TOOL, "-s", "KILL", std::to_string(limit_seconds), GNUTLS_CLI};
    args.insert(args.end(), arguments.begin(), arguments.end());
    const testrun::Result r = testrun::run(args, input);
    return RunResult{r.exit_code, r.out};
}

}  // namespace ssl_test
