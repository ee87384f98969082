// Malformed and hostile handshake messages, written by hand into memory I/O objects: each is
// refused with its own reason (and, where the protocol has one, an error message to the peer), and
// a message that has not fully arrived is waited for rather than misread.
#include <cstring>

#include "base/bytes.h"
#include "common/os/lock/lock.h"
#include "tests/ssl/sslv2/sslv2_fixture.h"

namespace {

using namespace sslv2_test;

// Passed to LOCK_add as its last argument whenever a test raises the reference count of a BIO by
// hand.
constexpr int kLockBio = 18;

// One side of a handshake driven by hand: what it reads is fed to `in`, what it writes lands in `out`.
struct Side {
    CtxPtr ctx;
    BIO* in = retrying_memory();
    BIO* out = retrying_memory();
    SslPtr ssl;

    // The context is built in the initializer list because SSL_NEW in the body needs it. The role
    // is fixed last, once the memory objects are attached, so the first step() can start the
    // handshake at once.
    Side(bool server, const char* ciphers)
        : ctx(make_ctx(server ? SSLV2_SERVER_TABLE() : SSLV2_CLIENT_TABLE(), ciphers, server ? "server" : nullptr)) {
        ssl.reset(SSL_NEW(ctx.get()));
        // One more reference on each object: the connection holds one, and the destructor's
        // BIO_release still has one of its own to give up. Without it the objects would go away
        // with the connection while the test still uses them.
        LOCK_add(&in->references, 1, kLockBio);
        LOCK_add(&out->references, 1, kLockBio);
        SSL_attach_bios(ssl.get(), in, out);
        if (server)
            SSL_BECOME_SERVER(ssl.get());
        else
            SSL_BECOME_CLIENT(ssl.get());
    }
    ~Side() {
        // The connection goes first, while the objects it reads and writes are still held here.
        ssl.reset();
        BIO_release(in);
        BIO_release(out);
    }
    // Runs the handshake as far as it goes; its result and the reasons it queued.
    std::pair<int, std::vector<int>> step() {
        // Errors left over from earlier calls would otherwise be mixed with the reasons of this
        // step. Callers read the pair together: r <= 0 with reasons is a refusal, r <= 0 with none
        // means the handshake is waiting for more input.
        ERR_clear_queue();
        const int r = SSL_DO_HANDSHAKE(ssl.get());
        return {r, drain_reasons()};
    }
};

std::vector<uint8_t> record(const std::vector<uint8_t>& body) {
    // Two-byte header: the top bit marks the form and the other 15 bits hold the body length, so a
    // body must stay below 32768 bytes. The shift binds before the OR: a body of 300 bytes gives
    // 0x81 0x2C.
    std::vector<uint8_t> r = {uint8_t(0x80 | body.size() >> 8), uint8_t(body.size())};
    r.insert(r.end(), body.begin(), body.end());
    return r;
}

// Big-endian, as the length fields are sent: 300 becomes 0x01 0x2C. Anything above 65535 loses its
// high bits.
void put16(std::vector<uint8_t>& v, size_t x) {
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x));
}

// The declared lengths match the bytes that follow, so a test that passes an odd length gets a
// complete message whose one defect is that length. Nine fixed bytes come first:
// client_hello(kRc4, 0, 16) has a body of 9 + 3 + 0 + 16 = 28 bytes and takes 30 on the wire.
std::vector<uint8_t> client_hello(std::vector<uint8_t> specs, size_t session_id_length, size_t challenge_length) {
    std::vector<uint8_t> body = {SSL2_MT_CLIENT_HELLO, 0x00, 0x02};
    put16(body, specs.size());
    put16(body, session_id_length);
    put16(body, challenge_length);
    body.insert(body.end(), specs.begin(), specs.end());
    body.insert(body.end(), session_id_length, 0x5A);
    body.insert(body.end(), challenge_length, 0xC4);
    return record(body);
}

// Suite codes as they travel in a hello, three bytes each. AfterHello offers these three in this
// order.
const std::vector<uint8_t> kRc4 = {0x01, 0x00, 0x80};
const std::vector<uint8_t> kExpRc4 = {0x02, 0x00, 0x80};
const std::vector<uint8_t> kDes = {0x06, 0x00, 0x40};

