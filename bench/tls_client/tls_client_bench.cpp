// This engine's TLS 1.0 client beside a libgnutls client against one gnutls-serv (RSA-2048 key):
// full handshakes per second and the throughput of 16 KiB records echoed back, for RC4-SHA and
// AES128-SHA, ending with the ratios ours / GnuTLS. gnutls-serv echoes lines of text, so every
// record written is one line.
#include <benchmark/benchmark.h>
#include <gnutls/gnutls.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "tests/ssl/client/client_peers.h"
#include "tests/ssl/client/loopback_namespace.h"

namespace {

using namespace client_peers;

// The largest plaintext a single TLS record may carry, so one write fills exactly one record.
constexpr size_t kRecord = 16 * 1024;

// One cipher suite under its two names: the engine's, which also labels the benchmark, and the
// GnuTLS priority string that selects the same suite.
struct Suite {
    const char* ours;
    const char* gnutls_priority;
};

// Each priority string starts from NONE, so the client offers only the one version, key exchange,
// cipher and MAC added after it. The array needs static storage because register_all hands out
// pointers to its elements, which are used later, when the benchmarks run.
const Suite kSuites[] = {
    {"RC4-SHA", "NONE:+VERS-TLS1.0:+RSA:+ARCFOUR-128:+SHA1:+COMP-NULL:+SIGN-ALL"},
    {"AES128-SHA", "NONE:+VERS-TLS1.0:+RSA:+AES-128-CBC:+SHA1:+COMP-NULL:+SIGN-ALL"},
};

// Port of the one server that both clients connect to; main sets it before the benchmarks run.
int g_port = 0;

// ---- ours

void ours_handshake(benchmark::State& state, const Suite* suite) {
    // Built once for all iterations; what the loop times is the connection, the handshake and the
    // release.
    Client client(TLSV1_CLIENT_TABLE(), suite->ours);
    for (auto _ : state) {
        if (!client.open(g_port) || client.handshake() != 1) {
            state.SkipWithError("handshake failed");
            break;
        }
        client.release();
    }
    // Counts handshakes as items. With no byte count set, the reporter falls back to
    // items_per_second.
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// Connects and shakes hands before the loop, so only the echo of records is timed.
void ours_bulk(benchmark::State& state, const Suite* suite) {
    Client client(TLSV1_CLIENT_TABLE(), suite->ours);
    if (!client.open(g_port) || client.handshake() != 1) {
        state.SkipWithError("handshake failed");
        return;
    }
    std::vector<uint8_t> out(kRecord, 0x5a), back(kRecord);
    // The filler 0x5a is no line end, so this last byte makes the record exactly one line for the
    // server to echo.
    out.back() = '\n';
    for (auto _ : state) {
        if (SSL_WRITE(client.ssl(), out.data(), int(kRecord)) != int(kRecord)) {
            state.SkipWithError("write failed");
            break;
        }
        // The echo may come back in pieces, say 10000 and then 6384 bytes. Reading on until all
        // 16384 are in keeps one record under way at a time and leaves nothing over for the next
        // iteration.
        for (size_t got = 0; got < kRecord;) {
            const int n = SSL_READ_DATA(client.ssl(), back.data() + got, int(kRecord - got));
            if (n <= 0) {
                state.SkipWithError("read failed");
                return;
            }
            got += size_t(n);
        }
    }
    // Counts each record once, although its bytes travel both ways.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kRecord));
}

// ---- GnuTLS

struct GnutlsClient {
    gnutls_certificate_credentials_t creds = nullptr;
    gnutls_session_t session = nullptr;
    int fd = -1;

    explicit GnutlsClient() { gnutls_certificate_allocate_credentials(&creds); }
    // The session goes first because it refers to the credentials, which must outlive it.
    ~GnutlsClient() {
        close_session();
        gnutls_certificate_free_credentials(creds);
    }
    // Starts by closing the previous session, so it can be called again on the same object. After
    // a failure, whatever was opened stays in the fields for the next close_session or the
    // destructor to release.
    bool open(const char* priority) {
        close_session();
        fd = ssl_test::connect_loopback(g_port);
        if (fd < 0 || gnutls_init(&session, GNUTLS_CLIENT) != 0) return false;
        gnutls_priority_set_direct(session, priority, nullptr);
        gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, creds);
        gnutls_transport_set_int(session, fd);
        int r;
        // A negative result that is not fatal, such as a warning alert, means the handshake can go
        // on, so it is called again; 0 or a fatal error ends the loop.
        do r = gnutls_handshake(session);
        while (r < 0 && !gnutls_error_is_fatal(r));
        return r == 0;
    }
    // Resets both fields after releasing them, so a second call does nothing.
    void close_session() {
        if (session) gnutls_deinit(session);
        session = nullptr;
        if (fd >= 0) close(fd);
        fd = -1;
    }
};

// The credentials are allocated once, outside the loop; each iteration makes a new session and
// connection.
void gnutls_handshake_bench(benchmark::State& state, const Suite* suite) {
    GnutlsClient client;
    for (auto _ : state) {
        if (!client.open(suite->gnutls_priority)) {
            state.SkipWithError("handshake failed");
            break;
        }
        client.close_session();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void gnutls_bulk(benchmark::State& state, const Suite* suite) {
    GnutlsClient client;
    if (!client.open(suite->gnutls_priority)) {
        state.SkipWithError("handshake failed");
        return;
    }
    std::vector<uint8_t> out(kRecord, 0x5a), back(kRecord);
    out.back() = '\n';
    for (auto _ : state) {
        if (gnutls_record_send(client.session, out.data(), kRecord) != ssize_t(kRecord)) {
            state.SkipWithError("write failed");
            break;
        }
        for (size_t got = 0; got < kRecord;) {
            const ssize_t n = gnutls_record_recv(client.session, back.data() + got, kRecord - got);
            if (n <= 0) {
                state.SkipWithError("read failed");
                // Returns instead of breaking, since a break would leave only the inner loop.
                return;
            }
            got += size_t(n);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kRecord));
}

void register_all() {
    for (const Suite& s : kSuites) {
        const std::string name = s.ours;
        // Real time is measured because much of a handshake or echo is spent waiting for the
        // server, a separate process whose work the client's processor time would miss. The
        // reporter cuts at the last slash: "handshake/RC4-SHA" is the case, "ours" the variant.
        benchmark::RegisterBenchmark(("handshake/" + name + "/ours").c_str(), ours_handshake, &s)->UseRealTime();
        benchmark::RegisterBenchmark(("handshake/" + name + "/gnutls").c_str(), gnutls_handshake_bench, &s)->UseRealTime();
        benchmark::RegisterBenchmark(("bulk16k/" + name + "/ours").c_str(), ours_bulk, &s)->UseRealTime();
        benchmark::RegisterBenchmark(("bulk16k/" + name + "/gnutls").c_str(), gnutls_bulk, &s)->UseRealTime();
    }
}

}  // namespace

int main(int argc, char** argv) {
    enter_loopback_namespace();
    bench_support::initialize_with_repetitions(argc, argv);

    // The certtool fixtures of tests/ssl/support (RSA-2048).
    setenv("PROJECT_SOURCE_DIR", BENCH_SOURCE_ROOT, 0);
    ssl_test::start_engine();
    gnutls_global_init();
    // Allows both suites, so each client's own offer decides which one is used. --nodb turns off
    // the server's resumption database. The handle is held until main returns, past the last
    // benchmark.
    const auto server = gnutls_echo_server("NORMAL:-VERS-ALL:+VERS-TLS1.0:+ARCFOUR-128:+AES-128-CBC:+RSA:+SHA1:%COMPAT",
                                           {"-a", "--nodb"}, "server2048", 3600);
    if (!server->running()) {
        std::fprintf(stderr, "gnutls-serv did not start\n");
        return 1;
    }
    g_port = server->port();
    register_all();
    // Must equal the last part of the yardstick's benchmark names, or no ratio is printed.
    bench_support::RatioReporter reporter("gnutls");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios("ours / GnuTLS client (same gnutls-serv, same run)");
    benchmark::Shutdown();
    gnutls_global_deinit();
    return 0;
}
