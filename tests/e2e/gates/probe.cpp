// A program that launchgate starts in the tests: it records who it runs as and its environment,
// then waits (at most 30 seconds) for a release file before it records that it ends, so that a
// test can see that launchgate did not wait for it.
//
//   gates_probe RECORD-FILE [RELEASE-FILE]
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::vector<std::string> lines;
    struct passwd* pw = getpwuid(geteuid());
    lines.push_back(std::string("host-user=") + (pw ? pw->pw_name : std::to_string(geteuid()).c_str()));
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::sort(env.begin(), env.end());
    for (const std::string& e : env) lines.push_back("env " + e);
    for (int i = 2; i < argc; ++i) lines.push_back(std::string("arg ") + argv[i]);
    lines.push_back("started");
    {
        std::ofstream out(argv[1], std::ios::app);
        for (const std::string& l : lines) out << l << '\n';
    }
    if (argc >= 3) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (access(argv[2], F_OK) != 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ofstream(argv[1], std::ios::app) << "ended\n";
    return 0;
}
