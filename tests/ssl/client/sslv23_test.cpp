// SSLv23 negotiation byte by byte over a socket pair: the SSLv2-format client hello and the
// version it announces, the answers a client refuses (before and after the hand-over), and the
// server's sniffing of what a client sends first (plain HTTP, oversize and inconsistent SSLv2-format
// hellos).
#include <fcntl.h>
#include <gtest/gtest.h>

#include "base/bytes.h"
#include "tests/ssl/client/client_peers.h"

namespace {

using namespace client_peers;

// One connection of this engine on one end of a socket pair (non-blocking); the test plays the
// peer on the other end.
class Pair {
public:
    Pair(const SSL_METHOD* method, const char* ciphers, uint32_t options) {
        ssl_test::start_engine();
        ERR_clear_queue();
        socketpair(AF_UNIX, SOCK_STREAM, 0, fds_);
        fcntl(fds_[0], F_SETFL, O_NONBLOCK);
        ctx_ = SSL_CTX_NEW(method);
        SSL_CTX_ADD_OPTIONS(ctx_, options);
        SSL_CTX_SET_CIPHER_STRING(ctx_, ciphers);
        ssl_ = SSL_NEW(ctx_);
        SSL_SET_FD(ssl_, fds_[0]);
        if (method->ssl_accept != SSL_UNDEFINED_FUNCTION) SSL_BECOME_SERVER(ssl_);
        else SSL_BECOME_CLIENT(ssl_);
    }
    ~Pair() {
        SSL_RELEASE(ssl_);
        SSL_CTX_RELEASE(ctx_);
        close(fds_[0]);
        close(fds_[1]);
    }
    SSL* ssl() const { return ssl_; }

