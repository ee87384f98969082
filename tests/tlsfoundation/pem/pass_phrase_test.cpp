// The pass-phrase prompt on a real terminal: a pseudo-terminal drives pass_phrase_driver. The typed
// pass phrase never appears on the screen, a short one is refused and asked for again, a second entry
// must match, Ctrl-C ends the read with failure, and afterwards the terminal's echo and the program's
// own signal handler are back. Without a terminal, standard input stands in.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "crypto/pem/pem.h"

namespace {

using namespace std::chrono_literals;

std::string driver_path() {
    const char* b = std::getenv("PROJECT_BINARY_DIR");
    return std::string(b ? b : ".") + "/bin/pass_phrase_driver";
}

// The driver started with an argument, on a new pseudo-terminal or (without one) with standard input
// from a pipe.
class Driver {
public:
    Driver(const char* mode, bool terminal) {
        int result[2], input[2];
        EXPECT_EQ(pipe(result), 0);
        EXPECT_EQ(pipe(input), 0);
        if (terminal) {
            EXPECT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        }
        const std::string path = driver_path();
        pid_ = fork();
        if (pid_ == 0) {
            // This close has to come before the dup2: pipe() hands out the lowest free
            // descriptors, so result[0] may itself be 3, and closing it afterwards would shut the
            // descriptor the driver reports on.
            close(result[0]);
            dup2(result[1], 3);
            signal(SIGINT, SIG_DFL);
            if (terminal) {
                close(master_);
                // Starts a new session with the slave as controlling terminal and as descriptors 0
                // to 2, so that a typed Ctrl-C reaches the driver as SIGINT.
                login_tty(slave_);
            } else {
                setsid();  // no controlling terminal: /dev/tty cannot be opened
                dup2(input[0], STDIN_FILENO);
                int null = open("/dev/null", O_WRONLY);
                dup2(null, STDERR_FILENO);
            }
            close(input[1]);
            execl(path.c_str(), path.c_str(), mode, static_cast<char*>(nullptr));
            // Reached only if execl fails. _exit skips the exit handlers and stdio buffers copied
            // from the test process, and the 127 fails the status check in report().
            _exit(127);
        }
        // While the parent held this write end, the read loop in report() would never see end of
        // file.
        close(result[1]);
        close(input[0]);
        result_ = result[0];
        input_ = input[1];
        // Non-blocking, so that screen() can drain what is there and return instead of waiting for
        // more output.
        if (terminal) fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~Driver() {
        // A failed ASSERT can leave a test before report() has reaped the driver. Once it is
        // reaped, ended_ prevents a signal to a process id that may have been reused.
        if (!ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {master_, slave_, result_, input_})
            if (fd >= 0) close(fd);
    }

    void type(const std::string& keys) {
        for (char c : keys) {
            ASSERT_EQ(write(master_, &c, 1), 1);
            std::this_thread::sleep_for(1ms);
        }
    }
    void pipe_in(const std::string& text) { ASSERT_EQ(write(input_, text.data(), text.size()), ssize_t(text.size())); }
    std::string screen() {
        char buf[4096];
        for (;;) {
            const ssize_t n = read(master_, buf, sizeof buf);
            // With nothing pending the read fails and the loop ends. What was read stays in
            // screen_, so each call returns the whole output since the start.
            if (n <= 0) break;
            screen_.append(buf, size_t(n));
        }
        return screen_;
    }
    // Waits until the screen shows the text the given number of times.
    bool wait_for(const std::string& text, int times = 1) {
        for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
            const std::string s = screen();
            int found = 0;
            // Counts from the start of the output, so a repeated prompt needs times = 2; with 1
            // the first prompt would satisfy the wait at once.
            for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1)) ++found;
            if (found >= times) return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }
    // Keys typed while ECHO is still set would be echoed by the terminal itself and spoil the
    // checks that nothing typed is shown. The parent keeps the slave open to read its settings
    // here.
    bool wait_echo_off() {
        for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
            termios t;
            if (tcgetattr(slave_, &t) == 0 && !(t.c_lflag & ECHO)) return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }
    // The driver's report, once it has ended.
    std::string report() {
        int status = -1;
        for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                ended_ = true;
                break;
            }
            std::this_thread::sleep_for(2ms);
        }
        EXPECT_TRUE(ended_);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        std::string out;
        char buf[1300];
        ssize_t n;
        while ((n = read(result_, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
        return out;
    }

private:
    pid_t pid_ = -1;
    int master_ = -1, slave_ = -1, result_ = -1, input_ = -1;
    bool ended_ = false;
    std::string screen_;
};

TEST(PassPhrasePrompt, AShortPhraseIsAskedForAgainAndNothingTypedIsShown) {
    Driver d("default", true);
    ASSERT_TRUE(d.wait_for("Enter PEM pass phrase:"));
    ASSERT_TRUE(d.wait_echo_off());
    // The terminal's default input mode turns the carriage return into a newline, so this ends the
    // line as Enter would. Three characters fall one short of the minimum of 4.
    d.type("abc\r");
    ASSERT_TRUE(d.wait_for("pass phrase is too short, must be at least 4 chars\r\n"));
    ASSERT_TRUE(d.wait_for("Enter PEM pass phrase:", 2));
    ASSERT_TRUE(d.wait_echo_off());
    d.type("abcd\n");
    // In default mode the result is the phrase's length, here 4; in the verify and short modes 0
    // means success.
    EXPECT_EQ(d.report(), "result=4 phrase=[abcd] echo=1 handler=restored reason=0\n");
    // Searching for "abc" covers both entries, since "abcd" begins with it.
    EXPECT_EQ(d.screen().find("abc"), std::string::npos) << d.screen();
}

TEST(PassPhrasePrompt, TheSecondEntryMustMatch) {
    {
        Driver d("verify", true);
        ASSERT_TRUE(d.wait_for("Phrase:"));
        ASSERT_TRUE(d.wait_echo_off());
        d.type("first one\n");
        ASSERT_TRUE(d.wait_for("Verifying password - Phrase:"));
        d.type("first one\n");
        EXPECT_EQ(d.report(), "result=0 phrase=[first one] echo=1 handler=restored reason=0\n");
    }
    {
        Driver d("verify", true);
        ASSERT_TRUE(d.wait_for("Phrase:"));
        ASSERT_TRUE(d.wait_echo_off());
        d.type("first one\n");
        ASSERT_TRUE(d.wait_for("Verifying password - Phrase:"));
        d.type("second one\n");
        // A failed read leaves nothing of the phrase in the buffer.
        EXPECT_EQ(d.report(), "result=1 phrase=[] echo=1 handler=restored reason=0\n");
        EXPECT_TRUE(d.wait_for("\nVerify failure"));
        // Both entries end in "one", so a single search covers them.
        EXPECT_EQ(d.screen().find("one"), std::string::npos);
    }
}

TEST(PassPhrasePrompt, ALongLineIsCutAndItsRestDropped) {
    Driver d("short", true);
    ASSERT_TRUE(d.wait_for("Phrase:"));
    ASSERT_TRUE(d.wait_echo_off());
    d.type("0123456789abcdef\n");
    // The 8-byte buffer holds 7 characters and the terminating zero, so 0123456 is kept and
    // 789abcdef must not turn up anywhere.
    EXPECT_EQ(d.report(), "result=0 phrase=[0123456] echo=1 handler=restored reason=0\n");
}

TEST(PassPhrasePrompt, CtrlCEndsTheReadAndRestoresTheTerminal) {
    Driver d("default", true);
    ASSERT_TRUE(d.wait_for("Enter PEM pass phrase:"));
    ASSERT_TRUE(d.wait_echo_off());
    // The terminal turns byte 3 into SIGINT; no newline is sent, so the signal alone has to end
    // the read.
    d.type("secr\x03");
    EXPECT_EQ(d.report(), "result=-1 phrase=[] echo=1 handler=restored reason=" +
                              std::to_string(PEM_R_PROBLEMS_GETTING_PASSWORD) + "\n");
}

TEST(PassPhrasePrompt, StandardInputStandsInForAMissingTerminal) {
    Driver d("default", false);
    // The newline must end the read, because the parent keeps its write end open and no end of
    // file arrives.
    d.pipe_in("from a pipe\n");
    // The 11 characters exclude the newline, and echo is -1 because tcgetattr fails on a pipe.
    EXPECT_EQ(d.report(), "result=11 phrase=[from a pipe] echo=-1 handler=restored reason=0\n");
}

}  // namespace