// Ten fixed bytes, then filler standing in for the clear key, the encrypted key and the key
// argument. The filler is no real encryption, so this suits messages meant to be refused for their
// suite or their lengths. For kRc4 with 1, 128 and 0 the body is 10 + 129 = 139 bytes.
std::vector<uint8_t> master_key(const std::vector<uint8_t>& spec, size_t clear, size_t encrypted, size_t key_arg) {
    std::vector<uint8_t> body = {SSL2_MT_CLIENT_MASTER_KEY};
    body.insert(body.end(), spec.begin(), spec.end());
    put16(body, clear);
    put16(body, encrypted);
    put16(body, key_arg);
    body.insert(body.end(), clear + encrypted + key_arg, 0x77);
    return record(body);
}

// A whole error record: header for 3 bytes, message type 0, then a two-byte code. The same bytes
// serve as the expected answer and as input from a failing peer.
const std::vector<uint8_t> kErrorUndefined = {0x80, 0x03, 0x00, 0x00, 0x00};
const std::vector<uint8_t> kErrorNoCipher = {0x80, 0x03, 0x00, 0x00, 0x01};

bool ends_with(const std::vector<uint8_t>& wire, const std::vector<uint8_t>& tail) {
    // The size test has to come first, since stepping back further than the start of wire would be
    // undefined. An empty tail matches everything.
    return wire.size() >= tail.size() && std::equal(tail.begin(), tail.end(), wire.end() - std::ptrdiff_t(tail.size()));
}

TEST(ServerHello, SessionIdOfEightBytesIsRefused) {
    Side server(true, "ALL");
    // The suite list and the 16-byte challenge are acceptable, which leaves the session id as the
    // one thing to refuse.
    feed(server.in, client_hello(kRc4, 8, 16));
    const auto [r, reasons] = server.step();
    EXPECT_LE(r, 0);
    EXPECT_TRUE(has_reason(reasons, SSL2_R_BAD_SSL_SESSION_ID_LENGTH));
    // Compared whole, so the server may have written nothing besides the error.
    EXPECT_EQ(take_all(server.out), kErrorUndefined);
}

TEST(ServerHello, ChallengeOutsideSixteenToThirtyTwoIsRefused) {
    // An absent challenge, one byte below the lower bound and one byte above the upper.
    for (size_t length : {0, 15, 33}) {
        Side server(true, "ALL");
        feed(server.in, client_hello(kRc4, 0, length));
        const auto [r, reasons] = server.step();
        EXPECT_LE(r, 0);
        EXPECT_TRUE(has_reason(reasons, SSL2_R_INVALID_CHALLENGE_LENGTH)) << length;
    }
}

TEST(ServerHello, CipherSpecsNotInWholeTriplesAreRefused) {
    Side server(true, "ALL");
    // Four bytes are one whole triple and a stray byte; the declared length says 4 as well, so the
    // message is complete.
    feed(server.in, client_hello({0x01, 0x00, 0x80, 0x02}, 0, 16));
    const auto [r, reasons] = server.step();
    EXPECT_LE(r, 0);
    EXPECT_TRUE(has_reason(reasons, SSL_R_ERROR_IN_RECEIVED_CIPHER_LIST)) << ::testing::PrintToString(reasons);
}

TEST(ServerHello, HelloLongerThanItsRecordWaitsForTheRest) {
    Side server(true, "ALL");
    auto hello = client_hello(kRc4, 0, 16);
    // Of the 30 wire bytes, head keeps the first 20 and tail the last 10, which are all challenge
    // bytes.
    const std::vector<uint8_t> head(hello.begin(), hello.end() - 10);
    const std::vector<uint8_t> tail(hello.end() - 10, hello.end());
    // The first record declares 16 challenge bytes but carries only 6 of them.
    std::vector<uint8_t> short_record(head.begin() + 2, head.end());
    // Wrapped again under a header that says 18, so the record itself is complete and it is the
    // hello inside it that falls short. The server has to keep what it has and read another
    // record.
    feed(server.in, record(short_record));
    auto [r, reasons] = server.step();
    EXPECT_LE(r, 0);
    EXPECT_TRUE(reasons.empty()) << ::testing::PrintToString(reasons);
    feed(server.in, record(tail));
    // The second record brings the missing 10 bytes and no message type of its own; the hello is
    // then whole and the state moves on.
    std::tie(r, reasons) = server.step();
    EXPECT_LE(r, 0);  // now waiting for the client master key
    EXPECT_TRUE(reasons.empty()) << ::testing::PrintToString(reasons);
    EXPECT_EQ(server.ssl->state, SSL2_ST_GET_CLIENT_MASTER_KEY_A);
}

