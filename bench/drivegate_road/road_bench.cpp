// drivegate mapping a drive for alice, whose passcode is on its command line, measured from process
// start to exit on a fresh emulated agent host with the stand-ins of credbroker, authcore, NetApi32
// and net installed: once with the registry as the tools leave it (a few kilobytes), and with the
// machine's hive grown to 32 MiB less 1 KiB, just under the largest the registry reads. drivegate
// asks the registry a hundred-odd questions on its road, so the large hive shows what each of them
// costs in reading the hive: once when the hive last changed more than the kept file's margin before
// the run (its parsed tree is kept after the first question), and once when it changed just before
// (each question reads it again until the margin has passed).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/grown_hive.h"
#include "bench/support/run_program.h"
#include "platform/win32/host_file.h"
#include "platform/win32/machine.h"
#include "platform/win32/registry.h"
#include "platform/win32/registry_store.h"

namespace {

namespace fs = std::filesystem;

std::string g_bin, g_root;

void write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

bool set_string(HKEY root, const char* key, const char* name, const std::string& text) {
    HKEY k = nullptr;
    if (RegCreateKeyExA(root, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS)
        return false;
    const bool set = RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                    DWORD(text.size() + 1)) == ERROR_SUCCESS;
    RegCloseKey(k);
    return set;
}

// The emulated host of the demonstration: domain CORP, alice's passcode and the password it
// releases, net taking that password, the session's logon values.
bool set_up() {
    char exe[4096] = {};
    if (readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) return false;
    g_bin = fs::path(exe).parent_path();
    char pattern[] = "/tmp/drivegate-bench.XXXXXX";
    if (!mkdtemp(pattern)) return false;
    g_root = pattern;
    setenv("AGENT_ROOT", g_root.c_str(), 1);
    if (!win32::ensure_machine()) return false;
    const std::string system = win32::host_path("C:\\WINDOWS\\system32");
    std::error_code ec;
    for (const char* module : {"credbroker.dll", "authcore.dll", "NetApi32.dll"})
        fs::copy_file(g_bin + "/../lib/" + module, system + "/" + module, ec);
    fs::copy_file(g_bin + "/net_standin", system + "/net.exe", ec);
    write(g_root + "/network/network.ini", "[Workstation]\nLanGroup = CORP\n");
    write(system + "/credbroker.ini",
          "[User alice]\nDomain = CORP\nPasscode = 12345678\nPassword = Alice-Winter-2024\n");
    write(system + "/authcore.ini", "[Agent]\nStartup = 0\n");
    write(system + "/net.ini", "[Net]\nAnswers = check\nPassword = Alice-Winter-2024\n");
    HKEY k = nullptr;
    DWORD logon_type = 1;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Volatile Environment", 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &k, nullptr) != ERROR_SUCCESS)
        return false;
    RegSetValueExA(k, "QuorvidLogonType", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&logon_type), 4);
    RegCloseKey(k);
    // The machine's hive as the tools leave it: one earlier answer in the cache of principal names.
    return set_string(HKEY_CURRENT_USER, "Volatile Environment", "QuorvidUserDomain", "CORP") &&
           set_string(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zor Zirudire\\Zor Pallister\\CurrentVersion\\UPNMap",
                      "bob@corp.example.com", "CORP\\bob");
}

// Which hive changed when, before a run of the large case.
enum class HiveChange { past_the_margin, just_before };

void drivegate_road(benchmark::State& state, HiveChange change = HiveChange::past_the_margin) {
    const std::vector<std::string> argv = {g_bin + "/drivegate", "Z:", "\\\\FILES\\projects",
                                           "/passcode:12345678", "/user:CORP\\alice"};
    const std::string hive = g_root + "/registry/HKLM.reg";
    if (change == HiveChange::past_the_margin)
        std::this_thread::sleep_for(std::chrono::seconds(win32::kKeptFileMarginSeconds + 1));
    for (auto _ : state) {
        if (change == HiveChange::just_before) {
            // The hive's times set to the present, as a change made just before the run sets them.
            state.PauseTiming();
            if (utimensat(AT_FDCWD, hive.c_str(), nullptr, 0) != 0) {
                state.SkipWithError("the hive's times could not be set");
                break;
            }
            state.ResumeTiming();
        }
        const int code = bench_support::run_program(argv, (g_root + "/drivegate.out").c_str());
        if (code != 0) {
            state.SkipWithError(("drivegate ended with exit code " + std::to_string(code)).c_str());
            break;
        }
    }
    std::error_code ec;
    state.counters["hive_bytes"] = double(fs::file_size(g_root + "/registry/HKLM.reg", ec));
}

void BM_DrivegateRoad_UsualHive(benchmark::State& state) { drivegate_road(state); }
BENCHMARK(BM_DrivegateRoad_UsualHive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// The hive is grown once, by the first of the two cases that needs it.
bool large_hive() {
    static const bool grown = bench_support::grow_machine_hive(win32::detail::kMaxHiveBytes - 1024);
    return grown;
}

void BM_DrivegateRoad_HiveOf32MiBLess1KiB(benchmark::State& state) {
    if (!large_hive()) {
        state.SkipWithError("the hive could not be grown");
        return;
    }
    drivegate_road(state);
}
BENCHMARK(BM_DrivegateRoad_HiveOf32MiBLess1KiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_DrivegateRoad_HiveOf32MiBLess1KiBChangedJustBefore(benchmark::State& state) {
    if (!large_hive()) {
        state.SkipWithError("the hive could not be grown");
        return;
    }
    drivegate_road(state, HiveChange::just_before);
}
BENCHMARK(BM_DrivegateRoad_HiveOf32MiBLess1KiBChangedJustBefore)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    int status = 0;
    if (set_up()) {
        benchmark::RunSpecifiedBenchmarks();
    } else {
        std::fprintf(stderr, "drivegate road bench: the emulated host could not be set up\n");
        status = 1;
    }
    if (!g_root.empty()) fs::remove_all(g_root);
    return status;
}
