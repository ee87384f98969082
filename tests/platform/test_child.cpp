// A small program that the process tests start: it does one thing that a test can observe.
//   exit N          ends with exit code N
//   signal N        ends by signal N
//   args            writes each argument after the first two as "<length>:<bytes>\n"
//   spew N          writes N bytes to standard output
//   echo            copies standard input to standard output
//   cwd             writes its working directory
//   env NAME        writes the value of NAME, or "(unset)"
//   sleep MS        sleeps MS milliseconds
//   stderr TEXT     writes TEXT to standard error
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) return 100;
    std::string mode = argv[1];
    if (mode == "exit" && argc == 3) return std::atoi(argv[2]);
    if (mode == "signal" && argc == 3) {
        raise(std::atoi(argv[2]));
        return 101;
    }
    if (mode == "args") {
        for (int i = 2; i < argc; ++i) std::printf("%zu:%s\n", std::strlen(argv[i]), argv[i]);
        return 0;
    }
    if (mode == "spew" && argc == 3) {
        const int64_t n = std::atoll(argv[2]);
        std::string block(4096, 'x');
        for (int64_t done = 0; done < n;) {
            const int64_t k = std::min<int64_t>(n - done, int64_t(block.size()));
            block[0] = char('a' + (done / 4096) % 26);  // so that lost or reordered blocks show
            if (std::fwrite(block.data(), 1, size_t(k), stdout) != size_t(k)) return 102;
            done += k;
        }
        return 0;
    }
    if (mode == "echo") {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) std::fwrite(buf, 1, n, stdout);
        return 0;
    }
    if (mode == "cwd") {
        char buf[4096];
        if (!getcwd(buf, sizeof buf)) return 103;
        std::printf("%s", buf);
        return 0;
    }
    if (mode == "env" && argc == 3) {
        const char* v = std::getenv(argv[2]);
        std::printf("%s", v ? v : "(unset)");
        return 0;
    }
    if (mode == "sleep" && argc == 3) {
        usleep(useconds_t(std::atoi(argv[2])) * 1000);
        return 0;
    }
    if (mode == "stderr" && argc == 3) {
        std::fprintf(stderr, "%s", argv[2]);
        return 0;
    }
    return 100;
}
