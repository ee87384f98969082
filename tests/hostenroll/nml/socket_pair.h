// Connected socket pairs for the message layer tests: a local socketpair, or a TCP connection over
// the loopback address.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace nmltest {

enum class PairKind { kSocketPair, kLoopbackTcp };

inline std::string pair_name(PairKind k) {
    return k == PairKind::kSocketPair ? "SocketPair" : "LoopbackTcp";
}

// Two connected stream sockets; each end is closed when the pair goes, unless closed earlier.
class SocketPair {
public:
    explicit SocketPair(PairKind kind) {
        if (kind == PairKind::kSocketPair) {
            int fds[2];
            if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
                throw std::runtime_error("socketpair");
            }
            a_ = fds[0];
            b_ = fds[1];
            return;
        }
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            throw std::runtime_error("loopback listener");
        }
        a_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(a_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            throw std::runtime_error("loopback connect");
        }
        b_ = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        const int one = 1;
        ::setsockopt(a_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::setsockopt(b_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~SocketPair() {
        close_a();
        close_b();
    }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;

    int a() const { return a_; }  // the sending end in most tests
    int b() const { return b_; }  // the receiving end
    void close_a() {
        if (a_ >= 0) ::close(a_);
        a_ = -1;
    }
    void close_b() {
        if (b_ >= 0) ::close(b_);
        b_ = -1;
    }
    // Writes raw bytes from the sending end, as a peer would.
    void write_a(const std::string& bytes) const {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(a_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("raw write");
            done += size_t(n);
        }
    }

private:
    int a_ = -1;
    int b_ = -1;
};

}  // namespace nmltest
