// Server handshakes per second: this engine's TLS 1.0 server beside a GnuTLS server, both met by the
// same GnuTLS client over a socket pair, with an RSA-2048 certificate, for RC4-SHA and AES128-SHA,
// full handshakes and handshakes that resume a cached session. After the runs the engine's rate is
// printed as a ratio of GnuTLS's for each case.
#include <benchmark/benchmark.h>
#include <gnutls/gnutls.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fstream>
#include <iterator>

#include "common/lib/lib.h"
#include "ssl/ssl.h"
#include "ssl/ssl_local.h"
#include "tests/ssl/server/gnutls_peer.h"

namespace {

using namespace servertest;

// The 2048-bit certtool fixture of the engine tests.
std::string fixture(const char* name) { return std::string(SSL_FIXTURES_DIR) + "/" + name; }

// Reads the file whole and in binary, as DER needs. A file that can't be opened gives an empty
// vector, not an error.
std::vector<uint8_t> read_fixture(const char* name) {
    std::ifstream in(fixture(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Returns a context that the caller must release, or null when the certificate or key is not
// accepted.
SSL_CTX* make_server_context() {
    // The benchmark library may call a benchmark function several times while it looks for an
    // iteration count, and there are eight cases, so the global setup is guarded to run once.
    static std::once_flag once;
    std::call_once(once, [] {
        LIB_init();
        SSL_ENGINE_REGISTER();
        gnutls_global_init();
    });
    SSL_CTX* ctx = SSL_CTX_NEW(TLSV1_SERVER_TABLE());
    const std::vector<uint8_t> cert = read_fixture("server2048.cert.der");
    const std::vector<uint8_t> key = read_fixture("server2048.key.der");
    if (!ctx || SSL_CTX_USE_CERTIFICATE_ASN1(ctx, cert.data(), int32_t(cert.size())) != 1 ||
        SSL_CTX_USE_RSAPRIVATEKEY_ASN1(ctx, key.data(), int32_t(key.size())) != 1) {
        SSL_CTX_RELEASE(ctx);
        return nullptr;
    }
    // Lets the context remember sessions for the resumed cases. Each call makes a new context, so
    // a session from an earlier run can't be counted on.
    SSL_CTX_COMMAND(ctx, SSL_CTRL_SET_SESS_CACHE_MODE, SSL_SESS_CACHE_SERVER, nullptr);
    return ctx;
}

// Keys look like "engine RC4-SHA full"; main builds the same strings to find the rates again.
std::map<std::string, double> g_rates;  // handshakes per second by case name
std::mutex g_rates_lock;

// The GnuTLS client side of one handshake over fd; the session data to resume is used when given,
// and the new session's data is kept.
bool client_handshake(int fd, const std::string& priority, std::vector<uint8_t>* session_data, bool resume) {
    gnutls_certificate_credentials_t credentials;
    gnutls_certificate_allocate_credentials(&credentials);
    gnutls_session_t session;
    gnutls_init(&session, GNUTLS_CLIENT);
    gnutls_priority_set_direct(session, priority.c_str(), nullptr);
    gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials);
    // Has to come before the handshake, since the session to resume is offered in the client's
    // first message.
    if (resume && !session_data->empty()) gnutls_session_set_data(session, session_data->data(), session_data->size());
    gnutls_transport_set_int(session, fd);
    int rc;
    do rc = gnutls_handshake(session);
    while (rc < 0 && !gnutls_error_is_fatal(rc));
    // Only a full handshake stores its session data. Resuming ones leave it alone, so all
    // iterations of a resumed case offer the session of the first handshake.
    if (rc == 0 && !resume) {
        gnutls_datum_t data{};
        if (gnutls_session_get_data2(session, &data) == 0) {
            session_data->assign(data.data, data.data + data.size);
            // gnutls_session_get_data2 allocates the data, and the caller has to free it.
            gnutls_free(data.data);
        }
    }
    gnutls_deinit(session);
    gnutls_certificate_free_credentials(credentials);
    return rc == 0;
}

// ---- this engine as the server ----

int engine_handshake(SSL_CTX* ctx, int fd) {
    // The descriptor and the server role must be set before the handshake starts. Returns the
    // engine's own result, 1 for success; closing fd is left to the caller.
    SSL* ssl = SSL_NEW(ctx);
    SSL_SET_FD(ssl, fd);
    SSL_BECOME_SERVER(ssl);
    const int rc = SSL_DO_HANDSHAKE(ssl);
    SSL_RELEASE(ssl);
    return rc;
}

// ---- GnuTLS as the server, with a session cache of its own ----

std::map<std::string, std::string> g_gnutls_cache;
// Keys and data are binary and may hold zero bytes, so the strings are built with explicit
// lengths. The map has no lock: only the server side uses it, and that runs on the benchmark's own
// thread.
int cache_store(void*, gnutls_datum_t key, gnutls_datum_t data) {
    g_gnutls_cache[std::string(reinterpret_cast<char*>(key.data), key.size)] =
        std::string(reinterpret_cast<char*>(data.data), data.size);
    return 0;
}
gnutls_datum_t cache_fetch(void*, gnutls_datum_t key) {
    gnutls_datum_t out{nullptr, 0};
    auto it = g_gnutls_cache.find(std::string(reinterpret_cast<char*>(key.data), key.size));
    if (it == g_gnutls_cache.end()) return out;
    // GnuTLS frees the returned data itself, so it must come from gnutls_malloc. For an unknown
    // key the null datum is returned instead, and the handshake goes on as a full one.
    out.data = static_cast<unsigned char*>(gnutls_malloc(it->second.size()));
    std::memcpy(out.data, it->second.data(), it->second.size());
    out.size = unsigned(it->second.size());
    return out;
}
int cache_remove(void*, gnutls_datum_t key) {
    g_gnutls_cache.erase(std::string(reinterpret_cast<char*>(key.data), key.size));
    return 0;
}

// Loads the certificate and key on the first call and shares them among all sessions from then on.
// gnutls_global_init has already run by then, through make_server_context.
gnutls_certificate_credentials_t gnutls_server_credentials() {
    static gnutls_certificate_credentials_t credentials = [] {
        gnutls_certificate_credentials_t c;
        gnutls_certificate_allocate_credentials(&c);
        gnutls_certificate_set_x509_key_file(c, fixture("server2048.cert.pem").c_str(),
                                             fixture("server2048.key.pem").c_str(), GNUTLS_X509_FMT_PEM);
        return c;
    }();
    return credentials;
}

int gnutls_server_handshake(const std::string& priority, int fd) {
    gnutls_session_t session;
    // Without tickets, a session can be resumed only by its ID, which sends the lookup through the
    // cache functions set below.
    gnutls_init(&session, GNUTLS_SERVER | GNUTLS_NO_TICKETS);
    gnutls_priority_set_direct(session, priority.c_str(), nullptr);
    gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, gnutls_server_credentials());
    gnutls_db_set_retrieve_function(session, cache_fetch);
    gnutls_db_set_store_function(session, cache_store);
    gnutls_db_set_remove_function(session, cache_remove);
    gnutls_transport_set_int(session, fd);
    int rc;
    do rc = gnutls_handshake(session);
    while (rc < 0 && !gnutls_error_is_fatal(rc));
    gnutls_deinit(session);
    // Turns GnuTLS's 0 for success into 1, so that both servers report success the same way;
    // errors stay negative.
    return rc == 0 ? 1 : rc;
}

enum class Impl { kEngine, kGnutls };

// Runs one case. `one` performs a single handshake between a new client thread and the chosen
// server on this thread, and the loop repeats it. The context is made before the loop and shared
// by the handshakes, so the engine's cached session lasts from one to the next.
void BM_ServerHandshake(benchmark::State& state, Impl impl, const char* suite, bool resume) {
    const std::string priority = gnutls_priority(suite);
    SSL_CTX* ctx = make_server_context();
    if (!ctx) {
        state.SkipWithError("no server context");
        return;
    }
    std::vector<uint8_t> session_data;
    auto one = [&](bool resuming) {
        int fds[2];
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
        bool client_ok = false;
        // Each side blocks while it waits for the other's messages, so the two can't share a
        // thread.
        std::thread client([&] { client_ok = client_handshake(fds[1], priority, &session_data, resuming); });
        const int rc = impl == Impl::kEngine ? engine_handshake(ctx, fds[0]) : gnutls_server_handshake(priority, fds[0]);
        // Closed before the join: if the server gave up early, a client still waiting for data
        // sees the end of the stream and returns, where otherwise the join could wait forever.
        close(fds[0]);
        // client_ok and session_data are written by the client thread without a lock; they may be
        // read only after this join.
        client.join();
        close(fds[1]);
        return rc == 1 && client_ok;
    };
    // A resumed case needs a session to resume, so one full handshake fills the cache and
    // session_data before the timing starts.
    if (resume && !one(false)) state.SkipWithError("first handshake failed");
    // A clock of its own, because main needs the rate after the runs and the library's figure goes
    // only to its report.
    const auto start = std::chrono::steady_clock::now();
    int64_t done = 0;
    for (auto _ : state) {
        if (!one(resume)) {
            state.SkipWithError("handshake failed");
            break;
        }
        ++done;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["handshakes/s"] = benchmark::Counter(double(done), benchmark::Counter::kIsRate);
    {
        std::lock_guard<std::mutex> lock(g_rates_lock);
        // A later run of the same case overwrites the earlier entry, so main prints the rate of
        // the last one. No measurable time gives 0, which main leaves out.
        g_rates[std::string(impl == Impl::kEngine ? "engine " : "gnutls ") + suite + (resume ? " resumed" : " full")] =
            seconds > 0 ? double(done) / seconds : 0;
    }
    SSL_CTX_RELEASE(ctx);
}

// The label makes the registered name unique; the other arguments go to BM_ServerHandshake. Real
// time is used because the client works on another thread, which this thread's processor time
// would not include.
#define SERVER_CASE(impl, label, suite, resume)                                                  \
    BENCHMARK_CAPTURE(BM_ServerHandshake, label, impl, suite, resume)->Unit(benchmark::kMillisecond)->UseRealTime()

SERVER_CASE(Impl::kEngine, engine_rc4_sha_full, "RC4-SHA", false);
SERVER_CASE(Impl::kGnutls, gnutls_rc4_sha_full, "RC4-SHA", false);
SERVER_CASE(Impl::kEngine, engine_aes128_sha_full, "AES128-SHA", false);
SERVER_CASE(Impl::kGnutls, gnutls_aes128_sha_full, "AES128-SHA", false);
SERVER_CASE(Impl::kEngine, engine_rc4_sha_resumed, "RC4-SHA", true);
SERVER_CASE(Impl::kGnutls, gnutls_rc4_sha_resumed, "RC4-SHA", true);
SERVER_CASE(Impl::kEngine, engine_aes128_sha_resumed, "AES128-SHA", true);
SERVER_CASE(Impl::kGnutls, gnutls_aes128_sha_resumed, "AES128-SHA", true);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nServer handshakes per second, this engine as a ratio of GnuTLS (above 1: faster):\n");
    for (const char* suite : {"RC4-SHA", "AES128-SHA"}) {
        for (const char* kind : {"full", "resumed"}) {
            // Must match the end of the key built in BM_ServerHandshake, spaces included:
            // "RC4-SHA" and "full" give "RC4-SHA full".
            const std::string tail = std::string(suite) + " " + kind;
            // For a case that did not run, for example because of a filter on the command line,
            // operator[] yields 0 and the check below drops the line. With 300 against 250
            // handshakes per second the ratio printed is 1.20.
            const double engine = g_rates["engine " + tail];
            const double gnutls = g_rates["gnutls " + tail];
            if (engine > 0 && gnutls > 0)
                std::printf("  %-20s engine %8.1f/s  gnutls %8.1f/s  ratio %.2f\n", tail.c_str(), engine, gnutls,
                            engine / gnutls);
        }
    }
    return 0;
}
