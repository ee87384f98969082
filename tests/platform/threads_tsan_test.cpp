// The layer's shared state (handle table, registry cycle, last error) used from several threads.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/win32/files.h"
#include "platform/win32/process.h"
#include "platform/win32/registry.h"
#include "tests/platform/temp_root.h"

namespace {

// Four threads create the same key, write and read back their own values, and pass a byte through
// a pipe, so the registry and the handle table are used at the same time. The main thread then
// counts what was stored.
TEST(Threads, RegistryHandlesAndLastErrorFromManyThreads) {
    TempAgentRoot root;
    constexpr int kThreads = 4, kValues = 15;
    std::vector<std::thread> threads;
    // Each thread touches only its own element, so no lock is needed, and the main thread reads
    // them after the joins. Failures are counted here and asserted at the end.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            // A different code in each thread. The successful calls that follow must leave it
            // alone, or the check at the end of the thread fails.
            SetLastError(DWORD(1000 + t));
            HKEY k = nullptr;
            if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                                nullptr) != ERROR_SUCCESS) {
                ++failures[t];
                return;
            }
            for (int i = 0; i < kValues; ++i) {
                // The thread number in the name keeps threads from overwriting one another: thread
                // 2 stores 207 as "t2v7".
                std::string name = "t" + std::to_string(t) + "v" + std::to_string(i);
                DWORD v = DWORD(t * 100 + i), back = 0, size = 4;
                if (RegSetValueExA(k, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4) != ERROR_SUCCESS ||
                    RegQueryValueExA(k, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&back), &size) !=
                        ERROR_SUCCESS ||
                    back != v)
                    ++failures[t];
                HANDLE rd, wr;
                DWORD n = 0;
                char c = 0;
                // A fresh pipe in each round makes the threads take and release handles while the
                // others do the same.
                if (!CreatePipe(&rd, &wr, nullptr, 0) || !WriteFile(wr, "x", 1, &n, nullptr) ||
                    !ReadFile(rd, &c, 1, &n, nullptr) || c != 'x')
                    ++failures[t];
                CloseHandle(rd);
                CloseHandle(wr);
            }
            RegCloseKey(k);
            if (GetLastError() != DWORD(1000 + t)) ++failures[t];  // each thread keeps its own
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << t;
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared", 0, KEY_READ, &k), ERROR_SUCCESS);
    DWORD values = 0;
    RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                     nullptr);
    // Four threads with 15 names each make 60; a smaller count means that one thread's write undid
    // another's.
    EXPECT_EQ(values, DWORD(kThreads * kValues));
    RegCloseKey(k);
}

}  // namespace