    // Everything the engine has written so far.
    std::vector<uint8_t> written() {
        std::vector<uint8_t> out;
        uint8_t chunk[4096];
        pollfd p{fds_[1], POLLIN, 0};
        while (poll(&p, 1, 100) > 0) {
            const ssize_t n = read(fds_[1], chunk, sizeof chunk);
            if (n <= 0) break;
            out.insert(out.end(), chunk, chunk + n);
        }
        return out;
    }
    void send(const std::vector<uint8_t>& bytes) { ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    void send(const std::string& text) { send(std::vector<uint8_t>(text.begin(), text.end())); }

private:
    int fds_[2] = {-1, -1};
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
};

TEST(Sslv23Client, AgentHelloAnnouncesTls1WithThirteenSpecsAndA32ByteChallenge) {
    Pair pair(SSLV23_CLIENT_TABLE(), "RC4:3DES", SSL_OP_NO_SSLv2);
    EXPECT_EQ(SSL_DO_HANDSHAKE(pair.ssl()), -1);
    EXPECT_EQ(SSL_CLASSIFY_RESULT(pair.ssl(), -1), SSL_ERROR_WANT_READ);
    const auto hello = pair.written();
    ASSERT_GE(hello.size(), 11u);
    const size_t body = size_t(hello[0] & 0x7F) << 8 | hello[1];
    EXPECT_TRUE(hello[0] & 0x80);
    EXPECT_EQ(body + 2, hello.size());
    EXPECT_EQ(hello[2], 1);  // CLIENT-HELLO
    EXPECT_EQ(hello[3], 3);
    EXPECT_EQ(hello[4], 1);
    EXPECT_EQ(base::load_be16(&hello[5]), 13 * 3);
    EXPECT_EQ(base::load_be16(&hello[7]), 0);
    EXPECT_EQ(base::load_be16(&hello[9]), 32);
    EXPECT_EQ(body, 9u + 39u + 32u);
    // The specs include the SSLv2 ones (first byte not 0) and the RC4-SHA suite as 00 00 05.
    int v2 = 0;
    bool rc4_sha = false;
    for (size_t i = 11; i < 11 + 39; i += 3) {
        v2 += hello[i] != 0;
        rc4_sha = rc4_sha || (hello[i] == 0 && hello[i + 1] == 0 && hello[i + 2] == 5);
    }
    EXPECT_EQ(v2, 4);
    EXPECT_TRUE(rc4_sha);
    EXPECT_EQ(pair.ssl()->client_version, 0x301);
    EXPECT_EQ(SSL_GET_STATE(pair.ssl()), 0x1220);
}

TEST(Sslv23Client, WithoutTls1TheHelloAnnouncesSslv3AndAShortChallengeOnRequest) {
    Pair pair(SSLV23_CLIENT_TABLE(), "RC4-MD5", SSL_OP_NO_SSLv2 | SSL_OP_NO_TLSv1 | SSL_OP_SHORT_V2_CHALLENGE);
    EXPECT_EQ(SSL_DO_HANDSHAKE(pair.ssl()), -1);
    const auto hello = pair.written();
    ASSERT_GE(hello.size(), 11u);
    EXPECT_EQ(hello[3], 3);
    EXPECT_EQ(hello[4], 0);
    EXPECT_EQ(base::load_be16(&hello[9]), 16);
    EXPECT_EQ(pair.ssl()->client_version, 0x300);
}

TEST(Sslv23Client, NoProtocolLeftFailsBeforeSendingAnything) {
    Pair pair(SSLV23_CLIENT_TABLE(), "RC4-MD5", SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1);
    EXPECT_EQ(SSL_DO_HANDSHAKE(pair.ssl()), -1);
    EXPECT_TRUE(pair.written().empty());
    EXPECT_TRUE(contains(drain_reasons(), SSL_R_NO_PROTOCOLS_AVAILABLE));
}

struct AnswerCase {
    const char* name;
    std::vector<uint8_t> answer;
    int reason;
};

class Sslv23Answers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(Sslv23Answers, RefusedWithItsReason) {
    Pair pair(SSLV23_CLIENT_TABLE(), "RC4:3DES", SSL_OP_NO_SSLv2);
    EXPECT_EQ(SSL_DO_HANDSHAKE(pair.ssl()), -1);
    pair.written();
    ERR_clear_queue();
    pair.send(GetParam().answer);
    EXPECT_EQ(SSL_DO_HANDSHAKE(pair.ssl()), -1);
    EXPECT_TRUE(contains(drain_reasons(), GetParam().reason));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Sslv23Answers,
    ::testing::Values(
        // An SSLv2 SERVER-HELLO while SSLv2 is off.
        AnswerCase{"sslv2_server_hello", {0x80, 0x40, 4, 0, 1, 0, 2}, SSL_R_UNSUPPORTED_PROTOCOL},
        // A fatal handshake-failure alert.
        AnswerCase{"handshake_failure_alert", {21, 3, 0, 0, 2, 2, 40}, SSL_R_ALERT_BASE + 40},
        // A TLS 1.1 server hello: no such version here.
        AnswerCase{"tls11_server_hello", {22, 3, 2, 0, 40, 2, 0}, SSL_R_UNKNOWN_PROTOCOL},
        AnswerCase{"plain_text", {'H', 'T', 'T', 'P', '/', '1', '.'}, SSL_R_UNKNOWN_PROTOCOL}),
    [](const auto& info) { return std::string(info.param.name); });

// After the hand-over the SSLv3/TLSv1 client checks the server's certificate against the suite: an
// RSA certificate for a DSS suite ends the handshake with handshake_failure, and the handshake call
// gives the check's own result, 0.
TEST(Sslv23Client, CertificateThatCannotServeTheSuiteEndsTheHandshakeWithZero) {
    Pair pair(SSLV23_CLIENT_TABLE(), "EDH-DSS-DES-CBC3-SHA", SSL_OP_NO_SSLv2);
    EXPECT_EQ(SSL_DO_HANDSHAKE(pair.ssl()), -1);
    pair.written();
    auto message = [](int type, const std::vector<uint8_t>& body) {
        std::vector<uint8_t> m = {uint8_t(type), uint8_t(body.size() >> 16), uint8_t(body.size() >> 8), uint8_t(body.size())};
        m.insert(m.end(), body.begin(), body.end());
        return m;
    };
    std::vector<uint8_t> hello = {3, 1};
    hello.insert(hello.end(), 32, 0x33);
    hello.insert(hello.end(), {0, 0x00, 0x13, 0});  // no session id, EDH-DSS-DES-CBC3-SHA, no compression
    const std::vector<uint8_t> der = ssl_test::read_fixture("server1024.cert.der");
    std::vector<uint8_t> list = {uint8_t(der.size() >> 16), uint8_t(der.size() >> 8), uint8_t(der.size())};
    list.insert(list.end(), der.begin(), der.end());
    std::vector<uint8_t> certificate = {uint8_t(list.size() >> 16), uint8_t(list.size() >> 8), uint8_t(list.size())};
    certificate.insert(certificate.end(), list.begin(), list.end());
    std::vector<uint8_t> flight;
    for (const auto& m : {message(2, hello), message(11, certificate), message(14, {})}) flight.insert(flight.end(), m.begin(), m.end());
    std::vector<uint8_t> record = {22, 3, 1, uint8_t(flight.size() >> 8), uint8_t(flight.size())};
    record.insert(record.end(), flight.begin(), flight.end());
    pair.send(record);
    EXPECT_EQ(SSL_DO_HANDSHAKE(pair.ssl()), 0);
    EXPECT_TRUE(contains(drain_reasons(), SSL_R_MISSING_DSA_SIGNING_CERT));
    EXPECT_EQ(pair.written(), (std::vector<uint8_t>{21, 3, 1, 0, 2, 2, 40}));
}

struct SniffCase {
    const char* name;
    std::vector<uint8_t> first_bytes;
    int reason;
};

std::vector<uint8_t> text(const std::string& t) { return {t.begin(), t.end()}; }

// An SSLv2-format client hello announcing TLSv1 with the given lengths and body size.
std::vector<uint8_t> v2_hello(int record_length, int specs, int session_id, int challenge) {
    std::vector<uint8_t> h = {uint8_t(0x80 | (record_length >> 8)), uint8_t(record_length), 1, 3, 1};
    for (int v : {specs, session_id, challenge}) {
        h.push_back(uint8_t(v >> 8));
        h.push_back(uint8_t(v));
    }
    h.resize(size_t(record_length) + 2, 0);
    return h;
}

class Sslv23Server : public ::testing::TestWithParam<SniffCase> {};

TEST_P(Sslv23Server, RefusesWithItsReason) {
    Pair pair(SSLV23_SERVER_TABLE(), "RC4:3DES", SSL_OP_NO_SSLv2);
    pair.send(GetParam().first_bytes);
    EXPECT_EQ(SSL_DO_HANDSHAKE(pair.ssl()), -1);
    EXPECT_TRUE(contains(drain_reasons(), GetParam().reason));
}

INSTANTIATE_TEST_SUITE_P(
    FirstBytes, Sslv23Server,
    ::testing::Values(SniffCase{"get", text("GET / HTTP/1.0\r\n\r\n"), SSL_R_HTTP_REQUEST},
                      SniffCase{"post", text("POST /x HTTP/1.0\r\n\r\n"), SSL_R_HTTP_REQUEST},
                      SniffCase{"connect", text("CONNECT host:443 HTTP/1.0\r\n\r\n"), SSL_R_HTTPS_PROXY_REQUEST},
                      SniffCase{"too_large", v2_hello(4097, 3, 0, 16), SSL_R_RECORD_TOO_LARGE},
                      // 4096 bytes are read; the three lengths do not add up to them.
                      SniffCase{"largest_with_wrong_lengths", v2_hello(4096, 3, 0, 16), SSL_R_RECORD_LENGTH_MISMATCH},
                      SniffCase{"lengths_do_not_add_up", v2_hello(60, 30, 0, 16), SSL_R_RECORD_LENGTH_MISMATCH},
                      SniffCase{"nothing_known", {0x16, 3, 1, 0, 0x10, 7, 0, 0, 0}, SSL_R_UNKNOWN_PROTOCOL}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
