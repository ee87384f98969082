// A setup step for the tests: records that it ran, may print many lines, then ends as told.
//   deploygate_test_step NAME [--lines N] [--exit CODE | --signal NUMBER]
// The record is one line "NAME arg..." appended to $AGENT_ROOT/steps.log.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) return 100;
    std::string record = argv[1];
    for (int i = 2; i < argc; ++i) record += std::string(" ") + argv[i];
    const char* root = std::getenv("AGENT_ROOT");
    if (FILE* log = std::fopen((std::string(root ? root : ".") + "/steps.log").c_str(), "a")) {
        std::fprintf(log, "%s\n", record.c_str());
        std::fclose(log);
    }
    int code = 0;
    for (int i = 2; i + 1 < argc; i += 2) {
        const int value = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--lines") == 0) {
            for (int line = 0; line < value; ++line)
                std::printf("%s output line %d of a long log that fills any pipe\n", argv[1], line);
            std::fflush(stdout);
        } else if (std::strcmp(argv[i], "--exit") == 0) {
            code = value;
        } else if (std::strcmp(argv[i], "--signal") == 0) {
            signal(value, SIG_DFL);
            raise(value);
        }
    }
    return code;
}