// A server that has answered a hello offering RC4-MD5, EXP-RC4-MD5 and DES-CBC-MD5.
struct AfterHello : Side {
    // EXPECT is used here because the ASSERT macros return from the function, which a constructor
    // does not allow.
    explicit AfterHello(const char* ciphers) : Side(true, ciphers) {
        std::vector<uint8_t> specs = kRc4;
        specs.insert(specs.end(), kExpRc4.begin(), kExpRc4.end());
        specs.insert(specs.end(), kDes.begin(), kDes.end());
        feed(in, client_hello(specs, 0, 16));
        step();
        EXPECT_EQ(ssl->state, SSL2_ST_GET_CLIENT_MASTER_KEY_A);
        // Discards the server hello, so that a later take_all(out) shows just the reaction to the
        // message under test.
        take_all(out);
    }
};

TEST(ClientMasterKey, ExportKeyWhosePartsDoNotAddUpIsRefused) {
    AfterHello server("ALL");
    // The message carries the 10 clear and 5 encrypted bytes it declares, so nothing is left to
    // wait for and the refusal rests on the sizes themselves.
    feed(server.in, master_key(kExpRc4, 10, 5, 0));
    const auto [r, reasons] = server.step();
    EXPECT_LE(r, 0);
    EXPECT_TRUE(has_reason(reasons, SSL2_R_INVALID_MASTER_KEY_LENGTH));
}

TEST(ClientMasterKey, ClearKeyBytesForAFullStrengthSuiteAreRefused) {
    AfterHello server("ALL");
    // A full-strength suite sends its whole key encrypted, so even one clear byte is too many.
    feed(server.in, master_key(kRc4, 1, 128, 0));
    const auto [r, reasons] = server.step();
    EXPECT_LE(r, 0);
    EXPECT_TRUE(has_reason(reasons, SSL2_R_INVALID_MASTER_KEY_LENGTH));
    // Nothing of the refused key may reach the session.
    EXPECT_EQ(server.ssl->session->master_key_length, 0);
}

TEST(ClientMasterKey, SuiteTheServerDidNotOfferIsRefused) {
    // The client did offer DES-CBC-MD5 in its hello, but the server is limited to RC4-MD5. A suite
    // must be common to both sides, not merely one the client once named.
    AfterHello server("RC4-MD5");
    feed(server.in, master_key(kDes, 0, 128, 8));
    const auto [r, reasons] = server.step();
    EXPECT_LE(r, 0);
    EXPECT_TRUE(has_reason(reasons, SSL2_R_NO_CIPHER_MATCH));
    EXPECT_EQ(take_all(server.out), kErrorNoCipher);
}

TEST(ClientMasterKey, KeyArgumentLongerThanEightIsRefused) {
    AfterHello server("ALL");
    // One byte over the limit; the rest has the same shape as the DES message in the test above.
    feed(server.in, master_key(kDes, 0, 128, 9));
    const auto [r, reasons] = server.step();
    EXPECT_LE(r, 0);
    EXPECT_TRUE(has_reason(reasons, SSL2_R_INVALID_KEY_ARG_LENGTH));
}

TEST(ClientMasterKey, PeerErrorMessageIsReported) {
    AfterHello server("ALL");
    // The error arrives where a master key is expected. Its code, 1, must come out as the matching
    // reason and not as a wrong message type.
    feed(server.in, kErrorNoCipher);
    const auto [r, reasons] = server.step();
    EXPECT_LE(r, 0);
    EXPECT_TRUE(has_reason(reasons, SSL2_R_PEER_ERROR_NO_CIPHER));
}

