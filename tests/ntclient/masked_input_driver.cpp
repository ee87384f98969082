// Reads one masked input from its terminal, as the tools do, for the terminal tests: prints
// "Passcode: ", calls ReadMaskedInput, and reports the result on file descriptor 3 as
// "<count>\n<text>". With "--job" it plays a shell: the reading runs in a child of its own process
// group in the terminal's foreground (so that a stop signal really stops it), whose process id is
// reported first as "pid <n>\n"; the driver ends as the child ends.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ntclient/src/PasscodeInteraction/masked_input.h"
#include "platform/win32/text.h"

namespace {

void report(const std::string& text) {
    ssize_t n = write(3, text.data(), text.size());
    (void)n;
}

int read_once() {
    char16_t buffer[kMaskedInputBufferChars];
    std::fputs("Passcode: ", stdout);
    std::fflush(stdout);
    const int n = ReadMaskedInput(buffer);
    std::string text = n >= 0 ? win32::to_utf8(win32::view(buffer)) : "";
    report(std::to_string(n) + "\n" + text);
    SecureWipe(buffer, sizeof buffer);
    SecureWipe(text.data(), text.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--job") != 0) return read_once();

    pid_t child = fork();
    if (child < 0) return 2;
    if (child == 0) {
        setpgid(0, 0);
        signal(SIGTTOU, SIG_IGN);
        tcsetpgrp(STDIN_FILENO, getpgrp());
        signal(SIGTTOU, SIG_DFL);
        report("pid " + std::to_string(getpid()) + "\n");
        return read_once();
    }
    setpgid(child, child);
    signal(SIGTTOU, SIG_IGN);
    tcsetpgrp(STDIN_FILENO, child);
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
