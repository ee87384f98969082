// Helpers of the client handshake tests and benchmark, over the shared ones of tests/ssl/support
// (start-up, certtool fixtures, gnutls-serv, loopback sockets): peer processes whose output is
// read line by line (the JSSE echo server, the scripted Python server), the reasons in the error
// queue, and a client connection driven through the public API.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/err/err.h"
#include "ssl/ssl.h"
#include "ssl/ssl_err.h"
#include "ssl/ssl_local.h"
#include "tests/hostenroll/support/run_program.h"
#include "tests/ssl/support/ssl_test_support.h"

extern char** environ;

namespace client_peers {

namespace fs = std::filesystem;

// A folder of the test's own below the temporary folder, removed at the end.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string templ = (fs::temp_directory_path() / "tlsclient-XXXXXX").string();
        path = mkdtemp(templ.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string file(const std::string& name) const { return (path / name).string(); }
};

inline std::vector<char*> argv_of(std::vector<std::string>& args) {
    std::vector<char*> v;
    for (auto& a : args) v.push_back(a.data());
    v.push_back(nullptr);
    return v;
}

// A child process with its standard output on a pipe; killed and reaped when dropped.
class Process {
public:
    explicit Process(std::vector<std::string> args, bool capture = true) {
        int out[2] = {-1, -1};
        if (capture && pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (capture) posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        auto argv = argv_of(args);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (capture) {
            close(out[1]);
            fd_ = out[0];
        }
    }
    ~Process() {
        stop();
        if (fd_ >= 0) close(fd_);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool started() const { return pid_ > 0; }

    // The next line of output, waiting at most timeout; nothing at the end or on time-out.
    std::optional<std::string> line(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string l = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return l;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (fd_ < 0 || left.count() <= 0) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char chunk[4096];
            const ssize_t n = read(fd_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

    // Every remaining line until the process closes its output (or the time limit).
    std::vector<std::string> rest(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::vector<std::string> lines;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (auto l = line(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())))
            lines.push_back(*l);
        return lines;
    }

    void stop() {
        testrun::stop_process(pid_, std::chrono::seconds(1));
        pid_ = -1;
    }

    // Waits for the process to end by itself; its exit status, or -1 on time-out.
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            // Keep draining the output so the child never blocks on a full pipe.
            char chunk[4096];
            pollfd p{fd_, POLLIN, 0};
            if (fd_ >= 0 && poll(&p, 1, 20) > 0) {
                const ssize_t n = read(fd_, chunk, sizeof chunk);
                if (n > 0) buffer_.append(chunk, static_cast<size_t>(n));
            } else if (fd_ < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string buffer_;
};

// Runs a command to its end (bounded); true when it exits with 0.
inline bool run(std::vector<std::string> args, std::chrono::seconds limit = std::chrono::seconds(120)) {
    Process p(std::move(args));
    return p.started() && p.wait(limit) == 0;
}

inline bool have_program(const std::string& name) {
    return run({"sh", "-c", "command -v " + name + " >/dev/null 2>&1"});
}

// gnutls-serv in echo mode (it answers each line of text it receives) with a fixture's RSA key and
// certificate ("server2048" or "server1024"), on a free loopback port.
inline std::unique_ptr<ssl_test::GnutlsServer> gnutls_echo_server(const std::string& priority,
                                                                  std::vector<std::string> extra = {},
                                                                  const std::string& fixture = "server2048",
                                                                  int life_seconds = 120) {
    std::vector<std::string> args = {"--echo", "-q", "--x509keyfile", ssl_test::fixture_path(fixture + ".key.pem"),
                                     "--x509certfile", ssl_test::fixture_path(fixture + ".cert.pem"),
                                     "--priority", priority};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<ssl_test::GnutlsServer>(args, life_seconds);
}

// The reason codes in the calling thread's error queue, oldest first (the queue is left empty).
inline std::vector<int> drain_reasons() {
    std::vector<int> reasons;
    while (const uint32_t code = ERR_take_error()) {
        if (std::getenv("TLSCLIENT_SHOW_ERRORS"))
            std::fprintf(stderr, "error lib %d function %d reason %d\n", ERR_GET_LIB(code), ERR_GET_FUNC(code), ERR_GET_REASON(code));
        reasons.push_back(ERR_GET_REASON(code));
    }
    return reasons;
}

inline bool contains(const std::vector<int>& v, int x) {
    for (int y : v)
        if (y == x) return true;
    return false;
}

// One client connection over a connected loopback socket.
class Client {
public:
    Client(const SSL_METHOD* method, const std::string& ciphers, uint32_t options = SSL_OP_NO_SSLv2) {
        ssl_test::start_engine();
        signal(SIGPIPE, SIG_IGN);
        ctx_ = SSL_CTX_NEW(method);
        if (!ctx_) return;
        SSL_CTX_ADD_OPTIONS(ctx_, options);
        if (SSL_CTX_SET_CIPHER_STRING(ctx_, ciphers.c_str()) != 1) return;
        ok_ = true;
    }
    ~Client() {
        release();
        SSL_CTX_RELEASE(ctx_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    SSL_CTX* ctx() const { return ctx_; }
    SSL* ssl() const { return ssl_; }

    // Connects and prepares a new connection (the previous one released); false on failure.
    bool open(int port, SSL_SESSION* resume = nullptr) {
        release();
        if (!ok_) return false;
        fd_ = ssl_test::connect_loopback(port);
        ssl_ = SSL_NEW(ctx_);
        if (fd_ < 0 || !ssl_) return false;
        // No read or write waits longer than this; a peer that stalls fails the test.
        timeval limit{20, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        if (resume && SSL_SET_SESSION(ssl_, resume) != 1) return false;
        return SSL_SET_FD(ssl_, fd_) == 1 && SSL_BECOME_CLIENT(ssl_) == 1;
    }
    int handshake() { return SSL_DO_HANDSHAKE(ssl_); }

    // Writes size bytes in pieces of at most 16 KiB and reads each piece's echo back. Each piece is
    // one line of printable text, the form gnutls-serv's echo mode answers.
    bool echo(size_t size) {
        std::vector<uint8_t> out(size);
        for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>('!' + (i * 131 + size) % 90);
        for (size_t end = 16384; end <= size; end += 16384) out[end - 1] = '\n';
        if (size) out[size - 1] = '\n';
        for (size_t done = 0; done < size;) {
            const int piece = static_cast<int>(std::min<size_t>(16384, size - done));
            if (SSL_WRITE(ssl_, out.data() + done, piece) != piece) return false;
            std::vector<uint8_t> back(static_cast<size_t>(piece));
            for (int got = 0; got < piece;) {
                const int n = SSL_READ_DATA(ssl_, back.data() + got, piece - got);
                if (n <= 0) return false;
                got += n;
            }
            if (std::memcmp(back.data(), out.data() + done, static_cast<size_t>(piece)) != 0) return false;
            done += static_cast<size_t>(piece);
        }
        return true;
    }

    // Sends close-notify and waits for the peer's; true when the close exchange completed.
    bool close_cleanly() {
        for (int i = 0; i < 20; ++i) {
            const int r = SSL_CLOSE_CONNECTION(ssl_);
            if (r == 1) return true;
            if (r < 0) return false;
        }
        return false;
    }

    void release() {
        if (ssl_) SSL_RELEASE(ssl_);
        ssl_ = nullptr;
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    int fd_ = -1;
    bool ok_ = false;
};

}  // namespace client_peers
