// Masked input in a real terminal: a pseudo-terminal drives masked_input_driver. The screen shows
// only '*' (and the erasing "\b \b"), never a typed character; Backspace and Ctrl-C behave as in the
// key table; and the terminal is exactly as it was afterwards - after Enter, after Ctrl-C, after a
// signal that ends the program, and around a stop and continue.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ntclient/secret_scan.h"

namespace {

using namespace std::chrono_literals;

std::string driver_path() {
    const char* b = std::getenv("PROJECT_BINARY_DIR");
    return std::string(b ? b : ".") + "/bin/masked_input_driver";
}

bool same_mode(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// The driver on a new pseudo-terminal. The test keeps the terminal's own end open, so its mode can
// be read at any time, also after the driver has ended.
class Terminal {
public:
    explicit Terminal(bool job = false) {
        EXPECT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(tcgetattr(slave_, &before_), 0);
        int result[2];
        EXPECT_EQ(pipe(result), 0);
        const std::string path = driver_path();
        pid_ = fork();
        if (pid_ == 0) {
            close(master_);
            close(result[0]);
            dup2(result[1], 3);
            // The signals the tests send act as they would for a program a person started.
            for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGTSTP}) signal(sig, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            login_tty(slave_);
            if (job) execl(path.c_str(), path.c_str(), "--job", static_cast<char*>(nullptr));
            else execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(result[1]);
        result_ = result[0];
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~Terminal() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(master_);
        close(slave_);
        close(result_);
    }

    // Waits until echo is off (raw mode) or on again.
    bool wait_echo(bool on) {
        for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
            termios t;
            if (tcgetattr(slave_, &t) == 0 && bool(t.c_lflag & ECHO) == on) return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }
    void type(const std::string& keys) {
        for (char c : keys) {  // one key at a time, as a person types
            ASSERT_EQ(write(master_, &c, 1), 1);
            std::this_thread::sleep_for(1ms);
        }
    }
    // Waits until the driver has shown `text` (its masking of keys it has read). A signal sent
    // before the driver read the typed keys would race the terminal's own input processing, which
    // runs apart from the writer: keys it handles after the terminal is restored are echoed.
    bool wait_screen(const std::string& text) {
        for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
            const std::string now = screen();
            const size_t prompt = now.find("Passcode: ");
            if (prompt != std::string::npos && now.find(text, prompt) != std::string::npos) return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }
    // Everything the driver wrote to the terminal so far.
    std::string screen() {
        char buf[4096];
        for (;;) {
            ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) break;
            screen_.append(buf, size_t(n));
        }
        return screen_;
    }
    // The driver's wait status, once it has ended (or -1 after 10 seconds).
    int wait_end() {
        for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                ended_ = true;
                return status;
            }
            std::this_thread::sleep_for(2ms);
        }
        return -1;
    }
    // What the driver reported on descriptor 3 (read to its end once the driver has ended).
    std::string report() {
        std::string out;
        char buf[256];
        for (;;) {
            pollfd p{result_, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0) break;
            ssize_t n = read(result_, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, size_t(n));
        }
        return out;
    }
    // The first line the job-mode driver reports: the reading child's process id.
    pid_t reader_pid() {
        std::string line;
        char c;
        while (read(result_, &c, 1) == 1 && c != '\n') line += c;
        return line.rfind("pid ", 0) == 0 ? pid_t(std::stoi(line.substr(4))) : -1;
    }
    bool restored() {
        termios now;
        return tcgetattr(slave_, &now) == 0 && same_mode(now, before_);
    }
    pid_t pid() const { return pid_; }

private:
    int master_ = -1, slave_ = -1, result_ = -1;
    pid_t pid_ = -1;
    bool ended_ = false;
    termios before_{};
    std::string screen_;
};

// The part of the screen after the prompt may hold only what masking prints.
void expect_only_masking(const std::string& screen, const std::string& typed) {
    const size_t start = screen.find("Passcode: ");
    ASSERT_NE(start, std::string::npos) << screen;
    const std::string after = screen.substr(start + 10);
    EXPECT_EQ(after.find_first_not_of("*\b \r\n"), std::string::npos) << after;
    for (char c : typed) {
        if (c > ' ' && c != '*' && c < 0x7f) {
            EXPECT_EQ(after.find(c), std::string::npos) << "echoed: " << c;
        }
    }
}

