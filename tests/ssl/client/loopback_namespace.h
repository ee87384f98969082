// gnutls-serv listens on every interface it finds. Before any test runs, the test program moves
// itself into a network namespace of its own whose only interface is loopback, when the system
// allows one (unshare and ip present, permission granted); otherwise it runs as it is, and the peer
// is reachable only for the few seconds a test runs.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace client_peers {

inline bool enter_loopback_namespace() {
    if (std::getenv("TLSCLIENT_LOOPBACK_ONLY")) return true;
    if (std::system("unshare --net sh -c 'ip link set lo up' >/dev/null 2>&1") != 0) return false;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args = {"unshare", "--net", "sh", "-c", "ip link set lo up && exec \"$0\" \"$@\""};
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return false;
    self[n] = 0;
    args.emplace_back(self);
    // The program's own arguments (its first is its name, replaced by the real path above).
    size_t start = cmdline.find('\0');
    while (start != std::string::npos && start + 1 < cmdline.size()) {
        const size_t end = cmdline.find('\0', start + 1);
        args.push_back(cmdline.substr(start + 1, end - start - 1));
        start = end;
    }
    setenv("TLSCLIENT_LOOPBACK_ONLY", "1", 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp("unshare", argv.data());
    unsetenv("TLSCLIENT_LOOPBACK_ONLY");
    return false;
}

}  // namespace client_peers