// Eleven fixed bytes, then certificate, suites and connection id with matching lengths. The hit
// flag is not checked against the rest, so a test can build contradictions such as a resumed hello
// with a certificate.
std::vector<uint8_t> server_hello(int hit, int cert_type, const std::vector<uint8_t>& cert,
                                  const std::vector<uint8_t>& specs, size_t conn_id_length) {
    std::vector<uint8_t> body = {SSL2_MT_SERVER_HELLO, uint8_t(hit), uint8_t(cert_type), 0x00, 0x02};
    put16(body, cert.size());
    put16(body, specs.size());
    put16(body, conn_id_length);
    body.insert(body.end(), cert.begin(), cert.end());
    body.insert(body.end(), specs.begin(), specs.end());
    body.insert(body.end(), conn_id_length, 0xCD);
    return record(body);
}

// A client that has sent its hello.
struct AfterClientHello : Side {
    explicit AfterClientHello(const char* ciphers) : Side(false, ciphers) {
        step();
        EXPECT_EQ(ssl->state, SSL2_ST_GET_SERVER_HELLO_A);
        const auto hello = take_all(out);
        // Record header and fixed fields take 2 + 9 = 11 bytes, so a hello offering anything at
        // all is longer.
        EXPECT_GT(hello.size(), 11u);
    }
};

TEST(ClientSide, ServerListingNoneOfOurSuitesGetsNoCipher) {
    AfterClientHello client("RC4-MD5");
    // A real certificate is sent so that the client gets as far as comparing suites.
    feed(client.in, server_hello(0, 1, read_file(fixture_path("server.cert.der")), kDes, 16));
    const auto [r, reasons] = client.step();
    EXPECT_LE(r, 0);
    EXPECT_TRUE(has_reason(reasons, SSL2_R_NO_CIPHER_MATCH)) << ::testing::PrintToString(reasons);
    EXPECT_EQ(take_all(client.out), kErrorNoCipher);
}

TEST(ClientSide, ResumedHelloCarryingACertificateIsRefused) {
    AfterClientHello client("ALL");
    // The certificate type is 0, as a resumed hello requires, so the two certificate bytes are
    // what is refused.
    feed(client.in, server_hello(1, 0, {0x30, 0x00}, {}, 16));
    const auto [r, reasons] = client.step();
    EXPECT_LE(r, 0);
    EXPECT_TRUE(has_reason(reasons, SSL2_R_REUSE_CERT_LENGTH_NOT_ZERO));
}

TEST(ClientSide, ConnectionIdLongerThanSixteenIsRefused) {
    AfterClientHello client("ALL");
    feed(client.in, server_hello(0, 1, read_file(fixture_path("server.cert.der")), kRc4, 17));
    const auto [r, reasons] = client.step();
    EXPECT_LE(r, 0);
    EXPECT_TRUE(has_reason(reasons, SSL2_R_INVALID_CONNECTION_ID_LENGTH));
}

TEST(ClientSide, GarbageCertificateIsRefusedWithBadCertificate) {
    AfterClientHello client("ALL");
    // Well-formed DER, a sequence holding one integer, but not a certificate: the length bytes are
    // right and the parser still has to reject it.
    feed(client.in, server_hello(0, 1, {0x30, 0x03, 0x02, 0x01, 0x01}, kRc4, 16));
    const auto [r, reasons] = client.step();
    EXPECT_LE(r, 0);
    EXPECT_TRUE(has_reason(reasons, ERR_R_X509_LIB)) << ::testing::PrintToString(reasons);
    EXPECT_EQ(take_all(client.out), (std::vector<uint8_t>{0x80, 0x03, 0x00, 0x00, 0x04}));
}

TEST(ClientSide, ServerErrorInPlaceOfTheHelloIsReported) {
    AfterClientHello client("ALL");
    feed(client.in, kErrorNoCipher);
    const auto [r, reasons] = client.step();
    EXPECT_LE(r, 0);
    EXPECT_TRUE(has_reason(reasons, SSL2_R_PEER_ERROR_NO_CIPHER));
}