char state_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = all.rfind(')');
    return close == std::string::npos || close + 2 >= all.size() ? '?' : all[close + 2];
}

// Whether a signal sent to the process is still waiting to be handled.
bool signal_pending(pid_t pid, int sig) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            if (mask & (1ull << (sig - 1))) return true;
        }
    }
    return false;
}

TEST(MaskedInputTerminal, KeysAndScreen) {
    struct Case {
        const char* what;
        std::string keys;
        std::string report;
        std::string masked;  // the screen after the prompt, as the terminal shows it
    } cases[] = {
        {"three characters", "k9Q\r", "3\nk9Q", "***\r\n"},
        {"20 characters keep 16", "ABCDEFGHIJKLMNOPQRST\r", "16\nABCDEFGHIJKLMNOP", std::string(16, '*') + "\r\n"},
        {"Backspace at the start and after a character", "\x7f" "ab\x7f" "c\r", "2\nac", "**\b \b*\r\n"},
        {"Enter at once", "\r", "0\n", "\r\n"},
        {"Ctrl-C", "xy\x03", "-1\n", "**\r\n"},
    };
    for (const Case& c : cases) {
        Terminal t;
        ASSERT_TRUE(t.wait_echo(false)) << c.what;
        t.type(c.keys);
        const int status = t.wait_end();
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what;
        EXPECT_EQ(t.report(), c.report) << c.what;
        const std::string screen = t.screen();
        EXPECT_EQ(screen, "Passcode: " + c.masked) << c.what;
        expect_only_masking(screen, c.keys);
        EXPECT_TRUE(t.restored()) << c.what;
    }
}

TEST(MaskedInputTerminal, EndingSignalsRestoreTheTerminal) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        Terminal t;
        ASSERT_TRUE(t.wait_echo(false));
        t.type("sec");
        ASSERT_TRUE(t.wait_screen("***"));
        kill(t.pid(), sig);
        const int status = t.wait_end();
        ASSERT_TRUE(WIFSIGNALED(status)) << sig;
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_TRUE(t.restored()) << sig;
        expect_only_masking(t.screen(), "sec");
    }
}

TEST(MaskedInputTerminal, StopAndContinue) {
    Terminal t(true);
    const pid_t reader = t.reader_pid();
    ASSERT_GT(reader, 0);
    ASSERT_TRUE(t.wait_echo(false));
    t.type("ab");
    ASSERT_TRUE(t.wait_screen("**"));
    kill(reader, SIGTSTP);
    // Stopped, with the terminal as it was for whoever uses it meanwhile.
    ASSERT_TRUE(t.wait_echo(true));
    for (int i = 0; i < 1000 && state_of(reader) != 'T'; ++i) std::this_thread::sleep_for(2ms);
    EXPECT_EQ(state_of(reader), 'T');
    kill(reader, SIGCONT);
    ASSERT_TRUE(t.wait_echo(false));
    t.type("c\r");
    const int status = t.wait_end();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(t.report(), "3\nabc");
    expect_only_masking(t.screen(), "abc");
    EXPECT_TRUE(t.restored());
}

TEST(MaskedInputTerminal, StopThatTheSystemDropsKeepsMasking) {
    // A process group that no shell controls is not stopped by SIGTSTP: reading goes on, masked.
    Terminal t;
    ASSERT_TRUE(t.wait_echo(false));
    t.type("a");
    ASSERT_TRUE(t.wait_screen("*"));
    kill(t.pid(), SIGTSTP);
    for (int i = 0; i < 5000 && signal_pending(t.pid(), SIGTSTP); ++i) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);  // the handler's last steps
    ASSERT_TRUE(t.wait_echo(false));
    t.type("b\r");
    const int status = t.wait_end();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(t.report(), "2\nab");
    expect_only_masking(t.screen(), "ab");
    EXPECT_TRUE(t.restored());
}

}  // namespace
