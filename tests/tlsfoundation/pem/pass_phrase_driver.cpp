// The program the pass-phrase tests drive on a pseudo-terminal. It asks for a pass phrase the way the
// argument says and reports on descriptor 3 what it got, whether the terminal's echo is back on, and
// whether its own SIGINT handler is back in place.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/err/err.h"
#include "crypto/pem/pem.h"

namespace {

void own_handler(int) {}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "default";
    struct sigaction own {};
    own.sa_handler = own_handler;
    sigemptyset(&own.sa_mask);
    sigaction(SIGINT, &own, nullptr);

    char buffer[PEM_PASS_PHRASE_MAX] = {};
    int result;
    if (mode == "default") {
        result = DEF_CB(buffer, sizeof buffer, 0);
    } else if (mode == "verify") {
        result = PASS_PHRASE_read(buffer, sizeof buffer, "Phrase:", 1);
    } else {  // "short": a buffer of 8 bytes
        result = PASS_PHRASE_read(buffer, 8, "Phrase:", 0);
    }

    struct sigaction now {};
    sigaction(SIGINT, nullptr, &now);
    termios t {};
    const int echo = tcgetattr(STDIN_FILENO, &t) == 0 ? (t.c_lflag & ECHO ? 1 : 0) : -1;
    const uint32_t error = ERR_peek_oldest();
    char report[1200];
    const int n = std::snprintf(report, sizeof report, "result=%d phrase=[%s] echo=%d handler=%s reason=%d\n", result,
                                buffer, echo, now.sa_handler == own_handler ? "restored" : "changed",
                                ERR_GET_REASON(error));
    if (write(3, report, size_t(n)) != n) return 2;
    return 0;
}