TEST(ClientSide, WrongMessageTypeIsAnsweredWithAnError) {
    AfterClientHello client("ALL");
    // Eleven bytes, as many as the fixed part of a server hello, so the client has enough to judge
    // the type and does not wait.
    feed(client.in, record({SSL2_MT_SERVER_VERIFY, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    const auto [r, reasons] = client.step();
    EXPECT_LE(r, 0);
    EXPECT_TRUE(has_reason(reasons, SSL2_R_READ_WRONG_PACKET_TYPE));
    EXPECT_TRUE(ends_with(take_all(client.out), kErrorUndefined));
}

}  // namespace

namespace {

TEST(HandOver, BytesPutBackAreReadBeforeTheWire) {
    // As the SSLv23 server does: the first 7 bytes of the hello were read already.
    Side server(true, "ALL");
    const auto hello = client_hello(kRc4, 0, 16);
    // The buffers must exist before bytes can be put back into them; here that happens ahead of
    // the handshake.
    ASSERT_EQ(SSL2_SETUP_BUFFERS(server.ssl.get()), 1);
    // Seven bytes are the record header, the message type, the version and the suite-list length.
    // The other 23 of the 30 come from the wire.
    ASSERT_EQ(SSL2_PUT_BACK_BYTES(server.ssl.get(), hello.data(), 7), 1);
    // Puts the connection straight at reading the hello, with the handshake function that step()
    // will run.
    server.ssl->state = SSL2_ST_GET_CLIENT_HELLO_A;
    server.ssl->handshake_func = SSL_SERVER_HANDSHAKE;
    feed(server.in, std::vector<uint8_t>(hello.begin() + 7, hello.end()));
    const auto [r, reasons] = server.step();
    EXPECT_LE(r, 0);
    EXPECT_TRUE(reasons.empty()) << ::testing::PrintToString(reasons);
    EXPECT_EQ(server.ssl->state, SSL2_ST_GET_CLIENT_MASTER_KEY_A);
    // The hello came from two sources but counts as one record. A wrong count here would upset the
    // MACs later, which cover the sequence number.
    EXPECT_EQ(server.ssl->s2->read_sequence, 1u);
    const auto answer = take_all(server.out);
    ASSERT_GT(answer.size(), 3u);
    EXPECT_EQ(answer[2], SSL2_MT_SERVER_HELLO);
}

}  // namespace

namespace {

TEST(ClientSide, ResumedHelloNamingACertificateTypeNeedsTheOption) {
    {
        AfterClientHello client("ALL");
        feed(client.in, server_hello(1, 1, {}, {}, 16));
        const auto [r, reasons] = client.step();
        EXPECT_LE(r, 0);
        EXPECT_TRUE(has_reason(reasons, SSL2_R_REUSE_CERT_TYPE_NOT_ZERO));
    }
    {
        AfterClientHello client("ALL");
        // Set after the client hello has gone out and before the answer is read, which is when the
        // option matters.
        client.ssl->options |= SSL_OP_V2_RESUMED_CERT_TYPE;
        feed(client.in, server_hello(1, 1, {}, {}, 16));
        const auto [r, reasons] = client.step();
        EXPECT_LE(r, 0);
        // Past the hello: the fresh session has no suite to start encryption with.
        EXPECT_FALSE(has_reason(reasons, SSL2_R_REUSE_CERT_TYPE_NOT_ZERO));
        EXPECT_TRUE(has_reason(reasons, SSL2_R_PROBLEMS_MAPPING_CIPHER_FUNCTIONS)) << ::testing::PrintToString(reasons);
    }
}

}  // namespace

namespace {

TEST(ServerHello, HelloOfOnlyUnknownSuitesIsNoCipherMatch) {
    Side server(true, "ALL");
    // Two whole triples, so the length check passes and the list turns out empty only after
    // unknown suites are dropped.
    feed(server.in, client_hello({0x00, 0x00, 0x04, 0x05, 0x00, 0x81}, 0, 16));
    const auto [r, reasons] = server.step();
    EXPECT_LE(r, 0);
    EXPECT_TRUE(has_reason(reasons, SSL2_R_NO_CIPHER_MATCH)) << ::testing::PrintToString(reasons);
    // An empty result must not be mistaken for a failed allocation.
    EXPECT_FALSE(has_reason(reasons, ERR_R_MALLOC_FAILURE));
    EXPECT_EQ(take_all(server.out), kErrorNoCipher);
}

}  // namespace
