#include "platform/win32/console.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string>

#include "platform/win32/text.h"

namespace {

// The signals after which the process ends or stops with the terminal in whatever mode it is in,
// unless the terminal is put back first. Signals of a crash are left to their own handlers.
constexpr int kEndingSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2};
constexpr int kStoppingSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};
constexpr int kMaxSignal = 65;

// State shared with the signal handlers: written only while no handler of ours is installed.
struct termios g_saved;
struct termios g_raw;
volatile sig_atomic_t g_active = 0;
int g_depth = 0;
struct sigaction g_old[kMaxSignal];
bool g_installed[kMaxSignal];

// Sets the terminal mode without being stopped by SIGTTOU when the process is in the background.
void set_mode(const struct termios& mode) {
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    while (tcsetattr(STDIN_FILENO, TCSANOW, &mode) != 0 && errno == EINTR) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void install(int sig, void (*handler)(int)) {
    struct sigaction sa{};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
}

// Ending signal: terminal back, then the signal's own course. Only default dispositions are
// replaced, so raising it again with the default ends the process when this handler returns.
void on_ending_signal(int sig) {
    const int saved_errno = errno;
    if (g_active) set_mode(g_saved);
    signal(sig, SIG_DFL);
    raise(sig);
    errno = saved_errno;
}

// Stopping signal: terminal back, stop right here, and once continued (or when the system drops
// the stop, as it does for a process group that no shell controls) raw mode again.
void on_stopping_signal(int sig) {
    const int saved_errno = errno;
    if (g_active) set_mode(g_saved);
    signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);  // the process stops inside this call
    install(sig, on_stopping_signal);
    if (g_active) set_mode(g_raw);
    errno = saved_errno;
}

// Catches a signal only where its disposition is the default one: ignored signals stay ignored and
// a handler that the program installed itself stays in place.
void catch_signal(int sig, void (*handler)(int)) {
    g_installed[sig] = false;
    if (sigaction(sig, nullptr, &g_old[sig]) != 0) return;
    if (g_old[sig].sa_handler != SIG_DFL || (g_old[sig].sa_flags & SA_SIGINFO)) return;
    install(sig, handler);
    g_installed[sig] = true;
}

void release_signal(int sig) {
    if (g_installed[sig]) sigaction(sig, &g_old[sig], nullptr);
    g_installed[sig] = false;
}

int read_byte() {
    unsigned char b;
    for (;;) {
        ssize_t n = read(STDIN_FILENO, &b, 1);
        if (n == 1) return b;
        if (n < 0 && errno == EINTR) continue;
        return -1;
    }
}

thread_local std::deque<char16_t> t_pending_units;

}  // namespace

namespace win32 {

RawConsoleInput::RawConsoleInput() {
    if (g_depth++ > 0 || !isatty(STDIN_FILENO)) return;
    struct termios mode;
    if (tcgetattr(STDIN_FILENO, &mode) != 0) return;
    g_saved = mode;
    g_raw = mode;
    g_raw.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    g_raw.c_iflag &= ~tcflag_t(ICRNL | INLCR | IGNCR | IXON);
    g_raw.c_cc[VMIN] = 1;
    g_raw.c_cc[VTIME] = 0;
    // Handlers first, so that no moment exists in which the terminal is raw and a signal would
    // leave it so.
    g_active = 1;
    for (int sig : kEndingSignals) catch_signal(sig, on_ending_signal);
    for (int sig : kStoppingSignals) catch_signal(sig, on_stopping_signal);
    set_mode(g_raw);
    switched_ = true;
}

RawConsoleInput::~RawConsoleInput() {
    --g_depth;
    if (!switched_) return;
    set_mode(g_saved);
    g_active = 0;
    for (int sig : kEndingSignals) release_signal(sig);
    for (int sig : kStoppingSignals) release_signal(sig);
}

}  // namespace win32

int _getch() {
    win32::RawConsoleInput raw;
    return read_byte();
}

int _getwch() {
    if (!t_pending_units.empty()) {
        char16_t u = t_pending_units.front();
        t_pending_units.pop_front();
        return u;
    }
    win32::RawConsoleInput raw;
    int b = read_byte();
    if (b < 0) return WEOF_UNIT;
    std::string bytes(1, char(b));
    // The length a lead byte announces; the sequence ends early at a byte that cannot continue it.
    size_t need = b >= 0xC2 && b <= 0xDF ? 1 : b >= 0xE0 && b <= 0xEF ? 2 : b >= 0xF0 && b <= 0xF4 ? 3 : 0;
    while (need-- > 0) {
        int c = read_byte();
        if (c < 0) break;
        bytes += char(c);
        if ((c & 0xC0) != 0x80) break;
    }
    for (char16_t u : win32::to_utf16(bytes)) t_pending_units.push_back(u);
    if (t_pending_units.empty()) return WEOF_UNIT;
    char16_t u = t_pending_units.front();
    t_pending_units.pop_front();
    return u;
}
