// Helpers of the TLS layer's tests: the certificate fixtures (made by certtool, see
// fixtures/make_fixtures.sh), files written into a test's temporary folder, and the server.key
// layout.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tls_test {

using Bytes = std::vector<uint8_t>;

inline std::string fixture_path(const std::string& name) {
    const char* root = std::getenv("PROJECT_SOURCE_DIR");
    return std::string(root ? root : ".") + "/tests/hostenroll/tls/fixtures/" + name;
}

inline Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline Bytes fixture(const std::string& name) { return read_file(fixture_path(name)); }

inline void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

// A server.key image: 28 bytes that are not read, the key's length big-endian, the key.
inline Bytes key_file_image(const Bytes& key, uint8_t filler = 0xA5) {
    Bytes image(28, filler);
    image.push_back(uint8_t(key.size() >> 8));
    image.push_back(uint8_t(key.size()));
    image.insert(image.end(), key.begin(), key.end());
    return image;
}

// A listening socket on a free loopback port, closed with the object.
struct LoopbackListener {
    explicit LoopbackListener(int backlog = 4) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), n), 0);
        EXPECT_EQ(::listen(fd, backlog), 0);
        EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n), 0);
        port = ntohs(a.sin_port);
    }
    ~LoopbackListener() { ::close(fd); }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    // The next connection, waiting at most `seconds`; -1 when none came.
    int accept_one(int seconds) const {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, seconds * 1000) != 1) return -1;
        return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    }

    int fd = -1;
    int32_t port = 0;
};

}  // namespace tls_test
