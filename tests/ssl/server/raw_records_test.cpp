// Hand-built client records fed to the server over memory I/O objects, and what the server answers
// first: a table of client hellos (client versions, record versions, hellos cut into several records,
// session ids) with the server hello version or the alert each one gets.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "common/bio/bio.h"
#include "common/err/err.h"
#include "ssl/s3_state.h"
#include "ssl/ssl.h"
#include "ssl/ssl_err.h"
#include "ssl/ssl_local.h"
#include "tests/ssl/server/server_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using servertest::make_server_context;

constexpr uint8_t kAes128Sha[] = {0x00, 0x2f};

void put16(Bytes& b, size_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

// A handshake message: type, 3-byte body length, body.
Bytes message(int type, const Bytes& body) {
    Bytes m = {uint8_t(type), uint8_t(body.size() >> 16), uint8_t(body.size() >> 8), uint8_t(body.size())};
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

// A client hello offering one suite and null compression.
Bytes client_hello(uint16_t version, size_t session_id_length = 0, const uint8_t* suite = kAes128Sha) {
    Bytes body;
    put16(body, version);
    body.insert(body.end(), 32, 0x5a);  // client random
    body.push_back(uint8_t(session_id_length));
    body.insert(body.end(), session_id_length, 0x11);
    put16(body, 2);
    body.insert(body.end(), suite, suite + 2);
    body.push_back(1);
    body.push_back(0);
    return message(SSL3_MT_CLIENT_HELLO, body);
}

// `data` as records of one type and record version: the first records carry `sizes` bytes each, the
// last one the rest.
Bytes records(int type, uint16_t version, const Bytes& data, const std::vector<size_t>& sizes = {}) {
    Bytes wire;
    size_t at = 0;
    auto add = [&](size_t n) {
        wire.push_back(uint8_t(type));
        put16(wire, version);
        put16(wire, n);
        wire.insert(wire.end(), data.begin() + ptrdiff_t(at), data.begin() + ptrdiff_t(at + n));
        at += n;
    };
    for (size_t n : sizes) add(n);
    add(data.size() - at);
    return wire;
}

std::vector<size_t> bytes_one_by_one(const Bytes& data) { return std::vector<size_t>(data.size() - 1, 1); }

// One server connection of this engine on memory I/O objects: the test writes what the client
// sends and reads what the server wrote.
class MemoryServer {
public:
    explicit MemoryServer(SSL_CTX* ctx) : ctx_(ctx) {
        ERR_clear_queue();
        if (!ctx_) return;
        ssl_ = SSL_NEW(ctx_);
        if (!ssl_) return;
        in_ = BIO_new(BIO_memory_method());
        out_ = BIO_new(BIO_memory_method());
        SSL_attach_bios(ssl_, in_, out_);
        SSL_BECOME_SERVER(ssl_);
    }
    MemoryServer(const SSL_METHOD* method, uint32_t options = 0, const char* ciphers = nullptr)
        : MemoryServer(make_server_context(method, ciphers, "server1024")) {
        if (ssl_) ssl_->options |= options;
    }
    ~MemoryServer() {
        SSL_RELEASE(ssl_);
        SSL_CTX_RELEASE(ctx_);
    }
    MemoryServer(const MemoryServer&) = delete;
    MemoryServer& operator=(const MemoryServer&) = delete;

    bool ok() const { return ssl_ != nullptr; }
    SSL* ssl() const { return ssl_; }
    SSL_CTX* ctx() const { return ctx_; }

    // Hands the bytes to the server and runs its handshake as far as they go.
    int feed(const Bytes& bytes) {
        if (!bytes.empty()) BIO_write(in_, bytes.data(), int(bytes.size()));
        return SSL_DO_HANDSHAKE(ssl_);
    }
    // What the server wrote since the last call.
    Bytes output() {
        Bytes out;
        uint8_t chunk[4096];
        for (int n; (n = BIO_read(out_, chunk, sizeof chunk)) > 0;) out.insert(out.end(), chunk, chunk + n);
        return out;
    }

private:
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    BIO* in_ = nullptr;
    BIO* out_ = nullptr;
};

// The records of a server's answer, one word each: "hello 0301" for a record that starts with a
// server hello of that version, "alert 2 70" for an alert (level and description), else "record"
// and its type.
std::vector<std::string> answers(const Bytes& out) {
    std::vector<std::string> seen;
    for (size_t at = 0; at + 5 <= out.size();) {
        const uint8_t* r = out.data() + at;
        const size_t length = size_t(r[3]) << 8 | r[4];
        if (at + 5 + length > out.size()) break;
        char text[32];
        if (r[0] == SSL3_RT_HANDSHAKE && length >= 6 && r[5] == SSL3_MT_SERVER_HELLO)
            std::snprintf(text, sizeof text, "hello %02x%02x", r[9], r[10]);
        else if (r[0] == SSL3_RT_ALERT && length == 2)
            std::snprintf(text, sizeof text, "alert %d %d", r[5], r[6]);
        else
            std::snprintf(text, sizeof text, "record %d", r[0]);
        seen.push_back(text);
        at += 5 + length;
    }
    return seen;
}

std::string first_answer(const Bytes& out) {
    const std::vector<std::string> seen = answers(out);
    return seen.empty() ? "nothing" : seen.front();
}

int newest_reason() {
    uint32_t last = 0;
    for (uint32_t code; (code = ERR_take_error()) != 0;) last = code;
    return ERR_GET_REASON(last);
}

// ---------------------------------------------------------------------------------------------
// Client hellos and the server's first answer

struct HelloCase {
    const char* name;
    const SSL_METHOD* (*method)();
    uint32_t options;
    Bytes wire;
    const char* answer;
};

void PrintTo(const HelloCase& c, std::ostream* os) { *os << c.name; }

class Hellos : public ::testing::TestWithParam<HelloCase> {};

TEST_P(Hellos, FirstAnswer) {
    const HelloCase& c = GetParam();
    MemoryServer server(c.method(), c.options);
    ASSERT_TRUE(server.ok());
    server.feed(c.wire);
    EXPECT_EQ(first_answer(server.output()), c.answer);
    ERR_clear_queue();
}

const Bytes kTlsHello = client_hello(0x301);

INSTANTIATE_TEST_SUITE_P(
    Table, Hellos,
    ::testing::Values(
        // Clients send their first flight as 3.0 records; a hello cut into several of them is read
        // whole, and only the hello's own version decides.
        HelloCase{"tls_hello_in_two_30_records_tls", TLSV1_SERVER_TABLE, 0, records(22, 0x300, kTlsHello, {10}), "hello 0301"},
        HelloCase{"tls_hello_in_two_31_records_tls", TLSV1_SERVER_TABLE, 0, records(22, 0x301, kTlsHello, {10}), "hello 0301"},
        HelloCase{"tls_hello_in_two_30_records_sslv3", SSLV3_SERVER_TABLE, 0, records(22, 0x300, kTlsHello, {10}), "hello 0300"},
        HelloCase{"tls_hello_in_two_30_records_sslv23", SSLV23_SERVER_TABLE, 0, records(22, 0x300, kTlsHello, {10}), "hello 0301"},
        HelloCase{"tls_hello_byte_by_byte_tls", TLSV1_SERVER_TABLE, 0,
                  records(22, 0x300, kTlsHello, bytes_one_by_one(kTlsHello)), "hello 0301"},
        HelloCase{"tls_hello_byte_by_byte_sslv23", SSLV23_SERVER_TABLE, 0,
                  records(22, 0x300, kTlsHello, bytes_one_by_one(kTlsHello)), "hello 0301"},
        HelloCase{"tls_hello_in_30_record_sslv23_sslv3_off", SSLV23_SERVER_TABLE, SSL_OP_NO_SSLv3,
                  records(22, 0x300, kTlsHello), "hello 0301"},
        // Higher versions than this server has get its highest one, whatever the record says.
        HelloCase{"tls12_in_30_record_sslv23", SSLV23_SERVER_TABLE, 0, records(22, 0x300, client_hello(0x303)), "hello 0301"},
        HelloCase{"v254_254_in_30_record_sslv23", SSLV23_SERVER_TABLE, 0, records(22, 0x300, client_hello(0xfefe)), "hello 0301"},
        HelloCase{"v4_0_tls", TLSV1_SERVER_TABLE, 0, records(22, 0x301, client_hello(0x400)), "hello 0301"},
        HelloCase{"tls12_sslv3", SSLV3_SERVER_TABLE, 0, records(22, 0x301, client_hello(0x303)), "hello 0300"},
        HelloCase{"tls_sslv23_tls_off", SSLV23_SERVER_TABLE, SSL_OP_NO_TLSv1, records(22, 0x301, kTlsHello), "hello 0300"},
        // A 3.0 client gets 3.0 unless SSLv3 is off.
        HelloCase{"ssl30_tls", TLSV1_SERVER_TABLE, 0, records(22, 0x300, client_hello(0x300)), "hello 0300"},
        HelloCase{"ssl30_in_31_record_sslv23", SSLV23_SERVER_TABLE, 0, records(22, 0x301, client_hello(0x300)), "hello 0300"},
        HelloCase{"ssl30_tls_sslv3_off", TLSV1_SERVER_TABLE, SSL_OP_NO_SSLv3, records(22, 0x301, client_hello(0x300)), "alert 2 70"},
        // Versions below 3.0 are refused (protocol_version; handshake_failure in SSLv3's alerts).
        HelloCase{"v0_0_tls", TLSV1_SERVER_TABLE, 0, records(22, 0x301, client_hello(0x000)), "alert 2 70"},
        HelloCase{"v1_3_tls", TLSV1_SERVER_TABLE, 0, records(22, 0x301, client_hello(0x103)), "alert 2 70"},
        HelloCase{"v2_0_sslv23", SSLV23_SERVER_TABLE, 0, records(22, 0x301, client_hello(0x200)), "alert 2 70"},
        HelloCase{"v1_3_sslv3", SSLV3_SERVER_TABLE, 0, records(22, 0x300, client_hello(0x103)), "alert 2 40"},
        // A session id holds at most 32 bytes.
        HelloCase{"session_id_32_tls", TLSV1_SERVER_TABLE, 0, records(22, 0x301, client_hello(0x301, 32)), "hello 0301"},
        HelloCase{"session_id_33_tls", TLSV1_SERVER_TABLE, 0, records(22, 0x301, client_hello(0x301, 33)), "alert 2 47"},
        HelloCase{"session_id_33_sslv3", SSLV3_SERVER_TABLE, 0, records(22, 0x300, client_hello(0x300, 33)), "alert 2 47"},
        HelloCase{"session_id_255_sslv23", SSLV23_SERVER_TABLE, 0, records(22, 0x301, client_hello(0x301, 255)), "alert 2 47"}),
    [](const auto& info) { return std::string(info.param.name); });

// Once the server hello has fixed the version, a record of another version is refused.
TEST(Records, AfterTheServerHelloOnlyTheChosenVersionIsTaken) {
    MemoryServer server(TLSV1_SERVER_TABLE());
    ASSERT_TRUE(server.ok());
    server.feed(records(22, 0x300, kTlsHello, {10}));
    ASSERT_EQ(first_answer(server.output()), "hello 0301");
    EXPECT_EQ(server.feed(records(22, 0x300, message(SSL3_MT_CLIENT_KEY_EXCHANGE, Bytes(130, 1)))), -1);
    EXPECT_EQ(first_answer(server.output()), "alert 2 70");
    EXPECT_EQ(newest_reason(), SSL_R_WRONG_VERSION_NUMBER);
}

}  // namespace
