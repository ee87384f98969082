// hostenroll -conf on loopback, process start to exit, against the admin test server (GnuTLS back
// end), beside the same exchange (requests 1, 50, 16, 15, 21, 19, 20, 2) made by a libgnutls client
// in a process of its own; the ratio of the two is printed at the end.
//
// The fixture is a fresh emulated agent host in a temporary folder, with an admin test server on
// 127.0.0.13. Without a working TLS engine hostenroll cannot finish, and its benchmark says so.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/run_program.h"
#include "hostenroll/config/qvconf_record.h"
#include "platform/win32/machine.h"
#include "tools/adminserver/gnutls_client.h"

namespace {

// Set by set_up and read by the benchmarks and tear_down. An empty g_root means that no folder was
// made.
std::string g_bin, g_root, g_cert;
uint16_t g_port = 0;
// Stays -1 until the server is started; tear_down signals positive values only.
pid_t g_server = -1;

// A file that cannot be opened reads as an empty string, which lets set_up poll for the server's
// output before it exists.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

using bench_support::run_program;

// Builds the fixture in the order its parts depend on each other: folder and AGENT_ROOT, emulated
// machine, credentials, server, and last the record that names the server's port. On false, what
// was already made stays in the globals for tear_down to remove.
bool set_up() {
    char exe[4096] = {};
    // readlink writes no terminator; the zeroed array and the byte held back supply it.
    if (readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) return false;
    g_bin = std::filesystem::path(exe).parent_path();
    char pattern[] = "/tmp/road-bench.XXXXXX";
    // mkdtemp replaces the X characters in place and creates the folder, so the pattern has to be
    // a writable array.
    if (!mkdtemp(pattern)) return false;
    g_root = pattern;
    setenv("AGENT_ROOT", g_root.c_str(), 1);
    if (!win32::ensure_machine()) return false;
    const std::string server = g_root + "/adminserver";
    if (run_program({"/bin/bash", std::string(PROJECT_SOURCE_DIR) + "/tools/adminserver/make_credentials.sh",
             server}) != 0)
        return false;
    g_cert = read_text(server + "/server.cer");
    const std::string system = win32::host_path("C:\\WINDOWS\\system32");
    std::filesystem::copy_file(server + "/server.cer", system + "/server.cer");
    std::filesystem::create_directories(system + "/drivers/etc");
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    std::ofstream(system + "/drivers/etc/hosts")
        << "127.0.0.99 " << name << ".example.com " << name << "\n";
    std::ofstream(server + "/state.ini")
        << "[failover]\ncurrent = 0\n1 = primary.example.com, 127.0.0.13, 127.0.0.23\n";

    // A free port: the server takes one, says which, and the record names it.
    if (run_program({g_bin + "/adminserver", "--address", "127.0.0.13", "--port", "0", "--cert",
             server + "/server.cer", "--key", server + "/server.key", "--data", server},
            (server + "/out.txt").c_str(), false, &g_server) != 0)
        return false;
    // Waits up to 250 times 20 ms, about five seconds, for the server to say that it is listening.
    // Running out of time is not an error here; the search for the address below decides.
    for (int i = 0; i < 250 && read_text(server + "/out.txt").find("listening") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string said = read_text(server + "/out.txt");
    const size_t colon = said.find("127.0.0.13:");
    if (colon == std::string::npos) return false;
    g_port = uint16_t(std::stoi(said.substr(colon + 11)));

    // Starts zeroed, so that a field not set below is written as zero.
    QVConfigRecord r{};
    r.version = kQVConfigVersion;
    r.version_extended = kQVConfigVersionExtended;
    r.use_slave = 1;
    r.acmmaxretries = 3;
    r.acmbasetimeout = 5;
    r.acmport = 5600;
    r.admin_port = g_port;
    std::strcpy(r.acmservice, "qvacm");
    // Name and address share index 3 and have to name the server started above; inet_addr returns
    // the address in network byte order.
    std::strcpy(r.server_name[3], "primary.example.com");
    r.server_addr[3] = inet_addr("127.0.0.13");
    int error_number = 0;
    return QVWriteConfigRecord("C:\\WINDOWS\\system32\\qvconf.rec", r, &error_number) == 0;
}

// Works after a set_up that stopped at any point. The test of g_server matters: kill with -1 would
// signal every process the user may signal. The server is waited for before its data folder is
// removed.
void tear_down() {
    if (g_server > 0) {
        kill(g_server, SIGTERM);
        waitpid(g_server, nullptr, 0);
    }
    if (!g_root.empty()) std::filesystem::remove_all(g_root);
}

// The exchange of hostenroll -conf, made with GnuTLS: 0 when every request was answered with 0.
int gnutls_exchange(uint16_t port, const std::string& cert) {
    adminserver::GnutlsAdminClient client;
    if (!client.connect("127.0.0.13", port, cert)) return 1;
    // Request 1 gives the client's name; the others carry a realm handle instead. The first status
    // other than 0 ends the exchange.
    if (client.status_of("(TOLV_ADM_SRV:(client_name:\"bench\")(adm_req_type:1))") != 0) return 1;
    for (int number : {50, 16, 15, 21, 19, 20, 2}) {
        if (client.status_of("(TOLV_ADM_SRV:(realm_handle:4711)(adm_req_type:" +
                             std::to_string(number) + "))") != 0)
            return 1;
    }
    return 0;
}

// Each iteration is a whole child process, from start to exit. A failure stops the loop and marks
// the run as an error, which keeps it out of the ratio.
void BM_HostenrollConf(benchmark::State& state) {
    for (auto _ : state) {
        const int code = run_program({g_bin + "/hostenroll", "-conf"});
        if (code != 0) {
            state.SkipWithError(("hostenroll -conf ended with exit code " + std::to_string(code) +
                                 " (is the TLS engine linked?)")
                                    .c_str());
            break;
        }
    }
}
// The work is done in a child, so wall time is measured, not this process's CPU time. UseRealTime
// also adds "/real_time" to the reported name, which main looks up.
BENCHMARK(BM_HostenrollConf)->Unit(benchmark::kMillisecond)->UseRealTime();

// Starts this same executable with --exchange, so that this side pays for a process start as
// hostenroll does. The executable has to keep the name hostenroll_road_bench.
void BM_GnutlsClientConf(benchmark::State& state) {
    const std::string self = g_bin + "/hostenroll_road_bench";
    for (auto _ : state) {
        if (run_program({self, "--exchange", std::to_string(g_port), g_root + "/adminserver/server.cer"}) != 0) {
            state.SkipWithError("the GnuTLS exchange failed");
            break;
        }
    }
}
BENCHMARK(BM_GnutlsClientConf)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each benchmark's real time per iteration for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (!r.error_occurred && r.iterations > 0) times[r.benchmark_name()] = r.GetAdjustedRealTime();
        // The base class still prints the usual table.
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    // Comes before Initialize and set_up: the child started by BM_GnutlsClientConf makes the
    // exchange with the parent's server and must not build a fixture of its own.
    if (argc == 4 && std::string(argv[1]) == "--exchange")
        return gnutls_exchange(uint16_t(std::stoi(argv[2])), read_text(argv[3]));
    benchmark::Initialize(&argc, argv);
    if (!set_up()) {
        std::fprintf(stderr, "road bench: the fixture could not be set up\n");
        // set_up may have made the folder or started the server before it failed.
        tear_down();
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto ours = reporter.times.find("BM_HostenrollConf/real_time");
    const auto theirs = reporter.times.find("BM_GnutlsClientConf/real_time");
    // Both benchmarks report in milliseconds, so the times divide directly: 30 ms against 20 ms
    // prints 1.50, hostenroll taking half as long again.
    if (ours != reporter.times.end() && theirs != reporter.times.end() && theirs->second > 0)
        std::printf("hostenroll -conf / GnuTLS client exchange: %.2f\n", ours->second / theirs->second);
    else
        std::printf("hostenroll -conf / GnuTLS client exchange: no ratio (a side did not run)\n");
    tear_down();
    return 0;
}
