// Pass phrases typed at the terminal: the prompt goes to standard error, the characters are read from
// /dev/tty (standard input when there is no terminal) with echo off. Terminating and stopping signals
// end the read with failure; the terminal settings and the previous signal handlers are restored on
// every way out.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "base/wipe.h"
#include "crypto/pem/pem.h"

namespace {

std::atomic<const char*> g_prompt{nullptr};

constexpr char kDefaultPrompt[] = "Enter PEM pass phrase:";
constexpr int kVerifyBufferSize = 512;

// Signals whose default action ends or stops the process: while the terminal's echo is off they end
// the read instead, so that the terminal is put back. Signals that are ignored by default (a child's
// end, a window resize) do not disturb the read.
constexpr int kCaughtSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGBUS,  SIGFPE,
                                  SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM,   SIGTERM, SIGTSTP, SIGTTIN,
                                  SIGTTOU, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS};
constexpr int kCaughtCount = static_cast<int>(sizeof kCaughtSignals / sizeof kCaughtSignals[0]);

volatile sig_atomic_t g_interrupted = 0;

void note_signal(int) { g_interrupted = 1; }

// The terminal (or standard input) with echo switched off and the caught signals blocked except while
// waiting for input, all undone by the destructor. Signals the process ignores stay ignored.
class QuietTerminal {
public:
    QuietTerminal() {
        fd_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd_ >= 0) owned_ = true;
        else fd_ = STDIN_FILENO;
        if (::tcgetattr(fd_, &saved_) == 0) {
            termios quiet = saved_;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            is_terminal_ = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
        }
        g_interrupted = 0;
        struct sigaction action {};
        action.sa_handler = note_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no restart: a signal interrupts the wait
        sigset_t caught;
        sigemptyset(&caught);
        for (int i = 0; i < kCaughtCount; ++i) {
            ::sigaction(kCaughtSignals[i], nullptr, &previous_[i]);
            installed_[i] = previous_[i].sa_handler != SIG_IGN;
            if (!installed_[i]) continue;
            ::sigaction(kCaughtSignals[i], &action, nullptr);
            sigaddset(&caught, kCaughtSignals[i]);
        }
        // Blocked outside the wait, so that a signal can only arrive while ppoll waits.
        ::pthread_sigmask(SIG_BLOCK, &caught, &original_mask_);
    }
    ~QuietTerminal() {
        if (is_terminal_) ::tcsetattr(fd_, TCSAFLUSH, &saved_);
        // A signal still pending is taken by our handler when the mask is restored; then the previous
        // handlers come back.
        ::pthread_sigmask(SIG_SETMASK, &original_mask_, nullptr);
        for (int i = 0; i < kCaughtCount; ++i)
            if (installed_[i]) ::sigaction(kCaughtSignals[i], &previous_[i], nullptr);
        if (owned_) ::close(fd_);
    }
    QuietTerminal(const QuietTerminal&) = delete;
    QuietTerminal& operator=(const QuietTerminal&) = delete;

    // One character; false at the end of the input, on an error or on a signal.
    bool read_char(char& c) {
        for (;;) {
            if (g_interrupted) return false;
            pollfd p{fd_, POLLIN, 0};
            if (::ppoll(&p, 1, nullptr, &original_mask_) < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            const ssize_t n = ::read(fd_, &c, 1);
            if (n == 1) return true;
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            return false;
        }
    }

private:
    int fd_ = -1;
    bool owned_ = false;
    bool is_terminal_ = false;
    termios saved_{};
    sigset_t original_mask_{};
    struct sigaction previous_[kCaughtCount] {};
    bool installed_[kCaughtCount] {};
};

// Reads one entry of at most size - 1 characters into buffer; CR counts as LF. The rest of a longer
// line is read and dropped. False on a signal or when the input ends before any line end.
bool read_entry(QuietTerminal& terminal, char* buffer, int size) {
    int n = 0;
    bool line_ended = false;
    char c;
    while (n < size - 1) {
        if (!terminal.read_char(c)) {
            buffer[n] = '\0';
            return n > 0 && !g_interrupted;
        }
        if (c == '\r') c = '\n';
        if (c == '\n') {
            line_ended = true;
            break;
        }
        buffer[n++] = c;
    }
    buffer[n] = '\0';
    while (!line_ended) {
        if (!terminal.read_char(c)) return !g_interrupted;
        line_ended = c == '\n' || c == '\r';
    }
    base::secure_wipe(&c, sizeof c);
    return true;
}

}  // namespace

void PEM_set_prompt(const char* prompt) { g_prompt.store(prompt); }
const char* PEM_get_prompt() { return g_prompt.load(); }

int CONSOLE_read_pass_phrase(char* buffer, char* verify_buffer, int size, const char* prompt, int verify) {
    if (!buffer || size < 1 || (verify && !verify_buffer)) return 1;
    bool ok;
    {
        QuietTerminal terminal;
        std::fputs(prompt ? prompt : "", stderr);
        std::fflush(stderr);
        ok = read_entry(terminal, buffer, size);
        if (ok && verify) {
            std::fprintf(stderr, "\nVerifying password - %s", prompt ? prompt : "");
            std::fflush(stderr);
            ok = read_entry(terminal, verify_buffer, size);
            if (ok && std::strcmp(buffer, verify_buffer) != 0) {
                std::fputs("\nVerify failure", stderr);
                ok = false;
            }
            base::secure_wipe(verify_buffer, static_cast<size_t>(size));
        }
        std::fputs("\n", stderr);
        std::fflush(stderr);
    }
    if (!ok) base::secure_wipe(buffer, static_cast<size_t>(size));
    return ok ? 0 : 1;
}

int PASS_PHRASE_read(char* buffer, int size, const char* prompt, int verify) {
    if (!prompt) prompt = PEM_get_prompt();
    char verify_buffer[kVerifyBufferSize];
    base::WipeOnExit wipe(verify_buffer);
    return CONSOLE_read_pass_phrase(buffer, verify_buffer, size < kVerifyBufferSize ? size : kVerifyBufferSize,
                                    prompt, verify);
}

int DEF_CB(char* buffer, int size, int verify) {
    const char* prompt = PEM_get_prompt();
    if (!prompt) prompt = kDefaultPrompt;
    for (;;) {
        if (PASS_PHRASE_read(buffer, size, prompt, verify) != 0) {
            ERR_add_error(ERR_LIB_PEM, PEM_F_DEF_CB, PEM_R_PROBLEMS_GETTING_PASSWORD);
            if (size > 0) base::secure_wipe(buffer, static_cast<size_t>(size));
            return -1;
        }
        const int length = static_cast<int>(std::strlen(buffer));
        if (length >= PEM_MIN_PASS_PHRASE) return length;
        std::fprintf(stderr, "pass phrase is too short, must be at least %d chars\n", PEM_MIN_PASS_PHRASE);
    }
}
